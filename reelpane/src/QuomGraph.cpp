// The view and annotation overlay over Qt's raster painter.
#include "QuomGraph.h"

#include "Gdi.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr int kKeepInside = 40; // pixels of a zoomed or panned view that stay inside the fit area

// Styles come in threes of solid, dashed and dotted: style 5 gives (5 - 1) % 3 = 1, dashed, and
// style 12 gives 2, dotted. Styles 7 to 9 are the exception, since there the variant chooses the
// arrowheads and the line stays solid.
Qt::PenStyle DashOf(int style) {
    if (style < 1 || style > 24 || (style >= 7 && style <= 9))
        return Qt::SolidLine;
    const int variant = (style - 1) % 3;
    return variant == 0 ? Qt::SolidLine : variant == 1 ? Qt::DashLine : Qt::DotLine;
}

// The arrowhead of a line ending at `tip` coming from `from`: the path (-3, -5), (0, 0), (3, -5) in
// pen-width units.
void ArrowHead(QPainter& p, QPointF from, QPointF tip, double width) {
    const double dx = tip.x() - from.x(), dy = tip.y() - from.y();
    const double length = std::hypot(dx, dy);
    // Without a length there is no direction, and the division below would give no usable numbers.
    if (length < 1e-6)
        return;
    const double ux = dx / length, uy = dy / length; // along the line
    const double nx = -uy, ny = ux;                  // across it
    const double w = std::max(1.0, width);
    // The barbs start 5 pen widths behind the tip and 3 to either side. For a line going right to
    // (100, 50) with a pen of 2 they are at (90, 56) and (90, 44).
    const QPointF a = tip - QPointF(ux * 5 * w, uy * 5 * w) + QPointF(nx * 3 * w, ny * 3 * w);
    const QPointF b = tip - QPointF(ux * 5 * w, uy * 5 * w) - QPointF(nx * 3 * w, ny * 3 * w);
    QPainterPath head;
    head.moveTo(a);
    head.lineTo(tip);
    head.lineTo(b);
    p.drawPath(head);
}

// The face name is a fixed array of 32 characters that need not end in a zero, so the search for
// the end is bounded.
QString FaceOf(const LOGFONTW& font) {
    std::size_t n = 0;
    while (n < 32 && font.lfFaceName[n] != 0)
        ++n;
    return QString::fromWCharArray(font.lfFaceName, static_cast<qsizetype>(n));
}

} // namespace

QuomGraph::QuomGraph(Clock clock) : clock_(std::move(clock)) {}

// A clock passed to the constructor takes precedence. It has to count milliseconds, because Expire
// compares the difference of two readings with lifetimeMs_.
std::int64_t QuomGraph::Now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Prepares the images for a new frame size and area. rect_ is in the control's coordinates, while
// fit_ and view_ are relative to its corner; code that mixes them has to add or subtract that
// corner.
void QuomGraph::Setup(int left, int top, int width, int height, int frameWidth, int frameHeight) {
    Close();
    rect_ = QRect(left, top, std::max(1, width), std::max(1, height));
    frame_ = QSize(std::max(1, frameWidth), std::max(1, frameHeight));
    const float r = static_cast<float>(frame_.width()) / static_cast<float>(frame_.height());
    // The side that limits the picture fills the rectangle, and the other follows from the aspect.
    // A 1600 x 800 frame in 800 x 600 has r = 2, more than 1.33, and becomes 800 x 400 with 100
    // pixels free above and below.
    if (r > static_cast<float>(rect_.width()) / static_cast<float>(rect_.height()))
        display_ = QSize(rect_.width(), static_cast<int>(static_cast<float>(rect_.width()) / r));
    else
        display_ = QSize(static_cast<int>(static_cast<float>(rect_.height()) * r), rect_.height());
    display_ = display_.expandedTo(QSize(1, 1));
    const int fl = (rect_.width() - display_.width()) / 2, ft = (rect_.height() - display_.height()) / 2;
    // The corners of a QRect are inclusive, hence the -1: with a free margin of 100 in a height of
    // 600 the area runs from 100 to 499.
    fit_ = QRect(QPoint(fl, ft), QPoint(rect_.width() - fl - 1, rect_.height() - ft - 1));
    view_ = fit_;
    frameImage_ = QImage(frame_, QImage::Format_BGR888);
    frameImage_.fill(Qt::black);
    // The composed picture gets pixels of its own but the same size and format as the frame, which
    // Compose relies on when it copies the whole block.
    composed_ = frameImage_.copy();
    // The annotations have the frame's resolution and an alpha channel, so the frame shows
    // wherever nothing is drawn. Only the display image has the size seen on the screen.
    layer_ = QImage(frame_, QImage::Format_ARGB32_Premultiplied);
    layer_.fill(Qt::transparent);
    displayImage_ = QImage(display_, QImage::Format_RGB32);
    displayImage_.fill(Qt::black);
    layerUsed_ = false;
    fade_ = false;
    drag_ = Drag::None;
    playback_ = false;
    open_ = true;
}

