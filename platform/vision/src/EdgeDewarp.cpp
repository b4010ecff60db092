// Flattening by the page edges: the spread's outline is found on a reduced copy and refined at full
// resolution; each page is unrolled column by column between its top and bottom edge, its columns
// spaced by the edges' arc length so that the page keeps its width.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>

#include <opencv2/imgproc.hpp>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define MOCV_BOX_WIDE 1
#endif

#include "BilinearRows.h"
#include "FlattenModel.h"
#include "ImageUtil.h"
#include "InkPieces.h"
#include "LaserCalibration.h"
#include "PageGeometry.h"
#include "PageSurface.h"
#include "vision/Mocv.h"
#include "vision/PictureBuffers.h"

namespace mocv {
namespace detail {
namespace {

constexpr int kAnalysisLongSide = 1200;
// How far the two pages' unrolled widths or heights may differ, as a share of the larger.
constexpr double kPageSizeTolerance = 0.12;
// The least share of a page's width that must be seen for the rest of it to be continued.
constexpr double kLeastSeenShare = 0.6;
// A book page's height, for the scale of what lies beside it: sheet edges and their spacing.
constexpr double kTypicalPageHeightMm = 215.0;
constexpr int kMaxCurvePoints = 2500;
constexpr int kControlPoints = 12;
// The turn left after flattening is read from a copy of at most this long side, within this angle.
constexpr int kPostRotateLongSide = 1000;
constexpr double kPostRotateMaxDegrees = 3.0;
// The share of the measuring copy's resolution (and of its long side) a reduced source must keep to
// be used for it.
constexpr double kMinReducedShare = 0.8;

// Running median of a profile; ignores entries marked negative (columns without page).
std::vector<float> running_median(const std::vector<float>& v, int radius) {
    std::vector<float> out(v.size(), -1.f), win;
    for (int i = 0; i < int(v.size()); ++i) {
        win.clear();
        for (int k = std::max(0, i - radius); k <= std::min(int(v.size()) - 1, i + radius); ++k)
            if (v[k] >= 0)
                win.push_back(v[k]);
        if (win.empty())
            continue;
        std::nth_element(win.begin(), win.begin() + win.size() / 2, win.end());
        out[i] = win[win.size() / 2];
    }
    return out;
}

// Where a peak of three neighbouring scores (left, peak, right) lies between them: the top of the
// parabola through them, within half a step of the middle one; 0 when they do not bow downwards.
double peak_offset(double l, double c, double r) {
    const double den = l - 2 * c + r;
    return den < 0 ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
}

// Moves an edge row found at the reduced size onto the strongest step of the full-resolution grey
// column band around it: dark above and bright below for a top edge, the reverse for a bottom edge.
// The step's peak is placed between rows by a parabola through its neighbours.
// `found`, when given, tells whether the step was clear (else the reduced estimate is returned).
float refine_row(const cv::Mat& bgr, int x, float y, float reach, bool topEdge, int halfWidth = 1,
                 bool* found = nullptr) {
    if (found)
        *found = false;
    const int x0 = std::max(0, x - halfWidth), x1 = std::min(bgr.cols - 1, x + halfWidth);
    const int y0 = std::max(2, int(std::floor(y - reach))),
              y1 = std::min(bgr.rows - 3, int(std::ceil(y + reach)));
    if (y1 <= y0)
        return y;
    // Each row's sum over the band, read once: the sums and steps are whole numbers far below float's
    // 2^24, so working them out as integers gives the float steps exactly, and their first greatest.
    // The buffers are kept for the thread's next call: there is one per column of both edges.
    thread_local std::vector<int> rowSum, step;
    rowSum.resize(size_t(y1 - y0 + 5));
    step.resize(size_t(y1 - y0 + 1));
    for (int r = y0 - 2; r <= y1 + 2; ++r) {
        const uchar* p = bgr.ptr<uchar>(r) + 3 * x0;
        int sum = 0;
        for (int c = 0; c < 3 * (x1 - x0 + 1); ++c)
            sum += p[c];
        rowSum[size_t(r - y0 + 2)] = sum;
    }
    for (int r = y0; r <= y1; ++r) {
        const int* g = rowSum.data() + (r - y0 + 2);
        const int up = g[-1] + g[-2], down = g[1] + g[2];
        step[size_t(r - y0)] = topEdge ? down - up : up - down;
    }
    const auto best = size_t(std::max_element(step.begin(), step.end()) - step.begin());
    // A weak step is noise in the paper or the mat: keep the reduced estimate then.
    if (!(step[best] > 2 * 3 * (x1 - x0 + 1) * 12 * 3))
        return y;
    if (found)
        *found = true;
    const float off = best > 0 && best + 1 < step.size()
                          ? float(peak_offset(step[best - 1], step[best], step[best + 1]))
                          : 0.f;
    return float(y0 + int(best)) + off;
}

// Moves a border column found at the reduced size onto the step from the mat to the first light thing
// of one full-resolution row: the strongest rise from dark to light towards the paper within `reach`,
// placed between columns by a parabola through its neighbours. That light thing is the stack of page
// edges beside the border where one shows, else the page itself; page_beside_stack tells them apart.
float refine_column(const cv::Mat& bgr, int y, float x, float reach, bool paperRight) {
    const auto grey = [&bgr](int r, int c) {
        const cv::Vec3b& p = bgr.at<cv::Vec3b>(r, c);
        return int(p[0]) + int(p[1]) + int(p[2]);
    };
    const int dir = paperRight ? 1 : -1;
    const int c0 = int(std::floor(x - reach)), c1 = int(std::ceil(x + reach));
    if (c0 < 2 || c1 >= bgr.cols - 2 || y < 1 || y >= bgr.rows - 1)
        return x;
    // Each column's sum over three rows, as whole numbers kept for the thread's next call (see
    // refine_row).
    thread_local std::vector<int> sum, step;
    sum.resize(size_t(c1 - c0 + 5));
    step.resize(size_t(c1 - c0 + 1));
    for (int c = c0 - 2; c <= c1 + 2; ++c)
        sum[size_t(c - c0 + 2)] = grey(y - 1, c) + grey(y, c) + grey(y + 1, c);
    for (int c = c0; c <= c1; ++c) {
        const int* g = sum.data() + (c - c0 + 2);
        step[size_t(c - c0)] = dir * ((g[1] + g[2]) - (g[-1] + g[-2]));
    }
    const auto best = size_t(std::max_element(step.begin(), step.end()) - step.begin());
    // A weak step is noise in the mat or the paper: keep the reduced estimate then.
    if (!(step[best] > 2 * 3 * 3 * 12 * 3))
        return x;
    const float off = best > 0 && best + 1 < step.size()
                          ? float(peak_offset(step[best - 1], step[best], step[best + 1]))
                          : 0.f;
    return float(c0 + int(best)) + off;
}

} // namespace

// Beside a page's outer border the sheets under it fan out down to the mat: a band of sheet edges, each
// a little lighter or darker than the next, with a thin line below each edge; the page's own edge is
// the innermost of them. Across the border line x = p + q y (full resolution, at the step from the mat,
// paper towards `dir`), rows y0..y1 give a profile of medians (print and fingers cover only some rows
// of a column). The stack is told from the page by its texture, not by its brightness: paper curving
// down to its edge darkens smoothly, while the stack's sheets make steps and lines. Walking inwards
// from the mat, the stack goes on while such marks follow each other within `gap` pixels; the page
// begins at the steepest step at the last of them. Dark print on the page within the reach ends the
// profile before it (the paper level then comes from the strip between stack and print); where the
// stack's band runs straight into such print, the page begins at the step into it. Returns how far
// inwards of the line that is.
namespace {

// The picture as page_beside_stack reads it: `area` of bgr, or with `across` its rows and columns
// exchanged (row y is the area's column y), read in place.
struct StackView {
    const cv::Mat& bgr;
    cv::Rect area;
    bool across;
    int rows() const { return across ? area.width : area.height; }
    int cols() const { return across ? area.height : area.width; }
};

// The profile of medians across a border line: column k (from -kOut to reachIn) is the median of
// the grey, between pixels, of the sampled rows where it lies in the picture. The search for print
// beside the stack takes the profile's brightest column, so every column is read on every call: the
// whole profile is found at once, when first asked for. Each sampled row's grey values are read once
// into a table (along the picture's rows, whichever way the view runs), and each column's samples are
// interpolated from it with the same arithmetic as a sample read in place.
class StackProfile {
public:
    static constexpr int kOut = 6;

    StackProfile(const StackView& view, const cv::Vec2d& line, int y0, int y1, int dir, int reachIn)
        : m_view(view), m_dir(dir), m_n(kOut + reachIn + 1) {
        const int step = std::max(1, (y1 - y0) / 120);
        for (int y = y0; y <= y1; y += step)
            if (y >= 0 && y < view.rows())
                m_rows.push_back({y, line[0] + line[1] * y});
    }
    int size() const { return m_n; }
    // The fewest samples of any column: the columns of each row that lie in the picture are one
    // run, since the column only grows (or only shrinks) with k.
    int fewest() const {
        std::vector<int> starts(size_t(m_n) + 1, 0);
        for (const RowAt& r : m_rows) {
            const auto [lo, hi] = inside_run(r);
            if (lo > hi)
                continue;
            ++starts[size_t(lo)];
            --starts[size_t(hi + 1)];
        }
        int least = INT_MAX, count = 0;
        for (int i = 0; i < m_n; ++i)
            least = std::min(least, count += starts[size_t(i)]);
        return least;
    }
    // Column k's median, k from -kOut; NaN for a column no sampled row reaches.
    float operator()(int i) {
        if (m_value.empty())
            read();
        return m_value[size_t(i)];
    }

private:
    struct RowAt {
        int y;
        double x0; // where the border line crosses the row
    };
    // The picture column left of sample k of row r (floor of its place; places lie well within int).
    static int floor_of(double x) {
        const int c = int(x);
        return c - (x < double(c) ? 1 : 0);
    }
    int column_of(const RowAt& r, int k) const { return floor_of(r.x0 + m_dir * k); }
    bool inside(const RowAt& r, int k) const {
        const int c = column_of(r, k);
        return c >= 0 && c + 1 < m_view.cols();
    }
    // The profile indices (from 0) of row r's samples that lie in the picture: one run, lo > hi if none.
    std::pair<int, int> inside_run(const RowAt& r) const {
        int lo = -kOut, hi = m_n - 1 - kOut;
        while (lo <= hi && !inside(r, lo))
            ++lo;
        while (hi >= lo && !inside(r, hi))
            --hi;
        return {lo + kOut, hi + kOut};
    }

