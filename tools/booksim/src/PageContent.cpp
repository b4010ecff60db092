// Page content drawn with QPainter on a QImage whose bytes are shared with an OpenCV matrix.
#include "PageContent.h"
#include "PageLayouts.h"

#include "booksim/SceneRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <string>

namespace booksim {

// Safe to call repeatedly and from several threads: call_once runs the body a single time. An
// application object that the host program already created is kept, because Qt allows only one per
// process.
void ensureGuiApplication() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (QCoreApplication::instance())
            return;
        // Offscreen drawing needs no display, but a platform chosen in the environment wins. The
        // variable has to be set before the application object is built, since Qt reads it there.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static, because QGuiApplication keeps a reference to argc and the argv pointers for as
        // long as it lives, which is beyond the end of this lambda.
        static int argc = 1;
        static char name[] = "booksim";
        static char* argv[] = {name, nullptr};
        // Lives until the process ends: Qt's font machinery must outlive every renderer.
        static auto* app = new QGuiApplication(argc, argv);
        (void)app;
    });
}

} // namespace booksim

namespace booksim::detail {
namespace {

// Plain ASCII, since sentenceWord() and the painter of dark areas decode it with fromLatin1. That
// painter sizes its headings by the width of "merchants", so a wider word added here could
// overflow a narrow heading block.
const char* const kLatinWords[] = {
    "the",     "light",   "of",      "evening", "fell",     "across",   "river",   "and",     "old",
    "town",    "where",   "a",       "small",   "library",  "kept",     "its",     "maps",    "in",
    "cases",   "glass",   "every",   "morning", "scholars", "came",     "to",      "read",    "letters",
    "written", "by",      "hand",    "long",    "before",   "printing", "press",   "changed", "how",
    "people",  "shared",  "news",    "with",    "each",     "other",    "history", "measure", "paper",
    "ink",     "margin",  "chapter", "volume",  "index",    "north",    "harbour", "winter",  "merchants",
    "ships",   "carried", "grain",   "salt",    "wool",     "from",     "distant", "coasts",  "their",
    "records", "show",    "prices",  "rising",  "slowly",   "during",   "years",   "drought", "is",
    "was",     "under",   "between", "figure",  "table",    "shows",    "that",    "results", "method",
    "simple",  "careful", "study",   "garden",  "bridge",   "stone",    "tower",   "market",  "season"};

// Body text of the other languages, each with its own letters (umlauts, accents, Cyrillic).
const char* const kGermanWords[] = {
    "der",       "die",        "und",        "über",     "größe",      "straße",   "früh",     "später",
    "müssen",    "während",    "fläche",     "grün",     "schön",      "hören",    "häuser",   "brücke",
    "stadt",     "buch",       "seite",      "kapitel",  "abend",      "licht",    "fluss",    "alte",
    "kleine",    "bibliothek", "karten",     "glas",     "jeden",      "morgen",   "gelehrte", "kamen",
    "lesen",     "briefe",     "hand",       "lange",    "vor",        "druck",    "änderte",  "wie",
    "menschen",  "nachricht",  "mit",        "einander", "geschichte", "maß",      "papier",   "tinte",
    "rand",      "norden",     "hafen",      "winter",   "händler",    "schiffe",  "trugen",   "getreide",
    "salz",      "wolle",      "fernen",     "küsten",   "ihre",       "zeigen",   "preise",   "langsam",
    "jahre",     "dürre",      "ist",        "war",      "unter",      "zwischen", "tabelle",  "ergebnis",
    "methode",   "einfach",    "sorgfältig", "studie",   "garten",     "stein",    "turm",     "markt",
    "jahreszeit"};

const char* const kFrenchWords[] = {
    "le",        "la",       "les",       "et",        "lumière",    "soirée",  "tomba",        "sur",
    "rivière",   "vieille",  "ville",     "où",        "une",        "petite",  "bibliothèque", "gardait",
    "ses",       "cartes",   "verre",     "chaque",    "matin",      "savants", "venaient",     "lire",
    "lettres",   "écrites",  "à",         "main",      "longtemps",  "avant",   "imprimerie",   "changé",
    "comment",   "gens",     "partagé",   "nouvelles", "histoire",   "mesure",  "papier",       "encre",
    "marge",     "chapitre", "volume",    "nord",      "port",       "hiver",   "marchands",    "navires",
    "portaient", "blé",      "sel",       "laine",     "côtes",      "leurs",   "registres",    "montrent",
    "prix",      "montant",  "lentement", "années",    "sécheresse", "était",   "entre",        "tableau",
    "résultats", "méthode",  "simple",    "étude",     "jardin",     "pont",    "pierre",       "tour",
    "marché",    "saison",   "façade",    "garçon",    "fenêtre",    "château", "forêt",        "île",
    "noël"};

const char* const kSpanishWords[] = {
    "el",         "la",        "los",        "y",        "luz",     "tarde",    "cayó",       "sobre",
    "río",        "vieja",     "ciudad",     "donde",    "una",     "pequeña",  "biblioteca", "guardaba",
    "sus",        "mapas",     "vidrio",     "cada",     "mañana",  "eruditos", "venían",     "leer",
    "cartas",     "escritas",  "mano",       "mucho",    "antes",   "imprenta", "cambió",     "cómo",
    "gente",      "compartía", "noticias",   "historia", "medida",  "papel",    "tinta",      "margen",
    "capítulo",   "volumen",   "índice",     "norte",    "puerto",  "invierno", "mercaderes", "barcos",
    "llevaban",   "grano",     "sal",        "lana",     "costas",  "lejanas",  "registros",  "muestran",
    "precios",    "subiendo",  "lentamente", "años",     "sequía",  "está",     "entre",      "tabla",
    "resultados", "método",    "sencillo",   "estudio",  "jardín",  "puente",   "piedra",     "torre",
    "mercado",    "estación",  "niño",       "señal",    "corazón", "canción",  "también",    "según",
    "después"};

const char* const kRussianWords[] = {
    "свет",      "вечера",     "упал",       "на",        "реку",     "и",        "старый",     "город",
    "где",       "маленькая",  "библиотека", "хранила",   "свои",     "карты",    "в",          "стекле",
    "каждое",    "утро",       "учёные",     "приходили", "читать",   "письма",   "написанные", "рукой",
    "задолго",   "до",         "печати",     "которая",   "изменила", "как",      "люди",       "делились",
    "новостями", "друг",       "с",          "другом",    "история",  "мера",     "бумага",     "чернила",
    "поле",      "глава",      "том",        "указатель", "север",    "гавань",   "зима",       "купцы",
    "корабли",   "везли",      "зерно",      "соль",      "шерсть",   "далёких",  "берегов",    "их",
    "записи",    "показывают", "цены",       "медленно",  "годы",     "засухи",   "был",        "под",
    "между",     "таблица",    "результаты", "метод",     "простой",  "изучение", "сад",        "мост",
    "камень",    "башня",      "рынок",      "время",     "года",     "жизнь",    "объём",      "съезд",
    "щедрый"};

// Taking the array by reference lets N be deduced for each list. The index is not checked and must
// lie in 0..N-1; callers draw it with pick(std::size(list)). The words are UTF-8, so fromLatin1
// would garble their accents and Cyrillic letters.
template <std::size_t N> QString pickWord(const char* const (&words)[N], int index) {
    return QString::fromUtf8(words[index]);
}

// Characters that occur more than once here are drawn proportionally more often, because
// cjkChars() keeps duplicates.
const char kCjkText[] =
    "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈"
    "剑号巨阙珠称夜光果珍李柰菜重芥姜海咸河淡鳞潜羽翔龙师火帝鸟官人皇始制文字乃服衣裳推位让国有虞陶唐"
    "书籍图书馆历史文化研究方法结果数据表格说明第章节页面扫描纸张墨水学生老师城市河流山川春夏秋冬";

// Splits by UTF-16 unit, which gives whole characters only while the text stays within the Basic
// Multilingual Plane. A rarer character outside it would fall apart into two surrogates.
std::vector<QString> cjkChars() {
    const QString all = QString::fromUtf8(kCjkText);
    std::vector<QString> out;
    for (const QChar c : all)
        out.emplace_back(c);
    return out;
}

// Draws text blocks through the shared painter and collects the box of each line in `lines`. It
// holds the request and the painter by reference, so both must outlive it. All its random choices
// come from one generator: adding, removing or reordering a draw changes everything that follows
// on the page for the same seed.
class ContentWriter {
public:
    ContentWriter(const PageRequest& r, QPainter& p) : r_(r), p_(p), rng_(r.seed * 7919 + 17) {}

