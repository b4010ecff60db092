// The colour filters. Each estimates the paper's brightness field on a reduced copy, then makes one pass
// over the full picture that divides by the field and applies the filter's tone curve.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"
#include "vision/PictureBuffers.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mocv {
namespace {

// Strength levels arrive as the pipe sends them; outside 1..5 they are clamped, 0 means the default 3.
int level_of(const _ColorFilterParams& p, const char* name) {
    int l = p.nLevel != 0 ? p.nLevel : cfg::get_int(name, 3);
    if (l == 0)
        l = 3;
    return std::clamp(l, 1, 5);
}

// An empty working picture: its buffer, once made, is kept for the next page's, not faulted in afresh.
cv::Mat working() {
    cv::Mat m;
    m.allocator = scratch_allocator();
    return m;
}

// Paper brightness at reduced size (float, > 0), and the paper colour.
struct Background {
    cv::Mat field; // CV_32F
    cv::Vec3f paper;
    float paperY = 255;
};

// Running sums of the weighted pixel values B * 1868 + G * 9617 + R * 4899 (16-bit luminance times 256):
// run[x + 1] - run[b] is the sum over pixels b..x. The sums wrap at 32 bits, their differences over a
// block do not.
void luma_run_portable(const uchar* p, uint32_t* run, int from, int n) {
    uint32_t s = run[from];
    for (int x = from; x < n; ++x) {
        s += uint32_t(p[3 * x] * 1868 + p[3 * x + 1] * 9617 + p[3 * x + 2] * 4899);
        run[x + 1] = s;
    }
}
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) int luma_run_wide(const uchar* p, uint32_t* run, int n, const uchar* next);
#endif

// One row of the half-size grey picture from two picture rows: each 2 x 2 block averaged by channel
// with the rounding of an area halving, then turned grey with the colour conversion's weights and
// rounding, so that the bytes are those of the two steps.
void half_grey_row_portable(const uchar* r0, const uchar* r1, uchar* out, int from, int n) {
    for (int x = from; x < n; ++x) {
        const uchar* a = r0 + 6 * x;
        const uchar* b = r1 + 6 * x;
        int c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = (a[k] + a[k + 3] + b[k] + b[k + 3] + 2) >> 2;
        out[x] = uchar((c[0] * 3735 + c[1] * 19235 + c[2] * 9798 + (1 << 14)) >> 15);
    }
}
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) int half_grey_row_wide(const uchar* r0, const uchar* r1, uchar* out, int n);
#endif

// Block means of the luminance, reading every fourth row of each block: the paper's light varies
// slowly, so a quarter of the rows give the same field at a fraction of the memory traffic. Each row adds
// its block sums divided by 256, so the result does not depend on how the sums are formed.
cv::Mat block_luma(const cv::Mat& bgr, int factor, bool parallel) {
    const int sw = std::max(1, bgr.cols / factor), sh = std::max(1, bgr.rows / factor);
    // A picture narrower than one block has one block of all its columns.
    const int used = std::min(bgr.cols, sw * factor);
    cv::Mat out(sh, sw, CV_8U);
#if defined(__GNUC__) && defined(__x86_64__)
    const bool wide = detail::use_wide_rows();
#endif
    auto body = [&](const cv::Range& r) {
        // Locals, so that the sums' stores need not reload them.
        const int f = factor, last = used, blocks = sw;
        std::vector<int> acc(static_cast<size_t>(sw));
        std::vector<uint32_t> run(static_cast<size_t>(used) + 1);
        for (int by = r.start; by < r.end; ++by) {
            std::fill(acc.begin(), acc.end(), 0);
            int rows = 0;
            const int yEnd = std::min(bgr.rows, (by + 1) * factor);
            for (int y = by * factor; y < yEnd; y += 4, ++rows) {
                const uchar* p = bgr.ptr<uchar>(y);
                // The row read after this one, for the prefetches.
                const int yn = y + 4 < yEnd ? y + 4 : (by + 1 < r.end ? (by + 1) * factor : -1);
                run[0] = 0;
                int x = 0;
#if defined(__GNUC__) && defined(__x86_64__)
                if (wide)
                    x = luma_run_wide(p, run.data(), used, yn >= 0 ? bgr.ptr<uchar>(yn) : nullptr);
#endif
                luma_run_portable(p, run.data(), x, used);
                const uint32_t* v = run.data();
                int* a = acc.data();
                for (int bx = 0, b = 0; bx < blocks; ++bx, b += f)
                    a[bx] += int(v[std::min(b + f, last)] - v[b]) >> 8;
            }
            // Rounded block means: the quotient by multiplication with 2^32 / div, which is exact or one
            // short, then corrected.
            const uint32_t div = uint32_t(std::max(1, rows * factor) * 64);
            const uint64_t inverse = (uint64_t(1) << 32) / div;
            uchar* o = out.ptr<uchar>(by);
            for (int bx = 0; bx < blocks; ++bx) {
                const uint32_t n = uint32_t(acc[size_t(bx)]) + div / 2;
                uint32_t q = uint32_t((uint64_t(n) * inverse) >> 32);
                q += n - q * div >= div ? 1 : 0;
                o[bx] = cv::saturate_cast<uchar>(int(q));
            }
        }
    };
    if (parallel)
        cv::parallel_for_(cv::Range(0, sh), body, std::max(1, sh / 16));
    else
        body(cv::Range(0, sh));
    return out;
}

inline int luma_of(const uchar* p) {
    return (p[0] * 29 + p[1] * 150 + p[2] * 77 + 128) >> 8;
}

// The width of the print's strokes in pixels, from dark runs along a few rows and columns: a run is
// dark where the luminance lies below 80 % of the brightest within a window of 1 % of the long side.
// Pages without enough print get the width of body text at the page's size.
double stroke_width(const cv::Mat& bgr) {
    const int longSide = std::max(bgr.cols, bgr.rows);
    const int reach = std::max(4, longSide / 100);
    std::vector<int> runs;
    std::vector<uchar> top;
    auto measure = [&](const cv::Mat& line) {
        top.resize(size_t(line.cols));
        detail::window_max(line.ptr<uchar>(), top.data(), line.cols, reach);
        const uchar* l = line.ptr<uchar>();
        const uchar* t = top.data();
        int run = 0;
        for (int x = 0; x <= line.cols; ++x) {
            if (x < line.cols && t[x] >= 40 && l[x] * 10 < t[x] * 8) {
                ++run;
                continue;
            }
            if (run > 0 && run <= reach)
                runs.push_back(run);
            run = 0;
        }
    };
    cv::Mat row(1, bgr.cols, CV_8U);
    const int rowStep = std::max(1, bgr.rows / 40);
    for (int y = rowStep / 2; y < bgr.rows; y += rowStep) {
        const uchar* p = bgr.ptr<uchar>(y);
        uchar* l = row.ptr<uchar>();
        for (int x = 0; x < bgr.cols; ++x)
            l[x] = uchar(luma_of(p + 3 * x));
        measure(row);
    }
    // The columns are gathered row by row, fetching the pixels a few rows ahead: the page is far larger
    // than the caches, and one column walked down alone waits on memory at every pixel.
    const int columnStep = std::max(1, bgr.cols / 40);
    std::vector<int> xs;
    for (int x = columnStep / 2; x < bgr.cols; x += columnStep)
        xs.push_back(3 * x);
    cv::Mat columns(int(xs.size()), bgr.rows, CV_8U);
    const size_t lineStep = columns.step;
    constexpr int kAhead = 16;
    for (int y = 0; y < bgr.rows; ++y) {
        const uchar* p = bgr.ptr<uchar>(y);
        if (y + kAhead < bgr.rows) {
            const uchar* ahead = bgr.ptr<uchar>(y + kAhead);
            for (size_t i = 0; i < xs.size(); ++i)
                __builtin_prefetch(ahead + xs[i]);
        }
        uchar* l = columns.data + y;
        for (size_t i = 0; i < xs.size(); ++i)
            l[i * lineStep] = uchar(luma_of(p + xs[i]));
    }
    for (int i = 0; i < columns.rows; ++i) {
        cv::Mat column = columns.row(i);
        measure(column);
    }
    if (runs.size() < 200)
        return std::max(1.0, longSide / 700.0);
    std::nth_element(runs.begin(), runs.begin() + long(runs.size() / 2), runs.end());
    return std::max(1, runs[runs.size() / 2]);
}

} // namespace

namespace {
template <bool Max>
void window_run(const uchar* in, uchar* out, int m, int w, int unit, std::vector<uchar>& a,
                std::vector<uchar>& b, bool wide, size_t outStep);
} // namespace

void detail::window_max(const uchar* in, uchar* out, int n, int reach) {
    if (n <= 0)
        return;
    reach = std::max(0, reach);
    // Zeros beside the line's ends leave each window's maximum that of the values inside it; the
    // windows of a padded line are a few passes over whole rows of bytes.
    static thread_local std::vector<uchar> line, a, b;
    line.assign(size_t(n) + 2 * size_t(reach), 0);
    std::copy_n(in, n, line.data() + reach);
    const bool wide = detail::use_wide_rows();
    window_run<true>(line.data(), out, n, 2 * reach + 1, 1, a, b, wide, 0);
}

namespace {

// One pass of window_run: next[i] = the larger (Max) or smaller of c[i] and c[i + off], over n bytes;
// the 256-bit copy takes 32 bytes per step.
#define MOCV_PICK_PASS(attributes, suffix)                                                                   \
    template <bool Max>                                                                                      \
    attributes void pick_pass##suffix(const uchar* __restrict c, size_t off, uchar* __restrict next,         \
                                      size_t n) {                                                            \
        for (size_t i = 0; i < n; ++i)                                                                       \
            next[i] = Max ? std::max(c[i], c[i + off]) : std::min(c[i], c[i + off]);                         \
    }
MOCV_PICK_PASS(, )
#if defined(__GNUC__) && defined(__x86_64__)
MOCV_PICK_PASS(__attribute__((target("avx2"))), _wide)
#endif
#undef MOCV_PICK_PASS

// Over m items of `unit` bytes (in holds m + w - 1 items): out item i is the largest (Max) or smallest
// of items i .. i + w - 1, byte by byte. A window of w items is two windows of the largest power of two
// p <= w, at i and at i + w - p, and those come from windows of half their length: a few passes
// over all bytes, whatever w. With outStep set, out item i is written at out + i * outStep (rows of a
// picture), else the items follow one another.
template <bool Max>
void window_run(const uchar* in, uchar* out, int m, int w, int unit, std::vector<uchar>& a,
                std::vector<uchar>& b, bool wide, size_t outStep) {
    auto pass = &pick_pass<Max>;
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide)
        pass = &pick_pass_wide<Max>;
#else
    (void)wide;
#endif
    const size_t u = size_t(unit);
    a.resize(size_t(m + w) * u);
    b.resize(a.size());
    uchar* bufs[2] = {a.data(), b.data()};
    const uchar* cur = in;
    int len = m + w - 1, p = 1, k = 0;
    while (2 * p <= w) {
        uchar* next = bufs[k];
        k ^= 1;
        pass(cur, size_t(p) * u, next, size_t(len - p) * u);
        cur = next;
        len -= p;
        p *= 2;
    }
    const size_t off = size_t(w - p) * u;
    if (outStep == 0) {
        pass(cur, off, out, size_t(m) * u);
        return;
    }
    for (int j = 0; j < m; ++j)
        pass(cur + size_t(j) * u, off, out + size_t(j) * outStep, u);
}

// The dilation (Max) or erosion of src by a square of 2 * reach + 1, windows clipped by the border
// taking what lies inside: along each row, then down strips of columns small enough for the caches.
template <bool Max> void square_morph(const cv::Mat& src, cv::Mat& dst, int reach) {
    const int W = src.cols, H = src.rows, w = 2 * reach + 1;
    const uchar pad = Max ? 0 : 255;
    cv::Mat rows = working();
    rows.create(H, W, CV_8U);
    // The line and strip buffers are kept per thread from page to page.
    static thread_local std::vector<uchar> line, a, b, strip;
    const bool wide = detail::use_wide_rows();
    line.assign(size_t(W + 2 * reach), pad);
    for (int y = 0; y < H; ++y) {
        std::copy_n(src.ptr<uchar>(y), W, line.data() + reach);
        window_run<Max>(line.data(), rows.ptr<uchar>(y), W, w, 1, a, b, wide, 0);
    }
    dst.create(H, W, CV_8U);
    constexpr int kStrip = 128;
    for (int x0 = 0; x0 < W; x0 += kStrip) {
        const int sw = std::min(kStrip, W - x0);
        // The strip's rows between `reach` rows of padding above and below; whole strips are copied
        // with a length the compiler knows.
        const size_t swz = size_t(sw), lead = size_t(reach) * swz;
        strip.resize(size_t(H + 2 * reach) * swz);
        std::fill_n(strip.data(), lead, pad);
        std::fill_n(strip.data() + lead + size_t(H) * swz, lead, pad);
        uchar* in = strip.data() + lead;
        if (sw == kStrip) {
            for (int y = 0; y < H; ++y)
                std::memcpy(in + size_t(y) * kStrip, rows.ptr<uchar>(y) + x0, kStrip);
        } else {
            for (int y = 0; y < H; ++y)
                std::memcpy(in + size_t(y) * swz, rows.ptr<uchar>(y) + x0, swz);
        }
        window_run<Max>(strip.data(), dst.ptr<uchar>() + x0, H, w, sw, a, b, wide, dst.step);
    }
}

} // namespace

void detail::square_close(const cv::Mat& grey, cv::Mat& out, int reach) {
    CV_Assert(grey.type() == CV_8U && reach >= 0 && grey.data != out.data);
    cv::Mat dilated = working();
    square_morph<true>(grey, dilated, reach);
    square_morph<false>(dilated, out, reach);
}

void detail::square_open(const cv::Mat& mask, cv::Mat& out, int reach) {
    CV_Assert(mask.type() == CV_8U && reach >= 0 && mask.data != out.data);
    cv::Mat eroded = working();
    square_morph<false>(mask, eroded, reach);
    square_morph<true>(eroded, out, reach);
}

namespace {

// Half-size pictures of the background estimate, kept from page to page.
struct Scratch {
    cv::Mat grey, top, scaled, mask, print, use;
};
Scratch& scratch() {
    static thread_local Scratch s;
    return s;
}

} // namespace

namespace {

#if defined(__GNUC__) && defined(__x86_64__)
// The column sums of a run of n rows, 32 columns per step: rg[x] = the sum of gr[k][x] & ur[k][x] and
// ru[x] = the sum of ur[k][x] (with Two unset rg[x] = the sum of gr[k][x]), held in registers over the
// rows. Returns the first column left to the caller.
template <bool Two>
__attribute__((target("avx2"))) int column_sums_wide(const uchar* const* gr, const uchar* const* ur, int n,
                                                     int width, uint16_t* rg, uint16_t* ru) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i gl = _mm256_setzero_si256(), gh = gl, ul = gl, uh = gl;
        for (int k = 0; k < n; ++k) {
            __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gr[k] + x));
            if constexpr (Two) {
                const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ur[k] + x));
                g = _mm256_and_si256(g, u);
                ul = _mm256_add_epi16(ul, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(u)));
                uh = _mm256_add_epi16(uh, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(u, 1)));
            }
            gl = _mm256_add_epi16(gl, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(g)));
            gh = _mm256_add_epi16(gh, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(g, 1)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rg + x), gl);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rg + x + 16), gh);
        if constexpr (Two) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(ru + x), ul);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(ru + x + 16), uh);
        }
    }
    return x;
}
#endif

