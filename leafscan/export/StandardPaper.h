// Putting a page onto a sheet of a standard paper size: the canvas of the paper at a resolution, the
// picture scaled and aligned on it (view/PaperLayout.h), and the batch work of one page (rewritten in
// place, staged).
#pragma once

#include "pagefile/PageOutcome.h"
#include "view/PaperLayout.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace standard {

// Paper pixels for millimetres at dpi: rounded half away from zero (the batch) or truncated (the
// window's size text).
int PaperPixelsRounded(int mm, int dpi);
int PaperPixelsTruncated(int mm, int dpi);
// Custom sizes are whole millimetres from 1 to 500.
bool IsValidCustomMm(int mm);

struct PageSettings {
    int paperWidthMm = 210, paperHeightMm = 297;
    int resolution = 0;                  // 0: each page keeps its own
    std::uint32_t background = 0xFFFFFF; // 0x00BBGGRR
    int mode = kNoRule;
    int alignHor = 1, alignVer = 1;
};

// The canvas with the picture on it; empty for mode 0 (refused).
cv::Mat ComposePage(const cv::Mat& picture, int W, int H, const PageSettings& settings);

// Rewrites the page on its paper and gives it the new resolution (scan block, or the JFIF density when
// the page has no readable block). Failed, page untouched, for mode 0, a non-JPEG or unreadable page,
// or a failed write.
pagefile::PageOutcome StandardPage(const std::string& path, const PageSettings& settings);

} // namespace standard
