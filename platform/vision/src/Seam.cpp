// The seam (gutter) of an open book: the darkest near-vertical valley between two bright pages.
#include <algorithm>
#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {

void detect_book_center_line_in_half_page_mode(const cv::Mat& img, float& x1, float& y1, float& x2,
                                               float& y2) {
    const cv::Mat bgr = detail::as_bgr(img, __func__);
    const int factor = std::max(1, std::max(bgr.cols, bgr.rows) / 480);
    cv::Mat small, grey;
    if (factor > 1)
        cv::resize(bgr, small, cv::Size(bgr.cols / factor, bgr.rows / factor), 0, 0, cv::INTER_AREA);
    else
        small = bgr;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    const int w = grey.cols, h = grey.rows;
    if (w < 32 || h < 32)
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "picture too small for a seam");
    const int paper = detail::percentile_u8(grey, 85);
    const int lo = w / 4, hi = w * 3 / 4, reach = std::max(4, w / 7);
    const int strips = 36;
    std::vector<cv::Point2f> pts;
    cv::Mat prof;
    for (int s = 0; s < strips; ++s) {
        const int y0 = s * h / strips, y1s = (s + 1) * h / strips;
        if (y1s - y0 < 1)
            continue;
        cv::reduce(grey.rowRange(y0, y1s), prof, 0, cv::REDUCE_AVG, CV_32F);
        // Smooth over about a hundredth of the width: word gaps and the edges of text columns even out,
        // a gutter's shading is wider and stays.
        cv::GaussianBlur(prof, prof, cv::Size(0, 0), std::max(1.5, w * 0.012));
        const float* p = prof.ptr<float>(0);
        int m = lo;
        for (int x = lo; x < hi; ++x)
            if (p[x] < p[m])
                m = x;
        // A seam is a valley: clearly darker than the paper on both sides of it, and the paper there
        // must be page (bright), not mat.
        float left = 0, right = 0;
        for (int x = std::max(0, m - reach); x < m; ++x)
            left = std::max(left, p[x]);
        for (int x = m + 1; x <= std::min(w - 1, m + reach); ++x)
            right = std::max(right, p[x]);
        const float side = std::min(left, right);
        if (side < 0.6f * paper || side - p[m] < std::max(12.f, 0.12f * side))
            continue;
        float off = 0;
        if (m > 0 && m < w - 1) {
            const float den = p[m - 1] - 2 * p[m] + p[m + 1];
            if (den > 1e-3f)
                off = std::clamp(0.5f * (p[m - 1] - p[m + 1]) / den, -0.5f, 0.5f);
        }
        pts.emplace_back(m + off, 0.5f * (y0 + y1s - 1));
    }
    if (pts.size() < 5)
        MOCV_RAISE(MOCV_ERR_SEAM_NOT_FOUND, "no gutter between two pages");
    // Robust line x = a y + b over every pair of strips (few strips: exhaustive is cheap and repeatable).
    const float tol = std::max(1.5f, 0.012f * w);
    size_t bestN = 0;
    double ba = 0, bb = 0;
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = i + 1; j < pts.size(); ++j) {
            const double dy = pts[j].y - pts[i].y;
            if (std::abs(dy) < h * 0.2)
                continue;
            const double a = (pts[j].x - pts[i].x) / dy, b = pts[i].x - a * pts[i].y;
            if (std::abs(a) > 0.25)
                continue;
            size_t n = 0;
            for (const auto& q : pts)
                n += std::abs(q.x - (a * q.y + b)) <= tol;
            if (n > bestN) {
                bestN = n;
                ba = a;
                bb = b;
            }
        }
    if (bestN < std::max<size_t>(5, pts.size() * 2 / 5))
        MOCV_RAISE(MOCV_ERR_SEAM_NOT_FOUND, "gutter candidates do not line up");
    // Least squares over the inliers.
    double sy = 0, sx = 0, syy = 0, sxy = 0;
    int n = 0;
    for (const auto& q : pts)
        if (std::abs(q.x - (ba * q.y + bb)) <= tol) {
            sy += q.y;
            sx += q.x;
            syy += double(q.y) * q.y;
            sxy += double(q.x) * q.y;
            ++n;
        }
    const double den = n * syy - sy * sy;
    if (n >= 2 && std::abs(den) > 1e-6) {
        ba = (n * sxy - sx * sy) / den;
        bb = (sx - ba * sy) / n;
    }
    // Small pixel centres map to (x + 0.5) * factor - 0.5 in the picture.
    const double H = bgr.rows;
    auto xAt = [&](double Y) { return (ba * ((Y + 0.5) / factor - 0.5) + bb + 0.5) * factor - 0.5; };
    x1 = float(xAt(0));
    y1 = 0.f;
    x2 = float(xAt(H - 1));
    y2 = float(H - 1);
}

void detect_book_center_line_in_half_page_mode(const cv::Mat& img, cv::Vec4f& line) {
    detect_book_center_line_in_half_page_mode(img, line[0], line[1], line[2], line[3]);
}

} // namespace mocv
