// Blank-page test. A false "blank" deletes a page downstream, so anything that looks like a mark counts.
#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {

MOCV_PageType is_blank_page(const cv::Mat& img) {
    const cv::Mat src = detail::as_bgr(img, __func__);
    cv::Mat reduced;
    detail::reduce(src, reduced, 1000);
    // Punched holes are not content: fill them first (they often sit across the ignored border), in
    // the copy the test looks at; a hole is far larger than a pixel of it.
    cv::Mat small;
    const int longSide = std::max(reduced.cols, reduced.rows);
    page_filling_black_hole(reduced, small, std::max(3, longSide / 400), std::max(4, longSide / 10), 2.0);
    // The outer 5 % holds page edges, shadows and mat, not content.
    const int mx = small.cols / 20, my = small.rows / 20;
    const cv::Rect inner(mx, my, small.cols - 2 * mx, small.rows - 2 * my);
    if (inner.width < 16 || inner.height < 16)
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "picture too small for a blank-page test");
    const cv::Mat page = small(inner).clone();
    cv::Mat grey;
    cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    const cv::Mat bg = detail::background_field(grey, 256, 0.04);
    cv::Mat n;
    cv::divide(grey, bg, n, 255.0);
    // Dark marks: a fifth darker than the paper around them. Coloured marks (a light coloured figure,
    // a highlighter) may be bright, so a clear departure from the paper's colour counts too.
    cv::Mat ink = n < 205;
    const cv::Scalar paper = detail::paper_colour(page);
    const double paperY = std::max(1.0, 0.114 * paper[0] + 0.587 * paper[1] + 0.299 * paper[2]);
    const double wb[3] = {paperY / std::max(1.0, paper[0]), paperY / std::max(1.0, paper[1]),
                          paperY / std::max(1.0, paper[2])};
    for (int y = 0; y < page.rows; ++y) {
        const uchar* p = page.ptr<uchar>(y);
        uchar* m = ink.ptr<uchar>(y);
        for (int x = 0; x < page.cols; ++x, p += 3) {
            // Chroma against the neutral-balanced paper.
            const double b = p[0] * wb[0], g = p[1] * wb[1], r = p[2] * wb[2];
            if (std::max({b, g, r}) - std::min({b, g, r}) > 28)
                m[x] = 255;
        }
    }
    cv::Mat labels, stats, centroids;
    const int count = detail::components_with_stats(ink, labels, stats, centroids);
    const double area = double(inner.area());
    long marks = 0;
    // Punched holes (the mat seen through round holes along a border) are not content.
    auto is_hole = [&](int i) {
        const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH), bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int a = stats.at<int>(i, cv::CC_STAT_AREA);
        if (bw < 8 || bh < 8 || bw * 4 > bh * 5 || bh * 4 > bw * 5 || a < 0.75 * CV_PI / 4 * bw * bh)
            return false;
        const double cx = centroids.at<double>(i, 0), cy = centroids.at<double>(i, 1);
        const bool nearEdge =
            std::min(cx, page.cols - cx) < 0.2 * page.cols || std::min(cy, page.rows - cy) < 0.2 * page.rows;
        if (!nearEdge)
            return false;
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), bw, bh);
        const cv::Mat mine = labels(box) == i;
        return cv::mean(n(box), mine)[0] < 110; // dark right through, as the mat is
    };
    for (int i = 1; i < count; ++i) {
        const int a = stats.at<int>(i, cv::CC_STAT_AREA);
        if (a >= 8 && is_hole(i))
            continue;
        // A single letter at this scale covers well over 8 pixels; sensor noise and dust stay below.
        if (a >= 8)
            return MOCV_PAGE_CONTENT;
        if (a >= 3)
            marks += a;
    }
    if (marks > area * 0.00005)
        return MOCV_PAGE_CONTENT;
    return MOCV_PAGE_BLANK;
}

} // namespace mocv
