// Building, clamping and scaling points and edge curves.
#include <gtest/gtest.h>

#include "core/PointFunctions.h"

// Checks the in-place clamping of a point to a rectangle and the scaling of edge curves. The curve
// tests fill both arrays of an EdgeCurveBlock, set its two counts and call ScaleCurvePoints, so a
// point scaled by mistake or left out shows in its value. Counts beyond the arrays and negative
// ones are tried too.
TEST(PointFunctions, MakeAndClamp) {
    KP_Point2f p = MakePoint2f(-5.5F, 300);
    EXPECT_FLOAT_EQ(p.x, -5.5F);
    EXPECT_FLOAT_EQ(p.y, 300);
    ClampPointToRect(p, 0, 0, 100, 200);
    EXPECT_FLOAT_EQ(p.x, 0);
    EXPECT_FLOAT_EQ(p.y, 200);
    KP_Point2f inside = MakePoint2f(50.25F, 10.5F);
    ClampPointToRect(inside, 0, 0, 100, 200);
    EXPECT_FLOAT_EQ(inside.x, 50.25F);
    EXPECT_FLOAT_EQ(inside.y, 10.5F);
    // With left beyond right, right wins.
    KP_Point2f crossed = MakePoint2f(5, 5);
    ClampPointToRect(crossed, 10, 0, 2, 200);
    EXPECT_FLOAT_EQ(crossed.x, 2);
}

TEST(PointFunctions, ScaleCurveTouchesOnlyThePointsInUse) {
    auto block = std::make_unique<EdgeCurveBlock>();
    // Each x holds its own index, so Pts[2] scaled by 2 reads 4 while Pts[3], beyond a count of 3,
    // still reads 3.
    for (int i = 0; i < KP_EDGE_CURVE_POINTS; ++i)
        block->Pts[i] = MakePoint2f(float(i), 1);
    for (int i = 0; i < KP_EDGE_CONTROL_POINTS; ++i)
        block->CPts[i] = MakePoint2f(1, float(i));
    block->Cnt = 3;
    block->CPCnt = 2;
    ScaleCurvePoints(*block, 2.0F);
    EXPECT_FLOAT_EQ(block->Pts[2].x, 4);
    EXPECT_FLOAT_EQ(block->Pts[2].y, 2);
    EXPECT_FLOAT_EQ(block->Pts[3].x, 3);
    EXPECT_FLOAT_EQ(block->CPts[1].y, 2);
    EXPECT_FLOAT_EQ(block->CPts[2].y, 2); // unchanged: the third control point is not in use
    EXPECT_FLOAT_EQ(block->CPts[2].x, 1);
    EXPECT_FLOAT_EQ(ScalePt(MakePoint2f(1.5F, -2), 0.5F).y, -1);
}

TEST(PointFunctions, ScaleCurveClampsCountsFromOutside) {
    auto block = std::make_unique<EdgeCurveBlock>();
    for (auto& p : block->Pts)
        p = MakePoint2f(1, 1);
    for (auto& p : block->CPts)
        p = MakePoint2f(1, 1);
    block->Cnt = 100000; // would run far past the block (the sanitizer sees it)
    block->CPCnt = 41;
    ScaleCurvePoints(*block, 3.0F);
    EXPECT_FLOAT_EQ(block->Pts[KP_EDGE_CURVE_POINTS - 1].x, 3);
    EXPECT_FLOAT_EQ(block->CPts[KP_EDGE_CONTROL_POINTS - 1].y, 3);
    // The limit holds for the scaling alone; the stored count is left as it was.
    EXPECT_EQ(block->Cnt, 100000);
    // Negative counts scale nothing: the factor 0 would turn Pts[0].x into 0, yet it keeps the 3
    // from the call above.
    block->Cnt = -4;
    block->CPCnt = -1;
    ScaleCurvePoints(*block, 0.0F);
    EXPECT_FLOAT_EQ(block->Pts[0].x, 3);
}
