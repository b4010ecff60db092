// The two manual correction views: the laser-line view (ImageControlEx3) and the edge-curve view
// (ImageControlEx4). The main window keeps one of each hidden in its image panel until the manual
// correction tools are built; the effect preview windows host one to show a corrected picture. As
// display controls they hold a copy of one picture, draw it stretched over themselves through its
// display levels, and pass every event on to their parent.
#pragma once

#include "ui/Control.h"
#include "view/PictureLevels.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

class PageList;

namespace ui {
class CWindowWnd;
}

// What both views share as display controls.
class PreviewPictureControl : public ui::CControlUI {
public:
    ui::CWindowWnd* GetOwner() const { return m_pOwner; }
    ui::UINT GetControlFlags() const override { return 2; }
    // Keeps a deep copy of the picture (three-channel or grey 8-bit) and its display levels.
    void SetImageMat(const cv::Mat& picture);
    const cv::Mat& GetImageMat() const { return m_picture; }
    // The picture's size, -1 without a picture.
    int GetImageWidth() const { return m_picture.empty() ? -1 : m_picture.cols; }
    int GetImageHeight() const { return m_picture.empty() ? -1 : m_picture.rows; }
    // 0 shows only; the correction tools add their modes.
    int GetEditMode() const { return m_nEditMode; }
    void DoEvent(ui::TEventUI& event) override;
    void PaintBkImage(QPainter& painter) override;

protected:
    explicit PreviewPictureControl(ui::CWindowWnd* owner) : m_pOwner(owner) {}
    int m_nEditMode = 0;

private:
    ui::CWindowWnd* m_pOwner;
    cv::Mat m_picture;
    PictureLevels m_levels;
};

// The correction view of a single page: laser-line mode (1) edits the seam and six laser lines of a
// spread over its line picture; crop-border mode (2) edits the four-cornered border of a flat page
// over the fitted capture. Mode 0 shows a picture only. UI thread only.
struct KpPageCorners;
struct KpProcessOptions;
struct LaserLineInfo;
struct EdgeCurveInfo;
struct EdgeCurveBlock;
struct KP_Point2f;

// What a manual save on a worker leaves for the UI thread: 1 saved (or nothing to save), 0 failed;
// the message to show on failure (empty: none); whether the correction mode ends.
struct ManualCorrectionResult {
    int status = 0;
    std::string message;
    bool endsMode = false;
};

class ImageControlEx3 : public PreviewPictureControl {
public:
    // pages: the page list whose records the corrections read and change.
    ImageControlEx3(ui::CWindowWnd* owner, PageList& pages) : PreviewPictureControl(owner), m_pages(pages) {
        SetVisible(false);
    }
    std::string GetClass() const override { return "ImageControlEx3"; }

    void SetEditMode(int mode) { m_nEditMode = mode; }
    void InitEditState();
    // Leaves the edit mode: the lines are emptied and the pictures released.
    void ResetEditState();
    void SetViewSize(int width, int height) {
        m_nViewWidth = width;
        m_nViewHeight = height;
    }
    void SetTargetFile(const std::string& path) { m_strTargetFile = path; }
    const std::string& GetTargetFile() const { return m_strTargetFile; }
    const std::string& GetImagePath() const { return m_strImagePath; }
    // Reads the picture in colour (border mode: and its fitted copy); a missing file releases all
    // pictures.
    void LoadImageFile(const std::string& path);
    // The shown picture's size in the edit modes, the held picture's otherwise; -1 without one.
    int GetImageWidth() const;
    int GetImageHeight() const;
    cv::Mat GetPreviewMat() const { return m_previewMat; }
    void SetPreviewMat(const cv::Mat& picture) { m_previewMat = picture; }
    const cv::Mat& GetShownMat() const { return m_shownMat; }
    const cv::Mat& GetSourceMat() const { return m_srcMat; }
    float GetFitScale() const { return m_fScale; }

    // Written by the owner's correction pane. The selected line: 0 the seam, 1 to 6 laser lines 0 to
    // 5, -1 none. The line tool: 1 move, 2 redraw (clicks add points), -1 or 0 none. Sub-mode 10
    // moves points, 11 adds them.
    void SetSelectedLine(int line) { m_nSelectedLine = line; }
    int GetSelectedLine() const { return m_nSelectedLine; }
    void SetLineTool(int tool) { m_nLineTool = tool; }
    int GetLineTool() const { return m_nLineTool; }
    void SetSubMode(int mode) { m_nSubMode = mode; }
    int GetSubMode() const { return m_nSubMode; }
    void SetPageIndex(int index) { m_nPageIndex = index; }
    int GetPageIndex() const { return m_nPageIndex; }
    int IsModified() const { return m_bModified; }
    void SetModified(int modified) { m_bModified = modified; }
    // Removes the points of the selected laser line and redraws.
    void ClearSelectedLine();

