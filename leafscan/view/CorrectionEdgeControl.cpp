// The edge-curve view: detection, drawing and the pointer handling of the lines and edge curves.
#include "core/PictureFile.h"
#include "core/PictureOps.h"
#include "core/PointFunctions.h"
#include "core/Thumbnails.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"
#include "view/CorrectionControls.h"

#include <common/EdgeCurveInfo.h>
#include <pagecraft/Pagecraft.h>

#include <QPainter>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace {
// Both pick tests and the hover cursor use this radius. It is measured in the fitted picture, not
// on the screen: with m_fScaleX at 2, 5 picture pixels are 2.5 pixels on the control.
constexpr float kPickDistance = 5.0F; // base-picture pixels
// OpenCV order is blue, green, red, which makes this an orange. The pictures drawn on are read in
// colour with three channels, so the fourth component has no effect.
const cv::Scalar kEdgeColour(58, 151, 255, 20);

// The right and bottom edges lie outside, so two rectangles that share an edge do not both claim a
// point on it.
bool Inside(const ui::Rect& rc, ui::Point p) {
    return p.x >= rc.left && p.x < rc.right && p.y >= rc.top && p.y < rc.bottom;
}

// A line is four floats, x0, y0, x1, y1; end is 0 or 1.
cv::Point2f P(const float* line, int end) {
    return {line[end * 2], line[end * 2 + 1]};
}

// Exactly (0, 0) stands for an end that is not placed yet. This matches the zeros that ClearEdge
// and a failed detection leave, so clearing a line needs no separate flag.
bool IsSet(const float* line, int end) {
    return line[end * 2] != 0.0F || line[end * 2 + 1] != 0.0F;
}

// Changes the record in place, so it has to run once per detection. The factor is target pixels
// per present pixel: with 0.25 an end at x 2000 moves to 500.
void ScaleEdges(EdgeCurveInfo& info, float factor) {
    for (float* line : {info.Line0, info.Line1, info.Line2})
        for (int i = 0; i < 4; ++i)
            line[i] *= factor;
    for (EdgeCurveBlock* block : {&info.RT, &info.RB, &info.LT, &info.LB})
        ScaleCurvePoints(*block, factor);
}

// The count comes from a record the library fills, and callers index CPts with it. The clamp keeps
// those loops inside the array and turns a negative count into 0.
int ControlCount(const EdgeCurveBlock& block) {
    return std::clamp(block.CPCnt, 0, KP_EDGE_CONTROL_POINTS);
}

