// The native grabber: its modes, the records it posts and who frees them, the still pairs, media
// information and recordings through it.
#include "ReelpaneTestSupport.h"

#include "QuomCammerGrabber.h"
#include "QuomPackets.h"

#include <gtest/gtest.h>

using namespace reelpane::testing;
using media::testing::PacketTimes;
using media::testing::ProbeStreams;

namespace {

// A grabber on the scripted camera, opened with its still pin, posting to a host window.
struct ReelpaneScriptedGrabber : ::testing::Test {
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    Devices devices{device, nullptr};
    HostWindow host;
    CQuomCammerGrabber grabber;
    void SetUp() override {
        grabber.FFmpeg_SetHwnd(host.GetHWND());
        grabber.FFmpeg_SetRect({0, 0, 640, 480});
        SetMessages(grabber);
        ASSERT_EQ(grabber.FFmpeg_Initialize(nullptr), 0);
        ASSERT_EQ(grabber.FFmpeg_OpenDevice_V2(L"pid_b200"), 0);
        ASSERT_EQ(grabber.Mode(), 2);
    }
    void TearDown() override {
        grabber.FFmpeg_StopRecord();
        grabber.FFmpeg_CloseDevice(0);
        grabber.FFmpeg_Deinitialize();
    }
    std::vector<std::uint8_t> Validate() { return device->LastSet(13); }
};

TEST(ReelpaneGrabber, OneProcessWideObject) {
    HostWindow a, b;
    CQuomCammerGrabberImp* first = CQuomCammerGrabberImp::CreateSelfInstance(a.GetHWND(), {0, 0, 10, 10});
    CQuomCammerGrabberImp* second = CQuomCammerGrabberImp::CreateSelfInstance(b.GetHWND(), {5, 5, 50, 50});
    EXPECT_EQ(first, second);
    EXPECT_EQ(CQuomCammerGrabberImp::CreateSelfInstance(), first);
    EXPECT_EQ(static_cast<CQuomCammerGrabber*>(first)->Rect(), (ui::Rect{5, 5, 50, 50}));
}

TEST_F(ReelpaneScriptedGrabber, ModeTable) {
    // Previewing: playing and opening again are refused, and the preview goes on.
    EXPECT_EQ(grabber.FFmpeg_StartPlay(L"/nonexistent.mp4"), FFmpeg_DeviceOpen);
    EXPECT_EQ(grabber.FFmpeg_OpenDevice(L"pid_b200", L"x"), FFmpeg_Busy);
    EXPECT_EQ(grabber.FFmpeg_OpenDevice_V2(L"pid_b200"), FFmpeg_Busy);
    EXPECT_EQ(grabber.Mode(), 2);
    EXPECT_TRUE(device->isRunning());
    grabber.FFmpeg_StopRecord(); // nothing to stop
    EXPECT_EQ(grabber.Mode(), 2);
    TempFolder dir;
    ASSERT_EQ(grabber.FFmpeg_StartRecord((dir / "a.mp4").wstring().c_str()), 0);
    EXPECT_EQ(grabber.Mode(), 3);
    host.onMessage = [&](HostWindow::Received& r) {
        if (r.message == kDevicePacket)
            grabber.FFmpeg_OnDevicePacket(r.packet->Take(), nullptr);
    };
    // At the device's pace (a picture kept every 80 ms), each is encoded before the next comes.
    const auto jpeg = SolidJpeg(1536, 1152, 40, 80, 120);
    for (int i = 0; i < 10; ++i) {
        device->SendPreview(jpeg);
        WaitFor([] { return false; }, 40);
    }
    ASSERT_TRUE(WaitFor([&] { return host.Count(kDevicePacket) == 5; }));
    const std::int64_t taken = grabber.RecordedFrames();
    EXPECT_GE(taken, 2);
    EXPECT_EQ(grabber.FFmpeg_StartRecord((dir / "b.mp4").wstring().c_str()), FFmpeg_NoDevice);
    grabber.FFmpeg_CloseDevice(0); // refused while recording
    EXPECT_EQ(grabber.Mode(), 3);
    EXPECT_TRUE(device->isRunning());
    grabber.FFmpeg_StopRecord();
    EXPECT_EQ(grabber.Mode(), 2);
    grabber.FFmpeg_CloseDevice(0);
    EXPECT_EQ(grabber.Mode(), 0);
    EXPECT_FALSE(device->isRunning());
    // Idle: recording and exposure need a device.
    EXPECT_EQ(grabber.FFmpeg_StartRecord((dir / "c.mp4").wstring().c_str()), FFmpeg_NoDevice);
    EXPECT_EQ(grabber.FFmpeg_PauseDevice(1), FFmpeg_NoDevice);
    EXPECT_EQ(grabber.FFmpeg_SetExposure(10), FFmpeg_NoDevice);
    // A recording without sound was made from the camera alone.
    const auto streams = ProbeStreams(dir / "a.mp4");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(taken)); // every frame the recorder took
}

