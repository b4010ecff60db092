// The device layer on the simulated scanner and a scripted camera: choosing devices, device loss,
// the extension unit's orders, the frame conversions.
#include "ReelpaneTestSupport.h"

#include "QuomCammerGrabber.h"
#include "QuomDShow.h"
#include "camera/JpegPreviewDecoder.h"

#include <gtest/gtest.h>

using namespace reelpane::testing;

namespace {

// Takes each buffer and does nothing with it: the tests that pass it judge the layer by return
// codes and state, not by delivered pictures.
QuomBufferCallback Ignore() {
    return [](QuomMajor, QuomSubtype, std::int64_t, int, int, const std::uint8_t*, std::size_t) {};
}

// Opening is all or nothing. The first two attempts fail on the camera and then on the microphone,
// and each must leave the layer closed before the third succeeds on the same object.
TEST(ReelpaneDevice, OpensByFragmentAndAMissingDeviceLeavesNothingOpen) {
    auto sim = MakeScanner();
    ASSERT_TRUE(sim);
    auto mic = std::make_shared<audio::SimulatedMicrophone>();
    Devices devices(sim, mic);
    QuomLog log;
    QuomDShow layer;
    layer.Initialise(&log);
    QuomVideoFormat video;
    QuomAudioFormat sound;
    // The product id in the device path, case-sensitive.
    EXPECT_EQ(layer.OpenDevice(Ignore(), {}, "pid_A100", video, "QUOM", sound, 0, 0), kQuomNoMatch);
    EXPECT_FALSE(layer.IsOpen());
    // The camera matches here but the sound device does not. The camera must not stay open on its
    // own, nor the scanner start.
    EXPECT_EQ(layer.OpenDevice(Ignore(), {}, "pid_a100", video, "Headset", sound, 0, 0), kQuomNoMatch);
    EXPECT_FALSE(layer.IsOpen());
    EXPECT_FALSE(sim->isRunning());
    // The device's own stream is taken whatever size was asked for.
    ASSERT_EQ(layer.OpenDevice(Ignore(), {}, "pid_a100", video, "QUOM", sound, 0, 0), 0);
    EXPECT_TRUE(layer.IsOpen());
    EXPECT_EQ(video.width, 1536);
    EXPECT_EQ(video.height, 1152);
    // Counted in 100 ns units, as DirectShow does, 400000 is 40 ms a picture, or 25 a second.
    EXPECT_EQ(video.frameInterval, 400000);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.sampleRate, 48000);
    EXPECT_EQ(sound.bitsPerSample, 16);
    ASSERT_EQ(layer.Run(), 0);
    EXPECT_TRUE(sim->isRunning());
    // Teardown both stops the stream and closes the device, with no separate stop call before it.
    layer.Teardown();
    EXPECT_FALSE(sim->isRunning());
    EXPECT_FALSE(layer.IsOpen());
    // Nothing open: no orders are sent.
    std::uint8_t order[5] = {0x7A, 0x40, 0xBD, 0xB2, 0xA7};
    EXPECT_EQ(layer.Set(19, order, 5), FFmpeg_NoDevice);
    EXPECT_FALSE(layer.SwitchIQ(1));
}

// A loss is reported in two ways: the callback given at opening runs once, and HandleEvents
// returns 2 once. Afterwards the layer still counts as set up, but it must send no more orders to
// the device.
TEST(ReelpaneDevice, ALostDeviceEndsInEventTwoAndSilencesTheRecordLight) {
    auto device = std::make_shared<ScriptedDevice>();
    Devices devices(device, nullptr);
    QuomLog log;
    QuomDShow layer;
    layer.Initialise(&log);
    QuomVideoFormat video;
    // Atomic, so the count holds whichever thread the loss callback runs on.
    std::atomic<int> notices{0};
    ASSERT_EQ(layer.OpenDevice_V2(
                  Ignore(), {}, [&] { ++notices; }, "pid_b200", video),
              0);
    ASSERT_EQ(layer.Run(), 0);
    EXPECT_EQ(layer.HandleEvents(), 0);
    layer.RecordLight(true);
    EXPECT_EQ(device->LastSet(19), (std::vector<std::uint8_t>{0x7A, 0x40, 0xBD, 0xB2, 0xA7}));
    // Forgets the order for switching the light on, so that the check for no commands below sees
    // only what is sent after the unplugging.
    device->ClearCommands();
    device->Unplug();
    EXPECT_EQ(notices.load(), 1);
    EXPECT_EQ(layer.HandleEvents(), 2);
    EXPECT_EQ(layer.HandleEvents(), 0); // drained
    layer.RecordLight(false);
    EXPECT_TRUE(device->Commands().empty());
    layer.Teardown();
    // The same value as for a loss but from another cause: the queued event was already drained
    // above, so this 2 comes from the layer being closed.
    EXPECT_EQ(layer.HandleEvents(), 2); // nothing open counts as lost
}

