// The steps of the start-up and what they leave for the rest of the program.
#include "core/Startup.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <QGuiApplication>
#include <QMessageBox>

#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/CrashArming.h"
#include "core/DailyLog.h"
#include "core/Translation.h"
#include "core/UIAdaptation.h"
#include "platform/ipc/SingleInstance.h"
#include "platform/sys/Folders.h"
#include "platform/sys/SystemInfo.h"

namespace fs = std::filesystem;

// Holds the start-up's shared results and the separate steps that fill them: folders, crash dump,
// adaptation rules, stored scanner model and settings. The steps don't call one another in
// sequence; the caller sets the order. That order matters for the settings, because the
// ReadStartup functions copy values into g_StartupSettings: run before ReconcileStoredModel, they
// would keep values from a file that its reset then replaces. InitCrashDump likewise needs the
// user data folder to be known already.
ProcessInfo g_ProcessInfo;
StartupSettings g_StartupSettings;
std::string g_strExeFolder;
std::string g_strTempFolder;
std::string g_strLanguage;
std::atomic<RaiseHandler> g_pfnRaiseMainWindow{nullptr};

void ShowStartupError(const char* text) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    // The box is modal, so the start-up waits here until the user answers. Widgets need a
    // QApplication, which must exist by now.
    QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromUtf8(text), QMessageBox::Ok);
}

// The parts are simply joined, so exeFolder must already end in "/".
std::string SkinResourceFolder(const std::string& exeFolder, const std::string& language) {
    std::string folder = exeFolder + GetLanguageSkinFolder(language);
    std::error_code ec;
    // Languages without skins of their own use the general ones.
    if (!fs::is_directory(folder, ec))
        folder = exeFolder + GetLanguageSkinFolder("");
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool LoadStartupAdaptation(const std::string& path) {
    std::error_code ec;
    // A missing file gets its own message, apart from one that exists but can't be loaded. A
    // directory of that name would pass the exists test, so it is refused as well.
    if (!fs::exists(path, ec) || fs::is_directory(path, ec)) {
        static const char kText[] = "UIAdaptation.dat is unavailable, startup aborted.";
        g_Log.WriteError("[%s--%d]UIAdaptation.dat is unavailable, startup aborted.", "WinMain", __LINE__);
        ShowStartupError(kText);
        return false;
    }
    if (!LoadUIAdaptation(path)) {
        g_Log.WriteError("[%s--%d]Failed to load encrypted UI adaptation, startup aborted.", "WinMain",
                         __LINE__);
        ShowStartupError("Failed to load encrypted UI adaptation, startup aborted.");
        return false;
    }
    return true;
}

int InitKnownFolders() {
    int result = 0;
    fs::path documents = leafscan::sys::documentsDir();
    fs::path data = leafscan::sys::dataHome();
    // A new account may not have these yet; the XDG rules let a program create them.
    if (documents.empty() || !leafscan::sys::ensurePrivateDirectory(documents)) {
        // A folder that can't be used is handed on as an empty string, not as a path that would
        // fail later. The data folder is still tried after this, so one failure doesn't cost the
        // other folder.
        documents.clear();
        result = 202;
    }
    if (data.empty() || !leafscan::sys::ensurePrivateDirectory(data)) {
        data.clear();
        result = 202;
    }
    AppFolders::Instance().SetKnownFolders(documents.string(), data.string());
    return result;
}

std::string MakeDumpFileName() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    // localtime_r fills the caller's own tm, where localtime would use a buffer shared by all
    // threads.
    localtime_r(&seconds, &tm);
    char name[64];
    // The last field is milliseconds padded to at least two digits, so its length varies: at
    // 14:07:09 the name ends in "_14070907" for 7 ms and in "_140709123" for 123 ms.
    std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return name;
}