TEST_F(ReelpaneScriptedGrabber, PacketsReachTheProgramsWindowAndEveryPathFreesThem) {
    const auto jpeg = SolidJpeg(1536, 1152, 40, 80, 120);
    // Every second picture is dropped before it is decoded.
    for (int i = 0; i < 6; ++i)
        device->SendPreview(jpeg);
    ASSERT_TRUE(WaitFor([&] { return host.Count(kDevicePacket) == 3; }));
    for (auto& r : host.received) {
        // The payload's type is the same on both sides of the library: the holder was taken.
        ASSERT_TRUE(r.packet);
        QuomMediaPacket* p = r.packet->Get();
        EXPECT_EQ(reinterpret_cast<QuomMediaPacket*>(r.wParam), p);
        EXPECT_EQ(p->stream, 0);
        EXPECT_EQ(p->width, 1536);
        EXPECT_EQ(p->height, 1152);
        ASSERT_NE(p->data, nullptr);
        EXPECT_NEAR(p->data[0], 40, 6); // quality 70
        EXPECT_NEAR(p->data[2], 120, 6);
    }
    // Handed back after being taken: drawn and freed.
    grabber.FFmpeg_OnDevicePacket(host.received[0].packet->Take(), nullptr);
    // Freed through the free operation.
    grabber.FFmpeg_FreePacket(host.received[1].packet->Take());
    // Left in its holder: freed when the holder goes.
    host.received.clear();
    // Handed back while still in its holder (a host that reads wParam only): freed once.
    host.keep = false;
    host.onMessage = [&](HostWindow::Received& r) {
        grabber.FFmpeg_OnDevicePacket(reinterpret_cast<QuomMediaPacket*>(r.wParam), nullptr);
    };
    device->SendPreview(jpeg);
    device->SendPreview(jpeg);
    ASSERT_TRUE(WaitFor([&] { return host.Count(kDevicePacket) == 1; }));
    // A window that is gone: the posted packets are freed by their holders.
    host.onMessage = nullptr;
    grabber.FFmpeg_SetHwnd(nullptr);
    device->SendPreview(jpeg);
    device->SendPreview(jpeg);
    ui::testing::RunUntilIdle();
    grabber.FFmpeg_FreePacket(nullptr);
    grabber.FFmpeg_FreeStillPic(nullptr);
    // A broken sample is dropped with a log line, nothing posted.
    grabber.FFmpeg_SetHwnd(host.GetHWND());
    const std::vector<std::uint8_t> junk(300, 7);
    device->SendPreview(junk);
    device->SendPreview(junk);
    ui::testing::RunUntilIdle();
    EXPECT_EQ(host.Count(kDevicePacket), 1u);
}

