// The image effects of Tonekit: quarter turns, morphology, contrast and brightness, threshold, inversion
// and smoothing. Each catches OpenCV's exceptions here, since none may reach the caller.
#include "tonekit/Tonekit.h"

#include "Boundary.h"

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

namespace {

struct IplImageRelease {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using IplImagePtr = std::unique_ptr<IplImage, IplImageRelease>;

IplImagePtr createLike(const IplImage& src, int width, int height) {
    return IplImagePtr(cvCreateImage(cvSize(width, height), src.depth, src.nChannels));
}

// Writes result into dst the way an OpenCV function given dst would: into dst's own pixels when size and
// type match (so views into a larger image see the change), otherwise by giving dst the new pixels.
void deliver(const cv::Mat& result, cv::Mat& dst) {
    if (dst.size == result.size && dst.type() == result.type())
        result.copyTo(dst);
    else
        dst = result;
}

} // namespace

IplImage* RotateBasic(IplImage* src, int mode) {
    return tonekit::guarded<IplImage*>("RotateBasic", nullptr, [&]() -> IplImage* {
        if (src == nullptr || src->width < 1 || src->height < 1)
            return nullptr;
        IplImagePtr dst;
        switch (mode) {
        case 0:
        case 2:
            dst = createLike(*src, src->height, src->width);
            cvTranspose(src, dst.get());
            // Transposing mirrors along the diagonal; mirroring again turns it into a rotation.
            cvFlip(dst.get(), nullptr, mode == 0 ? 1 : 0);
            break;
        case 1:
            dst = createLike(*src, src->width, src->height);
            cvFlip(src, dst.get(), -1);
            break;
        default:
            return nullptr;
        }
        return dst.release();
    });
}

void EnText(cv::Mat src, cv::Mat& dst, int n) {
    tonekit::guarded("EnText", [&] {
        if (n == INT_MIN)
            throw std::invalid_argument("element size out of range");
        const int side = n >= 1 ? n : -n;
        // An empty element makes OpenCV use its 3 x 3 rectangle.
        const cv::Mat element =
            side == 0 ? cv::Mat() : cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side));
        cv::Mat result;
        if (n >= 1)
            cv::erode(src, result, element);
        else
            cv::dilate(src, result, element);
        deliver(result, dst);
    });
}

void ContrastAndBright(cv::Mat& image, double a, double b) {
    tonekit::guarded("ContrastAndBright", [&] {
        cv::Mat result;
        image.convertTo(result, -1, b * 0.01, a);
        image = result;
    });
}

void ThresholdBW(cv::Mat& image, int blockSize, int constant) {
    tonekit::guarded("ThresholdBW", [&] {
        cv::Mat grey;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        cv::adaptiveThreshold(grey, grey, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, blockSize,
                              constant);
        image = grey;
    });
}

void inverse(cv::Mat& image) {
    tonekit::guarded("inverse", [&] { cv::bitwise_not(image, image); });
}

IplImage* denoise(IplImage* src, int smoothType) {
    return tonekit::guarded<IplImage*>("denoise", nullptr, [&]() -> IplImage* {
        if (src == nullptr || src->imageData == nullptr)
            return nullptr;
        // cvSmooth silently does nothing for a type it does not know, which would hand out an image of
        // uninitialised pixels.
        if (smoothType < CV_BLUR_NO_SCALE || smoothType > CV_BILATERAL)
            throw std::invalid_argument("unknown smoothing type " + std::to_string(smoothType));
        IplImagePtr dst = createLike(*src, src->width, src->height);
        cvSmooth(src, dst.get(), smoothType, 3, src->nChannels, 0, 0);
        return dst.release();
    });
}

// Defined here, not in the class, so that the assignment is a function of the library callers bind to.
CTonekit& CTonekit::operator=(const CTonekit&) = default;
