// The start-up's steps and what they leave for the rest of the program: the single-instance guard and
// the crash path's data, the folders, the crash-dump arming, the start-up log lines and the settings
// the rest of the program reads from memory. The sequence that runs them is app/AppStartup.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>

namespace leafscan::ipc {
class SingleInstance;
}

inline constexpr int kExitCodeCrash = 4;
inline constexpr const char* kInstanceName = "Leafscan";

// What the crash path needs, written once at start-up.
struct ProcessInfo {
    // Holds the name "Leafscan"; a part that starts a new copy of the program resets it first.
    std::unique_ptr<leafscan::ipc::SingleInstance> mutex;
    pid_t processId = 0;
    void* dump = nullptr; // the crash-dump library's handle; null when not armed
};
extern ProcessInfo g_ProcessInfo;

// Flags read once at start-up, read afterwards without a lock.
struct StartupSettings {
    int AllowNetwork = 1;
    int SaveOriginalImg = 0;
    // Read by the processing workers for every capture; the scan-style window changes them.
    std::atomic<int> PageStraighten{0};
    std::atomic<int> SingleAutoFill{0};
    std::atomic<int> MulAutoFill{0};
    std::atomic<int> AutoRotate{0};
    unsigned char PurchaseChannel = 0;
    int UpdateTrainning = 0;
    std::string TrainningEMail;
    int ShowProCutDetail = 1;
    int ShowEdgeClippingDetail = 1;
    int PreviewClipType = 1;
};
extern StartupSettings g_StartupSettings;

extern std::string g_strExeFolder;  // program folder, with a trailing "/"
extern std::string g_strTempFolder; // "QuomTemp/" folder, with a trailing "/"
extern std::string g_strLanguage;   // UI language code, set by the language choice

// Called on the single-instance listener thread when a second copy asks to be replaced by this one.
// The UI layer sets it to bring its top-level window to the front; unset, the request is logged.
using RaiseHandler = void (*)();
extern std::atomic<RaiseHandler> g_pfnRaiseMainWindow;

// The adaptation rules of the program folder, or the error that ends the start-up
// (logged, and shown where a display can show it). True when the rules were loaded.
bool LoadStartupAdaptation(const std::string& path);
// An error of the start-up shown without owner (English in every language; only logged where no one
// could answer a box, as on the offscreen platform).
void ShowStartupError(const char* text);
// The skin folder of the UI language under the program folder (no trailing "/"), the general one when
// the language has none.
std::string SkinResourceFolder(const std::string& exeFolder, const std::string& language);

// Fills the Documents and user application data folders; 0 when both were found, 202 when one of
// them could not be determined.
int InitKnownFolders();
// Deletes old dumps in the user data folder and arms the crash dump with a new dump path.
void InitCrashDump(const std::string& userDataFolder);
// The name part of a new dump file: "%04d%02d%02d_%02d%02d%02d%02d" of the local time.
std::string MakeDumpFileName();
// Dumps older than this survive until the report program had its chance to send them.
inline constexpr int kDumpKeepDays = 7;

// English name of the language of a locale name, or "Unknown".
std::string GetLocaleDisplayName(const std::string& localeName);
// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-13-amd64, x86_64"
std::string DescribeSystem();

// Start-up step after the scanner identification: stores the identified model; when another model
// was stored, the user's settings file is first replaced by the template.
void ReconcileStoredModel(int identifiedModel);

// Reads the start-up settings into g_StartupSettings (the network and scan flags, then the rest).
void ReadStartupScanFlags();
void ReadStartupChannelSettings();
void ReadStartupDetailSettings();
