// The booth as the program opens it, for the tests that go through the main window: the real main
// window in video mode over the simulated scanner and microphone, with folders for the recordings and
// the pictures.
#pragma once

#include "MainWindowTestSupport.h"
#include "booth/tests/SimulatedBoothScanner.h"

#include "audio/SimulatedMicrophone.h"
#include "audio/SoundSource.h"
#include "booth/PreviewVideoControl.h"
#include "booth/VideoDisplayWindow.h"
#include "camera/DeviceProvider.h"
#include "lists/WaitDialog.h"

#include <chrono>
#include <cstdlib>
#include <memory>

namespace mwtest {

struct VideoBoothFromMainWindow : MainWindowFixture {
    void SetUp() override {
        MainWindowFixture::SetUp();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        auto scanner = boothtest::SimulatedBoothScanner();
        ASSERT_TRUE(scanner);
        auto microphone = std::make_shared<audio::SimulatedMicrophone>();
        camera::SetCaptureDeviceProvider([scanner] { return camera::CaptureDeviceList{scanner}; });
        audio::SetSourceProvider([microphone] { return audio::SourceList{microphone}; });
        CWaitDialog::HintDelay() = std::chrono::milliseconds(60000);
        g_nSeries = 1;
        videos = env.root() / "videos";
        pictures = env.root() / "pictures";
        fs::create_directories(videos);
        fs::create_directories(pictures);
        // A settings dialog would mean a folder was missing: it is closed at once, and the checks fail.
        CSettingDialogUnfinished::ShownHook() = [](CSettingDialogUnfinished& dialog) {
            dialog.Close(ui::IDCANCEL);
        };
        OpenVideoMode();
    }
    // The main window in video mode, with the folders of the fixture.
    void OpenVideoMode() {
        ASSERT_TRUE(OpenWindow(true));
        // The main window reads the folders from the settings as it starts.
        g_strVideoPath = videos.string();
        g_strFreezeImagePath = pictures.string();
    }
    void TearDown() override {
        CVideoDisplayWindow::ShownHook() = nullptr;
        CSettingDialogUnfinished::ShownHook() = nullptr;
        CloseWindow();
        camera::SetCaptureDeviceProvider(nullptr);
        audio::SetSourceProvider(nullptr);
        CWaitDialog::HintDelay() = std::chrono::milliseconds(2000);
        g_strVideoPath.clear();
        g_strFreezeImagePath.clear();
        MainWindowFixture::TearDown();
    }
    fs::path videos, pictures;
};

} // namespace mwtest
