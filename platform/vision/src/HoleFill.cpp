// Punch-hole filling: dark, round blobs near the page border take the colour of the paper around them.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {

namespace {

// The copy the holes are looked for in, about `longSide` long (between two thirds and four thirds of
// it), and its scale. Every hole found is measured again at full size, so a page between two and four
// times that size is halved exactly, once or twice (an even crop averaged in 2 x 2 blocks), rather
// than reduced by a box average of any other factor: OpenCV's general path for those costs about as
// much as decoding the page, and the copy serves only to find the holes.
double detection_copy(const cv::Mat& bgr, cv::Mat& small, int longSide) {
    const int l = std::max(bgr.cols, bgr.rows);
    const double f = double(longSide) / l;
    if (f < 0.25 || f >= 0.5)
        return detail::reduce(bgr, small, longSide);
    const auto halve = [](const cv::Mat& from, cv::Mat& to) {
        const cv::Mat even = from(cv::Rect(0, 0, from.cols & ~1, from.rows & ~1));
        cv::resize(even, to, cv::Size(even.cols / 2, even.rows / 2), 0, 0, cv::INTER_AREA);
    };
    cv::Mat half;
    halve(bgr, half);
    if (2 * std::max(half.cols, half.rows) > 3 * longSide)
        halve(half, small);
    else
        small = half;
    return double(small.cols) / bgr.cols;
}

} // namespace

