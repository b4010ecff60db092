// Animated layout: entrance effects painted through a transformed, faded painter; padding slides.
#include "ui/AnimLayout.h"

#include "ui/PaintManager.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

namespace ui {

// Plays an entrance effect or a padding slide over a vertical layout, both driven by animations
// that run from 0 to 1. The effect stores its value in m_progress, which DoPaint turns into a
// painter shift, scale or fade, while the slide writes real padding through SetPadding and so
// moves the layout itself. At m_progress 1.0 painting is plain. Both endings go through Finished,
// which reports once neither animation is running.
CAnimLayoutUI::CAnimLayoutUI() = default;

// The animation handlers hold a plain pointer to this control, so they must go before it does.
CAnimLayoutUI::~CAnimLayoutUI() {
    StopAnimation();
}

void* CAnimLayoutUI::GetInterface(std::string_view name) {
    if (name == "AnimLayout")
        return this;
    return CVerticalLayoutUI::GetInterface(name);
}

void CAnimLayoutUI::StopAnimation() {
    // Deleting the animations drops their connections to this control.
    delete m_effectAnim.data();
    delete m_paddingAnim.data();
    // The next paint is plain. No callback follows, and an interrupted slide leaves the padding
    // where it had got to.
    m_progress = 1.0;
}

bool CAnimLayoutUI::IsAnimating() const {
    return (m_effectAnim && m_effectAnim->state() == QAbstractAnimation::Running) ||
           (m_paddingAnim && m_paddingAnim->state() == QAbstractAnimation::Running);
}

// With a 300 ms effect and a 500 ms slide started together, the first ending returns here and the
// callback runs at 500 ms.
void CAnimLayoutUI::Finished() {
    if (IsAnimating() || !m_onFinished)
        return;
    auto life = LifeToken();
    // The copy keeps the callable alive while it runs, even if the handler sets another one or
    // deletes this control.
    auto done = m_onFinished;
    done();
}

void CAnimLayoutUI::StartEffect(int effect, int durationMs) {
    delete m_effectAnim.data();
    m_effect = effect;
    m_progress = 0.0;
    auto* anim = new QVariantAnimation;
    m_effectAnim = anim;
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(std::max(1, durationMs));
    anim->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(anim, &QVariantAnimation::valueChanged, anim, [this](const QVariant& v) {
        m_progress = v.toDouble();
        Invalidate();
    });
    QObject::connect(anim, &QVariantAnimation::finished, anim, [this, anim] {
        m_progress = 1.0;
        Invalidate();
        // Deferred because the animation is still emitting its signal, and scheduled before
        // Finished because the callback may delete this control.
        anim->deleteLater();
        Finished();
    });
    anim->start();
    Invalidate();
}

void CAnimLayoutUI::SlidePadding(Rect target, int durationMs) {
    delete m_paddingAnim.data();
    Rect from = GetPadding();
    auto* anim = new QVariantAnimation;
    m_paddingAnim = anim;
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(std::max(1, durationMs));
    anim->setEasingCurve(QEasingCurve::OutCubic);
    // Rounds half away from the start in both directions: 0 to 10 at 0.25 gives 3, and 10 to 0
    // gives 7.
    auto lerp = [](int a, int b, double t) {
        return a + static_cast<int>((b - a) * t + (b >= a ? 0.5 : -0.5));
    };
    QObject::connect(anim, &QVariantAnimation::valueChanged, anim,
                     [this, from, target, lerp](const QVariant& v) {
                         double t = v.toDouble();
                         SetPadding({lerp(from.left, target.left, t), lerp(from.top, target.top, t),
                                     lerp(from.right, target.right, t), lerp(from.bottom, target.bottom, t)});
                     });
    QObject::connect(anim, &QVariantAnimation::finished, anim, [this, anim, target] {
        SetPadding(target);
        anim->deleteLater();
        Finished();
    });
    anim->start();
}

void CAnimLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
    // Autostart acts at once on the values read so far, so effect and duration must be named
    // before it.
    if (name == "effect")
        m_effect = attr::ParseInt(value);
    else if (name == "duration")
        m_duration = std::max(1, attr::ParseInt(value));
    else if (name == "autostart" && attr::ParseBool(value) && m_effect >= 0)
        StartEffect(m_effect, m_duration);
    else
        CVerticalLayoutUI::SetAttribute(name, value);
}

void CAnimLayoutUI::DoPaint(QPainter& painter, const Rect& paint) {
    if (m_progress >= 1.0) {
        CVerticalLayoutUI::DoPaint(painter, paint);
        return;
    }
    double t = m_progress;
    double w = m_rcItem.GetWidth(), h = m_rcItem.GetHeight();
    painter.save();
    // Set before the shift below, so the clip stays on the item's rectangle while the content
    // moves under it.
    painter.setClipRect(QRect(m_rcItem.left, m_rcItem.top, m_rcItem.GetWidth(), m_rcItem.GetHeight()),
                        Qt::IntersectClip);
    switch (m_effect) {
    case kEffectSlideUp:
        // Starts half a height low: at t = 0.5 and a height of 200 the content is 50 pixels down.
        painter.translate(0, (1.0 - t) * h * 0.5);
        painter.setOpacity(t);
        break;
    case kEffectSlideLeft:
        painter.translate((1.0 - t) * w, 0);
        break;
    case kEffectSlideRight:
        painter.translate(-(1.0 - t) * w, 0);
        break;
    case kEffectSlideDown:
        painter.translate(0, -(1.0 - t) * h);
        break;
    case kEffectZoom: {
        double s = 0.6 + 0.4 * t;
        QPointF c(m_rcItem.left + w / 2, m_rcItem.top + h / 2);
        // Scaling between the two shifts keeps the centre in place; at t = 0.5 the scale is 0.8.
        painter.translate(c);
        painter.scale(s, s);
        painter.translate(-c);
        painter.setOpacity(t);
        break;
    }
    default:
        painter.setOpacity(t);
        break;
    }
    // The painter moves the content; the controls paint as if in place.
    CVerticalLayoutUI::DoPaint(painter, m_rcItem);
    painter.restore();
}

} // namespace ui
