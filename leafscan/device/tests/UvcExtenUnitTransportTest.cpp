// The V4L2 back end without a device: the extension unit found by its GUID in USB byte order, frames
// padded to the control's length or refused when longer, and the scanner's node found by product id.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/usb/video.h>
#include <map>

#include "FakeTransport.h"
#include "common/ExtenUnitProtocol.h"
#include "device/UvcExtenUnitTransport.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> extensionUnit(std::uint8_t unit, const std::array<std::uint8_t, 16>& guid) {
    // bLength, CS_INTERFACE, VC_EXTENSION_UNIT, bUnitID, guid, bNumControls, bNrInPins, baSourceID,
    // bControlSize, bmControls (4), iExtension
    std::vector<std::uint8_t> d = {0, 0x24, 0x06, unit};
    d.insert(d.end(), guid.begin(), guid.end());
    d.insert(d.end(), {31, 1, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0});
    d[0] = static_cast<std::uint8_t>(d.size());
    return d;
}

TEST(UvcExtensionUnit, FoundByItsGuidInUsbByteOrder) {
    // The same GUID written as its text reads (all fields big-endian) is another unit.
    const std::array<std::uint8_t, 16> textOrder = {0x63, 0x61, 0x06, 0x82, 0x50, 0x70, 0x49, 0xAB,
                                                    0xB8, 0xCC, 0xB3, 0x85, 0x5E, 0x8D, 0x22, 0x1D};
    const std::array<std::uint8_t, 16> usbOrder = {0x82, 0x06, 0x61, 0x63, 0x70, 0x50, 0xAB, 0x49,
                                                   0xB8, 0xCC, 0xB3, 0x85, 0x5E, 0x8D, 0x22, 0x1D};
    EXPECT_EQ(ExtenUnitProtocol::kPropertySet, usbOrder);
    std::vector<std::uint8_t> d = {9, 0x02, 0, 0, 2, 1, 0, 0x80, 0xFA}; // configuration
    d.insert(d.end(), {9, 0x04, 0, 0, 1, 0x0E, 1, 0, 0});               // video-control interface
    d.insert(d.end(), {18, 0x24, 0x02, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}); // input terminal
    auto wrong = extensionUnit(3, textOrder);
    auto right = extensionUnit(6, usbOrder);
    d.insert(d.end(), wrong.begin(), wrong.end());
    EXPECT_FALSE(FindExtensionUnitId(d.data(), d.size(), usbOrder));
    d.insert(d.end(), right.begin(), right.end());
    auto unit = FindExtensionUnitId(d.data(), d.size(), usbOrder);
    ASSERT_TRUE(unit);
    EXPECT_EQ(*unit, 6);
    // A zero length stops the walk instead of looping; a unit cut short is not read past the end.
    std::vector<std::uint8_t> broken = {9, 0x02, 0, 0, 2, 1, 0, 0x80, 0xFA, 0, 0x24};
    EXPECT_FALSE(FindExtensionUnitId(broken.data(), broken.size(), usbOrder));
    std::vector<std::uint8_t> cut(right.begin(), right.begin() + 12);
    EXPECT_FALSE(FindExtensionUnitId(cut.data(), cut.size(), usbOrder));
}

struct FakeUvc {
    std::map<int, std::uint16_t> lengths; // per selector
    struct Query {
        std::uint8_t unit, selector, query;
        std::vector<std::uint8_t> data;
    };
    std::vector<Query> queries;
    int failCur = 0; // errno for SET_CUR / GET_CUR
    UvcQueryFn fn() {
        return [this](std::uint8_t unit, std::uint8_t sel, std::uint8_t q, std::uint8_t* d, std::uint16_t n) {
            queries.push_back({unit, sel, q, {d, d + n}});
            if (q == UVC_GET_LEN) {
                auto it = lengths.find(sel);
                if (it == lengths.end())
                    return EINVAL;
                d[0] = static_cast<std::uint8_t>(it->second & 0xFF);
                d[1] = static_cast<std::uint8_t>(it->second >> 8);
                return 0;
            }
            if (failCur)
                return failCur;
            if (q == UVC_GET_CUR)
                for (std::uint16_t i = 0; i < n; ++i)
                    d[i] = static_cast<std::uint8_t>(0xA0 + i);
            return 0;
        };
    }
};

