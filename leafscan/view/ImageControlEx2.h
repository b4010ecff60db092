// The preview control of the batch and export windows: one page picture as loaded (at a DCT reduction
// that still covers the box), scaled to the control and drawn; render requests served at the next paint
// with WM_PREVIEW_RENDERED to the owner; and, for the crop windows, a crop frame (a RubberBandControl
// child) with the outside dimmed. Every size and scale refers to the page's own pixels (its header),
// whatever reduction was decoded, so the windows' rectangles are page pixels.
#pragma once

#include "ui/HorizontalLayout.h"
#include "ui/WindowWnd.h"
#include "view/WatermarkTemplate.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RubberBandControl;

class ImageControlEx2 : public ui::CHorizontalLayoutUI {
public:
    // Which window owns the control; the kind selects the owner behaviour.
    enum class OwnerKind {
        Generic,
        ProCut,
        EdgeClipping,
        HueContrast,
        Modal,
        Printing,
        QuickPdf,
        Standard,
        WatermarkSet, // the watermark editor: a free picture also grows and shrinks by the wheel
        Watermark     // the batch watermark window
    };

    ImageControlEx2(OwnerKind kind, ui::CWindowWnd* owner);
    ~ImageControlEx2() override;

    ui::UINT GetControlFlags() const override { return 2; }
    void SetPos(ui::Rect rc, bool needInvalidate = true) override;
    void PaintBkImage(QPainter& painter) override;
    void DoEvent(ui::TEventUI& event) override;

    // Loads the page for a box of w x h device pixels; the display scale fits the page into the box
    // (less twice the margin). A missing or unreadable file empties the pictures.
    void SetImageFile(const std::string& path, int boxWidth, int boxHeight, int fitPage = 0);
    // The decode of SetImageFile on its own, callable on any thread: a window that must not wait for a
    // large page decodes it on a worker and hands the result to SetDecodedImage.
    struct Decoded {
        cv::Mat picture;   // empty when the file could not be read
        cv::Size pageSize; // from the file's header
        double reduction = 1.0;
    };
    // `coarsest` bounds the DCT reduction (1, 2, 4 or 8 page pixels per decoded pixel) for a caller that
    // needs more detail than the box shows; `luminance` asks a JPEG for its luminance alone (one channel).
    static Decoded DecodeForBox(const std::string& path, int boxWidth, int boxHeight, int margin,
                                int coarsest = 8, bool luminance = false);
    void SetDecodedImage(const std::string& path, Decoded decoded, int boxWidth, int boxHeight);
    int GetFrameMargin() const { return m_nMargin; }
    void SetScale(float scale);
    const std::string& GetImageFile() const { return m_strFile; }
    // The page's size (not the decoded reduction's); -1 when there is no picture.
    int GetSrcWidth() const;
    int GetSrcHeight() const;
    cv::Size GetSrcSize() const { return m_matSource.empty() ? cv::Size() : m_szSource; }
    // The decoded reduction: 1, 2, 4 or 8 page pixels per decoded pixel.
    double GetReduction() const { return m_dReduction; }
    // The scaled picture's size (the preview as shown).
    cv::Size GetImageSize() const { return m_matPreview.size(); }
    float GetScale() const { return m_fScale; }

    void SetNotifyWnd(ui::HWND window, ui::UINT message) {
        m_hNotifyWnd = window;
        m_uNotifyMsg = message;
    }
    void SetRenderRequest(int code) { m_nRenderRequest = code; }
    // Serves a pending request now rather than at the next paint (a window that reads the preview).
    void ServeRenderRequest() { HandleRenderRequest(); }
    int GetRenderRequest() const { return m_nRenderRequest; }
    void SetFrameMargin(int margin) { m_nMargin = margin; }
    void SetCropBand(RubberBandControl* band) {
        if (band != nullptr)
            m_pCropBand = band;
    }
    void Refresh();

