// The notification dispatch: the click tail's colour-mode messages, the batch tabs, the import guard,
// the handlers of later parts and the exception barrier.
#include "MainWindowTestAccess.h"
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "settings/SettingDialog.h"

#include "batch/BatchTools.h"
#include "lists/FilePickers.h"
#include "lists/RenameWindow.h"
#include "mainwindow/BackgroundTasks.h"
#include "ui/Option.h"

#include <opencv2/imgcodecs.hpp>

#include <stdexcept>

using namespace mwtest;

namespace {

// A plain window standing in for the import's wait dialog.
class PlainWindow : public ui::CWindowWnd {};

} // namespace

TEST_F(MainWindowFixture, UnknownClicksReachTheTails) {
    ASSERT_TRUE(OpenWindow());
    ui::CPaintManagerUI& pm = window->GetPaintManagerUI();
    struct Case {
        const char* control;
        int conversions; // WM_MAIN_COLOR_MODE_CHANGED handled for its name
    };
    const Case cases[] = {{"pic_gray", 1}, {"SealIntensity3", 1}, {"AppTitle", 0}, {"ShadingIntensity5", 1}};
    for (const auto& c : cases) {
        ui::CControlUI* control = Find(c.control);
        ASSERT_NE(control, nullptr) << c.control;
        pm.SendNotify(control, ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
        EXPECT_EQ(Count(std::string("]DUI_MSGTYPE_CLICK, Sender = ") + c.control + "\n"), 1) << c.control;
        EXPECT_EQ(Count(std::string("]Colour mode option ") + c.control + ": task"), c.conversions)
            << c.control;
        if (c.conversions != 0) {
            EXPECT_EQ(window->ColourMode().PostedOption(), c.control);
        }
    }
    // Two quick clicks post twice; each message keeps its own name.
    pm.SendNotify(Find("pic_auto"), ui::DUI_MSGTYPE_CLICK);
    pm.SendNotify(Find("pic_color"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    EXPECT_EQ(Count("]Colour mode option pic_auto: task 10"), 1);
    EXPECT_EQ(Count("]Colour mode option pic_color: task 3"), 1);
}

TEST_F(MainWindowFixture, ClicksOfLaterPartsLogAndEnd) {
    ASSERT_TRUE(OpenWindow());
    // The correction buttons have their handlers: without a page the entry only logs its refusal.
    for (const char* name : {"auxProcess", "DragLineBtn", "AucProcessCancelBtn"}) {
        window->GetPaintManagerUI().SendNotify(Find(name), ui::DUI_MSGTYPE_CLICK);
        EXPECT_EQ(Count(std::string("]Not in this build: ") + name + "\n"), 0) << name;
    }
    EXPECT_EQ(Count("]EnterAuxProcess Exception---m_sDelSel = -1"), 1);
    EXPECT_FALSE(window->ManualCorrection().IsAuxProcessShown());
    // The scan button starts the scanning window with scan mode 0 (seen by the stand-in).
    std::vector<int> starts;
    StartPreviewHook() = [&starts](int mode) { starts.push_back(mode); };
    uit::Click(*window, "preview1");
    StartPreviewHook() = nullptr;
    EXPECT_EQ(starts, (std::vector<int>{0}));
    // Settings: the dialog runs modally over the window; with no notice left unread the badge is refreshed.
    int dialogs = 0;
    CSettingDialogUnfinished::ShownHook() = [&dialogs](CSettingDialogUnfinished& dialog) {
        ++dialogs;
        dialog.Close(ui::IDOK);
    };
    window->GetPaintManagerUI().SendNotify(Find("SettingBtn1"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(Find("SettingBtn1")->IsVisible());
    MainWindowTestAccess::SetNotices(*window, {{"n1", "title", "0"}});
    MainWindowTestAccess::SetNoticeFlags(*window, false, false, true);
    window->PostMessage(WM_MAIN_UPDATE_SETTING_BADGE, 0, 0);
    uit::RunUntilIdle();
    ASSERT_TRUE(Find("SettingBtnMessage")->IsVisible());
    window->GetPaintManagerUI().SendNotify(Find("SettingBtnMessage"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    // The unread notice keeps its badge.
    EXPECT_TRUE(Find("SettingBtnMessage")->IsVisible());
    EXPECT_FALSE(Find("SettingBtn1")->IsVisible());
    EXPECT_TRUE(window->HasMessageNotice());
    EXPECT_EQ(dialogs, 2);
    CSettingDialogUnfinished::ShownHook() = nullptr;
}

TEST_F(MainWindowFixture, ScannerMenuTabsActAsButtons) {
    ASSERT_TRUE(OpenWindow());
    auto* tab = uit::FindAs<ui::COptionUI>(*window, "batch_rename");
    ASSERT_NE(tab, nullptr);
    // The tab has its window; with no page in the list it opens nothing and says nothing.
    ASSERT_NE(FindBatchToolFactory("batch_rename"), nullptr);
    int renameWindows = 0;
    CRenameWindow::ShownHook() = [&](CRenameWindow& rename) {
        ++renameWindows;
        rename.Close(2);
    };
    uit::Click(*window, "batch_rename");
    uit::RunUntilIdle();
    EXPECT_EQ(renameWindows, 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(tab->IsSelected());
    // With a page checked the click opens the rename window.
    const fs::path pages = env.root() / "pages";
    fs::create_directories(pages);
    cv::imwrite((pages / "image00001.jpg").string(), cv::Mat(20, 10, CV_8UC3, cv::Scalar(90, 90, 90)));
    SetFolderDialogHook([&](ui::HWND, const std::string&, const std::string&) { return pages.string(); });
    window->GetPaintManager()->SendNotify(Find("AddFile"), ui::DUI_MSGTYPE_CLICK);
    ASSERT_TRUE(
        uit::RunUntil([&] { return g_bFileListReady == 1 && window->PageListView()->GetCount() == 1; },
                      std::chrono::seconds(20)));
    uit::RunUntilIdle();
    SetFolderDialogHook(nullptr);
    window->PageListView()->GetNodeAt(0)->SetChecked(true, false);
    uit::Click(*window, "batch_rename");
    uit::RunUntilIdle();
    EXPECT_EQ(renameWindows, 1);
    EXPECT_FALSE(tab->IsSelected());
    // One that became unselected ends in the tail's first step.
    window->GetPaintManagerUI().SendNotify(tab, ui::DUI_MSGTYPE_SELECTCHANGED);
    uit::RunUntilIdle();
    EXPECT_EQ(renameWindows, 1);
    CRenameWindow::ShownHook() = nullptr;
    EXPECT_EQ(Count("]Not in this build: batch window batch_rename"), 0);
    EXPECT_EQ(Count("]DUI_MSGTYPE_SELECTCHANGED, Sender = batch_rename"), 3);
}

// A tool whose window is not in the build has no tab to press; the recognition tools, which open
// the prompt rather than a window of their own, keep theirs. Reached anyway (a shortcut), the tool
// logs and opens nothing.
TEST_F(MainWindowFixture, ToolsWithoutAWindowHaveNoTab) {
    const std::vector<std::string> missing = {"pdf_quick", "batch_Print"};
    struct Restore {
        std::vector<std::pair<std::string, BatchToolFactory>> saved;
        ~Restore() {
            for (auto& [name, factory] : saved)
                RegisterBatchToolFactory(name, factory);
        }
    } restore;
    for (const std::string& name : missing) {
        const BatchToolFactory* factory = FindBatchToolFactory(name);
        ASSERT_NE(factory, nullptr) << name;
        restore.saved.emplace_back(name, *factory);
        RegisterBatchToolFactory(name, nullptr);
    }
    ASSERT_TRUE(OpenWindow());
    struct Case {
        const char* tool;
        bool shown;
    };
    const Case cases[] = {{"pdf_quick", false}, {"batch_Print", false}, {"batch_rename", true},
                          {"pdf_double", true}, {"batch_txt", true},    {"batch_TIFF", true}};
    for (const Case& c : cases) {
        ui::CControlUI* tab = Find(c.tool);
        ASSERT_NE(tab, nullptr) << c.tool;
        EXPECT_EQ(tab->IsVisible(), c.shown) << c.tool;
        EXPECT_EQ(Count(std::string("]Not in this build: batch window ") + c.tool + ", its tab hidden"),
                  c.shown ? 0 : 1)
            << c.tool;
    }
    // No other tab goes for want of a window (the scanner model hides some of its own).
    EXPECT_EQ(Count(", its tab hidden"), 2);
    ui::TNotifyUI msg;
    msg.sType = ui::DUI_MSGTYPE_SELECTCHANGED;
    msg.pSender = Find("pdf_quick");
    window->Notify_SelectChange_Batch(msg);
    uit::RunUntilIdle();
    EXPECT_EQ(Count("]Not in this build: batch window pdf_quick\n"), 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowFixture, ColourModeAndBrightnessTabsHaveTheirWindows) {
    ASSERT_TRUE(OpenWindow());
    {
        // A page record, none of it checked in the list.
        auto lock = window->Pages().Hold();
        window->Pages().Records().push_back(ImageItemInfo{});
    }
    for (const char* name : {"batch_modal", "batch_HueContrast"}) {
        EXPECT_NE(FindBatchToolFactory(name), nullptr) << name;
        // With nothing checked the window's factory is reached and the hint shown instead of a window.
        const std::size_t before = boxes.size();
        uit::Click(*window, name);
        uit::RunUntilIdle();
        EXPECT_EQ(Count(std::string("]Not in this build: batch window ") + name), 0) << name;
        ASSERT_EQ(boxes.size(), before + 1) << name;
        EXPECT_EQ(boxes.back().text, "请先在右侧列表中选取目标文件！") << name;
    }
    auto lock = window->Pages().Hold();
    window->Pages().Records().clear();
}

TEST_F(MainWindowFixture, ImportGuardDropsEveryNotification) {
    ASSERT_TRUE(OpenWindow());
    MainWindowTestAccess::SetWaitWindow(*window, std::make_unique<PlainWindow>());
    ui::CPaintManagerUI& pm = window->GetPaintManagerUI();
    pm.SendNotify(Find("closebtn"), ui::DUI_MSGTYPE_CLICK);
    pm.SendNotify(Find("pic_gray"), ui::DUI_MSGTYPE_CLICK);
    pm.SendNotify(Find("batch_modal"), ui::DUI_MSGTYPE_SELECTCHANGED);
    pm.SendNotify(Find("RotateSlider"), ui::DUI_MSGTYPE_VALUECHANGED);
    uit::RunUntilIdle();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Count("]DUI_MSGTYPE_"), 0);
    EXPECT_EQ(Count("Colour mode option"), 0);
    EXPECT_EQ(Count("batch window"), 0);
    MainWindowTestAccess::SetWaitWindow(*window, nullptr);
    pm.SendNotify(Find("pic_gray"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    EXPECT_EQ(Count("Colour mode option pic_gray: task 6"), 1);
}

TEST_F(MainWindowFixture, ThrowingHandlerLeavesOneEntry) {
    ASSERT_TRUE(OpenWindow());
    SetOcrTaskSource([]() -> std::vector<OcrTaskState> { throw std::runtime_error("task list unreadable"); });
    uit::Click(*window, "closebtn");
    uit::RunUntilIdle();
    SetOcrTaskSource(nullptr);
    EXPECT_EQ(Count("]Unknwo Exception---GLE = "), 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(g_pMainWindow, window);
    // The failed question leaves the exit unconfirmed: the next close asks.
    EXPECT_FALSE(window->IsExitConfirmed());
    answers = {kMsgResultCancel};
    uit::Click(*window, "closebtn");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "缓存数据将被清空，确定退出？");
}
