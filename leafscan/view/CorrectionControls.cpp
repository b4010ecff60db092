// The correction views: the shared display part, and the pointer handling and state of the laser-line
// and crop-border view.
#include "view/CorrectionControls.h"

#include "core/PictureFile.h"
#include "core/PictureOps.h"
#include "core/Thumbnails.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <QPainter>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

void PreviewPictureControl::SetImageMat(const cv::Mat& picture) {
    // The control keeps its own copy of the pixels, so later changes to the caller's picture do
    // not reach it. The levels are cleared first, so an empty picture leaves none and only the
    // background is painted.
    m_picture = picture.clone();
    m_levels.Clear();
    if (!m_picture.empty())
        m_levels.Build(m_picture, 256);
    Invalidate();
}

void PreviewPictureControl::DoEvent(ui::TEventUI& event) {
    // Showing only: the layout around the control takes the pointer and the keys.
    CControlUI::DoEvent(event);
}

void PreviewPictureControl::PaintBkImage(QPainter& painter) {
    CControlUI::PaintBkImage(painter);
    if (m_levels.IsEmpty() || m_rcItem.IsEmpty())
        return;
    // The level is picked for the size of the control, then stretched over the whole item
    // rectangle without keeping the aspect ratio.
    const cv::Mat& level = m_levels.Level(m_levels.Pick(m_rcItem.GetWidth(), m_rcItem.GetHeight()));
    const QImage image = PictureLevels::Wrap(level);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(m_rcItem.left, m_rcItem.top, m_rcItem.GetWidth(), m_rcItem.GetHeight()), image);
    painter.restore();
}

namespace {
constexpr int kHandleRadius = 8;   // pointer distance that picks a point, control pixels
constexpr int kLaserEdgeZone = 26; // moves this close to the parent's sides move nothing
constexpr int kBorderEdgeZone = 3;

bool Inside(const ui::Rect& rc, ui::Point p) {
    // The right and bottom sides are exclusive: in a rectangle from 0 to 100, x = 99 is inside and
    // x = 100 is not.
    return p.x >= rc.left && p.x < rc.right && p.y >= rc.top && p.y < rc.bottom;
}
} // namespace

// Sets the starting values of the pointer states. The seam has 0 for idle, 1 and 2 for hovering
// over the top or bottom end, 3 and 4 for dragging it. A line point has 0, 1 for hover and 2 for
// drag. A border point has 0, 1 to 8 for hover and 11 to 18 for drag. m_nSelectedLine is 0 for the
// seam, 1 to 6 for a laser line and -1 for none. The edit mode, lines and pictures are left alone.
void ImageControlEx3::InitEditState() {
    m_nSubMode = 10;
    m_nSeamState = 0;
    m_nBorderState = 0;
    for (auto& line : m_nPointState)
        std::fill(std::begin(line), std::end(line), 0);
    m_nDragLine = -1;
    m_nDragPoint = -1;
    m_bModified = 0;
    m_nLineTool = 0;
    m_nSelectedLine = -1;
}

// Leaves the edit mode and drops the lines and pictures. The mode is tested before it is set to 0,
// since each mode resets its own states. From then on painting and events go to the preview base
// class.
void ImageControlEx3::ResetEditState() {
    if (m_nEditMode == 1) {
        m_nSeamState = 0;
        m_nBorderState = 0;
        for (auto& line : m_nPointState)
            std::fill(std::begin(line), std::end(line), 0);
        m_nDragLine = -1;
        m_nDragPoint = -1;
        m_nSubMode = 10;
    } else if (m_nEditMode == 2) {
        m_bModified = 0;
        m_nLineTool = 0;
        m_nSelectedLine = -1;
        m_nSubMode = 0;
    }
    m_nEditMode = 0;
    for (auto& line : m_vLaserLines)
        std::vector<cv::Point2f>().swap(line);
    m_srcMat.release();
    m_shownMat.release();
    m_previewMat.release();
    m_borderBaseMat.release();
    Invalidate();
}