// Fits the dense curve through the control points; the count stays inside the array whatever the fit
// reports.
void FitCurve(EdgeCurveBlock& block) {
    int count = 0;
    KP_GetCurveFromCtrlPoints(block.CPts, ControlCount(block), block.Pts, &count);
    block.Cnt = std::clamp(count, 0, KP_EDGE_CURVE_POINTS);
}
// Moves the dense curve with one dragged control point: each curve point between the two neighbouring
// control points follows by a share that falls linearly from 1 at the dragged point to 0 at the
// neighbours (the outer ends follow fully up to their neighbour). The rest of the curve keeps the shape
// the detection found, which a fit through the few control points would smooth away (the gutter's tip
// above all). False when the curve cannot be bent so (too few points, control points not in x order):
// the caller fits the curve anew.
bool BendCurve(EdgeCurveBlock& block, int index, KP_Point2f before) {
    // index must name the control point that has already been overwritten with its new place;
    // before is its old place. On any false return the dense points are still untouched, so the
    // caller can fit from a clean state.
    const int controls = ControlCount(block);
    const int count = std::clamp(block.Cnt, 0, KP_EDGE_CURVE_POINTS);
    if (controls < 2 || count < 2 || index < 0 || index >= controls)
        return false;
    // Checks the order as it was before the drag, which is why the old x is put in for the moved
    // point. Strictly rising x also means the divisions below cannot meet a zero width. The
    // negated comparison rejects equal x and NaN alike.
    for (int i = 1; i < controls; ++i) {
        const float prev = i - 1 == index ? before.x : block.CPts[i - 1].x;
        const float here = i == index ? before.x : block.CPts[i].x;
        if (!(here > prev))
            return false;
    }
    // Example: neighbours at x 100 and 200, the dragged point was at 150 and moves down by 10. A
    // curve point at x 125 has share 25/50 = 0.5 and moves down by 5; one at 175 has (200 -
    // 175)/50 = 0.5 as well; one at 90 stays.
    const float dx = block.CPts[index].x - before.x;
    const float dy = block.CPts[index].y - before.y;
    // An end control point has no neighbour on its outer side. The infinite limit lets curve
    // points beyond it pass the range test, and the share for that side is then set to 1 without
    // using the infinity in a division.
    const float lo = index > 0 ? block.CPts[index - 1].x : -std::numeric_limits<float>::infinity();
    const float hi = index + 1 < controls ? block.CPts[index + 1].x : std::numeric_limits<float>::infinity();
    for (int i = 0; i < count; ++i) {
        KP_Point2f& p = block.Pts[i];
        float share = 0;
        if (p.x > lo && p.x < hi) {
            if (p.x <= before.x)
                share = index > 0 ? (p.x - lo) / (before.x - lo) : 1.0F;
            else
                share = index + 1 < controls ? (hi - p.x) / (hi - before.x) : 1.0F;
        }
        // The share was worked out from the old p.x, so both coordinates move by the same share.
        p.x += share * dx;
        p.y += share * dy;
    }
    return true;
}
} // namespace

// The braces zero both records, so before the first detection the lines read as not set and the
// curves as empty. The control owns both and frees them in its destructor.
ImageControlEx4::ImageControlEx4(ui::CWindowWnd* owner, PageList& pages)
    : PreviewPictureControl(owner), m_pages(pages), m_pEdges(new EdgeCurveInfo{}),
      m_pDetected(new EdgeCurveInfo{}) {
    SetVisible(false);
}

ImageControlEx4::~ImageControlEx4() {
    delete m_pEdges;
    delete m_pDetected;
}

// In an edit mode the size is that of the fitted picture with its overlays, not of the picture
// given to SetImageMat.
int ImageControlEx4::GetImageWidth() const {
    if (m_nEditMode == 0)
        return PreviewPictureControl::GetImageWidth();
    return m_displayMat.empty() ? -1 : m_displayMat.cols;
}

int ImageControlEx4::GetImageHeight() const {
    if (m_nEditMode == 0)
        return PreviewPictureControl::GetImageHeight();
    return m_displayMat.empty() ? -1 : m_displayMat.rows;
}

// Clears selection, redraw and drag state but leaves edges and pictures alone; DetectEdgeCurves
// replaces those.
void ImageControlEx4::InitEditState() {
    m_bModified = 0;
    m_nSelectedItem = 0;
    m_nRedrawItem = 0;
    m_nDragItem = 0;
    m_nDragIndex = -1;
    m_bRestoreAfterPreview = false;
}

// The mode goes to 0 before the repaint, so PaintBkImage falls back to the held picture instead of
// looking for the released display picture. Selection and redraw item stay until InitEditState.
void ImageControlEx4::ResetEditState() {
    m_nEditMode = 0;
    m_srcMat.release();
    m_displayMat.release();
    m_previewMat.release();
    m_baseMat.release();
    m_nDragItem = 0;
    m_nDragIndex = -1;
    Invalidate();
}

// Expects fitted-picture pixels, because RestoreDetectedEdges copies this record back without
// scaling. The edges being edited do not change until then.
void ImageControlEx4::SetDetectedEdges(const EdgeCurveInfo& info) {
    *m_pDetected = info;
}

