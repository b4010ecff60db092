// The custom messages of the main window: the list loads after a scan (normal and re-scan) with the
// naming state, the validation that stops a broken load, deleted pages, the task icons and the task
// window's flight, the keyboard hook messages.
#include "MainWindowTestAccess.h"
#include "MainWindowTestSupport.h"

#include "common/CustomMessages.h"
#include "core/KeyboardHookPause.h"
#include "device/PreviewCameraControl.h"
#include "lists/WaitWindows.h"
#include "mainwindow/BackgroundTasks.h"
#include "mainwindow/KeyFilter.h"
#include "scan/PicProcessThread.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <stdexcept>

using namespace mwtest;

namespace {

// A wait window the test can see: a plain window of the layer.
class PlainWaitWindow : public ui::CWindowWnd {};

// SetPages fills the page records, LoadAfterScan has the window turn them into rows, and RowTexts
// reads those rows back. The folder lies under the fixture's test home, so the base SetUp has to
// run before it is made.
struct MainWindowMessages : MainWindowFixture {
    fs::path folder;
    void SetUp() override {
        MainWindowFixture::SetUp();
        folder = env.root() / "pages";
        fs::create_directories(folder);
        // The scan style is a global that outlives a test: the re-scan test sets it to 1, and a
        // failed ASSERT there would leave before its own reset.
        g_SMStyle = 0;
    }
    void TearDown() override {
        // The tests install lambdas that capture their locals by reference. Those locals are gone
        // once the test body has ended, so both hooks are taken out before the base TearDown runs
        // and before another test opens a window.
        SetPlainWaitWindowFactory(nullptr);
        SetOcrTaskSource(nullptr);
        MainWindowFixture::TearDown();
    }
    std::string Page(const std::string& name) {
        const std::string path = (folder / name).string();
        // A name used again keeps its file, so a second SetPages with the same names yields the
        // same paths and writes just the pages that are new.
        if (!fs::exists(path))
            cv::imwrite(path, cv::Mat(60, 40, CV_8UC3, cv::Scalar(230, 230, 230)));
        return path;
    }
    void SetPages(const std::vector<std::string>& names) {
        // Records are replaced under the hold, which ends on return, before the caller sends the
        // load message.
        auto lock = window->Pages().Hold();
        window->Pages().Records().clear();
        for (const std::string& name : names) {
            ImageItemInfo page;
            // An empty name makes a record without a path and writes no file; the broken load is
            // built from that.
            page.csDst = name.empty() ? std::string() : Page(name);
            window->Pages().Records().push_back(page);
        }
    }
    // Posts WM_MAIN_LOAD_FILE_LIST and waits until the list has its rows and the page is shown.
    void LoadAfterScan(int expectedShown) {
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
        // ASSERT_TRUE in a helper returns from the helper alone: a load that never finishes is
        // reported here, yet the calling test still runs its remaining checks.
        ASSERT_TRUE(
            uit::RunUntil([&] { return window->CurrentIndex() == expectedShown && g_bFileListReady == 1; }));
        uit::RunUntilIdle();
    }
    // The file names of the list's entries (the current row shows its name in its selection panel).
    std::vector<std::string> RowTexts() {
        // A row's user data is the full path. Cutting it to the file name keeps the expected
        // values free of the test home's location.
        std::vector<std::string> texts;
        for (int i = 0; i < window->PageListView()->GetCount(); ++i)
            texts.push_back(
                fs::path(window->PageListView()->GetNodeAt(i)->GetUserData()).filename().string());
        return texts;
    }
};

} // namespace

