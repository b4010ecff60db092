// The main window's frame: the caption hit test, the wheel zoom over the page, the work-area size, an
// open tool-bar popup closed before the window, the restart for a new scanner and the skin notice.
#include "MainWindowTestAccess.h"
#include "MainWindowTestSupport.h"
#include "core/SharedValues.h"
#include "lists/WaitWindows.h"
#include "mainwindow/BackgroundTasks.h"
#include "mainwindow/SkinChangeObserver.h"
#include "mainwindow/SkinFrame.h"
#include "ui/Container.h"
#include "view/ImageControlEx.h"

#include <QWidget>

#include <opencv2/imgcodecs.hpp>

using namespace mwtest;

namespace {

class MainWindowFrameInput : public MainWindowFixture {
protected:
    // One 600 x 800 page, shown.
    void OpenWithPage() {
        ASSERT_TRUE(OpenWindow());
        const fs::path folder = env.root() / "pages";
        fs::create_directories(folder);
        {
            auto lock = window->Pages().Hold();
            const std::string path = (folder / "image00001.jpg").string();
            cv::imwrite(path, cv::Mat(800, 600, CV_8UC3, cv::Scalar(200, 210, 220)));
            ImageItemInfo record;
            record.csDst = path;
            record.nWidth = 600;
            record.nHeight = 800;
            window->Pages().Records().push_back(record);
            window->Pages().SetSelection(0);
        }
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
        ASSERT_TRUE(
            uit::RunUntil([this] { return window->CurrentIndex() == 0 && window->PageView()->HasImage(); }));
        // The list's last additions and the relayout land first.
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    ui::LRESULT Wheel(ui::Point client, int delta) {
        const ui::Point s = window->ClientToScreen(client);
        return window->SendMessage(ui::WM_MOUSEWHEEL, ui::MakeWParam(0, delta), ui::MakeLParam(s.x, s.y));
    }
    // The display-type button shown now (one of the four is).
    std::string ShownDisplayButton() {
        for (const char* name : {"t4_121", "t4_lr", "t4_ud", "t4_screen"})
            if (ui::CControlUI* c = Find(name); c != nullptr && c->IsVisible())
                return name;
        return {};
    }
    ui::LRESULT HitTest(ui::Point client) {
        const ui::Point s = window->ClientToScreen(client);
        return window->SendMessage(ui::WM_NCHITTEST, 0, ui::MakeLParam(s.x, s.y));
    }
};

TEST_F(MainWindowFrameInput, TheCaptionDragsExceptOverButtonsOptionsAndTexts) {
    ASSERT_TRUE(OpenWindow());
    const struct {
        const char* name; // control whose centre is tested, or null for the point below
        ui::Point at;
        ui::LRESULT expected;
    } cases[] = {
        {"AppTitle", {}, ui::HTCAPTION},    // a label
        {"optCamera", {}, ui::HTCLIENT},    // an option
        {"preview1", {}, ui::HTCLIENT},     // a button
        {"btnBarcode", {}, ui::HTCLIENT},   // an option with only an image
        {nullptr, {960, 4}, ui::HTCAPTION}, // the bare title bar
        {nullptr, {960, 49}, ui::HTCAPTION}, {nullptr, {960, 50}, ui::HTCLIENT}, // just below the caption
        {nullptr, {960, 600}, ui::HTCLIENT},
    };
    for (const auto& c : cases) {
        ui::Point at = c.at;
        if (c.name != nullptr) {
            ui::CControlUI* control = Find(c.name);
            ASSERT_NE(control, nullptr) << c.name;
            ASSERT_TRUE(control->IsVisible()) << c.name;
            at = control->GetPos().Center();
            ASSERT_LT(at.y, 50) << c.name;
        }
        EXPECT_EQ(HitTest(at), c.expected) << (c.name ? c.name : "") << " " << at.x << "," << at.y;
    }
}

TEST_F(MainWindowFrameInput, TheWheelZoomsThePageWhereTheEditPaneAllowsIt) {
    OpenWithPage();
    ImageControlEx* view = window->PageView();
    const ui::Point centre = Find("imgpanel")->GetPos().Center();
    ASSERT_TRUE(view->GetPos().Contains(centre));
    const int savedModel = g_nCurrentModel;
    const struct {
        int editKind;
        int model; // 64 supports the Ctrl-press box, 1 does not
        int delta;
        double ratio;
    } cases[] = {
        {0, 1, 120, 1.1},  {0, 1, -120, 0.9}, {3, 64, 120, 1.0},  {3, 1, -120, 1.0}, {1, 1, 120, 1.0},
        {2, 1, -120, 1.0}, {1, 64, 120, 1.1}, {2, 64, -120, 0.9}, {15, 1, 120, 1.1},
    };
    for (const auto& c : cases) {
        view->ResetZoom();
        uit::RunUntilIdle();
        MainWindowTestAccess::SetEditMode(*window, c.editKind);
        g_nCurrentModel = c.model;
        const int before = view->CurrentImageRect().GetWidth();
        ASSERT_GT(before, 100);
        EXPECT_EQ(Wheel(centre, c.delta), 0);
        uit::RunUntilIdle();
        // Once, never twice (the view's own wheel handling does not run as well).
        EXPECT_NEAR(1.0 * view->CurrentImageRect().GetWidth() / before, c.ratio, 0.01)
            << "edit kind " << c.editKind << " model " << c.model << " delta " << c.delta;
    }
    // Outside the view area the page stays as it is.
    MainWindowTestAccess::SetEditMode(*window, 0);
    view->ResetZoom();
    uit::RunUntilIdle();
    const int before = view->CurrentImageRect().GetWidth();
    Wheel({30, 600}, 120);
    uit::RunUntilIdle();
    EXPECT_EQ(view->CurrentImageRect().GetWidth(), before);
    g_nCurrentModel = savedModel;
    MainWindowTestAccess::SetEditMode(*window, 0);
}

TEST_F(MainWindowFrameInput, TheStartedWindowStaysMaximisedToTheWorkArea) {
    ASSERT_TRUE(OpenWindow());
    const ui::Rect work = window->GetMonitorWorkArea();
    // The test screen is smaller than the skin's minimum size.
    window->GetWidget()->setMinimumSize(320, 240);
    // As the tests make it, the window keeps any size.
    window->SetWindowPos(10, 20, 500, 300);
    uit::RunUntilIdle();
    EXPECT_EQ(window->GetWindowRect().GetWidth(), 500);
    // As the start-up makes it, a new size is undone.
    window->KeepMaximisedToWorkArea();
    window->SetWindowPos(30, 40, 600, 400);
    ASSERT_TRUE(uit::RunUntil([&] { return window->GetWindowRect() == work; }))
        << window->GetWindowRect().GetWidth() << "x" << window->GetWindowRect().GetHeight();
    EXPECT_TRUE(window->IsMaximized());
    EXPECT_FALSE(window->IsNotedMinimised());
    // Minimised: only noted.
    window->SendMessage(ui::WM_SIZE, 1, 0);
    EXPECT_TRUE(window->IsNotedMinimised());
    window->SendMessage(ui::WM_SIZE, 2, ui::MakeLParam(work.GetWidth(), work.GetHeight()));
    EXPECT_FALSE(window->IsNotedMinimised());
    uit::RunUntilIdle();
    EXPECT_EQ(window->GetWindowRect(), work);
}

TEST_F(MainWindowFrameInput, CloseWithAToolbarPopupOpenClosesOnlyThePopup) {
    OpenWithPage();
    ASSERT_TRUE(uit::Click(*window, ShownDisplayButton()));
    uit::RunUntilIdle();
    CSkinFrame* popup = window->ToolbarPopup();
    ASSERT_NE(popup, nullptr);
    const ui::HWND popupWindow = popup->GetHWND();
    ASSERT_TRUE(ui::IsWindow(popupWindow));
    EXPECT_EQ(window->SendMessage(ui::WM_CLOSE, 0, 0), 1);
    uit::RunUntilIdle();
    EXPECT_FALSE(ui::IsWindow(popupWindow));
    EXPECT_EQ(window->ToolbarPopup(), nullptr);
    EXPECT_TRUE(boxes.empty()); // no exit question
    ASSERT_TRUE(ui::IsWindow(window->GetHWND()));
    EXPECT_EQ(loopEnds, 0);
    // The next close asks; Cancel keeps the program.
    answers = {kMsgResultCancel};
    window->SendMessage(ui::WM_CLOSE, 0, 0);
    uit::RunUntilIdle();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(ui::IsWindow(window->GetHWND()));
    // A popup that closes by itself (it lost the focus) clears the pointer.
    ASSERT_TRUE(uit::Click(*window, ShownDisplayButton()));
    uit::RunUntilIdle();
    ASSERT_NE(window->ToolbarPopup(), nullptr);
    window->ToolbarPopup()->SendMessage(ui::WM_KILLFOCUS, 0, 0);
    uit::RunUntilIdle();
    EXPECT_EQ(window->ToolbarPopup(), nullptr);
}

TEST_F(MainWindowFrameInput, RestartForANewScannerClosesTheWaitWindowsOnce) {
    ASSERT_TRUE(OpenWindow());
    MainWindowTestAccess::SetWaitWindow(*window,
                                        CreatePlainWaitWindow(window->GetHWND(), window->GetClientRect()));
    ASSERT_TRUE(window->WaitWindow());
    const ui::HWND wait = window->WaitWindow()->GetHWND();
    window->WaitWindow()->ShowWindow(true, false);
    window->BeginRestartForNewDevice();
    uit::RunUntilIdle();
    EXPECT_TRUE(window->IsRestartPending());
    EXPECT_FALSE(window->WaitWindow());
    EXPECT_FALSE(ui::IsWindow(wait));
    // While pending, a second call leaves a new wait window alone.
    MainWindowTestAccess::SetScanFinishWaitWindow(
        *window, CreatePlainWaitWindow(window->GetHWND(), window->GetClientRect()));
    ASSERT_TRUE(window->ScanFinishWaitWindow());
    window->BeginRestartForNewDevice();
    uit::RunUntilIdle();
    EXPECT_TRUE(window->ScanFinishWaitWindow());
    // List-loading notices are ignored while the restart is pending.
    const std::string loaded = "Deal With WM_MAIN_FILE_LIST_LOADED";
    const int seen = Count(loaded);
    window->SendMessage(WM_MAIN_FILE_LIST_LOADED, 0, 0);
    uit::RunUntilIdle();
    EXPECT_EQ(Count(loaded), seen);
    // Declined: the notices count again, and the next connection prepares again.
    MainWindowTestAccess::SetRestartPending(*window, false);
    window->SendMessage(WM_MAIN_FILE_LIST_LOADED, 0, 0);
    uit::RunUntilIdle();
    EXPECT_EQ(Count(loaded), seen + 1);
    window->BeginRestartForNewDevice();
    uit::RunUntilIdle();
    EXPECT_FALSE(window->ScanFinishWaitWindow());
}

TEST_F(MainWindowFrameInput, AReleaseOutsideThePageViewEndsItsPress) {
    OpenWithPage();
    ImageControlEx* view = window->PageView();
    const ui::Point centre = Find("imgpanel")->GetPos().Center();
    ASSERT_TRUE(view->CurrentImageRect().Contains(centre));
    const struct {
        ui::Point release; // client coordinates
        bool pressedAfter;
    } cases[] = {
        {{30, 600}, false}, // over the side menu
        {{960, 20}, false}, // in the title bar
        {centre, true},     // inside: the view's own release ends it
    };
    for (const auto& c : cases) {
        MainWindowTestAccess::SetEditMode(*window, 0);
        window->SendMessage(ui::WM_LBUTTONDOWN, 0, ui::MakeLParam(centre.x, centre.y));
        ASSERT_TRUE(view->IsPressed());
        // The main window's own handler, as the window system calls it for a release outside the
        // view; the view's release handling is not part of it.
        bool handled = false;
        window->OnLButtonUp(ui::WM_LBUTTONUP, 0, ui::MakeLParam(c.release.x, c.release.y), handled);
        EXPECT_EQ(view->IsPressed(), c.pressedAfter) << c.release.x << "," << c.release.y;
        window->SendMessage(ui::WM_LBUTTONUP, 0, ui::MakeLParam(centre.x, centre.y));
        uit::RunUntilIdle();
        EXPECT_FALSE(view->IsPressed());
    }
}

TEST_F(MainWindowFrameInput, WhileARestartIsPendingTheListAddsNoMoreRows) {
    ASSERT_TRUE(OpenWindow());
    const fs::path folder = env.root() / "many";
    fs::create_directories(folder);
    std::vector<std::string> pages;
    for (int i = 0; i < 200; ++i) {
        pages.push_back((folder / ("image" + std::to_string(10000 + i) + ".jpg")).string());
        cv::imwrite(pages.back(), cv::Mat(8, 6, CV_8UC3, cv::Scalar(90, 90, 90)));
    }
    // The list adds its rows a slice per tick of the main window's timer 104.
    CMyDuiListviewUI* list = window->PageListView();
    list->AddItem2List(1, 0, pages);
    window->SendMessage(ui::WM_TIMER, TIMER_LIST_BATCH_ADD, 0);
    const int added = list->GetCount();
    ASSERT_GT(added, 0);
    ASSERT_LT(added, 200);
    MainWindowTestAccess::SetRestartPending(*window, true);
    for (int tick = 0; tick < 3; ++tick)
        window->SendMessage(ui::WM_TIMER, TIMER_LIST_BATCH_ADD, 0);
    EXPECT_EQ(list->GetCount(), added);
    // Declined: the ticks add rows again.
    MainWindowTestAccess::SetRestartPending(*window, false);
    window->SendMessage(ui::WM_TIMER, TIMER_LIST_BATCH_ADD, 0);
    EXPECT_GT(list->GetCount(), added);
}

TEST_F(MainWindowFrameInput, ANewScannerAsksForARestart) {
    ASSERT_TRUE(OpenWindow());
    int relaunches = 0;
    MainWindowRelaunchHook() = [&] { ++relaunches; };
    // The tests run without the translation map: texts are their keys.
    const std::string question = "检测到新连接的扫描仪，需要重启软件才能使用，是否立即重启？";
    // Declined: the wait window is gone, the program goes on and list notices count again.
    MainWindowTestAccess::SetWaitWindow(*window,
                                        CreatePlainWaitWindow(window->GetHWND(), window->GetClientRect()));
    ASSERT_TRUE(window->WaitWindow());
    answers = {kMsgResultCancel};
    window->SendMessage(WM_MAIN_DEVICE_CHANGED, 1, 0);
    uit::RunUntilIdle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, question);
    EXPECT_TRUE(boxes[0].cancel);
    EXPECT_FALSE(window->WaitWindow());
    EXPECT_FALSE(window->IsRestartPending());
    EXPECT_TRUE(window->IsExitConfirmed() == false);
    EXPECT_EQ(loopEnds, 0);
    // While a restart is pending (its question open), another notice asks nothing.
    MainWindowTestAccess::SetRestartPending(*window, true);
    window->SendMessage(WM_MAIN_DEVICE_CHANGED, 1, 0);
    uit::RunUntilIdle();
    EXPECT_EQ(boxes.size(), 1u);
    MainWindowTestAccess::SetRestartPending(*window, false);
    // Agreed: the exit's clean-up runs, the program is started anew once and the loop ends once.
    answers = {kMsgResultOk};
    window->SendMessage(WM_MAIN_DEVICE_CHANGED, 1, 0);
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_TRUE(uit::RunUntil([this] { return g_pMainWindow == nullptr && loopEnds > 0; }));
    window = nullptr;
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(loopEnds, 1);
    EXPECT_EQ(Count("]Restart for a new scanner agreed"), 1);
    MainWindowRelaunchHook() = nullptr;
}

TEST_F(MainWindowFrameInput, ARestartForANewScannerWaitsForBackgroundTasks) {
    ASSERT_TRUE(OpenWindow());
    int relaunches = 0;
    MainWindowRelaunchHook() = [&] { ++relaunches; };
    g_bRecognitionBusy = 1;
    answers = {kMsgResultOk, kMsgResultOk};
    window->SendMessage(WM_MAIN_DEVICE_CHANGED, 1, 0);
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(200));
    g_bRecognitionBusy = 0;
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "后台任务尚未执行完毕，不可退出软件。");
    EXPECT_FALSE(window->IsExitConfirmed());
    EXPECT_FALSE(window->IsRestartPending());
    EXPECT_EQ(g_pMainWindow, window);
    EXPECT_EQ(relaunches, 0);
    EXPECT_EQ(loopEnds, 0);
    MainWindowRelaunchHook() = nullptr;
}

