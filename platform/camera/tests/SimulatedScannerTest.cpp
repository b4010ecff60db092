// The simulated scanner answers the extension-unit commands as the device does, and sends its
// preview frames and still pairs by its device family.
#include "camera/sim/SimulatedScanner.h"

#include "booksim/LaserCalibration.h"
#include "common/ExtenUnitProtocol.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

namespace xu = ExtenUnitProtocol;
using camera::kOk;
using camera::sim::SimFault;
using camera::sim::SimulatedScanner;
using camera::sim::SimulatorConfig;
using Buffer = std::vector<std::uint8_t>;

// Builds the configuration the scanner tests share, differing only in profile. A failed load is
// reported with EXPECT, since ASSERT needs a void function; the product data then stays at its
// default and the test runs on. The 300 ms hang is the delay that the hanging-command test
// measures.
SimulatorConfig configFor(const std::string& profile) {
    std::string error;
    auto data =
        camera::sim::loadProductData(std::string(LEAFSCAN_SOURCE_DIR) + "/config/productdata.ini", &error);
    EXPECT_TRUE(data) << error;
    SimulatorConfig cfg;
    if (data)
        cfg.product = *data;
    cfg.profile = profile;
    cfg.scene.noiseSigma = 1;
    cfg.previewFps = 10;
    cfg.hangMs = 300;
    cfg.validateWaitMs = 3000;
    return cfg;
}

// Pads the head with zeros to the full length: frame(5, {0x7A}) gives 7A 00 00 00 00. The head
// must not be longer than len, because the copy does not check.
Buffer frame(std::size_t len, std::initializer_list<std::uint8_t> head) {
    Buffer b(len, 0);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

// Takes the buffer by value, so anything the scanner writes into it is lost. Tests that read the
// answer from the same buffer call extensionSet directly.
int set(SimulatedScanner& s, int control, Buffer b) {
    return s.extensionSet(control, b.data(), b.size());
}

// Shrinks the still pictures so that a pair renders quickly in the tests.
void smallStills(SimulatedScanner& s) {
    // Width and height go high byte first in bytes 3 to 6: 03 20 is 800 and 02 58 is 600. A failed
    // ASSERT in this helper leaves only the helper, and the calling test continues.
    ASSERT_EQ(set(s, xu::XU_STILL_RESOLUTION, frame(8, {0x7A, 0x21, 0x00, 0x03, 0x20, 0x02, 0x58, 0xA7})),
              kOk);
    ASSERT_EQ(s.stillWidth(), 800);
    ASSERT_EQ(s.stillHeight(), 600);
}

// Without a usable pair of quotes the text runs from byte 2 to the first zero, so the reply must
// hold at least two bytes.
std::string versionText(const Buffer& r) {
    // Between the first and the second double quote, unless the first stands at byte 0.
    const auto a = std::find(r.begin(), r.end(), '"');
    // The search for the second quote starts one past the first, which is valid only when a first
    // one was found.
    const auto b = a == r.end() ? r.end() : std::find(a + 1, r.end(), '"');
    if (a == r.begin() || b == r.end())
        return std::string(r.begin() + 2, std::find(r.begin() + 2, r.end(), 0));
    return std::string(a + 1, b);
}

TEST(SimulatedScanner, AnswersTheIdentityCommands) {
    SimulatedScanner s(configFor("line-a"));
    EXPECT_EQ(s.family(), 2);
    EXPECT_EQ(s.stillWidth(), 4608);

    Buffer v = frame(64, {0x7A, 0x10});
    ASSERT_EQ(s.extensionSet(xu::XU_FW_VERSION, v.data(), v.size()), kOk);
    Buffer reply(64, 0);
    ASSERT_EQ(s.extensionGet(xu::XU_FW_VERSION, reply.data(), reply.size()), kOk);
    EXPECT_EQ(versionText(reply), s.profile().firmwareVersion);

    // The identifier comes after its request; without one this firmware line says it has none.
    Buffer id = frame(21, {0x7A, 0x30, 0x00, 0x10, 0xA7});
    ASSERT_EQ(s.extensionGet(xu::XU_DEVICE_ID, id.data(), id.size()), kOk);
    EXPECT_EQ(std::string(id.begin() + 5, id.begin() + 21), "FFFFFFFFFFFFFFFF");
    ASSERT_EQ(set(s, xu::XU_DEVICE_ID, frame(21, {0x7A, 0xFF, 0x00, 0x10, 0xA7})), kOk);
    // The frame is built again because the previous read wrote its answer over it.
    id = frame(21, {0x7A, 0x30, 0x00, 0x10, 0xA7});
    ASSERT_EQ(s.extensionGet(xu::XU_DEVICE_ID, id.data(), id.size()), kOk);
    EXPECT_EQ(std::string(id.begin() + 5, id.begin() + 21), s.profile().deviceId);
    // A 255-byte read needs no request frame in the buffer, unlike the 21-byte one, and also puts
    // the identifier at byte 5.
    Buffer head(255, 0);
    ASSERT_EQ(s.extensionGet(xu::XU_DEVICE_ID, head.data(), head.size()), kOk);
    EXPECT_EQ(head[5], std::uint8_t(s.profile().deviceId[0]));
    EXPECT_EQ(head[6], std::uint8_t(s.profile().deviceId[1]));

    // Both lengths must give the same flag. Reading it as a C string relies on a zero byte after
    // the text.
    for (std::size_t len : {std::size_t(64), std::size_t(256)}) {
        Buffer flag(len, 0);
        ASSERT_EQ(s.extensionGet(xu::XU_PROD_TYPE, flag.data(), flag.size()), kOk);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(flag.data())), s.profile().modelFlag);
    }
    Buffer probe(1, 0);
    ASSERT_EQ(s.extensionGet(xu::XU_PROBE27, probe.data(), probe.size()), kOk);
    EXPECT_NE(probe[0], 0);
}

