// Fast decoding of JPEG page files with libjpeg-turbo, for the capture reads that dominate an export.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>

namespace pagecraft {

// The EXIF orientation tag of a JPEG file's bytes, 1 when there is none or the block is malformed.
int JpegExifOrientation(const unsigned char* data, size_t size);

// Decodes a JPEG to three-channel B, G, R. False (out empty) when the bytes are not a JPEG this path
// takes: not JPEG, CMYK, a turned EXIF orientation, or a decoding error; the caller then uses the
// general decoder.
bool DecodeJpegFast(const unsigned char* data, size_t size, cv::Mat& out);

} // namespace pagecraft