TEST_F(MainWindowMessages, LoadAfterAScanFillsTheListAndTheNamingState) {
    ASSERT_TRUE(OpenWindow());
    SetPages({"scan00040.jpg", "scan00041.jpg", "scan00042.jpg"});
    {
        // With no page selected beforehand the load shows the first one, index 0. With a selection
        // of 2, as in the deletion test, it shows that page.
        auto lock = window->Pages().Hold();
        window->Pages().SetSelection(-1);
    }
    LoadAfterScan(0);
    EXPECT_EQ(RowTexts(), (std::vector<std::string>{"scan00040.jpg", "scan00041.jpg", "scan00042.jpg"}));
    EXPECT_EQ(window->PathList().size(), 3u);
    EXPECT_EQ(window->PathList()[2], (folder / "scan00042.jpg").string());
    // The naming state follows the last page: scan00042 gives the prefix "scan", five digits and
    // 42 as the serial in use. The next file number lies two above the serial, 44 here; the later
    // tests show the same step with 4 to 6 and 2 to 4.
    EXPECT_EQ(g_nNameUsing.load(), 42);
    EXPECT_EQ(g_nNextFileNo.load(), 44);
    EXPECT_EQ(g_count.load(), 87);
    EXPECT_EQ(g_csNamePrefix, "scan");
    EXPECT_EQ(g_nNameDigits.load(), 5);
    EXPECT_TRUE(Find("ScannerList")->IsVisible());
    EXPECT_EQ(g_nFolderPictureState.load(), 1);
    EXPECT_TRUE(Find("t2_rect")->IsEnabled());
    // The first number is not the position of the page shown: page 0 is current and the text still
    // starts with 0. The second is the number of rows.
    EXPECT_EQ(Find("SelectNum")->GetText(), "0/3");
    EXPECT_EQ(window->PageView()->GetImageFile(), (folder / "scan00040.jpg").string());
    EXPECT_EQ(Count("][debug_add_filelist]Adding 3 items to list (normal mode)"), 1);
    EXPECT_EQ(Count("][debug_add_filelist]All Job Done"), 1);

    // No serial on the last page: the default naming.
    SetPages({"scan00040.jpg", "cover.jpg"});
    LoadAfterScan(0);
    // The first page still carries serial 40, but it has no say: cover.jpg is last, so the serial
    // in use falls to 0 and the next number to 1.
    EXPECT_EQ(g_nNameUsing.load(), 0);
    EXPECT_EQ(g_nNextFileNo.load(), 1);
    EXPECT_EQ(g_count.load(), 1);
    EXPECT_EQ(g_csNamePrefix, "image");
    EXPECT_EQ(g_nNameDigits.load(), 5);
    EXPECT_EQ(g_bDefaultName.load(), 1);
    EXPECT_EQ(g_nFolderPictureState.load(), 2);
}

TEST_F(MainWindowMessages, ReScanKeepsThePageScannedAgainCurrent) {
    ASSERT_TRUE(OpenWindow());
    SetPages({"image00001.jpg", "image00002.jpg", "image00003.jpg"});
    LoadAfterScan(0);
    // The second page was scanned again as a spread: two pages in its place.
    SetPages({"image00001.jpg", "image00002.jpg", "image00003.jpg", "image00004.jpg"});
    {
        // Index 2 is the second page of the new spread. It is set before the message because the
        // load takes the page to show from the selection.
        auto lock = window->Pages().Hold();
        window->Pages().SetSelection(2);
    }
    g_SMStyle = 1;
    window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    // Before this load the list has three rows and page 0 is current, so neither half of the
    // condition can be true too early.
    ASSERT_TRUE(uit::RunUntil(
        [&] { return window->PageListView()->GetCount() == 4 && window->CurrentIndex() == 2; }));
    uit::RunUntilIdle();
    EXPECT_EQ(window->PathList().size(), 4u);
    EXPECT_EQ(window->Pages().Selection(), 2);
    EXPECT_EQ(g_nNameUsing.load(), 4);
    EXPECT_EQ(g_nNextFileNo.load(), 6);
    EXPECT_EQ(Count("][debug_add_filelist]Has SM_RE_SCAN"), 1);
    // The list is filled again with the whole set of four, not just with the page that was added.
    EXPECT_EQ(Count("][debug_add_filelist]Adding 4 items to list (RE_SCAN mode)"), 1);
    // The same count: the list keeps its rows.
    window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    // A load that changes no row gives nothing to see in the list, so the wait is for the second
    // log line. The log adds up over the test, hence 2.
    ASSERT_TRUE(uit::RunUntil([&] { return Count("][debug_add_filelist]Has SM_RE_SCAN") == 2; }));
    uit::RunUntilIdle();
    // Still 1 from the first re-scan: the second message got as far as the mode check but did not
    // add rows.
    EXPECT_EQ(Count("RE_SCAN mode"), 1);
    EXPECT_EQ(window->PageListView()->GetCount(), 4);
    g_SMStyle = 0;
}