TEST(SimulatedScanner, LineOfRowsThreeToNineAnswersTheIdentifierUnasked) {
    SimulatedScanner s(configFor("fw-1432"));
    EXPECT_EQ(s.family(), 1);
    EXPECT_EQ(s.stillWidth(), 4320);
    // No request is sent on XU_DEVICE_ID before this read; line-a would answer sixteen F
    // characters here.
    Buffer id = frame(21, {0x7A, 0x30, 0x00, 0x10, 0xA7});
    ASSERT_EQ(s.extensionGet(xu::XU_DEVICE_ID, id.data(), id.size()), kOk);
    EXPECT_EQ(std::string(id.begin() + 5, id.begin() + 21), s.profile().deviceId);
}

TEST(SimulatedScanner, SettingsCommandsChangeTheDevice) {
    SimulatedScanner s(configFor("line-a"));
    ASSERT_EQ(set(s, xu::XU_RECORD_LIGHT, frame(5, {0x7A, 0x40, 0xBD, 0xB2, 0xA7})), kOk);
    // Byte 2 carries the focus type and byte 3 the position, which the statistics below show as 2
    // and 0x37. The next command uses the same control at 256 bytes for the IQ switch.
    ASSERT_EQ(set(s, xu::XU_FOCUS_IQ, frame(6, {0x7A, 0x21, 0x02, 0x37, 0x00, 0xA7})), kOk);
    ASSERT_EQ(set(s, xu::XU_FOCUS_IQ, frame(256, {0x7A, 0x90, 0x01, 0x00, 0xA7})), kOk);
    ASSERT_EQ(set(s, xu::XU_EXPOSURE, frame(5, {0x7A, 0x10, 0x05, 0x02, 0x06})), kOk);
    // The exposure value goes low byte first, so 34 12 is 0x1234, the opposite order to the still
    // resolution.
    ASSERT_EQ(set(s, xu::XU_EXPOSURE, frame(256, {0x7A, 0x30, 0xB9, 0x34, 0x12, 0xA7})), kOk);
    ASSERT_EQ(set(s, xu::XU_POWER_FREQUENCY, frame(4, {0x7A, 0x20, 0xB8, 0xA7})), kOk);
    ASSERT_EQ(set(s, xu::XU_FW_UPDATE, frame(6, {0x7A, 0x01, 0xB8, 0x0B, 0x32, 0xA7})), kOk);
    // The year goes high byte first: 07 EA is 2026. Month, day, hour, minute and second follow as
    // one byte each.
    Buffer time = frame(256, {0x7A, 0x30, 0xC3, 0x07, 0xEA, 12, 19, 3, 30, 5, 0xA7});
    ASSERT_EQ(s.extensionSet(xu::XU_DEVICE_TIME, time.data(), time.size()), kOk);
    Buffer back(256, 0);
    ASSERT_EQ(s.extensionGet(xu::XU_DEVICE_TIME, back.data(), back.size()), kOk);
    // The whole 256-byte frame has to come back, head and padding included.
    EXPECT_EQ(back, time);

    const auto st = s.stats();
    EXPECT_TRUE(st.recordLight);
    EXPECT_EQ(st.focusType, 2);
    EXPECT_EQ(st.focusPosition, 0x37);
    EXPECT_TRUE(st.iqSwitch);
    EXPECT_EQ(st.exposureAuto, 1);
    EXPECT_EQ(st.exposureA, 5);
    EXPECT_EQ(st.exposureB, 6);
    EXPECT_EQ(st.exposureValue, 0x1234);
    EXPECT_EQ(st.powerFrequencyHz, 60);
    EXPECT_TRUE(st.buzzer);
    EXPECT_EQ(st.deviceTime, (std::array<int, 6>{2026, 12, 19, 3, 30, 5}));

    // The query carries 0 in byte 2, so the 1 read there comes from the device and is not an echo.
    // The buzzer query below does the same with byte 1.
    Buffer iq = frame(5, {0x7A, 0x90, 0x00, 0x00, 0xA7});
    ASSERT_EQ(s.extensionGet(xu::XU_FOCUS_IQ, iq.data(), iq.size()), kOk);
    EXPECT_EQ(iq[2], 1);
    Buffer buzzer = frame(6, {0x7A, 0x00, 0xB8, 0x0B, 0x32, 0xA7});
    ASSERT_EQ(s.extensionGet(xu::XU_FW_UPDATE, buzzer.data(), buzzer.size()), kOk);
    EXPECT_EQ(buzzer[1], 1);

    for (const bool on : {true, false}) {
        // One buffer serves for setting and reading back. Its first byte was 0x7A and its third
        // 0x9E, so 0x14 and 0x10 or 0x00 show that the device wrote the answer.
        Buffer key = frame(256, {0x7A, 0x10, 0x9E, std::uint8_t(on), 0xA7});
        ASSERT_EQ(s.extensionSet(xu::XU_KEY_SNAPSHOT, key.data(), key.size()), kOk);
        ASSERT_EQ(s.extensionGet(xu::XU_KEY_SNAPSHOT, key.data(), key.size()), kOk);
        EXPECT_EQ(key[0], 0x14);
        EXPECT_EQ(key[1], 0x10);
        EXPECT_EQ(key[2], on ? 0x10 : 0x00);
    }
}

