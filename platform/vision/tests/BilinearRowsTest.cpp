// The unroll's bilinear rows give the bytes of OpenCV's remap (linear, border replicated), in the
// 256-bit and the portable rows, inside the picture, across its border and far beyond it.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Rows whose positions run in steps of eight, made on the fly: the bytes of the remap at each position
// x + float(k) * dx (as the unroll spelt them out before), in the 256-bit and the portable rows, for runs
// inside the picture, across its border, far beyond it and on half-way 1/32 steps.
TEST(BilinearRows, RunsGiveTheRemapAtEachRunPosition) {
    cv::RNG rng(19);
    cv::Mat whole(67, 91, CV_8UC3);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat pictures[] = {whole, whole(cv::Rect(7, 2, 45, 39)), whole(cv::Rect(0, 0, 3, 2))};
    enum Kind { Inside, Across, Beyond, HalfSteps, Steep };
    for (bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        for (const cv::Mat& src : pictures)
            for (int n : {1, 7, 8, 9, 10, 16, 17, 18, 64, 203, 1000})
                for (Kind kind : {Inside, Across, Beyond, HalfSteps, Steep}) {
                    const int count = (n + mocv::detail::kBilinearRun - 1) / mocv::detail::kBilinearRun;
                    std::vector<mocv::detail::BilinearRun> runs(static_cast<size_t>(count));
                    const float w = float(src.cols), h = float(src.rows);
                    for (auto& r : runs) {
                        switch (kind) {
                        case Inside: // every neighbour inside: the 256-bit rows take the whole run
                            r = {rng.uniform(0.f, std::max(0.f, w - 2.f - 7 * 0.1f)), rng.uniform(0.f, h - 1.f),
                                 rng.uniform(0.f, 0.1f), rng.uniform(-0.05f, 0.05f)};
                            r.y = std::clamp(r.y, 0.4f, h - 1.4f);
                            break;
                        case Across:
                            r = {rng.uniform(-3.f, w + 2.f), rng.uniform(-3.f, h + 2.f), rng.uniform(-0.5f, 0.5f),
                                 rng.uniform(-0.5f, 0.5f)};
                            break;
                        case Beyond:
                            r = {rng.uniform(-1e6f, 1e6f), rng.uniform(-1e6f, 1e6f), rng.uniform(-4.f, 4.f),
                                 rng.uniform(-4.f, 4.f)};
                            break;
                        case HalfSteps: // starts and steps on half-way 1/32 steps, where the rounding decides
                            r = {(float(rng.uniform(0, 32 * std::max(1, src.cols - 2))) + 0.5f) / 32.f,
                                 (float(rng.uniform(0, 32 * std::max(1, src.rows - 1))) + 0.5f) / 32.f,
                                 float(rng.uniform(0, 4)) / 32.f, float(rng.uniform(-2, 3)) / 32.f};
                            break;
                        case Steep: // long steps, as in a strongly reduced copy
                            r = {rng.uniform(0.f, w), rng.uniform(0.f, h), rng.uniform(-3.f, 3.f),
                                 rng.uniform(-3.f, 3.f)};
                            break;
                        }
                    }
                    std::vector<float> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
                    for (int i = 0; i < n; ++i) {
                        const auto& r = runs[size_t(i / mocv::detail::kBilinearRun)];
                        const int k = i % mocv::detail::kBilinearRun;
                        xs[size_t(i)] = r.x + float(k) * r.dx;
                        ys[size_t(i)] = r.y + float(k) * r.dy;
                    }
                    std::vector<float> rx(xs.size()), ry(ys.size());
                    mocv::detail::run_positions(runs.data(), n, rx.data(), ry.data());
                    ASSERT_EQ(rx, xs);
                    ASSERT_EQ(ry, ys);
                    cv::Mat out(1, n, CV_8UC3);
                    mocv::detail::remap_bilinear_runs(src, runs.data(), n, out.data);
                    const cv::Mat a = Reference(src, xs, ys);
                    EXPECT_EQ(cv::norm(a, out, cv::NORM_INF), 0)
                        << "wide " << wide << " n " << n << " kind " << kind << " " << src.size();
                    EXPECT_EQ(cv::norm(Rows(src, xs, ys), out, cv::NORM_INF), 0);
                }
    }
    mocv::detail::set_wide_rows_enabled(true);
}

