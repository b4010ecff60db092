// The server's daily log: "<folder><y>-<m>-<d>_Pixmill.log" beside Leafscan's, with the same line
// format; entries of all threads are written one at a time. While closed an entry does nothing.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class CPixmillLog {
public:
    static constexpr size_t kMaxMessage = 1024;

    CPixmillLog() = default;
    ~CPixmillLog();
    CPixmillLog(const CPixmillLog&) = delete;
    CPixmillLog& operator=(const CPixmillLog&) = delete;

    // Creates the folder (one level) when missing and opens today's file for appending; false (and the
    // log closed) when that fails.
    bool Open(const std::string& folder);
    void Close();
    bool IsOpen() const;
    std::string Path() const;

    void WriteInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    static std::string TodayFileName();

private:
    void Write(const char* kind, const char* format, va_list args);

    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
};
