// Bilinear rows for the unroll. OpenCV's remap of three-channel pictures works a pixel at a time; the
// 256-bit rows weigh eight pixels at once, across and then down.
#include "BilinearRows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define MOCV_WIDE_ROWS 1
#endif

namespace mocv::detail {
namespace {

// Positions in 1/32 pixel, rounded to nearest even as the remap's own conversion does.
inline int fixed(float v) {
    return cvRound(v * 32.f);
}

// One pixel with the neighbours clamped to the picture (the border replicated).
inline void pixel(const cv::Mat& src, int X, int Y, uchar* d) {
    const int fx = X & 31, fy = Y & 31, ix = X >> 5, iy = Y >> 5;
    const int x0 = std::clamp(ix, 0, src.cols - 1), x1 = std::clamp(ix + 1, 0, src.cols - 1);
    const int y0 = std::clamp(iy, 0, src.rows - 1), y1 = std::clamp(iy + 1, 0, src.rows - 1);
    const uchar* r0 = src.ptr<uchar>(y0);
    const uchar* r1 = src.ptr<uchar>(y1);
    const int w00 = (32 - fx) * (32 - fy), w01 = fx * (32 - fy), w10 = (32 - fx) * fy, w11 = fx * fy;
    for (int c = 0; c < 3; ++c)
        d[c] = uchar((r0[3 * x0 + c] * w00 + r0[3 * x1 + c] * w01 + r1[3 * x0 + c] * w10 +
                      r1[3 * x1 + c] * w11 + 512) >>
                     10);
}

#ifdef MOCV_WIDE_ROWS
// How many source rows ahead of the pixels being weighed the rows ask for the source's lines: the next
// rows of an unroll read about a source row further down each, at full or reduced size.
constexpr int kPrefetchRows = 8;

// The two rows of four channels of two pixels (k and k + 4) weighed by their pixels' down weights.
template <int k>
__attribute__((target("avx2"), always_inline)) inline __m256i down(__m256i rows, __m256i wy, __m256i half) {
    const __m256i v = _mm256_madd_epi16(rows, _mm256_shuffle_epi32(wy, k * 0x55));
    return _mm256_srai_epi32(_mm256_add_epi32(v, half), 10);
}

// The neighbours in one row of pixels a, a + 1 (low half) and b, b + 1 (high half), each eight bytes
// from its left neighbour at offset o[] + row, with the channels of the two neighbours side by side.
__attribute__((target("avx2"), always_inline)) inline __m256i row_pairs(const char* bytes, const int* o,
                                                                        int a, int b, int row, __m256i pair) {
    int64_t q[4];
    std::memcpy(&q[0], bytes + o[a] + row, 8);
    std::memcpy(&q[1], bytes + o[a + 1] + row, 8);
    std::memcpy(&q[2], bytes + o[b] + row, 8);
    std::memcpy(&q[3], bytes + o[b + 1] + row, 8);
    return _mm256_shuffle_epi8(_mm256_set_epi64x(q[3], q[2], q[1], q[0]), pair);
}

// The 16 bytes from offset a (low half) and from offset b (high half).
__attribute__((target("avx2"), always_inline)) inline __m256i pair_loads(const char* bytes, int a, int b) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + a))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + b)), 1);
}

// What the 256-bit rows keep across the pixels of a row: the picture's layout and the byte orders.
struct WideRows {
    const char* bytes;
    int step;
    uintptr_t ahead;
    __m256 scale;
    __m256i m31, k32, lastX, lastY, three, vstep, pack3, pair;
    // Offsets as one multiply-add of (row, column) word pairs when the sizes and the stride fit 15 bits.
    bool wordOffsets;
    __m256i stepThree;
    // The pair loads: the highest gap between a pair's offsets, the pair's byte order, and the byte
    // picking each lane's first or third gap into the second pixel's bytes.
    __m256i nine, pair16, gap0, gap2;
    // The across weights' bytes (32 - fx, fx) of pixels 0 1 | 4 5 and of 2 3 | 6 7, each three times.
    __m256i weightsLo, weightsHi;
    // The rounding's half of 1024.
    __m256i half;
};

