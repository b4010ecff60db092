// Live-view exports: page frames from pictures and raw frames, several pages, the centre line and
// page turns.
#include "ExportFixture.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

using namespace pagecraft::test;

namespace {

// Builds the raw frame that the FromData exports take: R, G, B bytes, top row first, each row
// padded to a multiple of 4 bytes.
std::vector<unsigned char> RgbFrame(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // Rounds the row up to whole 32-bit words. A width of 5 gives (120 + 31) / 32 = 4 words, so 16
    // bytes for 15 bytes of pixels; a width of 320 gives 960 and needs no padding.
    const size_t stride = ((bgr.cols * 24 + 31) / 32) * 4;
    std::vector<unsigned char> data(stride * bgr.rows, 0);
    // Copied row by row because the picture's own row step can differ from the padded stride; the
    // padding bytes stay zero.
    for (int y = 0; y < rgb.rows; ++y)
        std::memcpy(data.data() + y * stride, rgb.ptr(y), rgb.cols * 3);
    return data;
}

// Largest distance between a found corner and the true corner of the same index. The order counts:
// the right four points in another order give a large error. A corner off by (3, 4) counts as 5.
// The truth list must hold four points.
double WorstCornerError(const KpPageCorners& c, const std::vector<cv::Point2f>& truth) {
    double worst = 0;
    for (int i = 0; i < 4; ++i)
        worst = std::max<double>(worst, std::hypot(c.Points[i].x - truth[i].x, c.Points[i].y - truth[i].y));
    return worst;
}

} // namespace

class PagecraftLive : public ExportTest {};

TEST_F(PagecraftLive, SinglePageCornersRunClockwiseFromTheTopLeft) {
    std::vector<cv::Point2f> truth;
    const cv::Mat frame = PageOnMat(640, 480, &truth);
    KpPageCorners corners{};
    // An arbitrary mark that would show if detection touched the field.
    corners.Result = 1234;
    ASSERT_EQ(KP_DetectSinglePage(&frame, &corners, 100, 1, 0), 0);
    EXPECT_LT(WorstCornerError(corners, truth), 8.0);
    EXPECT_EQ(corners.Result, 1234) << "detection writes only the points";

    KpProcessOptions options = KpDefaultProcessOptions();
    KpPageCorners fromData{};
    const auto data = RgbFrame(frame);
    // The same frame goes through the raw buffer path and has to meet the same tolerance.
    ASSERT_EQ(KP_DetectSinglePageFromData(data.data(), frame.cols, frame.rows, &fromData, &options), 0);
    EXPECT_LT(WorstCornerError(fromData, truth), 8.0);
}

TEST_F(PagecraftLive, FrameWithoutPageZeroesThePoints) {
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 38, 35));
    KpPageCorners corners{};
    corners.Result = 5;
    // Nonzero start values, so that the zeros below can only have been written by the call.
    for (auto& p : corners.Points)
        p = {9.0f, 9.0f};
    EXPECT_EQ(KP_DetectSinglePage(&frame, &corners, 0, 0, 0), KP_ERR_NO_PAGE);
    for (const auto& p : corners.Points) {
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, 0.0f);
    }
    EXPECT_EQ(corners.Result, 5);
    // Counted before the null frame is tried, so the one line belongs to the frame without a page.
    EXPECT_EQ(LogLines("ERROR").size(), 1u);
    EXPECT_EQ(KP_DetectSinglePage(nullptr, &corners, 0, 0, 0), KP_ERR_BAD_ARGUMENT);
}

TEST_F(PagecraftLive, SeveralPagesAreCountedLeftToRight) {
    cv::Mat frame(480, 800, CV_8UC3, cv::Scalar(40, 38, 35));
    cv::rectangle(frame, {60, 80}, {340, 400}, cv::Scalar(235, 238, 240), cv::FILLED);
    cv::rectangle(frame, {440, 60}, {740, 420}, cv::Scalar(235, 238, 240), cv::FILLED);
    KpMultiPageCorners pages{};
    // Shows that the count is set afresh and not added to.
    pages.Count = 99;
    ASSERT_EQ(KP_DetectMultiPage(&frame, &pages, 0), 0);
    ASSERT_EQ(pages.Count, 2u);
    EXPECT_LT(pages.Pages[0].Points[0].x, pages.Pages[1].Points[0].x);
    EXPECT_NEAR(pages.Pages[1].Points[2].x, 740, 8); // bottom right of the right page
    const auto data = RgbFrame(frame);
    KpMultiPageCorners fromData{};
    ASSERT_EQ(KP_DetectMultiPageFromData(data.data(), frame.cols, frame.rows, &fromData, 0), 0);
    EXPECT_EQ(fromData.Count, 2u);
    // A bad frame buffer counts nothing.
    EXPECT_EQ(KP_DetectMultiPageFromData(nullptr, 800, 480, &fromData, 0), KP_ERR_BAD_ARGUMENT);
    // The record still held 2 from the call before, so the failure has to reset it.
    EXPECT_EQ(fromData.Count, 0u);
}

