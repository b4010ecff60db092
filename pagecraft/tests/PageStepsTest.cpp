// The shared page steps: the colour-mode table, half-size processing, level reset, switches.
#include "PageSteps.h"
#include "ExportHelpers.h"
#include "TestSupport.h"

#include <vision/Mocv.h>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <thread>
#include <vector>

using namespace pagecraft;

TEST(PagecraftSteps, ColourModesSelectTheirFilter) {
    struct Case {
        int mode, variant, unfold, filter;
    };
    // The variant matters for mode 3, where 2 selects filter 11 instead of 9, and the unfold value
    // for mode 5, where 2 selects filter 21. The last row shows mode 1 ignoring both. Modes 11 and
    // -3 lie outside the table and fall back to 0, the same as mode 0.
    const Case cases[] = {{0, 1, 0, 0},  {1, 1, 0, 2},   {2, 1, 0, 13}, {3, 1, 0, 9},  {3, 0, 0, 9},
                          {3, 2, 0, 11}, {4, 1, 0, 3},   {5, 1, 0, 5},  {5, 1, 1, 5},  {5, 1, 3, 5},
                          {5, 1, 2, 21}, {5, 2, 0, 5},   {6, 1, 0, 14}, {7, 1, 0, 18}, {8, 1, 0, 15},
                          {9, 1, 0, 16}, {10, 1, 0, 17}, {11, 1, 0, 0}, {-3, 1, 0, 0}, {1, 2, 2, 2}};
    for (const Case& c : cases) {
        KpProcessOptions o = KpDefaultProcessOptions();
        o.ColorMode = c.mode;
        o.ColorVariant = c.variant;
        o.nModeUnfold = c.unfold;
        EXPECT_EQ(ColorFilterTypeFor(o), c.filter)
            << "mode " << c.mode << " variant " << c.variant << " unfold " << c.unfold;
    }
}

TEST(PagecraftSteps, OnlyLargeAutomaticAndSecondBlackAndWhitePagesGoHalfSize) {
    struct Case {
        int mode, unfold;
        cv::Size size;
        bool half;
    };
    // The sizes are width, height. 6000 x 4000 is 24,000,000 pixels and stays at full size; one
    // more row takes the page over the limit. Mode 5 is halved with unfold 2 but not with 1, and
    // modes 1 and 2 are not halved even at 8000 x 6000.
    const Case cases[] = {{7, 0, {4608, 3456}, false}, {7, 0, {6000, 4001}, true},
                          {7, 0, {6000, 4000}, false}, {5, 2, {6000, 4001}, true},
                          {5, 1, {6000, 4001}, false}, {1, 0, {8000, 6000}, false},
                          {2, 2, {8000, 6000}, false}};
    for (const Case& c : cases) {
        KpProcessOptions o = KpDefaultProcessOptions();
        o.ColorMode = c.mode;
        o.nModeUnfold = c.unfold;
        EXPECT_EQ(ColorUsesHalfSize(o, c.size), c.half) << c.mode << " " << c.size;
    }
}

TEST(PagecraftSteps, ModeZeroSharesTheSourcePixels) {
    const cv::Mat source = test::GradientImage(30, 20);
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ColorMode = 0;
    cv::Mat destination;
    EXPECT_EQ(ColorConvertByType(source, destination, o), 0);
    // The destination is only another header on the same pixels. Code that goes on to draw into it
    // changes the source too, unless it clones first.
    EXPECT_EQ(destination.data, source.data);
}

TEST(PagecraftSteps, LevelIsSetForTheFilterAndBackToThreeAfterIt) {
    const cv::Mat page = test::GradientImage(120, 90);
    for (int mode : {2, 3, 5}) {
        KpProcessOptions o = KpDefaultProcessOptions();
        o.ColorMode = mode;
        // Level 5 differs from the resting value 3, so a level that was not put back would be
        // seen.
        o.ColorLevel = 5;
        cv::Mat out;
        ASSERT_EQ(ColorConvertByType(page, out, o), 0) << mode;
        EXPECT_EQ(out.size(), page.size());
        EXPECT_EQ(out.channels(), mode == 5 ? 1 : 3);
        const char* name = mode == 2   ? "_credential_model_level_i_"
                           : mode == 3 ? "_seal_mode_level_i_"
                                       : "_bw_mode_level_i_";
        // The fallback of -1 tells a parameter that is not set from one that was reset to 3.
        EXPECT_EQ(mocv::cfg::get_int(name, -1), 3) << name;
    }
}

// Filters on several threads at different levels each work at their own level: the process-wide level
// parameter one of them sets does not reach another's filter.
TEST(PagecraftSteps, FiltersOnOtherThreadsKeepTheirOwnLevel) {
    const cv::Mat page = test::GradientImage(300, 200);
    const int levels[] = {1, 5};
    // The reference pictures are made one after the other, before a second thread exists, so each
    // is known to have been filtered at its own level.
    cv::Mat alone[2];
    for (int i = 0; i < 2; ++i) {
        KpProcessOptions o = KpDefaultProcessOptions();
        o.ColorMode = 5;
        o.ColorLevel = levels[i];
        ASSERT_EQ(ColorConvertByType(page, alone[i], o), 0);
    }
    // If both levels gave the same picture, a mixed-up level could not be detected and the threads
    // would prove nothing.
    ASSERT_GT(cv::norm(alone[0], alone[1], cv::NORM_L1), 0) << "the levels must give different pictures";
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            KpProcessOptions o = KpDefaultProcessOptions();
            o.ColorMode = 5;
            // Threads 0 and 2 work at level 1, threads 1 and 3 at level 5, with 25 conversions
            // each, so 100 results are compared while the two levels compete.
            o.ColorLevel = levels[t % 2];
            for (int k = 0; k < 25; ++k) {
                cv::Mat out;
                // The status is tested first because cv::norm throws when the pictures differ in
                // size or type, and an exception leaving a thread ends the program.
                if (ColorConvertByType(page, out, o) != 0 || cv::norm(out, alone[t % 2], cv::NORM_L1) != 0)
                    ++differing;
            }
        });
    // A std::thread has to be joined before it is destroyed, and the counter is final only after
    // the last one has ended.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(differing.load(), 0);
    EXPECT_EQ(mocv::cfg::get_int("_bw_mode_level_i_", -1), 3);
}

