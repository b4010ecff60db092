// The start-up sequence of Leafscan: single instance, folders, log, devices, settings, language, the
// splash and the main window, then the orderly end.
#include "app/AppStartup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/CrashArming.h"
#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "core/PrivateFonts.h"
#include "core/ProductData.h"
#include "core/ProgramVersion.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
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
    std::string userDataFolder = AppFolders::Instance().GetUserDataFolder();
    g_strTempFolder = AppFolders::Instance().GetQuomTempPath();
    g_strExeFolder = AppFolders::Instance().GetExeFolder();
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
                    __LINE__, GetMainVersion().c_str(), GetBuildVersion().c_str());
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

    // The UI language and its translation map; without a language file every text shows
    // its key.
    if (!LoadUiLanguage(g_strExeFolder))
        g_Log.WriteError("[%s--%d]No translation file in %sskin/Language/", "WinMain", __LINE__,
                         g_strExeFolder.c_str());
    // Private fonts need the application object; they stay registered until the start-up returns.
    CPrivateFonts privateFonts;
    if (GetOSKind() != 0)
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