// Runs whose pixels lie a given step apart: pairs of pixels from 0 to 3 columns apart in the same row
// (one load holds both), farther apart or a row apart (loaded one by one), and runs ending at the
// picture's last full neighbourhood, a column in from it (the farthest the 256-bit rows read from in
// a row) in the last two rows or a row higher, where nothing past the buffer may be read. The bytes of the remap in the 256-bit and the
// portable rows.
TEST(BilinearRows, RunsOfEveryStepGiveTheRemap) {
    cv::RNG rng(23);
    cv::Mat whole(40, 64, CV_8UC3);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    // The whole picture again in memory that ends with its last pixel (OpenCV's own buffers have slack
    // after it), so that a read past the picture shows under the address sanitizer; a part that ends
    // with the larger one's buffer, and a part with a row and columns of the larger one after it.
    std::vector<uchar> tight(whole.total() * whole.elemSize());
    std::memcpy(tight.data(), whole.data, tight.size());
    const cv::Mat exact(whole.rows, whole.cols, CV_8UC3, tight.data());
    const cv::Mat pictures[] = {whole, exact, whole(cv::Rect(4, 3, 52, 30)), whole(cv::Rect(40, 20, 24, 20))};
    struct Step {
        float dx, dy;
    };
    const Step steps[] = {{0.f, 0.f},   {0.4f, 0.f},  {1.f, 0.f},   {1.37f, 0.02f}, {2.f, 0.f},  {2.99f, 0.f},
                          {3.f, 0.f},   {3.2f, 0.f},  {4.6f, 0.1f}, {-1.f, 0.f},    {0.9f, 0.3f}, {1.f, 1.f},
                          {0.2f, -0.7f}, {-0.5f, 0.2f}};
    for (bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        for (const cv::Mat& src : pictures)
            for (const Step& step : steps)
                for (const cv::Point atEnd : {cv::Point(0, 0), cv::Point(2, 2), cv::Point(3, 2), cv::Point(3, 3)}) {
                    // (0, 0): anywhere; else the last pixel atEnd.x columns and atEnd.y rows in.
                    const int n = 40, count = n / mocv::detail::kBilinearRun;
                    std::vector<mocv::detail::BilinearRun> runs(static_cast<size_t>(count));
                    const float w = float(src.cols), h = float(src.rows);
                    for (auto& r : runs) {
                        // Towards the far corner: the run's last pixels at the last full neighbourhood.
                        const float spanX = std::abs(step.dx) * 7.f, spanY = std::abs(step.dy) * 7.f;
                        r.dx = step.dx;
                        r.dy = step.dy;
                        const bool end = atEnd.x > 0;
                        r.x = end ? w - float(atEnd.x) - spanX + rng.uniform(0.f, 0.99f)
                                  : rng.uniform(0.f, std::max(0.f, w - 2.f - spanX));
                        r.y = end ? h - float(atEnd.y) + rng.uniform(0.f, 0.99f) - std::max(0.f, spanY)
                                  : rng.uniform(0.f, std::max(0.f, h - 2.f - spanY));
                        if (step.dx < 0)
                            r.x += spanX;
                        if (step.dy < 0)
                            r.y += spanY;
                    }
                    std::vector<float> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
                    mocv::detail::run_positions(runs.data(), n, xs.data(), ys.data());
                    cv::Mat out(1, n, CV_8UC3);
                    mocv::detail::remap_bilinear_runs(src, runs.data(), n, out.data);
                    EXPECT_EQ(cv::norm(Reference(src, xs, ys), out, cv::NORM_INF), 0)
                        << "wide " << wide << " step " << step.dx << "," << step.dy << " at end " << atEnd
                        << " " << src.size();
                    cv::Mat row = Rows(src, xs, ys);
                    EXPECT_EQ(cv::norm(row, out, cv::NORM_INF), 0);
                }
    }
    mocv::detail::set_wide_rows_enabled(true);
}

