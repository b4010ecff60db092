// The page view of the main window: shows one page picture fitted into its rectangle, zooms about a
// point and pans by dragging, and edits the picture for the main window's tools (quarter turns and
// flips, free rotation and adjustment as a pending edit previewed at the shown size, save in place
// keeping the page's scan information, a snapshot). It keeps the shown and the source picture's
// paths, the edit mode and the modified flag the main window's tools read and write.
#pragma once

#include "ui/Container.h"
#include "view/DrawObject.h"
#include "view/PictureLevels.h"
#include "view/RubberBandControl.h"

#include <pagecraft/KpRecords.h>

#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ui {
class CWindowWnd;
}

// 1 once a box part of the shown page has been lifted; the box tools set it.
extern int g_nLastBoxLiftResult;

// A container: the box controls the owner adds (rubber band, size label, buttons) are its children.
class CMultipleRectControl;

class ImageControlEx : public ui::CContainerUI {
public:
    explicit ImageControlEx(ui::CWindowWnd* owner);
    ~ImageControlEx() override;
    std::string GetClass() const override { return "ImageControlEx"; }
    void* GetInterface(std::string_view name) override;
    ui::UINT GetControlFlags() const override { return 2; }
    using CContainerUI::SetFloatPos;
    using CControlUI::SetFloatPos;

    // ---- loading ----
    // Loads the page as the shown and the source picture: the channel count of the file (1 grey, 3
    // colour), 0 when it cannot be read. A page that cannot be read hides the view. The picture is
    // decoded once, whole, on the control's own thread and shown when it is ready, so the
    // user-interface thread never waits for a large page.
    int SetImageFile(const std::string& path);
    void SetSrcImageFile(const std::string& path) { m_strSrcFile = path; }
    const std::string& GetImageFile() const { return m_strFile; }
    const std::string& GetSrcImageFile() const { return m_strSrcFile; }
    // The size the shown picture has (with a pending rotation: the size the result will have), -1
    // without a picture.
    int GetImageWidth() const;
    int GetImageHeight() const;
    // Loads the shown file again (after it was changed on disk).
    int ReloadImage();
    // Forgets both pictures.
    void ClearImage();
    // Shows a picture a worker decoded from path as the shown and the source picture, with the
    // display levels it built (built here when empty). An empty picture shows nothing.
    void SetDecodedImage(const std::string& path, cv::Mat picture, PictureLevels levels = {});
    // The smallest side the display levels of this view go down to (for workers that build them).
    int DisplayLevelMinSide() const { return LevelMinSide(); }
    // Decodes a page file as the view does: grey stays one channel, colour becomes BGR.
    static cv::Mat DecodePageFile(const std::string& path);
    // True once the picture of the current file has been decoded.
    bool HasImage() const { return !m_shown.empty() && m_nShownRequest == m_nRequest; }
    // True once the page is on screen: a large page is first shown from a reduced decode, which the
    // view can fit, zoom and pan, while the whole picture is still being decoded; edits wait for that.
    bool IsPageShown() const { return HasImage() || !m_first.empty(); }
    bool HasFirstPicture() const { return !m_first.empty(); }
    // Waits (running the event loop) until the page is shown; false when it could not be.
    bool WaitForPageShown(int timeoutMs = 10000);
    // Waits (running the event loop) until the current file is decoded; false when it could not be.
    bool WaitForImage(int timeoutMs = 10000);

    // ---- modes ----
    // The edit mode (0 view, 1 box, 2 crop margins, 3 rotate, 7 fill, 8 text, 13 pen marks, 15 several
    // boxes) and the one before it.
    void SetMode(int mode);
    int GetMode() const { return m_nMode; }
    int GetPreviousMode() const { return m_nPreviousMode; }
    // 1: a drag on the picture pans the view.
    void SetDisplayOption(int panEnabled) { m_bPanEnabled = panEnabled != 0; }
    bool IsPanEnabled() const { return m_bPanEnabled; }
    // A button press on the picture that has not been released yet; the owner ends it when the
    // release happens outside the view.
    bool IsPressed() const { return m_bPressed; }
    void ClearPressed() { m_bPressed = false; }

