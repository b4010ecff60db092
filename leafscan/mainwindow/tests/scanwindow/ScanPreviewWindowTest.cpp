// The scanning window on the offscreen platform with the simulated scanner: a capture from the
// still to its page file and list item, the window's messages and notifications, and the storage
// and favourite folders.
#include "scanwindow/ScanPreviewWindow.h"
#include "MainWindowTestSupport.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/AppFolders.h"
#include "core/PageNaming.h"
#include "device/CameraDS.h"
#include "lists/MyDuiPreviewListUI.h"
#include "scan/KpProcessClient.h"
#include "ui/Option.h"
#include "ui/Slider.h"

#include <common/CustomMessages.h>
#include <pagecraft/Pagecraft.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>

using namespace std::chrono_literals;

namespace {

using mwtest::fs::path;
namespace fs = std::filesystem;
namespace uit = ui::testing;

// Small stills keep the runs short under the sanitizers.
constexpr int kStillWidth = 1152;

// Fixture for the scanning window. Each test gets its own program folder, page folder and preset
// globals, and recorders stand in for message boxes, so no dialog blocks a run. The window, the
// simulated scanner and the processing servers are all opt-in: a test calls Open, PlugScanner or
// StartServers, and many tests post ready-made captures instead of using a camera.
class ScanWindow : public mwtest::MainWindowFixture {
protected:
    // Sets the globals before a window exists, because opening reads some of them. A test that
    // needs other values changes them before calling Open. A failed ASSERT in here skips the test
    // body, but TearDown still runs, so it has to cope with members that were not set.
    void SetUp() override {
        MainWindowFixture::SetUp();
        // A program folder whose device line sends small stills; skins and data are the staged ones.
        program = env.root() / "program";
        // config is a real folder with copied files, because productdata.ini is rewritten below.
        // Skins and data are only read, so links to the staged folders are enough and the staged
        // files stay unchanged.
        fs::create_directories(program / "config");
        for (const char* sub : {"skin", "Data"})
            fs::create_directory_symlink(fs::path(mwtest::kStageShare) / sub, program / sub);
        for (const auto& e : fs::directory_iterator(fs::path(mwtest::kStageShare) / "config"))
            fs::copy_file(e.path(), program / "config" / e.path().filename());
        // The whole file is read into a string before the same path is opened with trunc, which
        // empties it.
        std::ifstream in(program / "config" / "productdata.ini");
        std::stringstream text;
        text << in.rdbuf();
        std::string product = text.str();
        const std::string row = "Row1=SIMLINE-A1,2,4608";
        // Without this check a changed product table would make replace throw on npos instead of
        // naming the row that is missing.
        const auto at = product.find(row);
        ASSERT_NE(at, std::string::npos);
        // Only the matched text is exchanged, giving "Row1=SIMLINE-A1,2,1152"; whatever follows it
        // on the line stays.
        product.replace(at, row.size(), "Row1=SIMLINE-A1,2," + std::to_string(kStillWidth));
        std::ofstream(program / "config" / "productdata.ini", std::ios::trunc) << product;
        AppFolders::Instance().OverrideExeFolder(program.string() + "/");

        pages = env.root() / "pages";
        fs::create_directories(pages);
        g_strScanPath = pages.string();
        // With the folder marked as chosen, pages go straight into g_strScanPath. With 0 the
        // window makes a dated run folder, as the last test shows.
        g_bFolderChosen = 1;
        g_StartupSettings.SaveOriginalImg = 1;
        g_nOutputDpi = 300;
        g_bNoLaser = 1;
        g_nNameUsing = 1;
        g_nNextFileNo = 1;
        g_nColorMode = 1;
        // Start from empty hooks, so that nothing set by an earlier test can answer here.
        ScanPreviewDialogHooks() = {};
        // Records the text and answers with the front of scripted, which is used up. With no
        // scripted answer left the reply is 1, the OK answer.
        ScanPreviewDialogHooks().message = [this](ui::HWND, const std::string& text, int, int, bool) {
            messages.push_back(text);
            const unsigned answer = scripted.empty() ? 1u : scripted.front();
            if (!scripted.empty())
                scripted.erase(scripted.begin());
            return answer;
        };
        // Like the message hook, but a box with buttons == 0 gets 1 and leaves scriptedNotices
        // alone. A plain notice that comes up first therefore cannot use up the answer meant for a
        // later question.
        ScanPreviewDialogHooks().notice = [this](ui::HWND, const std::string& text, int, int buttons) {
            notices.push_back(text);
            const unsigned answer = buttons == 0 || scriptedNotices.empty() ? 1u : scriptedNotices.front();
            if (buttons != 0 && !scriptedNotices.empty())
                scriptedNotices.erase(scriptedNotices.begin());
            return answer;
        };
    }
    // Takes things down in order of use: the window first, then its pending messages, then the
    // device and the servers, and last the hooks and globals the window might still have read.
    void TearDown() override {
        if (scan != nullptr) {
            scan->DestroyWindow();
            scan.reset();
        }
        // Lets work the window left in the event loop finish while the scanner and the servers
        // still exist.
        uit::RunUntilIdle();
        if (sim) {
            // The provider's lambda holds its own shared pointer to the simulator, so resetting
            // sim alone would not release the device.
            SetCaptureDeviceProvider(nullptr);
            sim.reset();
        }
        if (servers) {
            CloseKpProcess(1);
            CloseKpProcess(2);
            SetKpProcessProgramFolder({});
        }
        // The hooks capture the fixture, and some tests' hooks capture their local variables, so
        // they must not outlive the test.
        ScanPreviewDialogHooks() = {};
        // These globals live as long as the process. They are put back so that a re-scan mode or
        // style set by one test does not reach the next.
        g_StartupSettings.SaveOriginalImg = 0;
        g_bNoLaser = 0;
        g_ScanStyle = 1;
        g_SMStyle = 0;
        MainWindowFixture::TearDown();
        AppFolders::Instance().OverrideExeFolder(mwtest::kStageShare);
    }

