// The live preview control of the scanning window: owns the camera and the three processing threads,
// opens the camera on its start timer with retries, paints the newest frame with the page outlines and
// the scan-style guides, and captures automatically when it sees a page being turned.
#pragma once

#include "device/CameraDS.h"
#include "device/FrameSelectionControl.h"
#include "device/LaserCalibrationFile.h"
#include "scan/PicProcessThread.h"
#include "scan/PreviewServices.h"
#include "scan/ScanState.h"
#include "ui/Control.h"

#include <QFont>
#include <QImage>

#include <pagecraft/KpRecords.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ui {
class CControlUI;
}

// ---- What the live view reads of the scanning window ----------------------------------------------

// The scanning window as the live view sees it: its capture routine and its controls by name (the
// image-quality option "model_picture", the "SrcPage" style option, the labels "LabelTemp4" and
// "LabelTemp7").
class IScanPreviewWindow {
public:
    virtual ~IScanPreviewWindow() = default;
    // One capture: prepares the scan state and asks the live view for a still. 0 without a camera.
    virtual int GetPhoto() = 0;
    virtual ui::CControlUI* FindControl(const std::string& name) const = 0;
};

// The open scanning window, null when none. Written and read on the user-interface thread.
extern IScanPreviewWindow* g_pScanPreviewWindow;
// The several-documents option (ScanStyle / ScanMultTarget, read when the window opens, off for a
// rescan) and the corner-whitening option (ScanStyle / CornerWhiteByCut).
extern std::atomic<int> g_bScanMultTarget;
extern std::atomic<int> g_bCornerWhiteByCut;
// Per-capture sheet flags of a synthesis page by file index: 1 A3 sheet, 1 landscape.
extern std::map<int, int> g_mapSheetA3ByFile;
extern std::map<int, int> g_mapLandscapeByFile;
// Empties the scanning window's per-capture tables.
void ClearPerCaptureTables();

// Locks or unlocks a group of controls; entries whose first field is null are skipped. Answers the
// list's length.
struct ControlEnableEntry {
    ui::CControlUI* control = nullptr;
};
int EnableControls(const std::vector<ControlEnableEntry>& list, bool enable);

// ---- The control ----------------------------------------------------------------------------------

// The time source of the control's timers and pauses. The default runs the paint manager's control
// timers and real sleeps; tests put a fake clock in its place.
class IPreviewClock {
public:
    virtual ~IPreviewClock() = default;
    virtual void SetTimer(ui::CControlUI* control, unsigned id, unsigned elapseMs) = 0;
    virtual void KillTimer(ui::CControlUI* control, unsigned id) = 0;
    virtual void Sleep(int ms) = 0;
};

class PreviewCameraControl : public ui::CControlUI, public IPreviewServices, public IFrameRectReceiver {
public:
    static constexpr unsigned kBookHintTimer = 3001;
    static constexpr unsigned kCameraStartTimer = 3002;
    // A paint without a frame asks for the next paint through this timer, 200 ms later, so
    // that the failed-copies count measures time without frames rather than the paint rate.
    static constexpr unsigned kRepaintTimer = 3003;
    static constexpr unsigned kRepaintDelayMs = 200;
    static constexpr int kPreviewWidth = 1536;
    static constexpr int kPreviewHeight = 1152;

    // Makes the camera object; a test supplies cameras of its own.
    using CameraFactory = std::function<std::unique_ptr<CCameraDS>(ui::HWND window, int captureMode)>;

    // captureMode 1: the scan-style guides are drawn, the snapshot key captures and, on device
    // family 0, the validate order is sent at every start. clock and factory may be null (defaults).
    // pages: the main window's page list, which the captures' processing reads and changes.
    PreviewCameraControl(PageList& pages, int windowValue, ui::HWND messageWindow, int captureMode,
                         std::shared_ptr<IPreviewClock> clock = nullptr, CameraFactory factory = nullptr);
    ~PreviewCameraControl() override;

    std::string GetClass() const override { return "PreviewCameraControl"; }
    void* GetInterface(std::string_view name) override;
    void DoEvent(ui::TEventUI& event) override;
    void PaintBkImage(QPainter& painter) override;

