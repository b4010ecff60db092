// Filling dark regions that touch a page's border (mat left around a page, dark edge strips).
#pragma once

#include <opencv2/core.hpp>

namespace mocv::detail {

// Fills with the paper colour every dark region connected to the border that runs along it for at least
// minTouch of a side; with bandW/bandH > 0 only inside those fractions of the width/height from each side.
// darkRatio: a pixel is dark below darkRatio x the paper brightness. Returns the number of filled
// regions; dst may be src.
int fill_dark_border(const cv::Mat& bgr, cv::Mat& dst, double darkRatio, double bandW, double bandH,
                     double minTouch);

} // namespace mocv::detail
