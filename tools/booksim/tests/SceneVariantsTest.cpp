// Scene options beyond the simulator's own page model: coloured light, tinted paper, other page sizes,
// mid-tone figures. Each is off by default and leaves the scene as it was when off.
#include "booksim/SceneRenderer.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using booksim::SceneKind;
using booksim::SceneOptions;

SceneOptions sheet() {
    SceneOptions o;
    o.kind = SceneKind::FlatSheet;
    o.seed = 4242;
    o.captureSize = {800, 600};
    o.noiseSigma = 0;
    o.laser = false;
    o.poseJitter = false;
    return o;
}

// Blue minus red over the mat pixels `where` marks.
double blue_over_red(const cv::Mat& bgr, const cv::Mat& where) {
    const cv::Scalar m = cv::mean(bgr, where);
    return m[0] - m[2];
}

} // namespace

TEST(SceneVariants, WhiteLightOfBothKindsLeavesThePictureAsWithout) {
    SceneOptions o = sheet();
    o.shadowBands.push_back({});
    const cv::Mat plain = booksim::SceneRenderer(o).renderScan();
    o.lightColour = booksim::LightColour{};
    const cv::Mat white = booksim::SceneRenderer(o).renderScan();
    cv::Mat d;
    cv::absdiff(plain, white, d);
    EXPECT_LE(cv::norm(d, cv::NORM_INF), 1.0);
}

TEST(SceneVariants, ABandTakesTheColourOfTheLightItDoesNotBlock) {
    SceneOptions o = sheet();
    o.blank[0] = true;
    booksim::ShadowBand band;
    band.position = 0.5;
    band.widthOfPage = 0.1;
    band.depth = 0.5;
    o.shadowBands.push_back(band);
    booksim::LightColour lc;
    lc.lamp = {0.8, 1.0, 1.15};    // warm lamp
    lc.ambient = {1.15, 1.0, 0.9}; // cool daylight
    lc.ambientShare = 0.3;
    o.lightColour = lc;
    const booksim::SceneRenderer r(o);
    const cv::Mat img = r.renderScan();
    const booksim::Quad q = r.truth().pages.front().corners;
    // The band runs down the middle of the sheet; lit paper lies a fifth of the way in from its left.
    auto strip = [&](double t) {
        cv::Mat m = cv::Mat::zeros(img.size(), CV_8U);
        const cv::Point2d a = q[0] + (q[1] - q[0]) * t, b = q[3] + (q[2] - q[3]) * t;
        cv::line(m, a + (b - a) * 0.2, a + (b - a) * 0.8, 255, 5);
        return m;
    };
    const double lit = blue_over_red(img, strip(0.2)), shadowed = blue_over_red(img, strip(0.5));
    EXPECT_LT(lit, 0);            // the warm lamp dominates where nothing shadows it
    EXPECT_GT(shadowed, lit + 8); // the band is bluer: the daylight fills it
    cv::Mat g;
    cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
    EXPECT_LT(cv::mean(g, strip(0.5))[0], 0.7 * cv::mean(g, strip(0.2))[0]); // and still dark
}

TEST(SceneVariants, PaperColourAndPageSizeAreTheFlatPages) {
    SceneOptions o = sheet();
    o.blank[0] = true;
    o.paperColour = cv::Scalar(240, 225, 205);
    o.pageSizeMm = cv::Size2d(210, 148);
    const booksim::SceneRenderer r(o);
    const cv::Mat& flat = r.flatPages().front();
    EXPECT_NEAR(double(flat.cols) / flat.rows, 210.0 / 148.0, 0.01);
    const cv::Scalar m = cv::mean(flat);
    EXPECT_NEAR(m[0], 240, 2);
    EXPECT_NEAR(m[1], 225, 2);
    EXPECT_NEAR(m[2], 205, 2);
}

TEST(SceneVariants, MidToneFiguresLieBetweenTextAndPaper) {
    SceneOptions o = sheet();
    o.figures = false;
    const cv::Mat without = booksim::SceneRenderer(o).flatPages().front();
    o.midToneFigures = 2;
    const cv::Mat with = booksim::SceneRenderer(o).flatPages().front();
    auto mid_share = [](const cv::Mat& flat) {
        cv::Mat g, m;
        cv::cvtColor(flat, g, cv::COLOR_BGR2GRAY);
        m = (g >= 100) & (g <= 185);
        cv::morphologyEx(m, m, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
        return cv::countNonZero(m) / double(m.total());
    };
    EXPECT_LT(mid_share(without), 0.001);
    EXPECT_GT(mid_share(with), 0.01);
}
