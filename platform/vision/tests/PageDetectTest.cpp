// Page finding and cutting on pages put onto a dark mat through known homographies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "Fixtures.h"
#include "ImageUtil.h"
#include "PageGeometry.h"
#include "vision/Mocv.h"

namespace {

using mocv::PageQuad;

// Tests page finding and cutting against pages warped onto a dark mat, where the corners are known
// because the test chose them. Detection writes the corners it finds into the parameter object,
// and the cutting step reads them from there, so the cut tests either detect first or put a quad
// in by hand. Other tests feed bare mats, shapes that are not pages and unusable pictures, and the
// last compares the grey conversion helpers byte by byte with OpenCV.
struct QuadCase {
    const char* name;
    PageQuad quad; // TL, BL, TR, BR in a 1536 x 1152 frame
};

const QuadCase kQuads[] = {
    {"upright", {{{300, 150}, {300, 1000}, {1250, 150}, {1250, 1000}}}},
    {"tilted", {{{340, 120}, {260, 960}, {1180, 190}, {1120, 1040}}}},
    {"perspective", {{{420, 160}, {250, 1050}, {1100, 170}, {1300, 1040}}}},
    {"small", {{{600, 400}, {600, 760}, {900, 400}, {900, 760}}}},
};

// Quads are not in outline order: index 3 is the corner opposite index 0. Tolerances scale with
// this length.
double diag(const PageQuad& q) {
    return cv::norm(q[3] - q[0]);
}

} // namespace

class PageDetectCase : public ::testing::TestWithParam<QuadCase> {};

