// Rotation by an angle: exact quarter turns, the general warp and its target size.
#include "RotateByAngle.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <stdexcept>

using pagecraft::RotateMatByAngle;

namespace {
cv::Mat Numbered() { // 2 rows, 4 columns: 1 2 3 4 / 5 6 7 8
    return (cv::Mat_<uchar>(2, 4) << 1, 2, 3, 4, 5, 6, 7, 8);
}
bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}
} // namespace

TEST(PagecraftRotate, QuarterTurnsAreExact) {
    const cv::Mat m = Numbered();
    EXPECT_TRUE(Same(RotateMatByAngle(m, 90.0f), (cv::Mat_<uchar>(4, 2) << 5, 1, 6, 2, 7, 3, 8, 4)));
    EXPECT_TRUE(Same(RotateMatByAngle(m, 180.0f), (cv::Mat_<uchar>(2, 4) << 8, 7, 6, 5, 4, 3, 2, 1)));
    EXPECT_TRUE(Same(RotateMatByAngle(m, 270.0f), (cv::Mat_<uchar>(4, 2) << 4, 8, 3, 7, 2, 6, 1, 5)));
    // Angles are cut toward zero: 90.7 is a quarter turn as well.
    EXPECT_TRUE(Same(RotateMatByAngle(m, 90.7f), RotateMatByAngle(m, 90.0f)));
    // Further multiples of 90 take the exact path too.
    EXPECT_TRUE(Same(RotateMatByAngle(m, -90.0f), RotateMatByAngle(m, 270.0f)));
    EXPECT_TRUE(Same(RotateMatByAngle(m, 450.0f), RotateMatByAngle(m, 90.0f)));
    EXPECT_TRUE(Same(RotateMatByAngle(m, 360.0f), m));
}

TEST(PagecraftRotate, OtherAnglesWarpOntoTheBoundingRectangle) {
    const cv::Mat page(200, 300, CV_8UC3, cv::Scalar(200, 200, 200));
    // 89.9 is cut to 89 and goes through the warp: nearly swapped sides, black corners.
    const cv::Mat r89 = RotateMatByAngle(page, 89.9f);
    const cv::Rect expected89 =
        cv::RotatedRect(cv::Point2f(150, 100), cv::Size2f(300, 200), -89.0f).boundingRect();
    EXPECT_EQ(r89.size(), expected89.size());
    EXPECT_NEAR(r89.cols, 200, 8);
    EXPECT_NEAR(r89.rows, 300, 8);
    EXPECT_EQ(r89.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(r89.at<cv::Vec3b>(r89.rows / 2, r89.cols / 2), cv::Vec3b(200, 200, 200));
    // Angle 0 also warps: the target is the library's bounding rectangle of the unrotated frame.
    const cv::Mat r0 = RotateMatByAngle(page, 0.4f);
    const cv::Rect expected0 =
        cv::RotatedRect(cv::Point2f(150, 100), cv::Size2f(300, 200), 0.0f).boundingRect();
    EXPECT_EQ(r0.size(), expected0.size());
    EXPECT_EQ(r0.at<cv::Vec3b>(100, 150), cv::Vec3b(200, 200, 200));
}

TEST(PagecraftRotate, NonFiniteAnglesAreRefused) {
    EXPECT_THROW(RotateMatByAngle(Numbered(), std::nanf("")), std::invalid_argument);
    EXPECT_THROW(RotateMatByAngle(Numbered(), INFINITY), std::invalid_argument);
    EXPECT_THROW(RotateMatByAngle(Numbered(), 3e9f), std::invalid_argument);
}