    // The edit data, in line-picture pixels (laser mode) or border-base pixels (border mode).
    cv::Point2f GetSeamTop() const { return m_ptSeamTop; }
    cv::Point2f GetSeamBottom() const { return m_ptSeamBottom; }
    void SetSeam(cv::Point2f top, cv::Point2f bottom) {
        m_ptSeamTop = top;
        m_ptSeamBottom = bottom;
    }
    std::vector<cv::Point2f>& LaserLine(int i) { return m_vLaserLines[i]; }
    const std::vector<cv::Point2f>& LaserLine(int i) const { return m_vLaserLines[i]; }
    cv::Point2f GetBorderPoint(int i) const { return m_ptBorder[i]; }
    cv::Point2f GetCommittedBorderPoint(int i) const { return m_ptBorderCommitted[i]; }
    int GetBorderState() const { return m_nBorderState; }
    int GetSeamState() const { return m_nSeamState; }
    int GetPointState(int line, int point) const { return m_nPointState[line][point]; }
    int GetDraggedLine() const { return m_nDragLine; }
    int GetDraggedPoint() const { return m_nDragPoint; }

    // Overlays: each redraw starts from a clean copy of the mode's base picture.
    void DrawLaserLines();
    void DrawBorderPoints();
    static void DrawDottedLine(cv::Mat picture, cv::Point2f from, cv::Point2f to, const cv::Scalar& colour,
                               int step);

    // The lines the automatic processing found (capture pixels of the record, scaled into the line
    // picture by the size ratio of the two pictures).
    void AddDefaultLaserLine();
    void AddDefaultBorderPoints();
    // Corners in source-picture pixels, in the order of the page's corner record.
    void SetBorderCorners(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3);
    // 1 usable, 0 after one message.
    int CheckLaserLines();
    int CheckLaserLine(int line);
    int CheckBeforeProcess(int checkTarget);
    // Writes the lines (in capture pixels) into the page's record and its partner's, under the list's
    // lock.
    void StoreLaserLines();
    void StoreLaserLinesToPage(int index);
    // Capture pixels per line-picture pixel (x, y); 1 when either size is unknown.
    cv::Point2f CaptureToLineRatio() const;

    // Crop-border cut. The preview sets the preview picture (1) or fails (0); the save writes the
    // page's base and page files through temporaries renamed only when both are complete, and changes
    // the record after the renames. Both may run on a task worker: they show nothing and leave the mode
    // alone; FinishManualSave does that on the UI thread.
    int PreViewCutBorder();
    ManualCorrectionResult SaveCutBorder();
    void FinishManualSave(const ManualCorrectionResult& result);
    // The owner's way out of the correction mode, called by FinishManualSave after a save that ends it.
    void SetExitHandler(std::function<void()> handler) { m_onExit = std::move(handler); }
    // Tests put a stand-in for the library cut here (source, work file, corners, options).
    using CutByPointsFn = std::function<int(const std::string&, const std::string&, const KpPageCorners&,
                                            const KpProcessOptions&)>;
    static CutByPointsFn& CutByPointsHook();

    // Laser-line flatten along the corrected seam and lines. The preview sets the preview picture to
    // this record's page (1) or fails (0; the caller shows LaserFailedText()). The save writes the base
    // and page files of the record and of its partner through temporaries renamed only when all are
    // complete, then the records and the colour mode. Both run on a task worker after the caller's
    // CheckLaserLines on the UI thread; FinishManualSave shows the result.
    int PreViewLaserLine();
    ManualCorrectionResult SaveLaserLineImage();
    static const char* LaserFailedText();
    // Tests put a stand-in for the library flatten here (source, line picture, the flattened picture
    // to fill, lines in capture pixels with the split column to fill, options).
    using DewarpByLaserFn = std::function<int(const std::string&, const std::string&, cv::Mat&,
                                              LaserLineInfo&, const KpProcessOptions&)>;
    static DewarpByLaserFn& DewarpByLaserHook();

