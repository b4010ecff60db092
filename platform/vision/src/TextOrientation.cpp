// Text orientation by quarter turns, without a recognition model. Line direction comes from the
// projection profiles. Latin lines (an x-height core with thin ascender and descender zones) tell up
// from the letters' shape (more ink above the core than below it) and from the lines' alignment.
// CJK lines (ink spread evenly across the line) are cut into character cells; the small detached
// parts of Han characters (the dot of 文, 主, 宀, the dots of 氵, 冫, 讠) sit more often above and to
// the left of the character's centre, which tells all four turns whether the page is set in
// horizontal lines or in vertical columns. When the evidence is weak the answer is 0: a page is never
// turned on a guess.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "InkPieces.h"
#include "vision/Mocv.h"

namespace mocv {
namespace {

// Long side of the first analysis copy. A page whose text lines come out lower than kMinTextHeight
// or higher than kMaxTextHeight pixels there is read again at the scale that gives them about
// kWantedTextHeight: small enough to be cheap, large enough for the characters' small parts to
// stand apart, and the same for every page so that one set of thresholds holds.
constexpr int kAnalysisLongSide = 1300;
constexpr int kMinTextHeight = 13;
constexpr int kMaxTextHeight = 18;
constexpr double kWantedTextHeight = 15;
// Below this line height the small parts of CJK characters merge with their bodies and their
// leaning is no longer the characters': such a reading is refused.
constexpr int kLeastCjkHeight = 12;
// A page set in CJK has lines whose dense core fills at least this share of their height; Latin
// lines stay near 0.75.
constexpr double kCjkCore = 0.85;
// Character cells with small parts needed, and how many standard errors both leanings must reach.
constexpr int kMinCells = 30;
constexpr double kMinZ = 3.0;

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
        cv::Mat grey;
        cv::cvtColor(halved, grey, cv::COLOR_BGR2GRAY);
        if (grey.size() == target)
            return grey;
        cv::resize(grey, small, target, 0, 0, cv::INTER_LINEAR);
        return small;
    } else if (f > 1.01) {
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        cv::resize(grey, small, target, 0, 0, cv::INTER_LINEAR);
        return small;
    } else {
        small = bgr;
    }
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// One connected piece of ink: its box and centre.
struct Part {
    int x, y, w, h;
    float cx, cy;
};

// The ink of the analysis copy without its outer border and without large blobs (figures, rules,
// dark borders say nothing about letters): the pieces it is made of and its profiles along the rows
// and the columns. The kept pieces' runs stand for the ink picture itself, which is never drawn.
struct Ink {
    cv::Size size;
    std::vector<Part> parts;
    long area = 0;
    detail::InkPieces pieces; // found at (ox, oy)
    std::vector<char> keep;   // per piece of pieces
    int ox = 0, oy = 0;
    detail::InkProfiles prof;
};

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
    out.parts.reserve(out.pieces.pieces.size());
    out.keep.assign(out.pieces.pieces.size(), 0);
    for (size_t i = 0; i < out.pieces.pieces.size(); ++i) {
        const detail::InkPiece& p = out.pieces.pieces[i];
        const int w = p.right - p.left + 1, h = p.bottom - p.top + 1;
        if (w > maxDim || h > maxDim || p.area < 3)
            continue;
        out.keep[i] = 1;
        out.area += p.area;
        out.parts.push_back({p.left + mx, p.top + my, w, h, float(double(p.sumX) / double(p.area) + mx),
                             float(double(p.sumY) / double(p.area) + my)});
    }
    out.prof = detail::ink_profiles(out.pieces, out.keep, small.size(), mx, my);
    return out;
}

