// Stroke thickness, contrast and sharpness of a page: the live preview on the control's picture and the
// batch form over one file. Both take the steps of the page view's adjustment pane (AdjustPicture).
#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "core/PictureOps.h"
#include "pagefile/ScanInfoExif.h"
#include "pagefile/StagedWrite.h"
#include "view/ImageControlEx2.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

void ImageControlEx2::ImgPropertyAdjust(int thickness, int contrast, int sharpness, int order, int target) {
    if (order < 1 || order > 3)
        return;
    try {
        const PictureAdjustment a{thickness, contrast, sharpness, order};
        cv::Mat result;
        // The source may be a reduced decode: the blur and the stroke kernel shrink with it, so the
        // preview shows at its size what the full-size result will.
        const double ratio = m_dReduction > 0 ? 1.0 / m_dReduction : 1.0;
        if (::AdjustPicture(m_matSource, result, a, ratio)) {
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
        // Kept by the batch's worker from page to page (its thread ends with the batch): the steps'
        // pictures of one page serve the next.
        thread_local PictureAdjustBuffers kept;
        cv::Mat result;
        ::AdjustPicture(picture, result, {thickness, contrast, sharpness, order}, 1.0, kept);
        std::string why;
        // The scan block goes only into a page whose own block was read.
        if (!pagefile::WritePageStaged(destination, result, haveInfo ? &info : nullptr, why, kCaller)) {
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
