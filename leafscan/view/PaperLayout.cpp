/*
 * Fits a picture of cw x ch into a sheet of W x H by one scale factor for both sides, or stretches
 * it over the sheet, and places it with the print dialog's alignment rule.
 */
#include "view/PaperLayout.h"

#include "view/PrintLayout.h"

#include <algorithm>

namespace standard {

Layout LayoutOnPaper(int W, int H, int cw, int ch, int mode, int alignHor, int alignVer) {
    Layout layout;
    if (W <= 0 || H <= 0 || cw <= 0 || ch <= 0)
        return layout;
    if (mode == kStretch) {
        layout.picture = cv::Rect(0, 0, W, H);
        layout.valid = true;
        return layout;
    }
    if (mode != kShrinkToFit && mode != kFit)
        return layout;
    int w = cw, h = ch;
    // Shrinking leaves a picture that already fits at its own size; kFit also enlarges it.
    if (mode == kFit || cw > W || ch > H) {
        const float s = std::min(static_cast<float>(W) / static_cast<float>(cw),
                                 static_cast<float>(H) / static_cast<float>(ch));
        // A 1 x 4000 picture on 1000 x 1000 scales to width 0; the minimum keeps one pixel.
        w = std::max(1, static_cast<int>(static_cast<float>(cw) * s));
        h = std::max(1, static_cast<int>(static_cast<float>(ch) * s));
    }
    layout.picture =
        cv::Rect(printing::AlignedOffset(W, w, alignHor), printing::AlignedOffset(H, h, alignVer), w, h);
    layout.valid = true;
    return layout;
}

} // namespace standard
