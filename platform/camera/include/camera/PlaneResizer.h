// Linear resizing of one-byte sample planes (a preview stream's luminance and chroma) to a view's
// size, as the live view needs it 25 times a second: each output sample is the blend of the two
// nearest source samples in each direction, pixel centres kept, positions in 1/64 of a sample. The
// column table is made once for a pair of widths and kept. On processors with SSSE3 the rows are
// blended 16 samples at a time and eight output samples of a row are gathered from one 16-byte load
// by a byte shuffle, so a 1536-wide plane costs a few tenths of a millisecond; the plain path gives
// the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camera {

class PlaneResizer {
public:
    // Positions and weights are in 1/kScale of a sample.
    static constexpr int kScale = 64;

    // `src` (srcW x srcH samples, rows srcStride bytes apart) resized to dstW x dstH at `dst` (rows
    // dstStride bytes apart). Every side must be at least 1.
    void resize(const std::uint8_t* src, int srcW, int srcH, std::size_t srcStride, std::uint8_t* dst,
                int dstW, int dstH, std::size_t dstStride);
    // Output rows [rowFrom, rowTo) of that resize only, row rowFrom at `dst`: the same bytes, for a
    // caller that uses a few rows at a time while they are in its caches.
    void resizeRows(const std::uint8_t* src, int srcW, int srcH, std::size_t srcStride, std::uint8_t* dst,
                    int dstW, int dstH, std::size_t dstStride, int rowFrom, int rowTo);

    // The plain path only, whatever the processor (for comparing the two).
    void setPlainOnly(bool plain) { plainOnly_ = plain; }
    // True when the shuffled path runs on this processor.
    static bool shuffleSupported();

    // The source sample to the left of (or above) output sample `i` of `dst` samples taken from
    // `src`, and the weight of the sample after it, in 1/kScale; the first sample is never past
    // src - 2 (src - 1 when src is 1), so both samples exist.
    static void tap(int i, int src, int dst, int& first, int& weight);

private:
    struct Columns {
        int srcW = 0, dstW = 0;
        std::vector<int> first;           // per output sample
        std::vector<std::uint8_t> weight; // per output sample
        bool shuffled = false;            // every block of eight fits one 16-byte load
        std::vector<int> blockStart;      // per block of eight output samples: the load's offset
        std::vector<std::uint8_t> masks;  // per block: 16 shuffle bytes (pairs of source offsets)
        std::vector<std::uint8_t> pairs;  // per block: 16 signed weight bytes (kScale - w, w)
        int safeBlocks = 0;               // the leading blocks whose load stays inside a source row
    };
    void makeColumns(int srcW, int dstW);

    Columns columns_;
    std::vector<std::uint8_t> row_; // the blended source row, with room for the last 16-byte load
    bool plainOnly_ = false;
};

} // namespace camera