    // ---- geometry ----
    // The rectangle the last paint drew the picture in (client coordinates), empty before.
    const ui::Rect& GetImageRect() const { return m_rcImage; }
    // The rectangle the picture is drawn in now (what the next paint uses).
    ui::Rect CurrentImageRect() const;
    // Zooms by factor about the point (client coordinates) so that the picture point under it stays
    // there. Nothing happens outside the control or without a picture. The zoom stops at 16 display
    // pixels per picture pixel and at one eighth of the fitted size.
    void ZoomAt(double factor, ui::Point pt);
    // Shows the picture at a scale (display pixels per picture pixel) centred in the control; 0 fits.
    void ShowAtScale(double scale);
    // Back to the fitted picture.
    void ResetZoom();
    bool IsZoomed() const { return m_bZoomed; }
    static constexpr double kMaxZoom = 16.0;
    static constexpr double kMinZoomOfFit = 1.0 / 8;
    // A drag within this many pixels of an edge of the parent does not pan.
    static constexpr int kPanEdge = 25;
    // The room a fitted picture leaves to the control's edges.
    static constexpr int kFitMargin = 16;

    // ---- edits (the shown picture) ----
    // Free rotation of the source picture by degrees, kept as the pending edit and previewed at the
    // shown size; 0 with no other pending edit shows the source again.
    void RotateAnyAngle(int angle);
    // Contrast percent c, sharpen amount a, stroke steps s, in the order of type (1 contrast, sharpen,
    // stroke; 2 sharpen, contrast, stroke; 3 stroke, contrast, sharpen), from the source picture; kept
    // as the pending edit and previewed at the shown size.
    void ImgPropertyAdjust(int strokeSteps, int contrastPercent, int sharpenAmount, int type);
    bool HasPendingEdit() const { return m_edit.kind != EditKind::None; }
    // A page was asked for and its decoded picture is not in yet.
    bool IsDecodePending() const { return !m_strFile.empty() && m_nShownRequest != m_nRequest; }
    // Makes the full-resolution result of the pending edit the shown picture.
    void ApplyPendingEdit();
    // Quarter turns ("L" or "R" with turn 0 clockwise, 1 half, 2 counter-clockwise) and mirror flips
    // ("LR", "TB") of both pictures.
    void RotationImage(int turn, const std::string& direction);
    // Writes the shown picture over the page at path, keeping the page's scan information: encoded
    // into a unique temporary file in the page's folder (grey when the page's file had one channel),
    // the information written into it, synced and renamed over the page. False (page untouched, the
    // temporary gone, modified still set) when any step fails.
    bool SaveEx(const std::string& path, const std::vector<int>& params = {});
    // The save-as dialog for the shown picture (through the image-effects library's dialog hook).
    bool SaveImage();
    // Keeps a copy of the shown picture for the owner. Asked while the page is still being decoded, the
    // copy is taken when the whole picture is in (the owner asks right after choosing the page).
    void SavePicSrcData(int tag);
    bool IsSnapshotPending() const { return m_bSnapshotPending; }
    const cv::Mat& GetSavedCopy() const { return m_saved; }
    int GetSavedTag() const { return m_nSavedTag; }
    // The whole shown picture (a pending edit applied) on the clipboard; 0 without a picture.
    int CopyImageToClipboard();
    // The shown picture (a pending edit applied) and the source picture.
    const cv::Mat& ShownPicture();
    const cv::Mat& SourcePicture() const { return m_source; }
    // The channel count of the page's file (1 grey, 3 colour), 0 before a decode.
    int FileChannels() const { return m_nFileChannels; }
    // Bytes held by pictures, levels, preview and snapshot, each buffer counted once.
    std::size_t HeldPictureBytes() const;

    // The band reports the end of a drag: the next paint derives the box again.
    void OnRubberBandMoved() { m_bRederiveBox = true; }
    bool IsBoxRederivePending() const { return m_bRederiveBox; }