TEST_F(MainWindowMessages, BrokenLargeLoadStopsAndLeavesNoWaitWindow) {
    int made = 0;
    // The window receives ownership of what the factory returns; the counter is how the test knows
    // that a wait window existed at all, since none is left afterwards.
    SetPlainWaitWindowFactory([&made](ui::HWND owner, const ui::Rect&) -> std::unique_ptr<ui::CWindowWnd> {
        auto wait = std::make_unique<PlainWaitWindow>();
        wait->Create(owner, "", ui::WS_POPUP, 0);
        ++made;
        return wait;
    });
    ASSERT_TRUE(OpenWindow());
    // The empty name comes first, so validation fails at index 0. With the 60 names after it the
    // load has 61 records.
    std::vector<std::string> names{""};
    for (int i = 1; i <= 60; ++i)
        names.push_back("image" + std::to_string(10000 + i) + ".jpg");
    SetPages(names);
    // Sent, not posted: the handler has finished when the call returns, so the checks need no
    // waiting.
    window->SendMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(window->WaitWindow(), nullptr);
    EXPECT_EQ(window->PageListView()->GetCount(), 0);
    EXPECT_EQ(Count("][debug_add_filelist]Large dataset detected (61 items), performing validation"), 1);
    EXPECT_EQ(Count("][debug_add_filelist]Invalid image data at index 0"), 1);
    EXPECT_EQ(Count("][debug_add_filelist]Data validation failed, aborting file list loading"), 1);
    // The page list keeps its records, and the window still takes notifications.
    EXPECT_EQ(window->Pages().Records().size(), 61u);
    window->GetPaintManagerUI().SendNotify(Find("pic_gray"), ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    EXPECT_EQ(Count("Colour mode option pic_gray: task 6"), 1);
}

TEST_F(MainWindowMessages, LoadRunsTheWaitWindowUntilTheRowsAreIn) {
    bool wasModal = false;
    SetPlainWaitWindowFactory([&wasModal](ui::HWND owner,
                                          const ui::Rect&) -> std::unique_ptr<ui::CWindowWnd> {
        auto wait = std::make_unique<PlainWaitWindow>();
        wait->Create(owner, "", ui::WS_POPUP, 0);
        ui::CWindowWnd* raw = wait.get();
        // The load message returns only after the modal run is over, too late to see it. A timer
        // fires inside the modal loop and looks from there, through a raw pointer because
        // ownership goes to the window.
        QTimer::singleShot(5,
                           [raw, &wasModal] { wasModal = ui::IsWindow(raw->GetHWND()) && raw->IsModal(); });
        return wait;
    });
    ASSERT_TRUE(OpenWindow());
    std::vector<std::string> names;
    for (int i = 1; i <= 45; ++i)
        names.push_back("image" + std::to_string(10000 + i) + ".jpg");
    SetPages(names);
    window->SendMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    // The modal run returned: WM_MAIN_FILE_LIST_LOADED closed the wait window once every row was in.
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(window->WaitWindow(), nullptr);
    EXPECT_EQ(window->PageListView()->GetCount(), 45);
    // The wait window is closed from inside its own modal loop. Deleting it at that point would
    // destroy an object whose ShowModal is still on the stack, so deletion is left until that call
    // returns.
    EXPECT_EQ(Count("][debug_add_filelist]Close m_pWaitWindow (modal), defer delete to ShowModal return"), 1);
}

TEST_F(MainWindowMessages, DeletingTheLastAndTheOnlyPage) {
    ASSERT_TRUE(OpenWindow());
    SetPages({"image00001.jpg", "image00002.jpg", "image00003.jpg"});
    {
        auto lock = window->Pages().Hold();
        window->Pages().SetSelection(2);
    }
    // Selection 2 makes the last page current, so the first deletion below hits the page being
    // shown.
    LoadAfterScan(2);
    // A user's file named "info" in the storage folder is not the program's to delete.
    g_strStoragePath = folder.string();
    std::ofstream(folder / "info") << "mine";
    window->ToolTab()->SetVisible(true);

    // The last page goes: the new last page is shown, the tools are left.
    auto removeRecord = [this](int index) {
        // Record and path go together so that the same index means the same page in both. The row
        // is left alone: removing it is the message's work, which the row counts below check.
        auto lock = window->Pages().Hold();
        window->Pages().Records().erase(window->Pages().Records().begin() + index);
        MainWindowTestAccess::ErasePath(*window, index);
    };
    removeRecord(2);
    // The first parameter is the index the deleted page had. Index 2 no longer exists among two
    // pages, so the current page becomes 1.
    window->SendMessage(WM_MAIN_REFRESH_AFTER_DELETE, 2, 0);
    EXPECT_EQ(window->PageListView()->GetCount(), 2);
    EXPECT_EQ(window->CurrentIndex(), 1);
    EXPECT_EQ(window->PageView()->GetImageFile(), (folder / "image00002.jpg").string());
    EXPECT_FALSE(window->ToolTab()->IsVisible());
    EXPECT_FALSE(Find("t2_rect")->IsEnabled());
    EXPECT_EQ(g_nFolderPictureState.load(), 0);
    // image00002 is now the last page, so the next number is 2 + 2 = 4.
    EXPECT_EQ(g_nNextFileNo.load(), 4);
    EXPECT_EQ(Find("SelectNum")->GetText(), "0/2");
    EXPECT_TRUE(fs::exists(folder / "info"));

    // Down to the only page, then none.
    removeRecord(0);
    window->SendMessage(WM_MAIN_REFRESH_AFTER_DELETE, 0, 0);
    EXPECT_EQ(window->PageListView()->GetCount(), 1);
    removeRecord(0);
    window->SendMessage(WM_MAIN_REFRESH_AFTER_DELETE, 0, 0);
    EXPECT_EQ(window->PageListView()->GetCount(), 0);
    EXPECT_TRUE(Find("ScannerListTip")->IsVisible());
    EXPECT_FALSE(Find("ScannerList")->IsVisible());
    // With no page left, selection and current index both become -1, and numbering starts at 1
    // again.
    EXPECT_EQ(window->Pages().Selection(), -1);
    EXPECT_EQ(window->CurrentIndex(), -1);
    EXPECT_FALSE(window->PageView()->IsVisible());
    EXPECT_EQ(g_nFolderPictureState.load(), 0);
    EXPECT_EQ(g_nNextFileNo.load(), 1);
    EXPECT_TRUE(fs::exists(folder / "info"));
}

TEST_F(MainWindowMessages, TaskStateShowsOneIcon) {
    ASSERT_TRUE(OpenWindow());
    struct Case {
        int state;
        std::vector<OcrTaskState> tasks;
        const char* shown;
        int notices;
    };
    // State 2 alone does not mean completion. With no tasks the idle icon shows, one task still in
    // state 1 keeps the process icon, and tasks in states 3 and 4 bring the complete icon and the
    // notice.
    const Case cases[] = {
        {0, {}, "MainTaskNone", 0},
        {1, {{1, {}}}, "MainTaskProcess", 0},
        {2, {}, "MainTaskNone", 0},
        {2, {{3, {}}, {1, {}}}, "MainTaskProcess", 0},
        {2, {{3, {}}, {4, {}}}, "MainTaskComplete", 1},
    };
    int notices = 0;
    for (const auto& c : cases) {
        SetOcrTaskSource([&c] { return c.tasks; });
        // Set again for every case, so that the check at the end of the round tells whether this
        // message cleared it. That happens just in the case with the notice.
        g_bRecognitionBusy = 1;
        window->SendMessage(WM_MAIN_TASK_STATE, static_cast<ui::WPARAM>(c.state), 0);
        for (const char* icon : {"MainTaskNone", "MainTaskProcess", "MainTaskComplete"})
            EXPECT_EQ(Find(icon)->IsVisible(), std::string(icon) == c.shown) << c.state << " " << icon;
        // The log keeps the lines of earlier rounds, so the expected count is a running sum: 0, 0,
        // 0, 0, 1.
        notices += c.notices;
        EXPECT_EQ(Count("]No notification area for the notice (OCR: "), notices) << c.state;
        EXPECT_EQ(g_bRecognitionBusy.load(), c.notices ? 0 : 1);
    }
}

TEST_F(MainWindowMessages, TaskWindowFliesIntoItsIconInTenSteps) {
    ASSERT_TRUE(OpenWindow());
    struct Flying : ui::CWindowWnd {
        std::vector<ui::Rect> steps;
        bool closed = false;
        ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
            // Every step changes the size, so WM_SIZE marks one step of the flight; the message is
            // still passed on to the base class.
            if (msg == ui::WM_SIZE)
                steps.push_back(GetWindowRect());
            if (msg == ui::WM_CLOSE)
                closed = true;
            return CWindowWnd::HandleMessage(msg, w, l);
        }
    } task;
    ASSERT_NE(task.Create(nullptr, "", ui::WS_POPUP | ui::WS_VISIBLE, 0, 600, 300, 400, 300), nullptr);
    uit::RunUntilIdle();
    // Creating and showing the window may already have recorded sizes, which would spoil the count
    // of ten.
    task.steps.clear();
    MainWindowTestAccess::SetFormulaTaskWindow(*window, task.GetHWND());
    const auto start = std::chrono::steady_clock::now();
    window->PostMessage(WM_MAIN_MOVE_TO_MAIN_TASK, 0, 0);
    ASSERT_TRUE(uit::RunUntil([&] { return task.closed; }));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(task.steps.size(), 10u);
    for (size_t i = 0; i < task.steps.size(); ++i) {
        // A step takes a tenth off the starting 400 by 300: 360 by 270 after the first, 40 by 30
        // after the ninth. The tenth would reach 0 and is held at 1.
        EXPECT_EQ(task.steps[i].GetWidth(), std::max(1, 400 - 40 * static_cast<int>(i + 1))) << i;
        EXPECT_EQ(task.steps[i].GetHeight(), std::max(1, 300 - 30 * static_cast<int>(i + 1))) << i;
    }
    // Ten ticks of 5 ms.
    EXPECT_GE(took, std::chrono::milliseconds(45));
    // The task window is a local of this test and dies before TearDown, so the main window must
    // not keep its handle.
    MainWindowTestAccess::SetFormulaTaskWindow(*window, nullptr);
}