    void read() {
        const size_t nr = m_rows.size();
        // Each row's run of samples and the picture columns they read: from `from`, `width` of them.
        struct Span {
            int lo, hi, from, width;
            size_t at; // where the row's grey values start in the table
        };
        std::vector<Span> spans(nr);
        size_t total = 0;
        int first = INT_MAX, last = INT_MIN;
        for (size_t j = 0; j < nr; ++j) {
            Span& s = spans[j];
            std::tie(s.lo, s.hi) = inside_run(m_rows[j]);
            s.at = total;
            s.from = 0;
            s.width = 0;
            if (s.lo > s.hi)
                continue;
            const int a = column_of(m_rows[j], s.lo - kOut), b = column_of(m_rows[j], s.hi - kOut);
            s.from = std::min(a, b);
            s.width = std::max(a, b) + 2 - s.from; // each sample reads its column and the next
            total += size_t(s.width);
            first = std::min(first, s.from);
            last = std::max(last, s.from + s.width - 1);
        }
        // Every place of the table is written below.
        const std::unique_ptr<float[]> table(new float[std::max<size_t>(total, 1)]);
        float* const grey = table.get();
        const cv::Mat& bgr = m_view.bgr;
        const cv::Rect& area = m_view.area;
        // The sum in whole numbers, then one conversion: at most 765, exact either way.
        const auto sum = [](const uchar* p) { return float(int(p[0]) + int(p[1]) + int(p[2])); };
        if (!m_view.across) {
            for (size_t j = 0; j < nr; ++j) {
                const Span& s = spans[j];
                const uchar* p = bgr.ptr<uchar>(area.y + m_rows[j].y) + 3 * (area.x + s.from);
                float* g = grey + s.at;
                for (int c = 0; c < s.width; ++c)
                    g[c] = sum(p + 3 * c);
            }
        } else {
            // A row of the view is a column of the picture: read the picture's rows in turn.
            for (int c = first; c <= last; ++c) {
                const uchar* row = bgr.ptr<uchar>(area.y + c) + 3 * area.x;
                for (size_t j = 0; j < nr; ++j) {
                    const Span& s = spans[j];
                    if (c >= s.from && c < s.from + s.width)
                        grey[s.at + size_t(c - s.from)] = sum(row + 3 * m_rows[j].y);
                }
            }
        }
        // Every sample of every row first, row by row along the table (row j's value of column i at
        // j * m_n + i), then each column's samples gathered for its median; the median does not
        // depend on the order of the samples.
        const std::unique_ptr<float[]> samples(new float[std::max<size_t>(nr * size_t(m_n), 1)]);
        for (size_t j = 0; j < nr; ++j) {
            const Span& s = spans[j];
            if (s.lo <= s.hi)
                interpolate_row(m_rows[j].x0, grey + (ptrdiff_t(s.at) - s.from), s.lo, s.hi,
                                samples.get() + j * size_t(m_n));
        }
        m_value.assign(size_t(m_n), std::numeric_limits<float>::quiet_NaN());
        std::vector<float> column(nr);
        int guess = -1; // the last column's median, where the next one's search begins
        for (int i = 0; i < m_n; ++i) {
            int count = 0;
            const float* v = samples.get() + i;
            for (size_t j = 0; j < nr; ++j, v += m_n)
                if (i >= spans[j].lo && i <= spans[j].hi)
                    column[size_t(count++)] = *v;
            if (count == 0)
                continue;
            const float median = middle_value(column.data(), count, guess);
            m_value[size_t(i)] = median;
            guess = int(median);
        }
    }

    // Samples lo..hi (profile indices from 0) of a row whose border line crosses it at x0, its grey
    // values at g (picture column c at g[c]), into out[lo..hi]: between columns, as
    // sample_between reads one.
    void interpolate_row(double x0, const float* g, int lo, int hi, float* out) const {
        int i = lo;
#if defined(__GNUC__) && defined(__x86_64__)
        if (use_wide_rows())
            i = interpolate_row_wide(x0, g, lo, hi, m_dir, out);
#endif
        for (; i <= hi; ++i)
            out[i] = sample_between(x0, g, i - kOut, m_dir);
    }

    // Between columns: the line's slant would otherwise blur every step over a pixel.
    static float sample_between(double x0, const float* g, int k, int dir) {
        const double x = x0 + dir * k;
        const int c = floor_of(x);
        const float f = float(x - c);
        return (1 - f) * g[c] + f * g[c + 1];
    }

#if defined(__GNUC__) && defined(__x86_64__)
    // sample_between four samples at a time, each lane by the same operations (no fused multiply-add:
    // the plain rows have none); the columns of four neighbouring samples are read together where they
    // follow each other, as they do unless a place lands within rounding of a whole column. Answers
    // where the plain loop goes on.
    __attribute__((target("avx2"))) static int interpolate_row_wide(double x0, const float* g, int lo, int hi,
                                                                    int dir, float* out) {
        const __m256d base = _mm256_set1_pd(x0);
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
        const __m128i steps = dir > 0 ? _mm_setr_epi32(0, 1, 2, 3) : _mm_setr_epi32(0, -1, -2, -3);
        const __m128 one = _mm_set1_ps(1);
        int i = lo;
        for (; i + 3 <= hi; i += 4) {
            // dir * k of each lane, as whole numbers converted to double.
            const __m128i dk =
                _mm_mullo_epi32(_mm_set1_epi32(dir), _mm_add_epi32(_mm_set1_epi32(i - kOut), lanes));
            const __m256d x = _mm256_add_pd(base, _mm256_cvtepi32_pd(dk));
            const __m256d fl = _mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            const __m128 f = _mm256_cvtpd_ps(_mm256_sub_pd(x, fl));
            const __m128i c = _mm256_cvtpd_epi32(fl);
            const int c0 = _mm_cvtsi128_si32(c);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(c, _mm_add_epi32(_mm_set1_epi32(c0), steps))) != 0xFFFF)
                break;
            __m128 a, b;
            if (dir > 0) {
                a = _mm_loadu_ps(g + c0);
                b = _mm_loadu_ps(g + c0 + 1);
            } else {
                a = _mm_shuffle_ps(_mm_loadu_ps(g + c0 - 3), _mm_loadu_ps(g + c0 - 3), 0x1B);
                b = _mm_shuffle_ps(_mm_loadu_ps(g + c0 - 2), _mm_loadu_ps(g + c0 - 2), 0x1B);
            }
            _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, f), a), _mm_mul_ps(f, b)));
        }
        return i;
    }
#endif

    const StackView& m_view;
    int m_dir, m_n;
    std::vector<RowAt> m_rows;
    std::vector<float> m_value;
};

double beside_stack(const StackView& view, const cv::Vec2d& line, int y0, int y1, int dir, int reachIn,
                    int gap) {
    constexpr int kOut = StackProfile::kOut, kSide = 3;
    StackProfile prof(view, line, y0, y1, dir, reachIn);
    const int n = prof.size();
    if (prof.fewest() < 8)
        return 0;
    // Dark print as dark as the mat may begin on the page within the reach: the profile then ends a
    // little before it, so that the paper level comes from the strip of paper between the stack and
    // the print. Print is a run of at least `gap` / 2 pixels nearer the mat's level than the paper's,
    // past the first rise from the mat; the gaps between a stack's sheets are thinner.
    int reach = reachIn;
    // Where the stack's band runs straight into such print, its marks across the band, the page's
    // edge is the step into the print (0: no such band). With `unbroken`, the band must also run up to
    // the print: no stretch of half the gap free of marks (paper) lies between them.
    int firstLight = kOut, print = -1;
    const auto step_into_print = [&](bool unbroken) -> double {
        const int from = firstLight + 2, to = print - 3;
        if (print < 0 || to - from < 3)
            return 0;
        std::vector<float> band;
        for (int b = from; b <= to; ++b)
            band.push_back(prof(b));
        std::nth_element(band.begin(), band.begin() + long(band.size() / 2), band.end());
        const float bandMark = std::max(12.f, 0.025f * band[band.size() / 2]);
        int marks = 0, clear = 0, widestClear = 0;
        for (int b = from; b <= to; ++b) {
            const bool mark = std::abs(prof(b - 1) - 2 * prof(b) + prof(b + 1)) > bandMark;
            marks += mark;
            clear = mark ? 0 : clear + 1;
            widestClear = std::max(widestClear, clear);
        }
        if (marks < 2 || (unbroken && 2 * widestClear >= gap))
            return 0;
        int j = print - 1;
        float steepest = -1;
        for (int b = print - 3; b <= std::min(n - 2, print + 1); ++b)
            if (const float d = prof(b) - prof(b + 1); d > steepest) {
                steepest = d;
                j = b;
            }
        return std::max(0.0, j - kOut + 0.5);
    };
    {
        float top = prof(kOut);
        for (int i = kOut + 1; i < n; ++i)
            top = std::max(top, prof(i));
        const float mat = prof(0);
        const float dark = mat + 0.35f * (top - mat);
        const int runLen = std::max(4, gap / 2);
        int i = kOut;
        while (i < n && prof(i) < dark)
            ++i;
        firstLight = i;
        for (int run = 0; i < n; ++i) {
            run = prof(i) < dark ? run + 1 : 0;
            if (run >= runLen) {
                print = i - run + 1;
                reach = print - 2 - kOut;
                break;
            }
        }
        // Too little paper before the print to read its level.
        if (reach < reachIn / 4)
            return step_into_print(false);
    }
    const int m = kOut + reach + 1;
    // The page's paper level just past the widest stack: the profile's last quarter.
    const int innerLen = std::max(4, reach / 4);
    std::vector<float> inner;
    for (int i = m - innerLen; i < m; ++i)
        inner.push_back(prof(i));
    std::nth_element(inner.begin(), inner.begin() + long(inner.size() / 2), inner.end());
    const float paper = inner[inner.size() / 2];
    if (!(paper > 3 * 60))
        return 0;
    const auto at = [&](int k) { return prof(std::clamp(k + kOut, 0, m - 1)); };
    const auto bend = [&](int i) { return std::abs(at(i - 1) - 2 * at(i) + at(i + 1)); };
    // What the paper's own noise leaves in the profile's bends, read where it surely is paper.
    std::vector<float> noise;
    for (int i = reach - innerLen + 1; i < reach; ++i)
        noise.push_back(bend(i));
    std::nth_element(noise.begin(), noise.begin() + long(noise.size() / 2), noise.end());
    const float mark = std::max({0.025f * paper, 6 * noise[noise.size() / 2], 12.f});
    // The outer edge: where the profile first rises halfway from the mat to the paper.
    int k = -kOut;
    const float rise = 0.5f * (at(-kOut) + paper);
    while (k < reach && at(k) < rise)
        ++k;
    const int outer = k;
    const auto dip = [&](int i) {
        float l = 0, r = 0;
        for (int j = 1; j <= kSide; ++j) {
            l = std::max(l, at(i - j));
            r = std::max(r, at(i + j));
        }
        return std::min(l, r) - at(i) > std::max(0.04f * paper, 18.f);
    };
    // Past `gap` without a mark the stack has ended: a mark further in would only end it there.
    int last = outer;
    for (int i = outer + 1; i <= reach - innerLen && i - last <= gap; ++i)
        if (bend(i) > mark || dip(i))
            last = i;
    // Before print, the page shows only where paper free of marks follows the stack: a stack that
    // runs up to the print leaves the page's edge unseen.
    if (reach < reachIn && reach - innerLen - last <= gap)
        return step_into_print(true);
    // The page's edge: the steepest rise or fall between neighbours at the last mark.
    int j = last;
    float steepest = -1;
    for (int i = std::max(-kOut, last - 2); i <= std::min(reach - 1, last + 1); ++i)
        if (const float d = std::abs(at(i + 1) - at(i)); d > steepest) {
            steepest = d;
            j = i;
        }
    return std::max(0.0, j + 0.5);
}

} // namespace