    // ---- annotation drawing state (the view keeps one object; it does not paint it) ----
    // The drawing tool: 0 box drag, 2/6/7 free-hand, 10/12/14/15/16 line, rectangle, ellipse, rounded
    // rectangle, triangle.
    void SetOperateValue(int tool) { m_nDrawTool = tool; }
    void SetPenWidth(int width) { m_nPenWidth = width; }
    // At a press on the picture: makes the tool's object the current one and sets the draw state.
    void BeginDrawObject(ui::Point pt);
    void SetCurrentDrawObject(std::unique_ptr<CDrawObject> object) { m_pDrawObject = std::move(object); }
    CDrawObject* GetCurrentDrawObject() const { return m_pDrawObject.get(); }
    // 0 idle, 5 free-hand, 6 shape, 7 box drag.
    int GetDrawState() const { return m_nDrawState; }
    // Asks for a repaint when the object's rectangle overlaps the canvas; true when it did.
    bool InvalidateObjectArea(const CDrawObject* object);
    static constexpr int kCanvasWidth = 12000;
    static constexpr int kCanvasHeight = 10000;

    // ---- pen-mark removal (ImageControlExPen.cpp) ----
    // 1: mode 13 with panning off, and a work copy of the shown file when there is none for it yet;
    // 0: mode 0 with panning on.
    void EnterPenMarkMode(int flag);
    // Deletes the work copy.
    void DeleteTempFile();
    void ClearStrokePoints() { m_vPenPoints.clear(); }
    const std::vector<ui::Point>& GetStrokePoints() const { return m_vPenPoints; }
    const std::string& GetPenWorkFile() const { return m_strPenWorkFile; }
    int GetPenWidth() const { return m_nPenWidth; }
    // The brush diameter in picture pixels for a diameter in display pixels at scales sx, sy.
    static int PenWidthInPicture(int penWidth, float sx, float sy);
    // Slices of kPenSlice points a stroke of n points is sent in (none for no points).
    static std::size_t PenSliceCount(std::size_t points) { return (points + kPenSlice - 1) / kPenSlice; }
    // The program's six circular pen cursors, 144 to 149, registered with the paint manager once.
    static constexpr int kFirstPenCursor = 144, kLastPenCursor = 149;
    // Above a pen width of 20 the cursor is the pen's cursor at twice the width, under this number.
    static constexpr int kScaledPenCursor = 150;
    // The cursor number for a pen width (a width below 5 takes the smallest cursor); registers it.
    static int PenCursorFor(int penWidth);
    static constexpr std::size_t kPenSlice = 8192;
    // One slice of the stroke in picture pixels: x = trunc((px - D.left) / sx), likewise y.
    static void FillPenSlice(const std::vector<ui::Point>& points, std::size_t slice, const ui::Rect& drawn,
                             float sx, float sy, KpPenStrokes& record);
    // The pen removal call on the work copy (source and target); tests put a recording stand-in here.
    using RemovePenCall = std::function<int(const std::string& work, const KpPenStrokes& strokes, int width)>;
    static RemovePenCall& RemovePenHook();
    // The removal of a pass on the work copy, which is read once and written once: every record is
    // removed from the page decoded in memory, and the page is encoded as JPEG at the quality the page
    // library writes cleaned pages at, given the work copy's scan block in memory and stored whole
    // (temporary name, rename). While it is encoded and stored, `cleaned` runs on a thread of its own
    // with the cleaned picture, which nothing changes meanwhile. 0; kPageOpCopiedSource when a record
    // could not be removed (what the others removed is stored; with none, nothing is and `cleaned`
    // does not run); -1 when the copy could not be read, decoded or written (it stays as it was).
    static int RemovePenInWorkFile(const std::string& work, const std::vector<KpPenStrokes>& records,
                                   int thickness, const std::function<void(const cv::Mat&)>& cleaned);
    // The pass of a released stroke: the plain wait dialog while a worker cleans the work copy, then
    // the cleaned page shown (modified set). Without a work copy the pass ends with a log line.
    void RunPenPass();
    // Passes run and passes that ended without touching the pictures.
    int GetPenPassCount() const { return m_nPenPasses; }

