// Button: state tracking from pointer events, state images and "click".
#include "ui/Button.h"

#include "ui/PaintManager.h"

namespace ui {

// Turns pointer and key events into state bits and a click, and chooses colours and images from
// those bits. A press inside sets pushed and captured, moves switch pushed on and off while
// captured, and a release inside calls Activate, which sends the click. The colour and image
// methods read the same bits at paint time, so an event handler has just to change them and
// invalidate. Disabling the button clears the bits.
CButtonUI::CButtonUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

void* CButtonUI::GetInterface(std::string_view name) {
    if (name == "Button")
        return this;
    return CLabelUI::GetInterface(name);
}

// Both the keys and the mouse release end up here. The base class may refuse, and then no click is
// sent; without a manager the call still answers true.
bool CButtonUI::Activate() {
    if (!CControlUI::Activate())
        return false;
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

// Dropping the captured bit as well means that a press begun before the button was disabled ends
// without a click. The state is asked again through IsEnabled rather than taken from the argument.
void CButtonUI::SetEnabled(bool enabled) {
    CControlUI::SetEnabled(enabled);
    if (!IsEnabled())
        m_uButtonState = 0;
}

void CButtonUI::DoEvent(TEventUI& event) {
    // A button closed to the mouse passes pointer events to its parent, so they act on what lies
    // behind it. Other events, such as keys, still reach the switch below.
    if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
        if (m_pParent)
            m_pParent->DoEvent(event);
        else
            CLabelUI::DoEvent(event);
        return;
    }
    switch (event.Type) {
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
        CLabelUI::DoEvent(event);
        return;
    case UIEVENT_KEYDOWN:
        if (event.chKey == VK_SPACE || event.chKey == VK_RETURN) {
            // Nothing of the button is touched after this, as the click handler may have removed
            // it.
            Activate();
            return;
        }
        break;
    case UIEVENT_BUTTONDOWN:
    // A double click counts as a press, so the second of two quick clicks also activates on
    // release.
    case UIEVENT_DBLCLICK:
        if (IsEnabled() && m_rcItem.Contains(event.ptMouse)) {
            m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE:
        // Captured lasts until the release, while pushed follows the pointer: dragging out lifts
        // the button and dragging back pushes it again.
        if (m_uButtonState & UISTATE_CAPTURED) {
            if (m_rcItem.Contains(event.ptMouse))
                m_uButtonState |= UISTATE_PUSHED;
            else
                m_uButtonState &= ~UISTATE_PUSHED;
            Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        if (m_uButtonState & UISTATE_CAPTURED) {
            // Press inside, drag out, release: captured was set but inside is false, so the bits
            // are cleared and no click follows.
            bool inside = m_rcItem.Contains(event.ptMouse);
            m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
            Invalidate();
            // Last: the click handler may remove this button.
            if (inside)
                Activate();
        }
        return;
    case UIEVENT_MOUSEENTER:
        // A disabled button does not turn hot, and SetEnabled has already cleared the bit for the
        // leave case.
        if (IsEnabled()) {
            m_uButtonState |= UISTATE_HOT;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSELEAVE:
        if (IsEnabled()) {
            m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
        }
        return;
    case UIEVENT_SETCURSOR:
        if (m_pManager)
            m_pManager->SetCursor(m_nCursor ? m_nCursor : UICURSOR_HAND);
        return;
    default:
        break;
    }
    CLabelUI::DoEvent(event);
}

// The four images with setters repaint at once. The colours, the hot fore image and the focused
// image are just stored and show at the next paint.
void CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "normalimage")
        SetNormalImage(value);
    else if (name == "hotimage")
        SetHotImage(value);
    else if (name == "hotforeimage")
        m_sHotForeImage = value;
    else if (name == "pushedimage")
        SetPushedImage(value);
    else if (name == "focusedimage")
        m_sFocusedImage = value;
    else if (name == "disabledimage")
        SetDisabledImage(value);
    else if (name == "hottextcolor")
        m_dwHotTextColor = attr::ParseColor(value);
    else if (name == "pushedtextcolor")
        m_dwPushedTextColor = attr::ParseColor(value);
    else if (name == "focusedtextcolor")
        m_dwFocusedTextColor = attr::ParseColor(value);
    else if (name == "hotbkcolor")
        m_dwHotBkColor = attr::ParseColor(value);
    else if (name == "pushedbkcolor")
        m_dwPushedBkColor = attr::ParseColor(value);
    else if (name == "disabledbkcolor")
        m_dwDisabledBkColor = attr::ParseColor(value);
    else
        CLabelUI::SetAttribute(name, value);
}

void CButtonUI::SetNormalImage(const std::string& image) {
    m_sNormalImage = image;
    Invalidate();
}
void CButtonUI::SetHotImage(const std::string& image) {
    m_sHotImage = image;
    Invalidate();
}
void CButtonUI::SetPushedImage(const std::string& image) {
    m_sPushedImage = image;
    Invalidate();
}
void CButtonUI::SetDisabledImage(const std::string& image) {
    m_sDisabledImage = image;
    Invalidate();
}

// A colour of 0 means not set and lets the next state speak: a button both pushed and hot, with no
// pushed colour, takes the hot one. Disabled buttons go straight to the label's colour.
ARGB CButtonUI::CurrentTextColor() const {
    if (IsEnabled()) {
        if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor)
            return m_dwPushedTextColor;
        if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor)
            return m_dwHotTextColor;
        if (IsFocused() && m_dwFocusedTextColor)
            return m_dwFocusedTextColor;
    }
    return CLabelUI::CurrentTextColor();
}

ARGB CButtonUI::CurrentBkColor() const {
    if (!IsEnabled() && m_dwDisabledBkColor)
        return m_dwDisabledBkColor;
    if (IsEnabled() && (m_uButtonState & UISTATE_PUSHED) && m_dwPushedBkColor)
        return m_dwPushedBkColor;
    if (IsEnabled() && (m_uButtonState & UISTATE_HOT) && m_dwHotBkColor)
        return m_dwHotBkColor;
    return CLabelUI::CurrentBkColor();
}

void CButtonUI::PaintStatusImage(QPainter& painter) {
    // The most specific state image wins; a missing one falls back to the normal image.
    if (!IsEnabled()) {
        // A failed draw falls through to the normal image, just as an unset name does. Unlike the
        // colours, a pushed button without a pushed image does not try the hot one.
        if (!m_sDisabledImage.empty() && DrawImage(painter, m_sDisabledImage))
            return;
    } else if (m_uButtonState & UISTATE_PUSHED) {
        if (!m_sPushedImage.empty() && DrawImage(painter, m_sPushedImage))
            return;
    } else if (m_uButtonState & UISTATE_HOT) {
        if (!m_sHotImage.empty() && DrawImage(painter, m_sHotImage)) {
            // The hot fore image stands in for the ordinary one, which the return below skips.
            if (!m_sHotForeImage.empty())
                DrawImage(painter, m_sHotForeImage);
            return;
        }
    } else if (IsFocused()) {
        if (!m_sFocusedImage.empty() && DrawImage(painter, m_sFocusedImage))
            return;
    }
    if (!m_sNormalImage.empty())
        DrawImage(painter, m_sNormalImage);
    if (!m_sForeImage.empty())
        DrawImage(painter, m_sForeImage);
}

} // namespace ui
