// Raw pixel buffers in and out, with the padded-row layout callers share.
#include "RawBuffer.h"

#include "DailyLog.h"

#include <pagecraft/Pagecraft.h>

#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace pagecraft {

namespace {

// Largest buffer we hand out or accept: OpenCV's own sizes are int.
constexpr int64_t kMaxBufferBytes = INT_MAX;

// Accepts a size only when the whole padded buffer, row padding included, fits the limit.
// RawStride answers 0 for a channel count other than 1 or 3, so that case is refused here too.
bool ValidSize(int width, int height, int channels) {
    if (width <= 0 || height <= 0)
        return false;
    const size_t stride = RawStride(width, channels);
    return stride != 0 && static_cast<int64_t>(stride) * height <= kMaxBufferBytes;
}

// Shared by both Mat2Data functions. A refused argument leaves *out as it was; past that check
// *out is null until the conversion has succeeded, and then the caller owns the buffer, which
// comes from calloc and is released with free.
int MatToBuffer(const cv::Mat& image, int channels, bool swapRB, unsigned char** out, const char* caller) {
    if (!out || image.empty() || image.depth() != CV_8U || !ValidSize(image.cols, image.rows, channels))
        return KP_ERR_BAD_ARGUMENT;
    *out = nullptr;
    const size_t stride = RawStride(image.cols, channels);
    auto* buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(image.rows), stride));
    if (!buffer) {
        g_Log().WriteError("[%s--%d]--calloc Failed,GLE = %d", caller, __LINE__, errno);
        return KP_ERR_NO_MEMORY;
    }
    // Writing through a header over the padded buffer leaves the zero padding of every row alone.
    cv::Mat target(image.rows, image.cols, CV_8UC(channels), buffer, stride);
    try {
        if (channels == 3) {
            if (image.channels() == 1)
                cv::cvtColor(image, target, cv::COLOR_GRAY2BGR);
            else if (image.channels() == 4)
                cv::cvtColor(image, target, swapRB ? cv::COLOR_BGRA2RGB : cv::COLOR_BGRA2BGR);
            else if (swapRB)
                cv::cvtColor(image, target, cv::COLOR_BGR2RGB);
            else
                image.copyTo(target);
        } else {
            // Grey output has no red and blue to swap, so swapRB plays no part; colour input is
            // weighted as BGR.
            if (image.channels() == 3)
                cv::cvtColor(image, target, cv::COLOR_BGR2GRAY);
            else if (image.channels() == 4)
                cv::cvtColor(image, target, cv::COLOR_BGRA2GRAY);
            else
                image.copyTo(target);
        }
    } catch (...) {
        // The buffer is not yet in *out, so this is the last chance to release it before the
        // exception goes on to the caller.
        std::free(buffer);
        throw;
    }
    // A two-channel image, for example, reaches copyTo with a type unlike the header's; OpenCV
    // then gives target its own memory and buffer stays all zero.
    if (target.data != buffer) { // a conversion must never have reallocated the header
        std::free(buffer);
        return KP_ERR_BAD_ARGUMENT;
    }
    *out = buffer;
    return KP_OK;
}

} // namespace

// Bytes per row, rounded up to a multiple of four: 5 pixels of 3 channels are 120 bits, (120 + 31)
// / 32 = 4 words, so 16 bytes with one of padding. 0 means unusable input.
size_t RawStride(int width, int channels) {
    if (width <= 0 || (channels != 1 && channels != 3))
        return 0;
    // Widened before multiplying: 100000000 pixels of 3 channels are 2400000000 bits, more than an
    // int holds.
    const int64_t bits = static_cast<int64_t>(width) * channels * 8;
    return static_cast<size_t>((bits + 31) / 32 * 4);
}

int Data2Mat_RGB_8UC3(const unsigned char* data, int width, int height, bool swapRB, cv::Mat& out) {
    if (!data || !ValidSize(width, height, 3))
        return KP_ERR_BAD_ARGUMENT;
    // The caller's buffer is only read; the image owns a copy.
    const cv::Mat wrapped(height, width, CV_8UC3, const_cast<unsigned char*>(data), RawStride(width, 3));
    // Either branch gives out its own pixels, without the row padding of the input.
    if (swapRB)
        cv::cvtColor(wrapped, out, cv::COLOR_RGB2BGR);
    else
        out = wrapped.clone();
    return KP_OK;
}

int Data2Mat_GRAY_8UC1(const unsigned char* data, int width, int height, cv::Mat& out) {
    if (!data || !ValidSize(width, height, 1))
        return KP_ERR_BAD_ARGUMENT;
    const cv::Mat wrapped(height, width, CV_8UC1, const_cast<unsigned char*>(data), RawStride(width, 1));
    out = wrapped.clone();
    return KP_OK;
}

int Mat2Data_RGB_8UC3(const cv::Mat& image, bool swapRB, unsigned char** out, const char* caller) {
    return MatToBuffer(image, 3, swapRB, out, caller);
}

int Mat2Data_GRAY_8UC1(const cv::Mat& image, unsigned char** out, const char* caller) {
    return MatToBuffer(image, 1, false, out, caller);
}

bool IsSupportedPixelType(int pixelType, const char* caller) {
    if (pixelType == 1 || pixelType == 3)
        return true;
    g_Log().WriteError("[%s--%d]--unsupported pixel type %d", caller, __LINE__, pixelType);
    return false;
}

// Every type but 1 is handled as three channels, so an unsupported value has to be stopped
// beforehand with IsSupportedPixelType.
int MatToData(const cv::Mat& image, int pixelType, bool swapRB, unsigned char** out, const char* caller) {
    return pixelType == 1 ? Mat2Data_GRAY_8UC1(image, out, caller)
                          : Mat2Data_RGB_8UC3(image, swapRB, out, caller);
}

int DataToMat(const unsigned char* data, int width, int height, int pixelType, bool swapRB, cv::Mat& out,
              const char* caller) {
    const int s = pixelType == 1 ? Data2Mat_GRAY_8UC1(data, width, height, out)
                                 : Data2Mat_RGB_8UC3(data, width, height, swapRB, out);
    // Only returned codes are logged; an OpenCV exception passes straight through to the caller.
    if (s != KP_OK)
        g_Log().WriteError("[%s--%d]--bad buffer %dx%d", caller, __LINE__, width, height);
    return s;
}

} // namespace pagecraft
