// Text orientation of CJK pages from the scene renderer: lines and columns at all four turns, and
// pages whose characters are too small to read.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <map>
#include <tuple>

#include "Fixtures.h"
#include "booksim/SceneRenderer.h"
#include "vision/Mocv.h"

namespace {

// One flat CJK page, upright, set in horizontal lines or in vertical columns (rendered once).
const cv::Mat& cjk_page(bool vertical) {
    static std::map<bool, cv::Mat> pages;
    auto& p = pages[vertical];
    if (p.empty()) {
        booksim::ensureGuiApplication();
        booksim::SceneOptions o;
        o.seed = vertical ? 41 : 42;
        o.kind = booksim::SceneKind::FlatSheet;
        o.script = booksim::Script::Cjk;
        o.verticalText = vertical;
        o.laser = false;
        p = booksim::SceneRenderer(o).flatPages().front().clone();
    }
    return p;
}

using fixtures::turn_cw;

} // namespace

class CjkOrientation : public ::testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(CjkOrientation, FindsTheTurnAndMakesThePageUpright) {
    const auto [vertical, k] = GetParam();
    const cv::Mat& upright = cjk_page(vertical);
    cv::Mat img = turn_cw(upright, k);
    EXPECT_EQ(mocv::recog_text_rotation(img, true), k) << (vertical ? "columns" : "lines") << ", turn " << k;
    ASSERT_EQ(img.size(), upright.size());
    EXPECT_EQ(cv::norm(img, upright, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(LinesAndColumns, CjkOrientation,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1, 2, 3)));

TEST(CjkOrientationUnsure, CharactersTooSmallToReadGiveZeroNotAGuess) {
    // At a sixth of the size the characters are a few pixels high and their small parts merge with
    // their bodies: the answer must be 0 at every turn, and the picture stays as it was.
    for (const bool vertical : {false, true}) {
        cv::Mat tiny;
        cv::resize(cjk_page(vertical), tiny, cv::Size(), 1.0 / 6, 1.0 / 6, cv::INTER_AREA);
        for (int k = 0; k < 4; ++k) {
            cv::Mat img = turn_cw(tiny, k);
            const cv::Mat before = img.clone();
            EXPECT_EQ(mocv::recog_text_rotation(img, true), mocv::MOCV_ROTATION_0)
                << (vertical ? "columns" : "lines") << ", turn " << k;
            EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0);
        }
    }
}

TEST(CjkOrientationScale, LargerAndSmallerPrintReadTheSame) {
    // The reading is made at one text height whatever the page's resolution: the page at 60 % and
    // at 170 % of its size gives the same turn.
    for (const double scale : {0.6, 1.7}) {
        cv::Mat page;
        cv::resize(cjk_page(false), page, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::Mat img = turn_cw(page, 3);
        EXPECT_EQ(mocv::recog_text_rotation(img, false), mocv::MOCV_ROTATION_270) << "scale " << scale;
    }
}
