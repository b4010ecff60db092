// Book seam and page-turn detection on synthetic frames and frame sequences.
#include <gtest/gtest.h>

#include <random>

#include <opencv2/imgproc.hpp>

#include "Fixtures.h"
#include "vision/Mocv.h"

// Checks the two live-view detectors on drawn frames: the seam finder against a gutter at a known
// place, and the page-turn detector against scripted sequences. Each seam case gives the gutter's
// x at the book's top and bottom, which the test extends to the frame's edges. For page turns,
// Scene makes the frames one by one and count_turns feeds them in order to a detector that keeps
// state between calls, so frame order and the initial call matter.
struct SeamCase {
    float topX, bottomX;
};

class SeamFrames : public ::testing::TestWithParam<SeamCase> {};

TEST_P(SeamFrames, FindsTheGutterWithinHalfAPercentOfTheWidth) {
    const auto [topX, bottomX] = GetParam();
    const cv::Size size(1536, 1152);
    const cv::Mat f = fixtures::spread_frame(size, topX, bottomX, 4);
    float x1, y1, x2, y2;
    mocv::detect_book_center_line_in_half_page_mode(f, x1, y1, x2, y2);
    EXPECT_EQ(y1, 0.f);
    EXPECT_EQ(y2, float(size.height - 1));
    // The truth runs through the book's top and bottom (a tenth in from the frame's edges).
    const float top = size.height / 10.f, bottom = size.height - size.height / 10.f;
    // For 700 at the top and 740 at the bottom: top is 115.2 and bottom 1036.8, the slope is 40 /
    // 921.6 = 0.0434, and the line meets row 0 at x = 695 and row 1151 at about 745.
    const float slope = (bottomX - topX) / (bottom - top);
    const float tx1 = topX - slope * top, tx2 = topX + slope * (size.height - 1 - top);
    EXPECT_LT(std::abs(x1 - tx1), 0.005 * size.width);
    EXPECT_LT(std::abs(x2 - tx2), 0.005 * size.width);
}

INSTANTIATE_TEST_SUITE_P(Spreads, SeamFrames,
                         ::testing::Values(SeamCase{768, 768}, SeamCase{700, 740}, SeamCase{820, 790},
                                           SeamCase{600, 610}));

TEST(Seam, NoGutterThrowsSeamNotFound) {
    const cv::Mat page = fixtures::on_mat(fixtures::text_page(900, 1000, 2), {1536, 1152},
                                          {{{300, 80}, {300, 1080}, {1200, 80}, {1200, 1080}}}, 1);
    float x1, y1, x2, y2;
    try {
        mocv::detect_book_center_line_in_half_page_mode(page, x1, y1, x2, y2);
        FAIL() << "found a seam at " << x1;
    } catch (const mocv::MOCV_Exception& e) {
        EXPECT_EQ(e.code, mocv::MOCV_ERR_SEAM_NOT_FOUND);
    }
    cv::Vec4f line;
    EXPECT_THROW(mocv::detect_book_center_line_in_half_page_mode(cv::Mat(), line), mocv::MOCV_Exception);
}

