// CRenderEngine: drawing helpers for controls: ARGB fills, borders, dashed and arrowed lines,
// ellipses, image strings, text with layout flags, text measuring and drawing cv::Mat images.
#pragma once

#include "ui/UiDefs.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QSizeF>

#include <functional>
#include <string>
#include <vector>

class QPainter;
namespace cv {
class Mat;
}

namespace ui {

class CPaintManagerUI;

// The parts of an image string: file='a.png' source='l,t,r,b' dest='l,t,r,b' corner='l,t,r,b'
// fade='0..255'. A plain file name is an image string too.
struct TDrawInfo {
    std::string sFile;
    Rect rcSource;   // empty: the whole image
    Rect rcDest;     // relative to the item rectangle; empty: the whole item
    Rect rcCorner;   // nine-patch margins kept unscaled
    int uFade = 255; // whole-image alpha
    bool bHasSource = false;
    bool bHasDest = false;
};

enum class LineCap { Flat, Round, Square };
enum class LineEnd { None, Arrow };

struct TPenStyle {
    ARGB color = 0xFF000000;
    double width = 1.0;
    std::vector<double> dashes; // in pen widths; empty: solid
    LineCap cap = LineCap::Flat;
    LineEnd end = LineEnd::None;
};

// A text laid out once and drawn many times: controls keep one, and it is laid out again only when
// the text, font, rectangle size or style changes. Shaping dominates painting text-heavy windows.
struct TextLayoutCache {
    QList<QGlyphRun> runs; // positions relative to the layout's top-left corner
    QSizeF size;
    // The text rendered once in its colour; blitting it is far cheaper than drawing glyph runs.
    QImage image;
    QPoint imageOffset; // of the image's top-left corner from the layout's
    ARGB imageColor = 0;
    qreal imageRatio = 0;
    std::string text;
    QFont font;
    std::uint64_t fontKey = 0;
    int width = -1;
    int height = -1;
    UINT style = 0;
    bool valid = false;
};

// The room a text takes as DrawText lays it out: the widest line's natural width and the height of
// its lines (of the lines wrapped to the width given, for word-breaking styles).
struct TextExtent {
    double width = 0;
    double height = 0;
};

class CRenderEngine {
public:
    static QColor ToQColor(ARGB color);
    static bool ParseImageString(const std::string& image, TDrawInfo& info);

    // Fills with the colour's own alpha (0xAF000000 dims what is under it).
    static void DrawColor(QPainter& painter, const Rect& rc, ARGB color);
    static void DrawRect(QPainter& painter, const Rect& rc, int size, ARGB color);
    static void DrawRoundRect(QPainter& painter, const Rect& rc, int size, int cx, int cy, ARGB color);
    // Fills a rounded rectangle (corner ellipse cx by cy) from cached corner sprites and plain
    // rectangles: the same pixels as a path fill at a fraction of the cost.
    static void FillRoundRect(QPainter& painter, const Rect& rc, int cx, int cy, ARGB color);
    static void DrawDashedRect(QPainter& painter, const Rect& rc, const TPenStyle& pen);
    static void DrawLine(QPainter& painter, Point from, Point to, const TPenStyle& pen);
    static void DrawEllipse(QPainter& painter, const Rect& rc, ARGB fill, ARGB outline = 0,
                            double width = 1.0);
    // Border sides of a control: left, top, right, bottom widths.
    static void DrawBorderSides(QPainter& painter, const Rect& rc, const Rect& sides, ARGB color);

    static bool DrawImageString(QPainter& painter, CPaintManagerUI* manager, const Rect& item,
                                const std::string& image, const std::string& modify = {});
    static void DrawText(QPainter& painter, const Rect& rc, const std::string& text, ARGB color,
                         const QFont& font, UINT style, TextLayoutCache* cache = nullptr,
                         std::uint64_t fontKey = 0);
    // Told every text DrawText is asked to draw, whole (before any eliding), on the painting thread:
    // how a test sees what windows paint themselves, list texts and custom controls included. Null
    // ends it.
    static void SetDrawnTextObserver(std::function<void(const std::string&)> observer);
    static TextExtent MeasureText(const QFont& font, const std::string& text, UINT style, int width);
    static int MeasureTextWidth(const QFont& font, const std::string& text);
    // Width of a text in a face and pixel size; faces the machine lacks fall back to installed ones.
    static int MeasureTextWidth(const std::string& face, int pixelSize, bool bold, bool underline,
                                bool italic, const std::string& text);
    // Draws a BGR, BGRA or grey image stretched into rc; downscaling averages so small previews of
    // large pages stay smooth.
    static bool DrawMat(QPainter& painter, const cv::Mat& image, const Rect& rc);

    // Maps the Windows faces the skins name to installed fonts (CJK included). Called once by the
    // paint manager; safe to call again.
    static void InstallFontFallbacks();

    // The device pixel ratio of the surface being painted, set by the paint manager for one paint
    // pass so helpers need not ask the device for every text and corner (0: ask the painter).
    static void SetPaintRatio(qreal ratio);
    static qreal PaintRatio(QPainter& painter);
};

} // namespace ui
