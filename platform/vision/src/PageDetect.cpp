// Page finding on live frames and captures: one quad per page, largest or all.
#include <algorithm>

#include "ImageUtil.h"
#include "PageGeometry.h"
#include "vision/Mocv.h"

namespace mocv {

void page_keypoints_detect(const cv::Mat& img, _CutParams& params) {
    const cv::Mat bgr = detail::as_bgr(img, __func__);
    // About 400 pixels on the long side is enough to find a page; the sides are then fitted at the
    // frame's own resolution.
    std::vector<PageQuad> quads = detail::detect_pages(bgr, 400, 0.05, params.nDevType, !params.bMultiPage);
    params.quads.clear();
    if (quads.empty())
        return;
    if (!params.bMultiPage) {
        params.quads.push_back(quads.front());
        return;
    }
    auto centre = [](const PageQuad& q) { return (q[0] + q[1] + q[2] + q[3]) * 0.25f; };
    auto width = [](const PageQuad& q) { return std::max(q[2].x, q[3].x) - std::min(q[0].x, q[1].x); };
    // Reading order: pages side by side go left to right; pages in one column top to bottom.
    std::stable_sort(quads.begin(), quads.end(), [&](const PageQuad& a, const PageQuad& b) {
        const cv::Point2f ca = centre(a), cb = centre(b);
        if (std::abs(ca.x - cb.x) < 0.25f * std::min(width(a), width(b)))
            return ca.y < cb.y;
        return ca.x < cb.x;
    });
    params.quads = std::move(quads);
}

} // namespace mocv
