// A lamp's fall-off and shadow bands: how much light each leaves, against the same scene lit evenly.
#include "booksim/SceneRenderer.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using booksim::SceneKind;
using booksim::SceneOptions;

SceneOptions blank_sheet() {
    SceneOptions o;
    o.kind = SceneKind::FlatSheet;
    o.seed = 77;
    o.captureSize = {800, 600};
    o.noiseSigma = 0;
    o.blank[0] = true;
    o.laser = false;
    o.poseJitter = false;
    booksim::LampFallOff even;
    even.darkest = 1.0;
    o.lamp = even;
    return o;
}

// The light of `o` against the even light, where the evenly lit picture is not too dark to tell.
cv::Mat light_ratio(const SceneOptions& o) {
    cv::Mat lit, even, a, b;
    cv::cvtColor(booksim::SceneRenderer(o).renderScan(), lit, cv::COLOR_BGR2GRAY);
    cv::cvtColor(booksim::SceneRenderer(blank_sheet()).renderScan(), even, cv::COLOR_BGR2GRAY);
    lit.convertTo(a, CV_32F);
    even.convertTo(b, CV_32F);
    cv::Mat ratio = a / cv::max(b, 1.f);
    ratio.setTo(-1, b < 60);
    return ratio;
}

double min_of(const cv::Mat& ratio) {
    double lo = 10;
    for (int y = 0; y < ratio.rows; ++y)
        for (int x = 0; x < ratio.cols; ++x)
            if (ratio.at<float>(y, x) >= 0)
                lo = std::min(lo, double(ratio.at<float>(y, x)));
    return lo;
}

cv::Point page_centre(const SceneOptions& o) {
    const booksim::SceneRenderer r(o);
    const booksim::Quad q = r.truth().pages.front().corners;
    const cv::Point2d c = (q[0] + q[1] + q[2] + q[3]) * 0.25;
    return {int(c.x), int(c.y)};
}

} // namespace

// The sheet covers part of the field the light falls across: on it the light lies between the darkest
// and the brightest and falls by a good part of the range.
TEST(ShadowLight, EveryLampShapeFallsAcrossTheSheet) {
    for (const auto shape : {booksim::LampShape::Linear, booksim::LampShape::Radial,
                             booksim::LampShape::PointLamp, booksim::LampShape::Exponential}) {
        SceneOptions o = blank_sheet();
        o.lamp->shape = shape;
        o.lamp->darkest = 0.4;
        o.lamp->directionDegrees = 30;
        const cv::Mat ratio = light_ratio(o);
        double hi = 0;
        cv::minMaxLoc(ratio, nullptr, &hi);
        const double lo = min_of(ratio);
        EXPECT_LE(hi, 1.02) << int(shape);
        EXPECT_GE(lo, 0.38) << int(shape);
        EXPECT_GE(hi - lo, 0.12) << int(shape);
    }
}

TEST(ShadowLight, BandsDarkenByTheirDepthOnlyWhereTheyLie) {
    for (const auto profile : {booksim::BandProfile::RaisedCosine, booksim::BandProfile::Gaussian,
                               booksim::BandProfile::Trapezoid, booksim::BandProfile::Gutter}) {
        SceneOptions o = blank_sheet();
        booksim::ShadowBand band;
        band.position = 0.5;
        band.widthOfPage = 0.06;
        band.depth = 0.4;
        band.profile = profile;
        o.shadowBands.push_back(band);
        const cv::Mat ratio = light_ratio(o);
        const cv::Point c = page_centre(o);
        // Across the page's middle row: the deepest point near the centre, full light a fifth away.
        double deepest = 10;
        int at = -1;
        for (int x = c.x - 60; x <= c.x + 60; ++x)
            if (ratio.at<float>(c.y, x) < deepest) {
                deepest = ratio.at<float>(c.y, x);
                at = x;
            }
        EXPECT_NEAR(deepest, 0.6, 0.04) << int(profile);
        EXPECT_LE(std::abs(at - c.x), 20) << int(profile);
        EXPECT_GT(ratio.at<float>(c.y, c.x - 80), 0.97) << int(profile);
        EXPECT_GT(ratio.at<float>(c.y, c.x + 80), 0.97) << int(profile);
    }
}