double page_beside_stack(const cv::Mat& bgr, const cv::Vec2d& line, int y0, int y1, int dir, int reachIn,
                         int gap) {
    return beside_stack({bgr, cv::Rect(0, 0, bgr.cols, bgr.rows), false}, line, y0, y1, dir, reachIn, gap);
}

double page_beside_stack(const cv::Mat& bgr, const cv::Rect& area, bool across, const cv::Vec2d& line, int y0,
                         int y1, int dir, int reachIn, int gap) {
    return beside_stack({bgr, area & cv::Rect(0, 0, bgr.cols, bgr.rows), across}, line, y0, y1, dir, reachIn,
                        gap);
}

std::vector<float> stack_profile(const cv::Mat& bgr, const cv::Rect& area, bool across, const cv::Vec2d& line,
                                 int y0, int y1, int dir, int reachIn) {
    const StackView view{bgr, area & cv::Rect(0, 0, bgr.cols, bgr.rows), across};
    StackProfile prof(view, line, y0, y1, dir, reachIn);
    std::vector<float> out(size_t(prof.size()));
    for (int i = 0; i < prof.size(); ++i)
        out[size_t(i)] = prof(i);
    return out;
}

namespace {

// Straight line x = p + q y through points, robust to a finger or a notch on part of it.
cv::Vec2d fit_column_line(const std::vector<cv::Point2d>& pts) {
    if (pts.size() < 4)
        return {pts.empty() ? 0.0 : pts.front().x, 0.0};
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> xa, ya, xb, yb;
    for (size_t i = 0; i < pts.size(); ++i) {
        (i < pts.size() / 2 ? xa : xb).push_back(pts[i].x);
        (i < pts.size() / 2 ? ya : yb).push_back(pts[i].y);
    }
    const double ym0 = median(ya), ym1 = median(yb);
    double q = std::abs(ym1 - ym0) > 1e-9 ? (median(xb) - median(xa)) / (ym1 - ym0) : 0.0;
    double p = median(xa) - q * ym0;
    for (int it = 0; it < 4; ++it) {
        std::vector<double> res;
        for (const auto& pt : pts)
            res.push_back(std::abs(pt.x - p - q * pt.y));
        const double thr = std::max(1.5, 3.0 * median(res));
        double sw = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
        for (size_t i = 0; i < pts.size(); ++i)
            if (res[i] <= thr) {
                sw += 1;
                sy += pts[i].y;
                sx += pts[i].x;
                syy += pts[i].y * pts[i].y;
                sxy += pts[i].x * pts[i].y;
            }
        const double den = sw * syy - sy * sy;
        if (sw < 4 || std::abs(den) < 1e-9)
            break;
        q = (sw * sxy - sy * sx) / den;
        p = (sx - q * sy) / sw;
    }
    return {p, q};
}

// A quadratic y = c0 + c1 t + c2 t^2 through the valid (finite) rows of columns centre + t for t in
// [t0, t1], refitted without the points far from it (a column whose step was misread).
bool fit_flank(const std::vector<float>& rows, int centre, int t0, int t1, cv::Vec3d& c) {
    std::vector<cv::Vec2d> pts;
    for (int t = t0; t <= t1; ++t) {
        const int i = centre + t;
        if (i >= 0 && i < int(rows.size()) && std::isfinite(rows[size_t(i)]))
            pts.emplace_back(t, rows[size_t(i)]);
    }
    std::vector<char> use(pts.size(), 1);
    for (int it = 0; it < 3; ++it) {
        cv::Matx33d A = cv::Matx33d::zeros();
        cv::Vec3d b(0, 0, 0);
        int used = 0;
        for (size_t k = 0; k < pts.size(); ++k) {
            if (!use[k])
                continue;
            const double t = pts[k][0];
            const cv::Vec3d f(1, t, t * t);
            A += f * f.t();
            b += pts[k][1] * f;
            ++used;
        }
        if (used < 6 || !cv::solve(A, b, c, cv::DECOMP_CHOLESKY))
            return false;
        std::vector<double> res;
        for (const auto& p : pts)
            res.push_back(std::abs(p[1] - c[0] - c[1] * p[0] - c[2] * p[0] * p[0]));
        std::vector<double> sorted = res;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        const double thr = std::max(0.75, 3.0 * sorted[sorted.size() / 2]);
        for (size_t k = 0; k < pts.size(); ++k)
            use[k] = res[k] <= thr;
    }
    return true;
}

// The tip of the V an edge makes at the gutter, near the extreme row of `rows` (largest for the top
// edge, smallest for the bottom edge) around `guess`. The flanks curve ever more steeply into the
// gutter, so straight lines through them meet short of the tip: each flank is fitted by a parabola
// a little way off the tip (where the notch of mat is still wider than a pixel) and the tip is where
// the two meet. The flanks reach `flankCols` columns out (at least 24, enough points for the fit on a
// small picture), the nearest tenth of them left out. Columns without a clear step are NaN in `rows`.
// `isV` tells whether the flanks met as a V (else the extreme row is returned).
cv::Point2f gutter_tip(const std::vector<float>& rows, int first, int guess, int radius, int flankCols,
                       bool topEdge, bool& isV) {
    isV = false;
    const int n = int(rows.size());
    // The extreme of a 3-column median: one misread column does not move it.
    const auto med3 = [&](int i) {
        float lo = std::numeric_limits<float>::infinity(), hi = -lo, sum = 0;
        int k = 0;
        for (int j = std::max(0, i - 1); j <= std::min(n - 1, i + 1); ++j)
            if (const float v = rows[size_t(j)]; std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
                ++k;
            }
        if (k == 0)
            return std::numeric_limits<float>::quiet_NaN();
        return k == 3 ? sum - lo - hi : k == 2 ? 0.5f * (lo + hi) : lo;
    };
    int best = -1;
    float bestV = 0;
    for (int i = std::max(0, guess - first - radius); i <= std::min(n - 1, guess - first + radius); ++i) {
        const float v = med3(i);
        if (std::isfinite(v) && (best < 0 || (topEdge ? v > bestV : v < bestV))) {
            best = i;
            bestV = v;
        }
    }
    if (best < 0)
        return {float(guess), std::numeric_limits<float>::quiet_NaN()};
    const int kFar = std::max(24, flankCols), kNear = std::max(2, kFar / 10);
    const int kReach = std::max(6, kFar / 4);
    cv::Vec3d l, r;
    if (fit_flank(rows, best, -kFar, -kNear, l) && fit_flank(rows, best, kNear, kFar, r)) {
        // Where the parabolas meet closest to the extreme column.
        const double a = l[2] - r[2], b = l[1] - r[1], c = l[0] - r[0];
        double t = 1e9;
        if (std::abs(a) > 1e-9) {
            const double d = b * b - 4 * a * c;
            if (d >= 0)
                for (const double root : {(-b + std::sqrt(d)) / (2 * a), (-b - std::sqrt(d)) / (2 * a)})
                    if (std::abs(root) < std::abs(t))
                        t = root;
        } else if (std::abs(b) > 1e-9) {
            t = -c / b;
        }
        // The flanks must meet near the extreme, coming down to it from either side.
        const double slopeL = l[1] + 2 * l[2] * t, slopeR = r[1] + 2 * r[2] * t;
        const bool vShape = topEdge ? slopeL > 0.05 && slopeR < -0.05 : slopeL < -0.05 && slopeR > 0.05;
        if (std::abs(t) <= kReach && vShape) {
            isV = true;
            return {float(first + best + t), float(l[0] + l[1] * t + l[2] * t * t)};
        }
    }
    return {float(first + best), bestV};
}

PointList controls_from(const PointList& dense) {
    PointList out;
    if (dense.size() < 2)
        return dense;
    const int n = std::min<int>(kControlPoints, int(dense.size()));
    for (int i = 0; i < n; ++i)
        out.push_back(dense[size_t(std::lround(double(i) * (dense.size() - 1) / (n - 1)))]);
    return out;
}

// How sharply an edge turns at its gutter tip: the rise of the flanks a few columns either side.
float tip_sharpness(const std::vector<float>& rows, int first, float tipX, bool topEdge) {
    const int n = int(rows.size());
    const int i = std::clamp(int(std::lround(tipX)) - first, 0, n - 1);
    constexpr int kAt = 10;
    const float a = rows[size_t(std::clamp(i - kAt, 0, n - 1))],
                b = rows[size_t(std::clamp(i + kAt, 0, n - 1))];
    const float c = rows[size_t(i)];
    return topEdge ? 2 * c - a - b : a + b - 2 * c;
}

// Where the paper in the gutter is as dark as the mat, the outline keeps a slit down the gutter below
// the edge's V: the rows drop from one column to the next far more steeply than any flank and come back
// as sharply. Walking into the gutter band from either side, each flank ends before the first such drop
// (or a column without page); the columns between take the straight line between the two flanks' ends,
// close enough to the V's tip for the full-resolution search to find it there.
void bridge_gutter_slit(std::vector<float>& prof, int centre, int radius, bool topEdge) {
    // Rows of the reduced copy from one column to the next: a flank's, even on a turned book, are a few.
    constexpr float kDrop = 12.f;
    const int n = int(prof.size());
    const int lo = std::max(0, centre - radius), hi = std::min(n - 1, centre + radius);
    const float into = topEdge ? 1.f : -1.f;
    const auto drop = [&](int from, int to) {
        return prof[size_t(from)] >= 0 &&
               (prof[size_t(to)] < 0 || into * (prof[size_t(to)] - prof[size_t(from)]) > kDrop);
    };
    int a = -1, b = -1;
    for (int x = lo; x < hi && a < 0; ++x)
        if (drop(x, x + 1))
            a = x;
    for (int x = hi; x > lo && b < 0; --x)
        if (drop(x, x - 1))
            b = x;
    if (a < 0 || b - a < 2)
        return;
    for (int x = a + 1; x < b; ++x) {
        const float line =
            prof[size_t(a)] + (prof[size_t(b)] - prof[size_t(a)]) * float(x - a) / float(b - a);
        if (prof[size_t(x)] < 0 || into * (prof[size_t(x)] - line) > 0)
            prof[size_t(x)] = line;
    }
}

// The paper curving into the gutter lies in its own shadow and turns away from the light: at strong
// curvature it falls below the threshold that parts paper from mat, and the mask gets a slit along the
// gutter that reaches far down from the notch at the edge. Everything clearly brighter than the mat
// and joined to the mask belongs to the spread too (hysteresis below the threshold `t`). The mat's level
// is read outside the spread's hull: the shaded paper and the grey figures left out of the mask lie
// inside it, and taken for mat they would lift the level to their own and keep themselves out.
void grow_into_shade(const cv::Mat& blurred, cv::Mat& mask, double t) {
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7));
    cv::Mat mat = ~mask;
    {
        std::vector<std::vector<cv::Point>> parts;
        cv::findContours(mask, parts, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        double largest = 0;
        for (const auto& p : parts)
            largest = std::max(largest, cv::contourArea(p));
        // The spread's parts, as the outline takes them below; specks of bright mat are no part of it.
        std::vector<cv::Point> pts, hull;
        for (const auto& p : parts)
            if (cv::contourArea(p) >= largest / 4)
                pts.insert(pts.end(), p.begin(), p.end());
        if (pts.size() >= 3) {
            cv::convexHull(pts, hull);
            cv::fillConvexPoly(mat, hull, cv::Scalar(0));
        }
    }
    cv::erode(mat, mat, kernel);
    // A spread that fills the picture leaves no mat outside it: the mat between its parts is all there is.
    if (cv::countNonZero(mat) < 64)
        cv::erode(~mask, mat, kernel);
    if (cv::countNonZero(mat) < 64)
        return;
    const double matHigh = percentile_u8(blurred, 99, mat);
    const double low = matHigh + std::max(12.0, 0.25 * (t - matHigh));
    if (!(low < t))
        return;
    const cv::Mat cand = blurred >= low;
    const InkPieces parts = ink_pieces(cand);
    std::vector<char> joined(parts.pieces.size(), 0);
    for (size_t p = 0; p < parts.pieces.size(); ++p)
        for (int r = parts.pieces[p].firstRun; r >= 0 && !joined[p]; r = parts.runs[size_t(r)].next) {
            const InkRun& run = parts.runs[size_t(r)];
            const uchar* m = mask.ptr<uchar>(run.y);
            joined[p] = std::any_of(m + run.x0, m + run.x1 + 1, [](uchar v) { return v != 0; });
        }
    paint_pieces(parts, joined, mask);
}