void QuomGraph::Close() {
    // Paint and CopyComposed read the images under this lock, so the images are not released in
    // the middle of a read.
    std::lock_guard guard(composedLock_);
    items_.clear();
    preview_ = {};
    frameImage_ = QImage();
    layer_ = QImage();
    composed_ = QImage();
    displayImage_ = QImage();
    layerUsed_ = false;
    drag_ = Drag::None;
    open_ = false;
    playback_ = false;
}

void QuomGraph::SetRectangle(int left, int top, int right, int bottom) {
    // The display size stays; the fit area is centred in the new rectangle.
    rect_ = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    if (!open_)
        return;
    // The view's offset from the fit area is carried over, so pan and zoom survive a move or
    // resize. If the fit area moves from 0 to 100, a view at -40 goes to 60.
    const QPoint shift = view_.topLeft() - fit_.topLeft();
    const int fl = (rect_.width() - display_.width()) / 2, ft = (rect_.height() - display_.height()) / 2;
    fit_ = QRect(QPoint(fl, ft), display_);
    view_.moveTopLeft(fit_.topLeft() + shift);
}

// Takes out the control's corner and the view's pan, then its zoom: in a view twice the display
// size, a point 200 pixels in becomes 100. Annotations are kept in these units, so later zooming
// does not shift them against the picture.
QPointF QuomGraph::ToDisplay(int x, int y) const {
    return {
        static_cast<double>(x - rect_.left() - view_.left()) * display_.width() / std::max(1, view_.width()),
        static_cast<double>(y - rect_.top() - view_.top()) * display_.height() / std::max(1, view_.height())};
}

