// Progress bar and slider: filling, thumb geometry, dragging and stepping.
#include "ui/Progress.h"

#include "ui/PaintManager.h"
#include "ui/RenderEngine.h"
#include "ui/Slider.h"

#include <QPainter>

#include <algorithm>

namespace ui {

CProgressUI::CProgressUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

// Interfaces are matched by string, one class at a time up the base chain, so a derived control
// also answers to the names of its bases. The pointer comes back as void*, so the caller must cast
// it to the class that belongs to the name it asked for.
void* CProgressUI::GetInterface(std::string_view name) {
    if (name == "Progress")
        return this;
    return CLabelUI::GetInterface(name);
}

void CProgressUI::SetHorizontal(bool horizontal) {
    m_bHorizontal = horizontal;
    Invalidate();
}

// The bound set last wins: a minimum above the maximum drags the maximum up with it, so m_nMin <=
// m_nMax holds before std::clamp runs, which requires that order. With a range of 0 to 100, a new
// minimum of 150 gives 150 to 150 and a value of 150.
void CProgressUI::SetMinValue(int min) {
    m_nMin = min;
    if (m_nMax < m_nMin)
        m_nMax = m_nMin;
    m_nValue = std::clamp(m_nValue, m_nMin, m_nMax);
    Invalidate();
}

// Mirror of SetMinValue: a maximum below the minimum pulls the minimum down, then the value is
// clamped into the new range.
void CProgressUI::SetMaxValue(int max) {
    m_nMax = max;
    if (m_nMin > m_nMax)
        m_nMin = m_nMax;
    m_nValue = std::clamp(m_nValue, m_nMin, m_nMax);
    Invalidate();
}

// Out-of-range values are clamped rather than rejected, and an unchanged value costs no repaint.
// No notification is sent from here; a slider reports changes through ChangeValue.
void CProgressUI::SetValue(int value) {
    value = std::clamp(value, m_nMin, m_nMax);
    if (value == m_nValue)
        return;
    m_nValue = value;
    Invalidate();
}

void CProgressUI::SetForeColor(ARGB color) {
    m_dwForeColor = color;
    Invalidate();
}

// Each attribute takes effect at once, so "value" is clamped to the range in force at that moment.
// Apply "min" and "max" before a "value" that lies outside the current range.
void CProgressUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "hor")
        SetHorizontal(attr::ParseBool(value));
    else if (name == "min")
        SetMinValue(attr::ParseInt(value));
    else if (name == "max")
        SetMaxValue(attr::ParseInt(value));
    else if (name == "value")
        SetValue(attr::ParseInt(value));
    else if (name == "forecolor")
        SetForeColor(attr::ParseColor(value));
    else
        CLabelUI::SetAttribute(name, value);
}

// The filling grows from the left edge, or from the bottom edge when vertical. With a width of
// 200, a range of 10 to 60 and a value of 35, part is 25 of a span of 50, so 100 pixels are
// filled. An empty range gives an empty rectangle instead of a division by zero.
Rect CProgressUI::FilledRect() const {
    Rect rc = m_rcItem;
    // Widened before subtracting, because the distance between two int bounds may not fit in an
    // int. It also keeps the later multiplication by the pixel size in 64 bits.
    long long span = static_cast<long long>(m_nMax) - m_nMin;
    long long part = span > 0 ? static_cast<long long>(m_nValue) - m_nMin : 0;
    if (m_bHorizontal)
        rc.right = rc.left + (span > 0 ? static_cast<int>(rc.GetWidth() * part / span) : 0);
    else
        rc.top = rc.bottom - (span > 0 ? static_cast<int>(rc.GetHeight() * part / span) : 0);
    return rc;
}

void CProgressUI::PaintStatusImage(QPainter& painter) {
    Rect filled = FilledRect();
    if (filled.IsEmpty())
        return;
    if (!m_sForeImage.empty()) {
        // The fore image covers the whole control; only the filled part of it shows.
        painter.save();
        // Intersecting keeps any clip already set on the painter, and the restore below removes
        // this one before anything else is drawn.
        painter.setClipRect(QRect(filled.left, filled.top, filled.GetWidth(), filled.GetHeight()),
                            Qt::IntersectClip);
        bool drawn = DrawImage(painter, m_sForeImage);
        painter.restore();
        if (drawn)
            return;
    }
    // A zero alpha byte means no colour filling. This branch also serves as the fallback when the
    // fore image could not be drawn.
    if (m_dwForeColor >> 24) {
        if (m_cxyBorderRound.cx > 0)
            CRenderEngine::FillRoundRect(painter, filled, m_cxyBorderRound.cx, m_cxyBorderRound.cy,
                                         m_dwForeColor);
        else
            CRenderEngine::DrawColor(painter, filled, m_dwForeColor);
    }
}

