// The folders Leafscan keeps its files in: the user's Documents and application data folders, the
// folders made under them, and the program folder. Folder results end in "/"; an empty result means the
// folder is not available and nothing may be built under it.
#pragma once

#include <mutex>
#include <string>

class AppFolders {
public:
    // The process's one set of folders: the start-up fixes it before any other thread runs
    // (InitKnownFolders) and every part reads it from then on.
    static AppFolders& Instance();

    void SetKnownFolders(const std::string& documentsFolder, const std::string& userAppDataFolder);
    const std::string& DocumentsFolder() const { return documentsFolder_; }
    const std::string& UserAppDataFolder() const { return userAppDataFolder_; }

    // The user's application data folder ($XDG_DATA_HOME) + "/" when it exists; never created here.
    std::string GetUserAppDataPath() const;
    // "QuomInfo/" under it: settings, logs, dumps, device data. Created (one level) on demand.
    std::string GetUserDataFolder() const;
    // "QuomTemp/" under it: the work folders holding every capture until it is saved.
    std::string GetQuomTempPath() const;
    // "QuomDoc/" under the Documents folder: the default storage folder.
    std::string GetDocFolder() const;
    // "QuomDoc/sources" (no trailing "/"), the folder pages go to when the user stored none, made on
    // demand. The path is answered even when it cannot be made, so that a failed page names it; empty
    // only without a Documents folder.
    std::string GetDefaultStorageFolder() const;
    // The program folder (share/leafscan/ of the installed or staged tree), found on first use.
    std::string GetExeFolder();
    // For tests: forget the found program folder and use this one.
    void OverrideExeFolder(const std::string& folder);

private:
    std::string documentsFolder_;
    std::string userAppDataFolder_;
    std::string exeFolder_;
    std::once_flag exeFolderOnce_;
};

// Where the settings and version templates lie inside a program folder.
std::string ConfigTemplateFolder(const std::string& exeFolder);
