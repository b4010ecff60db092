// Where a picture lands on a sheet of standard paper in each scale mode: the same for the page written
// by the standard-paper batch and for its preview in the page view.
#pragma once

#include <opencv2/core.hpp>

namespace standard {

enum StandardScaleMode { kNoRule = 0, kShrinkToFit = 1, kFit = 2, kStretch = 3 };

struct Layout {
    cv::Rect picture;   // where the picture lands on the W x H canvas
    bool valid = false; // false for mode 0 or any unknown mode (nothing would be drawn)
};
Layout LayoutOnPaper(int W, int H, int cw, int ch, int mode, int alignHor, int alignVer);

} // namespace standard
