// Filling dark regions that touch a page's border (mat left around a page, dark edge strips).
#pragma once

#include <opencv2/core.hpp>

namespace mocv::detail {

// Fills with the paper colour the mat inside a page's picture: every dark region connected to the border
// that runs along it for at least minTouch of a side and is as dark there as mat is (two fifths of the
// paper's brightness at most), as far as it stays near that level; with bandW/bandH > 0 only inside
// those fractions of the width/height from each side. Print is never filled and never carries the fill:
// strokes thinner than a fiftieth of the picture's shorter side keep every pixel, even where they touch
// the mat or lie in a dark shadow. darkRatio: a pixel is dark below darkRatio x the paper brightness.
// Returns the number of filled regions; dst may be src.
int fill_dark_border(const cv::Mat& bgr, cv::Mat& dst, double darkRatio, double bandW, double bandH,
                     double minTouch);

} // namespace mocv::detail