// Each grabber call is checked by the bytes that reach the scripted device: which control they
// went to, how long the payload is and how it begins. In these orders 0xA7 follows the last value
// byte, and the 256-byte ones are filled up with zeros.
TEST(ReelpaneDevice, OrdersOfTheExtensionUnit) {
    auto device = std::make_shared<ScriptedDevice>();
    // The scripted reply for control 14, which FFmpeg_GetDeviceStatus hands out below as its two
    // values, in this order.
    device->answers[14] = std::vector<std::uint8_t>{0x21, 0x07};
    Devices devices(device, nullptr);
    CQuomCammerGrabber grabber;
    HostWindow host;
    grabber.FFmpeg_SetHwnd(host.GetHWND());
    grabber.FFmpeg_SetRect({0, 0, 640, 480});
    ASSERT_EQ(grabber.FFmpeg_Initialize(nullptr), 0);
    // Initialising is not enough: with no device opened yet, the order is refused with a code.
    EXPECT_EQ(grabber.FFmpeg_SetExposure(1000), FFmpeg_NoDevice);
    ASSERT_EQ(grabber.FFmpeg_OpenDevice_V2(L"pid_b200"), 0);
    // Cut to the shorter of the two lengths, so a short or empty payload fails the comparison
    // instead of being read past its end.
    auto head = [](const std::vector<std::uint8_t>& v, std::size_t n) {
        return std::vector<std::uint8_t>(v.begin(), v.begin() + std::min(n, v.size()));
    };
    // One order: call sends it, control says where to look for it, length is the size of the whole
    // payload, and head holds just the leading bytes that are compared.
    struct Case {
        const char* what;
        std::function<void()> call;
        int control;
        std::size_t length;
        std::vector<std::uint8_t> head;
    };
    // Exposure travels low byte first after 0xB9: 0xB8 0x0B is 0x0BB8 = 3000 for an argument of
    // 1000, and 0xA0 0x0F is 0x0FA0 = 4000 for 0. Both fit 4000 minus the argument, so a larger
    // argument sends a smaller number.
    const std::vector<Case> cases = {
        {"exposure 1000",
         [&] { EXPECT_EQ(grabber.FFmpeg_SetExposure(1000), 0); },
         15,
         256,
         {0x7A, 0x30, 0xB9, 0xB8, 0x0B, 0xA7, 0x00}},
        {"exposure 0", [&] { grabber.FFmpeg_SetExposure(0); }, 15, 256, {0x7A, 0x30, 0xB9, 0xA0, 0x0F, 0xA7}},
        {"quality on",
         [&] { EXPECT_TRUE(grabber.FFmpeg_SwitchIQ(1)); },
         18,
         256,
         {0x7A, 0x90, 0x01, 0x00, 0xA7, 0x00}},
        {"quality 2 is off", [&] { grabber.FFmpeg_SwitchIQ(2); }, 18, 256, {0x7A, 0x90, 0x00, 0x00, 0xA7}},
        {"validate ok", [&] { grabber.FFmpeg_FileValidate(1, 0); }, 13, 5, {0x7A, 0x20, 0xA9, 0x00, 0xA7}},
        {"validate failed",
         [&] { grabber.FFmpeg_FileValidate(0, 0); },
         13,
         5,
         {0x7A, 0x30, 0xA9, 0x00, 0xA7}},
        {"still", [&] { EXPECT_EQ(grabber.FFmpeg_GetStillPic(), 0); }, 10, 5, {0x7A, 0x10, 0xA9, 0x00, 0xA7}},
        {"record light", [&] { grabber.Device().RecordLight(true); }, 19, 5, {0x7A, 0x40, 0xBD, 0xB2, 0xA7}},
    };
    for (const Case& c : cases) {
        // Several rows share a control, such as 15 for both exposures. Without clearing, a call
        // that sent nothing could pass on the order of the row before.
        device->ClearCommands();
        c.call();
        const auto sent = device->LastSet(c.control);
        EXPECT_EQ(sent.size(), c.length) << c.what;
        EXPECT_EQ(head(sent, c.head.size()), c.head) << c.what;
        // The zeros are checked from index 6 because the exposure orders have their 0xA7 at index
        // 5.
        if (c.length == 256) {
            EXPECT_TRUE(std::all_of(sent.begin() + 6, sent.end(), [](std::uint8_t b) { return b == 0; }))
                << c.what;
        }
    }
    int b0 = -1, b1 = -1;
    // Here 1 means success and 0 failure, the reverse of the calls that return 0 when all is well.
    EXPECT_EQ(grabber.FFmpeg_GetDeviceStatus(&b0, &b1), 1);
    EXPECT_EQ(b0, 0x21);
    EXPECT_EQ(b1, 0x07);
    // With its scripted answer gone, the read of control 14 fails.
    device->answers.erase(14);
    EXPECT_EQ(grabber.FFmpeg_GetDeviceStatus(&b0, &b1), 0);
    // The raw exchange: a read-back without a reply buffer reads into one of its own.
    device->answers[40] = {1, 2, 3, 4};
    std::uint8_t data[4] = {9, 9, 9, 9};
    std::uint8_t reply[4] = {};
    int replyLen = 4;
    EXPECT_EQ(grabber.FFmpeg_DeviceCommand(40, data, 4, reply, &replyLen, 1, 0), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(grabber.FFmpeg_DeviceCommand(40, data, 4, nullptr, &replyLen, 1, 0), 0);
    EXPECT_NE(grabber.FFmpeg_DeviceCommand(41, data, 4, nullptr, nullptr, 0, 1), 0);
    // Without a still pin a still cannot be asked for.
    device->stillPin = false;
    EXPECT_NE(grabber.FFmpeg_GetStillPic(), 0);
    grabber.FFmpeg_CloseDevice(0);
    grabber.FFmpeg_Deinitialize();
}

TEST(ReelpaneDevice, FrameConversions) {
    // The converters in the table share this signature. MJPEG is tested apart, since its function
    // also needs a decoder.
    struct Case {
        const char* what;
        std::function<int(const std::uint8_t*, std::size_t, int, int, std::uint8_t*)> convert;
        std::vector<std::uint8_t> in;
        int width, height;
        std::vector<std::uint8_t> out;
    };
    // YUY2 holds two pixels as Y U Y V. For red, Y 82, U 90, V 240 in video range: R = 1.164 * 66
    // + 1.596 * 112, about 255, while G and B come out near 0, so each pixel is 0, 0, 255 in BGR
    // order. The RGB inputs are stored bottom row first, so the rows change places but the bytes
    // within a pixel do not.
    const std::vector<Case> cases = {
        {"yuy2 black", ConvertYuy2ToBgr, {16, 128, 16, 128}, 2, 1, {0, 0, 0, 0, 0, 0}},
        {"yuy2 white", ConvertYuy2ToBgr, {235, 128, 235, 128}, 2, 1, {255, 255, 255, 255, 255, 255}},
        {"yuy2 red", ConvertYuy2ToBgr, {82, 90, 82, 240}, 2, 1, {0, 0, 255, 0, 0, 255}},
        {"rgb24 rows swap",
         ConvertRgb24ToBgr,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         2,
         2,
         {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"rgb32 drops the fourth byte",
         ConvertRgb32ToBgr,
         {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99},
         2,
         2,
         {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        // Filled with 0xEE, which is more than the tolerance of 2 away from every expected byte,
        // so a byte the converter leaves unwritten is noticed.
        std::vector<std::uint8_t> out(c.out.size(), 0xEE);
        ASSERT_EQ(c.convert(c.in.data(), c.in.size(), c.width, c.height, out.data()), 0) << c.what;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.out[i], 2) << c.what << " byte " << i;
    }
    std::uint8_t out[12];
    EXPECT_NE(ConvertYuy2ToBgr(cases[0].in.data(), 3, 2, 1, out), 0); // short buffer
    // These two checks pick their input by position: row 0 is YUY2 and needs 4 bytes for 2 x 1,
    // row 3 is RGB24 and needs 12 for 2 x 2. Keep the indices in step when rows are added or
    // moved.
    EXPECT_NE(ConvertRgb24ToBgr(cases[3].in.data(), 11, 2, 2, out), 0);
    // MJPEG through the kept decoder: a good sample, a broken one, one of another size.
    camera::JpegPreviewDecoder decoder;
    // The colour is given as blue, green, red, as the checks on bgr show; JPEG is lossy, hence the
    // tolerance of 3.
    const auto jpeg = SolidJpeg(64, 48, 10, 200, 30);
    std::vector<std::uint8_t> bgr(64 * 48 * 3);
    ASSERT_EQ(ConvertMjpgToBgr(decoder, jpeg.data(), jpeg.size(), 64, 48, bgr.data()), 0);
    EXPECT_NEAR(bgr[0], 10, 3);
    EXPECT_NEAR(bgr[1], 200, 3);
    EXPECT_NEAR(bgr[2], 30, 3);
    const std::vector<std::uint8_t> junk(500, 0x11);
    // One decoder serves all three samples. Junk is refused as it is sent in, while a sound
    // picture of the wrong size gets the receive code, even straight after the junk.
    EXPECT_EQ(ConvertMjpgToBgr(decoder, junk.data(), junk.size(), 64, 48, bgr.data()), FFmpeg_DecoderSend);
    EXPECT_EQ(ConvertMjpgToBgr(decoder, jpeg.data(), jpeg.size(), 32, 24, bgr.data()), FFmpeg_DecoderReceive);
}

} // namespace
