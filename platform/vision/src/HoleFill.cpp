// Punch-hole filling: dark, round blobs near the page border take the colour of the paper around them.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {

void page_filling_black_hole(const cv::Mat& src, cv::Mat& dst, int minR, int maxR, double margin) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    if (minR < 1 || maxR < minR || !(margin >= 0 && margin <= 200))
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "hole radii or margin out of range");
    cv::Mat small;
    const double s = detail::reduce(bgr, small, 1600);
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    const int paper = detail::percentile_u8(grey, 70);
    cv::Mat dark = grey < paper * 0.5;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dark, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    struct Hole {
        cv::Point2f c;
        float r;
    };
    std::vector<Hole> holes;
    const double bandX = 0.2 * small.cols, bandY = 0.2 * small.rows;
    for (const auto& c : contours) {
        const double area = cv::contourArea(c);
        const double rEq = std::sqrt(area / CV_PI) / s;
        if (rEq < minR || rEq > maxR || area < 12)
            continue;
        cv::Point2f centre;
        float rEnc;
        cv::minEnclosingCircle(c, centre, rEnc);
        // Round and filled: most of the enclosing circle is dark, and the outline is not ragged.
        const double perim = cv::arcLength(c, true);
        const double circ = 4 * CV_PI * area / std::max(1.0, perim * perim);
        if (area / (CV_PI * rEnc * rEnc) < 0.7 || circ < 0.7)
            continue;
        // Holes are punched near a border; a round dark figure in the page body is content.
        const double ex = std::min(centre.x, small.cols - 1 - centre.x),
                     ey = std::min(centre.y, small.rows - 1 - centre.y);
        if (ex > bandX && ey > bandY)
            continue;
        holes.push_back({cv::Point2f(float((centre.x + 0.5) / s - 0.5), float((centre.y + 0.5) / s - 0.5)),
                         float((rEnc + 1.0) / s)});
    }
    cv::Mat out = bgr.clone();
    for (const auto& h : holes) {
        const float R = h.r + float(margin);
        const float ring = R + std::max(6.f, float(margin));
        const cv::Rect box = cv::Rect(cv::Point(int(h.c.x - ring - 1), int(h.c.y - ring - 1)),
                                      cv::Point(int(h.c.x + ring + 2), int(h.c.y + ring + 2))) &
                             cv::Rect(0, 0, bgr.cols, bgr.rows);
        // Fill colour: the median of the paper in a ring just outside the filled disc.
        std::vector<uchar> ch[3];
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x) {
                const float d = std::hypot(x - h.c.x, y - h.c.y);
                if (d > R && d <= ring) {
                    const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                    if (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2] >= paper * 0.6)
                        for (int k = 0; k < 3; ++k)
                            ch[k].push_back(p[k]);
                }
            }
        if (ch[0].size() < 16)
            continue; // no paper around it: leave it alone
        cv::Vec3b fill;
        for (int k = 0; k < 3; ++k) {
            std::nth_element(ch[k].begin(), ch[k].begin() + long(ch[k].size() / 2), ch[k].end());
            fill[k] = ch[k][ch[k].size() / 2];
        }
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x)
                if (std::hypot(x - h.c.x, y - h.c.y) <= R)
                    out.at<cv::Vec3b>(y, x) = fill;
    }
    dst = out;
}

} // namespace mocv
