// Real-print layouts drawn with QPainter: text flowed through column frames (Latin words justified or
// ragged, CJK characters on their em grid with Latin runs inline or sideways), formulas built from
// nested boxes, tables, plots and pictures, ruled forms and letters.
#include "PageLayouts.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace booksim::detail {
namespace {

// Entries must stay plain ASCII, because techWord() reads them with fromLatin1. Their number is
// taken with std::size, so words can be added freely, but a longer list changes which words a
// given seed picks.
const char* const kTechWords[] = {
    "system",       "model",       "parameter",  "estimate",  "error",    "signal",    "frequency",
    "response",     "measured",    "values",     "analysis",  "proposed", "algorithm", "data",
    "sample",       "energy",      "function",   "equation",  "solution", "boundary",  "linear",
    "matrix",       "vector",      "optimal",    "approach",  "network",  "layer",     "training",
    "noise",        "variance",    "mean",       "image",     "surface",  "pressure",  "flow",
    "velocity",     "thermal",     "we",         "the",       "of",       "and",       "in",
    "is",           "are",         "for",        "with",      "by",       "on",        "that",
    "this",         "which",       "each",       "from",      "between",  "where",     "as",
    "to",           "be",          "can",        "shown",     "given",    "obtained",  "results",
    "method",       "under",       "higher",     "lower",     "than",     "both",      "these",
    "our",          "its",         "experiment", "condition", "range",    "constant",  "rate",
    "order",        "first",       "second",     "case",      "test",     "field",     "structure",
    "material",     "length",      "quality",    "time",      "density",  "cell",      "probability",
    "distribution", "performance", "accuracy",   "point",     "set"};

// Shared by latinSentence() and latinRun(), so the same acronyms turn up in Latin prose and inside
// CJK text.
const char* const kAcronyms[] = {"PDF", "OCR",  "USB",  "LED",  "DNA", "GDP", "ISO", "API", "RGB", "CPU",
                                 "LAN", "HTML", "JPEG", "TIFF", "RMS", "FFT", "PCA", "SNR", "GPS", "DPI"};
// Lower and mixed case words that latinRun() sets among CJK phrases; Latin body text does not draw
// from this list.
const char* const kRunWords[] = {"scanner", "data", "online", "version", "Web",    "e-mail", "format",
                                 "mode",    "file", "pixel",  "cloud",   "server", "page"};

// Japanese and Chinese phrases, joined at random into sentences.
const char* const kJapanese[] = {"私たちは",
                                 "新しい",
                                 "方法を",
                                 "用いて",
                                 "画像の",
                                 "向きを",
                                 "調べた",
                                 "この",
                                 "研究では",
                                 "本を",
                                 "読むことが",
                                 "できる",
                                 "ように",
                                 "なった",
                                 "ページの",
                                 "文字は",
                                 "縦に",
                                 "並んでいる",
                                 "ことが多い",
                                 "しかし",
                                 "一方で",
                                 "東京の",
                                 "図書館に",
                                 "保存されている",
                                 "古い",
                                 "資料を",
                                 "スキャナーで",
                                 "読み取り",
                                 "データとして",
                                 "残す",
                                 "作業が",
                                 "続けられている",
                                 "ですから",
                                 "ちょっと",
                                 "待って",
                                 "ください",
                                 "きっと",
                                 "コンピュータの",
                                 "システムを",
                                 "ファイルに",
                                 "ついて",
                                 "考える",
                                 "必要が",
                                 "あります",
                                 "それぞれの",
                                 "場合に",
                                 "よって",
                                 "結果が",
                                 "異なる",
                                 "ため",
                                 "注意が",
                                 "必要だ",
                                 "彼女は",
                                 "静かに",
                                 "窓の外を",
                                 "見つめていた",
                                 "雨が",
                                 "降り始めて",
                                 "町の",
                                 "灯りが",
                                 "ぼんやりと",
                                 "にじんでいる",
                                 "ジャーナル",
                                 "ニュースを",
                                 "じっくり",
                                 "読んでみると",
                                 "興味深い",
                                 "ことが",
                                 "わかった",
                                 "ちょうど",
                                 "そのとき",
                                 "電話が",
                                 "鳴った",
                                 "会議は",
                                 "午後から",
                                 "始まります",
                                 "皆様の",
                                 "ご協力を",
                                 "お願いいたします"};
// The phrases carry no punctuation of their own, because cjkSentence() adds the commas, quotes and
// full stops around them, while cjkPhrase() joins them bare for headings and labels. A phrase
// listed twice is picked twice as often.
const char* const kChinese[] = {
    "我们",     "使用",   "新的",   "方法", "研究",   "图像", "方向",   "问题", "这个", "系统",
    "可以",     "提高",   "效率",   "在",   "图书馆", "中",   "保存了", "大量", "古籍", "资料",
    "通过",     "扫描",   "数字化", "工作", "已经",   "完成", "根据",   "数据", "显示", "本文",
    "提出",     "一种",   "基于",   "的",   "算法",   "实验", "结果",   "表明", "该",   "具有",
    "较高的",   "准确率", "公司",   "合同", "双方",   "同意", "如下",   "条款", "请",   "贵方",
    "于",       "日前",   "回复",   "为了", "进一步", "加强", "管理",   "现将", "有关", "事项",
    "通知",     "如下",   "各部门", "应当", "认真",   "执行", "河流",   "山川", "春天", "来了",
    "城市里的", "人们",   "纷纷",   "走出", "家门",   "感受", "温暖的", "阳光"};

// Date and address lines of letters.
const char* const kJapaneseDates[] = {"令和六年三月十五日", "2024年3月15日", "平成三十年十月一日"};
// Both date lists are indexed with a literal pick(3) in drawLetter(), so a shorter list would be
// read past its end and a fourth entry would not be chosen until that number is raised too.
const char* const kChineseDates[] = {"二〇二四年三月十五日", "2024年3月15日", "二〇二三年十月八日"};

// One unit of CJK text as vertical setting treats it.
struct Token {
    // The kind decides how far a token advances as well as how it is drawn. Horizontal text only
    // tells Latin and Pair from the rest, and treats Punct specially at line ends; the other
    // distinctions matter in column().
    enum Kind {
        Cell,   // a character upright in its em cell
        Punct,  // 、。，． : in the cell's top right quarter in columns
        Small,  // small kana: shifted to the cell's top right in columns
        Turned, // long vowel mark, brackets, colons: turned a quarter in columns
        Latin,  // a Latin word, acronym or long number: sideways in columns, its top to the right
        Pair,   // a two-digit number: upright across one cell in columns
    } kind = Cell;
    // One character for the kinds that kindOf() gives, the whole run for Latin and Pair. Lines
    // break only between tokens, so a run stays in one piece.
    QString text;
};
using Tokens = std::vector<Token>;

// Any character outside the three lists is an upright Cell, so a new mark that should hang, shift
// or turn in columns has to be added to one of them. Latin and Pair do not come from here;
// latinRun() sets them itself. For example, the long vowel mark gives Turned and the ideographic
// full stop gives Punct.
Token::Kind kindOf(QChar c) {
    static const QString punct = QString::fromUtf8("、。，．");
    static const QString small = QString::fromUtf8("ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮ");
    static const QString turned = QString::fromUtf8("ー「」『』（）〜…—：；");
    if (punct.contains(c))
        return Token::Punct;
    if (small.contains(c))
        return Token::Small;
    if (turned.contains(c))
        return Token::Turned;
    return Token::Cell;
}

// Splits the string into one token per QChar, so each character can end a line. A character
// outside the basic plane would be cut into its two surrogates; the phrase lists hold none.
void appendCjk(Tokens& out, const QString& s) {
    for (const QChar c : s)
        out.push_back({kindOf(c), QString(c)});
}

// A column frame that text flows through: horizontal text fills it from the top, line by line.
struct Frame {
    // bottom is a page coordinate like top, not a height, while w is a width measured from x.
    double x, top, w, bottom;
};

// The cursor of a text flow: the frame in use and the top of the next line in it. Paragraph
// setters ask room() first, draw at y, then add their own line pitch. Several setters can share
// one flow, which is how headings and formulas go between paragraphs.
struct Flow {
    std::vector<Frame> frames;
    std::size_t at = 0;
    double y = 0;
    explicit Flow(std::vector<Frame> f) : frames(std::move(f)) {
        if (!frames.empty())
            y = frames[0].top;
    }
    // Once this is true frame() must not be called, as at is then past the last frame. y keeps its
    // last value, and callers such as wrapped() and drawLetter() read it to learn where the text
    // ended.
    [[nodiscard]] bool done() const { return at >= frames.size(); }
    [[nodiscard]] const Frame& frame() const { return frames[at]; }
    // Whether h more fits in the current frame, moving on to the next frames until one has room.
    bool room(double h) {
        // Frames passed over are left for good, even if a later, smaller request would have
        // fitted. With y at 195, a bottom of 200 and h of 12, 207 is too far, so y becomes the top
        // of the next frame and the test runs again there. A frame shorter than h is skipped the
        // same way.
        while (!done()) {
            if (y + h <= frames[at].bottom)
                return true;
            if (++at < frames.size())
                y = frames[at].top;
        }
        return false;
    }
};

// A formula as nested boxes measured from their fonts and drawn from their baselines.
struct MathBox {
    // The kind fixes how many kids there must be and in what order: measure() and draw() index
    // Scripts and BigOp with 0 to 2, Fraction with 0 and 1, Fence and Root with 0, without
    // checking.
    enum Kind { Text, Row, Scripts, Fraction, BigOp, Fence, Root, Matrix } kind = Row;
    QString text;
    QFont font;
    // The unit of all gaps and offsets in the box, so a script built at 0.7 of the size has its
    // inner spacing shrunk along with its letters.
    double size = 10;          // the box's font size in pixels
    std::vector<MathBox> kids; // Scripts: base, sup, sub; Fraction: num, den; BigOp: symbol, lower, upper
    int cols = 0;              // Matrix: entries in rows of cols
    bool limitsBeside = false; // BigOp: an integral's limits beside the sign
    // Filled by measure() and read by draw(), both for this box and for its kids. asc is the
    // extent above the baseline and desc the extent below it, both counted as positive numbers.
    double w = 0, asc = 0, desc = 0;

    // Works from the leaves up, since each case needs the finished sizes of its kids. It has to
    // run after the tree is complete and again after a kid is replaced. The offsets used here are
    // repeated in draw(), so a change to one needs the same change in the other.
    void measure() {
        for (MathBox& k : kids)
            k.measure();
        switch (kind) {
        case Text: {
            const QFontMetricsF fm(font);
            // Heights come from the ink and not from the font's line height, so fraction bars and
            // limits sit close to the glyphs. The width is the advance, which keeps normal letter
            // spacing. The rectangle is relative to the baseline, with top negative for ink above
            // it.
            const QRectF ink = fm.tightBoundingRect(text);
            w = fm.horizontalAdvance(text);
            asc = std::max(0.0, -ink.top());
            // A sign such as a minus has all its ink above the baseline, which makes the ink's
            // bottom negative; clamping to 0 keeps the box touching its baseline.
            desc = std::max(0.0, ink.bottom());
            break;
        }
        case Row:
            // A gap follows each kid, the last one included: three kids 10 wide at size 10 give 3
            // * 11.2 = 33.6.
            w = asc = desc = 0;
            for (const MathBox& k : kids) {
                w += k.w + 0.12 * size;
                asc = std::max(asc, k.asc);
                desc = std::max(desc, k.desc);
            }
            break;
        case Scripts: {
            const MathBox &b = kids[0], &sup = kids[1], &sub = kids[2];
            // Superscript and subscript stand one above the other, so only the wider one adds to
            // the width.
            w = b.w + std::max(sup.w, sub.w) + 0.05 * size;
            // An empty script has width 0, and its shift must then not count, or a plain x with
            // only a subscript would be made taller. At size 20 a superscript 10 high reaches 9 +
            // 10 = 19 above the baseline.
            asc = std::max(b.asc, sup.w > 0 ? 0.45 * size + sup.asc : 0.0);
            desc = std::max(b.desc, sub.w > 0 ? 0.25 * size + sub.desc : 0.0);
            break;
        }
        case Fraction: {
            // The bar lies on the axis, 0.27 of the size above the baseline, so it lines up with
            // the middle of the signs beside it. At size 20 the axis is 5.4 and the gap 3.6; with
            // both parts 12 up and 4 down, asc is 5.4 + 3.6 + 16 = 25 and desc is 12 + 3.6 - 5.4 +
            // 4 = 14.2.
            const double axis = 0.27 * size, gap = 0.18 * size;
            w = std::max(kids[0].w, kids[1].w) + 0.3 * size;
            asc = axis + gap + kids[0].desc + kids[0].asc;
            desc = std::max(0.0, kids[1].asc + gap - axis + kids[1].desc);
            break;
        }
        case BigOp: {
            const MathBox &sym = kids[0], &lo = kids[1], &hi = kids[2];
            // Limits beside the sign share one column to its right and widen the box; limits above
            // and below add to its height instead, and the width is that of the widest of the
            // three.
            if (limitsBeside) {
                w = sym.w + std::max(lo.w, hi.w) + 0.1 * size;
                asc = std::max(sym.asc, sym.asc * 0.8 + hi.asc);
                desc = std::max(sym.desc, sym.desc * 0.8 + lo.desc);
            } else {
                const double gap = 0.12 * size;
                w = std::max({sym.w, lo.w, hi.w});
                asc = sym.asc + gap + hi.desc + hi.asc;
                desc = sym.desc + gap + lo.asc + lo.desc;
            }
            break;
        }
        case Fence:
            asc = kids[0].asc + 0.1 * size;
            desc = kids[0].desc + 0.1 * size;
            // draw() puts the body 0.35 of the size in from the left, which leaves the same space
            // for the arc on the right.
            w = kids[0].w + 0.7 * size;
            break;
        case Root:
            asc = kids[0].asc + 0.25 * size;
            desc = kids[0].desc;
            // The sign takes 0.7 of the size before the body, and the remaining 0.05 lets the bar
            // run slightly past it.
            w = kids[0].w + 0.75 * size;
            break;
        case Matrix: {
            // Whole rows only: kids left over after the division would be measured but not drawn.
            // term() gives cols * cols entries, so none are left there. The max keeps a cols of 0
            // from dividing by zero.
            const int rows = int(kids.size()) / std::max(1, cols);
            double cellW = 0, cellH = 0;
            for (const MathBox& k : kids) {
                cellW = std::max(cellW, k.w);
                cellH = std::max(cellH, k.asc + k.desc);
            }
            const double h = rows * (cellH + 0.35 * size);
            w = cols * (cellW + 0.6 * size) + 0.6 * size;
            // The matrix is centred on the axis and not on the baseline. Two rows of cells 14 high
            // at size 20 give h = 2 * (14 + 7) = 42, so asc is 21 + 5.4 = 26.4 and desc 15.6.
            asc = h / 2 + 0.27 * size;
            desc = h / 2 - 0.27 * size;
            break;
        }
        }
    }

