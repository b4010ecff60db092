/*
 * Stamps one page file of a watermark batch: the page and, for a picture template, the mark are
 * loaded, DrawWatermark paints on the pixels in memory, and WritePageStaged stores the result
 * under the same path. Writing comes after drawing has succeeded, so an earlier exit leaves the
 * page file alone. Failures and exceptions are turned into a PageOutcome with a reason.
 */
#include "export/WatermarkDraw.h"

#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "core/PictureOps.h"
#include "pagefile/ScanInfoExif.h"
#include "pagefile/StagedWrite.h"

#include <opencv2/imgcodecs.hpp>

#include <exception>

namespace watermark {

namespace {

constexpr const char* kCaller = "CWatermarkWindow::BatchWaterMarkCallBack";

} // namespace

cv::Rect PagePictureBox(const PageItem& item, int W, int H) {
    const float s = item.previewScale > 0.0F ? item.previewScale : 1.0F;
    // Dividing by the preview scale turns preview pixels into page pixels: at scale 0.5 a left of
    // 100 and a width of 50 become 200 and 100. A scale of zero or less counts as 1, which keeps
    // the division defined.
    int left = static_cast<int>(item.rectLeft / s), top = static_cast<int>(item.rectTop / s);
    int width = static_cast<int>(item.rectWidth / s), height = static_cast<int>(item.rectHeight / s);
    // A box past the right or bottom edge is replaced as a whole by fractions of this page's own
    // size: with W 1000 and fractionX 0.25 the left becomes 250.
    if (left + width > W || top + height > H) {
        left = static_cast<int>(W * item.fractionX);
        top = static_cast<int>(H * item.fractionY);
        width = static_cast<int>(W * item.fractionWidth);
        height = static_cast<int>(H * item.fractionHeight);
    }
    return {left, top, width, height};
}

pagefile::PageOutcome BatchWaterMarkCallBack(const PageItem& item, const WatermarkTemplate& tpl) {
    pagefile::PageOutcome outcome;
    // Failed is set up front, so the early returns below need to add just a reason.
    outcome.status = pagefile::PageStatus::Failed;
    try {
        cv::Mat page = ReadPictureFile(item.path, cv::IMREAD_COLOR);
        if (page.empty()) {
            outcome.reason = "unreadable";
            return outcome;
        }
        // The page has been read by now, so an unreadable page with a blank text counts as Failed,
        // not Unchanged.
        if (tpl.type == 1 && tpl.text.trimmed().isEmpty()) {
            g_Log.WriteInfo("[%s--%d]Skip empty text watermark, File:%s", kCaller, __LINE__,
                            item.path.c_str());
            outcome.status = pagefile::PageStatus::Unchanged;
            return outcome;
        }
        cv::Mat mark;
        cv::Rect box;
        if (tpl.type == 0) {
            mark = ReadPictureFile(tpl.picturePath.toStdString(), cv::IMREAD_COLOR);
            if (mark.empty()) {
                outcome.reason = "watermark picture unreadable";
                return outcome;
            }
            box = PagePictureBox(item, page.cols, page.rows);
        }
        std::string reason;
        if (!DrawWatermark(page, tpl, box, mark, 1.0, reason)) {
            g_Log.WriteError("[%s--%d]Watermark not drawn (%s), File:%s", kCaller, __LINE__, reason.c_str(),
                             item.path.c_str());
            outcome.reason = reason;
            return outcome;
        }
        QuomScanExifInfo info;
        const bool haveInfo = ReadQuomScanExifInfo(item.path, info);
        // A missing scan block does not stop the page: it is logged and the writer gets a null
        // pointer.
        if (!haveInfo)
            g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", kCaller, __LINE__);
        if (!pagefile::WritePageStaged(item.path, page, haveInfo ? &info : nullptr, reason, kCaller)) {
            outcome.reason = reason;
            return outcome;
        }
        outcome.status = pagefile::PageStatus::Done;
        outcome.width = page.cols;
        outcome.height = page.rows;
        return outcome;
    } catch (const cv::Exception& e) {
        g_Log.WriteError("[%s--%d]Catch cv::Exception, File:%s, error_detail = %s", kCaller, __LINE__,
                         item.path.c_str(), e.what());
    } catch (const std::exception& e) {
        g_Log.WriteError("[%s--%d]Catch std::exception, File:%s, error_detail = %s", kCaller, __LINE__,
                         item.path.c_str(), e.what());
    } catch (...) {
        g_Log.WriteError("[%s--%d]Catch Unknown Exception, File:%s", kCaller, __LINE__, item.path.c_str());
    }
    outcome.status = pagefile::PageStatus::Failed;
    outcome.reason = "exception";
    return outcome;
}

} // namespace watermark
