// The video library's device layer.
#include "QuomDShow.h"

#include "VideoPropertyFrame.h"
#include "reelpane/FFmpeg_Error.h"

#include "audio/SoundSource.h"
#include "camera/DeviceProvider.h"
#include "camera/JpegPreviewDecoder.h"
#include "common/ExtenUnitProtocol.h"
#include "media/QuomLog.h"
#include "ui/WindowWnd.h"

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The scanner's preview stream: MJPEG at the preview size, 25 pictures a second.
constexpr std::int64_t kFrameInterval = 400000;
// Run gives the camera this long to report itself running before it stops it again and returns
// kQuomWaitTimeout.
constexpr auto kWaitBound = std::chrono::seconds(5);

} // namespace

QuomDShow::QuomDShow() = default;

// The sinks and the sound callback capture this object, so they are stopped and detached before
// its members go.
QuomDShow::~QuomDShow() {
    Release();
}

// The log is borrowed, not owned, and may be null: each write in this layer checks it first.
int QuomDShow::Initialise(QuomLog* log) {
    log_ = log;
    initialised_ = true;
    return 0;
}

void QuomDShow::Release() {
    Stop();
    Teardown();
    initialised_ = false;
}

// Null entries are skipped without counting as an empty category, so a list holding only nulls
// still returns 0.
int QuomDShow::EnumDevices(int type, const std::function<void(const std::string&)>& each) {
    if (type != 0) {
        const camera::CaptureDeviceList devices = camera::EnumerateCaptureDevices();
        if (devices.empty())
            return 1; // S_FALSE: an empty category
        for (const auto& d : devices)
            if (d)
                each(d->description().name);
    } else {
        const audio::SourceList sources = audio::EnumerateSources();
        if (sources.empty())
            return 1;
        for (const auto& s : sources)
            if (s)
                each(s->Description());
    }
    return 0;
}

// Both openings call this right after Teardown and rely on video_ being null then, since a device
// left from before would hide a failed search. The first device whose path contains the fragment
// wins, and an empty fragment takes the first one listed. closed_ is cleared before the search, so
// even a failed opening ends the closed state.
int QuomDShow::Bind(const std::string& video, QuomVideoFormat& format) {
    closed_ = false;
    paused_ = false;
    for (const auto& device : camera::EnumerateCaptureDevices()) {
        if (device && device->description().path.find(video) != std::string::npos) {
            video_ = device;
            break;
        }
    }
    if (!video_) {
        if (log_)
            log_->Write("line: %d, error: 0x%0x", 2, static_cast<unsigned>(kQuomNoMatch));
        return kQuomNoMatch;
    }
    // Our scanners stream MJPEG at one size; whatever size was asked for, that stream is taken.
    width_ = ExtenUnitProtocol::kPreviewWidth;
    height_ = ExtenUnitProtocol::kPreviewHeight;
    // In 100 ns units 400000 is 40 ms, and the log line below turns it back into a rate: 10000000
    // / 400000 = 25.
    format.frameInterval = kFrameInterval;
    format.width = width_;
    format.height = height_;
    if (log_)
        log_->Write("Video: width: %d, height: %d, fps: %lld", width_, height_,
                    static_cast<long long>(10000000 / kFrameInterval));
    video_->setEventSink([this](const camera::DeviceEvent& e) { OnEvent(e); });
    // Pictures are stamped when they arrive here, and those that come during a pause are dropped
    // rather than queued.
    video_->setPreviewSink([this](const std::uint8_t* data, std::size_t size) {
        if (paused_.load() || !callback_)
            return;
        callback_(QuomMajor::Video, QuomSubtype::MJPG, audio::CaptureClockMs(), width_, height_, data, size);
    });
    return 0;
}

