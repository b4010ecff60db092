// The video library's log file.
#include "media/QuomLog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

// Writes time-stamped lines to a log file through a plain file descriptor. One mutex guards the
// descriptor, so opening, closing and writing may happen on different threads. While no file is
// open the descriptor is negative and a line is dropped.
QuomLog::~QuomLog() {
    Close();
}

bool QuomLog::Open(const std::filesystem::path& path) {
    std::lock_guard guard(lock_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // An empty path closes the log and counts as success.
    if (path.empty())
        return true;
    // The file is emptied when opened, and a newly created one is readable and writable by its
    // owner only.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    return fd_ >= 0;
}

void QuomLog::Close() {
    std::lock_guard guard(lock_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool QuomLog::IsOpen() const {
    std::lock_guard guard(lock_);
    return fd_ >= 0;
}

void QuomLog::Write(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(format, args);
    va_end(args);
}

void QuomLog::WriteV(const char* format, va_list args) {
    char message[kLineBytes];
    std::vsnprintf(message, sizeof message, format, args);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[kLineBytes];
    int head = std::snprintf(line, sizeof line, "[%4d-%02d-%02d %02d:%02d:%02d] ", local.tm_year + 1900,
                             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (head < 0)
        return;
    // The message gives way to the line end.
    auto length = static_cast<std::size_t>(head);
    // Stops one byte short so the line end fits. After the usual head of 22 characters, up to
    // kLineBytes - 23 of the message remain.
    for (const char* p = message; *p != '\0' && length + 1 < sizeof line; ++p)
        line[length++] = *p;
    line[length++] = '\n';
    std::lock_guard guard(lock_);
    if (fd_ < 0)
        return;
    // One write per line: O_APPEND puts it at the end whole, also beside another log on the same file.
    for (std::size_t done = 0; done < length;) {
        // A short write goes on from where it stopped.
        const ssize_t n = ::write(fd_, line + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}