    // Needs measure() to have run on this tree. Text is drawn in whatever pen the painter has, so
    // the caller sets the colour; bars, brackets and root signs set their own pen between save()
    // and restore() so that it does not leak into the letters. The font stays changed afterwards.
    void draw(QPainter& p, double x, double baseline) const {
        switch (kind) {
        case Text:
            p.setFont(font);
            p.drawText(QPointF(x, baseline), text);
            break;
        case Row:
            for (const MathBox& k : kids) {
                k.draw(p, x, baseline);
                // Has to advance by the same gap as measure(), or the row would no longer end
                // where its parent expects.
                x += k.w + 0.12 * size;
            }
            break;
        case Scripts:
            kids[0].draw(p, x, baseline);
            // The scripts are drawn even when empty, which puts nothing on the page. Their
            // baselines move up 0.45 and down 0.25 of the size, the same shifts measure() counts.
            kids[1].draw(p, x + kids[0].w + 0.05 * size, baseline - 0.45 * size);
            kids[2].draw(p, x + kids[0].w + 0.05 * size, baseline + 0.25 * size);
            break;
        case Fraction: {
            const double axis = baseline - 0.27 * size, gap = 0.18 * size;
            p.save();
            // Thin rules are kept at one pixel or more, so that they do not fade at small sizes.
            p.setPen(QPen(QColor(28, 28, 30), std::max(1.0, 0.06 * size)));
            p.drawLine(QPointF(x + 0.1 * size, axis), QPointF(x + w - 0.1 * size, axis));
            p.restore();
            // Each part is placed by its ink, so both stay one gap from the bar. With the baseline
            // at 100 and size 20 the bar is at 94.6; a numerator with desc 4 gets its baseline at
            // 94.6 - 3.6 - 4 = 87, a denominator with asc 12 at 94.6 + 3.6 + 12 = 110.2.
            kids[0].draw(p, x + (w - kids[0].w) / 2, axis - gap - kids[0].desc);
            kids[1].draw(p, x + (w - kids[1].w) / 2, axis + gap + kids[1].asc);
            break;
        }
        case BigOp: {
            const MathBox &sym = kids[0], &lo = kids[1], &hi = kids[2];
            if (limitsBeside) {
                sym.draw(p, x, baseline);
                hi.draw(p, x + sym.w + 0.1 * size, baseline - sym.asc * 0.8);
                lo.draw(p, x + sym.w, baseline + sym.desc * 0.8 + lo.asc * 0.5);
            } else {
                const double gap = 0.12 * size;
                sym.draw(p, x + (w - sym.w) / 2, baseline);
                // The descent of the upper limit and the ascent of the lower one are taken off
                // here, so each gap is measured from ink to ink.
                hi.draw(p, x + (w - hi.w) / 2, baseline - sym.asc - gap - hi.desc);
                lo.draw(p, x + (w - lo.w) / 2, baseline + sym.desc + gap + lo.asc);
            }
            break;
        }
        case Fence: {
            // Parentheses drawn as arcs as tall as the body.
            const double top = baseline - asc, bottom = baseline + desc, bw = 0.25 * size;
            p.save();
            p.setPen(QPen(QColor(28, 28, 30), std::max(1.0, 0.07 * size)));
            p.setBrush(Qt::NoBrush);
            QPainterPath l, r;
            l.moveTo(x + bw + 0.05 * size, top);
            // A quadratic curve reaches only halfway to its control point: the ends are at 0.3 of
            // the size and the control point at 0.02, so the arc bulges out to 0.16. The body
            // starts at 0.35 and stays clear of it.
            l.quadTo(x + 0.02 * size, (top + bottom) / 2, x + bw + 0.05 * size, bottom);
            r.moveTo(x + w - bw - 0.05 * size, top);
            r.quadTo(x + w - 0.02 * size, (top + bottom) / 2, x + w - bw - 0.05 * size, bottom);
            p.drawPath(l);
            p.drawPath(r);
            p.restore();
            kids[0].draw(p, x + 0.35 * size, baseline);
            break;
        }
        case Root: {
            const double top = baseline - asc, bottom = baseline + desc;
            p.save();
            p.setPen(QPen(QColor(28, 28, 30), std::max(1.0, 0.06 * size)));
            QPolygonF sign;
            // One open line: the short tick, down to the foot, up to the top at 0.6 of the size,
            // then the bar over the body, which starts at 0.7.
            sign << QPointF(x, baseline - 0.3 * size) << QPointF(x + 0.15 * size, baseline - 0.38 * size)
                 << QPointF(x + 0.35 * size, bottom) << QPointF(x + 0.6 * size, top) << QPointF(x + w, top);
            p.drawPolyline(sign);
            p.restore();
            kids[0].draw(p, x + 0.7 * size, baseline);
            break;
        }
        case Matrix: {
            // The cell size is not kept from measure() but worked out again in the same way; the
            // two loops must stay alike for the entries to fit between the brackets.
            const int rows = int(kids.size()) / std::max(1, cols);
            double cellW = 0, cellH = 0;
            for (const MathBox& k : kids) {
                cellW = std::max(cellW, k.w);
                cellH = std::max(cellH, k.asc + k.desc);
            }
            const double top = baseline - asc, bottom = baseline + desc, pitch = cellH + 0.35 * size;
            p.save();
            p.setPen(QPen(QColor(28, 28, 30), std::max(1.0, 0.06 * size)));
            const double t = 0.2 * size;
            // Length of the short arms at the top and bottom of both square brackets.
            p.drawPolyline(QPolygonF(
                {QPointF(x + t, top), QPointF(x, top), QPointF(x, bottom), QPointF(x + t, bottom)}));
            p.drawPolyline(QPolygonF({QPointF(x + w - t, top), QPointF(x + w, top), QPointF(x + w, bottom),
                                      QPointF(x + w - t, bottom)}));
            p.restore();
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) {
                    // Entries are stored row by row.
                    const MathBox& k = kids[std::size_t(i) * std::size_t(cols) + std::size_t(j)];
                    // Half of the extra 0.6 of the size that measure() adds to the width goes to
                    // the left of the first column; each entry is then centred in its own column.
                    const double cx =
                        x + 0.3 * size + j * (cellW + 0.6 * size) + (cellW + 0.6 * size - k.w) / 2;
                    k.draw(p, cx, top + 0.17 * size + i * pitch + (pitch + k.asc - k.desc) / 2);
                }
            break;
        }
        }
    }
};

// The pen, the random source and the text record shared by all the page drawing functions. Each
// random choice on a page comes from the one generator, so the order of the calls is part of the
// result: an added or moved pick() changes everything drawn after it for the same seed. Text drawn
// through plain(), the paragraph setters and column() is entered in lines on the way; code that
// draws text straight on the painter has to call record() itself.
class Layout {
public:
    // Keeps references to the request and the painter, so both must outlive the object. The seed
    // arithmetic is unsigned and wraps without harm. Choices that hold for the whole page, such as
    // the font families, are made here once.
    Layout(const PageRequest& r, QPainter& p) : r_(r), p_(p), rng_(r.seed * 6151 + 29) {
        // Body and headings are decided separately: a script that is none of Latin, Cjk and
        // Japanese gets CJK headings over a Latin body.
        cjkBody = r.script == Script::Cjk || r.script == Script::Japanese;
        cjkHead = r.script != Script::Latin;
        japanese = r.script == Script::Japanese;
        static const char* const families[] = {"DejaVu Serif", "DejaVu Sans", "Liberation Serif",
                                               "Liberation Sans"};
        latinFamily = QString::fromLatin1(families[pick(4)]);
        serifMath = pick(2) ? QStringLiteral("DejaVu Serif") : QStringLiteral("Liberation Serif");
        // On one page in four all CJK text is bold, headings or not, because cjk() adds this flag
        // to its own argument.
        boldCjk = pick(4) == 0;
    }

    // Millimetres on the sheet to pixels: at 10 pixels per mm, 2.6 gives 26.
    [[nodiscard]] double mm(double v) const { return v * r_.pxPerMm; }
    // The upper end is not reached. A new distribution object per call keeps no state between
    // calls, so a result depends only on the generator.
    double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    // Gives 0 to n - 1, and n must be at least 1. Used as a condition, pick(2) is an even chance,
    // pick(3) is true two times in three, and pick(3) == 0 one time in three.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return uni(0, 1) < p; }

    [[nodiscard]] QFont latin(double px, bool bold = false, bool italic = false) const {
        QFont f(latinFamily);
        // Qt accepts only positive pixel sizes, and the floor of 5 also keeps small print on
        // coarse pages from shrinking to nothing. The rounded size is what the metrics are
        // measured with.
        f.setPixelSize(std::max(5, int(std::lround(px))));
        f.setBold(bold);
        f.setItalic(italic);
        return f;
    }
    [[nodiscard]] QFont cjk(double px, bool bold = false) const {
        QFont f(r_.cjkFamily.empty() ? QStringLiteral("WenQuanYi Micro Hei")
                                     : QString::fromStdString(r_.cjkFamily));
        f.setPixelSize(std::max(5, int(std::lround(px))));
        f.setBold(bold || boldCjk);
        return f;
    }
    // The font of body-like text in the page's script.
    [[nodiscard]] QFont body(double px, bool bold = false) const {
        // Follows the body script, whereas heading() follows the heading script; the two can
        // differ on one page.
        return cjkBody ? cjk(px, bold) : latin(px, bold);
    }
    [[nodiscard]] QFont heading(double px) const { return cjkHead ? cjk(px, true) : latin(px, true); }

    // The box is taken as given, in page coordinates, and the painter's transform is not applied.
    // Callers that draw turned text therefore pass the upright box that the turned text covers.
    void record(const QRectF& box, const QString& text) {
        TextLineTruth t;
        t.flat = cv::Rect2d(box.x(), box.y(), box.width(), box.height());
        t.text = text.toStdString();
        lines.push_back(t);
    }