__attribute__((target("avx2"), always_inline)) inline WideRows wide_rows(const cv::Mat& src) {
    WideRows w;
    w.bytes = reinterpret_cast<const char*>(src.data);
    w.step = int(src.step);
    w.ahead = uintptr_t(kPrefetchRows) * uintptr_t(w.step);
    w.scale = _mm256_set1_ps(32.f);
    w.m31 = _mm256_set1_epi32(31);
    w.k32 = _mm256_set1_epi32(32);
    w.lastX = _mm256_set1_epi32(src.cols - 3);
    // A pixel's rows end at least one row before the last: the 16 bytes a pair load reads from the
    // lower row then lie in the buffer (at most seven bytes into the row after it).
    w.lastY = _mm256_set1_epi32(src.rows - 3);
    w.three = _mm256_set1_epi32(3);
    w.vstep = _mm256_set1_epi32(w.step);
    w.wordOffsets = w.step < 32768 && src.cols < 32768 && src.rows < 32768;
    w.stepThree = _mm256_set1_epi32(w.wordOffsets ? (w.step | (3 << 16)) : 0);
    w.nine = _mm256_set1_epi32(9);
    w.half = _mm256_set1_epi32(512);
    // Kept as values, not remade from immediates in the loop: the rows hold more constants than there
    // are registers, and one read of a kept copy is shorter than making it again.
    __asm__("" : "+x"(w.k32), "+x"(w.nine), "+x"(w.half));
    w.weightsLo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4,
                                   5, 4, 5, 4, 5);
    w.weightsHi = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8, 9, 8, 9,
                                   12, 13, 12, 13, 12, 13, 12, 13);
    w.pair16 = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 0, 3, 1, 4, 2, 5, -1, -1, 0, 3, 1, 4, 2, 5, -1, -1, 0,
                                3, 1, 4, 2, 5, -1, -1);
    w.gap0 = _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 0, 0, 0, 0, 0, 0, -128, -128,
                              -128, -128, -128, -128, -128, -128, -128, -128, 0, 0, 0, 0, 0, 0, -128, -128);
    w.gap2 = _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 8, 8, 8, 8, 8, 8, -128, -128,
                              -128, -128, -128, -128, -128, -128, -128, -128, 8, 8, 8, 8, 8, 8, -128, -128);
    // B, G, R of four pixels out of their 16 bytes B, G, R, x.
    w.pack3 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                               10, 12, 13, 14, -1, -1, -1, -1);
    // B0 B1 G0 G1 R0 R1 of the eight bytes B0 G0 R0 B1 G1 R1 x x, twice per 128 bits.
    w.pair = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 8, 11, 9, 12, 10, 13, -1, -1, 0, 3, 1, 4, 2, 5, -1, -1, 8,
                              11, 9, 12, 10, 13, -1, -1);
    return w;
}

// The bytes of the even 32-bit lanes (0, 2, 4, 6) in a byte mask, and of lanes 0 and 4, 2 and 6.
constexpr int kEvenLanes = 0x0f0f0f0f, kPairs04 = 0x000f000f, kPairs26 = 0x0f000f00;

