// Device commands of the open camera: request bytes per command, guards, results, and the laser
// transfer's length check.
#include "CameraTestSupport.h"
#include "device/ExtenUnitDevice.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace camtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives an open camera whose device filter is a fake that records commands, and compares control
// number, direction and bytes with requests written out here. Replies, refusals and delays are set
// on the fake per control; a test then reads the return value and the recorded commands. Two
// settings steer the camera: its firmware family, which the fixture sets to 1, and the global
// closed flag, which stops sending. Padded builds requests that travel in a fixed-size buffer with
// zeros behind the payload; a head longer than the given length would be cut.
Bytes Padded(Bytes head, std::size_t length) {
    head.resize(length, 0);
    return head;
}

struct CommandsFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    std::unique_ptr<CCameraDS> camera;
    void SetUp() override {
        UseSourceProductData();
        camera = std::make_unique<CCameraDS>(nullptr, 1);
        camera->m_pDeviceFilter = device;
        // The family is a member of the camera, so a test can change it after SetUp; family 0
        // sends the buzzer command on another control.
        camera->FirmVendorType = 1;
    }
    void TearDown() override {
        camera.reset();
        g_bCameraClosed = 0;
    }
};

TEST_F(CommandsFixture, RequestFramesPerCommand) {
    struct Case {
        const char* name;
        std::function<void(CCameraDS&)> run;
        int control;
        // True for a set, false for a get; a get carries its request bytes in the buffer too.
        bool isSet;
        // Compared with their length, so a padded request differs from a bare one. Wide values go
        // low byte first: the exposure value 0x1234 is sent as 0x34, 0x12.
        Bytes bytes;
    } cases[] = {
        {"still", [](CCameraDS& c) { c.GetStillPic(); }, 10, true, {0x7A, 0x10, 0xA9, 0x00, 0xA7}},
        {"validate ok",
         [](CCameraDS& c) { c.SendFileValiteOrder(true); },
         13,
         true,
         {0x7A, 0x20, 0xA9, 0x00, 0xA7}},
        {"validate fail",
         [](CCameraDS& c) { c.SendFileValiteOrder(false); },
         13,
         true,
         {0x7A, 0x30, 0xA9, 0x00, 0xA7}},
        {"exposure mode",
         [](CCameraDS& c) { c.SetExposureMode(true, 5, 6); },
         15,
         true,
         {0x7A, 0x10, 5, 0x02, 6}},
        {"exposure value", [](CCameraDS& c) { c.SetExposureValue(0x1234); }, 15, true,
         Padded({0x7A, 0x30, 0xB9, 0x34, 0x12, 0xA7}, 256)},
        {"focus", [](CCameraDS& c) { c.SetDeviceFocusMode(2, 9); }, 18, true, {0x7A, 0x21, 2, 9, 0x00, 0xA7}},
        {"iq switch", [](CCameraDS& c) { c.SetIQSwitch(1); }, 18, true,
         Padded({0x7A, 0x90, 1, 0x00, 0xA7}, 256)},
        {"iq query", [](CCameraDS& c) { c.IsSupportIQSwitch(); }, 18, false, {0x7A, 0x90, 0x00, 0x00, 0xA7}},
        {"key snapshot", [](CCameraDS& c) { c.SetKeyPush4Snapshot(true); }, 20, true,
         Padded({0x7A, 0x10, 0x9E, 1, 0xA7}, 256)},
        {"power 60", [](CCameraDS& c) { c.SetPowerFrequency(2); }, 30, true, {0x7A, 0x20, 0xB8, 0xA7}},
        {"power 50", [](CCameraDS& c) { c.SetPowerFrequency(1); }, 30, true, {0x7A, 0x10, 0xA8, 0xA7}},
        {"buzzer on",
         [](CCameraDS& c) { c.SetBuzzerOpened(true); },
         21,
         true,
         {0x7A, 1, 0xB8, 0x0B, 0x32, 0xA7}},
        {"buzzer query",
         [](CCameraDS& c) { c.GetBuzzerStatus(); },
         21,
         false,
         {0x7A, 0, 0xB8, 0x0B, 0x32, 0xA7}},
        {"still size",
         [](CCameraDS& c) {
             // The sizes are dropped; this case looks at the request alone.
             int a, b;
             c.GetStillFileSize(a, b);
         },
         11, false, Padded({0x7A, 0x10, 0xA9, 0x00, 0xA7}, 256)},
    };
    for (const auto& c : cases) {
        device->commands.clear();
        c.run(*camera);
        const auto sent = device->Sent(c.control);
        // Stops the test here, because the checks below read the first entry. Later entries are
        // not compared, as a call may send more than one command, such as a read-back.
        ASSERT_FALSE(sent.empty()) << c.name;
        EXPECT_EQ(sent[0].isSet, c.isSet) << c.name;
        EXPECT_EQ(sent[0].bytes, c.bytes) << c.name;
    }
}