    // ----- words
    QString techWord() { return QString::fromLatin1(kTechWords[pick(int(std::size(kTechWords)))]); }
    QStringList latinSentence() {
        QStringList out;
        // Sentences have 6 to 19 words, of which about 3 in 40 are an acronym, a number or a
        // bracketed reference.
        const int n = 6 + pick(14);
        for (int i = 0; i < n; ++i) {
            QString w;
            const int k = pick(40);
            if (k == 0)
                w = QString::fromLatin1(kAcronyms[pick(int(std::size(kAcronyms)))]);
            else if (k == 1)
                w = QString::number(1 + pick(999)) +
                    (pick(2) ? QStringLiteral(".%1").arg(pick(10)) : QString());
            else if (k == 2)
                w = QStringLiteral("[%1]").arg(1 + pick(40));
            else
                w = techWord();
            // Each branch above gives at least one character, so index 0 exists. A digit or a
            // bracket has no upper case and stays as it is.
            if (i == 0)
                w[0] = w[0].toUpper();
            // The last word gets no comma, since the full stop is added to it after the loop.
            if (i + 1 < n && pick(9) == 0)
                w += ',';
            out << w;
        }
        out.back() += '.';
        return out;
    }
    // Four runs in ten are acronyms, two are words, two are Pairs and two are longer numbers. A
    // Pair is 10 to 99, two digits exactly, because it has to fit across one cell in vertical
    // text. Four-digit years (1900 to 2029) and decimals such as 47.3 go in as Latin and are
    // turned sideways there.
    Token latinRun() {
        const int k = pick(10);
        if (k < 4)
            return {Token::Latin, QString::fromLatin1(kAcronyms[pick(int(std::size(kAcronyms)))])};
        if (k < 6)
            return {Token::Latin, QString::fromLatin1(kRunWords[pick(int(std::size(kRunWords)))])};
        if (k < 8)
            return {Token::Pair, QString::number(10 + pick(90))};
        return {Token::Latin, pick(2) ? QString::number(1900 + pick(130))
                                      : QStringLiteral("%1.%2").arg(1 + pick(99)).arg(pick(10))};
    }
    // A CJK sentence; with latinRuns, Latin words and numerals among its phrases.
    Tokens cjkSentence(bool japanese) {
        Tokens out;
        // 4 to 11 phrases, each of which may have a Latin run before it. Quotes enclose one whole
        // phrase, so they are balanced and not empty.
        const int n = 4 + pick(8);
        for (int i = 0; i < n; ++i) {
            if (r_.latinRuns && pick(6) == 0)
                out.push_back(latinRun());
            const QString phrase = QString::fromUtf8(japanese ? kJapanese[pick(int(std::size(kJapanese)))]
                                                              : kChinese[pick(int(std::size(kChinese)))]);
            const bool quoted = pick(14) == 0;
            if (quoted)
                appendCjk(out, QString::fromUtf8("「"));
            appendCjk(out, phrase);
            if (quoted)
                appendCjk(out, QString::fromUtf8("」"));
            // No comma after the last phrase, because the full stop follows. That stop also means
            // the result has at least one token.
            if (i + 1 < n && pick(4) == 0)
                appendCjk(out, QString::fromUtf8(japanese ? "、" : "，"));
        }
        appendCjk(out, QString::fromUtf8("。"));
        return out;
    }
    // An overload set apart by its arguments: this one makes the tokens, the one that takes a Flow
    // sets them on the page.
    Tokens cjkParagraph(int sentences) {
        Tokens out;
        for (int i = 0; i < sentences; ++i) {
            Tokens s = cjkSentence(japanese);
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }
    QString cjkPhrase(int phrases) {
        QString s;
        // Bare phrases without any marks, which suits headings, names and labels. phrase() asks
        // for half as many of these as it would of Latin words, and for one at least.
        for (int i = 0; i < phrases; ++i)
            s += QString::fromUtf8(japanese ? kJapanese[pick(int(std::size(kJapanese)))]
                                            : kChinese[pick(int(std::size(kChinese)))]);
        return s;
    }
    QString latinPhrase(int words, bool title) {
        QString s;
        for (int i = 0; i < words; ++i) {
            QString w = techWord();
            // With title set each word is capitalised, otherwise only the first. No full stop is
            // added.
            if (title || i == 0)
                w[0] = w[0].toUpper();
            s += (i ? " " : "") + w;
        }
        return s;
    }
    // A short label in the page's heading script.
    QString phrase(int n) { return cjkHead ? cjkPhrase(std::max(1, n / 2)) : latinPhrase(n, true); }

    // ----- horizontal text
    // Draws one line of plain text (no wrapping) at x with its top at y; returns its width.
    double plain(const QString& text, double x, double y, const QFont& font,
                 QColor colour = QColor(28, 28, 30)) {
        // Callers think in line tops while drawText() wants a baseline, so the ascent is added: y
        // = 100 with an ascent of 19 draws on 119. The recorded box goes from the top to ascent
        // plus descent. The painter's pen and font are put back, so this can be called in the
        // middle of other drawing.
        const QFontMetricsF fm(font);
        p_.save();
        p_.setPen(colour);
        p_.setFont(font);
        p_.drawText(QPointF(x, y + fm.ascent()), text);
        p_.restore();
        const double w = fm.horizontalAdvance(text);
        record(QRectF(x, y, w, fm.ascent() + fm.descent()), text);
        return w;
    }
    double plainRight(const QString& text, double right, double y, const QFont& font) {
        // The text is measured in the same font plain() will use, so its end falls on right. The
        // width is returned, which drawLetter() uses to find the left end of the signature.
        return plain(text, right - QFontMetricsF(font).horizontalAdvance(text), y, font);
    }
    double plainCentred(const QString& text, double cx, double y, const QFont& font) {
        return plain(text, cx - QFontMetricsF(font).horizontalAdvance(text) / 2, y, font);
    }

    // Latin words set into the flow's frames, justified or ragged right, the first line indented.
    void latinParagraph(Flow& fl, const QStringList& words, const QFont& font, double lead, bool justify,
                        double indent) {
        // Fills each line with as many words as fit, draws it, records it as one text line and
        // steps down by lead. When the frames run out the remaining words are dropped without
        // notice, which is how the page functions fill a page exactly: they keep sending
        // paragraphs until the flow is done.
        const QFontMetricsF fm(font);
        const double space = fm.horizontalAdvance(QLatin1Char(' '));
        p_.setFont(font);
        int i = 0;
        bool first = true;
        while (i < int(words.size())) {
            // Only the height of the letters has to fit, not the whole line pitch, so the last
            // line may stand right at the foot of a frame.
            if (!fl.room(fm.ascent() + fm.descent()))
                return;
            const Frame& fr = fl.frame();
            // The frame is read again for every line, as room() may have moved on to another one.
            // The indent belongs to the paragraph's first line and is not repeated at the top of a
            // new frame.
            const double x0 = fr.x + (first ? indent : 0), width = fr.w - (first ? indent : 0);
            int j = i;
            double used = 0;
            while (j < int(words.size())) {
                const double ww = fm.horizontalAdvance(words[j]);
                // The test on j > i lets the first word in even when it is wider than the frame.
                // Without it such a word would give an empty line and the outer loop would never
                // advance.
                if (j > i && used + space + ww > width)
                    break;
                used += (j > i ? space : 0) + ww;
                ++j;
            }
            const bool last = j >= int(words.size());
            // The space left over is shared among the gaps: a width of 300 with 276 used by 5
            // words adds 24 / 4 = 6 to each. The last line keeps its natural spacing, and so does
            // a line of one word, which has no gap to divide by.
            const double extra = justify && !last && j - i > 1 ? (width - used) / (j - i - 1) : 0;
            const double baseline = fl.y + fm.ascent();
            double x = x0;
            QString text;
            for (int k = i; k < j; ++k) {
                p_.drawText(QPointF(x, baseline), words[k]);
                x += fm.horizontalAdvance(words[k]) + space + extra;
                text += (k > i ? " " : "") + words[k];
            }
            // After the loop x stands one gap beyond the last word, so that gap is taken off again
            // to get the width of the line.
            record(QRectF(x0, fl.y, x - space - extra - x0, fm.ascent() + fm.descent()), text);
            fl.y += lead;
            first = false;
            i = j;
        }
    }

    [[nodiscard]] double tokenWidth(const Token& t, const QFont& cj, const QFont& lat) const {
        // A run gets a quarter of an em of air, half of which cjkParagraph() puts before it and
        // half after. lat must be the font the run is drawn in.
        if (t.kind == Token::Latin || t.kind == Token::Pair)
            return QFontMetricsF(lat).horizontalAdvance(t.text) + 0.25 * cj.pixelSize();
        return cj.pixelSize();
    }

    // CJK text set into the flow's frames on the em grid, Latin runs inline; a punctuation mark never
    // starts a line (it hangs at the end of the one before).
    void cjkParagraph(Flow& fl, const Tokens& tokens, const QFont& cj, double lead, int indentCells) {
        // Runs are set slightly smaller than the characters; column() and verticalLength() use the
        // same factor.
        const QFont lat = latin(cj.pixelSize() * 0.95);
        const QFontMetricsF fm(cj), lm(lat);
        const double em = cj.pixelSize();
        std::size_t i = 0;
        bool first = true;
        while (i < tokens.size()) {
            if (!fl.room(em))
                return;
            const Frame& fr = fl.frame();
            const double x0 = fr.x + (first ? indentCells * em : 0),
                         width = fr.w - (first ? indentCells * em : 0);
            std::size_t j = i;
            double used = 0;
            while (j < tokens.size()) {
                const double tw = tokenWidth(tokens[j], cj, lat);
                // Punctuation is let in past the edge, so it ends the line it belongs to and does
                // not begin the next. As in latinParagraph(), the first token is accepted at any
                // width so that each line moves forward.
                if (j > i && used + tw > width && tokens[j].kind != Token::Punct)
                    break;
                used += tw;
                ++j;
            }
            const bool last = j >= tokens.size();
            // A hanging mark can make used larger than width, and the max keeps the line from
            // being squeezed. When Latin runs leave 9 pixels over in a line of 19 tokens, each of
            // the 18 gaps grows by 0.5 and the line still ends at the edge.
            const double extra = !last && j - i > 1 ? std::max(0.0, width - used) / double(j - i - 1) : 0;
            // Centres the font's ascent and descent on the em cell: with an em of 20, an ascent of
            // 19 and a descent of 5 the baseline is (20 + 14) / 2 = 17 below the cell's top. The
            // Latin font has other metrics and gets its own baseline below.
            const double baseline = fl.y + (em + fm.ascent() - fm.descent()) / 2;
            double x = x0;
            QString text;
            for (std::size_t k = i; k < j; ++k) {
                const Token& t = tokens[k];
                if (t.kind == Token::Latin || t.kind == Token::Pair) {
                    p_.setFont(lat);
                    p_.drawText(QPointF(x + 0.125 * em, fl.y + (em + lm.ascent() - lm.descent()) / 2),
                                t.text);
                } else {
                    p_.setFont(cj);
                    p_.drawText(QPointF(x, baseline), t.text);
                }
                x += tokenWidth(t, cj, lat) + extra;
                text += t.text;
            }
            record(QRectF(x0, fl.y, x - extra - x0, em), text);
            fl.y += lead;
            first = false;
            i = j;
        }
    }

    // A paragraph of the page's body script.
    void paragraph(Flow& fl, const QFont& font, double lead, bool justify) {
        // justify only affects Latin text; CJK lines are always spread to the full width except
        // the last. The first line is indented by one cell in Japanese and two in Chinese.
        if (cjkBody)
            cjkParagraph(fl, cjkParagraph(2 + pick(4)), font, lead, japanese ? 1 : 2);
        else {
            QStringList words;
            for (int s = 0, n = 2 + pick(5); s < n; ++s)
                words += latinSentence();
            latinParagraph(fl, words, font, lead, justify, mm(4));
        }
        // The extra space may carry y past the frame's bottom. That needs no check, since the next
        // room() call then moves on.
        fl.y += lead * uni(0.2, 0.6);
    }

    // Wrapped lines of a caption or a label in the heading script, from y in [x, x + w); returns the
    // height used.
    double wrapped(const QString& lead, int length, double x, double y, double w, const QFont& font) {
        // The frame is practically endless, so nothing is dropped and the final y gives the
        // height. The text is drawn as part of the call, so it cannot be used just to measure.
        Flow fl({Frame{x, y, w, 1e9}});
        const QFontMetricsF fm(font);
        if (cjkHead) {
            Tokens t;
            appendCjk(t, lead);
            // length counts Latin words; for CJK it is turned into sentences, so 14 gives one and
            // 25 gives two.
            Tokens body = cjkParagraph(std::max(1, length / 12));
            t.insert(t.end(), body.begin(), body.end());
            cjkParagraph(fl, t, font, font.pixelSize() * 1.35, 0);
        } else {
            // The label's words count towards length: "Table 3: " gives two, so a length of 8 adds
            // six more. length must be at least 1 when the label is empty, because the last word
            // is touched below.
            QStringList words = lead.split(' ', Qt::SkipEmptyParts);
            while (words.size() < length)
                words << techWord();
            words.back() += '.';
            latinParagraph(fl, words, font, fm.height() * 1.1, false, 0);
        }
        return fl.y - y;
    }

    // ----- vertical text
    // One column of tokens from the top down, its centre at cx; returns the length used.
    double column(const Tokens& tokens, std::size_t from, std::size_t to, double cx, double top,
                  const QFont& cj) {
        // Sets the tokens from index from up to but not including to, and breaks nothing itself:
        // the caller has already chosen how many fit. The advance of y for each kind must match
        // verticalLength(), or columns would end elsewhere than planned.
        const QFont lat = latin(cj.pixelSize() * 0.95);
        const QFontMetricsF fm(cj), lm(lat);
        const double em = cj.pixelSize();
        double y = top;
        QString text;
        for (std::size_t k = from; k < to; ++k) {
            const Token& t = tokens[k];
            text += t.text;
            const double gw = fm.horizontalAdvance(t.text);
            // Distance from the cell's top to the baseline that centres the font in the cell, as
            // in cjkParagraph().
            const double base = (em + fm.ascent() - fm.descent()) / 2;
            switch (t.kind) {
            case Token::Cell:
                p_.setFont(cj);
                p_.drawText(QPointF(cx - gw / 2, y + base), t.text);
                y += em;
                break;
            case Token::Punct:
                p_.setFont(cj);
                // In the font these marks sit in the lower left of their cell; moving them right
                // and up by the same 0.55 em takes them to the upper right.
                p_.drawText(QPointF(cx - gw / 2 + em * 0.55, y + base - em * 0.55), t.text);
                y += em;
                break;
            case Token::Small:
                p_.setFont(cj);
                p_.drawText(QPointF(cx - gw / 2 + em * 0.12, y + base - em * 0.12), t.text);
                y += em;
                break;
            case Token::Turned:
                p_.save();
                // The origin goes to the cell's centre before turning. After the quarter turn x
                // points down the column and y to the left, so -gw / 2 centres the glyph along the
                // column and base - em / 2 centres it across.
                p_.translate(cx, y + em / 2);
                p_.rotate(90);
                p_.setFont(cj);
                p_.drawText(QPointF(-gw / 2, base - em / 2), t.text);
                p_.restore();
                y += em;
                break;
            case Token::Latin: {
                // Turned a quarter clockwise: the letters' tops face the right of the column.
                const double len = lm.horizontalAdvance(t.text);
                p_.save();
                // 0.15 em is left above the run and, through the advance of len + 0.3 em, the same
                // below it.
                p_.translate(cx, y + 0.15 * em);
                p_.rotate(90);
                p_.setFont(lat);
                p_.drawText(QPointF(0, (lm.ascent() - lm.descent()) / 2), t.text);
                p_.restore();
                y += len + 0.3 * em;
                break;
            }
            case Token::Pair: {
                // Upright across the column, squeezed into one cell.
                const double pw = lm.horizontalAdvance(t.text), s = std::min(1.0, 0.95 * em / pw);
                p_.save();
                p_.translate(cx - pw * s / 2, y + (em + lm.ascent() - lm.descent()) / 2);
                p_.scale(s, 1);
                p_.setFont(lat);
                p_.drawText(QPointF(0, 0), t.text);
                p_.restore();
                y += em;
                break;
            }
            }
        }
        // One record for the whole column, one em wide, whatever the turned or shifted glyphs
        // inside it cover.
        record(QRectF(cx - em / 2, top, em, y - top), text);
        return y - top;
    }
    [[nodiscard]] double verticalLength(const Token& t, const QFont& cj) const {
        // The length column() will use for the token. A Latin run takes its width plus 0.3 em,
        // while all other kinds, Pairs included, take one cell.
        if (t.kind == Token::Latin)
            return QFontMetricsF(latin(cj.pixelSize() * 0.95)).horizontalAdvance(t.text) +
                   0.3 * cj.pixelSize();
        return cj.pixelSize();
    }

    // Vertical text flows through tiers (bands of the page) holding columns from right to left.
    struct VFlow {
        // Tiers are used in the order given, and each is filled from its right edge to its left
        // before the next one starts.
        std::vector<Frame> tiers;
        std::size_t at = 0;
        double cx = 0; // the next column's centre
        [[nodiscard]] bool done() const { return at >= tiers.size(); }
    };
    void startTier(VFlow& vf, double em) {
        // Must be called once before the first nextColumn(), because cx starts at 0 and would make
        // the first tier look full.
        if (!vf.done())
            vf.cx = vf.tiers[vf.at].x + vf.tiers[vf.at].w - em / 2;
    }
    // The next column position with room, moving to the next tier when a tier is full.
    bool nextColumn(VFlow& vf, double em) {
        while (!vf.done()) {
            // The whole column has to lie inside the tier. With x = 100, w = 200, an em of 20 and
            // a pitch of 32 the centres run 290, 258, 226, 194, 162, 130; at 98 the left edge
            // would be 88, so the next tier is started.
            if (vf.cx - em / 2 >= vf.tiers[vf.at].x)
                return true;
            ++vf.at;
            startTier(vf, em);
        }
        return false;
    }
    void verticalParagraph(VFlow& vf, const Tokens& tokens, const QFont& cj, double pitch, int indentCells) {
        const double em = cj.pixelSize();
        std::size_t i = 0;
        bool first = true;
        // The counterpart of cjkParagraph() for columns: tokens that find no column are dropped,
        // and the test on i comes first so that a finished paragraph does not move the flow on.
        while (i < tokens.size() && nextColumn(vf, em)) {
            const Frame& t = vf.tiers[vf.at];
            const double top = t.top + (first ? indentCells * em : 0), length = t.bottom - top;
            std::size_t j = i;
            double used = 0;
            while (j < tokens.size()) {
                const double l = verticalLength(tokens[j], cj);
                // A column takes at least one token, and punctuation may hang below its end, by
                // the same rules as in horizontal lines.
                if (j > i && used + l > length && tokens[j].kind != Token::Punct)
                    break;
                used += l;
                ++j;
            }
            column(tokens, i, j, vf.cx, top, cj);
            vf.cx -= pitch;
            first = false;
            i = j;
        }
    }

    // ----- floats
    MathBox mtext(const QString& s, double size, bool italic, bool symbol = false) {
        MathBox b;
        b.kind = MathBox::Text;
        b.text = s;
        b.size = size;
        // Operators with large forms use a mathematical font, everything else the serif face
        // chosen for the page.
        b.font = QFont(symbol ? QStringLiteral("DejaVu Math TeX Gyre") : serifMath);
        // b.size keeps the exact value while the font gets a whole number of pixels, so gaps scale
        // smoothly even where the glyphs cannot.
        b.font.setPixelSize(std::max(4, int(std::lround(size))));
        b.font.setItalic(italic);
        return b;
    }
    static MathBox row(std::vector<MathBox> kids, double size) {
        MathBox b;
        b.kind = MathBox::Row;
        b.size = size;
        b.kids = std::move(kids);
        return b;
    }
    MathBox variable(double size) {
        static const char* const names[] = {"x", "y", "z", "a", "b", "n", "k", "t", "u", "v",
                                            "f", "g", "α", "β", "λ", "σ", "θ", "φ", "μ", "ω"};
        return mtext(QString::fromUtf8(names[pick(int(std::size(names)))]), size, true);
    }
    MathBox number(double size) {
        // Two times in three a single digit from 1 to 9, otherwise 10 to 99.
        return mtext(QString::number(pick(3) ? 1 + pick(9) : 10 + pick(90)), size, false);
    }
    MathBox op(double size) {
        static const char* const ops[] = {"+", "−", "+", "·", "−"};
        return mtext(QString::fromUtf8(ops[pick(int(std::size(ops)))]), size, false);
    }
    // Stands in for an absent superscript or subscript, since a Scripts box needs all three kids.
    // Its width of 0 is what measure() tests.
    MathBox empty(double size) { return mtext(QString(), size, false); }
    MathBox scripts(MathBox base, MathBox sup, MathBox sub, double size) {
        MathBox b;
        b.kind = MathBox::Scripts;
        b.size = size;
        b.kids = {std::move(base), std::move(sup), std::move(sub)};
        return b;
    }
    MathBox term(double size, int depth) {
        const double s2 = size * 0.7;
        // From depth 2 on only the two forms with scripts are possible, and neither calls term()
        // again. This bounds the recursion: a formula's terms start at 0, so boxes nest two levels
        // at most before a leaf.
        switch (depth > 1 ? pick(2) : pick(10)) {
        case 0:
            return scripts(variable(size), pick(2) ? number(s2) : variable(s2), empty(s2), size);
        case 1:
            return scripts(variable(size), empty(s2), variable(s2), size);
        case 2: {
            MathBox f;
            f.kind = MathBox::Fraction;
            f.size = size;
            f.kids = {row({term(size, depth + 1), op(size), term(size, depth + 1)}, size),
                      row({term(size, depth + 1)}, size)};
            return f;
        }
        case 3:
        case 4: {
            MathBox b;
            b.kind = MathBox::BigOp;
            b.size = size;
            // Integrals take their limits beside the sign, a number below and infinity above, and
            // end in a differential; sums and products take an index row such as k = 3 below and a
            // variable above.
            const bool integral = pick(2);
            b.limitsBeside = integral;
            b.kids = {
                mtext(QString::fromUtf8(integral ? "∫" : (pick(3) ? "∑" : "∏")), size * 1.7, false, true),
                integral ? number(s2) : row({variable(s2), mtext("=", s2, false), number(s2)}, s2),
                integral ? mtext(QString::fromUtf8("∞"), s2, false, true) : variable(s2)};
            std::vector<MathBox> body{b, term(size, depth + 1)};
            if (integral)
                body.push_back(mtext("d" + variable(size).text, size, true));
            // Only the letter of the variable is borrowed, so that "dx" is one italic text without
            // the gap a row would put between its parts.
            return row(std::move(body), size);
        }
        case 5: {
            MathBox f;
            f.kind = MathBox::Fence;
            f.size = size;
            f.kids = {row({term(size, depth + 1), op(size), term(size, depth + 1)}, size)};
            return pick(2) ? scripts(f, number(s2), empty(s2), size) : f;
        }
        case 6: {
            MathBox r;
            r.kind = MathBox::Root;
            r.size = size;
            r.kids = {row({term(size, depth + 1), op(size), term(size, depth + 1)}, size)};
            return r;
        }
        case 7: {
            MathBox m;
            m.kind = MathBox::Matrix;
            m.size = size;
            // A square matrix of 2 or 3 columns; the loop makes cols * cols entries, so every row
            // is complete.
            m.cols = 2 + pick(2);
            for (int i = 0; i < m.cols * m.cols; ++i)
                m.kids.push_back(pick(2) ? variable(size * 0.9) : number(size * 0.9));
            return m;
        }
        case 8: {
            static const char* const fns[] = {"sin", "cos", "log", "exp", "tan"};
            MathBox f;
            f.kind = MathBox::Fence;
            f.size = size;
            f.kids = {row({variable(size)}, size)};
            return row({mtext(QString::fromLatin1(fns[pick(5)]), size, false), f}, size);
        }
        default:
            return row({number(size), variable(size)}, size);
        }
    }
    // Puts a left side, a relation and one to four terms into one row. The first two kids must
    // stay in that order, because displayFormula() reuses them when it shortens the formula. The
    // result comes back already measured.
    MathBox formula(double size) {
        std::vector<MathBox> kids;
        if (pick(2))
            kids.push_back(scripts(variable(size), empty(size * 0.7), variable(size * 0.7), size));
        else
            kids.push_back(row(
                {variable(size), mtext("(", size, false), variable(size), mtext(")", size, false)}, size));
        kids.push_back(mtext(QString::fromUtf8(pick(4) ? "=" : "≤"), size, false));
        for (int i = 0, n = 1 + pick(4); i < n; ++i) {
            if (i)
                kids.push_back(op(size));
            kids.push_back(term(size, 0));
        }
        MathBox f = row(std::move(kids), size);
        f.measure();
        return f;
    }
    // A displayed formula centred in [x, x + w) below y, numbered at the right; returns its height.
    double displayFormula(double x, double y, double w, double size) {
        MathBox f = formula(size);
        // The limit of 85 percent keeps space beside the centred formula for its number. The
        // shorter version starts its term at depth 1, which allows one level of nesting less, and
        // has to be measured anew before its sizes are used.
        if (f.w > w * 0.85) { // too wide for the column: a shorter one
            f = row({f.kids[0], f.kids[1], term(size, 1)}, size);
            f.measure();
        }
        const double gap = size * uni(0.5, 0.9);
        // The ascent differs from formula to formula, so the baseline follows from the top gap
        // plus asc. The returned height has the same gap again below.
        const double baseline = y + gap + f.asc;
        p_.save();
        p_.setPen(QColor(28, 28, 30));
        f.draw(p_, x + (w - f.w) / 2, baseline);
        const QFont nf = latin(size * 0.9);
        // The counter belongs to the page's Layout, so numbers rise through all columns of a page.
        const QString num = QStringLiteral("(%1)").arg(++equation);
        p_.setFont(nf);
        p_.drawText(QPointF(x + w - QFontMetricsF(nf).horizontalAdvance(num), baseline), num);
        p_.restore();
        // The record covers the formula's box under a fixed word, since nested boxes have no plain
        // line of text; the number at the right is left out of it.
        record(QRectF(x + (w - f.w) / 2, baseline - f.asc, f.w, f.asc + f.desc), QStringLiteral("formula"));
        return 2 * gap + f.asc + f.desc;
    }

    // Four styles of figures, from whole numbers (10 to 999) through three decimals (0.100 to
    // 0.999) to a value with a spread.
    QString numberCell() {
        switch (pick(4)) {
        case 0:
            return QString::number(10 + pick(990));
        case 1:
            return QStringLiteral("0.%1").arg(100 + pick(900));
        case 2:
            return QStringLiteral("%1.%2").arg(1 + pick(99)).arg(pick(10));
        default:
            return QString::fromUtf8("%1 ± %2").arg(1 + pick(50)).arg(pick(9) + 1);
        }
    }
    // A ruled table with its caption above, in [x, x + w) from y, at most maxH high; returns its height.
    double table(double x, double y, double w, double maxH, double px) {
        const QFont font = cjkHead ? cjk(px) : latin(px);
        const QFont bold = cjkHead ? cjk(px, true) : latin(px, true);
        // The caption is drawn right here and its height decides where the grid begins.
        double h = wrapped(cjkHead ? QStringLiteral("表%1 ").arg(1 + pick(9))
                                   : QStringLiteral("Table %1: ").arg(1 + pick(9)),
                           8 + pick(10), x, y, w, cjkHead ? cjk(px) : latin(px));
        h += px * 0.4;
        const double rowH = px * uni(1.5, 1.9);
        // With maxH 300, a caption part of 50 and rows of 40 there is room for 6, so at most 6 of
        // the wanted 4 to 9 are drawn. At least two are kept, a header and one row, even where
        // that goes beyond maxH; callers therefore rely on the returned height.
        const int rows = std::max(2, std::min(4 + pick(6), int((maxH - h) / rowH))), cols = 3 + pick(4);
        const double colW = w / cols;
        // Style 0 has only rules at the top, under the header and at the bottom, the outer ones
        // heavier; 1 is a full grid; 2 is a full grid with a shaded header. The shading is painted
        // first so that the lines stay on top of it.
        const int style = pick(3);
        const double top = y + h;
        p_.save();
        if (style == 2) {
            p_.setPen(Qt::NoPen);
            p_.setBrush(QColor(215, 215, 210));
            p_.drawRect(QRectF(x, top, w, rowH));
        }
        p_.setPen(QPen(QColor(35, 35, 35), mm(0.25)));
        for (int i = 0; i <= rows; ++i) {
            if (style == 0 && i != 0 && i != 1 && i != rows)
                continue;
            p_.setPen(QPen(QColor(35, 35, 35), mm(style == 0 && i != 1 ? 0.4 : 0.25)));
            p_.drawLine(QPointF(x, top + i * rowH), QPointF(x + w, top + i * rowH));
        }
        if (style != 0)
            for (int j = 0; j <= cols; ++j)
                p_.drawLine(QPointF(x + j * colW, top), QPointF(x + j * colW, top + rows * rowH));
        p_.restore();
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                QString cell;
                if (i == 0)
                    cell = cjkHead ? cjkPhrase(1).left(4) : latinPhrase(1, true);
                else if (j == 0)
                    cell = cjkHead ? cjkPhrase(1).left(4) : latinPhrase(1, false);
                else
                    cell = numberCell();
                const QFont& f = i == 0 ? bold : font;
                const QFontMetricsF fm(f);
                // Cuts the text in proportion to its width: 20 characters 150 wide in a usable 90
                // become 12. One character is kept in any case.
                if (fm.horizontalAdvance(cell) > colW - mm(2))
                    cell = cell.left(
                        std::max(1, int(double(cell.size()) * (colW - mm(2)) / fm.horizontalAdvance(cell))));
                plain(cell, x + j * colW + mm(1.2), top + i * rowH + (rowH - fm.ascent() - fm.descent()) / 2,
                      f);
            }
        return h + rows * rowH;
    }

