// The start-up sequence of Leafscan and its helpers.
#include "core/AppStartup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "core/ConctrlIni.h"
#include "core/CrashArming.h"
#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "core/PrivateFonts.h"
#include "core/ProductData.h"
#include "core/PublicData.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "core/UIAdaptation.h"
#include "core/WorkFolders.h"
#include "core/WorkItems.h"
#include "device/CameraDS.h"
#include "device/ModelIdentification.h"
#include "dialogs/HelpDialogs.h"
#include "dialogs/SetupWindow.h"
#include "dialogs/SplashWindow.h"
#include "online/FormulaNetRequest.h"
#include "online/OnlineWorkers.h"
#include "platform/ipc/SingleInstance.h"
#include "platform/net/HttpClient.h"
#include "platform/sys/Folders.h"
#include "platform/sys/SystemInfo.h"
#include "scan/KpProcessClient.h"
#include "ui/PaintManager.h"

namespace fs = std::filesystem;

ProcessInfo g_ProcessInfo;
StartupSettings g_StartupSettings;
std::string g_strExeFolder;
std::string g_strTempFolder;
std::string g_strLanguage;
std::atomic<RaiseHandler> g_pfnRaiseMainWindow{nullptr};

namespace {

void OnRaiseRequest() {
    if (RaiseHandler raise = g_pfnRaiseMainWindow.load())
        raise();
    else
        g_Log.WriteInfo("[%s--%d]A second copy asked this one to come to the front", "OnRaiseRequest",
                        __LINE__);
}

// The user-interface library's application object; Qt keeps a reference to the argument count.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
    // The account pages' web view shares GL contexts with the windows; Qt must know before it starts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

void ShowStartupError(const char* text) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromUtf8(text), QMessageBox::Ok);
}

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
        documents.clear();
        result = 202;
    }
    if (data.empty() || !leafscan::sys::ensurePrivateDirectory(data)) {
        data.clear();
        result = 202;
    }
    CPublicData::SetKnownFolders(documents.string(), data.string());
    return result;
}

std::string MakeDumpFileName() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return name;
}

void InitCrashDump(const std::string& userDataFolder) {
    if (userDataFolder.empty())
        return;
    std::error_code ec;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24 * kDumpKeepDays);
    for (fs::directory_iterator it(userDataFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code fileEc;
        if (p.extension() != ".dmp" || !it->is_regular_file(fileEc))
            continue;
        auto written = fs::last_write_time(p, fileEc);
        if (!fileEc && written < cutoff)
            fs::remove(p, fileEc);
    }
    std::string dumpPath = userDataFolder + MakeDumpFileName() + ".dmp";
    g_ProcessInfo.dump = ArmCrashDump(dumpPath);
    if (g_ProcessInfo.dump == nullptr)
        g_Log.WriteInfo("[%s--%d]Crash dump not armed", "InitCrashDump", __LINE__);
}

std::string GetLocaleDisplayName(const std::string& localeName) {
    return leafscan::sys::languageEnglishName(localeName);
}

std::string DescribeSystem() {
    return leafscan::sys::formatSystemDescription(leafscan::sys::describeSystem());
}

void ReconcileStoredModel(int identifiedModel) {
    int stored = g_ConfigIni.ReadInt("EquipmentModel", "CurrentModel", 0);
    if (stored != 0 && stored != identifiedModel)
        g_ConfigIni.ResetConfigFile();
    if (stored != identifiedModel)
        g_ConfigIni.WriteInt("EquipmentModel", "CurrentModel", identifiedModel);
}

void ReadStartupScanFlags() {
    g_StartupSettings.AllowNetwork = g_ConfigIni.ReadInt("SettingInfo", "AllowNetwork", 1);
    g_StartupSettings.SaveOriginalImg = g_ConfigIni.ReadInt("SettingInfo", "SaveOriginalImg", 0);
    g_StartupSettings.PageStraighten = g_ConfigIni.ReadInt("ScanParam", "PageStraighten", 0);
    g_StartupSettings.SingleAutoFill = g_ConfigIni.ReadInt("ScanParam", "SingleAutoFill", 0);
    g_StartupSettings.MulAutoFill = g_ConfigIni.ReadInt("ScanParam", "MulAutoFill", 0);
    g_StartupSettings.AutoRotate = g_ConfigIni.ReadInt("ScanParam", "AutoRotate", 0);
}

