// Drawing helpers over QPainter.
#include "ui/RenderEngine.h"

#include "ui/PaintManager.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QTextOption>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace ui {

// ARGB carries alpha in the top byte, while QColor takes it as the last argument. 0x80FF0000
// becomes red 255, green 0, blue 0, alpha 128.
QColor CRenderEngine::ToQColor(ARGB c) {
    return QColor(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>(c & 0xFF), static_cast<int>(c >> 24));
}

// Width and height are passed instead of right and bottom, because QRect::right() is left + width
// - 1 and would be off by one against Rect's edges.
static QRect ToQRect(const Rect& r) {
    return QRect(r.left, r.top, r.GetWidth(), r.GetHeight());
}

namespace {

// The observer of drawn texts; the flag keeps the unobserved path free of the lock.
struct DrawnTextObserver {
    // Tells whether an observer is installed. It is only a quick hint: the pointer itself is
    // always read under the mutex.
    std::atomic<bool> set{false};
    std::mutex mutex;
    std::function<void(const std::string&)> observer;
};
// The local static is built on first use, so the observer can be installed or consulted at any
// point of start-up without depending on the order of global constructors.
DrawnTextObserver& drawnTexts() {
    static DrawnTextObserver o;
    return o;
}

// Reports a text to the observer, if there is one. Without an observer the cost is a single atomic
// load.
void noteDrawnText(const std::string& text) {
    DrawnTextObserver& o = drawnTexts();
    if (!o.set.load(std::memory_order_acquire))
        return;
    // The function is copied under the lock and called after the lock is released. An observer
    // that draws text or replaces itself would otherwise lock the same mutex twice and hang. A
    // call already under way may therefore still reach an observer that has just been replaced.
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(o.mutex);
        observer = o.observer;
    }
    // The observer may have been removed between the flag test and the lock, so the copy can be
    // empty.
    if (observer)
        observer(text);
}

} // namespace

// Installs or replaces the observer; an empty function switches observing off again.
void CRenderEngine::SetDrawnTextObserver(std::function<void(const std::string&)> observer) {
    DrawnTextObserver& o = drawnTexts();
    std::lock_guard lock(o.mutex);
    // The flag has to be computed before the move on the next line, which leaves `observer` in an
    // unspecified state.
    o.set.store(static_cast<bool>(observer), std::memory_order_release);
    o.observer = std::move(observer);
}

// Accepts either a bare file name or a list of key='value' pairs, such as file='a.png'
// corner='4,4,4,4'. Unknown keys are skipped and a repeated key takes its last value. On false,
// `info` may already hold the pairs read before the bad one, so callers must not use it.
bool CRenderEngine::ParseImageString(const std::string& image, TDrawInfo& info) {
    info = TDrawInfo{};
    // Without an equals sign the whole string is the file name, spaces included.
    if (image.find('=') == std::string::npos) {
        info.sFile = image;
        return !image.empty();
    }
    size_t i = 0;
    while (i < image.size()) {
        while (i < image.size() && image[i] == ' ')
            ++i;
        size_t eq = image.find('=', i);
        // Trailing text with no further equals sign ends the list and is not an error.
        if (eq == std::string::npos)
            break;
        std::string key = image.substr(i, eq - i);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        // The quote must follow the equals sign directly. Spaces are tolerated before the key and
        // between the key and the sign, but not here.
        size_t q = eq + 1;
        if (q >= image.size() || (image[q] != '\'' && image[q] != '"'))
            return false;
        // The value ends at the next quote of the same kind as the opening one, so file="it's.png"
        // works. There is no escape character.
        size_t end = image.find(image[q], q + 1);
        if (end == std::string::npos)
            return false;
        std::string value = image.substr(q + 1, end - q - 1);
        if (key == "file")
            info.sFile = value;
        else if (key == "source") {
            info.rcSource = attr::ParseRect(value);
            info.bHasSource = true;
        } else if (key == "dest") {
            info.rcDest = attr::ParseRect(value);
            info.bHasDest = true;
        } else if (key == "corner")
            info.rcCorner = attr::ParseRect(value);
        else if (key == "fade")
            info.uFade = attr::ParseInt(value);
        // Continues after the closing quote, so each turn consumes at least one pair and the loop
        // ends.
        i = end + 1;
    }
    // Pairs without a file name name no image, so they count as a failure even when well formed.
    return !info.sFile.empty();
}