    // A plot with axes, tick labels, axis titles (the vertical one turned to read upwards), curves or
    // bars and a legend, in the box (x, y, w, h).
    void plot(double x, double y, double w, double h, double px) {
        const QFont tick = latin(px * 0.85);
        const QFont title = cjkHead ? cjk(px) : latin(px);
        const QFontMetricsF tm(tick), hm(title);
        // Space is set aside from the outside in: the turned title at the far left, then the
        // widest usual tick label, then the axis. The bottom edge is found the same way from one
        // line of labels and one of title.
        const double left = x + tm.horizontalAdvance(QStringLiteral("0.00")) + hm.height() * 1.6;
        const double bottom = y + h - tm.height() * 1.3 - hm.height() * 1.4;
        const double right = x + w - mm(2), top = y + mm(2);
        p_.save();
        p_.setPen(QPen(QColor(30, 30, 30), mm(0.3)));
        p_.setBrush(Qt::NoBrush);
        const bool boxed = pick(2);
        if (boxed)
            p_.drawRect(QRectF(left, top, right - left, bottom - top));
        else {
            p_.drawLine(QPointF(left, top), QPointF(left, bottom));
            p_.drawLine(QPointF(left, bottom), QPointF(right, bottom));
        }
        const int xt = 4 + pick(4), yt = 4 + pick(3);
        const bool grid = pick(3) == 0;
        // Steps are 1 to 5 or 10 to 50 across, and 0.1 to 0.4 or 1 to 4 upwards. The labels get
        // one decimal only when the step is below 1, so a step of 0.3 reads 0.0, 0.3, 0.6.
        const double xStep = (1 + pick(5)) * (pick(2) ? 1 : 10),
                     yStep = (1 + pick(4)) * 0.1 * (pick(2) ? 1 : 10);
        for (int i = 0; i <= xt; ++i) {
            const double tx = left + (right - left) * i / xt;
            p_.setPen(QPen(QColor(30, 30, 30), mm(0.25)));
            p_.drawLine(QPointF(tx, bottom), QPointF(tx, bottom - mm(1.2)));
            if (grid && i > 0 && i < xt) {
                p_.setPen(QPen(QColor(170, 170, 170), mm(0.15), Qt::DashLine));
                p_.drawLine(QPointF(tx, bottom), QPointF(tx, top));
            }
            const QString label = QString::number(i * xStep);
            // Leaves the plot's painter state for the label and opens a new one after it, which
            // keeps the save and restore calls paired up to the final restore. The pen set before
            // is lost each time, which is why every tick sets its own.
            p_.restore();
            plainCentred(label, tx, bottom + mm(0.8), tick);
            p_.save();
        }
        for (int i = 0; i <= yt; ++i) {
            const double ty = bottom - (bottom - top) * i / yt;
            p_.setPen(QPen(QColor(30, 30, 30), mm(0.25)));
            p_.drawLine(QPointF(left, ty), QPointF(left + mm(1.2), ty));
            if (grid && i > 0 && i < yt) {
                p_.setPen(QPen(QColor(170, 170, 170), mm(0.15), Qt::DashLine));
                p_.drawLine(QPointF(left, ty), QPointF(right, ty));
            }
            const QString label = QString::number(i * yStep, 'f', yStep < 1 ? 1 : 0);
            p_.restore();
            plainRight(label, left - mm(1), ty - tm.ascent() / 2 - tm.descent() / 2, tick);
            p_.save();
        }
        const int series = 1 + pick(3);
        const bool bars = pick(4) == 0;
        static const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine};
        if (bars) {
            const int n = 4 + pick(6);
            const double slot = (right - left) / n;
            p_.setPen(QPen(QColor(30, 30, 30), mm(0.2)));
            for (int i = 0; i < n; ++i)
                for (int s = 0; s < series; ++s) {
                    const double bh = (bottom - top) * uni(0.15, 0.9);
                    // The bars of one group share 70 percent of the slot and 15 percent stays free
                    // at each side. The grey value rises by 70 per series: 60, 130, 200.
                    const double bw = slot * 0.7 / series;
                    p_.setBrush(QColor::fromHsv(0, 0, 60 + 70 * s));
                    p_.drawRect(QRectF(left + i * slot + slot * 0.15 + s * bw, bottom - bh, bw, bh));
                }
        } else {
            for (int s = 0; s < series; ++s) {
                QPolygonF curve;
                const double a = uni(0.1, 0.9), b = uni(-0.6, 0.6), c = uni(0.5, 4), d = uni(0, 6);
                for (int i = 0; i <= 60; ++i) {
                    const double t = i / 60.0;
                    // A sloping line with a wave on it, clamped just inside the plot so that no
                    // curve touches or leaves the frame.
                    const double v = std::clamp(a + b * t + 0.15 * std::sin(c * t * 6.28 + d), 0.02, 0.98);
                    curve << QPointF(left + t * (right - left), bottom - v * (bottom - top));
                }
                p_.setPen(QPen(QColor(25, 25, 25), mm(0.35), styles[s % 3]));
                p_.setBrush(Qt::NoBrush);
                p_.drawPolyline(curve);
                if (pick(2)) {
                    p_.setPen(QPen(QColor(25, 25, 25), mm(0.25)));
                    // Marks go on every sixth of the 61 points, 11 in all; odd series get squares
                    // and even ones circles.
                    for (int i = 0; i < curve.size(); i += 6)
                        if (s % 2)
                            p_.drawRect(
                                QRectF(curve[i].x() - mm(0.7), curve[i].y() - mm(0.7), mm(1.4), mm(1.4)));
                        else
                            p_.drawEllipse(curve[i], mm(0.7), mm(0.7));
                }
            }
        }
        p_.restore();
        // Axis titles: the vertical one reads from the bottom up.
        const QString xTitle = phrase(2 + pick(2)), yTitle = phrase(1 + pick(2));
        plainCentred(xTitle, (left + right) / 2, bottom + tm.height() * 1.3, title);
        const double yw = hm.horizontalAdvance(yTitle);
        p_.save();
        // With a turn of -90 degrees text runs upwards, so it has to start half its length below
        // the middle of the axis.
        p_.translate(x + hm.descent(), (top + bottom) / 2 + yw / 2);
        p_.rotate(-90);
        p_.setFont(title);
        p_.setPen(QColor(28, 28, 30));
        p_.drawText(QPointF(0, hm.ascent()), yTitle);
        p_.restore();
        // Recorded by hand because the title is drawn directly on the painter; width and height
        // are swapped, as the box is the upright one around the turned text.
        record(QRectF(x, (top + bottom) / 2 - yw / 2, hm.height(), yw), yTitle);
        // A legend only makes sense for several curves, and even then one plot in three goes
        // without.
        if (!bars && series > 1 && pick(3)) {
            const double lw = (right - left) * 0.35, lh = series * tm.height() * 1.3 + mm(2);
            const double lx = pick(2) ? right - lw - mm(2) : left + mm(3), ly = top + mm(2);
            p_.save();
            p_.setPen(QPen(QColor(30, 30, 30), mm(0.2)));
            // Alpha 0: the box is only an outline and curves running behind it stay visible.
            p_.setBrush(QColor(255, 255, 255, 0));
            p_.drawRect(QRectF(lx, ly, lw, lh));
            p_.restore();
            for (int s = 0; s < series; ++s) {
                const double ry = ly + mm(1) + s * tm.height() * 1.3;
                p_.save();
                p_.setPen(QPen(QColor(25, 25, 25), mm(0.35), styles[s % 3]));
                p_.drawLine(QPointF(lx + mm(1.5), ry + tm.height() / 2),
                            QPointF(lx + mm(7), ry + tm.height() / 2));
                p_.restore();
                plain(cjkHead ? cjkPhrase(1).left(4) : latinPhrase(1, false), lx + mm(8.5), ry, tick);
            }
        }
    }

    // A photograph: shaded areas and shapes, dark and light, without text.
    void picture(double x, double y, double w, double h) {
        p_.save();
        QLinearGradient g(QPointF(x, y), QPointF(x + w * uni(0.3, 1), y + h));
        g.setColorAt(0, QColor::fromHsv(pick(360), 40 + pick(80), 60 + pick(120)));
        g.setColorAt(1, QColor::fromHsv(pick(360), 40 + pick(80), 40 + pick(160)));
        p_.setPen(Qt::NoPen);
        p_.setBrush(g);
        p_.drawRect(QRectF(x, y, w, h));
        // Shapes may be centred near an edge, so they are clipped to the picture. The clip ends
        // with the restore.
        p_.setClipRect(QRectF(x, y, w, h));
        for (int i = 0, n = 4 + pick(8); i < n; ++i) {
            p_.setBrush(QColor::fromHsv(pick(360), pick(160), 20 + pick(220)));
            const QPointF c(x + uni(0, 1) * w, y + uni(0, 1) * h);
            if (pick(2))
                p_.drawEllipse(c, uni(0.05, 0.3) * w, uni(0.05, 0.3) * h);
            else
                p_.drawRect(QRectF(c.x(), c.y(), uni(0.05, 0.4) * w, uni(0.05, 0.4) * h));
        }
        p_.restore();
    }

    // A figure (plot or picture) with its caption below, in [x, x + w) from y; returns its height.
    double figure(double x, double y, double w, double h, double px) {
        // About two and a half caption lines are set aside below the body. The body keeps at least
        // 20 mm and the caption may wrap further, so the returned height can exceed h; the callers
        // that flow text around it use the larger of the two.
        const double capH = QFontMetricsF(latin(px)).height() * 2.6;
        const double bodyH = std::max(h - capH, mm(20));
        if (pick(3))
            plot(x, y, w, bodyH, px);
        else
            picture(x + w * 0.05, y, w * 0.9, bodyH);
        const double c = wrapped(cjkHead ? QStringLiteral("图%1 ").arg(1 + pick(9))
                                         : QStringLiteral("Fig. %1. ").arg(1 + pick(9)),
                                 6 + pick(16), x, y + bodyH + mm(1.5), w, cjkHead ? cjk(px) : latin(px));
        return bodyH + mm(1.5) + c;
    }

    // A table or a figure of about height h; returns the height used.
    double floatItem(double x, double y, double w, double h, double px) {
        // One float in three is a table, and of the rest figure() makes two in three plots.
        if (pick(3) == 0)
            return table(x, y, w, h, px);
        return figure(x, y, w, h, px);
    }

    const PageRequest& r_;
    QPainter& p_;
    std::mt19937_64 rng_;
    // Collected in drawing order and moved out by drawLayout() at the end.
    std::vector<TextLineTruth> lines;
    bool cjkBody = false, cjkHead = false, japanese = false, boldCjk = false;
    QString latinFamily, serifMath;
    int equation = 0;
};