    // Makes the simulated scanner the only capture device. It reads the rewritten product table,
    // so the simulator and the window agree on the small still width.
    void PlugScanner() {
        auto product = camera::sim::loadProductData(program / "config" / "productdata.ini");
        ASSERT_TRUE(product);
        camera::sim::SimulatorConfig cfg;
        cfg.product = *product;
        cfg.profile = "line-a";
        cfg.previewFps = 5;
        // A 4:3 still: 1152 wide gives 864 high.
        cfg.scene.captureSize = {kStillWidth, kStillWidth * 3 / 4};
        sim = std::make_shared<camera::sim::SimulatedScanner>(std::move(cfg));
        std::shared_ptr<camera::CaptureDevice> device = sim;
        SetCaptureDeviceProvider([device] { return CaptureDeviceList{device}; });
    }
    void StartServers() {
        SetKpProcessProgramFolder(fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan");
        ASSERT_TRUE(RunKpProcess(1));
        ASSERT_TRUE(RunKpProcess(2));
        // Set only after both processes have started; TearDown closes them only when this is true.
        servers = true;
    }
    // The window as the main window opens it (without a main window), laid out and initialised.
    ScanPreviewWindow& Open(std::unique_ptr<ScanPreviewWindow> made = nullptr) {
        // A test that must prepare the window or give it a host passes its own. The parameter is
        // taken by value, so even Open(std::move(scan)) works: scan is emptied into made and then
        // filled again.
        scan = made ? std::move(made) : std::make_unique<ScanPreviewWindow>(nullptr, pageList);
        // Created hidden, then sized, then shown, so that it appears at its test size. The checks
        // are EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_NE(scan->Create(nullptr, "ScanPreviewWindow", ui::UI_WNDSTYLE_FRAME & ~ui::WS_VISIBLE, 0),
                  nullptr)
            << scan->GetSkinError();
        scan->SetWindowPos(0, 0, 1600, 1000);
        scan->ShowWindow(true, true);
        EXPECT_TRUE(uit::RunUntil([this] { return scan->IsInitialised(); }));
        return *scan;
    }
    // Waits for both signs: the camera flag is cleared and the wait dialog is gone. Either one
    // alone could still leave the window unready for a capture.
    bool WaitCameraOpen() {
        return uit::RunUntil([this] { return g_bCameraClosed.load() == 0 && !scan->IsWaitWindowOpen(); },
                             30s);
    }
    // Gives null when no control has this name. Callers use the result directly, so the name has
    // to exist in the skin.
    ui::COptionUI* Option(const char* name) {
        ui::CControlUI* c = uit::Find(*scan, name);
        return c != nullptr ? static_cast<ui::COptionUI*>(c->GetInterface("Option")) : nullptr;
    }
    // A small picture file.
    std::string Jpeg(const std::string& name) {
        const std::string file = (env.root() / (name + ".jpg")).string();
        // cv::Mat takes rows first, so this picture is 32 wide and 24 high.
        cv::imwrite(file, cv::Mat(24, 32, CV_8UC3, cv::Scalar(200, 200, 200)));
        return file;
    }
    // Posts a saved capture as the thread-pool save does.
    void PostCaptured(const std::string& name, bool saved = true) {
        // Ownership of the record passes to the message, and the call returns before the window
        // has seen it; the caller must run the event loop before checking results. With saved
        // false it stands for a capture whose files could not be written.
        auto files = std::make_unique<CapturedFiles>();
        files->sources = Jpeg(name);
        files->lines = Jpeg(name + "_l");
        files->saved = saved;
        ui::PostMessage(scan->GetHWND(), WM_PIC_CAPTURED, 0, std::move(files));
    }

