// Stroke thickness, contrast and sharpness of a page: the live preview on the control's picture and the
// batch form over one file. Both share the steps and their three orders.
#include "batch/StagedWrite.h"
#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "core/PictureOps.h"
#include "core/ScanInfoExif.h"
#include "view/ImageControlEx2.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// The stroke kernel handed to ErodeOrDilate for a thickness, at a picture reduced by `ratio` (shown
// pixels per page pixel, 1 at full size); 0 when the step does nothing at that size.
int StrokeKernel(int thickness, double ratio) {
    if (thickness == 0)
        return 0;
    const int k = thickness < 0 ? thickness - 1 : thickness + 1;
    if (ratio >= 1.0)
        return k;
    // A side-n square grows (or thins) a stroke by n - 1 pixels: that growth is what shrinks with the
    // picture.
    const int side = static_cast<int>(std::lround((std::abs(k) - 1) * ratio)) + 1;
    if (side < 2)
        return 0;
    return k < 0 ? -side : side;
}

} // namespace

bool ImageControlEx2::AdjustPicture(const cv::Mat& source, cv::Mat& result, const PropertyAdjust& a,
                                    double ratio) {
    if (a.order < 1 || a.order > 3 || source.empty())
        return false;
    // The steps read their input and write a new picture, so the source is never copied first nor
    // changed.
    cv::Mat p = source;
    if (source.channels() == 1)
        cv::cvtColor(source, p, cv::COLOR_GRAY2BGR);
    const double sigma = 3.0 * std::min(1.0, ratio);
    const int kernel = StrokeKernel(a.thickness, ratio);
    auto contrast = [&](const cv::Mat& m) {
        if (a.contrast == 100)
            return m;
        cv::Mat c;
        m.convertTo(c, -1, a.contrast / 100.0, 0.0); // the gain of AdjustBrightnessContrast
        return c;
    };
    auto sharpen = [&](const cv::Mat& m) {
        if (a.sharpness == 0)
            return m;
        cv::Mat s;
        SharpenImage(m, s, a.sharpness, sigma);
        return s;
    };
    auto thicken = [&](const cv::Mat& m) {
        if (a.thickness == 0 || kernel == 0)
            return m;
        cv::Mat t;
        ErodeOrDilate(m, t, kernel);
        return t;
    };
    switch (a.order) {
    case 1:
        result = thicken(sharpen(contrast(p)));
        break;
    case 2:
        result = thicken(contrast(sharpen(p)));
        break;
    default:
        result = sharpen(contrast(thicken(p)));
        break;
    }
    // Nothing changed: the result is a picture of its own all the same.
    if (result.data == source.data)
        result = source.clone();
    if (result.channels() == 1)
        cv::cvtColor(result, result, cv::COLOR_GRAY2BGR);
    return true;
}

void ImageControlEx2::ImgPropertyAdjust(int thickness, int contrast, int sharpness, int order, int target) {
    if (order < 1 || order > 3)
        return;
    try {
        const PropertyAdjust a{thickness, contrast, sharpness, order};
        cv::Mat result;
        // The source may be a reduced decode: the blur and the stroke kernel shrink with it, so the
        // preview shows at its size what the full-size result will.
        const double ratio = m_dReduction > 0 ? 1.0 / m_dReduction : 1.0;
        if (AdjustPicture(m_matSource, result, a, ratio)) {
            if (target == 0) {
                const cv::Size size(static_cast<int>(m_szSource.width * m_fScale),
                                    static_cast<int>(m_szSource.height * m_fScale));
                if (size.height != 0 && size.width != 0) {
                    if (size == result.size())
                        m_matPreview = result;
                    else
                        cv::resize(result, m_matPreview, size, 0, 0, cv::INTER_AREA);
                }
            } else {
                m_matPreview = result;
            }
        }
    } catch (const cv::Exception&) {
        g_Log.WriteError("[%s--%d]ImgPropertyAdjust WithType Failed", "ImageControlEx2::ImgPropertyAdjust",
                         __LINE__);
    }
    if (target == 0)
        Invalidate();
}

bool ImageControlEx2::BatchImgPropertyAdjust(std::string source, std::string destination, int thickness,
                                             int contrast, int sharpness, int order, std::string* reason) {
    static const char* const kCaller = "ImageControlEx2::BatchImgPropertyAdjust";
    auto fail = [&](const char* why) {
        if (reason != nullptr)
            *reason = why;
        return false;
    };
    if (order < 1 || order > 3)
        return fail("nothing to change");
    try {
        QuomScanExifInfo info;
        const bool haveInfo = ReadQuomScanExifInfo(source, info);
        if (!haveInfo)
            g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", kCaller, __LINE__);
        PictureError error = PictureError::None;
        const cv::Mat picture = ReadPictureFile(source, cv::IMREAD_COLOR, &error);
        if (picture.empty()) {
            // An unreadable page is skipped: nothing is written over the destination.
            g_Log.WriteError("[%s--%d]Read image failed or empty (%s):%s", kCaller, __LINE__,
                             PictureErrorText(error), source.c_str());
            return fail(error == PictureError::NotPicture ? "unreadable" : PictureErrorText(error));
        }
        cv::Mat result;
        AdjustPicture(picture, result, {thickness, contrast, sharpness, order}, 1.0);
        std::string why;
        // The scan block goes only into a page whose own block was read.
        if (!batch::WritePageStaged(destination, result, haveInfo ? &info : nullptr, why, kCaller)) {
            g_Log.WriteError("[%s--%d]BatchImgPropertyAdjust Failed", kCaller, __LINE__);
            if (reason != nullptr)
                *reason = why;
            return false;
        }
        return true;
    } catch (const cv::Exception&) {
        g_Log.WriteError("[%s--%d]BatchImgPropertyAdjust Failed", kCaller, __LINE__);
        return fail("picture library error");
    }
}