    // Crop frame editing. Hit codes of HitTestFrame: 0 nothing, 300 top, 301 bottom, 302 left,
    // 303 right edge, 304 top-left, 305 bottom-right, 306 bottom-left, 307 top-right corner, 308 inside.
    static constexpr int kHitNone = 0, kHitTop = 300, kHitBottom = 301, kHitLeft = 302, kHitRight = 303,
                         kHitTopLeft = 304, kHitBottomRight = 305, kHitBottomLeft = 306, kHitTopRight = 307,
                         kHitInside = 308;
    static constexpr int kMinDrawnSide = 100; // a frame drawn by the mouse is at least this wide and high
    // The frame's edges that are cut lines (1 top, 2 bottom, 4 left, 8 right); the band may be dragged
    // by those edges in its edge-only mode.
    void SetCutLineMask(std::uint16_t mask);
    std::uint16_t GetCutLineMask() const { return m_wCutLineMask; }
    // The cut lines as handed to the view: top, bottom, left, right edges in that order for the
    // mask's bits, then empty rectangles up to four; empty for mask 0. Each line spans `view`, the
    // across-lines shifted by `padLeft`.
    std::vector<ui::Rect> CutLinesFor(const ui::Rect& view, int padLeft) const;
    // Handles drawn on the frame: 0x10 top-left, 0x20 top-right, 0x40 bottom-left, 0x80 bottom-right
    // corner; 1 top, 2 bottom, 4 left, 8 right edge middle.
    void SetHandleFlags(std::uint16_t flags) {
        m_wHandleFlags = flags;
        Invalidate();
    }
    std::uint16_t GetHandleFlags() const { return m_wHandleFlags; }
    // The part of the frame at a point (with its cursor).
    int HitTestFrame(int x, int y);
    // The frame after dragging the part `code` to (x, y), kept inside the control less the margin.
    ui::Rect ResizeFrame(int code, int x, int y);
    // The handle rectangles drawn for the flags, in the order they are painted.
    std::vector<ui::Rect> HandleRects() const;
    // Render request 6: the band on the picture area inside the margin, less the insets of the last
    // frame drawn (measured from where the first request put the band).
    void LayoutCropBand();
    // Left, right, top and bottom insets of the last drawn frame, as non-positive numbers.
    const ui::Rect& GetBandOffset() const { return m_rcBandOffset; }

    // Page and print previews: the sheet the picture sits on, in page pixels.
    // (0, 0) takes the source's size (0 x 0 without a source).
    void SetPaperSize(int width, int height);
    cv::Size GetPaperSize() const { return m_szPage; }
    void SetPaperColor(unsigned int colour) { m_crPaper = colour; } // red in the low byte
    void SetAlignHor(int value) { m_nAlignHor = value; }            // 0 left, 1 centre, 2 right
    void SetAlignVer(int value) { m_nAlignVer = value; }            // 0 top, 1 centre, 2 bottom
    void SetScaleMode(int mode) { m_nScaleMode = mode; }
    void SetPrintDpi(int dpi) { m_nPrintDpi = dpi; }
    int GetPrintDpi() const { return m_nPrintDpi; }
    // Loads the page at full size with no display scale: the shown pictures keep what they had until
    // the owner asks for the colour-mode preview.
    void ResetImageFile(const std::string& path);
    // The picture the next paint draws (the result of the last load, rescale or request).
    const cv::Mat& GetPreview() const { return m_matPreview; }
    // The preview of the adjustment on the shown page: target 0 at display size with a repaint, 1 at
    // the decoded size without one.
    void ImgPropertyAdjust(int thickness, int contrast, int sharpness, int order, int target);
    // One page file adjusted at full size into destination (staged, renamed); usable on any thread.
    // False with a reason for an unreadable source, a failed write or another order (nothing written).
    static bool BatchImgPropertyAdjust(std::string source, std::string destination, int thickness,
                                       int contrast, int sharpness, int order, std::string* reason = nullptr);

