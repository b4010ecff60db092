// Input checks, reduced copies, paper estimates and background fields shared by the calls.
#include "ImageUtil.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace mocv::detail {

namespace {
std::atomic<bool> g_wideRows{true};
} // namespace

bool wide_rows_enabled() {
    return g_wideRows.load(std::memory_order_relaxed);
}

void set_wide_rows_enabled(bool enabled) {
    g_wideRows.store(enabled, std::memory_order_relaxed);
}

bool wide_rows_supported() {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
#else
    return false;
#endif
}

cv::Mat as_bgr(const cv::Mat& img, const char* func) {
    if (img.empty())
        throw MOCV_Exception(MOCV_ERR_EMPTY_IMAGE, "empty input picture", func, __FILE__, __LINE__);
    if (img.depth() != CV_8U)
        throw MOCV_Exception(MOCV_ERR_BAD_PIXEL_TYPE, "input picture is not 8-bit", func, __FILE__, __LINE__);
    switch (img.channels()) {
    case 3:
        return img;
    case 1: {
        cv::Mat out;
        cv::cvtColor(img, out, cv::COLOR_GRAY2BGR);
        return out;
    }
    case 4: {
        cv::Mat out;
        cv::cvtColor(img, out, cv::COLOR_BGRA2BGR);
        return out;
    }
    default:
        throw MOCV_Exception(MOCV_ERR_BAD_PIXEL_TYPE,
                             "input picture has " + std::to_string(img.channels()) + " channels", func,
                             __FILE__, __LINE__);
    }
}

cv::Mat as_grey(const cv::Mat& img, const char* func) {
    if (!img.empty() && img.depth() == CV_8U && img.channels() == 1)
        return img;
    cv::Mat bgr = as_bgr(img, func);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

int components_with_stats(const cv::Mat& binary, cv::Mat& labels, cv::Mat& stats, cv::Mat& centroids) {
    return cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S, cv::CCL_GRANA);
}

double reduce(const cv::Mat& src, cv::Mat& dst, int longSide, double sampleBelow) {
    const int l = std::max(src.cols, src.rows);
    if (l <= longSide) {
        dst = src;
        return 1.0;
    }
    const double f = double(longSide) / l;
    const cv::Size target(std::max(1, cvRound(src.cols * f)), std::max(1, cvRound(src.rows * f)));
    if (f < std::min(0.5, sampleBelow)) {
        // Area averaging over big blocks reads every pixel; sampling a grid of twice the target first
        // is many times faster and still averages each result over four samples.
        const cv::Size ms(target.width * 2, target.height * 2);
        cv::Mat mid(ms, src.type());
        const size_t px = src.elemSize();
        std::vector<int> xs(ms.width);
        for (int x = 0; x < ms.width; ++x)
            xs[x] = int((x + 0.5) * src.cols / ms.width) * int(px);
        for (int y = 0; y < ms.height; ++y) {
            const uchar* s = src.ptr<uchar>(int((y + 0.5) * src.rows / ms.height));
            uchar* d = mid.ptr<uchar>(y);
            // Grey and colour pictures copy their pixels directly; other sizes byte by byte.
            if (px == 1) {
                for (int x = 0; x < ms.width; ++x)
                    d[x] = s[xs[x]];
            } else if (px == 3) {
                for (int x = 0; x < ms.width; ++x, d += 3) {
                    const uchar* p = s + xs[x];
                    d[0] = p[0];
                    d[1] = p[1];
                    d[2] = p[2];
                }
            } else {
                for (int x = 0; x < ms.width; ++x, d += px)
                    std::memcpy(d, s + xs[x], px);
            }
        }
        cv::resize(mid, dst, target, 0, 0, cv::INTER_AREA);
    } else {
        cv::resize(src, dst, target, 0, 0, cv::INTER_AREA);
    }
    return double(dst.cols) / src.cols;
}

