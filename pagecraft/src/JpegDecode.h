// Fast decoding and encoding of JPEG page files with libjpeg-turbo, for the capture reads and page
// writes that dominate an export.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <functional>
#include <memory>

namespace pagecraft {

// The EXIF orientation tag of a JPEG file's bytes, 1 when there is none or the block is malformed.
int JpegExifOrientation(const unsigned char* data, size_t size);

// Decodes a JPEG to three-channel B, G, R. False (out empty) when the bytes are not a JPEG this path
// takes: not JPEG, CMYK, a turned EXIF orientation, or a decoding error; the caller then uses the
// general decoder. The pixels come from allocator when one is given.
bool DecodeJpegFast(const unsigned char* data, size_t size, cv::Mat& out,
                    cv::MatAllocator* allocator = nullptr);

// JPEG bytes owned by libjpeg-turbo.
struct JpegBytes {
    struct Free {
        void operator()(unsigned char* p) const;
    };
    std::unique_ptr<unsigned char, Free> data;
    size_t size = 0;
};

// Encodes an 8-bit one- or three-channel (B, G, R) picture as a baseline JPEG of the given quality
// (0..100), 4:2:0 for colour: the same stream the general encoder writes with its defaults. False when
// the picture is of another kind or the encoder fails; the caller then uses the general encoder.
bool EncodeJpegFast(const cv::Mat& image, int quality, JpegBytes& out);

// Whether EncodeJpegFast takes the picture (it may still fail on the way).
bool JpegFastTakes(const cv::Mat& image, int quality);

// EncodeJpegFast's bytes handed out while the encoder makes them, in pieces of `piece` bytes (the last
// one shorter), so that a file can be written and put on the disk beside the encoding. `write` gets
// every piece in order; false from it stops the encoding.
using JpegPieceWriter = std::function<bool(const unsigned char* data, size_t size)>;
enum class StreamedJpeg {
    Written,      // every byte went to `write`
    NotTaken,     // JpegFastTakes refuses the picture: nothing was handed out
    EncodeFailed, // the encoder failed; some pieces may have been handed out
    WriteFailed,  // `write` returned false
};
StreamedJpeg EncodeJpegStreamed(const cv::Mat& image, int quality, size_t piece,
                                const JpegPieceWriter& write);

} // namespace pagecraft
