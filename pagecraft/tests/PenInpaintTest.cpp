// Pen-mark removal: the mask marks every traced point as a disc, and the inpainting refills it.
#include "PenInpaint.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <limits>

using namespace pagecraft;

namespace {

// The ring each point used to mark: radius thickness, line width thickness.
cv::Mat RingMask(cv::Size size, cv::Point centre, int thickness) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(mask, centre, thickness, cv::Scalar(255), thickness, cv::LINE_AA);
    return mask;
}

} // namespace

TEST(PagecraftPenInpaint, EveryPointIsMarkedTheLastOneIncluded) {
    const std::vector<cv::Point2f> points = {{10, 10}, {40.4f, 12.6f}, {70, 30}};
    const cv::Mat mask = BuildPenMask({100, 50}, points, 3);
    for (const auto& p : points) {
        const cv::Point c(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)));
        EXPECT_GT(mask.at<uchar>(c), 0) << "centre of " << p;
        EXPECT_GT(mask.at<uchar>(c + cv::Point(3, 0)), 0) << "inside the disc of " << p;
    }
    // Far from every point nothing is marked.
    EXPECT_EQ(mask.at<uchar>(45, 95), 0);
    EXPECT_EQ(mask.at<uchar>(10, 25), 0);
}

TEST(PagecraftPenInpaint, DiscCoversTheRingSoTheMaskOnlyGrows) {
    const cv::Size size(80, 80);
    for (int thickness = 1; thickness <= 12; ++thickness) {
        const cv::Mat disc = BuildPenMask(size, {{40, 40}}, thickness);
        const cv::Mat ring = RingMask(size, {40, 40}, thickness);
        cv::Mat lost = (ring > 0) & (disc == 0);
        EXPECT_EQ(cv::countNonZero(lost), 0) << "thickness " << thickness;
        // A disc of about 1.5 * thickness plus the anti-aliased rim, nothing larger.
        const double radius = 1.5 * thickness;
        EXPECT_LT(cv::countNonZero(disc), CV_PI * (radius + 2.5) * (radius + 2.5))
            << "thickness " << thickness;
        EXPECT_GT(disc.at<uchar>(40, 40), 0) << "the ring's hole is marked too, thickness " << thickness;
    }
}

TEST(PagecraftPenInpaint, ThicknessOneMarksASmallDisc) {
    const cv::Mat mask = BuildPenMask({20, 20}, {{10, 10}}, 1);
    EXPECT_GT(mask.at<uchar>(10, 10), 0);
    EXPECT_GT(mask.at<uchar>(10, 11), 0);
    EXPECT_GT(mask.at<uchar>(11, 11), 0);
    EXPECT_EQ(mask.at<uchar>(10, 14), 0);
    EXPECT_EQ(mask.at<uchar>(14, 10), 0);
    EXPECT_LE(cv::countNonZero(mask), 30);
}

TEST(PagecraftPenInpaint, PointsOutsideOrNotFiniteMarkNothingThere) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const cv::Mat mask = BuildPenMask({30, 30}, {{-50, 5}, {1e30f, 1e30f}, {nan, 3}, {4, inf}, {31, 15}}, 2);
    // Only the point just past the right edge reaches in.
    EXPECT_GT(mask.at<uchar>(15, 29), 0);
    EXPECT_EQ(cv::countNonZero(mask.colRange(0, 25)), 0);
}