// The pointer leads into info itself, so writing through it changes the record. The null for other
// values lets callers try a line first and a curve block next.
float* ImageControlEx4::LineOf(EdgeCurveInfo& info, int bit) {
    switch (bit) {
    case kMiddleLine:
        return info.Line1;
    case kLeftLine:
        return info.Line0;
    case kRightLine:
        return info.Line2;
    default:
        return nullptr;
    }
}

EdgeCurveBlock* ImageControlEx4::BlockOf(EdgeCurveInfo& info, int bit) {
    switch (bit) {
    case kTopLeft:
        return &info.LT;
    case kTopRight:
        return &info.RT;
    case kBottomLeft:
        return &info.LB;
    case kBottomRight:
        return &info.RB;
    default:
        return nullptr;
    }
}

// Needs the view size and the edit mode set beforehand. Both early returns leave the edges and the
// scale as they were; a missing file also drops the preview picture and keeps the former source
// path.
void ImageControlEx4::DetectEdgeCurves(const std::string& path) {
    m_strImagePath = path;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        m_srcMat.release();
        m_displayMat.release();
        m_previewMat.release();
        m_baseMat.release();
        return;
    }
    m_strSourcePath = path;
    m_srcMat = ReadPictureFile(path, cv::IMREAD_COLOR);
    if (m_srcMat.empty()) {
        m_displayMat.release();
        m_baseMat.release();
        return;
    }
    // The smaller ratio fits the whole spread: a 4000 x 2000 capture in a 1000 x 800 view gives
    // min(0.25, 0.4) = 0.25 and a base picture of 1000 x 500. A view size of 0 gives scale 0 and
    // no base picture, so DrawEdgeCurves then does nothing.
    m_fScale = std::min(static_cast<float>(m_nViewWidth) / static_cast<float>(m_srcMat.cols),
                        static_cast<float>(m_nViewHeight) / static_cast<float>(m_srcMat.rows));
    if (m_nEditMode == 1) {
        // A failed detection leaves the record zeroed: every item is then drawn by hand.
        std::memset(m_pEdges, 0, sizeof(EdgeCurveInfo));
        // The library works on the file, so its edges come back in capture pixels. They are scaled
        // before the copy to m_pDetected, which keeps both records in the units of the base
        // picture that drawing and picking use.
        KP_DetectEdge4UnfoldPage(path.c_str(), m_pEdges);
        ScaleEdges(*m_pEdges, m_fScale);
        *m_pDetected = *m_pEdges;
    }
    const cv::Size fitted(static_cast<int>(static_cast<float>(m_srcMat.cols) * m_fScale),
                          static_cast<int>(static_cast<float>(m_srcMat.rows) * m_fScale));
    if (fitted.width > 0 && fitted.height > 0)
        cv::resize(m_srcMat, m_baseMat, fitted, 0, 0, cv::INTER_AREA);
    else
        m_baseMat.release();
}

// Mode 1 has to be set here, before DetectEdgeCurves runs, because that method looks for edges in
// mode 1 and otherwise just loads the picture.
void ImageControlEx4::PrepareEnter(int pageIndex, const std::string& target, int viewWidth, int viewHeight) {
    SetViewSize(viewWidth, viewHeight);
    SetEditMode(1);
    InitEditState();
    m_nPageIndex = pageIndex;
    m_strTargetFile = target;
}

void ImageControlEx4::EnterEdgeEditing(int pageIndex, const std::string& source, const std::string& target,
                                       int viewWidth, int viewHeight) {
    PrepareEnter(pageIndex, target, viewWidth, viewHeight);
    DetectEdgeCurves(source);
    DrawEdgeCurves();
}

// Choosing the item that is being redrawn again keeps its points, so drawing goes on. Choosing
// another one ends the redraw; an item that is already complete enough keeps its hand-drawn form.
void ImageControlEx4::SelectItem(int bit) {
    m_nSelectedItem = bit;
    if (m_nRedrawItem != 0 && m_nRedrawItem != bit) {
        // The item left half drawn gets its detected form back.
        RestoreDetectedEdges(m_nRedrawItem);
        m_nRedrawItem = 0;
    }
    DrawEdgeCurves();
}