// The reduction samples where cv::resize puts its positions: the bytes of the remap at those positions
// (border replicated), in the 256-bit and the portable rows, for pictures with a stride of their own and
// ending their buffer, reductions by even and uneven factors, enlargements whose first and last columns
// and rows lie beyond the picture, and pictures one pixel wide or high; and cv::resize itself for
// pictures the rows do not take.
TEST(BilinearRows, ResizeSamplesWhereTheResizeDoes) {
    cv::RNG rng(11);
    cv::Mat whole(97, 131, CV_8UC3);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    // As above: the whole picture also in memory that ends with its last pixel.
    std::vector<uchar> tight(whole.total() * whole.elemSize());
    std::memcpy(tight.data(), whole.data, tight.size());
    const cv::Mat pictures[] = {whole, cv::Mat(whole.rows, whole.cols, CV_8UC3, tight.data()),
                                whole(cv::Rect(6, 4, 117, 85)), whole(cv::Rect(90, 60, 41, 37)),
                                whole(cv::Rect(3, 5, 1, 40)), whole(cv::Rect(2, 96, 50, 1)),
                                whole(cv::Rect(129, 95, 2, 2))};
    const cv::Size sizes[] = {{52, 38}, {131, 97}, {70, 50}, {44, 33}, {1, 1}, {200, 150}, {57, 41},
                              {35, 29}, {9, 3}, {3, 9}, {117, 85}, {10, 10}, {11, 300}};
    for (bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        for (const cv::Mat& src : pictures)
            for (const cv::Size& size : sizes) {
                cv::Mat out;
                mocv::detail::resize_bilinear(src, out, size);
                ASSERT_EQ(out.size(), size);
                ASSERT_EQ(out.type(), CV_8UC3);
                cv::Mat map(size, CV_32FC2), expected;
                const double sx = double(src.cols) / size.width, sy = double(src.rows) / size.height;
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x)
                        map.at<cv::Vec2f>(y, x) =
                            cv::Vec2f(float((x + 0.5) * sx - 0.5), float((y + 0.5) * sy - 0.5));
                cv::remap(src, expected, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
                EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0)
                    << "wide " << wide << " " << src.size() << " to " << size;
                // Handed over in pairs of rows as they are made: every row once, with its final bytes.
                cv::Mat banded, seen = cv::Mat::zeros(size.height, 1, CV_32S);
                cv::Mat copies(size, CV_8UC3, cv::Scalar::all(0));
                mocv::detail::resize_bilinear(src, banded, size, [&](const cv::Mat& rows, int y) {
                    ASSERT_EQ(y % 2, 0);
                    ASSERT_EQ(rows.rows, std::min(2, size.height - y));
                    ASSERT_EQ(rows.cols, size.width);
                    for (int k = 0; k < rows.rows; ++k)
                        ++seen.at<int>(y + k);
                    rows.copyTo(copies.rowRange(y, y + rows.rows));
                });
                EXPECT_EQ(cv::countNonZero(seen != 1), 0) << src.size() << " to " << size;
                EXPECT_EQ(cv::norm(banded, expected, cv::NORM_INF), 0);
                EXPECT_EQ(cv::norm(copies, expected, cv::NORM_INF), 0);
            }
        // The spread's reduction for the edges: 5696 x 4272 to 2278 x 1708 takes columns 2.5 apart.
        cv::Mat big(430, 570, CV_8UC3), out;
        rng.fill(big, cv::RNG::UNIFORM, 0, 256);
        const cv::Size reduced(228, 172);
        mocv::detail::resize_bilinear(big, out, reduced);
        cv::Mat map(reduced, CV_32FC2), expected;
        for (int y = 0; y < reduced.height; ++y)
            for (int x = 0; x < reduced.width; ++x)
                map.at<cv::Vec2f>(y, x) = cv::Vec2f(float((x + 0.5) * 2.5 - 0.5),
                                                    float((y + 0.5) * (430.0 / 172) - 0.5));
        cv::remap(big, expected, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0) << "wide " << wide;
    }
    mocv::detail::set_wide_rows_enabled(true);
    // Within a level or two of the resize's own finer weights on a smooth picture.
    for (const cv::Size& size : sizes) {
        cv::Mat smooth, a, b;
        cv::GaussianBlur(whole, smooth, cv::Size(0, 0), 4);
        mocv::detail::resize_bilinear(smooth, a, size);
        cv::resize(smooth, b, size, 0, 0, cv::INTER_LINEAR);
        EXPECT_LE(cv::norm(a, b, cv::NORM_INF), 2) << size;
    }
    cv::Mat grey(97, 131, CV_8UC1), out, expected;
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    mocv::detail::resize_bilinear(grey, out, {52, 38});
    cv::resize(grey, expected, {52, 38}, 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
    // Those too hand over every pair of rows once.
    int handed = 0;
    mocv::detail::resize_bilinear(grey, out, {52, 37}, [&](const cv::Mat& rows, int y) {
        EXPECT_EQ(y, handed);
        EXPECT_EQ(cv::norm(rows, out.rowRange(y, y + rows.rows), cv::NORM_INF), 0);
        handed += rows.rows;
    });
    EXPECT_EQ(handed, 37);
}

