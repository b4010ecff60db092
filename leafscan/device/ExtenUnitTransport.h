// One connection to the scanner's extension unit: a SET or GET of a control number with a byte buffer.
// Back ends: the V4L2 driver of an attached scanner (UvcExtenUnitTransport.h) and any capture device
// of the camera layer, the simulated scanner among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "camera/CaptureDevice.h"

class IExtenUnitTransport {
public:
    virtual ~IExtenUnitTransport() = default;
    // Both return 0 or a failure code (HRESULT-style, as camera::kErr...). SET hands the `length` bytes
    // to the device; GET hands them over as well and receives the reply in place. A failed GET leaves
    // `data` as it was.
    virtual int Set(int control, std::uint8_t* data, std::size_t length) = 0;
    virtual int Get(int control, std::uint8_t* data, std::size_t length) = 0;
};

// A capture device of the camera layer as transport; the device is shared with whoever else holds it
// (the preview of the same simulated scanner, say).
class CaptureDeviceTransport final : public IExtenUnitTransport {
public:
    explicit CaptureDeviceTransport(std::shared_ptr<camera::CaptureDevice> device)
        : device_(std::move(device)) {}
    int Set(int control, std::uint8_t* data, std::size_t length) override;
    int Get(int control, std::uint8_t* data, std::size_t length) override;

private:
    std::shared_ptr<camera::CaptureDevice> device_;
};