    // Millimetres to pixels without rounding: at 10 px per mm, mm(3) is 30. Callers round only
    // where Qt wants an integer, as for font sizes.
    [[nodiscard]] double mm(double v) const { return v * r_.pxPerMm; }
    double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    // Uniform in 0..n-1. n must be at least 1, as the distribution is undefined for an empty
    // range.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // One random draw per call. With cjk set the result is a single character and the language
    // plays no part; otherwise an unrecognised language falls back to the English list.
    QString sentenceWord(bool cjk) {
        if (cjk) {
            static const std::vector<QString> chars = cjkChars();
            return chars[static_cast<std::size_t>(pick(int(chars.size())))];
        }
        if (r_.language == "deu")
            return pickWord(kGermanWords, pick(int(std::size(kGermanWords))));
        if (r_.language == "fra")
            return pickWord(kFrenchWords, pick(int(std::size(kFrenchWords))));
        if (r_.language == "spa")
            return pickWord(kSpanishWords, pick(int(std::size(kSpanishWords))));
        if (r_.language == "rus")
            return pickWord(kRussianWords, pick(int(std::size(kRussianWords))));
        return QString::fromLatin1(kLatinWords[pick(int(std::size(kLatinWords)))]);
    }

    // Draws one line of text with its left end at x and its baseline at y, and records its box.
    void line(const QString& text, double x, double baseline, const QFont& font) {
        // Uses whatever pen the painter holds, so callers must have restored the text colour
        // first. The recorded box spans the font's ascent and descent, not the ink: a baseline at
        // 100 with ascent 20 and descent 5 gives a box from 80 to 105, as wide as the text's
        // advance.
        p_.setFont(font);
        const QFontMetricsF fm(font);
        p_.drawText(QPointF(x, baseline), text);
        const double w = fm.horizontalAdvance(text);
        TextLineTruth t;
        t.flat = cv::Rect2d(x, baseline - fm.ascent(), w, fm.ascent() + fm.descent());
        t.text = text.toStdString();
        lines.push_back(t);
    }

