// Planes to 32-bit pixels: a plain path and an AVX2 path with the same arithmetic.
#include "PlanePixels.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LEAFSCAN_PLANE_PIXELS_WIDE 1
#endif

namespace camera::planepixels {

namespace {

// The decoder's conversion of full-range YCbCr in 16-bit fixed point: each chroma sample gives three
// offsets that the luminance of every pixel it covers is added to, then clamped.
constexpr int kFix1_402 = 91881, kFix1_772 = 116130, kFix0_71414 = 46802, kFix0_34414 = 22554;
constexpr int kHalf = 1 << 15;
// Pictures of at least this many pixels (a megabyte of them) are streamed to memory.
constexpr std::size_t kStreamFrom = 1 << 18;

inline std::uint8_t Clamped(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Pixels [from, to) of one row: y the luminance row, cb and cr the chroma rows that cover it.
void PlainRow(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int h, std::uint8_t* out,
              int from, int to) {
    for (int x = from; x < to; ++x) {
        const int c = h == 2 ? x >> 1 : x;
        const int b = cb[c] - 128, r = cr[c] - 128, l = y[x];
        std::uint8_t* px = out + 4 * x;
        px[0] = Clamped(l + ((kFix1_772 * b + kHalf) >> 16));
        px[1] = Clamped(l + ((-kFix0_34414 * b + kHalf - kFix0_71414 * r) >> 16));
        px[2] = Clamped(l + ((kFix1_402 * r + kHalf) >> 16));
        px[3] = 255;
    }
}

#ifdef LEAFSCAN_PLANE_PIXELS_WIDE

// The three offsets of 16 chroma samples (centred, 16 bits each), exactly as the plain path has them.
// A factor above 32767 is split into a multiple of 65536, which only adds the sample itself, and a
// 16-bit part, whose product's high half plus the rounding carry out of its low half is the rounded
// quotient. Green's two products are summed in 32 bits by one multiply-add of the interleaved samples.
struct Offsets {
    __m256i blue, green, red;
};

__attribute__((target("avx2"))) inline __m256i RoundedHigh(__m256i c, __m256i factor) {
    return _mm256_add_epi16(_mm256_mulhi_epi16(c, factor),
                            _mm256_srli_epi16(_mm256_mullo_epi16(c, factor), 15));
}

__attribute__((target("avx2"))) inline Offsets OffsetsOf(__m256i cb, __m256i cr) {
    Offsets o;
    // 116130 = 2 x 65536 - 14942; 91881 = 65536 + 26345.
    o.blue = _mm256_add_epi16(_mm256_add_epi16(cb, cb), RoundedHigh(cb, _mm256_set1_epi16(-14942)));
    o.red = _mm256_add_epi16(cr, RoundedHigh(cr, _mm256_set1_epi16(26345)));
    // -22554 cb - 46802 cr = -65536 cr + (-22554 cb + 18734 cr).
    const __m256i factors = _mm256_set1_epi32(static_cast<int>((18734u << 16) | (0x10000u - 22554u)));
    const __m256i half = _mm256_set1_epi32(kHalf);
    const __m256i lo = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cb, cr), factors), half), 16);
    const __m256i hi = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cb, cr), factors), half), 16);
    o.green = _mm256_sub_epi16(_mm256_packs_epi32(lo, hi), cr);
    return o;
}

// 32 pixels from their luminance in two halves (pixels 0-7 and 16-23, then 8-15 and 24-31, as the
// byte unpacking leaves them) and the offsets of each half.
template <bool Stream>
__attribute__((target("avx2"))) inline void Store32(const std::uint8_t* y, const Offsets& lo,
                                                    const Offsets& hi, std::uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i ylo = _mm256_unpacklo_epi8(l, zero), yhi = _mm256_unpackhi_epi8(l, zero);
    const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(ylo, lo.blue), _mm256_add_epi16(yhi, hi.blue));
    const __m256i g = _mm256_packus_epi16(_mm256_add_epi16(ylo, lo.green), _mm256_add_epi16(yhi, hi.green));
    const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(ylo, lo.red), _mm256_add_epi16(yhi, hi.red));
    const __m256i a = _mm256_set1_epi8(-1);
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
    const __m256i raLo = _mm256_unpacklo_epi8(r, a), raHi = _mm256_unpackhi_epi8(r, a);
    // Per 128-bit lane: pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo), p1 = _mm256_unpackhi_epi16(bgLo, raLo);
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi), p3 = _mm256_unpackhi_epi16(bgHi, raHi);
    if constexpr (Stream) {
        // Straight to memory in 16-byte pieces: the picture is far larger than the caches and is not
        // read back here, so its lines are not fetched only to be overwritten.
        auto* o = reinterpret_cast<__m128i*>(out);
        _mm_stream_si128(o, _mm256_castsi256_si128(p0));
        _mm_stream_si128(o + 1, _mm256_castsi256_si128(p1));
        _mm_stream_si128(o + 2, _mm256_castsi256_si128(p2));
        _mm_stream_si128(o + 3, _mm256_castsi256_si128(p3));
        _mm_stream_si128(o + 4, _mm256_extracti128_si256(p0, 1));
        _mm_stream_si128(o + 5, _mm256_extracti128_si256(p1, 1));
        _mm_stream_si128(o + 6, _mm256_extracti128_si256(p2, 1));
        _mm_stream_si128(o + 7, _mm256_extracti128_si256(p3, 1));
    } else {
        auto* o = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
}