TEST(SimulatedScanner, FamilyZeroTakesTheBuzzerOnItsOwnControl) {
    SimulatedScanner s(configFor("family0"));
    ASSERT_EQ(s.family(), 0);
    // The same frame is accepted on this control by line-a in the settings test; family 0 takes
    // the buzzer on XU_FW_VERSION in a 30-byte frame instead.
    EXPECT_EQ(set(s, xu::XU_FW_UPDATE, frame(6, {0x7A, 0x01, 0xB8, 0x0B, 0x32, 0xA7})),
              camera::kErrNotSupported);
    ASSERT_EQ(set(s, xu::XU_FW_VERSION, frame(30, {0x7A, 0x40, 0x00, 0x32, 0xFA})), kOk);
    // The query is set first and its answer then read into the same buffer, where byte 2 changes
    // from 0xBD to 1.
    Buffer q = frame(30, {0x7A, 0x80, 0xBD, 0xB2, 0xA7});
    ASSERT_EQ(s.extensionSet(xu::XU_FW_VERSION, q.data(), q.size()), kOk);
    ASSERT_EQ(s.extensionGet(xu::XU_FW_VERSION, q.data(), q.size()), kOk);
    EXPECT_EQ(q[2], 1);
}

TEST(SimulatedScanner, RefusesWhatNoDeviceAnswers) {
    SimulatedScanner s(configFor("line-a"));
    // One scanner serves all the rows, so a refused call must also leave no state behind. The
    // laser and firmware rows depend on no earlier row having opened a transfer. The resolution
    // row asks for 16 x 16.
    const struct {
        const char* name;
        bool isSet;
        int control;
        Buffer data;
        int expected;
    } cases[] = {
        {"unknown control", true, 42, frame(5, {0x7A}), camera::kErrNotSupported},
        {"still request of wrong length", true, xu::XU_STILL_PIC, frame(6, {0x7A, 0x10, 0xA9, 0x00, 0xA7}),
         camera::kErrInvalidArg},
        {"validate with other bytes", true, xu::XU_FILE_VALIDATE, frame(5, {0x7A, 0x99, 0xA9, 0x00, 0xA7}),
         camera::kErrInvalidArg},
        {"still resolution too small", true, xu::XU_STILL_RESOLUTION,
         frame(8, {0x7A, 0x21, 0x00, 0x00, 0x10, 0x00, 0x10, 0xA7}), camera::kErrInvalidArg},
        {"laser block before any request", false, xu::XU_LASER_DATA, frame(1024, {0x55, 0x66}),
         camera::kErrFailed},
        {"identifier read without its frame", false, xu::XU_DEVICE_ID, frame(21, {0x01}),
         camera::kErrInvalidArg},
        {"firmware data before the start frame", true, xu::XU_FW_UPDATE,
         frame(4096, {0x00, 0x30, 0x00, 0x01, 0x0F, 0xF9, 0x01}), camera::kErrFailed},
    };
    for (const auto& c : cases) {
        // The call works on a copy, so the original row can show whether a refusal touched the
        // buffer.
        Buffer b = c.data;
        const int r = c.isSet ? s.extensionSet(c.control, b.data(), b.size())
                              : s.extensionGet(c.control, b.data(), b.size());
        EXPECT_EQ(r, c.expected) << c.name;
        EXPECT_EQ(b, c.data) << c.name << ": a refused call leaves the buffer as it was";
    }
}