    // Fills [y0, y1) of a column with wrapped paragraphs; returns where it stopped.
    double paragraphs(double x0, double width, double y0, double y1, const QFont& font, bool cjk) {
        // Here y is a baseline throughout. Starting it one ascent below y0 puts the tops of the
        // first line at y0, and testing y + descent against y1 keeps the last line's descenders
        // inside. The returned value is therefore the next baseline, not the bottom of the last
        // line.
        const QFontMetricsF fm(font);
        const double lead = fm.height() * 1.3;
        double y = y0 + fm.ascent();
        while (y + fm.descent() < y1) {
            // The indent is also what marks a paragraph's first line: x is greater than x0 only
            // until the first wrap.
            const double indent = cjk ? fm.horizontalAdvance(QStringLiteral("天")) * 2 : mm(5);
            double x = x0 + indent;
            const int words = 25 + pick(40);
            QString current;
            for (int w = 0; w < words && y + fm.descent() < y1; ++w) {
                QString word = sentenceWord(cjk);
                if (!cjk && current.isEmpty() && x > x0)
                    word[0] = word[0].toUpper();
                const QString candidate = current.isEmpty() ? word : current + (cjk ? "" : " ") + word;
                // Requiring a non-empty line lets a word wider than the column stand alone and
                // stick out. Without that test an empty line would be drawn and recorded before
                // it.
                if (x + fm.horizontalAdvance(candidate) > x0 + width && !current.isEmpty()) {
                    line(current, x, y, font);
                    y += lead;
                    x = x0;
                    // The word that did not fit opens the next line, so no word is lost at a wrap.
                    current = word;
                } else {
                    current = candidate;
                }
            }
            // Writes the paragraph's unfinished last line if there is still room; at the bottom of
            // the column it is dropped, and the text simply breaks off without a full stop. The
            // stop is added after the width test, so it can reach slightly past the column.
            if (!current.isEmpty() && y + fm.descent() < y1) {
                line(current + (cjk ? QStringLiteral("。") : QStringLiteral(".")), x, y, font);
                y += lead;
            }
            // Extra space between paragraphs: with a font height of 30 px the lead is 39 px and
            // this adds 13.65 px.
            y += lead * 0.35;
        }
        return y;
    }

