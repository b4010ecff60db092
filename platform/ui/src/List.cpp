// List: item bookkeeping, selection (single, multiple, ranges), keys, item looks.
#include "ui/List.h"

#include "ui/InputState.h"
#include "ui/PaintManager.h"
#include "ui/ScrollBar.h"

#include <algorithm>

namespace ui {

// ---- Items ----

void* CListContainerElementUI::GetInterface(std::string_view name) {
    if (name == "ListItem" || name == "ListContainerElement")
        return this;
    return CHorizontalLayoutUI::GetInterface(name);
}

// Changes and repaints this one item; the list's m_iCurSel and m_iAnchor stay as they are and
// nothing is notified. Callers keep those in step, as SelectItem does. The early return spares a
// repaint when a loop over the whole list meets items already in the wanted state.
void CListContainerElementUI::SetSelectedState(bool selected) {
    if (m_bSelected == selected)
        return;
    m_bSelected = selected;
    Invalidate();
}

const TListInfoUI* CListContainerElementUI::Info() const {
    return m_pOwner ? m_pOwner->GetListInfo() : nullptr;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
    if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
        if (m_pOwner)
            m_pOwner->DoEvent(event);
        return;
    }
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
        if (IsEnabled() && m_pOwner)
            m_pOwner->OnItemPressed(this, event.wKeyState);
        return;
    case UIEVENT_BUTTONUP:
        // The manager sends the release to the control that was pressed, even if the pointer is
        // elsewhere by then. This test keeps a press that ends outside the item from counting as a
        // click.
        if (IsEnabled() && m_pManager && m_rcItem.Contains(event.ptMouse))
            m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK, static_cast<WPARAM>(m_iIndex));
        return;
    case UIEVENT_DBLCLICK:
        if (IsEnabled() && m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE, static_cast<WPARAM>(m_iIndex));
        return;
    case UIEVENT_MOUSEENTER:
        m_bHot = true;
        Invalidate();
        return;
    case UIEVENT_MOUSELEAVE:
        m_bHot = false;
        Invalidate();
        return;
    case UIEVENT_KEYDOWN:
    case UIEVENT_SCROLLWHEEL:
        if (m_pOwner) {
            m_pOwner->DoEvent(event);
            return;
        }
        break;
    default:
        break;
    }
    CHorizontalLayoutUI::DoEvent(event);
}

// Selected wins over hot, and within either state the image is tried before the colour. A colour
// with a zero top byte (alpha) counts as unset: 0x00FF0000 is passed over, 0xFFFF0000 is painted.
// If the state has nothing to draw, the list's item colour fills in for an element without a
// colour of its own, and the base class paints the remaining cases.
void CListContainerElementUI::PaintBkColor(QPainter& painter) {
    const TListInfoUI* info = Info();
    if (info) {
        if (m_bSelected) {
            if (!info->sSelectedImage.empty() && DrawImage(painter, info->sSelectedImage))
                return;
            if (info->dwSelectedBkColor >> 24) {
                CRenderEngine::DrawColor(painter, m_rcItem, info->dwSelectedBkColor);
                return;
            }
        } else if (m_bHot && IsEnabled()) {
            if (!info->sHotImage.empty() && DrawImage(painter, info->sHotImage))
                return;
            if (info->dwHotBkColor >> 24) {
                CRenderEngine::DrawColor(painter, m_rcItem, info->dwHotBkColor);
                return;
            }
        }
        if (!(m_dwBackColor >> 24) && (info->dwBkColor >> 24)) {
            CRenderEngine::DrawColor(painter, m_rcItem, info->dwBkColor);
            return;
        }
    }
    CHorizontalLayoutUI::PaintBkColor(painter);
}

void* CListLabelElementUI::GetInterface(std::string_view name) {
    if (name == "ListLabelElement")
        return this;
    return CListContainerElementUI::GetInterface(name);
}

Size CListLabelElementUI::EstimateSize(Size) {
    int h = m_cxyFixed.cy;
    if (h <= 0 && m_pOwner)
        h = m_pOwner->GetItemHeight();
    return {m_cxyFixed.cx, h > 0 ? h : 24};
}

std::string CListLabelElementUI::DisplayText() {
    return m_sText;
}

