// The batch work of one watermarked page: read, draw (view/WatermarkPaint.h), write back in place
// through a staged file.
#pragma once

#include "pagefile/PageOutcome.h"
#include "view/WatermarkPaint.h"

#include <opencv2/core.hpp>

#include <string>

namespace watermark {

// One page of a batch: the picture rectangle of the preview control (preview pixels), the preview's
// scale when the batch started and the placement fractions used when that rectangle does not fit.
struct PageItem {
    std::string path;
    int rectWidth = 0, rectHeight = 0, rectLeft = 0, rectTop = 0;
    float previewScale = 1.0F;
    float fractionX = 1.0F, fractionY = 1.0F, fractionWidth = 0.0F, fractionHeight = 0.0F;
};

// The watermark picture's rectangle on a W x H page for an item (before the grid alignment).
cv::Rect PagePictureBox(const PageItem& item, int W, int H);

// Lays the watermark over the page file and writes it back with its scan block (staged: the page is
// untouched on failure). Unchanged for a blank text (logged), Failed for an unreadable page or
// watermark picture, a box outside the page or a failed write.
pagefile::PageOutcome BatchWaterMarkCallBack(const PageItem& item, const WatermarkTemplate& tpl);

} // namespace watermark