    // One vertical column of CJK text: one character per em cell from the top down, the column's
    // centre at cx. Punctuation sits in the top-right quarter of its cell, where vertical setting
    // puts it. Records the column's box.
    void column(const QString& text, double cx, double top, const QFont& font) {
        p_.setFont(font);
        const QFontMetricsF fm(font);
        // pixelSize() is -1 for a font sized in points, so fonts passed here must have been sized
        // with setPixelSize.
        const double em = font.pixelSize();
        double y = top;
        for (const QChar c : text) {
            const QString ch(c);
            const double w = fm.horizontalAdvance(ch);
            double dx = -w / 2, dy = 0;
            // Ideographic full stop, fullwidth comma and ideographic comma. Fonts for horizontal
            // setting place their ink at the lower left of the cell, hence the shift to the right
            // and up.
            if (c == QChar(0x3002) || c == QChar(0xFF0C) || c == QChar(0x3001)) {
                dx += em * 0.55;
                dy -= em * 0.55;
            }
            // Centres the font's ascent and descent in the cell. With em 20, ascent 19 and descent
            // 5 the baseline lies 17 px below the cell's top, so the glyph box overhangs the cell
            // by 2 px at both ends.
            p_.drawText(QPointF(cx + dx, y + dy + (em + fm.ascent() - fm.descent()) / 2), ch);
            y += em;
        }
        TextLineTruth t;
        t.flat = cv::Rect2d(cx - em / 2, top, em, y - top);
        lines.push_back(t);
    }

    // Fills the block between x0 and x0 + width, rows [y0, y1), with vertical columns from its right
    // edge leftwards; paragraphs start two cells down, as CJK books indent them. Returns the left
    // edge reached.
    double verticalParagraphs(double x0, double width, double y0, double y1, const QFont& font) {
        const double em = font.pixelSize();
        const double pitch = em * 1.55;
        // Whole cells only; a remainder at the foot stays empty. A negative height, from a span
        // squeezed out by a figure, gives a count below 4 and so draws nothing.
        const int cells = int((y1 - y0) / em);
        double cx = x0 + width - em / 2;
        // Four cells leave room for two characters under the two-cell indent. This also guarantees
        // that a column is never flushed while still empty.
        if (cells < 4)
            return cx;
        while (cx - em / 2 >= x0) {
            const int chars = 25 + pick(60);
            QString current;
            int indent = 2;
            // Runs once more than `chars`, the last pass adding the full stop. The bound on cx
            // stops the paragraph as soon as another column would cross the block's left edge.
            for (int i = 0; i <= chars && cx - em / 2 >= x0; ++i) {
                // Tested before a character is added, so a column never exceeds its cells. With 20
                // cells the indented first column takes 18 characters and the following ones 20.
                if (indent + current.size() + 1 > cells) {
                    column(current, cx, y0 + indent * em, font);
                    cx -= pitch;
                    current.clear();
                    indent = 0;
                    if (cx - em / 2 < x0)
                        break;
                }
                current += i == chars ? QStringLiteral("。") : sentenceWord(true);
            }
            if (!current.isEmpty() && cx - em / 2 >= x0) {
                column(current, cx, y0 + indent * em, font);
                cx -= pitch;
            }
            // Widens the gap after each paragraph, and also guarantees that the outer loop moves
            // left and ends.
            cx -= pitch * 0.3;
        }
        // This is the centre at which the next column would stand, not the edge of the last one
        // drawn.
        return cx;
    }

    // Draws a framed box with four blobs and a caption below it. The caption lies outside h, so
    // callers keep 10 mm free under the box.
    void figure(double x, double y, double w, double h, const QFont& captionFont, bool cjk) {
        p_.save();
        p_.setPen(QPen(QColor(60, 60, 60), mm(0.3)));
        p_.setBrush(QColor(205, 205, 200));
        p_.drawRect(QRectF(x, y, w, h));
        p_.setBrush(QColor(120, 125, 135));
        for (int i = 0; i < 4; ++i) {
            // The blobs stay inside the frame: a centre between 0.2 and 0.8 of the width with a
            // half-width of at most 0.15 spans 0.05 to 0.95, and vertically 0.125 to 0.875.
            const double rx = uni(0.1, 0.3) * w, ry = uni(0.15, 0.35) * h;
            p_.drawEllipse(QPointF(x + uni(0.2, 0.8) * w, y + uni(0.3, 0.7) * h), rx / 2, ry / 2);
        }
        // Must come before the caption, which would otherwise be drawn with the frame's grey pen.
        p_.restore();
        const QString caption = cjk ? QString::fromUtf8("图 %1 研究结果").arg(1 + pick(9))
                                    : QStringLiteral("Figure %1. Results of the study").arg(1 + pick(9));
        line(caption, x, y + h + QFontMetricsF(captionFont).height() * 1.2, captionFont);
    }

