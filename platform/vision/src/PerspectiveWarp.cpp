// Row kernels of the page cut's perspective warp: per output row the source positions on OpenCV's grid,
// then the bilinear samples, four pixels at a time on processors with 256-bit registers.
#include "PerspectiveWarp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define MOCV_WARP_WIDE 1
#endif

namespace mocv::detail {
namespace {

constexpr int kGridBits = 5; // positions on a 1/32 pixel grid, as in OpenCV's warps
constexpr int kGrid = 1 << kGridBits;
constexpr int kBlock = 64; // OpenCV's warp restarts its row sums every 64 output columns

// The source position of each pixel of output row y in 1/32 pixels. The arithmetic is OpenCV's, term
// for term (sums restarted at each 64-column block, one division per pixel, rounding to nearest), so
// both warps sample the same grid points.
void row_positions(const double* M, int y, int width, int* X, int* Y) {
    for (int xb = 0; xb < width; xb += kBlock) {
        const int bw = std::min(kBlock, width - xb);
        const double X0 = M[0] * xb + M[1] * y + M[2];
        const double Y0 = M[3] * xb + M[4] * y + M[5];
        const double W0 = M[6] * xb + M[7] * y + M[8];
        int x1 = 0;
#ifdef MOCV_WARP_WIDE
        // Two lanes of the same double operations (SSE2 is part of every x86-64 processor).
        const __m128d m0 = _mm_set1_pd(M[0]), m3 = _mm_set1_pd(M[3]), m6 = _mm_set1_pd(M[6]);
        const __m128d x0 = _mm_set1_pd(X0), y0 = _mm_set1_pd(Y0), w0 = _mm_set1_pd(W0);
        const __m128d grid = _mm_set1_pd(kGrid), hi = _mm_set1_pd(double(INT_MAX)),
                      lo = _mm_set1_pd(double(INT_MIN)), zero = _mm_setzero_pd(), two = _mm_set1_pd(2);
        __m128d vx = _mm_set_pd(1, 0);
        for (; x1 + 2 <= bw; x1 += 2, vx = _mm_add_pd(vx, two)) {
            __m128d w = _mm_add_pd(_mm_mul_pd(m6, vx), w0);
            w = _mm_andnot_pd(_mm_cmpeq_pd(w, zero), _mm_div_pd(grid, w));
            const __m128d fx =
                _mm_max_pd(_mm_min_pd(hi, _mm_mul_pd(_mm_add_pd(x0, _mm_mul_pd(m0, vx)), w)), lo);
            const __m128d fy =
                _mm_max_pd(_mm_min_pd(hi, _mm_mul_pd(_mm_add_pd(y0, _mm_mul_pd(m3, vx)), w)), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(X + xb + x1), _mm_cvtpd_epi32(fx));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Y + xb + x1), _mm_cvtpd_epi32(fy));
        }
#endif
        for (; x1 < bw; ++x1) {
            double w = W0 + M[6] * x1;
            w = w != 0 ? kGrid / w : 0;
            const double fx = std::max(double(INT_MIN), std::min(double(INT_MAX), (X0 + M[0] * x1) * w));
            const double fy = std::max(double(INT_MIN), std::min(double(INT_MAX), (Y0 + M[3] * x1) * w));
            X[xb + x1] = int(std::lrint(fx));
            Y[xb + x1] = int(std::lrint(fy));
        }
    }
}

// One output row's samples: the byte offset of each pixel's top left source pixel (-1 where one of
// the four lies outside the picture, or so near its right edge that an 8-byte read would leave the
// row), and the weights of the top and bottom pair, 16 bits each (left | right << 16). The weights are
// products of 1/32 steps, so they add up to exactly 1024.
struct RowTaps {
    std::vector<int> X, Y, off;
    std::vector<uint32_t> top, bottom;
    explicit RowTaps(int width)
        : X(size_t(width)), Y(size_t(width)), off(size_t(width)), top(size_t(width)), bottom(size_t(width)) {}

    void fill(const int width, const int sw, const int sh, const size_t step) {
        const int* __restrict xs = X.data();
        const int* __restrict ys = Y.data();
        int* __restrict o = off.data();
        uint32_t* __restrict t = top.data();
        uint32_t* __restrict b = bottom.data();
        for (int x = 0; x < width; ++x) {
            const int sx = xs[x] >> kGridBits, sy = ys[x] >> kGridBits;
            const uint32_t fx = uint32_t(xs[x] & (kGrid - 1)), fy = uint32_t(ys[x] & (kGrid - 1));
            const bool inside = sx >= 0 && sx <= sw - 3 && sy >= 0 && sy <= sh - 2;
            o[x] = inside ? int(size_t(sy) * step) + 3 * sx : -1;
            t[x] = (kGrid - fx) * (kGrid - fy) | (fx * (kGrid - fy)) << 16;
            b[x] = (kGrid - fx) * fy | (fx * fy) << 16;
        }
    }
};

