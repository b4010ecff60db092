// The video mode fits its texts: the main window's video mode empty and with a picture and a
// recording in its list in both looks, and the booth with the simulated scanner's live video while it
// waits, shows and records.
#include "WindowFit.h"

#include "audio/SimulatedMicrophone.h"
#include "audio/SoundSource.h"
#include "booth/PreviewVideoControl.h"
#include "booth/VideoDisplayWindow.h"
#include "camera/DeviceProvider.h"
#include "camera/sim/SimulatedScanner.h"
#include "lists/WaitDialog.h"

#include <chrono>
#include <memory>

using namespace fittest;

namespace {

struct VideoFit : WindowFit {
    void SetUp() override {
        WindowFit::SetUp();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        auto product =
            camera::sim::loadProductData(std::string(LEAFSCAN_SOURCE_DIR) + "/config/productdata.ini");
        ASSERT_TRUE(product);
        camera::sim::SimulatorConfig cfg;
        cfg.product = *product;
        cfg.previewFps = 25;
        cfg.scene.captureSize = {1536, 1152};
        auto scanner = std::make_shared<camera::sim::SimulatedScanner>(std::move(cfg));
        auto microphone = std::make_shared<audio::SimulatedMicrophone>();
        camera::SetCaptureDeviceProvider([scanner] { return camera::CaptureDeviceList{scanner}; });
        audio::SetSourceProvider([microphone] { return audio::SourceList{microphone}; });
        CWaitDialog::HintDelay() = std::chrono::milliseconds(60000);
        g_nSeries = 1;
        videos = env.root() / "videos";
        pictures = env.root() / "pictures";
        fs::create_directories(videos);
        fs::create_directories(pictures);
        CSettingDialogUnfinished::ShownHook() = [](CSettingDialogUnfinished& dialog) {
            dialog.Close(ui::IDCANCEL);
        };
    }
    void TearDown() override {
        CSettingDialogUnfinished::ShownHook() = nullptr;
        CloseWindow();
        camera::SetCaptureDeviceProvider(nullptr);
        audio::SetSourceProvider(nullptr);
        CWaitDialog::HintDelay() = std::chrono::milliseconds(2000);
        g_strVideoPath.clear();
        g_strFreezeImagePath.clear();
        WindowFit::TearDown();
    }
    void OpenVideoMode() {
        ASSERT_TRUE(OpenWindow(true));
        g_strVideoPath = videos.string();
        g_strFreezeImagePath = pictures.string();
    }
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
    fs::path videos, pictures;
};

} // namespace

TEST_F(VideoFit, TheVideoModeAndTheBooth) {
    for (const char* lang : kLanguages) {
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
        ASSERT_TRUE(
            uit::RunUntil([&] { return window->m_vecMediaFiles.size() >= 2; }, std::chrono::seconds(20)));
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
