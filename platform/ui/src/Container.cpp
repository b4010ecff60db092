// Container: child ownership, clipping, float placement, hit testing of children.
#include "ui/Container.h"

#include "LayoutLine.h"
#include "ui/PaintManager.h"
#include "ui/ScrollBar.h"

#include <QPainter>

#include <algorithm>

namespace ui {

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
    // Children go first, while this container is still whole for their managers' bookkeeping.
    m_items.clear();
    m_pVerticalScrollBar.reset();
}

void CContainerUI::EnableScrollBar(bool vertical) {
    // Turning the bar on or off twice does nothing, so an existing bar keeps its style and the
    // scroll position is not lost.
    if (vertical == bool(m_pVerticalScrollBar))
        return;
    if (vertical) {
        m_pVerticalScrollBar = std::make_unique<CScrollBarUI>();
        m_pVerticalScrollBar->SetOwner(this);
        if (m_pManager) {
            // A container that is not in a window yet has no manager to ask for defaults;
            // SetManager applies them once it gets one.
            m_pVerticalScrollBar->SetManager(m_pManager, this, false);
            std::string defaults = m_pManager->GetDefaultAttributeList("ScrollBar");
            if (!defaults.empty())
                m_pVerticalScrollBar->ApplyAttributeList(defaults);
        }
    } else {
        if (m_pManager)
            m_pManager->ReapObjects(m_pVerticalScrollBar.get());
        m_pVerticalScrollBar.reset();
        // Without a bar the content goes back to the top, as the user would have no bar to scroll
        // it back with.
        m_scrollY = 0;
    }
    NeedUpdate();
}

int CContainerUI::ScrollBarWidth() const {
    // The width is reserved whenever the bar is visible, even if the content fits and the bar
    // itself has an empty rectangle.
    if (!m_pVerticalScrollBar || !m_pVerticalScrollBar->IsVisible())
        return 0;
    return m_pVerticalScrollBar->GetFixedThickness();
}

// The view must already leave out the bar's width, because the bar is placed just right of it.
// Content of 500 in a view of 300 gives a range of 200, so an old position of 250 is pulled back
// to 200.
void CContainerUI::UpdateScrollBar(const Rect& view, int content) {
    m_contentHeight = content;
    m_scrollRangeY = std::max(0, content - view.GetHeight());
    m_scrollY = std::clamp(m_scrollY, 0, m_scrollRangeY);
    if (!m_pVerticalScrollBar)
        return;
    CScrollBarUI* bar = m_pVerticalScrollBar.get();
    bar->SetPageSize(view.GetHeight());
    bar->SetLineSize(m_scrollLine);
    bar->SetScrollRange(m_scrollRangeY);
    // m_scrollY is already final here, so if the bar reports this position back through
    // SetScrollPos, that call finds no change and returns.
    bar->SetScrollPos(m_scrollY);
    if (m_scrollRangeY > 0)
        bar->SetPos({view.right, view.top, view.right + bar->GetFixedThickness(), view.bottom}, false);
    else
        bar->SetPos({}, false);
}

void CContainerUI::SetScrollPos(Size pos) {
    // Only the vertical part of the position is used. Clamping here lets the line, page and wheel
    // callers pass values below zero or past the end.
    int y = std::clamp(pos.cy, 0, m_scrollRangeY);
    if (y == m_scrollY)
        return;
    m_scrollY = y;
    // Only this subtree moves: lay it out again at once, so positions are right for the next event.
    SetPos(m_rcItem, false);
    Invalidate();
}

void CContainerUI::LineUp() {
    SetScrollPos({0, m_scrollY - m_scrollLine});
}
void CContainerUI::LineDown() {
    SetScrollPos({0, m_scrollY + m_scrollLine});
}
void CContainerUI::PageUp() {
    // A page is the view less one line, so one line stays in sight as a guide: a view of 300 with
    // a line of 20 moves 280. In a view of 30 the step is still 20, so paging keeps moving.
    SetScrollPos({0, m_scrollY - std::max(m_scrollLine, ChildArea().GetHeight() - m_scrollLine)});
}
void CContainerUI::PageDown() {
    SetScrollPos({0, m_scrollY + std::max(m_scrollLine, ChildArea().GetHeight() - m_scrollLine)});
}
void CContainerUI::HomeUp() {
    SetScrollPos({0, 0});
}
void CContainerUI::EndDown() {
    SetScrollPos({0, m_scrollRangeY});
}

