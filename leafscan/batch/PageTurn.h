// Quarter and half turns of a decoded page: the exact pixels of a transpose followed by a mirror, made in
// one pass tile by tile into a picture the caller keeps, so a worker turning page after page reuses one
// buffer instead of mapping (and faulting in) a fresh full-size picture for every page.
#pragma once

#include <opencv2/core.hpp>

namespace batch {

enum class PageTurn {
    Clockwise,        // the top row becomes the right column
    CounterClockwise, // the top row becomes the left column
    Half,
};

// Turns `source` (any depth and channel count) into `turned`, which is reallocated only when its size or
// type differs. `turned` must not share pixels with `source`.
void TurnPage(const cv::Mat& source, PageTurn turn, cv::Mat& turned);

} // namespace batch
