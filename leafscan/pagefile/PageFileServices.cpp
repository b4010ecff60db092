/*
 * Keeps one process-wide set of callbacks behind a mutex and sends log entries and the density
 * query to it. Each use copies the set under the lock and calls the copy after release, so a
 * callback may itself log or install services without deadlock.
 */
#include "pagefile/PageFileServices.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace pagefile {
namespace {

std::mutex g_servicesLock;
Services g_services;

Services Current() {
    std::lock_guard<std::mutex> hold(g_servicesLock);
    return g_services;
}

void Write(LogLevel level, const char* format, va_list args) {
    const Services services = Current();
    if (!services.log)
        return;
    va_list measure;
    // The measuring pass uses up its argument list, so it runs on a copy and args stays good for
    // the second pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return;
    // One more for the terminating zero: a text of 5 characters needs 6.
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    services.log(level, std::string(text.data(), static_cast<std::size_t>(length)));
}

} // namespace

Services InstallServices(Services services) {
    std::lock_guard<std::mutex> hold(g_servicesLock);
    std::swap(g_services, services);
    return services;
}

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Write(LogLevel::Error, format, args);
    va_end(args);
}

void LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Write(LogLevel::Info, format, args);
    va_end(args);
}

int ModelRealDpi() {
    const Services services = Current();
    return services.modelRealDpi ? services.modelRealDpi() : 0;
}

} // namespace pagefile
