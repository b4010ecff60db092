// The video mode fits its texts: the main window's video mode empty and with a picture and a
// recording in its list in both looks, and the booth with the simulated scanner's live video while it
// waits, shows and records.
#include "WindowFit.h"

#include "BoothFromMainWindowFixture.h"

#include <chrono>

using namespace fittest;

namespace {

struct VideoFit : FitOn<VideoBoothFromMainWindow> {
    // The list's buttons sit at the bottom of its panel, empty or not, and the bin is inside it; the
    // panel keeps its width.
    void ExpectButtonsAtTheBottom(const std::string& state) {
        const ui::Rect panel = Find("VideoRight")->GetPos();
        const ui::Rect bin = Find("VideoRemoveFiles")->GetPos();
        EXPECT_EQ(panel.GetWidth(), 254) << state;
        EXPECT_EQ(bin.bottom, panel.bottom - 12) << state;
        EXPECT_LE(bin.right, panel.right - 12) << state;
        EXPECT_EQ(Find("VideoAddFile")->GetPos().bottom, bin.bottom) << state;
    }
};

} // namespace

TEST_F(VideoFit, TheVideoModeAndTheBooth) {
    for (const char* lang : kLanguages) {
        // The fixture's window was built before a language was chosen.
        CloseWindow();
        UseLanguage(lang);
        OpenVideoMode();
        Settle();
        Check(*window, "VideoModeEmpty");
        ExpectButtonsAtTheBottom("empty");
        // The booth once its live video shows, then recording; a picture and the recording join the list.
        Opened how;
        how.windowClass = "VideoDisplayWindow";
        how.choices = false; // its options start and stop devices; the states are driven below
        how.prepare = [&](ui::CWindowWnd& booth) {
            booth.SetWindowPos(0, 0, 1920, 1080);
            EXPECT_TRUE(uit::RunUntil([&] { return uit::Find(booth, "RecordingVideoInfo")->IsVisible(); },
                                      std::chrono::seconds(40)));
            Settle();
        };
        how.inside = [&](ui::CWindowWnd& booth) {
            Notify(booth, "SaveImageBtn");
            Notify(booth, "StartRecording");
            uit::RunUntil([] { return false; }, std::chrono::milliseconds(1500));
            Check(booth, "BoothRecording");
            Notify(booth, "StopRecording");
            Settle();
        };
        CheckOpened(
            "Booth", [&] { Notify(*window, "VideoPreview"); }, how);
        ASSERT_TRUE(uit::RunUntil([&] { return window->Video().MediaFiles().size() >= 2; },
                                  std::chrono::seconds(20)));
        Settle();
        for (const char* look : {"VideoThumList", "VideoFileList"}) {
            uit::FindAs<ui::COptionUI>(*window, look)->Activate();
            Settle();
            Check(*window, std::string("VideoModeItems-") + look);
            ExpectButtonsAtTheBottom(look);
        }
        CloseWindow();
    }
}