// Eight pixels at the positions xv, yv (in pixels) into the 32 bytes at dst, of which the first 24
// count; false (and nothing stored) when a neighbour of one of them lies outside the picture or in its
// last row (lastY), or too near its right side for the loads (lastX): the portable rows take those. With
// WordOffsets (w.wordOffsets), the offsets are one multiply-add of (row, column) word pairs.
template <bool WordOffsets>
__attribute__((target("avx2"), always_inline)) inline bool eight_pixels(const WideRows& w, __m256 xv,
                                                                         __m256 yv, uchar* dst) {
    const __m256i X = _mm256_cvtps_epi32(_mm256_mul_ps(xv, w.scale));
    const __m256i Y = _mm256_cvtps_epi32(_mm256_mul_ps(yv, w.scale));
    const __m256i ix = _mm256_srai_epi32(X, 5), iy = _mm256_srai_epi32(Y, 5);
    // Inside when 0 <= ix <= lastX and 0 <= iy <= lastY, as unsigned: a negative one is the largest.
    const __m256i inX = _mm256_cmpeq_epi32(_mm256_max_epu32(ix, w.lastX), w.lastX);
    const __m256i inY = _mm256_cmpeq_epi32(_mm256_max_epu32(iy, w.lastY), w.lastY);
    if (_mm256_movemask_epi8(_mm256_and_si256(inX, inY)) != -1)
        return false;
    const __m256i fx = _mm256_and_si256(X, w.m31), fy = _mm256_and_si256(Y, w.m31);
    const __m256i off =
        WordOffsets ? _mm256_madd_epi16(_mm256_or_si256(iy, _mm256_slli_epi32(ix, 16)), w.stepThree)
                      : _mm256_add_epi32(_mm256_mullo_epi32(iy, w.vstep), _mm256_mullo_epi32(ix, w.three));
    alignas(32) int o[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);
    // The next rows of the unroll read the source a few rows further down along a slanted
    // path, which the hardware's prefetch does not follow: ask for those lines now.
    // A prefetch never faults: past the picture's last rows it asks for lines nothing reads.
    const uintptr_t base = reinterpret_cast<uintptr_t>(w.bytes) + w.ahead;
    _mm_prefetch(reinterpret_cast<const char*>(base + uintptr_t(o[0])), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(base + uintptr_t(o[7])), _MM_HINT_T0);
    // Across: (32 - fx, fx) byte pairs over the channels of each pixel.
    const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(w.k32, fx), _mm256_slli_epi32(fx, 8));
    const __m256i wxLo = _mm256_shuffle_epi8(wx, w.weightsLo), wxHi = _mm256_shuffle_epi8(wx, w.weightsHi);
    // Each pixel's two neighbours in a row are the six bytes from its offset, paired by channel for the
    // weighing: pixels 0 1 | 4 5 and 2 3 | 6 7, in the row and the one below.
    __m256i top0, top1, bot0, bot1;
    // The gap from each even pixel's offset to the next pixel's (dwords 0 and 2 of each lane). When
    // every pair's gap is 0 to 9 bytes (the same row, at most three pixels apart), one 16-byte load
    // holds both pixels of a pair.
    const __m256i gap = _mm256_sub_epi32(_mm256_srli_si256(off, 4), off);
    const __m256i near = _mm256_cmpeq_epi32(_mm256_max_epu32(gap, w.nine), w.nine);
    const int nearPairs = _mm256_movemask_epi8(near);
    if ((nearPairs & kEvenLanes) == kEvenLanes) {
        const __m256i order0 = _mm256_add_epi8(w.pair16, _mm256_shuffle_epi8(gap, w.gap0));
        const __m256i order1 = _mm256_add_epi8(w.pair16, _mm256_shuffle_epi8(gap, w.gap2));
        top0 = _mm256_shuffle_epi8(pair_loads(w.bytes, o[0], o[4]), order0);
        top1 = _mm256_shuffle_epi8(pair_loads(w.bytes, o[2], o[6]), order1);
        bot0 = _mm256_shuffle_epi8(pair_loads(w.bytes + w.step, o[0], o[4]), order0);
        bot1 = _mm256_shuffle_epi8(pair_loads(w.bytes + w.step, o[2], o[6]), order1);
    } else {
        // Where a row's rows cross between the pixels of a pair, that pair's half (pairs 0 1 | 4 5 or
        // 2 3 | 6 7) takes eight bytes from each pixel's offset (B, G, R, B, G, R and two more; the
        // column limit keeps them in the row); the other half may still load its pairs whole.
        if ((nearPairs & kPairs04) == kPairs04) {
            const __m256i order0 = _mm256_add_epi8(w.pair16, _mm256_shuffle_epi8(gap, w.gap0));
            top0 = _mm256_shuffle_epi8(pair_loads(w.bytes, o[0], o[4]), order0);
            bot0 = _mm256_shuffle_epi8(pair_loads(w.bytes + w.step, o[0], o[4]), order0);
        } else {
            top0 = row_pairs(w.bytes, o, 0, 4, 0, w.pair);
            bot0 = row_pairs(w.bytes, o, 0, 4, w.step, w.pair);
        }
        if ((nearPairs & kPairs26) == kPairs26) {
            const __m256i order1 = _mm256_add_epi8(w.pair16, _mm256_shuffle_epi8(gap, w.gap2));
            top1 = _mm256_shuffle_epi8(pair_loads(w.bytes, o[2], o[6]), order1);
            bot1 = _mm256_shuffle_epi8(pair_loads(w.bytes + w.step, o[2], o[6]), order1);
        } else {
            top1 = row_pairs(w.bytes, o, 2, 6, 0, w.pair);
            bot1 = row_pairs(w.bytes, o, 2, 6, w.step, w.pair);
        }
    }
    top0 = _mm256_maddubs_epi16(top0, wxLo);
    top1 = _mm256_maddubs_epi16(top1, wxHi);
    bot0 = _mm256_maddubs_epi16(bot0, wxLo);
    bot1 = _mm256_maddubs_epi16(bot1, wxHi);
    // Down: (32 - fy, fy) word pairs.
    const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(w.k32, fy), _mm256_slli_epi32(fy, 16));

    const __m256i p04 = down<0>(_mm256_unpacklo_epi16(top0, bot0), wy, w.half);
    const __m256i p15 = down<1>(_mm256_unpackhi_epi16(top0, bot0), wy, w.half);
    const __m256i p26 = down<2>(_mm256_unpacklo_epi16(top1, bot1), wy, w.half);
    const __m256i p37 = down<3>(_mm256_unpackhi_epi16(top1, bot1), wy, w.half);
    const __m256i out = _mm256_shuffle_epi8(
        _mm256_packus_epi16(_mm256_packs_epi32(p04, p15), _mm256_packs_epi32(p26, p37)), w.pack3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_extracti128_si256(out, 1));
    return true;
}