// Where the pages meet nearly flat, neither edge dips into a V that tells the gutter; the paper still
// darkens into the fold. On the reduced grey copy, in bands across the pages' height, each column's
// median brightness between the edges (print covers only part of a column) makes a profile across the
// spread's middle, and each column there how deep a narrow valley it lies in against the paper either
// side. The gutter is the line along the pages' height, about as slanted as their outer borders
// (`slant`, columns per row), that runs through the deepest valleys of most bands: a figure or a rule
// darkens only some. With `through`, only lines through that point count (one end of the seam that an
// edge's V fixes). Returns it as x = p + q y (reduced pixels), or nothing when no line stands out
// clearly deeper than any other away from it.
std::optional<cv::Vec2d> seam_from_shade(const cv::Mat& grey, const std::vector<float>& top,
                                         const std::vector<float>& bottom, int xL, int xR, double slant,
                                         const cv::Point2d* through = nullptr) {
    constexpr int kBands = 6;
    const int span = xR - xL;
    const int a = xL + span / 4, b = xR - span / 4, n = b - a + 1;
    double height = 0, middle = 0;
    int heights = 0;
    for (int x = a; x <= b; ++x)
        if (top[size_t(x)] >= 0 && bottom[size_t(x)] > top[size_t(x)]) {
            height += bottom[size_t(x)] - top[size_t(x)];
            middle += 0.5 * (bottom[size_t(x)] + top[size_t(x)]);
            ++heights;
        }
    if (heights < n / 2)
        return std::nullopt;
    height /= heights;
    middle /= heights;
    const double pxPerMm = height / kTypicalPageHeightMm;
    const int near = std::max(1, int(std::lround(1.0 * pxPerMm)));
    const int far = std::max(near + 3, int(std::lround(12 * pxPerMm)));
    std::vector<std::vector<float>> depth(kBands, std::vector<float>(size_t(n), 0.f));
    std::vector<double> bandRow(kBands, 0.0);
    std::vector<float> levels;
    for (int band = 0; band < kBands; ++band) {
        std::vector<float> prof(size_t(n), -1.f), column;
        const float f0 = 0.08f + 0.84f * band / kBands, f1 = 0.08f + 0.84f * (band + 1) / kBands;
        for (int x = a; x <= b; ++x) {
            const float t = top[size_t(x)], d = bottom[size_t(x)];
            if (t < 0 || d <= t)
                continue;
            column.clear();
            for (int r = std::max(0, int(t + f0 * (d - t)));
                 r <= std::min(grey.rows - 1, int(t + f1 * (d - t))); ++r)
                column.push_back(grey.at<uchar>(r, x));
            if (column.size() < 4)
                continue;
            std::nth_element(column.begin(), column.begin() + long(column.size() / 2), column.end());
            prof[size_t(x - a)] = column[column.size() / 2];
            levels.push_back(prof[size_t(x - a)]);
        }
        bandRow[size_t(band)] = middle + (0.5 * (f0 + f1) - 0.5) * height;
        for (int i = 0; i < n; ++i) {
            if (prof[size_t(i)] < 0)
                continue;
            float l = -1, r = -1;
            for (int k = near; k <= far; ++k) {
                if (i - k >= 0)
                    l = std::max(l, prof[size_t(i - k)]);
                if (i + k < n)
                    r = std::max(r, prof[size_t(i + k)]);
            }
            depth[size_t(band)][size_t(i)] =
                l < 0 || r < 0 ? 0.f : std::max(0.f, std::min(l, r) - prof[size_t(i)]);
        }
    }
    if (levels.empty())
        return std::nullopt;
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    const float level = levels[levels.size() / 2];
    // A line's score: the valleys it runs through, each band's counted up to a quarter of the paper's
    // level (one deep dark rule does not make a gutter).
    const auto bandX = [&](double xMid, double q, int band) {
        return xMid + q * (bandRow[size_t(band)] - middle);
    };
    const auto score = [&](double xMid, double q, int* deep) {
        double sum = 0;
        for (int band = 0; band < kBands; ++band) {
            const double x = bandX(xMid, q, band);
            const int j = int(std::floor(x));
            if (j < 0 || j + 1 >= n)
                continue;
            const double f = x - j;
            const double d =
                (1 - f) * depth[size_t(band)][size_t(j)] + f * depth[size_t(band)][size_t(j + 1)];
            sum += std::min(d, 0.25 * level);
            if (deep)
                *deep += d > 0.04 * level;
        }
        return sum;
    };
    // Slants in steps that move the outermost band by a column.
    const double reachRows = 0.5 * 0.84 * height, qStep = 1.0 / std::max(1.0, reachRows);
    double bestScore = -1, other = 0, xBest = 0, qBest = slant;
    if (!through) {
        // Lines across the middle, within a twentieth of the borders' slant.
        const int slants = int(std::ceil(0.05 * reachRows));
        std::vector<double> bestAt(static_cast<size_t>(n), -1.0), slantAt(static_cast<size_t>(n), slant);
        for (int i = 0; i < n; ++i)
            for (int k = -slants; k <= slants; ++k)
                if (const double sc = score(i, slant + k * qStep, nullptr); sc > bestAt[size_t(i)]) {
                    bestAt[size_t(i)] = sc;
                    slantAt[size_t(i)] = slant + k * qStep;
                }
        const int at = int(std::max_element(bestAt.begin(), bestAt.end()) - bestAt.begin());
        for (int i = 0; i < n; ++i)
            if (std::abs(i - at) > far)
                other = std::max(other, bestAt[size_t(i)]);
        bestScore = bestAt[size_t(at)];
        qBest = slantAt[size_t(at)];
        // Between columns: a parabola through the neighbouring lines' scores.
        const double off = at > 0 && at + 1 < n
                               ? peak_offset(bestAt[size_t(at - 1)], bestScore, bestAt[size_t(at + 1)])
                               : 0.0;
        xBest = at + off;
    } else {
        // Lines through the given point, within a tenth of the borders' slant: a cone's gutter need not
        // run as its borders do.
        const int slants = int(std::ceil(0.1 * reachRows));
        const double px = through->x - a, py = through->y;
        std::vector<double> scores(size_t(2 * slants + 1));
        for (int k = -slants; k <= slants; ++k) {
            const double q = slant + k * qStep;
            scores[size_t(k + slants)] = score(px + q * (middle - py), q, nullptr);
        }
        const int kb = int(std::max_element(scores.begin(), scores.end()) - scores.begin());
        bestScore = scores[size_t(kb)];
        // Lines that part from the best by more than a valley's reach at the far end of the page.
        const double lever = std::max(std::abs(bandRow.front() - py), std::abs(bandRow.back() - py));
        for (int k = 0; k <= 2 * slants; ++k)
            if (std::abs(k - kb) * qStep * lever > far)
                other = std::max(other, scores[size_t(k)]);
        const double off = kb > 0 && kb < 2 * slants
                               ? peak_offset(scores[size_t(kb - 1)], bestScore, scores[size_t(kb + 1)])
                               : 0.0;
        qBest = slant + (kb - slants + off) * qStep;
        xBest = px + qBest * (middle - py);
    }
    int deep = 0;
    score(xBest, qBest, &deep);
    if (deep < kBands - 2 || !(other < 0.6 * bestScore))
        return std::nullopt;
    const double x = a + xBest;
    return cv::Vec2d(x - qBest * middle, qBest);
}

} // namespace