void CListLabelElementUI::PaintText(QPainter& painter) {
    if (!m_pManager)
        return;
    std::string text = DisplayText();
    if (text.empty())
        return;
    TListInfoUI fallback;
    const TListInfoUI& info = Info() ? *Info() : fallback;
    ARGB color = !IsEnabled()  ? info.dwDisabledTextColor
                 : m_bSelected ? info.dwSelectedTextColor
                 : m_bHot      ? info.dwHotTextColor
                               : info.dwTextColor;
    CRenderEngine::DrawText(painter, m_rcItem.Deflate(info.rcTextPadding), text, color,
                            m_pManager->GetFont(info.nFont), info.uTextStyle, &m_textCache,
                            m_pManager->GetFontKey(info.nFont));
}

void* CListTextElementUI::GetInterface(std::string_view name) {
    if (name == "ListTextElement")
        return this;
    return CListLabelElementUI::GetInterface(name);
}

std::string CListTextElementUI::DisplayText() {
    // A callback replaces m_sText completely: an empty answer leaves the row blank. It is asked by
    // m_iIndex at paint time, so a stale index would show another row's text; CListUI::Renumber
    // keeps it current.
    if (m_pOwner && m_pOwner->GetTextCallback())
        return m_pOwner->GetTextCallback()->GetItemText(this, m_iIndex, 0);
    return m_sText;
}

// ---- List ----

CListUI::CListUI() {
    EnableScrollBar(true);
}

void* CListUI::GetInterface(std::string_view name) {
    if (name == "List")
        return this;
    return CVerticalLayoutUI::GetInterface(name);
}

CListContainerElementUI* CListUI::ItemAt(int index) const {
    CControlUI* c = GetItemAt(index);
    return c ? static_cast<CListContainerElementUI*>(c->GetInterface("ListItem")) : nullptr;
}

void CListUI::Renumber(int from) {
    for (int i = std::max(0, from); i < GetCount(); ++i)
        if (auto* item = ItemAt(i))
            item->SetIndex(i);
}

bool CListUI::AddAt(CControlUI* control, int index) {
    if (!control)
        return false;
    auto* item = static_cast<CListContainerElementUI*>(control->GetInterface("ListItem"));
    if (item) {
        item->SetOwner(this);
        if (m_nItemHeight > 0 && control->GetFixedHeight() == 0)
            control->SetFixedHeight(m_nItemHeight);
    }
    if (!CVerticalLayoutUI::AddAt(control, index))
        return false;
    // The selection follows the item, not the position. With item 3 current, inserting at 3 pushes
    // it to 4 and m_iCurSel becomes 4; inserting at 5 changes nothing. The anchor moves by the
    // same rule.
    if (m_iCurSel >= index)
        ++m_iCurSel;
    if (m_iAnchor >= index)
        ++m_iAnchor;
    Renumber(index);
    return true;
}

bool CListUI::RemoveAt(int index) {
    if (index < 0 || index >= GetCount())
        return false;
    if (!CVerticalLayoutUI::RemoveAt(index))
        return false;
    // Runs after the base class has removed the child, so a refused removal leaves both indices
    // intact. With 5 current, removing 2 gives 4, while removing 5 gives -1: no neighbour is
    // selected and no notification goes out.
    if (m_iCurSel == index)
        m_iCurSel = -1;
    else if (m_iCurSel > index)
        --m_iCurSel;
    if (m_iAnchor == index)
        m_iAnchor = -1;
    else if (m_iAnchor > index)
        --m_iAnchor;
    Renumber(index);
    return true;
}

void CListUI::RemoveAll() {
    m_iCurSel = -1;
    m_iAnchor = -1;
    CVerticalLayoutUI::RemoveAll();
    m_scrollY = 0;
}

bool CListUI::SetItemIndex(CControlUI* control, int index) {
    int from = GetItemIndex(control);
    // Remember the current item by pointer, since its index can shift even when another item is
    // moved. Moving 6 to 2 changes the indices 2 to 6, hence the renumbering from the smaller of
    // the two.
    CControlUI* current = GetItemAt(m_iCurSel);
    if (!CContainerUI::SetItemIndex(control, index))
        return false;
    Renumber(std::min(from, index));
    m_iCurSel = current ? GetItemIndex(current) : -1;
    return true;
}

void CListUI::SetMultiSelect(bool multi) {
    m_bMultiSelect = multi;
    if (!multi) {
        // Keep only the current item selected.
        for (int i = 0; i < GetCount(); ++i)
            if (auto* item = ItemAt(i); item && i != m_iCurSel)
                item->SetSelectedState(false);
    }
}