// masked_block_means, and with Two unset the block means of grey alone (use is then grey, and grey & grey
// is grey): meanUse is left alone and only grey is read.
template <bool Two>
void block_means(const cv::Mat& grey, const cv::Mat& use, int factor, cv::Mat& meanGrey, cv::Mat& meanUse) {
    const int sw = std::max(1, grey.cols / factor), sh = std::max(1, grey.rows / factor);
    const cv::Rect whole(0, 0, std::min(grey.cols, sw * factor), std::min(grey.rows, sh * factor));
    if (factor == 2 && whole.width == 2 * sw && whole.height == 2 * sh) {
        // Halving: each mean is OpenCV's (a + b + c + d + 2) >> 2 of the 2 x 2 block, of grey & use and
        // of use, in one pass over both pictures that writes no masked copy.
        meanGrey.create(sh, sw, CV_8U);
        if constexpr (Two)
            meanUse.create(sh, sw, CV_8U);
        cv::parallel_for_(cv::Range(0, sh), [&](const cv::Range& r) {
            for (int by = r.start; by < r.end; ++by) {
                const uchar* g0 = grey.ptr<uchar>(2 * by);
                const uchar* g1 = grey.ptr<uchar>(2 * by + 1);
                const uchar* u0 = use.ptr<uchar>(2 * by);
                const uchar* u1 = use.ptr<uchar>(2 * by + 1);
                uchar* mg = meanGrey.ptr<uchar>(by);
                uchar* mu = Two ? meanUse.ptr<uchar>(by) : nullptr;
                int bx = 0;
#if CV_SIMD128
                const cv::v_uint16x8 two = cv::v_setall_u16(2);
                // The four pixels' sum of 16 blocks from two rows of 32 bytes: even and odd columns apart.
                const auto halve16 = [&](const cv::v_uint8x16& e0, const cv::v_uint8x16& o0,
                                         const cv::v_uint8x16& e1, const cv::v_uint8x16& o1) {
                    cv::v_uint16x8 a0, a1, b0, b1, c0, c1, d0, d1;
                    cv::v_expand(e0, a0, a1);
                    cv::v_expand(o0, b0, b1);
                    cv::v_expand(e1, c0, c1);
                    cv::v_expand(o1, d0, d1);
                    return cv::v_pack(cv::v_shr<2>(a0 + b0 + c0 + d0 + two),
                                      cv::v_shr<2>(a1 + b1 + c1 + d1 + two));
                };
                for (; bx + 16 <= sw; bx += 16) {
                    cv::v_uint8x16 ge0, go0, ge1, go1;
                    cv::v_load_deinterleave(g0 + 2 * bx, ge0, go0);
                    cv::v_load_deinterleave(g1 + 2 * bx, ge1, go1);
                    if constexpr (Two) {
                        cv::v_uint8x16 ue0, uo0, ue1, uo1;
                        cv::v_load_deinterleave(u0 + 2 * bx, ue0, uo0);
                        cv::v_load_deinterleave(u1 + 2 * bx, ue1, uo1);
                        cv::v_store(mg + bx, halve16(ge0 & ue0, go0 & uo0, ge1 & ue1, go1 & uo1));
                        cv::v_store(mu + bx, halve16(ue0, uo0, ue1, uo1));
                    } else {
                        cv::v_store(mg + bx, halve16(ge0, go0, ge1, go1));
                    }
                }
#endif
                for (; bx < sw; ++bx) {
                    const int x = 2 * bx;
                    if constexpr (Two) {
                        mg[bx] = uchar(((g0[x] & u0[x]) + (g0[x + 1] & u0[x + 1]) + (g1[x] & u1[x]) +
                                        (g1[x + 1] & u1[x + 1]) + 2) >>
                                       2);
                        mu[bx] = uchar((u0[x] + u0[x + 1] + u1[x] + u1[x + 1] + 2) >> 2);
                    } else {
                        mg[bx] = uchar((g0[x] + g0[x + 1] + g1[x] + g1[x + 1] + 2) >> 2);
                    }
                }
            }
        });
        return;
    }
    if (factor == 2 || whole.width != sw * factor || whole.height != sh * factor) {
        // A picture narrower or lower than one block is averaged over what it has: that stays with
        // the resize.
        if constexpr (Two) {
            cv::Mat masked = working();
            cv::bitwise_and(grey(whole), use(whole), masked);
            cv::resize(masked, meanGrey, cv::Size(sw, sh), 0, 0, cv::INTER_AREA);
            cv::resize(use(whole), meanUse, cv::Size(sw, sh), 0, 0, cv::INTER_AREA);
        } else {
            cv::resize(grey(whole), meanGrey, cv::Size(sw, sh), 0, 0, cv::INTER_AREA);
        }
        return;
    }
    // Whole blocks of an integer factor: the means as cv::resize INTER_AREA forms them (the block's sum
    // times the float reciprocal of its area, rounded to nearest), from column sums over each band of
    // block rows, in one pass over both pictures instead of a masked copy and two resizes.
    meanGrey.create(sh, sw, CV_8U);
    if constexpr (Two)
        meanUse.create(sh, sw, CV_8U);
    const float scale = 1.f / float(factor * factor);
    // A column's sum over up to 257 rows fits 16 bits: the rows of a band are added in such runs.
    constexpr int kRun = 257;
#if defined(__GNUC__) && defined(__x86_64__)
    const bool wide = detail::use_wide_rows();
#endif
    cv::parallel_for_(cv::Range(0, sh), [&](const cv::Range& r) {
        const size_t width = size_t(whole.width);
        std::vector<uint32_t> columnGrey(width), columnUse(Two ? width : 0);
        std::vector<uint16_t> runGrey(width), runUse(Two ? width : 0);
        uint32_t* cg = columnGrey.data();
        uint32_t* cu = columnUse.data();
        uint16_t* rg = runGrey.data();
        uint16_t* ru = runUse.data();
        std::vector<const uchar*> gRows(size_t(std::min(factor, kRun))), uRows(gRows.size());
        // The column sums over rows y0 .. y0 + n - 1 (n <= kRun) into rg and ru: each group of columns is
        // summed over the rows in registers and stored once.
        auto run_sums = [&](int y0, int n) {
            for (int k = 0; k < n; ++k) {
                gRows[size_t(k)] = grey.ptr<uchar>(y0 + k);
                uRows[size_t(k)] = use.ptr<uchar>(y0 + k);
            }
            const uchar* const* gr = gRows.data();
            const uchar* const* ur = uRows.data();
            int x = 0;
#if defined(__GNUC__) && defined(__x86_64__)
            if (wide)
                x = column_sums_wide<Two>(gr, ur, n, whole.width, rg, ru);
#endif
#if CV_SIMD128
            for (; x + 16 <= whole.width; x += 16) {
                cv::v_uint16x8 gl = cv::v_setzero_u16(), gh = gl, ul = gl, uh = gl;
                for (int k = 0; k < n; ++k) {
                    cv::v_uint16x8 a, b;
                    if constexpr (Two) {
                        const cv::v_uint8x16 uv = cv::v_load(ur[k] + x);
                        cv::v_expand(cv::v_load(gr[k] + x) & uv, a, b);
                        gl += a;
                        gh += b;
                        cv::v_expand(uv, a, b);
                        ul += a;
                        uh += b;
                    } else {
                        cv::v_expand(cv::v_load(gr[k] + x), a, b);
                        gl += a;
                        gh += b;
                    }
                }
                cv::v_store(rg + x, gl);
                cv::v_store(rg + x + 8, gh);
                if constexpr (Two) {
                    cv::v_store(ru + x, ul);
                    cv::v_store(ru + x + 8, uh);
                }
            }
#endif
            for (; x < whole.width; ++x) {
                unsigned sg = 0, su = 0;
                for (int k = 0; k < n; ++k) {
                    sg += unsigned(gr[k][x] & ur[k][x]);
                    su += ur[k][x];
                }
                rg[x] = uint16_t(sg);
                if constexpr (Two)
                    ru[x] = uint16_t(su);
            }
        };
        // A band's block means from its column sums (16-bit for one run, 32-bit over several).
        const auto block_row = [&](int by, const auto* g, const auto* u) {
            uchar* mg = meanGrey.ptr<uchar>(by);
            uchar* mu = Two ? meanUse.ptr<uchar>(by) : nullptr;
            for (int bx = 0; bx < sw; ++bx) {
                uint32_t sg = 0, su = 0;
                for (int x = bx * factor; x < (bx + 1) * factor; ++x) {
                    sg += g[x];
                    if constexpr (Two)
                        su += u[x];
                }
                mg[bx] = cv::saturate_cast<uchar>(float(sg) * scale);
                if constexpr (Two)
                    mu[bx] = cv::saturate_cast<uchar>(float(su) * scale);
            }
        };
        for (int by = r.start; by < r.end; ++by) {
            if (factor <= kRun) {
                // One run covers the band: the block sums come straight from the 16-bit column sums.
                run_sums(by * factor, factor);
                block_row(by, rg, ru);
                continue;
            }
            std::fill(columnGrey.begin(), columnGrey.end(), 0u);
            std::fill(columnUse.begin(), columnUse.end(), 0u);
            for (int y0 = by * factor; y0 < (by + 1) * factor; y0 += kRun) {
                run_sums(y0, std::min((by + 1) * factor, y0 + kRun) - y0);
                for (size_t x = 0; x < width; ++x) {
                    cg[x] += rg[x];
                    if constexpr (Two)
                        cu[x] += ru[x];
                }
            }
            block_row(by, cg, cu);
        }
    });
}

} // namespace

void detail::masked_block_means(const cv::Mat& grey, const cv::Mat& use, int factor, cv::Mat& meanGrey,
                                cv::Mat& meanUse) {
    CV_Assert(grey.type() == CV_8U && use.type() == CV_8U && grey.size() == use.size() && factor >= 1);
    mocv::block_means<true>(grey, use, factor, meanGrey, meanUse);
}

void detail::block_means(const cv::Mat& grey, int factor, cv::Mat& mean) {
    CV_Assert(grey.type() == CV_8U && factor >= 1);
    cv::Mat unused;
    mocv::block_means<false>(grey, grey, factor, mean, unused);
}

namespace {

// The float Gaussian as OpenCV forms it on processors with 256-bit rows and fused multiply-adds (the
// path it takes there): a row pass that sums the kernel's taps from the left, the first a product and
// each further one fused into the sum, then a column pass that starts from the middle row's product
// and fuses in, from the nearest pair outwards, the sum of the two rows at each distance times their
// weight. Both passes mirror the picture at its edges without repeating the edge (BORDER_REFLECT_101).
// Every output value is the same chain of operations on the 256-bit rows and in the plain loop, so
// where a row starts or how many values a step takes changes nothing.
template <bool Wide>
void blur_row_pass(const float* ext, const float* k, int ksize, float* out, int n);
template <bool Wide>
void blur_column_pass(const float* const* up, const float* const* down, const float* mid, const float* k,
                      int reach, float* out, int n);

template <>
void blur_row_pass<false>(const float* ext, const float* k, int ksize, float* out, int n) {
    for (int x = 0; x < n; ++x) {
        float s = ext[x] * k[0];
        for (int j = 1; j < ksize; ++j)
            s = std::fma(ext[x + j], k[j], s);
        out[x] = s;
    }
}

template <>
void blur_column_pass<false>(const float* const* up, const float* const* down, const float* mid,
                             const float* k, int reach, float* out, int n) {
    for (int x = 0; x < n; ++x) {
        float s = mid[x] * k[0];
        for (int j = 1; j <= reach; ++j)
            s = std::fma(up[j][x] + down[j][x], k[j], s);
        out[x] = s;
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
template <>
__attribute__((target("avx2,fma"))) void blur_row_pass<true>(const float* ext, const float* k, int ksize,
                                                             float* out, int n) {
    int x = 0;
    // Four rows of sums at a time keep the multiply-adds' pipeline full.
    for (; x + 32 <= n; x += 32) {
        const __m256 k0 = _mm256_set1_ps(k[0]);
        __m256 s0 = _mm256_mul_ps(_mm256_loadu_ps(ext + x), k0);
        __m256 s1 = _mm256_mul_ps(_mm256_loadu_ps(ext + x + 8), k0);
        __m256 s2 = _mm256_mul_ps(_mm256_loadu_ps(ext + x + 16), k0);
        __m256 s3 = _mm256_mul_ps(_mm256_loadu_ps(ext + x + 24), k0);
        for (int j = 1; j < ksize; ++j) {
            const __m256 kj = _mm256_set1_ps(k[j]);
            const float* e = ext + x + j;
            s0 = _mm256_fmadd_ps(_mm256_loadu_ps(e), kj, s0);
            s1 = _mm256_fmadd_ps(_mm256_loadu_ps(e + 8), kj, s1);
            s2 = _mm256_fmadd_ps(_mm256_loadu_ps(e + 16), kj, s2);
            s3 = _mm256_fmadd_ps(_mm256_loadu_ps(e + 24), kj, s3);
        }
        _mm256_storeu_ps(out + x, s0);
        _mm256_storeu_ps(out + x + 8, s1);
        _mm256_storeu_ps(out + x + 16, s2);
        _mm256_storeu_ps(out + x + 24, s3);
    }
    for (; x + 8 <= n; x += 8) {
        __m256 s = _mm256_mul_ps(_mm256_loadu_ps(ext + x), _mm256_set1_ps(k[0]));
        for (int j = 1; j < ksize; ++j)
            s = _mm256_fmadd_ps(_mm256_loadu_ps(ext + x + j), _mm256_set1_ps(k[j]), s);
        _mm256_storeu_ps(out + x, s);
    }
    for (; x < n; ++x) {
        float s = ext[x] * k[0];
        for (int j = 1; j < ksize; ++j)
            s = __builtin_fmaf(ext[x + j], k[j], s);
        out[x] = s;
    }
}

template <>
__attribute__((target("avx2,fma"))) void blur_column_pass<true>(const float* const* up,
                                                                const float* const* down,
                                                                const float* mid, const float* k,
                                                                int reach, float* out, int n) {
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256 k0 = _mm256_set1_ps(k[0]);
        __m256 s0 = _mm256_mul_ps(_mm256_loadu_ps(mid + x), k0);
        __m256 s1 = _mm256_mul_ps(_mm256_loadu_ps(mid + x + 8), k0);
        __m256 s2 = _mm256_mul_ps(_mm256_loadu_ps(mid + x + 16), k0);
        __m256 s3 = _mm256_mul_ps(_mm256_loadu_ps(mid + x + 24), k0);
        for (int j = 1; j <= reach; ++j) {
            const __m256 kj = _mm256_set1_ps(k[j]);
            const float* u = up[j] + x;
            const float* d = down[j] + x;
            s0 = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(u), _mm256_loadu_ps(d)), kj, s0);
            s1 = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(u + 8), _mm256_loadu_ps(d + 8)), kj, s1);
            s2 = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(u + 16), _mm256_loadu_ps(d + 16)), kj, s2);
            s3 = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(u + 24), _mm256_loadu_ps(d + 24)), kj, s3);
        }
        _mm256_storeu_ps(out + x, s0);
        _mm256_storeu_ps(out + x + 8, s1);
        _mm256_storeu_ps(out + x + 16, s2);
        _mm256_storeu_ps(out + x + 24, s3);
    }
    for (; x + 8 <= n; x += 8) {
        __m256 s = _mm256_mul_ps(_mm256_loadu_ps(mid + x), _mm256_set1_ps(k[0]));
        for (int j = 1; j <= reach; ++j)
            s = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(up[j] + x), _mm256_loadu_ps(down[j] + x)),
                                _mm256_set1_ps(k[j]), s);
        _mm256_storeu_ps(out + x, s);
    }
    for (; x < n; ++x) {
        float s = mid[x] * k[0];
        for (int j = 1; j <= reach; ++j)
            s = __builtin_fmaf(up[j][x] + down[j][x], k[j], s);
        out[x] = s;
    }
}
#endif

template <bool Wide>
void float_blur_rows(const cv::Mat& src, cv::Mat& dst, double sigma, cv::Range rows) {
    const int ksize = cvRound(sigma * 8 + 1) | 1, reach = ksize / 2;
    const cv::Mat kernel = cv::getGaussianKernel(ksize, sigma, CV_32F);
    const float* k = kernel.ptr<float>();
    const int W = src.cols, H = src.rows;
    // The row-filtered source rows wait in a ring of 2 * reach + 1 rows (small enough to stay in the
    // cache): output row y reads rows y - reach .. y + reach, mirrored into the picture, all of which
    // lie within the last 2 * reach + 1 rows filtered.
    const int ringRows = 2 * reach + 1;
    thread_local std::vector<float> ext, ring;
    ext.resize(size_t(W + 2 * reach));
    ring.resize(size_t(ringRows) * size_t(W));
    std::vector<int> across(size_t(2 * reach));
    for (int j = 0; j < reach; ++j) {
        across[size_t(j)] = cv::borderInterpolate(j - reach, W, cv::BORDER_REFLECT_101);
        across[size_t(reach + j)] = cv::borderInterpolate(W + j, W, cv::BORDER_REFLECT_101);
    }
    int next = std::max(0, rows.start - reach); // the next source row to filter
    auto filter_up_to = [&](int last) {
        for (; next <= last; ++next) {
            const float* r = src.ptr<float>(next);
            for (int j = 0; j < reach; ++j) {
                ext[size_t(j)] = r[across[size_t(j)]];
                ext[size_t(W + reach + j)] = r[across[size_t(reach + j)]];
            }
            std::memcpy(ext.data() + reach, r, size_t(W) * sizeof(float));
            blur_row_pass<Wide>(ext.data(), k, ksize, ring.data() + size_t(next % ringRows) * size_t(W), W);
        }
    };
    auto row_of = [&](int y) {
        return ring.data() + size_t(cv::borderInterpolate(y, H, cv::BORDER_REFLECT_101) % ringRows) * size_t(W);
    };
    dst.create(rows.size(), W, CV_32F);
    const float* kc = k + reach;
    std::vector<const float*> up(size_t(reach + 1)), down(size_t(reach + 1));
    for (int y = rows.start; y < rows.end; ++y) {
        filter_up_to(std::min(H - 1, y + reach));
        for (int j = 1; j <= reach; ++j) {
            up[size_t(j)] = row_of(y - j);
            down[size_t(j)] = row_of(y + j);
        }
        blur_column_pass<Wide>(up.data(), down.data(), row_of(y), kc, reach, dst.ptr<float>(y - rows.start), W);
    }
}

} // namespace

bool detail::opencv_blurs_floats_fused() {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool fused = cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);
    return fused && cv::useOptimized();
#else
    return false;
#endif
}

void detail::float_blur_rows(const cv::Mat& src, cv::Mat& dst, double sigma, cv::Range rows) {
    CV_Assert(src.type() == CV_32FC1 && !src.isSubmatrix() && !src.empty());
    CV_Assert(rows.start >= 0 && rows.end <= src.rows && rows.start < rows.end && dst.data != src.data);
#if defined(__GNUC__) && defined(__x86_64__)
    if (use_wide_rows() && cv::checkHardwareSupport(CV_CPU_FMA3)) {
        mocv::float_blur_rows<true>(src, dst, sigma, rows);
        return;
    }
#endif
    mocv::float_blur_rows<false>(src, dst, sigma, rows);
}

