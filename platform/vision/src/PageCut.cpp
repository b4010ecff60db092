// Cutting a page out of a capture: corner refinement, extensions, rectification, corner whitening.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "BorderFill.h"
#include "ImageUtil.h"
#include "PageGeometry.h"
#include "PerspectiveWarp.h"
#include "vision/Mocv.h"
#include "vision/PictureBuffers.h"

namespace mocv {
namespace {

bool finite_quad(const PageQuad& q) {
    for (auto& p : q)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    return true;
}

void rectify(const cv::Mat& bgr, const PageQuad& q, const _CutParams& params, cv::Mat& dst,
             cv::Mat* half = nullptr) {
    if (half)
        half->release();
    if (!finite_quad(q))
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "page corners are not finite");
    if (!params.bCrop) {
        dst = bgr.clone();
        return;
    }
    // Extensions are in source pixels; a large reference size scales nothing here because the caller
    // already gives pixels of this picture.
    const int exW = params.nExW, exH = params.nExH;
    const std::vector<cv::Point2f> qcw{q[0], q[2], q[3], q[1]};
    if (std::abs(cv::contourArea(qcw)) < 16 || !cv::isContourConvex(qcw))
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "page corners do not form a convex page");
    cv::Mat out;
    out.allocator = picture_allocator();
    if (!params.bRectify) {
        cv::Rect r = cv::boundingRect(qcw);
        r.x -= exW;
        r.y -= exH;
        r.width += 2 * exW;
        r.height += 2 * exH;
        r &= cv::Rect(0, 0, bgr.cols, bgr.rows);
        if (r.width < 2 || r.height < 2)
            MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "cut rectangle is empty");
        bgr(r).copyTo(out);
    } else {
        const double top = cv::norm(q[2] - q[0]), bottom = cv::norm(q[3] - q[1]);
        const double left = cv::norm(q[1] - q[0]), right = cv::norm(q[3] - q[2]);
        const int W = std::max(1, int(std::lround(std::max(top, bottom))));
        const int H = std::max(1, int(std::lround(std::max(left, right))));
        const int outW = W + 2 * exW, outH = H + 2 * exH;
        if (outW < 2 || outH < 2 || outW > 4 * std::max(bgr.cols, bgr.rows) ||
            outH > 4 * std::max(bgr.cols, bgr.rows))
            MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "extension leaves no page");
        // Corners are pixel centres: the output's corner pixels sample the page corners exactly.
        const std::vector<cv::Point2f> rect{
            {0, 0}, {float(W - 1), 0}, {float(W - 1), float(H - 1)}, {0, float(H - 1)}};
        cv::Mat M = cv::getPerspectiveTransform(rect, qcw); // output (without extension) -> source
        cv::Mat T = (cv::Mat_<double>(3, 3) << 1, 0, -exW, 0, 1, -exH, 0, 0, 1);
        cv::Mat Minv = M * T;
        detail::warp_perspective_linear(bgr, out, cv::Matx33d(Minv.ptr<double>()), cv::Size(outW, outH),
                                        params.nCutMode == 6 ? nullptr : half);
    }
    if (params.nCutMode == 6) {
        // Whatever of the mat ends up inside the cut (rounded or torn corners, an outward extension)
        // becomes paper.
        detail::fill_dark_border(out, out, 0.55, 0, 0, 0.01);
    }
    dst = out;
}

} // namespace

void single_cut_pipeline(const cv::Mat& src, cv::Mat& dst, _CutParams& params) {
    single_cut_pipeline(src, dst, params, nullptr);
}

void single_cut_pipeline(const cv::Mat& src, cv::Mat& dst, _CutParams& params, cv::Mat* halfPage) {
    if (halfPage)
        halfPage->release();
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    std::vector<PageQuad> quads =
        detail::detect_pages(bgr, 400, 0.05, params.nDevType, true, params.bBookOutline != 0);
    params.quads.clear();
    if (quads.empty()) {
        dst.release();
        detail::log(2, "single_cut_pipeline: no page");
        return;
    }
    params.quads.push_back(quads.front());
    rectify(bgr, quads.front(), params, dst, halfPage);
}

void cut_page_by_keypoints(const cv::Mat& src, cv::Mat& dst, _CutParams& params) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    if (params.quads.empty())
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "no page corners given");
    // The caller's corners may come in any rotation of the order; put them back into the library's.
    const PageQuad& g = params.quads.front();
    if (!finite_quad(g))
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "page corners are not finite");
    const PageQuad q = detail::order_quad({g[0], g[1], g[2], g[3]});
    rectify(bgr, q, params, dst);
}

} // namespace mocv
