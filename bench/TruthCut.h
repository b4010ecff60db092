// The page of a simulated capture cut by its true corners, as the single-page cut hands it on: the
// quad rectified in the capture's own orientation (a document's turn on the mat kept).
#pragma once

#include <opencv2/core.hpp>

#include "booksim/GroundTruth.h"
#include "vision/Mocv.h"

namespace leafscan_bench {

inline cv::Mat cut_by_corners(const cv::Mat& capture, const booksim::Quad& corners) {
    // Truth: TL, TR, BR, BL; the library: TL, BL, TR, BR.
    auto pt = [](const cv::Point2d& d) { return cv::Point2f(float(d.x), float(d.y)); };
    mocv::_CutParams cut;
    cut.quads.push_back({pt(corners[0]), pt(corners[3]), pt(corners[1]), pt(corners[2])});
    cv::Mat page;
    mocv::cut_page_by_keypoints(capture, page, cut);
    return page;
}

} // namespace leafscan_bench
