// The one implementation of the native interface: the device layer, the recorder and player, the
// overlay and the log tied together, with the records it hands the host. Where records go is its
// delivery: for the process-wide grabber the host window's messages; the video control delivers to
// itself.
#pragma once

#include "QuomDShow.h"
#include "QuomFFmpeg.h"
#include "QuomGraph.h"
#include "camera/JpegPreviewDecoder.h"
#include "media/QuomLog.h"
#include "reelpane/QuomCammerGrabberImp.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

// Where the grabber's records and notices go. Post* take the record over whatever the result (a
// record that cannot be delivered is freed) and answer whether it went.
class QuomDelivery {
public:
    enum class Kind { DevicePacket, PlayPacket, Progress };
    virtual ~QuomDelivery() = default;
    virtual bool PostPacket(Kind kind, QuomMediaPacket* packet) = 0;
    virtual bool PostStillPic(QuomStillPic* pair) = 0;
    virtual bool PostPlayEnd() = 0;
    // The device queued an event (device thread): the host answers with the graph-event operation.
    virtual void PostGraphEvent() = 0;
    // The view changed: the host repaints the video rectangle (owner's thread).
    virtual void Repaint(const ui::Rect& rect) = 0;
};

class CQuomCammerGrabber final : public CQuomCammerGrabberImp {
public:
    // The process-wide grabber.
    static CQuomCammerGrabber& Instance();

    // A grabber delivering through `delivery` (null: the host window's messages).
    explicit CQuomCammerGrabber(QuomDelivery* delivery = nullptr);
    ~CQuomCammerGrabber();

    void FFmpeg_SetHwnd(QuomHwnd window) override;
    void FFmpeg_SetRect(QuomRect rect) override;
    bool FFmpeg_SwitchIQ(int on) override;
    void FFmpeg_SetPlayEndMessage(ui::UINT message) override;
    void FFmpeg_SetNotifyMessage2(ui::UINT message) override;
    void FFmpeg_SetDevicePacketMessage(ui::UINT message, ui::DWORD threadId) override;
    void FFmpeg_SetPlayPacketMessage(ui::UINT message) override;
    void FFmpeg_SetProgressMessage(ui::UINT message) override;
    void FFmpeg_SetStillPicMessage(ui::UINT message) override;
    int FFmpeg_ClearPackets() override;
    void FFmpeg_OnLButtonDown(ui::UINT flags, int x, int y) override;
    void FFmpeg_OnMouseMove(ui::UINT flags, int x, int y) override;
    void FFmpeg_OnLButtonUp(ui::UINT flags, int x, int y) override;
    void FFmpeg_FitTextEdit() override;
    void FFmpeg_HideTextEdit() override;
    void FFmpeg_DrawOverlay(QuomDC dc) override;
    void FFmpeg_OnDevicePacket(QuomMediaPacket* packet, QuomDC dc) override;
    int FFmpeg_OnGraphEvent(int, int) override;
    void FFmpeg_OnPlayPacket(QuomMediaPacket* packet) override;
    void FFmpeg_RedrawOverlay() override;
    void FFmpeg_FileValidate(int ok, int) override;
    int FFmpeg_Initialize(const wchar_t* logPath) override;
    void FFmpeg_Deinitialize() override;
    std::int64_t FFmpeg_StartPlay(const wchar_t* file) override;
    void FFmpeg_PausePlay(int pause) override;
    void FFmpeg_SeekPlay(std::int64_t second) override;
    void FFmpeg_StopPlay() override;
    int FFmpeg_OpenDevice(const wchar_t* video, const wchar_t* audio) override;
    int FFmpeg_PauseDevice(int pause) override;
    void FFmpeg_CloseDevice(int) override;
    int FFmpeg_StartRecord(const wchar_t* file) override;
    void FFmpeg_StretchRecord(int on) override;
    void FFmpeg_StopRecord() override;
    void FFmpeg_PutStyle(int style) override;
    void FFmpeg_PutColor(int red, int green, int blue) override;
    void FFmpeg_PutSize(int size) override;
    void FFmpeg_PutThick(int thick) override;
    void FFmpeg_Revoke() override;
    void FFmpeg_Clear() override;
    int FFmpeg_Capture(const wchar_t* file) override;
    void FFmpeg_Scale(int delta) override;
    void FFmpeg_ResetView() override;
    void FFmpeg_FreePacket(QuomMediaPacket* packet) override;
    void FFmpeg_FreeStillPic(QuomStillPic* pair) override;
    int FFmpeg_GetDeviceStatus(int* b0, int* b1) override;
    int FFmpeg_SetExposure(int value) override;
    std::int64_t FFmpeg_MediaInfo(const wchar_t* file, int* seconds, int* width, int* height) override;
    int FFmpeg_SetOverlayMode(int fade, int lifetimeMs) override;
    int FFmpeg_OpenDevice_V2(const wchar_t* video) override;
    int FFmpeg_GetStillPic() override;
    int FFmpeg_DeviceCommand(int control, void* data, int len, void* reply, int* replyLen, int readBack,
                             int getOnly) override;
    int FFmpeg_GetLastFrame(void* dst, unsigned len) override;
    int FFmpeg_SetFlag(int mode) override;
    void FFmpeg_SetPreviewSize(int width, int height) override;
    int FFmpeg_GetOverlayState() override;
    int FFmpeg_DrawText(const wchar_t* text, LOGFONTW font, int x, int y) override;