TEST(PagecraftPenInpaint, InpaintingRemovesAStrokeAndLeavesTheRestAlone) {
    cv::Mat page(60, 120, CV_8UC3, cv::Scalar(230, 235, 240));
    std::vector<cv::Point2f> points;
    for (int x = 20; x <= 100; x += 2)
        points.emplace_back(static_cast<float>(x), 30.0f);
    cv::Mat inked = page.clone();
    cv::line(inked, {20, 30}, {100, 30}, cv::Scalar(200, 30, 20), 3);
    const cv::Mat before = inked.clone();
    cv::Mat out;
    ASSERT_EQ(BuildPenMaskAndInpaint(inked, out, points, 3), 0);
    EXPECT_EQ(test::MeanAbsDiff(inked, before), 0.0) << "the source is never changed";
    ASSERT_EQ(out.size(), inked.size());
    ASSERT_EQ(out.type(), inked.type());
    // The stroke is gone, the last traced point's end included.
    EXPECT_LT(test::MeanAbsDiff(out(cv::Rect(15, 25, 91, 11)), page(cv::Rect(15, 25, 91, 11))), 3.0);
    EXPECT_LT(cv::norm(out.at<cv::Vec3b>(30, 100), page.at<cv::Vec3b>(30, 100)), 12.0);
    // Outside the marked band nothing changed.
    EXPECT_EQ(test::MeanAbsDiff(out.rowRange(0, 20), inked.rowRange(0, 20)), 0.0);
}

TEST(PagecraftPenInpaint, EmptyListGreySourceAndBadInput) {
    const cv::Mat colour = test::GradientImage(40, 20);
    cv::Mat out;
    ASSERT_EQ(BuildPenMaskAndInpaint(colour, out, {}, 4), 0);
    EXPECT_EQ(test::MeanAbsDiff(out, colour), 0.0);

    cv::Mat grey(20, 40, CV_8UC1, cv::Scalar(200));
    cv::line(grey, {5, 10}, {35, 10}, cv::Scalar(0), 2);
    ASSERT_EQ(BuildPenMaskAndInpaint(grey, out, {{5, 10}, {20, 10}, {35, 10}}, 3), 0);
    EXPECT_EQ(out.type(), CV_8UC1);
    EXPECT_GT(out.at<uchar>(10, 20), 150);
    EXPECT_GT(out.at<uchar>(10, 35), 150) << "the last point is refilled too";

    EXPECT_EQ(BuildPenMaskAndInpaint(cv::Mat(), out, {{1, 1}}, 3), -1);
    EXPECT_EQ(BuildPenMaskAndInpaint(colour, out, {{1, 1}}, 0), -1);
    // Four channels are not a page picture; the inpainting refuses and the failure stays inside.
    EXPECT_EQ(BuildPenMaskAndInpaint(cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(9)), out, {{5, 5}}, 2), -1);
}

TEST(PagecraftPenInpaint, WorkingOnTheMarkedRegionGivesTheWholePictureResult) {
    // A textured page with strokes in the middle and at a corner: the result equals Telea over the
    // whole picture.
    cv::Mat page(300, 400, CV_8UC3);
    cv::randu(page, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(page, page, cv::Size(), 3.0);
    struct Row {
        std::vector<cv::Point2f> points;
        int thickness;
    };
    const Row rows[] = {
        {{{120, 100}, {160, 110}, {200, 130}}, 6},
        {{{1, 1}, {3, 2}}, 4},
        {{{398, 299}}, 9},
        {{{50, 250}, {350, 40}}, 2},
        // Marks far apart are filled as groups of their own; marks whose margins touch as one.
        {{{20, 20}, {380, 280}, {200, 150}, {380, 20}}, 5},
        {{{100, 200}, {118, 200}, {130, 212}}, 3},
        {{{60, 60}, {60, 100}, {300, 200}, {330, 200}}, 8},
    };
    for (const Row& r : rows) {
        cv::Mat ours;
        ASSERT_EQ(pagecraft::BuildPenMaskAndInpaint(page, ours, r.points, r.thickness), 0);
        cv::Mat whole;
        cv::inpaint(page, pagecraft::BuildPenMask(page.size(), r.points, r.thickness), whole, 2.0,
                    cv::INPAINT_TELEA);
        ASSERT_EQ(ours.size(), whole.size());
        EXPECT_EQ(cv::norm(ours, whole, cv::NORM_INF), 0) << r.points.size() << " points, " << r.thickness;
    }
}