TEST(SimulatedScanner, DeliversItsLaserCalibrationInBlocks) {
    // The same calibration must arrive whether the host reads with the short or the long block,
    // each time from a new scanner.
    for (const std::size_t block : {std::size_t(1024), std::size_t(4096)}) {
        SimulatedScanner s(configFor("line-a"));
        // The transfer has two stages on one control: 0x10 asks for the size, which the next read
        // returns, and 0x20 then opens the data.
        ASSERT_EQ(set(s, xu::XU_LASER_DATA, frame(block, {0x00, 0x10})), kOk);
        Buffer size(block, 0);
        ASSERT_EQ(s.extensionGet(xu::XU_LASER_DATA, size.data(), size.size()), kOk);
        // The size comes low byte first. Checking it against the constant before the loop keeps a
        // wrong size from driving the reads.
        const std::size_t total = size[0] + 256u * size[1];
        ASSERT_EQ(total, xu::kLaserDataSize);
        ASSERT_EQ(set(s, xu::XU_LASER_DATA, frame(block, {0x00, 0x20})), kOk);
        Buffer all;
        // No offset is sent: each read continues where the last one stopped, and the last is
        // shortened to what is left. With blocks of 1024, a total of 2500 would be read as 1024,
        // 1024 and 452.
        for (std::size_t left = total; left > 0;) {
            Buffer b(std::min(left, block), 0);
            ASSERT_EQ(s.extensionGet(xu::XU_LASER_DATA, b.data(), b.size()), kOk);
            all.insert(all.end(), b.begin(), b.end());
            left -= b.size();
        }
        EXPECT_EQ(all, s.laserCalibration());
        std::string error;
        const auto cal = booksim::parseLaserCalibration(all, &error);
        ASSERT_TRUE(cal) << error;
        EXPECT_EQ(cal->sections[0].captureSize, cv::Size(4608, 3456));
    }
}

TEST(SimulatedScanner, DeviceWithoutLaserReportsNoCalibration) {
    SimulatedScanner s(configFor("fw-48m"));
    ASSERT_EQ(set(s, xu::XU_LASER_DATA, frame(1024, {0x00, 0x10})), kOk);
    // The fill makes a missing answer visible: an untouched buffer would give 0xEE + 256 * 0xEE =
    // 61166 instead of 0.
    Buffer size(1024, 0xEE);
    ASSERT_EQ(s.extensionGet(xu::XU_LASER_DATA, size.data(), size.size()), kOk);
    EXPECT_EQ(size[0] + 256 * size[1], 0);
}

// The host's side of a firmware transfer: start, data frames, CRC, answer, install.
struct FirmwareHost {
    // Held by reference, so the scanner must outlive the host and keeps its state from one
    // transfer to the next.
    SimulatedScanner& s;
    // Returns 0 when the device accepts the CRC and takes the install order, and 1 when it rejects
    // the CRC and takes the redo order. -1 means a refused data frame, -2 a failed CRC exchange,
    // -3 a refused final order. The CRC is a separate argument so that a test can send a wrong
    // one.
    int send(const Buffer& file, std::uint32_t crc) {
        Buffer f = frame(4096, {0x30, 0x20, 0x00, 0x01, 0x0F, 0xF9, 0x01});
        // The results of the start exchange are not checked here. A device that has not taken the
        // start refuses data with kErrFailed, which send reports as -1.
        s.extensionSet(xu::XU_FW_UPDATE, f.data(), f.size());
        s.extensionGet(xu::XU_FW_UPDATE, f.data(), f.size());
        std::fill(f.begin(), f.end(), 0);
        std::size_t left = file.size(), at = 0;
        while (left > 0) {
            const std::size_t n = std::min(left, xu::kFwDataPerFrame);
            // The comparison is strict, so a remainder that exactly fills a frame still goes out
            // as the last frame, the only kind that states its length.
            if (left > xu::kFwDataPerFrame) {
                std::copy(xu::kFwData.begin(), xu::kFwData.end(), f.begin());
            } else {
                // The last frame has the low length byte at 0 and the high one at 2: 300 bytes
                // give 2C 30 01 00.
                f[0] = std::uint8_t(n & 0xFF);
                f[1] = 0x30;
                f[2] = std::uint8_t(n >> 8);
                f[3] = 0x00;
            }
            // The data follows a 7-byte head, so a frame of 4096 has room for at most 4089. The
            // buffer is not cleared between frames; a short last frame has older bytes behind its
            // data, and its stated length marks where they begin.
            std::copy(file.begin() + long(at), file.begin() + long(at + n), f.begin() + 7);
            if (s.extensionSet(xu::XU_FW_UPDATE, f.data(), f.size()) != kOk)
                return -1;
            at += n;
            left -= n;
        }
        // The CRC goes high byte first in bytes 4 to 7: 0xCBF43926 is sent as CB F4 39 26.
        Buffer c = frame(4096, {0x7A, 0x10, 0x1F, 0xFF, std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                                std::uint8_t(crc >> 8), std::uint8_t(crc)});
        if (s.extensionSet(xu::XU_FW_UPDATE, c.data(), c.size()) != kOk ||
            s.extensionGet(xu::XU_FW_UPDATE, c.data(), c.size()) != kOk)
            return -2;
        // The answer has replaced the CRC frame in c; only as many bytes as the accepted pattern
        // has are compared.
        const bool accepted = std::equal(xu::kFwCrcAccepted.begin(), xu::kFwCrcAccepted.end(), c.begin());
        const auto& order = accepted ? xu::kFwInstall : xu::kFwRedo;
        std::copy(order.begin(), order.end(), c.begin());
        if (s.extensionSet(xu::XU_FW_UPDATE, c.data(), c.size()) != kOk)
            return -3;
        return accepted ? 0 : 1;
    }
};