    void DoEvent(ui::TEventUI& event) override;
    void PaintBkImage(QPainter& painter) override;

private:
    PageList& m_pages;
    void ShowMessage(const char* text);
    void AddLinePoint(int x, int y);
    void MoveBorderPoint(int state, int x, int y);
    int SortBorderCorners(int index);
    void UpdateEdgeMiddles();
    bool NearParentEdge(ui::Point p, int zone) const;
    bool InsideParent(ui::Point p) const;

    std::string m_strImagePath;
    std::string m_strTargetFile;
    int m_nViewWidth = 0;
    int m_nViewHeight = 0;
    cv::Mat m_srcMat;
    cv::Mat m_shownMat;
    cv::Mat m_previewMat;
    cv::Mat m_borderBaseMat;
    float m_fScale = 1.0F;
    int m_bModified = 0;
    int m_nLineTool = 0;
    int m_nSelectedLine = -1;
    int m_nPageIndex = -1;
    ui::Point m_ptLastButton{};
    int m_bButtonHeld = 0;
    int m_bHover = 0;
    int m_nSubMode = 0;
    cv::Point2f m_ptSeamTop{0, 0};
    cv::Point2f m_ptSeamBottom{0, 0};
    int m_nSeamState = 0;
    int m_nPointState[6][10]{};
    int m_nDragLine = -1;
    int m_nDragPoint = -1;
    std::vector<cv::Point2f> m_vLaserLines[6];
    cv::Point2f m_ptBorder[8]{};
    cv::Point2f m_ptBorderCommitted[8]{};
    int m_nBorderState = 0;
    std::function<void()> m_onExit;
};

// The edge-curve view of a book spread: the three straight lines (left side, fold, right side) and the
// four page-edge curves the library found, shown over the spread fitted to the view, with their points
// dragged or an item drawn anew by clicks. Mode 0 shows a picture only. UI thread only, except the
// preview and save (and the detection on entry), which run on a task worker while the UI is blocked.
class ImageControlEx4 : public PreviewPictureControl {
public:
    // The items, one bit each; the owner's option buttons select them.
    enum Item {
        kMiddleLine = 1,
        kTopLeft = 2,
        kTopRight = 4,
        kLeftLine = 8,
        kRightLine = 16,
        kBottomLeft = 32,
        kBottomRight = 64,
    };
    static bool IsLineItem(int bit) { return bit == kMiddleLine || bit == kLeftLine || bit == kRightLine; }
    static bool IsCurveItem(int bit) {
        return bit == kTopLeft || bit == kTopRight || bit == kBottomLeft || bit == kBottomRight;
    }

    ImageControlEx4(ui::CWindowWnd* owner, PageList& pages);
    ~ImageControlEx4() override;
    std::string GetClass() const override { return "ImageControlEx4"; }

    void SetViewSize(int width, int height) {
        m_nViewWidth = width;
        m_nViewHeight = height;
    }
    void SetTargetFile(const std::string& path) { m_strTargetFile = path; }
    const std::string& GetTargetFile() const { return m_strTargetFile; }
    const std::string& GetImagePath() const { return m_strImagePath; }
    const std::string& GetSourcePath() const { return m_strSourcePath; }
    void SetEditMode(int mode) { m_nEditMode = mode; }
    // The display picture's size in the edit mode, the held picture's otherwise; -1 without one.
    int GetImageWidth() const;
    int GetImageHeight() const;
    void InitEditState();
    // Leaves the edit mode and releases the pictures; the edges stay until the next InitEditState.
    void ResetEditState();
    // Reads the spread and, in the edit mode, detects its edges (scaled to the fitted picture). Touches
    // only the control's own data: may run on a worker before DrawEdgeCurves on the UI thread.
    void DetectEdgeCurves(const std::string& path);
    void UpdateScale();
    void DrawEdgeCurves();
    // Deletes one item for drawing it anew; any other value clears nothing. The caller redraws.
    void ClearEdge(int bit);
    // 0: everything back as detected (and redrawn); one bit: that item, if it is incomplete.
    void RestoreDetectedEdges(int bit);

    // The plain entries of the owner's edge pane. Enter: view size, edit mode 1, fresh state, the page,
    // detection, target file, drawing (run DetectEdgeCurves on a worker and FinishEnter on the UI
    // thread for a large capture). Select: what an option button does. Delete: the delete button
    // (curves only; disables preview and save until the item is drawn again).
    void EnterEdgeEditing(int pageIndex, const std::string& source, const std::string& target, int viewWidth,
                          int viewHeight);
    void PrepareEnter(int pageIndex, const std::string& target, int viewWidth, int viewHeight);
    void SelectItem(int bit);
    void DeleteSelectedItem();

