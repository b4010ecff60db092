// Temporary names come from mkstemp, so concurrent writers in one folder never collide.
#include "platform/sys/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

// A name no longer than its file system allows, less the room that others need.
constexpr std::size_t kNameMax = 255;
constexpr const char (&kMarker)[sizeof kTemporaryMarker] = kTemporaryMarker;
constexpr std::size_t kRandom = 6; // mkstemp's XXXXXX

// The first bytes of text, at most `most` of them, not cutting a UTF-8 character in two.
std::string CutToBytes(const std::string& text, std::size_t most) {
    if (text.size() <= most)
        return text;
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

int MakeTemporaryBeside(const std::filesystem::path& target, bool keepExtension,
                        std::filesystem::path& made) {
    made.clear();
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string suffix = keepExtension ? target.extension().string() : std::string();
    // An extension too long to leave room for a title is not one a writer chooses its format by.
    if (suffix.size() > 32)
        suffix.clear();
    const std::string title = keepExtension ? target.stem().string() : target.filename().string();
    const std::size_t room = kNameMax - 1 - (sizeof kMarker - 1) - kRandom - suffix.size();
    std::string pattern =
        (folder / ("." + CutToBytes(title, room) + kMarker + std::string(kRandom, 'X') + suffix)).string();
    const int fd = suffix.empty() ? ::mkstemp(pattern.data())
                                  : ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd >= 0)
        made = pattern;
    return fd;
}

bool IsTemporaryName(const std::string& name) {
    if (name.size() < 2 || name[0] != '.')
        return false;
    // The marker and the random part, then an extension or nothing.
    for (std::size_t at = name.rfind(kMarker); at != std::string::npos && at > 0;
         at = name.rfind(kMarker, at - 1)) {
        const std::size_t random = at + sizeof kMarker - 1;
        if (random + kRandom > name.size())
            continue;
        bool alphanumeric = true;
        for (std::size_t i = random; i < random + kRandom; ++i)
            alphanumeric = alphanumeric && std::isalnum(static_cast<unsigned char>(name[i]));
        const std::string rest = name.substr(random + kRandom);
        if (alphanumeric && (rest.empty() || (rest[0] == '.' && rest.find('.', 1) == std::string::npos)))
            return true;
    }
    return false;
}

int RemoveStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds minAge) {
    int removed = 0;
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsTemporaryName(name))
            continue;
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc))
            continue;
        const auto modified = std::filesystem::last_write_time(it->path(), fileEc);
        if (fileEc || now - modified < minAge)
            continue;
        if (std::filesystem::remove(it->path(), fileEc))
            ++removed;
    }
    return removed;
}

AtomicFile::AtomicFile(const std::filesystem::path& target, std::optional<mode_t> mode) : target_(target) {
    std::filesystem::path made;
    const int fd = MakeTemporaryBeside(target, false, made);
    if (fd < 0) {
        return;
    }
    std::string pattern = made.string();
    struct stat existing {};
    if (!mode) {
        mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask());
    }
    ::fchmod(fd, *mode);
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return;
    }
    temporary_ = pattern;
}

AtomicFile::AtomicFile(const std::filesystem::path& target, ForPathWriter, std::optional<mode_t> mode)
    : target_(target), pathWriter_(true) {
    std::filesystem::path made;
    const int fd = MakeTemporaryBeside(target, true, made);
    if (fd < 0) {
        return;
    }
    const std::string pattern = made.string();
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
        const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool synced = ::fsync(fd) == 0;
        return (::close(fd) == 0) && synced;
    }
    if (stream_ == nullptr || committed_) {
        return false;
    }
    // A piece that did not reach the file leaves a file that must never replace its target.
    bool ok = !writeFailed_ && std::fflush(stream_) == 0 && std::ferror(stream_) == 0 &&
              (!sync_ || ::fsync(::fileno(stream_)) == 0);
    int error = writeFailed_ ? EIO : errno;
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    stream_ = nullptr;
    if (!ok) {
        errno = error;
    }
    return ok;
}