// Eight pixels at a time while all their neighbours lie inside the picture and 28 bytes of the row
// are left (each step stores 32 bytes of which 24 count); returns the pixels done.
template <bool WordOffsets>
__attribute__((target("avx2"))) int rows_wide(const WideRows& w, const cv::Mat& src, const float* xs,
                                              const float* ys, int n, uchar* dst) {
    int i = 0;
    for (; i + 10 <= n; i += 8)
        if (!eight_pixels<WordOffsets>(w, _mm256_loadu_ps(xs + i), _mm256_loadu_ps(ys + i), dst + 3 * i))
            for (int k = i; k < i + 8; ++k)
                pixel(src, fixed(xs[k]), fixed(ys[k]), dst + 3 * k);
    return i;
}

// The same for runs of eight positions made from each run's start and step (as run_positions makes
// them), without storing the positions.
template <bool WordOffsets>
__attribute__((target("avx2"))) int runs_wide(const WideRows& w, const cv::Mat& src, const BilinearRun* runs,
                                              int n, uchar* dst) {
    const __m256 k = _mm256_setr_ps(0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f);
    int i = 0;
    for (; i + 10 <= n; i += 8) {
        const BilinearRun& r = runs[i / kBilinearRun];
        // start + k * step, each position rounded once as the plain sum rounds it.
        const __m256 xv = _mm256_add_ps(_mm256_set1_ps(r.x), _mm256_mul_ps(k, _mm256_set1_ps(r.dx)));
        const __m256 yv = _mm256_add_ps(_mm256_set1_ps(r.y), _mm256_mul_ps(k, _mm256_set1_ps(r.dy)));
        if (!eight_pixels<WordOffsets>(w, xv, yv, dst + 3 * i)) {
            alignas(32) float xs[8], ys[8];
            _mm256_store_ps(xs, xv);
            _mm256_store_ps(ys, yv);
            for (int j = 0; j < 8; ++j)
                pixel(src, fixed(xs[j]), fixed(ys[j]), dst + 3 * (i + j));
        }
    }
    return i;
}

// The rows at the picture's own layout, offsets made the quicker way when its sizes allow.
__attribute__((target("avx2"))) int rows_wide(const cv::Mat& src, const float* xs, const float* ys, int n,
                                              uchar* dst) {
    const WideRows w = wide_rows(src);
    return w.wordOffsets ? rows_wide<true>(w, src, xs, ys, n, dst) : rows_wide<false>(w, src, xs, ys, n, dst);
}

__attribute__((target("avx2"))) int runs_wide(const cv::Mat& src, const BilinearRun* runs, int n, uchar* dst) {
    const WideRows w = wide_rows(src);
    return w.wordOffsets ? runs_wide<true>(w, src, runs, n, dst) : runs_wide<false>(w, src, runs, n, dst);
}
#endif

