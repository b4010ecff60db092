// Dark areas printed to the edge of a page (photographs, dark title blocks, inverted panels), about as
// dark as the mat, so that along them the page's border is all but invisible in the capture.
#pragma once

#include "PageContent.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace booksim::detail {

enum class DarkFill {
    Photo,      // a low-key photograph: shapes, gradients and grain
    TitleBlock, // an even dark block with a large light heading
    Panel,      // an even dark panel with light body text
};

struct DarkArea {
    // Closed polygon in flat page pixels; where it runs along the page's border it lies a little
    // outside the page, so the print covers the border.
    std::vector<cv::Point2d> outline;
    DarkFill fill = DarkFill::Photo;
    double level = 34; // mean grey of the area
    // A photograph whose lighter parts (sky, a lit face) reach mid-grey in places, above the page's
    // threshold against the mat here and there, though the area's mean stays near the mat.
    bool lightParts = false;
};

// The dark areas of the pages of one scene (one sheet, or the left and the right page of a spread):
// each page 30-70 % covered, touching one to three of its sides; a spread may carry one picture
// across its gutter. `matGrey` is the mat's grey: the areas lie within 15 levels of it. With
// `lowerHalf`, each page's area is instead one photograph over its lower 42-60 %, reaching its bottom
// edge and, as the seed draws, neither, one or both of its sides.
std::vector<std::vector<DarkArea>> layoutDarkAreas(std::uint64_t seed, cv::Size pageSize, int pages,
                                                   double matGrey, bool lowerHalf = false);

// The share of a page of `size` the areas cover, and a bit per side (1 top, 2 right, 4 bottom, 8 left)
// for each side whose border they reach.
double darkCoverage(const std::vector<DarkArea>& areas, cv::Size size, int* sides = nullptr);

// Paints the areas over a drawn page (holes stay open) and drops the text lines they cover from its
// truth. The light text of panels and title blocks is not recorded as text lines.
void paintDarkAreas(PageDrawing& drawing, const std::vector<DarkArea>& areas, double pxPerMm,
                    std::uint64_t seed);

} // namespace booksim::detail
