// CLabelUI: a control that shows one text with a font index, colours, alignment, padding and
// optional ellipsis at the end ("endellipsis") or in the middle, for paths ("pathellipsis").
#pragma once

#include "ui/Control.h"
#include "ui/RenderEngine.h"

namespace ui {

class CLabelUI : public CControlUI {
public:
    CLabelUI();
    std::string GetClass() const override { return "LabelUI"; }
    void* GetInterface(std::string_view name) override;

    UINT GetTextStyle() const { return m_uTextStyle; }
    void SetTextStyle(UINT style);
    ARGB GetTextColor() const { return m_dwTextColor; }
    void SetTextColor(ARGB color);
    ARGB GetDisabledTextColor() const { return m_dwDisabledTextColor; }
    void SetDisabledTextColor(ARGB color);
    int GetFont() const { return m_iFont; }
    void SetFont(int index);
    const Rect& GetTextPadding() const { return m_rcTextPadding; }
    void SetTextPadding(Rect rc);
    bool IsAutoCalcWidth() const { return m_bAutoCalcWidth; }
    void SetAutoCalcWidth(bool autoWidth) { m_bAutoCalcWidth = autoWidth; }

    Size EstimateSize(Size available) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintText(QPainter& painter) override;

protected:
    // Colour and font used for the text in the control's present state.
    virtual ARGB CurrentTextColor() const;
    void DrawTextIn(QPainter& painter, ARGB color);

    UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    ARGB m_dwTextColor = 0;
    ARGB m_dwDisabledTextColor = 0;
    int m_iFont = -1;
    Rect m_rcTextPadding;
    bool m_bAutoCalcWidth = false;
    TextLayoutCache m_textCache;
};

} // namespace ui
