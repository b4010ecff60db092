// Label: one text in the control's rectangle.
#include "ui/Label.h"

#include "ui/PaintManager.h"
#include "ui/RenderEngine.h"

namespace ui {

CLabelUI::CLabelUI() = default;

void* CLabelUI::GetInterface(std::string_view name) {
    if (name == "Label")
        return this;
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextStyle(UINT style) {
    m_uTextStyle = style;
    Invalidate();
}
void CLabelUI::SetTextColor(ARGB color) {
    m_dwTextColor = color;
    Invalidate();
}
void CLabelUI::SetDisabledTextColor(ARGB color) {
    m_dwDisabledTextColor = color;
    Invalidate();
}
void CLabelUI::SetFont(int index) {
    m_iFont = index;
    Invalidate();
}
void CLabelUI::SetTextPadding(Rect rc) {
    m_rcTextPadding = rc;
    Invalidate();
}

Size CLabelUI::EstimateSize(Size available) {
    if (m_bAutoCalcWidth && m_pManager) {
        int w = CRenderEngine::MeasureTextWidth(m_pManager->GetFont(m_iFont), m_sText) +
                m_rcTextPadding.left + m_rcTextPadding.right;
        return {w, m_cxyFixed.cy};
    }
    return CControlUI::EstimateSize(available);
}

void CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
    auto alignBits = [this](UINT clear, UINT set) { m_uTextStyle = (m_uTextStyle & ~clear) | set; };
    if (name == "align") {
        if (value.find("left") != std::string::npos)
            alignBits(DT_CENTER | DT_RIGHT, DT_LEFT);
        if (value.find("center") != std::string::npos)
            alignBits(DT_RIGHT, DT_CENTER);
        if (value.find("right") != std::string::npos)
            alignBits(DT_CENTER, DT_RIGHT);
    } else if (name == "valign") {
        if (value.find("top") != std::string::npos)
            alignBits(DT_VCENTER | DT_BOTTOM, DT_TOP);
        if (value.find("vcenter") != std::string::npos)
            alignBits(DT_BOTTOM, DT_VCENTER);
        if (value.find("bottom") != std::string::npos)
            alignBits(DT_VCENTER, DT_BOTTOM);
    } else if (name == "endellipsis") {
        alignBits(DT_END_ELLIPSIS, attr::ParseBool(value) ? UINT(DT_END_ELLIPSIS) : UINT(0));
    } else if (name == "pathellipsis") {
        alignBits(DT_PATH_ELLIPSIS, attr::ParseBool(value) ? UINT(DT_PATH_ELLIPSIS) : UINT(0));
    } else if (name == "wordbreak" || name == "multiline") {
        bool on = attr::ParseBool(value);
        alignBits(DT_WORDBREAK | DT_SINGLELINE, on ? UINT(DT_WORDBREAK) : UINT(DT_SINGLELINE));
    } else if (name == "font") {
        SetFont(attr::ParseInt(value));
    } else if (name == "textcolor") {
        SetTextColor(attr::ParseColor(value));
    } else if (name == "disabledtextcolor") {
        SetDisabledTextColor(attr::ParseColor(value));
    } else if (name == "textpadding") {
        SetTextPadding(attr::ParseRect(value));
    } else if (name == "autocalcwidth") {
        SetAutoCalcWidth(attr::ParseBool(value));
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

ARGB CLabelUI::CurrentTextColor() const {
    if (!IsEnabled() && m_dwDisabledTextColor)
        return m_dwDisabledTextColor;
    return m_dwTextColor ? m_dwTextColor : 0xFF000000;
}

void CLabelUI::DrawTextIn(QPainter& painter, ARGB color) {
    if (m_sText.empty() || !m_pManager)
        return;
    Rect rc = m_rcItem.Deflate(m_rcTextPadding);
    CRenderEngine::DrawText(painter, rc, m_sText, color, m_pManager->GetFont(m_iFont), m_uTextStyle,
                            &m_textCache, m_pManager->GetFontKey(m_iFont));
}

void CLabelUI::PaintText(QPainter& painter) {
    DrawTextIn(painter, CurrentTextColor());
}

} // namespace ui