TEST_F(MainWindowMessages, KeyboardHookMessages) {
    ASSERT_TRUE(OpenWindow());
    KeyboardHookFilter* installed = g_hhook;
    ASSERT_NE(installed, nullptr);
    window->SendMessage(WM_MAIN_UNHOOK_KEYBOARD, 0, 0);
    EXPECT_EQ(g_hhook, nullptr);
    // Removing the hook twice is allowed and leaves it removed.
    window->SendMessage(WM_MAIN_UNHOOK_KEYBOARD, 0, 0);
    EXPECT_EQ(g_hhook, nullptr);
    window->PostMessage(WM_MAIN_HOOK_KEYBOARD, 0, 0);
    uit::RunUntilIdle();
    // Compared with null and not with the first filter: a new object may be built at the address
    // of the old one.
    KeyboardHookFilter* again = g_hhook;
    ASSERT_NE(again, nullptr);
    // A second install while one is in place changes nothing.
    window->PostMessage(WM_MAIN_HOOK_KEYBOARD, 0, 0);
    uit::RunUntilIdle();
    EXPECT_EQ(g_hhook, again);
    {
        // The pause takes the hook away at once, while its return is looked for only after the
        // message loop has run.
        KeyboardHookPause pause(window->GetHWND());
        EXPECT_EQ(g_hhook, nullptr);
    }
    uit::RunUntilIdle();
    EXPECT_NE(g_hhook, nullptr);
}