    void SetRecordSize(int width, int height);

    // For the video control and the tests.
    int Mode() const { return mode_.load(); }
    QuomGraph& Graph() { return graph_; }
    QuomFFmpeg& Media() { return media_; }
    QuomDShow& Device() { return dshow_; }
    QuomLog& Log() { return log_; }
    // Still buffers go here instead of the pairing of the native interface (the control's grab).
    void SetStillOverride(QuomStillCallback still) { stillOverride_ = std::move(still); }
    // Device sound goes through the delivery as device packets instead of straight to the recorder.
    void SetPostSound(bool post) { postSound_ = post; }
    // Whether wrong-mode calls log their warnings (the control's do not).
    void SetWarnings(bool on) { warnings_ = on; }
    // Whether the camera-only opening sets the device's image mode (the control's does not).
    void SetApplyImageMode(bool on) { applyImageMode_ = on; }
    QuomRect Rect() const { return rect_; }
    QuomStillPic* PendingStill();
    std::int64_t RecordedFrames() const { return recordedFrames_.load(); }

    void Warn(const char* text);

private:
    class WindowDelivery;

    void OnDeviceBuffer(QuomMajor major, QuomSubtype subtype, std::int64_t timeMs, int width, int height,
                        const std::uint8_t* data, std::size_t size);
    void OnStillBuffer(const std::uint8_t* data, std::size_t size);
    void OnPlayFrame(QuomPlayFrame frame);
    void OnProgress(std::int64_t seconds, std::uint64_t bytes);
    void Record(QuomMediaPacket* packet);
    void DrainPoints();
    void Repaint();
    void LeaveToIdle();
    int StartPreview();
    void ApplyImageMode();
    std::filesystem::path PathOf(const wchar_t* text) const;

    std::unique_ptr<QuomDelivery> ownDelivery_;
    QuomDelivery* delivery_;

    QuomLog log_;
    QuomDShow dshow_;
    QuomFFmpeg media_;
    QuomGraph graph_;
    camera::JpegPreviewDecoder decoder_; // capture thread only

    std::atomic<ui::HWND> hwnd_{nullptr};
    QuomRect rect_{};
    std::atomic<int> mode_{0};
    bool initialised_ = false;
    bool warnings_ = true;
    bool postSound_ = false;
    bool applyImageMode_ = true;
    // Message numbers chosen by the host.
    std::atomic<ui::UINT> playEndMessage_{0}, graphEventMessage_{0}, devicePacketMessage_{0},
        playPacketMessage_{0}, progressMessage_{0}, stillPicMessage_{0};
    int previewWidth_ = 0, previewHeight_ = 0;
    int recordBoundWidth_ = 0, recordBoundHeight_ = 0;
    std::atomic<bool> stretch_{false};
    int imageMode_ = 1;

    std::atomic<bool> recording_{false};
    std::atomic<bool> toggle_{false};
    std::atomic<std::int64_t> base_{0};
    std::atomic<bool> baseSet_{false};
    std::atomic<std::int64_t> pausedMs_{0};
    std::int64_t pauseStartedMs_ = -1;
    std::atomic<std::int64_t> recordedFrames_{0};

    QuomVideoFormat videoFormat_{};
    QuomAudioFormat audioFormat_{};
    QuomStillCallback stillOverride_;

    std::mutex stillLock_;
    QuomStillPic* pending_ = nullptr;

    std::mutex pointLock_;
    std::deque<std::pair<ui::UINT, QPoint>> points_;
    std::mutex frameLock_;
};
