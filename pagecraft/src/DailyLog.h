// Pagecraft's own daily log: "<folder><y>-<m>-<d>_Pagecraft.log", one line per entry, entries of
// all threads written one at a time.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace pagecraft {

class CDailyLog {
public:
    static constexpr size_t kMaxMessage = 1024; // formatted message including its terminator
    static constexpr size_t kMaxPath = 255;

    // Creates the folder (one level) when missing and opens today's file for appending. False when
    // the folder cannot be created or the path is too long; entries are dropped then.
    bool Open(const std::string& folder);
    void Close();
    bool WriteInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool WriteError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The file the log writes into, empty when none was opened.
    std::string Path() const;

    // Today's file name, "%d-%d-%d_Pagecraft.log" in local time.
    static std::string TodayFileName();

private:
    bool Write(const char* kind, const char* format, va_list args);

    mutable std::mutex m_mutex;
    bool m_bEnabled = false;
    std::FILE* m_file = nullptr;
    std::string m_path;
};

// The process-wide log every export writes into.
CDailyLog& g_Log();

} // namespace pagecraft