void CRenderEngine::DrawColor(QPainter& painter, const Rect& rc, ARGB color) {
    if ((color >> 24) == 0 || rc.IsEmpty())
        return;
    painter.fillRect(ToQRect(rc), ToQColor(color));
}

// Draws a frame of `size` pixels out of four filled strips. The side strips leave out the top and
// bottom ones, so no corner is painted twice and a translucent colour stays even. For 100 by 40
// and size 2, the top and bottom are 100 by 2 and the sides 2 by 36.
void CRenderEngine::DrawRect(QPainter& painter, const Rect& rc, int size, ARGB color) {
    if (size <= 0 || (color >> 24) == 0)
        return;
    // Inside the rectangle, as borders of controls are.
    QColor c = ToQColor(color);
    painter.fillRect(QRect(rc.left, rc.top, rc.GetWidth(), size), c);
    painter.fillRect(QRect(rc.left, rc.bottom - size, rc.GetWidth(), size), c);
    painter.fillRect(QRect(rc.left, rc.top + size, size, rc.GetHeight() - 2 * size), c);
    painter.fillRect(QRect(rc.right - size, rc.top + size, size, rc.GetHeight() - 2 * size), c);
}

// Here `s` is not a place but a thickness for each side; a side of zero or less is not drawn.
void CRenderEngine::DrawBorderSides(QPainter& painter, const Rect& rc, const Rect& s, ARGB color) {
    QColor c = ToQColor(color);
    if (s.left > 0)
        painter.fillRect(QRect(rc.left, rc.top, s.left, rc.GetHeight()), c);
    if (s.top > 0)
        painter.fillRect(QRect(rc.left, rc.top, rc.GetWidth(), s.top), c);
    if (s.right > 0)
        painter.fillRect(QRect(rc.right - s.right, rc.top, s.right, rc.GetHeight()), c);
    if (s.bottom > 0)
        painter.fillRect(QRect(rc.left, rc.bottom - s.bottom, rc.GetWidth(), s.bottom), c);
}

// cx and cy are the full width and height of the corner ellipse, so they are halved into the radii
// Qt expects.
void CRenderEngine::DrawRoundRect(QPainter& painter, const Rect& rc, int size, int cx, int cy, ARGB color) {
    if (size <= 0 || (color >> 24) == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ToQColor(color));
    pen.setWidthF(size);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt centres the pen on the path. Moving the path in by half the pen keeps the stroke inside
    // the rectangle: for a width of 100 and size 3 the path runs from 1.5 to 98.5 and the ink from
    // 0 to 100.
    double h = size / 2.0;
    painter.drawRoundedRect(QRectF(rc.left + h, rc.top + h, rc.GetWidth() - size, rc.GetHeight() - size),
                            cx / 2.0, cy / 2.0);
    painter.restore();
}

namespace {
// A value of zero or less means that no ratio is forced and the paint device is asked instead.
qreal g_paintRatio = 0; // user-interface thread only
} // namespace

void CRenderEngine::SetPaintRatio(qreal ratio) {
    g_paintRatio = ratio;
}

