// Attached V4L2 cameras: a scanner among them is recognised by its product id and answers the
// extension-unit commands through the UVC transport; another camera is listed but refuses them.
#include "device/AttachedCameras.h"
#include "FakeVideoSystem.h"
#include "common/ExtenUnitProtocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct SysTree {
    fs::path root;
    SysTree() {
        std::string pattern = (fs::temp_directory_path() / "attached-sys-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            root = pattern;
    }
    ~SysTree() {
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }
    // A USB camera at /dev/<node> with the ids and raw configuration descriptors.
    void addUsbCamera(const std::string& node, const std::string& bus, const char* vid, const char* pid,
                      const std::vector<std::uint8_t>& descriptors) {
        const fs::path usb = root / "devices/usb1" / bus;
        fs::create_directories(usb / (bus + ":1.0"));
        std::ofstream(usb / "idVendor") << vid << "\n";
        std::ofstream(usb / "idProduct") << pid << "\n";
        std::ofstream(usb / "descriptors", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptors.data()),
                   static_cast<std::streamsize>(descriptors.size()));
        fs::create_directories(root / "class/video4linux" / node);
        fs::create_directory_symlink(usb / (bus + ":1.0"), root / "class/video4linux" / node / "device");
    }
};

// An interface descriptor followed by the extension unit with the scanner's GUID as unit 3.
std::vector<std::uint8_t> ScannerDescriptors() {
    std::vector<std::uint8_t> d = {9, 0x04, 0, 0, 1, 0x0E, 0x01, 0, 0};
    std::vector<std::uint8_t> unit(26, 0);
    unit[0] = 26;
    unit[1] = 0x24; // class-specific interface
    unit[2] = 0x06; // extension unit
    unit[3] = 3;
    std::copy(ExtenUnitProtocol::kPropertySet.begin(), ExtenUnitProtocol::kPropertySet.end(),
              unit.begin() + 4);
    d.insert(d.end(), unit.begin(), unit.end());
    return d;
}

TEST(AttachedCameras, AScannerAnswersThroughItsExtensionUnitAndAWebcamDoesNot) {
    SysTree sys;
    ASSERT_FALSE(sys.root.empty());
    sys.addUsbCamera("video0", "1-1", "046d", "0825", {9, 0x04, 0, 0, 1, 0x0E, 0x01, 0, 0});
    sys.addUsbCamera("video2", "1-2", "1d6b", "a105", ScannerDescriptors());
    auto fake = std::make_shared<camtest::FakeVideoSystem>();
    camtest::FakeNodeSpec webcam;
    webcam.card = "USB Webcam";
    fake->addNode(webcam);
    camtest::FakeNodeSpec scanner;
    scanner.path = "/dev/video2";
    fake->addNode(scanner);
    fake->setControlReply({0x7A, 0x10, 0x55});

    bool attached = true;
    EXPECT_TRUE(AttachedCaptureDevices(fake, {0xa105}, attached, sys.root / "missing").empty());
    EXPECT_FALSE(attached);
    EXPECT_EQ(AttachedCaptureDevices(fake, {0xbeef}, attached, sys.root).size(), 2u);
    EXPECT_FALSE(attached); // cameras, but no scanner: the simulated one stays the default

    const auto devices = AttachedCaptureDevices(fake, {0xa101, 0xa105}, attached, sys.root);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(attached);
    EXPECT_EQ(devices[0]->description().name, "USB Webcam");
    EXPECT_EQ(devices[1]->description().name, "KP Scanner");
    EXPECT_NE(devices[1]->description().path.find("pid_a105"), std::string::npos);

    std::uint8_t reply[5] = {0x7A, 0x00, 0x00, 0x00, 0xA7};
    EXPECT_EQ(devices[0]->extensionGet(ExtenUnitProtocol::XU_FW_VERSION, reply, sizeof reply),
              camera::kErrNotSupported);
    ASSERT_EQ(devices[1]->extensionGet(ExtenUnitProtocol::XU_FW_VERSION, reply, sizeof reply), camera::kOk);
    EXPECT_EQ(reply[2], 0x55);
    // The transport asked the control's length first, then read it whole, always on unit 3.
    const auto queries = fake->controlQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].query, UVC_GET_LEN);
    EXPECT_EQ(queries[1].query, UVC_GET_CUR);
    EXPECT_EQ(queries[1].size, 64);
    for (const auto& q : queries) {
        EXPECT_EQ(q.unit, 3);
        EXPECT_EQ(q.selector, ExtenUnitProtocol::XU_FW_VERSION);
    }
}

} // namespace
