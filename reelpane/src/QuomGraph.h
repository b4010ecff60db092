// The view and annotation overlay: the picture fitted into a rectangle of the host window, zoomed and
// panned, with annotations drawn on a transparent layer at the picture's own resolution and blended
// over every new frame. The composed picture (frame and annotations) is what is shown, captured and
// recorded. Owner's thread only; the composed picture is guarded for the copies taken of it.
#pragma once

#include "media/MediaWriter.h"
#include "reelpane/QuomCammerGrabberImp.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class QPainter;

inline constexpr int kStyleNone = 0;
inline constexpr int kStyleText = 25;
inline constexpr int kStyleEraser = 26;
inline constexpr int kStyleLaser = 255; // the video booth's pointer: a red dot while the button is held

struct QuomAnnotation {
    bool fade = false;
    std::int64_t createdMs = 0;
    int style = 0;
    int penWidth = 2;
    QColor color;
    QPointF start, end, third; // display coordinates
    QString text;
    LOGFONTW font{};
    std::vector<QPointF> path; // freehand, display coordinates
};

class QuomGraph {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds
    explicit QuomGraph(Clock clock = {});

    void Setup(int left, int top, int width, int height, int frameWidth, int frameHeight);
    void Close();
    bool IsOpen() const { return open_; }
    void SetRectangle(int left, int top, int right, int bottom);

    // A new device picture (BGR, top-down): composed with the annotations and presented.
    void DrawFrame(const std::uint8_t* bgr, int width, int height, std::size_t stride);
    // A copy of the composed picture, or with `displayed` of the view as shown (zoom and pan
    // included) at display size; BGR rows padded to 4 bytes. False when the overlay is closed.
    bool CopyComposed(bool displayed, media::MallocBuffer& out, int& width, int& height);
    // A playback picture: shown at display size, annotations and zoom not involved.
    void DrawPlayback(const std::uint8_t* full, int fullWidth, int fullHeight, const std::uint8_t* display,
                      int displayWidth, int displayHeight);

    void Present(bool zoom, int delta);
    void ResetView();
    void Pan(int dx, int dy);
    // The presented view into the host window's paint, at the rectangle.
    void Paint(QPainter& painter) const;

    bool HitTest(int x, int y) const;
    void Press(unsigned flags, int x, int y);
    void Move(unsigned flags, int x, int y);
    void Release(unsigned flags, int x, int y);
    void AddText(const QString& text, int x, int y, const LOGFONTW& font);

    void SetStyle(int style) { style_ = style; }
    int Style() const { return style_; }
    void SetColor(QColor color) { color_ = color; }
    void SetTextSize(int size) { textSize_ = size; }
    void SetPenWidth(int width) { penWidth_ = width; }
    void SetFade(bool fade) { fade_ = fade; }
    void SetLifetime(int ms) { lifetimeMs_ = ms; }

    void Revoke();
    void Clear();
    // Removes faded-out annotations; true when any went.
    bool Expire();
    int CountItems() const;

    // Geometry, in rectangle coordinates.
    QSize DisplaySize() const { return display_; }
    QRect FitArea() const { return fit_; }
    QRect View() const { return view_; }
    QRect Rectangle() const { return rect_; }
    QSize FrameSize() const { return frame_; }
    const std::vector<QuomAnnotation>& Annotations() const { return items_; }
    bool Playing() const { return playback_; }

private:
    QPointF ToDisplay(int x, int y) const;
    void ConstrainEnd(unsigned flags, QPoint& end) const;
    void DrawItem(QPainter& painter, const QuomAnnotation& item) const;
    void RebuildLayer();
    void Compose();
    std::int64_t Now() const;

    Clock clock_;
    bool open_ = false;
    bool playback_ = false;
    QRect rect_; // origin in the host window, size
    QSize frame_, display_;
    QRect fit_, view_; // rectangle coordinates
    QImage frameImage_, layer_, composed_, displayImage_;
    bool layerUsed_ = false;
    mutable std::mutex composedLock_;

    int style_ = 0, textSize_ = 25, penWidth_ = 2, lifetimeMs_ = 3000;
    QColor color_{255, 0, 0};
    bool fade_ = false;
    std::vector<QuomAnnotation> items_;

    enum class Drag { None, Stroke, Pan, Laser } drag_ = Drag::None;
    QPoint pressAt_, lastAt_;
    QuomAnnotation preview_;
};