// Gives the number of device pixels per logical unit. A ratio set through SetPaintRatio wins over
// the device's own, and a painter without a device counts as 1.0. FillRoundRect and DrawText size
// their cached images by it.
qreal CRenderEngine::PaintRatio(QPainter& painter) {
    if (g_paintRatio > 0)
        return g_paintRatio;
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

namespace {

// Holds everything the pixels of a corner sprite depend on. The ratio belongs to it because the
// same corner needs a different image at another scale. The ordering serves std::map.
struct SpriteKey {
    ARGB color;
    int rx;
    int ry;
    qreal ratio;
    bool operator<(const SpriteKey& o) const {
        return std::tie(color, rx, ry, ratio) < std::tie(o.color, o.rx, o.ry, o.ratio);
    }
};

// A rounded rectangle of 2rx+1 by 2ry+1 whose four quadrants are the corners. Painting happens on
// the user-interface thread only; the cache stays small since skins use few corner styles.
const QImage& CornerSprite(ARGB color, int rx, int ry, qreal ratio) {
    static std::map<SpriteKey, QImage> cache;
    SpriteKey key{color, rx, ry, ratio};
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    // Emptying the whole map bounds the memory without tracking use; sprites still needed are
    // simply painted again.
    if (cache.size() > 128)
        cache.clear();
    // The extra middle row and column separate the quadrants. With rx 4 the sprite is 9 wide:
    // columns 0 to 3 are the left corners, 5 to 8 the right ones, and column 4 is never copied.
    int w = 2 * rx + 1, h = 2 * ry + 1;
    // Rounded up so that a fractional ratio cuts nothing off: 9 units at 1.5 are 13.5 pixels, so
    // 14 are allocated. Once the ratio is set on the image, the painter below works in logical
    // units.
    QImage img(static_cast<int>(std::ceil(w * ratio)), static_cast<int>(std::ceil(h * ratio)),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(ratio);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(CRenderEngine::ToQColor(color));
    p.drawRoundedRect(QRectF(0, 0, w, h), rx, ry);
    // Painting has to end before the image is moved into the cache.
    p.end();
    return cache.emplace(key, std::move(img)).first->second;
}

} // namespace

// Assembles the shape from four cached corner images and three plain rectangles, so that
// antialiased path filling happens only when a new corner style is first met.
void CRenderEngine::FillRoundRect(QPainter& painter, const Rect& rc, int cx, int cy, ARGB color) {
    if ((color >> 24) == 0 || rc.IsEmpty())
        return;
    // The radii are limited to half the rectangle so that opposite corners cannot overlap: cx 30
    // on a width of 10 gives rx 5.
    int rx = std::min(cx / 2, rc.GetWidth() / 2);
    int ry = std::min(cy / 2, rc.GetHeight() / 2);
    // With no radius in one direction the corners are square, and a plain fill does.
    if (rx <= 0 || ry <= 0) {
        DrawColor(painter, rc, color);
        return;
    }
    qreal ratio = PaintRatio(painter);
    const QImage& sprite = CornerSprite(color, rx, ry, ratio);
    QColor c = ToQColor(color);
    int l = rc.left, t = rc.top, r = rc.right, b = rc.bottom;
    // Source rectangles of drawImage are in the image's own pixels, not logical units, hence the
    // multiplication by the ratio. Targets remain logical.
    auto quad = [&](int sx, int sy) { return QRectF(sx * ratio, sy * ratio, rx * ratio, ry * ratio); };
    painter.drawImage(QRectF(l, t, rx, ry), sprite, quad(0, 0));
    painter.drawImage(QRectF(r - rx, t, rx, ry), sprite, quad(rx + 1, 0));
    painter.drawImage(QRectF(l, b - ry, rx, ry), sprite, quad(0, ry + 1));
    painter.drawImage(QRectF(r - rx, b - ry, rx, ry), sprite, quad(rx + 1, ry + 1));
    // The middle column takes the full height and the two side strips only the part between the
    // corners, so nothing overlaps and translucent colours stay even. For 100 by 40 with radii of
    // 4, that is 92 by 40 in the middle and 4 by 32 on each side.
    painter.fillRect(QRect(l + rx, t, rc.GetWidth() - 2 * rx, rc.GetHeight()), c);
    painter.fillRect(QRect(l, t + ry, rx, rc.GetHeight() - 2 * ry), c);
    painter.fillRect(QRect(r - rx, t + ry, rx, rc.GetHeight() - 2 * ry), c);
}

static QPen MakePen(const TPenStyle& style) {
    QPen pen(CRenderEngine::ToQColor(style.color));
    pen.setWidthF(style.width);
    pen.setCapStyle(style.cap == LineCap::Round    ? Qt::RoundCap
                    : style.cap == LineCap::Square ? Qt::SquareCap
                                                   : Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    if (!style.dashes.empty()) {
        // Qt measures dash lengths in pen widths, so a dash of 3 with a pen of width 2 is 6 units
        // long.
        QList<qreal> pattern;
        for (double d : style.dashes)
            pattern.append(d);
        // Qt wants dashes and gaps in pairs. An odd list repeats its last entry: 4, 2, 1 becomes
        // 4, 2, 1, 1.
        if (pattern.size() % 2)
            pattern.append(pattern.back());
        pen.setDashPattern(pattern);
    }
    return pen;
}

// The path follows the rectangle's edge without the inset DrawRoundRect uses, so the pen is
// centred on the edge.
void CRenderEngine::DrawDashedRect(QPainter& painter, const Rect& rc, const TPenStyle& style) {
    painter.save();
    painter.setPen(MakePen(style));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rc.left, rc.top, rc.GetWidth(), rc.GetHeight()));
    painter.restore();
}

// Draws a plain line, or one that ends in a filled triangle whose tip is exactly at `to`.
void CRenderEngine::DrawLine(QPainter& painter, Point from, Point to, const TPenStyle& style) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen = MakePen(style);
    painter.setPen(pen);
    QPointF a(from.x, from.y), b(to.x, to.y);
    if (style.end == LineEnd::Arrow) {
        double dx = b.x() - a.x(), dy = b.y() - a.y();
        double len = std::hypot(dx, dy);
        // A line of no length has no direction, and dividing by `len` would fail; such a line
        // falls through to the plain drawing below.
        if (len > 0) {
            // Arrow head about four pen widths long, ending at the end point.
            double head = std::max(6.0, style.width * 4.0);
            // (ux, uy) is the unit direction and `side` is perpendicular to it, half a head long.
            // From (0,0) to (100,0) with width 2 the head is 8, the base (92,0), and the triangle
            // (100,0), (92,4), (92,-4).
            double ux = dx / len, uy = dy / len;
            QPointF base(b.x() - ux * head, b.y() - uy * head);
            QPointF side(-uy * head / 2.0, ux * head / 2.0);
            // The shaft stops at the base of the head, since a thick line drawn to the end would
            // show beside the narrow tip.
            painter.drawLine(a, base);
            QPolygonF tip;
            tip << b << base + side << base - side;
            // Without an outline the head keeps its computed size; the dash pattern and cap of the
            // line's pen do not apply to it.
            painter.setPen(Qt::NoPen);
            painter.setBrush(ToQColor(style.color));
            painter.drawPolygon(tip);
            painter.restore();
            return;
        }
    }
    painter.drawLine(a, b);
    painter.restore();
}