SpreadEdges detect_spread_edges(const cv::Mat& bgr, cv::Mat* reduced) {
    const int factor =
        std::max(1, (std::max(bgr.cols, bgr.rows) + kAnalysisLongSide - 1) / kAnalysisLongSide);
    cv::Mat grey, mask;
    if (factor > 1) {
        // Area averaging straight from a full capture is slow; bilinear to twice the size and then
        // halving by area gives nearly the same reduced copy in a fraction of the time.
        const cv::Size target(bgr.cols / factor, bgr.rows / factor);
        cv::Mat twice;
        // The halved copy grey, in one pass (the bytes of halving by area and then turning grey). At a
        // factor of two the bilinear copy would land on the source's own pixels: it is the source.
        // Otherwise each pair of its rows is halved as soon as it is made.
        if (target * 2 == bgr.size()) {
            twice = bgr;
            half_grey(twice, grey);
        } else {
            grey.create(target, CV_8U);
            resize_bilinear(bgr, twice, target * 2, [&grey](const cv::Mat& rows, int y) {
                cv::Mat half = grey.rowRange(y / 2, y / 2 + 1);
                half_grey(rows, half, false);
            });
        }
        if (reduced)
            *reduced = twice;
    } else {
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        if (reduced)
            *reduced = bgr;
    }
    if (grey.cols < 64 || grey.rows < 64)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "picture too small for page edges");
    cv::Mat blurred;
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    const double t = cv::threshold(blurred, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const double contrast = mean_inside_less_outside(grey, mask);
    if (contrast < 35 || t < 20)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "no bright spread on a darker mat");
    grow_into_shade(blurred, mask, t);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    // The closed mask finds the spread; the outline is read from the open one, so that the narrow notch
    // of mat between the pages at the gutter keeps its tip.
    const cv::Mat opened = mask.clone();
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    const InkPieces parts = ink_pieces(mask);
    long bestArea = 0;
    for (const InkPiece& p : parts.pieces)
        bestArea = std::max(bestArea, p.area);
    if (bestArea == 0 || double(bestArea) < 0.1 * double(grey.total()))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "no spread large enough");
    // The gutter's shadow can cut the spread in two: every large part belongs to it.
    std::vector<char> large(parts.pieces.size(), 0);
    for (size_t i = 0; i < parts.pieces.size(); ++i)
        large[i] = parts.pieces[i].area >= bestArea / 4 ? 1 : 0;
    paint_pieces(parts, large, mask);
    mask &= opened;

    const int w = grey.cols, h = grey.rows;
    std::vector<float> top(w, -1.f), bottom(w, -1.f), count(w, 0.f);
    {
        // Each column's first and last page row and its page rows, read row by row, without a branch
        // per pixel (so that the compiler takes many columns at a time).
        std::vector<int> first(size_t(w), -1), last(size_t(w), -1), c(size_t(w), 0);
        for (int y = 0; y < h; ++y)
            column_extents_row(mask.ptr<uchar>(y), y, w, first.data(), last.data(), c.data());
        for (int x = 0; x < w; ++x) {
            top[x] = float(first[size_t(x)]);
            bottom[x] = float(last[size_t(x)]);
            count[x] = float(c[size_t(x)]);
        }
    }
    const float maxCount = *std::max_element(count.begin(), count.end());
    int xL = 0, xR = w - 1;
    // Outer borders, roughly: the first and last columns that are mostly page; a finger or a cable
    // reaching out of the page covers only a short stretch of a column.
    while (xL < w && count[xL] < 0.6f * maxCount)
        ++xL;
    while (xR > xL && count[xR] < 0.6f * maxCount)
        --xR;
    if (xR - xL < w / 8)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "spread too narrow");
    const double span = xR - xL;

    // The outer borders as straight lines (a turned book slants them): the outermost page column of
    // each row between the edges, refined at full resolution and fitted robustly.
    const auto full = [factor](double s) { return float((s + 0.5) * factor - 0.5); };
    const float reach = 1.5f * factor + 2;
    cv::Vec2d borders[2], coarseBorders[2];
    for (int side = 0; side < 2; ++side) {
        const int c0 = side == 0 ? xL : std::max(xL, xR - int(span / 20));
        const int c1 = side == 0 ? std::min(xR, xL + int(span / 20)) : xR;
        float yA = 0, yB = float(h);
        for (int x = c0; x <= c1; ++x) {
            yA = std::max(yA, top[x]);
            yB = std::min(yB, bottom[x]);
        }
        const int r0 = int(yA + 0.06f * (yB - yA)), r1 = int(yB - 0.06f * (yB - yA));
        if (r1 - r0 < 8)
            MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "page border too short");
        std::vector<cv::Point2d> coarse;
        const int lim = int(span / 10);
        for (int y = r0; y <= r1; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            int x = -1;
            if (side == 0) {
                for (int c = std::max(0, xL - lim); c <= xL + lim && c < w; ++c)
                    if (m[c]) {
                        x = c;
                        break;
                    }
            } else {
                for (int c = std::min(w - 1, xR + lim); c >= xR - lim && c >= 0; --c)
                    if (m[c]) {
                        x = c;
                        break;
                    }
            }
            if (x >= 0)
                coarse.emplace_back(x, y);
        }
        const cv::Vec2d line = fit_column_line(coarse);
        coarseBorders[side] = line;
        std::vector<cv::Point2d> fine;
        const int fr0 = int(full(r0)), fr1 = int(full(r1));
        const int stepRows = std::max(1, (fr1 - fr0) / 400);
        for (int y = fr0; y <= fr1; y += stepRows) {
            const double yr = (y + 0.5) / factor - 0.5;
            const float x = full(line[0] + line[1] * yr) + (side == 0 ? -0.5f : 0.5f) * float(factor - 1);
            fine.emplace_back(refine_column(bgr, y, x, reach, side == 0), y);
        }
        borders[side] = fit_column_line(fine);
        // The stack beside the page: the page's edge is looked for in the border's upper and lower
        // half, up to 21 mm in from the line (the page's height tells the scale), the stack's lines at
        // most 3.5 mm apart.
        const double pxPerMm = (yB - yA) * factor / kTypicalPageHeightMm;
        const int dir = side == 0 ? 1 : -1, mid = (fr0 + fr1) / 2;
        const int reachIn = int(std::ceil(28 * pxPerMm)), gap = std::max(3, int(std::lround(3.5 * pxPerMm)));
        const double upper = page_beside_stack(bgr, borders[side], fr0, mid, dir, reachIn, gap);
        const double lower = page_beside_stack(bgr, borders[side], mid, fr1, dir, reachIn, gap);
        if (upper > 0 || lower > 0) {
            const double ya = 0.5 * (fr0 + mid), yb = 0.5 * (mid + fr1);
            const double xa = borders[side][0] + borders[side][1] * ya + dir * upper;
            const double xb = borders[side][0] + borders[side][1] * yb + dir * lower;
            borders[side][1] = (xb - xa) / (yb - ya);
            borders[side][0] = xa - borders[side][1] * ya;
        }
    }

    // Full-resolution rows of both edges at every column between the borders.
    const int fx0 = std::clamp(
        int(std::floor(std::min(full(xL), float(borders[0][0] + borders[0][1] * full(top[xL]))))) - 2, 0,
        bgr.cols - 1);
    const int fx1 = std::clamp(
        int(std::ceil(std::max(full(xR), float(borders[1][0] + borders[1][1] * full(top[xR]))))) + 2, 0,
        bgr.cols - 1);
    // The gutter: the column band where the edges come closest, read before the median below.
    int m = int(xL + span / 2);
    {
        std::vector<float> gap(w, 1e9f);
        for (int x = xL; x <= xR; ++x)
            if (top[x] >= 0 && bottom[x] >= 0)
                gap[x] = bottom[x] - top[x];
        const int r = std::max(2, int(span / 100));
        double bestGap = 1e18;
        for (int x = int(xL + 0.3 * span); x <= int(xL + 0.7 * span); ++x) {
            double g = 0;
            for (int k = x - r; k <= x + r; ++k)
                g += gap[std::clamp(k, xL, xR)];
            if (g < bestGap) {
                bestGap = g;
                m = x;
            }
        }
    }
    // A turned book puts the top edge's V at another column than the bottom edge's: each is the
    // sharpest dip of its edge (rows against those a little way either side) near the gutter band.
    int mEdge[2] = {m, m};
    {
        const int r = std::max(3, int(span / 50)), reachCols = std::max(4, int(span / 10));
        for (int e2 = 0; e2 < 2; ++e2) {
            const std::vector<float>& prof = e2 == 0 ? top : bottom;
            double bestDip = -1e18;
            for (int x = std::max(xL + r, m - reachCols); x <= std::min(xR - r, m + reachCols); ++x) {
                if (prof[x] < 0 || prof[x - r] < 0 || prof[x + r] < 0)
                    continue;
                const double dip = (e2 == 0 ? 1.0 : -1.0) * (prof[x] - 0.5 * (prof[x - r] + prof[x + r]));
                if (dip > bestDip) {
                    bestDip = dip;
                    mEdge[e2] = x;
                }
            }
        }
    }
    const int tipRadius = std::max(6, int(0.03 * span * factor));
    // Fingers and notches on an edge are short: a point far from the running median is replaced by it.
    {
        // Beyond a corner the outline runs along the border: those columns hold no edge.
        const auto outside = [&](int x, float y) {
            return x < coarseBorders[0][0] + coarseBorders[0][1] * y + 3 ||
                   x > coarseBorders[1][0] + coarseBorders[1][1] * y - 3;
        };
        for (int x = 0; x < w; ++x) {
            if (top[x] >= 0 && outside(x, top[x]))
                top[x] = -1.f;
            if (bottom[x] >= 0 && outside(x, bottom[x]))
                bottom[x] = -1.f;
        }
        // The tips are kept from the median below, and a slit there with them.
        bridge_gutter_slit(top, mEdge[0], tipRadius / factor + 1, true);
        bridge_gutter_slit(bottom, mEdge[1], tipRadius / factor + 1, false);
        std::vector<float> t2 = top, b2 = bottom;
        const int radius = std::max(4, w / 60);
        const std::vector<float> mt = running_median(t2, radius), mb = running_median(b2, radius);
        for (int x = 0; x < w; ++x) {
            // The V at the gutter is narrower than the median's reach: it would be cut off.
            if (mt[x] >= 0 && std::abs(top[x] - mt[x]) > 2.f &&
                std::abs(x - mEdge[0]) > tipRadius / factor + 1)
                top[x] = mt[x];
            if (mb[x] >= 0 && std::abs(bottom[x] - mb[x]) > 2.f &&
                std::abs(x - mEdge[1]) > tipRadius / factor + 1)
                bottom[x] = mb[x];
        }
    }
    const auto edgeAt = [&](const std::vector<float>& prof, double fx) {
        const double sx = std::clamp((fx + 0.5) / factor - 0.5, 0.0, double(w - 1));
        int i = int(std::floor(sx));
        int j = std::min(i + 1, w - 1);
        // Columns without page take the nearest column that has one.
        while (i > xL && prof[i] < 0)
            --i;
        while (j < xR && prof[j] < 0)
            ++j;
        if (prof[i] < 0)
            i = j;
        if (prof[j] < 0)
            j = i;
        const double tt = std::clamp(sx - i, 0.0, 1.0);
        return full(prof[i] * (1 - tt) + prof[j] * tt);
    };
    std::vector<float> rowsTop(size_t(fx1 - fx0 + 1)), rowsBottom(rowsTop.size());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int x = fx0; x <= fx1; ++x) {
        // The gutter's tips are sharp and shaded: the reduced outline blunts them, so look further.
        // One column wide there, so that the V is not rounded off; a column without a clear step
        // there is left to the tip's flanks.
        const bool nearTop = std::abs(x - full(mEdge[0])) <= tipRadius,
                   nearBottom = std::abs(x - full(mEdge[1])) <= tipRadius;
        bool foundTop = true, foundBottom = true;
        rowsTop[size_t(x - fx0)] = refine_row(bgr, x, edgeAt(top, x), nearTop ? 6 * reach : reach, true,
                                              nearTop ? 0 : 1, nearTop ? &foundTop : nullptr);
        rowsBottom[size_t(x - fx0)] =
            refine_row(bgr, x, edgeAt(bottom, x), nearBottom ? 6 * reach : reach, false, nearBottom ? 0 : 1,
                       nearBottom ? &foundBottom : nullptr);
        if (!foundTop)
            rowsTop[size_t(x - fx0)] = nan;
        if (!foundBottom)
            rowsBottom[size_t(x - fx0)] = nan;
    }
    // Seam: the gutter lies lowest, so the top edge dips to its lowest picture row there and the bottom
    // edge rises to its highest; the two tips are the seam's ends.
    bool vTop = false, vBottom = false;
    // The flanks are fitted over about a fiftieth of the spread's width (some 5 mm of paper).
    const int flankCols = int(span * factor / 50);
    cv::Point2f seamTop = gutter_tip(rowsTop, fx0, int(full(mEdge[0])), tipRadius, flankCols, true, vTop);
    cv::Point2f seamBottom =
        gutter_tip(rowsBottom, fx0, int(full(mEdge[1])), tipRadius, flankCols, false, vBottom);
    // Where neither edge dips into a gutter the extreme rows are noise: the gutter's shade tells the seam,
    // or there is no place to split the pages.
    std::optional<cv::Vec2d> shadeSeam;
    if (!vTop && !vBottom) {
        shadeSeam =
            seam_from_shade(grey, top, bottom, xL, xR, 0.5 * (coarseBorders[0][1] + coarseBorders[1][1]));
        if (!shadeSeam)
            MOCV_RAISE(MOCV_ERR_SEAM_NOT_FOUND,
                       "the book's gutter cannot be seen: neither page edge dips into it and no fold "
                       "shades the paper between the pages");
        // In full-resolution pixels.
        const double q = (*shadeSeam)[1], p = full((*shadeSeam)[0]) - 0.5 * (factor - 1) * q;
        shadeSeam = cv::Vec2d(p, q);
        for (cv::Point2f* end : {&seamTop, &seamBottom}) {
            const std::vector<float>& rows = end == &seamTop ? rowsTop : rowsBottom;
            double y = std::isfinite(end->y)
                           ? end->y
                           : (end == &seamTop ? full(top[size_t(m)]) : full(bottom[size_t(m)]));
            double x = p + q * y;
            for (int it = 0; it < 6; ++it) {
                const int i = std::clamp(int(std::lround(x)) - fx0, 0, int(rows.size()) - 1);
                if (std::isfinite(rows[size_t(i)]))
                    y = rows[size_t(i)];
                x = p + q * y;
            }
            *end = cv::Point2f(float(x), float(y));
        }
    }
    if (!std::isfinite(seamTop.y) || !std::isfinite(seamBottom.y))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "no gutter in the page edges");
    // Columns left without a step: straight between the nearest measured column and the tip.
    for (int e2 = 0; e2 < 2; ++e2) {
        std::vector<float>& rows = e2 == 0 ? rowsTop : rowsBottom;
        const cv::Point2f tip = e2 == 0 ? seamTop : seamBottom;
        const int n = int(rows.size());
        for (int i = 0; i < n; ++i) {
            if (std::isfinite(rows[size_t(i)]))
                continue;
            const double x = fx0 + i;
            const int dir = x < tip.x ? -1 : 1; // away from the tip
            int j = i;
            while (j >= 0 && j < n && !std::isfinite(rows[size_t(j)]))
                j += dir;
            if (j < 0 || j >= n) {
                rows[size_t(i)] = tip.y;
                continue;
            }
            const double xj = fx0 + j, f = std::abs(xj - tip.x) > 1e-6 ? (x - tip.x) / (xj - tip.x) : 0.0;
            rows[size_t(i)] = float(tip.y + std::clamp(f, 0.0, 1.0) * (rows[size_t(j)] - tip.y));
        }
    }

    // A light smoothing over five columns keeps pixel noise out of the arc length; it stops short of
    // the gutter's tips, which it would round off.
    for (int e2 = 0; e2 < 2; ++e2) {
        std::vector<float>& rows = e2 == 0 ? rowsTop : rowsBottom;
        const int tip = int(std::lround((e2 == 0 ? seamTop.x : seamBottom.x))) - fx0;
        std::vector<float> sm = rows;
        for (int i = 2; i + 2 < int(rows.size()); ++i)
            if (std::abs(i - tip) > 2)
                sm[size_t(i)] = (rows[size_t(i - 2)] + rows[size_t(i - 1)] + rows[size_t(i)] +
                                 rows[size_t(i + 1)] + rows[size_t(i + 2)]) /
                                5;
        rows.swap(sm);
    }
    const auto rowAt = [&](const std::vector<float>& rows, double x) {
        const double f = std::clamp(x - fx0, 0.0, double(rows.size() - 1));
        const auto i = size_t(f);
        const size_t j = std::min(i + 1, rows.size() - 1);
        return float(rows[i] + (f - double(i)) * (rows[j] - rows[i]));
    };
    // Corner: where a border line meets an edge, searched from the seam outwards, since beyond the
    // corner the outline runs along the border, not the edge.
    const auto corner = [&](const cv::Vec2d& line, const std::vector<float>& rows, float seamX, bool left) {
        const int dir = left ? -1 : 1;
        double prev = seamX, prevD = left ? seamX - (line[0] + line[1] * rowAt(rows, seamX))
                                          : (line[0] + line[1] * rowAt(rows, seamX)) - seamX;
        for (double x = seamX + dir; x >= fx0 && x <= fx1; x += dir) {
            const double bx = line[0] + line[1] * rowAt(rows, x);
            const double d = left ? x - bx : bx - x;
            if (d <= 0) {
                const double t = prevD - d > 1e-9 ? prevD / (prevD - d) : 0.0;
                const double cx = prev + dir * t;
                return cv::Point2f(float(cx), rowAt(rows, cx));
            }
            prev = x;
            prevD = d;
        }
        const double x = left ? fx0 : fx1;
        return cv::Point2f(float(x), rowAt(rows, x));
    };
    {
        // The seam is a ruling of the pages like the two borders: its ends lie on a line through the
        // borders' vanishing point. Two clear V tips stand as they are (the borders' slant is the less
        // exact measure); when only one is clear it fixes the seam and the other end follows, and when
        // neither is, the sharper one does.
        const double dq = borders[0][1] - borders[1][1];
        const auto slopeThrough = [&](const cv::Point2f& p) {
            if (std::abs(dq) < 1e-6)
                return 0.5 * (borders[0][1] + borders[1][1]);
            const double yv = (borders[1][0] - borders[0][0]) / dq, xv = borders[0][0] + borders[0][1] * yv;
            return std::abs(yv - p.y) > 1 ? (xv - p.x) / (yv - p.y) : 0.0;
        };
        const auto follow = [&](const cv::Point2f& from, const std::vector<float>& rows) {
            const double k = slopeThrough(from);
            double y = rowAt(rows, from.x);
            for (int it = 0; it < 8; ++it)
                y = rowAt(rows, from.x + (y - from.y) * k);
            return cv::Point2f(float(from.x + (y - from.y) * k), float(y));
        };
        const float sharpTop = tip_sharpness(rowsTop, fx0, seamTop.x, true);
        const float sharpBottom = tip_sharpness(rowsBottom, fx0, seamBottom.x, false);
        // Where a line x = p + q y (full resolution) meets an edge.
        const auto meet = [&](const cv::Vec2d& line, const std::vector<float>& rows, double y) {
            for (int it = 0; it < 8; ++it)
                y = rowAt(rows, line[0] + line[1] * y);
            return cv::Point2f(float(line[0] + line[1] * y), float(y));
        };
        if (shadeSeam) {
            // The shade's line meets the smoothed edges.
            seamTop = meet(*shadeSeam, rowsTop, seamTop.y);
            seamBottom = meet(*shadeSeam, rowsBottom, seamBottom.y);
        } else if (!(vTop && vBottom)) {
            // One clear V fixes one end of the seam; the other is where the gutter's shade leads from it,
            // and where no shade does, on the line through the borders' vanishing point.
            const bool fromTop = vTop != vBottom ? vTop : sharpTop >= sharpBottom;
            const cv::Point2f from = fromTop ? seamTop : seamBottom;
            const cv::Point2d reducedFrom((from.x + 0.5) / factor - 0.5, (from.y + 0.5) / factor - 0.5);
            const std::optional<cv::Vec2d> shade = seam_from_shade(
                grey, top, bottom, xL, xR, 0.5 * (coarseBorders[0][1] + coarseBorders[1][1]), &reducedFrom);
            const std::vector<float>& rows = fromTop ? rowsBottom : rowsTop;
            cv::Point2f& other = fromTop ? seamBottom : seamTop;
            const cv::Point2f byVanishing = follow(from, rows);
            cv::Point2f byShade = byVanishing;
            if (shade) {
                const double q = (*shade)[1];
                byShade = meet(cv::Vec2d(from.x - q * from.y, q), rows, other.y);
            }
            // The seam's end is the kink of that edge between them (both are rough where the V is
            // shallow): the column whose row stands out most from its neighbours' rows either side,
            // placed between columns by a parabola.
            const int k = std::max(6, tipRadius / 2), margin = std::max(4, tipRadius / 3);
            const int lo = std::max(k, int(std::floor(std::min(byVanishing.x, byShade.x))) - fx0 - margin);
            const int hi = std::min(int(rows.size()) - 1 - k,
                                    int(std::ceil(std::max(byVanishing.x, byShade.x))) - fx0 + margin);
            const float sign = fromTop ? -1.f : 1.f;
            const auto kink = [&](int i) {
                return sign * (rows[size_t(i)] - 0.5f * (rows[size_t(i - k)] + rows[size_t(i + k)]));
            };
            int best = -1;
            for (int i = lo; i <= hi; ++i)
                if (best < 0 || kink(i) > kink(best))
                    best = i;
            // A kink at the window's end lies beyond it: no kink between them.
            if (best <= lo || best >= hi) {
                other = byVanishing;
            } else {
                const double off = peak_offset(kink(best - 1), kink(best), kink(best + 1));
                other = cv::Point2f(float(fx0 + best + off), rowAt(rows, fx0 + best + off));
            }
        }
    }
    const cv::Point2f tl = corner(borders[0], rowsTop, seamTop.x, true),
                      bl = corner(borders[0], rowsBottom, seamBottom.x, true);
    const cv::Point2f tr = corner(borders[1], rowsTop, seamTop.x, false),
                      br = corner(borders[1], rowsBottom, seamBottom.x, false);
    if (!(tl.x < seamTop.x && seamTop.x < tr.x && bl.x < seamBottom.x && seamBottom.x < br.x))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "seam outside the pages");

    SpreadEdges e;
    e.seam = cv::Vec4f(seamTop.x, seamTop.y, seamBottom.x, seamBottom.y);
    e.outerLeft = cv::Vec4f(tl.x, tl.y, bl.x, bl.y);
    e.outerRight = cv::Vec4f(tr.x, tr.y, br.x, br.y);
    for (int side = 0; side < 2; ++side)
        for (int edge = 0; edge < 2; ++edge) {
            const std::vector<float>& rows = edge == 0 ? rowsTop : rowsBottom;
            const cv::Point2f a = side == 0 ? (edge == 0 ? tl : bl) : (edge == 0 ? seamTop : seamBottom);
            const cv::Point2f b = side == 0 ? (edge == 0 ? seamTop : seamBottom) : (edge == 0 ? tr : br);
            PointList& dense = e.curves[side][edge];
            dense.push_back(a);
            const int step = std::max(1, int(std::ceil((b.x - a.x + 1) / (kMaxCurvePoints - 2))));
            for (int x = int(std::floor(a.x)) + 1; x < b.x && dense.size() + 1 < size_t(kMaxCurvePoints);
                 x += step)
                dense.emplace_back(float(x), rows[size_t(x - fx0)]);
            dense.push_back(b);
            e.controls[side][edge] = controls_from(dense);
        }
    return e;
}

