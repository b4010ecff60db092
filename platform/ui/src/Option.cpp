// Option: selected state, groups and "selectchanged".
#include "ui/Option.h"

#include "ui/PaintManager.h"

namespace ui {

COptionUI::~COptionUI() {
    if (m_pManager && !m_sGroupName.empty())
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
}

void* COptionUI::GetInterface(std::string_view name) {
    if (name == "Option")
        return this;
    return CButtonUI::GetInterface(name);
}

void* CCheckBoxUI::GetInterface(std::string_view name) {
    if (name == "CheckBox")
        return this;
    return COptionUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    // Leave the old manager's group before the base class replaces m_pManager; afterwards the old
    // manager could no longer be reached from here and its group would keep a pointer to this
    // option.
    if (m_pManager && m_pManager != manager && !m_sGroupName.empty())
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    CButtonUI::SetManager(manager, parent, init);
    if (init && m_pManager && !m_sGroupName.empty())
        m_pManager->AddOptionGroup(m_sGroupName, this);
}

void COptionUI::SetGroup(const std::string& group) {
    if (group == m_sGroupName)
        return;
    // Leave the old group while m_sGroupName still names it. Without a manager the name is just
    // stored, and SetManager registers it later when called with init.
    if (m_pManager && !m_sGroupName.empty())
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    m_sGroupName = group;
    if (m_pManager && !m_sGroupName.empty())
        m_pManager->AddOptionGroup(m_sGroupName, this);
    Selected(m_bSelected, false);
}

// Sets the new state before telling the group, so this option already counts as selected when
// handlers run. With A selected in a group, selecting B sets B, then deselects A, which sends its
// own notification, and finally notifies for B. The nested calls pass false and so don't reach
// into the group again.
void COptionUI::Selected(bool selected, bool sendNotify) {
    if (m_bSelected == selected)
        return;
    m_bSelected = selected;
    if (m_bSelected)
        m_uButtonState |= UISTATE_SELECTED;
    else
        m_uButtonState &= ~UISTATE_SELECTED;
    if (m_pManager) {
        if (m_bSelected && !m_sGroupName.empty()) {
            if (const auto* group = m_pManager->GetOptionGroup(m_sGroupName)) {
                // Copy: a handler of the notifications below may change the group.
                auto members = *group;
                for (CControlUI* other : members) {
                    auto* option = static_cast<COptionUI*>(other->GetInterface("Option"));
                    if (option && option != this)
                        option->Selected(false, sendNotify);
                }
            }
        }
        if (sendNotify) {
            // A handler may destroy this option; after that even Invalidate would touch freed
            // memory.
            auto life = LifeToken();
            m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
            if (life.expired())
                return;
        }
    }
    Invalidate();
}

bool COptionUI::Activate() {
    auto life = LifeToken();
    if (!CButtonUI::Activate())
        return false;
    if (life.expired())
        return true; // the click handler removed this option
    // In a group a click can select but not deselect, so clicking the selected option changes
    // nothing. Without a group a click toggles the state.
    if (!m_sGroupName.empty())
        Selected(true);
    else
        Selected(!m_bSelected);
    return true;
}

void COptionUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "group")
        SetGroup(value);
    else if (name == "selected")
        Selected(attr::ParseBool(value), false);
    else if (name == "selectedimage")
        SetSelectedImage(value);
    else if (name == "selectedhotimage")
        m_sSelectedHotImage = value;
    else if (name == "selectedtextcolor")
        m_dwSelectedTextColor = attr::ParseColor(value);
    else if (name == "selectedbkcolor")
        m_dwSelectedBkColor = attr::ParseColor(value);
    else
        CButtonUI::SetAttribute(name, value);
}

void COptionUI::SetSelectedImage(const std::string& image) {
    m_sSelectedImage = image;
    Invalidate();
}

ARGB COptionUI::CurrentTextColor() const {
    if (m_bSelected && m_dwSelectedTextColor && IsEnabled())
        return m_dwSelectedTextColor;
    return CButtonUI::CurrentTextColor();
}

void COptionUI::PaintBkColor(QPainter& painter) {
    if (m_bSelected && m_dwSelectedBkColor) {
        // Borrows the label's painting by swapping in the selected colour, and goes past
        // CButtonUI's version. m_dwBackColor has to be put back, or the option would keep the
        // selected colour after it is deselected.
        ARGB saved = m_dwBackColor;
        m_dwBackColor = m_dwSelectedBkColor;
        CLabelUI::PaintBkColor(painter);
        m_dwBackColor = saved;
        return;
    }
    CButtonUI::PaintBkColor(painter);
}

void COptionUI::PaintStatusImage(QPainter& painter) {
    if (m_bSelected) {
        // Picks the first picture that can be drawn: hot selected, then selected, then what the
        // button would show. An empty name or a failed DrawImage moves on to the next.
        if ((m_uButtonState & UISTATE_HOT) && !m_sSelectedHotImage.empty() &&
            DrawImage(painter, m_sSelectedHotImage))
            return;
        if (!m_sSelectedImage.empty() && DrawImage(painter, m_sSelectedImage)) {
            if (!m_sForeImage.empty())
                DrawImage(painter, m_sForeImage);
            return;
        }
    }
    CButtonUI::PaintStatusImage(painter);
}

} // namespace ui
