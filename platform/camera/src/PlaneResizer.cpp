// Linear resizing of sample planes for the live view: a plain path and a shuffled SSSE3 path with
// the same arithmetic.
#include "camera/PlaneResizer.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#define LEAFSCAN_PLANE_SHUFFLE 1
#endif

namespace camera {

namespace {

// Weights count in 64ths and run from 0 to 64 inclusive, so a sample can be taken whole from
// either side of a pair.
constexpr int kScale = PlaneResizer::kScale;
constexpr int kHalf = kScale / 2;
constexpr int kShift = 6; // log2(kScale)
static_assert(1 << kShift == kScale);

// The two weights add up to kScale, so the result never exceeds 255 and needs no clamp; kHalf
// rounds to the nearest. For a = 10, b = 20, w = 16: (480 + 320 + 32) >> 6 = 13.
inline std::uint8_t Blend(int a, int b, int w) {
    return static_cast<std::uint8_t>((a * (kScale - w) + b * w + kHalf) >> kShift);
}

// Rows r0 and r1 blended with weight w (of r1) into `out`, samples [from, n).
void BlendRowsPlain(const std::uint8_t* r0, const std::uint8_t* r1, int w, std::uint8_t* out, int from,
                    int n) {
    for (int x = from; x < n; ++x)
        out[x] = Blend(r0[x], r1[x], w);
}

// Output samples [from, to) of a row from the column table.
void ColumnsPlain(const std::uint8_t* row, const int* first, const std::uint8_t* weight, std::uint8_t* out,
                  int from, int to) {
    for (int x = from; x < to; ++x) {
        const int f = first[x], w = weight[x];
        // With weight 0 the second sample is not read: in a row one sample wide it would lie past
        // the end.
        out[x] = Blend(row[f], w != 0 ? row[f + 1] : 0, w);
    }
}

#ifdef LEAFSCAN_PLANE_SHUFFLE

__attribute__((target("ssse3"))) int BlendRowsShuffled(const std::uint8_t* r0, const std::uint8_t* r1, int w,
                                                       std::uint8_t* out, int n) {
    // Each 16-bit lane holds the weight of r0 in its low byte and that of r1 in its high byte,
    // matching the order in which the bytes are interleaved below. Both fit a signed byte, and a
    // pair sums to at most 255 * 64 = 16320, so the multiply-add never saturates.
    const __m128i weights = _mm_set1_epi16(static_cast<short>((w << 8) | (kScale - w)));
    const __m128i half = _mm_set1_epi16(kHalf);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), weights), half),
                                          kShift);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), weights), half),
                                          kShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
    // A multiple of 16; the caller hands the remaining samples to BlendRowsPlain.
    return x;
}

// Eight blended samples, still 16 bits wide: the mask moves each sample's two neighbours side by
// side and `pairs` holds their weights. It reads 16 bytes from row + start whichever of them the
// mask picks.
__attribute__((target("ssse3"))) inline __m128i Block(const std::uint8_t* row, int start,
                                                      const std::uint8_t* mask, const std::uint8_t* pairs) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start));
    const __m128i picked = _mm_shuffle_epi8(src, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
    const __m128i sums = _mm_maddubs_epi16(picked, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs)));
    return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(kHalf)), kShift);
}

// Blocks [0, blocks) of eight output samples; answers the samples written.
__attribute__((target("ssse3"))) int ColumnsShuffled(const std::uint8_t* row, const int* starts,
                                                     const std::uint8_t* masks, const std::uint8_t* pairs,
                                                     std::uint8_t* out, int blocks) {
    int b = 0;
    for (; b + 2 <= blocks; b += 2) {
        const __m128i lo = Block(row, starts[b], masks + 16 * b, pairs + 16 * b);
        const __m128i hi = Block(row, starts[b + 1], masks + 16 * (b + 1), pairs + 16 * (b + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * b), _mm_packus_epi16(lo, hi));
    }
    // An odd last block stores 8 bytes only, since a full store could run past the output row.
    if (b < blocks) {
        const __m128i lo = Block(row, starts[b], masks + 16 * b, pairs + 16 * b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * b), _mm_packus_epi16(lo, lo));
        ++b;
    }
    return 8 * b;
}

#endif

} // namespace

bool PlaneResizer::shuffleSupported() {
#ifdef LEAFSCAN_PLANE_SHUFFLE
    static const bool yes = __builtin_cpu_supports("ssse3") != 0;
    return yes;
#else
    return false;
#endif
}

// Source sample `first` and the one after it, with `weight` the share of the latter in 1/kScale.
// For src = 4, dst = 2, i = 0: num = 2, den = 4, p = 130 / 4 = 32, so samples 0 and 1 are mixed
// half and half.
void PlaneResizer::tap(int i, int src, int dst, int& first, int& weight) {
    if (src <= 1) {
        first = 0;
        weight = 0;
        return;
    }
    // The centre of output sample i in source samples is ((2i + 1) src - dst) / (2 dst); in 1/kScale,
    // rounded to the nearest, no lower than the first sample's centre and no higher than the last's.
    const long long num = (2LL * i + 1) * src - dst;
    const long long den = 2LL * dst;
    long long p = num * kScale + dst; // + den / 2
    // Integer division truncates towards zero, so negative values are floored by hand. They occur
    // at the first samples when enlarging, and the clamp then brings them to 0.
    p = p >= 0 ? p / den : -((-p + den - 1) / den);
    p = std::clamp<long long>(p, 0, static_cast<long long>(src - 1) * kScale);
    first = static_cast<int>(p / kScale);
    weight = static_cast<int>(p % kScale);
    // This keeps first + 1 inside the source for every nonzero weight. For src = 2, dst = 4, i =
    // 3, p is clamped to 64, which would be first = 1, weight 0, and becomes first = 0, weight 64.
    if (first > src - 2) { // the last sample: taken as the second of the last pair
        first = src - 2;
        weight = kScale;
    }
}