// The rectangle is in the same window coordinates as the laid out children, with scrolling already
// applied. One that lies inside the view causes no movement.
void CContainerUI::EnsureVisible(const Rect& rc) {
    Rect view = ChildArea();
    if (rc.top < view.top)
        SetScrollPos({0, m_scrollY - (view.top - rc.top)});
    else if (rc.bottom > view.bottom)
        SetScrollPos({0, m_scrollY + std::min(rc.bottom - view.bottom, rc.top - view.top)});
}

void* CContainerUI::GetInterface(std::string_view name) {
    if (name == "Container" || name == "IContainer")
        return this;
    return CControlUI::GetInterface(name);
}

// Any index outside the items gives null, including -1, so callers may pass a "nothing selected"
// index without checking it.
CControlUI* CContainerUI::GetItemAt(int index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

int CContainerUI::GetItemIndex(const CControlUI* control) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == control)
            return static_cast<int>(i);
    return -1;
}

bool CContainerUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

bool CContainerUI::AddAt(CControlUI* control, int index) {
    if (!control)
        return false;
    // Ownership passes at the call, not on success: after a false return for a bad index the
    // control is already deleted, and the caller must not use its pointer.
    std::unique_ptr<CControlUI> owned(control);
    if (index < 0 || index > GetCount())
        return false; // owned frees it: the container took it over and refuses it
    // The parent is set with or without a manager, so a tree can be built before it is attached to
    // a window. SetManager later passes the manager down to the children already added.
    if (m_pManager)
        control->SetManager(m_pManager, this, true);
    else
        control->m_pParent = this;
    m_items.insert(m_items.begin() + index, std::move(owned));
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* control) {
    int i = GetItemIndex(control);
    if (i < 0)
        return false;
    return RemoveAt(i);
}

bool CContainerUI::RemoveAt(int index) {
    if (index < 0 || index >= GetCount())
        return false;
    // Take it out of the list before destroying it, so the tree is consistent during destruction.
    std::unique_ptr<CControlUI> gone = std::move(m_items[static_cast<size_t>(index)]);
    m_items.erase(m_items.begin() + index);
    gone.reset();
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    // The children are moved out first, so code that runs from their destructors sees an empty
    // container rather than half-destroyed items. clear() puts the moved-from vector in a known
    // empty state.
    auto gone = std::move(m_items);
    m_items.clear();
    gone.clear();
    NeedUpdate();
}

// Takes a child out without destroying it and hands ownership to the caller; null means it was not
// a direct child. Remove, by contrast, deletes the control.
std::unique_ptr<CControlUI> CContainerUI::Detach(CControlUI* control) {
    int i = GetItemIndex(control);
    if (i < 0)
        return nullptr;
    std::unique_ptr<CControlUI> out = std::move(m_items[static_cast<size_t>(i)]);
    m_items.erase(m_items.begin() + i);
    // The detached subtree may outlive this window: it must not point at its manager any more.
    if (m_pManager)
        m_pManager->ReapObjects(out.get());
    // For a container this call runs down through its children and scroll bar. With a null manager
    // the subtree's destructors later skip ReapObjects.
    out->SetManager(nullptr, nullptr, false);
    NeedUpdate();
    return out;
}

bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
    int from = GetItemIndex(control);
    if (from < 0 || index < 0 || index >= GetCount())
        return false;
    auto owned = std::move(m_items[static_cast<size_t>(from)]);
    m_items.erase(m_items.begin() + from);
    // The index is the place the child has after the move, because it is erased before being
    // inserted. Moving A to 2 in A, B, C, D gives B, C, A, D, and the last valid index puts it at
    // the end.
    m_items.insert(m_items.begin() + index, std::move(owned));
    NeedUpdate();
    return true;
}

void CContainerUI::SetInset(Rect inset) {
    m_rcInset = inset;
    NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
    m_iChildPadding = padding;
    NeedUpdate();
}