int QuomDShow::OpenDevice(QuomBufferCallback callback, std::function<void()> onEvent,
                          const std::string& video, QuomVideoFormat& videoFormat,
                          const std::string& audioName, QuomAudioFormat& audioFormat, int width, int height) {
    // Teardown has to come before the callbacks are stored, because it clears all of them.
    Teardown();
    callback_ = std::move(callback);
    onEvent_ = std::move(onEvent);
    // The requested size only decides whether this line is logged; Bind never sees it.
    if (log_ && (width == 0 || height == 0))
        log_->Write("Video: asked for 3072 x 1728, the device's own stream is taken");
    if (const int rc = Bind(video, videoFormat); rc != 0) {
        Teardown();
        return rc;
    }
    for (const auto& source : audio::EnumerateSources()) {
        if (source && source->Description().find(audioName) != std::string::npos) {
            audio_ = source;
            break;
        }
    }
    // A missing microphone undoes the camera's binding too, so this opening yields both devices or
    // neither.
    if (!audio_) {
        if (log_)
            log_->Write("line: %d, error: 0x%0x", 5, static_cast<unsigned>(kQuomNoMatch));
        Teardown();
        return kQuomNoMatch;
    }
    const audio::Format f = audio_->BlockFormat();
    audioFormat.channels = f.channels;
    audioFormat.sampleRate = f.sampleRate;
    // Fixed at 16 because Run receives the sound as int16 samples.
    audioFormat.bitsPerSample = 16;
    if (log_)
        log_->Write("Audio: channels: %d, sample_rate: %d, bits_per_sample: %d", f.channels, f.sampleRate,
                    16);
    return 0;
}

// Teardown leaves audio_ null and nothing here sets it, so a later Run starts the camera alone.
int QuomDShow::OpenDevice_V2(QuomBufferCallback callback, QuomStillCallback still,
                             std::function<void()> onEvent, const std::string& video,
                             QuomVideoFormat& videoFormat) {
    Teardown();
    callback_ = std::move(callback);
    still_ = std::move(still);
    onEvent_ = std::move(onEvent);
    if (const int rc = Bind(video, videoFormat); rc != 0) {
        Teardown();
        return rc;
    }
    // Unlike the preview sink this one does not look at paused_, so still pictures keep coming
    // while the preview is paused.
    video_->setStillSink([this](const std::uint8_t* data, std::size_t size) {
        if (still_)
            still_(data, size);
    });
    return 0;
}

bool QuomDShow::IsOpen() const {
    return video_ != nullptr;
}

bool QuomDShow::HasStillPin() const {
    return video_ && video_->hasStillPin();
}