// The runs of a row between two grid rows: each start the row's position at its grid column and each
// step an eighth of the way to the next, in the 256-bit and the portable rows, bit for bit as the
// positions worked out one by one, for rows of every length around the four runs the 256-bit rows make
// at once, at the grid rows themselves and between them, over near and far-apart positions.
TEST(BilinearRows, RunsBetweenGridRowsStartAndStepAtTheRowsPositions) {
    cv::RNG rng(29);
    for (bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        for (int points : {1, 2, 3, 4, 5, 6, 8, 9, 10, 13, 64, 235})
            for (float f : {0.f, 0.125f, 0.5f, 0.875f, 0.3f})
                for (float span : {10.f, 6000.f, 1e6f}) {
                    std::vector<float> a(size_t(2 * points)), b(a.size());
                    for (size_t k = 0; k < a.size(); ++k) {
                        a[k] = rng.uniform(-span, span);
                        b[k] = a[k] + rng.uniform(-0.02f * span, 0.02f * span);
                    }
                    std::vector<float> line(a.size());
                    for (size_t k = 0; k < a.size(); ++k)
                        line[k] = a[k] + (b[k] - a[k]) * f;
                    const size_t count = size_t(std::max(0, points - 1));
                    std::vector<mocv::detail::BilinearRun> runs(count + 1, {-1.f, -1.f, -1.f, -1.f});
                    mocv::detail::runs_between(a.data(), b.data(), f, points, runs.data());
                    for (size_t i = 0; i < count; ++i) {
                        const float* p = line.data() + 2 * i;
                        const float expected[4] = {p[0], p[1], (p[2] - p[0]) * (1.f / 8), (p[3] - p[1]) * (1.f / 8)};
                        EXPECT_EQ(std::memcmp(&runs[i], expected, sizeof expected), 0)
                            << "wide " << wide << " points " << points << " f " << f << " run " << i;
                    }
                    // Nothing past the last run is written.
                    EXPECT_EQ(runs[count].x, -1.f) << "points " << points;
                    EXPECT_EQ(runs[count].dy, -1.f) << "points " << points;
                }
    }
    mocv::detail::set_wide_rows_enabled(true);
}