namespace {

// Sums of the luminance of the pixels `use` marks (0 or 255), and their counts, per factor x factor
// block (the rows and columns beyond the last whole block are left out).
void masked_block_sums(const cv::Mat& grey, const cv::Mat& use, int factor, cv::Mat& sums, cv::Mat& counts) {
    const int sw = std::max(1, grey.cols / factor), sh = std::max(1, grey.rows / factor);
    const cv::Rect whole(0, 0, std::min(grey.cols, sw * factor), std::min(grey.rows, sh * factor));
    cv::Mat meanGrey = working(), meanUse = working();
    detail::masked_block_means(grey, use, factor, meanGrey, meanUse);
    const double n = double(whole.width) * whole.height / (double(sw) * sh);
    meanGrey.convertTo(sums, CV_32F, n);
    meanUse.convertTo(counts, CV_32F, n / 255.0);
}

// The mean of the marked pixels around each block (a Gaussian of `sigma` blocks); 0 where too few.
// The quotients are formed in one loop over the blurred sums, not a pass per matrix operation.
// With `rows`, only those rows of it. Wide kernels go to float_blur_rows where it gives OpenCV's floats
// (it keeps its row sums in the cache and four rows of sums in flight); otherwise the rows are blurred
// as a view of the whole sums, which the blur reads beyond the view as it does in the whole picture.
cv::Mat masked_mean(const cv::Mat& sums, const cv::Mat& counts, double sigma, float least,
                    cv::Range rows = cv::Range::all()) {
    if (rows == cv::Range::all())
        rows = cv::Range(0, sums.rows);
    cv::Mat s = working(), c = working();
    if (sigma >= 1.0 && sums.rows > 1 && sums.cols > 1 && detail::opencv_blurs_floats_fused()) {
        detail::float_blur_rows(sums, s, sigma, rows);
        detail::float_blur_rows(counts, c, sigma, rows);
    } else {
        cv::GaussianBlur(sums.rowRange(rows), s, cv::Size(0, 0), sigma);
        cv::GaussianBlur(counts.rowRange(rows), c, cv::Size(0, 0), sigma);
    }
    cv::Mat mean = working();
    mean.create(s.size(), CV_32F);
    for (int y = 0; y < s.rows; ++y) {
        const float* sr = s.ptr<float>(y);
        const float* cr = c.ptr<float>(y);
        float* m = mean.ptr<float>(y);
        int x = 0;
#if CV_SIMD128
        const cv::v_float32x4 tiny = cv::v_setall_f32(1e-3f), fewest = cv::v_setall_f32(least);
        for (; x + 4 <= s.cols; x += 4) {
            const cv::v_float32x4 cv4 = cv::v_load(cr + x);
            const cv::v_float32x4 q = cv::v_load(sr + x) / cv::v_max(cv4, tiny);
            cv::v_store(m + x, cv::v_select(cv4 < fewest, cv::v_setzero_f32(), q));
        }
#endif
        for (; x < s.cols; ++x)
            m[x] = cr[x] < least ? 0.f : sr[x] / std::max(cr[x], 1e-3f);
    }
    return mean;
}

// The paper's mean around each block: over about a block, and where that holds too few marked pixels
// (inside a line of text), over a few blocks.
// The wide mean is read only where the narrow one is 0, so it is formed only over the runs of rows
// that hold such blocks (runs less than two reaches of the wide blur apart are taken as one); each
// row of a run comes out as the whole picture's blur gives it.
cv::Mat paper_mean(const cv::Mat& sums, const cv::Mat& counts, float least) {
    constexpr double kWide = 2.5;
    cv::Mat mean = masked_mean(sums, counts, 0.5, least);
    // OpenCV's kernel size for a float blur of this sigma, and so how far the blur reads.
    const int reach = (cvRound(kWide * 8 + 1) | 1) / 2;
    std::vector<uchar> hollow(size_t(mean.rows), 0);
    for (int y = 0; y < mean.rows; ++y) {
        const float* m = mean.ptr<float>(y);
        for (int x = 0; x < mean.cols; ++x)
            if (m[x] <= 0.f) {
                hollow[size_t(y)] = 1;
                break;
            }
    }
    for (int y = 0; y < mean.rows;) {
        if (!hollow[size_t(y)]) {
            ++y;
            continue;
        }
        int last = y;
        for (int r = y + 1; r < mean.rows && r - last <= 2 * reach; ++r)
            if (hollow[size_t(r)])
                last = r;
        const cv::Range run(y, last + 1);
        const cv::Mat wide = masked_mean(sums, counts, kWide, least, run);
        for (int r = run.start; r < run.end; ++r) {
            float* m = mean.ptr<float>(r);
            const float* w = wide.ptr<float>(r - run.start);
            int x = 0;
#if CV_SIMD128
            for (; x + 4 <= mean.cols; x += 4) {
                const cv::v_float32x4 v = cv::v_load(m + x);
                cv::v_store(m + x, cv::v_select(v <= cv::v_setzero_f32(), cv::v_load(w + x), v));
            }
#endif
            for (; x < mean.cols; ++x)
                m[x] = m[x] <= 0.f ? w[x] : m[x];
        }
        y = run.end;
    }
    return mean;
}

} // namespace

cv::Mat detail::paper_mean(const cv::Mat& sums, const cv::Mat& counts, float least) {
    return mocv::paper_mean(sums, counts, least);
}

