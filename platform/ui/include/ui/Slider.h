// CSliderUI: a progress bar with a thumb the user drags; "valuechanged" goes out with wParam 9
// while the thumb moves and 14 when the drag, a wheel turn or a key press ends a change.
#pragma once

#include "ui/Progress.h"

namespace ui {

inline constexpr WPARAM kSliderDragging = 9;
inline constexpr WPARAM kSliderChanged = 14;

class CSliderUI : public CProgressUI {
public:
    CSliderUI();
    std::string GetClass() const override { return "SliderUI"; }
    void* GetInterface(std::string_view name) override;
    UINT GetControlFlags() const override;

    int GetChangeStep() const { return m_nStep; }
    void SetChangeStep(int step) { m_nStep = step < 1 ? 1 : step; }
    Size GetThumbSize() const { return m_szThumb; }
    void SetThumbSize(Size size);
    // Thumb rectangle for the present value, in client coordinates.
    Rect GetThumbRect() const;
    UINT GetThumbState() const { return m_uThumbState; }
    void SetThumbState(UINT state);
    bool IsSendMove() const { return m_bSendMove; }
    void SetCanSendMove(bool send) { m_bSendMove = send; }
    // The value a raw one becomes: clamped to the range and put on the step grid from the minimum.
    int GetRealValue(int value) const;

    void SetThumbImage(const std::string& image);
    void SetThumbHotImage(const std::string& image);
    void SetThumbPushedImage(const std::string& image);
    void SetThumbDisabledImage(const std::string& image);

    void SetEnabled(bool enabled = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void DoEvent(TEventUI& event) override;
    void PaintStatusImage(QPainter& painter) override;

protected:
    // The thin rail through the middle that a slider without skin images draws.
    Rect TrackRect() const;
    // Raw value under a point, for a thumb of the given size.
    int ValueFromPoint(Point pt, Size thumb) const;
    // Sets the value and tells the window; false when a handler removed the slider.
    bool ChangeValue(int value, WPARAM why);

    int m_nStep = 1;
    Size m_szThumb{12, 12};
    UINT m_uThumbState = 0;
    bool m_bSendMove = true;
    std::string m_sThumbImage;
    std::string m_sThumbHotImage;
    std::string m_sThumbPushedImage;
    std::string m_sThumbDisabledImage;
    ARGB m_dwThumbColor = 0xFFFFFFFF;
    ARGB m_dwThumbBorderColor = 0xFF2F6FEB;
};

} // namespace ui