int percentile_u8(const cv::Mat& grey, double pct, const cv::Mat& mask) {
    CV_Assert(grey.type() == CV_8UC1);
    int hist[256] = {0};
    long total = 0;
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* p = grey.ptr<uchar>(y);
        const uchar* m = mask.empty() ? nullptr : mask.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x)
            if (!m || m[x]) {
                ++hist[p[x]];
                ++total;
            }
    }
    if (total == 0)
        return 255;
    const long want = std::clamp<long>(long(total * pct / 100.0), 0, total - 1);
    long acc = 0;
    for (int v = 0; v < 256; ++v) {
        acc += hist[v];
        if (acc > want)
            return v;
    }
    return 255;
}

int median_u8(const cv::Mat& grey, const cv::Mat& mask) {
    return percentile_u8(grey, 50.0, mask);
}

cv::Scalar paper_colour(const cv::Mat& bgr) {
    // A median needs no exact area average, and OpenCV's area reduction by a factor between two and
    // four takes its slow general path: the sampled grid serves from a factor of two on.
    cv::Mat small;
    reduce(bgr, small, 256, 0.5);
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    const int cut = percentile_u8(grey, 50.0);
    cv::Mat mask = grey >= cut;
    std::vector<cv::Mat> ch;
    cv::split(small, ch);
    return cv::Scalar(median_u8(ch[0], mask), median_u8(ch[1], mask), median_u8(ch[2], mask));
}

double mean_inside_less_outside(const cv::Mat& grey, const cv::Mat& mask) {
    CV_Assert(grey.type() == CV_8UC1 && mask.type() == CV_8UC1 && grey.size() == mask.size());
    // Whole-number sums; each mean its sum times the reciprocal of its count, as cv::mean makes it.
    int64_t all = 0, in = 0, count = 0;
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* g = grey.ptr<uchar>(y);
        const uchar* m = mask.ptr<uchar>(y);
        // A row's sums fit 32 bits (a picture row is far narrower than 2^24 pixels), which lets the
        // compiler add many pixels at a time.
        uint32_t rowAll = 0, rowIn = 0, rowCount = 0;
        for (int x = 0; x < grey.cols; ++x) {
            const uint32_t keep = m[x] != 0 ? 1u : 0u;
            rowAll += g[x];
            rowIn += keep * g[x];
            rowCount += keep;
        }
        all += rowAll;
        in += rowIn;
        count += rowCount;
    }
    const int64_t out = int64_t(grey.total()) - count;
    const double meanIn = count > 0 ? double(in) * (1.0 / double(count)) : 0.0;
    const double meanOut = out > 0 ? double(all - in) * (1.0 / double(out)) : 0.0;
    return meanIn - meanOut;
}

cv::Mat background_field(const cv::Mat& grey, int analysisLongSide, double blobFraction, bool floatBlur) {
    cv::Mat small;
    reduce(grey, small, analysisLongSide);
    // Text strokes are thin and dark: a grey closing (max filter) wider than a stroke removes them, the
    // following blur keeps the field smooth so dividing by it adds no edges.
    const int k = std::max(3, int(std::max(small.cols, small.rows) * blobFraction) | 1);
    cv::Mat closed;
    cv::morphologyEx(small, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    const double sigma = k * 0.5;
    if (floatBlur) {
        const int width = cvRound(sigma * 6 + 1) | 1; // what the 8-bit blur takes for this sigma
        cv::Mat f;
        closed.convertTo(f, CV_32F);
        cv::GaussianBlur(f, f, cv::Size(width, width), sigma);
        f.convertTo(closed, CV_8U);
    } else {
        cv::GaussianBlur(closed, closed, cv::Size(0, 0), sigma);
    }
    cv::Mat out;
    if (closed.size() != grey.size())
        cv::resize(closed, out, grey.size(), 0, 0, cv::INTER_LINEAR);
    else
        out = closed;
    return out;
}

} // namespace mocv::detail