namespace {

// One row of in_channel_box for x in [from, n); returns whether any pixel is inside.
bool box_row(const uchar* p, uchar* m, int from, int n, const cv::Vec3b& lo, const cv::Vec3b& hi) {
    bool any = false;
    for (int x = from; x < n; ++x, p += 3) {
        const bool in = (p[0] >= lo[0]) & (p[0] <= hi[0]) & (p[1] >= lo[1]) & (p[1] <= hi[1]) &
                        (p[2] >= lo[2]) & (p[2] <= hi[2]);
        m[x] = in ? 255 : 0;
        any |= in;
    }
    return any;
}

#ifdef MOCV_BOX_WIDE
// Sixteen pixels at a time: their 48 bytes parted into the three channels by byte shuffles, each
// channel compared with its bounds as unsigned bytes (x >= lo where max(x, lo) is x, x <= hi where
// min(x, hi) is x). Returns the pixels done and whether any of them is inside.
struct BoxShuffles {
    alignas(16) uint8_t pick[3][3][16]; // [channel][which 16 bytes][lane]: the channel's bytes or none
    BoxShuffles() {
        for (int c = 0; c < 3; ++c)
            for (int s = 0; s < 3; ++s)
                for (int k = 0; k < 16; ++k) {
                    const int at = 3 * k + c;
                    pick[c][s][k] = at / 16 == s ? uint8_t(at % 16) : uint8_t(0x80);
                }
    }
};

__attribute__((target("avx2"))) int box_row_wide(const uchar* p, uchar* m, int n, const cv::Vec3b& lo,
                                                 const cv::Vec3b& hi, bool& any) {
    static const BoxShuffles shuffles;
    __m128i pick[3][3], low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        for (int s = 0; s < 3; ++s)
            pick[c][s] = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles.pick[c][s]));
        low[c] = _mm_set1_epi8(char(lo[c]));
        high[c] = _mm_set1_epi8(char(hi[c]));
    }
    __m128i seen = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= n; x += 16, p += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        __m128i in = _mm_set1_epi8(char(0xFF));
        for (int c = 0; c < 3; ++c) {
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, pick[c][0]), _mm_shuffle_epi8(b, pick[c][1])),
                                           _mm_shuffle_epi8(d, pick[c][2]));
            in = _mm_and_si128(in, _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low[c]), v),
                                                 _mm_cmpeq_epi8(_mm_min_epu8(v, high[c]), v)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), in);
        seen = _mm_or_si128(seen, in);
    }
    any = _mm_movemask_epi8(seen) != 0;
    return x;
}
#endif