TEST(PagecraftSteps, FailedFilterGivesTheUnchangedSource) {
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ColorMode = 1;
    const cv::Mat empty;
    // The destination starts with pixels in it, so finding it empty shows that the call replaced
    // it and did not merely leave it alone.
    cv::Mat out = test::GradientImage(4, 4);
    const int status = ColorConvertByType(empty, out, o);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(out.empty()) << "the destination is the (empty) source";
}

TEST(PagecraftSteps, HalfSizeFilteringReturnsTheFullSize) {
    // One row over the limit, with an odd height: half of 4001 is no whole number, and doubling
    // 2000 would give 4000. The result has to be brought back to the source's own size.
    const cv::Mat big(4001, 6000, CV_8UC3, cv::Scalar(200, 205, 210));
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ColorMode = 7;
    cv::Mat out;
    ASSERT_EQ(ColorConvertByType(big, out, o), 0);
    EXPECT_EQ(out.size(), big.size());
    EXPECT_EQ(out.type(), CV_8UC3);
}

TEST(PagecraftSteps, DeskewSwitchedOffLeavesTheDestinationAlone) {
    KpProcessOptions o = KpDefaultProcessOptions();
    o.bDeskew = 0;
    cv::Mat out;
    // The switch is reported by a status of its own and nothing is copied, so a caller that wants
    // the page in this case has to go on with its source.
    EXPECT_EQ(RepairPageDeskewByTextLine(test::GradientImage(10, 10), out, o), kDeskewSwitchedOff);
    EXPECT_TRUE(out.empty());
}

TEST(PagecraftSteps, BorderFillsKeepThePageSize) {
    cv::Mat page(200, 300, CV_8UC3, cv::Scalar(230, 232, 235));
    cv::rectangle(page, {0, 0}, {12, 199}, cv::Scalar(20, 20, 20),
                  cv::FILLED); // a dark strip at the left edge
    for (int devType : {0, 2}) {
        cv::Mat out;
        ASSERT_EQ(RepairPageFillBlackEdge(page, out, devType), 0) << devType;
        EXPECT_EQ(out.size(), page.size());
    }
    cv::Mat out;
    ASSERT_EQ(RepairPageFillBlackBackground(page, out), 0);
    EXPECT_EQ(out.size(), page.size());
}

TEST(PagecraftSteps, UprightStepNeverFailsAndLeavesAnUnclearPageAlone) {
    // One even colour offers no text to judge the direction by, so the page must come back with
    // every pixel as it was.
    cv::Mat blank(300, 200, CV_8UC3, cv::Scalar(240, 240, 240));
    const cv::Mat before = blank.clone();
    EXPECT_EQ(RotatePageByTextOrientation(blank), 0);
    EXPECT_EQ(test::MeanAbsDiff(blank, before), 0.0);
    cv::Mat empty;
    EXPECT_EQ(RotatePageByTextOrientation(empty), 0);
}

TEST(PagecraftSteps, QuadsAreStoredClockwiseAndAtMostTwenty) {
    std::vector<mocv::PageQuad> quads;
    for (int i = 0; i < 25; ++i) {
        const auto x = static_cast<float>(10 * i);
        // Library order: 0 top left, 1 bottom left, 2 top right, 3 bottom right.
        quads.push_back({cv::Point2f(x, 0), cv::Point2f(x, 5), cv::Point2f(x + 4, 0), cv::Point2f(x + 4, 5)});
    }
    KpMultiPageCorners pages{};
    // 25 quads go in, and both the return value and the stored count are 20. The first twenty are
    // kept in their order and the rest dropped.
    EXPECT_EQ(StoreQuads(quads, pages), 20u);
    EXPECT_EQ(pages.Count, 20u);
    for (int i = 0; i < 20; ++i) {
        const auto x = static_cast<float>(10 * i);
        // The stored order takes library corners 0, 2, 3, 1. Quad 3, with corners (30, 0), (30,
        // 5), (34, 0), (34, 5), becomes (30, 0), (34, 0), (34, 5), (30, 5).
        const KpPoint2f* p = pages.Pages[i].Points;
        EXPECT_EQ(p[0].x, x);     // top left
        EXPECT_EQ(p[1].x, x + 4); // top right
        EXPECT_EQ(p[2].y, 5.0f);  // bottom right
        EXPECT_EQ(p[2].x, x + 4);
        EXPECT_EQ(p[3].x, x); // bottom left
        EXPECT_EQ(p[3].y, 5.0f);
    }
    // And a quad stored and handed back to the cut by corners is the same quad.
    const mocv::PageQuad back = QuadFromCorners(pages.Pages[3].Points);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(back[k], quads[3][k]);
}