    fs::path program, pages;
    // Null unless PlugScanner was called, which TearDown uses to decide whether a provider has to
    // be removed.
    std::shared_ptr<camera::sim::SimulatedScanner> sim;
    PageList pageList; // the list a main window would give; outlives the window
    // Declared after pageList, so it is destroyed first even if TearDown did not reset it.
    std::unique_ptr<ScanPreviewWindow> scan;
    std::vector<std::string> messages;
    // Answers for the message hook, used from the front.
    std::vector<unsigned> scripted;
    std::vector<std::string> notices; // boxes with texts in the UI language already
    std::vector<unsigned> scriptedNotices;
    bool servers = false;
};

// The full path of one capture: button, still, processing servers, page file, list item, counters
// and labels.
TEST_F(ScanWindow, ACaptureOnTheSimulatedScannerLandsAPageFileAndAListItem) {
    PlugScanner();
    StartServers();
    RenameRule rule;
    rule.szPrefix = "image";
    rule.nDigits = 5;
    rule.bNumbering = 1;
    // Built by hand instead of by Open, because the naming rule has to be in place before the
    // window is created.
    scan = std::make_unique<ScanPreviewWindow>(nullptr, pageList);
    scan->SetScanPathInfo(rule);
    ScanPreviewWindow& w = Open(std::move(scan));
    ASSERT_NE(w.GetPreview(), nullptr);
    ASSERT_NE(w.GetPreviewList(), nullptr);
    ASSERT_TRUE(WaitCameraOpen());
    EXPECT_EQ(g_ScanStyle.load(), 2) << "the settings' default style";
    booksim::SceneOptions scene;
    // A fixed seed keeps the scene the same from run to run.
    scene.seed = 3;
    scene.kind = booksim::SceneKind::FlatSheet;
    scene.figures = false;
    sim->showScene(scene);
    uit::Click(w, "GetPhoto");
    // The page record arrives before processing reports idle, so the two are waited for in turn.
    // The last RunUntilIdle then delivers the messages that update counters and labels.
    ASSERT_TRUE(uit::RunUntil([&] { return w.GetPageRecords().size() == 1; }, 120s)) << "no page came back";
    EXPECT_TRUE(uit::RunUntil([&] { return w.IsProcessIdle() != 0; }, 10s));
    uit::RunUntilIdle();
    const ImageItemInfo& page = w.GetPageRecords()[0];
    EXPECT_EQ(fs::path(page.csDst).parent_path(), pages);
    EXPECT_FALSE(cv::imread(page.csDst).empty()) << page.csDst;
    ASSERT_EQ(w.GetPreviewList()->GetCount(), 1);
    // The list item carries the page's path as its user data; this is what ties an item to its
    // file.
    EXPECT_EQ(w.GetPreviewList()->GetItem(0)->GetUserData(), page.csDst);
    // Prefix "image", five digits and first number 1 give "image00001".
    EXPECT_EQ(fs::path(page.csDst).filename(), "image00001.jpg");
    EXPECT_EQ(g_nCaptureCount.load(), 1);
    EXPECT_EQ(g_nProcessedCount.load(), 1);
    EXPECT_TRUE(uit::Find(w, "setpath_btn")->IsEnabled()) << "both counters equal";
    EXPECT_EQ(uit::Find(w, "Label_count_scan")->GetText(), "1");
    EXPECT_EQ(uit::Find(w, "Label_count_handle")->GetText(), "1");
    // The capture is kept beside the pages, and the raw files were written to the work folders.
    EXPECT_TRUE(fs::exists(pages / "cache"));
    EXPECT_EQ(w.PageStyleHistory(), (std::vector<int>{2}));
    // The window as it looks with its page.
    const QImage shot = uit::Render(w);
    shot.save("/tmp/scan_window.png");
    EXPECT_FALSE(shot.isNull());
}

TEST_F(ScanWindow, AFailedSaveUnlocksTheControlsAndTellsTheUser) {
    ScanPreviewWindow& w = Open();
    // Puts the window in the state a running capture leaves it in, so that the unlocking below can
    // be seen.
    w.LockScanControls(true);
    EXPECT_FALSE(uit::Find(w, "closebtn")->IsEnabled());
    g_SMStyle = 1;
    w.EnableGetPhoto(false);
    // The failed save is handled within the message itself, without any processing, so running
    // until idle is enough before the checks.
    PostCaptured("lost", false);
    uit::RunUntilIdle();
    EXPECT_TRUE(uit::Find(w, "closebtn")->IsEnabled());
    EXPECT_TRUE(uit::Find(w, "GetPhoto")->IsEnabled()) << "re-scan mode gets its capture button back";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(g_nCaptureCount.load(), 0) << "nothing was queued";
}

TEST_F(ScanWindow, APageThatCannotBeWrittenIsToldAtOnceKeptAndSavedInTheNextFolder) {
    // No folder to write into, as on a first run before the storage folder had a default.
    g_strScanPath.clear();
    ScanPreviewWindow& w = Open();
    ASSERT_NE(w.GetPreviewList(), nullptr);
    PostCaptured("first");
    PostCaptured("second");
    // Waits on the unsaved list, because page records never come while there is no folder to write
    // to.
    ASSERT_TRUE(uit::RunUntil([&] { return w.UnsavedCaptures().size() == 2; }, 30s)) << Log();
    uit::RunUntilIdle();
    // Told at once, once: the folder and the system's reason.
    ASSERT_EQ(notices.size(), 1u);
    // The text in brackets says that there is no storage location; it takes the place of the
    // folder name when the path is empty.
    EXPECT_NE(notices[0].find("（没有存储位置）"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("No such file or directory"), std::string::npos) << notices[0];
    // Not counted as processed, no picture for them, and another folder can be chosen.
    EXPECT_EQ(g_nCaptureCount.load(), 2);
    // The counters now differ, 2 captured against 0 processed. The folder button normally waits
    // for them to be equal, but must be usable here, since choosing another folder is the way out.
    EXPECT_EQ(g_nProcessedCount.load(), 0);
    EXPECT_EQ(uit::Find(w, "Label_count_handle")->GetText(), "0");
    EXPECT_TRUE(w.GetPageRecords().empty());
    ASSERT_EQ(w.GetPreviewList()->GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(w.GetPreviewList()->GetItem(i)->IsNotSaved()) << i;
        EXPECT_TRUE(w.GetPreviewList()->GetItem(i)->GetThumbImage().empty()) << i;
    }
    EXPECT_TRUE(uit::Find(w, "setpath_btn")->IsEnabled());
    ui::CControlUI* problem = uit::Find(w, "storage_error");
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->IsVisible());
    // The spaces around the 2 keep the search from matching a digit inside a larger number.
    EXPECT_NE(problem->GetText().find(" 2 "), std::string::npos) << problem->GetText();
    // The captures wait where no clearing of the work folders reaches them.
    for (const PageWriteFailure& kept : w.UnsavedCaptures()) {
        EXPECT_TRUE(fs::exists(kept.picture.szSrcPath)) << kept.picture.szSrcPath;
        EXPECT_TRUE(fs::exists(kept.picture.szLinesPath));
        EXPECT_EQ(fs::path(kept.picture.szSrcPath).parent_path().filename(), "kept");
    }

    // Another folder: both captures become its pages, and the storage control tells where they are.
    ASSERT_EQ(w.ChangeStorageFolder(pages.string(), true), 1);
    ASSERT_TRUE(uit::RunUntil([&] { return w.GetPageRecords().size() == 2; }, 60s)) << Log();
    EXPECT_TRUE(uit::RunUntil([&] { return w.IsProcessIdle() != 0; }, 10s));
    uit::RunUntilIdle();
    EXPECT_TRUE(w.UnsavedCaptures().empty());
    for (const ImageItemInfo& page : w.GetPageRecords()) {
        EXPECT_EQ(fs::path(page.csDst).parent_path(), pages);
        EXPECT_FALSE(cv::imread(page.csDst).empty()) << page.csDst;
    }
    EXPECT_EQ(g_nProcessedCount.load(), 2);
    EXPECT_FALSE(problem->IsVisible());
    EXPECT_EQ(uit::Find(w, "storage_path")->GetText(), pages.string());
    EXPECT_EQ(uit::Find(w, "storage_path")->GetToolTip(), pages.string());
    // Still the one notice from the first failure: the successful second try adds none.
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(ScanWindow, ClosingWithCapturesNotSavedAsksFirst) {
    // The storage path names an ordinary file, so writing a page below it fails with a different
    // system reason than a missing folder does.
    g_strScanPath = (env.root() / "afile").string();
    std::ofstream(g_strScanPath) << "not a folder";
    ScanPreviewWindow& w = Open();
    EXPECT_EQ(uit::Find(w, "storage_path")->GetText(), g_strScanPath);
    PostCaptured("kept");
    ASSERT_TRUE(uit::RunUntil([&] { return w.UnsavedCaptures().size() == 1; }, 30s)) << Log();
    // Processing has to be idle before the close, or the window would refuse with its busy message
    // instead of asking about the unsaved capture.
    ASSERT_TRUE(uit::RunUntil([&] { return w.IsProcessIdle() != 0; }, 10s));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(g_strScanPath), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("Not a directory"), std::string::npos) << notices[0];
    // 2 is the cancel answer. The question comes through the notice hook, so it is scripted there
    // and not in scripted.
    scriptedNotices = {2};
    uit::Click(w, "closebtn");
    uit::RunUntilIdle();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(ui::IsWindow(w.GetHWND())) << "cancelled: the window and its capture stay";
    scriptedNotices = {1};
    uit::Click(w, "closebtn");
    EXPECT_TRUE(uit::RunUntil([&] { return !ui::IsWindow(w.GetHWND()); }, 5s));
    // One notice for the failed write and one question for each of the two close clicks.
    EXPECT_EQ(notices.size(), 3u);
    // Released here because the window has already closed itself; TearDown then finds no window to
    // destroy.
    scan.reset();
}

TEST_F(ScanWindow, AreaScanFansOutOneRecordPerRectangle) {
    ScanPreviewWindow& w = Open();
    ASSERT_NE(w.GetPreview(), nullptr);
    // Set after Open, because opening applies the style from the settings, which is 2.
    g_ScanStyle = 5;
    w.GetPreview()->SetFrameRects({{0, 0, 10, 10}, {20, 20, 40, 40}, {50, 50, 60, 60}});
    PostCaptured("area");
    uit::RunUntilIdle();
    // One still with three rectangles counts as three captures, each with its own history record
    // and style entry.
    EXPECT_EQ(g_nCaptureCount.load(), 3);
    EXPECT_EQ(w.CaptureHistoryList().size(), 3u);
    EXPECT_EQ(w.PageStyleHistory(), (std::vector<int>{5, 5, 5}));
}

TEST_F(ScanWindow, ListPositionsAndNamesFollowTheCapturesOfTheRun) {
    ScanPreviewWindow& w = Open();
    ASSERT_NE(w.GetPreviewList(), nullptr);
    // One capture and what is expected around it: positionBefore is checked before the capture is
    // posted, nameAfter and items once it has been handled.
    struct Step {
        int style, pageBreak;
        long long nameAfter;
        int items;
        int positionBefore;
    };
    // The running name number goes 1, 2, 4, 5 and the list grows 0, 1, 3, 4, because the split
    // spread in the middle takes two of each.
    g_nNameUsing = 0;                       // counts as 1
    const Step steps[] = {{2, 0, 2, 1, 0},  // a single page: one slot, one name
                          {1, 1, 4, 3, 1},  // a split spread: two slots, two names, two items
                          {2, 0, 5, 4, 3}}; // after it the next slot is 3
    for (const Step& s : steps) {
        g_ScanStyle = s.style;
        g_bAutoPageBreak = s.pageBreak;
        EXPECT_EQ(w.NextListPosition(false), s.positionBefore);
        PostCaptured("c" + std::to_string(s.style));
        uit::RunUntilIdle();
        EXPECT_EQ(g_nNameUsing.load(), s.nameAfter);
        EXPECT_EQ(w.GetPreviewList()->GetCount(), s.items);
    }
    // Style history has an entry per page, so the spread appears twice. Capture history below has
    // one per still, hence 3 records against 4 styles.
    EXPECT_EQ(w.PageStyleHistory(), (std::vector<int>{2, 1, 1, 2}));
    EXPECT_EQ(w.PageColorHistory().size(), 4u);
    ASSERT_EQ(w.CaptureHistoryList().size(), 3u);
    // The record keeps the order in which the spread is cut, 2 for the reversed setting and 1
    // otherwise, so a later change of the setting does not affect it.
    EXPECT_EQ(w.CaptureHistoryList()[1].pageBreak, g_nPageCutOrder == 2 ? 2 : 1);
    // A synthesis pair shares one slot: the second half takes the first half's place.
    g_ScanStyle = 4;
    g_bSynthSecondHalf = 0;
    PostCaptured("front");
    uit::RunUntilIdle();
    EXPECT_EQ(g_bSynthSecondHalf.load(), 1);
    // Four items hold positions 0 to 3 and the first half took 4. Asking for the second half gives
    // 4 again instead of 5.
    EXPECT_EQ(w.NextListPosition(true), 4);
    const long long before = g_nNameUsing.load();
    PostCaptured("back");
    uit::RunUntilIdle();
    EXPECT_EQ(g_nNameUsing.load(), before) << "the second half does not advance the running number";
    EXPECT_EQ(w.PageStyleHistory().size(), 5u) << "no page entry for the second half";
}

// Covers a message that arrives while the window is inside its own choice dialog, whose event loop
// still delivers stills.
TEST_F(ScanWindow, ASecondStillWhileTheRescanChoiceIsOpenIsQueuedNotDropped) {
    g_SMStyle = 1;
    g_bAutoPageBreak = 1;
    ScanPreviewWindow& w = Open();
    ASSERT_NE(w.GetPreview(), nullptr);
    g_ScanStyle = 1;
    int asked = 0;
    // Plays the open dialog: it posts a second still and runs the loop before it answers. The
    // still must wait in the queue; opening a second dialog would raise asked to 2.
    ScanPreviewDialogHooks().rescanChoice = [&](ui::HWND) {
        ++asked;
        PostCaptured("second");
        uit::RunUntilIdle();
        EXPECT_EQ(w.QueuedCapturesWhileChoosing(), 1u);
        return 1; // right page
    };
    PostCaptured("first");
    uit::RunUntilIdle();
    EXPECT_EQ(asked, 1) << "the choice is recorded once";
    // Answer 1 becomes flag 2. The flag is not the dialog's number; the table in the next test
    // shows 0 becoming 1 and 2 becoming 0.
    EXPECT_EQ(w.GetCaptureFlag(), 2);
    EXPECT_EQ(g_nCaptureCount.load(), 2) << "both stills were queued";
    EXPECT_EQ(w.QueuedCapturesWhileChoosing(), 0u);
}

// Shows which setting decides the flag. A partner index, half-book mode or a fixed side each
// settle it without a dialog; only when none is set is the user asked. With partner 3 the flag is
// 3 for page break 1 and 0 for page break 2.
TEST_F(ScanWindow, RescanChoiceTable) {
    struct Case {
        int partner, halfBook, oneSide, pageBreak;
        int dialogAnswer; // -1: no dialog expected
        int flag;
    };
    const Case cases[] = {{3, 0, 0, 1, -1, 3},  {3, 0, 0, 2, -1, 0},  {-1, 1, 0, 1, -1, 0},
                          {-1, 0, 1, 1, -1, 1}, {-1, 0, 2, 1, -1, 2}, {-1, 0, 0, 1, 0, 1},
                          {-1, 0, 0, 1, 2, 0}};
    g_SMStyle = 1;
    ScanPreviewWindow& w = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.partner << c.halfBook << c.oneSide << c.pageBreak);
        // Changing to the style already active does nothing, so the style is first set to 2 to
        // make the following change to 1 a real one.
        g_ScanStyle = 2;
        w.ChangeScanStyle(1); // forgets the recorded choice
        w.SetPartnerIndex(c.partner);
        g_bHalfBookMode = c.halfBook;
        w.SetOneSide(c.oneSide);
        g_bAutoPageBreak = c.pageBreak;
        int asked = 0;
        ScanPreviewDialogHooks().rescanChoice = [&](ui::HWND) {
            ++asked;
            return c.dialogAnswer;
        };
        PostCaptured("r");
        uit::RunUntilIdle();
        EXPECT_EQ(asked, c.dialogAnswer >= 0 ? 1 : 0);
        EXPECT_EQ(w.GetCaptureFlag(), c.flag);
    }
    // The fixture's own TearDown does not reset these two, so the test does it.
    g_bHalfBookMode = 0;
    g_bAutoPageBreak = 1;
}

