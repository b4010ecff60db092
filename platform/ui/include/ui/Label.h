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

    // Where the text is drawn: the control less its text padding and whatever else it draws beside
    // the text (a check box's box).
    Rect GetTextRect() const { return m_rcItem.Deflate(GetTextInsets()); }
    virtual Rect GetTextInsets() const { return m_rcTextPadding; }
    // The text's box in the control's font, as it is drawn: one line's natural width, or the lines
    // wrapped to `width` for word-breaking styles. Empty without a text or a manager.
    TextExtent MeasureText(int width) const;
    // A single-line text that neither elides nor wraps asks a layout for the width it needs: as the
    // least width where the skin gives none, and above the skin's width where that is too narrow
    // (the skin's maxwidth still caps it). Texts that elide or wrap fit any width by design.
    virtual bool IsSizedToText() const;
    // The width the text needs on one line with the insets around it; 0 without a text.
    int GetTextNeededWidth() const;

    void SetText(const std::string& text) override;
    Size EstimateSize(Size available) override;
    int GetLayoutMinWidth() const override;
    // A text that wraps asks for the height of its lines at its width.
    int GetLayoutMinHeight() const override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintText(QPainter& painter) override;
    // The colour the text is drawn in, in the control's present state.
    virtual ARGB CurrentTextColor() const;

protected:
    void DrawTextIn(QPainter& painter, ARGB color);
    // The width a layout has to give for the present text (0: no demand beyond the skin's sizes).
    int WidthAskedByText() const;

    UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    ARGB m_dwTextColor = 0;
    ARGB m_dwDisabledTextColor = 0;
    int m_iFont = -1;
    Rect m_rcTextPadding;
    bool m_bAutoCalcWidth = false;
    TextLayoutCache m_textCache;
    // Layouts ask for the text's width on every pass: measured once per text and font.
    mutable std::string m_sMeasuredText;
    mutable std::uint64_t m_measuredFontKey = 0;
    mutable int m_measuredWidth = 0;
};

} // namespace ui
