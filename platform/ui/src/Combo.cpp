// Combo box: the selected text, the arrow, and the popup window with the drop list.
#include "ui/Combo.h"

#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace ui {

// The arrow's column at the right; the text stays clear of it.
constexpr int kArrowWidth = 16;

// The popup: a frameless window whose whole client is a list of the combo's item texts.
class CComboWnd : public CWindowWnd, public INotifyUI {
public:
    explicit CComboWnd(CComboUI* owner) : m_owner(owner), m_ownerLife(owner->LifeToken()) {}
    // The window is destroyed in this destructor's body, while m_pm and m_list still exist and
    // calls still reach this class's HandleMessage. Left to the base destructor, a message sent
    // during destruction would find those members gone.
    ~CComboWnd() override { DestroyQuietly(); }
    std::string GetWindowClassName() const override { return "ComboWnd"; }

    bool Open(const Rect& screenRect) {
        CPaintManagerUI* opm = m_owner->GetManager();
        HWND parent = opm && opm->GetWindow() ? opm->GetWindow()->GetHWND() : nullptr;
        // The list is not built here but in HandleMessage, when WM_CREATE arrives. The parent may
        // be null if the combo has no window; on failure nothing is shown and ShowDropList
        // discards this object.
        if (!Create(parent, "", WS_POPUP, 0, screenRect))
            return false;
        SetCloseOnDeactivate(true);
        ShowWindow(true, true);
        return true;
    }
    void DestroyQuietly() {
        if (GetHWND())
            DestroyWindow();
    }
    CListUI* List() const { return m_list; }

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg == WM_CREATE) {
            m_pm.Init(this);
            if (CPaintManagerUI* opm = m_owner->GetManager())
                m_pm.SetDefaultFont(opm->GetDefaultFontInfo());
            // The popup gets a list of its own with copies of text, height and enabled state,
            // because the combo keeps owning its items. Changes made to the combo's items while
            // the popup is open do not show in it.
            auto* list = new CListUI;
            list->SetBkColor(0xFFFFFFFF);
            list->SetBorderColor(0xFFE1E4E8);
            list->SetBorderSize(1);
            list->SetInset({1, 1, 1, 1});
            *list->GetListInfo() = *m_owner->GetListInfo();
            for (int i = 0; i < m_owner->GetCount(); ++i) {
                auto* item = new CListLabelElementUI;
                item->SetText(m_owner->GetItemAt(i)->GetText());
                item->SetFixedHeight(m_owner->GetItemHeight());
                item->SetEnabled(m_owner->GetItemAt(i)->IsEnabled());
                list->Add(item);
            }
            m_list = list;
            m_pm.AttachDialog(list);
            m_pm.AddNotifier(this);
            // Marks the combo's current item in the new list. Popup rows are added in the combo's
            // order, so an index means the same item on both sides.
            list->SelectItem(m_owner->GetCurSel(), true, false);
            return 0;
        }
        // Escape is taken before the paint manager sees it, and it closes without going through
        // Choose, so the combo's selection stays as it was.
        if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE) {
            Close(IDCANCEL);
            return 0;
        }
        LRESULT lRes = 0;
        if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes))
            return lRes;
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }

    void Notify(TNotifyUI& msg) override {
        // A click or Enter chooses; moving through the list with keys only marks.
        if (msg.sType == DUI_MSGTYPE_ITEMCLICK || msg.sType == DUI_MSGTYPE_ITEMACTIVATE) {
            // The index is read from the list rather than from the message. With no list it is -1,
            // which OnDropChosen treats as no new selection.
            int index = m_list ? m_list->GetCurSel() : -1;
            Choose(index);
        }
    }

private:
    void Choose(int index) {
        // The lambda captures copies of the token, pointer and index, not `this`, since the popup
        // may be gone when the timer fires. The token then tells whether the combo still exists
        // before its pointer is used.
        auto life = m_ownerLife;
        CComboUI* owner = m_owner;
        // Closing destroys this window; the owner learns the choice after, from the loop.
        QTimer::singleShot(0, [life, owner, index] {
            if (!life.expired())
                owner->OnDropChosen(index);
        });
        Close(IDOK);
    }

    CComboUI* m_owner;
    std::weak_ptr<char> m_ownerLife;
    CPaintManagerUI m_pm;
    CListUI* m_list = nullptr;
};