bool AtomicFile::WriteNow(const void* data, std::size_t size) {
    if (stream_ == nullptr || committed_ || settled_ || writeFailed_) {
        errno = writeFailed_ ? EIO : EBADF;
        return false;
    }
    if (std::fflush(stream_) != 0) {
        writeFailed_ = true;
        return false;
    }
    const int fd = ::fileno(stream_);
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t left = size; left > 0;) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            writeFailed_ = true;
            return false;
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    if (sync_ && start >= 0 && size > 0) {
        // Only a head start for the sync, which still waits for every byte: a failure changes nothing.
        const int error = errno;
        ::sync_file_range(fd, start, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
        errno = error;
    }
    return true;
}

bool AtomicFile::Settle() {
    if (!settled_) {
        settled_ = true;
        settledOk_ = FlushAndClose();
    }
    return settledOk_;
}

bool AtomicFile::Commit() {
    if (committed_ || !Settle()) {
        return false;
    }
    // A rename over an existing file makes ext4 start writing the new file out first (its guard for
    // programs that replace files without a sync), which waits on a busy disk: 3 to 4 ms a
    // thumbnail made again here, against 0.1 ms onto a free name. A file the program makes again
    // when it is missing takes the free name: a reader meets the old file, none or the whole new
    // one, never a part of one.
    if (!sync_) {
        ::unlink(target_.c_str());
    }
    // Only a regular file is opened: opening a device or a pipe may have effects of its own or wait.
    int replaced = -1;
    struct stat old {};
    if (sync_ && freeReplaced_ && ::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        replaced = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        if (replaced >= 0) {
            ::close(replaced);
        }
        errno = error;
        return false;
    }
    if (replaced >= 0) {
        CloseInBackground(replaced);
    }
    committed_ = true;
    return true;
}

bool AtomicFile::CommitNoReplace(const std::function<std::filesystem::path(int)>& alternative) {
    if (committed_ || !Settle()) {
        return false;
    }
    std::filesystem::path candidate = target_;
    for (int attempt = 1; !candidate.empty(); ++attempt) {
        if (RenameNoReplace(temporary_, candidate)) {
            target_ = candidate;
            committed_ = true;
            return true;
        }
        if (errno != EEXIST || !alternative) {
            return false;
        }
        candidate = alternative(attempt);
    }
    errno = EEXIST;
    return false;
}

namespace {

enum class Replace { Synced, Unsynced, SyncedFreedInBackground };

bool WriteWhole(const std::filesystem::path& path, const void* data, std::size_t size,
                std::optional<mode_t> mode, Replace replace) {
    int error = 0;
    bool written = false;
    {
        AtomicFile file(path, mode);
        if (replace == Replace::Unsynced)
            file.SkipSync();
        else if (replace == Replace::SyncedFreedInBackground)
            file.FreeReplacedInBackground();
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
    return WriteWhole(path, data, size, mode, Replace::Synced);
}

bool WriteCacheFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size) {
    return WriteWhole(path, data, size, std::nullopt, Replace::Unsynced);
}

bool RewriteFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size) {
    return WriteWhole(path, data, size, std::nullopt, Replace::SyncedFreedInBackground);
}

namespace {

// The closes under way. A child process starts with none: the threads stayed with its parent.
struct Closes {
    std::mutex mutex;
    std::condition_variable done;
    pid_t owner = 0;
    int running = 0;

    int& Running() {
        const pid_t self = ::getpid();
        if (owner != self) {
            owner = self;
            running = 0;
        }
        return running;
    }
    void Done() {
        std::lock_guard lock(mutex);
        --Running();
        done.notify_all();
    }
};

Closes& TheCloses() {
    // Never destroyed: a close may end after the program's static objects are gone.
    static Closes* closes = new Closes;
    return *closes;
}

} // namespace

void CloseInBackground(int fd) {
    Closes& closes = TheCloses();
    {
        std::lock_guard lock(closes.mutex);
        ++closes.Running();
    }
    try {
        std::thread([&closes, fd] {
            ::close(fd);
            closes.Done();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: closed here.
        ::close(fd);
        closes.Done();
    }
}

void WaitForBackgroundCloses() {
    Closes& closes = TheCloses();
    std::unique_lock lock(closes.mutex);
    closes.done.wait(lock, [&] { return closes.Running() == 0; });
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
    std::filesystem::path made;
    const int fd = MakeTemporaryBeside(to, false, made);
    if (fd < 0) {
        return false;
    }
    const std::string pattern = made.string();
    ::close(fd);
    std::error_code error;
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
