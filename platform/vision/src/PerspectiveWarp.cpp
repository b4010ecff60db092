// Row kernels of the page cut's perspective warp: per output row the source positions on a 1/32 pixel
// grid in float, then the bilinear samples, eight pixels at a time on processors with 256-bit registers.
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
// Positions beyond 2^30 / 32 pixels all land on the picture's edge; the bound keeps them in int range.
constexpr float kFar = 1073741824.0f;

// One output row's position planes in float: the numerators scaled by the grid, so that a position in
// grid steps is numerator / denominator. Float keeps a position within a few thousandths of a pixel for
// pictures of this size (24-bit mantissa against 1/32 pixel steps of a few thousand pixels).
struct RowPlane {
    float m0, m3, m6; // per output column
    float x0, y0, w0; // at column 0 of this row
    RowPlane(const double* M, int y)
        : m0(float(kGrid * M[0])), m3(float(kGrid * M[3])), m6(float(M[6])),
          x0(float(kGrid * (M[1] * y + M[2]))), y0(float(kGrid * (M[4] * y + M[5]))),
          w0(float(M[7] * y + M[8])) {}
};

// A float position in grid steps to int: far values to the bound, what is not a number to INT_MIN
// (edge pixel 0), rounded half to even (an inlined conversion, not a library call). The same as the wide
// rows' min, max and conversion.
inline int to_grid(float v) {
    v = kFar < v ? kFar : v;
    v = -kFar > v ? -kFar : v;
    return v == v ? cvRound(v) : INT_MIN;
}

// The position of output column x of a row in grid steps, by the float operations of the wide rows in
// the same order, fused multiply-adds included (a denominator of 0 gives position 0, as in OpenCV).
inline void position(const RowPlane& p, int x, int& X, int& Y) {
    const float xf = float(x);
    const float w = std::fma(p.m6, xf, p.w0);
    const float r = w != 0 ? 1.0f / w : 0.0f;
    X = to_grid(std::fma(p.m0, xf, p.x0) * r);
    Y = to_grid(std::fma(p.m3, xf, p.y0) * r);
}

// The bilinear sample of one channel at grid fractions fx, fy: left and right weighted by 32 - fx and
// fx, then top and bottom each by (32 - fy) / 32 and fy / 32 and rounded on its own, as the wide rows'
// 16-bit rounding multiply does; the two roundings leave the sum within a level of the exact one. It
// may reach 256, clipped.
inline uchar blend(int p00, int p01, int p10, int p11, int fx, int fy) {
    const int t = p00 * (kGrid - fx) + p01 * fx, b = p10 * (kGrid - fx) + p11 * fx;
    const int v = ((t * (kGrid - fy) * kGrid + 16384) >> 15) + ((b * fy * kGrid + 16384) >> 15);
    return uchar(std::min(v, 255));
}

inline void sample_inside(const uchar* s, size_t step, int X, int Y, uchar* d) {
    const int fx = X & (kGrid - 1), fy = Y & (kGrid - 1);
    const uchar* s1 = s + step;
    for (int c = 0; c < 3; ++c)
        d[c] = blend(s[c], s[3 + c], s1[c], s1[3 + c], fx, fy);
}

// A pixel whose samples may lie outside: each of the four is moved to the nearest edge pixel.
inline void sample_edge(const cv::Mat& src, int X, int Y, uchar* d) {
    const int fx = X & (kGrid - 1), fy = Y & (kGrid - 1);
    const int sx = X >> kGridBits, sy = Y >> kGridBits;
    const int x0 = std::clamp(sx, 0, src.cols - 1), x1 = std::clamp(sx + 1, 0, src.cols - 1);
    const int y0 = std::clamp(sy, 0, src.rows - 1), y1 = std::clamp(sy + 1, 0, src.rows - 1);
    const uchar* a0 = src.ptr<uchar>(y0) + 3 * x0;
    const uchar* a1 = src.ptr<uchar>(y0) + 3 * x1;
    const uchar* b0 = src.ptr<uchar>(y1) + 3 * x0;
    const uchar* b1 = src.ptr<uchar>(y1) + 3 * x1;
    for (int c = 0; c < 3; ++c)
        d[c] = blend(a0[c], a1[c], b0[c], b1[c], fx, fy);
}

