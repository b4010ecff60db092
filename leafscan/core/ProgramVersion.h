// The program's version as its version file in the program folder states it, and the kind of system.
#pragma once

#include <string>

inline constexpr const char* kDefaultMainVersion = "4.9.260606";
inline constexpr const char* kDefaultBuildVersion = "0623";

// The version file's values; the defaults above when the file or the key is missing.
std::string GetMainVersion();
std::string GetBuildVersion();

// The kind of system, on the scale of the older releases: 4 is the newest kind, and no path meant
// for the oldest kind (0) is ever taken here.
inline int GetOSKind() {
    return 4;
}
inline bool IsNewerThanXP() {
    return true;
}
inline bool IsWow64() {
    return false;
}
inline bool Is64BitOS() {
    return false;
}
