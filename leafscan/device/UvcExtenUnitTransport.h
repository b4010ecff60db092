// The extension unit of an attached scanner through the Linux UVC driver (UVCIOC_CTRL_QUERY): the
// unit is found in the USB descriptors by its GUID, and every frame goes at the control's own length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/ExtenUnitTransport.h"

// One UVC control query (UVC_GET_LEN, UVC_SET_CUR, UVC_GET_CUR ...) on a unit; 0 or an errno value.
using UvcQueryFn = std::function<int(std::uint8_t unit, std::uint8_t selector, std::uint8_t query,
                                     std::uint8_t* data, std::uint16_t size)>;

// The unit id of the video-control extension unit whose GUID equals `guid` (bytes as they stand in
// the descriptor, that is the first three fields little-endian), in raw USB configuration descriptors.
std::optional<std::uint8_t> FindExtensionUnitId(const std::uint8_t* descriptors, std::size_t size,
                                                const std::array<std::uint8_t, 16>& guid);

class UvcExtenUnitTransport final : public IExtenUnitTransport {
public:
    UvcExtenUnitTransport(std::uint8_t unit, UvcQueryFn query) : unit_(unit), query_(std::move(query)) {}
    // A frame shorter than the control's length is sent zero-padded; a longer one is refused with
    // camera::kErrInvalidArg and a log line, since the driver takes only the control's own length.
    int Set(int control, std::uint8_t* data, std::size_t length) override;
    int Get(int control, std::uint8_t* data, std::size_t length) override;

private:
    std::optional<std::uint16_t> controlLength(int control, int& error);
    int prepare(int control, const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& frame);

    std::uint8_t unit_;
    UvcQueryFn query_;
    std::mutex lock_;
    std::map<int, std::uint16_t> lengths_;
};

// A scanner's video node found in sysfs: the device node and its USB device folder.
struct UvcScannerNode {
    std::filesystem::path deviceNode; // /dev/videoN
    std::filesystem::path usbDevice;  // the USB device folder (idProduct, descriptors)
};
// Video nodes under `sysRoot`/class/video4linux whose USB product id is one of `productIds` (four
// lower-case hexadecimal digits), in node order.
std::vector<UvcScannerNode> FindScannerNodes(const std::filesystem::path& sysRoot,
                                             const std::vector<std::string>& productIds);
// Opens the first attached scanner whose node answers and has the extension unit; nothing otherwise.
std::shared_ptr<IExtenUnitTransport> OpenAttachedScanner(const std::vector<std::string>& productIds);
// Converts an errno value to the HRESULT-style failure code callers see from every transport.
int UvcErrorCode(int error);