// Where the ink of each line starts and ends across it: lines are [first, last] ranges of rows
// (alongRows) or of columns of the analysis copy, apart from each other; the answer per line is the
// least and the greatest column (row) holding ink, or {INT_MAX, -1} for a line without any.
std::vector<std::pair<int, int>> line_extents(const Ink& ink, bool alongRows,
                                              const std::vector<std::pair<int, int>>& lines) {
    std::vector<std::pair<int, int>> out(lines.size(), {INT_MAX, -1});
    std::vector<int> lineOf(size_t(alongRows ? ink.size.height : ink.size.width), -1);
    for (size_t l = 0; l < lines.size(); ++l)
        for (int i = lines[l].first; i <= lines[l].second; ++i)
            lineOf[size_t(i)] = int(l);
    for (size_t k = 0; k < ink.keep.size(); ++k) {
        if (!ink.keep[k])
            continue;
        for (int r = ink.pieces.pieces[k].firstRun; r >= 0; r = ink.pieces.runs[size_t(r)].next) {
            const detail::InkRun& run = ink.pieces.runs[size_t(r)];
            const int y = run.y + ink.oy, x0 = run.x0 + ink.ox, x1 = run.x1 + ink.ox;
            if (alongRows) {
                const int l = lineOf[size_t(y)];
                if (l >= 0) {
                    out[size_t(l)].first = std::min(out[size_t(l)].first, x0);
                    out[size_t(l)].second = std::max(out[size_t(l)].second, x1);
                }
                continue;
            }
            for (int x = x0; x <= x1; ++x) {
                const int l = lineOf[size_t(x)];
                if (l < 0)
                    continue;
                out[size_t(l)].first = std::min(out[size_t(l)].first, y);
                out[size_t(l)].second = std::max(out[size_t(l)].second, y);
                x = std::min(x1, lines[size_t(l)].second);
            }
        }
    }
    return out;
}