namespace {

// Frames of a page-turn scene at 25 frames per second.
class Scene {
public:
    // Both pages share one quad and one mat seed and differ by their text seed, so a change
    // between them comes from the print.
    explicit Scene(unsigned seed) : rng_(seed) {
        pages_.push_back(fixtures::on_mat(fixtures::latin_page(450, 550, seed), {768, 576}, quad_, seed));
        pages_.push_back(
            fixtures::on_mat(fixtures::latin_page(450, 550, seed + 100), {768, 576}, quad_, seed));
        noise_.create(pages_[0].size(), CV_8UC3);
    }
    cv::Mat still(int page, int jitter = 0) {
        cv::Mat f = pages_[size_t(page)].clone();
        if (jitter) {
            std::uniform_int_distribution<int> d(-jitter, jitter);
            const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, d(rng_), 0, 1, d(rng_));
            cv::warpAffine(f, f, M, f.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }
        // Negative samples clip to 0 in an 8-bit picture, so the noise only brightens. It is drawn
        // afresh per call: even still frames differ slightly.
        cv::randn(noise_, cv::Scalar::all(0), cv::Scalar::all(2));
        return f + noise_;
    }
    // A hand (dark skin-coloured blob) at step t of n crossing over page `page`; halfway the leaf is
    // lifted (a bright band sweeps across).
    cv::Mat motion(int page, int t, int n) {
        cv::Mat f = still(page);
        // With n = 12 the hand moves from x = 50 to 645, and the band shows at steps 5, 6 and 7
        // only.
        const int x = 50 + t * 650 / n;
        cv::ellipse(f, {x, 300}, {90, 130}, 20, 0, 360, cv::Scalar(120, 150, 200), cv::FILLED);
        if (t > n / 3 && t < 2 * n / 3)
            cv::rectangle(f, cv::Rect(std::max(0, x - 150), 30, 150, 515), cv::Scalar(235, 240, 245),
                          cv::FILLED);
        return f;
    }

private:
    std::mt19937 rng_;
    mocv::PageQuad quad_{{{160, 15}, {160, 560}, {610, 15}, {610, 560}}};
    cv::Mat noise_;
    std::vector<cv::Mat> pages_;
};

int count_turns(const std::vector<cv::Mat>& frames) {
    // Starts the detector afresh from the first frame, so one sequence does not carry into the
    // next; the loop therefore begins at 1.
    mocv::init_page_turning(frames.front(), mocv::SCAN_DEVICE_TYPE_0);
    int n = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        n += mocv::has_detect_page_turning(frames[i]);
    return n;
}

} // namespace

TEST(PageTurn, OneDetectionPerTurn) {
    Scene s(3);
    std::vector<cv::Mat> frames;
    int page = 0;
    for (int turn = 0; turn < 2; ++turn) {
        for (int i = 0; i < 15; ++i)
            frames.push_back(s.still(page));
        for (int i = 0; i < 12; ++i)
            frames.push_back(s.motion(page, i, 12));
        // The new page first shows after the hand has gone, as motion() draws over the old one.
        page = 1 - page;
    }
    // Ends on still frames so that the second turn also has a settled page after it.
    for (int i = 0; i < 20; ++i)
        frames.push_back(s.still(page));
    EXPECT_EQ(count_turns(frames), 2);
}

TEST(PageTurn, StillJitterAndAHandWithoutTurnGiveNone) {
    Scene s(5);
    std::vector<cv::Mat> still, jitter, hand;
    for (int i = 0; i < 40; ++i) {
        still.push_back(s.still(0));
        jitter.push_back(s.still(0, 2));
    }
    for (int i = 0; i < 10; ++i)
        hand.push_back(s.still(0));
    for (int i = 0; i < 8; ++i) {
        cv::Mat f = s.still(0);
        // The hand drifts from x = 100 to 170 and goes, and the same page lies there before and
        // after.
        cv::ellipse(f, {100 + i * 10, 300}, {75, 110}, 0, 0, 360, cv::Scalar(120, 150, 200), cv::FILLED);
        hand.push_back(f);
    }
    for (int i = 0; i < 20; ++i)
        hand.push_back(s.still(0));
    EXPECT_EQ(count_turns(still), 0);
    EXPECT_EQ(count_turns(jitter), 0);
    EXPECT_EQ(count_turns(hand), 0);
}

TEST(PageTurn, BadFramesThrow) {
    EXPECT_THROW(mocv::init_page_turning(cv::Mat(), mocv::SCAN_DEVICE_TYPE_0), mocv::MOCV_Exception);
    EXPECT_THROW(mocv::has_detect_page_turning(cv::Mat(4, 4, CV_16UC3)), mocv::MOCV_Exception);
}
