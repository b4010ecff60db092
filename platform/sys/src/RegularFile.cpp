// Non-blocking opens, the regular-file check and bounded whole-file reads.
#include "platform/sys/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace leafscan::sys {

namespace {

// Shared by both ReadRegularFile overloads. It succeeds only with the whole file in out; on
// failure out is empty and error gives the reason. An empty file succeeds with an empty buffer.
template <class Buffer>
bool ReadInto(const std::filesystem::path& path, std::uint64_t maxBytes, Buffer& out, FileError& error) {
    out.clear();
    const int fd = OpenRegularFile(path, error);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    error = ok ? FileError::None : FileError::ReadFailed;
    // Compared in 64 bits before the resize, so a file over the bound costs no memory. A size
    // equal to maxBytes is accepted.
    if (ok && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        error = FileError::TooLarge;
        ok = false;
    }
    if (ok) {
        try {
            out.resize(static_cast<std::size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            error = FileError::NoMemory;
            // Clearing ok instead of returning lets every path reach the close below.
            ok = false;
        } catch (const std::length_error&) {
            error = FileError::NoMemory;
            ok = false;
        }
    }
    std::size_t done = 0;
    while (ok && done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 before the buffer is full means the file shrank; the count test below
        // reports it as ReadFailed.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (ok && done != out.size()) {
        error = FileError::ReadFailed;
        ok = false;
    }
    // A file that grew while it was read is read again next time rather than taken past its bound.
    if (ok) {
        unsigned char probe = 0;
        if (::read(fd, &probe, 1) > 0) {
            error = FileError::ReadFailed;
            ok = false;
        }
    }
    // close may change errno, so the value from the failed call is kept across it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok)
        Buffer().swap(out);
    return ok;
}

} // namespace

const char* FileErrorText(FileError error) {
    switch (error) {
    case FileError::None:
        return "read";
    case FileError::Missing:
        return "cannot open";
    case FileError::NotRegular:
        return "not a regular file";
    case FileError::TooLarge:
        return "file too large";
    case FileError::NoMemory:
        return "out of memory";
    case FileError::ReadFailed:
        return "read failed";
    }
    return "read failed";
}

// On success the caller owns the returned descriptor and must close it. On failure the result is
// -1, with errno set beside error.
int OpenRegularFile(const std::filesystem::path& path, FileError& error) {
    // Looked at before the open too: opening some devices has effects of its own.
    struct stat before {};
    // A failed stat is not reported here; the open below meets the problem and sets errno.
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        error = FileError::NotRegular;
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since the stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = FileError::Missing;
        return -1;
    }
    struct stat st {};
    // Checks the file actually opened, since the path may have been changed between the stat and
    // the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = FileError::NotRegular;
        errno = EINVAL;
        return -1;
    }
    // Regular files never block; the flag goes so that callers see an ordinary descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    error = FileError::None;
    return fd;
}

bool ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                     std::vector<unsigned char>& out, FileError& error) {
    return ReadInto(path, maxBytes, out, error);
}

bool ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& out,
                     FileError& error) {
    return ReadInto(path, maxBytes, out, error);
}

bool IsRegularFile(const std::filesystem::path& path) {
    struct stat st {};
    // Follows links, so a link to a regular file counts. The answer holds only for this moment;
    // OpenRegularFile checks again.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace leafscan::sys
