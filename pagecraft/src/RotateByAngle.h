// Rotation of a picture by whole degrees: exact quarter turns, any other angle by an affine warp
// onto the rotated frame's bounding rectangle.
#pragma once

#include <opencv2/core/mat.hpp>

namespace pagecraft {

// Clockwise by the angle cut toward zero to whole degrees. Multiples of 90 other than 0 take the
// exact path (360 and -360 give a copy, -90 equals 270); angle 0 and all others warp bilinearly with
// a black border. Throws std::invalid_argument for a non-finite or out-of-range angle.
cv::Mat RotateMatByAngle(const cv::Mat& image, float angle);

} // namespace pagecraft
