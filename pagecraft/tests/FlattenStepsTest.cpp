// The rules every flatten export shares: finger mode, half-page side, resize to the target width, the
// deskew the flatten takes over.
#include "FlattenSteps.h"
#include "PageSteps.h"

#include <gtest/gtest.h>

#include <vision/MocvException.h>

using namespace pagecraft;

TEST(FlattenSteps, FingerModeFollowsTheRemovalType) {
    const int cases[][2] = {{0, 0}, {3, 4}, {1, 1}, {2, 1}, {5, 1}, {-7, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(FingerModeFor(c[0]), c[1]) << c[0];
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ExW = -12;
    o.ExH = 30;
    o.TypeFgRm = 3;
    const mocv::_DewarpParams p = DewarpParamsFrom(o);
    EXPECT_EQ(p.nRefWidth, 4608);
    EXPECT_EQ(p.nRefHeight, 3456);
    EXPECT_EQ(p.nLaserHeight, 1152);
    EXPECT_EQ(p.bRectify, 1);
    EXPECT_EQ(p.bCrop, 1);
    EXPECT_EQ(p.nExW, -12);
    EXPECT_EQ(p.nExH, 30);
    EXPECT_EQ(p.nFingerMode, 4);
    EXPECT_EQ(p.nHalfPageSide, 0);
    EXPECT_EQ(p.fSeam[0], 0.f);
}

TEST(FlattenSteps, HalfPageSideOnA4608PixelLaserPicture) {
    const struct {
        float x;
        int side;
    } cases[] = {{1000, 2}, {2304, 2}, {2305, 1}, {3000, 1}, {0, 0}, {4608, 0}, {-5, 0}, {0.9f, 0}, {1.f, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(HalfPageSide(c.x, c.x, 4608), c.side) << c.x;
    // The mean of the two ends counts, truncated.
    EXPECT_EQ(HalfPageSide(2300, 2306, 4608), 2);
    EXPECT_EQ(HalfPageSide(2300, 2312, 4608), 1);
}

TEST(FlattenSteps, ResizeUsesTheSourceWidthAndTruncates) {
    cv::Mat m(301, 777, CV_8UC3, cv::Scalar(1, 2, 3));
    int split = 333;
    ResizeToTargetWidth(m, 0, 4000, &split);
    EXPECT_EQ(m.cols, 777);
    EXPECT_EQ(split, 333);
    ResizeToTargetWidth(m, 2000, 4000, &split);
    EXPECT_EQ(m.cols, 388); // trunc(777 * 0.5)
    EXPECT_EQ(m.rows, 150);
    EXPECT_EQ(split, 166);
    cv::Mat tiny(2, 2, CV_8UC3);
    EXPECT_THROW(ResizeToTargetWidth(tiny, 1, 4000, nullptr), mocv::MOCV_Exception);
}

TEST(FlattenSteps, TheTwoPageDeskewIsFoldedUnlessATurnComesFirst) {
    const struct {
        bool twoPages, deskewPages, rotate;
        int bDeskew, bRBO;
        float angle;
    } cases[] = {
        {true, true, false, 1, 0, kDeskewMaxAngle},
        {true, true, true, 1, 0, kDeskewMaxAngle},
        {true, true, false, 1, 1, kDeskewMaxAngle}, // the stage does not turn: bRBO does not count
        {true, true, true, 1, 1, 0.f},              // the text-orientation turn comes between
        {true, true, true, 7, 2, kDeskewMaxAngle},  // bRBO other than 1 is off, any bDeskew but 0 on
        {true, true, false, 0, 0, 0.f},
        {true, false, false, 1, 0, 0.f},
        {false, true, false, 1, 0, 0.f}, // one page: the stage straightens nothing
    };
    for (const auto& c : cases) {
        FlattenStage st{"test", PathKind::Narrow, c.rotate, true, true, c.deskewPages};
        KpProcessOptions o = KpDefaultProcessOptions();
        o.bDeskew = c.bDeskew;
        o.bRBO = c.bRBO;
        EXPECT_EQ(FoldDeskew(st, o, c.twoPages), c.angle)
            << c.twoPages << c.deskewPages << c.rotate << c.bDeskew << c.bRBO;
        // Folded into the flatten, the deskew is not run on the pages again.
        EXPECT_EQ(st.deskewPages, c.deskewPages && c.angle == 0.f)
            << c.twoPages << c.deskewPages << c.rotate << c.bDeskew << c.bRBO;
    }
}
