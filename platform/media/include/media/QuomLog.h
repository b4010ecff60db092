// The one-file text log of the video library and the screen recorder: the host names the file, each
// opening starts it empty, every line carries the local time and is written whole.
#pragma once

#include <cstdarg>
#include <filesystem>
#include <mutex>

class QuomLog {
public:
    QuomLog() = default;
    ~QuomLog();
    QuomLog(const QuomLog&) = delete;
    QuomLog& operator=(const QuomLog&) = delete;

    // Closes the current file; with a path, empties that file (creating it, mode 0600) and appends to
    // it from then on. The file is truncated, not replaced, so two logs opened on one path keep
    // writing into the same file. An empty path leaves the log closed. False when it cannot open.
    bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const;

    // printf-style; one line "[YYYY-MM-DD hh:mm:ss] message\n" of at most 1,024 bytes, cut where it
    // would not fit. Dropped while no file is open.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteV(const char* format, va_list args);

    static constexpr std::size_t kLineBytes = 1024;

private:
    mutable std::mutex lock_;
    int fd_ = -1;
};