CControlUI* CContainerUI::FindSubControl(const std::string& name) {
    // The container's own name is not tested. Each child's subtree is searched in order, a parent
    // before its children, so the first match wins when names repeat.
    for (auto& item : m_items) {
        CControlUI* found = item->FindControl(
            [&name](CControlUI* c, const void*) { return c->GetName() == name ? c : nullptr; }, nullptr,
            UIFIND_ALL | UIFIND_ME_FIRST);
        if (found)
            return found;
    }
    return nullptr;
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    for (auto& item : m_items)
        item->SetManager(manager, this, init);
    if (m_pVerticalScrollBar) {
        // Compares with the old manager, which works because the base call that stores the new one
        // comes last. Defaults are thus applied when the bar enters a window, not when the same
        // manager is set again.
        bool fresh = manager && manager != m_pManager;
        m_pVerticalScrollBar->SetManager(manager, this, init);
        if (fresh) {
            std::string defaults = manager->GetDefaultAttributeList("ScrollBar");
            if (!defaults.empty())
                m_pVerticalScrollBar->ApplyAttributeList(defaults);
        }
    }
    CControlUI::SetManager(manager, parent, init);
}

void CContainerUI::SetVisible(bool visible) {
    if (m_bVisible == visible)
        return;
    CControlUI::SetVisible(visible);
    // The children get the state the container ends up with, not the argument, since a container
    // can be shown itself and still be hidden by a parent.
    for (auto& item : m_items)
        item->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    for (auto& item : m_items)
        item->SetInternVisible(IsVisible());
}

void CContainerUI::SetEnabled(bool enabled) {
    // The children's own enabled flags are left alone. A search with UIFIND_ENABLED stops at a
    // disabled container, so its children are not found that way either.
    CControlUI::SetEnabled(enabled);
}

void CContainerUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "inset")
        SetInset(attr::ParseRect(value));
    else if (name == "childpadding")
        SetChildPadding(attr::ParseInt(value));
    else if (name == "vscrollbar")
        EnableScrollBar(attr::ParseBool(value));
    else if (name == "vscrollbarstyle") {
        // The bar must exist before its style can be applied, so this attribute switches it on by
        // itself.
        EnableScrollBar(true);
        m_pVerticalScrollBar->ApplyAttributeList(value);
    } else if (name == "scrollstepsize")
        m_scrollLine = std::max(1, attr::ParseInt(value));
    else if (name == "mousechild")
        SetMouseChildEnabled(attr::ParseBool(value));
    else if (name == "childalign")
        m_childAlign = value == "center" ? 1 : value == "right" ? 2 : 0;
    else if (name == "childvalign")
        m_childVAlign = value == "vcenter" ? 1 : value == "bottom" ? 2 : 0;
    else
        CControlUI::SetAttribute(name, value);
}

// Places a float child relative to the container's outer corner, without inset or scrolling. A
// positive fixed size wins over the rectangle's: for "10,20,110,60" in a container at 100,50 the
// child starts at 110,70 and is 100 by 40 unless its width or height was set later.
void CContainerUI::SetFloatPos(CControlUI* child) {
    const Rect& pos = child->GetFloatPos();
    int cx = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : pos.GetWidth();
    int cy = child->GetFixedHeight() > 0 ? child->GetFixedHeight() : pos.GetHeight();
    Rect rc{m_rcItem.left + pos.left, m_rcItem.top + pos.top, 0, 0};
    rc.right = rc.left + cx;
    rc.bottom = rc.top + cy;
    child->SetPos(rc, false);
}

void CContainerUI::SetPos(Rect rc, bool needInvalidate) {
    // The container's own rectangle is stored first because SetFloatPos reads it for the children
    // below.
    CControlUI::SetPos(rc, needInvalidate);
    Rect area = ChildArea();
    for (auto& item : m_items) {
        if (!item->IsVisible())
            continue;
        if (item->IsFloat()) {
            SetFloatPos(item.get());
            continue;
        }
        // Each visible child that does not float is placed in the same area, so siblings can
        // overlap; nothing is stacked here. Hidden children keep their old rectangle.
        const Rect& pad = item->GetPadding();
        const Size est = item->EstimateSize({area.GetWidth(), area.GetHeight()});
        auto x = detail::PlaceCross(area.left + pad.left, area.GetWidth() - pad.left - pad.right, est.cx,
                                    item->GetLayoutMinWidth(), item->GetMaxWidth(), m_childAlign);
        auto y = detail::PlaceCross(area.top + pad.top, area.GetHeight() - pad.top - pad.bottom, est.cy,
                                    item->GetLayoutMinHeight(), item->GetMaxHeight(), m_childVAlign);
        item->SetPos({x.start, y.start, x.start + x.size, y.start + y.size}, false);
    }
}

