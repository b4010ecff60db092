// Container button and option controls.
#include "dialogs/ContainerButton.h"

#include "ui/ControlFactory.h"
#include "ui/PaintManager.h"
#include "ui/RenderEngine.h"

using namespace ui;

// Turns mouse events into button state, clicks and selection for containers that act as one
// clickable area. DoEvent keeps hot, pushed and captured bits in buttonState_ and asks for a
// repaint; the paint methods then choose image and border from those bits. A release inside the
// area calls Activate, which sends the click, and an option then changes its selection and clears
// the others in its group through the paint manager. Handlers run inside these calls and may
// delete the control, so the order of the last steps matters. The names registered here must be
// known before a skin using them is built.
void RegisterContainerControls() {
    ControlFactory::Instance().Register<CContainerButton>("ContainerButton");
    ControlFactory::Instance().Register<CContainerOption>("ContainerOption");
}

// Answers to its own name and passes others up the chain, so an option can still be found as a
// "ContainerButton".
void* CContainerButton::GetInterface(std::string_view name) {
    if (name == "ContainerButton")
        return this;
    return CContainerUI::GetInterface(name);
}

// Nothing touches the object after the notification, because its handler may have deleted it.
bool CContainerButton::Activate() {
    if (!CControlUI::Activate())
        return false;
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

void CContainerButton::SetEnabled(bool enabled) {
    CContainerUI::SetEnabled(enabled);
    // Dropping the captured bit also cancels a press in progress: the later button-up finds no
    // capture and sends no click.
    if (!IsEnabled())
        buttonState_ = 0;
}

// Works in two stages: the first switch sends everything but the six mouse events to the
// container, the second handles those six. They do not reach CContainerUI::DoEvent, so a new mouse
// case has to be added to both switches.
void CContainerButton::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_MOUSELEAVE:
    case UIEVENT_MOUSEENTER:
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_BUTTONUP:
    case UIEVENT_SETCURSOR:
        break;
    default:
        // Double clicks, keys, focus and the rest are the container's.
        CContainerUI::DoEvent(event);
        return;
    }
    // With the mouse turned off the parent gets the event, as if this control were not there.
    if (!IsMouseEnabled()) {
        if (m_pParent)
            m_pParent->DoEvent(event);
        return;
    }
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
        if (m_rcItem.Contains(event.ptMouse) && IsEnabled()) {
            // Captured records that the press began here and lasts until release; pushed only says
            // whether the pointer is inside now.
            buttonState_ |= UISTATE_PUSHED | UISTATE_CAPTURED;
            Invalidate();
        }
        break;
    case UIEVENT_MOUSEMOVE:
        // Dragging out of the area clears pushed but keeps captured, so dragging back in shows the
        // button pushed again and a release there still clicks.
        if (buttonState_ & UISTATE_CAPTURED) {
            if (m_rcItem.Contains(event.ptMouse))
                buttonState_ |= UISTATE_PUSHED;
            else
                buttonState_ &= ~UISTATE_PUSHED;
            Invalidate();
        }
        break;
    case UIEVENT_BUTTONUP:
        if (buttonState_ & UISTATE_CAPTURED) {
            // Worked out before Activate; a release outside ends the press without a click.
            const bool inside = m_rcItem.Contains(event.ptMouse);
            buttonState_ &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
            Invalidate();
            // Last: the click handler may remove this control.
            if (inside)
                Activate();
        }
        break;
    case UIEVENT_MOUSEENTER:
        if (IsEnabled()) {
            buttonState_ |= UISTATE_HOT;
            Invalidate();
        }
        break;
    case UIEVENT_MOUSELEAVE:
        if (IsEnabled()) {
            buttonState_ &= ~UISTATE_HOT;
            Invalidate();
        }
        break;
    case UIEVENT_SETCURSOR:
        if (m_pManager)
            m_pManager->SetCursor(UICURSOR_HAND);
        break;
    default:
        break;
    }
}

void CContainerButton::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "normalimage")
        normalImage_ = value;
    else if (name == "hotimage")
        hotImage_ = value;
    else if (name == "hotforeimage")
        hotForeImage_ = value;
    else if (name == "pushedimage")
        pushedImage_ = value;
    else if (name == "focusedimage")
        focusedImage_ = value;
    else if (name == "disabledimage")
        disabledImage_ = value;
    else if (name == "hottextcolor")
        hotTextColor_ = attr::ParseColor(value);
    else if (name == "pushedtextcolor")
        pushedTextColor_ = attr::ParseColor(value);
    else if (name == "focusedtextcolor")
        focusedTextColor_ = attr::ParseColor(value);
    else if (name == "hotbordercolor")
        hotBorderColor_ = attr::ParseColor(value);
    else if (name == "pushbordercolor")
        pushedBorderColor_ = attr::ParseColor(value);
    else
        CContainerUI::SetAttribute(name, value);
    Invalidate();
}

