// Container: child ownership, clipping, float placement, hit testing of children.
#include "ui/Container.h"

#include "LayoutLine.h"
#include "ui/PaintManager.h"

#include <QPainter>

#include <algorithm>

namespace ui {

// Owns a list of child controls and passes layout, visibility, searching and painting on to them.
// Children enter through Add or AddAt, which take ownership, and leave by being destroyed or by
// Detach, which hands ownership back. Changes to the list or to spacing call NeedUpdate, and the
// later SetPos pass gives each visible child its rectangle. List order is also stacking order:
// painting runs front to back through the list, so later children cover earlier ones, and a
// top-first search walks it backwards to match.
CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
    // Children go first, while this container is still whole for their managers' bookkeeping.
    m_items.clear();
}

// The result is a void pointer to the class that matched, so the caller must cast it back to
// exactly that class. Names not known here are tried on the base class, which ends in null.
void* CContainerUI::GetInterface(std::string_view name) {
    if (name == "Container" || name == "IContainer")
        return this;
    return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

// Compares addresses only and never dereferences the argument, so a null or foreign pointer just
// gives -1. Remove, Detach and SetItemIndex rely on that to reject controls that are not direct
// children.
int CContainerUI::GetItemIndex(const CControlUI* control) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == control)
            return static_cast<int>(i);
    return -1;
}

bool CContainerUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

// Ownership passes on entry, not on success. With three children, indexes 0 to 3 are accepted and
// 3 appends; index 4 returns false and the control is already deleted, so the caller must not
// touch it again.
bool CContainerUI::AddAt(CControlUI* control, int index) {
    if (!control)
        return false;
    std::unique_ptr<CControlUI> owned(control);
    if (index < 0 || index > GetCount())
        return false; // owned frees it: the container took it over and refuses it
    // With a manager present the child is attached, and initialised if it never was, before it
    // enters m_items, so code run from its DoInit does not find it in the list yet. Without one
    // only the parent link is set, and a later SetManager on this container supplies the manager.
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

// Destroys the child. Use Detach to keep it alive.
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
    // The children are moved to a local list first, so anything that looks at this container while
    // they are being destroyed sees it empty instead of half cleared.
    auto gone = std::move(m_items);
    m_items.clear();
    gone.clear();
    NeedUpdate();
}

// Hands the child to the caller, or returns null if it is not a direct child. ReapObjects has to
// run while the manager is still known, because SetManager then clears the pointer and the child's
// destructor will no longer report to that manager.
std::unique_ptr<CControlUI> CContainerUI::Detach(CControlUI* control) {
    int i = GetItemIndex(control);
    if (i < 0)
        return nullptr;
    std::unique_ptr<CControlUI> out = std::move(m_items[static_cast<size_t>(i)]);
    m_items.erase(m_items.begin() + i);
    // The detached subtree may outlive this window: it must not point at its manager any more.
    if (m_pManager)
        m_pManager->ReapObjects(out.get());
    out->SetManager(nullptr, nullptr, false);
    NeedUpdate();
    return out;
}

// The index is the position the child has afterwards. With A, B, C, moving A to 2 first leaves B,
// C and then inserts at 2, giving B, C, A. GetCount itself is refused, unlike in AddAt, because
// the number of children does not grow.
bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
    int from = GetItemIndex(control);
    if (from < 0 || index < 0 || index >= GetCount())
        return false;
    auto owned = std::move(m_items[static_cast<size_t>(from)]);
    m_items.erase(m_items.begin() + from);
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

// Searches depth first, testing each control before its own children, and returns the first one
// whose name matches. The container itself is not tested. The name travels in the lambda's
// capture, so the data argument stays null.
CControlUI* CContainerUI::FindSubControl(const std::string& name) {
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
    // Children are handled before the base call, so with init set their DoInit has run by the time
    // this container's own DoInit does.
    for (auto& item : m_items)
        item->SetManager(manager, this, init);
    CControlUI::SetManager(manager, parent, init);
}

void CContainerUI::SetVisible(bool visible) {
    if (m_bVisible == visible)
        return;
    // The base call must come first: the children are then given the container's resulting
    // IsVisible(), not the raw argument. Each child keeps its own visible flag and so returns to
    // its former state when the container is shown again.
    CControlUI::SetVisible(visible);
    for (auto& item : m_items)
        item->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    for (auto& item : m_items)
        item->SetInternVisible(IsVisible());
}

// Only the container's own flag changes. Children keep theirs, but a search with UIFIND_ENABLED
// stops at a disabled container and so does not reach them.
void CContainerUI::SetEnabled(bool enabled) {
    CControlUI::SetEnabled(enabled);
}

