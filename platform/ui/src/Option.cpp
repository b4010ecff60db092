// Option: selected state, groups and "selectchanged".
#include "ui/Option.h"

#include "ui/PaintManager.h"
#include "ui/RenderEngine.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ui {

// Adds a selected state to the button; selecting one member of a named group clears the others.
// The group lists live in the paint manager, so SetManager, SetGroup and the destructor keep
// membership in step with the manager and the group name. Activate turns a click into a call of
// Selected, which clears the other members before it reports its own change. The check box reuses
// all this and draws its own box when it has no pictures.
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
    // Leave the group while m_pManager still points to the old manager; the base call below
    // replaces it.
    if (m_pManager && m_pManager != manager && !m_sGroupName.empty())
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    CButtonUI::SetManager(manager, parent, init);
    // A group named before the option had a manager is joined here. AddOptionGroup ignores a
    // control it already holds, so repeated calls do no harm.
    if (init && m_pManager && !m_sGroupName.empty())
        m_pManager->AddOptionGroup(m_sGroupName, this);
}

void COptionUI::SetGroup(const std::string& group) {
    if (group == m_sGroupName)
        return;
    if (m_pManager && !m_sGroupName.empty())
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    m_sGroupName = group;
    if (m_pManager && !m_sGroupName.empty())
        m_pManager->AddOptionGroup(m_sGroupName, this);
    Selected(m_bSelected, false);
}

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
                    // Nested calls pass false and so do not walk the group themselves; with
                    // sendNotify set, a member that was selected reports its own change before
                    // this one does.
                    if (option && option != this)
                        option->Selected(false, sendNotify);
                }
            }
        }
        if (sendNotify) {
            // A handler may delete this option; the token, taken before the call, tells whether
            // members can still be touched.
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
    // A grouped option can't be switched off by clicking it again; one without a group toggles.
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
    // Unlike the background colour below, the selected text colour is dropped while the option is
    // disabled, so the button's choice shows.
    if (m_bSelected && m_dwSelectedTextColor && IsEnabled())
        return m_dwSelectedTextColor;
    return CButtonUI::CurrentTextColor();
}

ARGB COptionUI::CurrentBkColor() const {
    if (m_bSelected && m_dwSelectedBkColor)
        return m_dwSelectedBkColor;
    return CButtonUI::CurrentBkColor();
}

void COptionUI::PaintStatusImage(QPainter& painter) {
    if (m_bSelected) {
        // Each picture counts only if DrawImage succeeds; otherwise the next one is tried, ending
        // with the button's own painting.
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

Rect CCheckBoxUI::BoxRect() const {
    // In a 100 by 30 control at the origin with text, the side is 16 and the box spans 0 to 16
    // across and 7 to 23 down; without text it is centred, from 42 to 58.
    int side = std::min({16, m_rcItem.GetWidth(), m_rcItem.GetHeight()});
    int top = (m_rcItem.top + m_rcItem.bottom - side) / 2;
    int left = m_sText.empty() ? (m_rcItem.left + m_rcItem.right - side) / 2 : m_rcItem.left;
    return {left, top, left + side, top + side};
}

void CCheckBoxUI::PaintStatusImage(QPainter& painter) {
    if (HasOwnImages()) {
        COptionUI::PaintStatusImage(painter);
        return;
    }
    Rect box = BoxRect();
    if (box.IsEmpty())
        return;
    bool enabled = IsEnabled();
    if (m_bSelected) {
        CRenderEngine::FillRoundRect(painter, box, 6, 6, enabled ? 0xFF2F6FEB : 0xFFB4BAC2);
        // The tick, as check.svg draws it.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(Qt::white, std::max(1.5, box.GetWidth() / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Points are fractions of the box side, so the tick scales with small boxes: at side 16 it
        // starts 4 right and 8.32 down.
        double x = box.left, y = box.top, s = box.GetWidth();
        QPainterPath tick;
        tick.moveTo(x + s * 0.25, y + s * 0.52);
        tick.lineTo(x + s * 0.43, y + s * 0.70);
        tick.lineTo(x + s * 0.76, y + s * 0.33);
        painter.drawPath(tick);
        painter.restore();
        return;
    }
    CRenderEngine::FillRoundRect(painter, box, 6, 6, 0xFFFFFFFF);
    ARGB border = !enabled ? 0xFFE1E4E8 : (m_uButtonState & UISTATE_HOT) ? 0xFF2F6FEB : 0xFFC9CED6;
    CRenderEngine::DrawRoundRect(painter, box, 1, 6, 6, border);
}

// A box of 16 and a gap of 8 move the text 24 to the right; with own pictures or no text the
// inherited insets stand.
Rect CCheckBoxUI::GetTextInsets() const {
    Rect insets = COptionUI::GetTextInsets();
    if (HasOwnImages() || m_sText.empty())
        return insets;
    // The text starts right of the drawn box; before the first layout the box has its full size.
    insets.left += (m_rcItem.IsEmpty() ? 16 : BoxRect().GetWidth()) + 8;
    return insets;
}

} // namespace ui