void detail::normal_sums_portable(const std::vector<std::array<double, 10>>& terms,
                                  const std::vector<float>& value, const std::vector<bool>& use,
                                  double acc[10][10], double accB[10]) {
    for (size_t i = 0; i < value.size(); ++i) {
        if (!use[i])
            continue;
        const double* b = terms[i].data();
        const double v = value[i];
        for (int r = 0; r < 10; ++r) {
            const double br = b[r];
            accB[r] += br * v;
            for (int t = 0; t < 10; ++t)
                acc[r][t] += br * b[t];
        }
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
namespace {

// normal_sums_portable's upper triangle (t >= r) and accB with the sums held in 256-bit registers
// while the samples stream past: for each row r, the products b[r] * b[t] of t in blocks of four (and
// the last two), each sum still taken sample after sample in the same order, with separate multiplies
// and adds, so every sum is the same double.
__attribute__((target("avx2"))) void normal_sums_wide(const std::vector<const double*>& rows,
                                                      const std::vector<double>& vals, double acc[10][10],
                                                      double accB[10]) {
    const size_t n = rows.size();
    {
        __m256d b0 = _mm256_loadu_pd(accB), b4 = _mm256_loadu_pd(accB + 4);
        __m128d b8 = _mm_loadu_pd(accB + 8);
        for (size_t j = 0; j < n; ++j) {
            const double* b = rows[j];
            const __m256d v = _mm256_set1_pd(vals[j]);
            b0 = _mm256_add_pd(b0, _mm256_mul_pd(_mm256_loadu_pd(b), v));
            b4 = _mm256_add_pd(b4, _mm256_mul_pd(_mm256_loadu_pd(b + 4), v));
            b8 = _mm_add_pd(b8, _mm_mul_pd(_mm_loadu_pd(b + 8), _mm256_castpd256_pd128(v)));
        }
        _mm256_storeu_pd(accB, b0);
        _mm256_storeu_pd(accB + 4, b4);
        _mm_storeu_pd(accB + 8, b8);
    }
    for (int r = 0; r < 10; ++r) {
        double* a = acc[r];
        if (r < 4) {
            __m256d a0 = _mm256_loadu_pd(a), a4 = _mm256_loadu_pd(a + 4);
            __m128d a8 = _mm_loadu_pd(a + 8);
            for (size_t j = 0; j < n; ++j) {
                const double* b = rows[j];
                const __m256d br = _mm256_broadcast_sd(b + r);
                a0 = _mm256_add_pd(a0, _mm256_mul_pd(br, _mm256_loadu_pd(b)));
                a4 = _mm256_add_pd(a4, _mm256_mul_pd(br, _mm256_loadu_pd(b + 4)));
                a8 = _mm_add_pd(a8, _mm_mul_pd(_mm256_castpd256_pd128(br), _mm_loadu_pd(b + 8)));
            }
            _mm256_storeu_pd(a, a0);
            _mm256_storeu_pd(a + 4, a4);
            _mm_storeu_pd(a + 8, a8);
        } else if (r < 8) {
            __m256d a4 = _mm256_loadu_pd(a + 4);
            __m128d a8 = _mm_loadu_pd(a + 8);
            for (size_t j = 0; j < n; ++j) {
                const double* b = rows[j];
                const __m256d br = _mm256_broadcast_sd(b + r);
                a4 = _mm256_add_pd(a4, _mm256_mul_pd(br, _mm256_loadu_pd(b + 4)));
                a8 = _mm_add_pd(a8, _mm_mul_pd(_mm256_castpd256_pd128(br), _mm_loadu_pd(b + 8)));
            }
            _mm256_storeu_pd(a + 4, a4);
            _mm_storeu_pd(a + 8, a8);
        } else {
            __m128d a8 = _mm_loadu_pd(a + 8);
            for (size_t j = 0; j < n; ++j) {
                const double* b = rows[j];
                a8 = _mm_add_pd(a8, _mm_mul_pd(_mm_set1_pd(b[r]), _mm_loadu_pd(b + 8)));
            }
            _mm_storeu_pd(a + 8, a8);
        }
    }
}

} // namespace
#endif

void detail::normal_sums(const std::vector<std::array<double, 10>>& terms, const std::vector<float>& value,
                         const std::vector<bool>& use, double acc[10][10], double accB[10]) {
#if defined(__GNUC__) && defined(__x86_64__)
    if (detail::use_wide_rows()) {
        std::vector<const double*> rows;
        std::vector<double> vals;
        rows.reserve(value.size());
        vals.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i)
            if (use[i]) {
                rows.push_back(terms[i].data());
                vals.push_back(value[i]);
            }
        normal_sums_wide(rows, vals, acc, accB);
        return;
    }
#endif
    normal_sums_portable(terms, value, use, acc, accB);
}

namespace {

// The light that falls on the page without shadows and print: a cubic surface fitted to the log of the
// paper field, leaving out again and again what lies well below it (shadow bands, dark print, mat) or
// above it. Returns the fitted field, the size of `paper`.
cv::Mat unshadowed_light(const cv::Mat& paper) {
    const int sw = paper.cols, sh = paper.rows;
    const int step = std::max(1, int(std::sqrt(double(sw) * sh / 3000.0)));
    std::vector<cv::Vec<float, 10>> basis;
    std::vector<float> value;
    auto terms = [&](int x, int y) {
        const float u = sw > 1 ? 2.f * x / float(sw - 1) - 1.f : 0.f;
        const float v = sh > 1 ? 2.f * y / float(sh - 1) - 1.f : 0.f;
        return cv::Vec<float, 10>(1, u, v, u * u, u * v, v * v, u * u * u, u * u * v, u * v * v, v * v * v);
    };
    std::vector<uchar> all;
    for (int y = 0; y < sh; y += step)
        for (int x = 0; x < sw; x += step) {
            basis.push_back(terms(x, y));
            value.push_back(std::log(std::max(1.f, float(paper.at<uchar>(y, x)))));
            all.push_back(paper.at<uchar>(y, x));
        }
    std::vector<uchar> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    const float bright = std::log(std::max(1.f, float(sorted[sorted.size() * 9 / 10])));
    std::vector<bool> use(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        use[i] = value[i] > bright + std::log(0.5f);
    // The terms as the normal equations take them.
    std::vector<std::array<double, 10>> wide(basis.size());
    for (size_t i = 0; i < basis.size(); ++i)
        for (int r = 0; r < 10; ++r)
            wide[i][size_t(r)] = basis[i][r];
    cv::Vec<float, 10> coef{};
    coef[0] = bright;
    for (int pass = 0; pass < 5; ++pass) {
        const int n = int(std::count(use.begin(), use.end(), true));
        if (n < 30)
            break;
        // Least squares through the normal equations (ten unknowns). The whole square is summed, in
        // plain arrays of doubles the compiler runs several at a time; its upper half holds the sums
        // of the same products in the same order as a triangle would.
        double acc[10][10] = {}, accB[10] = {};
        detail::normal_sums(wide, value, use, acc, accB);
        cv::Matx<double, 10, 10> ata;
        cv::Vec<double, 10> atb;
        for (int r = 0; r < 10; ++r) {
            atb[r] = accB[r];
            for (int t = 0; t < 10; ++t)
                ata(r, t) = t >= r ? acc[r][t] : acc[t][r];
        }
        cv::Mat c;
        if (!cv::solve(cv::Mat(ata), cv::Mat(atb), c, cv::DECOMP_CHOLESKY) &&
            !cv::solve(cv::Mat(ata), cv::Mat(atb), c, cv::DECOMP_SVD))
            break;
        for (int t = 0; t < 10; ++t)
            coef[t] = float(c.at<double>(t));
        // Shadows and print lie below the light; the first fits, pulled down by them, keep wider margins.
        const float below = pass < 2 ? -0.15f : -0.07f;
        for (size_t i = 0; i < value.size(); ++i) {
            const float res = value[i] - basis[i].dot(coef);
            use[i] = res > below && res < 0.2f;
        }
    }
    // Where the paper is hidden (a page half covered by a photograph) the surface stays within the
    // light it was fitted to rather than following its polynomial out.
    // A lamp's light falls to no less than about 40 % of its best across the whole field.
    std::vector<float> used;
    for (size_t i = 0; i < value.size(); ++i)
        if (use[i])
            used.push_back(value[i]);
    float lo = bright, hi = bright;
    if (!used.empty()) {
        std::sort(used.begin(), used.end());
        hi = used[used.size() * 95 / 100];
        lo = std::max(used[used.size() * 5 / 100], hi + std::log(0.4f)) - 0.05f;
        hi += 0.05f;
    }
    // The surface is smooth: evaluated on a grid a quarter as fine and interpolated.
    const int gw = std::max(2, sw / 4), gh = std::max(2, sh / 4);
    cv::Mat coarse(gh, gw, CV_32F);
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            const cv::Vec<float, 10> t = terms(int(std::lround(double(x) * (sw - 1) / (gw - 1))),
                                               int(std::lround(double(y) * (sh - 1) / (gh - 1))));
            coarse.at<float>(y, x) = std::exp(std::clamp(t.dot(coef), lo, hi));
        }
    cv::Mat fit = working();
    cv::resize(coarse, fit, cv::Size(sw, sh), 0, 0, cv::INTER_LINEAR);
    return fit;
}

// The lightest a shadow leaves the paper against the light around it; what is darker is print
// whatever its edges. Between it and the usual shadow's depth, print is told from shadow by its edges.
constexpr float kDeepestShadow = 0.35f;
constexpr float kUsualShadow = 0.47f;

// The share of each factor x factor block that `mask` (0 or 255) marks, as masked_block_sums counts.
cv::Mat block_share(const cv::Mat& mask, int factor) {
    const int sw = std::max(1, mask.cols / factor), sh = std::max(1, mask.rows / factor);
    const cv::Rect whole(0, 0, std::min(mask.cols, sw * factor), std::min(mask.rows, sh * factor));
    cv::Mat mean = working(), share = working();
    detail::block_means(mask(whole), factor, mean);
    mean.convertTo(share, CV_32F, 1.0 / 255);
    return share;
}

// A large figure whose outline walled_print's edge test does not see: where the figure's edge falls
// inside a block, that block lies between the figure's level and the paper's, and the step from it
// to the paper is small. `edgeAt` and `openAt` count, per block, the sides that step to lighter paper
// from the block itself or from the block further in. The parts of area `k` (one that touches no
// border of the page) where a square of a few hundredths of the page fits are print when most of
// their outline is such an edge and they are clearly darker than a light tint; the narrow pieces of
// a shadow between lines of print never hold such a square. Marks them in `print`.
bool large_figures(const cv::Mat& qn, const cv::Mat& area, int k, const cv::Rect& extent,
                   const cv::Mat& edgeAt, const cv::Mat& openAt, long least, cv::Mat& print) {
    constexpr float kTint = 0.7f;
    constexpr double kWalled = 0.85;
    const int side = 2 * int(std::lround(0.03 * std::min(qn.cols, qn.rows))) + 1;
    if (side >= std::min(extent.width, extent.height))
        return false;
    cv::Mat thick = working(), parts = working();
    detail::square_open(area(extent) == k, thick, side / 2);
    const int m = cv::connectedComponents(thick, parts, 4, CV_32S);
    if (m <= 1)
        return false;
    // Each part's edge and open sides and its blocks' levels, in one pass over the extent.
    std::vector<long> edges(size_t(m), 0), open(size_t(m), 0);
    std::vector<std::vector<float>> level(static_cast<size_t>(m));
    for (int y = 0; y < parts.rows; ++y) {
        const int* pr = parts.ptr<int>(y);
        const uchar* e = edgeAt.ptr<uchar>(y + extent.y) + extent.x;
        const uchar* o = openAt.ptr<uchar>(y + extent.y) + extent.x;
        const float* qr = qn.ptr<float>(y + extent.y) + extent.x;
        for (int x = 0; x < parts.cols; ++x)
            if (const int c = pr[x]) {
                edges[size_t(c)] += e[x];
                open[size_t(c)] += o[x];
                level[size_t(c)].push_back(qr[x]);
            }
    }
    std::vector<uchar> isPrint(size_t(m), 0);
    bool any = false;
    for (int c = 1; c < m; ++c) {
        std::vector<float>& v = level[size_t(c)];
        const long e = edges[size_t(c)], o = open[size_t(c)];
        if (long(v.size()) < least || e == 0 || double(e) < kWalled * double(e + o))
            continue;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        isPrint[size_t(c)] = v[v.size() / 2] < kTint;
        any = any || isPrint[size_t(c)];
    }
    for (int y = 0; any && y < parts.rows; ++y) {
        const int* pr = parts.ptr<int>(y);
        uchar* out = print.ptr<uchar>(y + extent.y) + extent.x;
        for (int x = 0; x < parts.cols; ++x)
            if (isPrint[size_t(pr[x])])
                out[x] = 255;
    }
    return any;
}

// Print lighter than the deepest shadow (a grey or coloured figure, the fill of a shape) looks like
// shadowed paper by its level; what tells them apart is the edge. Print ends at a sharp edge all
// round, which the stroke mask follows as a rim, while a shadow darkens print and paper alike, fades
// into the lit paper along at least one side, or crosses the whole page as a band does. Returns the
// blocks of such print: areas of the block grid darker than the paper (`q` = field / fitted light)
// that are walled off from the lighter paper around them by blocks of print (`wall`), do not reach
// from one border of the page to the opposite one, and are clearly darker than a light tint. Areas
// that only a line of print parts (a band cut by lines of text, overlapping shapes) are one area.
// The areas are those darker than `region` against the paper (by default a tenth darker: shadow or
// print); with `inner` set only areas that touch no border of the page can be print.
// What walled_print reads at every level: the levels against the paper's own (`qn`), the blocks that
// bound an area as a wall does (`barrier`), the least size of a print area, and whether any area can
// be print at all.
struct WalledBase {
    cv::Mat qn, barrier;
    cv::Mat across; // the barrier transposed: a column of blocks is a row of bytes
    long least = 0;
    bool possible = false;
};

WalledBase walled_base(const cv::Mat& q, const cv::Mat& wall) {
    constexpr float kTint = 0.7f; // lighter tints are evened with the paper
    WalledBase b;
    const int W = q.cols, H = q.rows;
    // Levels against the paper's own: the fitted light runs a little above the paper's mean.
    std::vector<float> lit;
    for (int y = 0; y < H; y += 2) {
        const float* qr = q.ptr<float>(y);
        const uchar* w = wall.ptr<uchar>(y);
        for (int x = 0; x < W; x += 2)
            if (!w[x] && qr[x] > kDeepestShadow)
                lit.push_back(qr[x]);
    }
    if (lit.size() < 100)
        return b;
    std::nth_element(lit.begin(), lit.begin() + long(lit.size() * 3 / 4), lit.end());
    b.qn = q / std::min(1.f, lit[lit.size() * 3 / 4]);
    // Print darker than any shadow bounds an area as a wall does.
    b.barrier = wall | (q < kDeepestShadow);
    // No area can be print without half its blocks darker than a light tint: most pages end here.
    b.least = std::max(16, (W * H) / 4000); // a few blocks across at the field's scale
    b.possible = cv::countNonZero((b.qn < kTint) & ~b.barrier) >= b.least / 2;
    if (b.possible)
        cv::transpose(b.barrier, b.across);
    return b;
}

} // namespace

int detail::nonzero_run(const uchar* line, int n, int from, int step, int most) {
    static_assert(std::endian::native == std::endian::little, "the first byte is the word's lowest");
    constexpr uint64_t kLow = 0x7f7f7f7f7f7f7f7fULL;
    // The high bit of each zero byte of w, and of no other.
    const auto zeros = [](uint64_t w) { return ~(((w & kLow) + kLow) | w | kLow); };
    if (step > 0) {
        const int end = from + std::min(most, n - from);
        int i = from;
        for (; i + 8 <= end; i += 8) {
            uint64_t w;
            std::memcpy(&w, line + i, 8);
            if (const uint64_t z = zeros(w))
                return i + __builtin_ctzll(z) / 8 - from;
        }
        for (; i < end && line[i]; ++i) {
        }
        return i - from;
    }
    const int end = from - std::min(most, from + 1); // the last byte looked at is end + 1
    int i = from;
    for (; i - 8 >= end; i -= 8) {
        uint64_t w;
        std::memcpy(&w, line + i - 7, 8);
        if (const uint64_t z = zeros(w))
            return from - (i - 7 + (63 - __builtin_clzll(z)) / 8);
    }
    for (; i > end && line[i]; --i) {
    }
    return from - i;
}

namespace {

// One level's areas, split into parts that touch along a side: `labels` covers `roi` of the block grid
// and holds each block's part (1 .. n - 1), 0 where there is none (and there is none outside roi);
// `blocks` lists the blocks of the parts, in any order.
struct LevelParts {
    cv::Mat labels;
    cv::Rect roi;
    int n = 0;
    std::vector<cv::Point> blocks;
};

// walled_print over the parts of one level, from what walled_base found; `b.possible` must hold.
// The passes go over the parts' blocks only. Returns an empty picture where no block is print.
cv::Mat walled_print(const WalledBase& b, const LevelParts& parts, bool inner) {
    constexpr float kTint = 0.7f;    // lighter tints are evened with the paper
    constexpr float kStep = 1.12f;   // a wall is an edge when the paper beyond it is this much lighter
    constexpr double kWalled = 0.85; // share of the outline that must be such an edge
    constexpr int kThickest = 4;     // blocks of a wall looked across
    constexpr float kJump = 1.25f;   // lighter by this from one block to the next is an edge
    constexpr float kSpread = 1.6f;  // lighter by this across two blocks is an edge
    const cv::Mat& qn = b.qn;
    const cv::Mat& barrier = b.barrier;
    const long least = b.least;
    const int W = qn.cols, H = qn.rows;
    constexpr float kThroughLevel = 1.06f;  // the same level on both sides of a dark figure
    constexpr size_t kThroughCrossings = 8; // lines across the figure at that level
    const int kThroughPrint = std::max(kThickest, std::max(W, H) / 4); // dark print looked across
    const cv::Mat& labels = parts.labels;
    const int n = parts.n;
    const cv::Rect& roi = parts.roi;
    const int rx0 = roi.x, ry0 = roi.y, rx1 = roi.x + roi.width, ry1 = roi.y + roi.height;
    // The area part at block (x, y) of the grid, 0 where there is none.
    const auto lab = [&](int x, int y) {
        return x >= rx0 && y >= ry0 && x < rx1 && y < ry1 ? labels.at<int>(y - ry0, x - rx0) : 0;
    };
    // Row y's labels, indexed by the grid's columns from rx0 on.
    const auto labels_row = [&](int y) { return labels.ptr<int>(y - ry0) - rx0; };
    if (n <= 1)
        return cv::Mat();
    if (inner) {
        // An area that touches a border of the page is never print here, nor any joined to it: where
        // every area touches one, there is none.
        std::vector<uchar> bordered(static_cast<size_t>(n), 0);
        for (const auto [x, y] : parts.blocks) {
            if (x == 0 || y == 0 || x == W - 1 || y == H - 1)
                bordered[size_t(lab(x, y))] = 1;
        }
        if (std::all_of(bordered.begin() + 1, bordered.end(), [](uchar b) { return b != 0; }))
            return cv::Mat();
    }
    std::vector<int> root(static_cast<size_t>(n));
    std::iota(root.begin(), root.end(), 0);
    auto find = [&](int k) {
        while (root[size_t(k)] != k)
            k = root[size_t(k)] = root[size_t(root[size_t(k)])];
        return k;
    };
    struct Stats {
        long walled = 0, open = 0, size = 0;
        int borders = 0; // bits: top, right, bottom, left
        int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1; // first and last column and row
    };
    std::vector<Stats> st(static_cast<size_t>(n));
    std::vector<std::pair<int, int>> contact, through;
    // Per block, the sides counted as an edge of print and as open to the paper.
    // (Only blocks in roi are ever counted or read.)
    cv::Mat edgeAt = working(), openAt = working();
    edgeAt.create(qn.size(), CV_8U);
    openAt.create(qn.size(), CV_8U);
    for (const auto [x, y] : parts.blocks) {
        edgeAt.ptr<uchar>(y)[x] = 0;
        openAt.ptr<uchar>(y)[x] = 0;
    }
    const int dx[4] = {0, 1, 0, -1}, dy[4] = {-1, 0, 1, 0};
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < W && y < H; };
    // Blocks of one part that follow one another in the list add to its size and extent together.
    Stats run;
    int runOf = 0;
    const auto end_run = [&] {
        Stats& s = st[size_t(runOf)];
        s.size += run.size;
        s.x0 = std::min(s.x0, run.x0);
        s.x1 = std::max(s.x1, run.x1);
        s.y0 = std::min(s.y0, run.y0);
        s.y1 = std::max(s.y1, run.y1);
        run = Stats();
    };
    for (const auto [x, y] : parts.blocks) {
        const int* l = labels_row(y);
        const float* qr = qn.ptr<float>(y);
        {
            const int k = l[x];
            if (k != runOf) {
                end_run();
                runOf = k;
            }
            ++run.size;
            run.x0 = std::min(run.x0, x);
            run.x1 = std::max(run.x1, x);
            run.y0 = std::min(run.y0, y);
            run.y1 = std::max(run.y1, y);
            Stats& s = st[size_t(k)];
            // A block inside its part has no side to count.
            if (y > ry0 && y + 1 < ry1 && x > rx0 && x + 1 < rx1 && l[x - 1] == k && l[x + 1] == k &&
                labels_row(y - 1)[x] == k && labels_row(y + 1)[x] == k)
                continue;
            for (int d = 0; d < 4; ++d) {
                int nx = x + dx[d], ny = y + dy[d];
                if (!inside(nx, ny)) {
                    s.borders |= 1 << d;
                    continue;
                }
                if (lab(nx, ny) == k)
                    continue;
                if (!barrier.at<uchar>(ny, nx)) {
                    // Lighter paper right beside: a step within a block is an edge without a rim.
                    // A figure's outline that falls inside a block leaves that block between the two
                    // levels: for large figures (edgeAt) the step from the block further in counts too.
                    const int bx = x - dx[d], by = y - dy[d];
                    const float near = qn.at<float>(ny, nx);
                    const float base = inside(bx, by) && lab(bx, by) == k
                                           ? std::min(qr[x], qn.at<float>(by, bx))
                                           : qr[x];
                    const bool step = near > kJump * qr[x];
                    ++(step ? s.walled : s.open);
                    ++(step || near > kSpread * base ? edgeAt : openAt).at<uchar>(y, x);
                    continue;
                }
                int j = 0;
                while (j < kThickest && inside(nx, ny) && barrier.at<uchar>(ny, nx)) {
                    nx += dx[d];
                    ny += dy[d];
                    ++j;
                }
                if (j == kThickest) {
                    // A band of shadow that crosses a large dark figure goes on beyond it at the level
                    // it had before: seen through, the two sides are one area, as across a line.
                    const int run =
                        dx[d] != 0
                            ? detail::nonzero_run(barrier.ptr<uchar>(ny), W, nx, dx[d], kThroughPrint - j)
                            : detail::nonzero_run(b.across.ptr<uchar>(nx), H, ny, dy[d], kThroughPrint - j);
                    nx += run * dx[d];
                    ny += run * dy[d];
                    j += run;
                    if (inside(nx, ny) && !barrier.at<uchar>(ny, nx)) {
                        const int other = lab(nx, ny);
                        const float beyond = qn.at<float>(ny, nx);
                        if (other != 0 && other != k && beyond * kThroughLevel >= qr[x] &&
                            qr[x] * kThroughLevel >= beyond)
                            through.emplace_back(std::min(k, other), std::max(k, other));
                    }
                    ++s.walled;
                    ++edgeAt.at<uchar>(y, x);
                    continue;
                }
                if (!inside(nx, ny)) {
                    ++s.walled; // print up to the border
                    ++edgeAt.at<uchar>(y, x);
                    continue;
                }
                const int other = lab(nx, ny);
                // Blocks next to a wall take some of their paper from its other side: the levels
                // compared are those a block further from it, where there is one.
                auto level_at = [&](int ax, int ay, int bx, int by) {
                    return inside(bx, by) && lab(bx, by) == lab(ax, ay)
                               ? qn.at<float>(by, bx)
                               : qn.at<float>(ay, ax);
                };
                const float beyond = level_at(nx, ny, nx + dx[d], ny + dy[d]);
                const float here = level_at(x, y, x - dx[d], y - dy[d]);
                if (beyond > kStep * here) {
                    ++s.walled;
                    ++edgeAt.at<uchar>(y, x);
                } else if (other == 0) {
                    ++s.open;
                    ++openAt.at<uchar>(y, x);
                } else if (beyond * kStep >= here) {
                    contact.emplace_back(std::min(k, other), std::max(k, other)); // as dark on both sides
                }
            }
        }
    }
    end_run();
    // One area where the line between them is crossed in a few places, not at a point where a
    // shadow's edge meets an outline; across a dark figure, where much of a band's width goes on at
    // its level.
    const auto join = [&](std::vector<std::pair<int, int>>& pairs, size_t least) {
        std::sort(pairs.begin(), pairs.end());
        for (size_t i = 0; i < pairs.size();) {
            size_t j = i;
            while (j < pairs.size() && pairs[j] == pairs[i])
                ++j;
            if (j - i >= least)
                root[size_t(find(pairs[i].first))] = find(pairs[i].second);
            i = j;
        }
    };
    join(contact, 3);
    join(through, kThroughCrossings);
    // The areas are final: each part's area, read per block from a table.
    std::vector<int> rootOf(static_cast<size_t>(n), 0);
    for (int k = 1; k < n; ++k)
        rootOf[size_t(k)] = find(k);
    std::vector<Stats> group(static_cast<size_t>(n));
    for (int k = 1; k < n; ++k) {
        Stats& g = group[size_t(rootOf[size_t(k)])];
        g.walled += st[size_t(k)].walled;
        g.open += st[size_t(k)].open;
        g.size += st[size_t(k)].size;
        g.borders |= st[size_t(k)].borders;
        g.x0 = std::min(g.x0, st[size_t(k)].x0);
        g.y0 = std::min(g.y0, st[size_t(k)].y0);
        g.x1 = std::max(g.x1, st[size_t(k)].x1);
        g.y1 = std::max(g.y1, st[size_t(k)].y1);
    }
    // The area's level: the median of its blocks.
    std::vector<std::vector<float>> levels(static_cast<size_t>(n));
    std::vector<uchar> candidate(static_cast<size_t>(n), 0);
    bool anyCandidate = false;
    for (int k = 1; k < n; ++k) {
        const Stats& g = group[size_t(k)];
        candidate[size_t(k)] =
            rootOf[size_t(k)] == k && g.size >= least && double(g.walled) >= kWalled * double(g.walled + g.open);
        anyCandidate = anyCandidate || candidate[size_t(k)];
    }
    for (size_t j = 0; anyCandidate && j < parts.blocks.size(); ++j) {
        const auto [x, y] = parts.blocks[j];
        const int r = rootOf[size_t(labels_row(y)[x])];
        if (candidate[size_t(r)])
            levels[size_t(r)].push_back(qn.ptr<float>(y)[x]);
    }
    std::vector<uchar> isPrint(static_cast<size_t>(n), 0);
    bool anyPrint = false;
    for (int k = 1; k < n; ++k) {
        std::vector<float>& v = levels[size_t(k)];
        if (!candidate[size_t(k)] || v.empty())
            continue;
        const Stats& g = group[size_t(k)];
        const bool spans = ((g.borders & 5) == 5) || ((g.borders & 10) == 10);
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        const float level = v[v.size() / 2];
        isPrint[size_t(k)] = level < kTint && (!spans || level < kUsualShadow) && (!inner || g.borders == 0);
        anyPrint = anyPrint || isPrint[size_t(k)];
    }
    // The areas that may hold large figures.
    std::vector<int> figures;
    for (int k = 1; k < n; ++k)
        if (rootOf[size_t(k)] == k && !isPrint[size_t(k)] && group[size_t(k)].size >= least &&
            group[size_t(k)].borders == 0)
            figures.push_back(k);
    if (!anyPrint && figures.empty())
        return cv::Mat();
    cv::Mat print = working();
    print.create(qn.size(), CV_8U);
    print.setTo(0);
    for (size_t j = 0; anyPrint && j < parts.blocks.size(); ++j) {
        const auto [x, y] = parts.blocks[j];
        if (isPrint[size_t(rootOf[size_t(labels_row(y)[x])])])
            print.ptr<uchar>(y)[x] = 255;
    }
    if (figures.empty())
        return anyPrint ? print : cv::Mat();
    // Each area's blocks, where large_figures reads them: within the bounding boxes of those it looks at.
    cv::Rect reads;
    for (const int k : figures) {
        const Stats& g = group[size_t(k)];
        reads |= cv::Rect(g.x0, g.y0, g.x1 - g.x0 + 1, g.y1 - g.y0 + 1);
    }
    cv::Mat area = working();
    area.create(qn.size(), CV_32S);
    area(reads).setTo(0);
    for (const auto [x, y] : parts.blocks)
        if (reads.contains({x, y}))
            area.ptr<int>(y)[x] = rootOf[size_t(labels_row(y)[x])];
    for (const int k : figures) {
        const Stats& g = group[size_t(k)];
        anyPrint = large_figures(qn, area, k, cv::Rect(g.x0, g.y0, g.x1 - g.x0 + 1, g.y1 - g.y0 + 1), edgeAt,
                                 openAt, least, print) ||
                   anyPrint;
    }
    return anyPrint ? print : cv::Mat();
}

// The parts of `region` (the blocks darker than a level, less the barrier, within `roi` of the block
// grid: there are none outside it), labelled as they lie.
LevelParts parts_of(const cv::Mat& region, const cv::Rect& roi) {
    LevelParts parts;
    parts.labels = working();
    parts.n = cv::connectedComponents(region, parts.labels, 4, CV_32S);
    parts.roi = roi;
    for (int y = 0; parts.n > 1 && y < roi.height; ++y) {
        const int* l = parts.labels.ptr<int>(y);
        for (int x = 0; x < roi.width; ++x)
            if (l[x])
                parts.blocks.emplace_back(x + roi.x, y + roi.y);
    }
    return parts;
}

// The blocks of print among those darker than `region` against the paper (by default a tenth
// darker: shadow or print); with `inner` set only areas that touch no border of the page can be print.
cv::Mat walled_print(const cv::Mat& q, const cv::Mat& wall, float region = 0.9f, bool inner = false) {
    const WalledBase b = walled_base(q, wall);
    if (!b.possible)
        return cv::Mat::zeros(q.size(), CV_8U);
    const cv::Mat print =
        walled_print(b, parts_of((b.qn < region) & ~b.barrier, cv::Rect(0, 0, q.cols, q.rows)), inner);
    return print.empty() ? cv::Mat::zeros(q.size(), CV_8U) : print;
}

} // namespace