TEST_F(ReelpaneScriptedGrabber, StillPairs) {
    device->Announce(1000, 200);
    // A whole pair is posted once; it stays pending until answered.
    device->SendStill(1000);
    device->SendStill(200);
    ASSERT_TRUE(WaitFor([&] { return host.Count(kStillPic) == 1; }));
    QuomStillPic* pair = host.received.back().still->Get();
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->firstSize, 1000u);
    EXPECT_EQ(pair->secondSize, 200u);
    EXPECT_EQ(grabber.PendingStill(), pair);
    // While a whole pair waits, further pictures are dropped.
    device->ClearCommands();
    device->SendStill(1000);
    EXPECT_TRUE(Validate().empty());
    EXPECT_EQ(grabber.PendingStill(), pair);
    grabber.FFmpeg_FileValidate(1, 0);
    EXPECT_EQ(Validate(), (std::vector<std::uint8_t>{0x7A, 0x20, 0xA9, 0x00, 0xA7}));
    EXPECT_EQ(grabber.PendingStill(), nullptr);
    host.received.clear(); // the host lets go of its pair too: freed now

    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
        bool failedOrder;
        bool posted;
    };
    for (const Case& c :
         {Case{"neither size", {333}, true, false}, Case{"second without a first", {200}, true, false},
          Case{"first then neither", {1000, 444}, true, false},
          Case{"first twice then second", {1000, 1000, 200}, false, true}}) {
        device->ClearCommands();
        host.received.clear();
        for (std::size_t size : c.sizes)
            device->SendStill(size);
        ui::testing::RunUntilIdle();
        EXPECT_EQ(!Validate().empty() && Validate()[1] == 0x30, c.failedOrder) << c.what;
        EXPECT_EQ(host.Count(kStillPic), c.posted ? 1u : 0u) << c.what;
        if (c.failedOrder) {
            EXPECT_EQ(grabber.PendingStill(), nullptr) << c.what;
        }
        grabber.FFmpeg_FileValidate(1, 0);
    }
    // A pair the host frees itself is forgotten as the pending one.
    host.received.clear();
    device->SendStill(1000);
    device->SendStill(200);
    ASSERT_TRUE(WaitFor([&] { return host.Count(kStillPic) == 1; }));
    QuomStillPic* mine = host.received.back().still->Take();
    grabber.FFmpeg_FreeStillPic(mine);
    EXPECT_EQ(grabber.PendingStill(), nullptr);
    grabber.FFmpeg_FileValidate(0, 0);
}

