// Rotation by an angle for the raw-buffer rotation export.
#include "RotateByAngle.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>

namespace pagecraft {

// Turns a picture clockwise by exact transposes and flips for quarter turns, and by one affine
// warp for other angles.
cv::Mat RotateMatByAngle(const cv::Mat& image, float angle) {
    if (!std::isfinite(angle) || std::fabs(angle) > 1.0e7f)
        throw std::invalid_argument("rotation angle out of range");
    const int a = static_cast<int>(std::trunc(angle));
    cv::Mat out;
    if (a != 0 && a % 90 == 0) {
        // The % operator keeps the sign, so -90 is lifted to 270; 360 and -360 end at 0, the
        // default case.
        switch (((a % 360) + 360) % 360) {
        case 90:
            cv::transpose(image, out);
            cv::flip(out, out, 1);
            return out;
        case 180:
            cv::flip(image, out, -1);
            return out;
        case 270:
            cv::transpose(image, out);
            cv::flip(out, out, 0);
            return out;
        default:
            return image.clone();
        }
    }
    // The centre has integer halves: odd sizes rotate about the pixel left of and above the middle.
    const int cx = image.cols / 2, cy = image.rows / 2;
    const cv::Point2f centre(static_cast<float>(cx), static_cast<float>(cy));
    // OpenCV counts positive angles counter-clockwise, hence the minus sign.
    cv::Mat m = cv::getRotationMatrix2D(centre, -a, 1.0);
    const cv::Rect bounds =
        cv::RotatedRect(centre, cv::Size2f(image.size()), static_cast<float>(-a)).boundingRect();
    // Moves the rotation centre to the middle of the new frame; without this shift, turned corners
    // would fall outside it.
    m.at<double>(0, 2) += bounds.width * 0.5 - centre.x;
    m.at<double>(1, 2) += bounds.height * 0.5 - centre.y;
    cv::warpAffine(image, out, m, bounds.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

} // namespace pagecraft
