// Finding and checking the private runtime folder.
#include "platform/ipc/RuntimeDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/Folders.h"

namespace fs = std::filesystem;

namespace leafscan::ipc {

bool validObjectName(std::string_view name) {
    // The dot passes the character check below, so the two names that mean a directory need their
    // own refusal.
    if (name.empty() || name.size() > 80 || name == "." || name == "..")
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool ensureRuntimeFolder(const fs::path& dir, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    // EEXIST is no failure, because later runs reuse the folder; the checks below then apply alike
    // to a folder just made and to one found.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + dir.string() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat looks at the path itself; stat would follow a link and report its target as a proper
    // directory.
    if (::lstat(dir.c_str(), &st) != 0)
        return fail("cannot inspect " + dir.string() + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        return fail(dir.string() + " is not a directory");
    if (st.st_uid != ::geteuid())
        return fail(dir.string() + " belongs to another user");
    // No group or other bit may be set: 0755 & 077 leaves 055 and is refused, 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return fail(dir.string() + " is open to other users");
    return true;
}

std::optional<fs::path> runtimeDir(std::string* why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path dir;
    // An unset, empty or relative value falls through to the temp folder, where the user id in the
    // name keeps users apart.
    if (runtime != nullptr && runtime[0] == '/')
        dir = fs::path(runtime) / "leafscan";
    else
        dir = sys::tempDir() / ("leafscan-" + std::to_string(::geteuid()));
    if (!ensureRuntimeFolder(dir, why))
        return std::nullopt;
    return dir;
}

} // namespace leafscan::ipc