TEST(SimulatedScanner, TakesAFirmwareUpdateAndChecksItsCrc) {
    SimulatedScanner s(configFor("line-a"));
    // 4090 is one byte more than fits behind the head of a 4096-byte frame, so the file needs more
    // than one frame and uses both branches of the sender.
    Buffer file(4090);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = std::uint8_t(i * 7 + 3);
    const std::uint32_t crc = xu::Crc32(0, file.data(), file.size());
    FirmwareHost host{s};
    // Flipping the lowest bit is enough for a mismatch. The three transfers share one device, so a
    // redo order must leave it ready for a new start.
    EXPECT_EQ(host.send(file, crc ^ 1), 1) << "a wrong CRC is answered with a mismatch";
    EXPECT_FALSE(s.stats().firmwareInstalled);
    EXPECT_EQ(s.stats().firmwareRedos, 1);
    // The fault applies to one check only: the next transfer sends the same file and CRC and
    // succeeds.
    s.injectFault(SimFault::FirmwareCrcMismatch);
    EXPECT_EQ(host.send(file, crc), 1) << "the device can fail the check on its own";
    EXPECT_EQ(host.send(file, crc), 0);
    const auto st = s.stats();
    EXPECT_TRUE(st.firmwareInstalled);
    // Counts the bytes of one file, not the 12270 of all three transfers.
    EXPECT_EQ(st.firmwareBytes, 4090u);
    EXPECT_EQ(st.firmwareCrcChecks, 3);
    Buffer q = frame(4096, {0x7A, 0x50, 0x1F, 0xFF, 0xA7});
    EXPECT_EQ(s.extensionGet(xu::XU_FW_UPDATE, q.data(), q.size()), kOk);
    // The CRC of the standard check string.
    const char* check = "123456789";
    // Pins the function to the well-known CRC-32 value; the transfers alone would not notice if
    // both sides computed the same wrong sum.
    EXPECT_EQ(xu::Crc32(0, reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
}

// Collects what the scanner sends, with the mutex guarding every list because the sinks may run
// while the test thread reads. The sinks capture this, so the object must stay in place and alive
// while the scanner can still call them.
struct Receiver {
    std::mutex m;
    std::vector<Buffer> stills, previews;
    std::vector<camera::DeviceEventKind> events;
    void attach(SimulatedScanner& s) {
        s.setStillSink([this](const std::uint8_t* d, std::size_t n) {
            std::lock_guard lock(m);
            stills.emplace_back(d, d + n);
        });
        s.setPreviewSink([this](const std::uint8_t* d, std::size_t n) {
            std::lock_guard lock(m);
            // Keeps the first eight frames, which bounds the memory of a long run and leaves the
            // early frames at fixed indexes.
            if (previews.size() < 8)
                previews.emplace_back(d, d + n);
        });
        s.setEventSink([this](const camera::DeviceEvent& e) {
            std::lock_guard lock(m);
            events.push_back(e.kind);
        });
    }
};

// Decodes the whole picture. Bytes that can't be decoded give 0 x 0, so a comparison fails instead
// of the helper.
cv::Size jpegSize(const Buffer& b) {
    const cv::Mat m = cv::imdecode(b, cv::IMREAD_COLOR);
    return m.empty() ? cv::Size() : m.size();
}

// Looks only at the first three bytes, so the short made-up pictures of the prepared-pair test
// pass although they hold no image.
bool isJpeg(const Buffer& b) {
    return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

TEST(SimulatedScanner, StreamsMjpegPreviewAtItsOneSize) {
    SimulatedScanner s(configFor("line-a"));
    Receiver r;
    r.attach(s);
    EXPECT_FALSE(s.start(640, 480));
    // Armed before the start so that it hits the very first frame, which the check on previews[0]
    // relies on.
    s.injectFault(SimFault::PreviewNotJpeg);
    ASSERT_TRUE(s.start(1536, 1152));
    ASSERT_TRUE(s.waitForPreviewFrames(3, 60000));
    // Stopping comes before taking the lock: if stop waits for a running sink, that sink must
    // still be able to get r.m.
    s.stop();
    std::lock_guard lock(r.m);
    ASSERT_GE(r.previews.size(), 3u);
    EXPECT_FALSE(isJpeg(r.previews[0])) << "the fault spoils the next frame";
    EXPECT_EQ(jpegSize(r.previews[1]), cv::Size(1536, 1152));
    EXPECT_EQ(jpegSize(r.previews[2]), cv::Size(1536, 1152));
}

// Families 1 and higher: the scan picture at the still width, then a 1536-wide laser picture.
TEST(SimulatedScanner, SendsStillPairsOfTheNewerFamilies) {
    SimulatedScanner s(configFor("line-a"));
    smallStills(s);
    Receiver r;
    r.attach(s);
    ASSERT_TRUE(s.start(1536, 1152));
    ASSERT_EQ(set(s, xu::XU_STILL_PIC, Buffer(xu::kStillPicRequest.begin(), xu::kStillPicRequest.end())),
              kOk);
    // The wait counts pairs in total, not since the last call. Waiting before the next fault is
    // armed ties each fault to one known pair.
    ASSERT_TRUE(s.waitForPairs(1, 60000));
    s.injectFault(SimFault::BrokenPair);
    ASSERT_EQ(set(s, xu::XU_STILL_PIC, Buffer(xu::kStillPicRequest.begin(), xu::kStillPicRequest.end())),
              kOk);
    ASSERT_TRUE(s.waitForPairs(2, 60000));
    s.injectFault(SimFault::StillNotJpeg);
    ASSERT_EQ(set(s, xu::XU_STILL_PIC, Buffer(xu::kStillPicRequest.begin(), xu::kStillPicRequest.end())),
              kOk);
    ASSERT_TRUE(s.waitForPairs(3, 60000));
    s.stop();
    std::lock_guard lock(r.m);
    // Pair p stands at 2p and 2p + 1, so the count must be right before the indexes below mean
    // anything.
    ASSERT_EQ(r.stills.size(), 6u);
    EXPECT_EQ(jpegSize(r.stills[0]), cv::Size(800, 600));
    EXPECT_EQ(jpegSize(r.stills[1]), cv::Size(1536, 1152));
    EXPECT_EQ(jpegSize(r.stills[2]), cv::Size(800, 600));
    EXPECT_EQ(jpegSize(r.stills[3]), cv::Size(800, 600)) << "a broken pair repeats the scan picture";
    EXPECT_FALSE(isJpeg(r.stills[4]));
    EXPECT_EQ(jpegSize(r.stills[5]).width, 1536);
    EXPECT_EQ(s.stats().stillRequests, 3);
}

// Pairs made beforehand go out in their order, byte for byte, one per request; then the scene again.
TEST(SimulatedScanner, SendsPreparedStillPairsInOrderBeforeCapturingTheSceneAgain) {
    SimulatedScanner s(configFor("line-a"));
    smallStills(s);
    Receiver r;
    r.attach(s);
    // The four buffers differ in length and in their fourth byte, so a swapped or repeated picture
    // can't go unnoticed.
    const Buffer a1 = frame(300, {0xFF, 0xD8, 0xFF, 1}), a2 = frame(200, {0xFF, 0xD8, 0xFF, 2});
    const Buffer b1 = frame(310, {0xFF, 0xD8, 0xFF, 3}), b2 = frame(210, {0xFF, 0xD8, 0xFF, 4});
    s.queuePreparedStills(a1, a2);
    s.queuePreparedStills(b1, b2);
    EXPECT_EQ(s.preparedStillsLeft(), 2u);
    ASSERT_TRUE(s.start(1536, 1152));
    const Buffer request(xu::kStillPicRequest.begin(), xu::kStillPicRequest.end());
    ASSERT_EQ(set(s, xu::XU_STILL_PIC, request), kOk);
    ASSERT_TRUE(s.waitForPairs(1, 60000));
    EXPECT_EQ(s.preparedStillsLeft(), 1u);
    s.injectFault(SimFault::StillNotJpeg);
    ASSERT_EQ(set(s, xu::XU_STILL_PIC, request), kOk);
    ASSERT_TRUE(s.waitForPairs(2, 60000));
    EXPECT_EQ(s.preparedStillsLeft(), 0u);
    ASSERT_EQ(set(s, xu::XU_STILL_PIC, request), kOk);
    ASSERT_TRUE(s.waitForPairs(3, 60000));
    s.stop();
    std::lock_guard lock(r.m);
    ASSERT_EQ(r.stills.size(), 6u);
    EXPECT_EQ(r.stills[0], a1);
    EXPECT_EQ(r.stills[1], a2);
    EXPECT_FALSE(isJpeg(r.stills[2])) << "an armed fault applies to a prepared pair";
    // The spoiled picture keeps its length, and its partner b2 below arrives unchanged.
    EXPECT_EQ(r.stills[2].size(), b1.size());
    EXPECT_EQ(r.stills[3], b2);
    EXPECT_EQ(jpegSize(r.stills[4]), cv::Size(800, 600)) << "the scene once the queue is empty";
    EXPECT_EQ(jpegSize(r.stills[5]), cv::Size(1536, 1152));
}

// Family 0: both lengths announced on control 11, and a validate order for every pair.
TEST(SimulatedScanner, OlderFamilyAnnouncesSizesAndWaitsForTheValidateOrder) {
    SimulatedScanner s(configFor("family0"));
    smallStills(s);
    std::mutex m;
    // Each entry pairs the length of a received picture with the two lengths announced at that
    // moment, the larger picture's first.
    std::vector<std::pair<std::size_t, std::array<std::uint32_t, 2>>> seen;
    // The sink calls back into the scanner for the sizes and the validate order, so the scanner
    // must accept commands while it is delivering a still.
    s.setStillSink([&](const std::uint8_t*, std::size_t n) {
        Buffer sizes = frame(256, {0x7A, 0x10, 0xA9, 0x00, 0xA7});
        ASSERT_EQ(s.extensionGet(xu::XU_STILL_SIZE, sizes.data(), sizes.size()), kOk);
        // Each length is four bytes, low byte first: 10 27 00 00 is 10000. The top byte is cast
        // before its shift because a value of 0x80 or more would not fit a signed int.
        const std::uint32_t big = sizes[0] | sizes[1] << 8 | sizes[2] << 16 | std::uint32_t(sizes[3]) << 24;
        const std::uint32_t small = sizes[4] | sizes[5] << 8 | sizes[6] << 16 | std::uint32_t(sizes[7]) << 24;
        std::lock_guard lock(m);
        seen.push_back({n, {big, small}});
        if (n != big) { // the host judges the pair once its second picture is in
            const bool ok = n == small;
            Buffer v(ok ? xu::kValidateOk.begin() : xu::kValidateFail.begin(),
                     ok ? xu::kValidateOk.end() : xu::kValidateFail.end());
            s.extensionSet(xu::XU_FILE_VALIDATE, v.data(), v.size());
        }
    });
    ASSERT_TRUE(s.start(1536, 1152));
    ASSERT_EQ(set(s, xu::XU_STILL_PIC, Buffer(xu::kStillPicRequest.begin(), xu::kStillPicRequest.end())),
              kOk);
    // Armed without waiting for the first pair, so the second request may arrive while that pair
    // is still under way; both must be served.
    s.injectFault(SimFault::BrokenPair);
    ASSERT_EQ(set(s, xu::XU_STILL_PIC, Buffer(xu::kStillPicRequest.begin(), xu::kStillPicRequest.end())),
              kOk);
    ASSERT_TRUE(s.waitForPairs(2, 60000));
    s.stop();
    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 4u);
    // Which pair the fault hits depends on when the device takes it; one pair is whole, one broken.
    int whole = 0, broken = 0;
    for (std::size_t p = 0; p < 2; ++p) {
        const auto& first = seen[2 * p];
        const auto& second = seen[2 * p + 1];
        EXPECT_EQ(first.first, first.second[0]);
        // A whole pair has a second picture of the announced small length. A broken one matches
        // neither announced length, which is also what made the sink send the fail order.
        if (second.first == second.second[1])
            ++whole;
        else if (second.first != second.second[0])
            ++broken;
    }
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(s.stats().validateOk, 1);
    EXPECT_EQ(s.stats().validateFail, 1);
}

TEST(SimulatedScanner, SnapshotKeySendsAPairOnlyWhileItsSwitchIsOn) {
    SimulatedScanner s(configFor("line-a"));
    smallStills(s);
    Receiver r;
    r.attach(s);
    ASSERT_TRUE(s.start(1536, 1152));
    // This press comes before the switch is set, so it gives an event but no pictures. The second
    // press gives both, hence two events but only one pair.
    s.pressSnapshotKey();
    ASSERT_EQ(set(s, xu::XU_KEY_SNAPSHOT, frame(256, {0x7A, 0x10, 0x9E, 0x01, 0xA7})), kOk);
    s.pressSnapshotKey();
    ASSERT_TRUE(s.waitForPairs(1, 60000));
    s.stop();
    std::lock_guard lock(r.m);
    EXPECT_EQ(r.stills.size(), 2u);
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), camera::DeviceEventKind::SnapshotKey), 2);
    EXPECT_EQ(s.stats().stillRequests, 0) << "the pair came unasked";
}