// A fully transparent `outline` or `fill` leaves that part out, so the same call draws a ring, a
// disc or both.
void CRenderEngine::DrawEllipse(QPainter& painter, const Rect& rc, ARGB fill, ARGB outline, double width) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if ((outline >> 24) != 0) {
        QPen pen(ToQColor(outline));
        pen.setWidthF(width);
        painter.setPen(pen);
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush((fill >> 24) ? QBrush(ToQColor(fill)) : QBrush(Qt::NoBrush));
    painter.drawEllipse(QRectF(rc.left, rc.top, rc.GetWidth(), rc.GetHeight()));
    painter.restore();
}

// Cuts source and target into a 3 by 3 grid and draws cell by cell. The fields of `c` are margins
// from each side. Corner cells keep their size, edge cells stretch in one direction and the centre
// in both.
static void DrawNinePatch(QPainter& painter, const QImage& img, const QRect& src, const QRect& dst,
                          const Rect& c) {
    int l = c.left, t = c.top, r = c.right, b = c.bottom;
    // The cut positions end at left + width because QRect::right() lies one pixel short of that. A
    // source 30 wide with margins of 10 gives 0, 10, 20, 30; a target 100 wide gives 0, 10, 90,
    // 100.
    int sx[4] = {src.left(), src.left() + l, src.left() + src.width() - r, src.left() + src.width()};
    int sy[4] = {src.top(), src.top() + t, src.top() + src.height() - b, src.top() + src.height()};
    int dx[4] = {dst.left(), dst.left() + l, dst.left() + dst.width() - r, dst.left() + dst.width()};
    int dy[4] = {dst.top(), dst.top() + t, dst.top() + dst.height() - b, dst.top() + dst.height()};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            QRect s(sx[i], sy[j], sx[i + 1] - sx[i], sy[j + 1] - sy[j]);
            QRect d(dx[i], dy[j], dx[i + 1] - dx[i], dy[j + 1] - dy[j]);
            // A margin of zero, or a target no larger than its margins, leaves cells without area;
            // these are passed over.
            if (s.isEmpty() || d.isEmpty())
                continue;
            painter.drawImage(d, img, s);
        }
}