struct Margins {
    // All four are page coordinates: right and bottom are positions of the text area's edges, not
    // widths of the border.
    double left, right, top, bottom;
};

Margins margins(Layout& L, const PageRequest& r) {
    // Each border is drawn on its own, so the text area is seldom centred. The braces evaluate
    // their entries from left to right, which fixes which random number goes to which side.
    return {L.mm(L.uni(14, 22)), r.size.width - L.mm(L.uni(14, 22)), L.mm(L.uni(14, 22)),
            r.size.height - L.mm(L.uni(16, 24))};
}

// Text frames of a band of columns with float obstacles cut out: returns the frames in reading order.
std::vector<Frame> columnFrames(double left, double right, double top, double bottom, int columns, double gap,
                                const std::vector<std::pair<int, std::pair<double, double>>>& blocked) {
    // Each blocked entry is a column index with the top and bottom of the span to leave out. The
    // frames come column by column and from the top down within a column, the order in which Flow
    // fills them.
    std::vector<Frame> out;
    const double w = (right - left - gap * (columns - 1)) / columns;
    for (int c = 0; c < columns; ++c) {
        double y = top;
        std::vector<std::pair<double, double>> cuts;
        for (const auto& [col, span] : blocked)
            if (col == c)
                cuts.push_back(span);
        std::sort(cuts.begin(), cuts.end());
        // A column from 100 to 900 with 300 to 500 blocked gives the frames 100 to 300 and 500 to
        // 900. The cuts must be sorted for this. Where two overlap, the second adds no frame, and
        // the max keeps y from going back into the first.
        for (const auto& [a, b] : cuts) {
            if (a > y)
                out.push_back({left + c * (w + gap), y, w, a});
            y = std::max(y, b);
        }
        if (y < bottom)
            out.push_back({left + c * (w + gap), y, w, bottom});
    }
    return out;
}

// A running header: a short title at one side, the page number at the other, a rule below.
double runningHeader(Layout& L, const PageRequest& r, const Margins& m, QPainter& p) {
    const QFont f = L.cjkHead ? L.cjk(L.mm(2.6)) : L.latin(L.mm(2.6), false, L.pick(2));
    const QString title = L.phrase(3 + L.pick(3));
    // Even numbers stand at the left and odd ones at the right, the outer edges of a spread.
    const bool even = r.pageNumber % 2 == 0;
    if (even) {
        L.plain(QString::number(r.pageNumber), m.left, m.top, f);
        L.plainRight(title, m.right, m.top, f);
    } else {
        L.plain(title, m.left, m.top, f);
        L.plainRight(QString::number(r.pageNumber), m.right, m.top, f);
    }
    const double y = m.top + QFontMetricsF(f).height() + L.mm(1.2);
    p.save();
    p.setPen(QPen(QColor(40, 40, 40), L.mm(0.25)));
    p.drawLine(QPointF(m.left, y), QPointF(m.right, y));
    p.restore();
    // Returns the top of the area left for the page's content.
    return y + L.mm(4);
}

