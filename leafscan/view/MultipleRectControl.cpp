// The several-rectangles control of the page view.
#include "view/MultipleRectControl.h"

#include "ui/PaintManager.h"

#include <QPainter>

#include <cmath>
#include <string>

namespace {

// A press or a move takes a rectangle only on its corners, its sides or its outline: inside it a press
// starts a new rectangle.
bool OnOutline(const FrameHit& hit) {
    // Kind 0 is a miss and kind 1 the inside, so both fail here.
    return hit.kind > 1;
}

} // namespace

CMultipleRectControl::CMultipleRectControl() {
    SetBorderSides({0, 0, 0, 1});
}

CMultipleRectControl::~CMultipleRectControl() = default;

void* CMultipleRectControl::GetInterface(std::string_view name) {
    // The pointer loses its type on return, so a caller must cast it back to exactly
    // CMultipleRectControl.
    if (name == "MultipleRectControl")
        return this;
    return CControlUI::GetInterface(name);
}

ui::UINT CMultipleRectControl::GetControlFlags() const {
    return IsEnabled() ? ui::UIFLAG_SETCURSOR : CControlUI::GetControlFlags();
}

void CMultipleRectControl::DoInit() {
    CControlUI::DoInit();
}

void CMultipleRectControl::SetPos(ui::Rect rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    // An empty area is not passed on: the rectangles keep the last real container until the
    // control has a size again.
    if (rc.GetWidth() > 0 && rc.GetHeight() > 0)
        for (CFrameControl& r : m_rects)
            r.SetContainerRect(rc);
}

void CMultipleRectControl::PaintBkImage(QPainter& painter) {
    CControlUI::PaintBkImage(painter);
    for (CFrameControl& r : m_rects) {
        // The painter is only lent for this one Paint and taken back, as it does not outlive the
        // paint pass. Later rectangles are drawn over earlier ones.
        r.SetDC(&painter);
        r.Paint();
        r.SetDC(nullptr);
    }
}

void CMultipleRectControl::ClearRects() {
    m_rects.clear();
    m_nSelected = -1;
    Invalidate();
}

std::vector<ui::Rect> CMultipleRectControl::GetImageRects(float scale) const {
    std::vector<ui::Rect> out;
    // A scale of practically zero gives an empty list instead of a division by zero.
    if (std::fabs(scale) < 0.000001F)
        return out;
    const int x0 = m_rcItem.left, y0 = m_rcItem.top;
    // Positions are taken from the control's corner, divided by the scale and cut to whole pixels:
    // a left edge at 110 in a control starting at 10, at scale 0.5, gives 200.
    auto to = [scale](int v) { return static_cast<int>(static_cast<float>(v) / scale); };
    for (const CFrameControl& r : m_rects) {
        const ui::Rect& f = r.GetRect();
        out.push_back({to(f.left - x0), to(f.top - y0), to(f.right - x0), to(f.bottom - y0)});
    }
    return out;
}

// The returned reference points into m_rects, so it is to be used at once, before another
// rectangle is added or removed.
CFrameControl& CMultipleRectControl::AppendRect(std::uint8_t hitMask, std::uint8_t handleMask,
                                                std::uint8_t labelPos) {
    CFrameControl& r = m_rects.emplace_back();
    r.SetContainerRect(m_rcItem);
    r.SetHitMask(hitMask);
    r.SetHandleMask(handleMask);
    r.SetLabelPos(labelPos);
    r.Reset();
    // The new rectangle is already counted, so the first one is labelled "1".
    r.SetLabel(std::to_string(m_rects.size()));
    r.SetManager(m_pManager);
    return r;
}

// Leaves m_nSelected alone although later indexes move down by one; the callers set it afterwards.
// An index out of range does nothing.
void CMultipleRectControl::RemoveRect(int index) {
    if (index < 0 || index >= GetRectCount())
        return;
    m_rects.erase(m_rects.begin() + index);
    Relabel();
}

// Keeps each label at position plus one: after the second of three is removed, the former "3"
// becomes "2".
void CMultipleRectControl::Relabel() {
    for (size_t i = 0; i < m_rects.size(); ++i)
        m_rects[i].SetLabel(std::to_string(i + 1));
}

void CMultipleRectControl::OnDoubleClick(ui::Point pt) {
    int hit = -1;
    // Runs from the last to the first, so that of overlapping rectangles the one drawn on top is
    // removed. Unlike a press, a double click counts inside a rectangle too; one that hits none
    // clears them all.
    for (int i = GetRectCount() - 1; i >= 0 && hit < 0; --i)
        if (m_rects[static_cast<size_t>(i)].HitTest(pt).kind != 0)
            hit = i;
    if (hit >= 0)
        RemoveRect(hit);
    else
        m_rects.clear();
    m_nSelected = -1;
    Invalidate();
}