// Parses the image string, finds the image through the manager and draws it into `item`. False
// means that there was no manager, the string could not be parsed or the image was not found;
// PaintThumb relies on such an answer to fall back to another picture.
bool CRenderEngine::DrawImageString(QPainter& painter, CPaintManagerUI* manager, const Rect& item,
                                    const std::string& image, const std::string& modify) {
    if (!manager)
        return false;
    TDrawInfo info;
    if (!ParseImageString(image, info))
        return false;
    if (!modify.empty()) {
        // The parser refuses a string without a file, so a dummy name is put in front and then
        // ignored. Only the source and dest of the modifier are taken over and replace those of
        // the image string; a corner or fade given there has no effect.
        TDrawInfo extra;
        // Modifiers reuse the image-string syntax with any file.
        if (ParseImageString("file='_' " + modify, extra)) {
            if (extra.bHasSource) {
                info.rcSource = extra.rcSource;
                info.bHasSource = true;
            }
            if (extra.bHasDest) {
                info.rcDest = extra.rcDest;
                info.bHasDest = true;
            }
        }
    }
    const TImageInfo* data = manager->GetImage(info.sFile);
    if (!data)
        return false;
    QRect dst = ToQRect(item);
    // dest is given relative to the control's top left corner, so it is shifted to the control's
    // place.
    if (info.bHasDest)
        dst = ToQRect(info.rcDest.Offset(item.left, item.top));
    // An empty target is not a failure: the image exists, there is just no room to draw it.
    if (dst.isEmpty())
        return true;
    painter.save();
    // The fade multiplies the opacity the painter already has, so it combines with that of an
    // enclosing drawing. A fade of 51 leaves a fifth of it, and negative values count as 0.
    if (info.uFade < 255)
        painter.setOpacity(painter.opacity() * std::max(0, info.uFade) / 255.0);
    if (data->svg) {
        const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
        // Vector images are rendered once per size in device pixels and kept with the image.
        // Adding 0.5 rounds to the nearest pixel: a target 25 wide at a ratio of 1.5 is 37.5 and
        // becomes 38. The source and corner settings play no part for them.
        const std::pair<int, int> key{static_cast<int>(dst.width() * dpr + 0.5),
                                      static_cast<int>(dst.height() * dpr + 0.5)};
        auto it = data->svgRasters.find(key);
        if (it == data->svgRasters.end()) {
            QImage raster(key.first, key.second, QImage::Format_ARGB32_Premultiplied);
            raster.fill(Qt::transparent);
            {
                QPainter p(&raster);
                p.setRenderHint(QPainter::Antialiasing);
                data->svg->render(&p, QRectF(0, 0, key.first, key.second));
            }
            raster.setDevicePixelRatio(dpr);
            it = data->svgRasters.emplace(key, std::move(raster)).first;
        }
        painter.drawImage(dst, it->second);
    } else {
        QRect src = data->image.rect();
        // Clipped to the image so that a source rectangle reaching beyond it reads no pixels
        // outside.
        if (info.bHasSource)
            src = ToQRect(info.rcSource).intersected(data->image.rect());
        // Smoothing is only needed when the image is scaled; at equal size the pixels are copied
        // as they are.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, src.size() != dst.size());
        if (!(info.rcCorner == Rect{}))
            DrawNinePatch(painter, data->image, src, dst, info.rcCorner);
        else
            painter.drawImage(dst, data->image, src);
    }
    painter.restore();
    return true;
}