inline void sample_inside(const uchar* s, size_t step, uint32_t t, uint32_t b, uchar* d) {
    const int w00 = int(t & 0xffff), w01 = int(t >> 16), w10 = int(b & 0xffff), w11 = int(b >> 16);
    const uchar* s1 = s + step;
    const int v0 = s[0] * w00 + s[3] * w01 + s1[0] * w10 + s1[3] * w11;
    const int v1 = s[1] * w00 + s[4] * w01 + s1[1] * w10 + s1[4] * w11;
    const int v2 = s[2] * w00 + s[5] * w01 + s1[2] * w10 + s1[5] * w11;
    d[0] = uchar((v0 + 512) >> 10);
    d[1] = uchar((v1 + 512) >> 10);
    d[2] = uchar((v2 + 512) >> 10);
}

// A pixel whose samples may lie outside: each of the four is moved to the nearest edge pixel.
inline void sample_edge(const cv::Mat& src, int X, int Y, uint32_t t, uint32_t b, uchar* d) {
    const int sx = X >> kGridBits, sy = Y >> kGridBits;
    const int x0 = std::clamp(sx, 0, src.cols - 1), x1 = std::clamp(sx + 1, 0, src.cols - 1);
    const int y0 = std::clamp(sy, 0, src.rows - 1), y1 = std::clamp(sy + 1, 0, src.rows - 1);
    const uchar* a0 = src.ptr<uchar>(y0) + 3 * x0;
    const uchar* a1 = src.ptr<uchar>(y0) + 3 * x1;
    const uchar* b0 = src.ptr<uchar>(y1) + 3 * x0;
    const uchar* b1 = src.ptr<uchar>(y1) + 3 * x1;
    const int w00 = int(t & 0xffff), w01 = int(t >> 16), w10 = int(b & 0xffff), w11 = int(b >> 16);
    for (int c = 0; c < 3; ++c)
        d[c] = uchar((a0[c] * w00 + a1[c] * w01 + b0[c] * w10 + b1[c] * w11 + 512) >> 10);
}

inline void sample(const cv::Mat& src, const RowTaps& r, int x, uchar* d) {
    const int o = r.off[size_t(x)];
    if (o >= 0)
        sample_inside(src.data + o, src.step, r.top[size_t(x)], r.bottom[size_t(x)], d);
    else
        sample_edge(src, r.X[size_t(x)], r.Y[size_t(x)], r.top[size_t(x)], r.bottom[size_t(x)], d);
}

