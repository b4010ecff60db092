// The page cut's perspective warp: each sample on the 1/32 pixel grid point next to its exact position
// for pages inside the picture, over its edges and on tiny pictures; the 256-bit and the portable rows
// byte for byte alike; OpenCV's warp within a level on smooth pictures and equal on plain shifts.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ImageUtil.h"
#include "PerspectiveWarp.h"

namespace {

struct WarpCase {
    const char* name;
    cv::Size picture;
    std::vector<cv::Point2f> corners; // top left, top right, bottom right, bottom left, in the picture
    cv::Size out;
};

cv::Mat NoisyPicture(cv::Size size) {
    cv::Mat m(size, CV_8UC3);
    cv::randu(m, 0, 256);
    // Smooth areas too, where rounding shows rather than noise.
    cv::rectangle(m, cv::Rect(0, 0, size.width / 2, size.height / 2), cv::Scalar(200, 120, 40), cv::FILLED);
    return m;
}

cv::Matx33d PageToPicture(const std::vector<cv::Point2f>& corners, cv::Size out) {
    const std::vector<cv::Point2f> rect{{0, 0},
                                        {float(out.width - 1), 0},
                                        {float(out.width - 1), float(out.height - 1)},
                                        {0, float(out.height - 1)}};
    return cv::Matx33d(cv::getPerspectiveTransform(rect, corners));
}

// Largest channel difference and the number of differing bytes.
std::pair<double, int> Difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    double mx = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &mx);
    return {mx, cv::countNonZero(d.reshape(1))};
}

// A smooth picture: a 1/32 pixel step changes no channel by more than a quarter of a level.
cv::Mat SmoothPicture(cv::Size size) {
    cv::Mat m(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(128 + 100 * std::sin(x / 17.0)),
                                              cv::saturate_cast<uchar>(128 + 100 * std::cos(y / 23.0)),
                                              cv::saturate_cast<uchar>((x + 2 * y) / 12));
    return m;
}

// The bilinear sample at grid point (X, Y) in 1/32 pixels, edge pixels repeated outside: OpenCV's
// integer weights, written out independently of the warp.
cv::Vec3b GridSample(const cv::Mat& src, int X, int Y) {
    const int sx = int(std::floor(X / 32.0)), sy = int(std::floor(Y / 32.0));
    const int fx = X - 32 * sx, fy = Y - 32 * sy;
    const int w[4] = {(32 - fx) * (32 - fy), fx * (32 - fy), (32 - fx) * fy, fx * fy};
    const cv::Point at[4] = {{sx, sy}, {sx + 1, sy}, {sx, sy + 1}, {sx + 1, sy + 1}};
    cv::Vec3b v;
    for (int c = 0; c < 3; ++c) {
        int sum = 512;
        for (int k = 0; k < 4; ++k)
            sum += w[k] * src.at<cv::Vec3b>(std::clamp(at[k].y, 0, src.rows - 1),
                                            std::clamp(at[k].x, 0, src.cols - 1))[c];
        v[c] = uchar(sum >> 10);
    }
    return v;
}

// The number of pixels more than a level away from each of the samples at the (up to four) grid
// points around their exact source position: on noise, those whose position is off by a grid step or
// more, or whose weights are wrong. (The warp rounds its two rows' parts on their own: a level.)
int OffGridPixels(const cv::Mat& page, const cv::Mat& src, const cv::Matx33d& M) {
    int off = 0;
    for (int y = 0; y < page.rows; ++y)
        for (int x = 0; x < page.cols; ++x) {
            const double w = M(2, 0) * x + M(2, 1) * y + M(2, 2);
            const double X = 32 * (M(0, 0) * x + M(0, 1) * y + M(0, 2)) / w;
            const double Y = 32 * (M(1, 0) * x + M(1, 1) * y + M(1, 2)) / w;
            bool found = false;
            for (const double gx : {std::floor(X), std::ceil(X)})
                for (const double gy : {std::floor(Y), std::ceil(Y)})
                    found = found || cv::norm(cv::Vec3i(GridSample(src, int(gx), int(gy))) -
                                                  cv::Vec3i(page.at<cv::Vec3b>(y, x)),
                                              cv::NORM_INF) <= 1;
            off += found ? 0 : 1;
        }
    return off;
}