// Path ellipsis cuts the middle so that the end of a path, the file name, stays readable. It wins
// when both ellipsis styles are set.
static Qt::TextElideMode ElideModeOf(UINT style) {
    return (style & DT_PATH_ELLIPSIS) ? Qt::ElideMiddle : Qt::ElideRight;
}

// Lays the text out as DrawText places it: one line, or lines wrapped to the width with the style's
// alignment. Answers the size of the text's box: for wrapped text the given width, else the natural
// width of the line (also in `natural` when asked); the height is at least one line of the font.
static QSizeF LayOutText(QTextLayout& layout, const QFont& font, UINT style, int width, double* natural) {
    const bool wrap = style & DT_WORDBREAK;
    QTextOption opt;
    opt.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    // One line is placed by hand, so only wrapped text aligns inside the layout.
    opt.setAlignment(!wrap                 ? Qt::AlignLeft
                     : (style & DT_CENTER) ? Qt::AlignHCenter
                     : (style & DT_RIGHT)  ? Qt::AlignRight
                                           : Qt::AlignLeft);
    layout.setTextOption(opt);
    layout.beginLayout();
    double lineY = 0;
    double widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Unwrapped text gets a line so wide that it is never broken, and its real width is read
        // from naturalTextWidth afterwards.
        line.setLineWidth(wrap ? width : 1e6);
        line.setPosition(QPointF(0, lineY));
        lineY += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        if (!wrap)
            break;
    }
    layout.endLayout();
    if (natural)
        *natural = widest;
    // Text that yields no line would have a height of 0; the font's height keeps the box usable
    // for vertical placement.
    return QSizeF(wrap ? width : widest, std::max(lineY, QFontMetricsF(font).height()));
}

