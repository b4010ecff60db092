// Filling dark border strips and the dark background around a page.
#include "BorderFill.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
namespace detail {

// Works on a reduced copy and writes to the full picture only at the end. The 70th percentile of
// the grey copy stands for the paper, and pixels well below it form connected regions. Regions
// with enough contact with the picture's edge become a mask, which is scaled back up and painted
// with the paper colour. The two page functions below differ only in threshold and band.
int fill_dark_border(const cv::Mat& bgr, cv::Mat& dst, double darkRatio, double bandW, double bandH,
                     double minTouch) {
    cv::Mat small;
    reduce(bgr, small, 800);
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    const int paperL = percentile_u8(grey, 70);
    // With paper at 200 and a ratio of 0.45, grey below 90 is dark; the floor of 1 keeps pure
    // black dark even when the percentile is 0.
    cv::Mat dark = grey < std::max(1.0, paperL * darkRatio);
    if (bandW > 0 || bandH > 0) {
        const int bw = int(grey.cols * bandW), bh = int(grey.rows * bandH);
        cv::Mat band(grey.size(), CV_8U, cv::Scalar(255));
        // Clears the middle so only the edge strips survive: 800 columns at 0.1 keep 80 on each
        // side. A zero ratio adds no strip along that axis.
        band(cv::Rect(bw, bh, std::max(0, grey.cols - 2 * bw), std::max(0, grey.rows - 2 * bh))) = 0;
        dark &= band;
    }
    cv::Mat labels;
    const int n = cv::connectedComponents(dark, labels, 8, CV_32S);
    if (n <= 1) {
        if (dst.data != bgr.data)
            dst = bgr.clone();
        return 0;
    }
    // Contact is summed over all four sides and corner pixels count twice. Label 0 is the
    // background, which the selection loop skips.
    std::vector<int> touch(n, 0);
    for (int x = 0; x < grey.cols; ++x) {
        ++touch[labels.at<int>(0, x)];
        ++touch[labels.at<int>(grey.rows - 1, x)];
    }
    for (int y = 0; y < grey.rows; ++y) {
        ++touch[labels.at<int>(y, 0)];
        ++touch[labels.at<int>(y, grey.cols - 1)];
    }
    // A short side of 600 at 0.03 needs 18 contacts.
    const int need = std::max(3, int(minTouch * std::min(grey.cols, grey.rows)));
    std::vector<uchar> keep(n, 0);
    int kept = 0;
    for (int i = 1; i < n; ++i)
        if (touch[i] >= need) {
            keep[i] = 255;
            ++kept;
        }
    cv::Scalar paper = paper_colour(small);
    if (dst.data != bgr.data)
        dst = bgr.clone();
    if (!kept)
        return 0;
    cv::Mat mask(grey.size(), CV_8U);
    for (int y = 0; y < grey.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x)
            m[x] = keep[l[x]];
    }
    // One pixel more covers the soft transition between mat and page.
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::Mat full;
    if (mask.size() != bgr.size()) {
        cv::resize(mask, full, bgr.size(), 0, 0, cv::INTER_LINEAR);
        // Interpolation leaves in-between values at region edges; counting each nonzero one makes
        // the fill err outward.
        full = full > 0;
    } else {
        full = mask;
    }
    dst.setTo(paper, full);
    return kept;
}

} // namespace detail

void page_filling_black_egde(const cv::Mat& src, cv::Mat& dst, MOCV_EdgeSensitivity sensitivity,
                             double maxWidthRatio, double maxHeightRatio) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    if (!(maxWidthRatio > 0 && maxWidthRatio <= 0.5 && maxHeightRatio > 0 && maxHeightRatio <= 0.5))
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "edge band ratios must lie in (0, 0.5]");
    const double ratio = sensitivity == MOCV_EDGE_SENSITIVITY_HIGH ? 0.6 : 0.45;
    // Starting empty makes the fill clone the picture, so src's pixels stay untouched.
    cv::Mat out;
    detail::fill_dark_border(bgr, out, ratio, maxWidthRatio, maxHeightRatio, 0.03);
    dst = out;
}

void page_filling_black_background(const cv::Mat& src, cv::Mat& dst) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    cv::Mat out;
    // Zero bands lift the strip limit, so a dark region may reach any depth into the page.
    detail::fill_dark_border(bgr, out, 0.55, 0, 0, 0.03);
    dst = out;
}

} // namespace mocv