CComboUI::CComboUI() {
    // GetTextRect applies this padding to the closed combo, and the popup copies the same list
    // info when it opens.
    m_listInfo.rcTextPadding = {8, 0, 8, 0};
}

CComboUI::~CComboUI() {
    // The popup holds a plain pointer back to this combo, so it is destroyed first, while the
    // combo's items and list info are still there to be read.
    m_pWindow.reset();
}

void* CComboUI::GetInterface(std::string_view name) {
    if (name == "Combo")
        return this;
    return CContainerUI::GetInterface(name);
}

bool CComboUI::AddAt(CControlUI* control, int index) {
    if (!CContainerUI::AddAt(control, index))
        return false;
    // Keeps the selection on the same item when one is inserted at or before it: with item 2
    // selected, an insert at 1 makes it 3. An empty selection (-1) is not shifted, since an
    // accepted index is at least 0.
    if (m_iCurSel >= index)
        ++m_iCurSel;
    // A skin names the selection before its items follow.
    if (m_iPendingSel >= 0 && m_iPendingSel < GetCount()) {
        // A waiting index takes effect as soon as the item exists: with 2 pending, the third item
        // added becomes the selection. No ITEMSELECT notification is sent for it.
        m_iCurSel = m_iPendingSel;
        m_iPendingSel = -1;
    }
    return true;
}

bool CComboUI::RemoveAt(int index) {
    if (!CContainerUI::RemoveAt(index))
        return false;
    // Removing the selected item leaves nothing selected; removing an earlier one moves the index
    // down, so 3 becomes 2 when item 1 goes. Neither case sends a notification.
    if (m_iCurSel == index)
        m_iCurSel = -1;
    else if (m_iCurSel > index)
        --m_iCurSel;
    Invalidate();
    return true;
}

void CComboUI::RemoveAll() {
    CContainerUI::RemoveAll();
    m_iCurSel = -1;
    Invalidate();
}

int CComboUI::AddString(const std::string& text) {
    auto* item = new CListLabelElementUI;
    item->SetText(text);
    Add(item);
    return GetCount() - 1;
}

// Index -1 is valid and clears the selection; anything else outside the items is refused before
// focus or state changes. Selecting the current item again succeeds without a notification, so
// listeners hear about real changes.
bool CComboUI::SelectItem(int index, bool takeFocus, bool sendNotify) {
    if (index < -1 || index >= GetCount())
        return false;
    if (takeFocus)
        SetFocus();
    if (index == m_iCurSel)
        return true;
    // The old index is kept for the notification, which carries the new index in wParam and the
    // old one in lParam. The member is updated first, so a handler that asks the combo for its
    // text gets the new item's.
    int previous = m_iCurSel;
    m_iCurSel = index;
    Invalidate();
    if (sendNotify && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index), previous);
    return true;
}

std::string CComboUI::GetText() const {
    // With nothing selected the index is -1, for which GetItemAt returns null, and the text is
    // then empty.
    CControlUI* item = GetItemAt(m_iCurSel);
    return item ? item->GetText() : std::string();
}

// Without a window the corners stay in client coordinates; otherwise both are converted to the
// screen coordinates that DropRect compares with the work area.
void CComboUI::ScreenCorners(Point& topLeft, Point& bottomLeft) const {
    topLeft = {m_rcItem.left, m_rcItem.top};
    bottomLeft = {m_rcItem.left, m_rcItem.bottom};
    if (m_pManager && m_pManager->GetWindow()) {
        topLeft = m_pManager->GetWindow()->ClientToScreen(topLeft);
        bottomLeft = m_pManager->GetWindow()->ClientToScreen(bottomLeft);
    }
}