    // Watermark previews (requests 7 and 8): the template drawn on the scaled picture by the same
    // drawing as the pages, at the display scale.
    void SetWatermarkTemplate(WatermarkTemplate tpl) { m_tmplWatermark = std::move(tpl); }
    const WatermarkTemplate& GetWatermarkTemplate() const { return m_tmplWatermark; }
    // Reads the watermark picture (colour; empty when unreadable). The picture rectangle is sized
    // and placed for it when it has not been placed yet, or always with resetBox.
    void SetWatermarkImage(const std::string& path, bool resetBox = false);
    const cv::Mat& GetWatermarkImage() const { return m_matWatermark; }
    // The fitted picture's width x 1.5 / (2 n); 0 without a picture or for n = 0.
    int GetScaledWidthRatio(unsigned n) const;
    // The fitted (scaled) picture's size; -1 when none.
    int GetPreviewWidth() const { return m_matScaled.empty() ? -1 : m_matScaled.cols; }
    int GetPreviewHeight() const { return m_matScaled.empty() ? -1 : m_matScaled.rows; }
    // Top-left corner of a w x h box on a W x H picture by the grid alignment 0..8; 9 (and any other
    // value) keeps (x, y).
    static cv::Point PlaceWatermark(int W, int H, int w, int h, int x, int y, int align);
    // The batch watermark window's custom box as fractions of the picture, used when the picture
    // rectangle does not fit the shown picture.
    void SetPlacementFractions(float x, float y, float width, float height) {
        m_fFracX = x;
        m_fFracY = y;
        m_fFracW = width;
        m_fFracH = height;
    }
    // Called after the user moved or resized a freely placed picture (the watermark editor's
    // UpdatePreview); the rectangle is already changed.
    void SetWatermarkChangedHandler(std::function<void()> handler) {
        m_fnWatermarkChanged = std::move(handler);
    }
    // The box the watermark is drawn in on the scaled picture (after the alignment); empty when none.
    cv::Rect WatermarkBoxOnPicture() const;

    // The picture rectangle in preview pixels: placed (0 until sized for a picture), size and corner.
    struct PictureRect {
        int placed = 0;
        int width = 0, height = 0, left = 0, top = 0;
        bool operator==(const PictureRect&) const = default;
    };
    PictureRect m_rcPicture;

    int m_bInteractive = 1;  // 0 while a batch runs: no mouse handling, no overlay
    int m_bFrameEditing = 0; // 1: the crop windows let the frame be edited
    float m_fScale = 1.0f;   // scaled-picture pixels per page pixel
    RubberBandControl* m_pCropBand = nullptr;

private:
    void PaintCropOverlay(QPainter& painter);
    // The crop windows' cut lines: the frame's masked edges, handed to the view container that
    // draws them across the whole view; none while the frame is not shown.
    void UpdateCutLines(bool frameShown);
    void SetCursorOf(int code);
    void HandleRenderRequest();
    void Rescale();
    void RenderPage();
    void RenderPrintPage();
    void LoadModalPreview();
    void RenderWatermark();
    // Maps a point of the control to the scaled picture's pixels; false outside the picture.
    bool ToPicture(ui::Point pt, cv::Point& out) const;
    bool FreePicture() const;
    // The drag and wheel of a freely placed watermark picture; true when the event was used.
    bool HandleWatermarkEvent(ui::TEventUI& event);

    OwnerKind m_kind;
    ui::CWindowWnd* m_pOwner;
    ui::HWND m_hNotifyWnd = nullptr;
    ui::UINT m_uNotifyMsg = 0;
    int m_nMargin = 0;
    int m_nRenderRequest = 0;
    std::string m_strFile;
    cv::Mat m_matSource; // the decoded reduction
    cv::Size m_szSource; // the page's size
    double m_dReduction = 1.0;
    cv::Mat m_matScaled;
    cv::Mat m_matPreview;
    cv::Size m_szPage;
    unsigned int m_crPaper = 0xFFFFFF;
    int m_nAlignHor = 1;
    int m_nAlignVer = 1;
    int m_nScaleMode = 0;
    int m_nPrintDpi = 0;
    std::uint16_t m_wCutLineMask = 15;
    std::uint16_t m_wHandleFlags = 0;
    int m_nHitCode = 0;
    bool m_bLButtonDown = false;
    bool m_bFrameDrawn = false; // the press drew or resized the frame: its release tells the owner
    bool m_bHover = false;
    ui::Rect m_rcDrag; // a frame being drawn: start corner left/top, moving corner right/bottom
    ui::Rect m_rcBandOffset;
    ui::Rect m_rcBandSaved;
    bool m_bBandPosSaved = false;
    WatermarkTemplate m_tmplWatermark;
    cv::Mat m_matWatermark;
    float m_fFracX = 1.0F, m_fFracY = 1.0F, m_fFracW = 0.0F, m_fFracH = 0.0F;
    std::function<void()> m_fnWatermarkChanged;
    bool m_bDragging = false;
    cv::Point m_ptDragStart; // in scaled-picture pixels
    PictureRect m_rcDragStart;
};