TEST_F(MainWindowFrameInput, ASkinNoticeRepaintsTheRoot) {
    ASSERT_TRUE(OpenWindow());
    // The skin has no "root": the notice is answered and changes nothing.
    auto* background = uit::FindAs<ui::CContainerUI>(*window, "background");
    ASSERT_NE(background, nullptr);
    const ui::ARGB colour = background->GetBkColor();
    EXPECT_EQ(window->Receive({0xFF112233, "x.png", true}), 1);
    EXPECT_EQ(background->GetBkColor(), colour);
    auto* root = new ui::CControlUI;
    root->SetName("root");
    ASSERT_TRUE(background->Add(root));
    ASSERT_EQ(window->GetPaintManagerUI().FindControl("root"), root);
    const struct {
        SkinChangedParam notice;
        ui::ARGB colour;
        const char* image;
    } cases[] = {
        {{0xFF112233, "x.png", true}, 0xFF112233, ""},
        {{0xFF445566, "skin/bg.png", false}, 0, "skin/bg.png"},
    };
    for (const auto& c : cases) {
        root->SetBkColor(0xFF000001);
        root->SetBkImage("old.png");
        EXPECT_EQ(window->Receive(c.notice), 1);
        EXPECT_EQ(root->GetBkColor(), c.colour) << c.notice.bColor;
        EXPECT_EQ(root->GetBkImage(), c.image) << c.notice.bColor;
    }
}

} // namespace

namespace {

TEST_F(MainWindowFrameInput, ClosesDuringTheExitCleanUpAreSwallowed) {
    ASSERT_TRUE(OpenWindow());
    answers = {kMsgResultOk};
    // The exit is confirmed and its clean-up queued; its own close is not handled yet.
    ASSERT_TRUE(uit::Click(*window, "closebtn"));
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(window->IsExitConfirmed());
    EXPECT_EQ(window->SendMessage(ui::WM_CLOSE, 0, 0), 0);
    window->SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
    EXPECT_EQ(g_pMainWindow, window);
    EXPECT_EQ(Count("]Exit confirmed"), 0);
    EXPECT_EQ(boxes.size(), 1u);
    // The clean-up's own close ends the program, once.
    ASSERT_TRUE(uit::RunUntil([this] { return g_pMainWindow == nullptr && loopEnds > 0; }));
    window = nullptr;
    EXPECT_EQ(Count("]Exit confirmed"), 1);
    EXPECT_EQ(loopEnds, 1);
}

} // namespace