class WideRows {
public:
    explicit WideRows(bool on) { mocv::detail::set_wide_rows_enabled(on); }
    ~WideRows() { mocv::detail::set_wide_rows_enabled(true); }
};

} // namespace

TEST(PerspectiveWarp, SamplesOnTheGridPointNextToTheExactPosition) {
    const std::vector<WarpCase> cases{
        {"tilted page inside", {1200, 900}, {{230, 80}, {980, 95}, {965, 820}, {220, 805}}, {747, 727}},
        {"perspective page", {1200, 900}, {{300, 60}, {900, 120}, {1000, 860}, {180, 780}}, {761, 760}},
        {"page over every edge", {640, 480}, {{-40, -25}, {690, 8}, {660, 515}, {-12, 470}}, {733, 511}},
        {"page on the right and bottom edge",
         {640, 480},
         {{300, 200}, {639, 200}, {639, 479}, {300, 479}},
         {340, 280}},
        // Rows whose ends come within a few pixels of the picture's edges, where whole rows stop being
        // known to lie inside.
        {"page two pixels inside the edges",
         {640, 480},
         {{2.2f, 2.1f}, {634.9f, 1.8f}, {635.2f, 475.9f}, {1.9f, 476.2f}},
         {633, 474}},
        {"page three pixels inside the edges", {640, 480}, {{3, 3}, {634, 3}, {634, 476}, {3, 476}}, {632, 474}},
        {"narrow picture", {3, 2}, {{0, 0}, {2, 0}, {2, 1}, {0, 1}}, {9, 7}},
        {"output one pixel wide", {100, 80}, {{10, 10}, {10.5f, 10}, {10.5f, 60}, {10, 60}}, {1, 50}},
        {"upside down", {500, 400}, {{450, 350}, {50, 360}, {40, 30}, {460, 20}}, {403, 330}},
        {"enlarged twice", {300, 200}, {{20, 30}, {170, 35}, {165, 130}, {25, 125}}, {301, 193}},
    };
    for (const WarpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat picture = NoisyPicture(c.picture);
        const cv::Matx33d M = PageToPicture(c.corners, c.out);
        cv::Mat pages[2];
        for (bool wide : {true, false}) {
            SCOPED_TRACE(wide ? "256-bit rows" : "portable rows");
            WideRows rows(wide);
            cv::Mat& page = pages[wide ? 0 : 1];
            mocv::detail::warp_perspective_linear(picture, page, M, c.out);
            ASSERT_EQ(page.size(), c.out);
            ASSERT_EQ(page.type(), CV_8UC3);
            // Noise shows any position a grid step off, or any wrong weight.
            EXPECT_EQ(OffGridPixels(page, picture, M), 0);
        }
        EXPECT_EQ(Difference(pages[0], pages[1]).second, 0);
    }
}

TEST(PerspectiveWarp, WithinALevelOfOpenCvAndEqualOnShifts) {
    struct Case {
        const char* name;
        std::vector<cv::Point2f> corners;
        cv::Size out;
        bool equal; // positions on the grid exactly and rows whole: the same bytes as OpenCV
    };
    const std::vector<Case> cases{
        {"perspective page", {{300, 60}, {900, 120}, {1000, 860}, {180, 780}}, {761, 760}, false},
        {"page over every edge", {{-40, -25}, {1250, 8}, {1220, 915}, {-12, 870}}, {1293, 911}, false},
        {"identity", {{0, 0}, {1199, 0}, {1199, 899}, {0, 899}}, {1200, 900}, true},
        {"whole-pixel shift", {{117, 43}, {916, 43}, {916, 642}, {117, 642}}, {800, 600}, true},
        {"quarter-pixel shift",
         {{117.25f, 43.75f}, {916.25f, 43.75f}, {916.25f, 642.75f}, {117.25f, 642.75f}},
         {800, 600},
         false},
        {"sideways quarter-pixel shift",
         {{117.25f, 43}, {916.25f, 43}, {916.25f, 642}, {117.25f, 642}},
         {800, 600},
         true},
    };
    const cv::Mat picture = SmoothPicture({1200, 900});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Matx33d M = PageToPicture(c.corners, c.out);
        cv::Mat reference;
        cv::warpPerspective(picture, reference, cv::Mat(M), c.out, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_REPLICATE);
        for (bool wide : {true, false}) {
            SCOPED_TRACE(wide ? "256-bit rows" : "portable rows");
            WideRows rows(wide);
            cv::Mat page;
            mocv::detail::warp_perspective_linear(picture, page, M, c.out);
            const auto [mx, count] = Difference(page, reference);
            if (c.equal) {
                EXPECT_EQ(count, 0);
            } else {
                EXPECT_LE(mx, 1.0);
            }
        }
    }
    // A shift by whole pixels is the crop itself.
    cv::Mat page;
    mocv::detail::warp_perspective_linear(picture, page, PageToPicture(cases[3].corners, cases[3].out),
                                          cases[3].out);
    EXPECT_EQ(Difference(page, picture(cv::Rect(117, 43, 800, 600))).second, 0);
}