TEST_F(CommandsFixture, AStillRequestThatTimesOutCountsAsSentAndTheChannelStaysUsable) {
    device->hanging.insert(ExtenUnitProtocol::XU_STILL_PIC);
    // The device answers 400 ms after the camera has stopped waiting.
    device->hangMs = ExtenUnitProtocol::kCommandTimeoutMs + 400;
    const auto t0 = std::chrono::steady_clock::now();
    // A timeout counts as sent, unlike a refusal, for which the same call returns false.
    EXPECT_TRUE(camera->GetStillPic());
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(ExtenUnitProtocol::kCommandTimeoutMs - 50));
    // The limit lies 100 ms below the device's delay, so a call that waited for the answer would
    // fail here.
    EXPECT_LT(waited, std::chrono::milliseconds(ExtenUnitProtocol::kCommandTimeoutMs + 300));
    // Another command goes through while the first is still with the device.
    EXPECT_TRUE(camera->SetPowerFrequency(2));
    // The abandoned worker ends by itself once the device answers.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The time limit makes a worker that does not end fail the next check instead of hanging the
    // test.
    while (PendingExtenUnitWorkers() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(PendingExtenUnitWorkers(), 0u);
    // The timed-out request was not sent a second time.
    EXPECT_EQ(device->Sent(ExtenUnitProtocol::XU_STILL_PIC).size(), 1u);
}

TEST_F(CommandsFixture, FamilyZeroTakesTheBuzzerOnControl29AndRetries) {
    camera->FirmVendorType = 0;
    device->failing.insert(ExtenUnitProtocol::XU_FW_VERSION);
    EXPECT_FALSE(camera->SetBuzzerOpened(true));
    const auto sent = device->Sent(ExtenUnitProtocol::XU_FW_VERSION);
    // One first attempt and ten retries, each refused by the fake.
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_EQ(sent[0].bytes, Padded({0x7A, 0x40, 0x00, 0x32, 0xFA}, 30));
    device->failing.clear();
    device->commands.clear();
    EXPECT_TRUE(camera->SetBuzzerOpened(false));
    // A send that succeeds at once is not repeated.
    EXPECT_EQ(device->Sent(ExtenUnitProtocol::XU_FW_VERSION).size(), 1u);
}

TEST_F(CommandsFixture, ClosedCameraSendsNothing) {
    g_bCameraClosed = 1;
    // Starting from -1 shows that the call itself writes the zeros, even though it sends nothing.
    int big = -1, small = -1;
    camera->GetStillFileSize(big, small);
    EXPECT_EQ(big, 0);
    EXPECT_EQ(small, 0);
    EXPECT_FALSE(camera->SendFileValiteOrder(true));
    EXPECT_FALSE(camera->GetStillPic());
    EXPECT_FALSE(camera->SetExposureValue(3));
    EXPECT_FALSE(camera->SetKeyPush4Snapshot(true));
    // Checked once at the end for all the calls above, since the list is not cleared between them.
    EXPECT_TRUE(device->commands.empty());
}

