// Text orientation by quarter turns, without a recognition model. The page's ink is cut into blocks
// (columns, paragraphs, captions, labels, formulas) at the wide gaps between them, and each block's
// profiles tell the direction of its lines, so that columns, floats and forms do not blur each
// other's lines. Every line then speaks for some of the four turns: Latin lines by the letters'
// shape (more ink above the x-height core than below it) and by their alignment (flush starts, short
// or ragged ends); CJK lines by where the small detached parts of characters sit in their cells (the
// dot of 文, 主, 宀, the dots of 氵, 冫, 讠 lie above and to the left of the centre), by where
// punctuation sits (at the foot of a horizontal line and at the top right in a vertical column, close
// after the character before it) and by their alignment. Together these tell horizontal lines from
// vertical columns at every turn. The evidence of all blocks is pooled; a turn is answered only when
// it wins clearly and no cue of weight speaks against it: a page is never turned on a guess. Where
// the lines are too few or too scattered to tell (forms, drawings with labels), the characters'
// shapes are read instead by Tesseract's orientation model, on a copy scaled to the text's height;
// its answer counts only where it is confident, no cue of the lines rules it out and no half of the
// page, read alone, finds another turn. A turn the lines give by a narrow lead is read by the model as
// well, and where the two disagree the page is left as captured.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "InkPieces.h"
#include "PageGeometry.h"
#include "ScriptShapes.h"
#include "vision/Mocv.h"

