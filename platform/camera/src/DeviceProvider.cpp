// The process-wide device list.
#include "camera/DeviceProvider.h"

#include "common/ProviderSlot.h"

namespace camera {

namespace {
// Keeps one process-wide slot with a default and an override provider for the capture devices;
// enumeration returns whatever the slot's Get gives.
leafscan::ProviderSlot<CaptureDeviceList> g_devices;
} // namespace

void SetDefaultCaptureDeviceProvider(CaptureDeviceProvider provider) {
    g_devices.SetDefault(std::move(provider));
}

void SetCaptureDeviceProvider(CaptureDeviceProvider provider) {
    g_devices.SetOverride(std::move(provider));
}

CaptureDeviceList EnumerateCaptureDevices() {
    return g_devices.Get();
}

} // namespace camera
