// CSliderExUI: a slider with a second thumb, so that one track carries two values (the two ends of
// a range, for example). Optional limits keep every dragged value between them; each thumb has its
// own images and its own enabled state. "valuechanged" goes out with kSliderChanged at the end of a
// drag and, when asked for, with kSliderDragging while a thumb moves.
#pragma once

#include "ui/Slider.h"

namespace ui {

class CSliderExUI : public CSliderUI {
public:
    CSliderExUI();
    std::string GetClass() const override { return "SliderExUI"; }
    void* GetInterface(std::string_view name) override;
    void SetEnabled(bool enabled = true) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintStatusImage(QPainter& painter) override;

    // The second thumb's value, clamped to the range.
    void SetValue1(int value);
    int GetValue1() const { return m_nValue1; }
    // The first thumb's value, clamped to the range, without a repaint.
    void SetFirstValueSilent(int value);
    int GetFirstValue() const { return m_nValue; }
    // Switches the limits on for each bound that lies inside the range.
    void SetValueRange(int upper, int lower);
    bool HasLimits() const { return m_bLimits; }
    int GetUpperLimit() const { return m_nUpperLimit; }
    int GetLowerLimit() const { return m_nLowerLimit; }
    // A value kept between the limits when they are on.
    int ClampToLimits(int value) const;
    void SetNotifyWhileDragging(int notify) { m_nNotifyWhileDragging = notify; }

    Size GetThumb1Size() const { return m_szThumb1; }
    void SetThumb1Size(int width, int height);
    void SetThumb1Image(const std::string& image);
    void SetThumb1HotImage(const std::string& image);
    void SetThumb1PushedImage(const std::string& image);
    void SetThumb1DisabledImage(const std::string& image);
    UINT GetThumb1State() const { return m_uThumb1State; }
    void SetThumb1State(UINT state);
    const std::string& GetThumb1Image() const { return m_sThumb1Image; }
    const std::string& GetThumbDisabledImage() const { return m_sThumbDisabledImage; }

    // The second thumb's rectangle for its present value. A range of one value puts the thumb at
    // the start of the track.
    Rect GetThumb1Rect() const;
    // The value under a point for a thumb of the given size; the minimum when the range or the
    // track leaves nothing to divide by.
    int ValueFromPoint(Point pt, Size thumb) const;

private:
    // Draws one thumb by its state; an image that cannot be drawn is forgotten.
    void PaintThumb(QPainter& painter, const Rect& rc, UINT state, std::string& normal, std::string& hot,
                    std::string& pushed, std::string& disabled);
    // Sends "valuechanged"; false when a handler removed the slider.
    bool Tell(WPARAM why);

    Size m_szThumb1{10, 10};
    UINT m_uThumb1State = 0;
    std::string m_sThumb1Image;
    std::string m_sThumb1HotImage;
    std::string m_sThumb1PushedImage;
    std::string m_sThumb1DisabledImage;
    int m_nValue1 = 0;
    int m_nUpperLimit = 0;
    int m_nLowerLimit = 0;
    bool m_bLimits = false;
    int m_nNotifyWhileDragging = 0;
};

} // namespace ui