#ifdef MOCV_WARP_WIDE
// A whole output row, four pixels per step: the positions in four double lanes (the same operations as
// row_positions), the taps in integer lanes, and each 128-bit half holding two pixels' 8-byte source
// reads, top and bottom row in separate registers, so that one multiply-add per channel pair and row
// gives the weighted sums. Pixels near the picture's edges go to sample_edge.
__attribute__((target("avx2"))) void warp_row_wide(const cv::Mat& src, const double* M, int y, int width,
                                                   uchar* d) {
    const uchar* s = src.data;
    const int step = int(src.step);
    const __m256i pairsBG = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 8, -1, 11, -1, 9, -1, 12, -1, 0, -1,
                                             3, -1, 1, -1, 4, -1, 8, -1, 11, -1, 9, -1, 12, -1);
    const __m256i pairsR = _mm256_setr_epi8(2, -1, 5, -1, -1, -1, -1, -1, 10, -1, 13, -1, -1, -1, -1, -1, 2,
                                            -1, 5, -1, -1, -1, -1, -1, 10, -1, 13, -1, -1, -1, -1, -1);
    // After the packs each half holds B G B' G' R . R' . (bytes 0-7): back to B G R B' G' R'.
    const __m256i interleave = _mm256_setr_epi8(0, 1, 4, 2, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                                                1, 4, 2, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i twice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i half = _mm256_set1_epi32(512);
    const __m128i frac = _mm_set1_epi32(kGrid - 1), grid = _mm_set1_epi32(kGrid);
    const __m128i lowX = _mm_set1_epi32(-1), highX = _mm_set1_epi32(src.cols - 2);
    const __m128i lowY = _mm_set1_epi32(-1), highY = _mm_set1_epi32(src.rows - 1);
    const __m128i vstep = _mm_set1_epi32(step), three = _mm_set1_epi32(3);
    const __m256d m0 = _mm256_set1_pd(M[0]), m3 = _mm256_set1_pd(M[3]), m6 = _mm256_set1_pd(M[6]);
    const __m256d gridD = _mm256_set1_pd(kGrid), hi = _mm256_set1_pd(double(INT_MAX)),
                  lo = _mm256_set1_pd(double(INT_MIN)), zero = _mm256_setzero_pd(), four = _mm256_set1_pd(4);
    auto pair = [&](int o0, int o1) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + o0));
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(a), reinterpret_cast<const double*>(s + o1)));
    };
    alignas(16) int X[4], Y[4], off[4];
    alignas(16) uint32_t top[4], bottom[4];
    alignas(16) uchar last[16];
    for (int xb = 0; xb < width; xb += kBlock) {
        const int bw = std::min(kBlock, width - xb);
        const __m256d x0 = _mm256_set1_pd(M[0] * xb + M[1] * y + M[2]);
        const __m256d y0 = _mm256_set1_pd(M[3] * xb + M[4] * y + M[5]);
        const __m256d w0 = _mm256_set1_pd(M[6] * xb + M[7] * y + M[8]);
        __m256d vx = _mm256_setr_pd(0, 1, 2, 3);
        int x1 = 0;
        for (; x1 + 4 <= bw; x1 += 4, vx = _mm256_add_pd(vx, four)) {
            __m256d w = _mm256_add_pd(_mm256_mul_pd(m6, vx), w0);
            w = _mm256_andnot_pd(_mm256_cmp_pd(w, zero, _CMP_EQ_OQ), _mm256_div_pd(gridD, w));
            const __m256d fx = _mm256_max_pd(
                _mm256_min_pd(hi, _mm256_mul_pd(_mm256_add_pd(x0, _mm256_mul_pd(m0, vx)), w)), lo);
            const __m256d fy = _mm256_max_pd(
                _mm256_min_pd(hi, _mm256_mul_pd(_mm256_add_pd(y0, _mm256_mul_pd(m3, vx)), w)), lo);
            const __m128i xi = _mm256_cvtpd_epi32(fx), yi = _mm256_cvtpd_epi32(fy);
            const __m128i sx = _mm_srai_epi32(xi, kGridBits), sy = _mm_srai_epi32(yi, kGridBits);
            const __m128i ax = _mm_and_si128(xi, frac), ay = _mm_and_si128(yi, frac);
            const __m128i bx = _mm_sub_epi32(grid, ax), by = _mm_sub_epi32(grid, ay);
            const __m128i t =
                _mm_or_si128(_mm_mullo_epi32(bx, by), _mm_slli_epi32(_mm_mullo_epi32(ax, by), 16));
            const __m128i b =
                _mm_or_si128(_mm_mullo_epi32(bx, ay), _mm_slli_epi32(_mm_mullo_epi32(ax, ay), 16));
            // Inside: 0 <= sx <= cols - 3 and 0 <= sy <= rows - 2.
            const __m128i in =
                _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(sx, lowX), _mm_cmplt_epi32(sx, highX)),
                              _mm_and_si128(_mm_cmpgt_epi32(sy, lowY), _mm_cmplt_epi32(sy, highY)));
            const int x = xb + x1;
            uchar* dx = d + 3 * x;
            if (_mm_movemask_ps(_mm_castsi128_ps(in)) != 0xf) {
                _mm_store_si128(reinterpret_cast<__m128i*>(X), xi);
                _mm_store_si128(reinterpret_cast<__m128i*>(Y), yi);
                _mm_store_si128(reinterpret_cast<__m128i*>(top), t);
                _mm_store_si128(reinterpret_cast<__m128i*>(bottom), b);
                for (int k = 0; k < 4; ++k)
                    sample_edge(src, X[k], Y[k], top[k], bottom[k], dx + 3 * k);
                continue;
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(off),
                            _mm_add_epi32(_mm_mullo_epi32(sy, vstep), _mm_mullo_epi32(sx, three)));
            // The row under the bottom one is the next output row's: fetch it while this one is summed.
            _mm_prefetch(reinterpret_cast<const char*>(s + off[0] + 2 * step), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(s + off[3] + 2 * step), _MM_HINT_T0);
            const __m256i tv = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(off[0], off[1])),
                                                       pair(off[2], off[3]), 1);
            const __m256i bv =
                _mm256_inserti128_si256(_mm256_castsi128_si256(pair(off[0] + step, off[1] + step)),
                                        pair(off[2] + step, off[3] + step), 1);
            const __m256i wt = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(t), twice);
            const __m256i wb = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(b), twice);
            __m256i bg = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(tv, pairsBG), wt),
                                          _mm256_madd_epi16(_mm256_shuffle_epi8(bv, pairsBG), wb));
            __m256i rr = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(tv, pairsR), wt),
                                          _mm256_madd_epi16(_mm256_shuffle_epi8(bv, pairsR), wb));
            bg = _mm256_srli_epi32(_mm256_add_epi32(bg, half), 10);
            rr = _mm256_srli_epi32(_mm256_add_epi32(rr, half), 10);
            __m256i out = _mm256_packs_epi32(bg, rr);
            out = _mm256_shuffle_epi8(_mm256_packus_epi16(out, out), interleave);
            if (x + 4 < width) {
                // 14 bytes stored; the last two belong to the next pixel, written after this one.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dx), _mm256_castsi256_si128(out));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dx + 6), _mm256_extracti128_si256(out, 1));
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(last), _mm256_castsi256_si128(out));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(last + 6), _mm256_extracti128_si256(out, 1));
                std::memcpy(dx, last, 12);
            }
        }
        if (x1 < bw) {
            // The row's last few pixels: the portable positions and samples.
            int xs[4], ys[4];
            const int n = bw - x1;
            for (int k = 0; k < n; ++k) {
                const double X0 = M[0] * xb + M[1] * y + M[2];
                const double Y0 = M[3] * xb + M[4] * y + M[5];
                const double W0 = M[6] * xb + M[7] * y + M[8];
                double w = W0 + M[6] * (x1 + k);
                w = w != 0 ? kGrid / w : 0;
                xs[k] = int(std::lrint(
                    std::max(double(INT_MIN), std::min(double(INT_MAX), (X0 + M[0] * (x1 + k)) * w))));
                ys[k] = int(std::lrint(
                    std::max(double(INT_MIN), std::min(double(INT_MAX), (Y0 + M[3] * (x1 + k)) * w))));
            }
            for (int k = 0; k < n; ++k) {
                const uint32_t fx = uint32_t(xs[k] & (kGrid - 1)), fy = uint32_t(ys[k] & (kGrid - 1));
                sample_edge(src, xs[k], ys[k], (kGrid - fx) * (kGrid - fy) | (fx * (kGrid - fy)) << 16,
                            (kGrid - fx) * fy | (fx * fy) << 16, d + 3 * (xb + x1 + k));
            }
        }
    }
}
#endif

} // namespace