// ---- Slider ----

CSliderUI::CSliderUI() {
    m_uTextStyle = DT_SINGLELINE | DT_CENTER;
    m_dwForeColor = 0xFF2F6FEB;
    m_dwBackColor = 0;
}

void* CSliderUI::GetInterface(std::string_view name) {
    if (name == "Slider")
        return this;
    return CProgressUI::GetInterface(name);
}

UINT CSliderUI::GetControlFlags() const {
    return IsEnabled() ? UINT(UIFLAG_SETCURSOR) : 0u;
}

void CSliderUI::SetThumbSize(Size size) {
    m_szThumb = size;
    Invalidate();
}

void CSliderUI::SetThumbState(UINT state) {
    m_uThumbState = state;
    Invalidate();
}

// Disabling overwrites the whole thumb state, so hot and captured are dropped and a drag in
// progress stops following the pointer. Enabling clears just the disabled bit.
void CSliderUI::SetEnabled(bool enabled) {
    CProgressUI::SetEnabled(enabled);
    if (IsEnabled())
        m_uThumbState &= ~UISTATE_DISABLED;
    else
        m_uThumbState = UISTATE_DISABLED;
}

// The thumb travels over the control's length minus its own, so it stays inside at both ends. With
// a width of 110, a thumb of 10 and a range of 0 to 10, value 4 puts the left edge at 100 * 4 / 10
// = 40. Vertical sliders have their minimum at the bottom. The rectangle is computed afresh from
// the value on each call, so there is no stored position to keep in step.
Rect CSliderUI::GetThumbRect() const {
    long long span = static_cast<long long>(m_nMax) - m_nMin;
    long long part = static_cast<long long>(m_nValue) - m_nMin;
    if (m_bHorizontal) {
        int travel = m_rcItem.GetWidth() - m_szThumb.cx;
        int left = m_rcItem.left + (span > 0 ? static_cast<int>(travel * part / span) : 0);
        int top = (m_rcItem.top + m_rcItem.bottom - m_szThumb.cy) / 2;
        return {left, top, left + m_szThumb.cx, top + m_szThumb.cy};
    }
    int travel = m_rcItem.GetHeight() - m_szThumb.cy;
    int top = m_rcItem.bottom - m_szThumb.cy - (span > 0 ? static_cast<int>(travel * part / span) : 0);
    int left = (m_rcItem.left + m_rcItem.right - m_szThumb.cx) / 2;
    return {left, top, left + m_szThumb.cx, top + m_szThumb.cy};
}

// Snaps to the nearest step counted from the minimum, not from zero. With a range of 0 to 10 and a
// step of 4, value 5 gives (5 + 2) / 4 * 4 = 4. Value 10 would snap to 12 and is capped at 10, so
// the maximum can be reached even when it is not a whole number of steps away.
int CSliderUI::GetRealValue(int value) const {
    value = std::clamp(value, m_nMin, m_nMax);
    if (m_nStep <= 1)
        return value;
    long long off = static_cast<long long>(value) - m_nMin;
    long long snapped = (off + m_nStep / 2) / m_nStep * m_nStep;
    return static_cast<int>(std::min<long long>(m_nMin + snapped, m_nMax));
}

// Inverse of GetThumbRect: the pointer is taken as the thumb's centre and the result is rounded to
// the nearest value. With a width of 110, a thumb of 10 and a range of 0 to 10, a pointer 48
// pixels from the left gives x = 43 and (430 + 50) / 100 = 4. Step snapping is left to
// GetRealValue.
int CSliderUI::ValueFromPoint(Point pt, Size thumb) const {
    long long span = static_cast<long long>(m_nMax) - m_nMin;
    if (m_bHorizontal) {
        int travel = m_rcItem.GetWidth() - thumb.cx;
        // Without room to travel, the minimum is returned, which also avoids dividing by zero.
        if (travel <= 0)
            return m_nMin;
        int x = std::clamp(pt.x - m_rcItem.left - thumb.cx / 2, 0, travel);
        return m_nMin + static_cast<int>((span * x + travel / 2) / travel);
    }
    int travel = m_rcItem.GetHeight() - thumb.cy;
    if (travel <= 0)
        return m_nMin;
    int y = std::clamp(m_rcItem.bottom - thumb.cy / 2 - pt.y, 0, travel);
    return m_nMin + static_cast<int>((span * y + travel / 2) / travel);
}

