// The scanning window fits its texts at a full-HD screen's size, with the simulated scanner, with
// each of its choices, and the windows it opens: the settings of the scanning window, the mode
// settings, the exposure popup and the naming window.
#include "ScanFromMainWindowFixture.h"
#include "WindowFit.h"

#include "lists/RenameWindow.h"

using namespace fittest;

namespace {

struct ScanWindowFit : ScanFromMainWindow, FitChecker {
    void SetUp() override {
        ScanFromMainWindow::SetUp();
        CheckMessageBoxes();
        CloseStrayWindows();
        // The settings of the scanning window are checked too, not closed before they show.
        CSettingDialogUnfinished::ShownHook() = nullptr;
    }
    void TearDown() override {
        ExpectCoverage();
        ScanFromMainWindow::TearDown();
    }
};

} // namespace

TEST_F(ScanWindowFit, TheScanningWindowAndTheWindowsItOpens) {
    const char* const buttons[] = {"SettingBtn", "ExpLabelOptionBtn", "SinglePageSetting", "MulPageSetting",
                                   "SynthSetting"};
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        Opened how;
        how.windowClass = "ScanPreviewWindow";
        how.prepare = [&](ui::CWindowWnd& scan) {
            // As it opens on a full-HD screen, once the scanner shows.
            scan.SetWindowPos(0, 0, 1920, 1080);
            auto& preview = static_cast<ScanPreviewWindow&>(scan);
            EXPECT_TRUE(uit::RunUntil([&] { return preview.IsInitialised() && !preview.IsWaitWindowOpen(); },
                                      std::chrono::seconds(30)));
            Settle();
        };
        how.inside = [&](ui::CWindowWnd& scan) {
            for (const char* button : buttons) {
                Opened popup;
                if (std::string(button) == "ExpLabelOptionBtn")
                    popup.skin = "ScanToolbarExpLabelOption.xml";
                else if (std::string(button) == "SettingBtn")
                    popup.skin = "SettingsWindow.xml";
                else
                    popup.skin = "SynthesisDialog.xml";
                CheckOpened(
                    std::string("Scan-") + button, [&] { Notify(scan, button); }, popup);
            }
            CRenameWindow naming("BatchRename.xml", scan.GetHWND(), {});
            naming.SetScanMode(1);
            CheckModal(naming, "ScanNaming", scan.GetHWND());
        };
        CheckOpened(
            "ScanWindow", [&] { Notify(*window, "preview1"); }, how);
    }
}