    // ---- the selection box (ImageControlExBox.cpp) ----
    // The box controls the owner made and added as children; null arguments are ignored, the buttons
    // only when both are given.
    void SetRubberBand(RubberBandControl* band);
    void SetSizeLabel(ui::CControlUI* label);
    void SetBoxButtons(ui::CControlUI* confirm, ui::CControlUI* cancel, ui::CControlUI* container);
    RubberBandControl* GetRubberBand() const { return m_pBand; }
    // Forgets the box controls (the owner removes them) and resets the box state.
    void ForgetBoxControls();
    // The four corner markers of the box: a hidden frame of two rows of two 23 x 23 picture buttons,
    // added to the view; the box painting places and shows it. The markers take no pointer events, so
    // the band under them keeps its corners.
    void CreateCornerButtons();
    void RemoveCornerButtons();
    ui::CContainerUI* GetCornerFrame() const { return m_pCornerFrame; }
    // The box in picture pixels (x, y, width, height), inside the picture; also sets the display scale.
    // Its edges are the band's edges rounded to the nearest picture pixel; a box set in picture pixels
    // (SetBoxMargin) or placed again after a zoom stays exactly as it was while the band is not moved.
    cv::Rect GetBoxInImage();
    // The box's distance from the picture's top, bottom, left and right edge in picture pixels (never
    // negative); all 0 while no box is shown. The crop of CutSelectArea leaves exactly these.
    struct BoxMargins {
        int top = 0, bottom = 0, left = 0, right = 0;
    };
    BoxMargins GetBoxMargins();
    // Places one side of the box `pixels` picture pixels inside the picture's edge (1 top, 2 bottom,
    // 3 left, 4 right), exactly, and shows the band there. False (nothing moved) when the box would keep
    // less than `least` pixels across that side, or without a band or picture.
    bool SetBoxMargin(int side, int pixels, int least);
    void SaveBoxRatios();
    // The part of the box at the point (0-9 as the band numbers them); sets the cursor.
    int HitTestBox(int x, int y);
    // Lifts the boxed content out of the picture (its place white) into the band: 1, or 0 when there is
    // no band or the box is empty.
    int GetBoxSelectImage();
    bool HasLiftedPart() const { return !m_lifted.empty(); }
    const cv::Mat& GetLiftedPart() const { return m_lifted; }
    // Pastes the lifted part at the band's place and size; the part of the band outside the picture
    // squeezes the paste into the picture. False without a lifted part or with an empty band.
    bool FuseSelection();
    // Fuses a lifted part and closes the box (the owner keeps the edit).
    void ApplyFusion();
    // The crop box: 0 the picture becomes the box, 1 everything outside the box becomes white.
    void CutSelectArea(int whitenOutside);
    // Lifts a drawn box and hides the band; false without a band.
    bool EndBoxSelect();
    // Drops a lift whose band is hidden (the picture is read again).
    bool ResetBoxSelect();
    // Hides the box controls. A lifted part is fused first, so the picture never keeps the hole of a
    // lift while it is marked unmodified.
    void CloseSelectBox();
    // Places one side of the band |distance| inside the drawn picture (1 top, 2 bottom, 3 left, 4 right).
    void MoveSelectEdge(int side, int distance);
    // Mode 2: the next paint spreads the box over the whole picture.
    void SelectWholeImage() { m_bSelectWhole = true; }
    // Ctrl+C: the lifted part at the band's present size on the clipboard; 1 when copied.
    int CopySelectionToClipboard();
    // The several-rectangles child (named "MultipleRectControl"), null when the owner added none. It
    // covers the drawn picture, so its rectangles are relative to the picture's top-left corner and
    // follow a zoom or a pan from their ratios.
    CMultipleRectControl* GetRectControl() const;
    // Removes the rectangles of that child, when there is one.
    void ClearRects();
    float GetDisplayScale() const { return m_fScale; }
    int GetHitPart() const { return m_nHitPart; }