// Returns true only if something was drawn. Clearing works on the caller's own member, so a failed
// image counts as not set from the next paint on.
bool CContainerButton::DrawStateImage(QPainter& painter, std::string& image) {
    if (image.empty())
        return false;
    if (DrawImage(painter, image))
        return true;
    image.clear();
    return false;
}

void CContainerButton::PaintStatusImage(QPainter& painter) {
    // Focus and enabled state can change without an event handled here, so both bits are brought
    // up to date at each paint.
    if (IsFocused())
        buttonState_ |= UISTATE_FOCUSED;
    else
        buttonState_ &= ~UISTATE_FOCUSED;
    if (!IsEnabled())
        buttonState_ |= UISTATE_DISABLED;
    else
        buttonState_ &= ~UISTATE_DISABLED;

    bool done = false;
    // The order is the priority: disabled, pushed, hot, then focused. A button both pushed and hot
    // takes the pushed branch, even if it has only a hot image.
    if (buttonState_ & UISTATE_DISABLED) {
        done = DrawStateImage(painter, disabledImage_);
    } else if (buttonState_ & UISTATE_PUSHED) {
        // A pushed image that was set but failed still stands for the state.
        done = !pushedImage_.empty();
        DrawStateImage(painter, pushedImage_);
    } else if (buttonState_ & UISTATE_HOT) {
        // Read before drawing, since a failed draw empties the string. With a broken hot image
        // this paint leaves out the normal image; the next one finds hotImage_ empty and draws the
        // normal image.
        done = !hotImage_.empty();
        DrawStateImage(painter, hotImage_);
        if (done && !hotForeImage_.empty()) {
            DrawStateImage(painter, hotForeImage_);
            // The hot fore image takes the place of the ordinary one, so the code below is
            // skipped.
            return;
        }
    } else if (buttonState_ & UISTATE_FOCUSED) {
        done = DrawStateImage(painter, focusedImage_);
    }
    if (!done)
        DrawStateImage(painter, normalImage_);
    if (!m_sForeImage.empty() && !DrawImage(painter, m_sForeImage))
        m_sForeImage.clear();
}

void CContainerButton::PaintBorderIn(QPainter& painter, ARGB colour) {
    // The library reads its colours from members, so they are swapped for this one call and put
    // back. The focus colour is set to 0 meanwhile.
    const ARGB savedColour = m_dwBorderColor, savedFocus = m_dwFocusBorderColor;
    m_dwBorderColor = colour;
    m_dwFocusBorderColor = 0;
    CContainerUI::PaintBorder(painter);
    m_dwBorderColor = savedColour;
    m_dwFocusBorderColor = savedFocus;
}

void CContainerButton::PaintBorder(QPainter& painter) {
    // A colour of 0 means not set, and that state then does not affect the border. If both colours
    // are set and both states hold, the hot one is drawn.
    const bool hot = (buttonState_ & UISTATE_HOT) && hotBorderColor_ != 0;
    const bool pushed = (buttonState_ & UISTATE_PUSHED) && pushedBorderColor_ != 0;
    if (hot || pushed)
        // Hot and pushed at once with only a pushed colour: the pushed colour is drawn.
        PaintBorderIn(painter, (buttonState_ & UISTATE_HOT) && hotBorderColor_ != 0 ? hotBorderColor_
                                                                                    : pushedBorderColor_);
    else
        CContainerUI::PaintBorder(painter);
}

// Leaves the group so that the manager does not keep a pointer to a deleted option.
CContainerOption::~CContainerOption() {
    if (m_pManager && !group_.empty())
        m_pManager->RemoveOptionGroup(group_, this);
}

void* CContainerOption::GetInterface(std::string_view name) {
    if (name == "ContainerOption")
        return this;
    return CContainerButton::GetInterface(name);
}

bool CContainerOption::Activate() {
    // Taken before the click is sent, because afterwards even reading a member could touch a
    // deleted object.
    auto life = LifeToken();
    if (!CContainerButton::Activate())
        return false;
    if (life.expired())
        return true; // the click handler removed this option
    // Without a group a click toggles; in a group it can only select, so clicking the selected
    // member changes nothing. The click handler runs first and still sees the old selection.
    Selected(group_.empty() ? !selected_ : true);
    return true;
}

