// Pen-mark removal: the mask marks every traced point as a disc, the mark's own pixels under it are
// picked out, and the inpainting refills them.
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

TEST(PagecraftPenInpaint, InpaintingOnTheMarkedRegionsGivesTheWholePictureResult) {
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
        const cv::Mat mask = pagecraft::BuildPenMask(page.size(), r.points, r.thickness);
        cv::Mat ours;
        ASSERT_EQ(pagecraft::InpaintMasked(page, mask, ours), 0);
        cv::Mat whole;
        cv::inpaint(page, mask, whole, 2.0, cv::INPAINT_TELEA);
        ASSERT_EQ(ours.size(), whole.size());
        EXPECT_EQ(cv::norm(ours, whole, cv::NORM_INF), 0) << r.points.size() << " points, " << r.thickness;
    }
}

namespace {

// A page of tinted paper with a black print line across it and an ink stroke over both; the brush of
// thickness 8 runs along the stroke.
struct InkedPage {
    cv::Mat page, inked, brush;
    std::vector<cv::Point2f> points;
};

InkedPage MakeInkedPage(const cv::Scalar& paper, const cv::Scalar& ink, int inkWidth) {
    InkedPage p;
    p.page = cv::Mat(80, 160, CV_8UC3, paper);
    cv::line(p.page, {80, 5}, {80, 75}, cv::Scalar(30, 30, 32), 3);
    p.inked = p.page.clone();
    cv::line(p.inked, {20, 40}, {140, 44}, ink, inkWidth, cv::LINE_AA);
    for (int x = 20; x <= 140; x += 3)
        p.points.emplace_back(static_cast<float>(x), 40.0f + 4.0f * (x - 20) / 120.0f);
    p.brush = BuildPenMask(p.page.size(), p.points, 8);
    return p;
}

} // namespace

TEST(PagecraftPenInpaint, OnlyTheMarkUnderTheBrushIsSelected) {
    struct Row {
        const char* name;
        cv::Scalar paper, ink;
        bool printGoes; // a mark of no colour cannot be told from the print it crosses
    };
    const Row rows[] = {
        {"blue pen on white paper", {240, 242, 244}, {190, 70, 30}, false},
        {"red pen on yellowed paper", {170, 215, 230}, {40, 40, 200}, false},
        {"green pen on grey paper", {200, 200, 200}, {60, 150, 40}, false},
        {"black pen on white paper", {240, 242, 244}, {25, 25, 25}, true},
    };
    for (const Row& r : rows) {
        const InkedPage p = MakeInkedPage(r.paper, r.ink, 3);
        const cv::Mat selected = SelectMarkPixels(p.inked, p.brush).mask;
        EXPECT_EQ(cv::countNonZero(selected & (p.brush == 0)), 0) << r.name << ": never past the brush";
        // Every pixel the ink changed is selected.
        cv::Mat changed;
        cv::cvtColor(cv::abs(p.inked - p.page) + cv::abs(p.page - p.inked), changed, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::countNonZero((changed > 8) & (selected == 0)), 0) << r.name;
        // The brushed paper away from the ink is not.
        ASSERT_GT(p.brush.at<uchar>(32, 40), 0);
        EXPECT_EQ(selected.at<uchar>(32, 40), 0) << r.name;
        EXPECT_LT(cv::countNonZero(selected), cv::countNonZero(p.brush) / 2) << r.name;
        // The print under the brush but off the ink stays for a coloured pen.
        ASSERT_GT(p.brush.at<uchar>(32, 80), 0);
        EXPECT_EQ(selected.at<uchar>(32, 80) != 0, r.printGoes) << r.name;
    }
    // A brush over clean paper selects nothing.
    const InkedPage clean = MakeInkedPage({240, 242, 244}, {240, 242, 244}, 3);
    cv::Mat brushOff = clean.brush.clone();
    brushOff.colRange(70, 90).setTo(0);
    EXPECT_EQ(cv::countNonZero(SelectMarkPixels(clean.inked, brushOff).mask), 0);
}