// The item stays selected and ClearEdge marks it for redrawing, so the next clicks on the picture
// go to UpdateEdgeCurve as its new points. The third point enables the buttons again.
void ImageControlEx4::DeleteSelectedItem() {
    if (!IsCurveItem(m_nSelectedItem))
        return;
    ClearEdge(m_nSelectedItem);
    DrawEdgeCurves();
    EnableProcessButtons(false);
}

void ImageControlEx4::EnableProcessButtons(bool enable) {
    if (m_pManager == nullptr)
        return;
    ui::CControlUI* root = m_pManager->GetRoot();
    if (root == nullptr)
        return;
    // The owner's skin may show the two buttons in more than one pane: all of them follow.
    root->FindControl(
        [enable](ui::CControlUI* c, const void*) -> ui::CControlUI* {
            if (c->GetName() == "AucProcessPreViewBtn" || c->GetName() == "AucProcessSaveBtn")
                c->SetEnabled(enable);
            // Reporting no match keeps the search going, so the callback reaches the remaining
            // controls too.
            return nullptr;
        },
        nullptr, ui::UIFIND_ALL);
}

// The factors are picture pixels per control pixel, worked out for each axis because the picture
// is stretched over the control. Run this after the control's size or the display picture changes,
// or ToPicture maps the pointer to the wrong place. An empty picture or zero size keeps the old
// factors.
void ImageControlEx4::UpdateScale() {
    const float w = static_cast<float>(m_rcItem.GetWidth());
    const float h = static_cast<float>(m_rcItem.GetHeight());
    if (!m_displayMat.empty() && w > 0 && h > 0) {
        m_fScaleX = static_cast<float>(m_displayMat.cols) / w;
        m_fScaleY = static_cast<float>(m_displayMat.rows) / h;
    }
    Invalidate();
}

void ImageControlEx4::DrawEdgeCurves() {
    if (m_baseMat.empty())
        return;
    // Starting from a fresh copy keeps the overlays of earlier redraws from piling up, and leaves
    // the base picture unmarked.
    m_displayMat = m_baseMat.clone();
    EdgeCurveInfo& e = *m_pEdges;
    const struct {
        int bit;
        float* line;
    } lines[] = {{kMiddleLine, e.Line1}, {kLeftLine, e.Line0}, {kRightLine, e.Line2}};
    for (const auto& l : lines) {
        if (!IsSet(l.line, 0) && !IsSet(l.line, 1))
            continue;
        cv::line(m_displayMat, P(l.line, 0), P(l.line, 1), kEdgeColour, m_nSelectedItem == l.bit ? 2 : 1,
                 cv::LINE_AA);
    }
    for (int bit : {kTopRight, kTopLeft, kBottomLeft, kBottomRight}) {
        const EdgeCurveBlock& b = *BlockOf(e, bit);
        const int count = std::clamp(b.Cnt, 0, KP_EDGE_CURVE_POINTS);
        // Written as i + 1 < count so that an empty curve or a single point draws nothing.
        for (int i = 0; i + 1 < count; ++i)
            cv::line(m_displayMat, cv::Point2f(b.Pts[i].x, b.Pts[i].y),
                     cv::Point2f(b.Pts[i + 1].x, b.Pts[i + 1].y), kEdgeColour, m_nSelectedItem == bit ? 2 : 1,
                     cv::LINE_AA);
    }
    // Handles are drawn for the selected item alone. They reach 5 pixels out from the point, the
    // same distance as kPickDistance, so the mark shows roughly where a press will catch.
    if (float* line = LineOf(e, m_nSelectedItem)) {
        for (int end = 0; end < 2; ++end) {
            const cv::Point2f p = P(line, end);
            cv::rectangle(m_displayMat, cv::Point2f(p.x - 5, p.y - 5), cv::Point2f(p.x + 5, p.y + 5),
                          kEdgeColour, 1, cv::LINE_AA);
        }
    } else if (EdgeCurveBlock* b = BlockOf(e, m_nSelectedItem)) {
        for (int i = 0; i < ControlCount(*b); ++i)
            if (b->CPts[i].x != 0.0F || b->CPts[i].y != 0.0F)
                cv::circle(m_displayMat, cv::Point(RoundToInt(b->CPts[i].x), RoundToInt(b->CPts[i].y)), 5,
                           kEdgeColour, 1, cv::LINE_AA);
    }
    UpdateScale();
}