// A mid-tone picture that a shadow band crosses is one area with the band's paper, reaching the
// page's borders and open along the band's soft sides, so it is not told from shadow at the first
// level. The band's paper is lighter than the picture: among the blocks darker than lower levels the
// picture stands alone, walled by its own edges. Such areas inside the page count as print, less
// the thin spurs a deep narrow band leaves joined to them.
cv::Mat detail::walled_print_areas(const cv::Mat& q, const cv::Mat& wall, bool plain) {
    constexpr float kLevels[] = {0.8f, 0.65f, 0.55f, 0.45f};
    const int spur = 2 * int(std::lround(0.015 * std::min(q.cols, q.rows))) + 1;
    const auto add = [&](cv::Mat& areas, cv::Mat& inside) {
        cv::morphologyEx(inside, inside, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, {spur, spur}));
        areas |= inside;
    };
    if (plain) {
        cv::Mat areas = walled_print(q, wall);
        for (const float level : kLevels) {
            cv::Mat inside = walled_print(q, wall, level, true);
            if (cv::countNonZero(inside) > 0)
                add(areas, inside);
        }
        return areas;
    }
    // The levels, the barrier and the tint count are the same at every level: made once, and where
    // no area can be print at the first level none can at the others.
    const WalledBase b = walled_base(q, wall);
    if (!b.possible)
        return cv::Mat::zeros(q.size(), CV_8U);
    const cv::Mat first = (b.qn < 0.9f) & ~b.barrier;
    // The blocks at every level lie within those of the first: the lower levels' parts are found
    // within their bounding box only.
    const cv::Rect all = cv::boundingRect(first);
    if (all.empty())
        return cv::Mat::zeros(q.size(), CV_8U);
    const LevelParts top = parts_of(first(all), all);
    cv::Mat areas = walled_print(b, top, false);
    if (areas.empty())
        areas = cv::Mat::zeros(q.size(), CV_8U);
    // The levels are nested: each block of the first level lies below the levels before its depth
    // (the number of lower levels it is darker than). The blocks deepest first, so that each level's
    // blocks lead the list; the parts of each level grow from those of the next lower one, joined
    // where the blocks added touch them.
    constexpr int kLower = int(std::size(kLevels));
    std::array<std::vector<cv::Point>, kLower + 1> byDepth;
    std::array<cv::Rect, kLower> box; // each level's bounding box
    std::array<int, 4> ends[kLower];  // x0, y0, x1, y1 of the blocks at each depth
    for (auto& e : ends)
        e = {INT_MAX, INT_MAX, -1, -1};
    for (const cv::Point& p : top.blocks) {
        const float v = b.qn.ptr<float>(p.y)[p.x];
        int d = 0;
        while (d < kLower && v < kLevels[d])
            ++d;
        byDepth[size_t(d)].push_back(p);
        if (d > 0) {
            std::array<int, 4>& e = ends[d - 1];
            const int x = p.x, y = p.y;
            e = {std::min(e[0], x), std::min(e[1], y), std::max(e[2], x), std::max(e[3], y)};
        }
    }
    std::vector<cv::Point> order;
    std::array<size_t, kLower> count{}; // blocks of each level: the first count[j] of order
    for (int j = kLower - 1; j >= 0; --j) {
        order.insert(order.end(), byDepth[size_t(j + 1)].begin(), byDepth[size_t(j + 1)].end());
        count[size_t(j)] = order.size();
        std::array<int, 4> e = ends[j];
        if (j + 1 < kLower) {
            const cv::Rect& below = box[size_t(j + 1)];
            if (!below.empty())
                e = {std::min(e[0], below.x), std::min(e[1], below.y), std::max(e[2], below.br().x - 1),
                     std::max(e[3], below.br().y - 1)};
        }
        box[size_t(j)] = e[2] < 0 ? cv::Rect() : cv::Rect(e[0], e[1], e[2] - e[0] + 1, e[3] - e[1] + 1);
    }
    if (order.empty())
        return areas;
    // Per block of the first level's box: its place in order once added, else -1; its part's label.
    cv::Mat at = working(), labels = working();
    at.create(all.size(), CV_32S);
    at.setTo(-1);
    labels.create(all.size(), CV_32S);
    labels.setTo(0);
    std::vector<int> root(order.size()), label(order.size());
    const auto find = [&](int k) {
        while (root[size_t(k)] != k)
            k = root[size_t(k)] = root[size_t(root[size_t(k)])];
        return k;
    };
    const cv::Rect page(0, 0, q.cols, q.rows);
    size_t added = 0;
    LevelParts parts;
    parts.labels = labels;
    parts.roi = all;
    for (int j = kLower - 1; j >= 0; --j) {
        for (; added < count[size_t(j)]; ++added) {
            const int x = order[added].x - all.x, y = order[added].y - all.y;
            const int t = int(added);
            root[added] = t;
            at.at<int>(y, x) = t;
            int c = t; // the root of the block's part so far
            const auto join = [&](int nx, int ny) {
                const int u = at.at<int>(ny, nx);
                if (u >= 0) {
                    const int a = find(u);
                    if (a != c) {
                        root[size_t(std::max(a, c))] = std::min(a, c);
                        c = std::min(a, c);
                    }
                }
            };
            if (x > 0)
                join(x - 1, y);
            if (y > 0)
                join(x, y - 1);
            if (x + 1 < all.width)
                join(x + 1, y);
            if (y + 1 < all.height)
                join(x, y + 1);
        }
        // A level whose blocks are those of the one above (or of the next lower one's) adds what that
        // one added, and above a level without blocks there are none.
        if (added == 0 || (j > 0 && count[size_t(j)] == count[size_t(j - 1)]))
            continue;
        int n = 1;
        for (size_t k = 0; k < added; ++k) {
            const int r = find(int(k));
            label[k] = int(k) == r ? n++ : label[size_t(r)];
        }
        for (size_t k = 0; k < added; ++k)
            labels.at<int>(order[k].y - all.y, order[k].x - all.x) = label[k];
        parts.n = n;
        parts.blocks.assign(order.begin(), order.begin() + long(added));
        cv::Mat inside = walled_print(b, parts, true);
        if (inside.empty())
            continue;
        // The opening of blocks within the level's box reads and changes nothing a spur or more away
        // from it.
        const cv::Rect& in = box[size_t(j)];
        const cv::Rect near =
            cv::Rect(in.x - spur, in.y - spur, in.width + 2 * spur, in.height + 2 * spur) & page;
        cv::Mat part = inside(near), opened = working();
        detail::square_open(part, opened, spur / 2);
        cv::Mat target = areas(near);
        target |= opened;
    }
    return areas;
}

namespace {

// halfBgr, when it has the size of bgr's halving, holds bgr's 2 x 2 means (as cv::resize INTER_AREA).
Background estimate_background(const cv::Mat& bgr, int smoothLevel, bool parallel, const cv::Mat& halfBgr) {
    Background b;
    const int longSide = std::max(bgr.cols, bgr.rows);
    cv::Mat smallBgr;
    detail::reduce(bgr, smallBgr, 128);
    const cv::Scalar pc = detail::paper_colour(smallBgr);
    b.paper =
        cv::Vec3f(float(std::max(1.0, pc[0])), float(std::max(1.0, pc[1])), float(std::max(1.0, pc[2])));
    b.paperY = float(std::max(1.0, 0.114 * pc[0] + 0.587 * pc[1] + 0.299 * pc[2]));
    // The field's scale comes from the print's strokes, not from the page's size: print is what lies
    // well below a grey closing over a stroke and a half (which fills strokes but keeps a shadow's
    // edge, however steep, as it is), and the paper's light is the mean of the remaining pixels over blocks
    // of about two strokes, fine enough to follow a band of 2 % of the page's width.
    const int halve = longSide >= 1200 ? 2 : 1;
    // The half-size pictures are kept per thread: fresh ones for every page cost more in page faults
    // than the work on them.
    Scratch& sc = scratch();
    cv::Mat& grey = sc.grey;
    if (halve > 1 && halfBgr.type() == CV_8UC3 && halfBgr.cols == bgr.cols / 2 &&
        halfBgr.rows == bgr.rows / 2) {
        // The half copy turned grey gives the bytes of half_grey (the same means, the same weights),
        // reading a quarter of the pixels.
        cv::cvtColor(halfBgr, grey, cv::COLOR_BGR2GRAY);
    } else if (halve > 1) {
        // An odd last row or column is left out: the halving takes whole 2 x 2 blocks.
        detail::half_grey(bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1)), grey, parallel);
    } else {
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    }
    const double stroke = stroke_width(bgr) / halve;
    const int reach = std::max(1, int(std::lround(stroke)));
    detail::square_close(grey, sc.top, reach);
    sc.top.convertTo(sc.scaled, CV_8U, 0.82);
    cv::compare(grey, sc.scaled, sc.mask, cv::CMP_LT);
    cv::dilate(sc.mask, sc.print, cv::Mat());
    const int side = std::max(grey.cols, grey.rows);
    const int block = std::clamp(int(std::lround(1.2 * stroke)), 2, std::max(2, side / 200));
    const float least = 0.05f * float(block * block);
    cv::Mat sums = working(), counts = working();
    cv::bitwise_not(sc.print, sc.use);
    masked_block_sums(grey, sc.use, block, sums, counts);
    // Blocks a quarter covered by print: the rims of print areas, lines of text, rules.
    const cv::Mat wall = counts < 0.75f * float(block * block);
    cv::Mat first = paper_mean(sums, counts, least);
    // Large dark print (figures, title blocks) and the mat hold few marked pixels or are darker than
    // the deepest shadow against the light around: they are left out and filled from the paper around,
    // so that they stay dark.
    cv::Mat firstU8 = working();
    first.convertTo(firstU8, CV_8U);
    const cv::Mat light = unshadowed_light(firstU8);
    cv::Mat deepest = working();
    light.convertTo(deepest, CV_8U, kDeepestShadow);
    cv::resize(deepest, sc.scaled, grey.size(), 0, 0, cv::INTER_LINEAR);
    cv::compare(grey, sc.scaled, sc.mask, cv::CMP_LT);
    cv::bitwise_or(sc.print, sc.mask, sc.use);
    cv::bitwise_not(sc.use, sc.use);
    // Inside a line of text few pixels are paper: there the paper of the gaps between the lines,
    // a few blocks away, stands in.
    auto paper_field = [&] {
        masked_block_sums(grey, sc.use, block, sums, counts);
        return paper_mean(sums, counts, least);
    };
    cv::Mat f = paper_field();
    // Light print on dark print (the text of an inverted panel) is no paper: where most of the blocks
    // around are darker than the deepest shadow, the few light pixels among them do not count.
    cv::Mat deepAround = working();
    cv::blur(block_share(sc.mask, block), deepAround, cv::Size(5, 5));
    cv::Mat q = working();
    cv::divide(f, light, q);
    // Print that a band of shadow crosses or that only its edge tells from shadow.
    cv::Mat areas = detail::walled_print_areas(q, wall);
    if (cv::countNonZero(areas) > 0) {
        // The areas and their rims leave the paper's mean, so that the blocks along their edges take
        // the paper beside them, not a mixture with the print.
        cv::Mat grown, up = working(), notUp = working();
        cv::dilate(areas, grown, cv::Mat(), cv::Point(-1, -1), 2);
        grown = (grown & wall) | areas;
        cv::resize(grown, up, grown.size() * block, 0, 0, cv::INTER_NEAREST);
        cv::Mat left = sc.use(cv::Rect(0, 0, up.cols, up.rows));
        cv::bitwise_not(up, notUp);
        left &= notUp;
        f = paper_field();
    }
    cv::Mat valid = (f > light * kDeepestShadow) & (deepAround < 0.5f) & ~areas;
    if (cv::countNonZero(valid) < int(valid.total())) {
        const int fs = std::max(f.cols, f.rows);
        const int cf = std::max(1, fs / 96);
        cv::Mat vf, cf32, cv32;
        valid.convertTo(vf, CV_32F, 1.0 / 255);
        const cv::Size cs(std::max(1, f.cols / cf), std::max(1, f.rows / cf));
        cv::resize(f.mul(vf), cf32, cs, 0, 0, cv::INTER_AREA);
        cv::resize(vf, cv32, cs, 0, 0, cv::INTER_AREA);
        const double sigma = 0.067 * fs * (0.6 + 0.2 * std::clamp(smoothLevel, 1, 5)) / cf;
        cv::GaussianBlur(cf32, cf32, cv::Size(0, 0), sigma);
        cv::GaussianBlur(cv32, cv32, cv::Size(0, 0), sigma);
        cv::Mat coarse = cf32 / cv::max(cv32, 1e-3);
        cv::Mat none = cv32 < 1e-3;
        cv::Mat coarseLight;
        cv::resize(light, coarseLight, cs, 0, 0, cv::INTER_AREA);
        if (cv::countNonZero(none) > 0) {
            // Far from any paper (a page mostly covered by a photograph) the fitted light is followed
            // out beyond the paper it was fitted to and can fall well below the paper's level, which
            // would lift the photograph's tones towards white. There the light is taken no lower than
            // the median of the paper that shows.
            std::vector<float> seen;
            for (int y = 0; y < f.rows; y += 2) {
                const float* fr = f.ptr<float>(y);
                const uchar* v = valid.ptr<uchar>(y);
                for (int x = 0; x < f.cols; x += 2)
                    if (v[x])
                        seen.push_back(fr[x]);
            }
            if (!seen.empty()) {
                std::nth_element(seen.begin(), seen.begin() + long(seen.size() / 2), seen.end());
                cv::max(coarseLight, seen[seen.size() / 2], coarseLight);
            }
        }
        coarseLight.copyTo(coarse, none);
        cv::Mat filled;
        cv::resize(coarse, filled, f.size(), 0, 0, cv::INTER_LINEAR);
        f.copyTo(filled, valid);
        if (cv::countNonZero(areas) > 0) {
            // Print areas take at least the light of the lit paper: the fill from the paper around a
            // large figure takes in shadows beside it, which would lift the figure's tones.
            std::vector<float> lit;
            for (int y = 0; y < f.rows; y += 2) {
                const float* fr = f.ptr<float>(y);
                const float* lr = light.ptr<float>(y);
                const uchar* v = valid.ptr<uchar>(y);
                for (int x = 0; x < f.cols; x += 2)
                    if (v[x])
                        lit.push_back(fr[x] / lr[x]);
            }
            if (!lit.empty()) {
                std::nth_element(lit.begin(), lit.begin() + long(lit.size() / 2), lit.end());
                cv::Mat least = working(), lifted = working();
                light.convertTo(least, -1, std::min(1.f, lit[lit.size() / 2]));
                cv::max(filled, least, lifted);
                lifted.copyTo(filled, areas);
            }
        }
        f = filled;
    }
    b.field = f;
    cv::max(b.field, 8.0f, b.field);
    return b;
}

// The gain rows that serve the picture rows being filtered: one per channel, and on request the same
// values interleaved like the pixels' bytes (value 3 * x + c for channel c of pixel x).
struct GainRows {
    const uint16_t* g[3];
    const uint16_t* mixed;
};

// One gain row: gr[x] = min(65535, base[s] + x * step[s]) for the piece s = piece[x] that covers x.
void gain_row_portable(const float* base, const float* step, const int* piece, int from, int W,
                       uint16_t* gr) {
    for (int x = from; x < W; ++x) {
        const int s = piece[x];
        gr[x] = uint16_t(std::min(65535.f, base[s] + float(x) * step[s]));
    }
}
void interleave_gains_portable(const uint16_t* const* g, int from, int W, uint16_t* mixed) {
    for (int x = from; x < W; ++x)
        for (int c = 0; c < 3; ++c)
            mixed[3 * x + c] = g[c][x];
}
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) int gain_row_wide(const float* base, const float* step, const int* piece,
                                                  int from, int W, uint16_t* gr);
__attribute__((target("avx2"))) int interleave_gains_wide(const uint16_t* const* g, int from, int W,
                                                          uint16_t* mixed);
#endif

// out[i] = whether a[i] and b[i] differ by more than the factor `steep`.
void steep_between(const float* __restrict a, const float* __restrict b, float steep, uchar* __restrict out,
                   int n) {
    for (int i = 0; i < n; ++i)
        out[i] = std::max(a[i], b[i]) > steep * std::min(a[i], b[i]) ? 1 : 0;
}

// Whether the eight bytes from p on are all zero.
inline bool zero_bytes(const uchar* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w == 0;
}