    // Set by edits not yet saved.
    bool m_bModified = false;
    ui::CWindowWnd* GetOwner() const { return m_pOwner; }

    void SetPos(ui::Rect rc, bool needInvalidate = true) override;
    void DoEvent(ui::TEventUI& event) override;
    void DoPaint(QPainter& painter, const ui::Rect& paint) override;
    void PaintBkImage(QPainter& painter) override;

private:
    enum class EditKind { None, Rotate, Adjust };
    struct PendingEdit {
        EditKind kind = EditKind::None;
        int angle = 0;
        int stroke = 0, contrast = 100, sharpen = 0, type = 0;
    };

    void PaintBox(QPainter& painter);
    // Draws the visible part of a picture scaled to the drawn rectangle.
    void PaintPicture(QPainter& painter, const cv::Mat& picture, const ui::Rect& drawn,
                      const ui::Rect& visible);
    // Places the several-rectangles child on the drawn picture.
    void PlaceRectControl(const ui::Rect& drawn);
    void PaintSelectBox(QPainter& painter);
    // Places and shows the corner markers around the band rectangle, or hides them on a small box.
    void PlaceCornerFrame(const ui::Rect& band);
    // Places and shows the owner's confirm and cancel buttons beside the band rectangle.
    void PlaceBoxButtons(const ui::Rect& band);
    // Puts the band on the box in picture pixels at the present scale.
    void PlaceBandOnBox();
    static constexpr int kCornerMarkersMinSide = 34;
    // A press outside the box: a drawn box is lifted, a lifted part fused, the box hidden.
    void CommitBoxOnPress();
    void HideBoxControls();
    void LiftIntoResult();
    ui::Rect FitRect() const;
    ui::Rect ParentRect() const;
    // Asks the decoding thread for the file; the newest request wins.
    void RequestDecode();
    // Runs the event loop until ready answers true, the decode failed or the time is up.
    bool WaitFor(const std::function<bool()>& ready, int timeoutMs);
    // Hands the reduced first picture of a request to the user-interface thread.
    void PostFirstPicture(unsigned long long id, cv::Mat first);
    // A newer request is waiting (or the view is going): the current decode is not wanted any more.
    bool Superseded(const std::stop_token& stop);
    int LevelMinSide() const;
    void DecodeLoop(const std::stop_token& stop);
    void OnButtonDown(const ui::TEventUI& event);
    void OnButtonUp(const ui::TEventUI& event);
    void OnMouseMove(const ui::TEventUI& event);
    void UpdateCursor();
    // Installs new shown (and source) pictures and rebuilds the display levels.
    void InstallPictures(cv::Mat shown, cv::Mat source);
    void RebuildPreview();
    cv::Mat ComputeEdit(const cv::Mat& source, double reduction) const {
        return ComputeEditOf(m_edit, source, reduction);
    }
    static cv::Mat ComputeEditOf(const PendingEdit& edit, const cv::Mat& source, double reduction);
    // The full size of the picture the paint shows (a pending edit's result size).
    cv::Size ShownSize() const;