void drawArticle(Layout& L, const PageRequest& r, QPainter& p) {
    const Margins m = margins(L, r);
    double y = runningHeader(L, r, m, p);
    const double px = L.mm(L.uni(2.9, 3.7));
    const QFont body = L.body(px);
    // CJK glyphs fill their em, so their line pitch is a multiple of the size; a Latin font's
    // height already includes some leading and needs only a small factor.
    const double lead = L.cjkBody ? px * L.uni(1.45, 1.75) : QFontMetricsF(body).height() * L.uni(1.02, 1.2);
    const bool justify = L.pick(4) != 0;
    // The title block on the first pages of an article.
    if (L.pick(2)) {
        const QFont title = L.heading(L.mm(L.uni(5, 7)));
        for (int i = 0, n = 1 + L.pick(2); i < n; ++i) {
            L.plainCentred(L.phrase(4 + L.pick(4)), (m.left + m.right) / 2, y, title);
            y += QFontMetricsF(title).height() * 1.15;
        }
        y += L.mm(2);
        L.plainCentred(L.phrase(4), (m.left + m.right) / 2, y,
                       L.cjkHead ? L.cjk(px) : L.latin(px, false, true));
        y += QFontMetricsF(body).height() * 2.2;
        // The abstract is narrower than the page by 8 mm at each side and gets at most a quarter
        // of the remaining height; words beyond that are dropped. Its final y tells where the
        // columns may start.
        Flow abstract({Frame{m.left + L.mm(8), y, m.right - m.left - L.mm(16), y + (m.bottom - y) * 0.25}});
        L.paragraph(abstract, L.body(px * 0.92), lead * 0.95, true);
        y = abstract.y + L.mm(4);
    }
    // An article has two or three columns even if one is asked for.
    const int columns = std::clamp(std::max(2, r.columns), 2, 3);
    const double gap = L.mm(L.uni(5, 8));
    const double colW = (m.right - m.left - gap * (columns - 1)) / columns;
    // Floats fill a third to a half of the text area: page-wide ones at the top or the bottom, the
    // others in a column.
    const double area = (m.bottom - y) * (m.right - m.left);
    // A budget in square pixels that each float reduces by its area, so the loops below stop
    // placing floats once it is nearly used up.
    double floats = area * L.uni(0.33, 0.5);
    double top = y, bottom = m.bottom;
    std::vector<std::pair<int, std::pair<double, double>>> blocked;
    // Page-wide floats first, so that the column floats go into what they leave.
    for (int i = 0, n = L.pick(3); i < n && floats > area * 0.1; ++i) {
        // The budget divided by the width gives the height it would still allow, and 45 percent of
        // what is left caps it, so that even two floats leave room for text.
        const double h = std::min((bottom - top) * 0.45, floats / (m.right - m.left));
        if (h < L.mm(30))
            break;
        const bool atTop = L.pick(2);
        const double fy = atTop ? top : bottom - h;
        const double used = L.floatItem(m.left, fy, m.right - m.left, h - L.mm(4), px * 0.9);
        // The float is already on the page, so the area shrinks by what was really drawn if that
        // is more than planned. Column floats and text below work only with the reduced top and
        // bottom.
        if (atTop)
            top += std::max(used, h) + L.mm(4);
        else
            bottom -= std::max(used, h) + L.mm(2);
        floats -= (m.right - m.left) * h;
    }
    for (int c = 0; c < columns && floats > area * 0.05; ++c) {
        const double h = std::min((bottom - top) * 0.6, std::max(L.mm(35), floats / colW));
        // Needs 20 mm of text besides the float. A third of the columns are skipped by chance,
        // except the last one, so that a page with budget left usually gets at least one column
        // float.
        if (h < L.mm(30) || bottom - top < h + L.mm(20) || (c + 1 < columns && L.pick(3) == 0))
            continue;
        const double fy = top + (bottom - top - h) * L.uni(0, 1);
        const double used = L.floatItem(m.left + c * (colW + gap), fy, colW, h - L.mm(4), px * 0.9);
        // The blocked span is larger than the float by a few millimetres, which is the white space
        // between it and the text.
        blocked.push_back({c, {fy - L.mm(3), fy + std::max(used, h - L.mm(4)) + L.mm(4)}});
        floats -= colW * h;
    }
    // Can only be made now, after all floats are placed, because the frames do not change once the
    // flow has them.
    Flow fl(columnFrames(m.left, m.right, top, bottom, columns, gap, blocked));
    const QFont head = L.heading(px * 1.15);
    int section = 1 + L.pick(4);
    while (!fl.done()) {
        // Asks for 2.5 heading heights though the heading takes 1.8, so that it is not left alone
        // at the foot of a column. room() may move to the next column, and the position is
        // therefore read after it.
        if (L.pick(4) == 0 && fl.room(QFontMetricsF(head).height() * 2.5)) {
            fl.y += QFontMetricsF(head).height() * 0.5;
            L.plain(QStringLiteral("%1 ").arg(section++) + L.phrase(2 + L.pick(3)), fl.frame().x, fl.y, head);
            fl.y += QFontMetricsF(head).height() * 1.3;
        }
        L.paragraph(fl, body, lead, justify);
        if (!L.cjkBody || L.pick(2))
            for (int k = L.pick(3); k > 0 && !fl.done(); --k)
                if (fl.room(px * 4.5))
                    fl.y += L.displayFormula(fl.frame().x, fl.y, fl.frame().w, px * L.uni(1.0, 1.2));
    }
}

void drawForm(Layout& L, const PageRequest& r, QPainter& p) {
    const Margins m = margins(L, r);
    const double px = L.mm(L.uni(2.6, 3.3));
    const QFont label = L.heading(px * 0.8);
    const QFont value = L.cjkHead ? L.cjk(px * 1.05) : L.latin(px * 1.05);
    const QFont labelBold = L.heading(px);
    double y = m.top;
    L.plain(L.phrase(3), m.left, y, L.heading(px * 1.2));
    L.plainRight(QStringLiteral("%1-%2").arg(10 + L.pick(90)).arg(QChar('A' + L.pick(6))), m.right, y,
                 L.latin(px * 0.9));
    y += L.mm(10);
    L.plainCentred(L.phrase(4), (m.left + m.right) / 2, y, L.heading(L.mm(L.uni(5, 6.5))));
    y += L.mm(12);
    y += L.wrapped(QString(), 14 + L.pick(14), m.left, y, m.right - m.left,
                   L.cjkHead ? L.cjk(px) : L.latin(px));
    y += L.mm(3);
    const QPen rule(QColor(30, 30, 30), L.mm(L.uni(0.2, 0.4)));
    // The last 30 mm are kept for the signature lines and the small print. Each kind of row below
    // adds to y, which is what ends the loop.
    while (y < m.bottom - L.mm(30)) {
        const int kind = L.pick(6);
        if (kind == 0) {
            // A section bar: white title on a dark band.
            const double h = L.mm(6);
            p.save();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(50, 50, 55));
            p.drawRect(QRectF(m.left, y, m.right - m.left, h));
            p.restore();
            const QFont f = L.heading(px);
            L.plain(L.phrase(3), m.left + L.mm(2), y + (h - QFontMetricsF(f).height()) / 2, f,
                    QColor(245, 245, 245));
            y += h + L.mm(1);
        } else if (kind <= 2) {
            // A row of labelled boxes, some filled in.
            const double h = L.mm(L.uni(9, 13));
            const int n = 1 + L.pick(4);
            std::vector<double> cuts{0};
            for (int i = 1; i < n; ++i)
                cuts.push_back(L.uni(0.8, 1.2) * i / n);
            cuts.push_back(1);
            p.save();
            p.setPen(rule);
            p.setBrush(Qt::NoBrush);
            for (int i = 0; i < n; ++i) {
                const double x0 = m.left + cuts[std::size_t(i)] * (m.right - m.left);
                const double x1 = m.left + cuts[std::size_t(i) + 1] * (m.right - m.left);
                p.drawRect(QRectF(x0, y, x1 - x0, h));
            }
            p.restore();
            for (int i = 0; i < n; ++i) {
                const double x0 = m.left + cuts[std::size_t(i)] * (m.right - m.left);
                const double x1 = m.left + cuts[std::size_t(i) + 1] * (m.right - m.left);
                L.plain(L.phrase(2).left(L.cjkHead ? 5 : 24), x0 + L.mm(1), y + L.mm(0.8), label);
                if (L.pick(3)) {
                    QString v = L.cjkHead ? L.cjkPhrase(1 + L.pick(2)) : L.latinPhrase(1 + L.pick(3), true);
                    if (L.pick(3) == 0)
                        v = QStringLiteral("%1-%2").arg(100 + L.pick(900)).arg(1000 + L.pick(9000));
                    const QFontMetricsF fm(value);
                    // Shortened one character at a time until it fits the box with its padding,
                    // but never to nothing.
                    while (v.size() > 1 && fm.horizontalAdvance(v) > x1 - x0 - L.mm(4))
                        v.chop(1);
                    L.plain(v, x0 + L.mm(2), y + h - fm.height() - L.mm(0.8), value);
                }
            }
            y += h;
        } else if (kind == 3) {
            // Check boxes with their labels.
            y += L.mm(2);
            double x = m.left;
            const double s = L.mm(3.2);
            for (int i = 0, n = 2 + L.pick(4); i < n; ++i) {
                const QString t = L.phrase(2).left(L.cjkHead ? 4 : 18);
                const double tw = QFontMetricsF(labelBold).horizontalAdvance(t);
                // The line of boxes ends before one that would cross the right margin, so fewer
                // than planned may appear.
                if (x + s + tw + L.mm(4) > m.right)
                    break;
                p.save();
                p.setPen(rule);
                p.setBrush(Qt::NoBrush);
                p.drawRect(QRectF(x, y + L.mm(0.5), s, s));
                if (L.pick(3) == 0) {
                    p.drawLine(QPointF(x + s * 0.2, y + L.mm(0.5) + s * 0.55),
                               QPointF(x + s * 0.45, y + L.mm(0.5) + s * 0.85));
                    p.drawLine(QPointF(x + s * 0.45, y + L.mm(0.5) + s * 0.85),
                               QPointF(x + s * 0.85, y + L.mm(0.5) + s * 0.1));
                }
                p.restore();
                x += s + L.mm(1.5);
                // plain() returns the label's width, which sets where the next box begins.
                x += L.plain(t, x, y, labelBold) + L.mm(6);
            }
            y += L.mm(7);
        } else if (kind == 4) {
            // Character boxes for a number.
            y += L.mm(2);
            const double lw = L.plain(L.phrase(2).left(L.cjkHead ? 5 : 20), m.left, y + L.mm(1), labelBold);
            const double s = L.mm(5.5);
            const int n = 6 + L.pick(8);
            double x = m.left + lw + L.mm(3);
            // Boxes stop at the right margin. About a third stay empty, as on a form that is
            // partly filled in.
            for (int i = 0; i < n && x + s < m.right; ++i, x += s) {
                p.save();
                p.setPen(rule);
                p.drawRect(QRectF(x, y, s, s));
                p.restore();
                if (L.pick(3))
                    L.plainCentred(QString::number(L.pick(10)), x + s / 2,
                                   y + (s - QFontMetricsF(value).height()) / 2, value);
            }
            y += s + L.mm(3);
        } else {
            // A small table of entries.
            y += L.mm(3);
            // The table gets the height down to the reserved zone. It may still come out taller
            // with its minimum of two rows, which the signature part below allows for.
            y += L.table(m.left, y, m.right - m.left, m.bottom - L.mm(30) - y, px) + L.mm(3);
        }
    }
    // Signature and date lines, and the small print.
    y = std::max(y + L.mm(4), m.bottom - L.mm(24));
    for (int i = 0; i < 2; ++i) {
        // Each line starts at its half of the width and covers 42 percent of the full width, which
        // leaves a gap between the two.
        const double x0 = m.left + i * (m.right - m.left) / 2, x1 = x0 + (m.right - m.left) * 0.42;
        p.save();
        p.setPen(rule);
        p.drawLine(QPointF(x0, y + L.mm(8)), QPointF(x1, y + L.mm(8)));
        p.restore();
        L.plain(L.phrase(1 + L.pick(2)), x0, y + L.mm(9), label);
    }
    L.wrapped(QString(), 20, m.left, y + L.mm(15), m.right - m.left,
              L.cjkHead ? L.cjk(px * 0.75) : L.latin(px * 0.75));
}

void drawFigures(Layout& L, const PageRequest& r, QPainter& p) {
    const Margins m = margins(L, r);
    double y = runningHeader(L, r, m, p);
    const double px = L.mm(L.uni(2.7, 3.4));
    if (L.pick(2)) {
        // The optional introduction is limited to a band of 15 to 35 mm, and the figures start
        // where it really ended.
        Flow fl({Frame{m.left, y, m.right - m.left, y + L.mm(L.uni(15, 35))}});
        L.paragraph(fl, L.body(px), L.cjkBody ? px * 1.6 : QFontMetricsF(L.body(px)).height() * 1.1, true);
        y = fl.y + L.mm(3);
    }
    // The comparison adds a row when there is only one column, so a page has 2 or 3 figures in one
    // column, or 2 or 4 in two.
    const int cols = 1 + L.pick(2), rows = 1 + L.pick(2) + (cols == 1);
    const double gap = L.mm(8);
    const double w = (m.right - m.left - gap * (cols - 1)) / cols,
                 h = (m.bottom - y - gap * (rows - 1)) / rows;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            L.figure(m.left + j * (w + gap), y + i * (h + gap), w, h - L.mm(2), px);
}

