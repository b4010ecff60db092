// Moving files into the freedesktop.org trash: the trash folder for the file's mount, a ".trashinfo"
// reserved under a free name with O_EXCL, then a rename that never replaces a file.
#include "platform/sys/Trash.h"

#include "platform/sys/AtomicFile.h"
#include "platform/sys/Folders.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace leafscan::sys {

namespace fs = std::filesystem;

namespace {

TrashDeviceLookup& DeviceLookup() {
    static TrashDeviceLookup lookup;
    return lookup;
}

bool DeviceOfPath(const fs::path& path, dev_t& device) {
    if (const TrashDeviceLookup& lookup = DeviceLookup())
        return lookup(path, device);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    device = st.st_dev;
    return true;
}

struct TrashFolder {
    fs::path root;
    // The trash at a mount's top stores paths relative to that top.
    fs::path relativeTo;
};

bool IsOwnPrivateFolder(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The folder exists (made 0700 when missing), is a real directory and belongs to this user.
bool EnsureOwnFolder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    if (!IsOwnPrivateFolder(dir)) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool EnsureTrashLayout(const fs::path& root) {
    return EnsureOwnFolder(root) && EnsureOwnFolder(root / "files") && EnsureOwnFolder(root / "info");
}

// The highest folder above path on the same device: the top of its mount.
fs::path MountTop(fs::path path, dev_t device) {
    for (;;) {
        const fs::path parent = path.parent_path();
        dev_t parentDevice = 0;
        if (parent == path || !DeviceOfPath(parent, parentDevice) || parentDevice != device)
            return path;
        path = parent;
    }
}

// The device of the folder, or of its nearest existing parent while it is still to be made.
bool DeviceOf(fs::path dir, dev_t& device) {
    while (!DeviceOfPath(dir, device)) {
        if (dir == dir.parent_path())
            return false;
        dir = dir.parent_path();
    }
    return true;
}

bool FindTrash(const fs::path& file, dev_t device, TrashFolder& trash) {
    const fs::path data = dataHome();
    const fs::path home = data / "Trash";
    dev_t homeDevice = 0;
    if (DeviceOf(data, homeDevice) && homeDevice == device) {
        trash = {home, {}};
        return ensurePrivateDirectory(data) && EnsureTrashLayout(home);
    }
    const fs::path top = MountTop(file.parent_path(), device);
    const std::string uid = std::to_string(::getuid());
    struct stat st {};
    // An administrator's shared ".Trash" counts only as a sticky, real directory.
    const fs::path shared = top / ".Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        trash = {shared / uid, top};
        if (EnsureTrashLayout(trash.root))
            return true;
    }
    trash = {top / (".Trash-" + uid), top};
    return EnsureTrashLayout(trash.root);
}

// RFC 2396 escaping of a path, as the "Path" key wants it.
std::string EscapePath(const std::string& path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("/-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "page.jpg", "page.2.jpg", "page.3.jpg", ...
std::string Candidate(const fs::path& name, int n) {
    if (n == 1)
        return name.string();
    return name.stem().string() + "." + std::to_string(n) + name.extension().string();
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

} // namespace

void SetTrashDeviceLookup(TrashDeviceLookup lookup) {
    DeviceLookup() = std::move(lookup);
}

bool MoveToTrash(const fs::path& file, fs::path* trashedAs) {
    std::error_code ec;
    const fs::path path = fs::absolute(file, ec).lexically_normal();
    struct stat st {};
    if (ec || path.filename().empty() || ::lstat(path.c_str(), &st) != 0) {
        if (ec)
            errno = ec.value();
        return false;
    }
    // A link is trashed itself: its device is the one of the folder that holds it.
    dev_t device = st.st_dev;
    if (DeviceLookup() && !DeviceOfPath(path.parent_path(), device))
        return false;
    TrashFolder trash;
    if (!FindTrash(path, device, trash))
        return false;
    const std::string recorded = EscapePath(
        trash.relativeTo.empty() ? path.string() : path.lexically_relative(trash.relativeTo).string());
    const std::string info = "[Trash Info]\nPath=" + recorded + "\nDeletionDate=" + DeletionDate() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string name = Candidate(path.filename(), n);
        const fs::path record = trash.root / "info" / (name + ".trashinfo");
        const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = WriteAll(fd, info);
        int code = errno;
        ::close(fd);
        const fs::path target = trash.root / "files" / name;
        if (written && RenameNoReplace(path, target)) {
            if (trashedAs != nullptr)
                *trashedAs = target;
            return true;
        }
        if (written)
            code = errno;
        ::unlink(record.c_str());
        if (code != EEXIST) {
            errno = code;
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

} // namespace leafscan::sys