    // Camera control.
    int GetCameraSign();
    int StartUVC(int previewWidth, int previewHeight, int ignored, int option);
    void StopUVC(int ignored = 0);
    void RecreateCamera();
    int GetGraphEvent();
    int GetStillPic();
    std::int32_t QueryStillPicState();
    int SetExposureMode(bool automatic, int a, int b);
    int SetExposureValue(int value);
    int SetIQSwitch(int mode);
    bool IsProcessingIdle() const;
    int LoadLaserData(const std::string& deviceId);

    // Painting of one frame with detection, automatic capture and the style guides.
    void PaintCameraFrame(QPainter& painter);
    void DrawMiddleLineMarker(QPainter& painter);
    void DrawBookHint(QPainter& painter);
    void LoadOverlayImages();

    // Capture parameters.
    void SetPreviewSize(int width, int height);
    void SetSelectRects(const void* block);
    const std::uint8_t* GetSelectRects() const { return m_selectRects; }
    // The frame overlay's rectangles, relative to this control, and the size they were measured in.
    void SetFrameRects(std::vector<ui::Rect> rects) override;
    std::vector<ui::Rect> GetFrameRects() const;
    void SetFrameViewSize(int width, int height) override;
    ui::Rect GetFramePreviewPos() const override { return GetPos(); }
    void SetFileIndex(std::int64_t index, bool reset);
    std::int64_t GetFileIndex() const { return m_nFileIndex; }
    void SetCaptureFlag(int flag) { m_nCaptureFlag.store(flag); }
    void SetSynthesisSide(int side) { m_nSynthesisSide = side; }
    int GetSynthesisSide() const { return m_nSynthesisSide; }
    void SetAreaScanFlag(int flag) override { m_bAreaScan.store(flag); }
    int GetAreaScanFlag() const { return m_bAreaScan.load(); }
    void SetNameRule(const RenameRule& rule, bool use = true);
    void SetScanWindow(IScanPreviewWindow* window) { m_pScanWindow = window; }
    void GetMiddleLine(float line[4]) const;
    // The loads of the laser calibration (Pagecraft, both pipe servers); tests record them instead.
    void SetLaserLoads(LaserCalibrationFile::Loads loads) { m_laserLoads = std::move(loads); }

    CCameraDS* GetCamera() const { return m_pCamera.get(); }
    // Element 0 the dispatcher (the scanning window queues its captures there), 1 and 2 the workers.
    CPicProcessThread& ProcessThread(int i) { return m_threads[i]; }
    const KpPageCorners& SinglePageResult() const { return m_singlePage; }
    const KpMultiPageCorners& MultiPageResult() const { return m_multiPage; }

    // State the tests and the scanning window look at.
    int StartRetries() const { return m_nStartRetries; }
    int RetryDelay() const { return m_nRetryDelay; }
    int FailedCopies() const { return m_nFailedCopies; }
    int BadFrames() const { return m_nBadFrames; }
    int FrameCounter() const { return m_nFrameCounter; }
    bool BookHintShown() const { return m_bBookHint != 0; }
    const ui::Rect& MarkerRect() const { return m_rcMarker; }
    // The last good frame as the detectors read it (blue-green-red).
    const cv::Mat& LastGoodFrame() { return m_lastGood.Frame(); }
    // The fraction of the frame's size the last good frame was decoded at (1, 2 or 4).
    int LastGoodFrameReduction() const { return m_lastGood.reduction; }
    // Frames the paint decoded itself (the first of a stream or of a new view size, and samples that
    // did not decode) and frames it took ready from the camera's delivering thread.
    int FramesDecodedInPaint() const { return m_nPaintDecodes; }
    int FramesTakenPrepared() const { return m_nPreparedTaken; }
    // Paints whose picture was converted from its planes straight into the painter's pixels.
    int FramesPaintedInPlace() const { return m_nPaintedInPlace; }
    int WindowValue() const { return m_nWindowValue; }

    // Set directly by the scanning window; switching automatic capture off clears both.
    int m_bAutoCapture = 0;
    int m_bPageTurnStarted = 0;

