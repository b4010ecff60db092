// The program's combo box and its drop window: selection only by a click or Escape, scrolling by
// the wheel and the arrow keys.
#include "ui/ComboEx.h"

#include <algorithm>
#include <cstdint>

namespace ui {

namespace {

// Runs a combo with a drop window in which the combo alone owns the selection and the list mirrors
// it. Activate creates the window, and WM_CREATE copies the combo's items into its list. A press
// on a row goes through the list to CComboEx::SelectItem, which posts the close, and the result is
// then marked in the list. When the window ends, OnFinalMessage cuts the list off from the combo
// and calls OnDropClosed. The window object remains until the next opening or the combo's end.
constexpr ARGB kDropBorder = 0xFFC6C7D2;
constexpr int kDropFrame = 4; // inset and border around the items, top and bottom together

// The list inside the drop window. A press on an item selects through the combo; keys and the wheel
// scroll and never select, which the plain list would do.
class CComboExListUI : public CListUI {
public:
    explicit CComboExListUI(CComboEx* owner) : m_owner(owner) {}
    // After this SelectItem answers false instead of reaching for the combo.
    void Detach() { m_owner = nullptr; }
    // Marks an item without telling anyone: the combo owns the selection.
    void Mirror(int index) { CListUI::SelectItem(index, false, false); }

    bool SelectItem(int index, bool takeFocus, bool sendNotify) override {
        if (!m_owner)
            return false;
        // The combo's notification can run a handler that ends this list, so the token is tested
        // before any member is used again.
        auto life = LifeToken();
        bool ok = m_owner->SelectItem(index, takeFocus, sendNotify);
        // Marks what the combo settled on rather than the index asked for, since the combo may
        // limit it to its last item.
        if (ok && !life.expired())
            Mirror(m_owner->GetCurSel());
        return ok;
    }