TEST_F(PagecraftLive, MissingCentreLineFallsBackToTheVerticalCentre) {
    const cv::Mat frame(479, 641, CV_8UC3, cv::Scalar(128, 128, 128));
    float top[2] = {-1, -1}, bottom[2] = {-1, -1};
    const int status = KP_DetectMiddleLine(frame, top, bottom);
    ASSERT_NE(status, 0) << "a flat grey frame has no seam";
    // The outputs are filled although the status is an error. For 641 x 479 the centre column is
    // 640 / 2 = 320, and the line runs from row 0 to the last row, 478.
    EXPECT_EQ(top[0], 320.0f);
    EXPECT_EQ(top[1], 0.0f);
    EXPECT_EQ(bottom[0], 320.0f);
    EXPECT_EQ(bottom[1], 478.0f);
}

TEST_F(PagecraftLive, StillFramesNeverReportAPageTurn) {
    const cv::Mat frame = PageOnMat(320, 240);
    EXPECT_EQ(KP_PageTurningDetect_Update(frame), 0) << "before the first start";
    ASSERT_EQ(KP_PageTurningDetect_Init(frame, 0), 0);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(KP_PageTurningDetect_Update(frame), 0);
    const auto data = RgbFrame(frame);
    // Starts again from a raw frame with the other value of the last argument; still frames must
    // give 0 here too.
    ASSERT_EQ(KP_PageTurningDetectFromData_Init(data.data(), frame.cols, frame.rows, 1), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(KP_PageTurningDetectFromData_Update(data.data(), frame.cols, frame.rows), 0);
    // Bad input is told apart from "no turn", which is 0.
    EXPECT_EQ(KP_PageTurningDetectFromData_Update(nullptr, 320, 240), KP_ERR_BAD_ARGUMENT);
}

TEST_F(PagecraftLive, ATurnedPageIsReportedOnce) {
    const cv::Mat before = PageOnMat(480, 360);
    // A deep copy is needed: a plain Mat assignment would share pixels and the drawing below would
    // change the first page too.
    cv::Mat after = before.clone();
    // The next page: other lines of text.
    cv::rectangle(after, {150, 90}, {330, 270}, cv::Scalar(235, 240, 242), cv::FILLED);
    for (int y = 100; y < 260; y += 14)
        cv::line(after, {160, y}, {300 - (y % 40), y}, cv::Scalar(30, 30, 30), 3);
    ASSERT_EQ(KP_PageTurningDetect_Init(before, 0), 0);
    int turns = 0;
    // The comparison adds 1 only for a return of exactly 1, so a negative error code cannot cancel
    // a counted turn.
    for (int i = 0; i < 10; ++i)
        turns += KP_PageTurningDetect_Update(before) == 1;
    for (int i = 0; i < 12; ++i) { // a hand sweeps across while the page turns
        cv::Mat moving = (i < 6 ? before : after).clone();
        // The bar is 160 wide and moves 40 per frame, from x = 0 to x = 440, where the frame edge
        // clips it. The page beneath changes at i = 6, while the bar covers x = 240 to 400.
        cv::rectangle(moving, {i * 40, 60}, {i * 40 + 160, 320}, cv::Scalar(90, 120, 170), cv::FILLED);
        turns += KP_PageTurningDetect_Update(moving) == 1;
    }
    // A long still stretch gives the detector time to settle and would also reveal a second report
    // of the same turn.
    for (int i = 0; i < 60; ++i)
        turns += KP_PageTurningDetect_Update(after) == 1;
    EXPECT_EQ(turns, 1);
}

TEST_F(PagecraftLive, SeamOfAnOpenBookIsFound) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 38, 35));
    cv::rectangle(frame, {40, 40}, {600, 440}, cv::Scalar(232, 236, 238), cv::FILLED);
    // The gutter: a soft dark band at x = 300.
    for (int x = 280; x <= 320; ++x) {
        const double d = std::abs(x - 300) / 20.0;
        // A parabola across the band: 120 at x = 300, 147 at x = 290 and 230 at both ends, where
        // it nearly meets the paper's 232 to 238.
        const auto v = static_cast<uchar>(120 + 110 * d * d);
        cv::line(frame, {x, 40}, {x, 440}, cv::Scalar(v, v, v));
    }
    for (int y = 80; y < 420; y += 18) {
        // The text lines end at 260 and start again at 340, which leaves the gutter band from 280
        // to 320 free of ink.
        cv::line(frame, {70, y}, {260, y}, cv::Scalar(40, 40, 40), 2);
        cv::line(frame, {340, y}, {570, y}, cv::Scalar(40, 40, 40), 2);
    }
    float top[2] = {0, 0}, bottom[2] = {0, 0};
    ASSERT_EQ(KP_DetectMiddleLine(frame, top, bottom), 0);
    EXPECT_NEAR(top[0], 300, 6);
    EXPECT_NEAR(bottom[0], 300, 6);
    EXPECT_LT(top[1], bottom[1]);
}