// How strongly ink comes in bands along a profile: the share of the ink-spanned places that are
// nearly empty.
double banding(const std::vector<float>& profile) {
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

struct Evidence {
    double score = 0; // > 0 upright, < 0 upside down
    int lines = 0;
};

// Which way up are the lines of text, read along the rows (alongRows) or along the columns of the
// analysis copy turned a quarter counter-clockwise (its columns from the last to the first)?
Evidence up_or_down(const Ink& ink, bool alongRows) {
    Evidence e;
    std::vector<float> prof = alongRows ? ink.prof.rows : ink.prof.cols;
    if (!alongRows)
        std::reverse(prof.begin(), prof.end());
    const float* p = prof.data();
    const int H = int(prof.size());
    float mx = 0;
    for (int y = 0; y < H; ++y)
        mx = std::max(mx, p[y]);
    if (mx <= 0)
        return e;
    double above = 0, below = 0;
    std::vector<std::pair<int, int>> lines; // in the analysis copy's rows or columns
    for (int y = 0; y < H;) {
        if (p[y] <= 0.04f * mx) {
            ++y;
            continue;
        }
        int y1 = y;
        while (y1 < H && p[y1] > 0.04f * mx)
            ++y1;
        const int top = y, bottom = y1 - 1;
        y = y1;
        if (bottom - top < 4)
            continue;
        float lm = 0;
        for (int r = top; r <= bottom; ++r)
            lm = std::max(lm, p[r]);
        int c0 = top, c1 = bottom;
        while (c0 < bottom && p[c0] < 0.45f * lm)
            ++c0;
        while (c1 > top && p[c1] < 0.45f * lm)
            --c1;
        double a = 0, b = 0, core = 0;
        for (int r = top; r < c0; ++r)
            a += p[r];
        for (int r = c1 + 1; r <= bottom; ++r)
            b += p[r];
        for (int r = c0; r <= c1; ++r)
            core += p[r];
        if (core <= 0)
            continue;
        above += a;
        below += b;
        lines.push_back(alongRows ? std::pair(top, bottom) : std::pair(H - 1 - bottom, H - 1 - top));
        ++e.lines;
    }
    if (e.lines < 3)
        return e;
    // Where each line's ink starts and ends (only their spreads count, not their order).
    const std::vector<std::pair<int, int>> extents = line_extents(ink, alongRows, lines);
    std::vector<int> starts, ends;
    for (const auto& [first, last] : extents)
        if (last >= 0) {
            starts.push_back(first);
            ends.push_back(last);
        }
    const double letters = (above - below) / std::max(1.0, above + below);
    // Alignment: the ragged side varies more. Compare the spread of starts and ends.
    auto spread = [](std::vector<int> v) {
        std::sort(v.begin(), v.end());
        const size_t q1 = v.size() / 4, q3 = v.size() * 3 / 4;
        return double(v[q3] - v[q1]);
    };
    double align = 0;
    if (starts.size() >= 5) {
        const double ss = spread(starts), se = spread(ends);
        const double scale = std::max(4.0, ss + se);
        align = (se - ss) / scale; // > 0: flush starts, ragged ends
    }
    e.score = letters + 0.5 * align;
    // Contradicting cues make the answer unsure.
    if (letters * align < -0.02 && std::abs(letters) < 0.3)
        e.score = 0;
    return e;
}

struct Band {
    int top, bottom;
};

// The lines of ink whose profile across them is prof.
std::vector<Band> row_bands(const std::vector<float>& prof) {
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
        if (y1 - y >= 5)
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

// Where the small parts of the characters sit in their cells, in units of the cell's size, over
// the page: x and y means and their standard errors. Lines run along x.
struct CellEvidence {
    double mx = 0, my = 0, sx = 1, sy = 1;
    int cells = 0;
};

CellEvidence small_parts(const std::vector<Part>& parts, const float* prof, int length,
                         const std::vector<Band>& bands) {
    // Each band's character size: the line's height where its ink is dense, so that a stray mark
    // beside the line (a comma set off the column) does not widen the cells.
    std::vector<int> bandOf(size_t(length), -1), size(bands.size());
    for (size_t b = 0; b < bands.size(); ++b) {
        for (int r = bands[b].top; r <= bands[b].bottom; ++r)
            bandOf[size_t(r)] = int(b);
        const auto [c0, c1] = dense_rows(prof, bands[b], 0.2f);
        size[b] = c1 - c0 + 1;
    }
    std::vector<std::vector<const Part*>> lines(bands.size());
    for (const Part& p : parts) {
        const int r = std::clamp(int(p.cy), 0, length - 1);
        if (bandOf[size_t(r)] >= 0)
            lines[size_t(bandOf[size_t(r)])].push_back(&p);
    }
    double sumX = 0, sumY = 0, sqX = 0, sqY = 0;
    int n = 0;
    for (size_t b = 0; b < bands.size(); ++b) {
        const int T = size[b];
        auto& line = lines[b];
        if (T < 8 || line.size() < 4)
            continue;
        // Pieces in reading order; cells are built greedily, each about as wide as the line is
        // high, because CJK characters are set on a square grid.
        std::sort(line.begin(), line.end(), [](const Part* a, const Part* c) { return a->x < c->x; });
        const double smallSide = 0.35 * T;
        size_t i = 0;
        while (i < line.size()) {
            const int x0 = line[i]->x;
            int bx0 = INT_MAX, by0 = INT_MAX, bx1 = -1, by1 = -1;
            double smX = 0, smY = 0;
            int smN = 0, bigN = 0;
            size_t j = i;
            for (; j < line.size(); ++j) {
                const Part& c = *line[j];
                if (j > i && c.x + c.w - x0 > 1.1 * T)
                    break;
                bx0 = std::min(bx0, c.x);
                bx1 = std::max(bx1, c.x + c.w - 1);
                by0 = std::min(by0, c.y);
                by1 = std::max(by1, c.y + c.h - 1);
                if (c.w < smallSide && c.h < smallSide) {
                    smX += c.cx;
                    smY += c.cy;
                    ++smN;
                } else {
                    ++bigN;
                }
            }
            i = j;
            const int cw = bx1 - bx0 + 1, ch = by1 - by0 + 1;
            const double S = std::max(cw, ch);
            // A cell holds one character: about square, as high as the line, with a body besides its
            // small parts (a lone comma or dot says nothing about its character).
            if (smN == 0 || bigN == 0 || S < 0.6 * T || cw > 1.25 * T || std::min(cw, ch) < 0.5 * S)
                continue;
            const double dx = (smX / smN - 0.5 * (bx0 + bx1)) / S;
            const double dy = (smY / smN - 0.5 * (by0 + by1)) / S;
            sumX += dx;
            sumY += dy;
            sqX += dx * dx;
            sqY += dy * dy;
            ++n;
        }
    }
    CellEvidence e;
    e.cells = n;
    if (n < 2)
        return e;
    e.mx = sumX / n;
    e.my = sumY / n;
    e.sx = std::sqrt(std::max(1e-9, sqX / n - e.mx * e.mx) / n);
    e.sy = std::sqrt(std::max(1e-9, sqY / n - e.my * e.my) / n);
    return e;
}

// What one reading of the page found: the turn (-1 when unsure) and the text height in pixels.
struct Reading {
    int turn = -1;
    int textHeight = 0;
    bool cjk = false; // read as CJK lines
};

// The turn read with the lines taken along the rows (alongRows) or the columns of the mask. cjkOnly:
// the line direction itself is in doubt, which only CJK text set on its square grid leaves (its
// characters line up both ways).
Reading read_direction(const Ink& ink, bool alongRows, bool cjkOnly) {
    Reading out;
    const std::vector<float>& prof = alongRows ? ink.prof.rows : ink.prof.cols;
    const std::vector<Band> bands = row_bands(prof);
    if (bands.size() < 5)
        return out;
    const float* p = prof.data();
    std::vector<int> heights;
    std::vector<double> cores;
    for (const Band& b : bands) {
        const auto [c0, c1] = dense_rows(p, b, 0.45f);
        heights.push_back(b.bottom - b.top + 1);
        cores.push_back(double(c1 - c0 + 1) / (b.bottom - b.top + 1));
    }
    out.textHeight = median_of(heights);
    // CJK: the dense core fills nearly the whole line.
    if (median_of(cores) >= kCjkCore) {
        out.cjk = true;
        if (out.textHeight < kLeastCjkHeight)
            return out;
        std::vector<Part> parts = ink.parts;
        if (!alongRows)
            for (Part& q : parts) {
                std::swap(q.x, q.y);
                std::swap(q.w, q.h);
                std::swap(q.cx, q.cy);
            }
        CellEvidence e = small_parts(parts, p, int(prof.size()), bands);
        if (!alongRows) {
            std::swap(e.mx, e.my);
            std::swap(e.sx, e.sy);
        }
        const double zx = e.mx / e.sx, zy = e.my / e.sy;
        if (e.cells < kMinCells || std::abs(zx) < kMinZ || std::abs(zy) < kMinZ)
            return out;
        // Upright the small parts lean to the top left; each clockwise quarter turn carries that
        // corner one corner further round.
        out.turn = zx < 0 ? (zy < 0 ? 0 : 3) : (zy < 0 ? 1 : 2);
        return out;
    }
    if (cjkOnly)
        return out;
    const Evidence e = up_or_down(ink, alongRows);
    const int k = alongRows ? (e.score > 0 ? 0 : 2) : (e.score > 0 ? 1 : 3);
    out.turn = e.lines < 5 || std::abs(e.score) < 0.12 ? -1 : k;
    return out;
}

Reading read_page(const Ink& ink) {
    if (ink.parts.size() < 20 || ink.area < 300)
        return {};
    const double rows = banding(ink.prof.rows), cols = banding(ink.prof.cols);
    if (rows > 0.15 && rows > 1.6 * cols)
        return read_direction(ink, true, false);
    if (cols > 0.15 && cols > 1.6 * rows)
        return read_direction(ink, false, false);
    if (rows <= 0.15 || cols <= 0.15)
        return {};
    // A reading across the grid may find no CJK lines; readings that find some must agree.
    Reading a = read_direction(ink, true, true);
    const Reading b = read_direction(ink, false, true);
    // Lines of the grid reading can merge where neighbouring blocks are out of step: the smaller of
    // the two heights is the character's.
    const int height = a.textHeight > 0 && b.textHeight > 0 ? std::min(a.textHeight, b.textHeight)
                                                            : std::max(a.textHeight, b.textHeight);
    int turn = a.turn < 0 ? b.turn : a.turn;
    if (a.turn >= 0 && b.turn >= 0 && a.turn != b.turn)
        turn = -1;
    return {turn, height, a.cjk || b.cjk};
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
    Reading r = read_page(ink_of(bgr, f, half));
    // CJK in small or large print: read again where its lines get about kWantedTextHeight pixels
    // (the Latin reading holds at any of these scales).
    if (r.cjk && ((f > 1 && r.textHeight < kMinTextHeight) || r.textHeight > kMaxTextHeight))
        r = read_page(ink_of(bgr, std::max(1.0, f * r.textHeight / kWantedTextHeight), half));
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