TEST(SimulatedScanner, HangingCommandAnswersLateAndUnpluggedDeviceNotAtAll) {
    SimulatedScanner s(configFor("line-a"));
    // The hang delays one command and does not fail it: the read still returns kOk, no sooner than
    // the configured 300 ms.
    s.injectFault(SimFault::CommandHang);
    Buffer flag(64, 0);
    // A steady clock is used because a change of the system time must not affect the measured
    // delay.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.extensionGet(xu::XU_PROD_TYPE, flag.data(), flag.size()), kOk);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    Receiver r;
    r.attach(s);
    s.unplug();
    std::fill(flag.begin(), flag.end(), 0);
    EXPECT_EQ(s.extensionGet(xu::XU_PROD_TYPE, flag.data(), flag.size()), camera::kErrNotConnected);
    // An unplugged device refuses to start even at the size it supports.
    EXPECT_FALSE(s.start(1536, 1152));
    s.replug();
    EXPECT_EQ(s.extensionGet(xu::XU_PROD_TYPE, flag.data(), flag.size()), kOk);
    std::lock_guard lock(r.m);
    // Comparing the whole list also shows that nothing else was reported and that the order is
    // right.
    EXPECT_EQ(r.events, (std::vector<camera::DeviceEventKind>{camera::DeviceEventKind::Unplugged,
                                                              camera::DeviceEventKind::Replugged}));
}

