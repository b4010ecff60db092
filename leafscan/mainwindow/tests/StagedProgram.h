// The program as tests and benchmarks run it in a private home: its folders (the staged share as the
// program's folder, the work, data and document folders made, the staged settings copied, the daily
// log opened, the English skins chosen) and its main window.
#pragma once

#include "UiTestHarness.h"
#include "mainwindow/MainWindow.h"

#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "ui/PaintManager.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace mwtest {

inline const std::string kStageShare = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";

// False, with nothing opened, when the staged settings could not be copied. share is the program
// folder (share/leafscan/ of a staged tree, with its trailing "/").
inline bool UseStagedProgramFolders(const std::string& share = kStageShare) {
    namespace fs = std::filesystem;
    InitKnownFolders();
    AppFolders::Instance().OverrideExeFolder(share);
    g_strExeFolder = share;
    g_strTempFolder = AppFolders::Instance().GetQuomTempPath();
    InitWorkFolderPaths(g_strTempFolder);
    for (const std::string* folder : g_WorkFolders.All())
        fs::create_directories(*folder);
    const std::string data = AppFolders::Instance().GetUserDataFolder();
    fs::create_directories(data);
    fs::create_directories(AppFolders::Instance().GetDocFolder());
    if (g_ConfigIni.CopyConfigIni(share, data, "config.ini") != 0)
        return false;
    g_Log.Open(data + "TQ_log/");
    g_strLanguage = "eng";
    ui::CPaintManagerUI::SetResourcePath(share + "skin/Language_Other");
    return true;
}

// A main window as the start-up makes it: created hidden, placed at the size of a full-HD screen and
// shown, the event loop run until it has initialised (`IsInitialised` tells whether it did in time).
// Null, with the reason in `skinError` when given, when its skin could not be built.
inline MainWindow* OpenFullHdMainWindow(bool video = false, std::string* skinError = nullptr,
                                        std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    auto* window = new MainWindow(video);
    if (window->Create(nullptr, "Leafscan", ui::UI_WNDSTYLE_FRAME & ~ui::WS_VISIBLE, 0) == nullptr) {
        if (skinError != nullptr)
            *skinError = window->GetSkinError();
        delete window;
        return nullptr;
    }
    g_hMainWnd = window->GetHWND();
    window->SetWindowPos(0, 0, 1920, 1080);
    window->ShowWindow(true, true);
    ui::testing::RunUntil([window] { return window->IsInitialised(); }, wait);
    return window;
}

} // namespace mwtest
