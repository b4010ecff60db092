// The booth as the program opens it: "VideoPreview" of the main window's video mode, the simulated
// scanner's live video, a picture and a recording that join the main window's video list.
#include "BoothFromMainWindowFixture.h"

#include <chrono>
#include <memory>

namespace {

using namespace mwtest;

TEST_F(VideoBoothFromMainWindow, VideoPreviewShowsLiveVideoAndItsPictureAndRecordingJoinTheList) {
    const std::size_t before = window->Video().MediaFiles().size();
    std::unique_ptr<QTimer> script;
    int step = 0;
    bool busy = false;
    bool sawVideo = false;
    auto since = std::chrono::steady_clock::now();
    CVideoDisplayWindow::ShownHook() = [&](CVideoDisplayWindow& booth) {
        script = std::make_unique<QTimer>();
        script->setInterval(50);
        QObject::connect(script.get(), &QTimer::timeout, [&] {
            // Once the booth is told to close, the script touches it no more: it is gone soon after.
            if (busy || step >= 2)
                return;
            busy = true;
            ui::CPaintManagerUI& pm = booth.GetPaintManagerUI();
            auto click = [&](const char* name) {
                pm.SendNotify(pm.FindControl(name), ui::DUI_MSGTYPE_CLICK);
            };
            const auto elapsed = std::chrono::steady_clock::now() - since;
            if (step == 0 && pm.FindControl("RecordingVideoInfo")->IsVisible()) {
                sawVideo = booth.WaitDialog() == nullptr && booth.LiveView()->GetStatus() == 4;
                click("SaveImageBtn");
                click("StartRecording");
                since = std::chrono::steady_clock::now();
                step = 1;
            } else if (step == 1 && elapsed > std::chrono::milliseconds(2500)) {
                click("StopRecording");
                click("closebtn");
                step = 2;
            } else if (step < 2 && elapsed > std::chrono::seconds(40)) {
                booth.Close(ui::IDCANCEL); // give up: the checks below fail
                step = 2;
            }
            busy = false;
        });
        script->start();
    };
    uit::Click(*window, "VideoPreview");
    uit::RunUntilIdle();
    script.reset();
    EXPECT_TRUE(sawVideo);
    ASSERT_EQ(window->Video().MediaFiles().size(), before + 2);
    const MediaFileInfo& picture = window->Video().MediaFiles()[before];
    const MediaFileInfo& recording = window->Video().MediaFiles()[before + 1];
    EXPECT_EQ(fs::path(picture.strFilePath).parent_path(), pictures);
    EXPECT_EQ(picture.nIsVideo, 0);
    EXPECT_TRUE(fs::is_regular_file(picture.strFilePath));
    EXPECT_EQ(fs::path(recording.strFilePath).parent_path(), videos);
    EXPECT_EQ(recording.nIsVideo, 1);
    EXPECT_GT(fs::file_size(recording.strFilePath), 0u);
}

} // namespace
