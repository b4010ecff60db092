// XDG folders and the installed tree around the executable.
#include "platform/sys/Folders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace leafscan::sys {
namespace {

fs::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // An empty value starts with the terminating zero, so it counts as unset just like a relative
    // path.
    if (value == nullptr || value[0] != '/')
        return {};
    return {value};
}

// The tree root: the parent of bin/, or the grandparent of libexec/leafscan/.
fs::path treeRootOf(const fs::path& executable) {
    // "/usr/bin/leafscan" and "/usr/libexec/leafscan/tool" both give "/usr"; without the libexec
    // case the second would give "/usr/libexec".
    fs::path dir = executable.parent_path();
    if (dir.filename() == "leafscan" && dir.parent_path().filename() == "libexec")
        return dir.parent_path().parent_path();
    return dir.parent_path();
}

} // namespace

fs::path homeDir() {
    if (fs::path home = absoluteEnv("HOME"); !home.empty())
        return home;
    // Holds the strings that entry points to; the returned path copies pw_dir before the buffer
    // goes away. getpwuid_r also returns 0 when the user has no entry, hence the separate test of
    // result.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr)
        return {result->pw_dir};
    return {};
}

fs::path dataHome() {
    if (fs::path dir = absoluteEnv("XDG_DATA_HOME"); !dir.empty())
        return dir;
    fs::path home = homeDir();
    // An unknown home gives an empty path, not a relative ".local/share" that would depend on the
    // current folder.
    return home.empty() ? fs::path() : home / ".local" / "share";
}

fs::path configHome() {
    if (fs::path dir = absoluteEnv("XDG_CONFIG_HOME"); !dir.empty())
        return dir;
    fs::path home = homeDir();
    return home.empty() ? fs::path() : home / ".config";
}

fs::path cacheHome() {
    if (fs::path dir = absoluteEnv("XDG_CACHE_HOME"); !dir.empty())
        return dir;
    fs::path home = homeDir();
    return home.empty() ? fs::path() : home / ".cache";
}

fs::path documentsDirFrom(const fs::path& userDirsFile, const fs::path& home) {
    // A file that cannot be opened yields no lines, so the lookup falls through to the default
    // below. A line with an unusable value is skipped and the search goes on.
    std::ifstream in(userDirsFile);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The file format allows only "$HOME/..." or an absolute path.
        if (value == "$HOME")
            return home;
        // The 6 characters include the slash: joining "/Papers" would replace the home folder,
        // while "Papers" gives "/home/u/Papers".
        if (value.rfind("$HOME/", 0) == 0)
            return home / value.substr(6);
        if (!value.empty() && value[0] == '/')
            return {value};
    }
    return home.empty() ? fs::path() : home / "Documents";
}

fs::path documentsDir() {
    fs::path config = configHome();
    return documentsDirFrom(config.empty() ? fs::path() : config / "user-dirs.dirs", homeDir());
}

fs::path tempDir() {
    if (fs::path dir = absoluteEnv("TMPDIR"); !dir.empty())
        return dir;
    return {"/tmp"};
}

fs::path executablePath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path programFolderFor(const fs::path& executable) {
    if (executable.empty())
        return {};
    return treeRootOf(executable) / "share" / "leafscan";
}

fs::path programFolder() {
    return programFolderFor(executablePath());
}

fs::path helperProgramFor(const fs::path& executable, std::string_view name) {
    // The name must be a single path component, so the result stays directly inside
    // libexec/leafscan/.
    if (executable.empty() || name.empty() || name.find('/') != std::string_view::npos || name == "." ||
        name == "..")
        return {};
    return treeRootOf(executable) / "libexec" / "leafscan" / std::string(name);
}

fs::path helperProgram(std::string_view name) {
    return helperProgramFor(executablePath(), name);
}

bool ensurePrivateDirectory(const fs::path& dir) {
    if (dir.empty())
        return false;
    std::error_code ec;
    // Folders that already exist return here, so their mode is left alone.
    if (fs::is_directory(dir, ec))
        return true;
    fs::path parent = dir.parent_path();
    // Missing parents are made first, from the top down. The root folder is its own parent, and
    // the comparison with dir ends the recursion there.
    if (!parent.empty() && parent != dir && !ensurePrivateDirectory(parent))
        return false;
    // EEXIST may mean that another process made the folder a moment ago; the final check tells
    // that apart from a plain file of the same name.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return fs::is_directory(dir, ec);
}

} // namespace leafscan::sys
