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
// Relaxed loads and stores are enough because the flag guards no other data; a thread may see a
// change slightly late, but never a torn value.
std::atomic<bool> g_wideRows{true};
} // namespace

bool wide_rows_enabled() {
    return g_wideRows.load(std::memory_order_relaxed);
}

void set_wide_rows_enabled(bool enabled) {
    g_wideRows.store(enabled, std::memory_order_relaxed);
}

// The processor is asked once, on the first call, and the static keeps the answer for later calls
// from any thread. Builds for other compilers or processors answer false.
bool wide_rows_supported() {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
#else
    return false;
#endif
}

// A 3-channel input comes back sharing its pixels, so writing into the result changes the caller's
// picture; grey and 4-channel inputs give a fresh buffer. Handwritten_erase compares data pointers
// to tell these cases apart.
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

// Only a valid grey picture takes the shortcut, again sharing its pixels. Everything else,
// including empty or non-8-bit input, goes through as_bgr, which throws the coded error under the
// caller's name.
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
    // Four histograms filled in turn, each count added without a branch (one for each pixel under the
    // mask): neighbours of one level do not wait on each other's counts, and a ragged mask costs no
    // mispredictions.
    int ways[4][256] = {};
    long total = 0;
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* p = grey.ptr<uchar>(y);
        const uchar* m = mask.empty() ? nullptr : mask.ptr<uchar>(y);
        int x = 0, in = 0;
        if (!m) {
            for (; x + 4 <= grey.cols; x += 4)
                for (int k = 0; k < 4; ++k)
                    ++ways[k][p[x + k]];
            for (; x < grey.cols; ++x)
                ++ways[0][p[x]];
            in = grey.cols;
        } else {
            for (; x + 4 <= grey.cols; x += 4)
                for (int k = 0; k < 4; ++k) {
                    const int on = m[x + k] != 0;
                    ways[k][p[x + k]] += on;
                    in += on;
                }
            for (; x < grey.cols; ++x) {
                const int on = m[x] != 0;
                ways[0][p[x]] += on;
                in += on;
            }
        }
        total += in;
    }
    int hist[256];
    for (int v = 0; v < 256; ++v)
        hist[v] = ways[0][v] + ways[1][v] + ways[2][v] + ways[3][v];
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

namespace {

// BORDER_REFLECT_101 (OpenCV's default border): ... 2 1 | 0 1 2 ... n-1 | n-2 ...
int reflect_101(int i, int n) {
    if (n == 1)
        return 0;
    while (i < 0 || i >= n)
        i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}

// OpenCV's whole-number weights (summing to 256) of its 8-bit Gaussian of `size` taps, read from its
// blur of one pixel of 255 along a row: there the vertical kernel is the single weight 256 and each
// output is round(255 * w / 256), which is w for every w below 128. Empty when they cannot be read so.
std::vector<int> gaussian_weights_u8(int size, double sigma) {
    cv::Mat spike = cv::Mat::zeros(1, 3 * size, CV_8U), out;
    spike.at<uchar>(0, size + size / 2) = 255;
    cv::GaussianBlur(spike, out, cv::Size(size, 1), sigma, sigma);
    std::vector<int> w(static_cast<size_t>(size));
    int sum = 0;
    for (int i = 0; i < size; ++i) {
        w[size_t(i)] = out.at<uchar>(0, size + i);
        sum += w[size_t(i)];
        if (w[size_t(i)] >= 128)
            return {};
    }
    // Nothing may spill past the taps, and the weights must be the whole 256.
    for (int i = 0; i < size; ++i)
        if (out.at<uchar>(0, i) != 0 || out.at<uchar>(0, 2 * size + i) != 0)
            return {};
    if (sum != 256)
        return {};
    return w;
}

// The two passes' inner rows: out[x] += w * in[x] over n values. Whole numbers, so the 256-bit copies
// the compiler makes of them give the same sums.
#define MOCV_WEIGH_ROWS(attributes, suffix)                                                                  \
    attributes void weigh_bytes##suffix(uint16_t* out, const uint8_t* in, uint16_t w, int n) {               \
        for (int x = 0; x < n; ++x)                                                                          \
            out[x] = uint16_t(out[x] + w * in[x]);                                                           \
    }                                                                                                        \
    attributes void weigh_sums##suffix(uint32_t* out, const uint16_t* in, uint16_t w, int n) {               \
        for (int x = 0; x < n; ++x)                                                                          \
            out[x] += uint32_t(int(w) * int(in[x]));                                                         \
    }
MOCV_WEIGH_ROWS(, )
#if defined(__GNUC__) && defined(__x86_64__)
MOCV_WEIGH_ROWS(__attribute__((target("avx2"))), _wide)
#define MOCV_WEIGH_WIDE 1
#endif
#undef MOCV_WEIGH_ROWS

} // namespace

void gaussian_blur_u8(const cv::Mat& src, cv::Mat& dst, double sigma) {
    const int size = cvRound(sigma * 6 + 1) | 1; // OpenCV's kernel width for 8-bit pictures
    std::vector<int> w;
    if (src.type() == CV_8UC1 && !src.empty() && !src.isSubmatrix() && sigma > 0 && size >= 3)
        w = gaussian_weights_u8(size, sigma);
    if (w.empty()) {
        cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma);
        return;
    }
    auto weighBytes = &weigh_bytes;
    auto weighSums = &weigh_sums;
#ifdef MOCV_WEIGH_WIDE
    if (use_wide_rows()) {
        weighBytes = &weigh_bytes_wide;
        weighSums = &weigh_sums_wide;
    }
#endif
    const int W = src.cols, H = src.rows, r = size / 2;
    // Across: each row extended by its reflection and summed with the weights (at most 255 * 256, which
    // 16 bits hold at every partial sum).
    std::vector<uint16_t> across(size_t(W) * size_t(H), 0);
    std::vector<uint8_t> padded(size_t(W + 2 * r));
    std::vector<int> column(size_t(W + 2 * r));
    for (int i = 0; i < W + 2 * r; ++i)
        column[size_t(i)] = reflect_101(i - r, W);
    for (int y = 0; y < H; ++y) {
        const uchar* s = src.ptr<uchar>(y);
        for (int i = 0; i < W + 2 * r; ++i)
            padded[size_t(i)] = s[column[size_t(i)]];
        uint16_t* h = across.data() + size_t(y) * size_t(W);
        for (int k = 0; k < size; ++k)
            if (w[size_t(k)] != 0)
                weighBytes(h, padded.data() + k, uint16_t(w[size_t(k)]), W);
    }
    // Down: the rows' sums weighed again (at most 255 * 256 * 256) and rounded once, half up.
    cv::Mat out(H, W, CV_8UC1);
    std::vector<uint32_t> sum(static_cast<size_t>(W));
    for (int y = 0; y < H; ++y) {
        std::fill(sum.begin(), sum.end(), 0u);
        for (int k = 0; k < size; ++k)
            if (w[size_t(k)] != 0)
                weighSums(sum.data(), across.data() + size_t(reflect_101(y + k - r, H)) * size_t(W),
                          uint16_t(w[size_t(k)]), W);
        uchar* d = out.ptr<uchar>(y);
        for (int x = 0; x < W; ++x)
            d[x] = uchar((sum[size_t(x)] + 32768u) >> 16);
    }
    dst = out;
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
        gaussian_blur_u8(closed, closed, sigma);
    }
    cv::Mat out;
    if (closed.size() != grey.size())
        cv::resize(closed, out, grey.size(), 0, 0, cv::INTER_LINEAR);
    else
        out = closed;
    return out;
}

} // namespace mocv::detail