// Runs fn(row of src, row of dst, gain rows, width) on every row, in parallel. Gain row c (8.8 fixed
// point) is the factor that brings the paper to 255, times mult[c]; it is interpolated bilinearly
// from the reduced field. With mixed set, fn also gets the gains interleaved.
template <typename Fn>
void for_rows(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool parallel, cv::Vec3f mult,
              int nGains, bool mixed, Fn fn) {
    const int W = src.cols, H = src.rows;
    cv::Mat gainField = working();
    gainField.create(bg.field.size(), CV_32F);
    cv::divide(255.f * 256.f, bg.field, gainField);
    const cv::Mat& f = gainField;
    const int sw = f.cols, sh = f.rows;
    std::vector<float> cx(sw), dcx(std::max(1, sw - 1));
    for (int i = 0; i < sw; ++i)
        cx[i] = (i + 0.5f) * W / sw - 0.5f;
    for (int i = 0; i + 1 < sw; ++i)
        dcx[i] = cx[i + 1] - cx[i];
    // Along a row the gain is linear between the field's sample columns and constant beyond the first
    // and the last: piece 0 is the left end, piece i + 1 lies between samples i and i + 1, piece sw the
    // right end. Every gain row uses the same pieces.
    std::vector<int> piece(W);
    {
        int x = 0;
        for (; x < W && x <= cx[0]; ++x)
            piece[x] = 0;
        for (int i = 0; i + 1 < sw; ++i) {
            const int end = std::min(W, int(std::floor(cx[i + 1])) + 1);
            for (; x < end; ++x)
                piece[x] = i + 1;
        }
        for (; x < W; ++x)
            piece[x] = sw;
    }
#if defined(__GNUC__) && defined(__x86_64__)
    const bool wide = detail::use_wide_rows();
#endif
    // The field rows at picture row y, and the weight of the second.
    const auto field_row = [&](int y, int& y0, int& y1, float& wy) {
        const float sy = std::clamp((y + 0.5f) * sh / H - 0.5f, 0.f, float(sh - 1));
        y0 = std::min(int(sy), std::max(0, sh - 2));
        y1 = std::min(y0 + 1, sh - 1);
        wy = sy - y0;
    };
    // The spans of pixels where the gain of the stripe of eight rows from gy changes steeply down it:
    // those next to a field column whose gain changes by more than a few hundredths between two of
    // the field rows the stripe is interpolated from.
    constexpr float kSteep = 1.03f;
    // Per pair of neighbouring field rows k and k + 1 (row k of `steepDown`), the columns where the
    // gain changes steeply between them.
    // Its first and last steep column per row, (sw, -1) where there is none.
    cv::Mat steepDown = working();
    steepDown.create(std::max(1, sh - 1), sw, CV_8U);
    std::vector<std::pair<int, int>> steepEnds(size_t(std::max(1, sh - 1)), {sw, -1});
    for (int k = 0; k + 1 < sh; ++k) {
        uchar* out = steepDown.ptr<uchar>(k);
        steep_between(f.ptr<float>(k), f.ptr<float>(k + 1), kSteep, out, sw);
        int i0 = 0, i1 = sw - 1;
        while (i0 + 8 <= sw && zero_bytes(out + i0))
            i0 += 8;
        while (i0 < sw && !out[i0])
            ++i0;
        while (i1 - 7 >= i0 && zero_bytes(out + i1 - 7))
            i1 -= 8;
        while (i1 >= i0 && !out[i1])
            --i1;
        steepEnds[size_t(k)] = {i0, i1};
    }
    auto steep_spans = [&](int gy, std::vector<std::pair<int, int>>& spans, std::vector<uchar>& column) {
        spans.clear();
        int first, last, unused;
        float w;
        field_row(gy, first, unused, w);
        field_row(std::min(H - 1, gy + 7), unused, last, w);
        // The columns steep between any two of the stripe's field rows, all within lo .. hi.
        int lo = sw, hi = -1;
        for (int k = first; k < last; ++k) {
            lo = std::min(lo, steepEnds[size_t(k)].first);
            hi = std::max(hi, steepEnds[size_t(k)].second);
        }
        if (hi < lo)
            return;
        column.assign(steepDown.ptr<uchar>(first) + lo, steepDown.ptr<uchar>(first) + hi + 1);
        for (int k = first + 1; k < last; ++k) {
            const uchar* more = steepDown.ptr<uchar>(k) + lo;
            for (int i = 0; i <= hi - lo; ++i)
                column[size_t(i)] |= more[i];
        }
        int open = -1; // the first steep column of the run being followed
        for (int i = lo; i <= hi + 1; ++i) {
            // Eight columns that are not steep with no run open change nothing.
            while (open < 0 && i + 8 <= hi + 1 && zero_bytes(column.data() + (i - lo)))
                i += 8;
            const bool steep = i <= hi && column[size_t(i - lo)];
            if (steep && open < 0)
                open = i;
            if (steep || open < 0)
                continue;
            // Columns open .. i - 1 are steep: the pixels from column open - 1 to column i.
            const int x0 = open > 0 ? std::max(0, int(std::floor(cx[size_t(open - 1)]))) : 0;
            const int x1 = i < sw ? std::min(W, int(std::ceil(cx[size_t(i)])) + 1) : W;
            if (!spans.empty() && x0 <= spans.back().second)
                spans.back().second = std::max(spans.back().second, x1);
            else
                spans.emplace_back(x0, x1);
            open = -1;
        }
    };
    auto body = [&](const cv::Range& r) {
        std::vector<float> frow(sw);
        // Eight spare values: the wide rows read eight pieces from any piece on.
        std::vector<float> base(size_t(sw) + 9), step(size_t(sw) + 9);
        std::vector<uint16_t> gains(size_t(3) * W), mix(mixed ? size_t(3) * W : 0);
        // Channels with the same multiplier share one gain row: it is computed once.
        int rowOf[3] = {0, 1, 2};
        for (int c = 1; c < nGains; ++c)
            for (int e = 0; e < c; ++e)
                if (rowOf[e] == e && mult[e] == mult[c]) {
                    rowOf[c] = e;
                    break;
                }
        const GainRows rows{{gains.data() + size_t(rowOf[0]) * W, gains.data() + size_t(rowOf[1]) * W,
                             gains.data() + size_t(rowOf[2]) * W},
                            mixed ? mix.data() : nullptr};
        // Row y's gains over the spans only, with the arithmetic of the whole row's.
        const auto steep_gains = [&](int y, const std::vector<std::pair<int, int>>& at) {
            int y0, y1;
            float wy;
            field_row(y, y0, y1, wy);
            const float* a = f.ptr<float>(y0);
            const float* b = f.ptr<float>(y1);
            for (const auto& [x0, x1] : at) {
                const int p0 = piece[size_t(x0)], p1 = piece[size_t(x1 - 1)];
                for (int i = std::max(0, p0 - 1); i <= std::min(sw - 1, p1); ++i)
                    frow[i] = a[i] + (b[i] - a[i]) * wy;
                for (int c = 0; c < nGains; ++c) {
                    if (rowOf[c] != c)
                        continue;
                    const float m = mult[c];
                    for (int p = p0; p <= p1; ++p) {
                        if (p == 0 || p == sw) {
                            base[p] = frow[p == 0 ? 0 : sw - 1] * m;
                            step[p] = 0.f;
                            continue;
                        }
                        const float st = (frow[p] - frow[p - 1]) / dcx[p - 1] * m;
                        step[p] = st;
                        base[p] = frow[p - 1] * m - cx[p - 1] * st;
                    }
                    int x = x0;
#if defined(__GNUC__) && defined(__x86_64__)
                    if (wide)
                        x = gain_row_wide(base.data(), step.data(), piece.data(), x0, x1,
                                          gains.data() + size_t(c) * W);
#endif
                    gain_row_portable(base.data(), step.data(), piece.data(), x, x1,
                                      gains.data() + size_t(c) * W);
                }
                if (mixed) {
                    int x = x0;
#if defined(__GNUC__) && defined(__x86_64__)
                    if (wide)
                        x = interleave_gains_wide(rows.g, x0, x1, mix.data());
#endif
                    interleave_gains_portable(rows.g, x, x1, mix.data());
                }
            }
        };
        std::vector<std::pair<int, int>> spans;
        std::vector<uchar> column;
        for (int y = r.start; y < r.end; ++y) {
            // The field is smooth over tens of pixels: one set of gain rows serves eight picture rows,
            // those of row y & ~7 also where a stripe starts between them, so that every thread count
            // gives the same bytes. Where the field changes steeply down the stripe (the edge of a
            // shadow), the pixels beside the steep columns take each row's own gains.
            const bool fresh = y == r.start || (y & 7) == 0;
            if (fresh)
                steep_spans(y & ~7, spans, column);
            if (!fresh) {
                if (!spans.empty())
                    steep_gains(y, spans);
                fn(src.ptr<uchar>(y), dst.ptr<uchar>(y), rows, W);
                continue;
            }
            const int gy = y & ~7;
            const float sy = std::clamp((gy + 0.5f) * sh / H - 0.5f, 0.f, float(sh - 1));
            const int y0 = std::min(int(sy), std::max(0, sh - 2));
            const int y1 = std::min(y0 + 1, sh - 1);
            const float wy = sy - y0;
            const float* a = f.ptr<float>(y0);
            const float* b = f.ptr<float>(y1);
            for (int i = 0; i < sw; ++i)
                frow[i] = a[i] + (b[i] - a[i]) * wy;
            for (int c = 0; c < nGains; ++c) {
                if (rowOf[c] != c)
                    continue;
                const float m = mult[c];
                base[0] = frow[0] * m;
                step[0] = 0.f;
                for (int i = 0; i + 1 < sw; ++i) {
                    const float st = (frow[i + 1] - frow[i]) / dcx[i] * m;
                    step[i + 1] = st;
                    base[i + 1] = frow[i] * m - cx[i] * st;
                }
                base[sw] = frow[sw - 1] * m;
                step[sw] = 0.f;
                uint16_t* gr = gains.data() + size_t(c) * W;
                int x = 0;
#if defined(__GNUC__) && defined(__x86_64__)
                if (wide)
                    x = gain_row_wide(base.data(), step.data(), piece.data(), 0, W, gr);
#endif
                gain_row_portable(base.data(), step.data(), piece.data(), x, W, gr);
            }
            if (mixed) {
                int x = 0;
#if defined(__GNUC__) && defined(__x86_64__)
                if (wide)
                    x = interleave_gains_wide(rows.g, 0, W, mix.data());
#endif
                interleave_gains_portable(rows.g, x, W, mix.data());
            }
            if (y != gy && !spans.empty())
                steep_gains(y, spans);
            fn(src.ptr<uchar>(y), dst.ptr<uchar>(y), rows, W);
        }
    };
    if (parallel)
        cv::parallel_for_(cv::Range(0, H), body, std::max(1, H / 64));
    else
        body(cv::Range(0, H));
}

// A linear tone curve on values normalised to paper = 255: black maps to 0, white to 255.
struct Tone {
    float black, white;
    float scale() const { return 255.f / std::max(1.f, white - black); }
    uint16_t offset() const { return uint16_t(std::lround(std::max(0.f, black) * scale())); }
};

inline int sat(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Luminance with 8-bit weights (the weights of cvtColor, rounded).
inline int luma(int b, int g, int r) {
    return (b * 29 + g * 150 + r * 77 + 128) >> 8;
}

#if CV_SIMD128
// c * g / 256 for 8 lanes (c <= 255, g in 8.8 fixed point).
inline cv::v_uint16x8 scale8(const cv::v_uint16x8& c, const cv::v_uint16x8& g) {
    return cv::v_mul_hi(cv::v_shl<8>(c), g);
}
inline cv::v_uint16x8 luma8(const cv::v_uint16x8& b, const cv::v_uint16x8& g, const cv::v_uint16x8& r) {
    return cv::v_shr<8>(b * cv::v_setall_u16(29) + g * cv::v_setall_u16(150) + r * cv::v_setall_u16(77) +
                        cv::v_setall_u16(128));
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define MOCV_WIDE_ROWS 1

// Byte shuffles between 48 interleaved B, G, R bytes (three 16-byte blocks) and one 16-byte vector
// per channel: in[c][k] gathers channel c's bytes of block k, out[k][c] scatters them back.
struct Shuffles {
    alignas(16) uchar in[3][3][16];
    alignas(16) uchar out[3][3][16];
    alignas(16) uchar same[3][16]; // block k of a picture whose three channels are one value
};
constexpr Shuffles make_shuffles() {
    Shuffles t{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            for (int p = 0; p < 16; ++p) {
                const int j = 3 * p + c; // byte of pixel p, channel c
                t.in[c][k][p] = j / 16 == k ? uchar(j % 16) : uchar(0x80);
            }
    for (int k = 0; k < 3; ++k)
        for (int jj = 0; jj < 16; ++jj) {
            const int j = 16 * k + jj;
            for (int c = 0; c < 3; ++c)
                t.out[k][c][jj] = j % 3 == c ? uchar(j / 3) : uchar(0x80);
            t.same[k][jj] = uchar(j / 3);
        }
    return t;
}
constexpr Shuffles kShuffles = make_shuffles();

#define MOCV_WIDE __attribute__((target("avx2"), always_inline)) inline

// The whitening curve of the seal rows: min(255, (v * k8 >> 8) - off).
MOCV_WIDE __m256i wide_whiten(__m256i v, __m256i ku, __m256i ou, __m256i full) {
    return _mm256_min_epi16(_mm256_subs_epu16(_mm256_mulhi_epu16(_mm256_slli_epi16(v, 8), ku), ou), full);
}
// Sixteen 16-bit values (0..255) to sixteen bytes.
MOCV_WIDE __m128i wide_pack(__m256i v) {
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Sixteen B, G, R pixels as three vectors of sixteen 16-bit values.
MOCV_WIDE void wide_load3(const uchar* p, __m256i v[3]) {
    const __m128i* in = reinterpret_cast<const __m128i*>(&kShuffles.in[0][0][0]);
    const __m128i a[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
    for (int c = 0; c < 3; ++c)
        v[c] = _mm256_cvtepu8_epi16(
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a[0], _mm_load_si128(in + 3 * c)),
                                      _mm_shuffle_epi8(a[1], _mm_load_si128(in + 3 * c + 1))),
                         _mm_shuffle_epi8(a[2], _mm_load_si128(in + 3 * c + 2))));
}
// Three channel vectors of sixteen bytes stored as sixteen interleaved pixels.
MOCV_WIDE void wide_store3(uchar* p, const __m128i o8[3]) {
    const __m128i* out = reinterpret_cast<const __m128i*>(&kShuffles.out[0][0][0]);
    __m128i* o = reinterpret_cast<__m128i*>(p);
    for (int k = 0; k < 3; ++k)
        _mm_storeu_si128(o + k,
                         _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(o8[0], _mm_load_si128(out + 3 * k)),
                                                   _mm_shuffle_epi8(o8[1], _mm_load_si128(out + 3 * k + 1))),
                                      _mm_shuffle_epi8(o8[2], _mm_load_si128(out + 3 * k + 2))));
}
// c * g / 256 (c <= 255, g in 8.8 fixed point).
MOCV_WIDE __m256i wide_scale(__m256i c, __m256i g) {
    return _mm256_mulhi_epu16(_mm256_slli_epi16(c, 8), g);
}

// Inclusive running sum of eight 32-bit lanes continuing from carry (all lanes), which becomes the last.
MOCV_WIDE __m256i wide_scan(__m256i v, __m256i& carry, __m256i last) {
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    v = _mm256_add_epi32(v, _mm256_permute2x128_si256(_mm256_shuffle_epi32(v, 0xFF), v, 0x08));
    // The carry waits for one addition per step, not for the permutation.
    const __m256i out = _mm256_add_epi32(v, carry);
    carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(v, last));
    return out;
}

// luma_run_portable for 16 pixels per step; returns the first pixel left to the caller (run[0] is set).
__attribute__((target("avx2"))) int luma_run_wide(const uchar* p, uint32_t* run, int n, const uchar* next) {
    const __m256i wbg = _mm256_set1_epi32((9617 << 16) | 1868);
    const __m256i wr = _mm256_set1_epi32(4899);
    const __m256i zero = _mm256_setzero_si256(), last = _mm256_set1_epi32(7);
    __m256i carry = _mm256_set1_epi32(int(run[0]));
    // Rows read are four apart, too far for the processor's own prefetching to follow: fetch ahead,
    // into the next row read at the end of this one.
    constexpr int ahead = 2048;
    const int bytes = 3 * n;
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const int pf = 3 * x + ahead;
        if (pf < bytes)
            _mm_prefetch(reinterpret_cast<const char*>(p + pf), _MM_HINT_T0);
        else if (next)
            _mm_prefetch(reinterpret_cast<const char*>(next + (pf - bytes)), _MM_HINT_T0);
        __m256i c[3];
        wide_load3(p + 3 * x, c);
        // Pairs within each 128-bit half: pixels 0-3 and 8-11 (lo), 4-7 and 12-15 (hi).
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(c[0], c[1]), wbg),
                                            _mm256_madd_epi16(_mm256_unpacklo_epi16(c[2], zero), wr));
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(c[0], c[1]), wbg),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(c[2], zero), wr));
        const __m256i first = wide_scan(_mm256_permute2x128_si256(lo, hi, 0x20), carry, last);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + x + 1), first);
        const __m256i second = wide_scan(_mm256_permute2x128_si256(lo, hi, 0x31), carry, last);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + x + 9), second);
    }
    return x;
}

// half_grey_row_portable for 16 grey pixels (32 picture pixels of each row) per step; returns the first
// grey pixel left to the caller.
__attribute__((target("avx2"))) int half_grey_row_wide(const uchar* r0, const uchar* r1, uchar* out, int n) {
    const __m256i two = _mm256_set1_epi16(2), one = _mm256_set1_epi16(1),
                  wbg = _mm256_set1_epi32((19235 << 16) | 3735),
                  wr = _mm256_set1_epi32(((1 << 14) << 16) | 9798);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m256i a[3], b[3], c[3], d[3], avg[3];
        wide_load3(r0 + 6 * x, a);
        wide_load3(r0 + 6 * x + 48, b);
        wide_load3(r1 + 6 * x, c);
        wide_load3(r1 + 6 * x + 48, d);
        for (int k = 0; k < 3; ++k) {
            // Pairs across, then the two rows: the sums of the blocks, in lane order after the
            // permutation (hadd works within each 128-bit half).
            const __m256i sums = _mm256_permute4x64_epi64(
                _mm256_add_epi16(_mm256_hadd_epi16(a[k], b[k]), _mm256_hadd_epi16(c[k], d[k])), 0xD8);
            avg[k] = _mm256_srli_epi16(_mm256_add_epi16(sums, two), 2);
        }
        // (B * 3735 + G * 19235 + R * 9798 + 16384) >> 15 in 32 bits: red is paired with a lane of ones
        // that carries the rounding term.
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(avg[0], avg[1]), wbg),
                                            _mm256_madd_epi16(_mm256_unpacklo_epi16(avg[2], one), wr));
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(avg[0], avg[1]), wbg),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(avg[2], one), wr));
        const __m256i y = _mm256_packus_epi32(_mm256_srli_epi32(lo, 15), _mm256_srli_epi32(hi, 15));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), wide_pack(y));
    }
    return x;
}