// Unknown alignment words fall back to 0, the same value as left or top. Names not handled here go
// on to the base control.
void CContainerUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "inset")
        SetInset(attr::ParseRect(value));
    else if (name == "childpadding")
        SetChildPadding(attr::ParseInt(value));
    else if (name == "mousechild")
        SetMouseChildEnabled(attr::ParseBool(value));
    else if (name == "childalign")
        m_childAlign = value == "center" ? 1 : value == "right" ? 2 : 0;
    else if (name == "childvalign")
        m_childVAlign = value == "vcenter" ? 1 : value == "bottom" ? 2 : 0;
    else
        CControlUI::SetAttribute(name, value);
}

// The position is relative to the container's outer corner, not to the inset area. A fixed width
// or height above zero overrides the size of the float rectangle. For a container at 10,20 and a
// float rectangle 5,5,105,45 with fixed size 100 by 40, the child lands at 15,25,115,65.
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
    // The base stores the new rectangle first, because everything below is placed relative to it.
    CControlUI::SetPos(rc, needInvalidate);
    Rect area = ChildArea();
    for (auto& item : m_items) {
        // Hidden children keep their old rectangle until a layout pass finds them visible.
        if (!item->IsVisible())
            continue;
        if (item->IsFloat()) {
            SetFloatPos(item.get());
            continue;
        }
        // Each child gets the whole area less its own padding, regardless of its siblings, so
        // children may overlap. In an area 200 wide, padding of 10 left and 20 right leaves 170,
        // starting 10 in.
        const Rect& pad = item->GetPadding();
        auto x =
            detail::PlaceCross(area.left + pad.left, area.GetWidth() - pad.left - pad.right,
                               item->GetFixedWidth(), item->GetMinWidth(), item->GetMaxWidth(), m_childAlign);
        auto y = detail::PlaceCross(area.top + pad.top, area.GetHeight() - pad.top - pad.bottom,
                                    item->GetFixedHeight(), item->GetMinHeight(), item->GetMaxHeight(),
                                    m_childVAlign);
        item->SetPos({x.start, y.start, x.start + x.size, y.start + y.size}, false);
    }
}

// For UIFIND_HITTEST, data must point to a Point. A null result means nothing matched in this
// subtree, and the caller goes on with its next candidate. A container that ignores the mouse is
// itself skipped by the base check, yet its children can still be hit.
CControlUI* CContainerUI::FindControl(const FindControlProc& proc, const void* data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) && !IsVisible())
        return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled())
        return nullptr;
    if ((flags & UIFIND_HITTEST)) {
        // Children are clipped to the container, so nothing outside it can be hit.
        if (!m_rcItem.Contains(*static_cast<const Point*>(data)))
            return nullptr;
        // With mouse input for children switched off, the container answers for its whole surface.
        if (!m_bMouseChildEnabled)
            return CControlUI::FindControl(proc, data, flags);
    }
    if (flags & UIFIND_ME_FIRST) {
        if (CControlUI* self = CControlUI::FindControl(proc, data, flags))
            return self;
    }
    if (flags & UIFIND_TOP_FIRST) {
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
            if (CControlUI* found = (*it)->FindControl(proc, data, flags))
                return found;
    } else {
        for (auto& item : m_items)
            if (CControlUI* found = item->FindControl(proc, data, flags))
                return found;
    }
    // Without UIFIND_ME_FIRST the container is the last resort, after its children. With the flag
    // it was already asked above, so it is not asked twice.
    if (!(flags & UIFIND_ME_FIRST))
        return CControlUI::FindControl(proc, data, flags);
    return nullptr;
}

void CContainerUI::DoEvent(TEventUI& event) {
    CControlUI::DoEvent(event);
}

void CContainerUI::PaintChildren(QPainter& painter, const Rect& paint) {
    for (auto& item : m_items) {
        if (!item->IsVisible())
            continue;
        // Children outside the area to repaint are skipped along with their whole subtree.
        if (!paint.Intersects(item->GetPos()))
            continue;
        item->DoPaint(painter, paint);
    }
}

void CContainerUI::DoPaint(QPainter& painter, const Rect& paint) {
    Rect clip = paint.Intersect(m_rcItem);
    if (clip.IsEmpty())
        return;
    // Children are clipped to the container, but only when one reaches out of it: clipping is the
    // most expensive part of painting a large window. `clip` already holds every parent's clip, so
    // replacing the painter's clip is enough and keeps Qt on its fast rectangular path.
    bool needClip = false;
    // A child needs clipping when cutting it to the clip area changes its rectangle. With a clip
    // of 0,0,100,100, a child at 80,10,120,30 shrinks to 80,10,100,30 and triggers it, while one
    // at 10,10,50,30 does not.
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
    // Whichever is painted second ends up on top, so this flag lets the container's own border or
    // image cover its children.
    if (m_bPaintAfterChildren) {
        PaintChildren(painter, clip);
        CControlUI::DoPaint(painter, clip);
    } else {
        CControlUI::DoPaint(painter, clip);
        PaintChildren(painter, clip);
    }
    if (needClip)
        painter.restore();
}

} // namespace ui