TEST_F(ScanWindow, APageDoneBeyondTheRecordsDeletesNoFileAndStillRefreshesItsItem) {
    ScanPreviewWindow& w = Open();
    ASSERT_NE(w.GetPreviewList(), nullptr);
    // A real file named as the record's base, there to show that it survives.
    const path base = env.root() / "base.jpg";
    std::ofstream(base) << "x";
    for (int i = 0; i < 6; ++i)
        w.GetPreviewList()->AddData(Jpeg("p" + std::to_string(i)), "");
    auto item = std::make_unique<ImageItemInfo>();
    item->nScanStyle = 4;
    item->nFrontBack = 1;
    item->csBase = base.string();
    item->csDst = (pages / "image00005.jpg").string();
    // The first parameter is the page's index. Six items make 5 a valid list position, while the
    // page records are still empty, so the handler must update the item without looking up a
    // record.
    ui::PostMessage(w.GetHWND(), WM_PIC_PAGE_DONE, 5, std::move(item));
    uit::RunUntilIdle();
    EXPECT_TRUE(fs::exists(base));
    ASSERT_EQ(w.GetPreviewList()->GetCount(), 6);
    EXPECT_EQ(w.GetPreviewList()->GetItem(5)->GetUserData(), (pages / "image00005.jpg").string());
    EXPECT_TRUE(w.GetPageRecords().empty());
}