// The zeroed item is also the one that following clicks fill, through m_nRedrawItem. Any other
// value ends a running redraw.
void ImageControlEx4::ClearEdge(int bit) {
    if (float* line = LineOf(*m_pEdges, bit)) {
        std::fill(line, line + 4, 0.0F);
        m_nRedrawItem = bit;
    } else if (EdgeCurveBlock* b = BlockOf(*m_pEdges, bit)) {
        std::memset(b, 0, sizeof(EdgeCurveBlock));
        m_nRedrawItem = bit;
    } else {
        m_nRedrawItem = 0;
    }
}

// Going back to the detected state also ends a redraw and clears the modified mark.
void ImageControlEx4::RestoreDetectedEdges(int bit) {
    if (bit == 0) {
        *m_pEdges = *m_pDetected;
        m_nRedrawItem = 0;
        m_bModified = 0;
        DrawEdgeCurves();
        return;
    }
    if (float* line = LineOf(*m_pEdges, bit)) {
        // A line counts as incomplete while either end is missing.
        if (!IsSet(line, 0) || !IsSet(line, 1))
            std::copy(LineOf(*m_pDetected, bit), LineOf(*m_pDetected, bit) + 4, line);
    } else if (EdgeCurveBlock* b = BlockOf(*m_pEdges, bit)) {
        // Two control points are enough for a fitted curve, so a curve with two or more is kept as
        // drawn.
        if (b->CPCnt < 2)
            *b = *BlockOf(*m_pDetected, bit);
    }
}

// Example: with a 1000 pixel wide picture on a 500 pixel wide control, a pointer 30 pixels right
// of the control's left edge is at picture x 60.
cv::Point2f ImageControlEx4::ToPicture(ui::Point p) const {
    return {static_cast<float>(p.x - m_rcItem.left) * m_fScaleX,
            static_cast<float>(p.y - m_rcItem.top) * m_fScaleY};
}

// Adds one clicked point to the item being redrawn and returns 0 when there is none. A line takes
// its first click as end 0 and its second as end 1, which finishes it and enables the buttons.
int ImageControlEx4::UpdateEdgeCurve(int x, int y) {
    const cv::Point2f p = ToPicture({x, y});
    if (m_nRedrawItem == 0)
        return 0;
    if (float* line = LineOf(*m_pEdges, m_nRedrawItem)) {
        if (!IsSet(line, 0)) {
            line[0] = p.x;
            line[1] = p.y;
        } else {
            line[2] = p.x;
            line[3] = p.y;
            m_nRedrawItem = 0;
            EnableProcessButtons(true);
        }
    } else if (EdgeCurveBlock* b = BlockOf(*m_pEdges, m_nRedrawItem)) {
        const int count = ControlCount(*b);
        // With a full array the click stores nothing, so the count cannot run past CPts.
        if (count < KP_EDGE_CONTROL_POINTS) {
            b->CPts[count] = MakePoint2f(p.x, p.y);
            b->CPCnt = count + 1;
        }
        // One point gives no curve, so the fit starts with the second click and is done anew over
        // the whole curve with each further point.
        if (b->CPCnt >= 2) {
            FitCurve(*b);
            m_bModified = 1;
        }
        // The 15th point finishes the curve; until then each click that hits no existing point
        // goes on extending it. The buttons come back earlier, at the third point.
        if (b->CPCnt > 14)
            m_nRedrawItem = 0;
        if (b->CPCnt > 2)
            EnableProcessButtons(true);
    }
    DrawEdgeCurves();
    return 1;
}

