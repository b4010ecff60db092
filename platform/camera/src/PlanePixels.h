// The colour conversion of a preview frame's planes into 32-bit pixels (blue, green, red, 255), with
// plain upsampling and the decoder's own fixed-point arithmetic, read straight from the planes: the
// library's conversion of planes copies every plane row into a buffer of its own first and allocates
// on every call. On processors with AVX2, 32 pixels of a row at a time; the plain path gives the same
// bytes, as the library does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camera::planepixels {

// The planes as the conversion reads them: the luminance plane of width x height samples and two
// chroma planes each covering h x v luminance samples, rows stride[i] bytes apart.
struct Source {
    const std::uint8_t* plane[3];
    std::size_t stride[3];
    int width, height;
    int h, v; // 1 or 2 each
    // When these rows are a part of a larger picture: its pixels, which decide whether the rows are
    // streamed to memory (0: width x height), and whether the store fence is left to the caller.
    std::size_t picturePixels = 0;
    bool noFence = false;
};

// Orders streamed stores before later reads (after rows converted with noFence).
void fence();

// True when the AVX2 rows run on this processor.
bool wideSupported();

// Rows [rowFrom, rowTo) of the picture into `out` (rows `outStride` bytes apart, row 0 at `out`),
// plain or wide.
void convertRows(const Source& s, std::uint8_t* out, std::size_t outStride, int rowFrom, int rowTo,
                 bool wide);

} // namespace camera::planepixels