    void DoEvent(TEventUI& event) override {
        if (event.Type == UIEVENT_KEYDOWN)
            return; // the window hands keys to the combo
        if (event.Type == UIEVENT_SCROLLWHEEL) {
            CVerticalLayoutUI::DoEvent(event);
            return;
        }
        CListUI::DoEvent(event);
    }

private:
    CComboEx* m_owner;
};

} // namespace

// ---- Drop window ----

CComboWndEx::CComboWndEx(CComboEx* owner) : m_owner(owner), m_ownerLife(owner->LifeToken()) {}

CComboWndEx::~CComboWndEx() {
    // Cleared first, so that OnFinalMessage, run by DestroyWindow below, does not call back into
    // the combo.
    m_owner = nullptr;
    if (auto* list = static_cast<CComboExListUI*>(m_layout))
        list->Detach();
    if (GetHWND())
        DestroyWindow();
}

bool CComboWndEx::Init(const Rect& screenRect) {
    // Must come before Create, which sends WM_CREATE, where this value is marked in the list.
    // Escape returns to it later.
    m_oldSelection = m_owner->GetCurSel();
    CPaintManagerUI* opm = m_owner->GetManager();
    HWND parent = opm && opm->GetWindow() ? opm->GetWindow()->GetHWND() : nullptr;
    if (!Create(parent, "", WS_POPUP, 0, screenRect))
        return false;
    // A click elsewhere takes the activation away: the list closes as it would on losing the focus.
    SetCloseOnDeactivate(true);
    ShowWindow(true, true);
    return true;
}

void CComboWndEx::EnsureVisible(int index) {
    // Without a current selection in the combo nothing scrolls, whichever index is asked for.
    if (!m_owner || m_owner->GetCurSel() < 0 || !m_layout)
        return;
    CControlUI* item = m_layout->GetItemAt(index);
    if (!item)
        return;
    // Positions are stale while a layout is pending, so it runs before they are read.
    if (m_pm.IsUpdateNeeded())
        m_pm.Layout();
    Rect item_rc = item->GetPos();
    Rect list_rc = m_layout->GetPos().Deflate(m_layout->GetInset());
    if (item_rc.top >= list_rc.top && item_rc.bottom <= list_rc.bottom)
        return;
    // The smallest move that shows the item. With a view from 1 to 101, an item ending at 145
    // gives 44, and one starting at -23 gives -24.
    int dy = item_rc.top < list_rc.top ? item_rc.top - list_rc.top : item_rc.bottom - list_rc.bottom;
    Scroll(0, dy);
}

void CComboWndEx::Scroll(int dx, int dy) {
    if ((dx == 0 && dy == 0) || !m_layout)
        return;
    Size pos = m_layout->GetScrollPos();
    m_layout->SetScrollPos({pos.cx + dx, pos.cy + dy});
}

LRESULT CComboWndEx::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_CREATE: {
        m_pm.Init(this);
        CPaintManagerUI* opm = m_owner ? m_owner->GetManager() : nullptr;
        if (opm)
            m_pm.SetDefaultFont(opm->GetDefaultFontInfo());
        auto* list = new CComboExListUI(m_owner);
        if (opm)
            list->ApplyAttributeList(opm->GetDefaultAttributeList("VerticalLayout"));
        list->SetInset({1, 1, 1, 1});
        list->SetBkColor(0xFFFFFFFF);
        list->SetBorderColor(kDropBorder);
        list->SetBorderSize(1);
        *list->GetListInfo() = *m_owner->GetListInfo();
        // Applied after the defaults and the fixed look above, so the combo's own drop box
        // attributes can override both.
        list->ApplyAttributeList(m_owner->GetDropBoxAttributeList());
        for (int i = 0; i < m_owner->GetCount(); ++i) {
            CControlUI* source = m_owner->GetItemAt(i);
            auto* item = new CListLabelElementUI;
            item->SetText(source->GetText());
            item->SetFixedHeight(m_owner->ItemHeightOf(i));
            item->SetEnabled(source->IsEnabled());
            // Hidden items are copied too, so that a list index stays equal to the combo's.
            item->SetVisible(source->IsVisible());
            list->Add(item);
        }
        m_layout = list;
        m_pm.AttachDialog(list);
        // SelectItem would go back to the combo; this just marks the row.
        list->Mirror(m_oldSelection);
        return 0;
    }
    case WM_KEYDOWN:
        if (!m_owner)
            return 0;
        if (wParam == VK_ESCAPE) {
            // Back to what was selected when the list opened; SelectItem closes the list.
            int old = m_oldSelection;
            EnsureVisible(old);
            if (!m_owner->SelectItem(old, true) || old < 0)
                Close(IDCANCEL);
        } else if (wParam == VK_RETURN) {
            // Enter keeps the current selection, as a click would already have changed it.
            Close(IDOK);
        } else {
            // Other keys go to the combo as events, and its DoEvent sends Up and Down back here as
            // a call to Scroll.
            TEventUI ev;
            ev.Type = UIEVENT_KEYDOWN;
            ev.chKey = static_cast<int>(wParam);
            ev.wParam = wParam;
            ev.lParam = lParam;
            m_owner->DoEvent(ev);
        }
        return 0;
    case WM_MOUSEWHEEL:
        if (m_layout) {
            // The high word is signed: 0xFF88 is -120 and becomes 1, scroll down, while 120
            // becomes 0, scroll up.
            int delta = static_cast<std::int16_t>(HiWord(wParam));
            TEventUI ev;
            ev.Type = UIEVENT_SCROLLWHEEL;
            ev.wParam = MakeWParam(delta < 0 ? 1 : 0, 0);
            ev.lParam = lParam;
            m_layout->DoEvent(ev);
        }
        return 0;
    case WM_LBUTTONUP: {
        LRESULT lRes = 0;
        // Items only report the click here; nothing that runs can end this window.
        m_pm.MessageHandler(uMsg, wParam, lParam, lRes);
        // Handling the release may still have closed the window, and then there is nothing left to
        // test.
        if (!GetHWND())
            return 0;
        // A click on the scroll bar scrolls; anywhere else in the list it ends the choice.
        Point pt{static_cast<std::int16_t>(LoWord(static_cast<WPARAM>(lParam))),
                 static_cast<std::int16_t>(HiWord(static_cast<WPARAM>(lParam)))};
        // A release that finds no control leaves the list open.
        CControlUI* hit = m_pm.FindControl(pt);
        if (hit && hit->GetClass() != "ScrollBarUI")
            Close(IDOK);
        return 0;
    }
    default:
        break;
    }
    LRESULT lRes = 0;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes))
        return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void CComboWndEx::OnFinalMessage(HWND) {
    if (auto* list = static_cast<CComboExListUI*>(m_layout))
        list->Detach();
    // The list pointer must not be used once the window is gone; EnsureVisible and Scroll test for
    // this null.
    m_layout = nullptr;
    // The object itself stays with the combo until the next opening or the combo's end.
    if (m_owner && !m_ownerLife.expired())
        m_owner->OnDropClosed();
}

