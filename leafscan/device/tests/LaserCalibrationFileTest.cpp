// The laser calibration file: kept when it belongs to the device, fetched again when not, and handed
// to the two loads.
#include "device/LaserCalibrationFile.h"
#include "CameraTestSupport.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/SharedValues.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace camtest;
namespace lcf = LaserCalibrationFile;

namespace {

// The second base supplies the recording loads, with their calls list and the check
// ExpectLoadedOnce. The camera talks to a fake device that logs each command, so a test can tell
// whether data was fetched or the cached file was used.
struct LaserFixture : ::testing::Test, RecordedLaserLoads {
    leafscan::testing::ScopedTestHome home;
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    std::unique_ptr<CCameraDS> camera;
    lcf::Loads loads;
    const std::string id = "QSA2010000000001";

    void SetUp() override {
        UseSourceProductData();
        // Must come before GetUserDataFolder is asked for, or the configuration would not be
        // copied into the temporary home.
        AppFolders::Instance().SetKnownFolders((home.root() / "docs").string(), home.dataHome().string());
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(std::string(LEAFSCAN_SOURCE_DIR) + "/",
                                            AppFolders::Instance().GetUserDataFolder(), "config.ini"),
                  0);
        camera = std::make_unique<CCameraDS>(nullptr, 1);
        // Attaches the fake directly, without opening a stream; the fixture keeps its own
        // reference to inspect commands and inject failures.
        camera->m_pDeviceFilter = device;
        device->laserData.resize(ExtenUnitProtocol::kLaserDataSize);
        // A varying pattern, cut to a byte (i = 9 gives 279, stored as 23), so fetched data cannot
        // be confused with the 'x' bytes of WriteCached.
        for (std::size_t i = 0; i < device->laserData.size(); ++i)
            device->laserData[i] = static_cast<std::uint8_t>(i * 31);
        g_nFirmVendorType = 1;
        loads = Loads();
    }
    void TearDown() override {
        camera.reset();
        g_bCameraClosed = 0;
    }
    // Writes the file and the identifier together, because a cached file counts only if both its
    // length and the stored DeviceID fit.
    void WriteCached(std::size_t size, const std::string& deviceId) {
        std::ofstream(lcf::Path(), std::ios::binary) << std::string(size, 'x');
        g_ConfigIni.WriteString("DEVICE", "DeviceID", deviceId);
    }
    // Reads raw bytes without skipping white space; a missing file gives an empty vector.
    std::vector<std::uint8_t> FileBytes() const {
        std::ifstream in(lcf::Path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Sizes of the read requests in the order sent, leaving the set commands out.
    std::vector<std::size_t> LaserGetLengths() const {
        std::vector<std::size_t> out;
        for (const auto& c : device->Sent(ExtenUnitProtocol::XU_LASER_DATA))
            if (!c.isSet)
                out.push_back(c.bytes.size());
        return out;
    }
};

TEST_F(LaserFixture, AFileOfTheDeviceIsKeptAndLoaded) {
    WriteCached(ExtenUnitProtocol::kLaserDataSize, id);
    EXPECT_EQ(lcf::Check(lcf::Path(), id), lcf::Validity::Valid);
    EXPECT_EQ(lcf::Prepare(*camera, id, 4608, 3456, loads), 1);
    EXPECT_TRUE(device->Sent(ExtenUnitProtocol::XU_LASER_DATA).empty());
    // The 'x' bytes are still there, so the file was used and not replaced by the device's data.
    EXPECT_EQ(FileBytes(), std::vector<std::uint8_t>(ExtenUnitProtocol::kLaserDataSize, 'x'));
    ExpectLoadedOnce();
}

TEST_F(LaserFixture, AnInvalidCachedFileIsFetchedAgain) {
    // Each row breaks one condition. In the last two the stored and the given identifier are
    // equal, yet an empty or unset identifier proves nothing about the device, so the file is
    // fetched again.
    struct Case {
        std::size_t size;
        std::string storedId;
        std::string deviceId;
        lcf::Validity why;
    } cases[] = {
        {41507, id, id, lcf::Validity::WrongLength},
        {41509, id, id, lcf::Validity::WrongLength},
        {41508, "QSZ9990000000009", id, lcf::Validity::OtherDevice},
        {41508, "", "", lcf::Validity::NoIdentifier},
        {41508, lcf::kNoDeviceId, lcf::kNoDeviceId, lcf::Validity::UnsetIdentifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // ExpectLoadedOnce looks at all recorded calls, so those of the previous row must go
        // first.
        calls.clear();
        device->commands.clear();
        WriteCached(c.size, c.storedId);
        EXPECT_EQ(lcf::Check(lcf::Path(), c.deviceId), c.why);
        EXPECT_EQ(lcf::Prepare(*camera, c.deviceId, 4608, 3456, loads), 1);
        EXPECT_EQ(FileBytes(), device->laserData);
        EXPECT_EQ(g_ConfigIni.ReadString("DEVICE", "DeviceID", "?"), c.deviceId);
        ExpectLoadedOnce();
    }
}

TEST_F(LaserFixture, FamilyZeroFetchesInFourKilobyteBlocksOthersInOne) {
    struct Case {
        int family;
        std::size_t block;
    } cases[] = {{0, 4096}, {1, 1024}, {6, 1024}};
    for (const auto& c : cases) {
        device->commands.clear();
        // Otherwise the file fetched for the previous family would be valid and nothing would be
        // read.
        std::filesystem::remove(lcf::Path());
        g_nFirmVendorType = c.family;
        ASSERT_EQ(lcf::Prepare(*camera, id, 4608, 3456, loads), 1);
        const auto lengths = LaserGetLengths();
        // Rounds up: 41508 bytes take 11 blocks of 4096 or 41 of 1024. Either way 40960 bytes come
        // in full blocks and the last request asks for the remaining 548.
        const std::size_t blocks = (ExtenUnitProtocol::kLaserDataSize + c.block - 1) / c.block;
        ASSERT_EQ(lengths.size(), 1 + blocks) << c.family; // the length query, then the blocks
        EXPECT_EQ(lengths.front(), c.block);
        EXPECT_EQ(lengths.back(), ExtenUnitProtocol::kLaserDataSize - (blocks - 1) * c.block);
        EXPECT_EQ(FileBytes(), device->laserData);
    }
}

TEST_F(LaserFixture, AFailedOrShortFetchLeavesNoFileAndNoLoad) {
    device->laserData.resize(41000); // the device delivers a short record
    // The result is 1 although nothing was fetched; in these tests only a closed camera gives 0.
    // Callers cannot read success from it.
    EXPECT_EQ(lcf::Prepare(*camera, id, 4608, 3456, loads), 1);
    EXPECT_FALSE(std::filesystem::exists(lcf::Path()));
    // Looks for the name anywhere in the path, so a partly written file with an added suffix is
    // found as well.
    for (const auto& entry : std::filesystem::directory_iterator(AppFolders::Instance().GetUserDataFolder()))
        EXPECT_EQ(entry.path().string().find("config.data"), std::string::npos)
            << entry.path(); // no temporary
    device->failing.insert(ExtenUnitProtocol::XU_LASER_DATA);
    EXPECT_EQ(lcf::Prepare(*camera, id, 4608, 3456, loads), 1);
    EXPECT_FALSE(std::filesystem::exists(lcf::Path()));
    EXPECT_TRUE(calls.empty());
    // The identifier is not stored either, so the configuration never claims a file that does not
    // exist.
    EXPECT_EQ(g_ConfigIni.ReadString("DEVICE", "DeviceID", ""), "");
}

TEST_F(LaserFixture, WithTheCameraClosedNothingIsReadDeletedOrLoaded) {
    // A file of the wrong length, which an open camera would replace. With the camera closed it
    // must survive, since no new one could be fetched.
    WriteCached(41507, id);
    g_bCameraClosed = 1;
    EXPECT_EQ(lcf::Prepare(*camera, id, 4608, 3456, loads), 0);
    EXPECT_EQ(FileBytes().size(), 41507u);
    EXPECT_TRUE(device->commands.empty());
    EXPECT_TRUE(calls.empty());
}

} // namespace