TEST_F(ReelpaneScriptedGrabber, LastFrameAndOverlayCalls) {
    EXPECT_EQ(grabber.FFmpeg_GetLastFrame(nullptr, 16), 1);
    std::vector<std::uint8_t> buffer(16, 0xAB);
    EXPECT_EQ(grabber.FFmpeg_GetLastFrame(buffer.data(), 16), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(grabber.FFmpeg_SetOverlayMode(1, 500), 0);
    EXPECT_EQ(grabber.FFmpeg_GetOverlayState(), 0);
    LOGFONTW font{};
    font.lfHeight = 20;
    EXPECT_EQ(grabber.FFmpeg_DrawText(L"note", font, 100, 100), 0);
    grabber.FFmpeg_PutStyle(4);
    grabber.FFmpeg_OnLButtonDown(ui::MK_LBUTTON, 100, 100);
    grabber.FFmpeg_OnMouseMove(ui::MK_LBUTTON, 200, 150);
    grabber.FFmpeg_OnLButtonUp(0, 200, 150);
    EXPECT_EQ(grabber.FFmpeg_GetOverlayState(), 2);
    grabber.FFmpeg_Revoke();
    EXPECT_EQ(grabber.FFmpeg_GetOverlayState(), 1);
    grabber.FFmpeg_Clear();
    EXPECT_EQ(grabber.FFmpeg_GetOverlayState(), 0);
}

TEST(ReelpaneGrabber, MediaInfoPacksSecondsWidthAndHeight) {
    TempFolder dir;
    const auto file = dir / "clip.mp4";
    media::WriterOptions o;
    o.video.width = 320;
    o.video.height = 240;
    o.video.options = {{"preset", "ultrafast"}};
    o.maxVideoInFlight = 200;
    media::WriteError error{};
    std::string detail;
    auto writer = media::MediaWriter::Create(file, o, nullptr, error, detail);
    ASSERT_TRUE(writer) << detail;
    for (int i = 0; i < 75; ++i) {
        std::size_t stride = 0;
        auto picture = media::testing::MakePicture(320, 240, i, stride);
        writer->SubmitVideo(i * 40, std::move(picture), 320, 240, stride);
    }
    ASSERT_EQ(writer->Finish(), media::WriteError::None);
    CQuomCammerGrabber grabber;
    int seconds = -1, width = -1, height = -1;
    const std::int64_t packed = grabber.FFmpeg_MediaInfo(file.wstring().c_str(), &seconds, &width, &height);
    EXPECT_EQ(seconds, 3);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(packed, 3 | (std::int64_t{320} << 32) | (std::int64_t{240} << 48));
    seconds = width = height = -7;
    EXPECT_EQ(grabber.FFmpeg_MediaInfo((dir / "missing.mp4").wstring().c_str(), &seconds, &width, &height),
              0);
    EXPECT_EQ(seconds, -7);
    EXPECT_EQ(width, -7);
}

TEST(ReelpaneGrabber, RecordingTheSimulatedScannerWithItsMicrophone) {
    auto sim = MakeScanner();
    ASSERT_TRUE(sim);
    auto mic = std::make_shared<audio::SimulatedMicrophone>();
    Devices devices(sim, mic);
    HostWindow host;
    CQuomCammerGrabber grabber;
    grabber.FFmpeg_SetHwnd(host.GetHWND());
    grabber.FFmpeg_SetRect({0, 0, 640, 480});
    SetMessages(grabber);
    TempFolder dir;
    ASSERT_EQ(grabber.FFmpeg_Initialize((dir / "record.log").wstring().c_str()), 0);
    // A microphone that is not there fails the opening and leaves nothing open.
    EXPECT_NE(grabber.FFmpeg_OpenDevice(L"pid_a100", L"Headset"), 0);
    EXPECT_EQ(grabber.Mode(), 0);
    EXPECT_FALSE(sim->isRunning());
    grabber.SetRecordSize(1920, 1080);
    ASSERT_EQ(grabber.FFmpeg_OpenDevice(L"pid_a100", L"QUOM"), 0);
    host.onMessage = [&](HostWindow::Received& r) {
        if (r.message == kDevicePacket)
            grabber.FFmpeg_OnDevicePacket(r.packet->Take(), nullptr);
    };
    ASSERT_TRUE(WaitFor([&] { return host.Count(kDevicePacket) >= 3; }));
    const auto file = dir / "take.mp4";
    ASSERT_EQ(grabber.FFmpeg_StartRecord(file.wstring().c_str()), 0);
    const auto started = std::chrono::steady_clock::now();
    // Paused for a while in the middle: the file has no gap there.
    ASSERT_TRUE(WaitFor([&] { return host.Count(kProgress) >= 1; }, 15000));
    ASSERT_EQ(grabber.FFmpeg_PauseDevice(1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_EQ(grabber.FFmpeg_PauseDevice(0), 0);
    ASSERT_TRUE(WaitFor([&] { return host.Count(kProgress) >= 2; }, 15000));
    grabber.FFmpeg_StopRecord();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::int64_t recorded = grabber.RecordedFrames();
    grabber.FFmpeg_CloseDevice(0);
    grabber.FFmpeg_Deinitialize();
    EXPECT_FALSE(std::filesystem::exists(dir / "take.mp4.part"));
    const auto streams = ProbeStreams(file);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    // 1536 x 1152 fitted into the record size with its aspect.
    EXPECT_EQ(streams[0].at("width"), "1440");
    EXPECT_EQ(streams[0].at("height"), "1080");
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(recorded));
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    const auto video = PacketTimes(file, "v");
    ASSERT_FALSE(video.empty());
    EXPECT_DOUBLE_EQ(video.front(), 0.0);
    // The pause is not in the file: its pictures end two seconds before the recording's wall time
    // (a loaded machine may drop pictures, which only makes the file shorter).
    EXPECT_LT(video.back(), wall - 1.5);
}

} // namespace
