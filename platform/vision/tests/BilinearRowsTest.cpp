// The unroll's bilinear rows give the bytes of OpenCV's remap (linear, border replicated), in the
// 256-bit and the portable rows, inside the picture, across its border and far beyond it.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <vector>

#include "BilinearRows.h"
#include "ImageUtil.h"

namespace {

cv::Mat Reference(const cv::Mat& src, const std::vector<float>& xs, const std::vector<float>& ys) {
    cv::Mat map(1, int(xs.size()), CV_32FC2), out;
    for (size_t i = 0; i < xs.size(); ++i)
        map.at<cv::Vec2f>(0, int(i)) = cv::Vec2f(xs[i], ys[i]);
    cv::remap(src, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat Rows(const cv::Mat& src, const std::vector<float>& xs, const std::vector<float>& ys) {
    cv::Mat out(1, int(xs.size()), CV_8UC3);
    mocv::detail::remap_bilinear_row(src, xs.data(), ys.data(), int(xs.size()), out.data);
    return out;
}

} // namespace

TEST(BilinearRows, SameBytesAsTheRemap) {
    cv::RNG rng(7);
    cv::Mat whole(61, 83, CV_8UC3);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    // A picture inside a larger one: rows with a stride of their own, and bytes past its last column.
    const cv::Mat pictures[] = {whole, whole(cv::Rect(5, 3, 41, 37)), whole(cv::Rect(0, 0, 3, 2))};
    for (bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        for (const cv::Mat& src : pictures)
            for (int n : {1, 9, 10, 17, 64, 203, 1000, 5000}) {
                std::vector<float> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) {
                    // Mostly inside, some across the border and beyond it; some on exact and on
                    // half-way 1/32 steps, where the rounding decides.
                    const int kind = rng.uniform(0, 6);
                    const float spanX = float(src.cols), spanY = float(src.rows);
                    xs[size_t(i)] = kind == 0   ? rng.uniform(-8.f, spanX + 8.f)
                                    : kind == 1 ? float(rng.uniform(0, src.cols))
                                    : kind == 2 ? (float(rng.uniform(0, 32 * src.cols)) + 0.5f) / 32.f
                                                : rng.uniform(0.f, spanX - 1.f);
                    ys[size_t(i)] = kind == 0   ? rng.uniform(-8.f, spanY + 8.f)
                                    : kind == 1 ? float(rng.uniform(0, src.rows))
                                    : kind == 2 ? (float(rng.uniform(0, 32 * src.rows)) + 0.5f) / 32.f
                                                : rng.uniform(0.f, spanY - 1.f);
                }
                if (n > 12) {
                    xs[3] = 1e9f; // far off: the border pixel
                    ys[5] = -1e9f;
                    xs[7] = float(src.cols - 2) + 31.f / 32.f; // the last full neighbourhood
                    ys[7] = float(src.rows - 2) + 31.f / 32.f;
                }
                const cv::Mat a = Reference(src, xs, ys), b = Rows(src, xs, ys);
                EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0)
                    << "wide " << wide << " n " << n << " " << src.size();
            }
    }
    mocv::detail::set_wide_rows_enabled(true);
}

// The reduction samples where cv::resize puts its positions: the bytes of the remap at those positions,
// and cv::resize itself for pictures the rows do not take.
TEST(BilinearRows, ResizeSamplesWhereTheResizeDoes) {
    cv::RNG rng(11);
    cv::Mat src(97, 131, CV_8UC3);
    rng.fill(src, cv::RNG::UNIFORM, 0, 256);
    const cv::Size sizes[] = {{52, 38}, {131, 97}, {70, 50}, {44, 33}, {1, 1}, {200, 150}};
    for (const cv::Size& size : sizes) {
        cv::Mat out;
        mocv::detail::resize_bilinear(src, out, size);
        ASSERT_EQ(out.size(), size);
        ASSERT_EQ(out.type(), CV_8UC3);
        cv::Mat map(size, CV_32FC2), expected;
        const double sx = double(src.cols) / size.width, sy = double(src.rows) / size.height;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                map.at<cv::Vec2f>(y, x) = cv::Vec2f(float((x + 0.5) * sx - 0.5), float((y + 0.5) * sy - 0.5));
        cv::remap(src, expected, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0) << size;
        // Within a level or two of the resize's own finer weights on a smooth picture.
        cv::Mat smooth, a, b;
        cv::GaussianBlur(src, smooth, cv::Size(0, 0), 4);
        mocv::detail::resize_bilinear(smooth, a, size);
        cv::resize(smooth, b, size, 0, 0, cv::INTER_LINEAR);
        EXPECT_LE(cv::norm(a, b, cv::NORM_INF), 2) << size;
    }
    cv::Mat grey(97, 131, CV_8UC1), out, expected;
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    mocv::detail::resize_bilinear(grey, out, {52, 38});
    cv::resize(grey, expected, {52, 38}, 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
}
