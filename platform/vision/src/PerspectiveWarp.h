// The perspective warp that cuts a page out of a capture: the single largest pass over the page, so it
// has its own row kernels instead of OpenCV's block-wise map-then-remap.
#pragma once

#include <opencv2/core.hpp>

namespace mocv::detail {

// dst(x, y) = the bilinear sample of src at M * (x, y, 1), edge pixels repeated outside src. For 8-bit
// BGR pictures the bytes are those of cv::warpPerspective(src, dst, M, size, INTER_LINEAR |
// WARP_INVERSE_MAP, BORDER_REPLICATE): the same 1/32 pixel grid and the same weights. Other types go to
// OpenCV. dst keeps its allocator.
// With half, it also receives the page halved by 2x2 means (cv::resize INTER_AREA of its even rows and
// columns), made band by band while the rows are in cache; it stays empty where the warp went to OpenCV
// or the page is smaller than 2 x 2.
void warp_perspective_linear(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& M, cv::Size size,
                             cv::Mat* half = nullptr);

} // namespace mocv::detail