    ui::CWindowWnd* m_pOwner = nullptr;
    std::string m_strFile;
    std::string m_strSrcFile;
    cv::Mat m_first;  // a reduced decode shown until m_shown is in
    cv::Mat m_shown;  // shares the source's buffer until an edit
    cv::Mat m_source; // the unedited basis of adjustments and free rotation
    int m_nFileChannels = 0;
    PictureLevels m_levels;    // of the shown picture
    PictureLevels m_srcLevels; // of the source picture (the same buffers while the two are one)
    PendingEdit m_edit;
    cv::Mat m_preview; // the pending edit computed on a display level
    // The on-screen part of the drawn picture (with a margin for panning) scaled once, so that a pan, a
    // box drag or a repaint copies pixels instead of scaling the picture again. Made only where the
    // paint scales smoothly (a picture shown at most twice its size); it keeps its source alive, so the
    // source's address cannot be taken by a new picture while the part is kept.
    struct ScaledPart {
        cv::Mat source;
        cv::Size drawn;
        ui::Rect area; // in drawn-picture pixels
        cv::Mat pixels;
    };
    ScaledPart m_scaled;
    static constexpr int kScaledMargin = 96;
    cv::Mat m_saved;
    int m_nSavedTag = 0;
    bool m_bSnapshotPending = false;
    int m_nHeaderWidth = -1;
    int m_nHeaderHeight = -1;
    int m_nMode = 0;
    int m_nPreviousMode = 0;
    ui::Rect m_rcImage;
    ui::Rect m_rcPaint;
    // Zoom and pan: the picture's rectangle in client coordinates while zoomed.
    bool m_bZoomed = false;
    ui::Rect m_rcZoom;
    bool m_bPanEnabled = true;
    bool m_bRederiveBox = false;
    // The selection box.
    RubberBandControl* m_pBand = nullptr;
    ui::CControlUI* m_pSizeLabel = nullptr;
    ui::CControlUI* m_pBoxConfirm = nullptr;
    ui::CControlUI* m_pBoxCancel = nullptr;
    ui::CControlUI* m_pBoxButtons = nullptr;
    ui::CContainerUI* m_pCornerFrame = nullptr;
    ui::CContainerUI* m_pCornerRows[2] = {nullptr, nullptr};
    ui::CControlUI* m_pCorners[4] = {nullptr, nullptr, nullptr,
                                     nullptr}; // top-left, top-right, bottom-left, bottom-right
    float m_boxRatios[4] = {0, 0, 0, 0};
    bool m_bBoxZoomed = false;
    bool m_bSelectWhole = false;
    int m_nHitPart = 0;
    bool m_bBoxNotLifted = false;
    bool m_bLiftedThisPress = false;
    cv::Mat m_lifted;
    ui::Rect m_rcBandAtLift;
    // The box in picture pixels and the band rectangle it was taken from or placed at: while the band
    // stays there, the box is this one, unrounded by a new scale.
    cv::Rect m_boxInPicture;
    ui::Rect m_boxBandAt;
    cv::Size m_boxPictureSize; // the picture's size the box was taken on

    float m_fScale = 0;
    // Annotation drawing.
    int m_nDrawTool = 0;
    int m_nDrawState = 0;
    int m_nPenWidth = -1;
    float m_fPenWidth = 1.0F;
    int m_nPenStyle = 2;
    int m_nShapeLineWidth = 1;
    int m_nShapeFillStyle = 0;
    std::uint32_t m_drawColour = 0xFFFF0000;
    ui::Point m_ptDrawStart;
    std::unique_ptr<CDrawObject> m_pDrawObject;
    bool m_bPressed = false;
    ui::Point m_ptLast;
    ui::Point m_ptPress;
    // The decoding thread and its one pending request; results come back on the user-interface thread
    // through the event loop and are taken only while this control lives.
    struct DecodeRequest {
        unsigned long long id = 0;
        std::string path;
        int minSide = 0;
        int fitWidth = 0, fitHeight = 0; // the fitted picture's size when asked
    };
    std::mutex m_decodeLock;
    std::condition_variable_any m_decodeWake;
    std::optional<DecodeRequest> m_pending;
    unsigned long long m_nRequest = 0;
    unsigned long long m_nShownRequest = 0;
    bool m_bDecodeFailed = false;
    // Pen-mark removal: the stroke in display points, the work copy and the file it was made from.
    void OnPenEvent(const ui::TEventUI& event);
    std::vector<ui::Point> m_vPenPoints;
    bool m_bPenPressed = false;
    std::string m_strPenWorkFile;
    std::string m_strPenWorkOf;
    int m_nPenPasses = 0;
    std::shared_ptr<char> m_life = std::make_shared<char>();
    std::jthread m_decoder;
};
