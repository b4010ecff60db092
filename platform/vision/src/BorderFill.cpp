// Filling dark border strips and the dark background around a page.
#include "BorderFill.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
namespace detail {

namespace {

// Print: dark strokes thinner than `side` on whatever lies around them (paper, a gutter's shadow, a
// tinted panel), found as the dark top-hat of a closing. The picture is framed in black first, so that
// a dark strip along the border joins the frame and reads as the mat it is, not as a stroke.
cv::Mat print_strokes(const cv::Mat& grey, int side, int least) {
    cv::Mat framed;
    cv::copyMakeBorder(grey, framed, side, side, side, side, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat closed;
    cv::morphologyEx(framed, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, {side, side}));
    cv::Mat lift = closed - framed;
    return lift(cv::Rect(side, side, grey.cols, grey.rows)) > least;
}

// The parts of `candidates` that run along the picture's border for at least `need` pixels and whose
// border pixels are, by their median, no lighter than `matLevel`. Each part keeps only the pixels no
// lighter than `tolerance` above that median (the mat it is, as the border shows it), and of those only
// what still reaches the border; `count` receives the number of regions that remain.
cv::Mat border_regions(const cv::Mat& candidates, const cv::Mat& grey, int need, int matLevel, int tolerance,
                       int& count) {
    count = 0;
    cv::Mat labels;
    const int n = cv::connectedComponents(candidates, labels, 8, CV_32S);
    cv::Mat out(grey.size(), CV_8U, cv::Scalar(0));
    if (n <= 1)
        return out;
    std::vector<std::vector<uchar>> edge(n);
    const auto visit = [&](int y, int x) {
        if (const int l = labels.at<int>(y, x); l > 0)
            edge[l].push_back(grey.at<uchar>(y, x));
    };
    for (int x = 0; x < grey.cols; ++x) {
        visit(0, x);
        visit(grey.rows - 1, x);
    }
    for (int y = 0; y < grey.rows; ++y) {
        visit(y, 0);
        visit(y, grey.cols - 1);
    }
    std::vector<int> limit(n, -1);
    for (int i = 1; i < n; ++i)
        if (int(edge[i].size()) >= need) {
            auto mid = edge[i].begin() + edge[i].size() / 2;
            std::nth_element(edge[i].begin(), mid, edge[i].end());
            if (*mid <= matLevel)
                limit[i] = *mid + tolerance;
        }
    for (int y = 0; y < grey.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        const uchar* g = grey.ptr<uchar>(y);
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x)
            o[x] = g[x] <= limit[l[x]] ? 255 : 0;
    }
    // A shadow that falls from the mat into the page is lighter than the mat: cut off at the limit, what
    // lay beyond it no longer reaches the border.
    const int m = cv::connectedComponents(out, labels, 8, CV_32S);
    std::vector<uchar> reaches(m, 0);
    for (int x = 0; x < grey.cols; ++x)
        reaches[labels.at<int>(0, x)] = reaches[labels.at<int>(grey.rows - 1, x)] = 255;
    for (int y = 0; y < grey.rows; ++y)
        reaches[labels.at<int>(y, 0)] = reaches[labels.at<int>(y, grey.cols - 1)] = 255;
    reaches[0] = 0;
    count = static_cast<int>(std::count(reaches.begin(), reaches.end(), 255));
    for (int y = 0; y < grey.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x)
            o[x] = reaches[l[x]];
    }
    return out;
}

} // namespace

int fill_dark_border(const cv::Mat& bgr, cv::Mat& dst, double darkRatio, double bandW, double bandH,
                     double minTouch) {
    cv::Mat small;
    reduce(bgr, small, 800);
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    const int paperL = percentile_u8(grey, 70);
    cv::Mat dark = grey < std::max(1.0, paperL * darkRatio);
    // Text, rules and figure lines are never mat, however dark and however they touch it: a heading
    // that runs into the dark line of a book's gutter, the first letters of lines next to it. Their
    // pixels (with a pixel of their edge) neither fill nor carry a fill further into the page.
    const int side = std::max(7, std::min(grey.cols, grey.rows) / 50) | 1;
    cv::Mat print = print_strokes(grey, side, std::max(12, paperL * 12 / 100));
    cv::dilate(print, print, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    dark &= ~print;
    if (bandW > 0 || bandH > 0) {
        const int bw = int(grey.cols * bandW), bh = int(grey.rows * bandH);
        cv::Mat band(grey.size(), CV_8U, cv::Scalar(255));
        band(cv::Rect(bw, bh, std::max(0, grey.cols - 2 * bw), std::max(0, grey.rows - 2 * bh))) = 0;
        dark &= band;
    }
    const int need = std::max(3, int(minTouch * std::min(grey.cols, grey.rows)));
    // A gutter's shadow reaches the border too, but mat is darker than any shadow falls on paper.
    int kept = 0;
    cv::Mat mask = border_regions(dark, grey, need, paperL * 2 / 5, std::max(20, paperL * 15 / 100), kept);
    if (dst.data != bgr.data)
        dst = bgr.clone();
    if (kept == 0)
        return 0;
    // One pixel more covers the soft transition between mat and page, but never a stroke's.
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    mask &= ~print;
    cv::Mat full;
    if (mask.size() != bgr.size()) {
        cv::resize(mask, full, bgr.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat strokes;
        cv::resize(print, strokes, bgr.size(), 0, 0, cv::INTER_LINEAR);
        // Enlarged, the fill's edge spreads by up to a reduced pixel: print keeps what it covers.
        full = (full > 0) & ~(strokes > 0);
    } else {
        full = mask;
    }
    dst.setTo(paper_colour(small), full);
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
