// Temporary names come from mkstemp, so concurrent writers in one folder never collide.
#include "platform/sys/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace leafscan::sys {

namespace {

// The process umask, read without changing it (umask(2) would race with other threads).
mode_t CurrentUmask() {
    // The lambda runs once, on the first call, and the language makes that initialisation
    // thread-safe. Later calls return the stored mask, so a umask changed afterwards goes
    // unnoticed.
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) {
                // Six is the length of "Umask:"; strtoul skips the blank after it and reads octal
                // digits, so "Umask: 0027" gives 027.
                return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            }
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

} // namespace

AtomicFile::AtomicFile(const std::filesystem::path& target, std::optional<mode_t> mode) : target_(target) {
    // A bare file name has an empty parent path and means the current folder. The temporary file
    // must sit beside the target, because rename cannot cross file systems.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // mkstemp writes the chosen name into this string in place of the six X, so "a/b.ini" becomes
    // something like "a/.b.ini.k3Xw9Q".
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return;
    }
    struct stat existing {};
    if (!mode) {
        // mkstemp creates the file with mode 0600, so the wanted mode has to be set explicitly. An
        // existing target passes on its own bits; a new one gets the usual default, for example
        // 0666 with umask 022 gives 0644.
        mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask());
    }
    ::fchmod(fd, *mode);
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return;
    }
    // Set only once the stream is open; from here on the destructor removes the file unless a
    // commit succeeds.
    temporary_ = pattern;
}

AtomicFile::AtomicFile(const std::filesystem::path& target, ForPathWriter, std::optional<mode_t> mode)
    : target_(target), pathWriter_(true) {
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string extension = target.extension().string();
    // The extension stays at the end for writers that choose a format by file name: "scan.pdf"
    // gives ".scan.XXXXXX.pdf", and mkstemps is told to skip the 4 characters of ".pdf". The
    // descriptor is closed below, and the empty file keeps the name reserved until the writer
    // opens it by path.
    std::string pattern = (folder / ("." + target.stem().string() + ".XXXXXX" + extension)).string();
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(extension.size()));
    if (fd < 0) {
        return;
    }
    struct stat existing {};
    if (!mode) {
        mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask());
    }
    ::fchmod(fd, *mode);
    ::close(fd);
    temporary_ = pattern;
}

AtomicFile::~AtomicFile() {
    // After FlushAndClose the stream is null, so it is not closed twice. A failed commit leaves
    // committed_ false, and the temporary file goes here.
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (!committed_ && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

bool AtomicFile::FlushAndClose() {
    if (pathWriter_ && !committed_ && !temporary_.empty()) {
        // The writer has closed its own file; what is left is to get it onto the disk.
        if (!sync_) {
            return true;
        }
        // fsync works on the file, not on what this descriptor wrote, so a read-only one is enough
        // to flush another writer's data.
        const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool synced = ::fsync(fd) == 0;
        // The close stands first so that it runs even when the sync failed.
        return (::close(fd) == 0) && synced;
    }
    if (stream_ == nullptr || committed_) {
        return false;
    }
    // fflush has to come before fsync, which only sees data already handed to the kernel. ferror
    // catches a write that failed earlier and went unnoticed.
    bool ok =
        std::fflush(stream_) == 0 && std::ferror(stream_) == 0 && (!sync_ || ::fsync(::fileno(stream_)) == 0);
    ok = (std::fclose(stream_) == 0) && ok;
    stream_ = nullptr;
    return ok;
}

bool AtomicFile::Commit() {
    if (!FlushAndClose() || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return false;
    }
    committed_ = true;
    return true;
}

// Tries the target first, then alternative(1), alternative(2) and so on until a name is free; an
// empty path from the callback gives up with EEXIST. On success target_ holds the name really
// used.
bool AtomicFile::CommitNoReplace(const std::function<std::filesystem::path(int)>& alternative) {
    if (!FlushAndClose()) {
        return false;
    }
    std::filesystem::path candidate = target_;
    for (int attempt = 1; !candidate.empty(); ++attempt) {
        if (RenameNoReplace(temporary_, candidate)) {
            target_ = candidate;
            committed_ = true;
            return true;
        }
        // Only a taken name is worth another try; other errors end the loop with errno as the
        // rename left it.
        if (errno != EEXIST || !alternative) {
            return false;
        }
        candidate = alternative(attempt);
    }
    errno = EEXIST;
    return false;
}

namespace {

bool WriteWhole(const std::filesystem::path& path, const void* data, std::size_t size,
                std::optional<mode_t> mode, bool sync) {
    int error = 0;
    bool written = false;
    {
        // The inner block makes the destructor run before errno is set again, since its fclose and
        // unlink may change errno.
        AtomicFile file(path, mode);
        if (!sync)
            file.SkipSync();
        written = file.IsOpen() && (size == 0 || std::fwrite(data, 1, size, file.Stream()) == size) &&
                  file.Commit();
        error = written ? 0 : errno;
    }
    // The unfinished temporary file is gone now; the caller still learns why the write failed.
    if (!written) {
        errno = error != 0 ? error : EIO;
    }
    return written;
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                         std::optional<mode_t> mode) {
    return WriteWhole(path, data, size, mode, true);
}

// Without the sync a power failure may lose the new content, but running readers still see a whole
// file, as the rename is the same.
bool WriteCacheFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size) {
    return WriteWhole(path, data, size, std::nullopt, false);
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks for the target and renames in one step, so no other process can create the
    // name in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    // After the link both names exist. If the old one cannot be removed, the new one is taken
    // back, so that a failure leaves the source as the only name.
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool CopyFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The whole copy under a temporary name beside the target, then linked into place.
    const auto folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + to.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    std::error_code error;
    // Overwriting is needed because mkstemp has already created the empty file.
    std::filesystem::copy_file(from, pattern, std::filesystem::copy_options::overwrite_existing, error);
    const bool copied = !error && RenameNoReplace(pattern, to);
    const int code = copied ? 0 : (error ? error.value() : errno);
    if (!copied) {
        ::unlink(pattern.c_str());
        errno = code != 0 ? code : EIO;
    }
    return copied;
}

bool MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (RenameNoReplace(from, to)) {
        return true;
    }
    if (errno != EXDEV) {
        return false;
    }
    // Another file system: a whole copy, then the source goes.
    if (!CopyFileNoReplace(from, to)) {
        return false;
    }
    // When the source cannot be removed the copy goes instead, so a failed move does not leave two
    // files.
    if (::unlink(from.c_str()) != 0) {
        const int code = errno;
        ::unlink(to.c_str());
        errno = code;
        return false;
    }
    return true;
}

} // namespace leafscan::sys