// Snaps and stores the value, then notifies the window. A false result means the slider was
// destroyed during the notification, and the caller must not touch any member afterwards. With
// kSliderChanged the notification goes out even if the value stayed the same, for example on a
// wheel step at the maximum.
bool CSliderUI::ChangeValue(int value, WPARAM why) {
    value = GetRealValue(value);
    bool changed = value != m_nValue;
    SetValue(value);
    // A drag that ends where it started still ends: the window learns the final value.
    if (!m_pManager || (!changed && why == kSliderDragging))
        return true;
    // Taken before the notification, because a handler may delete this control; afterwards only
    // the local token can tell whether it still exists.
    auto life = LifeToken();
    m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED, why);
    return !life.expired();
}

void CSliderUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
        if (!IsEnabled())
            return;
        // A press on the thumb itself leaves the value alone. When the press moves the thumb, a
        // failed ChangeValue must return at once, since the Invalidate below would use a destroyed
        // object.
        m_uThumbState |= UISTATE_CAPTURED;
        // A press beside the thumb moves it there at once; the drag goes on from there.
        if (!GetThumbRect().Contains(event.ptMouse))
            if (!ChangeValue(ValueFromPoint(event.ptMouse, m_szThumb), kSliderDragging))
                return;
        Invalidate();
        return;
    case UIEVENT_MOUSEMOVE:
        // While captured, moves change the value and skip the hover test. With m_bSendMove off,
        // the value and thumb still follow the pointer, but the window hears nothing of these
        // moves until the button is released.
        if (m_uThumbState & UISTATE_CAPTURED) {
            if (m_bSendMove)
                ChangeValue(ValueFromPoint(event.ptMouse, m_szThumb), kSliderDragging);
            else
                SetValue(GetRealValue(ValueFromPoint(event.ptMouse, m_szThumb)));
            return;
        }
        if (IsEnabled()) {
            bool hot = GetThumbRect().Contains(event.ptMouse);
            // The state is set only when the pointer enters or leaves the thumb, so moves within
            // the same area cause no repaint.
            if (hot != bool(m_uThumbState & UISTATE_HOT))
                SetThumbState(hot ? (m_uThumbState | UISTATE_HOT) : (m_uThumbState & ~UISTATE_HOT));
        }
        return;
    case UIEVENT_BUTTONUP:
        if (m_uThumbState & UISTATE_CAPTURED) {
            // The capture flag is cleared and the repaint requested before ChangeValue, because
            // its handler may destroy the slider. Nothing is touched after the call.
            m_uThumbState &= ~UISTATE_CAPTURED;
            Invalidate();
            ChangeValue(ValueFromPoint(event.ptMouse, m_szThumb), kSliderChanged);
        }
        return;
    case UIEVENT_MOUSELEAVE:
        if (m_uThumbState & UISTATE_HOT)
            SetThumbState(m_uThumbState & ~UISTATE_HOT);
        return;
    case UIEVENT_SCROLLWHEEL:
        if (!IsEnabled())
            return;
        // A low word of 0 steps up and anything else steps down. ChangeValue brings the result
        // back into range.
        ChangeValue(m_nValue + (LoWord(event.wParam) == 0 ? m_nStep : -m_nStep), kSliderChanged);
        return;
    case UIEVENT_KEYDOWN:
        // Keys on a disabled slider, like keys not handled here, go on to the base class, whereas
        // presses and wheel events on a disabled slider stop here.
        if (!IsEnabled())
            break;
        switch (event.chKey) {
        case VK_LEFT:
        case VK_DOWN:
            ChangeValue(m_nValue - m_nStep, kSliderChanged);
            return;
        case VK_RIGHT:
        case VK_UP:
            ChangeValue(m_nValue + m_nStep, kSliderChanged);
            return;
        case VK_HOME:
            ChangeValue(m_nMin, kSliderChanged);
            return;
        case VK_END:
            ChangeValue(m_nMax, kSliderChanged);
            return;
        default:
            break;
        }
        break;
    case UIEVENT_SETCURSOR:
        if (m_pManager)
            m_pManager->SetCursor(m_nCursor ? m_nCursor : UICURSOR_HAND);
        return;
    default:
        break;
    }
    CProgressUI::DoEvent(event);
}