// One output row, pixel by pixel.
void warp_row(const cv::Mat& src, const RowPlane& p, int width, uchar* d) {
    for (int x = 0; x < width; ++x, d += 3) {
        int X, Y;
        position(p, x, X, Y);
        const int sx = X >> kGridBits, sy = Y >> kGridBits;
        if (sx >= 0 && sx <= src.cols - 2 && sy >= 0 && sy <= src.rows - 2) {
            sample_inside(src.ptr<uchar>(sy) + 3 * sx, src.step, X, Y, d);
        } else {
            sample_edge(src, X, Y, d);
        }
    }
}

// The half copy of an eight-pixel group of output row d with n pixels: the first row of a pair keeps
// its column pairs' sums (B G R and a spare word per half pixel), the second adds its own and writes
// count half pixels, (four pixels + 2) / 4 as cv::resize's INTER_AREA at scale 2.
inline void half_group(const uchar* d, int n, uint16_t* sums, uchar* half, int count) {
    for (int j = 0; j < 4; ++j)
        for (int c = 0; c < 3; ++c) {
            const int v = 2 * j + 1 < n ? d[6 * j + c] + d[6 * j + 3 + c] : 0;
            if (!half)
                sums[4 * j + c] = uint16_t(v);
            else if (j < count)
                half[3 * j + c] = uchar((sums[4 * j + c] + v + 2) >> 2);
        }
}

#ifdef MOCV_WARP_WIDE
#define MOCV_WARP_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

// Two pixels' 8-byte reads of one source row: pixel a in the low half, b in the high one.
MOCV_WARP_AVX2 __m128i read_pair(const uchar* row, const int* off, int a, int b) {
    const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + off[a]));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(l), reinterpret_cast<const double*>(row + off[b])));
}

// Pixels a b in the low lane, c e in the high one.
MOCV_WARP_AVX2 __m256i read_lanes(const uchar* row, const int* off, int a, int b, int c, int e) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(read_pair(row, off, a, b)),
                                   read_pair(row, off, c, e), 1);
}

// Top and bottom sums of four pixels (lanes of pixels p), weighted by the 16-bit words of wTop and
// wBottom ((32 - f) * 32 and f * 32, twice per pixel) with rounding: B G R 0 of each pixel as 16-bit
// words, blend() without the clip.
MOCV_WARP_AVX2 __m256i vertical(__m256i t, __m256i b, __m256i wTop, __m256i wBottom, __m256i p) {
    return _mm256_add_epi16(_mm256_mulhrs_epi16(t, _mm256_permutevar8x32_epi32(wTop, p)),
                            _mm256_mulhrs_epi16(b, _mm256_permutevar8x32_epi32(wBottom, p)));
}

