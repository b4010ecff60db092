// The JPEG decode and encode of the batch writers, straight through libjpeg-turbo in the picture's own
// blue-green-red order: the same pixels and the same bytes as OpenCV's codec (accurate DCT both ways,
// 4:2:0 colour or grey, the quality's standard tables), without its row-by-row colour reordering.
// Pictures the direct path does not take (CMYK, damaged data, other depths) go through OpenCV as before.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace pagefile {

// A grey JPEG gives one channel, a colour one three (blue, green, red), as cv::IMREAD_UNCHANGED;
// empty when the bytes are not a picture.
cv::Mat DecodePageJpeg(const std::vector<unsigned char>& bytes);

// Decodes a JPEG straight to three channels (blue, green, red; a grey JPEG's level in all three) into
// picture, whose pixels are reused when its size and type fit. False, with picture unchanged or empty,
// for what this direct path does not take (not JPEG, CMYK, damaged data: any decoder complaint).
bool DecodePageJpegBgrInto(const std::vector<unsigned char>& bytes, cv::Mat& picture);

// Encodes one- or three-channel 8-bit pictures (a view into a larger one too) at quality 1..100.
bool EncodePageJpeg(const cv::Mat& picture, int quality, std::vector<unsigned char>& out);

} // namespace pagefile
