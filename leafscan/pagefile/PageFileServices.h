// What the page-file functions take from the application above them: where their log entries go and
// the scanner model's real density, which a page whose scan block names none is given. The
// application installs both once at start-up, before any worker runs; until then entries are dropped
// and the density is 0.
#pragma once

#include <functional>
#include <string>

#if defined(__GNUC__)
#define PAGEFILE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define PAGEFILE_PRINTF(fmt, args)
#endif

namespace pagefile {

enum class LogLevel { Error, Info };

struct Services {
    std::function<void(LogLevel level, const std::string& text)> log;
    std::function<int()> modelRealDpi;
};

// Replaces the services; the previous ones are returned, so that a test can put them back.
Services InstallServices(Services services);

void LogError(const char* format, ...) PAGEFILE_PRINTF(1, 2);
void LogInfo(const char* format, ...) PAGEFILE_PRINTF(1, 2);
int ModelRealDpi();

} // namespace pagefile