CControlUI* CContainerUI::FindControl(const FindControlProc& proc, const void* data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) && !IsVisible())
        return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled())
        return nullptr;
    // With UIFIND_HITTEST, `data` must point to a Point; other searches may pass anything their
    // callback understands, even null.
    if ((flags & UIFIND_HITTEST)) {
        // Children are clipped to the container, so nothing outside it can be hit.
        if (!m_rcItem.Contains(*static_cast<const Point*>(data)))
            return nullptr;
        // With child mouse input off, the container answers for every point inside it and its
        // children are not asked.
        if (!m_bMouseChildEnabled)
            return CControlUI::FindControl(proc, data, flags);
    }
    // The bar is searched before the children, so it wins where they overlap. An empty rectangle
    // means there is nothing to scroll, and the bar is then left out of every search.
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible() &&
        !m_pVerticalScrollBar->GetPos().IsEmpty()) {
        if (CControlUI* bar = m_pVerticalScrollBar->FindControl(proc, data, flags))
            if (!(flags & UIFIND_HITTEST) || bar->GetPos().Contains(*static_cast<const Point*>(data)))
                return bar;
    }
    if (flags & UIFIND_ME_FIRST) {
        if (CControlUI* self = CControlUI::FindControl(proc, data, flags))
            return self;
    }
    if (flags & UIFIND_TOP_FIRST) {
        // Children are painted first to last, so the last one is on top. Going backwards finds the
        // control the user actually sees.
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
            if (CControlUI* found = (*it)->FindControl(proc, data, flags))
                return found;
    } else {
        for (auto& item : m_items)
            if (CControlUI* found = item->FindControl(proc, data, flags))
                return found;
    }
    // The container itself comes last unless it was asked to go first, so in a hit test a child is
    // preferred to the background behind it.
    if (!(flags & UIFIND_ME_FIRST))
        return CControlUI::FindControl(proc, data, flags);
    return nullptr;
}

void CContainerUI::DoEvent(TEventUI& event) {
    // A container with something to scroll consumes the wheel even at its ends, so an outer one
    // does not start moving. With no range the event goes to the base class and bubbles up.
    if (event.Type == UIEVENT_SCROLLWHEEL && m_scrollRangeY > 0) {
        if (LoWord(event.wParam) == 0)
            SetScrollPos({0, m_scrollY - 3 * m_scrollLine});
        else
            SetScrollPos({0, m_scrollY + 3 * m_scrollLine});
        return;
    }
    CControlUI::DoEvent(event);
}

void CContainerUI::PaintChildren(QPainter& painter, const Rect& paint) {
    for (auto& item : m_items) {
        if (!item->IsVisible())
            continue;
        if (!paint.Intersects(item->GetPos()))
            continue;
        item->DoPaint(painter, paint);
    }
    // The bar is painted after the children and so stays on top of them.
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible() &&
        paint.Intersects(m_pVerticalScrollBar->GetPos()))
        m_pVerticalScrollBar->DoPaint(painter, paint);
}

void CContainerUI::DoPaint(QPainter& painter, const Rect& paint) {
    Rect clip = paint.Intersect(m_rcItem);
    if (clip.IsEmpty())
        return;
    // Children are clipped to the container, but only when one reaches out of it: clipping is the
    // most expensive part of painting a large window. `clip` already holds every parent's clip, so
    // replacing the painter's clip is enough and keeps Qt on its fast rectangular path.
    bool needClip = m_scrollRangeY > 0;
    // One visible child that reaches past the clip is enough: a child spanning 0 to 120 in a clip
    // of 0 to 100 turns clipping on. A scrolled container clips regardless, as its children may
    // lie partly out of view.
    for (auto& item : m_items)
        if (item->IsVisible() && !item->GetPos().IsEmpty() &&
            !(item->GetPos().Intersect(clip) == item->GetPos())) {
            needClip = true;
            break;
        }
    if (needClip) {
        painter.save();
        painter.setClipRect(QRect(clip.left, clip.top, clip.GetWidth(), clip.GetHeight()), Qt::ReplaceClip);
    }
    if (m_bPaintAfterChildren) {
        PaintChildren(painter, clip);
        CControlUI::DoPaint(painter, clip);
    } else {
        CControlUI::DoPaint(painter, clip);
        PaintChildren(painter, clip);
    }
    // Must match the save() above under the same condition, or the painter's state stack goes out
    // of balance for whatever is painted next.
    if (needClip)
        painter.restore();
}

} // namespace ui
