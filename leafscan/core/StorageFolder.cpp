// The storage folder's judgement and its fall-back to the default folder.
#include "core/StorageFolder.h"

#include "core/AppFolders.h"
#include "core/DailyLog.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

// Tests whether a folder can take pages and, on that answer, picks the first usable one of the
// stored folder, the current one and the default. The test works on the normalised path, so
// "/a/.." counts as the root and is refused. ChooseStorageFolder calls it without create: a stored
// folder that has vanished, perhaps with an unmounted drive, is passed over and not made anew.
int StorageFolderError(const std::string& folder, bool create) {
    if (folder.empty() || folder.front() != '/')
        return ENOENT;
    const fs::path path = fs::path(folder).lexically_normal();
    if (path == path.root_path())
        return EPERM;
    std::error_code ec;
    if (create && !fs::exists(path, ec)) {
        fs::create_directories(path, ec);
        // Another process may have made the folder in the meantime, so an error counts only if
        // there is still no directory.
        if (ec && !fs::is_directory(path))
            return ec.value();
    }
    if (!fs::exists(path, ec))
        return ec ? ec.value() : ENOENT;
    if (!fs::is_directory(path, ec))
        return ENOTDIR;
    // The real user's rights, read-only mounts included; no probe file appears in the user's folder.
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        return errno;
    return 0;
}

std::string StorageErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

namespace {

// Trims blanks, normalises and drops trailing slashes, but keeps a lone "/": " /scans/2024/../ "
// becomes "/scans". Blank text gives an empty string, which the caller takes as no folder.
std::string NormalFolder(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    std::string folder = fs::path(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1))
                             .lexically_normal()
                             .string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string ChooseStorageFolder(const std::string& stored, const std::string& current) {
    if (const std::string folder = NormalFolder(stored); !folder.empty()) {
        const int error = StorageFolderError(folder, false);
        if (error == 0)
            return folder;
        g_Log.WriteError("[%s--%d]The stored storage folder %s takes no pages (%s)", "ChooseStorageFolder",
                         __LINE__, folder.c_str(), StorageErrorText(error).c_str());
    }
    if (const std::string folder = NormalFolder(current);
        !folder.empty() && StorageFolderError(folder, false) == 0)
        return folder;
    const std::string fallback = AppFolders::Instance().GetDefaultStorageFolder();
    if (fallback.empty())
        g_Log.WriteError("[%s--%d]No documents folder: pages have no default storage folder",
                         "ChooseStorageFolder", __LINE__);
    return fallback;
}