__attribute__((target("avx2"))) inline __m256i Centred(__m256i samples16) {
    return _mm256_sub_epi16(samples16, _mm256_set1_epi16(128));
}

// The rows y[0..rows) that share the chroma rows cb and cr, 32 pixels at a time; answers the pixels
// done in each row (the rest is left to the plain path).
template <int H, bool Stream>
__attribute__((target("avx2"))) int WideRows(const std::uint8_t* const* y, const std::uint8_t* cb,
                                             const std::uint8_t* cr, std::uint8_t* const* out, int rows,
                                             int width) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        Offsets lo, hi;
        if constexpr (H == 2) {
            // 16 chroma samples for 32 pixels: each offset doubled, in the halves' order.
            const int c = x / 2;
            const __m256i b =
                Centred(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + c))));
            const __m256i r =
                Centred(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + c))));
            const Offsets o = OffsetsOf(b, r);
            lo = {_mm256_unpacklo_epi16(o.blue, o.blue), _mm256_unpacklo_epi16(o.green, o.green),
                  _mm256_unpacklo_epi16(o.red, o.red)};
            hi = {_mm256_unpackhi_epi16(o.blue, o.blue), _mm256_unpackhi_epi16(o.green, o.green),
                  _mm256_unpackhi_epi16(o.red, o.red)};
        } else {
            const __m256i zero = _mm256_setzero_si256();
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + x));
            const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + x));
            lo = OffsetsOf(Centred(_mm256_unpacklo_epi8(b, zero)), Centred(_mm256_unpacklo_epi8(r, zero)));
            hi = OffsetsOf(Centred(_mm256_unpackhi_epi8(b, zero)), Centred(_mm256_unpackhi_epi8(r, zero)));
        }
        for (int i = 0; i < rows; ++i)
            Store32<Stream>(y[i] + x, lo, hi, out[i] + 4 * x);
    }
    return x;
}

#endif

} // namespace

bool wideSupported() {
#ifdef LEAFSCAN_PLANE_PIXELS_WIDE
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
#else
    return false;
#endif
}

void convertRows(const Source& s, std::uint8_t* out, std::size_t outStride, int rowFrom, int rowTo,
                 bool wide) {
    wide = wide && wideSupported();
    bool streamed = false;
    // Rows go in the groups that share a chroma row.
    for (int row = rowFrom; row < rowTo;) {
        const int c = row / s.v;
        const int end = s.v == 2 ? (c * 2 + 2 < rowTo ? c * 2 + 2 : rowTo) : row + 1;
        const std::uint8_t* cb = s.plane[1] + static_cast<std::size_t>(c) * s.stride[1];
        const std::uint8_t* cr = s.plane[2] + static_cast<std::size_t>(c) * s.stride[2];
        const std::uint8_t* y[2];
        std::uint8_t* o[2];
        const int rows = end - row;
        for (int i = 0; i < rows; ++i) {
            y[i] = s.plane[0] + static_cast<std::size_t>(row + i) * s.stride[0];
            o[i] = out + static_cast<std::size_t>(row + i - rowFrom) * outStride;
        }
        int done = 0;
#ifdef LEAFSCAN_PLANE_PIXELS_WIDE
        if (wide) {
            const std::size_t pixels =
                s.picturePixels != 0 ? s.picturePixels : static_cast<std::size_t>(s.width) * s.height;
            const bool stream = pixels >= kStreamFrom && reinterpret_cast<std::uintptr_t>(o[0]) % 16 == 0 &&
                                reinterpret_cast<std::uintptr_t>(o[rows - 1]) % 16 == 0;
            if (stream) {
                done = s.h == 2 ? WideRows<2, true>(y, cb, cr, o, rows, s.width)
                                : WideRows<1, true>(y, cb, cr, o, rows, s.width);
                streamed = true;
            } else {
                done = s.h == 2 ? WideRows<2, false>(y, cb, cr, o, rows, s.width)
                                : WideRows<1, false>(y, cb, cr, o, rows, s.width);
            }
        }
#endif
        for (int i = 0; i < rows; ++i)
            PlainRow(y[i], cb, cr, s.h, o[i], done, s.width);
        row = end;
    }
#ifdef LEAFSCAN_PLANE_PIXELS_WIDE
    if (streamed && !s.noFence)
        _mm_sfence(); // the streamed stores are seen before anyone reads the picture
#endif
}

void fence() {
#ifdef LEAFSCAN_PLANE_PIXELS_WIDE
    _mm_sfence();
#endif
}

} // namespace camera::planepixels
