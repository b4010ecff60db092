// The effect preview windows' fitting.
#include "view/AuxPreviewWindow.h"

#include <algorithm>

ui::Rect FitPreviewPicture(const ui::Rect& panel, int pictureWidth, int pictureHeight) {
    // In a 430 x 300 panel 400 x 300 is available. A picture of 800 x 400 gets the smaller of 0.5
    // and 0.75 and is shown as 400 x 200.
    const int availableWidth = panel.GetWidth() - 30;
    const int availableHeight = panel.GetHeight();
    // One negative side zeroes both, which leads to the empty rectangle at the panel's centre.
    int w = pictureWidth < 0 || pictureHeight < 0 ? 0 : pictureWidth;
    int h = pictureWidth < 0 || pictureHeight < 0 ? 0 : pictureHeight;
    if (w > 0 && h > 0) {
        if (w > availableWidth || h > availableHeight) {
            const float scale = std::min(static_cast<float>(availableWidth) / static_cast<float>(w),
                                         static_cast<float>(availableHeight) / static_cast<float>(h));
            w = static_cast<int>(static_cast<float>(w) * scale);
            h = static_cast<int>(static_cast<float>(h) * scale);
        }
    } else {
        w = h = 0;
    }
    const int cx = panel.left + panel.GetWidth() / 2;
    const int cy = panel.top + panel.GetHeight() / 2;
    return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}
