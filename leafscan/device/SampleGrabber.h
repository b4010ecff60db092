// The two grabbers of the capture: the preview grabber keeps the newest frame in the camera and
// announces it, the still receiver pairs the scan picture with its laser-line picture and posts the pair.
#pragma once

#include "ui/UiDefs.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CCameraDS;

inline constexpr long S_OK_RESULT = 0;
inline constexpr long E_POINTER_RESULT = static_cast<long>(0x80004003u);
inline constexpr long E_OUTOFMEMORY_RESULT = static_cast<long>(0x8007000Eu);
inline constexpr long E_FAIL_RESULT = static_cast<long>(0x80004005u);

// One still capture on its way to the scanning window, which owns it once posted.
struct CGrabberCallBackData {
    std::vector<std::uint8_t> pSrcData; // the scan picture, a whole JPEG stream
    int nSrcSize = 0;
    std::vector<std::uint8_t> pLineData; // the laser-line picture; empty until it arrived
    int nLineSize = 0;
    ui::HWND hWnd = nullptr;
};

class CSampleGrabberCB {
public:
    static constexpr int kMaxRetries = 3;

    // The grabber belongs to `camera` (a member of it): the still sizes, the firmware family and the
    // check answers all go through it.
    explicit CSampleGrabberCB(CCameraDS& camera);
    CSampleGrabberCB(const CSampleGrabberCB&) = delete;
    CSampleGrabberCB& operator=(const CSampleGrabberCB&) = delete;
    // Queued records that never got their line picture go with the receiver.
    ~CSampleGrabberCB();

    void SetHwnd(ui::HWND window);
    long SampleCB(double, void*) { return 0; }
    long BufferCB(double sampleTime, const std::uint8_t* buffer, long length);
    int SendValiteOrder(int ok);
    static bool IsJpegHeader(const std::uint8_t* bytes, long length);

    // For tests and diagnostics.
    int ReceiveStatus() const;
    std::size_t QueuedRecords() const;
    int RetryCount() const;
    bool NeedPopSmallPic() const;

private:
    long FamilyZero(const std::uint8_t* buffer, long length);
    long JpegFamilies(const std::uint8_t* buffer, long length);
    void LogStreamBytes(const std::uint8_t* data, long length, const char* function, int line) const;

    CCameraDS& camera_;
    ui::HWND window_ = nullptr;
    int expectedBig_ = 0, expectedSmall_ = 0;
    int m_bNeedPopSmallPic = 0;
    std::deque<std::unique_ptr<CGrabberCallBackData>> m_deqCallBackData;
    mutable std::mutex lock_;
    int m_nReceiveStatus = 0;
    int retryCount_ = 0;
};

class PreviewGrabber {
public:
    // The grabber belongs to `camera` (a member of it), which keeps the newest frame.
    explicit PreviewGrabber(CCameraDS& camera) : camera_(camera) {}
    PreviewGrabber(const PreviewGrabber&) = delete;
    PreviewGrabber& operator=(const PreviewGrabber&) = delete;
    void SetHwnd(ui::HWND window);
    long SampleCB(double, void*) { return 0; }
    long BufferCB(double sampleTime, const std::uint8_t* buffer, long length);
    void ResetCounter() { frameCounter_ = 0; }

private:
    CCameraDS& camera_;
    ui::HWND window_ = nullptr;
    int frameCounter_ = 0;
};