// Translates the style for QPainter::drawText, which the uncached path of DrawText uses. Centre
// wins over right and vertical centre over bottom; left and top are the defaults.
static int ToQtFlags(UINT style) {
    int f = 0;
    f |= (style & DT_CENTER) ? Qt::AlignHCenter : (style & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    f |= (style & DT_VCENTER) ? Qt::AlignVCenter : (style & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    if (style & DT_WORDBREAK)
        f |= Qt::TextWordWrap;
    else
        f |= Qt::TextSingleLine;
    return f;
}

// Without a cache, Qt lays the text out on each call. With one, the work has two stages kept
// apart: the glyph runs depend on text, style, font and size, the raster on colour and ratio as
// well. A repaint with nothing changed only places the finished image.
void CRenderEngine::DrawText(QPainter& painter, const Rect& rc, const std::string& text, ARGB color,
                             const QFont& font, UINT style, TextLayoutCache* cache, std::uint64_t fontKey) {
    if (text.empty() || rc.IsEmpty() || (color >> 24) == 0)
        return;
    // The observer gets the full text, before any shortening with an ellipsis, and only for calls
    // that pass the test above.
    noteDrawnText(text);
    QRect r = ToQRect(rc);
    if (!cache) {
        QString s = QString::fromStdString(text);
        painter.setFont(font);
        painter.setPen(ToQColor(color));
        if ((style & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)) && !(style & DT_WORDBREAK))
            s = QFontMetrics(font).elidedText(s, ElideModeOf(style), r.width());
        painter.drawText(r, ToQtFlags(style), s);
        return;
    }
    bool wrap = style & DT_WORDBREAK;
    // A change of any of these forces a new layout. A non-zero fontKey is compared instead of the
    // font, which is cheaper, so the caller must pass a different key whenever the font differs.
    // The rectangle's position is absent because placement is worked out on each call.
    if (!cache->valid || cache->text != text || cache->style != style || cache->width != r.width() ||
        (wrap && cache->height != r.height()) ||
        (fontKey ? cache->fontKey != fontKey : !(cache->font == font))) {
        QString s = QString::fromStdString(text);
        if ((style & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)) && !wrap)
            s = QFontMetrics(font).elidedText(s, ElideModeOf(style), r.width());
        // A text layout breaks lines only at the line separator, not at a newline as drawText does.
        s.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(s, font);
        cache->size = LayOutText(layout, font, style, r.width(), nullptr);
        // The glyph runs are all that later painting needs, so the layout object can go out of
        // scope.
        cache->runs = layout.glyphRuns();
        // A null image makes the raster stage below run again, even when colour and ratio are
        // unchanged.
        cache->image = QImage();
        cache->text = text;
        cache->style = style;
        cache->width = r.width();
        cache->height = r.height();
        cache->font = font;
        cache->fontKey = fontKey;
        cache->valid = true;
    }
    QSizeF size = cache->size;
    double x = r.left();
    // Wrapped lines were already aligned within the width by LayOutText; shifting them here would
    // align them twice.
    if (!wrap) {
        if (style & DT_CENTER)
            x += (r.width() - size.width()) / 2.0;
        else if (style & DT_RIGHT)
            x += r.width() - size.width();
    }
    double y = r.top();
    if (style & DT_VCENTER)
        y += (r.height() - size.height()) / 2.0;
    else if (style & DT_BOTTOM)
        y += r.height() - size.height();
    // Glyphs may reach a little outside the line box (italics, accents): keep a margin.
    constexpr int kMargin = 1;
    qreal ratio = PaintRatio(painter);
    // A new colour or ratio repaints the glyphs from the stored runs without laying the text out
    // again.
    if (cache->image.isNull() || cache->imageColor != color || cache->imageRatio != ratio) {
        // Only the inked part is kept: less to blend on every paint than the whole line box.
        QRectF ink;
        for (const QGlyphRun& run : cache->runs)
            ink = ink.united(run.boundingRect());
        QRect box = ink.toAlignedRect().adjusted(-kMargin, -kMargin, kMargin, kMargin);
        if (box.isEmpty())
            box = QRect(0, 0, 1, 1);
        // Remembers where the inked box lies within the layout, so that the cropped image can be
        // put back at the right place.
        cache->imageOffset = box.topLeft();
        cache->image = QImage(QSize(static_cast<int>(std::ceil(box.width() * ratio)),
                                    static_cast<int>(std::ceil(box.height() * ratio))),
                              QImage::Format_ARGB32_Premultiplied);
        cache->image.setDevicePixelRatio(ratio);
        cache->image.fill(Qt::transparent);
        QPainter ip(&cache->image);
        ip.setPen(ToQColor(color));
        for (const QGlyphRun& run : cache->runs)
            ip.drawGlyphRun(-QPointF(box.topLeft()), run);
        ip.end();
        cache->imageColor = color;
        cache->imageRatio = ratio;
    }
    // A single line whose box is a little taller than the control still draws its glyphs inside;
    // only text wider than the control, or wrapped text taller than it, needs the (costly) clip.
    bool overflows = size.width() > r.width() + 0.5 || (wrap && size.height() > r.height() + 0.5);
    if (overflows) {
        painter.save();
        painter.setClipRect(r, Qt::IntersectClip);
    }
    // The position is rounded to whole units because a fractional one would resample the image and
    // blur the glyphs. A text 41 wide centred in 100 starts at 29.5 and is drawn at 30.
    painter.drawImage(QPointF(std::round(x), std::round(y)) + QPointF(cache->imageOffset), cache->image);
    if (overflows)
        painter.restore();
}

