// Pen-mark inpainting with OpenCV's Telea method.
#include "PenInpaint.h"

#include "DailyLog.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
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
        // area and a margin around it take part: the rest of the page is copied as it is.
        const cv::Rect marked = cv::boundingRect(mask);
        cv::Mat result = source.clone();
        if (marked.area() > 0) {
            const int margin = static_cast<int>(std::ceil(kInpaintRadius)) + 8;
            const cv::Rect region = cv::Rect(marked.x - margin, marked.y - margin, marked.width + 2 * margin,
                                             marked.height + 2 * margin) &
                                    cv::Rect(0, 0, source.cols, source.rows);
            cv::Mat filled;
            cv::inpaint(source(region), mask(region), filled, kInpaintRadius, cv::INPAINT_TELEA);
            filled.copyTo(result(region));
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