void QuomGraph::DrawItem(QPainter& p, const QuomAnnotation& a) const {
    // Annotations are stored in display units and drawn in frame pixels. With a frame of 1600 on a
    // display of 800 the factor is 2, and a pen of 3 becomes 6 pixels wide.
    const double sx = static_cast<double>(frame_.width()) / display_.width();
    const double sy = static_cast<double>(frame_.height()) / display_.height();
    p.save();
    p.scale(sx, sy);
    QPen pen(a.color, a.penWidth, DashOf(a.style), Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF box = QRectF(a.start, a.end).normalized();
    switch (a.style) {
    case 1:
    case 2:
    case 3: {
        if (a.path.empty())
            break;
        QPainterPath path(a.path.front());
        // Short strokes are joined by straight lines. From four points on, the curves end halfway
        // between points: P0 to P3 give a curve around P1 to the middle of P1 and P2, one around
        // P2 to the middle of P2 and P3, and a line to P3.
        if (a.path.size() < 4) {
            for (std::size_t i = 1; i < a.path.size(); ++i)
                path.lineTo(a.path[i]);
        } else {
            // Through the points' midpoints, each point a control point: a smooth curve.
            for (std::size_t i = 1; i + 1 < a.path.size(); ++i)
                path.quadTo(a.path[i], (a.path[i] + a.path[i + 1]) / 2);
            path.lineTo(a.path.back());
        }
        // A path of one point has no segment to draw, so a click without movement is drawn as a
        // dot.
        if (a.path.size() == 1)
            p.drawPoint(a.path.front());
        else
            p.drawPath(path);
        break;
    }
    case 4:
    case 5:
    case 6:
        p.drawLine(a.start, a.end);
        break;
    case 7:
    case 8:
    case 9:
        p.drawLine(a.start, a.end);
        p.setPen(QPen(a.color, a.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Style 7 has its head at the end, style 8 at the start and style 9 at both.
        if (a.style != 8)
            ArrowHead(p, a.start, a.end, a.penWidth);
        if (a.style != 7)
            ArrowHead(p, a.end, a.start, a.penWidth);
        break;
    case 10:
    case 11:
    case 12:
        p.drawRect(box);
        break;
    case 13:
    case 14:
    case 15: {
        const double w = box.width();
        // A speech bubble: the box with a tail on its lower edge. For a box 60 wide with its left
        // at 0, the tail leaves the edge at 10, comes to a point 20 units below the left corner
        // and returns at 20.
        QPolygonF callout({box.topLeft(), box.bottomLeft(), QPointF(box.left() + w / 6, box.bottom()),
                           QPointF(box.left(), box.bottom() + 20), QPointF(box.left() + w / 3, box.bottom()),
                           box.bottomRight(), box.topRight()});
        p.drawPolygon(callout);
        break;
    }
    case 16:
    case 17:
    case 18:
        p.drawEllipse(box);
        break;
    case 19:
    case 20:
    case 21: {
        // An arc from 150 degrees sweeping 330 (clockwise on the screen), its gap joined to the box's
        // bottom-left corner.
        QPainterPath path;
        path.arcMoveTo(box, -150);
        const QPointF first = path.currentPosition();
        path.arcTo(box, -150, -330);
        // Qt counts angles anticlockwise, so the sweep ends at -480, the same direction as -120.
        // The gap is the 30 degrees from -150 to -120, at the lower left next to the corner it is
        // joined to.
        const QPointF last = path.currentPosition();
        path.moveTo(first);
        path.lineTo(box.bottomLeft());
        path.lineTo(last);
        p.drawPath(path);
        break;
    }
    case 22:
    case 23:
    case 24:
        p.drawPolygon(QPolygonF({a.start, a.end, a.third}));
        break;
    case kStyleText: {
        QFont font(FaceOf(a.font).isEmpty() ? QStringLiteral("Sans") : FaceOf(a.font));
        // The height grows by the whole part of the scale; the painter's scale is undone for text.
        p.restore();
        // Saved again so that the restore at the end of the method still has its partner.
        p.save();
        const int scale = std::max(1, static_cast<int>(sx));
        // The sign of lfHeight is dropped, since only the size counts here. A height of -16 at a
        // scale of 2.5 gives 16 * 2 = 32 pixels, while the position below uses the full 2.5.
        font.setPixelSize(std::max(1, std::abs(a.font.lfHeight) * scale));
        font.setWeight(a.font.lfWeight >= 700 ? QFont::Bold : QFont::Normal);
        font.setItalic(a.font.lfItalic != 0);
        p.setFont(font);
        p.setPen(a.color);
        p.drawText(QRectF(a.start.x() * sx, a.start.y() * sy, frame_.width(), frame_.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, a.text);
        break;
    }
    // Items are drawn in order, so an eraser removes only what came before it; later annotations
    // appear on top of the erased area.
    case kStyleEraser:
        // A committed eraser clears the layer: the frame of each moment shows through it.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(box, Qt::transparent);
        break;
    default:
        break;
    }
    p.restore();
}

// Draws all items again from nothing. Pixels on the layer cannot be taken back one item at a time,
// so removing an item, or undoing an eraser, needs the whole sequence.
void QuomGraph::RebuildLayer() {
    layer_.fill(Qt::transparent);
    layerUsed_ = false;
    CGdi gdi(layer_);
    for (const auto& item : items_) {
        DrawItem(gdi.Painter(), item);
        layerUsed_ = true;
    }
    // A freehand stroke in progress is drawn here, after the finished items. The other shapes are
    // previewed by Compose and reach the layer only once they are released.
    if (drag_ == Drag::Stroke && !preview_.path.empty()) {
        DrawItem(gdi.Painter(), preview_);
        layerUsed_ = true;
    }
}

void QuomGraph::Compose() {
    std::lock_guard guard(composedLock_);
    // Each pass starts from the untouched frame, so the previous preview or laser dot leaves no
    // trace. Size and format of the two images agree since Setup.
    std::memcpy(composed_.bits(), frameImage_.constBits(),
                static_cast<std::size_t>(frameImage_.sizeInBytes()));
    const bool shapePreview = drag_ == Drag::Stroke && preview_.style > 3;
    if (!layerUsed_ && !shapePreview && drag_ != Drag::Laser)
        return;
    CGdi gdi(composed_);
    if (layerUsed_)
        gdi.Painter().drawImage(0, 0, layer_);
    if (shapePreview) {
        // The eraser is previewed as a dotted outline. Drawing it for real here would clear the
        // composed picture itself, frame included, and not just the annotations.
        if (preview_.style == kStyleEraser) {
            const double sx = static_cast<double>(frame_.width()) / display_.width();
            const double sy = static_cast<double>(frame_.height()) / display_.height();
            gdi.Painter().scale(sx, sy);
            gdi.Painter().setPen(QPen(QColor(200, 200, 200), 2, Qt::DotLine));
            gdi.Painter().drawRect(QRectF(preview_.start, preview_.end).normalized());
        } else {
            DrawItem(gdi.Painter(), preview_);
        }
    }
    if (drag_ == Drag::Laser) {
        const double sx = static_cast<double>(frame_.width()) / display_.width();
        const QPointF at = ToDisplay(lastAt_.x(), lastAt_.y()) * sx;
        gdi.Painter().setPen(Qt::NoPen);
        gdi.Painter().setBrush(QColor(255, 0, 0));
        // The dot grows with the frame so that it stays visible: 9.6 pixels at a width of 1920,
        // and never less than 4, which is reached at 800.
        const double radius = std::max(4.0, frame_.width() / 200.0);
        gdi.Painter().drawEllipse(at, radius, radius);
    }
}

void QuomGraph::DrawFrame(const std::uint8_t* bgr, int width, int height, std::size_t stride) {
    if (!open_ || bgr == nullptr || width <= 0 || height <= 0)
        return;
    // A live frame ends playback mode, so Present fills the display image from the composed
    // picture again.
    playback_ = false;
    // Rows can be copied as one block only if size and row length both match the frame image. Any
    // other picture goes through Blit with the whole frame as its target.
    if (width == frame_.width() && height == frame_.height() &&
        stride == static_cast<std::size_t>(frameImage_.bytesPerLine())) {
        std::memcpy(frameImage_.bits(), bgr, stride * height);
    } else {
        CGdi gdi(frameImage_);
        gdi.Blit(bgr, width, height, stride, QRect(QPoint(0, 0), frame_));
    }
    Compose();
    Present(false, 0);
}

bool QuomGraph::CopyComposed(bool displayed, media::MallocBuffer& out, int& width, int& height) {
    if (!open_)
        return false;
    std::lock_guard guard(composedLock_);
    // Either the picture as displayed, with pan and zoom in display size, or the full frame with
    // its annotations.
    const QImage source = displayed ? displayImage_.convertToFormat(QImage::Format_BGR888) : composed_;
    if (source.isNull())
        return false;
    const std::size_t stride = (static_cast<std::size_t>(source.width()) * 3 + 3) & ~std::size_t{3};
    out.reset(static_cast<std::uint8_t*>(std::malloc(stride * source.height())));
    if (!out)
        return false;
    // Copied row by row, because the image's own row length need not equal the one computed for
    // the result. Width and height are set only once the copy is complete.
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(out.get() + stride * y, source.constScanLine(y),
                    static_cast<std::size_t>(source.width()) * 3);
    width = source.width();
    height = source.height();
    return true;
}

void QuomGraph::DrawPlayback(const std::uint8_t* full, int fullWidth, int fullHeight,
                             const std::uint8_t* display, int displayWidth, int displayHeight) {
    if (!open_)
        return;
    // From here on Present leaves the display image alone and Press ignores the mouse. The
    // player's small picture goes straight to the display, and the full one into composed_, where
    // CopyComposed finds it. Either may be null and is then skipped.
    playback_ = true;
    if (full != nullptr && fullWidth > 0 && fullHeight > 0) {
        std::lock_guard guard(composedLock_);
        CGdi gdi(composed_);
        gdi.Blit(full, fullWidth, fullHeight, (static_cast<std::size_t>(fullWidth) * 3 + 3) & ~std::size_t{3},
                 QRect(QPoint(0, 0), frame_));
    }
    if (display != nullptr && displayWidth > 0 && displayHeight > 0) {
        CGdi gdi(displayImage_);
        gdi.Blit(display, displayWidth, displayHeight,
                 (static_cast<std::size_t>(displayWidth) * 3 + 3) & ~std::size_t{3},
                 QRect(QPoint(0, 0), display_));
    }
}

void QuomGraph::Present(bool zoom, int delta) {
    if (!open_)
        return;
    if (zoom) {
        // A step is 5 percent of the frame on each side: for 1600 x 800 that is 80 and 40, so the
        // view changes by 160 x 80 around its centre.
        const int stepX = static_cast<int>(static_cast<float>(frame_.width()) * 0.05f),
                  stepY = static_cast<int>(static_cast<float>(frame_.height()) * 0.05f);
        // Only the sign of the low 16 bits counts, as with a wheel message: 0xFF88 is -120 and
        // zooms out. Zooming out is refused if less than two steps would remain; with a step of 80
        // the width has to be at least 320.
        if (static_cast<std::int16_t>(delta) > 0) {
            view_.adjust(-stepX, -stepY, stepX, stepY);
        } else if (view_.width() - 2 * stepX >= 2 * stepX && view_.height() - 2 * stepY >= 2 * stepY) {
            view_.adjust(stepX, stepY, -stepX, -stepY);
            // A smaller view may end up too far outside the fit area, so Pan applies its limits
            // even without a movement.
            Pan(0, 0);
            return; // Pan presented
        }
    }
    // The display image holds the player's picture during playback and must not be overwritten. A
    // zoom has still changed the view and shows with the next live frame.
    if (playback_)
        return;
    std::lock_guard guard(composedLock_);
    displayImage_.fill(Qt::black);
    QPainter p(&displayImage_);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The display image begins at the corner of the fit area, so the view is shifted by that
    // corner. Parts outside the image are cut off, and uncovered ones stay black.
    p.drawImage(QRectF(view_.translated(-fit_.topLeft())), composed_);
}

void QuomGraph::ResetView() {
    view_ = fit_;
    Present(false, 0);
}

void QuomGraph::Pan(int dx, int dy) {
    view_.translate(dx, dy);
    // Four limits, one for each side, keep a strip of the view within reach. With a fit area
    // starting at 0, the view's right edge cannot go below 40, so the picture can always be pulled
    // back.
    if (view_.right() < fit_.left() + kKeepInside)
        view_.moveRight(fit_.left() + kKeepInside);
    if (view_.left() > fit_.right() - kKeepInside)
        view_.moveLeft(fit_.right() - kKeepInside);
    if (view_.bottom() < fit_.top() + kKeepInside)
        view_.moveBottom(fit_.top() + kKeepInside);
    if (view_.top() > fit_.bottom() - kKeepInside)
        view_.moveTop(fit_.bottom() - kKeepInside);
    Present(false, 0);
}

void QuomGraph::Paint(QPainter& painter) const {
    if (!open_)
        return;
    painter.fillRect(rect_, Qt::black);
    std::lock_guard guard(composedLock_);
    painter.drawImage(rect_.topLeft() + fit_.topLeft(), displayImage_);
}

bool QuomGraph::HitTest(int x, int y) const {
    return open_ && view_.contains(QPoint(x - rect_.left(), y - rect_.top()));
}

// With Shift held, boxes, bubbles, ellipses and triangles get equal sides, taking the shorter one
// and keeping the direction of the drag. From (100, 100) to (160, 70) the side is 30 and the end
// becomes (130, 70).
void QuomGraph::ConstrainEnd(unsigned flags, QPoint& end) const {
    if ((flags & ui::MK_SHIFT) == 0 || style_ < 10 || style_ > 24)
        return;
    const int dx = end.x() - pressAt_.x(), dy = end.y() - pressAt_.y();
    const int side = std::min(std::abs(dx), std::abs(dy));
    end = QPoint(pressAt_.x() + (dx < 0 ? -side : side), pressAt_.y() + (dy < 0 ? -side : side));
}

void QuomGraph::Press(unsigned, int x, int y) {
    if (!open_ || playback_ || !HitTest(x, y))
        return;
    pressAt_ = lastAt_ = QPoint(x, y);
    if (style_ == kStyleText)
        return; // the text box belongs to the control that has one
    // Without a drawing style the drag moves the view instead.
    if (style_ == kStyleNone) {
        drag_ = Drag::Pan;
        return;
    }
    if (style_ == kStyleLaser) {
        drag_ = Drag::Laser;
        Compose();
        Present(false, 0);
        return;
    }
    drag_ = Drag::Stroke;
    preview_ = {};
    preview_.style = style_;
    preview_.color = color_;
    preview_.penWidth = penWidth_;
    preview_.start = preview_.end = preview_.third = ToDisplay(x, y);
    // Only freehand styles collect points; the other shapes are described by start, end and third
    // alone.
    if (style_ <= 3)
        preview_.path.push_back(preview_.start);
}

void QuomGraph::Move(unsigned flags, int x, int y) {
    if (!open_ || drag_ == Drag::None || (flags & ui::MK_LBUTTON) == 0)
        return;
    QPoint at(x, y);
    switch (drag_) {
    case Drag::Pan:
        Pan(at.x() - lastAt_.x(), at.y() - lastAt_.y());
        break;
    case Drag::Laser:
        // Set before composing, because Compose draws the dot at lastAt_. The other drags need the
        // old position first and update it at the end.
        lastAt_ = at;
        Compose();
        Present(false, 0);
        return;
    case Drag::Stroke: {
        if (style_ <= 3) {
            // The freehand stroke grows on the layer itself.
            const QPointF p = ToDisplay(at.x(), at.y());
            preview_.path.push_back(p);
            RebuildLayer();
        } else {
            ConstrainEnd(flags, at);
            preview_.end = ToDisplay(at.x(), at.y());
            // The corners are recomputed from pressAt_ on each move, since preview_.start now
            // holds the apex and no longer the press point. A drag from (10, 50) to (30, 10) gives
            // the apex (20, 10) and the base corners (30, 50) and (10, 50).
            if (style_ >= 22 && style_ <= 24) {
                // Apex on the middle of the box's upper edge, the base along its lower edge.
                const QPointF s = ToDisplay(pressAt_.x(), pressAt_.y()), e = preview_.end;
                const double top = std::min(s.y(), e.y()), bottom = std::max(s.y(), e.y());
                const double mid = (s.x() + e.x()) / 2;
                preview_.start = QPointF(mid, top);
                preview_.end = QPointF(e.x(), bottom);
                preview_.third = QPointF(s.x(), bottom);
            }
        }
        Compose();
        Present(false, 0);
        break;
    }
    default:
        break;
    }
    lastAt_ = at;
}

void QuomGraph::Release(unsigned flags, int x, int y) {
    if (!open_)
        return;
    const Drag was = drag_;
    if (was == Drag::Stroke && style_ != kStyleNone && style_ != kStyleText) {
        // The button may come up at a point that no move reported, so the end is brought up to
        // date. Triangles are left out, because their end is a base corner computed in Move and
        // the mouse position would distort it.
        if (style_ > 3 && (style_ < 22 || style_ > 24) && (x != lastAt_.x() || y != lastAt_.y())) {
            QPoint at(x, y);
            ConstrainEnd(flags, at);
            preview_.end = ToDisplay(at.x(), at.y());
        }
        QuomAnnotation item = preview_;
        item.fade = fade_;
        // The lifetime of a fading item begins at the release, so a long stroke does not fade
        // while it is being drawn.
        item.createdMs = Now();
        items_.push_back(std::move(item));
    }
    // The drag is over before the layer is rebuilt; otherwise the stroke would be drawn twice, as
    // an item and as the preview.
    drag_ = Drag::None;
    preview_ = {};
    if (was == Drag::Stroke || was == Drag::Laser) {
        RebuildLayer();
        Compose();
        Present(false, 0);
    }
}

void QuomGraph::AddText(const QString& text, int x, int y, const LOGFONTW& font) {
    if (!open_ || text.isEmpty())
        return;
    QuomAnnotation item;
    item.style = kStyleText;
    item.text = text;
    item.font = font;
    item.color = color_;
    item.fade = fade_;
    item.createdMs = Now();
    item.start = item.end = item.third = ToDisplay(x, y);
    items_.push_back(std::move(item));
    // The new text is the last item and lies on top of the others, so it can be added to the layer
    // without redrawing the rest.
    CGdi gdi(layer_);
    DrawItem(gdi.Painter(), items_.back());
    layerUsed_ = true;
    Present(false, 0);
}

void QuomGraph::Revoke() {
    if (!open_ || items_.empty())
        return;
    // Erasers are items too, so taking one back makes visible again what it had cleared.
    items_.pop_back();
    RebuildLayer();
    Compose();
    Present(false, 0);
}

void QuomGraph::Clear() {
    if (!open_)
        return;
    items_.clear();
    RebuildLayer();
    Compose();
    Present(false, 0);
}

bool QuomGraph::Expire() {
    if (!open_)
        return false;
    const std::int64_t now = Now();
    const std::size_t before = items_.size();
    // Each item carries the fade setting it was created with, and one created without it stays.
    // With a lifetime of 3000, an item from 1000 goes when the clock reads 4000.
    std::erase_if(items_, [&](const QuomAnnotation& a) {
        return a.fade && static_cast<double>(now - a.createdMs) >= static_cast<double>(lifetimeMs_);
    });
    // The pictures are redrawn only if something has gone, which makes frequent calls cheap. The
    // result tells the caller whether the display has changed.
    if (items_.size() == before)
        return false;
    RebuildLayer();
    Compose();
    Present(false, 0);
    return true;
}

// Erasers are left out of the count but remain in the list: two strokes and an eraser count as 2,
// while Revoke still has three steps to take back.
int QuomGraph::CountItems() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(),
                                          [](const QuomAnnotation& a) { return a.style != kStyleEraser; }));
}