void CContainerOption::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    CContainerButton::SetManager(manager, parent, init);
    // A group named in the skin before there was a manager is joined here.
    if (init && !group_.empty() && m_pManager) {
        m_pManager->AddOptionGroup(group_, this);
        // A skin-selected option unselects the members that joined before it.
        if (selected_) {
            // Selected returns early when the value is unchanged, so the flag is reset first to
            // make it clear the other members and send the notification.
            selected_ = false;
            Selected(true);
        }
    }
}

void CContainerOption::SetEnabled(bool enabled) {
    // Skips the button's version, which would set the state to 0 and lose the selected bit while
    // selected_ stayed true.
    CContainerUI::SetEnabled(enabled);
    if (!IsEnabled())
        buttonState_ = selected_ ? static_cast<UINT>(UISTATE_SELECTED) : 0u;
}

// The state changes before any notification, so handlers see the new value. In a group only the
// newly selected member sends one: with A selected, selecting B clears A silently and then sends
// SELECTCHANGED for B. A call with false does not walk the group, so the calls between members end
// there.
void CContainerOption::Selected(bool selected) {
    if (selected == selected_)
        return;
    selected_ = selected;
    if (selected_)
        buttonState_ |= UISTATE_SELECTED;
    else
        buttonState_ &= ~UISTATE_SELECTED;
    if (m_pManager) {
        auto life = LifeToken();
        if (group_.empty()) {
            m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
        } else if (selected_) {
            if (const auto* group = m_pManager->GetOptionGroup(group_)) {
                auto members = *group; // a handler may change the group
                for (CControlUI* other : members)
                    if (auto* option = static_cast<CContainerOption*>(other->GetInterface("ContainerOption"));
                        option && option != this)
                        option->Selected(false);
            }
            m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
        }
        // The handler may have deleted this option, and Invalidate would then use a dead object.
        if (life.expired())
            return;
    }
    Invalidate();
}

void CContainerOption::SetGroup(const std::string& group) {
    if (group == group_)
        return;
    // Leaves the old group while group_ still holds its name. Without a manager only the name is
    // stored, and SetManager joins later.
    if (m_pManager && !group_.empty())
        m_pManager->RemoveOptionGroup(group_, this);
    group_ = group;
    if (m_pManager && !group_.empty())
        m_pManager->AddOptionGroup(group_, this);
    // Selected with the value it already has changes nothing and sends nothing.
    Selected(selected_);
}

void CContainerOption::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "selected") {
        // Before the option has a manager this only records the state.
        selected_ = value == "true";
        if (selected_)
            buttonState_ |= UISTATE_SELECTED;
        else
            buttonState_ &= ~UISTATE_SELECTED;
    } else if (name == "group")
        SetGroup(value);
    else if (name == "selectedbkcolor")
        selectedBkColor_ = attr::ParseColor(value);
    else if (name == "selectedtextcolor")
        selectedTextColor_ = attr::ParseColor(value);
    else if (name == "selectedimage")
        selectedImage_ = value;
    else if (name == "selectedhotimage")
        selectedHotImage_ = value;
    else if (name == "foreimage")
        optionForeImage_ = value;
    else if (name == "selectedbordercolor")
        selectedBorderColor_ = attr::ParseColor(value);
    else {
        // The base class asks for the repaint itself, hence the return.
        CContainerButton::SetAttribute(name, value);
        return;
    }
    Invalidate();
}

void CContainerOption::PaintStatusImage(QPainter& painter) {
    buttonState_ &= ~UISTATE_PUSHED; // an option never looks pushed
    bool painted = false;
    // The selected images are tried from special to general: hot, then plain. A hot image that
    // fails leaves painted false, so the plain one is tried in the same paint.
    if ((buttonState_ & UISTATE_HOT) && selected_ && !selectedHotImage_.empty())
        painted = DrawStateImage(painter, selectedHotImage_);
    if (!painted && selected_) {
        if (!selectedImage_.empty()) {
            painted = DrawStateImage(painter, selectedImage_);
        } else if (selectedBkColor_ != 0) {
            // The fill is used only when no selected image is set. It ends the painting here,
            // without the button's images or the option's fore image.
            CRenderEngine::DrawColor(painter, m_rcItem, selectedBkColor_);
            return;
        }
    }
    if (!painted)
        CContainerButton::PaintStatusImage(painter);
    // Drawn last so that it lies over the state image. SetAttribute keeps "foreimage" in the
    // option's own member, apart from the base class's m_sForeImage.
    if (!optionForeImage_.empty())
        DrawStateImage(painter, optionForeImage_);
}

// A selected border colour goes before the hot and pushed ones; 0 leaves the choice to the button.
void CContainerOption::PaintBorder(QPainter& painter) {
    if (selected_ && selectedBorderColor_ != 0)
        PaintBorderIn(painter, selectedBorderColor_);
    else
        CContainerButton::PaintBorder(painter);
}