TEST(PagecraftPenInpaint, AColouredStrokeGoesAsPaperAndThePrintBesideItStays) {
    const InkedPage p = MakeInkedPage({225, 232, 238}, {200, 60, 40}, 3);
    cv::Mat out;
    ASSERT_EQ(BuildPenMaskAndInpaint(p.inked, out, p.points, 8), 0);
    // Along the stroke away from the print the page is paper again.
    const cv::Rect left(24, 32, 40, 18), right(95, 34, 40, 18);
    EXPECT_LT(test::MeanAbsDiff(out(left), p.page(left)), 2.0);
    EXPECT_LT(test::MeanAbsDiff(out(right), p.page(right)), 2.0);
    // The print line above and below the stroke is as it was, inside the brush too.
    const cv::Rect above(76, 5, 9, 30), below(76, 52, 9, 23);
    EXPECT_EQ(test::MeanAbsDiff(out(above), p.page(above)), 0.0);
    EXPECT_EQ(test::MeanAbsDiff(out(below), p.page(below)), 0.0);
    // Where the ink lay over the print, the fill is paper: no dark smear drawn into the hole, and no
    // paper lighter than the sheet's.
    for (int y = 40; y <= 44; ++y) {
        const cv::Vec3b c = out.at<cv::Vec3b>(y, 80);
        EXPECT_GT(c[0] + c[1] + c[2], 3 * 200) << "row " << y;
        EXPECT_LE(c[0] + c[1] + c[2], 225 + 232 + 238 + 12) << "row " << y;
    }
}

TEST(PagecraftPenInpaint, ALongStrokeFilledInPiecesIsFilledAsAWhole) {
    // A stroke across a wide page of print, long enough to be filled in several pieces side by side,
    // straight and slanted: the pieces give what one fill of the whole selected mark gives, but for a
    // few levels where the fill's order among equally distant pixels differs.
    cv::Mat page(260, 2000, CV_8UC3, cv::Scalar(228, 236, 240));
    cv::RNG rng(5);
    for (int y = 20; y < 240; y += 22)
        for (int x = 10; x < 1990; x += rng.uniform(8, 20))
            cv::rectangle(page, {x, y}, {x + rng.uniform(1, 3), y + rng.uniform(8, 14)}, cv::Scalar::all(35),
                          cv::FILLED);
    for (const int rise : {0, 120}) {
        cv::Mat inked = page.clone();
        std::vector<cv::Point2f> points;
        for (int x = 30; x <= 1970; x += 10)
            points.emplace_back(static_cast<float>(x), 70.0f + rise * (x - 30) / 1940.0f);
        for (std::size_t k = 1; k < points.size(); ++k)
            cv::line(inked, points[k - 1], points[k], cv::Scalar(170, 60, 30), 5, cv::LINE_AA);
        cv::Mat ours;
        ASSERT_EQ(BuildPenMaskAndInpaint(inked, ours, points, 6), 0);
        const MarkFill fill = SelectMarkPixels(inked, BuildPenMask(inked.size(), points, 6));
        cv::Mat whole;
        cv::inpaint(fill.from, fill.mask, whole, 2.0, cv::INPAINT_TELEA);
        cv::Mat expected = inked.clone();
        whole.copyTo(expected, fill.mask);
        EXPECT_LE(cv::norm(ours, expected, cv::NORM_INF), 4) << "rise " << rise;
        EXPECT_LT(cv::norm(ours, expected, cv::NORM_L1, fill.mask) / (3.0 * cv::countNonZero(fill.mask)), 1.0)
            << "rise " << rise;
        EXPECT_GT(cv::countNonZero(fill.mask), 1940 * 5) << "rise " << rise;
    }
}

TEST(PagecraftPenInpaint, InPlaceRemovalGivesTheCopyingOnesPicture) {
    const InkedPage p = MakeInkedPage({230, 236, 240}, {190, 70, 30}, 3);
    cv::Mat copied;
    ASSERT_EQ(BuildPenMaskAndInpaint(p.inked, copied, p.points, 8), 0);
    cv::Mat inPlace = p.inked.clone();
    ASSERT_EQ(RemovePenMarksInPlace(inPlace, p.points, 8), 0);
    EXPECT_EQ(cv::norm(inPlace, copied, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(inPlace, p.inked, cv::NORM_INF), 50) << "the stroke went";
    // No stroke on the picture changes nothing; a picture of another kind is refused untouched.
    cv::Mat same = p.inked.clone();
    ASSERT_EQ(RemovePenMarksInPlace(same, {{-5000, -5000}}, 8), 0);
    EXPECT_EQ(cv::norm(same, p.inked, cv::NORM_INF), 0);
    cv::Mat grey(20, 20, CV_8UC1, cv::Scalar(90));
    EXPECT_EQ(RemovePenMarksInPlace(grey, {{10, 10}}, 3), -1);
    EXPECT_EQ(cv::countNonZero(grey != 90), 0);
}
