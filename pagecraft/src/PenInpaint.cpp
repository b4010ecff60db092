// Pen-mark inpainting with OpenCV's Telea method.
#include "PenInpaint.h"

#include "DailyLog.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace pagecraft {

namespace {
constexpr int kShift = 1; // drawing in half pixels
constexpr double kInpaintRadius = 2.0;
} // namespace

cv::Mat BuildPenMask(cv::Size size, const std::vector<cv::Point2f>& points, int thickness) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    // A mark wider than any capture is already the whole picture; the cap keeps the radius in range.
    thickness = std::min(thickness, 1 << 16);
    const int radius2 = PenMarkRadiusHalfPixels(thickness);
    const double reach = radius2 / 2.0 + 2.0;
    for (const cv::Point2f& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        // Far-away points would overflow the integer centre; they mark nothing anyway.
        if (p.x < -reach || p.y < -reach || p.x > size.width + reach || p.y > size.height + reach)
            continue;
        // Centres go to the nearest pixel (halves to the even neighbour), as the strokes were traced.
        const cv::Point centre(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)));
        cv::circle(mask, centre * (1 << kShift), radius2, cv::Scalar(255), cv::FILLED, cv::LINE_AA, kShift);
        // The ring a point marked before, drawn over the disc: its anti-aliased rim reaches a little past
        // the disc's, and the marked area must never shrink.
        cv::circle(mask, centre, thickness, cv::Scalar(255), thickness, cv::LINE_AA);
    }
    return mask;
}

int BuildPenMaskAndInpaint(const cv::Mat& source, cv::Mat& destination,
                           const std::vector<cv::Point2f>& points, int thickness) noexcept {
    try {
        if (source.empty() || thickness < 1)
            return -1;
        const cv::Mat mask = BuildPenMask(source.size(), points, thickness);
        // Telea fills a marked pixel from the known pixels within its radius, so only the marked
        // areas and a margin around each take part: the rest of the page is copied as it is. Marks
        // whose margins touch are one group; the groups are filled apart (and side by side), each
        // on its own cut-out, and only their marked pixels are written back.
        const cv::Rect marked = cv::boundingRect(mask);
        cv::Mat result = source.clone();
        if (marked.area() > 0) {
            const int margin = static_cast<int>(std::ceil(kInpaintRadius)) + 8;
            const cv::Rect page(0, 0, source.cols, source.rows);
            const cv::Rect around = cv::Rect(marked.x - 2 * margin, marked.y - 2 * margin,
                                             marked.width + 4 * margin, marked.height + 4 * margin) &
                                    page;
            cv::Mat grown;
            cv::dilate(mask(around), grown,
                       cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * margin + 1, 2 * margin + 1)));
            cv::Mat labels, stats, centres;
            const int count = cv::connectedComponentsWithStats(grown, labels, stats, centres, 8, CV_32S);
            std::vector<cv::Rect> regions;
            for (int l = 1; l < count; ++l)
                regions.emplace_back(around.x + stats.at<int>(l, cv::CC_STAT_LEFT),
                                     around.y + stats.at<int>(l, cv::CC_STAT_TOP),
                                     stats.at<int>(l, cv::CC_STAT_WIDTH),
                                     stats.at<int>(l, cv::CC_STAT_HEIGHT));
            std::atomic<bool> failed{false};
            cv::parallel_for_(cv::Range(0, static_cast<int>(regions.size())), [&](const cv::Range& range) {
                for (int i = range.start; i < range.end; ++i) {
                    try {
                        const cv::Rect region = regions[i];
                        const cv::Rect inAround = region - around.tl();
                        // This group's marks only: another group inside the cut-out stays as it is.
                        cv::Mat own = (labels(inAround) == i + 1) & mask(region);
                        cv::Mat filled;
                        cv::inpaint(source(region), own, filled, kInpaintRadius, cv::INPAINT_TELEA);
                        cv::Mat target = result(region);
                        filled.copyTo(target, own);
                    } catch (...) {
                        failed = true;
                    }
                }
            });
            if (failed)
                return -1;
        }
        destination = result;
        return 0;
    } catch (const std::exception& e) {
        g_Log().WriteError("[%s--%d]Info:%s", "BuildPenMaskAndInpaint", __LINE__, e.what());
    } catch (...) {
        g_Log().WriteError("[%s--%d]*****---Unknow Exception...", "BuildPenMaskAndInpaint", __LINE__);
    }
    return -1;
}

} // namespace pagecraft
