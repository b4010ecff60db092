// The video library's device layer over the capture-device interface and the sound layer: the camera
// found by a fragment of its device path, the microphone by a part of its description, their streams
// handed to one callback stamped on the capture clock, the still pin, the extension unit's orders and
// the device events. Also the frame conversions of the device callbacks and the JPEG compression of
// captures.
#pragma once

#include "audio/SoundSource.h"
#include "camera/CaptureDevice.h"
#include "media/MediaWriter.h"
#include "ui/UiDefs.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QuomLog;

namespace camera {
class JpegPreviewDecoder;
}

// The failure codes of the layer are the capture-device layer's (HRESULT-style); these two complete
// them the way the original graph reports them.
inline constexpr int kQuomNoMatch = static_cast<int>(0x80004003u);     // E_POINTER: no device of that name
inline constexpr int kQuomWaitTimeout = static_cast<int>(0x800705B4u); // a run, pause or stop not done in 5 s
inline constexpr int EC_DEVICE_LOST_EVENT = 0x1F;

enum class QuomMajor { Video, Audio };
enum class QuomSubtype { MJPG, YUY2, RGB24, RGB32, PCM, Other };

struct QuomVideoFormat {
    std::int64_t frameInterval = 0; // 100 ns units
    int width = 0, height = 0;
};
struct QuomAudioFormat {
    int channels = 0, sampleRate = 0, bitsPerSample = 0;
};

// A buffer of a stream; valid only during the call.
using QuomBufferCallback =
    std::function<void(QuomMajor major, QuomSubtype subtype, std::int64_t timeMs, int width, int height,
                       const std::uint8_t* data, std::size_t size)>;
using QuomStillCallback = std::function<void(const std::uint8_t* data, std::size_t size)>;

class QuomDShow {
public:
    QuomDShow();
    ~QuomDShow();
    QuomDShow(const QuomDShow&) = delete;
    QuomDShow& operator=(const QuomDShow&) = delete;

    int Initialise(QuomLog* log);
    void Release();

    // Lists the devices' friendly names (video when type is non-zero, else microphones).
    int EnumDevices(int type, const std::function<void(const std::string& name)>& each);

    // Binds the camera whose device path contains `video` and the microphone whose description
    // contains `audio` (both case-sensitive); nothing runs until Run. Either missing: the failure and
    // nothing left bound. `onEvent` runs on the device's thread when a device event is queued.
    int OpenDevice(QuomBufferCallback callback, std::function<void()> onEvent, const std::string& video,
                   QuomVideoFormat& videoFormat, const std::string& audio, QuomAudioFormat& audioFormat,
                   int width, int height);
    // The camera alone, with its still pictures.
    int OpenDevice_V2(QuomBufferCallback callback, QuomStillCallback still, std::function<void()> onEvent,
                      const std::string& video, QuomVideoFormat& videoFormat);

    int Run();
    // Paused streams deliver nothing (the camera keeps streaming, its buffers are dropped here).
    int Pause(bool pause);
    int Stop();
    void Teardown();
    bool IsOpen() const;
    bool HasStillPin() const;

    // Drains the device events: 2 when one of them was the device's loss (then the layer counts as
    // closed until the next open), or when nothing is open; else 0.
    int HandleEvents();
    int ShowPropertyPage(ui::HWND window);

    int Set(int control, std::uint8_t* data, std::size_t length);
    int Get(int control, std::uint8_t* data, std::size_t length);
    bool SwitchIQ(int on);
    void RecordLight(bool on);
    bool Closed() const { return closed_.load(); }

private:
    int Bind(const std::string& video, QuomVideoFormat& format);
    void OnEvent(const camera::DeviceEvent& event);

    QuomLog* log_ = nullptr;
    bool initialised_ = false;
    std::shared_ptr<camera::CaptureDevice> video_;
    std::shared_ptr<audio::Source> audio_;
    QuomBufferCallback callback_;
    QuomStillCallback still_;
    std::function<void()> onEvent_;
    int width_ = 0, height_ = 0;
    std::atomic<bool> closed_{false};
    std::atomic<bool> paused_{false};
    bool running_ = false;
    std::mutex eventLock_;
    std::deque<int> events_;
};

// The device callbacks' conversions to top-down BGR with rows of width x 3 bytes (device widths are
// multiples of 4, so those rows need no padding). Each returns 0 or an FFmpeg_Error code.
int ConvertYuy2ToBgr(const std::uint8_t* src, std::size_t size, int width, int height, std::uint8_t* dst);
int ConvertRgb24ToBgr(const std::uint8_t* src, std::size_t size, int width, int height, std::uint8_t* dst);
int ConvertRgb32ToBgr(const std::uint8_t* src, std::size_t size, int width, int height, std::uint8_t* dst);
// A device MJPEG sample through the one kept preview decoder; -37 for a sample the decoder rejects,
// -38 for one that gives no picture of the stream's size.
int ConvertMjpgToBgr(camera::JpegPreviewDecoder& decoder, const std::uint8_t* src, std::size_t size,
                     int width, int height, std::uint8_t* dst);

// JPEG of a BGR picture (rows `stride` bytes apart) at quality 70, 4:4:4, into a malloc'ed buffer.
int CompressBgrToJpeg(const std::uint8_t* bgr, int width, int height, std::size_t stride,
                      media::MallocBuffer& jpeg, std::size_t& size);