TEST_F(MainWindowMessages, KeyboardHookComesBackWhicheverWayAPickerIsLeft) {
    ASSERT_TRUE(OpenWindow());
    ASSERT_NE(g_hhook, nullptr);
    // A picker step as the windows write it: the hook is off while the picker runs; the step leaves
    // at once when nothing was chosen and goes on to use the choice otherwise.
    bool hookSeenInPicker = true;
    int usedChoices = 0;
    const auto pick = [&](bool chosen) {
        // The pause is a local, so its destructor runs on the early return as well as at the
        // normal end. Code that leaves the step needs no call of its own to bring the hook back.
        const KeyboardHookPause pause(window->GetHWND());
        hookSeenInPicker = g_hhook != nullptr;
        if (!chosen)
            return;
        ++usedChoices;
    };
    for (const bool chosen : {false, true}) {
        // Starts as true, so a false afterwards can come only from the look taken inside the
        // picker step.
        hookSeenInPicker = true;
        pick(chosen);
        EXPECT_FALSE(hookSeenInPicker) << chosen;
        uit::RunUntilIdle();
        EXPECT_NE(g_hhook, nullptr) << chosen;
    }
    EXPECT_EQ(usedChoices, 1);
    // A failure thrown out of the picker's step.
    EXPECT_THROW(
        {
            const KeyboardHookPause pause(window->GetHWND());
            throw std::runtime_error("picker failed");
        },
        std::runtime_error);
    // Unwinding destroys the pause before the exception is caught, so the hook's return needs just
    // the message loop here too.
    uit::RunUntilIdle();
    EXPECT_NE(g_hhook, nullptr);
    // Without an owner there is no hook to take away.
    {
        const KeyboardHookPause pause(nullptr);
        EXPECT_NE(g_hhook, nullptr);
    }
}