void page_filling_black_hole(const cv::Mat& src, cv::Mat& dst, int minR, int maxR, double margin) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    if (minR < 1 || maxR < minR || !(margin >= 0 && margin <= 200))
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "hole radii or margin out of range");
    cv::Mat small;
    const double s = detection_copy(bgr, small, 1600);
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    const int paper = detail::percentile_u8(grey, 70);
    // A hole shows the mat through the paper: far darker than any grey of print or figures.
    cv::Mat dark = grey < paper * 0.4;
    cv::Mat labels, stats, cents;
    const int n = detail::components_with_stats(dark, labels, stats, cents);
    struct Hole {
        cv::Point2f c;
        float r;
        cv::Rect box;  // full-resolution window around the hole
        cv::Mat shape; // the hole's own pixels in that window
    };
    std::vector<Hole> holes;
    const double bandX = 0.2 * small.cols, bandY = 0.2 * small.rows;
    for (int i = 1; i < n; ++i) {
        // Solid and round: the dark pixels fill the ellipse of their bounding box (a printed "o" or a
        // bold letter's loop does not), and the box is about square.
        const double area = stats.at<int>(i, cv::CC_STAT_AREA);
        const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH), bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const double rEq = std::sqrt(area / CV_PI) / s;
        if (rEq < minR || rEq > maxR || area < 12)
            continue;
        if (bw * 4 > bh * 5 || bh * 4 > bw * 5 || area < 0.85 * CV_PI / 4 * bw * bh)
            continue;
        const cv::Point2f centre(float(cents.at<double>(i, 0)), float(cents.at<double>(i, 1)));
        // Holes are punched near a border; a round dark figure in the page body is content.
        const double ex = std::min<double>(centre.x, small.cols - 1 - centre.x);
        const double ey = std::min<double>(centre.y, small.rows - 1 - centre.y);
        if (ex > bandX && ey > bandY)
            continue;
        holes.push_back({cv::Point2f(float((centre.x + 0.5) / s - 0.5), float((centre.y + 0.5) / s - 0.5)),
                         float((0.5 * std::max(bw, bh) + 1.0) / s), cv::Rect(), cv::Mat()});
    }
    // Measure each hole again at full resolution, so the fill reaches exactly the margin beyond it.
    for (auto& h : holes) {
        const int R = int(std::ceil(h.r)) + 10; // room for the free ring checked below
        const cv::Rect box = cv::Rect(int(h.c.x) - R, int(h.c.y) - R, 2 * R + 1, 2 * R + 1) &
                             cv::Rect(0, 0, bgr.cols, bgr.rows);
        cv::Mat g;
        cv::cvtColor(bgr(box), g, cv::COLOR_BGR2GRAY);
        cv::Mat d = g < paper * 0.5;
        cv::Mat labels, stats, cents;
        const int n = detail::components_with_stats(d, labels, stats, cents);
        int bestI = 0;
        for (int i = 1; i < n; ++i)
            if (!bestI || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(bestI, cv::CC_STAT_AREA))
                bestI = i;
        // At full resolution a hole is still a solid disc standing free in the window; a bold letter
        // whose loop closed up in the reduced copy is not.
        const int bw = bestI ? stats.at<int>(bestI, cv::CC_STAT_WIDTH) : 0;
        const int bh = bestI ? stats.at<int>(bestI, cv::CC_STAT_HEIGHT) : 0;
        const int bx = bestI ? stats.at<int>(bestI, cv::CC_STAT_LEFT) : 0;
        const int by = bestI ? stats.at<int>(bestI, cv::CC_STAT_TOP) : 0;
        if (!bestI || stats.at<int>(bestI, cv::CC_STAT_AREA) < 0.85 * CV_PI / 4 * bw * bh ||
            bw * 4 > bh * 5 || bh * 4 > bw * 5 || bx == 0 || by == 0 || bx + bw == box.width ||
            by + bh == box.height) {
            h.r = 0;
            continue;
        }
        // No light pixels inside it either (a letter's counter, however small).
        const cv::Mat mine = labels == bestI;
        {
            std::vector<std::vector<cv::Point>> cs;
            std::vector<cv::Vec4i> hier;
            cv::findContours(mine.clone(), cs, hier, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
            bool counter = false;
            for (const auto& hv : hier)
                counter |= hv[3] >= 0;
            // Round and convex: a punched disc has an outline close to a circle's and no notch; a
            // bold letter without a counter ("n", "u", "c") has a notch or an open side.
            size_t outer = 0;
            for (size_t k = 1; k < cs.size(); ++k)
                if (cs[k].size() > cs[outer].size())
                    outer = k;
            bool round = false;
            if (!cs.empty() && cs[outer].size() >= 8) {
                const double a = cv::contourArea(cs[outer]), perim = cv::arcLength(cs[outer], true);
                std::vector<cv::Point> hull;
                cv::convexHull(cs[outer], hull);
                const double hullArea = cv::contourArea(hull);
                round = hullArea > 0 && a / hullArea >= 0.95 && perim > 0 &&
                        4 * CV_PI * a / (perim * perim) >= 0.8;
            }
            if (counter || !round) {
                h.r = 0;
                continue;
            }
        }
        h.c =
            cv::Point2f(float(box.x + cents.at<double>(bestI, 0)), float(box.y + cents.at<double>(bestI, 1)));
        // Equivalent radius, plus half a pixel for the soft rim that the threshold leaves out.
        h.r = float(std::sqrt(stats.at<int>(bestI, cv::CC_STAT_AREA) / CV_PI) + 0.5);
        // Standing free: a hole is punched into plain paper, so just outside its rim there is no
        // other ink (a letter of a heading has its neighbours there).
        {
            cv::Mat near, rim;
            cv::dilate(mine, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(13, 13)));
            cv::dilate(mine, rim, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
            const cv::Mat ring = near & ~rim;
            const int ringN = cv::countNonZero(ring);
            if (ringN == 0 || cv::countNonZero(d & ring) * 50 > ringN) {
                h.r = 0;
                continue;
            }
        }
        h.box = box;
        h.shape = mine;
    }
    // The page is copied only when a hole is filled in it: most pages have none.
    cv::Mat out = bgr;
    bool copied = false;
    for (const auto& h : holes) {
        if (h.r <= 0)
            continue;
        const float R = h.r + float(margin);
        const float ring = R + std::max(6.f, float(margin));
        const cv::Rect box = cv::Rect(cv::Point(int(h.c.x - ring - 1), int(h.c.y - ring - 1)),
                                      cv::Point(int(h.c.x + ring + 2), int(h.c.y + ring + 2))) &
                             cv::Rect(0, 0, bgr.cols, bgr.rows);
        // Fill colour: the median of the paper in a ring just outside the filled disc.
        std::vector<uchar> ch[3];
        size_t ringTotal = 0;
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x) {
                const float d = std::hypot(x - h.c.x, y - h.c.y);
                if (d > R && d <= ring) {
                    ++ringTotal;
                    const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                    if (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2] >= paper * 0.6)
                        for (int k = 0; k < 3; ++k)
                            ch[k].push_back(p[k]);
                }
            }
        // A hole sits in paper: the ring around it is almost all paper (a dark dot in a figure is not).
        if (ch[0].size() < 16 || ch[0].size() * 5 < ringTotal * 4)
            continue;
        cv::Vec3b fill;
        for (int k = 0; k < 3; ++k) {
            std::nth_element(ch[k].begin(), ch[k].begin() + long(ch[k].size() / 2), ch[k].end());
            fill[k] = ch[k][ch[k].size() / 2];
        }
        // What is filled: the hole's own pixels grown by the margin, so that a hole that the camera
        // sees slightly oval still gets exactly the margin and nothing beyond it.
        const int m = int(std::floor(margin));
        const cv::Rect grown =
            cv::Rect(h.box.x - m - 1, h.box.y - m - 1, h.box.width + 2 * m + 2, h.box.height + 2 * m + 2) &
            cv::Rect(0, 0, bgr.cols, bgr.rows);
        cv::Mat area = cv::Mat::zeros(grown.size(), CV_8U);
        h.shape.copyTo(area(cv::Rect(h.box.x - grown.x, h.box.y - grown.y, h.box.width, h.box.height)));
        if (m > 0)
            cv::dilate(area, area,
                       cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * m + 1, 2 * m + 1)));
        if (!copied) {
            out = bgr.clone();
            copied = true;
        }
        out(grown).setTo(fill, area);
    }
    dst = out;
}

} // namespace mocv