void PlaneResizer::makeColumns(int srcW, int dstW) {
    Columns& c = columns_;
    c.srcW = srcW;
    c.dstW = dstW;
    c.first.resize(static_cast<std::size_t>(dstW));
    c.weight.resize(static_cast<std::size_t>(dstW));
    for (int x = 0; x < dstW; ++x) {
        int f = 0, w = 0;
        tap(x, srcW, dstW, f, w);
        c.first[x] = f;
        c.weight[x] = static_cast<std::uint8_t>(w);
    }
    // Whole blocks only; the last dstW % 8 samples have no masks and are left to ColumnsPlain.
    const int blocks = dstW / 8;
    c.blockStart.assign(static_cast<std::size_t>(blocks), 0);
    c.masks.assign(static_cast<std::size_t>(blocks) * 16, 0);
    c.pairs.assign(static_cast<std::size_t>(blocks) * 16, 0);
    c.shuffled = true;
    for (int b = 0; b < blocks && c.shuffled; ++b) {
        // `first` never falls from one column to the next, so the block's first sample has the
        // lowest source index and every `at` is zero or more.
        const int start = c.first[8 * b];
        c.blockStart[b] = start;
        for (int k = 0; k < 8; ++k) {
            const int x = 8 * b + k, at = c.first[x] - start;
            if (at + 1 > 15) { // the block spans more than one load: ratios beyond about 15 / 8
                c.shuffled = false;
                break;
            }
            c.masks[16 * b + 2 * k] = static_cast<std::uint8_t>(at);
            c.masks[16 * b + 2 * k + 1] = static_cast<std::uint8_t>(at + 1);
            c.pairs[16 * b + 2 * k] = static_cast<std::uint8_t>(kScale - c.weight[x]);
            c.pairs[16 * b + 2 * k + 1] = c.weight[x];
        }
    }
    // Starts never fall, so the first block whose load would pass the row's end finishes the
    // count. With srcW = dstW = 40 the starts are 0, 8, 16, 24, 32, and four of the five blocks
    // qualify.
    c.safeBlocks = 0;
    while (c.safeBlocks < blocks && c.blockStart[c.safeBlocks] + 16 <= srcW)
        ++c.safeBlocks;
}

void PlaneResizer::resize(const std::uint8_t* src, int srcW, int srcH, std::size_t srcStride, std::uint8_t* dst,
                          int dstW, int dstH, std::size_t dstStride) {
    resizeRows(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, 0, dstH);
}

// `dst` is where row rowFrom goes, not row 0 of the picture. The column table and row buffer
// belong to the object, so calls on one object must not overlap.
void PlaneResizer::resizeRows(const std::uint8_t* src, int srcW, int srcH, std::size_t srcStride, std::uint8_t* dst,
                              int dstW, int dstH, std::size_t dstStride, int rowFrom, int rowTo) {
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || rowFrom < 0 || rowTo > dstH || rowFrom >= rowTo)
        return;
    // The table depends on the widths alone, so frames or bands of the same widths reuse it.
    if (columns_.srcW != srcW || columns_.dstW != dstW)
        makeColumns(srcW, dstW);
    // The row buffer has room for a whole 16-byte load at any sample of the row.
    if (row_.size() < static_cast<std::size_t>(srcW) + 16)
        row_.assign(static_cast<std::size_t>(srcW) + 16, 0);
    const Columns& c = columns_;
    const bool fast = !plainOnly_ && shuffleSupported();
    // Blocks whose load stays inside a source row may read the plane's own row; the rest are plain.
    const int safeBlocks = fast && c.shuffled ? c.safeBlocks : 0;
    const int allBlocks = fast && c.shuffled ? static_cast<int>(c.blockStart.size()) : 0;
    for (int y = rowFrom; y < rowTo; ++y) {
        int r = 0, w = 0;
        tap(y, srcH, dstH, r, w);
        const std::uint8_t* row = src + static_cast<std::size_t>(r) * srcStride;
        bool own = false;
        // Full weight means the lower row alone and zero weight the upper one alone; both are read
        // in place without a blend.
        if (w == kScale) {
            row += srcStride;
        } else if (w != 0) {
            const std::uint8_t* next = row + srcStride;
            int done = 0;
#ifdef LEAFSCAN_PLANE_SHUFFLE
            if (fast)
                done = BlendRowsShuffled(row, next, w, row_.data(), srcW);
#endif
            BlendRowsPlain(row, next, w, row_.data(), done, srcW);
            row = row_.data();
            own = true;
        }
        std::uint8_t* out = dst + static_cast<std::size_t>(y - rowFrom) * dstStride;
        int done = 0;
#ifdef LEAFSCAN_PLANE_SHUFFLE
        // A blended row sits in the padded buffer, so every block may load 16 bytes there. The
        // padding may be loaded but no mask picks it.
        if (allBlocks > 0)
            done = ColumnsShuffled(row, c.blockStart.data(), c.masks.data(), c.pairs.data(), out,
                                   own ? allBlocks : safeBlocks);
#endif
        ColumnsPlain(row, c.first.data(), c.weight.data(), out, done, dstW);
    }
}

} // namespace camera
