// The video mode and the booth in English: the live video with its drawing tools, a picture taken, a
// recording started, running and saved, leaving while recording, and both in the main window's list.
#include "EnglishFixture.h"

#include "audio/SimulatedMicrophone.h"
#include "audio/SoundSource.h"
#include "booth/PreviewVideoControl.h"
#include "booth/VideoDisplayWindow.h"
#include "camera/DeviceProvider.h"
#include "camera/sim/SimulatedScanner.h"
#include "lists/WaitDialog.h"

using namespace english;

namespace {

struct EnglishBooth : EnglishMainWindow {
    void SetUp() override {
        EnglishMainWindow::SetUp();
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
        ASSERT_TRUE(OpenWindow(true));
        g_strVideoPath = videos.string();
        g_strFreezeImagePath = pictures.string();
    }
    void TearDown() override {
        CloseWindow();
        camera::SetCaptureDeviceProvider(nullptr);
        audio::SetSourceProvider(nullptr);
        CWaitDialog::HintDelay() = std::chrono::milliseconds(2000);
        g_strVideoPath.clear();
        g_strFreezeImagePath.clear();
        EnglishMainWindow::TearDown();
    }
    fs::path videos, pictures;
};

} // namespace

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
                auto click = [&](const char* name) {
                    if (ui::CControlUI* c = pm.FindControl(name))
                        pm.SendNotify(c, ui::DUI_MSGTYPE_CLICK);
                    uit::RunUntilIdle();
                };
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
    uit::RunUntil([&] { return window->m_vecMediaFiles.size() >= 3; }, 10s);
    watch->Check(*window, "video list");
    Shot("EnglishVideoList");
    watch->ExpectTour("booth");
    ExpectEnglish();
}