// ---- Combo ----

CComboEx::CComboEx() = default;

CComboEx::~CComboEx() {
    if (m_dropWindow)
        m_dropWindow->Detach();
    // Ended here rather than with the other members, while the combo is still whole.
    m_dropWindow.reset();
}

void* CComboEx::GetInterface(std::string_view name) {
    if (name == "ComboEx")
        return this;
    return CComboUI::GetInterface(name);
}

// The item's own fixed height wins over the common one. WM_CREATE and DropRect both ask here, so
// the window's height matches its rows.
int CComboEx::ItemHeightOf(int index) const {
    CControlUI* item = GetItemAt(index);
    if (!item)
        return 0;
    return item->GetFixedHeight() > 0 ? item->GetFixedHeight() : GetItemHeight();
}

bool CComboEx::Activate() {
    if (!IsVisible() || !IsEnabled())
        return false;
    // An open list counts as success, and no second drop-down notification is sent.
    if (IsDropListOpen())
        return true;
    if (GetCount() == 0 || !m_pManager || !m_pManager->GetWindow())
        return false;
    // Frees the object left from the last opening; its window has already gone.
    m_dropWindow.reset();
    Rect work = m_pManager->GetWindow()->GetMonitorWorkArea();
    m_dropWindow = std::make_unique<CComboWndEx>(this);
    if (!m_dropWindow->Init(DropRect(work))) {
        m_dropWindow.reset();
        return false;
    }
    m_uButtonState |= UISTATE_PUSHED;
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_DROPDOWN);
    Invalidate();
    return true;
}

Rect CComboEx::DropRect(const Rect& workArea) const {
    const int width = m_nDropWidth > 0 ? m_nDropWidth : m_rcItem.GetWidth();
    int content = 0;
    for (int i = 0; i < GetCount(); ++i)
        if (GetItemAt(i)->IsVisible())
            content += ItemHeightOf(i);
    // Ten visible rows of 24 need 244 with the frame, and a drop height of 150 cuts that to 150.
    // Hidden items add nothing.
    const int height = std::min(content + kDropFrame, GetDropHeight());
    Point topLeft, bottomLeft;
    ScreenCorners(topLeft, bottomLeft);
    Rect rc{bottomLeft.x, bottomLeft.y, bottomLeft.x + width, bottomLeft.y + height};
    // With the work area ending at 1000, a list from 900 to 1050 does not fit, so it moves above
    // and ends at the combo's top edge.
    if (!workArea.IsEmpty() && rc.bottom > workArea.bottom)
        rc = {topLeft.x, topLeft.y - height, topLeft.x + width, topLeft.y};
    return rc;
}