    // Draws a ruled grid of equal cells, each holding a number from 10.0 to 999.9. Every cell goes
    // through line() and so counts as a text line of its own in the truth.
    void table(double x, double y, double w, double h, const QFont& font) {
        const int rows = 5, cols = 4;
        p_.save();
        p_.setPen(QPen(QColor(40, 40, 40), mm(0.25)));
        for (int i = 0; i <= rows; ++i)
            p_.drawLine(QPointF(x, y + h * i / rows), QPointF(x + w, y + h * i / rows));
        for (int j = 0; j <= cols; ++j)
            p_.drawLine(QPointF(x + w * j / cols, y), QPointF(x + w * j / cols, y + h));
        p_.restore();
        const QFontMetricsF fm(font);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                const QString cell = QString::number(10 + pick(990)) + "." + QString::number(pick(10));
                // Half an ascent below the row's centre puts the digits roughly in the middle of
                // the row.
                line(cell, x + w * j / cols + mm(1.5), y + h * (i + 0.5) / rows + fm.ascent() / 2, font);
            }
    }

    const PageRequest& r_;
    QPainter& p_;
    std::mt19937_64 rng_;
    // Filled by line() and column() in drawing order. drawPage() replaces it when a layout draws
    // the page, and moves it out at the end.
    std::vector<TextLineTruth> lines;
};

// Cycles through four inks and returns the name that goes with the colour. i must not be negative,
// since a negative remainder would index before the arrays, and name must not be null.
QColor inkColour(int i, std::string* name) {
    static const char* const names[] = {"blue", "red", "green", "black"};
    static const QColor colours[] = {QColor(20, 50, 190), QColor(200, 25, 30), QColor(20, 140, 50),
                                     QColor(25, 25, 25)};
    *name = names[i % 4];
    return colours[i % 4];
}

// A vertically set CJK page: a vertical heading at the right, then blocks of columns from right to
// left, one block above another for more "columns", and above and below a figure or table.
void drawVertical(ContentWriter& w, const PageRequest& r, const QFont& body, const QFont& head,
                  const QFont& small, double left, double right, double top, double bottom) {
    // Two pages in three get a heading.
    if (w.pick(3) != 0) {
        QString title;
        for (int i = 0, n = 2 + w.pick(3); i < n; ++i)
            title += w.sentenceWord(true);
        w.column(title, right - head.pixelSize() / 2.0, top + body.pixelSize() * 3.0, head);
        // Narrows the block by the heading's column and a gap: a 60 px heading moves the right
        // edge by 132 px, of which 72 px stay empty. `right` is a copy, so the caller's value is
        // untouched, and a figure below becomes narrower too.
        right -= head.pixelSize() * 2.2;
    }
    // Without figures no random number is drawn, so the flag also shifts the choices made after
    // this point.
    const int extra = r.figures ? w.pick(3) : 0; // 0 none, 1 figure, 2 table
    double figureTop = -1, figureH = 0;
    if (extra != 0) {
        figureH = (bottom - top) * w.uni(0.22, 0.32);
        // Places the figure within the slack so that text fits above and below. For a height of
        // 1000 and a figure of 300 the slack is 700, and the figure starts 140 to 560 below the
        // top.
        figureTop = top + (bottom - top - figureH) * w.uni(0.2, 0.8);
    }
    std::vector<std::pair<double, double>> spans;
    // -1 stands for no figure; a real one starts below the top margin and is thus positive. The
    // larger gap underneath leaves room for the caption.
    if (figureTop > 0) {
        spans.emplace_back(top, figureTop - w.mm(3));
        spans.emplace_back(figureTop + figureH + w.mm(10), bottom);
    } else {
        spans.emplace_back(top, bottom);
    }
    // The clamp keeps a column count of zero or less from reaching the division below.
    const int tiers = std::clamp(r.columns, 1, 3);
    const double gap = w.mm(7);
    for (const auto& [y0, y1] : spans) {
        const double tierH = (y1 - y0 - gap * (tiers - 1)) / tiers;
        for (int t = 0; t < tiers; ++t)
            w.verticalParagraphs(left, right - left, y0 + t * (tierH + gap), y0 + t * (tierH + gap) + tierH,
                                 body);
    }
    if (extra == 1)
        w.figure(left, figureTop, right - left, figureH, small, true);
    else if (extra == 2)
        w.table(left, figureTop, right - left, figureH, small);
}

} // namespace

