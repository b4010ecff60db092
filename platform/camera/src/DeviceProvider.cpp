// The process-wide device list.
#include "camera/DeviceProvider.h"

#include <mutex>

namespace camera {

namespace {
std::mutex g_providerLock;
CaptureDeviceProvider g_default;
CaptureDeviceProvider g_override;
} // namespace

void SetDefaultCaptureDeviceProvider(CaptureDeviceProvider provider) {
    std::lock_guard lock(g_providerLock);
    g_default = std::move(provider);
}

void SetCaptureDeviceProvider(CaptureDeviceProvider provider) {
    std::lock_guard lock(g_providerLock);
    g_override = std::move(provider);
}

CaptureDeviceList EnumerateCaptureDevices() {
    CaptureDeviceProvider provider;
    {
        std::lock_guard lock(g_providerLock);
        provider = g_override ? g_override : g_default;
    }
    return provider ? provider() : CaptureDeviceList{};
}

} // namespace camera