    // IPreviewServices: what the processing workers ask of the control that captured a picture.
    RenameRule GetRenameRule() const override;
    bool UsesRenameRule() const override;
    int GetCaptureFlag() const override { return m_nCaptureFlag.load(); }
    std::string GetFirstSidePath() const override;
    void SetFirstSidePath(const std::string& path) override;
    void SetSynthesisFiles(const std::string& composite, const std::string& output) override;
    void ScalePointsToImage(const KpPageCorners& preview, KpPageCorners& image, int width,
                            int height) const override;
    void MapRectToImage(const std::int32_t preview[4], std::int32_t image[4], int width,
                        int height) const override;
    bool ComposeOnA4Page(int side, const std::string& half, const std::string& composite, int captureIndex,
                         const std::string& firstComposite) override;
    bool FindPagePair(int index, std::uint32_t pairIndex, PagePairTexts& pair) const override;
    PageList& Pages() const override { return m_pages; }
    bool ScanWindowExists() const override;
    void SendToOwner(unsigned message) override;
    void SendPagesProcessed(const int* counts, std::unique_ptr<ImageItemInfo> record) override;
    void PostPageDone(int listIndex, std::unique_ptr<ImageItemInfo> record) override;
    void PostPagesNotWritten(std::unique_ptr<PageWriteFailure> failure) override;
    // The composite and output file of the last synthesis composition.
    std::pair<std::string, std::string> GetSynthesisFiles() const;

private:
    PageList& m_pages;
    // False when the start was abandoned and the event must not reach the base class.
    bool OnCameraStartTimer();
    void DetectAndDrawOutlines(const cv::Mat& frame, cv::Mat& shown);
    void DrawGuides(QPainter& painter, PreparedPreview& lastGood);
    void DrawPrompt(QPainter& painter, const ui::Rect& rect, const std::string& text, int height,
                    std::uint32_t rgb, bool wordWrap);
    ui::Rect MarkerHomeRect() const;
    std::string LabelText(const char* name) const;
    QFont PromptFont(int height) const;
    std::unique_ptr<CCameraDS> MakeCamera();

    int m_nWindowValue;
    int m_nCaptureMode;
    int m_bBookHint = 0;
    int m_nStartRetries = 0;
    int m_nRetryDelay = 50;
    int m_nPreviewWidth = 1536, m_nPreviewHeight = 1152;
    std::shared_ptr<IPreviewClock> m_clock;
    CameraFactory m_factory;
    std::unique_ptr<CCameraDS> m_pCamera;
    std::vector<ui::Rect> m_frameRects;
    CPicProcessThread m_threads[3];
    int m_nFrameViewW = 0, m_nFrameViewH = 0;
    std::atomic<int> m_bAreaScan{0};
    ui::HWND m_hMsgWnd;
    IScanPreviewWindow* m_pScanWindow = nullptr;
    std::uint8_t m_selectRects[516]{};
    KpMultiPageCorners m_multiPage{};
    KpPageCorners m_singlePage{};
    std::string m_strModelFlag, m_strDeviceId, m_strFirmVersion;
    std::int64_t m_nFileIndex = -1;
    int m_nFrameCounter = 0;
    std::atomic<int> m_nCaptureFlag{0};
    int m_nSynthesisSide = 0;
    int m_nStartOption = -1;
    int m_nFailedCopies = 0;
    int m_nBadFrames = 0;
    // The newest frame and the last good one, each with the picture shown made of it (at the
    // control's device pixels, four bytes a pixel); they take turns, and the camera's delivering
    // thread refills the incoming one.
    PreparedPreview m_incoming;
    PreparedPreview m_lastGood;
    cv::Mat m_shown; // the picture shown with the outlines drawn in
    int m_nPaintDecodes = 0, m_nPreparedTaken = 0, m_nPaintedInPlace = 0;
    QImage m_bookHintImage, m_markerImage, m_darkImage;
    ui::Rect m_rcMarker;
    float m_middleLine[4]{};
    std::string m_firstSidePath;
    std::string m_synthesisComposite, m_synthesisOutput;
    RenameRule m_rule;
    bool m_bUseRule = true;
    bool m_bookHintTimerArmed = false;
    int m_frameWidth = 0, m_frameHeight = 0;
    LaserCalibrationFile::Loads m_laserLoads;
    // Values the processing threads read between captures.
    mutable std::mutex m_sharedLock;
    std::mutex m_paintLock;
    mutable std::map<int, QFont> m_fonts;
};