// The columns a resize samples in every row: for output pixel x, the word offset of its left
// neighbour in a row of weighed-down words (three a pixel) and the pair of weights (32 - fx, fx) of it
// and of its right neighbour, in the low and high word of weight[x]. A neighbour beyond the picture is
// the border pixel: when both are the same pixel, it takes the whole weight (32, 0), which sums to the
// same and leaves the word past it unweighed.
struct ResizeColumns {
    std::vector<int> offset;
    std::vector<int32_t> weight;
#ifdef MOCV_WIDE_ROWS
    // The weights of pixels k and k + 4 of each eight (k < 4), each repeated over its pixel's 128 bits.
    std::vector<int32_t> wide;
#endif
};

// Words a row of weighed-down words holds past its last pixel: a 16-byte load from the last
// pixel's offset reaches five words beyond it.
constexpr size_t kDownPad = 16;

ResizeColumns resize_columns(int cols, int width, double sx) {
    ResizeColumns c;
    c.offset.resize(size_t(width));
    c.weight.resize(size_t(width));
    for (int x = 0; x < width; ++x) {
        const int X = fixed(float((x + 0.5) * sx - 0.5));
        const int fx = X & 31, ix = X >> 5;
        const int x0 = std::clamp(ix, 0, cols - 1), x1 = std::clamp(ix + 1, 0, cols - 1);
        const int w0 = x0 == x1 ? 32 : 32 - fx, w1 = x0 == x1 ? 0 : fx;
        c.offset[size_t(x)] = 3 * x0;
        c.weight[size_t(x)] = int32_t(uint32_t(w0) | (uint32_t(w1) << 16));
    }
#ifdef MOCV_WIDE_ROWS
    c.wide.resize(size_t(width / 8) * 32);
    for (int g = 0; g + 8 <= width; g += 8)
        for (int k = 0; k < 4; ++k)
            for (int lane = 0; lane < 8; ++lane)
                c.wide[size_t(g) * 4 + size_t(k) * 8 + size_t(lane)] = c.weight[size_t(g + k + (lane < 4 ? 0 : 4))];
#endif
    return c;
}

// Output pixels from..n of a row from its weighed-down words: each channel the sum of its two
// neighbours' words by their weights, rounded.
void across_row(const ResizeColumns& c, const int16_t* down, int from, int n, uchar* dst) {
    for (int x = from; x < n; ++x) {
        const int16_t* v = down + c.offset[size_t(x)];
        const int w0 = c.weight[size_t(x)] & 0xffff, w1 = c.weight[size_t(x)] >> 16;
        for (int ch = 0; ch < 3; ++ch)
            dst[3 * x + ch] = uchar((v[ch] * w0 + v[3 + ch] * w1 + 512) >> 10);
    }
}

#ifdef MOCV_WIDE_ROWS
// The bytes of two source rows weighed down by (32 - fy, fy), 32 at a time; returns the bytes done.
__attribute__((target("avx2"))) int down_row_wide(const uchar* r0, const uchar* r1, int fy, int bytes,
                                                  int16_t* down) {
    const __m256i wy = _mm256_set1_epi16(int16_t((fy << 8) | (32 - fy)));
    int j = 0;
    for (; j + 32 <= bytes; j += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + j));
        // Bytes 0-7 and 16-23 (lo), 8-15 and 24-31 (hi), each paired with the one below it.
        const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), wy);
        const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), wy);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(down + j), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(down + j + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return j;
}

// Output pixels k (low half) and k + 4 (high half) of eight, as B, G, R and a zero in 32-bit lanes.
template <int k>
__attribute__((target("avx2"), always_inline)) inline __m256i across_two(const int16_t* down, const int* off,
                                                                        const __m256i* wx, __m256i pairs) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(down + off[k]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + off[k + 4])), 1);
    const __m256i s = _mm256_madd_epi16(_mm256_shuffle_epi8(v, pairs), _mm256_loadu_si256(wx + k));
    return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(512)), 10);
}