    int GetSelectedItem() const { return m_nSelectedItem; }
    void SetSelectedItem(int bit) { m_nSelectedItem = bit; }
    int GetRedrawItem() const { return m_nRedrawItem; }
    void SetPageIndex(int index) { m_nPageIndex = index; }
    int GetPageIndex() const { return m_nPageIndex; }
    int IsModified() const { return m_bModified; }
    float GetFitScale() const { return m_fScale; }
    float GetScaleX() const { return m_fScaleX; }
    float GetScaleY() const { return m_fScaleY; }
    int GetDragItem() const { return m_nDragItem; }
    int GetDragIndex() const { return m_nDragIndex; }
    // In base-picture (fitted) pixels.
    EdgeCurveInfo& Edges() { return *m_pEdges; }
    const EdgeCurveInfo& Edges() const { return *m_pEdges; }
    const EdgeCurveInfo& DetectedEdges() const { return *m_pDetected; }
    void SetDetectedEdges(const EdgeCurveInfo& info);
    // The line (two end points) or edge block of an item; null for anything else.
    static float* LineOf(EdgeCurveInfo& info, int bit);
    static EdgeCurveBlock* BlockOf(EdgeCurveInfo& info, int bit);
    const cv::Mat& GetDisplayMat() const { return m_displayMat; }
    const cv::Mat& GetBaseMat() const { return m_baseMat; }
    cv::Mat GetPreviewMat() const { return m_previewMat; }

    // Edge flatten. The preview sets the preview picture to this record's page (1) or fails (0); after a
    // failed flatten FinishPreview on the UI thread puts the detected edges back. The save writes the
    // base and page files of the record and of its partner through temporaries renamed only when all
    // are complete, then the records and the colour mode. Both run on a task worker and show nothing;
    // FinishManualSave shows the result and ends the mode on the UI thread.
    int PreviewEdgeImage();
    void FinishPreview(int status);
    ManualCorrectionResult SaveEdgeImage();
    void FinishManualSave(const ManualCorrectionResult& result);
    void SetExitHandler(std::function<void()> handler) { m_onExit = std::move(handler); }
    static const char* EdgeFailedText();
    // Tests put a stand-in for the library flatten here (source, second file (empty: none), work file,
    // options, edges in source pixels, split column to fill).
    using UnfoldByEdgeFn = std::function<int(const std::string&, const std::string&, const std::string&,
                                             const KpProcessOptions&, const EdgeCurveInfo&, int&)>;
    static UnfoldByEdgeFn& UnfoldByEdgeHook();

    void DoEvent(ui::TEventUI& event) override;
    void PaintBkImage(QPainter& painter) override;

private:
    PageList& m_pages;
    cv::Point2f ToPicture(ui::Point p) const;
    int UpdateEdgeCurve(int x, int y);
    int HitTestEdgePoints(int x, int y);
    int HitTestLineBody(cv::Point2f point, const float* line);
    void TrackEdgeMouse(int x, int y);
    void MoveDraggedPoint(cv::Point2f point, int bit, int index);
    void MoveJoinedCorner(int bit, KP_Point2f before, KP_Point2f after);
    void EnableProcessButtons(bool enable);
    bool InsideParent(ui::Point p) const;

    std::string m_strImagePath;
    std::string m_strTargetFile;
    int m_nViewWidth = 0;
    int m_nViewHeight = 0;
    cv::Mat m_srcMat;
    cv::Mat m_displayMat;
    cv::Mat m_previewMat;
    cv::Mat m_baseMat;
    float m_fScale = 1.0F;
    int m_bModified = 0;
    std::string m_strSourcePath;
    int m_nSelectedItem = 0;
    int m_nPageIndex = 0;
    ui::Point m_ptLastButton{};
    int m_bHover = 0;
    EdgeCurveInfo* m_pEdges; // 81 kB each: held outside the control
    EdgeCurveInfo* m_pDetected;
    cv::Point2f m_lineOrigin[2]{};
    cv::Point2f m_dragStart{}; // the dragged point where the drag began
    int m_nDragItem = 0;
    int m_nDragIndex = -1;
    float m_fScaleX = 1.0F;
    float m_fScaleY = 1.0F;
    int m_nRedrawItem = 0;
    bool m_bRestoreAfterPreview = false;
    std::function<void()> m_onExit;
};