// Paints in a fixed order: printed text, mid-tone figures, pen strokes, handwriting, seals and
// finally holes. Later steps lie over earlier ones, and the holes have to cut through all of them.
PageDrawing drawPage(const PageRequest& r) {
    // Has to precede the first use of fonts, which need a living QGuiApplication.
    ensureGuiApplication();
    PageDrawing out;
    out.bgra = cv::Mat(r.size, CV_8UC4, cv::Scalar(r.paper[0], r.paper[1], r.paper[2], 255));
    // Borrows the matrix's bytes without copying; on a little-endian machine ARGB32 is stored as
    // B, G, R, A, matching the matrix. out.bgra must not be reallocated while the painter is
    // active.
    QImage image(out.bgra.data, out.bgra.cols, out.bgra.rows, int(out.bgra.step), QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(28, 28, 30));
    ContentWriter w(r, p);

    const double W = r.size.width, H = r.size.height;
    // A blank page skips both branches, and so has no page number either. A page drawn by a layout
    // takes its text lines from there, while w is still needed later for its mm().
    if (!r.blank && drawsLayout(r)) {
        w.lines = drawLayout(r, p);
    } else if (!r.blank) {
        const bool cjkBody = r.script == Script::Cjk;
        // The heading is CJK for every script but Latin, the body only for Script::Cjk, so a
        // script that is neither gets a CJK heading over alphabetic text.
        const bool cjkHead = r.script != Script::Latin;
        const double left = w.mm(16), right = W - w.mm(16), top = w.mm(18), bottom = H - w.mm(22);
        // The draw is made even when a CJK font replaces the choice, so both kinds of page use up
        // the same random numbers here.
        QFont body(w.pick(2) ? QStringLiteral("DejaVu Serif") : QStringLiteral("DejaVu Sans"));
        if (cjkBody)
            body = QFont(QStringLiteral("WenQuanYi Micro Hei"));
        // At 10 px per mm this gives 30 to 39 px. The lower bound keeps the size valid at very low
        // resolutions, where rounding could give zero.
        body.setPixelSize(std::max(6, int(std::lround(w.mm(w.uni(3.0, 3.9))))));
        QFont head(cjkHead ? QStringLiteral("WenQuanYi Micro Hei") : QStringLiteral("DejaVu Sans"));
        head.setBold(true);
        head.setPixelSize(std::max(8, int(std::lround(w.mm(w.uni(5.5, 7.5))))));
        QFont small = body;
        small.setPixelSize(std::max(5, int(std::lround(w.mm(3.0)))));

        // Vertically set pages draw their heading, blocks and figure themselves.
        const bool vertical = cjkBody && r.verticalText;
        // The rest of this branch still runs for vertical pages, but the heading, columns and
        // figure are each held back by `vertical`, which leaves only the page number.
        if (vertical)
            drawVertical(w, r, body, head, small, left, right, top, bottom);
        double y = top;
        if (!vertical && w.pick(3) != 0) {
            QString title;
            for (int i = 0, n = 2 + w.pick(3); i < n; ++i)
                title += (cjkHead ? "" : (i ? " " : "")) + w.sentenceWord(cjkHead);
            if (!cjkHead)
                title[0] = title[0].toUpper();
            const QFontMetricsF fm(head);
            w.line(title, left, y + fm.ascent(), head);
            y += fm.height() * 1.8;
        }
        const int columns = std::clamp(r.columns, 1, 3);
        const double gap = w.mm(7);
        // On a page 2100 px wide at 10 px per mm the margins leave 1780 px; three columns with two
        // gaps of 70 px are then about 547 px each.
        const double colW = (right - left - gap * (columns - 1)) / columns;
        double figureTop = -1, figureH = 0;
        const int extra = r.figures && !vertical ? w.pick(3) : 0; // 0 none, 1 figure, 2 table
        if (extra != 0) {
            // The figure spans all columns, so its height and position are drawn once, before the
            // loop, and each column is split around it.
            figureH = (bottom - y) * w.uni(0.22, 0.32);
            figureTop = y + (bottom - y - figureH) * w.uni(0.2, 0.8);
        }
        for (int c = 0; c < columns && !vertical; ++c) {
            const double x0 = left + c * (colW + gap);
            if (figureTop > 0) {
                w.paragraphs(x0, colW, y, figureTop - w.mm(3), body, cjkBody);
                w.paragraphs(x0, colW, figureTop + figureH + w.mm(10), bottom, body, cjkBody);
            } else {
                w.paragraphs(x0, colW, y, bottom, body, cjkBody);
            }
        }
        if (extra == 1)
            w.figure(left, figureTop, right - left, figureH, small, cjkHead);
        else if (extra == 2)
            w.table(left, figureTop, right - left, figureH, small);
        QFont number = body;
        const QString pn = QString::number(r.pageNumber);
        const double pnw = QFontMetricsF(number).horizontalAdvance(pn);
        // Stands in the bottom margin, below the limit of the body text, and is recorded as a text
        // line like any other.
        w.line(pn, W / 2 - pnw / 2, H - w.mm(10), number);
    }
    out.lines = std::move(w.lines);

    // Marks draw from their own sequence, so their places do not depend on how many random numbers
    // the text used up.
    std::mt19937_64 extras(r.seed * 104729 + 5);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(extras); };
    // A path's bounding rectangle ignores the pen's thickness. Callers pass the full pen width as
    // padding, of which half would cover the stroke.
    auto bbox = [](const QRectF& b, double pad) {
        return cv::Rect2d(b.x() - pad, b.y() - pad, b.width() + 2 * pad, b.height() + 2 * pad);
    };

    if (r.midToneFigures > 0 && !r.blank) {
        // A sequence of its own, so that pages without such figures stay as they were.
        std::mt19937_64 fig(r.seed * 7919 + 11);
        auto fu = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(fig); };
        // Luminance of the paper; r.paper is in B, G, R order, hence 0.114 comes first.
        const double paperY = 0.114 * r.paper[0] + 0.587 * r.paper[1] + 0.299 * r.paper[2];
        for (int i = 0; i < r.midToneFigures; ++i) {
            const double fw = fu(0.15, 0.45) * W, fh = fu(0.08, 0.25) * H;
            // Keeps the box within the middle 84 % of the page. The largest figure takes 45 % of
            // the width, so the range of positions is never reversed.
            const QRectF box(fu(0.08 * W, 0.92 * W - fw), fu(0.08 * H, 0.92 * H - fh), fw, fh);
            // A tone of the paper's hue, or another hue of the same luminance.
            const double level = fu(0.5, 0.75) * paperY;
            QColor fill = QColor::fromRgbF(level / 255, level / 255, level / 255);
            if (fu(0, 1) < 0.6) {
                const QColor hue = QColor::fromHsv(int(fu(0, 360)), int(fu(40, 140)), 200);
                const double y = 0.299 * hue.red() + 0.587 * hue.green() + 0.114 * hue.blue();
                // Scales the hue to the wanted luminance: (200, 120, 120) has about 144, so a
                // level of 180 gives a factor of 1.25 and (250, 150, 150). A channel capped at 255
                // leaves the result a little darker than asked.
                const double k = level / std::max(1.0, y);
                fill = QColor(std::min(255, int(hue.red() * k)), std::min(255, int(hue.green() * k)),
                              std::min(255, int(hue.blue() * k)));
            }
            p.setPen(fu(0, 1) < 0.5 ? QPen(QColor(40, 40, 42), w.mm(0.25)) : QPen(Qt::NoPen));
            p.setBrush(fill);
            if (fu(0, 1) < 0.5)
                p.drawRect(box);
            else
                p.drawEllipse(box);
        }
        p.setPen(QColor(28, 28, 30));
        p.setBrush(Qt::NoBrush);
    }
    for (int i = 0; i < r.penMarks; ++i) {
        MarkTruth m;
        m.kind = "pen";
        // The seed picks the first ink and further marks follow in order: a remainder of 2 gives
        // green, black, then blue. Pen marks are drawn on blank pages too.
        const QColor ink = inkColour(i + int(r.seed % 3), &m.colour);
        QPainterPath path;
        const QPointF a(uni(0.15, 0.85) * W, uni(0.15, 0.85) * H);
        // The end can lie beyond the page, as 0.85 + 0.3 exceeds 1. The recorded box is not
        // clipped, so it may extend past the border as well.
        const QPointF b(a.x() + uni(-0.3, 0.3) * W, a.y() + uni(-0.08, 0.08) * H);
        path.moveTo(a);
        path.cubicTo(QPointF(uni(0.1, 0.9) * W, uni(0.1, 0.9) * H),
                     QPointF(uni(0.1, 0.9) * W, uni(0.1, 0.9) * H), b);
        const double width = w.mm(uni(0.5, 0.9));
        p.strokePath(path, QPen(ink, width, Qt::SolidLine, Qt::RoundCap));
        m.flat = bbox(path.boundingRect(), width);
        out.marks.push_back(m);
    }
    if (r.handwriting && !r.blank) {
        MarkTruth m;
        m.kind = "handwriting";
        const QColor ink = inkColour(int(r.seed % 2) == 0 ? 0 : 1, &m.colour);
        QPainterPath path;
        const double x0 = W * uni(0.15, 0.3), y0 = H * uni(0.55, 0.8), len = W * uni(0.3, 0.5);
        const double amp = w.mm(2.2);
        path.moveTo(x0, y0);
        for (int step = 0; step <= 250; ++step) {
            const double t = step / 250.0;
            // 70 radians make about eleven loops along the line; 251 points put them 0.28 radians
            // apart, close enough for the polyline to look round.
            const double phase = t * 70;
            path.lineTo(x0 + t * len + amp * 0.6 * std::cos(phase),
                        y0 - amp * std::abs(std::sin(phase * 0.5)) + amp * 0.3 * std::sin(phase * 0.13));
        }
        const double width = w.mm(0.45);
        p.strokePath(path, QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        m.flat = bbox(path.boundingRect(), width);
        out.marks.push_back(m);
    }
    for (int i = 0; i < r.seals; ++i) {
        MarkTruth m;
        m.kind = "seal";
        m.colour = "red";
        const double radius = w.mm(uni(10, 15));
        const QPointF c(uni(0.2, 0.8) * W, uni(0.2, 0.8) * H);
        // Partly transparent, so print under the seal still shows through.
        const QColor red(210, 30, 35, 210);
        p.setPen(QPen(red, w.mm(1.0)));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, radius, radius);
        QFont sealFont(QStringLiteral("WenQuanYi Micro Hei"));
        // Two characters of 0.7 radius each stay inside the ring: with a radius of 120 px they are
        // 84 px high and 168 px wide.
        sealFont.setPixelSize(std::max(4, int(radius * 0.7)));
        p.setFont(sealFont);
        p.drawText(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), Qt::AlignCenter,
                   QString::fromUtf8("印章"));
        // The 1 mm pen is centred on the circle, so the ring reaches half a millimetre beyond the
        // radius on each side.
        m.flat = cv::Rect2d(c.x() - radius - w.mm(0.5), c.y() - radius - w.mm(0.5), 2 * radius + w.mm(1),
                            2 * radius + w.mm(1));
        out.marks.push_back(m);
    }
    if (r.holes > 0) {
        // Punched holes go through the paper: clear the alpha so that the mat shows.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // In Clear mode the shape alone matters, not the brush's colour, but a brush must be set
        // for the circle to be filled.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        const double radius = w.mm(3.0);
        const double x = r.holesAtLeft ? w.mm(11) : W - w.mm(11);
        const double spacing = w.mm(80);
        for (int i = 0; i < r.holes; ++i) {
            // Spreads the holes evenly about the middle of the page: two lie 40 mm above and below
            // it, three at -80, 0 and 80 mm.
            const double y = H / 2 + (i - (r.holes - 1) / 2.0) * spacing;
            HoleTruth h;
            // Holds a hole at least one radius inside the page's edge; on a short page several may
            // be moved to the same place. std::clamp needs its bounds in order, so the page must
            // be at least four radii, or 12 mm, high.
            h.flatCenter = {x, std::clamp(y, radius * 2, H - radius * 2)};
            h.flatRadius = radius;
            // Drawn at the clamped centre, so that the recorded hole and the cleared pixels agree.
            p.drawEllipse(QPointF(h.flatCenter.x, h.flatCenter.y), radius, radius);
            out.holes.push_back(h);
        }
    }
    // Ends painting before the matrix goes to the caller, since the painter and the image only
    // borrow its bytes.
    p.end();
    return out;
}

std::size_t latinWordCount() {
    return std::size(kLatinWords);
}

// The index is not checked: i must be below latinWordCount(). The returned pointer refers to
// static text and stays valid.
const char* latinWord(std::size_t i) {
    return kLatinWords[i];
}

} // namespace booksim::detail