// Eight output pixels at a time while 28 bytes of the row are left (each step stores 32 bytes of
// which 24 count); returns the pixels done.
__attribute__((target("avx2"))) int across_row_wide(const ResizeColumns& c, const int16_t* down, int n,
                                                    uchar* dst) {
    // The words B0 B1, G0 G1, R0 R1 of a pixel's two neighbours (B0 G0 R0 B1 G1 R1 from its offset).
    const __m256i pairs = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1, 0, 1, 6, 7,
                                           2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
    const __m256i pack3 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                           5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const int* off = c.offset.data();
    const __m256i* weights = reinterpret_cast<const __m256i*>(c.wide.data());
    int x = 0;
    for (; x + 10 <= n; x += 8) {
        const __m256i* wx = weights + (x / 8) * 4;
        const __m256i p01 = _mm256_packs_epi32(across_two<0>(down, off + x, wx, pairs),
                                               across_two<1>(down, off + x, wx, pairs));
        const __m256i p23 = _mm256_packs_epi32(across_two<2>(down, off + x, wx, pairs),
                                               across_two<3>(down, off + x, wx, pairs));
        const __m256i out = _mm256_shuffle_epi8(_mm256_packus_epi16(p01, p23), pack3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm256_castsi256_si128(out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x + 12), _mm256_extracti128_si256(out, 1));
    }
    return x;
}
#endif

} // namespace

void remap_bilinear_row(const cv::Mat& src, const float* xs, const float* ys, int n, uchar* dst) {
    CV_Assert(src.type() == CV_8UC3 && !src.empty());
    int i = 0;
#ifdef MOCV_WIDE_ROWS
    // The gathers take 32-bit offsets.
    if (use_wide_rows() && src.cols >= 3 && src.rows >= 3 &&
        double(src.step) * src.rows < double(1u << 31))
        i = rows_wide(src, xs, ys, n, dst);
#endif
    for (; i < n; ++i)
        pixel(src, fixed(xs[i]), fixed(ys[i]), dst + 3 * i);
}

void run_positions(const BilinearRun* runs, int n, float* xs, float* ys) {
    for (int i = 0; i < n; ++i) {
        const BilinearRun& r = runs[i / kBilinearRun];
        const float k = float(i % kBilinearRun);
        xs[i] = r.x + k * r.dx;
        ys[i] = r.y + k * r.dy;
    }
}

namespace {

// A grid point's position in the row between a and b.
inline float between(const float* a, const float* b, float f, int k) {
    return a[k] + (b[k] - a[k]) * f;
}

#ifdef MOCV_WIDE_ROWS
// Eight positions (four points) from float k on in the row between a and b.
__attribute__((target("avx2"), always_inline)) inline __m256 between8(const float* a, const float* b,
                                                                      __m256 f, int k) {
    const __m256 av = _mm256_loadu_ps(a + k);
    return _mm256_add_ps(av, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(b + k), av), f));
}

// Four runs at a time from eight positions (four points) and the eight one point on; returns the runs
// done.
__attribute__((target("avx2"))) int runs_between_wide(const float* a, const float* b, float f, int points,
                                                      BilinearRun* runs) {
    const __m256 fv = _mm256_set1_ps(f), step = _mm256_set1_ps(1.f / kBilinearRun);
    int i = 0;
    // Run i reads points i and i + 1: four runs read five points, ten floats.
    for (; i + 5 <= points; i += 4) {
        const __m256 p = between8(a, b, fv, 2 * i), next = between8(a, b, fv, 2 * i + 2);
        const __m256 d = _mm256_mul_ps(_mm256_sub_ps(next, p), step);
        // (x, y) pairs as one 64-bit lane each: runs i, i + 2 and i + 1, i + 3 of (start, step).
        const __m256d lo = _mm256_unpacklo_pd(_mm256_castps_pd(p), _mm256_castps_pd(d));
        const __m256d hi = _mm256_unpackhi_pd(_mm256_castps_pd(p), _mm256_castps_pd(d));
        float* out = reinterpret_cast<float*>(runs + i);
        _mm256_storeu_pd(reinterpret_cast<double*>(out), _mm256_permute2f128_pd(lo, hi, 0x20));
        _mm256_storeu_pd(reinterpret_cast<double*>(out + 8), _mm256_permute2f128_pd(lo, hi, 0x31));
    }
    return i;
}
#endif

} // namespace