void drawLetter(Layout& L, const PageRequest& r, QPainter& p) {
    const Margins m = margins(L, r);
    const double px = L.mm(L.uni(3.2, 4.0));
    const QFont body = L.body(px);
    const QFont small = L.body(px * 0.75);
    const double lead = L.cjkBody ? px * L.uni(1.5, 1.9) : QFontMetricsF(body).height() * L.uni(1.1, 1.35);
    double y = m.top;
    // Letterhead: the sender's name, address lines and a rule.
    const QFont name = L.heading(L.mm(L.uni(5.5, 8)));
    // One choice for the name and the address lines, so that the letterhead is aligned as a whole.
    const bool centred = L.pick(2);
    if (centred)
        L.plainCentred(L.phrase(2 + L.pick(2)), (m.left + m.right) / 2, y, name);
    else
        L.plain(L.phrase(2 + L.pick(2)), m.left, y, name);
    y += QFontMetricsF(name).height() * 1.2;
    for (int i = 0, n = 1 + L.pick(2); i < n; ++i) {
        const QString line =
            L.cjkBody ? L.cjkPhrase(2) + QStringLiteral(" %1-%2").arg(L.pick(99)).arg(1000 + L.pick(9000))
                      : QStringLiteral("%1 ").arg(1 + L.pick(300)) + L.latinPhrase(3, true);
        if (centred)
            L.plainCentred(line, (m.left + m.right) / 2, y, small);
        else
            L.plain(line, m.left, y, small);
        y += QFontMetricsF(small).height() * 1.2;
    }
    p.save();
    p.setPen(QPen(QColor(40, 40, 40), L.mm(L.uni(0.3, 0.8))));
    p.drawLine(QPointF(m.left, y + L.mm(1)), QPointF(m.right, y + L.mm(1)));
    p.restore();
    y += L.mm(8);
    const QString date =
        L.cjkBody ? QString::fromUtf8(L.japanese ? kJapaneseDates[L.pick(3)] : kChineseDates[L.pick(3)])
                  : QStringLiteral("%1 March 2024").arg(1 + L.pick(28));
    L.plainRight(date, m.right, y, body);
    y += lead;
    if (L.pick(2)) {
        L.plainRight(QStringLiteral("No. %1-%2").arg(2020 + L.pick(5)).arg(100 + L.pick(900)), m.right, y,
                     small);
        y += lead;
    }
    // The addressee.
    for (int i = 0, n = 2 + L.pick(3); i < n; ++i) {
        L.plain(L.cjkBody ? L.cjkPhrase(1 + L.pick(2)) : L.latinPhrase(2 + L.pick(3), true), m.left, y, body);
        y += lead;
    }
    y += lead * 0.5;
    const QFont subject = L.heading(px * 1.15);
    L.plainCentred(L.phrase(4 + L.pick(3)), (m.left + m.right) / 2, y, subject);
    y += lead * 1.6;
    L.plain(L.cjkBody ? QString::fromUtf8(L.japanese ? "拝啓" : "尊敬的") + L.cjkPhrase(1) +
                            QString::fromUtf8(L.japanese ? "" : "：")
                      : QStringLiteral("Dear ") + L.latinPhrase(1, true) + ",",
            m.left, y, body);
    y += lead;
    // Stops 45 mm above the lower margin to leave space for the closing and the signature;
    // paragraphs that do not fit are cut there.
    Flow fl({Frame{m.left, y, m.right - m.left, m.bottom - L.mm(45)}});
    for (int i = 0, n = 2 + L.pick(4); i < n && !fl.done(); ++i)
        L.paragraph(fl, body, lead, L.pick(2));
    // The spacing after the last paragraph can carry y past the frame, hence the limit.
    y = std::min(fl.y, m.bottom - L.mm(45)) + lead * 0.5;
    // Closing, signature block at the right, a seal over it on some letters.
    L.plainRight(L.cjkBody ? QString::fromUtf8(L.japanese ? "敬具" : "此致敬礼")
                           : QStringLiteral("Yours sincerely,"),
                 m.right - L.mm(L.uni(0, 20)), y, body);
    y += lead * 1.5;
    const double right = m.right - L.mm(L.uni(0, 15));
    double sigX = right;
    for (int i = 0; i < 2; ++i) {
        const double w = L.plainRight(L.phrase(2 + i), right, y, body);
        // Keeps the left end of the longer signature line, so that the seal can be placed over the
        // written part and not at a fixed spot.
        sigX = std::min(sigX, right - w);
        y += lead;
    }
    if (L.pick(2)) {
        const double rad = L.mm(L.uni(9, 13));
        // y is already one line below the signature, so going back 1.3 lines puts the centre on
        // the two lines. The pen is partly transparent and lets the print show through.
        const QPointF c(sigX + L.uni(0.3, 0.8) * (right - sigX), y - lead * 1.3);
        p.save();
        p.setPen(QPen(QColor(205, 35, 40, 200), L.mm(0.9)));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, rad, rad);
        // The seal has CJK characters whatever the letter's script. They are drawn directly and
        // not entered in the record.
        QFont sf = L.cjk(rad * 0.55, true);
        p.setFont(sf);
        p.drawText(QRectF(c.x() - rad, c.y() - rad, 2 * rad, 2 * rad), Qt::AlignCenter,
                   L.cjkPhrase(1).left(2) + "\n" + L.cjkPhrase(1).left(2));
        p.restore();
    }
    if (L.pick(2) && y < m.bottom - lead * 2) {
        y += lead;
        L.plain(L.cjkBody ? QString::fromUtf8(L.japanese ? "記" : "附件：") : QStringLiteral("Enclosures:"),
                m.left, y, body);
        y += lead;
        for (int i = 0, n = 1 + L.pick(3); i < n && y < m.bottom - lead; ++i, y += lead)
            L.plain(QStringLiteral("%1. ").arg(i + 1) + L.phrase(3), m.left + L.mm(5), y, body);
    }
}

// Body text in vertical columns: tiers of columns from right to left, a vertical heading, a picture
// on some pages, the page number across the foot.
void drawVerticalPage(Layout& L, const PageRequest& r, QPainter&) {
    const Margins m = margins(L, r);
    const double px = L.mm(L.uni(3.1, 4.0));
    const QFont body = L.cjk(px);
    const double pitch = px * L.uni(1.5, 1.9);
    // The 6 mm above the margin belong to the page number, which is set horizontally at the very
    // foot.
    double right = m.right, bottom = m.bottom - L.mm(6);
    double top = m.top;
    if (L.pick(3) != 0) {
        const QFont head = L.cjk(L.mm(L.uni(5.5, 7.5)), true);
        Tokens t;
        appendCjk(t, L.cjkPhrase(1 + L.pick(2)));
        if (r.latinRuns && L.pick(2))
            t.push_back(L.latinRun());
        // column() takes the centre, so half the heading's size is taken off the right edge. The
        // heading is one unbroken column; the body starts to the left of it.
        L.column(t, 0, t.size(), right - head.pixelSize() / 2.0, top + px * 2, head);
        right -= head.pixelSize() * 2.2;
    }
    // Magazines put a picture into the columns; its caption is set across.
    if (r.layout == PageLayout::Article || (r.figures && L.pick(3) == 0)) {
        const double h = (bottom - top) * L.uni(0.3, 0.45), w = (right - m.left) * L.uni(0.5, 1.0);
        const bool atTop = L.pick(2);
        const double y = atTop ? top : bottom - h;
        L.picture(m.left, y, w, h - L.mm(8));
        Flow cap({Frame{m.left, y + h - L.mm(7), w, y + h}});
        L.cjkParagraph(cap, L.cjkParagraph(1), L.cjk(px * 0.75), px * 1.1, 0);
        // Beside a picture this wide no useful tier would remain, so the body gives up the whole
        // band. The assignment changes whichever edge the picture stands at.
        if (w > (right - m.left) * 0.8) {
            (atTop ? top : bottom) = atTop ? top + h + L.mm(5) : bottom - h - L.mm(5);
        } else {
            // Columns beside the picture are shorter: one tier beside it, the rest above or below.
            Layout::VFlow side;
            side.tiers.push_back(
                atTop ? Frame{m.left + w + L.mm(5), top, right - m.left - w - L.mm(5), top + h}
                      : Frame{m.left + w + L.mm(5), bottom - h, right - m.left - w - L.mm(5), bottom});
            // A separate flow with its own paragraphs fills the strip to the right of the picture
            // before the main tiers are laid out, since that strip is read first only within its
            // own band.
            L.startTier(side, px);
            while (!side.done() && L.nextColumn(side, px))
                L.verticalParagraph(side, L.cjkParagraph(2 + L.pick(3)), body, pitch, 1);
            (atTop ? top : bottom) = atTop ? top + h + L.mm(5) : bottom - h - L.mm(5);
        }
    }
    // One to three tiers as asked for, and one more in a magazine article, so four at most.
    const int tiers = std::clamp(r.columns, 1, 3) + (r.layout == PageLayout::Article ? 1 : 0);
    const double gap = L.mm(L.uni(5, 8));
    const double tierH = (bottom - top - gap * (tiers - 1)) / tiers;
    Layout::VFlow vf;
    for (int t = 0; t < tiers; ++t)
        vf.tiers.push_back(
            {m.left, top + t * (tierH + gap), right - m.left, top + t * (tierH + gap) + tierH});
    L.startTier(vf, px);
    // The flow is full when no tier has room for another column; the last paragraph is cut off
    // there.
    while (!vf.done() && L.nextColumn(vf, px))
        L.verticalParagraph(vf, L.cjkParagraph(2 + L.pick(4)), body, pitch, L.japanese ? 1 : 2);
    L.plainCentred(QString::number(r.pageNumber), r.size.width / 2.0, m.bottom, L.latin(px * 0.8));
}

// A book page set horizontally: a heading, then paragraphs in one to three columns.
void drawBookPage(Layout& L, const PageRequest& r, QPainter&) {
    const Margins m = margins(L, r);
    const double px = L.mm(L.uni(3.0, 3.9));
    const QFont body = L.body(px);
    const double lead = L.cjkBody ? px * L.uni(1.5, 1.8) : QFontMetricsF(body).height() * L.uni(1.1, 1.3);
    double y = m.top;
    if (L.pick(3) != 0) {
        const QFont head = L.heading(L.mm(L.uni(5.5, 7.5)));
        L.plain(L.phrase(3), m.left, y, head);
        y += QFontMetricsF(head).height() * 1.8;
    }
    // Unlike an article, a book page may have a single column.
    const int columns = std::clamp(r.columns, 1, 3);
    const double gap = L.mm(7);
    double bottom = m.bottom - L.mm(6);
    std::vector<std::pair<int, std::pair<double, double>>> blocked;
    if (r.figures && L.pick(3) == 0) {
        const double h = (bottom - y) * L.uni(0.25, 0.4);
        const double fy = y + (bottom - y - h) * L.uni(0, 1);
        const double used = L.floatItem(m.left, fy, m.right - m.left, h, px * 0.85);
        // The float spans the page, so the same span is cut out of every column and the text runs
        // above and below it.
        for (int c = 0; c < columns; ++c)
            blocked.push_back({c, {fy - L.mm(3), fy + std::max(used, h) + L.mm(5)}});
    }
    Flow fl(columnFrames(m.left, m.right, y, bottom, columns, gap, blocked));
    while (!fl.done())
        L.paragraph(fl, body, lead, L.pick(2));
    L.plainCentred(QString::number(r.pageNumber), r.size.width / 2.0, m.bottom, L.latin(px * 0.85));
}

