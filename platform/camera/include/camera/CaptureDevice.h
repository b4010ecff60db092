// The scanner as a capture device: MJPEG preview stream, still pictures from the still pin, device
// events, and the extension unit's SET and GET of a control number with a byte buffer. Back ends:
// the simulated scanner (sim/) and V4L2 (v4l2/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace camera {

// Results of an extension-unit call: 0 success; failures are the HRESULT-style codes a real
// property call reports, so that callers treat both back ends alike.
inline constexpr int kOk = 0;
inline constexpr int kErrInvalidArg = static_cast<int>(0x80070057u);   // wrong length or malformed frame
inline constexpr int kErrNotSupported = static_cast<int>(0x80070032u); // unknown control
inline constexpr int kErrNotConnected = static_cast<int>(0x8007048Fu); // device not open or unplugged
inline constexpr int kErrFailed = static_cast<int>(0x80004005u);       // the device refused the request

enum class DeviceEventKind {
    SnapshotKey,   // the device's button was pressed
    Unplugged,     // the device went away; every call fails until it is back
    Replugged,     // it is back (the stream must be started again)
    ScenarioEnded, // the simulated scanner ran the last step of its scenario
};

struct DeviceEvent {
    DeviceEventKind kind;
    std::string detail;
};

struct DeviceDescription {
    std::string name; // friendly name
    std::string path; // device path, contains "pid_" and the product id
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string backend; // "sim" or "v4l2"
};

// One of the camera's own picture settings (brightness, contrast, white balance and the like), as
// the device names and bounds it.
struct CameraSetting {
    enum class Kind { Integer, Boolean, Menu };
    std::uint32_t id = 0;
    Kind kind = Kind::Integer;
    std::string name;
    int minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    int value = 0;
    // A menu's entries, by value from `minimum`; an entry the device skips is empty.
    std::vector<std::string> entries;
    bool readOnly = false;
};

class CaptureDevice {
public:
    // Called on the device's own threads; the buffer is valid only during the call.
    using BufferSink = std::function<void(const std::uint8_t* data, std::size_t size)>;
    using EventSink = std::function<void(const DeviceEvent& event)>;

    virtual ~CaptureDevice();

    virtual DeviceDescription description() const = 0;

    // Starts the preview stream at the size (MJPEG); false when the device offers no such stream.
    virtual bool start(int previewWidth, int previewHeight) = 0;
    // Stops every stream; no sink is called after it returns.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual bool hasStillPin() const = 0;
    // For a device whose still pictures cannot be received: a still taken from the preview stream.
    // The stream switches to the device's largest MJPEG size `stillWidth` pixels wide, its first good
    // frame goes to the still sink, the preview resumes, and the first preview frame follows on the
    // still sink as the second picture of the pair (it shows no laser lines). The pictures come later
    // on the device's thread; false when the request cannot be taken (the default: not offered).
    virtual bool captureStreamStill(int stillWidth);

    // SET hands the `length` bytes of `data` to the device. GET hands them over as well and receives
    // the reply in place. Both return kOk or a failure code; a failed GET leaves `data` unchanged.
    virtual int extensionSet(int control, std::uint8_t* data, std::size_t length) = 0;
    virtual int extensionGet(int control, std::uint8_t* data, std::size_t length) = 0;

    // The camera's picture settings with their present values; none (the default) when it has none.
    virtual std::vector<CameraSetting> settings();
    // Sets one of them; kOk, kErrNotSupported for a setting the device does not have, kErrInvalidArg
    // for a value outside its bounds, or the device's refusal.
    virtual int changeSetting(std::uint32_t id, int value);

    // Each preview sample: one complete JPEG picture.
    void setPreviewSink(BufferSink sink);
    // Each buffer of the still pin: one picture (the still protocol pairs them).
    void setStillSink(BufferSink sink);
    void setEventSink(EventSink sink);

protected:
    void deliverPreview(const std::uint8_t* data, std::size_t size);
    void deliverStill(const std::uint8_t* data, std::size_t size);
    void deliverEvent(const DeviceEvent& event);

private:
    std::mutex sinkMutex_;
    BufferSink preview_, still_;
    EventSink events_;
};

} // namespace camera