Rect CComboUI::DropRect(const Rect& workArea) const {
    Point topLeft, bottomLeft;
    ScreenCorners(topLeft, bottomLeft);
    // An empty combo still gets the height of one row. The extra 2 matches the popup list's inset
    // of 1 at top and bottom: three items of height 24 give 74, which m_nDropHeight may then cap.
    int content = std::max(1, GetCount()) * m_nItemHeight + 2;
    int height = std::min(m_nDropHeight, content);
    Rect below{bottomLeft.x, bottomLeft.y, bottomLeft.x + m_rcItem.GetWidth(), bottomLeft.y + height};
    if (below.bottom <= workArea.bottom || workArea.IsEmpty())
        return below;
    // No room below: above, when there is more room there.
    int roomAbove = topLeft.y - workArea.top;
    int roomBelow = workArea.bottom - bottomLeft.y;
    // The list stays below, cut at the work area's edge, when there is less room above. Otherwise
    // it goes above: for a work area of 0 to 1000, a combo at 960 to 984 and a height of 74, it
    // spans 886 to 960.
    if (roomAbove < roomBelow) {
        below.bottom = workArea.bottom;
        return below;
    }
    height = std::min(height, roomAbove);
    return {topLeft.x, topLeft.y - height, topLeft.x + m_rcItem.GetWidth(), topLeft.y};
}

bool CComboUI::ShowDropList() {
    if (IsDropListOpen() || !m_pManager || !m_pManager->GetWindow() || !IsEnabled())
        return false;
    // A popup object whose window has already closed may still be held here; it is released before
    // a new one is made.
    m_pWindow.reset();
    Rect work = m_pManager->GetWindow()->GetMonitorWorkArea();
    m_pWindow = std::make_unique<CComboWnd>(this);
    if (!m_pWindow->Open(DropRect(work))) {
        m_pWindow.reset();
        return false;
    }
    m_uButtonState |= UISTATE_PUSHED;
    Invalidate();
    // Windows that offer something else in place of the list (a colour chooser) act on this.
    m_pManager->SendNotify(this, DUI_MSGTYPE_DROPDOWN);
    return true;
}

void CComboUI::CloseDropList() {
    if (m_pWindow)
        m_pWindow->Close(IDCANCEL);
}

bool CComboUI::IsDropListOpen() const {
    return m_pWindow && m_pWindow->GetHWND() && IsWindow(m_pWindow->GetHWND());
}

CListUI* CComboUI::GetDropList() const {
    return IsDropListOpen() ? m_pWindow->List() : nullptr;
}

void CComboUI::OnDropChosen(int index) {
    // Runs from the event loop after a choice in the popup. The combo may have lost items by then,
    // so SelectItem checks the index against the current count again.
    m_uButtonState &= ~UISTATE_PUSHED;
    Invalidate();
    if (index >= 0)
        SelectItem(index);
}

void CComboUI::SetPos(Rect rc, bool needInvalidate) {
    // The items live in the popup; here they take no room.
    CControlUI::SetPos(rc, needInvalidate);
    // The base layout in CContainerUI::SetPos is bypassed, and each item gets an empty rectangle
    // so that it is not painted over the combo's own face.
    for (auto& item : m_items)
        item->SetPos({}, false);
}

void CComboUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "dropheight" || name == "dropboxsize")
        m_nDropHeight = std::max(
            1, attr::ParseInt(value.substr(value.find(',') == std::string::npos ? 0 : value.find(',') + 1)));
    else if (name == "itemheight")
        m_nItemHeight = std::max(1, attr::ParseInt(value));
    else if (name == "selectedid" || name == "cursel") {
        // An index that has no item yet is remembered in m_iPendingSel and applied by AddAt. The
        // attribute selects without taking focus or notifying, so loading a skin does not look
        // like a user's choice.
        int index = attr::ParseInt(value);
        if (!SelectItem(index, false, false))
            m_iPendingSel = index;
    } else if (name == "itemtextcolor")
        m_listInfo.dwTextColor = attr::ParseColor(value);
    else if (name == "itemselectedbkcolor")
        m_listInfo.dwSelectedBkColor = attr::ParseColor(value);
    else if (name == "itemhotbkcolor")
        m_listInfo.dwHotBkColor = attr::ParseColor(value);
    else if (name == "itemfont")
        m_listInfo.nFont = attr::ParseInt(value);
    else
        CContainerUI::SetAttribute(name, value);
}

void CComboUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
        if (IsEnabled()) {
            if (IsDropListOpen())
                CloseDropList();
            else
                ShowDropList();
        }
        // Button messages end here even when the combo is disabled, so they do not bubble to the
        // parent.
        return;
    case UIEVENT_BUTTONUP:
        return;
    case UIEVENT_KEYDOWN:
        switch (event.chKey) {
        case VK_UP:
            if (m_iCurSel > 0)
                SelectItem(m_iCurSel - 1);
            return;
        case VK_DOWN:
            if (m_iCurSel + 1 < GetCount())
                SelectItem(m_iCurSel + 1);
            return;
        case VK_RETURN:
        case VK_SPACE:
            ShowDropList();
            return;
        default:
            break;
        }
        break;
    case UIEVENT_SCROLLWHEEL:
        if (IsEnabled() && GetCount() > 0) {
            // A zero low word moves to the previous item, any other value to the next. The ends do
            // not wrap, and the wheel is consumed there too, so a scrolling parent stays still.
            int next = m_iCurSel + (LoWord(event.wParam) == 0 ? -1 : 1);
            if (next >= 0 && next < GetCount())
                SelectItem(next);
        }
        return;
    case UIEVENT_MOUSEENTER:
        m_uButtonState |= UISTATE_HOT;
        Invalidate();
        return;
    case UIEVENT_MOUSELEAVE:
        m_uButtonState &= ~UISTATE_HOT;
        Invalidate();
        return;
    case UIEVENT_SETCURSOR:
        if (m_pManager)
            m_pManager->SetCursor(UICURSOR_HAND);
        return;
    default:
        break;
    }
    // Goes straight to CControlUI, which handles focus, timers and menus and passes the rest, such
    // as unhandled keys, to the parent.
    CControlUI::DoEvent(event);
}

Rect CComboUI::GetTextRect() const {
    Rect rc = m_rcItem.Deflate(m_listInfo.rcTextPadding);
    rc.right -= kArrowWidth;
    return rc;
}

void CComboUI::DoPaint(QPainter& painter, const Rect& paint) {
    if (!paint.Intersects(m_rcItem))
        return;
    // With a back colour of zero alpha the combo paints its own face, white or the hover tint.
    // PaintBkColor then draws nothing, since it skips such colours.
    if (!(m_dwBackColor >> 24))
        CRenderEngine::DrawColor(painter, m_rcItem, (m_uButtonState & UISTATE_HOT) ? 0xFFF4F7FA : 0xFFFFFFFF);
    CControlUI::PaintBkColor(painter);
    PaintBkImage(painter);
    if (m_pManager) {
        std::string text = GetText();
        if (!text.empty())
            CRenderEngine::DrawText(painter, GetTextRect(), text, m_listInfo.dwTextColor,
                                    m_pManager->GetFont(m_listInfo.nFont), m_listInfo.uTextStyle,
                                    &m_textCache, m_pManager->GetFontKey(m_listInfo.nFont));
    }
    // The arrow.
    int cx = m_rcItem.right - 14, cy = (m_rcItem.top + m_rcItem.bottom) / 2;
    TPenStyle pen;
    pen.color = IsEnabled() ? 0xFF52606D : 0xFFB0B8C0;
    pen.width = 1.5;
    CRenderEngine::DrawLine(painter, {cx - 4, cy - 2}, {cx, cy + 2}, pen);
    CRenderEngine::DrawLine(painter, {cx, cy + 2}, {cx + 4, cy - 2}, pen);
    if (m_nBorderSize > 0 || m_dwBorderColor)
        PaintBorder(painter);
    else
        CRenderEngine::DrawRect(painter, m_rcItem, 1, 0xFFE1E4E8);
}

} // namespace ui
