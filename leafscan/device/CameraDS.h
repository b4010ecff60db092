// The one capture of the scanner: finds it among the capture devices, runs its preview and still
// streams into the two grabbers, decides the device family, and decodes the newest preview sample.
#pragma once

#include "camera/CaptureDevice.h"
#include "camera/DeviceProvider.h"
#include "camera/JpegPreviewDecoder.h"
#include "camera/PlaneResizer.h"
#include "device/SampleGrabber.h"
#include "ui/UiDefs.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Set while the scanner camera is closed (the live preview control sets and clears it); every
// camera command then returns its failure value without sending.
extern std::atomic<int> g_bCameraClosed;

// Graph event codes that GetGraphEvent answers, in the numbering of the capture framework.
inline constexpr int EC_COMPLETE = 0x01;
inline constexpr int EC_DEVICE_LOST = 0x1F;    // device gone (param 0) or back (param 1)
inline constexpr int EC_SNAPSHOT_KEY = 0x0200; // our own: the scanner's button was pressed

// The capture devices of the machine come from the capture-device layer's one list.
using camera::CaptureDeviceList;
using camera::CaptureDeviceProvider;
using camera::EnumerateCaptureDevices;
using camera::SetCaptureDeviceProvider;
// Makes the program's lists the defaults: the attached scanner's V4L2 nodes, else the simulated
// scanner of the program folder's product data; the sound server's microphones, and the simulated
// scanner's beside it. Called at start-up, and by tests that open the defaults.
void InstallDefaultCaptureDevices();

// The bar a damaged preview sample shows in its lower half: rows holding a run of pixels of exactly
// this grey, in whole-frame pixels.
inline constexpr std::uint8_t kDamagedGrey[3] = {128, 128, 128};
inline constexpr int kDamagedBarRows = 5;
inline constexpr int kDamagedBarRun = 512;

// A preview frame made ready for a live view by the thread that delivered its sample: the sample
// decoded at the view's reduction into 32-bit pixels (blue, green, red and an opaque fourth byte),
// and the picture shown, that at the view's device pixels (the same pixels when the sizes agree).
// A frame decoded into the stream's planes keeps its planes, and its picture is made of them only
// when one asks (Picture()): the damage test reads the few pixels it needs straight from the planes.
// The picture shown may stay in the frame's planes too (shownInPlanes: the frame's own when the view
// has the frame's size, else resized to the view as they are converted), so that a paint can convert
// them straight into the pixels it paints on (ConvertShown); Shown() makes its 32-bit pixels when one
// asks. The detectors' blue-green-red frame is made
// only when one asks (Frame()). serial is the sample's number (0 none); failed when the sample did
// not decode.
struct PreparedPreview {
    cv::Mat picture; // current unless pictureInPlanes
    cv::Mat shown;   // current unless shownInPlanes
    cv::Mat frame;   // of the picture when frameCurrent; also where a paint's own decode lands
    camera::JpegPreviewDecoder::Planes planes; // the frame's, when pictureInPlanes
    cv::Size view;
    int reduction = 1;
    std::uint64_t serial = 0;
    bool failed = false;
    bool frameCurrent = false;
    bool pictureInPlanes = false;
    bool shownInPlanes = false;
    bool shownIsFrame = false; // the picture shown is the frame's planes at their own size

    // True when no frame was decoded into this one.
    bool Empty() const;
    // The decoded frame's size in pixels (at its reduction).
    cv::Size FrameSize() const;
    // The size of the picture shown, made or still in planes.
    cv::Size ShownSize() const;
    // The picture shown, while it is in planes, converted into ShownSize() 32-bit pixels at `out` (rows
    // `stride` bytes apart): the frame's planes as they are, or resized to the view row by row. The
    // decoder's result code.
    int ConvertShown(std::uint8_t* out, std::size_t stride) const;
    // The 32-bit picture of the frame, made of its planes the first time one asks.
    const cv::Mat& Picture();
    // The 32-bit picture shown, made of its planes the first time one asks.
    const cv::Mat& Shown();
    // The blue-green-red frame of the picture, made once for each new picture.
    const cv::Mat& Frame();
    // Whether the frame's lower half has `rows` rows holding a run of `run` pixels of exactly the
    // colour (HasSolidColorBar), read from the picture or from the planes. The answer is kept until
    // the frame changes, so asking again with the same question reads nothing.
    bool HasSolidColorBar(const std::uint8_t colour[3], int rows, int run) const;
    // Whether the frame shows the grey bar of a damaged sample (kDamagedGrey in kDamagedBarRows rows
    // of kDamagedBarRun frame pixels, at the frame's reduction). The delivering thread asks while the
    // frame it just decoded is still in its caches, so the paint finds the answer kept.
    bool Damaged() const;
    // Readies picture for a new decode: a buffer of its size nobody else holds, shown let go of it.
    void MakePictureOwn(cv::Size size);
    // The picture made of a frame decoded into `frame` (the paint's own decode).
    void PictureFromFrame();
    // Forgets the kept bar answer: the frame's pixels changed.
    void FrameChanged() const { barAnswer_ = -1; }

private:
    // The last bar question asked of this frame and its answer (-1 none kept).
    mutable std::uint8_t barColour_[3] = {};
    mutable int barRows_ = 0, barRun_ = 0;
    mutable int barAnswer_ = -1;
};