// Looks at the selected item alone and, on a hit, records what is dragged and where it started.
// Returning 1 tells the caller that the press began a drag and must not add a point, even during a
// redraw.
int ImageControlEx4::HitTestEdgePoints(int x, int y) {
    const cv::Point2f p = ToPicture({x, y});
    for (int bit : {kLeftLine, kMiddleLine, kRightLine}) {
        if ((m_nSelectedItem & bit) == 0)
            continue;
        float* line = LineOf(*m_pEdges, bit);
        int index = -1;
        // The ends are tested before the body: a press on an end is also close to the line and
        // would otherwise drag the whole line.
        if (PointDistance2f(p, P(line, 0)) <= kPickDistance)
            index = 0;
        else if (PointDistance2f(p, P(line, 1)) <= kPickDistance)
            index = 1;
        if (index >= 0) {
            m_nDragItem = m_nSelectedItem;
            m_nDragIndex = index;
            m_dragStart = P(line, index);
            return 1;
        }
        if (HitTestLineBody(p, line)) {
            // Both ends are kept as they were at the press, because moving the whole line is
            // worked out from them and not from the last position.
            m_lineOrigin[0] = P(line, 0);
            m_lineOrigin[1] = P(line, 1);
            return 1;
        }
    }
    for (int bit : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
        if ((m_nSelectedItem & bit) == 0)
            continue;
        const EdgeCurveBlock& b = *BlockOf(*m_pEdges, bit);
        for (int i = 0; i < ControlCount(b); ++i)
            if (PointDistance2f(p, cv::Point2f(b.CPts[i].x, b.CPts[i].y)) <= kPickDistance) {
                m_nDragItem = m_nSelectedItem;
                m_nDragIndex = i;
                m_dragStart = cv::Point2f(b.CPts[i].x, b.CPts[i].y);
                return 1;
            }
    }
    return 0;
}

int ImageControlEx4::HitTestLineBody(cv::Point2f point, const float* line) {
    if (!IsSet(line, 0) || !IsSet(line, 1))
        return 0;
    cv::Point2f a = P(line, 0), b = P(line, 1);
    if (b.y <= a.y)
        std::swap(a, b);
    if (PointToLineDistance(point, a, b) > kPickDistance)
        return 0;
    m_nDragItem = m_nSelectedItem;
    // Index 2 means the whole line; 0 and 1 are its ends. For a curve the same number is simply
    // its third control point, so MoveDraggedPoint checks the item's kind as well.
    m_nDragIndex = 2;
    return 1;
}

// The pointer is cut to whole picture pixels here, and MoveDraggedPoint cuts the press position of
// a dragged point in the same way, so a pointer that has not moved gives no shift.
void ImageControlEx4::TrackEdgeMouse(int x, int y) {
    const cv::Point2f f = ToPicture({x, y});
    const cv::Point2f p(static_cast<float>(static_cast<int>(f.x)), static_cast<float>(static_cast<int>(f.y)));
    if (m_nDragItem != 0) {
        MoveDraggedPoint(p, m_nDragItem, m_nDragIndex);
        return;
    }
    // Without a drag, this just shows by the cursor whether a press here would catch the selected
    // item.
    bool near = false;
    if (float* line = LineOf(*m_pEdges, m_nSelectedItem)) {
        near = PointDistance2f(p, P(line, 0)) < kPickDistance ||
               PointDistance2f(p, P(line, 1)) < kPickDistance ||
               PointToLineDistance(p, P(line, 0), P(line, 1)) < kPickDistance;
    } else if (EdgeCurveBlock* b = BlockOf(*m_pEdges, m_nSelectedItem)) {
        for (int i = 0; i < ControlCount(*b) && !near; ++i)
            near = PointDistance2f(p, cv::Point2f(b->CPts[i].x, b->CPts[i].y)) < kPickDistance;
    }
    if (m_pManager)
        m_pManager->SetCursor(near ? ui::UICURSOR_SIZEALL : ui::UICURSOR_ARROW);
}