bool CComboEx::SelectItem(int index, bool takeFocus, bool sendNotify) {
    // Comes first, so the list closes whether or not the selection succeeds. The close is posted,
    // so the window still exists during the rest of this method.
    CloseDropList();
    if (index == m_iCurSel) {
        // A selection the skin named before its items came is marked here.
        if (CControlUI* current = GetItemAt(index))
            if (auto* item = static_cast<CListContainerElementUI*>(current->GetInterface("ListItem")))
                item->SetSelectedState(true);
        return true;
    }
    const int previous = m_iCurSel;
    if (m_iCurSel >= 0) {
        CControlUI* current = GetItemAt(m_iCurSel);
        if (!current)
            return false;
        if (auto* item = static_cast<CListContainerElementUI*>(current->GetInterface("ListItem")))
            item->SetSelectedState(false);
        m_iCurSel = -1;
        Invalidate();
    }
    // A request for -1 has cleared the selection by now, yet the answer is false and no
    // notification goes out.
    if (index < 0 || GetCount() == 0)
        return false;
    // An index past the end means the last item: 9 with three items becomes 2.
    index = std::min(index, GetCount() - 1);
    CControlUI* target = GetItemAt(index);
    // The cast from void* holds only if "ListItem" answers with exactly this pointer type.
    auto* item = target ? static_cast<CListContainerElementUI*>(target->GetInterface("ListItem")) : nullptr;
    if (!item || !target->IsVisible() || !target->IsEnabled()) {
        // Refused: the earlier selection stays.
        m_iCurSel = previous;
        if (auto* back = GetItemAt(previous))
            if (auto* prevItem = static_cast<CListContainerElementUI*>(back->GetInterface("ListItem")))
                prevItem->SetSelectedState(true);
        return false;
    }
    m_iCurSel = index;
    // While a list is still closing it counts as open, so the focus is not taken then.
    if (takeFocus && !IsDropListOpen())
        SetFocus();
    item->SetSelectedState(true);
    Invalidate();
    if (sendNotify && m_pManager) {
        auto life = LifeToken();
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index), previous);
        if (life.expired())
            return true;
    }
    return true;
}

void CComboEx::CloseDropList() {
    if (IsDropListOpen())
        m_dropWindow->Close(IDOK);
}

bool CComboEx::IsDropListOpen() const {
    return m_dropWindow && m_dropWindow->GetHWND() && IsWindow(m_dropWindow->GetHWND());
}

CListUI* CComboEx::GetDropList() const {
    return IsDropListOpen() ? m_dropWindow->List() : nullptr;
}

CComboWndEx* CComboEx::GetDropWindow() const {
    return IsDropListOpen() ? m_dropWindow.get() : nullptr;
}

// Called when the window has really ended, so a click, Escape and a loss of focus all release the
// pushed look here.
void CComboEx::OnDropClosed() {
    m_uButtonState &= ~UISTATE_PUSHED;
    Invalidate();
}

void CComboEx::SetAttribute(const std::string& name, const std::string& value) {
    // "200,150" sets the width to 200 and the height to 150; a width of 0 follows the combo's own.
    // A value without a comma goes to the base class and leaves the width alone.
    if (name == "dropboxsize" && value.find(',') != std::string::npos) {
        Size s = attr::ParseSize(value);
        m_nDropWidth = std::max(0, s.cx);
        SetDropHeight(std::max(1, s.cy));
    } else if (name == "dropbox") {
        // Kept as text and applied when the next list is created, so a list already open does not
        // change.
        m_sDropBoxAttributes = value;
    } else {
        CComboUI::SetAttribute(name, value);
    }
}

void CComboEx::DoEvent(TEventUI& event) {
    // The wheel over the combo itself changes nothing, unlike in the base class.
    if (event.Type == UIEVENT_SCROLLWHEEL)
        return;
    // Up and Down scroll an open list by one common row height. With the list closed they are
    // swallowed, so the base class cannot change the selection.
    if (event.Type == UIEVENT_KEYDOWN && (event.chKey == VK_UP || event.chKey == VK_DOWN)) {
        if (CComboWndEx* wnd = GetDropWindow())
            wnd->Scroll(0, event.chKey == VK_UP ? -GetItemHeight() : GetItemHeight());
        return;
    }
    CComboUI::DoEvent(event);
}

} // namespace ui
