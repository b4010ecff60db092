// A capture device of the camera layer as extension-unit transport.
#include "device/ExtenUnitTransport.h"

int CaptureDeviceTransport::Set(int control, std::uint8_t* data, std::size_t length) {
    return device_ ? device_->extensionSet(control, data, length) : camera::kErrNotConnected;
}

int CaptureDeviceTransport::Get(int control, std::uint8_t* data, std::size_t length) {
    return device_ ? device_->extensionGet(control, data, length) : camera::kErrNotConnected;
}