TEST_F(CommandsFixture, ResultsFollowTheSendAndTheReadBack) {
    device->bigSize = 123456;
    device->smallSize = 7890;
    int big = 0, small = 0;
    camera->GetStillFileSize(big, small);
    EXPECT_EQ(big, 123456);
    EXPECT_EQ(small, 7890);
    // The exposure value reports whether it was sent.
    EXPECT_TRUE(camera->SetExposureValue(10));
    // Each refusal stays set until it is erased, so it also holds for later commands on that
    // control.
    device->failing.insert(ExtenUnitProtocol::XU_EXPOSURE);
    EXPECT_FALSE(camera->SetExposureValue(10));
    // A refused still request is not counted as sent.
    device->failing.insert(ExtenUnitProtocol::XU_STILL_PIC);
    EXPECT_FALSE(camera->GetStillPic());
    // The key switch's read-back decides.
    device->replies[ExtenUnitProtocol::XU_KEY_SNAPSHOT] = {0x14, 0x10, 0x10};
    EXPECT_TRUE(camera->SetKeyPush4Snapshot(true));
    // The send succeeds, but the device still reports the switch as on. The result tells whether
    // the state read back equals the one asked for, not whether the command went out.
    EXPECT_FALSE(camera->SetKeyPush4Snapshot(false));
    // Only the third byte differs from the reply above: 0x10 reads as on, 0x00 as off.
    device->replies[ExtenUnitProtocol::XU_KEY_SNAPSHOT] = {0x14, 0x10, 0x00};
    EXPECT_FALSE(camera->SetKeyPush4Snapshot(true));
    EXPECT_TRUE(camera->SetKeyPush4Snapshot(false));
    device->replies[ExtenUnitProtocol::XU_FOCUS_IQ] = {0x7A, 0x90, 0x01};
    EXPECT_TRUE(camera->IsSupportIQSwitch());
    device->replies[ExtenUnitProtocol::XU_STILL_PIC] = {0x78, 0x56, 0x34, 0x12};
    // The state query uses the same control as the still request refused above, so the refusal
    // must go first.
    device->failing.erase(ExtenUnitProtocol::XU_STILL_PIC);
    // The four reply bytes are read low byte first: 78 56 34 12 becomes 0x12345678.
    EXPECT_EQ(camera->QueryStillPicState(), 0x12345678);
}

TEST_F(CommandsFixture, FirmwareVersionModelFlagAndIdentifier) {
    // In the first reply the quotes stand at bytes 2 and 11, and the text between them is the
    // version. Without a usable pair the text starts at byte 2, whatever stands there, so a quote
    // can end up in the result.
    struct Case {
        std::string reply;
        std::string version;
    } cases[] = {{"xx\"FW1446.3\" tail", "FW1446.3"},
                 {"..FW1446.4", "FW1446.4"},       // no double quotes: bytes 2 onwards
                 {"\"\"FW1446.2\"", "FW1446.2\""}, // the first quote at byte 0 counts as none
                 {"ab\"FW1446.5", "\"FW1446.5"}};  // one quote only
    for (const auto& c : cases) {
        device->versionReply = c.reply;
        std::string v;
        ASSERT_EQ(camera->ReadFirmVersion(v), 0);
        EXPECT_EQ(v, c.version);
    }
    // Seven bytes are delivered and the flag takes the first five.
    device->replies[ExtenUnitProtocol::XU_PROD_TYPE] = {'S', 'A', '2', '0', '1', 'Z', 'Z'};
    std::string flag;
    ASSERT_EQ(camera->GetDeviceModelFlag(flag), 0);
    EXPECT_EQ(flag, "SA201");
    std::string id;
    ASSERT_EQ(camera->ReadDeviceIDFromFw(id, false), 0);
    EXPECT_EQ(id, "QSB1010000000002");
    device->failing.insert(ExtenUnitProtocol::XU_DEVICE_ID);
    // The second argument changes the code for the same refused read: 3 with false, 2 with true.
    EXPECT_EQ(camera->ReadDeviceIDFromFw(id, false), 3);
    EXPECT_EQ(camera->ReadDeviceIDFromFw(id, true), 2);
    // Comes last, because without the filter no later call could reach the fake device.
    camera->m_pDeviceFilter.reset();
    EXPECT_EQ(camera->ReadDeviceIDFromFw(id, true), 1);
    // The string serves only as an output buffer here; the code 5 for a missing filter differs
    // from the 1 of the identifier read.
    EXPECT_EQ(camera->ReadFirmVersion(id), 5);
}

TEST_F(CommandsFixture, LaserTransferChecksTheRecordLength) {
    const std::string path = (home.tempDir() / "laser.data").string();
    device->laserData.clear(); // a device that announces 0 bytes
    // The transfer itself leaves an empty file behind when the length is wrong, so a caller must
    // go by the result and not by the existence of the file.
    EXPECT_EQ(camera->GetLaserData1KB(path), 2);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    device->laserData.assign(ExtenUnitProtocol::kLaserDataSize, 0xAB); // any content of the right length
    // Writes to the same path, so the empty file of the failed transfer does not stand in the way.
    EXPECT_EQ(camera->GetLaserData4KB(path), 0);
    EXPECT_EQ(std::filesystem::file_size(path), ExtenUnitProtocol::kLaserDataSize);
    device->failing.insert(ExtenUnitProtocol::XU_LASER_DATA);
    // The two transfers report a refused read with different codes, which tells the block sizes
    // apart.
    EXPECT_EQ(camera->GetLaserData1KB(path), 2523);
    EXPECT_EQ(camera->GetLaserData4KB(path), 2431);
}

} // namespace