TEST_P(PageDetectCase, FindsCornersOfOnePage) {
    const auto& c = GetParam();
    const cv::Mat frame = fixtures::on_mat(fixtures::text_page(850, 1100, 3), {1536, 1152}, c.quad, 5);
    mocv::_CutParams p;
    mocv::page_keypoints_detect(frame, p);
    ASSERT_EQ(p.quads.size(), 1u);
    // The allowance follows the page size: about 5.1 pixels for the upright page (diagonal 1275)
    // and 1.9 for the small one (469).
    EXPECT_LT(fixtures::quad_error(p.quads[0], c.quad), 0.004 * diag(c.quad)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Frames, PageDetectCase, ::testing::ValuesIn(kQuads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageDetect, EmptyMatAndUniformPictureGiveNoPage) {
    cv::Mat mat(1152, 1536, CV_8UC3, cv::Scalar(35, 32, 30));
    cv::Mat noise(mat.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    mat += noise;
    mocv::_CutParams p;
    // A leftover entry shows that detection clears the list when it finds nothing.
    p.quads.push_back({});
    mocv::page_keypoints_detect(mat, p);
    EXPECT_TRUE(p.quads.empty());
    mocv::page_keypoints_detect(cv::Mat(600, 800, CV_8UC3, cv::Scalar::all(230)), p);
    EXPECT_TRUE(p.quads.empty());
}

namespace {
// Two text pages on the mat, drawn onto the quads given.
cv::Mat two_pages(const PageQuad& a, const PageQuad& b) {
    cv::Mat frame = fixtures::on_mat(fixtures::text_page(500, 700, 1), {1536, 1152}, a, 2);
    // Listed in the PageQuad order, because getPerspectiveTransform pairs the points by index.
    const std::vector<cv::Point2f> from{{0, 0}, {0, 700}, {500, 0}, {500, 700}};
    const cv::Mat H = cv::getPerspectiveTransform(from, std::vector<cv::Point2f>(b.begin(), b.end()));
    // BORDER_TRANSPARENT leaves pixels outside the second quad as they are, so the mat and the
    // first page stay.
    cv::warpPerspective(fixtures::text_page(500, 700, 9), frame, H, frame.size(), cv::INTER_LINEAR,
                        cv::BORDER_TRANSPARENT);
    return frame;
}
} // namespace

TEST(PageDetect, MultiModeReturnsEveryPageLeftToRight) {
    const PageQuad right{{{900, 200}, {900, 900}, {1400, 200}, {1400, 900}}};
    const PageQuad left{{{150, 250}, {120, 950}, {650, 230}, {640, 960}}};
    // The right page is drawn first, so the left-to-right result cannot come from drawing order.
    const cv::Mat frame = two_pages(right, left);
    mocv::_CutParams p;
    p.bMultiPage = 1;
    mocv::page_keypoints_detect(frame, p);
    ASSERT_EQ(p.quads.size(), 2u);
    EXPECT_LT(fixtures::quad_error(p.quads[0], left), 4.0);
    EXPECT_LT(fixtures::quad_error(p.quads[1], right), 4.0);
    p.bMultiPage = 0;
    mocv::page_keypoints_detect(frame, p);
    ASSERT_EQ(p.quads.size(), 1u);
    EXPECT_LT(fixtures::quad_error(p.quads[0], left), 4.0); // the larger page
}

// Two sheets laid side by side with their bottoms in line share one border line: they stay two pages
// in multi mode (light pieces are one page only where they continue each other along two sides).
TEST(PageDetect, SheetsInLineStayTwoPages) {
    const PageQuad left{{{150, 300}, {150, 950}, {650, 300}, {650, 950}}};
    const PageQuad right{{{800, 150}, {800, 950}, {1350, 150}, {1350, 950}}};
    mocv::_CutParams p;
    p.bMultiPage = 1;
    mocv::page_keypoints_detect(two_pages(left, right), p);
    ASSERT_EQ(p.quads.size(), 2u);
    EXPECT_LT(fixtures::quad_error(p.quads[0], left), 4.0);
    EXPECT_LT(fixtures::quad_error(p.quads[1], right), 4.0);
}

// Light things on the mat that are not pages: a hand with spread fingers, a round plate.
TEST(PageDetect, RaggedAndRoundShapesAreNoPage) {
    struct Shape {
        const char* name;
        std::function<void(cv::Mat&)> draw;
    };
    const cv::Scalar light(200, 205, 210);
    const Shape shapes[] = {
        {"hand",
         [&](cv::Mat& m) {
             cv::ellipse(m, {760, 700}, {190, 230}, 0, 0, 360, light, cv::FILLED, cv::LINE_AA);
             // Four separate fingers centred at x = 580, 700, 820 and 940, tilted from -12 to 12
             // degrees, leave notches of mat between them.
             for (int f = 0; f < 4; ++f)
                 cv::ellipse(m, {580 + 120 * f, 360}, {38, 170}, -12 + 8 * f, 0, 360, light, cv::FILLED,
                             cv::LINE_AA);
             cv::ellipse(m, {1010, 620}, {160, 40}, -30, 0, 360, light, cv::FILLED, cv::LINE_AA);
         }},
        {"plate",
         [&](cv::Mat& m) {
             // At about 407000 square pixels the disc is as large as a page, so its size alone
             // cannot rule it out.
             cv::circle(m, {768, 576}, 360, light, cv::FILLED, cv::LINE_AA);
         }},
    };
    for (const auto& s : shapes) {
        cv::Mat frame(1152, 1536, CV_8UC3, cv::Scalar(35, 32, 30));
        s.draw(frame);
        cv::Mat noise(frame.size(), CV_8UC3);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(4));
        frame += noise;
        for (const uint8_t multi : {0, 1}) {
            mocv::_CutParams p;
            p.bMultiPage = multi;
            mocv::page_keypoints_detect(frame, p);
            EXPECT_TRUE(p.quads.empty()) << s.name << " multi " << int(multi);
        }
    }
}

namespace {

// A page whose lower part is a photograph as dark as the mat, printed to its bottom edge and, without
// `margins`, to both of its sides. Lighter parts of the picture (a lit figure, a lamp) run from the
// text above it down to the page's bottom edge, or reach that edge on their own. w x h, upright.
cv::Mat dark_lower_half_page(int w, int h, bool margins) {
    cv::Mat page = fixtures::text_page(w, h, 11);
    const int x0 = margins ? w * 8 / 100 : 0, x1 = margins ? w - w * 8 / 100 : w;
    const cv::Rect picture(x0, h / 2, x1 - x0, h - h / 2);
    page(picture).setTo(cv::Scalar(33, 31, 29));
    cv::Mat shade(page.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    cv::ellipse(shade, {w / 4, h * 74 / 100}, {w / 10, h * 25 / 100}, 0, 0, 360, cv::Scalar::all(160),
                cv::FILLED);
    cv::ellipse(shade, {w * 3 / 4, h * 9 / 10}, {w / 8, h / 14}, 0, 0, 360, cv::Scalar::all(130), cv::FILLED);
    cv::GaussianBlur(shade, shade, cv::Size(), 6);
    cv::Mat grain(page.size(), CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(3));
    page(picture) += shade(picture) + grain(picture);
    return page;
}

// A frame's quad for a page of that size turned by k quarter turns clockwise, a little skewed.
PageQuad turned_quad(int k) {
    if (k % 2 == 0)
        return {{{520, 150}, {505, 1010}, {1150, 165}, {1140, 1025}}};
    return {{{330, 250}, {318, 892}, {1212, 236}, {1208, 880}}};
}

} // namespace

// A page under a dark photograph to its edge, at all four quarter turns. Where the photograph leaves
// margins, every corner shows and the page is cut at them. Where it covers the page's whole lower end
// the bottom corners lie in print as dark as the mat: the page is still found, by its light end's
// corners and its sides, down to where its light parts end.
TEST(PageDetect, DarkPictureToTheEdgeStillFindsThePage) {
    for (const bool margins : {true, false})
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(margins ? "margins" : "to three edges") + ", quarter turns " +
                         std::to_string(k));
            const PageQuad truth = turned_quad(k);
            const cv::Mat frame = fixtures::on_mat(
                fixtures::turn_cw(dark_lower_half_page(620, 860, margins), k), {1536, 1152}, truth, 7);
            mocv::_CutParams p;
            cv::Mat cut;
            mocv::single_cut_pipeline(frame, cut, p);
            ASSERT_EQ(p.quads.size(), 1u) << "no page";
            EXPECT_FALSE(cut.empty());
            mocv::_CutParams live;
            mocv::page_keypoints_detect(frame, live);
            ASSERT_EQ(live.quads.size(), 1u) << "no page in the live view";
            if (margins) {
                EXPECT_LT(fixtures::quad_error(p.quads[0], truth), 0.003 * diag(truth));
                EXPECT_LT(fixtures::quad_error(live.quads[0], truth), 0.006 * diag(truth));
                continue;
            }
            // The light end's corners, the page's top ones, wherever the turn put them (TL, BL, TR, BR).
            const int lightEnd[4][2] = {{0, 2}, {2, 3}, {1, 3}, {0, 1}};
            for (const int t : lightEnd[k]) {
                double nearest = 1e9;
                for (const auto& c : p.quads[0])
                    nearest = std::min(nearest, double(cv::norm(c - truth[size_t(t)])));
                EXPECT_LT(nearest, 0.003 * diag(truth)) << "corner " << t;
            }
            // The page's sides are followed down to the lighter parts at its bottom edge.
            auto area = [](const PageQuad& q) {
                return std::abs(cv::contourArea(std::vector<cv::Point2f>{q[0], q[2], q[3], q[1]}));
            };
            EXPECT_GT(area(p.quads[0]), 0.9 * area(truth));
            EXPECT_LT(area(p.quads[0]), 1.02 * area(truth));
        }
}

// Catches the exception rather than using EXPECT_THROW, since the code has to tell the two
// refusals apart.
TEST(PageDetect, RefusesEmptyAndFloatPictures) {
    mocv::_CutParams p;
    try {
        mocv::page_keypoints_detect(cv::Mat(), p);
        FAIL();
    } catch (const mocv::MOCV_Exception& e) {
        EXPECT_EQ(e.code, mocv::MOCV_ERR_EMPTY_IMAGE);
    }
    try {
        mocv::page_keypoints_detect(cv::Mat(10, 10, CV_32FC3), p);
        FAIL();
    } catch (const mocv::MOCV_Exception& e) {
        EXPECT_EQ(e.code, mocv::MOCV_ERR_BAD_PIXEL_TYPE);
    }
}

namespace {
// A capture at 2304 x 1728 with a page whose content is known.
struct Capture {
    cv::Mat page, capture;
    PageQuad quad;
};
Capture make_capture() {
    Capture c;
    c.page = fixtures::text_page(1400, 1800, 11);
    c.quad = {{{500, 120}, {440, 1600}, {1640, 160}, {1700, 1580}}};
    c.capture = fixtures::on_mat(c.page, {2304, 1728}, c.quad, 4);
    return c;
}
} // namespace

TEST(PageCut, SingleCutRectifiesThePage) {
    const Capture c = make_capture();
    mocv::_CutParams p;
    cv::Mat dst;
    mocv::single_cut_pipeline(c.capture, dst, p);
    ASSERT_EQ(p.quads.size(), 1u);
    EXPECT_LT(fixtures::quad_error(p.quads[0], c.quad), 0.002 * diag(c.quad));
    ASSERT_FALSE(dst.empty());
    // The cut shows the page: compare with the page brought to the cut's size.
    cv::Mat ref;
    cv::resize(c.page, ref, dst.size(), 0, 0, cv::INTER_AREA);
    cv::Mat a, b;
    cv::cvtColor(dst, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(ref, b, cv::COLOR_BGR2GRAY);
    // Blurring evens out small shifts and resampling differences, which would otherwise weigh
    // heavily at the sharp edges of print.
    cv::GaussianBlur(a, a, cv::Size(9, 9), 0);
    cv::GaussianBlur(b, b, cv::Size(9, 9), 0);
    // OpenCV evaluates cv::abs of a difference as absdiff, so both terms are the full difference
    // and the limit of 12 means about 6 grey levels on average.
    EXPECT_LT(cv::mean(cv::abs(a - b) + cv::abs(b - a))[0], 12.0);
    // Sized by the longer of each pair of opposite sides.
    EXPECT_NEAR(dst.cols, std::max(cv::norm(c.quad[2] - c.quad[0]), cv::norm(c.quad[3] - c.quad[1])), 3);
    // The sides measure 1141 above, 1260 below, 1481 left and 1421 right, so the cut is about 1260
    // by 1481.
    EXPECT_NEAR(dst.rows, std::max(cv::norm(c.quad[1] - c.quad[0]), cv::norm(c.quad[3] - c.quad[2])), 3);
}

TEST(PageCut, HalfCopyIsThePageHalvedAndAbsentWhereTheCutChangesThePage) {
    const Capture c = make_capture();
    mocv::_CutParams p;
    cv::Mat page, half, plain;
    mocv::single_cut_pipeline(c.capture, page, p, &half);
    ASSERT_FALSE(page.empty());
    // The same page as without the copy, and the copy is that page's 2x2 means.
    mocv::_CutParams again;
    mocv::single_cut_pipeline(c.capture, plain, again);
    EXPECT_EQ(cv::norm(page, plain, cv::NORM_INF), 0);
    cv::Mat expected;
    // An odd last column or row has no partner and is left out: 1261 columns would give 630 pairs.
    // At exactly half size INTER_AREA is the 2x2 mean.
    cv::resize(page(cv::Rect(0, 0, page.cols / 2 * 2, page.rows / 2 * 2)), expected,
               cv::Size(page.cols / 2, page.rows / 2), 0, 0, cv::INTER_AREA);
    ASSERT_EQ(half.size(), expected.size());
    EXPECT_EQ(cv::norm(half, expected, cv::NORM_INF), 0);
    // Corner whitening changes the page after the warp, and no page gives no copy.
    mocv::_CutParams whiten;
    whiten.nCutMode = 6;
    // half still holds the earlier copy here, so finding it empty shows the call cleared it.
    mocv::single_cut_pipeline(c.capture, page, whiten, &half);
    EXPECT_FALSE(page.empty());
    EXPECT_TRUE(half.empty());
    mocv::_CutParams none;
    half = expected.clone();
    mocv::single_cut_pipeline(cv::Mat(800, 1000, CV_8UC3, cv::Scalar::all(30)), page, none, &half);
    EXPECT_TRUE(half.empty());
}

TEST(PageCut, NoPageLeavesQuadsAndDestinationEmpty) {
    mocv::_CutParams p;
    // The leftover quad and the 5 x 5 destination must both be emptied by the call.
    p.quads.push_back({});
    cv::Mat dst(5, 5, CV_8UC3);
    mocv::single_cut_pipeline(cv::Mat(800, 1000, CV_8UC3, cv::Scalar::all(30)), dst, p);
    EXPECT_TRUE(p.quads.empty());
    EXPECT_TRUE(dst.empty());
}

TEST(PageCut, ExtensionsGrowAndShrinkTheCut) {
    const Capture c = make_capture();
    mocv::_CutParams p;
    cv::Mat base, in, out;
    mocv::single_cut_pipeline(c.capture, base, p);
    p.nExW = -20;
    p.nExH = -10;
    // Cuts with the corners that single_cut_pipeline left in p. An extension applies at both ends,
    // so -20 takes 40 columns off and -10 takes 20 rows.
    mocv::cut_page_by_keypoints(c.capture, in, p);
    EXPECT_EQ(in.cols, base.cols - 40);
    EXPECT_EQ(in.rows, base.rows - 20);
    p.nExW = 30;
    p.nExH = 30;
    mocv::cut_page_by_keypoints(c.capture, out, p);
    EXPECT_EQ(out.cols, base.cols + 60);
    // An outward cut shows mat in its margin; cut mode 6 turns it into paper.
    cv::Mat g;
    cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
    // The margin is 30 columns wide, so a strip of 20 at half height sees mat only.
    EXPECT_LT(cv::mean(g(cv::Rect(0, out.rows / 2, 20, 50)))[0], 80);
    p.nCutMode = 6;
    mocv::cut_page_by_keypoints(c.capture, out, p);
    cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::mean(g(cv::Rect(0, out.rows / 2, 20, 50)))[0], 200);
    // Taking 5000 columns off either side leaves no width for a page about 1260 wide.
    p.nExW = -5000;
    EXPECT_THROW(mocv::cut_page_by_keypoints(c.capture, out, p), mocv::MOCV_Exception);
}

TEST(PageCut, CutModeSixWhitensATornCorner) {
    Capture c = make_capture();
    // Tear the top-left corner: the mat shows through a triangle inside the page quad.
    std::vector<cv::Point> tri{{500, 120}, {700, 128}, {494, 320}};
    cv::fillConvexPoly(c.capture, tri, cv::Scalar(35, 32, 30));
    mocv::_CutParams p;
    p.quads.push_back(c.quad);
    cv::Mat plain, white;
    mocv::cut_page_by_keypoints(c.capture, plain, p);
    p.nCutMode = 6;
    mocv::cut_page_by_keypoints(c.capture, white, p);
    cv::Mat gp, gw;
    cv::cvtColor(plain, gp, cv::COLOR_BGR2GRAY);
    cv::cvtColor(white, gw, cv::COLOR_BGR2GRAY);
    // Small enough to lie wholly within the torn triangle, whose legs are about 200 pixels, and
    // set in by 2 to avoid the blended border.
    const cv::Rect corner(2, 2, 40, 40);
    EXPECT_LT(cv::mean(gp(corner))[0], 100);
    EXPECT_GT(cv::mean(gw(corner))[0], 200);
    // The page body is untouched.
    const cv::Rect body(gp.cols / 3, gp.rows / 3, gp.cols / 3, gp.rows / 3);
    EXPECT_EQ(cv::norm(gp(body), gw(body), cv::NORM_INF), 0);
}

TEST(PageCut, ByKeypointsNeedsCorners) {
    mocv::_CutParams p;
    cv::Mat dst;
    EXPECT_THROW(mocv::cut_page_by_keypoints(cv::Mat(100, 100, CV_8UC3), dst, p), mocv::MOCV_Exception);
    // A quad is present this time, but four equal points span no area.
    p.quads.push_back({{{10, 10}, {10, 10}, {10, 10}, {10, 10}}});
    EXPECT_THROW(mocv::cut_page_by_keypoints(cv::Mat(100, 100, CV_8UC3), dst, p), mocv::MOCV_Exception);
}

// Every colour there is, as 4096 rows of 4096 pixels (and a view of odd width with a row step of its
// own), comes out of grey_picture as cvtColor's grey, on the 256-bit and the portable rows.
TEST(PageGeometry, GreyPictureIsCvtColorsGreyOfEveryColour) {
    cv::Mat all(4096, 4096, CV_8UC3);
    for (int y = 0; y < all.rows; ++y) {
        auto* p = all.ptr<cv::Vec3b>(y);
        for (int x = 0; x < all.cols; ++x) {
            const int c = y * all.cols + x;
            p[x] = cv::Vec3b(uchar(c & 255), uchar((c >> 8) & 255), uchar(c >> 16));
        }
    }
    for (const cv::Mat& picture : {all, all(cv::Rect(3, 5, 1001, 77))}) {
        cv::Mat reference;
        cv::cvtColor(picture, reference, cv::COLOR_BGR2GRAY);
        for (const bool wide : {true, false}) {
            mocv::detail::set_wide_rows_enabled(wide);
            const cv::Mat grey = mocv::detail::grey_picture(picture);
            ASSERT_EQ(grey.size(), picture.size());
            ASSERT_EQ(grey.type(), CV_8U);
            EXPECT_EQ(cv::countNonZero(grey != reference), 0)
                << picture.cols << " x " << picture.rows << (wide ? ", 256-bit" : ", portable");
        }
    }
    mocv::detail::set_wide_rows_enabled(true);
    EXPECT_TRUE(mocv::detail::grey_picture(cv::Mat(0, 0, CV_8UC3)).empty());
}

TEST(PageGeometry, GreyRowsAndReducedCopiesAreCvtColorsBytes) {
    cv::Mat noise(37, 1001, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::Mat reference;
    cv::cvtColor(noise, reference, cv::COLOR_BGR2GRAY);
    for (const bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        // Lengths with and without a tail after the 16-pixel steps.
        for (const int n : {1001, 992, 48, 33, 32, 31, 17, 16, 15, 1}) {
            std::vector<uchar> grey(static_cast<size_t>(n));
            for (int y = 0; y < noise.rows; ++y) {
                mocv::detail::grey_row(noise.ptr<uchar>(y), grey.data(), n);
                ASSERT_TRUE(std::equal(grey.begin(), grey.end(), reference.ptr<uchar>(y)))
                    << "row " << y << ", " << n << " pixels" << (wide ? ", 256-bit" : ", portable");
            }
        }
        // Block means of cvtColor's grey: of every row, and of the middle row of each block.
        for (const int factor : {1, 2, 3, 4, 5, 6}) {
            const cv::Mat all = mocv::detail::grey_reduced(noise, factor);
            const cv::Mat middle = mocv::detail::grey_reduced_middle_rows(noise, factor);
            ASSERT_EQ(all.size(), cv::Size(noise.cols / factor, noise.rows / factor));
            ASSERT_EQ(middle.size(), all.size());
            for (int y = 0; y < all.rows; ++y)
                for (int x = 0; x < all.cols; ++x) {
                    int sum = 0, mid = 0;
                    for (int i = 0; i < factor; ++i)
                        for (int k = 0; k < factor; ++k) {
                            sum += reference.at<uchar>(y * factor + i, x * factor + k);
                            if (i == factor / 2)
                                mid += reference.at<uchar>(y * factor + i, x * factor + k);
                        }
                    ASSERT_EQ(all.at<uchar>(y, x),
                              cv::saturate_cast<uchar>(float(sum) * (1.f / float(factor * factor))));
                    ASSERT_EQ(middle.at<uchar>(y, x),
                              cv::saturate_cast<uchar>(float(mid) * (1.f / float(factor))));
                }
        }
    }
    mocv::detail::set_wide_rows_enabled(true);
}

TEST(PageGeometry, MiddleValueIsTheElementNthElementPlacesInTheMiddle) {
    cv::RNG rng(51);
    const auto uniform = [&](int n, float lo, float hi) {
        std::vector<float> v(static_cast<size_t>(n));
        for (float& x : v)
            x = rng.uniform(lo, hi);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<float> values;
    };
    std::vector<Case> cases = {
        {"one value", {412.5f}},
        {"two values", {3.f, 2.f}},
        {"three values", {700.25f, 699.75f, 700.f}},
        {"all equal", std::vector<float>(140, 695.f)},
        {"sums of three greys", uniform(141, 0.f, 765.f)},
        {"within one whole number", uniform(140, 700.f, 701.f)},
        {"within one unit of 16", uniform(139, 704.f, 720.f)},
        {"either side of a unit's edge", uniform(140, 15.5f, 16.5f)},
        {"beyond the made-for range", uniform(121, -300.f, 3000.f)},
        {"dark mat and light paper", {}},
        {"ties at whole numbers", {}},
    };
    for (int i = 0; i < 140; ++i)
        cases[9].values.push_back(i % 3 == 0 ? rng.uniform(100.f, 140.f) : rng.uniform(640.f, 720.f));
    for (int i = 0; i < 131; ++i)
        cases[10].values.push_back(float(rng.uniform(40, 48)) + (i % 4 == 0 ? 0.5f : 0.f));
    cases.push_back({"more values than held on the stack", uniform(700, 0.f, 765.f)});
    for (const bool wide : {true, false})
    for (const Case& c : cases) {
        mocv::detail::set_wide_rows_enabled(wide);
        std::vector<float> expected = c.values;
        std::nth_element(expected.begin(), expected.begin() + long(expected.size() / 2), expected.end());
        // Without a guess, and searched from guesses below, inside and above the values.
        for (const int guess : {-1, 0, 15, 16, 44, 120, 640, 700, 701, 712, 1022, 5000}) {
            std::vector<float> v = c.values;
            EXPECT_EQ(mocv::detail::middle_value(v.data(), int(v.size()), guess), expected[expected.size() / 2])
                << c.name << ", guess " << guess << (wide ? ", wide rows" : ", plain rows");
        }
    }
    mocv::detail::set_wide_rows_enabled(true);
}

namespace {

// The stack profile by its definition: each column's samples gathered in full and sorted.
std::vector<float> plain_stack_profile(const cv::Mat& bgr, cv::Rect area, bool across, cv::Vec2d line, int y0,
                                       int y1, int dir, int reachIn) {
    area &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    const int rows = across ? area.width : area.height, cols = across ? area.height : area.width;
    const auto grey = [&](int y, int x) {
        const cv::Vec3b p = across ? bgr.at<cv::Vec3b>(area.y + x, area.x + y) : bgr.at<cv::Vec3b>(area.y + y, area.x + x);
        return float(p[0]) + float(p[1]) + float(p[2]);
    };
    const int step = std::max(1, (y1 - y0) / 120);
    std::vector<float> out;
    for (int k = -6; k <= reachIn; ++k) {
        std::vector<float> samples;
        for (int y = y0; y <= y1; y += step) {
            if (y < 0 || y >= rows)
                continue;
            const double x = line[0] + line[1] * y + dir * k;
            const int c = int(std::floor(x));
            if (c < 0 || c + 1 >= cols)
                continue;
            const float f = float(x - c);
            samples.push_back((1 - f) * grey(y, c) + f * grey(y, c + 1));
        }
        std::sort(samples.begin(), samples.end());
        out.push_back(samples.empty() ? std::numeric_limits<float>::quiet_NaN() : samples[samples.size() / 2]);
    }
    return out;
}

} // namespace

TEST(PageGeometry, StackProfileIsTheMedianOfEachColumnsSamples) {
    // A mat with a stack of sheet edges beside a page, in noise: every column has its own spread.
    cv::Mat bgr(420, 560, CV_8UC3, cv::Scalar(40, 45, 50));
    for (int x = 200; x < bgr.cols; ++x)
        bgr.colRange(x, x + 1) = x < 260 ? cv::Scalar::all(x % 7 < 2 ? 120 : 200) : cv::Scalar(225, 230, 235);
    cv::Mat noise(bgr.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(9));
    bgr += noise;
    struct Case {
        const char* name;
        cv::Rect area;
        bool across;
        cv::Vec2d line;
        int y0, y1, dir, reachIn;
    };
    const Case cases[] = {
        {"upright, paper to the right", {0, 0, 560, 420}, false, {199.37, 0.0213}, 40, 380, 1, 90},
        {"upright, paper to the left", {0, 0, 560, 420}, false, {330.6, -0.047}, 10, 400, -1, 120},
        {"rows sampled one by one", {0, 0, 560, 420}, false, {201.5, 0.31}, 100, 160, 1, 60},
        {"line through whole columns", {0, 0, 560, 420}, false, {205.0, 0.0}, 0, 419, 1, 40},
        {"rows beyond the picture", {0, 0, 560, 420}, false, {180.25, 0.1}, -50, 500, 1, 100},
        {"columns leaving the picture", {0, 0, 560, 420}, false, {520.8, 0.12}, 0, 300, 1, 200},
        {"columns before the picture", {0, 0, 560, 420}, false, {30.2, -0.09}, 0, 400, -1, 80},
        {"an area inside the picture", {37, 21, 400, 350}, false, {170.1, 0.05}, 20, 330, 1, 100},
        {"an area reaching out of it", {300, 100, 400, 400}, false, {-60.4, 0.2}, 0, 310, 1, 150},
        {"across, paper below", {0, 0, 560, 420}, true, {150.7, 0.013}, 0, 550, 1, 120},
        {"across, paper above", {100, 30, 380, 390}, true, {250.9, -0.11}, 12, 370, -1, 140},
        {"across, beyond the area", {200, 0, 360, 420}, true, {380.5, 0.4}, -20, 400, 1, 90},
        // Places within rounding of a whole column, and places crossing a power of two (where a double
        // loses its last bit) on the way in or out.
        {"places next to whole columns", {0, 0, 560, 420}, false, {249.99999999999997, 0.0}, 0, 400, 1, 100},
        {"places next to whole columns, paper to the left", {0, 0, 560, 420}, false,
         {300.00000000000006, 0.0}, 0, 400, -1, 100},
        {"whole places every fourth row", {0, 0, 560, 420}, false, {180.0, 0.25}, 0, 419, 1, 100},
        {"crossing 256 inwards", {0, 0, 560, 420}, false, {255.99999999999997, 1e-15}, 0, 400, -1, 60},
        {"crossing 512 outwards", {0, 0, 560, 420}, false, {508.00000000000011, -1e-15}, 0, 400, 1, 30},
        {"across, next to whole rows", {0, 0, 560, 420}, true, {199.99999999999997, 0.0}, 0, 550, -1, 150},
    };
    for (const bool wide : {true, false})
    for (const Case& c : cases) {
        mocv::detail::set_wide_rows_enabled(wide);
        const std::vector<float> fast =
            mocv::detail::stack_profile(bgr, c.area, c.across, c.line, c.y0, c.y1, c.dir, c.reachIn);
        const std::vector<float> plain =
            plain_stack_profile(bgr, c.area, c.across, c.line, c.y0, c.y1, c.dir, c.reachIn);
        ASSERT_EQ(fast.size(), plain.size()) << c.name;
        int known = 0;
        for (size_t i = 0; i < fast.size(); ++i) {
            if (std::isnan(plain[i])) {
                EXPECT_TRUE(std::isnan(fast[i])) << c.name << ", column " << i;
                continue;
            }
            ++known;
            EXPECT_EQ(fast[i], plain[i]) << c.name << (wide ? ", wide rows" : ", plain rows") << ", column " << i;
        }
        EXPECT_GT(known, 20) << c.name;
    }
    mocv::detail::set_wide_rows_enabled(true);
}

TEST(PageGeometry, AreaReducedIsTheBytesOfOpenCvsAreaResize) {
    for (const bool wide : {true, false}) {
        mocv::detail::set_wide_rows_enabled(wide);
        // Whole multiples of the factor, rows shorter and longer than a 16-pixel step; values made to
        // land on halves (rounded to even) as well as everywhere else.
        struct Case {
            int factor, cols, rows;
            bool halves;
        };
        for (const Case c : {Case{3, 1152, 864, false}, Case{4, 1536, 1152, false}, Case{4, 1536, 1152, true},
                             Case{4, 36, 8, false}, Case{5, 1005, 40, true}, Case{6, 96, 66, false},
                             Case{8, 1024, 64, true}}) {
            cv::Mat grey(c.rows, c.cols, CV_8U);
            cv::randu(grey, 0, 256);
            if (c.halves)
                grey.setTo(cv::Scalar(0), grey > 127), grey.setTo(cv::Scalar(8), grey != 0);
            cv::Mat expected;
            cv::resize(grey, expected, cv::Size(c.cols / c.factor, c.rows / c.factor), 0, 0, cv::INTER_AREA);
            const cv::Mat reduced = mocv::detail::area_reduced(grey, c.factor);
            ASSERT_EQ(reduced.size(), expected.size());
            EXPECT_EQ(cv::countNonZero(reduced != expected), 0)
                << "factor " << c.factor << ", " << c.cols << " x " << c.rows << (wide ? ", 256-bit" : ", portable");
        }
    }
    mocv::detail::set_wide_rows_enabled(true);
}

namespace {

// A light page on a dark mat in noise, its sides refined from a quad a few pixels off them: every probe
// reads the picture between pixels, where rounding shows. The search radii give profiles shorter and
// longer than one wide step, and one longer than the wide path takes.
void ExpectRefinementTheSameOnWideAndPlainRows(int type) {
    const bool colour = type == CV_8UC3;
    cv::Mat picture(700, 900, type, colour ? cv::Scalar(40, 45, 50) : cv::Scalar(45));
    const std::vector<cv::Point> page{{120, 60}, {780, 85}, {770, 640}, {105, 625}};
    cv::fillConvexPoly(picture, page, colour ? cv::Scalar(215, 225, 235) : cv::Scalar(225), cv::LINE_AA);
    cv::Mat noise(picture.size(), type);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
    picture += noise;
    struct Case {
        const char* name;
        PageQuad start; // top left, bottom left, top right, bottom right
        float radius;
    };
    const Case cases[] = {
        {"a few pixels off", {{{116.3f, 57.2f}, {108.9f, 629.4f}, {783.1f, 88.7f}, {766.2f, 636.5f}}}, 10.5f},
        {"far off, wide search", {{{131.7f, 70.4f}, {94.2f, 612.8f}, {768.5f, 96.3f}, {781.9f, 651.1f}}}, 20.5f},
        {"narrow search", {{{121.4f, 61.2f}, {105.7f, 624.1f}, {779.2f, 85.6f}, {770.4f, 639.3f}}}, 3.f},
        {"search past the wide path", {{{118.2f, 59.1f}, {107.3f, 626.6f}, {781.5f, 84.2f}, {768.8f, 641.7f}}}, 70.f},
        // Probes that leave the picture on the way out of the sides.
        {"sides along the picture's edges", {{{4.5f, 3.2f}, {5.1f, 694.4f}, {893.6f, 2.8f}, {894.2f, 695.1f}}}, 10.5f},
    };
    const char* kind = colour ? "colour" : "grey";
    for (const Case& c : cases) {
        PageQuad got[2];
        for (const bool wide : {true, false}) {
            mocv::detail::set_wide_rows_enabled(wide);
            got[wide ? 0 : 1] = mocv::detail::refine_quad(picture, c.start, c.radius);
        }
        mocv::detail::set_wide_rows_enabled(true);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(got[0][k].x, got[1][k].x) << kind << ", " << c.name << ", corner " << k;
            EXPECT_EQ(got[0][k].y, got[1][k].y) << kind << ", " << c.name << ", corner " << k;
        }
    }
    // The refinement moved the sides: the probes found the page's edges.
    const PageQuad moved = mocv::detail::refine_quad(picture, cases[0].start, cases[0].radius);
    EXPECT_GT(cv::norm(moved[0] - cases[0].start[0]), 1.0) << kind;
    EXPECT_LT(cv::norm(moved[0] - cv::Point2f(120, 60)), 2.5) << kind;
}

} // namespace

TEST(PageGeometry, RefinementIsTheSameOnWideAndPlainRows) {
    ExpectRefinementTheSameOnWideAndPlainRows(CV_8UC3);
    ExpectRefinementTheSameOnWideAndPlainRows(CV_8UC1);
}

namespace {

// The refinement's profile by its definition: five bilinear samples of the grey along d at each offset
// along n (cvtColor's grey of a colour picture), their mean; empty where one leaves the picture.
std::vector<float> plain_edge_profile(const cv::Mat& picture, cv::Point2f p, cv::Point2f d, cv::Point2f n,
                                      float searchRadius) {
    const auto grey = [&](int y, int x) {
        if (picture.type() == CV_8UC1)
            return int(picture.at<uchar>(y, x));
        const cv::Vec3b v = picture.at<cv::Vec3b>(y, x);
        return (v[0] * 1868 + v[1] * 9617 + v[2] * 4899 + (1 << 13)) >> 14;
    };
    const int reach = std::max(3, int(std::ceil(searchRadius))) + 4;
    std::vector<float> out;
    for (int i = -reach; i <= reach; ++i) {
        float acc = 0;
        for (int j = -2; j <= 2; ++j) {
            const cv::Point2f q = p + n * float(i) + d * (j * 1.5f);
            if (q.x < 0 || q.y < 0 || q.x >= picture.cols - 1 || q.y >= picture.rows - 1)
                return {};
            const int x0 = int(std::floor(q.x)), y0 = int(std::floor(q.y));
            const float fx = q.x - x0, fy = q.y - y0;
            acc += (grey(y0, x0) * (1 - fx) + grey(y0, x0 + 1) * fx) * (1 - fy) +
                   (grey(y0 + 1, x0) * (1 - fx) + grey(y0 + 1, x0 + 1) * fx) * fy;
        }
        out.push_back(acc / 5);
    }
    return out;
}

} // namespace

TEST(PageGeometry, EdgeProfileIsItsDefinitionOnWideAndPlainRows) {
    // Random bytes: a lane that read its pixel pair from the wrong bytes gives another value. Each kind
    // of picture whole and as a view into a larger one, whose rows are apart by more than its width.
    std::vector<cv::Mat> pictures;
    for (const int type : {CV_8UC3, CV_8UC1}) {
        cv::Mat whole(500, 640, type);
        cv::randu(whole, 0, 256);
        cv::rectangle(whole, cv::Rect(100, 80, 400, 300), cv::Scalar(220, 210, 200), cv::FILLED);
        cv::Mat wider(520, 700, type);
        cv::randu(wider, 0, 256);
        pictures.push_back(whole);
        pictures.push_back(wider(cv::Rect(30, 10, 640, 500)));
    }
    struct Case {
        const char* name;
        cv::Point2f p;
        float angle; // of the side, in degrees
        float radius;
        bool inside;
    };
    const Case cases[] = {
        {"across a level side", {300.37f, 80.61f}, 0.f, 10.5f, true},
        {"across a slanted side", {100.52f, 211.9f}, 91.3f, 10.5f, true},
        {"steep slant, narrow search", {499.71f, 300.13f}, 63.f, 3.f, true},
        {"a search of several wide steps", {250.2f, 379.8f}, 179.2f, 20.5f, true},
        {"a search beyond the wide path", {320.6f, 250.4f}, 12.f, 70.f, true},
        {"one sample past the right edge", {630.5f, 250.f}, 90.f, 10.5f, false},
        {"one sample before the top", {320.f, 2.5f}, 0.f, 10.5f, false},
        {"samples on the first row", {300.3f, 3.4f}, 90.f, 10.5f, true},
        {"next to the bottom right corner", {622.3f, 482.7f}, 45.f, 10.5f, true},
        {"samples on the last row", {300.3f, 495.4f}, 90.f, 10.5f, true},
        {"samples in the last column", {635.8f, 250.3f}, 0.f, 10.5f, true},
    };
    for (size_t k = 0; k < pictures.size(); ++k) {
        const cv::Mat& picture = pictures[k];
        const std::string kind = std::string(picture.channels() == 3 ? "colour" : "grey") +
                                 (k % 2 ? " view" : " picture");
        for (const Case& c : cases) {
            const float a = c.angle * float(CV_PI) / 180;
            const cv::Point2f d(std::cos(a), std::sin(a)), n(d.y, -d.x);
            const std::vector<float> expected = plain_edge_profile(picture, c.p, d, n, c.radius);
            EXPECT_EQ(expected.empty(), !c.inside) << kind << ", " << c.name;
            for (const bool wide : {true, false}) {
                mocv::detail::set_wide_rows_enabled(wide);
                const std::vector<float> got = mocv::detail::edge_profile(picture, c.p, d, n, c.radius);
                ASSERT_EQ(got.size(), expected.size()) << kind << ", " << c.name;
                for (size_t i = 0; i < got.size(); ++i)
                    EXPECT_EQ(got[i], expected[i])
                        << kind << ", " << c.name << (wide ? ", wide rows" : ", plain rows") << ", offset " << i;
            }
            mocv::detail::set_wide_rows_enabled(true);
        }
    }
}