// Makes p.shown of p.picture for a view: the picture itself when it has the view's size, else
// resized (linear) into a buffer nobody else holds.
void MakePreparedPicture(PreparedPreview& p, cv::Size view);

// The resizers of the three planes of a frame resized for a view, with their column tables, kept
// from one frame to the next.
struct PreviewPlanes {
    camera::PlaneResizer resizers[3];
};

// A sample of the preview's size made ready for a view of `view` device pixels at `reduction`: p.picture
// (p.Picture()) the decode at that reduction (32-bit pixels), p.shown that at the view's size. A view
// of another size than a whole-size decode is resized in the stream's own planes, a few rows at a time
// as they are colour-converted (a third of the bytes of 32-bit pixels), when the view holds whole
// chroma samples; the frame then stays in p.planes until its picture is asked for. Any other view is
// resized in 32-bit pixels. With `shownInPlanes`, a whole-size decode whose view holds whole chroma
// samples leaves the picture shown in the frame's planes as well (p.Shown() or p.ConvertShown()
// makes it), for a paint that converts them itself. The decoder's result code.
int PrepareForView(camera::JpegPreviewDecoder& decoder, PreviewPlanes& scratch, const std::uint8_t* data,
                   std::size_t size, int reduction, cv::Size view, PreparedPreview& p,
                   bool shownInPlanes = false);

// What TakePreparedFrame found: a frame not handed out before, nothing new for this view, or a new
// sample that did not decode.
enum class PreparedTake { Fresh, Nothing, Failed };

class CCameraDS {
public:
    CCameraDS(ui::HWND window, int stillEnabled);
    virtual ~CCameraDS();
    CCameraDS(const CCameraDS&) = delete;
    CCameraDS& operator=(const CCameraDS&) = delete;

    static int CameraCount();
    bool BindFilter(int cameraIndex, std::shared_ptr<camera::CaptureDevice>& filter);
    bool OpenCamera(int cameraIndex, bool unused, int width, int height);
    bool InitGraph(int cameraIndex, int width, int height);
    int SetMediaStreamW_H();
    void UpdatePreviewFrame(const std::uint8_t* data, long size);
    // The newest preview sample decoded (owned by the camera; valid until the next call), or null.
    const cv::Mat* QueryFrame();
    // The newest frame into `out`, a picture nobody else shares. A picture the caller alone owns, of
    // the frame's size and type, is filled in place (a new sample is decoded straight into it); any
    // other is replaced by a new one, and one shared with others is never written. False, with `out`
    // empty, when there is no frame. With `reduction` 2 or 4 the frame is decoded at that fraction of
    // its size (for a view that shows it no larger), a pixel standing for a reduction-wide square.
    bool CopyPreviewFrame(cv::Mat& out, int reduction = 1);
    // The live view's size in device pixels and the reduction it decodes at: from now on every new
    // sample is decoded, resized and converted for it on the thread that delivers the sample. An
    // empty view stops that.
    void SetPreparedView(cv::Size view, int reduction);
    // The newest prepared frame, when it is of a sample not handed out before (by either call) and
    // was made for this view and reduction: swapped into `into` (whose buffers the delivering thread
    // reuses), Fresh. A prepared sample that did not decode is not handed out (Failed).
    PreparedTake TakePreparedFrame(PreparedPreview& into, cv::Size view, int reduction);
    // True when the newest sample was handed out already or is being prepared for this view, so a
    // paint has nothing to decode.
    bool NothingToDecodeFor(cv::Size view, int reduction);
    // Samples decoded by CopyPreviewFrame and QueryFrame (the consumer's thread), and samples prepared
    // by the delivering thread.
    std::uint64_t ConsumerDecodes() const { return consumerDecodes_.load(); }
    std::uint64_t PreparedDecodes() const { return preparedDecodes_.load(); }
    int GetGraphEvent();
    void CloseCamera();

    // The command channel of the open camera: one worker per call, waited for at most 4000 ms.
    // 0 sent; 1 no filter, timeout or exception; else the device's failure code. A GET copies the
    // reply into data only on 0.
    int sendExtenUnitSetCmd(const std::shared_ptr<camera::CaptureDevice>& filter, int control,
                            std::uint8_t* data, std::size_t length);
    int sendExtenUnitGetCmd(const std::shared_ptr<camera::CaptureDevice>& filter, int control,
                            std::uint8_t* data, std::size_t length);