void warp_perspective_linear(const cv::Mat& source, cv::Mat& dst, const cv::Matx33d& M, cv::Size size,
                             cv::Mat* half) {
    const cv::Mat src = source; // holds the pixels even when dst is the same Mat
    if (src.type() != CV_8UC3 || src.dims != 2 || src.cols < 3 || src.rows < 2 || size.width <= 0 ||
        size.height <= 0 || size_t(src.rows) * src.step > size_t(INT_MAX)) {
        cv::warpPerspective(src, dst, cv::Mat(M), size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_REPLICATE);
        if (half)
            half->release();
        return;
    }
    if (dst.u && dst.u == src.u)
        dst.release(); // never written over its own source
    dst.create(size, CV_8UC3);
    const double* m = M.val;
#ifdef MOCV_WARP_WIDE
    const bool wide = wide_rows_enabled() && wide_rows_supported();
#endif
    const bool halve = half && size.width >= 2 && size.height >= 2;
    if (half) {
        half->release();
        if (halve) {
            if (!half->allocator)
                half->allocator = dst.allocator;
            half->create(size.height / 2, size.width / 2, CV_8UC3);
        }
    }
    // Rows in bands of kHalfBand pairs: each band is halved right after it is warped, while in cache.
    constexpr int kHalfBand = 8;
    const int bands = (size.height + 2 * kHalfBand - 1) / (2 * kHalfBand);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        RowTaps taps(size.width);
        for (int band = range.start; band < range.end; ++band) {
            const int y0 = band * 2 * kHalfBand, y1 = std::min(size.height, y0 + 2 * kHalfBand);
            for (int y = y0; y < y1; ++y) {
                uchar* d = dst.ptr<uchar>(y);
#ifdef MOCV_WARP_WIDE
                if (wide) {
                    warp_row_wide(src, m, y, size.width, d);
                    continue;
                }
#endif
                row_positions(m, y, size.width, taps.X.data(), taps.Y.data());
                taps.fill(size.width, src.cols, src.rows, src.step);
                for (int x = 0; x < size.width; ++x)
                    sample(src, taps, x, d + 3 * x);
            }
            const int h0 = y0 / 2, h1 = std::min(half ? half->rows : 0, y1 / 2);
            if (halve && h1 > h0) {
                cv::Mat halfRows = half->rowRange(h0, h1);
                cv::resize(dst(cv::Rect(0, 2 * h0, 2 * half->cols, 2 * (h1 - h0))), halfRows, halfRows.size(),
                           0, 0, cv::INTER_AREA);
            }
        }
    });
}

} // namespace mocv::detail