void ImageControlEx4::MoveDraggedPoint(cv::Point2f point, int bit, int index) {
    if (index < 0 || m_displayMat.empty())
        return;
    const cv::Point2f origin = ToPicture(m_ptLastButton);
    const float cols = static_cast<float>(m_displayMat.cols);
    const float rows = static_cast<float>(m_displayMat.rows);
    if (index != 2 || !IsLineItem(bit)) {
        // A dragged point keeps its offset from the pointer: it moves by the pointer's way since the
        // press, so its place between whole pointer positions is not lost.
        const cv::Point2f pressed(std::trunc(origin.x), std::trunc(origin.y));
        // Example at scale 1.5: a press at control x 7 is 10.5, cut to 10; the pointer at 9 is
        // 13.5, cut to 13. A point that lay at 11.2 moves by 3 to 14.2 and does not jump to the
        // pointer.
        point = m_dragStart + (point - pressed);
    }
    const int ix = static_cast<int>(point.x), iy = static_cast<int>(point.y);
    if (ix < 0 || iy < 0 || ix >= m_displayMat.cols || iy >= m_displayMat.rows) {
        point.x = std::clamp(point.x, 0.0F, cols);
        point.y = std::clamp(point.y, 0.0F, rows);
    }
    if (float* line = LineOf(*m_pEdges, bit)) {
        m_bModified = 1;
        if (index == 0 || index == 1) {
            line[index * 2] = point.x;
            line[index * 2 + 1] = point.y;
        } else if (index == 2) {
            // The shift is taken from the press, not from the last move. An end held back at the
            // picture's border therefore finds its old distance to the other end again when the
            // pointer returns.
            const cv::Point2f d = point - origin;
            for (int end = 0; end < 2; ++end) {
                KP_Point2f q = MakePoint2f(m_lineOrigin[end].x + d.x, m_lineOrigin[end].y + d.y);
                ClampPointToRect(q, 0, 0, m_displayMat.cols, m_displayMat.rows);
                line[end * 2] = q.x;
                line[end * 2 + 1] = q.y;
            }
        }
    } else if (EdgeCurveBlock* b = BlockOf(*m_pEdges, bit)) {
        if (index < ControlCount(*b)) {
            // The old place must be saved before the overwrite: BendCurve measures the shift from
            // it, and MoveJoinedCorner finds the joined points by it.
            const KP_Point2f before = b->CPts[index];
            b->CPts[index] = MakePoint2f(point.x, point.y);
            if (!BendCurve(*b, index, before))
                FitCurve(*b);
            m_bModified = 1;
            // Inner control points are not shared with other items; just the first and last one
            // can be a corner.
            if (index == 0 || index == ControlCount(*b) - 1)
                MoveJoinedCorner(bit, before, b->CPts[index]);
        }
    }
    DrawEdgeCurves();
}