void CSliderUI::SetThumbImage(const std::string& image) {
    m_sThumbImage = image;
    Invalidate();
}
void CSliderUI::SetThumbHotImage(const std::string& image) {
    m_sThumbHotImage = image;
    Invalidate();
}
void CSliderUI::SetThumbPushedImage(const std::string& image) {
    m_sThumbPushedImage = image;
    Invalidate();
}
void CSliderUI::SetThumbDisabledImage(const std::string& image) {
    m_sThumbDisabledImage = image;
    Invalidate();
}

void CSliderUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "step")
        SetChangeStep(attr::ParseInt(value));
    else if (name == "thumbsize")
        SetThumbSize(attr::ParseSize(value));
    else if (name == "thumbimage")
        SetThumbImage(value);
    else if (name == "thumbhotimage")
        SetThumbHotImage(value);
    else if (name == "thumbpushedimage")
        SetThumbPushedImage(value);
    else if (name == "thumbdisabledimage")
        SetThumbDisabledImage(value);
    else if (name == "thumbcolor")
        m_dwThumbColor = attr::ParseColor(value);
    else if (name == "sendmove")
        SetCanSendMove(attr::ParseBool(value));
    else
        CProgressUI::SetAttribute(name, value);
}

// The rail is 4 pixels thick and inset by half a thumb at each end, so its ends meet the thumb's
// centre at the minimum and maximum.
Rect CSliderUI::TrackRect() const {
    if (m_bHorizontal) {
        int mid = (m_rcItem.top + m_rcItem.bottom) / 2;
        return {m_rcItem.left + m_szThumb.cx / 2, mid - 2, m_rcItem.right - m_szThumb.cx / 2, mid + 2};
    }
    int mid = (m_rcItem.left + m_rcItem.right) / 2;
    return {mid - 2, m_rcItem.top + m_szThumb.cy / 2, mid + 2, m_rcItem.bottom - m_szThumb.cy / 2};
}

void CSliderUI::PaintStatusImage(QPainter& painter) {
    if (!m_sForeImage.empty() || !m_sBkImage.empty()) {
        // A skin that draws its own rail gets the progress bar's filling over the whole control.
        CProgressUI::PaintStatusImage(painter);
    } else {
        // Without images the rail is a thin bar through the middle; only the rail up to the
        // thumb's centre is filled, so the filling never grows to the control's full height.
        Rect track = TrackRect();
        CRenderEngine::FillRoundRect(painter, track, 2, 2, 0xFFE1E4E8);
        Rect thumb = GetThumbRect();
        Rect filled = track;
        if (m_bHorizontal)
            filled.right = std::clamp((thumb.left + thumb.right) / 2, track.left, track.right);
        else
            filled.top = std::clamp((thumb.top + thumb.bottom) / 2, track.top, track.bottom);
        if ((m_dwForeColor >> 24) && !filled.IsEmpty())
            CRenderEngine::FillRoundRect(painter, filled, 2, 2, m_dwForeColor);
    }

    Rect thumb = GetThumbRect();
    // The captured image takes precedence over the hot one, and disabled over both. A state
    // without its own image falls through to the next one that applies, and finally to the normal
    // image.
    const std::string* image = &m_sThumbImage;
    if ((m_uThumbState & UISTATE_DISABLED) && !m_sThumbDisabledImage.empty())
        image = &m_sThumbDisabledImage;
    else if ((m_uThumbState & UISTATE_CAPTURED) && !m_sThumbPushedImage.empty())
        image = &m_sThumbPushedImage;
    else if ((m_uThumbState & UISTATE_HOT) && !m_sThumbHotImage.empty())
        image = &m_sThumbHotImage;
    // With no image, or one that fails to draw, the thumb is painted as an ellipse instead.
    if (!image->empty() && CRenderEngine::DrawImageString(painter, m_pManager, thumb, *image))
        return;
    ARGB border = (m_uThumbState & UISTATE_DISABLED) ? 0xFFB0B8C0 : m_dwThumbBorderColor;
    CRenderEngine::DrawEllipse(painter, thumb.Deflate({1, 1, 1, 1}), m_dwThumbColor, border);
}

} // namespace ui