// The grey and black-and-white rows, 16 pixels per step, with the arithmetic of the portable rows.
template <bool Threshold>
__attribute__((target("avx2"))) int grey_rows_wide(const uchar* s, uchar* d, const uint16_t* g, int W,
                                                   uint16_t off, uchar thr) {
    const __m256i o = _mm256_set1_epi16(short(off)), m255 = _mm256_set1_epi16(255);
    const __m256i c29 = _mm256_set1_epi16(29), c150 = _mm256_set1_epi16(150), c77 = _mm256_set1_epi16(77),
                  c128 = _mm256_set1_epi16(128);
    const __m128i th = _mm_set1_epi8(char(thr));
    int x = 0;
    for (; x + 16 <= W; x += 16) {
        __m256i v[3];
        wide_load3(s + 3 * x, v);
        const __m256i luma = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v[0], c29), _mm256_mullo_epi16(v[1], c150)),
                             _mm256_add_epi16(_mm256_mullo_epi16(v[2], c77), c128)),
            8);
        const __m256i gain = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + x));
        __m128i y = wide_pack(_mm256_min_epu16(_mm256_subs_epu16(wide_scale(luma, gain), o), m255));
        if constexpr (Threshold)
            y = _mm_cmpeq_epi8(_mm_max_epu8(y, th), y); // 255 from the threshold on, else 0
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), y);
    }
    return x;
}

// The ancient-book rows, 16 pixels per step, with the arithmetic of the portable rows.
__attribute__((target("avx2"))) int ancient_rows_wide(const uchar* s, uchar* d, const uint16_t* g, int W,
                                                      uint16_t off, const uint16_t k[3]) {
    const __m256i o = _mm256_set1_epi16(short(off)), m255 = _mm256_set1_epi16(255);
    const __m256i kc[3] = {_mm256_set1_epi16(short(k[0])), _mm256_set1_epi16(short(k[1])),
                           _mm256_set1_epi16(short(k[2]))};
    int x = 0;
    for (; x + 16 <= W; x += 16) {
        __m256i v[3];
        wide_load3(s + 3 * x, v);
        const __m256i luma = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(v[0], _mm256_set1_epi16(29)),
                                 _mm256_mullo_epi16(v[1], _mm256_set1_epi16(150))),
                _mm256_add_epi16(_mm256_mullo_epi16(v[2], _mm256_set1_epi16(77)), _mm256_set1_epi16(128))),
            8);
        const __m256i gain = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + x));
        const __m256i y = _mm256_min_epu16(_mm256_subs_epu16(wide_scale(luma, gain), o), m255);
        const __m128i o8[3] = {wide_pack(wide_scale(y, kc[0])), wide_pack(wide_scale(y, kc[1])),
                               wide_pack(wide_scale(y, kc[2]))};
        wide_store3(d + 3 * x, o8);
    }
    return x;
}

// The seal filter's rows with 16 pixels per step in 256-bit registers; the same arithmetic as the
// portable rows below, so both give the same bytes. Returns the first pixel not done.
template <bool keepColour>
__attribute__((target("avx2"))) int seal_rows_wide(const uchar* s, uchar* d, const uint16_t* const* g, int W,
                                                   uint16_t k8, uint16_t off) {
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255), r18 = _mm256_set1_epi16(18),
                  w5 = _mm256_set1_epi16(5), w128 = _mm256_set1_epi16(128), ku = _mm256_set1_epi16(short(k8)),
                  ou = _mm256_set1_epi16(short(off)), c29 = _mm256_set1_epi16(29),
                  c150 = _mm256_set1_epi16(150), c77 = _mm256_set1_epi16(77), c128 = _mm256_set1_epi16(128);
    const __m128i* in = reinterpret_cast<const __m128i*>(&kShuffles.in[0][0][0]);
    const __m128i* out = reinterpret_cast<const __m128i*>(&kShuffles.out[0][0][0]);
    const __m128i* same = reinterpret_cast<const __m128i*>(&kShuffles.same[0][0]);
    int x = 0;
    for (; x + 16 <= W; x += 16) {
        const uchar* p = s + 3 * x;
        const __m128i a[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
        __m256i v[3];
        for (int c = 0; c < 3; ++c) {
            const __m128i bytes =
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a[0], _mm_load_si128(in + 3 * c)),
                                          _mm_shuffle_epi8(a[1], _mm_load_si128(in + 3 * c + 1))),
                             _mm_shuffle_epi8(a[2], _mm_load_si128(in + 3 * c + 2)));
            const __m256i wide = _mm256_cvtepu8_epi16(bytes);
            const __m256i gain = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g[c] + x));
            v[c] = _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_slli_epi16(wide, 8), gain), full);
        }
        __m256i wv[3];
        if constexpr (keepColour) {
            for (int c = 0; c < 3; ++c)
                wv[c] = wide_whiten(v[c], ku, ou, full);
        } else {
            const __m256i y =
                _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v[0], c29),
                                                                    _mm256_mullo_epi16(v[1], c150)),
                                                   _mm256_add_epi16(_mm256_mullo_epi16(v[2], c77), c128)),
                                  8);
            wv[0] = wv[1] = wv[2] = wide_whiten(y, ku, ou, full);
        }
        const __m256i red = _mm256_sub_epi16(v[2], _mm256_max_epi16(v[0], v[1]));
        const __m256i w = _mm256_min_epi16(
            _mm256_max_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(red, r18), w5), zero), w128);
        __m128i* o = reinterpret_cast<__m128i*>(d + 3 * x);
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(w, zero)) == 0) {
            // No red ink among these pixels (the usual case): the whitened value stands.
            if constexpr (!keepColour) {
                const __m128i y8 = wide_pack(wv[0]);
                for (int k = 0; k < 3; ++k)
                    _mm_storeu_si128(o + k, _mm_shuffle_epi8(y8, _mm_load_si128(same + k)));
                continue;
            }
        } else {
            for (int c = 0; c < 3; ++c)
                wv[c] = _mm256_add_epi16(
                    wv[c], _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(v[c], wv[c]), w), 7));
        }
        const __m128i o8[3] = {wide_pack(wv[0]), wide_pack(wv[1]), wide_pack(wv[2])};
        for (int k = 0; k < 3; ++k)
            _mm_storeu_si128(
                o + k, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(o8[0], _mm_load_si128(out + 3 * k)),
                                                 _mm_shuffle_epi8(o8[1], _mm_load_si128(out + 3 * k + 1))),
                                    _mm_shuffle_epi8(o8[2], _mm_load_si128(out + 3 * k + 2))));
    }
    return x;
}
// The colour rows (tone(c * gain_c) per channel) on the row's bytes with the gains interleaved like
// them: no shuffles, 32 bytes per step, the arithmetic of the portable rows.
__attribute__((target("avx2"))) void colour_bytes_wide(const uchar* s, uchar* d, const uint16_t* g, int n,
                                                       uint16_t off) {
    const __m256i o = _mm256_set1_epi16(short(off)), m255 = _mm256_set1_epi16(255);
    // The filtered page is far larger than the caches and read next by the encoder: it is written
    // around them. Streamed stores need 32-byte aligned blocks, so the first few bytes go one by one.
    int j = 0;
    const int lead = int((32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31);
    for (; j < std::min(n, lead); ++j)
        d[j] = uchar(sat(((s[j] * g[j]) >> 8) - off));
    for (; j + 32 <= n; j += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(s + j + 2048), _MM_HINT_T0);
        const __m256i lo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j)));
        const __m256i hi =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j + 16)));
        const __m256i glo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + j));
        const __m256i ghi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + j + 16));
        const __m256i rlo = _mm256_min_epu16(_mm256_subs_epu16(wide_scale(lo, glo), o), m255);
        const __m256i rhi = _mm256_min_epu16(_mm256_subs_epu16(wide_scale(hi, ghi), o), m255);
        // packus works per 128-bit half: put the four 8-byte groups back in order.
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + j),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(rlo, rhi), 0xD8));
    }
    for (; j < n; ++j)
        d[j] = uchar(sat(((s[j] * g[j]) >> 8) - off));
    _mm_sfence(); // the streamed rows are visible before this row is reported done
}

// gain_row_portable for 8 pixels per step from `from` on; returns the first pixel left to the caller.
// Eight neighbouring pixels lie on at most eight neighbouring pieces (pieces are at least one pixel
// long), gathered by one permutation from the pieces' tables.
__attribute__((target("avx2"))) int gain_row_wide(const float* base, const float* step, const int* piece,
                                                  int from, int W, uint16_t* gr) {
    const __m256 top = _mm256_set1_ps(65535.f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int x = from;
    for (; x + 8 <= W; x += 8) {
        const int p0 = piece[x];
        if (piece[x + 7] - p0 > 7) {
            gain_row_portable(base, step, piece, x, x + 8, gr);
            continue;
        }
        const __m256i rel = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(piece + x)),
                                             _mm256_set1_epi32(p0));
        const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + p0), rel);
        const __m256 st = _mm256_permutevar8x32_ps(_mm256_loadu_ps(step + p0), rel);
        const __m256 xf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), lanes));
        // min(v, 65535) keeps std::min's answer for every v; truncation as the conversion to uint16_t.
        const __m256i v = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_add_ps(b, _mm256_mul_ps(xf, st)), top));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gr + x), _mm256_castsi256_si128(packed));
    }
    return x;
}

// interleave_gains_portable for 8 pixels per step from `from` on; returns the first pixel left to the
// caller.
__attribute__((target("avx2"))) int interleave_gains_wide(const uint16_t* const* g, int from, int W,
                                                          uint16_t* mixed) {
    // Word w of output block k comes from pixel (8k + w) / 3, channel (8k + w) % 3.
    alignas(16) static constexpr auto masks = [] {
        std::array<std::array<std::array<uchar, 16>, 3>, 3> m{};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                for (int w = 0; w < 8; ++w) {
                    const int j = 8 * k + w;
                    m[k][c][2 * w] = j % 3 == c ? uchar(2 * (j / 3)) : uchar(0x80);
                    m[k][c][2 * w + 1] = j % 3 == c ? uchar(2 * (j / 3) + 1) : uchar(0x80);
                }
        return m;
    }();
    int x = from;
    for (; x + 8 <= W; x += 8) {
        const __m128i a[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(g[0] + x)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(g[1] + x)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(g[2] + x))};
        for (int k = 0; k < 3; ++k) {
            __m128i v = _mm_setzero_si128();
            for (int c = 0; c < 3; ++c)
                v = _mm_or_si128(v, _mm_shuffle_epi8(a[c], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                               masks[size_t(k)][size_t(c)].data()))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(mixed + 3 * x + 8 * k), v);
        }
    }
    return x;
}
#endif

// out_c = tone(c * gain_c): colour filters that keep three channels.
void colour_linear(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, cv::Vec3f wb, Tone t) {
    dst.create(src.size(), CV_8UC3);
    const float k = t.scale();
    const uint16_t off = t.offset();
#ifdef MOCV_WIDE_ROWS
    const bool wide = detail::use_wide_rows();
#else
    const bool wide = false;
#endif
    for_rows(src, dst, bg, par, cv::Vec3f(wb[0] * k, wb[1] * k, wb[2] * k), 3, wide,
             [&](const uchar* s, uchar* d, const GainRows& gains, int W) {
                 const uint16_t* const* g = gains.g;
                 int x = 0;
#ifdef MOCV_WIDE_ROWS
                 if (wide) {
                     colour_bytes_wide(s, d, gains.mixed, 3 * W, off);
                     return;
                 }
#endif
#if CV_SIMD128
                 const cv::v_uint16x8 o = cv::v_setall_u16(off);
                 for (; x + 16 <= W; x += 16) {
                     cv::v_uint8x16 c[3];
                     cv::v_load_deinterleave(s + 3 * x, c[0], c[1], c[2]);
                     for (int ch = 0; ch < 3; ++ch) {
                         cv::v_uint16x8 lo, hi;
                         cv::v_expand(c[ch], lo, hi);
                         lo = scale8(lo, cv::v_load(g[ch] + x)) - o; // saturating
                         hi = scale8(hi, cv::v_load(g[ch] + x + 8)) - o;
                         c[ch] = cv::v_pack(lo, hi);
                     }
                     cv::v_store_interleave(d + 3 * x, c[0], c[1], c[2]);
                 }
#endif
                 for (; x < W; ++x)
                     for (int ch = 0; ch < 3; ++ch)
                         d[3 * x + ch] = uchar(sat(((s[3 * x + ch] * g[ch][x]) >> 8) - off));
             });
}

// The ink curve of the document modes (shading removal, automatic white) on the toned luminance y:
// y - bump(y), the bump 0 at black, deepest (`depth` levels) at kInkDeepest and back to 0 with a level
// slope at kInkFrom. Paper, pale tints and light figures (y >= kInkFrom) keep the linear tone, so the
// paper's evenness is the field's alone; grey print up to about 0.6 of the paper's light comes out
// darker than mid-grey, as black and white reads it as print. Smooth and rising (its slope stays
// between 0.5 and 2 for depths up to 40). Kept as the factor curve(y) / y in 8.8 fixed point, applied to
// the three channels alike: hue and saturation stay.
constexpr int kInkFrom = 215;
constexpr float kInkDeepest = 150.f;

struct InkCurve {
    alignas(16) uint16_t ratio[256]; // 256 (unchanged) from kInkFrom up
};

InkCurve ink_curve(float depth) {
    InkCurve c;
    c.ratio[0] = 256;
    for (int y = 1; y < 256; ++y) {
        float bump = 0.f;
        if (y < kInkDeepest)
            bump = depth * 0.5f * (1.f - std::cos(float(CV_PI) * float(y) / kInkDeepest));
        else if (y < kInkFrom) {
            const float past = float(CV_PI) * (float(y) - kInkDeepest);
            bump = depth * 0.5f * (1.f + std::cos(past / (float(kInkFrom) - kInkDeepest)));
        }
        c.ratio[y] = uint16_t(std::clamp(std::lround(256.f * (float(y) - bump) / float(y)), 0L, 256L));
    }
    return c;
}

// The ink step of one pixel: the toned, clipped channels times the curve's factor of their luminance.
inline void ink_pixel(int& b, int& g, int& r, const InkCurve& curve) {
    const int y = luma(b, g, r);
    if (y >= kInkFrom)
        return;
    const int k = curve.ratio[y];
    b = (b * k + 128) >> 8;
    g = (g * k + 128) >> 8;
    r = (r * k + 128) >> 8;
}

#ifdef MOCV_WIDE_ROWS
// colour_inked's rows for 16 pixels per step; returns the first pixel left to the caller.
__attribute__((target("avx2"))) int ink_rows_wide(const uchar* s, uchar* d, const uint16_t* const* g, int W,
                                                  uint16_t off, const InkCurve& curve) {
    const __m256i o = _mm256_set1_epi16(short(off)), m255 = _mm256_set1_epi16(255);
    const __m256i w0 = _mm256_set1_epi16(29), w1 = _mm256_set1_epi16(150), w2 = _mm256_set1_epi16(77);
    const __m256i half = _mm256_set1_epi16(128), from = _mm256_set1_epi16(short(kInkFrom));
    alignas(32) uint16_t ys[16], ks[16];
    int x = 0;
    for (; x + 16 <= W; x += 16) {
        __m256i c[3];
        wide_load3(s + 3 * x, c);
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = _mm256_min_epu16(
                _mm256_subs_epu16(
                    wide_scale(c[ch], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g[ch] + x))), o),
                m255);
        const __m256i y = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c[0], w0), _mm256_mullo_epi16(c[1], w1)),
                             _mm256_add_epi16(_mm256_mullo_epi16(c[2], w2), half)),
            8);
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(from, y)) != 0) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
            for (int i = 0; i < 16; ++i)
                ks[i] = curve.ratio[ys[i]];
            const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(ks));
            for (int ch = 0; ch < 3; ++ch)
                c[ch] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c[ch], k), half), 8);
        }
        const __m128i o8[3] = {wide_pack(c[0]), wide_pack(c[1]), wide_pack(c[2])};
        wide_store3(d + 3 * x, o8);
    }
    return x;
}
#endif