// The conversion's fixed point: Y = (B 1868 + G 9617 + R 4899) / 2^14, Cr = 128 + (R - Y) 11682 / 2^14,
// Cb = 128 + (B - Y) 9241 / 2^14, each rounded to nearest and clamped to a byte.
constexpr int kYccShift = 14, kYccHalf = 1 << (kYccShift - 1), kYccMid = 128 << kYccShift;
constexpr int kYB = 1868, kYG = 9617, kYR = 4899, kCr = 11682, kCb = 9241;

inline uchar ycc_byte(int v) {
    return uchar(std::clamp(v, 0, 255));
}

// One row of ycc_in_box for x in [from, n); returns whether any pixel is inside.
bool ycc_box_row(const uchar* p, uchar* m, int from, int n, const cv::Vec3b& lo, const cv::Vec3b& hi) {
    bool any = false;
    for (int x = from; x < n; ++x, p += 3) {
        const int b = p[0], g = p[1], r = p[2];
        const int y = (b * kYB + g * kYG + r * kYR + kYccHalf) >> kYccShift;
        const uchar v[3] = {ycc_byte(y), ycc_byte(((r - y) * kCr + kYccMid + kYccHalf) >> kYccShift),
                            ycc_byte(((b - y) * kCb + kYccMid + kYccHalf) >> kYccShift)};
        const bool in = (v[0] >= lo[0]) & (v[0] <= hi[0]) & (v[1] >= lo[1]) & (v[1] <= hi[1]) &
                        (v[2] >= lo[2]) & (v[2] <= hi[2]);
        m[x] = in ? 255 : 0;
        any |= in;
    }
    return any;
}

#ifdef MOCV_BOX_WIDE
// Eight pixels at a time in 32-bit lanes, while 28 bytes of the row are left (the second half's load
// reads four bytes past the eighth pixel). Each channel is clamped to a byte and tested against its
// bounds. Returns the pixels done and whether any of them is inside.
__attribute__((target("avx2"))) int ycc_box_row_wide(const uchar* p, uchar* m, int n, const cv::Vec3b& lo,
                                                     const cv::Vec3b& hi, bool& any) {
    // B and G as the low words of two 16-bit pairs per pixel, R alone, B alone (bytes 3k, 3k + 1, 3k + 2
    // of each 128-bit half, which holds four pixels).
    const __m256i pickBG = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 0, -1, 1, -1,
                                            3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m256i pickR = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1,
                                           -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i pickB = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1,
                                           -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i wBG = _mm256_set1_epi32(kYB | (kYG << 16)), wR = _mm256_set1_epi32(kYR);
    const __m256i wCr = _mm256_set1_epi32(kCr), wCb = _mm256_set1_epi32(kCb);
    const __m256i half = _mm256_set1_epi32(kYccHalf), mid = _mm256_set1_epi32(kYccMid + kYccHalf);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    __m256i below[3], above[3];
    for (int c = 0; c < 3; ++c) {
        below[c] = _mm256_set1_epi32(int(lo[c]) - 1);
        above[c] = _mm256_set1_epi32(int(hi[c]) + 1);
    }
    __m256i seen = zero;
    int x = 0;
    for (; x + 10 <= n; x += 8, p += 24) {
        const __m256i px = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        const __m256i r = _mm256_shuffle_epi8(px, pickR), b = _mm256_shuffle_epi8(px, pickB);
        const __m256i y = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(px, pickBG), wBG),
                                              _mm256_madd_epi16(r, wR)),
                             half),
            kYccShift);
        // R - Y and B - Y lie within +-255: as 32-bit lanes their low words are the signed differences
        // and their high words the signs, which the zero high weight leaves out.
        const __m256i cr =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi32(r, y), wCr), mid), kYccShift);
        const __m256i cb =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi32(b, y), wCb), mid), kYccShift);
        const __m256i v[3] = {_mm256_min_epi32(_mm256_max_epi32(y, zero), top),
                              _mm256_min_epi32(_mm256_max_epi32(cr, zero), top),
                              _mm256_min_epi32(_mm256_max_epi32(cb, zero), top)};
        __m256i in = _mm256_cmpeq_epi32(zero, zero);
        for (int c = 0; c < 3; ++c)
            in = _mm256_and_si256(in, _mm256_and_si256(_mm256_cmpgt_epi32(v[c], below[c]),
                                                       _mm256_cmpgt_epi32(above[c], v[c])));
        seen = _mm256_or_si256(seen, in);
        // Pixels 0-3 in the low half, 4-7 in the high one, each mask a byte of its lane's first four.
        const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(in, in), zero);
        const int lowFour = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int highFour = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(m + x, &lowFour, 4);
        std::memcpy(m + x + 4, &highFour, 4);
    }
    any = !_mm256_testz_si256(seen, seen);
    return x;
}
#endif

} // namespace

bool in_channel_box(const cv::Mat& pixels, const cv::Vec3b& lo, const cv::Vec3b& hi, cv::Mat& mask) {
    CV_Assert(pixels.type() == CV_8UC3);
    mask.create(pixels.size(), CV_8U);
    bool any = false;
    for (int y = 0; y < pixels.rows; ++y) {
        const uchar* p = pixels.ptr<uchar>(y);
        uchar* m = mask.ptr<uchar>(y);
        int x = 0;
#ifdef MOCV_BOX_WIDE
        if (use_wide_rows()) {
            bool seen = false;
            x = box_row_wide(p, m, pixels.cols, lo, hi, seen);
            any |= seen;
        }
#endif
        any |= box_row(p + 3 * x, m, x, pixels.cols, lo, hi);
    }
    return any;
}

bool ycc_in_box(const cv::Mat& bgr, const cv::Vec3b& lo, const cv::Vec3b& hi, cv::Mat& mask) {
    CV_Assert(bgr.type() == CV_8UC3);
    mask.create(bgr.size(), CV_8U);
    // A band of a larger picture comes row by row from far apart in memory, which the processor's own
    // prefetch does not follow: its rows a few ahead are asked for.
    constexpr int kAhead = 4;
    bool any = false;
    for (int y = 0; y < bgr.rows; ++y) {
#if defined(__GNUC__)
        if (y + kAhead < bgr.rows) {
            const uchar* next = bgr.ptr<uchar>(y + kAhead);
            for (int b = 0; b < 3 * bgr.cols; b += 64)
                __builtin_prefetch(next + b);
        }
#endif
        const uchar* p = bgr.ptr<uchar>(y);
        uchar* m = mask.ptr<uchar>(y);
        int x = 0;
#ifdef MOCV_BOX_WIDE
        if (use_wide_rows()) {
            bool seen = false;
            x = ycc_box_row_wide(p, m, bgr.cols, lo, hi, seen);
            any |= seen;
        }
#endif
        any |= ycc_box_row(p + 3 * x, m, x, bgr.cols, lo, hi);
    }
    return any;
}

void remove_fingers(cv::Mat& page, bool outerIsLeft, int fingerMode) {
    if (page.channels() != 3 || page.cols < 32 || page.rows < 32)
        return;
    // Fingers hold the outer border and the outer corners: look in a band along the outer side.
    const int band = std::max(8, page.cols / 8);
    const cv::Rect roi(outerIsLeft ? 0 : page.cols - band, 0, band, page.rows);
    cv::Mat area = page(roi), hsv, skin;
    bool any = ycc_in_box(area, cv::Vec3b(30, 138, 77), cv::Vec3b(255, 180, 127), skin);
    if (fingerMode == 4) {
        cv::Mat coloured;
        cv::cvtColor(area, hsv, cv::COLOR_BGR2HSV);
        any |= in_channel_box(hsv, cv::Vec3b(0, 60, 40), cv::Vec3b(180, 255, 255), coloured);
        skin |= coloured;
    }
    // Nothing skin-coloured (or coloured) at all: nothing to open, label or fill.
    if (!any)
        return;
    cv::morphologyEx(skin, skin, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(skin, labels, stats, centroids, 8, CV_32S);
    cv::Mat fill = cv::Mat::zeros(skin.size(), CV_8U);
    const int outerCol = outerIsLeft ? 0 : band - 1;
    for (int i = 1; i < n; ++i) {
        const int l = stats.at<int>(i, cv::CC_STAT_LEFT), w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int area2 = stats.at<int>(i, cv::CC_STAT_AREA);
        // A finger comes in over the border: its blob touches the outer side and is not a speck.
        const bool touches = outerIsLeft ? l <= outerCol + 2 : l + w >= outerCol - 1;
        if (touches && area2 > band * 2)
            fill |= labels == i;
    }
    if (cv::countNonZero(fill) == 0)
        return;
    cv::dilate(fill, fill, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9)));
    const cv::Scalar paper = paper_colour(page);
    area.setTo(paper, fill);
}

std::vector<PageSurface> surfaces_from_edges(const SpreadEdges& edges, int halfPageSide,
                                             const ViewGeometry& view) {
    std::vector<int> sides;
    if (halfPageSide != 1)
        sides.push_back(0);
    if (halfPageSide != 2)
        sides.push_back(1);
    std::vector<PageSurface> pages(sides.size());
    run_side_by_side(int(sides.size()), [&](int i) {
        const int side = sides[size_t(i)];
        pages[size_t(i)] = surface_from_edges(edges.curves[side][0], edges.curves[side][1], view, side == 0);
    });
    return pages;
}

