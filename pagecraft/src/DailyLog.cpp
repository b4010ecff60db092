// Pagecraft's daily log: file naming, folder creation and the entry format shared with Leafscan.
#include "DailyLog.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

namespace pagecraft {

CDailyLog& g_Log() {
    static CDailyLog log;
    return log;
}

std::string CDailyLog::TodayFileName() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, "%d-%d-%d_Pagecraft.log", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return name;
}

bool CDailyLog::Open(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_path.clear();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::printf("Problem creating directory:%s,GLE = %d\n", folder.c_str(), errno);
        m_bEnabled = false;
        return false;
    }
    // The folder text is used as given: callers pass it with a trailing separator.
    std::string path = folder + TodayFileName();
    if (path.size() > kMaxPath) {
        std::printf("Log path too long:%s\n", path.c_str());
        m_bEnabled = false;
        return false;
    }
    m_path = path;
    m_file = std::fopen(path.c_str(), "a");
    // Enabled even when the file failed to open: entries then go nowhere, the exports work on.
    m_bEnabled = true;
    return true;
}

void CDailyLog::Close() {
    std::lock_guard lock(m_mutex);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // The flag stays set, so entries until the next Open are dropped by the closed file.
}

std::string CDailyLog::Path() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

bool CDailyLog::WriteInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = Write("INFO", format, args);
    va_end(args);
    return ok;
}

bool CDailyLog::WriteError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = Write("ERROR", format, args);
    va_end(args);
    return ok;
}

bool CDailyLog::Write(const char* kind, const char* format, va_list args) {
    std::lock_guard lock(m_mutex);
    if (!m_bEnabled)
        return false;
    char message[kMaxMessage];
    // args comes started from WriteInfo/WriteError. NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int n = std::vsnprintf(message, sizeof message, format, args);
    if (n >= static_cast<int>(sizeof message)) {
        // Cut overlong messages at a character boundary so the line stays valid UTF-8.
        const size_t end = sizeof message - 1;
        size_t lead = end - 1;
        while (lead > 0 && (static_cast<unsigned char>(message[lead]) & 0xC0) == 0x80)
            --lead;
        const auto c = static_cast<unsigned char>(message[lead]);
        const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (lead + length > end)
            message[lead] = '\0';
    }
    // Line feeds inside a message would forge extra entries; keep one entry per line.
    for (char* p = message; *p; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
    if (!m_file)
        return true;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm local{};
    localtime_r(&tv.tv_sec, &local);
    std::fprintf(m_file, "%02d:%02d:%02d:%03d-%s:%s\n", local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(tv.tv_usec / 1000), kind, message);
    std::fflush(m_file);
    return true;
}

} // namespace pagecraft