TEST_F(ScanWindow, ASynthesisResultRemovesTheItemOfTheSecondHalf) {
    ScanPreviewWindow& w = Open();
    ASSERT_NE(w.GetPreviewList(), nullptr);
    for (int i = 0; i < 3; ++i)
        w.GetPreviewList()->AddData(Jpeg("p" + std::to_string(i)), "");
    // A plain pointer, since ownership goes over inside an integer parameter. The test must not
    // use or delete the record after sending it.
    ImageItemInfo* record = new ImageItemInfo;
    record->nScanStyle = 4;
    ASSERT_EQ(w.GetPreviewList()->GetCount(), 3);
    // A local array is enough because SendMessage returns only after the window has handled the
    // message. A posted message would read it too late.
    const int counts[2] = {2, -1};
    // Sent, as the worker sends it; the window owns the record.
    ui::SendMessage(w.GetHWND(), WM_PIC_PAGES_PROCESSED, reinterpret_cast<ui::WPARAM>(counts),
                    reinterpret_cast<ui::LPARAM>(record));
    EXPECT_EQ(w.GetPreviewList()->GetCount(), 2);
}

TEST_F(ScanWindow, ExposureModeDoesNothingWhileTheCameraIsClosed) {
    ScanPreviewWindow& w = Open();
    // Set after Open so that the handler itself meets a closed camera.
    g_bCameraClosed = 1;
    auto* slider = static_cast<ui::CSliderUI*>(uit::Find(w, "exposure_slb")->GetInterface("Slider"));
    ASSERT_NE(slider, nullptr);
    const int before = slider->GetValue();
    static const wchar_t kManual[] = L"ExposureManual";
    ui::SendMessage(w.GetHWND(), WM_SCAN_EXPOSURE_MANUAL, 0, reinterpret_cast<ui::LPARAM>(kManual));
    EXPECT_EQ(slider->GetValue(), before);
    EXPECT_EQ(slider->GetMaxValue(), 4000);
}

TEST_F(ScanWindow, PausedAndUnpluggedOpenTheWaitDialogAndTheCameraOpeningClosesIt) {
    PlugScanner();
    ScanPreviewWindow& w = Open();
    ASSERT_TRUE(WaitCameraOpen());
    sim->unplug();
    // The notification makes the window look at the device again. After the replug no message is
    // sent: the window has to find the scanner by itself.
    ui::PostMessage(w.GetHWND(), WM_FGNOTIFY, 0, 0);
    EXPECT_TRUE(uit::RunUntil([&] { return w.IsWaitWindowOpen(); }, 10s));
    sim->replug();
    EXPECT_TRUE(uit::RunUntil([&] { return !w.IsWaitWindowOpen() && g_bCameraClosed.load() == 0; }, 30s));
}