// Serves both as the start and as the resume after a pause. With the streams already running it
// only clears paused_ and returns 0.
int QuomDShow::Run() {
    if (!video_)
        return FFmpeg_NoDevice;
    // Cleared before the camera starts, otherwise the first buffers after a pause would be
    // dropped.
    paused_ = false;
    if (!running_) {
        if (!video_->start(width_, height_)) {
            if (log_)
                log_->Write("line: %d, error: 0x%0x", 20, static_cast<unsigned>(camera::kErrNotSupported));
            return camera::kErrNotSupported;
        }
        // start() returning true is not taken as proof of a running stream: isRunning() is polled
        // every 20 ms until the deadline. The steady clock keeps a change of the system time from
        // stretching or cutting the wait.
        const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
        while (!video_->isRunning()) {
            if (std::chrono::steady_clock::now() > deadline) {
                if (log_)
                    log_->Write("line: %d, error: 0x%0x", 21, static_cast<unsigned>(kQuomWaitTimeout));
                // running_ is still false here, so stopping the camera lets the next Run begin
                // from the start.
                video_->stop();
                return kQuomWaitTimeout;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Sound starts only once the camera is known to run, so a camera failure leaves no sound
        // stream to undo.
        if (audio_) {
            std::string error;
            const bool started = audio_->Start(
                [this](const std::int16_t* samples, std::size_t frames, std::int64_t timeMs) {
                    if (paused_.load() || !callback_)
                        return;
                    // A frame holds one sample per channel at two bytes each: 480 stereo frames
                    // make 480 * 2 * 2 = 1920 bytes.
                    const std::size_t bytes =
                        frames * static_cast<std::size_t>(audio_->BlockFormat().channels) * 2;
                    // Sound carries the source's own time instead of a stamp taken here, and a
                    // picture size of 0 x 0.
                    callback_(QuomMajor::Audio, QuomSubtype::PCM, timeMs, 0, 0,
                              reinterpret_cast<const std::uint8_t*>(samples), bytes);
                },
                &error);
            if (!started) {
                if (log_)
                    log_->Write("line: %d, error: 0x%0x (%s)", 22, static_cast<unsigned>(camera::kErrFailed),
                                error.c_str());
                // Without its sound the camera is not left running alone, so a failed Run leaves
                // both streams stopped.
                video_->stop();
                return camera::kErrFailed;
            }
        }
        // Set only after every stream has started; the failure returns above leave it false.
        running_ = true;
    }
    return 0;
}

// Resuming goes through Run, so Pause(false) on a device that is bound but not yet running starts
// it and can return any of Run's failures. Pausing only sets the flag that the sinks read.
int QuomDShow::Pause(bool pause) {
    if (!video_)
        return FFmpeg_NoDevice;
    if (!pause)
        return Run();
    paused_ = true;
    return 0;
}

// The devices and callbacks stay bound, so Run can start them again. With nothing bound this is a
// no-op that returns 0.
int QuomDShow::Stop() {
    if (!video_)
        return 0;
    // Both streams' stop() returns only when their sinks are done: nothing is delivered after it.
    if (audio_)
        audio_->Stop();
    video_->stop();
    running_ = false;
    return 0;
}

// Streams are stopped first so that no buffer is passing through callback_ or still_ when they are
// cleared. The sinks are removed before the pointer is dropped because the device is shared:
// another holder may keep it alive, and its sinks would still point at this object. closed_ is
// left as it was.
void QuomDShow::Teardown() {
    Stop();
    if (video_) {
        video_->setEventSink(nullptr);
        video_->setPreviewSink(nullptr);
        video_->setStillSink(nullptr);
    }
    video_.reset();
    audio_.reset();
    callback_ = nullptr;
    still_ = nullptr;
    onEvent_ = nullptr;
    // The queue is also filled from the device's thread, hence the lock.
    std::lock_guard guard(eventLock_);
    events_.clear();
}

// Unplugging and replugging queue the same code, so HandleEvents answers 2 for either; other kinds
// are ignored.
void QuomDShow::OnEvent(const camera::DeviceEvent& event) {
    if (event.kind != camera::DeviceEventKind::Unplugged && event.kind != camera::DeviceEventKind::Replugged)
        return;
    {
        // The lock ends with this block, before onEvent_ runs: the mutex is not recursive, and a
        // handler calling HandleEvents directly would otherwise block on it.
        std::lock_guard guard(eventLock_);
        events_.push_back(EC_DEVICE_LOST_EVENT);
    }
    if (onEvent_)
        onEvent_();
}

// The whole queue is emptied in one call. Two queued losses give a single 2, and the next call
// returns 0 if nothing new has arrived. The device stays bound after a loss; only closed_ changes.
int QuomDShow::HandleEvents() {
    if (!video_)
        return 2;
    std::lock_guard guard(eventLock_);
    int result = 0;
    while (!events_.empty()) {
        if (events_.front() == EC_DEVICE_LOST_EVENT) {
            result = 2;
            closed_ = true;
        }
        events_.pop_front();
    }
    return result;
}

int QuomDShow::ShowPropertyPage(ui::HWND window) {
    // This copy keeps the device alive for as long as the modal window is up, even if video_ is
    // reset meanwhile.
    std::shared_ptr<camera::CaptureDevice> device = video_;
    if (!device)
        return FFmpeg_NoDevice;
    // The camera's settings stand in for its property pages; a camera without any has none to show.
    CVideoPropertyFrame frame(device);
    if (frame.Settings().empty())
        return camera::kErrNotSupported;
    if (frame.Create(window, "Video", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr) {
        if (log_)
            log_->Write("ShowPropertyPage() fail, error: 0x%0x", static_cast<unsigned>(camera::kErrFailed));
        return camera::kErrFailed;
    }
    // The position is 30, 30 in the owner's client area turned into screen coordinates; if no
    // owner is found for the handle, it is used as screen coordinates directly.
    ui::Point at{30, 30};
    if (ui::CWindowWnd* owner = ui::CWindowWnd::FromHandle(window))
        at = owner->ClientToScreen(at);
    const ui::Rect r = frame.GetWindowRect();
    frame.SetWindowPos(at.x, at.y, r.GetWidth(), r.GetHeight());
    frame.ShowModal();
    return camera::kOk;
}

// On failure the log's "line" field carries the control number, unlike the fixed step numbers
// written by the open and run paths. The device's code is returned unchanged.
int QuomDShow::Set(int control, std::uint8_t* data, std::size_t length) {
    if (!video_)
        return FFmpeg_NoDevice;
    const int rc = video_->extensionSet(control, data, length);
    if (rc != 0 && log_)
        log_->Write("line: %d, error: 0x%0x", control, static_cast<unsigned>(rc));
    return rc;
}

int QuomDShow::Get(int control, std::uint8_t* data, std::size_t length) {
    if (!video_)
        return FFmpeg_NoDevice;
    const int rc = video_->extensionGet(control, data, length);
    if (rc != 0 && log_)
        log_->Write("line: %d, error: 0x%0x", control, static_cast<unsigned>(rc));
    return rc;
}

// Only the value 1 switches on; any other, such as 2, sends the off order. The buffer starts
// zeroed, so bytes beyond the five set here would go out as 0.
bool QuomDShow::SwitchIQ(int on) {
    std::uint8_t order[ExtenUnitProtocol::kLenIqSwitch] = {};
    order[0] = ExtenUnitProtocol::kLead;
    order[1] = ExtenUnitProtocol::kIqSwitchSub;
    order[2] = on == 1 ? 0x01 : 0x00;
    order[3] = 0x00;
    order[4] = ExtenUnitProtocol::kEnd;
    return Set(ExtenUnitProtocol::XU_FOCUS_IQ, order, sizeof order) == 0;
}

// After a device loss no order is sent until the next opening clears closed_. The result is
// dropped, so a failure shows only in the log.
void QuomDShow::RecordLight(bool on) {
    if (closed_.load())
        return;
    // The constant order is copied because Set takes a writable pointer. The buffer is not
    // initialised, so both frames must be exactly kLenRecordLight bytes long.
    std::uint8_t order[ExtenUnitProtocol::kLenRecordLight];
    const auto& frame = on ? ExtenUnitProtocol::kRecordLightOn : ExtenUnitProtocol::kRecordLightOff;
    std::copy(frame.begin(), frame.end(), order);
    Set(ExtenUnitProtocol::XU_RECORD_LIGHT, order, sizeof order);
}

// Four source bytes Y0 U Y1 V give two pixels that share one U and V, which is why an odd width is
// refused. The caller's dst must hold width * height * 3 bytes; source bytes beyond the picture
// are ignored.
int ConvertYuy2ToBgr(const std::uint8_t* src, std::size_t size, int width, int height, std::uint8_t* dst) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || width % 2 != 0 || size < pixels * 2)
        return FFmpeg_Unexpected;
    auto clip = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    for (std::size_t i = 0; i < pixels / 2; ++i) {
        const std::uint8_t* q = src + i * 4;
        const int d = q[1] - 128, e = q[3] - 128;
        for (std::size_t k = 0; k < 2; ++k) {
            const int c = q[k * 2] - 16;
            std::uint8_t* p = dst + (i * 2 + k) * 3;
            // Video-range YUV in 8-bit fixed point, with 128 added for rounding. Y 81, U 90, V 240
            // gives c 65, d -38, e 112: blue is -110 >> 8 = -1, clipped to 0, green is 2 >> 8 = 0
            // and red is 65306 >> 8 = 255, a pure red.
            p[0] = clip((298 * c + 516 * d + 128) >> 8);
            p[1] = clip((298 * c - 100 * d - 208 * e + 128) >> 8);
            p[2] = clip((298 * c + 409 * e + 128) >> 8);
        }
    }
    return 0;
}

// Bottom-up rows of `bytesPerPixel` bytes a pixel, their first three bytes taken.
static int FlipRows(const std::uint8_t* src, std::size_t size, int width, int height, int bytesPerPixel,
                    std::uint8_t* dst) {
    // Source rows are taken as unpadded, so a row's length is simply the width times the pixel
    // size.
    const std::size_t inRow = static_cast<std::size_t>(width) * bytesPerPixel;
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || size < inRow * height)
        return FFmpeg_Unexpected;
    for (int y = 0; y < height; ++y) {
        // Output row 0 comes from the last source row: with 3 rows of 12 bytes it reads from
        // offset 24. The two buffers must not overlap.
        const std::uint8_t* in = src + inRow * (height - 1 - y);
        std::uint8_t* out = dst + static_cast<std::size_t>(width) * 3 * y;
        if (bytesPerPixel == 3) {
            std::memcpy(out, in, inRow);
        } else {
            for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x)
                std::memcpy(out + 3 * x, in + static_cast<std::size_t>(bytesPerPixel) * x, 3);
        }
    }
    return 0;
}

