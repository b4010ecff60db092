// Every device command once against the simulated scanner, through its own connection and through the
// open camera's bounded sender, as the program runs them without an attached scanner.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "FakeTransport.h"
#include "camera/sim/SimulatedScanner.h"
#include "common/ExtenUnitProtocol.h"
#include "core/SharedValues.h"
#include "device/Capabilities.h"
#include "device/DeviceCommands.h"
#include "device/DeviceData.h"
#include "device/FirmwareUpdate.h"
#include "device/ModelIdentification.h"

namespace {

namespace fs = std::filesystem;
namespace xu = ExtenUnitProtocol;
using namespace std::chrono_literals;

// Runs the device commands against a simulated scanner and checks both the returned code and what
// the simulator recorded. Four tests install a connector, so that commands which take no transport
// open their own connection to the scanner. The last one passes a transport to the bounded sender
// directly and measures its timeout. The commands also read and write global model settings, which
// the fixture saves before a test and puts back after it. This function builds the scanner from
// the same product file that the fixture loads.
std::shared_ptr<camera::sim::SimulatedScanner> makeScanner(const std::string& profile, int hangMs = 300) {
    std::string error;
    auto data = camera::sim::loadProductData(LEAFSCAN_SOURCE_DIR "/config/productdata.ini", &error);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns one. The run goes on after a failure, so the dereference below has
    // its own check.
    EXPECT_TRUE(data) << error;
    camera::sim::SimulatorConfig cfg;
    if (data)
        cfg.product = *data;
    cfg.profile = profile;
    cfg.scene.noiseSigma = 1;
    cfg.hangMs = hangMs;
    return std::make_shared<camera::sim::SimulatedScanner>(cfg);
}

class SimulatedScannerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        CDeviceData::Replace(CDeviceData::ReadFile(LEAFSCAN_SOURCE_DIR "/config/productdata.ini"));
        // The order here must match the indices used in TearDown.
        saved = {g_nSeries, g_nCurrentModel, g_nDeviceType, g_bNoLaser};
        savedCode = g_strDeviceCode;
    }
    void TearDown() override {
        g_nSeries = saved[0];
        g_nCurrentModel = saved[1];
        g_nDeviceType = saved[2];
        g_bNoLaser = saved[3];
        g_strDeviceCode = savedCode;
    }
    std::array<int, 4> saved{};
    std::string savedCode;
};

TEST_F(SimulatedScannerCommands, IdentityCommands) {
    for (const std::string profile : {"line-a", "fw-1432"}) {
        SCOPED_TRACE(profile);
        auto scanner = makeScanner(profile);
        // Must be in place before the first command, since the read functions below are given no
        // transport.
        ScopedConnector connector(MakeCaptureDeviceConnector(scanner));
        const auto& p = scanner->profile();
        std::string version, id, flag;
        ASSERT_EQ(ReadFwVersion(version), 0);
        EXPECT_EQ(version, p.firmwareVersion);
        ASSERT_EQ(ReadDeviceID(id), 0);
        EXPECT_EQ(id, p.deviceId);
        ASSERT_EQ(ReadDeviceModelFlag(flag), 0);
        EXPECT_EQ(flag, p.modelFlag);
        EXPECT_NE(GetModelDisplayName(flag), "Unknown");

        // Cleared in each round so that the second profile does not start from what identifying
        // the first one left behind.
        g_nDeviceType = 0;
        g_bNoLaser = 0;
        IdentifyConnectedScanner();
        EXPECT_EQ(g_strDeviceCode, p.deviceId.substr(0, 6));
        EXPECT_NE(g_nCurrentModel, 0);
        EXPECT_EQ(GetModelByDeviceCode(g_strDeviceCode, 0), g_nCurrentModel); // a row knows the code
    }
}

TEST_F(SimulatedScannerCommands, SwitchesAndStillResolution) {
    auto scanner = makeScanner("fw-48m");
    ScopedConnector connector(MakeCaptureDeviceConnector(scanner));
    // The return code shows that the command was accepted; the simulator's stats show that the
    // device understood it.
    EXPECT_EQ(SwitchRecordLight(true), 0);
    EXPECT_TRUE(scanner->stats().recordLight);
    EXPECT_EQ(SwitchRecordLight(false), 0);
    EXPECT_FALSE(scanner->stats().recordLight);
    EXPECT_EQ(SwitchKeyPush4Snapshot(true), 0);
    EXPECT_TRUE(scanner->stats().keySnapshot);
    EXPECT_EQ(Com_SetStillResolution(1, 4608, 3456), 0);
    EXPECT_EQ(scanner->stats().stillResolutionType, 1);
    EXPECT_EQ(scanner->stillWidth(), 4608);
    EXPECT_EQ(scanner->stillHeight(), 3456);
    // Unplugged: the frame is not sent.
    scanner->unplug();
    // The failure code depends on the command: without a device this switch gives 2, while the
    // version read below gives 4.
    EXPECT_EQ(SwitchRecordLight(true), 2);
    // A marker value: a failed read must leave the caller's string as it was.
    std::string version = "kept";
    EXPECT_EQ(ReadFwVersion(version), 4);
    EXPECT_EQ(version, "kept");
    scanner->replug();
}