// colour_linear followed by the ink curve, in one pass over each row.
void colour_inked(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, cv::Vec3f wb, Tone t,
                  const InkCurve& curve) {
    dst.create(src.size(), CV_8UC3);
    const float k = t.scale();
    const uint16_t off = t.offset();
#ifdef MOCV_WIDE_ROWS
    const bool wide = detail::use_wide_rows();
#endif
    for_rows(src, dst, bg, par, cv::Vec3f(wb[0] * k, wb[1] * k, wb[2] * k), 3, false,
             [&](const uchar* s, uchar* d, const GainRows& gains, int W) {
                 const uint16_t* const* g = gains.g;
                 int x = 0;
#ifdef MOCV_WIDE_ROWS
                 if (wide)
                     x = ink_rows_wide(s, d, g, W, off, curve);
#endif
#if CV_SIMD128
                 const cv::v_uint16x8 o = cv::v_setall_u16(off), m255 = cv::v_setall_u16(255),
                                      from = cv::v_setall_u16(uint16_t(kInkFrom)),
                                      half = cv::v_setall_u16(128);
                 alignas(16) uint16_t ys[16], ks[16];
                 for (; x + 16 <= W; x += 16) {
                     cv::v_uint8x16 c8[3];
                     cv::v_load_deinterleave(s + 3 * x, c8[0], c8[1], c8[2]);
                     cv::v_uint16x8 c[2][3];
                     for (int ch = 0; ch < 3; ++ch) {
                         cv::v_uint16x8 lo, hi;
                         cv::v_expand(c8[ch], lo, hi);
                         c[0][ch] = cv::v_min(scale8(lo, cv::v_load(g[ch] + x)) - o, m255); // saturating
                         c[1][ch] = cv::v_min(scale8(hi, cv::v_load(g[ch] + x + 8)) - o, m255);
                     }
                     const cv::v_uint16x8 y0 = luma8(c[0][0], c[0][1], c[0][2]);
                     const cv::v_uint16x8 y1 = luma8(c[1][0], c[1][1], c[1][2]);
                     if (cv::v_check_any((y0 < from) | (y1 < from))) {
                         // Print among these pixels: each one's factor from the table (1 from kInkFrom up).
                         cv::v_store(ys, y0);
                         cv::v_store(ys + 8, y1);
                         for (int i = 0; i < 16; ++i)
                             ks[i] = curve.ratio[ys[i]];
                         for (int h = 0; h < 2; ++h) {
                             const cv::v_uint16x8 kv = cv::v_load(ks + 8 * h);
                             for (int ch = 0; ch < 3; ++ch)
                                 c[h][ch] = cv::v_shr<8>(cv::v_mul_wrap(c[h][ch], kv) + half);
                         }
                     }
                     for (int ch = 0; ch < 3; ++ch)
                         c8[ch] = cv::v_pack(c[0][ch], c[1][ch]);
                     cv::v_store_interleave(d + 3 * x, c8[0], c8[1], c8[2]);
                 }
#endif
                 for (; x < W; ++x) {
                     int v[3];
                     for (int ch = 0; ch < 3; ++ch)
                         v[ch] = sat(((s[3 * x + ch] * g[ch][x]) >> 8) - off);
                     ink_pixel(v[0], v[1], v[2], curve);
                     for (int ch = 0; ch < 3; ++ch)
                         d[3 * x + ch] = uchar(v[ch]);
                 }
             });
}

// One channel: tone(luma * gain), or a threshold on it.
template <bool Threshold>
void grey_linear(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, Tone t, int threshold) {
    dst.create(src.size(), CV_8UC1);
    const float k = Threshold ? 1.f : t.scale();
    const uint16_t off = Threshold ? 0 : t.offset();
    const uchar thr = uchar(std::clamp(threshold, 1, 254));
#ifdef MOCV_WIDE_ROWS
    const bool wide = detail::use_wide_rows();
#endif
    for_rows(src, dst, bg, par, cv::Vec3f(k, k, k), 1, false,
             [&](const uchar* s, uchar* d, const GainRows& gains, int W) {
                 const uint16_t* const* g = gains.g;
                 int x = 0;
#ifdef MOCV_WIDE_ROWS
                 if (wide)
                     x = grey_rows_wide<Threshold>(s, d, g[0], W, off, thr);
#endif
#if CV_SIMD128
                 const cv::v_uint16x8 o = cv::v_setall_u16(off);
                 const cv::v_uint8x16 th = cv::v_setall_u8(thr);
                 for (; x + 16 <= W; x += 16) {
                     cv::v_uint8x16 b, gg, r;
                     cv::v_load_deinterleave(s + 3 * x, b, gg, r);
                     cv::v_uint16x8 b0, b1, g0, g1, r0, r1;
                     cv::v_expand(b, b0, b1);
                     cv::v_expand(gg, g0, g1);
                     cv::v_expand(r, r0, r1);
                     const cv::v_uint16x8 y0 = scale8(luma8(b0, g0, r0), cv::v_load(g[0] + x)) - o;
                     const cv::v_uint16x8 y1 = scale8(luma8(b1, g1, r1), cv::v_load(g[0] + x + 8)) - o;
                     cv::v_uint8x16 v = cv::v_pack(y0, y1);
                     if (Threshold)
                         v = ~cv::v_reinterpret_as_u8(v < th);
                     cv::v_store(d + x, v);
                 }
#endif
                 for (; x < W; ++x) {
                     const int v = sat(((luma(s[3 * x], s[3 * x + 1], s[3 * x + 2]) * g[0][x]) >> 8) - off);
                     d[x] = Threshold ? (v < thr ? 0 : 255) : uchar(v);
                 }
             });
}

// Seal filters: red and vermilion ink keeps its normalised colour (so its hue stays), everything else
// follows the whitening curve, grey (variant 1) or in colour (variant 2); in between the two blend by
// redness, r - max(g, b) of the balanced pixel: none up to 18, fully from 42.
template <bool keepColour>
void seal(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, cv::Vec3f wb, int level) {
    dst.create(src.size(), CV_8UC3);
    const Tone t{10.f, 250.f - 6.f * level};
    const int k8 = int(std::lround(t.scale() * 256)), off = t.offset();
#ifdef MOCV_WIDE_ROWS
    const bool wide = detail::use_wide_rows();
#endif
    for_rows(src, dst, bg, par, wb, 3, false, [&](const uchar* s, uchar* d, const GainRows& gains, int W) {
        const uint16_t* const* g = gains.g;
        int x = 0;
#ifdef MOCV_WIDE_ROWS
        if (wide)
            x = seal_rows_wide<keepColour>(s, d, g, W, uint16_t(std::min(k8, 65535)), uint16_t(off));
#endif
#if CV_SIMD128
        const cv::v_int16x8 zero = cv::v_setzero_s16(), full = cv::v_setall_s16(255),
                            r18 = cv::v_setall_s16(18), w11 = cv::v_setall_s16(5),
                            w128 = cv::v_setall_s16(128);
        const cv::v_uint16x8 ku = cv::v_setall_u16(uint16_t(std::min(k8, 65535))),
                             ou = cv::v_setall_u16(uint16_t(off));
        auto whiten = [&](const cv::v_int16x8& v) {
            const cv::v_uint16x8 r = scale8(cv::v_reinterpret_as_u16(v), ku) - ou; // saturating
            return cv::v_min(cv::v_reinterpret_as_s16(r), full);
        };
        for (; x + 16 <= W; x += 16) {
            cv::v_uint8x16 c8[3];
            cv::v_load_deinterleave(s + 3 * x, c8[0], c8[1], c8[2]);
            cv::v_uint8x16 o8[3];
            cv::v_int16x8 ch[2][3];
            for (int c = 0; c < 3; ++c) {
                cv::v_uint16x8 lo, hi;
                cv::v_expand(c8[c], lo, hi);
                lo = cv::v_min(scale8(lo, cv::v_load(g[c] + x)), cv::v_setall_u16(255));
                hi = cv::v_min(scale8(hi, cv::v_load(g[c] + x + 8)), cv::v_setall_u16(255));
                ch[0][c] = cv::v_reinterpret_as_s16(lo);
                ch[1][c] = cv::v_reinterpret_as_s16(hi);
            }
            cv::v_int16x8 res[2][3];
            for (int h = 0; h < 2; ++h) {
                const cv::v_int16x8 b = ch[h][0], gg = ch[h][1], r = ch[h][2];
                cv::v_int16x8 wv[3];
                if constexpr (keepColour) {
                    for (int c = 0; c < 3; ++c)
                        wv[c] = whiten(ch[h][c]);
                } else {
                    const cv::v_int16x8 y = cv::v_reinterpret_as_s16(luma8(cv::v_reinterpret_as_u16(b),
                                                                           cv::v_reinterpret_as_u16(gg),
                                                                           cv::v_reinterpret_as_u16(r)));
                    wv[0] = wv[1] = wv[2] = whiten(y);
                }
                // Weight 0..128 from the redness.
                const cv::v_int16x8 red = r - cv::v_max(b, gg);
                const cv::v_int16x8 w = cv::v_min(cv::v_max((red - r18) * w11, zero), w128);
                if (!cv::v_check_any(w > zero)) {
                    // No red ink among these pixels (the usual case): the whitened value stands.
                    for (int c = 0; c < 3; ++c)
                        res[h][c] = wv[c];
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    // |diff| <= 255 and w <= 128: the product fits 16 bits.
                    res[h][c] = wv[c] + cv::v_shr<7>(cv::v_mul_wrap(ch[h][c] - wv[c], w));
                }
            }
            for (int c = 0; c < 3; ++c)
                o8[c] = cv::v_pack_u(res[0][c], res[1][c]);
            cv::v_store_interleave(d + 3 * x, o8[0], o8[1], o8[2]);
        }
#endif
        for (; x < W; ++x) {
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = std::min(255, (s[3 * x + c] * g[c][x]) >> 8);
            int wv[3];
            if constexpr (keepColour) {
                for (int c = 0; c < 3; ++c)
                    wv[c] = sat(((v[c] * k8) >> 8) - off);
            } else {
                wv[0] = wv[1] = wv[2] = sat(((luma(v[0], v[1], v[2]) * k8) >> 8) - off);
            }
            const int w = std::clamp((v[2] - std::max(v[0], v[1]) - 18) * 5, 0, 128);
            for (int c = 0; c < 3; ++c)
                d[3 * x + c] = uchar(sat(wv[c] + (((v[c] - wv[c]) * w) >> 7)));
        }
    });
}

// Ancient book: one even paper tone (stains and light fall-off go with the field), stretched ink.
void ancient(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par) {
    dst.create(src.size(), CV_8UC3);
    const Tone t{45.f, 240.f};
    // Output channel c = tone(luma) * paper tone_c / 255, the paper tone at luminance 235.
    uint16_t k[3];
    for (int c = 0; c < 3; ++c)
        k[c] = uint16_t(std::lround(256.0 * std::min(255.f, bg.paper[c] * 235.f / bg.paperY) / 255.0));
    const float ks = t.scale();
    const uint16_t off = t.offset();
#ifdef MOCV_WIDE_ROWS
    const bool wide = detail::use_wide_rows();
#endif
    for_rows(src, dst, bg, par, cv::Vec3f(ks, ks, ks), 1, false,
             [&](const uchar* s, uchar* d, const GainRows& gains, int W) {
                 const uint16_t* const* g = gains.g;
                 int x = 0;
#ifdef MOCV_WIDE_ROWS
                 if (wide)
                     x = ancient_rows_wide(s, d, g[0], W, off, k);
#endif
#if CV_SIMD128
                 const cv::v_uint16x8 o = cv::v_setall_u16(off), m255 = cv::v_setall_u16(255);
                 const cv::v_uint16x8 kc[3] = {cv::v_setall_u16(k[0]), cv::v_setall_u16(k[1]),
                                               cv::v_setall_u16(k[2])};
                 for (; x + 16 <= W; x += 16) {
                     cv::v_uint8x16 b, gg, r;
                     cv::v_load_deinterleave(s + 3 * x, b, gg, r);
                     cv::v_uint16x8 b0, b1, g0, g1, r0, r1;
                     cv::v_expand(b, b0, b1);
                     cv::v_expand(gg, g0, g1);
                     cv::v_expand(r, r0, r1);
                     const cv::v_uint16x8 y0 =
                         cv::v_min(scale8(luma8(b0, g0, r0), cv::v_load(g[0] + x)) - o, m255);
                     const cv::v_uint16x8 y1 =
                         cv::v_min(scale8(luma8(b1, g1, r1), cv::v_load(g[0] + x + 8)) - o, m255);
                     cv::v_uint8x16 out[3];
                     for (int c = 0; c < 3; ++c)
                         out[c] = cv::v_pack(scale8(y0, kc[c]), scale8(y1, kc[c]));
                     cv::v_store_interleave(d + 3 * x, out[0], out[1], out[2]);
                 }
#endif
                 for (; x < W; ++x) {
                     const int v = sat(((luma(s[3 * x], s[3 * x + 1], s[3 * x + 2]) * g[0][x]) >> 8) - off);
                     for (int c = 0; c < 3; ++c)
                         d[3 * x + c] = uchar(sat((v * k[c]) >> 8));
                 }
             });
}

// Otsu's threshold of the normalised reduced picture (second black-and-white method). Only this method
// reads the reduced luminance: it is made here, not with every background.
int otsu_threshold(const cv::Mat& bgr, const Background& bg, bool parallel) {
    const cv::Mat grey = block_luma(bgr, std::max(1, std::max(bgr.cols, bgr.rows) / 512), parallel);
    cv::Mat g32, n, field;
    grey.convertTo(g32, CV_32F, 255.0);
    cv::resize(bg.field, field, grey.size(), 0, 0, cv::INTER_AREA);
    cv::divide(g32, field, n);
    cv::Mat n8, dummy;
    n.convertTo(n8, CV_8U);
    const double t = cv::threshold(n8, dummy, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return int(std::clamp(t, 110.0, 215.0));
}

} // namespace

void detail::half_grey(const cv::Mat& bgr, cv::Mat& grey, bool parallel) {
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols % 2 == 0 && bgr.rows % 2 == 0);
    const int w = bgr.cols / 2, h = bgr.rows / 2;
    grey.create(h, w, CV_8U);
#if defined(__GNUC__) && defined(__x86_64__)
    const bool wide = use_wide_rows();
#endif
    auto body = [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* r0 = bgr.ptr<uchar>(2 * y);
            const uchar* r1 = bgr.ptr<uchar>(2 * y + 1);
            uchar* out = grey.ptr<uchar>(y);
            int x = 0;
#if defined(__GNUC__) && defined(__x86_64__)
            if (wide)
                x = half_grey_row_wide(r0, r1, out, w);
#endif
            half_grey_row_portable(r0, r1, out, x, w);
        }
    };
    if (parallel)
        cv::parallel_for_(cv::Range(0, h), body, std::max(1, h / 64));
    else
        body(cv::Range(0, h));
}

void color_filter(const cv::Mat& src, cv::Mat& dst, const _ColorFilterParams& params) {
    color_filter(src, dst, params, cv::Mat());
}

void color_filter(const cv::Mat& src, cv::Mat& dst, const _ColorFilterParams& params,
                  const cv::Mat& halfSrc) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    const bool par = params.bParallel != 0;
    const int type = params.nFilterType;
    switch (type) {
    case MOCV_FILTER_COPY:
    case MOCV_FILTER_COPY15:
    case MOCV_FILTER_COPY16:
    case MOCV_FILTER_COPY17:
        dst = bgr.clone();
        return;
    case MOCV_FILTER_COLOR:
    case MOCV_FILTER_GREY:
    case MOCV_FILTER_BW:
    case MOCV_FILTER_SEAL:
    case MOCV_FILTER_SEAL2:
    case MOCV_FILTER_SHADING:
    case MOCV_FILTER_ANCIENT:
    case MOCV_FILTER_AUTO_WHITE:
    case MOCV_FILTER_BW2:
        break;
    default:
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "unknown colour filter type " + std::to_string(type));
    }
    // The half copy is of the three-channel source only.
    const Background bg =
        estimate_background(bgr, params.nSmoothLevel, par, src.channels() == 3 ? halfSrc : cv::Mat());
    // White balance that makes the paper neutral.
    const cv::Vec3f wb(bg.paperY / bg.paper[0], bg.paperY / bg.paper[1], bg.paperY / bg.paper[2]);
    // Write straight into the caller's picture (no new allocation) unless it is the source itself.
    cv::Mat fresh;
    cv::Mat& out = dst.data == bgr.data ? fresh : dst;
    if (!out.allocator)
        out.allocator = picture_allocator();
    switch (type) {
    case MOCV_FILTER_COLOR:
        // Mild: paper towards white, colours and their cast kept, a little more ink contrast.
        colour_linear(bgr, out, bg, par, cv::Vec3f(1, 1, 1), Tone{12.f, 248.f});
        break;
    case MOCV_FILTER_SHADING: {
        const int level = level_of(params, "_credential_model_level_i_");
        // Each level deepens the ink curve by 5 levels (20 at level 1, 40 at level 5).
        colour_inked(bgr, out, bg, par, wb, Tone{4.f * level, 246.f - 5.f * level},
                     ink_curve(15.f + 5.f * float(level)));
        break;
    }
    case MOCV_FILTER_SEAL:
    case MOCV_FILTER_SEAL2:
        if (type == MOCV_FILTER_SEAL2)
            seal<true>(bgr, out, bg, par, wb, level_of(params, "_seal_mode_level_i_"));
        else
            seal<false>(bgr, out, bg, par, wb, level_of(params, "_seal_mode_level_i_"));
        break;
    case MOCV_FILTER_GREY:
        grey_linear<false>(bgr, out, bg, par, Tone{6.f, 248.f}, 0);
        break;
    case MOCV_FILTER_BW: {
        // Level 1 keeps only strong ink, 5 also faint strokes.
        const int level = level_of(params, "_bw_mode_level_i_");
        grey_linear<true>(bgr, out, bg, par, Tone{0.f, 255.f}, 176 + 14 * (level - 3));
        break;
    }
    case MOCV_FILTER_BW2: {
        const int level = level_of(params, "_bw_mode_level_i_");
        grey_linear<true>(bgr, out, bg, par, Tone{0.f, 255.f},
                          otsu_threshold(bgr, bg, par) + 8 * (level - 3));
        break;
    }
    case MOCV_FILTER_ANCIENT:
        ancient(bgr, out, bg, par);
        break;
    case MOCV_FILTER_AUTO_WHITE:
        colour_inked(bgr, out, bg, par, wb, Tone{8.f, 238.f}, ink_curve(30.f));
        break;
    default:
        break;
    }
    if (&out != &dst)
        dst = out;
}

} // namespace mocv
