// The video mode and the booth in English: the live video with its drawing tools, a picture taken, a
// recording started, running and saved, leaving while recording, and both in the main window's list.
#include "EnglishFixture.h"

#include "BoothFromMainWindowFixture.h"

using namespace english;

using EnglishBooth = InEnglish<VideoBoothFromMainWindow>;

TEST_F(EnglishBooth, LiveVideoDrawingAPictureARecordingAndLeavingWhileRecording) {
    using namespace std::chrono_literals;
    watch->Check(*window, "video mode, empty");
    int step = 0;
    std::unique_ptr<TimedScript> script;
    auto since = std::chrono::steady_clock::now();
    watch->When("MainWindowVideoPreview.xml", [&](ui::CWindowWnd& shown) {
        auto& booth = dynamic_cast<CVideoDisplayWindow&>(shown);
        script = std::make_unique<TimedScript>(
            window->GetWidget(),
            [&] {
                ui::CPaintManagerUI& pm = booth.GetPaintManagerUI();
                auto click = [&](const char* name) { Press(pm, name); };
                if (step == 0 && pm.FindControl("RecordingVideoInfo")->IsVisible()) {
                    watch->Check(booth, "live");
                    for (const char* tool :
                         {"video_curve", "video_rectangle", "LaserPointer_Btn", "TempSign"}) {
                        click(tool);
                        watch->Check(booth, tool);
                    }
                    // The picture: its tip window opens and closes by itself.
                    click("SaveImageBtn");
                    click("StartRecording");
                    since = std::chrono::steady_clock::now();
                    step = 1;
                } else if (step == 1 && std::chrono::steady_clock::now() - since > 1500ms) {
                    watch->Check(booth, "recording");
                    click("StopRecording");
                    watch->Check(booth, "saved");
                    click("StartRecording");
                    since = std::chrono::steady_clock::now();
                    step = 2;
                } else if (step == 2 && std::chrono::steady_clock::now() - since > 1000ms) {
                    // Leaving while recording asks first; the answer saves the recording.
                    click("closebtn");
                    step = 3;
                }
                return step == 3;
            },
            60s);
    });
    uit::Click(*window, "VideoPreview");
    uit::RunUntilIdle();
    script.reset();
    EXPECT_EQ(step, 3);
    uit::RunUntil([&] { return window->Video().MediaFiles().size() >= 3; }, 10s);
    watch->Check(*window, "video list");
    Shot("EnglishVideoList");
    watch->ExpectTour("booth");
    ExpectEnglish();
}
