// Faultpost, the crash report program: takes the dump Leafscan's crash path names, collects the day's
// logs beside it, shows the report window, thanks the user when the report went out and deletes what
// it collected and the dump.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CFaultpostWnd;

// The file kinds, one bit each.
inline constexpr int kFaultpostDayLog = 1;
inline constexpr int kFaultpostPagecraftLog = 2;
inline constexpr int kFaultpostVisionLog = 4;
inline constexpr int kFaultpostDump = 8;

// The process-wide UI language code, set once before any window exists.
extern std::string g_strFaultpostLanguage;

// The dump argument is taken only when it is a regular file (not a link) of this user with the ".dmp"
// extension directly in the user data folder; the reason otherwise.
bool IsAcceptableDump(const std::filesystem::path& dump, const std::filesystem::path& userDataFolder,
                      std::string& reason);

// What start-up collects: the kind mask, the path of each kind and the files in the order 1, 2, 4, 8.
struct FaultpostCollection {
    int kindMask = kFaultpostDump;
    std::map<int, std::filesystem::path> paths;
    std::vector<std::filesystem::path> files;
};
// Copies today's logs (local date of `day`) from the log folder into the temp folder, overwriting
// earlier copies, and adds the dump last.
FaultpostCollection CollectFaultpostFiles(const std::filesystem::path& logFolder,
                                          const std::filesystem::path& tempFolder,
                                          const std::filesystem::path& dump, const std::tm& day);

// The language stored in the settings file (LanguageType / LanguageTypeSelect); empty when there is
// no file or no stored choice, which leaves the choice to the desktop's locale.
std::string GetLanguageType(const std::filesystem::path& settingsFile);
// The skin folder of a language under the program folder: the language's own, else Language_Other.
std::string FaultpostSkinFolder(const std::string& exeFolder, const std::string& language);

// Called with the report window once it is shown, before its modal loop runs; tests drive it here.
std::function<void(CFaultpostWnd&)>& FaultpostShownHook();

// The whole program; always 0.
int FaultpostMain(int argc, char** argv);
