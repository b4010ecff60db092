// The folders of the application core.
#include "core/AppFolders.h"

#include <cerrno>
#include <mutex>
#include <sys/stat.h>

#include "core/DailyLog.h"
#include "platform/sys/Folders.h"

namespace {

// Follows symbolic links, so a link to a folder counts as one. A missing path, a plain file and a
// failed stat all give false.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Base + "/" + name + "/", created one level deep when missing; empty on failure (errno kept).
std::string subFolder(const std::string& base, const char* name, mode_t mode = 0700) {
    // Without this an empty base would give "/QuomInfo/", a folder at the root of the file system.
    if (base.empty())
        return {};
    std::string folder = base + "/" + name + "/";
    // The second look covers another process making the folder between the check and mkdir; that
    // counts as success, but a plain file of that name does not.
    if (!isDirectory(folder) && ::mkdir(folder.c_str(), mode) != 0 &&
        !(errno == EEXIST && isDirectory(folder)))
        return {};
    return folder;
}

} // namespace

AppFolders& AppFolders::Instance() {
    static AppFolders folders;
    return folders;
}

// Trailing slashes are removed because the other methods add their own: "/home/u//" becomes
// "/home/u". A lone "/" is kept.
void AppFolders::SetKnownFolders(const std::string& documentsFolder, const std::string& userAppDataFolder) {
    documentsFolder_ = documentsFolder;
    userAppDataFolder_ = userAppDataFolder;
    while (documentsFolder_.size() > 1 && documentsFolder_.back() == '/')
        documentsFolder_.pop_back();
    while (userAppDataFolder_.size() > 1 && userAppDataFolder_.back() == '/')
        userAppDataFolder_.pop_back();
}

std::string AppFolders::GetUserAppDataPath() const {
    if (userAppDataFolder_.empty())
        return {};
    if (!isDirectory(userAppDataFolder_)) {
        g_Log.WriteError("FOLDERID_RoamingAppData Not Exist! FileName = %s,GLE = %d",
                         userAppDataFolder_.c_str(), errno);
        return {};
    }
    return userAppDataFolder_ + "/";
}

std::string AppFolders::GetUserDataFolder() const {
    return subFolder(userAppDataFolder_, "QuomInfo");
}

std::string AppFolders::GetQuomTempPath() const {
    if (userAppDataFolder_.empty())
        return {};
    std::string folder = subFolder(userAppDataFolder_, "QuomTemp");
    if (folder.empty())
        g_Log.WriteError("CreateDirectory For QuomTemp Failed! FileName = %s,GLE = %d",
                         (userAppDataFolder_ + "/QuomTemp/").c_str(), errno);
    return folder;
}

// The storage folder holds the user's documents, so it gets the usual permissions (umask applies).
std::string AppFolders::GetDocFolder() const {
    return subFolder(documentsFolder_, "QuomDoc", 0777);
}

std::string AppFolders::GetDefaultStorageFolder() const {
    if (documentsFolder_.empty())
        return {};
    // Called for its effect as well: it makes QuomDoc, without which the one-level mkdir below
    // would fail.
    const std::string docs = GetDocFolder();
    const std::string folder = documentsFolder_ + "/QuomDoc/sources";
    if (!docs.empty() && !isDirectory(folder))
        ::mkdir(folder.c_str(), 0777);
    return folder;
}

std::string AppFolders::GetExeFolder() {
    // Threads calling at the same time wait for one lookup. An empty result is kept too and not
    // looked up again.
    std::call_once(exeFolderOnce_, [this] {
        if (exeFolder_.empty()) {
            std::string folder = leafscan::sys::programFolder().string();
            exeFolder_ = folder.empty() ? folder : folder + "/";
        }
    });
    return exeFolder_;
}

void AppFolders::OverrideExeFolder(const std::string& folder) {
    // Uses up the flag, so a later GetExeFolder returns this folder even when it is empty. The
    // assignment itself is not guarded, so no other thread may be reading the folder now.
    std::call_once(exeFolderOnce_, [] {});
    exeFolder_ = folder;
    if (!exeFolder_.empty() && exeFolder_.back() != '/')
        exeFolder_ += '/';
}

// Adds no slash of its own, so the folder must already end in one: "/opt/app/" gives
// "/opt/app/config/".
std::string ConfigTemplateFolder(const std::string& exeFolder) {
    return exeFolder.empty() ? std::string() : exeFolder + "config/";
}
