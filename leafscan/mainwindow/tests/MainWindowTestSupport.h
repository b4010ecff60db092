// Shared fixture of the main window's tests: a private home with the program's folders and settings,
// the staged skins, a main window at 1920 x 1080 on the offscreen platform, message boxes answered
// by the test, and the daily log read back.
#pragma once

#include "StagedProgram.h"
#include "UiTestHarness.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "device/PreviewCameraControl.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/PicProcessThread.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "settings/OfflineFlows.h"
#include "settings/SettingDialog.h"
#include "ui/PaintManager.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace mwtest {

namespace fs = std::filesystem;
namespace uit = ui::testing;

struct Box {
    std::string text;
    int icon = 0;
    bool cancel = false;
};

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        uit::EnsureApplication();
        ASSERT_TRUE(UseStagedProgramFolders(StageShare()));
        logPath = g_Log.FilePath();
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            boxes.push_back({box.text, box.iconKind, box.showCancel != 0});
            const unsigned answer = answers.empty() ? kMsgResultOk : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            // Posted: the box's own loop takes it once it runs.
            box.Close(answer);
        };
        MainWindowLoopEndHook() = [this] { ++loopEnds; };
        // No test asks the maker's service: the check's start is only counted.
        MessagePushCheckStarter() = [this](ui::HWND) { ++noticeChecks; };
        CSettingDialogUnfinished::OnlineFlowsFactory() = [](IUpdatePages& pages) {
            return MakeOfflineFlows(pages);
        };
        // The program's shared state as a fresh start has it.
        g_bFileListReady = 1;
        g_SMStyle = 0;
        g_nFolderPictureState = 0;
        g_bFolderChosen = 0;
        g_bDefaultName = 1;
        g_nNameUsing = 0;
        g_nNextFileNo = 1;
        g_strScanPath.clear();
        g_strStoragePath.clear();
    }

    void TearDown() override {
        CloseWindow();
        CMsgDialog::ShownHook() = nullptr;
        MainWindowLoopEndHook() = nullptr;
        MessagePushCheckStarter() = nullptr;
        MessagePushShownHook() = nullptr;
        uit::RunUntilIdle();
        g_Log.Close();
    }

    // The program folder the window runs from: the staged tree's, unless a test runs a copy of it.
    virtual std::string StageShare() const { return kStageShare; }

    // A main window as the start-up makes it, at the size of a full-HD screen, initialised.
    MainWindow* OpenWindow(bool video = false) {
        std::string skinError;
        window = OpenFullHdMainWindow(video, &skinError, std::chrono::seconds(5));
        if (window == nullptr) {
            ADD_FAILURE() << "main window not built: " << skinError;
            return nullptr;
        }
        EXPECT_TRUE(window->IsInitialised());
        uit::RunUntilIdle();
        return window;
    }

    void CloseWindow() {
        if (window != nullptr && ui::IsWindow(window->GetHWND()))
            window->DestroyWindow(); // the window object goes with it
        window = nullptr;
        uit::RunUntilIdle();
    }

    ui::CControlUI* Find(const std::string& name) { return window ? uit::Find(*window, name) : nullptr; }

    // Today's log of this test.
    std::string Log() const {
        // Read from its file: the confirmed exit closes the log.
        std::ifstream in(logPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int Count(const std::string& text) const {
        const std::string log = Log();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++n;
        return n;
    }

    leafscan::testing::ScopedTestHome env;
    std::string logPath;
    MainWindow* window = nullptr;
    std::vector<Box> boxes;
    std::vector<unsigned> answers;
    int loopEnds = 0;
    int noticeChecks = 0;
};

} // namespace mwtest