    // Device commands of the open camera (OpenCameraCommands.cpp).
    bool GetStillPic();
    std::int32_t QueryStillPicState();
    void GetStillFileSize(int& largeSize, int& smallSize);
    bool SendFileValiteOrder(bool flag);
    int ReadDeviceIDFromFw(std::string& deviceId, bool skipRequest);
    bool ReadDeviceIdHead(char& first, char& second);
    bool SetExposureMode(bool automatic, std::uint8_t a, std::uint8_t b);
    bool SetExposureValue(int value);
    int SetDeviceFocusMode(int type, int position);
    bool IsSupportIQSwitch();
    bool SetIQSwitch(int mode);
    bool SetKeyPush4Snapshot(bool on);
    bool SetDeviceTimer();
    bool SetPowerFrequency(int mode);
    int GetDeviceModelFlag(std::string& modelFlag);
    int ReadFirmVersion(std::string& version);
    bool GetBuzzerStatus();
    bool SetBuzzerOpened(bool on);
    int GetLaserData1KB(const std::string& path);
    int GetLaserData4KB(const std::string& path);

    // The family table: family and still width of a firmware version text (empty: unreadable).
    static void DecideFamily(const std::string& firmwareVersion, bool readable, int& family, int& width);
    // True when the version belongs to the firmware line that answers control 14 without its request.
    static bool ReadsIdWithoutRequest(const std::string& firmwareVersion);

    ui::HWND window = nullptr;
    bool opened = false;
    bool closing = false;
    bool destroying = false;
    int previewWidth = 1536, previewHeight = 1152;
    int cameraIndex = -1;
    int stillEnabled = 0;

    std::shared_ptr<camera::CaptureDevice> m_pDeviceFilter;
    std::string m_strFirmVersion;
    std::string m_strModelFlag;
    std::string m_strDeviceID;
    int FirmVendorType = 0;
    int DeviceScanImageW = 4608;

    CSampleGrabberCB& StillCallback() { return stillCallback_; }
    PreviewGrabber& PreviewCallback() { return previewCallback_; }

private:
    int LaserData(const std::string& path, std::size_t block, int notSent1, int notSent2, int notSent3);
    int SendCommand(const std::shared_ptr<camera::CaptureDevice>& filter, bool isSet, int control,
                    std::uint8_t* data, std::size_t length);
    void OnDeviceEvent(const camera::DeviceEvent& event);

    // What TakeNewestSample found for the consumer: a sample not taken before, the one taken last
    // time, or nothing that gives a frame (no sample stored, or the taken one does not decode).
    enum class Taken { Fresh, Same, None };
    Taken TakeNewestSample();
    bool DecodeTakenSample(cv::Mat& into, int reduction);
    bool RefreshFrameImage(int reduction);
    void DropFrameImage();

    // Guarded by cameraLock_: the newest sample stored by the streaming thread, and its serial number.
    std::vector<std::uint8_t> previewSample_;
    std::uint64_t sampleSerial_ = 0;
    std::mutex cameraLock_;
    // Guarded by decodeLock_ (taken before cameraLock_): the sample taken for decoding with its serial
    // and whether it failed, so that a broken sample is logged once. A new sample is decoded straight
    // into the consumer's picture; the camera's own picture (frameImage_, of sample frameSerial_ at
    // frameReduction_; serial 0 none) and its spare buffer serve QueryFrame and repaints without a new
    // sample, which decode the sample once more at most and copy after that. No frame allocates once
    // the pictures exist.
    std::mutex decodeLock_;
    std::vector<std::uint8_t> decodeSample_;
    std::uint64_t takenSerial_ = 0;
    bool takenFailed_ = false;
    cv::Mat frameImage_;
    cv::Mat spareImage_;
    std::uint64_t frameSerial_ = 0;
    int frameReduction_ = 1;
    camera::JpegPreviewDecoder decoder_;

    // The frame prepared for the live view. prepWork_ belongs to the delivering thread; prepLock_
    // guards the view asked for, the ready frame and the serial last handed out.
    void PrepareSample(const std::uint8_t* data, long size, std::uint64_t serial, cv::Size view,
                       int reduction);
    std::mutex prepLock_;
    cv::Size prepView_;
    int prepReduction_ = 1;
    PreparedPreview prepWork_, prepReady_;
    std::uint64_t handedSerial_ = 0;
    std::uint64_t prepStartedSerial_ = 0; // the newest sample given to the delivering thread to prepare
    cv::Size prepStartedView_;
    int prepStartedReduction_ = 1;
    camera::JpegPreviewDecoder prepDecoder_;
    PreviewPlanes prepPlanes_; // the delivering thread's
    std::atomic<std::uint64_t> consumerDecodes_{0}, preparedDecodes_{0};

    CSampleGrabberCB stillCallback_{*this};
    PreviewGrabber previewCallback_{*this};

    std::mutex eventLock_;
    std::deque<int> events_;
};