TEST_F(SimulatedScannerCommands, FirmwareVersionCheckReadsTheDevice) {
    auto scanner = makeScanner("line-a");
    ScopedConnector connector(MakeCaptureDeviceConnector(scanner));
    g_nSeries = 2;
    EXPECT_EQ(CheckLocalFWVersionStandard(""), 0);
    // The simulated version has no "_": its first eleven characters are compared.
    g_nSeries = 4;
    // Compared as text, which orders dates correctly because their fields have fixed widths. A
    // version starting "2019.10.01" sorts after "2019.09.24A" and gives 1; one starting
    // "2019.08.30" gives 0.
    const std::string cut = scanner->profile().firmwareVersion.substr(0, 11);
    EXPECT_EQ(CheckLocalFWVersionStandard(""), cut >= std::string("2019.09.24A") ? 1 : 0);
}

TEST_F(SimulatedScannerCommands, FirmwareUpdateAndCompletion) {
    // The process id keeps test processes running at the same time from sharing the file.
    const fs::path file = fs::temp_directory_path() / ("sim-fw-" + std::to_string(::getpid()) + ".brn");
    {
        std::ofstream out(file, std::ios::binary);
        // The byte wraps at 256, so i = 20 gives 260, stored as 4. As 13 is odd, each run of 256
        // bytes holds every value once.
        for (int i = 0; i < 10000; ++i)
            out.put(static_cast<char>(i * 13));
    }
    auto scanner = makeScanner("line-a");
    ScopedConnector connector(MakeCaptureDeviceConnector(scanner));
    // Set before the update starts, so the transfer meets a checksum mismatch and still has to end
    // with kFwUpdateOk after one redo.
    scanner->injectFault(camera::sim::SimFault::FirmwareCrcMismatch);
    EXPECT_EQ(CommandToFW4Update({nullptr, 0, file.string(), {}}), kFwUpdateOk);
    const auto stats = scanner->stats();
    EXPECT_EQ(stats.firmwareRedos, 1);
    EXPECT_TRUE(stats.firmwareInstalled);
    // The file's size, not more: the redo does not add to the count.
    EXPECT_EQ(stats.firmwareBytes, 10000u);
    EXPECT_EQ(QueryFWUpdateIsComplete(), 0);
    fs::remove(file);
}

TEST_F(SimulatedScannerCommands, OpenCameraCommandsAndAHangingDevice) {
    // The hang is 300 ms longer than the sender's 4 s limit, which leaves a window where a timeout
    // can be told from a late answer.
    auto scanner = makeScanner("line-a", 4300);
    auto transport = std::make_shared<CaptureDeviceTransport>(scanner);
    auto still = frameBytes(xu::kLenStillPic, {0x7A, 0x10, 0xA9, 0x00, 0xA7});
    EXPECT_EQ(SendExtenUnitSetCmd(transport, xu::XU_STILL_PIC, still.data(), still.size()), 0);
    auto iq = frameBytes(xu::kLenIqQuery, {0x7A, 0x90, 0x00, 0x00, 0xA7});
    EXPECT_EQ(SendExtenUnitGetCmd(transport, xu::XU_FOCUS_IQ, iq.data(), iq.size()), 0);
    // This byte was sent as 0x00, so the 1 shows that the reply was copied into the caller's
    // buffer.
    EXPECT_EQ(iq[2], 1);
    // A wrong length is refused and the buffer stays.
    auto wrong = frameBytes(7, {0x7A, 0x90, 0x00, 0x00, 0xA7});
    const auto wrongBefore = wrong;
    EXPECT_NE(SendExtenUnitGetCmd(transport, xu::XU_FOCUS_IQ, wrong.data(), wrong.size()), 0);
    EXPECT_EQ(wrong, wrongBefore);
    // The device answers only after 4.3 s: the sender gives 1 at its default 4 s.
    scanner->injectFault(camera::sim::SimFault::CommandHang);
    auto version = frameBytes(xu::kLenFwVersion, {});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendExtenUnitGetCmd(transport, xu::XU_FW_VERSION, version.data(), version.size()), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 4000ms);
    // Below the hang time, so the sender returned without waiting for the device.
    EXPECT_LT(waited, 4300ms);
    EXPECT_EQ(version, frameBytes(xu::kLenFwVersion, {}));
    // The worker outlives the timed-out call and ends when the device answers, about 0.3 s later;
    // 3 s is only the upper limit.
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (PendingExtenUnitWorkers() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(PendingExtenUnitWorkers(), 0u);
    // Checked again after the worker has ended: its late reply must not reach the buffer, which a
    // real caller may have released by then.
    EXPECT_EQ(version, frameBytes(xu::kLenFwVersion, {}));
}

} // namespace