bool CListUI::SelectItem(int index, bool takeFocus, bool sendNotify) {
    if (index < -1 || index >= GetCount())
        return false;
    auto* target = index >= 0 ? ItemAt(index) : nullptr;
    if (index >= 0 && (!target || !target->IsEnabled()))
        return false;
    int previous = m_iCurSel;
    // In a multiple selection the wanted item may already be the current one while others are
    // selected too. Comparing indices alone would then return early and tell nobody that the
    // others were dropped.
    bool othersSelected = false;
    for (int i = 0; i < GetCount(); ++i)
        if (auto* item = ItemAt(i); item && i != index && item->IsSelected()) {
            item->SetSelectedState(false);
            othersSelected = true;
        }
    if (index == previous && !othersSelected) {
        if (target && takeFocus)
            target->SetFocus();
        return true;
    }
    m_iCurSel = index;
    m_iAnchor = index;
    if (!target) {
        if (sendNotify && m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(-1), previous);
        return true;
    }
    target->SetSelectedState(true);
    EnsureVisible(index);
    if (takeFocus)
        target->SetFocus();
    if (sendNotify && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index), previous);
    return true;
}

bool CListUI::SelectMultiItem(int index, bool selected, bool sendNotify) {
    if (!m_bMultiSelect)
        return selected ? SelectItem(index, false, sendNotify) : false;
    auto* item = ItemAt(index);
    if (!item || !item->IsEnabled())
        return false;
    if (item->IsSelected() == selected)
        return true;
    int previous = m_iCurSel;
    item->SetSelectedState(selected);
    if (selected) {
        m_iCurSel = index;
        if (m_iAnchor < 0)
            m_iAnchor = index;
    } else if (m_iCurSel == index) {
        // The current item was deselected, so another selected one takes over. The indices come in
        // ascending order, so back() is the highest: with 1, 4 and 7 selected, deselecting a
        // current 4 makes 7 current.
        auto rest = GetSelectedIndices();
        m_iCurSel = rest.empty() ? -1 : rest.back();
    }
    if (sendNotify && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(m_iCurSel), previous);
    return true;
}

bool CListUI::SelectRange(int from, int to, bool sendNotify) {
    if (!m_bMultiSelect)
        return SelectItem(to, false, sendNotify);
    if (from < 0 || to < 0 || from >= GetCount() || to >= GetCount())
        return false;
    // The ends may come in either order: from 6 to 2 selects 2 to 6 and makes 2 current. The range
    // replaces the earlier selection, as items outside it are deselected, and disabled items
    // inside it stay unselected. m_iAnchor isn't touched, which lets OnItemPressed pivot on it.
    int lo = std::min(from, to), hi = std::max(from, to);
    int previous = m_iCurSel;
    for (int i = 0; i < GetCount(); ++i)
        if (auto* item = ItemAt(i))
            item->SetSelectedState(i >= lo && i <= hi && item->IsEnabled());
    m_iCurSel = to;
    EnsureVisible(to);
    if (sendNotify && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(to), previous);
    return true;
}

void CListUI::UnSelectAllItems() {
    for (int i = 0; i < GetCount(); ++i)
        if (auto* item = ItemAt(i))
            item->SetSelectedState(false);
    m_iCurSel = -1;
    m_iAnchor = -1;
}

std::vector<int> CListUI::GetSelectedIndices() const {
    std::vector<int> out;
    for (int i = 0; i < GetCount(); ++i)
        if (auto* item = ItemAt(i); item && item->IsSelected())
            out.push_back(i);
    return out;
}

int CListUI::GetSelectCount() const {
    return static_cast<int>(GetSelectedIndices().size());
}

void CListUI::EnsureVisible(int index) {
    CControlUI* c = GetItemAt(index);
    if (!c || !c->IsVisible())
        return;
    // Positions come from the last layout; a pending one places the item first.
    if (m_pManager && m_pManager->IsUpdateNeeded())
        m_pManager->Layout();
    CContainerUI::EnsureVisible(c->GetPos());
}

void CListUI::OnItemPressed(CListContainerElementUI* item, WPARAM keys) {
    int index = item->GetIndex();
    // Selecting sends notifications, and a handler may destroy the list. The token expires with
    // it, so it is checked before m_iAnchor is written.
    auto life = LifeToken();
    bool ctrl = (keys & MK_CONTROL) || IsInputDown(InputKey::Control);
    bool shift = (keys & MK_SHIFT) || IsInputDown(InputKey::Shift);
    if (m_bMultiSelect && ctrl) {
        SelectMultiItem(index, !item->IsSelected());
        if (!life.expired())
            m_iAnchor = index;
        return;
    }
    if (m_bMultiSelect && shift && m_iAnchor >= 0) {
        // The anchor stays put so that further Shift presses pivot on the same row: with anchor 3,
        // pressing 7 selects 3 to 7, and then pressing 1 selects 1 to 3. Without an anchor, Shift
        // acts like a plain press.
        int anchor = m_iAnchor;
        SelectRange(anchor, index);
        if (!life.expired())
            m_iAnchor = anchor;
        return;
    }
    SelectItem(index, false);
}

