// The perspective warp that cuts a page out of a capture: the single largest pass over the page, so it
// has its own row kernels instead of OpenCV's block-wise map-then-remap.
#pragma once

#include <opencv2/core.hpp>

namespace mocv::detail {

// dst(x, y) = the bilinear sample of src at M * (x, y, 1), edge pixels repeated outside src. For 8-bit
// BGR pictures the positions are on a 1/32 pixel grid, each on a grid point next to its exact position
// (float arithmetic, a few thousandths of a pixel off at most), and the weights are those of
// cv::warpPerspective(src, dst, M, size, INTER_LINEAR | WARP_INVERSE_MAP, BORDER_REPLICATE), the top and
// bottom rows' parts rounded on their own: within a level of OpenCV's warp, and its bytes for shifts that
// keep whole source rows. Other types go to OpenCV. dst keeps its allocator.
// With half, it also receives the page halved by 2x2 means (cv::resize INTER_AREA of its even rows and
// columns), made as the rows are warped, while they are in cache; it stays empty where the warp went to
// OpenCV or the page is smaller than 2 x 2.
void warp_perspective_linear(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& M, cv::Size size,
                             cv::Mat* half = nullptr);

} // namespace mocv::detail