TEST_F(ScanWindow, StyleChangesAndTheActiveStyleChangesNothing) {
    ScanPreviewWindow& w = Open();
    ASSERT_EQ(g_ScanStyle.load(), 2);
    uit::Click(w, "MulPage");
    uit::RunUntilIdle();
    EXPECT_EQ(g_ScanStyle.load(), 1);
    EXPECT_TRUE(uit::Find(w, "MulPageSetting")->IsEnabled());
    EXPECT_FALSE(uit::Find(w, "SinglePageSetting")->IsEnabled());
    // The active style: the colour options stay as they are.
    Option("model_gray")->SetEnabled(false);
    EXPECT_FALSE(w.ChangeScanStyle(1));
    uit::Click(w, "MulPage");
    uit::RunUntilIdle();
    EXPECT_FALSE(Option("model_gray")->IsEnabled());
    uit::Click(w, "SrcPage");
    uit::RunUntilIdle();
    EXPECT_EQ(g_ScanStyle.load(), 3);
    EXPECT_TRUE(Option("model_gray")->IsEnabled()) << "another style re-enables the colour options";
}

TEST_F(ScanWindow, PictureModeInBookStyleCancelledRestoresTheColourOption) {
    ScanPreviewWindow& w = Open();
    uit::Click(w, "MulPage");
    Option("model_gray")->Selected(true);
    uit::RunUntilIdle();
    ASSERT_EQ(g_nColorMode.load(), 4);
    // 2 cancels the question that picture mode raises in book style. Colour option, colour mode
    // and style must then all be as before.
    scripted = {2};
    Option("model_picture")->SetVisible(true);
    Option("model_picture")->Selected(true);
    uit::RunUntilIdle();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(Option("model_gray")->IsSelected());
    EXPECT_EQ(g_nColorMode.load(), 4);
    EXPECT_EQ(g_ScanStyle.load(), 1);
    // OK switches to single page first.
    scripted = {1};
    // Selecting it again is a real change, because the cancel moved the selection back to gray.
    Option("model_picture")->Selected(true);
    uit::RunUntilIdle();
    EXPECT_EQ(g_ScanStyle.load(), 2);
    EXPECT_EQ(g_nColorMode.load(), 8);
}

TEST_F(ScanWindow, TheBusyCloseKeepsTheWindowAndAnIdleCloseWritesTheSettings) {
    ScanPreviewWindow& w = Open();
    ASSERT_NE(w.GetPreview(), nullptr);
    // A capture the dispatcher holds: processing is not idle.
    CPicProcessThread::PicData p{};
    // The two later threads are stopped first. Otherwise the picture added to thread 0 could be
    // passed on and finished before the click, and the window would be idle.
    w.GetPreview()->ProcessThread(1).StopAndWait(10000);
    w.GetPreview()->ProcessThread(2).StopAndWait(10000);
    w.GetPreview()->ProcessThread(0).AddImage(p);
    ASSERT_EQ(w.IsProcessIdle(), 0);
    uit::Click(w, "closebtn");
    uit::RunUntilIdle();
    EXPECT_TRUE(ui::IsWindow(w.GetHWND()));
    ASSERT_EQ(messages.size(), 1u);
    // The message says that pictures are still being processed and asks the user to close later.
    EXPECT_EQ(messages[0], "图片未处理完毕，请稍后关闭！");
}

TEST_F(ScanWindow, TheTutorialHidesAfterFiveClicks) {
    // Stored before Open, which reads the count. Three earlier clicks plus two here make five: at
    // four the control is still shown, at five it goes.
    g_ConfigIni.WriteString("VideoCourse", "VideoCourse_ClickTimes", "3");
    ScanPreviewWindow& w = Open();
    EXPECT_TRUE(uit::Find(w, "VideoCourseControl")->IsVisible());
    uit::Click(w, "VideoCourseText");
    uit::RunUntilIdle();
    EXPECT_TRUE(uit::Find(w, "VideoCourseControl")->IsVisible());
    uit::Click(w, "VideoCourseText");
    uit::RunUntilIdle();
    EXPECT_EQ(w.GetTutorialClicks(), 5);
    EXPECT_FALSE(uit::Find(w, "VideoCourseControl")->IsVisible());
    EXPECT_EQ(g_ConfigIni.ReadString("VideoCourse", "VideoCourse_ClickTimes", ""), "5");
}

TEST_F(ScanWindow, AutomaticCaptureOffAndOnRestartsThePageTurnDetector) {
    ScanPreviewWindow& w = Open();
    ASSERT_NE(w.GetPreview(), nullptr);
    uit::Click(w, "GetPhotoOption");
    uit::RunUntilIdle();
    EXPECT_EQ(w.GetPreview()->m_bAutoCapture, 1);
    // Set by hand as if the detector were already running, so that the reset to 0 on the second
    // click can be observed.
    w.GetPreview()->m_bPageTurnStarted = 1;
    uit::Click(w, "GetPhotoOption");
    uit::RunUntilIdle();
    EXPECT_EQ(w.GetPreview()->m_bAutoCapture, 0);
    EXPECT_EQ(w.GetPreview()->m_bPageTurnStarted, 0) << "the next tick starts from a new reference frame";
}

// A conflict means that a sample name made from the new rule is read back as a different rule that
// an existing group already uses. The check is static and needs no window.
TEST_F(ScanWindow, NamingConflictWithANumberedGroup) {
    std::vector<CRulesAndCount> groups;
    ImageItemInfo page;
    page.csDst = "/p/scan001.jpg";
    AddFileToRuleGroup(groups, page, false);
    RenameRule plain;
    plain.szPrefix = "scan";
    plain.nDigits = 3;
    plain.bNumbering = 1;
    EXPECT_FALSE(ScanPreviewWindow::NamingConflicts(plain, groups)) << "the sample parses back into the rule";
    RenameRule clash = plain;
    clash.szPrefix = "scan00"; // "scan00001" parses as "scan" with 5 digits: no group counts so
    EXPECT_FALSE(ScanPreviewWindow::NamingConflicts(clash, groups));
    RenameRule same;
    same.szPrefix = "scan0";
    same.bNumbering = 1;
    same.nDigits = 2; // "scan001" parses as "scan" with 3 digits: the group's own
    EXPECT_TRUE(ScanPreviewWindow::NamingConflicts(same, groups));
}

