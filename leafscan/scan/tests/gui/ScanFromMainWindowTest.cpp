// The scanning window as the program opens it: "preview1" of the real main window on the simulated
// scanner, a capture, the window closed, and the page handed to the main window's list.
#include "MainWindowTestSupport.h"

#include "camera/sim/SimulatedScanner.h"
#include "device/CameraDS.h"
#include "lists/MyDuiPreviewListUI.h"
#include "lists/WaitDialog.h"
#include "scan/KpProcessClient.h"
#include "scan/ScanPreviewWindow.h"

#include <QTimer>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

using namespace mwtest;

// Small stills keep the run short under the sanitizers.
constexpr int kStillWidth = 1152;

// Fixture that runs the real main window against a simulated scanner and a private program folder.
// SetUp goes from the folder to the device, the helper processes, the dialog hooks and then the
// window. Nearly everything it sets is process-wide, so TearDown must put it back for the tests
// that follow.
struct ScanFromMainWindow : MainWindowFixture {
    void SetUp() override {
        MainWindowFixture::SetUp();
        // The program folder of the start-up: staged skins and data, a device line with small stills.
        program = env.root() / "program";
        fs::create_directories(program / "config");
        for (const char* sub : {"skin", "Data"})
            fs::create_directory_symlink(fs::path(kStageShare) / sub, program / sub);
        // The config files are copied, not linked like skin and Data, because productdata.ini is
        // rewritten below and a link would change the staged original.
        for (const auto& e : fs::directory_iterator(fs::path(kStageShare) / "config"))
            fs::copy_file(e.path(), program / "config" / e.path().filename());
        std::ifstream in(program / "config" / "productdata.ini");
        std::stringstream text;
        text << in.rdbuf();
        std::string product = text.str();
        const std::string row = "Row1=SIMLINE-A1,2,4608";
        const auto at = product.find(row);
        // The row has to match character for character. Without this stop, replace would be called
        // with npos and throw.
        ASSERT_NE(at, std::string::npos);
        // Only the last number changes: "SIMLINE-A1,2,4608" becomes "SIMLINE-A1,2,1152".
        product.replace(at, row.size(), "Row1=SIMLINE-A1,2," + std::to_string(kStillWidth));
        // The temporary stream is closed at the end of this statement, so the new text is on disk
        // before loadProductData reads it.
        std::ofstream(program / "config" / "productdata.ini", std::ios::trunc) << product;
        CPublicData::OverrideExeFolder(program.string() + "/");

        auto loaded = camera::sim::loadProductData(program / "config" / "productdata.ini");
        ASSERT_TRUE(loaded);
        camera::sim::SimulatorConfig cfg;
        cfg.product = *loaded;
        cfg.profile = "line-a";
        cfg.previewFps = 5;
        // 4:3 stills: 1152 wide gives 864 high.
        cfg.scene.captureSize = {kStillWidth, kStillWidth * 3 / 4};
        sim = std::make_shared<camera::sim::SimulatedScanner>(std::move(cfg));
        std::shared_ptr<camera::CaptureDevice> device = sim;
        // The lambda holds its own reference to the scanner, so resetting sim alone would not
        // destroy it; TearDown clears the provider first.
        camera::SetCaptureDeviceProvider([device] { return camera::CaptureDeviceList{device}; });

        SetKpProcessProgramFolder(fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan");
        ASSERT_TRUE(RunKpProcess(1));
        ASSERT_TRUE(RunKpProcess(2));

        CWaitDialog::HintDelay() = std::chrono::milliseconds(60000);
        // A settings dialog would mean a folder was missing: it is closed at once, and the checks fail.
        CSettingDialogUnfinished::ShownHook() = [](CSettingDialogUnfinished& dialog) {
            dialog.Close(ui::IDCANCEL);
        };
        ScanPreviewDialogHooks() = {};
        // Messages are answered with 1 straight away, since nobody is there to press a button.
        ScanPreviewDialogHooks().message = [](ui::HWND, const std::string&, int, int, bool) { return 1u; };
        ASSERT_TRUE(OpenWindow());
        // The folder the user chose: the start-up reads the settings, so it is set after it.
        pages = env.root() / "pages";
        fs::create_directories(pages);
        g_strScanPath = pages.string();
        g_bFolderChosen = 1;
        g_StartupSettings.SaveOriginalImg = 1;
    }
    void TearDown() override {
        // The hook set by the test captures that test's locals by reference, and they are gone by
        // now. GoogleTest also calls TearDown when an ASSERT in SetUp failed, so each step here
        // has to cope with a partial set-up.
        ScanPreviewShownHook() = nullptr;
        CSettingDialogUnfinished::ShownHook() = nullptr;
        CloseWindow();
        camera::SetCaptureDeviceProvider(nullptr);
        sim.reset();
        CloseKpProcess(1);
        CloseKpProcess(2);
        SetKpProcessProgramFolder({});
        ScanPreviewDialogHooks() = {};
        CWaitDialog::HintDelay() = std::chrono::milliseconds(2000);
        g_StartupSettings.SaveOriginalImg = 0;
        g_strScanPath.clear();
        g_ScanStyle = 1;
        g_SMStyle = 0;
        MainWindowFixture::TearDown();
        CPublicData::OverrideExeFolder(kStageShare);
    }
    fs::path program, pages;
    std::shared_ptr<camera::sim::SimulatedScanner> sim;
};

TEST_F(ScanFromMainWindow, Preview1CapturesAPageThatJoinsTheMainWindowsList) {
    std::unique_ptr<QTimer> script;
    int step = 0;
    int opens = 0;
    bool busy = false;
    bool countersEqual = false;
    std::string title;
    auto since = std::chrono::steady_clock::now();
    // The click on "preview1" returns only after the scanning window has closed, so the test
    // drives that window from a timer started when it is shown. Steps: 0 waits for the window to
    // be ready, 1 waits for the page, 2 is finished.
    ScanPreviewShownHook() = [&](ScanPreviewWindow& scan) {
        script = std::make_unique<QTimer>();
        script->setInterval(50);
        QObject::connect(script.get(), &QTimer::timeout, [&] {
            // A click may run a nested event loop in which the timer fires again; busy drops those
            // ticks.
            if (busy || step >= 2)
                return;
            busy = true;
            ui::CPaintManagerUI& pm = scan.GetPaintManagerUI();
            auto click = [&](const char* name) {
                pm.SendNotify(pm.FindControl(name), ui::DUI_MSGTYPE_CLICK);
            };
            const bool open = scan.IsInitialised() && g_bCameraClosed.load() == 0 && !scan.IsWaitWindowOpen();
            if (step == 0 && open) {
                ++opens;
                booksim::SceneOptions scene;
                scene.seed = 4;
                scene.kind = booksim::SceneKind::FlatSheet;
                scene.figures = false;
                sim->showScene(scene);
                click("GetPhoto");
                step = 1;
            } else if (step == 1 && scan.GetPageRecords().size() == 1 && scan.IsProcessIdle() != 0) {
                // Read before closing, while the window and its controls still exist.
                countersEqual = g_nCaptureCount.load() == 1 && g_nProcessedCount.load() == 1 &&
                                pm.FindControl("setpath_btn")->IsEnabled();
                // If the list is missing or does not hold exactly one item, title stays empty and
                // the path check after the run fails.
                if (scan.GetPreviewList() != nullptr && scan.GetPreviewList()->GetCount() == 1)
                    title = scan.GetPreviewList()->GetItem(0)->GetUserData();
                click("closebtn");
                step = 2;
            } else if (std::chrono::steady_clock::now() - since > 150s) {
                scan.Close(ui::IDCANCEL); // give up: the checks below fail
                step = 2;
            }
            busy = false;
        });
        script->start();
    };
    uit::Click(*window, "preview1");
    // The timer's lambda refers to the closed window, so it must go before RunUntil pumps events
    // again.
    script.reset();
    // Step 2 is also reached by giving up after 150 s, so this proves only that the script ended;
    // countersEqual, still false then, tells the two apart.
    ASSERT_EQ(step, 2);
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(countersEqual);
    EXPECT_EQ(fs::path(title), pages / "image00001.jpg");
    // The end of the scan runs on the pool and reports to the main window, which loads its list.
    ASSERT_TRUE(uit::RunUntil(
        [&] {
            // The list is filled from a pool thread, so its size is read under the lock.
            std::lock_guard lock(g_ImagesLock);
            return g_vstuImages.size() == 1;
        },
        30s))
        << Log();
    // The result is not checked here, because the assertion on the next line reports the actual
    // size after a timeout.
    uit::RunUntil([&] { return window->m_vsPathList.size() == 1; }, 30s);
    ASSERT_EQ(window->m_vsPathList.size(), 1u);
    EXPECT_EQ(fs::path(window->m_vsPathList[0]), pages / "image00001.jpg");
    EXPECT_TRUE(fs::is_regular_file(window->m_vsPathList[0]));
    // The raw pair is kept beside the pages.
    int sources = 0, lines = 0;
    for (const auto& e : fs::directory_iterator(pages / "cache")) {
        const std::string name = e.path().filename().string();
        sources += name.ends_with("_src.jpg") ? 1 : 0;
        lines += name.ends_with("_line.jpg") ? 1 : 0;
    }
    // One capture leaves exactly one file of each kind; a second capture or a missing half would
    // change a count.
    EXPECT_EQ(sources, 1);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(Count("OpenCamera Successful"), 1) << "the camera was opened once\n" << Log();
}

} // namespace
