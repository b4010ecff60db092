// The scanning window in English: its modes, its popups and dialogs, a capture being processed and
// done, and a page that cannot be written.
#include "EnglishFixture.h"

using namespace english;

TEST_F(EnglishScanning, TheScanningWindowInItsModesCapturingAndFailing) {
    using namespace std::chrono_literals;
    // The real message boxes, read by the watch; the tutorial link shows its count.
    ScanPreviewDialogHooks().message = nullptr;
    g_ConfigIni.WriteString("VideoCourse", "VideoCourse_ClickTimes", "2");
    int step = 0;
    bool sawBusy = false;
    std::unique_ptr<TimedScript> script;
    watch->Dismiss({"SynthesisDialog.xml", "BatchRename.xml"});
    watch->When("MainWindowScannerPreview.xml", [&](ui::CWindowWnd& shown) {
        auto& scan = dynamic_cast<ScanPreviewWindow&>(shown);
        script = std::make_unique<TimedScript>(
            scan.GetWidget(),
            [&] {
                ui::CPaintManagerUI& pm = scan.GetPaintManagerUI();
                auto click = [&](const char* name) { Press(pm, name); };
                const bool open =
                    scan.IsInitialised() && g_bCameraClosed.load() == 0 && !scan.IsWaitWindowOpen();
                if (step == 0 && open) {
                    watch->Check(scan, "idle");
                    for (const char* mode :
                         {"MulPage", "SynthesisPage", "AreaScansPage", "SrcPage", "SinglePage"}) {
                        click(mode);
                        watch->Check(scan, mode);
                    }
                    click("favoritepath_btn");
                    watch->Check(scan, "favourites");
                    click("favoritepath_btn");
                    click("ExpLabelOptionBtn");
                    watch->CheckOpenWindows("exposure popup");
                    // Each opens a modal window the watch reads and closes.
                    for (const char* name :
                         {"SinglePageSetting", "MulPageSetting", "SynthSetting", "NameSetting"})
                        click(name);
                    ShowFlatSheet();
                    click("GetPhoto");
                    step = 1;
                } else if (step == 1) {
                    if (scan.IsProcessIdle() == 0 && !sawBusy) {
                        sawBusy = true;
                        watch->Check(scan, "processing");
                    }
                    if (scan.GetPageRecords().size() == 1 && scan.IsProcessIdle() != 0) {
                        watch->Check(scan, "captured");
                        // The folder becomes a file: the next page cannot be written, whoever runs this.
                        fs::rename(pages, env.root() / "pages-moved");
                        std::ofstream(pages) << "not a folder";
                        click("GetPhoto");
                        step = 2;
                    }
                } else if (step == 2 && open && scan.IsProcessIdle() != 0 && g_nCaptureCount.load() >= 2) {
                    watch->Check(scan, "write failed");
                    click("closebtn");
                    step = 3;
                }
                return step == 3;
            },
            150s);
    });
    uit::Click(*window, "preview1");
    script.reset();
    EXPECT_EQ(step, 3) << Log();
    watch->ExpectTour("scanning window");
    ExpectEnglish();
}
