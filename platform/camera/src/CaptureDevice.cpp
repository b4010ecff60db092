// Sink plumbing shared by the capture-device back ends.
#include "camera/CaptureDevice.h"

namespace camera {

CaptureDevice::~CaptureDevice() = default;

bool CaptureDevice::captureStreamStill(int) {
    return false;
}

std::vector<CameraSetting> CaptureDevice::settings() {
    return {};
}

int CaptureDevice::changeSetting(std::uint32_t, int) {
    return kErrNotSupported;
}

void CaptureDevice::setPreviewSink(BufferSink sink) {
    std::lock_guard lock(sinkMutex_);
    preview_ = std::move(sink);
}

void CaptureDevice::setStillSink(BufferSink sink) {
    std::lock_guard lock(sinkMutex_);
    still_ = std::move(sink);
}

void CaptureDevice::setEventSink(EventSink sink) {
    std::lock_guard lock(sinkMutex_);
    events_ = std::move(sink);
}

// The sink is copied out of the lock, so that a sink may replace the sinks without a deadlock.
void CaptureDevice::deliverPreview(const std::uint8_t* data, std::size_t size) {
    BufferSink sink;
    {
        std::lock_guard lock(sinkMutex_);
        sink = preview_;
    }
    if (sink)
        sink(data, size);
}

void CaptureDevice::deliverStill(const std::uint8_t* data, std::size_t size) {
    BufferSink sink;
    {
        std::lock_guard lock(sinkMutex_);
        sink = still_;
    }
    if (sink)
        sink(data, size);
}

void CaptureDevice::deliverEvent(const DeviceEvent& event) {
    EventSink sink;
    {
        std::lock_guard lock(sinkMutex_);
        sink = events_;
    }
    if (sink)
        sink(event);
}

} // namespace camera
