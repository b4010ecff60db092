// Raw pixel buffers of the FromData exports: rows padded to 4 bytes, grey or colour, copied in and
// out of OpenCV images.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>

namespace pagecraft {

// Bytes per padded row, ((width * bits per pixel + 31) / 32) * 4; 0 when the size is impossible.
size_t RawStride(int width, int channels);

// Copies a caller's buffer into an image of its own. KP_OK, or KP_ERR_BAD_ARGUMENT for a null
// buffer or impossible dimensions. swapRB exchanges the first and third channel of the copy.
int Data2Mat_RGB_8UC3(const unsigned char* data, int width, int height, bool swapRB, cv::Mat& out);
int Data2Mat_GRAY_8UC1(const unsigned char* data, int width, int height, cv::Mat& out);

// Pixel type 1 is grey, 3 colour; any other is logged under caller and refused.
bool IsSupportedPixelType(int pixelType, const char* caller);

// A grey (pixel type 1) or colour (pixel type 3) buffer as an image of its own, as the two above;
// a buffer that cannot be copied is logged under caller.
int DataToMat(const unsigned char* data, int width, int height, int pixelType, bool swapRB, cv::Mat& out,
              const char* caller);

// Allocates a zero-filled result buffer of height * stride bytes and copies the image into it
// (three channels, optionally with R and B exchanged; or one channel). An image of the other channel
// count is converted first. KP_OK, KP_ERR_NO_MEMORY when the buffer cannot be allocated (logged with
// caller).
int Mat2Data_RGB_8UC3(const cv::Mat& image, bool swapRB, unsigned char** out, const char* caller);
int Mat2Data_GRAY_8UC1(const cv::Mat& image, unsigned char** out, const char* caller);
// The result buffer of a grey (1) or colour (3) pixel type.
int MatToData(const cv::Mat& image, int pixelType, bool swapRB, unsigned char** out, const char* caller);

} // namespace pagecraft