void InitCrashDump(const std::string& userDataFolder) {
    // With an empty folder the dump path below would be relative to the working directory.
    if (userDataFolder.empty())
        return;
    std::error_code ec;
    // Taken from the file clock so that it compares directly with last_write_time; 7 days make 168
    // hours.
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24 * kDumpKeepDays);
    for (fs::directory_iterator it(userDataFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // Errors of a single file are kept apart from ec, which ends the loop; one unreadable
        // entry doesn't stop the clean-up.
        std::error_code fileEc;
        if (p.extension() != ".dmp" || !it->is_regular_file(fileEc))
            continue;
        auto written = fs::last_write_time(p, fileEc);
        // On failure last_write_time returns the earliest possible time, which would look older
        // than the cutoff. Without the fileEc test, a dump whose age is unknown would be deleted.
        if (!fileEc && written < cutoff)
            fs::remove(p, fileEc);
    }
    std::string dumpPath = userDataFolder + MakeDumpFileName() + ".dmp";
    g_ProcessInfo.dump = ArmCrashDump(dumpPath);
    // A dump that can't be armed is only logged; the start-up goes on without it.
    if (g_ProcessInfo.dump == nullptr)
        g_Log.WriteInfo("[%s--%d]Crash dump not armed", "InitCrashDump", __LINE__);
}

std::string GetLocaleDisplayName(const std::string& localeName) {
    return leafscan::sys::languageEnglishName(localeName);
}

std::string DescribeSystem() {
    return leafscan::sys::formatSystemDescription(leafscan::sys::describeSystem());
}

// A stored 0 means no model yet. Stored 0 and identified 5 just writes 5; stored 3 and identified
// 5 resets the file, then writes 5; stored 5 and identified 5 changes nothing. The write must
// follow the reset, which would otherwise discard it.
void ReconcileStoredModel(int identifiedModel) {
    int stored = g_ConfigIni.ReadInt("EquipmentModel", "CurrentModel", 0);
    if (stored != 0 && stored != identifiedModel)
        g_ConfigIni.ResetConfigFile();
    if (stored != identifiedModel)
        g_ConfigIni.WriteInt("EquipmentModel", "CurrentModel", identifiedModel);
}

// The fallbacks in the three ReadStartup functions equal the initial values in StartupSettings, so
// a missing entry means the same as a setting not read yet. Change both together.
void ReadStartupScanFlags() {
    g_StartupSettings.AllowNetwork = g_ConfigIni.ReadInt("SettingInfo", "AllowNetwork", 1);
    g_StartupSettings.SaveOriginalImg = g_ConfigIni.ReadInt("SettingInfo", "SaveOriginalImg", 0);
    g_StartupSettings.PageStraighten = g_ConfigIni.ReadInt("ScanParam", "PageStraighten", 0);
    g_StartupSettings.SingleAutoFill = g_ConfigIni.ReadInt("ScanParam", "SingleAutoFill", 0);
    g_StartupSettings.MulAutoFill = g_ConfigIni.ReadInt("ScanParam", "MulAutoFill", 0);
    g_StartupSettings.AutoRotate = g_ConfigIni.ReadInt("ScanParam", "AutoRotate", 0);
}

void ReadStartupChannelSettings() {
    // The cast keeps only the low 8 bits, so a stored 300 would become 44.
    g_StartupSettings.PurchaseChannel =
        static_cast<unsigned char>(g_ConfigIni.ReadInt("SettingInfo", "PurchaseChannel", 0));
    g_StartupSettings.UpdateTrainning = g_ConfigIni.ReadInt("SettingInfo", "UpdateTrainning", 0);
    g_StartupSettings.TrainningEMail = g_ConfigIni.ReadString("SettingInfo", "TrainningEMail", "");
}

void ReadStartupDetailSettings() {
    g_StartupSettings.ShowProCutDetail = g_ConfigIni.ReadInt("SettingInfo", "ShowProCutDetail", 1);
    g_StartupSettings.ShowEdgeClippingDetail =
        g_ConfigIni.ReadInt("SettingInfo", "ShowEdgeClippingDetail", 1);
    g_StartupSettings.PreviewClipType = g_ConfigIni.ReadInt("SettingInfo", "PreviewClipType", 1);
}