TEST_F(ScanWindow, TheNamingDialogAppliesItsRuleAndNumbersOnFromTheGroups) {
    ScanPreviewWindow& w = Open();
    RenameRule given;
    given.szPrefix = "image";
    given.nDigits = 5;
    given.bNumbering = 1;
    ImageItemInfo page;
    page.csDst = (pages / "image00007.jpg").string();
    // The accessor is const, so the test casts it away to replace the window's default groups with
    // one whose last page is 7.
    const_cast<std::vector<CRulesAndCount>&>(w.GetNameGroups()).clear();
    AddFileToRuleGroup(const_cast<std::vector<CRulesAndCount>&>(w.GetNameGroups()), page, false);
    int shown = 0;
    ScanPreviewDialogHooks().renameRule = [&](ui::HWND, RenameRule& rule, std::int64_t& start) {
        ++shown;
        rule = given;
        // The dialog asks for 3, but the group already reaches 7, so numbering goes on at 8. The
        // file index stays one below the next number.
        start = 3;
        return true;
    };
    uit::Click(w, "NameSetting");
    uit::RunUntilIdle();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(w.GetRule().szPrefix, "image");
    EXPECT_EQ(g_nNameUsing.load(), 8) << "numbered on after the group's last page";
    EXPECT_EQ(w.GetPreview()->GetFileIndex(), 7);
}

// ---- the host ----

// What the window asked of its opener, in order.
struct RecordingHost : IScanHost {
    ui::HWND HostWindow() const override { return nullptr; }
    const std::vector<CRulesAndCount>& NameGroups() const override { return groups; }
    // Refills the groups with the defaults after clearing them, so the window finds usable naming
    // when it reads them back.
    void ResetNameGroups() override {
        calls.push_back("reset");
        groups.clear();
        InitDefaultNameRules(groups);
    }
    void ReloadFileList(const std::string& folder) override { calls.push_back("reload " + folder); }
    void ShowListTip(bool show) override { calls.push_back(show ? "tip" : "list"); }
    bool AltF4Pending() const override { return altF4; }
    void ClearAltF4() override { altF4 = false; }
    void DisableCloseButton() override { calls.push_back("close button"); }
    CSkinFrame* ShowExpLabelOptionFrame() override {
        calls.push_back("exposure labels");
        return nullptr;
    }
    void OpenSettingsFromScan(ui::CWindowWnd& window) override {
        calls.push_back("settings");
        // Keeps only the address, so a test can check which window asked for the settings.
        settingsOver = &window;
    }
    std::vector<CRulesAndCount> groups;
    std::vector<std::string> calls;
    bool altF4 = false;
    ui::CWindowWnd* settingsOver = nullptr;
};

TEST_F(ScanWindow, TheHostGivesTheNamingAndHearsOfANewStorageFolder) {
    RecordingHost host;
    ImageItemInfo page;
    page.csDst = (pages / "scan0042.jpg").string();
    AddFileToRuleGroup(host.groups, page, false);
    const std::size_t hostGroups = host.groups.size();
    ASSERT_GT(hostGroups, 0u);
    ScanPreviewWindow& w = Open(std::make_unique<ScanPreviewWindow>(&host, pageList));
    ASSERT_EQ(w.GetNameGroups().size(), hostGroups);
    EXPECT_EQ(w.GetNameGroups().back().strPrefix, host.groups.back().strPrefix);

    const path other = env.root() / "other";
    fs::create_directories(other);
    // Drops the calls made while opening, so that the list holds only what the folder change asks
    // for.
    host.calls.clear();
    // Given with a trailing slash, yet the reload is expected without it: the path is normalised
    // before it is passed on. The groups are reset before the reload.
    ASSERT_EQ(w.ChangeStorageFolder(other.string() + "/", true), 1);
    const std::vector<std::string> expected = {"reset", "reload " + other.string(), "tip"};
    EXPECT_EQ(host.calls, expected);
    // The run names on from the host's fresh groups, the defaults.
    std::vector<CRulesAndCount> defaults;
    InitDefaultNameRules(defaults);
    ASSERT_EQ(w.GetNameGroups().size(), defaults.size());
    for (std::size_t i = 0; i < defaults.size(); ++i)
        EXPECT_EQ(w.GetNameGroups()[i].strPrefix, defaults[i].strPrefix) << i;
    // The host is a local of this test and would be gone before TearDown, so the window that
    // points to it has to be destroyed here.
    scan->DestroyWindow();
    uit::RunUntilIdle();
    scan.reset();
}

TEST_F(ScanWindow, AltF4KeepsTheWindowAndItsButtonsAskTheHost) {
    RecordingHost host;
    ScanPreviewWindow& w = Open(std::make_unique<ScanPreviewWindow>(&host, pageList));
    host.altF4 = true;
    ui::SendMessage(w.GetHWND(), ui::WM_CLOSE, 0, 0);
    uit::RunUntilIdle();
    EXPECT_TRUE(ui::IsWindow(w.GetHWND())) << "Alt+F4 never closes the scanning window";
    // The window refuses the close but does not clear the host's flag.
    EXPECT_TRUE(host.altF4);
    host.calls.clear();
    for (const char* button : {"ExpLabelOptionBtn", "SettingBtn"}) {
        ui::CControlUI* control = uit::Find(w, button);
        ASSERT_NE(control, nullptr) << button;
        w.GetPaintManagerUI().SendNotify(control, ui::DUI_MSGTYPE_CLICK);
    }
    uit::RunUntilIdle();
    std::vector<std::string> expected = {"exposure labels", "settings"};
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(host.settingsOver, static_cast<ui::CWindowWnd*>(&w));
    // The window goes before its host; its last word is the host's close button.
    scan->DestroyWindow();
    uit::RunUntilIdle();
    scan.reset();
    expected.push_back("close button");
    EXPECT_EQ(host.calls, expected);
}

// ---- folders ----