// Looks from index itself in steps of dir for an item that is visible and enabled. A start outside
// the list gives -1, just like a search that runs off the end, so callers needn't clamp cur - 1 or
// cur + 1.
int CListUI::NextVisible(int index, int dir) const {
    for (int i = index; i >= 0 && i < GetCount(); i += dir)
        if (auto* item = ItemAt(i); item && item->IsVisible() && item->IsEnabled())
            return i;
    return -1;
}

void CListUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_KEYDOWN && GetCount() > 0) {
        int cur = m_iCurSel;
        int page = 1;
        // A page is one row less than fits, which leaves a row of overlap: 200 pixels of rows 24
        // high hold 8, giving a page of 7. The height of the current row stands for the rest, and
        // an area lower than two rows still moves by 1.
        if (auto* item = GetItemAt(std::max(0, cur)); item && item->GetHeight() > 0)
            page = std::max(1, ChildArea().GetHeight() / item->GetHeight() - 1);
        // -2 means the key isn't a navigation key and goes to the base class. -1 means the search
        // found no row; the key is then used up and the selection stays, as with Up on row 0.
        int target = -2;
        switch (event.chKey) {
        case VK_UP:
            target = NextVisible(cur < 0 ? 0 : cur - 1, -1);
            break;
        case VK_DOWN:
            target = NextVisible(cur + 1, 1);
            break;
        case VK_PRIOR:
            // Paging jumps the full distance first and then searches back towards the current row.
            // From row 9 with a page of 7 it tries row 2, and if that is hidden or disabled, row 3
            // and so on.
            target = NextVisible(std::max(0, cur - page), 1);
            break;
        case VK_NEXT:
            target = NextVisible(std::min(GetCount() - 1, cur + page), -1);
            break;
        case VK_HOME:
            target = NextVisible(0, 1);
            break;
        case VK_END:
            target = NextVisible(GetCount() - 1, -1);
            break;
        case VK_RETURN:
            if (m_pManager && cur >= 0)
                m_pManager->SendNotify(GetItemAt(cur), DUI_MSGTYPE_ITEMACTIVATE, static_cast<WPARAM>(cur));
            return;
        default:
            break;
        }
        if (target != -2) {
            if (target >= 0)
                SelectItem(target, true);
            return;
        }
    }
    CVerticalLayoutUI::DoEvent(event);
}

// The item looks go into m_listInfo, which elements read through Info() while painting, so rows
// needn't be updated one by one. "itemalign" clears the centre and right flags before setting the
// new one, and a value other than those two means left. A negative height becomes 0, which stands
// for no common height.
void CListUI::SetAttribute(const std::string& name, const std::string& value) {
    TListInfoUI& li = m_listInfo;
    if (name == "multiselect" || name == "multipleitem")
        SetMultiSelect(attr::ParseBool(value));
    else if (name == "itemheight")
        m_nItemHeight = std::max(0, attr::ParseInt(value));
    else if (name == "itemfont")
        li.nFont = attr::ParseInt(value);
    else if (name == "itemalign")
        li.uTextStyle = (li.uTextStyle & ~UINT(DT_CENTER | DT_RIGHT)) | (value == "center"  ? DT_CENTER
                                                                         : value == "right" ? DT_RIGHT
                                                                                            : DT_LEFT);
    else if (name == "itemtextpadding")
        li.rcTextPadding = attr::ParseRect(value);
    else if (name == "itemtextcolor")
        li.dwTextColor = attr::ParseColor(value);
    else if (name == "itembkcolor")
        li.dwBkColor = attr::ParseColor(value);
    else if (name == "itemselectedtextcolor")
        li.dwSelectedTextColor = attr::ParseColor(value);
    else if (name == "itemselectedbkcolor")
        li.dwSelectedBkColor = attr::ParseColor(value);
    else if (name == "itemhottextcolor")
        li.dwHotTextColor = attr::ParseColor(value);
    else if (name == "itemhotbkcolor")
        li.dwHotBkColor = attr::ParseColor(value);
    else if (name == "itemdisabledtextcolor")
        li.dwDisabledTextColor = attr::ParseColor(value);
    else if (name == "itemselectedimage")
        li.sSelectedImage = value;
    else if (name == "itemhotimage")
        li.sHotImage = value;
    else
        CVerticalLayoutUI::SetAttribute(name, value);
}

} // namespace ui