void CMultipleRectControl::OnButtonDown(ui::Point pt, ui::WPARAM keys) {
    if (m_nMaxRects < 2) {
        // One rectangle: every press outside it draws it anew.
        if (m_rects.size() == 1) {
            CFrameControl& r = m_rects.front();
            if (r.GetContainerRect().IsEmpty())
                r.SetContainerRect(m_rcItem);
            // A press that misses the rectangle resets it first, so the press that follows begins
            // a new one in the same object.
            if (r.HitTest(pt).kind == 0)
                r.Reset();
            r.OnLButtonDown(pt, keys);
        } else {
            // The single rectangle is also hit on its inside, whatever m_nHitMask holds, unlike
            // those of the several-rectangles mode.
            AppendRect(CFrameControl::kHitInside | CFrameControl::kHitCorners, m_nHandleMask, m_nLabelPos);
            CFrameControl& first = m_rects.front();
            first.Reset();
            first.OnLButtonDown(pt, keys);
        }
        m_nSelected = 0;
        Invalidate();
        return;
    }
    // Where outlines overlap, the first in the list takes the press.
    for (int i = 0; i < GetRectCount(); ++i) {
        CFrameControl& r = m_rects[static_cast<size_t>(i)];
        if (!OnOutline(r.HitTest(pt)))
            continue;
        if (r.GetContainerRect().IsEmpty())
            r.SetContainerRect(m_rcItem);
        r.OnLButtonDown(pt, keys);
        m_nSelected = i;
        Invalidate();
        return;
    }
    // At the limit the oldest rectangle makes room before the new one is added. With a limit of 3,
    // the former "2" and "3" become "1" and "2", and the new one is "3".
    if (m_nMaxRects > 0 && GetRectCount() >= m_nMaxRects)
        RemoveRect(0);
    AppendRect(m_nHitMask, m_nHandleMask, m_nLabelPos).OnLButtonDown(pt, keys);
    m_nSelected = GetRectCount() - 1;
    Invalidate();
}

void CMultipleRectControl::OnButtonUp(ui::Point pt, ui::WPARAM keys) {
    if (m_nSelected >= 0 && m_nSelected < GetRectCount()) {
        CFrameControl& r = m_rects[static_cast<size_t>(m_nSelected)];
        r.OnLButtonUp(pt, keys);
        const ui::Rect& f = r.GetRect();
        // A plain click leaves no rectangle behind. Both sides must be at most kMinSide for that,
        // so a long thin rectangle stays.
        if (f.IsEmpty() || (f.GetWidth() <= kMinSide && f.GetHeight() <= kMinSide))
            RemoveRect(m_nSelected);
    }
    m_nSelected = -1;
    Invalidate();
}

void CMultipleRectControl::OnMouseMove(ui::Point pt, ui::WPARAM keys) {
    // While a rectangle is held, it alone gets the moves, even when the pointer crosses others.
    // Without one, the move goes to the first outline under the pointer, and off all outlines the
    // cursor returns to the arrow.
    if (m_nSelected >= 0 && m_nSelected < GetRectCount()) {
        m_rects[static_cast<size_t>(m_nSelected)].OnMouseMove(pt, keys);
    } else {
        bool taken = false;
        for (CFrameControl& r : m_rects) {
            if (OnOutline(r.HitTest(pt))) {
                r.OnMouseMove(pt, keys);
                taken = true;
                break;
            }
        }
        if (!taken && m_pManager != nullptr)
            m_pManager->SetCursor(ui::UICURSOR_ARROW);
    }
    Invalidate();
}

void CMultipleRectControl::DoEvent(ui::TEventUI& event) {
    const int type = event.Type;
    const bool pointer = type == ui::UIEVENT_DBLCLICK || type == ui::UIEVENT_BUTTONDOWN ||
                         type == ui::UIEVENT_BUTTONUP || type == ui::UIEVENT_MOUSEMOVE;
    // A disabled control leaves every event to the base class; an inactive one does so only for
    // pointer events.
    if (!IsEnabled() || (m_bActive == 0 && pointer)) {
        CControlUI::DoEvent(event);
        return;
    }
    const ui::Point pt = event.ptMouse;
    const bool inside = m_rcItem.Contains(pt);
    switch (type) {
    case ui::UIEVENT_DBLCLICK:
        OnDoubleClick(pt);
        break;
    case ui::UIEVENT_BUTTONDOWN:
        if (inside)
            OnButtonDown(pt, event.wKeyState);
        break;
    case ui::UIEVENT_BUTTONUP:
        // A release is taken outside the control too; otherwise a drag that ends there would leave
        // its rectangle selected and following the pointer.
        OnButtonUp(pt, event.wKeyState);
        break;
    case ui::UIEVENT_MOUSEMOVE:
        if (inside)
            OnMouseMove(pt, event.wKeyState);
        break;
    case ui::UIEVENT_SETCURSOR:
        // Ends here without the base class, which therefore has no say over the cursor that the
        // moves have set.
        return;
    default:
        break;
    }
    CControlUI::DoEvent(event);
}
