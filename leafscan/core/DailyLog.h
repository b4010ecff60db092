// The daily log of Leafscan: one file per day in the log folder, one whole line per entry, safe to
// write from every thread. The crash report program collects these files, so names and line format
// are fixed.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#if defined(__GNUC__)
#define LEAFSCAN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LEAFSCAN_PRINTF(fmt, args)
#endif

// The log folder under the user data folder; the crash report program collects from the same one.
inline constexpr const char* kDailyLogFolder = "TQ_log/";

// Local wall-clock time to the millisecond, as the log prints it.
struct LogTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class CDailyLog {
public:
    using Clock = std::function<LogTime()>;
    static constexpr size_t kMessageBufferSize = 262144;

    CDailyLog();
    ~CDailyLog();
    CDailyLog(const CDailyLog&) = delete;
    CDailyLog& operator=(const CDailyLog&) = delete;

    // Opens the day's file in the folder (path with a trailing "/"), creating the folder (one level).
    // The day is the one of this call; a run past midnight keeps the file. False, with a line on the
    // standard error, when the folder cannot be created or the file cannot be opened.
    bool Open(const std::string& folder);
    void Close();
    bool IsOpen() const;
    // The file being written (empty while closed).
    std::string FilePath() const;

    bool WriteError(const char* format, ...) LEAFSCAN_PRINTF(2, 3);
    bool WriteInfo(const char* format, ...) LEAFSCAN_PRINTF(2, 3);
    bool WriteLine(const std::string& text);

    // "%d-%d-%d.log" of the given day.
    static std::string MakeFileName(const LogTime& t);
    static std::string ErrorPrefix(const LogTime& t);
    static std::string InfoPrefix(const LogTime& t);
    static std::string LinePrefix(const LogTime& t);
    static LogTime LocalNow();

    // Tests fix the time with this; the default reads the system's local time.
    void SetClock(Clock clock);

private:
    bool WriteFormatted(const char* kind, const char* format, va_list args);
    bool WriteEntry(const std::string& prefix, const char* text, size_t length);

    mutable std::mutex lock_;
    bool opened_ = false;
    std::FILE* stream_ = nullptr;
    std::string path_;
    std::unique_ptr<char[]> buffer_;
    Clock clock_;
};

// The process-wide log every module of Leafscan writes to.
extern CDailyLog g_Log;