// A whole output row, eight pixels per step. The positions are position()'s float operations in eight
// lanes. Each pixel's two source rows are read as 8 bytes (its pixel and the right neighbour); a
// 128-bit lane holds two pixels, lanes pair pixels 0 1 | 4 5 and 2 3 | 6 7 so that the packs at the
// end leave the eight in order. The weights are applied one axis at a time as in blend(): left and right
// by an unsigned-by-signed byte multiply-add (at most 255 * 32 per channel), then top and bottom by
// 16-bit rounding multiplies. Pixels near the picture's edges go to sample_edge.
// With sums, the row is one of a pair of the half copy (half_group): the first keeps the column pairs'
// sums of each group, the second (half given) adds its own and writes the half row, while the pixels
// are still in registers.
// kHalf: 0 no half copy, 1 the first row of a pair (keeps sums), 2 the second (adds to sums and writes
// half). kInside: every pixel of the row is known to sample inside the picture (row_inside), so only
// the last, short group goes to sample_edge.
template <int kHalf, bool kInside>
__attribute__((target("avx2,fma"))) void warp_row_wide(const cv::Mat& src, const RowPlane& p, int width,
                                                       uchar* d, uint16_t* sums, uchar* half) {
    const uchar* s = src.data;
    const int step = int(src.step);
    // Two pixels' reads B G R B' G' R' . . per lane -> byte pairs (B B') (G G') (R R') (0 0) per pixel.
    const __m256i pairs = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 8, 11, 9, 12, 10, 13, -1, -1, 0, 3, 1, 4,
                                           2, 5, -1, -1, 8, 11, 9, 12, 10, 13, -1, -1);
    // Four pixels of four bytes (B G R 0) per lane -> twelve bytes, then the two lanes' 24 together.
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2,
                                             4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    // Two half pixels B G R 0 per lane -> six bytes, the high lane's after the low lane's.
    const __m256i halfCompact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                 -1, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, -1, -1, -1, -1);
    const __m256i pixA = _mm256_setr_epi32(0, 0, 1, 1, 4, 4, 5, 5),
                  pixB = _mm256_setr_epi32(2, 2, 3, 3, 6, 6, 7, 7);
    const __m256i frac = _mm256_set1_epi32(kGrid - 1);
    // (32 - f) | f << 8 in both 16-bit halves; f * 32 and (32 - f) * 32 in both.
    const __m256i byteW = _mm256_set1_epi32(255 * 0x10001), byteW0 = _mm256_set1_epi32(kGrid * 0x10001);
    const __m256i wordW = _mm256_set1_epi32(kGrid * 0x10001),
                  wordW0 = _mm256_set1_epi32(kGrid * kGrid * 0x10001);
    const __m256i level = _mm256_set1_epi16(255);
    const __m256i limX = _mm256_set1_epi32(src.cols - 3), limY = _mm256_set1_epi32(src.rows - 2);
    const __m256i vstep = _mm256_set1_epi32(step);
    const __m256 m0 = _mm256_set1_ps(p.m0), m3 = _mm256_set1_ps(p.m3), m6 = _mm256_set1_ps(p.m6);
    const __m256 x0 = _mm256_set1_ps(p.x0), y0 = _mm256_set1_ps(p.y0), w0 = _mm256_set1_ps(p.w0);
    const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps(), eight = _mm256_set1_ps(8);
    const __m256 far = _mm256_set1_ps(kFar), nearFar = _mm256_set1_ps(-kFar);
    // A chunk's positions and taps first, then its samples: the reads then wait on no arithmetic of their
    // own group, and the chunk's tables stay in the first-level cache.
    constexpr int kGroups = 8;
    alignas(32) int X[8 * kGroups], Y[8 * kGroups], off[8 * kGroups];
    alignas(32) uint32_t wxs[8 * kGroups], wbs[8 * kGroups];
    bool edge[kGroups];
    __m256 xf = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    for (int xc = 0; xc < width; xc += 8 * kGroups) {
        const int groups = std::min(kGroups, (width - xc + 7) / 8);
        for (int g = 0; g < groups; ++g, xf = _mm256_add_ps(xf, eight)) {
            const __m256 w = _mm256_fmadd_ps(m6, xf, w0);
            const __m256 r = _mm256_and_ps(_mm256_cmp_ps(w, zero, _CMP_NEQ_UQ), _mm256_div_ps(one, w));
            const __m256 fx = _mm256_mul_ps(_mm256_fmadd_ps(m0, xf, x0), r);
            const __m256 fy = _mm256_mul_ps(_mm256_fmadd_ps(m3, xf, y0), r);
            const __m256i xi = _mm256_cvtps_epi32(_mm256_max_ps(nearFar, _mm256_min_ps(far, fx)));
            const __m256i yi = _mm256_cvtps_epi32(_mm256_max_ps(nearFar, _mm256_min_ps(far, fy)));
            const __m256i sx = _mm256_srai_epi32(xi, kGridBits), sy = _mm256_srai_epi32(yi, kGridBits);
            if constexpr (kInside) {
                edge[g] = xc + 8 * g + 8 > width;
            } else {
                // Inside: 0 <= sx <= cols - 3 and 0 <= sy <= rows - 2, compared unsigned.
                const __m256i in = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(sx, limX), limX),
                                                    _mm256_cmpeq_epi32(_mm256_max_epu32(sy, limY), limY));
                edge[g] = xc + 8 * g + 8 > width || _mm256_movemask_epi8(in) != -1;
            }
            if (edge[g]) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(X + 8 * g), xi);
                _mm256_store_si256(reinterpret_cast<__m256i*>(Y + 8 * g), yi);
                continue;
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(off + 8 * g),
                               _mm256_add_epi32(_mm256_mullo_epi32(sy, vstep),
                                                _mm256_add_epi32(sx, _mm256_add_epi32(sx, sx))));
            const __m256i ax = _mm256_and_si256(xi, frac), ay = _mm256_and_si256(yi, frac);
            _mm256_store_si256(reinterpret_cast<__m256i*>(wxs + 8 * g),
                               _mm256_add_epi32(_mm256_mullo_epi32(ax, byteW), byteW0));
            _mm256_store_si256(reinterpret_cast<__m256i*>(wbs + 8 * g), _mm256_mullo_epi32(ay, wordW));
        }
        for (int g = 0; g < groups; ++g) {
            const int x = xc + 8 * g;
            uchar* dx = d + 3 * x;
            if (edge[g]) {
                const int n = std::min(8, width - x);
                for (int k = 0; k < n; ++k)
                    sample_edge(src, X[8 * g + k], Y[8 * g + k], dx + 3 * k);
                if constexpr (kHalf != 0)
                    half_group(dx, n, sums + 2 * x, kHalf == 2 ? half + 3 * (x / 2) : nullptr, width / 2 - x / 2);
                continue;
            }
            const int* o = off + 8 * g;
            const __m256i wx = _mm256_load_si256(reinterpret_cast<const __m256i*>(wxs + 8 * g));
            const __m256i wBottom = _mm256_load_si256(reinterpret_cast<const __m256i*>(wbs + 8 * g));
            const __m256i wTop = _mm256_sub_epi32(wordW0, wBottom);
            const uchar* s1 = s + step;
            const __m256i tA = read_lanes(s, o, 0, 1, 4, 5), tB = read_lanes(s, o, 2, 3, 6, 7);
            const __m256i bA = read_lanes(s1, o, 0, 1, 4, 5), bB = read_lanes(s1, o, 2, 3, 6, 7);
            // The rows under the bottom one are the next output rows': fetch the second one down while
            // this one is summed (the first was fetched one row earlier), so that it has a whole output
            // row's time to arrive.
            _mm_prefetch(reinterpret_cast<const char*>(s1 + o[0] + 2 * step), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(s1 + o[7] + 2 * step), _MM_HINT_T0);
            const __m256i wxA = _mm256_permutevar8x32_epi32(wx, pixA),
                          wxB = _mm256_permutevar8x32_epi32(wx, pixB);
            const __m256i htA = _mm256_maddubs_epi16(_mm256_shuffle_epi8(tA, pairs), wxA);
            const __m256i hbA = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bA, pairs), wxA);
            const __m256i htB = _mm256_maddubs_epi16(_mm256_shuffle_epi8(tB, pairs), wxB);
            const __m256i hbB = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bB, pairs), wxB);
            const __m256i vA = vertical(htA, hbA, wTop, wBottom, pixA),
                          vB = vertical(htB, hbB, wTop, wBottom, pixB);
            const __m256i out =
                _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_packus_epi16(vA, vB), compact), join);
            if constexpr (kHalf != 0) {
                // Pixels 0+1 4+5 and 2+3 6+7 in the low words of each lane, then in order: half pixels 0 1 |
                // 2 3.
                const __m256i cA = _mm256_min_epi16(vA, level), cB = _mm256_min_epi16(vB, level);
                const __m256i pA = _mm256_add_epi16(cA, _mm256_bsrli_epi128(cA, 8));
                const __m256i pB = _mm256_add_epi16(cB, _mm256_bsrli_epi128(cB, 8));
                const __m256i pairSums = _mm256_unpacklo_epi64(pA, pB);
                __m256i* kept = reinterpret_cast<__m256i*>(sums + 2 * x);
                if constexpr (kHalf == 1) {
                    _mm256_storeu_si256(kept, pairSums);
                } else {
                    const __m256i four = _mm256_srli_epi16(
                        _mm256_add_epi16(_mm256_add_epi16(pairSums, _mm256_loadu_si256(kept)),
                                         _mm256_set1_epi16(2)),
                        2);
                    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(four, four), halfCompact);
                    const __m128i twelve =
                        _mm_or_si128(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
                    uchar* hx = half + 3 * (x / 2);
                    if (3 * (x / 2) + 16 <= 3 * (width / 2)) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(hx), twelve);
                    } else {
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(hx), twelve);
                        const int last = _mm_cvtsi128_si32(_mm_srli_si128(twelve, 8));
                        std::memcpy(hx + 8, &last, 4);
                    }
                }
            }
            if (x + 11 <= width) {
                // 32 bytes stored; the last eight belong to the next pixels, written after these.
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dx), out);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dx), _mm256_castsi256_si128(out));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dx + 16), _mm256_extracti128_si256(out, 1));
            }
        }
    }
}

