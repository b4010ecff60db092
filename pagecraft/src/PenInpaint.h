// Pen-mark removal: the traced stroke points become a mask that Telea's inpainting refills.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace pagecraft {

// Radius of the disc each traced point marks: the outer radius of a ring of radius thickness and
// line width thickness, in half pixels so that odd thicknesses lose nothing.
inline int PenMarkRadiusHalfPixels(int thickness) {
    return 3 * thickness;
}

// The mask of the traced strokes: every point (the last one included) marks a filled anti-aliased
// disc; non-finite points and points whose disc misses the picture mark nothing.
cv::Mat BuildPenMask(cv::Size size, const std::vector<cv::Point2f>& points, int thickness);

// 0 on success, -1 when the source is empty, the thickness is below 1 or anything inside fails.
// The source is never changed.
int BuildPenMaskAndInpaint(const cv::Mat& source, cv::Mat& destination,
                           const std::vector<cv::Point2f>& points, int thickness) noexcept;

} // namespace pagecraft
