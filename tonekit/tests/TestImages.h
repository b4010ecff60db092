// Small helpers the Tonekit tests share: plain images made from matrices, and matrix comparison.
#pragma once

#include "tonekit/Tonekit.h"

#include <memory>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace tonekit_test {

struct IplRelease {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using IplPtr = std::unique_ptr<IplImage, IplRelease>;

inline int iplDepth(int matDepth) {
    switch (matDepth) {
    case CV_8U:
        return IPL_DEPTH_8U;
    case CV_16U:
        return IPL_DEPTH_16U;
    case CV_32F:
        return IPL_DEPTH_32F;
    default:
        ADD_FAILURE() << "no plain-image depth for matrix depth " << matDepth;
        return IPL_DEPTH_8U;
    }
}

// An image of its own, as callers create them, holding a copy of the matrix.
inline IplPtr toIpl(const cv::Mat& m) {
    IplPtr image(cvCreateImage(cvSize(m.cols, m.rows), iplDepth(m.depth()), m.channels()));
    cv::Mat view = cv::cvarrToMat(image.get());
    m.copyTo(view);
    return image;
}

inline cv::Mat toMat(const IplImage* image) {
    return cv::cvarrToMat(image).clone();
}

inline ::testing::AssertionResult sameMat(const cv::Mat& actual, const cv::Mat& expected) {
    if (actual.size() != expected.size() || actual.type() != expected.type())
        return ::testing::AssertionFailure()
               << "size or type differs: " << actual.size() << " type " << actual.type() << " vs "
               << expected.size() << " type " << expected.type();
    if (actual.empty() || cv::norm(actual, expected, cv::NORM_INF) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\nactual\n" << actual << "\nexpected\n" << expected;
}

} // namespace tonekit_test