TEST(PerspectiveWarp, WritesIntoTheCallersBufferAndNeverOverItsSource) {
    const cv::Mat picture = NoisyPicture({400, 300});
    const cv::Matx33d M = PageToPicture({{20, 10}, {380, 15}, {370, 290}, {25, 280}}, {355, 272});
    cv::Mat expected;
    mocv::detail::warp_perspective_linear(picture, expected, M, {355, 272});
    // A buffer of the right size is used as it is.
    cv::Mat page(272, 355, CV_8UC3, cv::Scalar::all(7));
    const uchar* buffer = page.data;
    mocv::detail::warp_perspective_linear(picture, page, M, {355, 272});
    EXPECT_EQ(page.data, buffer);
    EXPECT_EQ(Difference(page, expected).second, 0);
    // Warping a picture into itself gives the warp of the unchanged picture.
    cv::Mat same = picture.clone();
    mocv::detail::warp_perspective_linear(same, same, M, {355, 272});
    EXPECT_EQ(Difference(same, expected).second, 0);
}

TEST(PerspectiveWarp, HalfCopyIsThePageHalvedByOpenCv) {
    const cv::Mat picture = NoisyPicture({900, 700});
    // Even and odd sizes, one of fewer rows than a band, and one too small to halve; a page inside the
    // picture and one over its edges, whose pixels there take the per-pixel path.
    const std::vector<std::vector<cv::Point2f>> pages{{{40, 30}, {860, 50}, {850, 660}, {30, 640}},
                                                      {{-30, -20}, {930, 10}, {910, 720}, {-5, 690}}};
    for (const auto& corners : pages)
        for (const cv::Size out :
             {cv::Size(640, 480), cv::Size(641, 483), cv::Size(37, 9), cv::Size(1, 40)}) {
            SCOPED_TRACE(std::to_string(out.width) + "x" + std::to_string(out.height) + " from " +
                         std::to_string(corners[0].x));
            const cv::Matx33d M = PageToPicture(corners, out);
            for (bool wide : {true, false}) {
                WideRows rows(wide);
                cv::Mat page, half(3, 3, CV_8UC3);
                mocv::detail::warp_perspective_linear(picture, page, M, out, &half);
                if (out.width < 2) {
                    EXPECT_TRUE(half.empty());
                    continue;
                }
                cv::Mat expected;
                cv::resize(page(cv::Rect(0, 0, out.width / 2 * 2, out.height / 2 * 2)), expected,
                           cv::Size(out.width / 2, out.height / 2), 0, 0, cv::INTER_AREA);
                ASSERT_EQ(half.size(), expected.size());
                EXPECT_EQ(Difference(half, expected).second, 0);
            }
        }
    // Types left to OpenCV give no copy.
    cv::Mat grey(60, 80, CV_8U, cv::Scalar(9)), page, half(2, 2, CV_8UC3);
    mocv::detail::warp_perspective_linear(grey, page, cv::Matx33d::eye(), {40, 30}, &half);
    EXPECT_TRUE(half.empty());
}

TEST(PerspectiveWarp, OtherPixelTypesGoToOpenCv) {
    cv::Mat grey(120, 160, CV_8U);
    cv::randu(grey, 0, 256);
    const cv::Matx33d M = PageToPicture({{10, 5}, {150, 12}, {140, 110}, {6, 100}}, {140, 100});
    cv::Mat page, reference;
    mocv::detail::warp_perspective_linear(grey, page, M, {140, 100});
    cv::warpPerspective(grey, reference, cv::Mat(M), {140, 100}, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REPLICATE);
    ASSERT_EQ(page.type(), CV_8U);
    EXPECT_EQ(Difference(page, reference).second, 0);
}