void ReadStartupChannelSettings() {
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

int WinMain(int argc, char** argv) {
    // One copy per user: a second copy hands over to the first and leaves without a log line.
    g_ProcessInfo.mutex = leafscan::ipc::SingleInstance::start(kInstanceName, &OnRaiseRequest);
    if (g_ProcessInfo.mutex->role() == leafscan::ipc::SingleInstance::Role::Secondary) {
        g_ProcessInfo.mutex.reset();
        return 0;
    }

    // What the crash path needs.
    g_ProcessInfo.processId = ::getpid();
    // The network library is set up once, before any thread may start a request.
    leafscan::net::InitNetworkLibrary();

    // Folders.
    InitKnownFolders();
    std::string userDataFolder = CPublicData::GetUserDataFolder();
    g_strTempFolder = CPublicData::GetQuomTempPath();
    g_strExeFolder = CPublicData::GetExeFolder();
    InitWorkFolderPaths(g_strTempFolder);

    // The daily log.
    g_Log.Open(userDataFolder.empty() ? std::string() : userDataFolder + kDailyLogFolder);
    if (g_ProcessInfo.mutex->role() == leafscan::ipc::SingleInstance::Role::Unguarded)
        g_Log.WriteError("[%s--%d]Single-instance guard unavailable (%s); starting without it", "WinMain",
                         __LINE__, g_ProcessInfo.mutex->error().c_str());

    // The edition of this build, read by every window and service request.
    g_bOverseas = CProductData::Get()->overseas;

    // The capture devices every part of the process opens: the attached scanner or the simulated one.
    InstallDefaultCaptureDevices();

    // Old dumps and the crash dump.
    InitCrashDump(userDataFolder);

    // The start-up lines.
    g_Log.WriteInfo("[%s--%d]********** AppStart: MainVer(FRE11) = %s, BuildNo = %s **********", "WinMain",
                    __LINE__, CPublicData::GetMainVersion().c_str(), CPublicData::GetBuildVersion().c_str());
    g_Log.WriteInfo("[%s--%d]Operating System: %s", "WinMain", __LINE__, DescribeSystem().c_str());
    g_Log.WriteInfo("[%s--%d]Language: %s (Regional Setting: %s)", "WinMain", __LINE__,
                    GetLocaleDisplayName(leafscan::sys::uiLocaleName()).c_str(),
                    GetLocaleDisplayName(leafscan::sys::regionLocaleName()).c_str());

    // Seed the settings file.
    g_ConfigIni.CopyConfigIni(g_strExeFolder, userDataFolder, "config.ini");

    // Page-processing servers left from an earlier run end on the exit request.
    CloseKpProcess(1);
    CloseKpProcess(2);

    // The user-interface library's application object comes before anything that draws: the simulated
    // scanner renders its pages with Qt and would otherwise make an application of its own, off the
    // screen.
    std::unique_ptr<QApplication> app = MakeApplication(argc, argv);
    ApplyQtPictureLimit();

    // The connected scanner's device code gives its series and model.
    IdentifyConnectedScanner();

    // Network and scan flags.
    ReadStartupScanFlags();

    // A different scanner than last time starts from the template's settings.
    ReconcileStoredModel(g_nCurrentModel);
    // After a reset of the settings file: the crash reporter sends the identifier it finds here.
    g_ConfigIni.WriteString("EquipmentModel", "SerialCode", g_szDeviceId);

    // 15 and 17. The UI language and its translation map; without a language file every text shows
    // its key.
    if (!LoadUiLanguage(g_strExeFolder))
        g_Log.WriteError("[%s--%d]No translation file in %sskin/Language/", "WinMain", __LINE__,
                         g_strExeFolder.c_str());
    // Private fonts need the application object; they stay registered until the start-up returns.
    CPrivateFonts privateFonts;
    if (CPublicData::GetOSKind() != 0)
        RegisterPrivateFonts(privateFonts, g_strExeFolder);
    // Without its adaptation rules the program does not start.
    if (!LoadStartupAdaptation(g_strExeFolder + "skin/UIAdaptation.dat")) {
        g_ProcessInfo.mutex.reset();
        g_Log.Close();
        return 0;
    }

    // Purchase channel values; the question itself comes once the main window stands.
    ReadStartupChannelSettings();

    // The OCR engine's own log lasts until the next start only.
    g_ConfigIni.WriteInt("Extend", "FRE_OCR_LOG", 0);

    // The remaining start-up settings.
    ReadStartupDetailSettings();

    // The splash and its initialisation thread, then the main window; the message loop runs
    // until the confirmed exit, or ends here when the user quits the start-mode window or no main
    // window could be opened.
    ui::CPaintManagerUI::SetResourcePath(SkinResourceFolder(g_strExeFolder, g_strLanguage));
    {
        StartUpWindow splash(g_nSeries);
        splash.onClosed = [] {
            if (!OpenMainWindow()) {
                QCoreApplication::quit();
                return;
            }
            // The first questions come over the main window, after its own start. The unattended
            // smoke run (LEAFSCAN_SMOKE_SNAPSHOT) asks nobody anything.
            if (std::getenv("LEAFSCAN_SMOKE_SNAPSHOT") != nullptr)
                g_Log.WriteInfo("[%s--%d]Smoke run: the purchase-channel question is not asked", "WinMain",
                                __LINE__);
            else
                QTimer::singleShot(0, [] { AskPurchaseChannelAtStartup(g_hMainWnd.load()); });
        };
        if (splash.Create(nullptr, "Leafscan", ui::UI_WNDSTYLE_DIALOG, 0) != nullptr) {
            splash.CenterWindow();
            splash.ShowWindow(true, true);
            app->exec();
        } else {
            g_Log.WriteError("[%s--%d]Splash window not created: %s", "WinMain", __LINE__,
                             splash.GetSkinError().c_str());
        }
    }

    // The work items (running ones asked to stop), then the processing back end (laser calibration, both
    // servers, Pagecraft) and the log; after the main window's confirmed exit the back end is released
    // already.
    ShutdownWorkItems();
    // Online workers that outlived their windows end at their next step.
    JoinOnlineWorkers();
    StopFormulaChannel();
    g_Log.WriteInfo("[%s--%d]Leafscan ends", "WinMain", __LINE__);
    ReleaseKpProcess();
    g_ProcessInfo.mutex.reset();
    g_Log.Close();
    return 0;
}