TEST(SimulatedScanner, StillResolutionOfThe48MegapixelLine) {
    SimulatedScanner s(configFor("fw-48m"));
    EXPECT_EQ(s.stillWidth(), 4000) << "until the host sets it";
    // 7424 x 5568, type 0
    ASSERT_EQ(set(s, xu::XU_STILL_RESOLUTION, frame(8, {0x7A, 0x21, 0x00, 0x1D, 0x00, 0x15, 0xC0, 0xA7})),
              kOk);
    EXPECT_EQ(s.stillWidth(), 7424);
    EXPECT_EQ(s.stillHeight(), 5568);
    EXPECT_EQ(s.stats().stillResolutionType, 0);
    // The scene takes the new size at once, with no start and no still request.
    EXPECT_EQ(s.sceneTruth().imageSize, cv::Size(7424, 5568));
}

TEST(SimulatedScanner, ScenarioDrivesScenesKeysAndUnplugging) {
    SimulatorConfig cfg = configFor("line-a");
    std::string error;
    auto steps = camera::sim::parseScenario(R"({"steps": [
        {"at_ms": 0, "scene": {"kind": "sheet", "seed": 5}},
        {"at_ms": 50, "key": "snapshot"},
        {"at_ms": 100, "unplug": true},
        {"at_ms": 150, "replug": true}]})",
                                            &error);
    ASSERT_TRUE(steps) << error;
    // The scenario is part of the configuration, so it has to be in place before the scanner is
    // built.
    cfg.scenario = *steps;
    SimulatedScanner s(cfg);
    Receiver r;
    r.attach(s);
    ASSERT_TRUE(s.start(1536, 1152));
    // Polls up to 600 times at 50 ms, about 30 seconds. Running out of time is not reported here,
    // but the event list below then lacks its end and fails.
    for (int i = 0; i < 600; ++i) {
        {
            // The lock is released before the sleep, so the event sink is not held up between two
            // looks.
            std::lock_guard lock(r.m);
            if (!r.events.empty() && r.events.back() == camera::DeviceEventKind::ScenarioEnded)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    s.stop();
    EXPECT_EQ(s.sceneTruth().kind, booksim::SceneKind::FlatSheet);
    EXPECT_EQ(s.sceneTruth().seed, 5u);
    std::lock_guard lock(r.m);
    // The key event is expected although the snapshot switch was never turned on. The replug step
    // shows that the scenario runs on while the device is unplugged.
    EXPECT_EQ(r.events, (std::vector<camera::DeviceEventKind>{
                            camera::DeviceEventKind::SnapshotKey, camera::DeviceEventKind::Unplugged,
                            camera::DeviceEventKind::Replugged, camera::DeviceEventKind::ScenarioEnded}));
}

} // namespace