namespace mocv {
namespace {

// Long side of the first analysis copy. A CJK page whose lines come out lower than kMinTextHeight or
// higher than kMaxTextHeight pixels there is read again at the scale that gives them about
// kWantedTextHeight: small enough to be cheap, large enough for the characters' small parts to stand
// apart, and the same for every page so that one set of thresholds holds. A CJK page that leaves the
// reading unsure is read once more with its lines kCloserTextHeight high, where more small parts
// stand apart.
constexpr int kAnalysisLongSide = 1300;
constexpr int kMinTextHeight = 12;
constexpr int kMaxTextHeight = 18;
constexpr double kWantedTextHeight = 15;
constexpr double kCloserTextHeight = 20, kCloserLatinHeight = 16;
// Below this line height the small parts of CJK characters merge with their bodies and their
// leaning is no longer the characters': such lines say nothing. Below the other, Latin letters are
// too small to tell their ascenders.
constexpr int kLeastCjkHeight = 12;
constexpr int kLeastLatinHeight = 8;
// The dense core of a line (where its profile across stays above 0.45 of its peak) fills about 0.6 to
// 0.8 of a Latin line and 0.8 to 0.95 of a CJK one. Pages whose lines' median lies between the two
// page bounds are read both ways; on a page of one script, a block keeps the other one beyond the
// block bounds.
constexpr double kLatinPageCore = 0.74, kCjkPageCore = 0.84;
constexpr double kLatinBlockCore = 0.70, kCjkBlockCore = 0.88;
// Blocks part at empty gaps at least this many typical piece sizes wide: wider than the gaps between
// lines and words, narrower than the gutters between columns and around floats.
constexpr double kBlockGap = 1.25;
// In the units of the cues' scores (standard errors): the winning turn's lead over the next; the
// lead over a turn that the small parts' lean alone gives (more needs kSupport from the other cues);
// the weight of a single cue against the winner that makes the answer unsure, and the share of the
// lines a cue must speak for to veto from lines across the winner's.
constexpr double kMinLead = 4.0;
constexpr double kStrongLead = 18.0, kSupport = 1.5;
constexpr double kVeto = 2.5;
constexpr double kVetoShare = 0.2;
// A page whose lines do not tell its turn is read by the characters' shapes instead, on a copy where
// its lines are about kShapeTextHeight pixels high (kShapeLongSide long where no line was measured,
// and between the two bounds), and turned where that reading leads by kShapeConfidence, no cue of
// the lines' own speaks against it and no half of the page reads another way. The small parts' lean
// may rule out a reading less sure than kShapeSure.
constexpr double kShapeTextHeight = 24, kShapeConfidence = 2, kShapeSure = 10;
// A turn the lines give with a lead under kCheckLead is checked against the characters' shapes: where
// these read another turn with a confidence of kShapeDissent or more, the page is left as it is.
constexpr double kCheckLead = 10, kShapeDissent = 5;
constexpr int kShapeLongSide = 2000, kShapeLeastSide = 1500, kShapeMostSide = 2600;
// The range of the small parts' lean from the characters' up toward their left, in degrees; in
// vertical columns it reaches further to the right, where small kana and the marks of voiced kana
// sit at the top right of their cells.
constexpr double kLeanFrom = -30, kLeanTo = 85;
constexpr double kColumnLeanFrom = -60;
// The lean of Han characters alone decides with kHanLead from kHanCells cells where it lies in this
// range.
constexpr double kHanFrom = 30, kHanTo = 75, kHanLead = 10;
constexpr int kHanCells = 60;

// A grey copy reduced by the factor f, converted to grey where that reads the fewest pixels: after
// the grid sampling or on the half copy, and before a linear step (one channel to interpolate
// instead of three). half, when not empty, is bgr's even rows and columns halved by INTER_AREA.
cv::Mat reduced_grey(const cv::Mat& bgr, double f, const cv::Mat& half) {
    cv::Mat small;
    const cv::Size target(std::max(1, int(bgr.cols / f)), std::max(1, int(bgr.rows / f)));
    if (f >= 4) {
        // Sampling a grid of twice the target first reads a fraction of the picture and still
        // averages each result over four samples; strokes stay wider than the grid's step.
        cv::Mat mid;
        cv::resize(bgr, mid, target * 2, 0, 0, cv::INTER_NEAREST);
        cv::resize(mid, small, target, 0, 0, cv::INTER_AREA);
    } else if (f >= 2) {
        // Halving has its own fast area path; what remains is a step under two, where linear
        // interpolation still sees every stroke.
        cv::Mat halved = half;
        if (halved.size() != cv::Size(bgr.cols / 2, bgr.rows / 2) || halved.type() != CV_8UC3)
            cv::resize(bgr(cv::Rect(0, 0, bgr.cols / 2 * 2, bgr.rows / 2 * 2)), halved,
                       cv::Size(bgr.cols / 2, bgr.rows / 2), 0, 0, cv::INTER_AREA);
        const cv::Mat grey = detail::grey_picture(halved);
        if (grey.size() == target)
            return grey;
        cv::resize(grey, small, target, 0, 0, cv::INTER_LINEAR);
        return small;
    } else if (f > 1.01) {
        cv::resize(detail::grey_picture(bgr), small, target, 0, 0, cv::INTER_LINEAR);
        return small;
    } else {
        small = bgr;
    }
    return detail::grey_picture(small);
}

// One connected piece of ink: its box, its centre and its piece in Ink::pieces.
struct Part {
    int x, y, w, h;
    float cx, cy;
    int piece;
};

// The ink of the analysis copy without its outer border and without what is not letters: large
// blobs (figures, dark borders), rules and frames (table and form lines, fraction bars, boxes).
struct Ink {
    cv::Size size;
    std::vector<Part> parts;
    long area = 0;
    detail::InkPieces pieces; // found at (ox, oy)
    int ox = 0, oy = 0;
    int unit = 0; // the longer side of a typical piece: the upper quartile
};

// Whether a piece leaves its box's middle empty: its run in the middle row, if any, stops short of
// the middle column.
bool hollow(const detail::InkPieces& all, const detail::InkPiece& p) {
    const int y = (p.top + p.bottom) / 2, x = (p.left + p.right) / 2;
    for (int r = p.firstRun; r >= 0; r = all.runs[size_t(r)].next) {
        const detail::InkRun& run = all.runs[size_t(r)];
        if (run.y == y && run.x0 <= x && x <= run.x1)
            return false;
    }
    return true;
}

Ink ink_of(const cv::Mat& bgr, double f, const cv::Mat& half) {
    const cv::Mat small = reduced_grey(bgr, f, half);
    Ink out;
    out.size = small.size();
    const int mx = small.cols * 4 / 100, my = small.rows * 4 / 100;
    const cv::Rect inner(mx, my, small.cols - 2 * mx, small.rows - 2 * my);
    if (inner.width < 16 || inner.height < 16)
        return out;
    // Ink: darker than 150/255 of the paper around it. Comparing with a scaled background field
    // instead of dividing by it keeps the step cheap.
    const cv::Mat bg = detail::background_field(small, 256, 0.03, true);
    const int maxDim = std::max(small.cols, small.rows) / 12;
    out.pieces = detail::dark_ink_pieces(small(inner), bg(inner));
    out.ox = mx;
    out.oy = my;
    std::vector<Part> all;
    all.reserve(out.pieces.pieces.size());
    std::vector<int> sides;
    for (size_t i = 0; i < out.pieces.pieces.size(); ++i) {
        const detail::InkPiece& p = out.pieces.pieces[i];
        const int w = p.right - p.left + 1, h = p.bottom - p.top + 1;
        if (w > maxDim || h > maxDim || p.area < 3)
            continue;
        all.push_back({p.left + mx, p.top + my, w, h, float(double(p.sumX) / double(p.area) + mx),
                       float(double(p.sumY) / double(p.area) + my), int(i)});
        sides.push_back(std::max(w, h));
    }
    if (sides.empty())
        return out;
    std::nth_element(sides.begin(), sides.begin() + long(sides.size() * 3 / 4), sides.end());
    out.unit = std::max(2, sides[sides.size() * 3 / 4]);
    // Whether a box holds the centre of another part: a check box is empty, the enclosure of 国 or 回
    // is not.
    auto holds = [&](const Part& box) {
        // The inner three fifths, in whole pixels.
        const auto x0 = float(box.x + box.w / 5), x1 = float(box.x + box.w * 4 / 5);
        const auto y0 = float(box.y + box.h / 5), y1 = float(box.y + box.h * 4 / 5);
        for (const Part& o : all)
            if (o.piece != box.piece && o.cx > x0 && o.cx < x1 && o.cy > y0 && o.cy < y1)
                return true;
        return false;
    };
    out.parts.reserve(all.size());
    for (const Part& q : all) {
        const int lo = std::min(q.w, q.h), hi = std::max(q.w, q.h);
        const long area = out.pieces.pieces[size_t(q.piece)].area;
        // A rule: long and thin. A frame: large and hollow, or a box larger than the letters with
        // nothing inside (a check box).
        if ((hi >= 3 * out.unit && 4 * lo <= hi) ||
            (lo >= 8 * out.unit / 5 && 6 * area < long(q.w) * long(q.h)) ||
            (lo >= 6 * out.unit / 5 && 4 * hi <= 5 * lo && 2 * area < long(q.w) * long(q.h) &&
             hollow(out.pieces, out.pieces.pieces[size_t(q.piece)]) && !holds(q)))
            continue;
        out.parts.push_back(q);
        out.area += area;
    }
    return out;
}

// A block of ink between wide empty gaps: its parts (indices into Ink::parts) and their box.
struct Block {
    std::vector<int> parts;
    cv::Rect box;
};

cv::Rect box_of(const std::vector<Part>& parts, const std::vector<int>& ids) {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (const int i : ids) {
        const Part& p = parts[size_t(i)];
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x + p.w);
        y1 = std::max(y1, p.y + p.h);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// The widest run of places that no box covers, between covered places: its start and length. steps
// are the running-sum steps of the boxes' cover.
std::pair<int, int> widest_gap(const std::vector<int>& steps) {
    int best = 0, bestAt = 0, run = 0, cover = 0;
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        cover += steps[i];
        if (cover > 0) {
            if (run > best) {
                best = run;
                bestAt = int(i) - run;
            }
            run = 0;
        } else {
            ++run;
        }
    }
    return {bestAt, best};
}

// Recursive cuts at the widest empty gap across either direction, while one is at least gap wide.
void cut_blocks(const std::vector<Part>& parts, std::vector<int> ids, int gap, std::vector<Block>& out) {
    std::vector<std::vector<int>> todo;
    todo.push_back(std::move(ids));
    while (!todo.empty()) {
        std::vector<int> cur = std::move(todo.back());
        todo.pop_back();
        const cv::Rect box = box_of(parts, cur);
        std::vector<int> rows(size_t(box.height) + 1, 0), cols(size_t(box.width) + 1, 0);
        for (const int i : cur) {
            const Part& p = parts[size_t(i)];
            ++rows[size_t(p.y - box.y)];
            --rows[size_t(p.y + p.h - box.y)];
            ++cols[size_t(p.x - box.x)];
            --cols[size_t(p.x + p.w - box.x)];
        }
        const auto [ry, rl] = widest_gap(rows);
        const auto [cx, cl] = widest_gap(cols);
        if (std::max(rl, cl) < gap || cur.size() < 2) {
            out.push_back({std::move(cur), box});
            continue;
        }
        const bool acrossRows = rl >= cl;
        const auto at = float(acrossRows ? box.y + ry : box.x + cx);
        std::vector<int> a, b;
        for (const int i : cur) {
            const Part& p = parts[size_t(i)];
            ((acrossRows ? float(p.y) : float(p.x)) < at ? a : b).push_back(i);
        }
        todo.push_back(std::move(a));
        todo.push_back(std::move(b));
    }
}

// How strongly ink comes in bands along a profile: the share of the ink-spanned places that are
// nearly empty.
double banding(const std::vector<float>& profile) {
    if (profile.size() < 3)
        return 0;
    cv::Mat prof(profile, true);
    prof = prof.reshape(1, 1);
    cv::GaussianBlur(prof, prof, cv::Size(0, 0), 0.8);
    double mx;
    cv::minMaxLoc(prof, nullptr, &mx);
    if (mx <= 0)
        return 0;
    const float* p = prof.ptr<float>(0);
    int first = -1, last = -1;
    for (int i = 0; i < prof.cols; ++i)
        if (p[i] > 0.05 * mx) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (last - first < 8)
        return 0;
    int gaps = 0;
    for (int i = first; i <= last; ++i)
        gaps += p[i] < 0.08 * mx;
    return double(gaps) / (last - first + 1);
}

struct Band {
    int top, bottom;
};

// The lines of ink whose profile across them is prof, at least minHeight places high.
std::vector<Band> row_bands(const std::vector<float>& prof, int minHeight) {
    const float* p = prof.data();
    const int n = int(prof.size());
    float mx = 0;
    for (int y = 0; y < n; ++y)
        mx = std::max(mx, p[y]);
    std::vector<Band> out;
    for (int y = 0; y < n;) {
        if (p[y] <= 0.04f * mx) {
            ++y;
            continue;
        }
        int y1 = y;
        while (y1 < n && p[y1] > 0.04f * mx)
            ++y1;
        if (y1 - y >= minHeight)
            out.push_back({y, y1 - 1});
        y = y1;
    }
    return out;
}

// Rows of a band between which its profile stays above share of the band's peak.
std::pair<int, int> dense_rows(const float* p, const Band& b, float share) {
    float lm = 0;
    for (int r = b.top; r <= b.bottom; ++r)
        lm = std::max(lm, p[r]);
    int c0 = b.top, c1 = b.bottom;
    while (c0 < b.bottom && p[c0] < share * lm)
        ++c0;
    while (c1 > b.top && p[c1] < share * lm)
        --c1;
    return {c0, c1};
}

template <class T> T median_of(std::vector<T> v) {
    if (v.empty())
        return T(0);
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Signed counts of a cue: how many observations speak for its positive and its negative side.
struct Votes {
    double plus = 0, minus = 0;
    void add(double v) { (v > 0 ? plus : minus) += std::abs(v); }
    // In standard errors of a fair coin.
    [[nodiscard]] double z() const { return (plus - minus) / std::sqrt(plus + minus + 1); }
};

// Measures of a cue on a scale of -1 to 1, one per piece of line or block: their mean in standard
// errors (a spread below 0.5 is not trusted, so that a few agreeing pieces do not look certain).
struct Measures {
    double sum = 0, sq = 0;
    int n = 0;
    void add(double v) {
        sum += v;
        sq += v * v;
        ++n;
    }
    [[nodiscard]] double z() const {
        if (n < 5)
            return 0;
        const double m = sum / n;
        return m / (std::sqrt(std::max(0.25, sq / n - m * m)) / std::sqrt(double(n)));
    }
};

// Where the small parts of characters sit in their cells, in units of the cell's size: sums for the
// means and their standard errors, in the picture's x and y.
struct Lean {
    double sx = 0, sy = 0, qx = 0, qy = 0;
    int n = 0;
    void add(double dx, double dy) {
        sx += dx;
        sy += dy;
        qx += dx * dx;
        qy += dy * dy;
        ++n;
    }
    // A few cells say nothing; a spread below a fifth of the cell is not the characters' own.
    [[nodiscard]] double z(bool y) const {
        if (n < 20)
            return 0;
        const double m = (y ? sy : sx) / n, q = (y ? qy : qx) / n;
        return m / std::sqrt(std::max(0.04, q - m * m) / n);
    }
};

// The evidence of the lines running along one direction of the picture (x or y), pooled over the
// blocks. Signs: "up" cues are positive where the letters' tops face the smaller coordinate across
// the lines, "start" cues where the lines start at the smaller coordinate along them, "foot" cues
// where a punctuation mark sits toward the larger coordinate across its line.
struct Cues {
    Measures latinUp;
    Votes latinStart, cjkStart, markFoot, markStart;
    int latinLines = 0, cjkLines = 0;
};

struct PageEvidence {
    Cues along[2]; // lines along x, lines along y
    Lean lean;
    std::vector<int> heights, cjkHeights; // line heights
    // Parts of CJK and of Latin lines, and those of them small against their line.
    long cjkParts = 0, cjkSmallParts = 0, latinParts = 0, latinSmallParts = 0;
};

// A block's ink seen with its lines running along the frame's x: the picture's coordinates, or
// swapped for lines along the picture's y.
struct Frame {
    bool swapped = false;
    cv::Rect box; // in frame coordinates
    std::vector<Part> parts;
    std::vector<float> across; // the ink profile over the box's rows
};

Frame frame_of(const Ink& ink, const Block& b, const detail::InkProfiles& prof, bool swapped) {
    Frame f;
    f.swapped = swapped;
    f.box = swapped ? cv::Rect(b.box.y, b.box.x, b.box.height, b.box.width) : b.box;
    f.across = swapped ? prof.cols : prof.rows;
    f.parts.reserve(b.parts.size());
    for (const int i : b.parts) {
        Part q = ink.parts[size_t(i)];
        if (swapped) {
            std::swap(q.x, q.y);
            std::swap(q.w, q.h);
            std::swap(q.cx, q.cy);
        }
        f.parts.push_back(q);
    }
    return f;
}

// The spread of a list of positions between its quartiles.
double spread(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return double(v[v.size() * 3 / 4] - v[v.size() / 4]);
}

// Alignment of a block's lines: > 0 when they start flush at the smaller coordinate and end ragged
// or short at the larger one; 0 for fewer than five lines.
double alignment(const std::vector<std::pair<int, int>>& extents) {
    if (extents.size() < 5)
        return 0;
    std::vector<int> starts, ends;
    for (const auto& [a, b] : extents) {
        starts.push_back(a);
        ends.push_back(b);
    }
    const double ss = spread(starts), se = spread(ends);
    return (se - ss) / std::max(4.0, ss + se);
}

// One character cell of a CJK line: its box, and its small and large parts.
struct Cell {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    double smX = 0, smY = 0;
    int smN = 0, bigN = 0;
    int letterN = 0;            // large parts that are Latin letters or figures
    const Part* mark = nullptr; // the cell's only part, when it is small
};

// The evidence of one CJK line of the frame whose characters are T high, its parts in reading order
// along x.
void cjk_line(const std::vector<const Part*>& line, int T, bool swapped, Cues& cues, Lean& lean) {
    // Cells are built greedily, each about as wide as the line is high, because CJK characters are
    // set on a square grid.
    const double smallSide = 0.35 * T;
    // Latin letters and figures among the characters (a number in a table, an acronym) stand in a row
    // of narrow parts of one height on one base; CJK characters and their parts do not.
    std::vector<char> letter(line.size(), 0);
    const double tol = std::max(1.0, 0.08 * T);
    const Part* prev = nullptr;
    size_t prevAt = 0;
    for (size_t k = 0; k < line.size(); ++k) {
        const Part& q = *line[k];
        if (q.w < smallSide && q.h < smallSide)
            continue;
        if (prev && q.x - (prev->x + prev->w) <= 0.3 * T && q.w <= 0.7 * q.h && prev->w <= 0.7 * prev->h &&
            std::abs(q.h - prev->h) <= tol &&
            (std::abs(q.y - prev->y) <= tol || std::abs(q.y + q.h - prev->y - prev->h) <= tol))
            letter[k] = letter[prevAt] = 1;
        prev = &q;
        prevAt = k;
    }
    std::vector<Cell> cells;
    for (size_t i = 0; i < line.size();) {
        Cell c;
        const int x0 = line[i]->x;
        size_t j = i;
        for (; j < line.size(); ++j) {
            const Part& q = *line[j];
            if (j > i && q.x + q.w - x0 > 1.1 * T)
                break;
            c.x0 = std::min(c.x0, q.x);
            c.x1 = std::max(c.x1, q.x + q.w - 1);
            c.y0 = std::min(c.y0, q.y);
            c.y1 = std::max(c.y1, q.y + q.h - 1);
            if (q.w < smallSide && q.h < smallSide) {
                c.smX += q.cx;
                c.smY += q.cy;
                ++c.smN;
            } else {
                ++c.bigN;
                c.letterN += letter[j];
            }
        }
        if (j == i + 1 && c.smN == 1)
            c.mark = line[i];
        i = j;
        cells.push_back(c);
    }
    for (size_t k = 0; k < cells.size(); ++k) {
        const Cell& c = cells[k];
        const int cw = c.x1 - c.x0 + 1, ch = c.y1 - c.y0 + 1;
        const double S = std::max(cw, ch);
        // A character: about square, as high as the line, with a body besides its small parts. Latin
        // letters and figures among CJK text (a number's point, an i's dot) are not characters.
        if (c.smN > 0 && c.bigN > c.letterN && S >= 0.6 * T && cw <= 1.25 * T &&
            std::min(cw, ch) >= 0.5 * S) {
            const double dx = (c.smX / c.smN - 0.5 * (c.x0 + c.x1)) / S;
            const double dy = (c.smY / c.smN - 0.5 * (c.y0 + c.y1)) / S;
            swapped ? lean.add(dy, dx) : lean.add(dx, dy);
            continue;
        }
        // A punctuation mark: a small part alone in its cell, between two characters; it sits off
        // the middle of the characters around it and close after the one before it.
        if (!c.mark || k == 0 || k + 1 == cells.size() || std::max(cw, ch) < 0.12 * T)
            continue;
        const Cell &prev = cells[k - 1], &next = cells[k + 1];
        const double foot = (c.mark->cy - 0.25 * (prev.y0 + prev.y1 + next.y0 + next.y1)) / T;
        const double before = c.x0 - prev.x1, after = next.x0 - c.x1;
        if (std::abs(foot) < 0.15 || before + after < 0.3 * T || prev.bigN == 0 || next.bigN == 0)
            continue;
        cues.markFoot.add(foot > 0 ? 1 : -1);
        if (std::abs(before - after) > 0.2 * T)
            cues.markStart.add(before < after ? 1 : -1);
    }
}

// The ink profiles across a line of the frame, over the frame's rows [lo, hi], of the parts [from, to)
// of the line at most maxAcross high: of all of them, and of those at least minSide long.
struct AcrossProfiles {
    std::vector<float> all, large;
};
AcrossProfiles across_profiles(const Ink& ink, bool swapped, const std::vector<const Part*>& line,
                               size_t from, size_t to, int lo, int hi, int maxAcross, int minSide) {
    const int n = hi - lo + 1;
    // Counts per place, of the small parts and of the large ones, for a picture's column as the steps
    // of a running sum (across a column runs lie along it).
    std::vector<int> all(size_t(n) + 1, 0), large(size_t(n) + 1, 0);
    for (size_t k = from; k < to; ++k) {
        if (line[k]->h > maxAcross)
            continue;
        std::vector<int>& counts = std::max(line[k]->w, line[k]->h) >= minSide ? large : all;
        const detail::InkPiece& piece = ink.pieces.pieces[size_t(line[k]->piece)];
        for (int r = piece.firstRun; r >= 0; r = ink.pieces.runs[size_t(r)].next) {
            const detail::InkRun& run = ink.pieces.runs[size_t(r)];
            if (!swapped) {
                const int y = run.y + ink.oy - lo;
                if (y >= 0 && y < n)
                    counts[size_t(y)] += run.x1 - run.x0 + 1;
                continue;
            }
            const int a = std::max(0, run.x0 + ink.ox - lo), b = std::min(n - 1, run.x1 + ink.ox - lo);
            if (a <= b) {
                ++counts[size_t(a)];
                --counts[size_t(b) + 1];
            }
        }
    }
    AcrossProfiles out{std::vector<float>(size_t(n)), std::vector<float>(size_t(n))};
    int ca = 0, cl = 0;
    for (int i = 0; i < n; ++i) {
        if (swapped) {
            cl += large[size_t(i)];
            ca += all[size_t(i)];
            out.large[size_t(i)] = float(cl);
            out.all[size_t(i)] = float(ca + cl);
        } else {
            out.large[size_t(i)] = float(large[size_t(i)]);
            out.all[size_t(i)] = float(all[size_t(i)] + large[size_t(i)]);
        }
    }
    return out;
}

// A line as measured: its parts in reading order (in its block frame's coordinates) and, per piece
// of it, its height, its dense cores' heights (at 0.45 and 0.2 of the peak) and the ink in, above
// and below the first.
struct LinePiece {
    int height, core, dense;
    double above, below, coreMass;
};
struct Line {
    std::vector<const Part*> parts;
    std::vector<LinePiece> pieces;
};

// The lines of a block along its frame's x, with the median core share of their pieces and the
// alignment of their ends.
struct BlockLines {
    Frame frame;
    std::vector<Line> lines;
    std::vector<double> cores;
    double align = 0;
    [[nodiscard]] double core() const { return median_of(cores); }
};

// Measures the lines of a block. Long lines are read in pieces a few line heights long, so that print
// a little askew keeps its core sharp.
BlockLines measure_block(const Ink& ink, Frame frame) {
    BlockLines out;
    out.frame = std::move(frame);
    const Frame& f = out.frame;
    const std::vector<Band> bands = row_bands(f.across, 5);
    // The parts of each line by their centre across the lines, in reading order.
    std::vector<int> bandOf(f.across.size(), -1);
    for (size_t b = 0; b < bands.size(); ++b)
        for (int r = bands[b].top; r <= bands[b].bottom; ++r)
            bandOf[size_t(r)] = int(b);
    std::vector<Line> lines(bands.size());
    for (const Part& q : f.parts) {
        const int r = std::clamp(int(q.cy) - f.box.y, 0, int(f.across.size()) - 1);
        if (bandOf[size_t(r)] >= 0)
            lines[size_t(bandOf[size_t(r)])].parts.push_back(&q);
    }
    std::vector<std::pair<int, int>> extents;
    for (size_t b = 0; b < bands.size(); ++b) {
        Line& line = lines[b];
        if (line.parts.size() < 3)
            continue;
        auto& parts = line.parts;
        std::sort(parts.begin(), parts.end(), [](const Part* a, const Part* c) { return a->x < c->x; });
        const int lo = f.box.y + bands[b].top - 2, hi = f.box.y + bands[b].bottom + 2;
        // A part much higher than the line's letters (a check box, a bracket) is not part of their
        // shape.
        std::vector<int> across;
        across.reserve(parts.size());
        for (const Part* q : parts)
            across.push_back(q->h);
        std::nth_element(across.begin(), across.begin() + long(across.size() * 3 / 4), across.end());
        const int maxAcross = across[across.size() * 3 / 4] * 8 / 5;
        const int reach = 12 * (hi - lo + 1);
        int x1 = INT_MIN;
        for (size_t i = 0; i < parts.size();) {
            size_t j = i;
            for (; j < parts.size() && parts[j]->x + parts[j]->w - parts[i]->x <= reach; ++j)
                x1 = std::max(x1, parts[j]->x + parts[j]->w);
            // Dots and marks (i-dots, periods, commas, the points of numbers) do not show the letters'
            // shape: the ink above and below the core is that of letters and their larger pieces.
            const AcrossProfiles profiles =
                across_profiles(ink, f.swapped, parts, i, j, lo, hi, maxAcross, (hi - lo - 3) * 3 / 10);
            const std::vector<float>&prof = profiles.all, &letters = profiles.large;
            i = j;
            const std::vector<Band> ext = row_bands(prof, 3);
            if (ext.empty())
                continue;
            const Band whole{ext.front().top, ext.back().bottom};
            const auto [c0, c1] = dense_rows(prof.data(), whole, 0.45f);
            const auto [d0, d1] = dense_rows(prof.data(), whole, 0.2f);
            LinePiece pc{whole.bottom - whole.top + 1, c1 - c0 + 1, d1 - d0 + 1, 0, 0, 0};
            for (int r = whole.top; r < c0; ++r)
                pc.above += letters[size_t(r)];
            for (int r = c0; r <= c1; ++r)
                pc.coreMass += letters[size_t(r)];
            for (int r = c1 + 1; r <= whole.bottom; ++r)
                pc.below += letters[size_t(r)];
            out.cores.push_back(double(pc.core) / pc.height);
            line.pieces.push_back(pc);
        }
        extents.emplace_back(parts.front()->x, x1);
        out.lines.push_back(std::move(line));
    }
    out.align = alignment(extents) * std::sqrt(double(extents.size()));
    return out;
}

// Reads the measured lines of a block into the evidence, as CJK lines or as Latin ones.
void read_block(const BlockLines& block, bool cjk, PageEvidence& ev) {
    Cues& cues = ev.along[block.frame.swapped ? 1 : 0];
    for (const Line& line : block.lines) {
        if (line.pieces.empty())
            continue;
        std::vector<int> heights, dense;
        for (const LinePiece& pc : line.pieces) {
            heights.push_back(pc.height);
            dense.push_back(pc.dense);
        }
        const int height = median_of(heights);
        if (cjk) {
            const int T = median_of(dense);
            ev.cjkHeights.push_back(height);
            ++cues.cjkLines;
            ev.cjkParts += long(line.parts.size());
            for (const Part* q : line.parts)
                ev.cjkSmallParts += q->w < 0.35 * T && q->h < 0.35 * T;
            if (T >= kLeastCjkHeight && line.parts.size() >= 4)
                cjk_line(line.parts, T, block.frame.swapped, cues, ev.lean);
            continue;
        }
        // Latin: the ink above the line's dense core against the ink below it, where the letters are
        // large enough to show their shape.
        ev.heights.push_back(height);
        ++cues.latinLines;
        ev.latinParts += long(line.parts.size());
        for (const Part* q : line.parts)
            ev.latinSmallParts += std::max(q->w, q->h) < 0.3 * height;
        if (height < kLeastLatinHeight)
            continue;
        for (const LinePiece& pc : line.pieces)
            if (pc.above + pc.below > 0)
                cues.latinUp.add(std::clamp((pc.above - pc.below) / (pc.above + pc.below) / 0.25, -1.0, 1.0));
    }
    // Alignment, where the lines are large enough to be read at all.
    std::vector<int> heights;
    for (const Line& line : block.lines)
        for (const LinePiece& pc : line.pieces)
            heights.push_back(pc.height);
    if (block.align != 0 && median_of(heights) >= (cjk ? kLeastCjkHeight : kLeastLatinHeight))
        (cjk ? cues.cjkStart : cues.latinStart).add(block.align);
}

// The ink profiles of a block.
detail::InkProfiles block_profiles(const Ink& ink, const Block& b) {
    std::vector<int> pieces;
    pieces.reserve(b.parts.size());
    for (const int i : b.parts)
        pieces.push_back(ink.parts[size_t(i)].piece);
    return detail::ink_profiles(ink.pieces, pieces, b.box, ink.ox, ink.oy);
}

// The cover of a block's rows and columns by its parts' boxes: a cheaper stand-in for its ink
// profiles where only the direction of its lines is wanted.
detail::InkProfiles box_profiles(const std::vector<Part>& parts, const Block& b) {
    std::vector<int> rows(size_t(b.box.height) + 1, 0), cols(size_t(b.box.width) + 1, 0);
    for (const int i : b.parts) {
        const Part& p = parts[size_t(i)];
        ++rows[size_t(p.y - b.box.y)];
        --rows[size_t(p.y + p.h - b.box.y)];
        ++cols[size_t(p.x - b.box.x)];
        --cols[size_t(p.x + p.w - b.box.x)];
    }
    detail::InkProfiles out;
    auto run = [](const std::vector<int>& steps, std::vector<float>& to) {
        to.resize(steps.size() - 1);
        int c = 0;
        for (size_t i = 0; i < to.size(); ++i)
            to[i] = float(c += steps[i]);
    };
    run(rows, out.rows);
    run(cols, out.cols);
    return out;
}

// The direction of a block's lines: 0 none, 1 along x, 2 along y. Lines along x band the rows, and
// are long against their height; a single line is no thicker than a few of the bands its letters or
// characters make along it.
int direction(const Block& b, const detail::InkProfiles& prof) {
    const std::vector<Band> rowBands = row_bands(prof.rows, 5), colBands = row_bands(prof.cols, 5);
    const size_t nRows = rowBands.size(), nCols = colBands.size();
    const double rows = banding(prof.rows), cols = banding(prof.cols);
    auto size = [](const std::vector<Band>& bands) {
        std::vector<int> sizes;
        sizes.reserve(bands.size());
        for (const Band& band : bands)
            sizes.push_back(band.bottom - band.top + 1);
        return median_of(sizes);
    };
    if (nRows >= 2 && rows > 0.15 && rows > 1.6 * cols && b.box.width >= 3 * size(rowBands))
        return 1;
    if (nCols >= 2 && cols > 0.15 && cols > 1.6 * rows && b.box.height >= 3 * size(colBands))
        return 2;
    if (nRows == 1 && b.box.width >= 3 * b.box.height && 2 * b.box.height <= 5 * size(colBands))
        return 1;
    if (nCols == 1 && b.box.height >= 3 * b.box.width && 2 * b.box.width <= 5 * size(rowBands))
        return 2;
    return 0;
}

// The quarters of a block, by its parts' centres.
std::vector<Block> quarters(const std::vector<Part>& parts, const Block& b) {
    std::vector<Block> out(4);
    const float mx = float(b.box.x) + 0.5f * float(b.box.width),
                my = float(b.box.y) + 0.5f * float(b.box.height);
    for (const int i : b.parts) {
        const Part& p = parts[size_t(i)];
        out[size_t((p.cx >= mx) + 2 * (p.cy >= my))].parts.push_back(i);
    }
    for (Block& q : out)
        if (!q.parts.empty())
            q.box = box_of(parts, q.parts);
    return out;
}

// The blocks whose lines run along one direction, measured. A large block whose quarters read
// different ways (a table set across the page, butting onto the text) is read as its quarters.
std::vector<BlockLines> measure_blocks(const Ink& ink, std::vector<Block> blocks) {
    std::vector<BlockLines> out;
    while (!blocks.empty()) {
        const Block b = std::move(blocks.back());
        blocks.pop_back();
        if (b.parts.size() < 4)
            continue;
        const detail::InkProfiles prof = block_profiles(ink, b);
        const int dir = direction(b, prof);
        if (std::min(b.box.width, b.box.height) >= 16 * ink.unit) {
            std::vector<Block> q = quarters(ink.parts, b);
            int seen = 0;
            for (const Block& part : q)
                if (part.parts.size() >= 20)
                    seen |= 1 << direction(part, box_profiles(ink.parts, part));
            if ((seen & 6) == 6) {
                for (Block& part : q)
                    blocks.push_back(std::move(part));
                continue;
            }
        }
        if (dir != 0)
            out.push_back(measure_block(ink, frame_of(ink, b, prof, dir == 2)));
    }
    return out;
}

// The turns as where the upright page's top and left go: for turn k (clockwise quarter turns of the
// upright page), up and left in the picture's x and y.
struct TurnDirs {
    int up[2], left[2];
};
constexpr TurnDirs kTurns[4] = {{{0, -1}, {-1, 0}}, {{1, 0}, {0, -1}}, {{0, 1}, {1, 0}}, {{-1, 0}, {0, 1}}};

int sign(int v) {
    return (v > 0) - (v < 0);
}

// One cue's score and what each turn predicts of its sign (0: the turn says nothing of it).
// share: of the page's lines, for the cues of lines along one direction (1 for the others).
// family: cues of one kind of evidence (the letters' shape, alignment, punctuation, the lean).
constexpr int kLeanFamily = 3;
struct CueScore {
    double z;
    std::array<int, 4> pred;
    double share = 1;
    int family = 0;
};

// The angle of the small parts' lean from the up of turn k toward its left, in degrees.
double lean_angle(const Lean& lean, int k) {
    const double lx = lean.z(false), ly = lean.z(true);
    const TurnDirs& t = kTurns[k];
    return std::atan2(lx * t.left[0] + ly * t.left[1], lx * t.up[0] + ly * t.up[1]) * 180 / CV_PI;
}

std::vector<CueScore> cue_scores(const PageEvidence& ev) {
    std::vector<CueScore> out;
    // The lines of one direction weigh by their share of all lines: a page's text runs one way, and
    // the few lines across it (a plot's axis titles, a table's turned heads) must not outweigh it.
    const int lines[2] = {ev.along[0].latinLines + ev.along[0].cjkLines,
                          ev.along[1].latinLines + ev.along[1].cjkLines};
    for (int a = 0; a < 2; ++a) {
        const Cues& c = ev.along[a];
        const int across = 1 - a;
        const double w = double(lines[a]) / std::max(1, lines[0] + lines[1]);
        CueScore latinUp{c.latinUp.z(), {}, w, 0}, latinStart{0.5 * c.latinStart.z(), {}, w, 1};
        CueScore cjkStart{0.5 * c.cjkStart.z(), {}, w, 1}, markFoot{c.markFoot.z(), {}, w, 2},
            markStart{c.markStart.z(), {}, w, 2};
        for (int k = 0; k < 4; ++k) {
            const TurnDirs& t = kTurns[k];
            if (t.left[a] != 0) {
                // Lines: Latin or CJK set in lines along this direction; marks at the foot of the
                // line, at the start of their cell.
                latinUp.pred[size_t(k)] = -t.up[across];
                latinStart.pred[size_t(k)] = -t.left[a];
                cjkStart.pred[size_t(k)] = -t.left[a];
                markFoot.pred[size_t(k)] = sign(t.left[across] - t.up[across]);
                markStart.pred[size_t(k)] = -t.left[a];
            } else {
                // Vertical columns along this direction: marks at the top right of their cell.
                cjkStart.pred[size_t(k)] = -t.up[a];
                markFoot.pred[size_t(k)] = sign(t.up[across] - t.left[across]);
                markStart.pred[size_t(k)] = -t.up[a];
            }
        }
        out.insert(out.end(), {latinUp, latinStart, cjkStart, markFoot, markStart});
    }
    // Small parts lean toward the characters' top in lines and in columns alike. Han characters lean
    // to the left as well (the dots of 氵, 冫, 讠: some 20 to 85 degrees from up toward the left),
    // kana somewhat to either side (dakuten, small kana set high in columns: -30 to 20 degrees), and
    // in columns, where the small kana move to the top right of their cells, up to -60. A turn fits
    // the page's lean if the lean lies in that range of the turn's up, the wider one where the turn
    // makes the page's lines columns. The ranges of two neighbouring turns overlap where a kana
    // page's lean could be a Han page's of the next turn; there the lean speaks for both, and the
    // other evidence (the punctuation's place above all) must choose.
    CueScore lean{std::hypot(ev.lean.z(false), ev.lean.z(true)), {}, 1, kLeanFamily};
    const int mostLines = lines[1] > lines[0] ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
        const double deg = lean_angle(ev.lean, k);
        const bool columns = kTurns[k].left[mostLines] == 0;
        lean.pred[size_t(k)] = deg >= (columns ? kColumnLeanFrom : kLeanFrom) && deg <= kLeanTo ? 1 : -1;
    }
    out.push_back(lean);
    return out;
}

// Agreeing evidence only: one cue of weight against a turn rules it out, and so does one that says
// nothing of the turn but speaks for another, from lines across the turn's that are more than a few
// (a table set across the page, not a plot's axis title).
bool vetoed(const std::vector<CueScore>& cues, int turn, bool withLean = true) {
    for (const CueScore& c : cues) {
        if (!withLean && c.family == kLeanFamily)
            continue;
        if (c.share * c.z * c.pred[size_t(turn)] <= -kVeto)
            return true;
        if (c.pred[size_t(turn)] == 0 && c.share >= kVetoShare)
            for (int k = 0; k < 4; ++k)
                if (c.z * c.pred[size_t(k)] >= kVeto)
                    return true;
    }
    return false;
}

// A turn the evidence speaks for (-1 when none) and its lead over the next turn.
struct Decision {
    int turn = -1;
    double lead = 0;
};

// The turn the evidence speaks for, or -1 when it does not win clearly or a cue of weight speaks
// against it.
Decision decide(const PageEvidence& ev) {
    const std::vector<CueScore> cues = cue_scores(ev);
    std::array<double, 4> score{};
    for (const CueScore& c : cues)
        for (int k = 0; k < 4; ++k)
            score[size_t(k)] += c.share * c.z * c.pred[size_t(k)];
    const int best = int(std::max_element(score.begin(), score.end()) - score.begin());
    double next = -1e9;
    for (int k = 0; k < 4; ++k)
        if (k != best)
            next = std::max(next, score[size_t(k)]);
    if (score[size_t(best)] - next < kMinLead)
        return {};
    // The lean of the small parts is the one kind of evidence that other marks in CJK text can bend
    // (the points of numbers, the corners of boxes): the winner's lead over every other turn must
    // owe a part to other evidence, or be large. Less will do for the lean of many Han characters,
    // which points well between the characters' up and left. Where the lean alone carries the lead,
    // the other evidence must not speak for the other turn: it then says the lean was bent.
    const double angle = lean_angle(ev.lean, best);
    const bool han = ev.lean.n >= kHanCells && angle >= kHanFrom && angle <= kHanTo;
    for (int k = 0; k < 4; ++k) {
        if (k == best)
            continue;
        double other = 0;
        for (const CueScore& c : cues)
            if (c.family != kLeanFamily)
                other += c.share * c.z * (c.pred[size_t(best)] - c.pred[size_t(k)]);
        if (other < kSupport &&
            (other <= -kSupport || score[size_t(best)] - score[size_t(k)] < (han ? kHanLead : kStrongLead)))
            return {};
    }
    if (vetoed(cues, best))
        return {};
    return {best, score[size_t(best)] - next};
}

// The turns that the lines' evidence rules out, with or without the small parts' lean (a reading of
// the characters' shapes, and a weaker one than the model that reads them whole).
std::array<bool, 4> spoken_against(const PageEvidence& ev, bool withLean) {
    const std::vector<CueScore> cues = cue_scores(ev);
    std::array<bool, 4> out{};
    for (int k = 0; k < 4; ++k)
        out[size_t(k)] = vetoed(cues, k, withLean);
    return out;
}

// What one reading of the page found: the turn (-1 when unsure), the median line height and whether
// most lines are CJK.
struct Reading {
    int turn = -1;
    double lead = 0; // the turn's lead over the next in the lines' evidence
    int textHeight = 0;
    bool cjk = false;
    // Whether the lines have small parts to read, as characters and letters do (more than one in
    // fifty: dots, punctuation), so that a closer look is worth it; blocks of solid ink have none.
    bool smallParts = false;
    std::array<bool, 4> against{};         // the turns the lines' evidence rules out
    std::array<bool, 4> againstWithLean{}; // and those that the lean as well rules out
};

// Reads the page's parts whose centres lie in the region (all of them when it is empty).
Reading read_page(const Ink& ink, const cv::Rect2f& region = {}) {
    Reading out;
    std::vector<int> ids;
    ids.reserve(ink.parts.size());
    long area = 0;
    for (size_t i = 0; i < ink.parts.size(); ++i) {
        const Part& p = ink.parts[i];
        if (region.empty() || region.contains({p.cx, p.cy})) {
            ids.push_back(int(i));
            area += ink.pieces.pieces[size_t(p.piece)].area;
        }
    }
    if (ids.size() < 20 || area < 300)
        return out;
    std::vector<Block> blocks;
    cut_blocks(ink.parts, std::move(ids), std::max(4, int(std::lround(kBlockGap * ink.unit))), blocks);
    const std::vector<BlockLines> measured = measure_blocks(ink, std::move(blocks));
    // The page's script by the core share of all its lines; a block far on the other side keeps its
    // own. Where the page's lines do not tell, it is read both ways, and the readings must not
    // disagree.
    std::vector<double> cores;
    for (const BlockLines& b : measured)
        cores.insert(cores.end(), b.cores.begin(), b.cores.end());
    const double core = median_of(cores);
    auto reading = [&](bool cjkPage) {
        PageEvidence ev;
        for (const BlockLines& b : measured)
            read_block(b, cjkPage ? b.core() > kLatinBlockCore : b.core() >= kCjkBlockCore, ev);
        return std::pair(decide(ev), ev);
    };
    out.cjk = core >= 0.5 * (kLatinPageCore + kCjkPageCore);
    if (core <= kLatinPageCore || core >= kCjkPageCore) {
        const auto [decision, ev] = reading(core >= kCjkPageCore);
        out.turn = decision.turn;
        out.lead = decision.lead;
        out.against = spoken_against(ev, false);
        out.againstWithLean = spoken_against(ev, true);
        out.textHeight = median_of(out.cjk ? ev.cjkHeights : ev.heights);
        out.smallParts =
            out.cjk ? 50 * ev.cjkSmallParts > ev.cjkParts : 50 * ev.latinSmallParts > ev.latinParts;
        return out;
    }
    const auto [latinDecision, latinEv] = reading(false);
    const auto [cjkDecision, cjkEv] = reading(true);
    const int latin = latinDecision.turn, cjk = cjkDecision.turn;
    const std::array<bool, 4> a = spoken_against(latinEv, false), b = spoken_against(cjkEv, false);
    const std::array<bool, 4> aLean = spoken_against(latinEv, true), bLean = spoken_against(cjkEv, true);
    // The Latin reading's turn stands only where the CJK reading does not rule it out: a CJK page
    // in small print read as Latin takes the sideways Latin of its columns for upside-down lines,
    // which the punctuation and the characters' parts of the CJK reading contradict. The converse
    // does not hold: sideways Latin speaks against every turn of columns in the Latin reading.
    if (latin >= 0 && (cjk < 0 || cjk == latin)) {
        out.turn = b[size_t(latin)] ? -1 : latin;
        out.lead = cjk == latin ? std::max(latinDecision.lead, cjkDecision.lead) : latinDecision.lead;
    } else if (latin < 0) {
        out.turn = cjk;
        out.lead = cjkDecision.lead;
    }
    for (size_t k = 0; k < 4; ++k) {
        out.against[k] = a[k] || b[k];
        out.againstWithLean[k] = aLean[k] || bLean[k];
    }
    out.textHeight = median_of(out.cjk ? cjkEv.cjkHeights : latinEv.heights);
    out.smallParts = out.cjk ? 50 * cjkEv.cjkSmallParts > cjkEv.cjkParts
                             : 50 * latinEv.latinSmallParts > latinEv.latinParts;
    return out;
}

// The turns that the page's halves (upper, lower, left, right), read alone, find, as bits: where
// they find more than one, parts of the page read different ways (a half upside down, a block
// across the rest), which no reading of the whole may settle.
unsigned halves_turns(const Ink& ink) {
    const auto w = float(ink.size.width), h = float(ink.size.height);
    const cv::Rect2f halves[4] = {
        {0, 0, w, h / 2}, {0, h / 2, w, h / 2}, {0, 0, w / 2, h}, {w / 2, 0, w / 2, h}};
    unsigned out = 0;
    for (const cv::Rect2f& r : halves)
        if (const int turn = read_page(ink, r).turn; turn >= 0)
            out |= 1u << turn;
    return out;
}

} // namespace

MOCV_Rotation recog_text_rotation(cv::Mat& img, bool rotate) {
    return recog_text_rotation(img, rotate, cv::Mat());
}

MOCV_Rotation recog_text_rotation(cv::Mat& img, bool rotate, const cv::Mat& halfPage) {
    const cv::Mat bgr = detail::as_bgr(img, "recog_text_rotation");
    // A half copy of another picture (or of a grey one turned colour here) is not img's.
    const cv::Mat half = bgr.data == img.data ? halfPage : cv::Mat();
    const double f = std::max(1.0, double(std::max(bgr.cols, bgr.rows)) / kAnalysisLongSide);
    double scale = f; // the last reading's
    Ink ink = ink_of(bgr, f, half);
    Reading r = read_page(ink);
    // CJK in small or large print: read again where its lines get about kWantedTextHeight pixels
    // (the Latin reading holds at any of these scales).
    if (r.cjk && r.smallParts && r.textHeight > 0 &&
        ((f > 1 && r.textHeight < kMinTextHeight) || r.textHeight > kMaxTextHeight)) {
        scale = std::max(1.0, f * r.textHeight / kWantedTextHeight);
        ink = ink_of(bgr, scale, half);
        r = read_page(ink);
    }
    // Little CJK text leaves few characters whose small parts stand apart, and small Latin print few
    // letters whose ascenders stand out: a closer look finds more.
    const double closer = r.cjk ? kCloserTextHeight : kCloserLatinHeight;
    if (r.smallParts && r.turn < 0 && r.textHeight > 0 && f * r.textHeight / closer > 1.2) {
        scale = f * r.textHeight / closer;
        ink = ink_of(bgr, scale, half);
        r = read_page(ink);
    }
    // Where the lines do not tell, the characters' shapes may, unless a part of the page reads
    // another way; a page without marks to read has no shapes either, and neither have lines of solid
    // bars: lines that read as CJK, high enough for characters' small parts to stand apart, with none
    // of them, whose typical piece runs along the line for more than twice its height (a character's
    // cell is about square).
    const bool solid =
        r.cjk && !r.smallParts && r.textHeight >= kLeastCjkHeight && ink.unit > 2 * r.textHeight;
    const bool marks = ink.parts.size() >= 20 && !solid;
    const auto read_shapes = [&] {
        const double longSide = std::max(bgr.cols, bgr.rows);
        const double g =
            r.textHeight > 0 ? scale * r.textHeight / kShapeTextHeight : longSide / kShapeLongSide;
        const double h = std::clamp(g, longSide / kShapeMostSide, longSide / kShapeLeastSide);
        cv::Mat grey = reduced_grey(bgr, std::max(1.0, h), half);
        // Small pages are enlarged: the model reads characters of print size, not fewer pixels.
        if (h < 1)
            cv::resize(grey, grey, cv::Size(), 1 / h, 1 / h, cv::INTER_LINEAR);
        return detail::read_script_shapes(grey);
    };
    // A turn the lines give narrowly stands only where the characters' shapes do not read another
    // one with confidence: a wrong turn costs the user more than a page left as captured.
    if (r.turn > 0 && r.lead < kCheckLead && marks) {
        const detail::ShapeReading shapes = read_shapes();
        if (shapes.turn >= 0 && shapes.turn != r.turn && shapes.confidence >= kShapeDissent)
            return MOCV_ROTATION_0;
    }
    const unsigned halves = r.turn < 0 && marks ? halves_turns(ink) : 0;
    if (r.turn < 0 && marks && std::popcount(halves) < 2) {
        const detail::ShapeReading shapes = read_shapes();
        if (shapes.turn > 0 && shapes.confidence >= kShapeConfidence && !r.against[size_t(shapes.turn)] &&
            (shapes.confidence >= kShapeSure || !r.againstWithLean[size_t(shapes.turn)]) &&
            (halves & ~(1u << shapes.turn)) == 0)
            r.turn = shapes.turn;
    }
    if (r.turn <= 0)
        return MOCV_ROTATION_0;
    if (rotate) {
        static const cv::RotateFlags back[4] = {cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE,
                                                cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
        cv::Mat out;
        cv::rotate(img, out, back[r.turn]);
        img = out;
    }
    return MOCV_Rotation(r.turn);
}

} // namespace mocv