// Returns the width of the widest line and the height of the whole box, using the same layout
// routine as cached drawing. For wrapped text the width returned can thus be smaller than the one
// passed in. Empty text gives an empty extent.
TextExtent CRenderEngine::MeasureText(const QFont& font, const std::string& text, UINT style, int width) {
    if (text.empty())
        return {};
    QTextLayout layout(QString::fromStdString(text), font);
    double natural = 0;
    QSizeF box = LayOutText(layout, font, style, std::max(1, width), &natural);
    return {natural, box.height()};
}

// Sums the advances, which is where a following text would start, not the bounds of the ink.
int CRenderEngine::MeasureTextWidth(const QFont& font, const std::string& text) {
    QFontMetrics fm(font);
    return fm.horizontalAdvance(QString::fromStdString(text));
}

int CRenderEngine::MeasureTextWidth(const std::string& face, int pixelSize, bool bold, bool underline,
                                    bool italic, const std::string& text) {
    TFontInfo info{face, pixelSize, bold, underline, italic};
    return MeasureTextWidth(CPaintManagerUI::MakeFont(info), text);
}

// Stretches the matrix to the rectangle without keeping its proportions. Only 8-bit data with 1, 3
// or 4 channels is drawn; anything else returns false and leaves the painter untouched.
bool CRenderEngine::DrawMat(QPainter& painter, const cv::Mat& image, const Rect& rc) {
    if (image.empty() || rc.IsEmpty() || image.depth() != CV_8U)
        return false;
    // Copies the header only; the pixels stay shared with the caller's matrix, and nothing below
    // writes to them.
    cv::Mat src = image;
    int w = rc.GetWidth(), h = rc.GetHeight();
    // Average down in OpenCV (area filter); upscaling is left to the painter's smooth transform.
    if (src.cols > w || src.rows > h) {
        cv::Mat small;
        // Each axis is limited separately, so only the one that is too large shrinks here. A 400
        // by 100 image for a 200 by 300 target becomes 200 by 100, and the painter stretches the
        // height.
        cv::resize(src, small, cv::Size(std::min(w, src.cols), std::min(h, src.rows)), 0, 0, cv::INTER_AREA);
        src = small;
    }
    QImage img;
    switch (src.channels()) {
    case 1:
        // QImage uses these pixels without copying them, so `src` must live until drawImage is
        // done. The row step is passed because rows of a matrix may be padded or belong to a
        // larger one.
        img =
            QImage(src.data, src.cols, src.rows, static_cast<qsizetype>(src.step), QImage::Format_Grayscale8);
        break;
    case 3:
        img = QImage(src.data, src.cols, src.rows, static_cast<qsizetype>(src.step), QImage::Format_BGR888);
        break;
    case 4: {
        cv::Mat rgba;
        cv::cvtColor(src, rgba, cv::COLOR_BGRA2RGBA);
        // Hands the converted pixels to `src`, since `rgba` ends with this block while the image
        // still refers to its data.
        src = rgba;
        img = QImage(src.data, src.cols, src.rows, static_cast<qsizetype>(src.step), QImage::Format_RGBA8888);
        break;
    }
    default:
        return false;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(ToQRect(rc), img);
    painter.restore();
    return true;
}

// Registers substitutes for Windows fonts that may not be installed. insertSubstitutions appends
// to a family's list, so the once flag keeps repeated calls from doing so again.
void CRenderEngine::InstallFontFallbacks() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList cjk = {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "Droid Sans Fallback",
                                 "DejaVu Sans"};
        const QStringList latin = {"DejaVu Sans", "Liberation Sans", "WenQuanYi Micro Hei"};
        for (const char* face : {"微软雅黑", "Microsoft YaHei", "Microsoft YaHei UI", "宋体", "SimSun",
                                 "黑体", "SimHei", "MS Gothic", "MS UI Gothic", "Meiryo", "Malgun Gothic"})
            QFont::insertSubstitutions(QString::fromUtf8(face), cjk);
        for (const char* face : {"Arial", "Tahoma", "Segoe UI", "Verdana", "Calibri"})
            QFont::insertSubstitutions(QString::fromUtf8(face), latin);
    });
}

} // namespace ui