TEST(ScanFolders, PathsCompareAfterNormalising) {
    // Surrounding blanks, trailing slashes, "." and ".." do not count, while upper and lower case
    // do. Two empty paths are not the same folder, and the root keeps its only slash.
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Case& c :
         {Case{"/home/u/Scans/", "/home/u/Scans", true}, Case{"  /home/u/Scans  ", "/home/u/Scans", true},
          Case{"/home/u/./Scans", "/home/u/Scans", true}, Case{"/home/u/x/../Scans", "/home/u/Scans", true},
          Case{"/home/u/scans", "/home/u/Scans", false}, Case{"/", "/", true}, Case{"", "", false}})
        EXPECT_EQ(IsSameFolder(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(NormalizeFolderPath("/"), "/");
    EXPECT_EQ(NormalizeFolderPath("/a/b///"), "/a/b");
}

TEST_F(ScanWindow, TwentyFiveStoredFavouritesShowTwentyAndASaveDeletesNoKeyPastTheTwentieth) {
    // The folders are really created, because favourites whose folder is missing are dropped
    // later.
    for (int i = 0; i < 25; ++i) {
        fs::create_directories(env.root() / ("f" + std::to_string(i)));
        g_ConfigIni.WriteString("FavoriteScanPaths", "Path" + std::to_string(i),
                                (env.root() / ("f" + std::to_string(i))).string());
    }
    g_ConfigIni.WriteInt("FavoriteScanPaths", "Count", 25);
    ScanPreviewWindow& w = Open();
    w.LoadFavoritePaths();
    EXPECT_EQ(w.GetFavorites().size(), 20u);
    w.SaveFavoritePaths();
    // The count is cut to the twenty loaded, but the keys above it stay in the settings.
    EXPECT_EQ(g_ConfigIni.ReadInt("FavoriteScanPaths", "Count", 0), 20);
    EXPECT_FALSE(g_ConfigIni.ReadString("FavoriteScanPaths", "Path22", "").empty())
        << "no key past the twentieth goes";
    // A missing folder is dropped when the popup opens, and the list saved without it.
    fs::remove(env.root() / "f3");
    w.ShowFavoritePopup();
    EXPECT_EQ(w.GetFavorites().size(), 19u);
    EXPECT_EQ(g_ConfigIni.ReadInt("FavoriteScanPaths", "Count", 0), 19);
    EXPECT_NE(uit::Find(w, "favoritepath_popup"), nullptr);
    // Popup items are numbered from 0, so 18 is the last of the nineteen left.
    EXPECT_NE(uit::Find(w, "favoritepath_item_18"), nullptr);
}

TEST_F(ScanWindow, AFavouriteWithATrailingSlashIsInUseAndCannotBeAddedTwice) {
    fs::create_directories(pages.parent_path() / "Scans");
    const std::string scans = (pages.parent_path() / "Scans").string();
    g_ConfigIni.WriteString("FavoriteScanPaths", "Path0", scans + "/");
    g_ConfigIni.WriteInt("FavoriteScanPaths", "Count", 1);
    ScanPreviewWindow& w = Open();
    g_strScanPath = scans;
    w.LoadFavoritePaths();
    // The stored path ends in a slash and the current one does not, so this holds only because
    // both are normalised before comparing.
    EXPECT_TRUE(w.IsFavoriteInUse(w.GetFavorites()[0]));
    // 0 means refused as already present, and the user is told so once.
    EXPECT_EQ(w.AddFavoritePath(scans), 0);
    EXPECT_EQ(messages.size(), 1u);
    fs::create_directories(pages.parent_path() / "scans");
    EXPECT_EQ(w.AddFavoritePath((pages.parent_path() / "scans").string()), 1) << "another folder on Linux";
    EXPECT_FALSE(w.IsFavoriteInUse(w.GetFavorites()[1]));
}

TEST_F(ScanWindow, ChangeStorageFolderAnswersTakenCancelledAndChooseAgain) {
    ScanPreviewWindow& w = Open();
    const path full = env.root() / "full";
    fs::create_directories(full);
    // The folder has to hold a picture, since the question answered below is about a folder that
    // is not empty.
    std::ofstream(full / "a.jpg") << "x";
    // The answers are handed through as the result: 6 to choose again, 2 cancelled, 1 taken. Only
    // the last changes the storage path and writes it to the settings.
    scripted = {6};
    EXPECT_EQ(w.ChangeStorageFolder(full.string(), true), 6);
    scripted = {2};
    EXPECT_EQ(w.ChangeStorageFolder(full.string(), true), 2);
    scripted = {1};
    EXPECT_EQ(w.ChangeStorageFolder(full.string(), true), 1);
    EXPECT_EQ(g_strScanPath, full.string());
    EXPECT_EQ(g_nFolderPictureState.load(), 1);
    EXPECT_TRUE(w.IsStorageSwitched());
    EXPECT_EQ(g_ConfigIni.ReadString("InitStoredInformation", "StoredInfo_SavePath_ScanPath", ""),
              full.string());
    // 6 reopens the picker at the folder it answered for.
    std::vector<std::string> starts;
    ScanPreviewDialogHooks().pickFolder = [&](ui::HWND, const std::string& start) {
        starts.push_back(start);
        return starts.size() < 3 ? full.string() : std::string();
    };
    // The picker returns the folder twice and each 6 opens it again. The third call returns an
    // empty path, which ends the loop, so it starts three times.
    scripted = {6, 6};
    w.PickStorageFolder();
    EXPECT_EQ(starts.size(), 3u);
}

TEST_F(ScanWindow, OpeningAndClosingWithoutACaptureLeavesNoDatedFolder) {
    const path storage = env.root() / "storage";
    fs::create_directories(storage);
    g_strStoragePath = storage.string();
    g_strScanPath = storage.string();
    // Set before Open, so the window makes a run folder of its own below the storage folder and
    // points g_strScanPath at it.
    g_bFolderChosen = 0;
    ScanPreviewWindow& w = Open();
    EXPECT_NE(w.GetRunFolder(), storage.string()) << "a dated run folder";
    EXPECT_TRUE(fs::is_directory(w.GetRunFolder()));
    EXPECT_EQ(g_strScanPath, w.GetRunFolder());
    // Closing removes the empty run folder and sets g_strScanPath back, so the next opening starts
    // from the storage folder and not from a removed one.
    scan->DestroyWindow();
    scan.reset();
    EXPECT_TRUE(fs::is_empty(storage));
    EXPECT_EQ(g_strScanPath, storage.string());
}

} // namespace
