// CProgressUI: a bar that fills from its minimum to its value, horizontally or vertically, with a
// fore colour or a fore image cut to the filled part.
#pragma once

#include "ui/Label.h"

namespace ui {

class CProgressUI : public CLabelUI {
public:
    CProgressUI();
    std::string GetClass() const override { return "ProgressUI"; }
    void* GetInterface(std::string_view name) override;

    bool IsHorizontal() const { return m_bHorizontal; }
    void SetHorizontal(bool horizontal = true);
    int GetMinValue() const { return m_nMin; }
    void SetMinValue(int min);
    int GetMaxValue() const { return m_nMax; }
    void SetMaxValue(int max);
    int GetValue() const { return m_nValue; }
    // Clamped to the range.
    virtual void SetValue(int value);
    ARGB GetForeColor() const { return m_dwForeColor; }
    void SetForeColor(ARGB color);

    void SetAttribute(const std::string& name, const std::string& value) override;
    // A bar keeps the skin's width whatever it shows over itself.
    bool IsSizedToText() const override { return false; }
    void PaintStatusImage(QPainter& painter) override;

protected:
    // The part of the control the value fills.
    Rect FilledRect() const;

    bool m_bHorizontal = true;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
    ARGB m_dwForeColor = 0xFF2F6FEB;
};

} // namespace ui