void runs_between(const float* a, const float* b, float f, int points, BilinearRun* runs) {
    static_assert(sizeof(BilinearRun) == 4 * sizeof(float), "a run is its four floats");
    int i = 0;
#ifdef MOCV_WIDE_ROWS
    if (use_wide_rows())
        i = runs_between_wide(a, b, f, points, runs);
#endif
    for (; i + 1 < points; ++i) {
        const float x = between(a, b, f, 2 * i), y = between(a, b, f, 2 * i + 1);
        runs[i] = {x, y, (between(a, b, f, 2 * i + 2) - x) * (1.f / kBilinearRun),
                   (between(a, b, f, 2 * i + 3) - y) * (1.f / kBilinearRun)};
    }
}

void remap_bilinear_runs(const cv::Mat& src, const BilinearRun* runs, int n, uchar* dst) {
    CV_Assert(src.type() == CV_8UC3 && !src.empty());
    int i = 0;
#ifdef MOCV_WIDE_ROWS
    if (use_wide_rows() && src.cols >= 3 && src.rows >= 3 &&
        double(src.step) * src.rows < double(1u << 31))
        i = runs_wide(src, runs, n, dst);
#endif
    // The rest (or all, without the 256-bit rows) a run at a time through the plain rows.
    float xs[kBilinearRun], ys[kBilinearRun];
    for (; i < n; i += kBilinearRun) {
        const int m = std::min(kBilinearRun, n - i);
        run_positions(runs + i / kBilinearRun, m, xs, ys);
        for (int j = 0; j < m; ++j)
            pixel(src, fixed(xs[j]), fixed(ys[j]), dst + 3 * (i + j));
    }
}

void resize_bilinear(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
    resize_bilinear(src, dst, size, nullptr);
}

void resize_bilinear(const cv::Mat& src, cv::Mat& dst, cv::Size size, const ResizedRows& done) {
    if (src.type() != CV_8UC3 || src.empty() || size.width < 1 || size.height < 1) {
        cv::resize(src, dst, size, 0, 0, cv::INTER_LINEAR);
        if (done)
            for (int y = 0; y < dst.rows; y += 2)
                done(dst.rowRange(y, std::min(dst.rows, y + 2)), y);
        return;
    }
    cv::Mat out(size, CV_8UC3);
    const double sx = double(src.cols) / size.width, sy = double(src.rows) / size.height;
    // Every row samples the same columns: their word offsets and weights are made once.
    const ResizeColumns columns = resize_columns(src.cols, size.width, sx);
#ifdef MOCV_WIDE_ROWS
    const bool wide = use_wide_rows();
#endif
    // Rows two at a time: each pair goes to `done` as soon as it is made.
    cv::parallel_for_(cv::Range(0, (size.height + 1) / 2), [&](const cv::Range& r) {
        // One row's source rows weighed down, and words beyond them that the last column's load reaches.
        std::vector<int16_t> down(size_t(3) * size_t(src.cols) + kDownPad, 0);
        for (int y = 2 * r.start; y < std::min(size.height, 2 * r.end); ++y) {
            const int Y = fixed(float((y + 0.5) * sy - 0.5));
            const int fy = Y & 31, iy = Y >> 5;
            const uchar* r0 = src.ptr<uchar>(std::clamp(iy, 0, src.rows - 1));
            const uchar* r1 = src.ptr<uchar>(std::clamp(iy + 1, 0, src.rows - 1));
            uchar* d = out.ptr<uchar>(y);
            const int bytes = 3 * src.cols;
            int j = 0, x = 0;
#ifdef MOCV_WIDE_ROWS
            if (wide)
                j = down_row_wide(r0, r1, fy, bytes, down.data());
#endif
            for (; j < bytes; ++j)
                down[size_t(j)] = int16_t(r0[j] * (32 - fy) + r1[j] * fy);
#ifdef MOCV_WIDE_ROWS
            if (wide)
                x = across_row_wide(columns, down.data(), size.width, d);
#endif
            across_row(columns, down.data(), x, size.width, d);
            if (done && (y % 2 == 1 || y == size.height - 1))
                done(out.rowRange(y & ~1, y + 1), y & ~1);
        }
    });
    dst = out;
}

} // namespace mocv::detail
