// CAnimLayoutUI: a vertical layout that plays an entrance effect over its content (slide, fade,
// zoom) and slides its own padding to a target, both driven by the Qt animation framework.
#pragma once

#include "ui/VerticalLayout.h"

#include <QPointer>

#include <functional>

class QVariantAnimation;

namespace ui {

// Entrance effects by number; unknown numbers fade in.
enum AnimEffect : int {
    kEffectSlideUp = 0, // rises from below while fading in
    kEffectFade = 1,
    kEffectSlideLeft = 2,  // comes in from the right
    kEffectSlideRight = 3, // comes in from the left
    kEffectSlideDown = 4,  // drops in from above
    kEffectZoom = 23,      // grows from the centre while fading in
};

class CAnimLayoutUI : public CVerticalLayoutUI {
public:
    CAnimLayoutUI();
    ~CAnimLayoutUI() override;
    std::string GetClass() const override { return "AnimLayoutUI"; }
    void* GetInterface(std::string_view name) override;

    // Plays an entrance effect over `durationMs`; a running one is replaced.
    void StartEffect(int effect, int durationMs = 300);
    // Moves the padding to `target` over `durationMs` (a panel that slides into place).
    void SlidePadding(Rect target, int durationMs = 300);
    void StopAnimation();
    bool IsAnimating() const;
    // 0 ... 1 through the running entrance effect; 1 when none runs.
    double GetProgress() const { return m_progress; }
    int GetEffect() const { return m_effect; }
    void SetOnFinished(std::function<void()> done) { m_onFinished = std::move(done); }

    void SetAttribute(const std::string& name, const std::string& value) override;
    void DoPaint(QPainter& painter, const Rect& paint) override;

private:
    void Finished();
    QPointer<QVariantAnimation> m_effectAnim;
    QPointer<QVariantAnimation> m_paddingAnim;
    int m_effect = -1;
    int m_duration = 300;
    double m_progress = 1.0;
    std::function<void()> m_onFinished;
};

} // namespace ui