int ConvertRgb24ToBgr(const std::uint8_t* src, std::size_t size, int width, int height, std::uint8_t* dst) {
    return FlipRows(src, size, width, height, 3, dst);
}

// The fourth byte of each pixel is discarded.
int ConvertRgb32ToBgr(const std::uint8_t* src, std::size_t size, int width, int height, std::uint8_t* dst) {
    return FlipRows(src, size, width, height, 4, dst);
}

// The decoder gets the expected size and a row length of width * 3, but not the capacity of dst,
// which the caller must provide in full. The size it reports back in w and h is not used here;
// only its result code is translated.
int ConvertMjpgToBgr(camera::JpegPreviewDecoder& decoder, const std::uint8_t* src, std::size_t size,
                     int width, int height, std::uint8_t* dst) {
    int w = 0, h = 0;
    switch (decoder.decodeBgr(src, size, dst, width, height, static_cast<std::size_t>(width) * 3, w, h)) {
    case camera::JpegPreviewDecoder::kOk:
        return 0;
    case camera::JpegPreviewDecoder::kNoDecoder:
        return FFmpeg_DecoderAlloc;
    case camera::JpegPreviewDecoder::kBadStream:
        return FFmpeg_DecoderSend;
    default:
        return FFmpeg_DecoderReceive;
    }
}

int CompressBgrToJpeg(const std::uint8_t* bgr, int width, int height, std::size_t stride,
                      media::MallocBuffer& jpeg, std::size_t& size) {
    tjhandle handle = tjInitCompress();
    if (handle == nullptr)
        return FFmpeg_JpegCompressor;
    // Starting from null lets TurboJPEG allocate the output itself.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjCompress2(handle, bgr, width, static_cast<int>(stride), height, TJPF_BGR, &out, &outSize,
                               TJSAMP_444, 70, 0);
    int result = rc == 0 ? 0 : FFmpeg_JpegCompress;
    if (rc == 0) {
        // TurboJPEG's buffer has to be released with tjFree, so the picture is copied into memory
        // from malloc that the caller can own. If compression fails, jpeg and size keep their old
        // values; if the allocation fails, jpeg is left empty and size unchanged.
        jpeg.reset(static_cast<std::uint8_t*>(std::malloc(outSize)));
        if (jpeg) {
            std::memcpy(jpeg.get(), out, outSize);
            size = outSize;
        } else {
            result = FFmpeg_NoMemory;
        }
    }
    // Reached on success and on failure alike, so neither the library's buffer nor the handle
    // leaks.
    tjFree(out);
    tjDestroy(handle);
    return result;
}
