// The file log: one time-stamped line per print, written whole under the log's lock.
#include "Log.h"

#include "Text.h"
#include "U16Format.h"
#include "basekit/Basekit.h"

#include <atomic>
#include <cstdarg>
#include <new>

namespace basekit {
namespace {

void SystemClock(std::tm& now) {
    std::time_t t = std::time(nullptr);
    localtime_r(&t, &now);
}

std::atomic<LocalClock> g_clock{&SystemClock};

} // namespace

void SetLogClock(LocalClock clock) {
    g_clock.store(clock ? clock : &SystemClock);
}

CLog::~CLog() {
    Close();
}

void CLog::Close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool CLog::OpenEx(const char16_t* path, bool overwrite) {
    Close();
    if (!path)
        return false;
    auto name = U16ToUtf8(std::u16string_view(path, U16Length(path)));
    if (!name || name->empty())
        return false;
    file_ = std::fopen(name->c_str(), overwrite ? "we" : "ae");
    return file_ != nullptr;
}

void CLog::Print(const std::u16string& message) {
    if (!file_)
        return;
    std::tm now{};
    g_clock.load()(now);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%4d-%02d-%02d %02d:%02d:%02d] ", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    std::u16string line;
    line.reserve(message.size() + 32);
    for (const char* c = stamp; *c; ++c)
        line.push_back(static_cast<char16_t>(*c));
    // A message ends at its first zero character, as a C string would, so the line keeps its ending.
    line.append(message, 0, message.find(u'\0'));
    // The lines keep the CR LF ending the log has always had on disk, whatever reads it.
    line += u"\r\n";
    auto text = U16ToLocale(line);
    std::lock_guard guard(lock_);
    if (text) {
        std::fputs(text->c_str(), file_);
        std::fflush(file_);
    }
}

} // namespace basekit

using basekit::CLog;

namespace {

BSK_HANDLE CreateLog(const char16_t* path, bool overwrite) noexcept {
    if (!path)
        return nullptr;
    try {
        auto* log = new (std::nothrow) CLog();
        if (!log)
            return nullptr;
        // A log that cannot write is reported as no log at all, so no line is lost unnoticed.
        if (!log->OpenEx(path, overwrite)) {
            delete log;
            return nullptr;
        }
        return log;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

extern "C" {

BSK_HANDLE BSK_Log_Create(const char16_t* path) {
    return CreateLog(path, true);
}

BSK_HANDLE BSK_Log_CreateEx(const char16_t* path, int overwrite) {
    return CreateLog(path, (overwrite & 0xFF) != 0);
}

int BSK_Log_Print(BSK_HANDLE log, const char16_t* format, ...) {
    if (!log)
        return BSK_ERR_INVALID_HANDLE;
    if (!format)
        return BSK_ERR_NULL_POINTER;
    va_list args;
    va_start(args, format);
    try {
        std::u16string message = basekit::FormatU16(format, args, CLog::kMaxMessage);
        static_cast<CLog*>(log)->Print(message);
    } catch (...) {
        // Out of memory while formatting: the line is dropped, the caller goes on.
    }
    va_end(args);
    return BSK_ERR_NONE;
}

int BSK_Log_Delete(BSK_HANDLE log) {
    if (!log)
        return BSK_ERR_INVALID_HANDLE;
    delete static_cast<CLog*>(log);
    return BSK_ERR_NONE;
}

} // extern "C"