void ImageControlEx4::MoveJoinedCorner(int bit, KP_Point2f before, KP_Point2f after) {
    // The detection joins each curve's ends to the side lines and the fold: a corner moved keeps them
    // joined, so the flatten gets one corner, not two a pixel apart.
    const auto same = [&](float x, float y) {
        // Joined means less than half a pixel apart on both axes: (100, 50) and (100.4, 50.3) are
        // one corner, (100.5, 50) is not. Partners receive exactly the new position, so they match
        // again at the next mouse move of the same drag.
        return std::abs(x - before.x) < 0.5F && std::abs(y - before.y) < 0.5F;
    };
    for (int line : {kLeftLine, kMiddleLine, kRightLine}) {
        float* l = LineOf(*m_pEdges, line);
        for (int end = 0; end < 2; ++end)
            if (same(l[end * 2], l[end * 2 + 1])) {
                l[end * 2] = after.x;
                l[end * 2 + 1] = after.y;
            }
    }
    for (int other : {kTopLeft, kTopRight, kBottomLeft, kBottomRight}) {
        if (other == bit)
            continue;
        EdgeCurveBlock& o = *BlockOf(*m_pEdges, other);
        const int count = ControlCount(o);
        for (int k : {0, count - 1}) {
            if (k < 0 || !same(o.CPts[k].x, o.CPts[k].y))
                continue;
            // A neighbouring curve is bent like the dragged one, so its detected shape survives
            // the move of the shared corner; the fit is the fallback.
            const KP_Point2f was = o.CPts[k];
            o.CPts[k] = after;
            if (!BendCurve(o, k, was))
                FitCurve(o);
            // At most one end of each other curve follows, so its two ends cannot be drawn
            // together into one point.
            break;
        }
    }
}

// Without a parent the control's own rectangle is the limit.
bool ImageControlEx4::InsideParent(ui::Point p) const {
    const ui::CControlUI* parent = GetParent();
    return Inside(parent ? parent->GetPos() : m_rcItem, p);
}

// Outside mode 1 the event goes to the shared preview handling. In mode 1 the cases that break
// also reach CControlUI::DoEvent, passing over PreviewPictureControl.
void ImageControlEx4::DoEvent(ui::TEventUI& event) {
    if (m_nEditMode != 1) {
        PreviewPictureControl::DoEvent(event);
        return;
    }
    const ui::Point pt = event.ptMouse;
    switch (event.Type) {
    // Ends here without the base handling, as TrackEdgeMouse chooses the cursor in this mode.
    case ui::UIEVENT_SETCURSOR:
        return;
    case ui::UIEVENT_BUTTONDOWN:
        if (IsEnabled() && InsideParent(pt) && Inside(m_rcItem, pt)) {
            // Stored before the hit test because MoveDraggedPoint measures a drag from this
            // position.
            m_ptLastButton = pt;
            if (HitTestEdgePoints(pt.x, pt.y) == 0 && m_nSelectedItem != 0)
                UpdateEdgeCurve(pt.x, pt.y);
        }
        break;
    case ui::UIEVENT_BUTTONUP:
        if (InsideParent(pt)) {
            m_nDragItem = 0;
            m_nDragIndex = -1;
            m_ptLastButton = pt;
        }
        m_lineOrigin[0] = m_lineOrigin[1] = cv::Point2f(0, 0);
        break;
    case ui::UIEVENT_MOUSEMOVE:
        if (m_displayMat.empty())
            break;
        if (InsideParent(pt)) {
            TrackEdgeMouse(pt.x, pt.y);
        } else {
            // Leaving the parent ends the drag, so coming back with the button still down does not
            // pick the point up again.
            m_nDragItem = 0;
            m_nDragIndex = -1;
        }
        break;
    case ui::UIEVENT_MOUSEHOVER:
        // Repeated hover events stop here until a leave event clears the flag, so the base class
        // sees them in pairs.
        if (m_bHover)
            return;
        m_bHover = 1;
        break;
    case ui::UIEVENT_MOUSELEAVE:
        if (!m_bHover)
            return;
        m_bHover = 0;
        break;
    default:
        break;
    }
    CControlUI::DoEvent(event);
}

void ImageControlEx4::PaintBkImage(QPainter& painter) {
    if (m_nEditMode == 0) {
        PreviewPictureControl::PaintBkImage(painter);
        return;
    }
    // An edit mode without a picture, as after a file that could not be read, shows the control's
    // plain background.
    if (m_displayMat.empty()) {
        CControlUI::PaintBkImage(painter);
        return;
    }
    const ui::Rect rc = m_rcItem;
    // Stretches the picture over the same rectangle that UpdateScale divides by, which is what
    // makes ToPicture agree with what is seen.
    DrawMatToDC(&painter, m_displayMat, &rc);
}