// A technical drawing: a frame, part views with holes and centre lines, dimensions with their
// figures along the dimension lines (the vertical ones read from the right, as drawings set them),
// leaders to callouts, numbered notes and a ruled title block at the foot.
void drawDrawing(Layout& L, const PageRequest& r, QPainter& p) {
    const Margins m = margins(L, r);
    const double px = L.mm(L.uni(2.5, 3.3));
    const QFont label = L.cjkHead ? L.cjk(px) : L.latin(px, false);
    const QFont small = L.cjkHead ? L.cjk(px * 0.8) : L.latin(px * 0.8);
    const QPen outline(QColor(25, 25, 25), L.mm(L.uni(0.35, 0.6)));
    const QPen thin(QColor(35, 35, 35), L.mm(0.18));
    QPen centre(QColor(60, 60, 60), L.mm(0.15));
    // Qt counts the dash lengths in pen widths: with a pen of 0.15 mm, 12 is 1.8 mm and 3 is 0.45
    // mm, which gives the long and short dashes of a centre line.
    centre.setDashPattern({12, 3, 2, 3});
    p.save();
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(m.left, m.top, m.right - m.left, m.bottom - m.top));
    p.restore();
    // Figures of a dimension centred on (x, y), turned by angle degrees.
    const auto figure = [&](const QString& text, double x, double y, double angle, const QFont& f) {
        const QFontMetricsF fm(f);
        const double w = fm.horizontalAdvance(text);
        p.save();
        p.translate(x, y);
        p.rotate(angle);
        p.setPen(QColor(28, 28, 30));
        p.setFont(f);
        p.drawText(QPointF(-w / 2, -fm.descent() - L.mm(0.6)), text);
        p.restore();
        // Any angle closer to upright than to level counts as vertical: -90 leaves 90 and is
        // across, 0 is not. Text turned by -90 has its upper side to the left, so its box lies to
        // the left of x.
        const bool across = std::abs(std::remainder(angle, 180.0)) > 45;
        const double a = fm.ascent() + fm.descent() + L.mm(0.6);
        L.record(across ? QRectF(x - a, y - w / 2, a, w) : QRectF(x - w / 2, y - a, w, a), text);
    };
    // The point is at tip and the body extends towards from, which only gives the direction; its
    // distance does not matter. The lower limit on the length avoids a division by zero if both
    // points coincide.
    const auto arrow = [&](QPointF tip, QPointF from) {
        const double dx = from.x() - tip.x(), dy = from.y() - tip.y(),
                     len = std::max(1e-6, std::hypot(dx, dy));
        const double ux = dx / len, uy = dy / len, s = L.mm(2.2), h = L.mm(0.7);
        const QPointF pts[3] = {tip, QPointF(tip.x() + ux * s - uy * h, tip.y() + uy * s + ux * h),
                                QPointF(tip.x() + ux * s + uy * h, tip.y() + uy * s - ux * h)};
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 30));
        p.drawPolygon(pts, 3);
        p.restore();
    };
    // Two figures in three are whole numbers, the others have one decimal.
    const auto number = [&](double v) {
        return L.pick(3) ? QString::number(int(std::lround(v))) : QString::number(v, 'f', 1);
    };
    // A size with its tolerance, as the heights of parts are given.
    const auto toleranced = [&](double v) {
        // Either a spread of 0.05 to 0.20 or a letter with a grade from 6 to 11 follows the size.
        return number(v) +
               (L.pick(2) ? QStringLiteral(" %1%2").arg(QChar(0x00B1)).arg(0.05 * (1 + L.pick(4)), 0, 'f', 2)
                          : QStringLiteral(" h%1").arg(6 + L.pick(6)));
    };
    // The title block, and the notes above it or at its left.
    const double tbW = (m.right - m.left) * L.uni(0.42, 0.55), tbH = L.mm(L.uni(28, 38));
    const double tbX = m.right - tbW, tbY = m.bottom - tbH;
    p.save();
    p.setPen(thin);
    const int rows = 4, cols = 3;
    for (int i = 0; i <= rows; ++i)
        p.drawLine(QPointF(tbX, tbY + i * tbH / rows), QPointF(m.right, tbY + i * tbH / rows));
    // No line for the right edge, because the page frame already runs there.
    for (int j = 0; j < cols; ++j)
        p.drawLine(QPointF(tbX + j * tbW / cols, tbY), QPointF(tbX + j * tbW / cols, m.bottom));
    p.restore();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const double x = tbX + j * tbW / cols + L.mm(1), y = tbY + i * tbH / rows + L.mm(0.5);
            L.plain(L.phrase(1 + L.pick(2)).left(L.cjkHead ? 4 : 14), x, y, small);
            if (L.pick(4))
                L.plain(L.pick(2)
                            ? L.phrase(2).left(L.cjkHead ? 5 : 16)
                            : QStringLiteral("%1-%2").arg(100 + L.pick(900)).arg(QChar('A' + L.pick(8))),
                        x + L.mm(1), y + QFontMetricsF(small).height(), label);
        }
    double notesY = tbY + L.mm(2);
    const double notesX = m.left + L.mm(5), notesW = tbX - m.left - L.mm(10);
    const int notes = 2 + L.pick(5);
    // Half the drawings have their notes raised by their full height plus a heading line, so that
    // they end near the top of the title block; the others start level with it. Both keep to the
    // space at its left.
    notesY -= (notes + 1) * QFontMetricsF(label).height() * 1.35 * (L.pick(2) ? 1 : 0);
    L.plain(L.cjkHead ? QString::fromUtf8(L.japanese ? "注記" : "技术要求") : QStringLiteral("NOTES:"),
            notesX, notesY, L.heading(px));
    for (int i = 0; i < notes; ++i) {
        // Moves down before drawing, as the first line is taken by the heading. After the loop
        // notesY is the top of the last note, and the views are limited by it.
        notesY += QFontMetricsF(label).height() * 1.35;
        QString t = QStringLiteral("%1. ").arg(i + 1) +
                    (L.cjkHead ? L.cjkPhrase(2 + L.pick(3)) : L.latinPhrase(4 + L.pick(7), false));
        const QFontMetricsF fm(label);
        while (t.size() > 4 && fm.horizontalAdvance(t) > notesW)
            t.chop(1);
        L.plain(t, notesX, notesY, label);
    }
    // Part views in the space above.
    const double top = m.top + L.mm(14), bottom = std::min(tbY, notesY - L.mm(40)) - L.mm(16);
    const int views = 1 + L.pick(3);
    const double span = (m.right - m.left - L.mm(30)) / views;
    for (int v = 0; v < views; ++v) {
        const double w = span * L.uni(0.45, 0.7), h = std::max(L.mm(25), (bottom - top) * L.uni(0.35, 0.7));
        // Each view has its own share of the width. The 24 mm at the left leave room for the
        // height dimension, which stands 8 mm outside the part.
        const double x = m.left + L.mm(24) + v * span + (span - w) * L.uni(0.1, 0.6);
        const double y = top + L.mm(6) + (bottom - top - h) * L.uni(0, 0.5);
        // One scale per view, used for all its dimensions, so they agree with each other: a part
        // 600 pixels wide at 10 pixels per mm and a scale of 0.5 is marked 30.
        const double scale = L.uni(0.5, 2.0);
        p.save();
        p.setPen(outline);
        if (L.pick(2)) {
            p.drawRect(QRectF(x, y, w, h));
        } else {
            // An L-shaped part.
            const double cw = w * L.uni(0.3, 0.6), ch = h * L.uni(0.3, 0.6);
            const QPointF pts[6] = {{x, y},         {x + cw, y}, {x + cw, y + h - ch}, {x + w, y + h - ch},
                                    {x + w, y + h}, {x, y + h}};
            p.drawPolygon(pts, 6);
        }
        // Holes with their centre lines.
        std::vector<QPointF> holes;
        for (int k = 0, n = 1 + L.pick(4); k < n; ++k) {
            // Holes are kept in the lower part of the view, where the L shape has its foot.
            const QPointF c(x + w * L.uni(0.2, 0.8), y + h * L.uni(0.55, 0.85));
            const double rad = std::min(w, h) * L.uni(0.05, 0.12);
            p.setPen(outline);
            p.drawEllipse(c, rad, rad);
            p.setPen(centre);
            p.drawLine(QPointF(c.x() - rad * 1.6, c.y()), QPointF(c.x() + rad * 1.6, c.y()));
            p.drawLine(QPointF(c.x(), c.y() - rad * 1.6), QPointF(c.x(), c.y() + rad * 1.6));
            holes.push_back(c);
        }
        p.restore();
        // The width below the part, the height at its left (figures turned to read from the right)
        // and, on some parts, at its right too.
        const double dy = y + h + L.mm(8);
        p.save();
        p.setPen(thin);
        // The extension lines start 1 mm off the part and end 2 mm past the dimension line.
        p.drawLine(QPointF(x, y + h + L.mm(1)), QPointF(x, dy + L.mm(2)));
        p.drawLine(QPointF(x + w, y + h + L.mm(1)), QPointF(x + w, dy + L.mm(2)));
        p.drawLine(QPointF(x, dy), QPointF(x + w, dy));
        p.restore();
        // Two calls with the ends exchanged give arrowheads that point outwards at both ends.
        arrow({x, dy}, {x + w, dy});
        arrow({x + w, dy}, {x, dy});
        figure(number(w / r.pxPerMm * scale), x + w / 2, dy, 0, label);
        const double dx = x - L.mm(8);
        p.save();
        p.setPen(thin);
        p.drawLine(QPointF(x - L.mm(1), y), QPointF(dx - L.mm(2), y));
        p.drawLine(QPointF(x - L.mm(1), y + h), QPointF(dx - L.mm(2), y + h));
        p.drawLine(QPointF(dx, y), QPointF(dx, y + h));
        p.restore();
        arrow({dx, y}, {dx, y + h});
        arrow({dx, y + h}, {dx, y});
        figure(toleranced(h / r.pxPerMm * scale), dx, y + h / 2, -90, label);
        if (L.pick(2)) {
            const double ex = x + w + L.mm(8), ey = y + h * L.uni(0.2, 0.5);
            p.save();
            p.setPen(thin);
            p.drawLine(QPointF(x + w + L.mm(1), ey), QPointF(ex + L.mm(2), ey));
            p.drawLine(QPointF(x + w + L.mm(1), y + h), QPointF(ex + L.mm(2), y + h));
            p.drawLine(QPointF(ex, ey), QPointF(ex, y + h));
            p.restore();
            arrow({ex, ey}, {ex, y + h});
            arrow({ex, y + h}, {ex, ey});
            figure(toleranced((y + h - ey) / r.pxPerMm * scale), ex, (ey + y + h) / 2, -90, label);
        }
        // A leader from a hole up and out to its callout.
        if (!holes.empty()) {
            const QPointF c = holes.front();
            // The knee is placed above the part's upper edge, so the callout does not fall on the
            // outline of its own view.
            const QPointF knee(c.x() + L.mm(L.uni(8, 16)), y - L.mm(L.uni(4, 10)));
            p.save();
            p.setPen(thin);
            p.drawLine(c, knee);
            p.drawLine(knee, QPointF(knee.x() + L.mm(14), knee.y()));
            p.restore();
            arrow(c, knee);
            // Several holes get their count and a diameter or thread sign, such as 3x M8; a single
            // one gets a radius, such as R12.
            const QString call = holes.size() > 1 ? QStringLiteral("%1x %2%3")
                                                        .arg(holes.size())
                                                        .arg(QChar(L.pick(2) ? 0x2300 : 'M'))
                                                        .arg(4 + L.pick(12))
                                                  : QStringLiteral("R%1").arg(2 + L.pick(20));
            L.plain(call + (L.pick(3) ? QString() : QStringLiteral(" H7")), knee.x() + L.mm(1),
                    knee.y() - QFontMetricsF(label).height(), label);
        }
        // The view's name under it.
        L.plain(L.cjkHead ? L.cjkPhrase(1).left(4) : QStringLiteral("VIEW %1").arg(QChar('A' + v)), x,
                dy + L.mm(5), L.heading(px));
    }
}

// A page mostly one dark photograph: at the head or the foot of the page, some running to two or three
// of the sheet's edges, with highlights and fine texture; a headline and a short text in what is left,
// and on some pages a light caption set into the picture.
void drawPicturePage(Layout& L, const PageRequest& r, QPainter& p) {
    const Margins m = margins(L, r);
    const double W = r.size.width, H = r.size.height;
    const double share = L.uni(0.6, 0.82);
    const bool atTop = L.pick(2), bleed = L.pick(2);
    // The share is taken of the sheet for a bleeding picture and of the text area otherwise. A
    // bleeding picture touches both sides and the top or the bottom edge.
    const double ph = (bleed ? H : m.bottom - m.top) * share;
    const double px0 = bleed ? 0 : m.left, pw = bleed ? W : m.right - m.left;
    const double py0 = atTop ? (bleed ? 0 : m.top) : (bleed ? H - ph : m.bottom - ph);
    p.save();
    // Shapes and texture are scattered without regard to the edges, so the clip is what keeps them
    // off the paper. It lasts until the restore below.
    p.setClipRect(QRectF(px0, py0, pw, ph));
    QLinearGradient g(QPointF(px0, py0), QPointF(px0 + pw * L.uni(0, 1), py0 + ph));
    g.setColorAt(0, QColor::fromHsv(L.pick(360), 30 + L.pick(120), 15 + L.pick(45)));
    g.setColorAt(1, QColor::fromHsv(L.pick(360), 30 + L.pick(120), 10 + L.pick(60)));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(QRectF(px0, py0, pw, ph));
    for (int i = 0, n = 6 + L.pick(10); i < n; ++i) {
        p.setBrush(QColor::fromHsv(L.pick(360), L.pick(150), 10 + L.pick(70)));
        const QPointF c(px0 + L.uni(0, 1) * pw, py0 + L.uni(0, 1) * ph);
        if (L.pick(2))
            p.drawEllipse(c, L.uni(0.05, 0.35) * pw, L.uni(0.05, 0.35) * ph);
        else
            p.drawRect(QRectF(c.x(), c.y(), L.uni(0.05, 0.5) * pw, L.uni(0.05, 0.5) * ph));
    }
    // Fine texture (leaves, gravel, fabric) and a few highlights.
    for (int i = 0, n = 400 + L.pick(1200); i < n; ++i) {
        // Three specks in four are nearly black and one in four is of middle brightness, which
        // gives a grainy texture while the picture stays dark overall.
        const int v = L.pick(4) == 0 ? 90 + L.pick(120) : 5 + L.pick(50);
        p.setBrush(QColor::fromHsv(L.pick(360), L.pick(120), v));
        const double s = L.mm(L.uni(0.3, 2.5));
        p.drawEllipse(QPointF(px0 + L.uni(0, 1) * pw, py0 + L.uni(0, 1) * ph), s, s * L.uni(0.3, 1.5));
    }
    for (int i = 0, n = L.pick(5); i < n; ++i) {
        p.setBrush(QColor::fromHsv(L.pick(60), L.pick(60), 200 + L.pick(55)));
        p.drawEllipse(QPointF(px0 + L.uni(0, 1) * pw, py0 + L.uni(0, 1) * ph), L.mm(L.uni(2, 9)),
                      L.mm(L.uni(2, 9)));
    }
    p.restore();
    if (L.pick(2)) {
        // A caption in light print on the picture.
        const QFont f = L.heading(L.mm(L.uni(4, 7)));
        // The caption stands at the picture's inner edge at the foot when it is at the top of the
        // page, and near its upper edge when it is at the bottom.
        const double y = atTop ? py0 + ph - L.mm(14) : py0 + L.mm(6);
        L.plain(L.phrase(3 + L.pick(3)), m.left + L.mm(4), y, f, QColor(240, 240, 236));
    }
    // The headline and text in the rest of the page.
    const double px = L.mm(L.uni(3.0, 3.8));
    double y = atTop ? py0 + ph + L.mm(6) : m.top;
    // Text uses only the strip the picture leaves: from below it to the lower margin, or from the
    // upper margin to just above it.
    const double end = atTop ? m.bottom : py0 - L.mm(5);
    const QFont head = L.heading(L.mm(L.uni(5, 8)));
    if (y + QFontMetricsF(head).height() < end) {
        L.plain(L.phrase(3 + L.pick(3)), m.left, y, head);
        y += QFontMetricsF(head).height() * 1.5;
    }
    // A strip less than about three characters high gets no text at all. This also keeps an empty
    // or negative height out of columnFrames().
    if (end - y > px * 3) {
        const int columns = 1 + L.pick(2);
        const double gap = L.mm(6);
        Flow fl(columnFrames(m.left, m.right, y, end, columns, gap, {}));
        const QFont body = L.body(px);
        const double lead = L.cjkBody ? px * 1.6 : QFontMetricsF(body).height() * 1.15;
        while (!fl.done())
            L.paragraph(fl, body, lead, true);
    }
}

} // namespace

// False only for a Book page that is neither Japanese nor mixed with Latin runs.
bool drawsLayout(const PageRequest& r) {
    return r.layout != PageLayout::Book || r.script == Script::Japanese || r.latinRuns;
}

std::vector<TextLineTruth> drawLayout(const PageRequest& r, QPainter& p) {
    // Built before anything is drawn, as its constructor makes the page-wide choices. The skew
    // takes the next random number, so it too follows from the seed.
    Layout L(r, p);
    p.save();
    p.setPen(QColor(28, 28, 30));
    // Print is seldom square to the sheet's edges: a fraction of a degree about the centre. The text
    // boxes are those of the unturned layout.
    const double skew = L.uni(-0.5, 0.5);
    // Moves the origin to the page's centre, turns, and moves it back. Painter transforms apply to
    // later coordinates in reverse order, so the three calls together turn about the centre.
    p.translate(r.size.width / 2.0, r.size.height / 2.0);
    p.rotate(skew);
    p.translate(-r.size.width / 2.0, -r.size.height / 2.0);
    // Vertical setting needs a CJK body, and only the Book and Article layouts heed it; the others
    // stay horizontal.
    const bool vertical = r.verticalText && L.cjkBody;
    switch (r.layout) {
    case PageLayout::Book:
        vertical ? drawVerticalPage(L, r, p) : drawBookPage(L, r, p);
        break;
    case PageLayout::Article:
        vertical ? drawVerticalPage(L, r, p) : drawArticle(L, r, p);
        break;
    case PageLayout::Form:
        drawForm(L, r, p);
        break;
    case PageLayout::Figures:
        drawFigures(L, r, p);
        break;
    case PageLayout::Letter:
        drawLetter(L, r, p);
        break;
    case PageLayout::Drawing:
        drawDrawing(L, r, p);
        break;
    case PageLayout::Picture:
        drawPicturePage(L, r, p);
        break;
    }
    p.restore();
    // The explicit move is needed because lines is a member and not a local variable, so a plain
    // return would copy the whole vector. L is not used afterwards.
    return std::move(L.lines);
}

} // namespace booksim::detail
