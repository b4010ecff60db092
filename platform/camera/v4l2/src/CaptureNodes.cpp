// Finding the video capture nodes: sysfs names the nodes and their USB devices, VIDIOC_QUERYCAP says
// which of them capture video and gives the card name.
#include "camera/v4l2/V4l2CaptureDevice.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/videodev2.h>
#include <optional>

namespace fs = std::filesystem;

namespace camera::v4l2 {

namespace {

int NodeNumber(const std::string& name) {
    if (name.rfind("video", 0) != 0 || name.size() == 5)
        return -1;
    int n = -1;
    const char* first = name.data() + 5;
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, n);
    return ec == std::errc() && end == last ? n : -1;
}

// A four-digit hexadecimal id file of a USB device folder; nothing when it is missing or malformed.
std::optional<std::uint16_t> HexId(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.size() != 4)
        return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::vector<CaptureNode> enumerateCaptureNodes(VideoSystem& system, const fs::path& sysRoot,
                                               const fs::path& devRoot) {
    std::vector<std::pair<int, CaptureNode>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysRoot / "class" / "video4linux", ec)) {
        const std::string name = entry.path().filename().string();
        const int number = NodeNumber(name);
        if (number < 0)
            continue;
        CaptureNode node;
        node.devicePath = (devRoot / name).string();
        const int fd = system.open(node.devicePath, O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        const bool answered = system.ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        system.close(fd);
        if (!answered)
            continue;
        const std::uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
        if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0)
            continue;
        const auto* card = reinterpret_cast<const char*>(cap.card);
        node.card.assign(card, strnlen(card, sizeof cap.card));
        // The node's device is the USB interface; the USB device with its ids is the folder above it.
        std::error_code linkError;
        const fs::path iface = fs::canonical(entry.path() / "device", linkError);
        if (!linkError) {
            const fs::path usb = iface.parent_path();
            const auto vid = HexId(usb / "idVendor");
            const auto pid = HexId(usb / "idProduct");
            if (vid && pid) {
                node.usbDevice = usb;
                node.vendorId = *vid;
                node.productId = *pid;
            }
        }
        found.emplace_back(number, std::move(node));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CaptureNode> nodes;
    for (auto& f : found)
        nodes.push_back(std::move(f.second));
    return nodes;
}

} // namespace camera::v4l2