void warp_row_wide(const cv::Mat& src, const RowPlane& p, int width, uchar* d, uint16_t* sums, uchar* half,
                   bool inside) {
    if (inside) {
        if (!sums)
            return warp_row_wide<0, true>(src, p, width, d, nullptr, nullptr);
        if (!half)
            return warp_row_wide<1, true>(src, p, width, d, sums, nullptr);
        return warp_row_wide<2, true>(src, p, width, d, sums, half);
    }
    if (!sums)
        return warp_row_wide<0, false>(src, p, width, d, nullptr, nullptr);
    if (!half)
        return warp_row_wide<1, false>(src, p, width, d, sums, nullptr);
    return warp_row_wide<2, false>(src, p, width, d, sums, half);
}

// Whether every pixel of output row y (width pixels) samples inside src as the wide rows test it
// (0 <= sx <= cols - 3, 0 <= sy <= rows - 2), with two pixels to spare. Along a row the position is a
// ratio of two linear functions of x: where the denominator keeps its sign over the row, each
// coordinate only grows or only shrinks, so the row's two ends bound it. The float positions lie
// within a small fraction of a pixel of the exact ones (their rounding is bounded by the size of the
// terms, checked below), far less than the two pixels spared.
bool row_inside(const double* M, int y, int width, const cv::Size& src) {
    const double last = width - 1;
    const double w0 = M[7] * y + M[8], w1 = M[6] * last + w0;
    if (!(w0 * w1 > 0))
        return false;
    const double least = std::min(std::abs(w0), std::abs(w1));
    // The largest term of either numerator over the row, in grid steps, against the rounding of a
    // few float operations: under a pixel at 2^-20 of it.
    const double terms = kGrid *
                         std::max(std::abs(M[0]) * last + std::abs(M[1] * y) + std::abs(M[2]),
                                  std::abs(M[3]) * last + std::abs(M[4] * y) + std::abs(M[5])) /
                         least;
    if (!(terms < double(kGrid) * (1 << 20)))
        return false;
    constexpr double kSpare = 2;
    for (const double x : {0.0, last}) {
        const double w = M[6] * x + w0;
        const double X = (M[0] * x + M[1] * y + M[2]) / w, Y = (M[3] * x + M[4] * y + M[5]) / w;
        if (!(X >= kSpare && X <= src.width - 3 - kSpare && Y >= kSpare && Y <= src.height - 2 - kSpare))
            return false;
    }
    return true;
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
    bool wide = false;
#ifdef MOCV_WARP_WIDE
    static const bool fused = __builtin_cpu_supports("fma") != 0; // every 256-bit processor so far
    wide = use_wide_rows() && fused;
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
    // Rows in bands of kHalfBand pairs. The wide rows make the half copy as they go; the portable ones
    // halve each band right after it is warped, while in cache.
    constexpr int kHalfBand = 8;
    const int bands = (size.height + 2 * kHalfBand - 1) / (2 * kHalfBand);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        std::vector<uint16_t> sums(wide && halve ? size_t((size.width + 7) / 8) * 16 : 0);
        for (int band = range.start; band < range.end; ++band) {
            const int y0 = band * 2 * kHalfBand, y1 = std::min(size.height, y0 + 2 * kHalfBand);
            for (int y = y0; y < y1; ++y) {
                uchar* d = dst.ptr<uchar>(y);
                const RowPlane plane(m, y);
#ifdef MOCV_WARP_WIDE
                if (wide) {
                    const bool paired = halve && y / 2 < half->rows;
                    warp_row_wide(src, plane, size.width, d, paired ? sums.data() : nullptr,
                                  paired && (y & 1) ? half->ptr<uchar>(y / 2) : nullptr,
                                  row_inside(m, y, size.width, src.size()));
                    continue;
                }
#endif
                warp_row(src, plane, size.width, d);
            }
            const int h0 = y0 / 2, h1 = std::min(half ? half->rows : 0, y1 / 2);
            if (halve && !wide && h1 > h0) {
                cv::Mat halfRows = half->rowRange(h0, h1);
                cv::resize(dst(cv::Rect(0, 2 * h0, 2 * half->cols, 2 * (h1 - h0))), halfRows, halfRows.size(),
                           0, 0, cv::INTER_AREA);
            }
        }
    });
}

} // namespace mocv::detail
