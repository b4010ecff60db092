// A page-turn sequence: stable spread, a hand turning the page, the next stable spread.
#include "booksim/SceneRenderer.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

double meanDiff(const cv::Mat& a, const cv::Mat& b, cv::Rect roi) {
    return cv::norm(a(roi), b(roi), cv::NORM_L1) / double(roi.area());
}

TEST(PageTurn, HandTurnsThePageAndTheNextSpreadFollows) {
    booksim::SceneOptions o;
    o.seed = 12;
    o.noiseSigma = 1;
    const cv::Size size(640, 480);
    const booksim::PageTurnSequence seq = booksim::renderPageTurn(o, 2, 5, 2, size);
    ASSERT_EQ(seq.frames.size(), 9u);
    for (std::size_t i = 0; i < seq.frames.size(); ++i) {
        const auto& f = seq.frames[i];
        ASSERT_EQ(f.image.size(), size);
        const bool turning = i >= 2 && i < 7;
        EXPECT_EQ(f.stable, !turning) << i;
        EXPECT_EQ(f.hand.has_value(), turning) << i;
        if (turning) {
            EXPECT_GT(f.turnDegrees, 0.0);
            EXPECT_LT(f.turnDegrees, 180.0);
        }
    }
    for (std::size_t i = 3; i < 7; ++i)
        EXPECT_GT(seq.frames[i].turnDegrees, seq.frames[i - 1].turnDegrees);

    EXPECT_EQ(seq.after.pages[0].pageNumber, seq.before.pages[0].pageNumber + 2);
    // Same book, same place: the pages stay where they were.
    EXPECT_NEAR(cv::norm(seq.after.pages[1].corners[1] - seq.before.pages[1].corners[1]), 0.0, 1e-6);

    const cv::Rect right(cv::boundingRect(std::vector<cv::Point>{cv::Point(seq.before.pages[1].corners[0]),
                                                                 cv::Point(seq.before.pages[1].corners[2])}));
    const cv::Rect roi = right & cv::Rect(0, 0, size.width, size.height);
    ASSERT_FALSE(roi.empty());
    const cv::Mat& first = seq.frames.front().image;
    const cv::Mat& last = seq.frames.back().image;
    // Stable frames differ only by noise; the turn changes the right page's content.
    EXPECT_LT(meanDiff(seq.frames[0].image, seq.frames[1].image, roi), 3.0);
    EXPECT_LT(meanDiff(seq.frames[7].image, seq.frames[8].image, roi), 3.0);
    EXPECT_GT(meanDiff(first, last, roi), 3.0);
    EXPECT_GT(meanDiff(first, seq.frames[4].image, roi), meanDiff(first, last, roi));
    // The hand is drawn where its box says: skin tones inside.
    const cv::Rect hand = *seq.frames[4].hand;
    const cv::Vec3b c = seq.frames[4].image.at<cv::Vec3b>(hand.y + hand.height / 2, hand.x + hand.width / 2);
    EXPECT_GT(int(c[2]), int(c[0]) + 30);
}

} // namespace