// The turn that straightens a page's text lines, measured on a small unrolled copy made from the
// reduced source: within the post-rotation's range when it is on, widened by the deskew the caller
// asks for (which would otherwise measure what is left on the full page and turn it a second time).
// A page no larger than the copy is measured on itself: it is unrolled unturned into `whole` (of the
// page's size), and `unrolled` tells that it was.
double page_turn(const cv::Mat& src, const FlattenAids& aids, const PageSurface& page, int exW, int exH,
                 bool postRotate, cv::Mat& whole, bool& unrolled) {
    unrolled = false;
    const double range = (postRotate ? kPostRotateMaxDegrees : 0.0) + std::max(0.0, aids.deskewMaxAngle);
    if (!(range > 0))
        return 0.0;
    const cv::Size full = unrolled_size(page, exW, exH);
    double scale = std::min(1.0, double(kPostRotateLongSide) / std::max(full.width, full.height));
    // The reduced source serves when it is as fine as the copy, or nearly and the copy made at its
    // resolution still shows the text lines large enough. Enlarged from a coarser one, strokes blur
    // and the ink is not found.
    const double reducedScale = aids.reduced.empty() ? 0.0 : double(aids.reduced.cols) / src.cols;
    const bool useReduced = reducedScale >= scale || (reducedScale >= kMinReducedShare * scale &&
                                                      reducedScale * std::max(full.width, full.height) >=
                                                          kMinReducedShare * kPostRotateLongSide);
    const cv::Mat& from = useReduced ? aids.reduced : src;
    if (useReduced)
        scale = std::min(scale, reducedScale);
    const cv::Size copy(std::max(1, int(full.width * scale)), std::max(1, int(full.height * scale)));
    // The copy is the page itself when it is made at the page's size from the source's own pixels.
    unrolled = scale == 1.0 && copy == full && whole.size() == full && whole.type() == src.type() &&
               from.data == src.data && from.size() == src.size() && from.step == src.step;
    cv::Mat small = unrolled ? whole : cv::Mat(copy, src.type());
    unroll_surface_into(from, page, exW, exH, small, scale, 0.0,
                        cv::Vec2d(double(from.cols) / src.cols, double(from.rows) / src.rows));
    const double skew = text_skew(small, range, true);
    return std::abs(skew) >= kMinTurnDegrees ? skew : 0.0;
}

cv::Mat flatten_surfaces(const cv::Mat& src, const std::vector<PageSurface>& given, _DewarpParams& params,
                         const FlattenAids& aids) {
    const bool turn = cfg::get_bool("_dewarp_post_rotate_inner_b_", true);
    std::vector<PageSurface> widened;
    if (given.size() == 2) {
        // The two pages of a book are one size. Pages of one height but of widths this far apart had
        // part of the narrower one hidden: print as dark as the mat that runs to its outer border takes
        // that border inside the print. A found outline of which most was seen is continued to the
        // other page's width; otherwise no page may be made from it.
        const double w0 = given[0].arc.back(), w1 = given[1].arc.back();
        const double h0 = given[0].length, h1 = given[1].length;
        if (std::abs(h0 - h1) > kPageSizeTolerance * std::max(h0, h1))
            MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND,
                       "the pages found differ in height: the outline found is not the book's");
        if (std::abs(w0 - w1) > kPageSizeTolerance * std::max(w0, w1)) {
            if (!aids.outlineFound)
                MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND,
                           "the pages given differ in width: the edges do not outline one book");
            if (std::min(w0, w1) < kLeastSeenShare * std::max(w0, w1))
                MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND,
                           "too little of one page's outline can be seen: the pages found differ in width");
            widened = given;
            widen_surface(widened[w0 < w1 ? 0 : 1], std::max(w0, w1));
        }
    }
    const std::vector<PageSurface>& surfaces = widened.empty() ? given : widened;
    std::vector<cv::Size> sizes;
    int W = 0, H = 0;
    for (const auto& s : surfaces) {
        sizes.push_back(unrolled_size(s, params.nExW, params.nExH));
        W += sizes.back().width;
        H = std::max(H, sizes.back().height);
    }
    // The pages are unrolled straight into the joined picture, side by side, centred in height.
    cv::Mat out;
    out.allocator = picture_allocator();
    out.create(H, W, src.type());
    std::vector<cv::Rect> rois;
    for (size_t i = 0, x = 0; i < surfaces.size(); x += size_t(sizes[i].width), ++i)
        rois.emplace_back(int(x), (H - sizes[i].height) / 2, sizes[i].width, sizes[i].height);
    // The pages' turns are measured side by side: each measure is mostly one thread's work. A page
    // measured on itself and left unturned is already in place.
    std::vector<double> skews(surfaces.size(), 0.0);
    std::vector<char> inPlace(surfaces.size(), 0);
    run_side_by_side(int(surfaces.size()), [&](int i) {
        cv::Mat page = out(rois[size_t(i)]);
        bool unrolled = false;
        skews[size_t(i)] =
            page_turn(src, aids, surfaces[size_t(i)], params.nExW, params.nExH, turn, page, unrolled);
        inPlace[size_t(i)] = unrolled && skews[size_t(i)] == 0.0;
    });
    for (size_t i = 0; i < surfaces.size(); ++i) {
        cv::Mat page = out(rois[i]);
        if (!inPlace[i])
            unroll_surface_into(src, surfaces[i], params.nExW, params.nExH, page, 1.0, skews[i]);
        if (params.nFingerMode == 1 || params.nFingerMode == 4)
            remove_fingers(page, surfaces[i].outerIsLeft, params.nFingerMode);
    }
    if (surfaces.size() == 2 && sizes[0].height != sizes[1].height) {
        // The shorter page is padded with its paper colour.
        const size_t shortIdx = sizes[0].height < sizes[1].height ? 0 : 1;
        const int x0 = shortIdx == 0 ? 0 : sizes[0].width;
        const cv::Rect roi(x0, (H - sizes[shortIdx].height) / 2, sizes[shortIdx].width,
                           sizes[shortIdx].height);
        const cv::Scalar paper = paper_colour(out(roi));
        out(cv::Rect(x0, 0, sizes[shortIdx].width, roi.y)).setTo(paper);
        out(cv::Rect(x0, roi.y + roi.height, sizes[shortIdx].width, H - roi.y - roi.height)).setTo(paper);
    }
    // A lone page: the whole result is that page; the split column is its width when it is the left one.
    params.nSplitCol = surfaces.size() == 2 ? sizes[0].width : (params.nHalfPageSide == 2 ? out.cols : 0);
    return out;
}

cv::Mat dewarp_from_edges(const cv::Mat& src, const SpreadEdges& edges, _DewarpParams& params,
                          const FlattenAids& aids) {
    ViewGeometry view = ViewGeometry::for_picture(src.size());
    // Without a calibration the reference head is corrected by what the outline shows of the mat.
    if (!view.calibrated) {
        std::vector<std::array<PointList, 2>> outlines;
        for (int side = 0; side < 2; ++side)
            if ((side == 0 && params.nHalfPageSide != 1) || (side == 1 && params.nHalfPageSide != 2))
                outlines.push_back({edges.curves[side][0], edges.curves[side][1]});
        view = view_from_outline(view, outlines);
    }
    return flatten_surfaces(src, surfaces_from_edges(edges, params.nHalfPageSide, view), params, aids);
}

} // namespace detail

void dewarp_by_edge_a3(const cv::Mat& src, cv::Mat& result, _DewarpParams& params, float deskewMaxAngle) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    detail::FlattenAids aids;
    aids.deskewMaxAngle = deskewMaxAngle;
    aids.outlineFound = true;
    const detail::SpreadEdges edges = detail::detect_spread_edges(bgr, &aids.reduced);
    result = detail::dewarp_from_edges(bgr, edges, params, aids);
}

void edge_info_extract(const cv::Mat& img, DewarpInfoExtractParamsCV& extract) {
    const cv::Mat bgr = detail::as_bgr(img, __func__);
    const detail::SpreadEdges e = detail::detect_spread_edges(bgr);
    for (int i = 0; i < 4; ++i) {
        extract.fSeam[i] = e.seam[i];
        extract.fLineA[i] = e.outerLeft[i];
        extract.fLineB[i] = e.outerRight[i];
    }
    extract.leftGroup = {e.controls[0][0], e.controls[0][1]};
    extract.rightGroup = {e.controls[1][0], e.controls[1][1]};
    extract.leftCurves = {e.curves[0][0], e.curves[0][1]};
    extract.rightCurves = {e.curves[1][0], e.curves[1][1]};
}

void dewarp_by_egde_info(const cv::Mat& src, cv::Mat& result, _DewarpParams& params,
                         const std::vector<cv::Vec4f>& lines, const PointGroup& leftCtrl,
                         const PointGroup& rightCtrl, const PointGroup& leftCurves,
                         const PointGroup& rightCurves) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    detail::SpreadEdges e;
    // A missing dense curve is rebuilt from its control points.
    const auto curveOf = [](const PointGroup& curves, const PointGroup& ctrl, size_t i) {
        if (i < curves.size() && curves[i].size() >= 2)
            return curves[i];
        PointList dense;
        if (i < ctrl.size() && ctrl[i].size() >= 2)
            poly_curve_fitting(ctrl[i], dense, 21);
        return dense;
    };
    for (size_t k = 0; k < 2; ++k) {
        e.curves[0][k] = curveOf(leftCurves, leftCtrl, k);
        e.curves[1][k] = curveOf(rightCurves, rightCtrl, k);
    }
    const bool wantLeft = params.nHalfPageSide != 1, wantRight = params.nHalfPageSide != 2;
    if ((wantLeft && (e.curves[0][0].size() < 2 || e.curves[0][1].size() < 2)) ||
        (wantRight && (e.curves[1][0].size() < 2 || e.curves[1][1].size() < 2)))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "an edge has fewer than two points");
    // Given border and seam lines cut the curves: each page's edges end on its outer border and the seam.
    const auto lineX = [](const cv::Vec4f& l, float y) {
        const float dy = l[3] - l[1];
        return std::abs(dy) < 1e-3f ? 0.5f * (l[0] + l[2]) : l[0] + (y - l[1]) / dy * (l[2] - l[0]);
    };
    const auto given = [&](size_t i) { return lines.size() > i && cv::norm(lines[i]) > 0; };
    const auto clip = [&](PointList& c, const cv::Vec4f* from, const cv::Vec4f* to) {
        PointList kept;
        for (const auto& p : c)
            if ((!from || p.x >= lineX(*from, p.y)) && (!to || p.x <= lineX(*to, p.y)))
                kept.push_back(p);
        if (kept.size() >= 8)
            c.swap(kept);
    };
    for (size_t k = 0; k < 2; ++k) {
        clip(e.curves[0][k], given(0) ? &lines[0] : nullptr, given(1) ? &lines[1] : nullptr);
        clip(e.curves[1][k], given(1) ? &lines[1] : nullptr, given(2) ? &lines[2] : nullptr);
    }
    result = detail::dewarp_from_edges(bgr, e, params);
}

} // namespace mocv