TEST(UvcTransport, FramesGoAtTheControlsOwnLength) {
    FakeUvc uvc;
    uvc.lengths = {{10, 5}, {11, 0x0100}, {19, 3}};
    UvcExtenUnitTransport transport(6, uvc.fn());
    // Shorter than the control: padded with zeros.
    auto still = frameBytes(5, {0x7A, 0x10, 0xA9, 0x00, 0xA7});
    ASSERT_EQ(transport.Set(11, still.data(), still.size()), 0);
    ASSERT_EQ(uvc.queries.size(), 2u);
    EXPECT_EQ(uvc.queries[0].query, UVC_GET_LEN);
    EXPECT_EQ(uvc.queries[1].query, UVC_SET_CUR);
    EXPECT_EQ(uvc.queries[1].unit, 6);
    EXPECT_EQ(uvc.queries[1].selector, 11);
    EXPECT_EQ(uvc.queries[1].data, frameBytes(256, {0x7A, 0x10, 0xA9, 0x00, 0xA7}));
    // The length is asked once per control.
    ASSERT_EQ(transport.Set(11, still.data(), still.size()), 0);
    EXPECT_EQ(uvc.queries.size(), 3u);
    // Exactly the length: as it is.
    ASSERT_EQ(transport.Set(10, still.data(), still.size()), 0);
    EXPECT_EQ(uvc.queries.back().data, still);
    // Longer than the control: refused, nothing sent.
    const std::size_t before = uvc.queries.size();
    EXPECT_EQ(transport.Set(19, still.data(), still.size()), camera::kErrInvalidArg);
    EXPECT_EQ(uvc.queries.size(), before + 1); // only the length query
    // A GET of a shorter buffer receives the first bytes of the reply.
    std::vector<std::uint8_t> reply(4, 0);
    ASSERT_EQ(transport.Get(11, reply.data(), reply.size()), 0);
    EXPECT_EQ(uvc.queries.back().query, UVC_GET_CUR);
    EXPECT_EQ(uvc.queries.back().data.size(), 256u);
    EXPECT_EQ(reply, (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
    // Unknown control: the length query fails and nothing is sent.
    EXPECT_EQ(transport.Set(77, still.data(), still.size()), UvcErrorCode(EINVAL));
}

TEST(UvcTransport, FailedQueriesLeaveTheBuffer) {
    FakeUvc uvc;
    uvc.lengths = {{14, 21}};
    uvc.failCur = EIO;
    UvcExtenUnitTransport transport(2, uvc.fn());
    auto buffer = frameBytes(21, {0x7A, 0x30, 0x00, 0x10, 0xA7});
    const auto original = buffer;
    EXPECT_EQ(transport.Get(14, buffer.data(), buffer.size()), UvcErrorCode(EIO));
    EXPECT_EQ(buffer, original);
    EXPECT_EQ(transport.Set(14, buffer.data(), buffer.size()), UvcErrorCode(EIO));
    EXPECT_LT(UvcErrorCode(EIO), 0); // a failure code as every transport gives
}

TEST(UvcScannerSearch, NodesByProductIdInNodeOrder) {
    const fs::path root = fs::temp_directory_path() / ("uvc-sys-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto usbDevice = [&](const std::string& name, const std::string& pid) {
        const fs::path dev = root / "devices" / name;
        fs::create_directories(dev / (name + ":1.0"));
        std::ofstream(dev / "idProduct") << pid << "\n";
        return dev;
    };
    auto node = [&](const std::string& video, const fs::path& dev, const std::string& name) {
        const fs::path dir = root / "class" / "video4linux" / video;
        fs::create_directories(dir);
        fs::create_directory_symlink(dev / (name + ":1.0"), dir / "device");
    };
    const fs::path scanner = usbDevice("1-2", "a105");
    const fs::path webcam = usbDevice("1-3", "0825");
    node("video10", scanner, "1-2");
    node("video2", scanner, "1-2");
    node("video0", webcam, "1-3");
    auto nodes = FindScannerNodes(root, {"a100", "a105"});
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].deviceNode, fs::path("/dev/video2"));
    EXPECT_EQ(nodes[1].deviceNode, fs::path("/dev/video10"));
    EXPECT_EQ(fs::canonical(nodes[0].usbDevice), fs::canonical(scanner));
    EXPECT_TRUE(FindScannerNodes(root, {"ffff"}).empty());
    EXPECT_TRUE(FindScannerNodes(root / "missing", {"a105"}).empty());
    fs::remove_all(root);
}

} // namespace