// The edit mode must be set before this call, because only mode 2 computes m_fScale and the fitted
// base picture for the border. A missing file or an empty path releases all four pictures.
void ImageControlEx3::LoadImageFile(const std::string& path) {
    m_strImagePath = path;
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec)) {
        m_srcMat = ReadPictureFile(path, cv::IMREAD_COLOR);
        if (m_nEditMode == 2 && !m_srcMat.empty()) {
            // The smaller ratio makes the whole picture fit: 4000 x 2000 in a view of 800 x 600
            // gives min(0.2, 0.3) = 0.2, so the fitted picture is 800 x 400.
            m_fScale = std::min(static_cast<float>(m_nViewWidth) / static_cast<float>(m_srcMat.cols),
                                static_cast<float>(m_nViewHeight) / static_cast<float>(m_srcMat.rows));
            const cv::Size fitted(static_cast<int>(static_cast<float>(m_srcMat.cols) * m_fScale),
                                  static_cast<int>(static_cast<float>(m_srcMat.rows) * m_fScale));
            // A very long, narrow picture can round down to a side of 0, which cv::resize does not
            // accept.
            if (fitted.width > 0 && fitted.height > 0)
                cv::resize(m_srcMat, m_borderBaseMat, fitted, 0, 0, cv::INTER_AREA);
            else
                m_borderBaseMat.release();
        }
        return;
    }
    m_srcMat.release();
    m_shownMat.release();
    m_previewMat.release();
    m_borderBaseMat.release();
}

int ImageControlEx3::GetImageWidth() const {
    if (m_nEditMode == 0)
        return PreviewPictureControl::GetImageWidth();
    // In an edit mode the size is that of the shown picture, with -1 while there is none.
    return m_shownMat.empty() ? -1 : m_shownMat.cols;
}

int ImageControlEx3::GetImageHeight() const {
    if (m_nEditMode == 0)
        return PreviewPictureControl::GetImageHeight();
    return m_shownMat.empty() ? -1 : m_shownMat.rows;
}

void ImageControlEx3::ClearSelectedLine() {
    // Lines are selected from 1 but stored from 0. The seam, selection 0, is not cleared.
    if (m_nSelectedLine >= 1 && m_nSelectedLine <= 6) {
        m_vLaserLines[m_nSelectedLine - 1].clear();
        // The states go with the points. A hover mark left behind would let the next press start a
        // drag on a point that no longer exists.
        for (int& state : m_nPointState[m_nSelectedLine - 1])
            state = 0;
    }
    DrawLaserLines();
}

void ImageControlEx3::PaintBkImage(QPainter& painter) {
    if (m_nEditMode == 0) {
        PreviewPictureControl::PaintBkImage(painter);
        return;
    }
    // An edit mode without a shown picture paints the plain control background, not the preview
    // picture.
    if (m_shownMat.empty()) {
        CControlUI::PaintBkImage(painter);
        return;
    }
    const ui::Rect rc = m_rcItem;
    DrawMatToDC(&painter, m_shownMat, &rc);
}

void ImageControlEx3::ShowMessage(const char* text) {
    ui::HWND parent = GetOwner() ? GetOwner()->GetHWND() : nullptr;
    ShowMsgDialog(parent, TranslateText(text), "", kMsgIconInfo, 0, 0);
}

bool ImageControlEx3::InsideParent(ui::Point p) const {
    const ui::CControlUI* parent = GetParent();
    // A control without a parent is tested against its own rectangle.
    return Inside(parent ? parent->GetPos() : m_rcItem, p);
}

bool ImageControlEx3::NearParentEdge(ui::Point p, int zone) const {
    const ui::CControlUI* parent = GetParent();
    const ui::Rect rc = parent ? parent->GetPos() : m_rcItem;
    // True as well for a point outside the parent, since its distance to that side is negative.
    // With a zone of 26 and a left side at 0, x = 25 is near and x = 26 is not.
    return p.x - rc.left < zone || rc.right - p.x < zone || p.y - rc.top < zone || rc.bottom - p.y < zone;
}

