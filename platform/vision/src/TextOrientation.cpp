// Text orientation by quarter turns, without a recognition model: line direction from the projection
// profiles, then which way is up from the letters' shape within each line (Latin has more ink above
// the x-height than below it) and from the lines' alignment (lines start flush and end ragged).
// When the evidence is weak the answer is 0: a page is never turned on a guess.
#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
namespace {

cv::Mat ink_mask(const cv::Mat& img) {
    const cv::Mat grey = detail::as_grey(img, "recog_text_rotation");
    cv::Mat small;
    detail::reduce(grey, small, 1200);
    const cv::Mat bg = detail::background_field(small, 256, 0.03);
    cv::Mat n;
    cv::divide(small, bg, n, 255.0);
    cv::Mat ink = n < 150;
    const int mx = small.cols * 4 / 100, my = small.rows * 4 / 100;
    cv::Mat inner = cv::Mat::zeros(ink.size(), CV_8U);
    ink(cv::Rect(mx, my, ink.cols - 2 * mx, ink.rows - 2 * my))
        .copyTo(inner(cv::Rect(mx, my, ink.cols - 2 * mx, ink.rows - 2 * my)));
    // Large blobs (figures, rules, dark borders) say nothing about letters.
    cv::Mat labels, stats, cents;
    const int n8 = cv::connectedComponentsWithStats(inner, labels, stats, cents, 8, CV_32S);
    const int maxDim = std::max(inner.cols, inner.rows) / 12;
    std::vector<uchar> keep(size_t(n8), 255);
    keep[0] = 0;
    for (int i = 1; i < n8; ++i)
        if (stats.at<int>(i, cv::CC_STAT_WIDTH) > maxDim || stats.at<int>(i, cv::CC_STAT_HEIGHT) > maxDim ||
            stats.at<int>(i, cv::CC_STAT_AREA) < 3)
            keep[size_t(i)] = 0;
    for (int y = 0; y < inner.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* m = inner.ptr<uchar>(y);
        for (int x = 0; x < inner.cols; ++x)
            m[x] = keep[size_t(l[x])];
    }
    return inner;
}

// How strongly ink comes in bands along rows: the share of the ink-spanned rows that are nearly empty.
double banding(const cv::Mat& ink, int dim) {
    cv::Mat prof;
    cv::reduce(ink, prof, dim, cv::REDUCE_SUM, CV_32F);
    prof = prof.reshape(1, 1);
    cv::GaussianBlur(prof, prof, cv::Size(0, 0), 0.8);
    double mx;
    cv::minMaxLoc(prof, nullptr, &mx);
    if (mx <= 0)
        return 0;
    const float* p = prof.ptr<float>(0);
    int first = -1, last = -1;
    for (int i = 0; i < prof.cols; ++i)
        if (p[i] > 0.05 * mx) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (last - first < 8)
        return 0;
    int gaps = 0;
    for (int i = first; i <= last; ++i)
        gaps += p[i] < 0.08 * mx;
    return double(gaps) / (last - first + 1);
}

struct Evidence {
    double score = 0; // > 0 upright, < 0 upside down
    int lines = 0;
};

// Which way up are horizontal lines of text?
Evidence up_or_down(const cv::Mat& ink) {
    Evidence e;
    cv::Mat prof;
    cv::reduce(ink, prof, 1, cv::REDUCE_SUM, CV_32F);
    const float* p = prof.ptr<float>(0);
    const int H = ink.rows;
    float mx = 0;
    for (int y = 0; y < H; ++y)
        mx = std::max(mx, p[y]);
    if (mx <= 0)
        return e;
    double above = 0, below = 0;
    std::vector<int> starts, ends;
    std::vector<int> lineHeights;
    for (int y = 0; y < H;) {
        if (p[y] <= 0.04f * mx) {
            ++y;
            continue;
        }
        int y1 = y;
        while (y1 < H && p[y1] > 0.04f * mx)
            ++y1;
        const int top = y, bottom = y1 - 1;
        y = y1;
        if (bottom - top < 4)
            continue;
        float lm = 0;
        for (int r = top; r <= bottom; ++r)
            lm = std::max(lm, p[r]);
        int c0 = top, c1 = bottom;
        while (c0 < bottom && p[c0] < 0.45f * lm)
            ++c0;
        while (c1 > top && p[c1] < 0.45f * lm)
            --c1;
        double a = 0, b = 0, core = 0;
        for (int r = top; r < c0; ++r)
            a += p[r];
        for (int r = c1 + 1; r <= bottom; ++r)
            b += p[r];
        for (int r = c0; r <= c1; ++r)
            core += p[r];
        if (core <= 0)
            continue;
        above += a;
        below += b;
        lineHeights.push_back(bottom - top + 1);
        // Where the line's ink starts and ends.
        cv::Mat col;
        cv::reduce(ink.rowRange(top, bottom + 1), col, 0, cv::REDUCE_MAX, CV_8U);
        std::vector<cv::Point> nz;
        cv::findNonZero(col, nz);
        if (!nz.empty()) {
            starts.push_back(nz.front().x);
            ends.push_back(nz.back().x);
        }
        ++e.lines;
    }
    if (e.lines < 3)
        return e;
    const double letters = (above - below) / std::max(1.0, above + below);
    // Alignment: the ragged side varies more. Compare the spread of starts and ends.
    auto spread = [](std::vector<int> v) {
        std::sort(v.begin(), v.end());
        const size_t q1 = v.size() / 4, q3 = v.size() * 3 / 4;
        return double(v[q3] - v[q1]);
    };
    double align = 0;
    if (starts.size() >= 5) {
        const double ss = spread(starts), se = spread(ends);
        const double scale = std::max(4.0, ss + se);
        align = (se - ss) / scale; // > 0: flush starts, ragged ends
    }
    e.score = letters + 0.5 * align;
    // Contradicting cues make the answer unsure.
    if (letters * align < -0.02 && std::abs(letters) < 0.3)
        e.score = 0;
    return e;
}

} // namespace

MOCV_Rotation recog_text_rotation(cv::Mat& img, bool rotate) {
    const cv::Mat ink = ink_mask(img);
    if (cv::countNonZero(ink) < 300)
        return MOCV_ROTATION_0;
    const double rows = banding(ink, 1), cols = banding(ink, 0);
    int k = 0;
    Evidence e;
    if (rows > 0.15 && rows > 1.6 * cols) {
        e = up_or_down(ink);
        if (e.score > 0)
            k = 0;
        else
            k = 2;
    } else if (cols > 0.15 && cols > 1.6 * rows) {
        cv::Mat turned;
        cv::rotate(ink, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        e = up_or_down(turned);
        k = e.score > 0 ? 1 : 3;
    } else {
        return MOCV_ROTATION_0;
    }
    const double needed = 0.12;
    if (e.lines < 5 || std::abs(e.score) < needed)
        return MOCV_ROTATION_0;
    if (rotate && k != 0) {
        static const cv::RotateFlags back[4] = {cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE,
                                                cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
        cv::Mat out;
        cv::rotate(img, out, back[k]);
        img = out;
    }
    return MOCV_Rotation(k);
}

} // namespace mocv
