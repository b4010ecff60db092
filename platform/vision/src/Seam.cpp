// The seam (gutter) of an open book: the straight, near-vertical line through the middle band of the
// picture along which the pages are darkest compared with the paper just beside it.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {

void detect_book_center_line_in_half_page_mode(const cv::Mat& img, float& x1, float& y1, float& x2,
                                               float& y2) {
    const cv::Mat bgr = detail::as_bgr(img, __func__);
    // About 400 pixels across: a gutter is a few pixels wide there, a line search stays cheap.
    const int factor = std::max(1, bgr.cols / 400);
    cv::Mat small, grey;
    if (factor > 1)
        cv::resize(bgr, small, cv::Size(bgr.cols / factor, bgr.rows / factor), 0, 0, cv::INTER_AREA);
    else
        small = bgr;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    const int w = grey.cols, h = grey.rows;
    if (w < 32 || h < 32)
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "picture too small for a seam");
    cv::Mat g;
    cv::blur(grey, g, cv::Size(3, 1));
    const int lo = w / 4, hi = w * 3 / 4;
    const float paper = float(detail::percentile_u8(grey, 90));
    // Rows of the book: the centre of the picture is mostly page there, not mat.
    std::vector<int> rows;
    const int clo = w * 35 / 100, chi = w * 65 / 100;
    for (int y = 0; y < h; ++y) {
        const uchar* p = g.ptr<uchar>(y);
        int bright = 0;
        for (int x = clo; x < chi; ++x)
            bright += p[x] > 0.6f * paper;
        if (bright > (chi - clo) * 7 / 10)
            rows.push_back(y);
    }
    if (rows.size() < size_t(h / 5))
        MOCV_RAISE(MOCV_ERR_SEAM_NOT_FOUND, "no book across the middle of the picture");
    // The book's top and bottom dip at the gutter (mat shows in the notch): use the middle of its rows.
    {
        const size_t cut = rows.size() / 8;
        rows = std::vector<int>(rows.begin() + long(cut), rows.end() - long(cut));
    }
    const float rc = 0.5f * float(rows.front() + rows.back());
    const int d = std::max(3, w / 50);
    // Mean brightness along every candidate line, and beside it at +-d.
    auto along = [&](float x0, float slope, float off) {
        double s = 0;
        int n = 0;
        for (int y : rows) {
            const int x = int(std::lround(x0 + slope * (float(y) - rc) + off));
            if (x < 0 || x >= w)
                continue;
            s += g.ptr<uchar>(y)[x];
            ++n;
        }
        return n ? s / n : 0.0;
    };
    double best = -1e9, bestX = 0, bestS = 0, bestSide = 0;
    // Coarse search on every second book row with slopes 0.01 apart; then a fine one around the best.
    std::vector<int> coarseRows;
    for (size_t i = 0; i < rows.size(); i += 2)
        coarseRows.push_back(rows[i]);
    for (int si = -10; si <= 10; ++si) {
        const float slope = si * 0.01f;
        // Column sums for this slope: one pass over the rows.
        std::vector<double> col(size_t(w), 0.0);
        std::vector<int> cnt(size_t(w), 0);
        for (int y : coarseRows) {
            const uchar* p = g.ptr<uchar>(y);
            const int shift = int(std::lround(slope * (float(y) - rc)));
            for (int x = std::max(0, lo - d + std::max(0, -shift)); x < std::min(w, hi + d) && x + shift < w;
                 ++x) {
                if (x + shift < 0)
                    continue;
                col[size_t(x)] += p[x + shift];
                ++cnt[size_t(x)];
            }
        }
        for (int x = lo; x < hi; ++x) {
            if (!cnt[size_t(x)] || !cnt[size_t(x - d)] || !cnt[size_t(x + d)])
                continue;
            const double m = col[size_t(x)] / cnt[size_t(x)];
            const double l = col[size_t(x - d)] / cnt[size_t(x - d)],
                         r = col[size_t(x + d)] / cnt[size_t(x + d)];
            // A valley, but often a lopsided one: the page curving into the gutter is in shadow on
            // one side while the other rises sharply from the fold.
            if (std::min(l, r) - m < 1.0 || std::min(l, r) < 0.5 * paper)
                continue; // not a valley, or one side is mat (a book's outer edge)
            const double score = 0.7 * std::max(l, r) + 0.3 * std::min(l, r) - m;
            if (score > best) {
                best = score;
                bestX = x;
                bestS = slope;
                bestSide = std::min(l, r);
            }
        }
    }
    if (best < std::max(6.0, 0.04 * bestSide) || bestSide < 0.5 * paper)
        MOCV_RAISE(MOCV_ERR_SEAM_NOT_FOUND, "no gutter between two pages");
    {
        // Fine search over all book rows: slopes 0.0025 apart, positions one pixel apart.
        auto score = [&](double x, double sl) {
            const double m = along(float(x), float(sl), 0), l = along(float(x), float(sl), float(-d)),
                         r = along(float(x), float(sl), float(d));
            if (std::min(l, r) - m < 1.0 || std::min(l, r) < 0.5 * paper)
                return -1e9;
            return 0.7 * std::max(l, r) + 0.3 * std::min(l, r) - m;
        };
        double fb = -1e9, fx = bestX, fs = bestS;
        for (int k = -4; k <= 4; ++k)
            for (int dx = -2; dx <= 2; ++dx) {
                const double sc = score(bestX + dx, bestS + k * 0.0025);
                if (sc > fb) {
                    fb = sc;
                    fx = bestX + dx;
                    fs = bestS + k * 0.0025;
                }
            }
        bestX = fx;
        bestS = fs;
    }
    // The valley's score peaks where one side is brightest; the seam is the darkest line nearby,
    // taken on a lightly smoothed profile across the valley so text beside it does not pull it away.
    {
        std::vector<double> prof;
        for (int dx = -2 * d; dx <= 2 * d; ++dx)
            prof.push_back(along(float(bestX + dx), float(bestS), 0));
        cv::Mat pm(1, int(prof.size()), CV_64F, prof.data());
        cv::GaussianBlur(pm, pm, cv::Size(0, 0), 1.5);
        int at = 2 * d;
        for (int i = d; i <= 3 * d; ++i)
            if (prof[size_t(i)] < prof[size_t(at)])
                at = i;
        bestX += at - 2 * d;
    }
    // Sub-pixel position across the valley.
    const double l = along(float(bestX), float(bestS), -1), m = along(float(bestX), float(bestS), 0),
                 r = along(float(bestX), float(bestS), 1);
    const double den = l - 2 * m + r;
    if (den > 1e-6)
        bestX += std::clamp(0.5 * (l - r) / den, -0.5, 0.5);
    // Small pixel centres map to (x + 0.5) * factor - 0.5 in the picture.
    const double H = bgr.rows;
    auto xAt = [&](double Y) {
        const double ys = (Y + 0.5) / factor - 0.5;
        return (bestX + bestS * (ys - rc) + 0.5) * factor - 0.5;
    };
    x1 = float(xAt(0));
    y1 = 0.f;
    x2 = float(xAt(H - 1));
    y2 = float(H - 1);
}

void detect_book_center_line_in_half_page_mode(const cv::Mat& img, cv::Vec4f& line) {
    detect_book_center_line_in_half_page_mode(img, line[0], line[1], line[2], line[3]);
}

} // namespace mocv
