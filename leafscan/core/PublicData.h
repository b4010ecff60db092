// Shared data of the application core: the folders Leafscan keeps its files in, the version file,
// the kind of system, and path splitting. Folder results end in "/"; an empty result means the folder
// is not available and nothing may be built under it.
#pragma once

#include <string>

class CPublicData {
public:
    // Fixed once by the start-up before any other thread runs (InitKnownFolders).
    static void SetKnownFolders(const std::string& documentsFolder, const std::string& userAppDataFolder);
    static const std::string& DocumentsFolder();
    static const std::string& UserAppDataFolder();

    // The user's application data folder ($XDG_DATA_HOME) + "/" when it exists; never created here.
    static std::string GetUserAppDataPath();
    // "QuomInfo/" under it: settings, logs, dumps, device data. Created (one level) on demand.
    static std::string GetUserDataFolder();
    // "QuomTemp/" under it: the work folders holding every capture until it is saved.
    static std::string GetQuomTempPath();
    // "QuomDoc/" under the Documents folder: the default storage folder.
    static std::string GetDocFolder();
    // The program folder (share/leafscan/ of the installed or staged tree), cached on first use.
    static std::string GetExeFolder();
    // Where the settings and version templates lie inside a program folder.
    static std::string ConfigTemplateFolder(const std::string& exeFolder);

    static std::string GetMainVersion();
    static std::string GetBuildVersion();
    static constexpr const char* kDefaultMainVersion = "4.9.260606";
    static constexpr const char* kDefaultBuildVersion = "0623";

    // The kind of system, on the scale of the older releases: 4 is the newest kind, and no path meant
    // for the oldest kind (0) is ever taken here.
    static int GetOSKind() { return 4; }

    // Drive and folder part of a path; with keepTrailingSeparator off its last character is dropped.
    static std::string GetFolderOfPath(const std::string& path, bool keepTrailingSeparator);
    static std::string GetFileTitleOfPath(const std::string& path);
    static std::string GetFileNameOfPath(const std::string& path);

    // For tests: forget the cached program folder and use this one.
    static void OverrideExeFolder(const std::string& folder);
};

inline bool IsNewerThanXP() {
    return true;
}
inline bool IsWow64() {
    return false;
}
inline bool Is64BitOS() {
    return false;
}