// Mode 1 edits the laser lines and mode 2 the crop border; any other mode goes to the preview. A
// move without a drag marks the handle under the pointer, a press turns that mark into a drag,
// further moves shift the handle and the release turns the drag back into a hover. The press does
// no hit test of its own, so it depends on the marks left by the moves before it.
void ImageControlEx3::DoEvent(ui::TEventUI& event) {
    if (m_nEditMode != 1 && m_nEditMode != 2) {
        PreviewPictureControl::DoEvent(event);
        return;
    }
    const bool laser = m_nEditMode == 1;
    const ui::Point pt = event.ptMouse;
    const int left = m_rcItem.left;
    const int top = m_rcItem.top;
    auto setCursor = [this](int id) {
        if (m_pManager)
            m_pManager->SetCursor(id);
    };
    switch (event.Type) {
    // The event stops here, which leaves the cursor to the move handling below.
    case ui::UIEVENT_SETCURSOR:
        return;
    case ui::UIEVENT_BUTTONDOWN:
        // The press must lie in the parent as well, because the control can reach beyond the part
        // its parent shows.
        if (IsEnabled() && InsideParent(pt) && Inside(m_rcItem, pt)) {
            m_bButtonHeld = 1;
            m_ptLastButton = pt;
            if (m_nSubMode == 10) {
                if (laser) {
                    if (m_nSeamState == 1 || m_nSeamState == 2) {
                        // Hover becomes drag for the same end: 1 becomes 3 and 2 becomes 4.
                        m_nSeamState += 2;
                    } else {
                        for (int i = 0; i < 6; ++i)
                            for (int j = 0; j < 10; ++j)
                                if (m_nPointState[i][j] == 1) {
                                    m_nPointState[i][j] = 2;
                                    m_nDragLine = i;
                                    m_nDragPoint = j;
                                }
                    }
                } else if (m_nBorderState >= 1 && m_nBorderState <= 8) {
                    // Hover 1 to 8 becomes drag 11 to 18. The first edge middle, for example, goes
                    // from 5 to 15.
                    m_nBorderState += 10;
                }
            }
            // In sub-mode 11 a press adds a point and does not start a drag.
            if (laser && m_nSubMode == 11)
                AddLinePoint(m_ptLastButton.x, m_ptLastButton.y);
        }
        break;
    case ui::UIEVENT_BUTTONUP:
        if (laser) {
            // A release outside the parent does not end the drag.
            if (!InsideParent(pt))
                break;
            if (m_nSubMode == 10) {
                if (m_nSeamState == 3 || m_nSeamState == 4) {
                    m_nSeamState -= 2;
                } else {
                    for (auto& line : m_nPointState)
                        for (int& state : line)
                            if (state == 2)
                                state = 1;
                    m_nDragLine = -1;
                    m_nDragPoint = -1;
                }
            }
        } else if (m_nSubMode == 10 && m_nBorderState >= 11 && m_nBorderState <= 18) {
            m_nBorderState -= 10;
            // The border as released becomes the base for the next edge drag, whose slopes are
            // taken from the committed corners.
            std::copy(std::begin(m_ptBorder), std::end(m_ptBorder), std::begin(m_ptBorderCommitted));
        }
        m_bButtonHeld = 0;
        m_ptLastButton = pt;
        break;
    case ui::UIEVENT_MOUSEMOVE: {
        // Without a shown picture the scale below would divide by zero.
        if (m_shownMat.empty())
            break;
        if (m_nSubMode == 10) {
            if (laser) {
                // Control pixels per pixel of the shown picture. A control 500 wide showing 1000
                // columns gives 0.5, so a pointer 100 pixels from the left side lies at picture x
                // = 200.
                const float sx =
                    static_cast<float>(m_rcItem.GetWidth()) / static_cast<float>(m_shownMat.cols);
                const float sy =
                    static_cast<float>(m_rcItem.GetHeight()) / static_cast<float>(m_shownMat.rows);
                const float cols = static_cast<float>(m_shownMat.cols);
                const float rows = static_cast<float>(m_shownMat.rows);
                if (m_nSelectedLine == 0) {
                    if (m_nSeamState == 3 || m_nSeamState == 4) {
                        // The seam ends slide sideways only: the top stays at y = 0 and the bottom
                        // at rows - 8, while x keeps 8 pixels away from both sides.
                        const float x = std::clamp(static_cast<float>(pt.x - left) / sx, 8.0F, cols - 8.0F);
                        if (m_nSeamState == 3)
                            m_ptSeamTop = {x, 0.0F};
                        else
                            m_ptSeamBottom = {x, rows - 8.0F};
                        m_bModified = 1;
                    } else {
                        auto screen = [&](cv::Point2f p) {
                            return ui::Point{static_cast<int>(static_cast<float>(left) + p.x * sx),
                                             static_cast<int>(static_cast<float>(top) + p.y * sy)};
                        };
                        const ui::Point t = screen(m_ptSeamTop);
                        const ui::Point b = screen(m_ptSeamBottom);
                        // The hover follows the pointer from one end to the other, so a press
                        // always takes the end under the pointer.
                        if (PointDistance(pt.x, pt.y, t.x, t.y) < kHandleRadius) {
                            m_nSeamState = 1;
                            setCursor(ui::UICURSOR_SIZEALL);
                        } else if (PointDistance(pt.x, pt.y, b.x, b.y) < kHandleRadius) {
                            m_nSeamState = 2;
                            setCursor(ui::UICURSOR_SIZEALL);
                        } else {
                            if (m_nSeamState == 1 || m_nSeamState == 2)
                                m_nSeamState = 0;
                            setCursor(ui::UICURSOR_ARROW);
                        }
                    }
                } else if (m_nSelectedLine >= 1 && m_nSelectedLine <= 6) {
                    const int line = m_nSelectedLine - 1;
                    std::vector<cv::Point2f>& points = m_vLaserLines[line];
                    // Returning here skips the drag code below and the base class too, so a
                    // dragged point stays put while the pointer is outside.
                    if (points.empty() || !InsideParent(pt) || !Inside(m_rcItem, pt))
                        return;
                    const int count = std::min<int>(static_cast<int>(points.size()), 10);
                    for (int j = 0; j < count; ++j) {
                        const int px = static_cast<int>(static_cast<float>(left) + points[j].x * sx);
                        const int py = static_cast<int>(static_cast<float>(top) + points[j].y * sy);
                        if (PointDistance(pt.x, pt.y, px, py) < kHandleRadius) {
                            // Only an idle point becomes hovered. A point being dragged keeps
                            // state 2, and the reset below touches state 1 alone, so moves cannot
                            // end a drag.
                            if (m_nPointState[line][j] == 0)
                                m_nPointState[line][j] = 1;
                            setCursor(ui::UICURSOR_SIZEALL);
                            break;
                        }
                        if (m_nPointState[line][j] == 1) {
                            m_nPointState[line][j] = 0;
                            setCursor(ui::UICURSOR_ARROW);
                        }
                    }
                }
                // While a line point is dragged, the block further down redraws after it has moved
                // the point, so drawing here as well would do the work twice.
                if (!(m_bButtonHeld && m_nDragPoint >= 0))
                    DrawLaserLines();
            } else if (m_nBorderState < 11 || m_nBorderState > 18) {
                int near = -1;
                // Border points are kept in control pixels relative to the item, so only the
                // offset is added. The corners in slots 0 to 3 are tested before the edge middles
                // in 4 to 7, and the first one in reach wins.
                for (int i = 0; i < 8; ++i) {
                    const int px = static_cast<int>(static_cast<float>(left) + m_ptBorder[i].x);
                    const int py = static_cast<int>(static_cast<float>(top) + m_ptBorder[i].y);
                    if (PointDistance(pt.x, pt.y, px, py) < kHandleRadius) {
                        near = i;
                        break;
                    }
                }
                if (near >= 0) {
                    if (m_nBorderState == 0)
                        m_nBorderState = near + 1;
                    setCursor(ui::UICURSOR_SIZEALL);
                } else {
                    m_nBorderState = 0;
                    setCursor(ui::UICURSOR_ARROW);
                }
                DrawBorderPoints();
            } else {
                // The dragged border point follows the previous pointer position.
                MoveBorderPoint(m_nBorderState, m_ptLastButton.x, m_ptLastButton.y);
                DrawBorderPoints();
                m_bModified = 1;
            }
        }
        if (m_bButtonHeld && InsideParent(pt)) {
            // A move close to the parent's sides is dropped before m_ptLastButton changes, so the
            // dragged handle stays at the last accepted position.
            if (NearParentEdge(pt, laser ? kLaserEdgeZone : kBorderEdgeZone))
                break;
            m_ptLastButton = pt;
            // The point index is checked against the line's present size, because
            // ClearSelectedLine can empty a line without resetting the drag indices.
            if (laser && m_nSubMode == 10 && m_nDragLine >= 0 && m_nDragPoint >= 0 &&
                m_nDragPoint < static_cast<int>(m_vLaserLines[m_nDragLine].size())) {
                const float sx =
                    static_cast<float>(m_rcItem.GetWidth()) / static_cast<float>(m_shownMat.cols);
                const float sy =
                    static_cast<float>(m_rcItem.GetHeight()) / static_cast<float>(m_shownMat.rows);
                // Reverses the mapping used for the hit test, from control pixels back to picture
                // pixels.
                m_vLaserLines[m_nDragLine][m_nDragPoint] = {static_cast<float>(pt.x - left) / sx,
                                                            static_cast<float>(pt.y - top) / sy};
                DrawLaserLines();
                m_bModified = 1;
            } else if (laser && m_nSubMode == 10 && m_nDragPoint >= 0) {
                DrawLaserLines();
            }
        }
        break;
    }
    case ui::UIEVENT_MOUSEHOVER:
        // Only the first hover after a leave reaches the base class, and a leave only after such a
        // hover.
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

void ImageControlEx3::AddLinePoint(int x, int y) {
    // Takes control coordinates and adds a point only with line tool 2, a selected laser line and
    // a shown picture to scale against.
    if (m_nLineTool != 2 || m_nSelectedLine < 1 || m_nSelectedLine > 6 || m_shownMat.empty())
        return;
    const float sx = static_cast<float>(m_rcItem.GetWidth()) / static_cast<float>(m_shownMat.cols);
    const float sy = static_cast<float>(m_rcItem.GetHeight()) / static_cast<float>(m_shownMat.rows);
    const int px = static_cast<int>(static_cast<float>(x - m_rcItem.left) / sx);
    const int py = static_cast<int>(static_cast<float>(y - m_rcItem.top) / sy);
    std::vector<cv::Point2f>& line = m_vLaserLines[m_nSelectedLine - 1];
    // The limit matches the maximum in CheckLaserLines and the ten point states per line that
    // DoEvent scans.
    if (line.size() >= 10) {
        ShowMessage("描点失败，每条激光线最多允许10个描点！");
        return;
    }
    // The point goes in front of the first one with a larger x, so the line reads from left to
    // right whatever the order of the clicks. Adding 300 to 100, 300, 500 puts it behind the equal
    // one and before 500.
    const auto after = std::find_if(line.begin(), line.end(),
                                    [px](const cv::Point2f& p) { return p.x > static_cast<float>(px); });
    line.insert(after, cv::Point2f(static_cast<float>(px), static_cast<float>(py)));
    // A line of one or two points is not passed to DrawLaserLines; the dots below, painted
    // straight onto the shown picture, make it visible.
    if (line.size() >= 3)
        DrawLaserLines();
    for (const cv::Point2f& p : line)
        cv::circle(m_shownMat, cv::Point(RoundToInt(p.x), RoundToInt(p.y)), 8, cv::Scalar(0, 164, 255),
                   cv::FILLED);
    Invalidate();
}

void ImageControlEx3::UpdateEdgeMiddles() {
    // Slot 4 + i holds the middle between corner i and the next one, and slot 7 closes the ring
    // between corners 3 and 0. Corners (0, 0) and (100, 0) give (50, 0). It has to run after every
    // change of a corner, or the edge handles stay behind.
    for (int i = 0; i < 4; ++i)
        m_ptBorder[4 + i] = (m_ptBorder[i] + m_ptBorder[(i + 1) % 4]) * 0.5F;
}

// Moves the point named by the drag state to a pointer position in control pixels. States 11 to 14
// move one corner freely, and 15 to 18 shift a whole edge by its middle. It works on the live
// points only; the committed ones change on release.
void ImageControlEx3::MoveBorderPoint(int state, int x, int y) {
    if (state < 11 || state > 18 || m_borderBaseMat.empty())
        return;
    const int k = state - 11;
    const float cols = static_cast<float>(m_borderBaseMat.cols);
    const float rows = static_cast<float>(m_borderBaseMat.rows);
    const float px = static_cast<float>(x - m_rcItem.left);
    const float py = static_cast<float>(y - m_rcItem.top);
    if (k < 4) {
        cv::Point2f p(px, py);
        // A corner dragged out of the picture is pulled back just inside it: with 800 columns, x =
        // 805 becomes 799 and x = -4 becomes 1.
        if (p.x < 1.0F)
            p.x = 1.0F;
        else if (p.x > cols)
            p.x = cols - 1.0F;
        if (p.y < 1.0F)
            p.y = 1.0F;
        else if (p.y > rows)
            p.y = rows - 1.0F;
        m_ptBorder[k] = p;
        // Sorting can give the dragged corner another number, and the drag state has to follow or
        // the next move would take hold of a different corner. If corner 0 is dragged to (120, 5)
        // while the others lie at (100, 10), (100, 90) and (10, 90), it becomes corner 1 and the
        // state goes from 11 to 12.
        const int j = SortBorderCorners(k);
        if (j >= 0)
            m_nBorderState = j + 11;
        UpdateEdgeMiddles();
        return;
    }
    // Edge e joins corners a and b; pa is the other neighbour of a, and nb that of b. For k = 5
    // this gives e = 1, a = 1, b = 2, pa = 0 and nb = 3.
    const int e = k - 4;
    const int a = e;
    const int b = (e + 1) % 4;
    const int pa = (e + 3) % 4;
    const int nb = (e + 2) % 4;
    const cv::Point2f keepA = m_ptBorder[a];
    const cv::Point2f keepB = m_ptBorder[b];
    // The slopes come from the committed corners, not the live ones, so rounding in each step does
    // not turn the neighbour edges during a long drag.
    const cv::Point2f* c = m_ptBorderCommitted;
    cv::Point2f& A = m_ptBorder[a];
    cv::Point2f& B = m_ptBorder[b];
    // Slides a corner along its committed neighbour edge; a neighbour edge without extent along the
    // drag leaves the corner moved straight.
    auto slide = [](float committedN, float committedNOther, float committedCOther, float committedC,
                    float movedOther) -> float {
        const int den = static_cast<int>(committedNOther - committedCOther);
        // NaN tells the caller to leave the corner's second coordinate as it is; the slope would
        // otherwise divide by zero.
        if (den == 0)
            return std::nanf("");
        // Example for a vertical move: the neighbour lies at (100, 300), the corner at (50, 100),
        // and the corner's new y is 200. The slope is 50 / 200 = 0.25, and the new x is 100 - 100
        // * 0.25 = 75, which lies on the old edge.
        const float slope =
            static_cast<float>(static_cast<int>(committedN - committedC)) / static_cast<float>(den);
        return committedN - static_cast<float>(static_cast<int>(
                                static_cast<float>(static_cast<int>(committedNOther - movedOther)) * slope));
    };
    const float dx = std::fabs(c[b].x - c[a].x);
    const float dy = std::fabs(c[b].y - c[a].y);
    // An edge that is wider than high moves up and down, any other moves sideways. An exact
    // diagonal counts as the second case.
    if (dx > dy) {
        const int d = static_cast<int>(py - m_ptBorder[k].y);
        A.y += static_cast<float>(d);
        B.y += static_cast<float>(d);
        // If either corner would leave the picture the whole step is undone, so the edge stops as
        // one piece. The middles have not changed yet, so returning without an update is correct.
        if (A.y < 1.0F || A.y > rows - 2.0F || B.y < 1.0F || B.y > rows - 2.0F) {
            A.y -= static_cast<float>(d);
            B.y -= static_cast<float>(d);
            return;
        }
        // With the neighbour straight above or below, the corner already moves along that edge and
        // needs no correction.
        if (m_ptBorder[pa].x != A.x) {
            const float v = slide(c[pa].x, c[pa].y, c[a].y, c[a].x, A.y);
            if (!std::isnan(v))
                A.x = v;
        }
        if (m_ptBorder[nb].x != B.x) {
            const float v = slide(c[nb].x, c[nb].y, c[b].y, c[b].x, B.y);
            if (!std::isnan(v))
                B.x = v;
        }
        // Sliding can push a corner out sideways after the vertical move was accepted. Both
        // coordinates have changed by now, so the saved corners are put back whole.
        if (A.x < 1.0F || A.x > cols - 2.0F || B.x < 1.0F || B.x > cols - 2.0F) {
            A = keepA;
            B = keepB;
        }
    } else {
        // The same steps with the axes exchanged: the edge moves in x, and the slide corrects y.
        const int d = static_cast<int>(px - m_ptBorder[k].x);
        A.x += static_cast<float>(d);
        B.x += static_cast<float>(d);
        if (A.x < 1.0F || A.x > cols - 2.0F || B.x < 1.0F || B.x > cols - 2.0F) {
            A.x -= static_cast<float>(d);
            B.x -= static_cast<float>(d);
            return;
        }
        if (m_ptBorder[pa].y != A.y) {
            const float v = slide(c[pa].y, c[pa].x, c[a].x, c[a].y, A.x);
            if (!std::isnan(v))
                A.y = v;
        }
        if (m_ptBorder[nb].y != B.y) {
            const float v = slide(c[nb].y, c[nb].x, c[b].x, c[b].y, B.x);
            if (!std::isnan(v))
                B.y = v;
        }
        if (A.y < 1.0F || A.y > rows - 2.0F || B.y < 1.0F || B.y > rows - 2.0F) {
            A = keepA;
            B = keepB;
        }
    }
    UpdateEdgeMiddles();
}

// Puts the four corners in order around their centre and returns the new number of the corner
// passed in, or -1 for an index outside 0 to 3.
int ImageControlEx3::SortBorderCorners(int index) {
    if (index < 0 || index > 3)
        return -1;
    // Kept by value, because the slots are overwritten below and the corner can then be found only
    // by its position.
    const cv::Point2f remembered = m_ptBorder[index];
    cv::Point2f p[4] = {m_ptBorder[0], m_ptBorder[1], m_ptBorder[2], m_ptBorder[3]};
    const cv::Point2f c = (p[0] + p[1] + p[2] + p[3]) / 4.0F;
    double angle[4];
    for (int i = 0; i < 4; ++i)
        angle[i] = std::atan2(p[i].y - c.y, p[i].x - c.x) * 180.0 / CV_PI + 180.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3 - i; ++j)
            if (angle[j] > angle[j + 1]) {
                // Angle and point are swapped together, so each angle still belongs to its corner.
                // Equal angles keep their order.
                std::swap(angle[j], angle[j + 1]);
                std::swap(p[j], p[j + 1]);
            }
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        m_ptBorder[i] = p[i];
        // If two corners lie on exactly the same position, the higher number is returned.
        if (p[i] == remembered)
            found = i;
    }
    return found;
}
