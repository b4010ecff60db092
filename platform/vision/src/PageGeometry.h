// Page/mat segmentation, quads from contours and sub-pixel edge refinement shared by detection and cut.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "vision/MocvRecords.h"

namespace mocv::detail {

struct PageSegmentation {
    cv::Mat mask;                // 255 = page, at the analysed size
    std::vector<PageQuad> quads; // at the analysed size, largest first
};

// Segments bright pages from a darker mat on a small grey picture and returns one quad per page of at
// least minAreaFraction of the frame. No page when page and mat do not differ clearly.
PageSegmentation segment_pages(const cv::Mat& smallGrey, double minAreaFraction, int devType);

// Orders four points as the library's quad: 0 top left, 1 bottom left, 2 top right, 3 bottom right.
PageQuad order_quad(const std::vector<cv::Point2f>& pts);

// Moves each side of quad onto the strongest bright/dark edge within searchRadius pixels of image (grey
// or B, G, R read as grey; at image's resolution) and intersects the fitted side lines. Sides without
// a clear edge stay.
PageQuad refine_quad(const cv::Mat& image, const PageQuad& quad, float searchRadius);

// Grey copy of a B, G, R picture reduced by a whole factor: each pixel the rounded mean of the grey
// values of its factor x factor block (the blocks of a last partial row or column are left out).
cv::Mat grey_reduced(const cv::Mat& bgr, int factor);
// cvtColor's BGR2GRAY values of n pixels (the same bytes), without a call per row.
void grey_row(const uchar* bgr, uchar* grey, int n);
// The same from the middle row of each block only: a third of the reading at a factor of 3, for copies
// that only guide a search at the full resolution.
cv::Mat grey_reduced_middle_rows(const cv::Mat& bgr, int factor);

PageQuad scale_quad(const PageQuad& q, double f);

// Page detection on a picture of any size: analysis on a reduced copy, refinement at the given
// resolution. Largest page first.
std::vector<PageQuad> detect_pages(const cv::Mat& bgr, int analysisLongSide, double minAreaFraction,
                                   int devType, cv::Mat* smallMask = nullptr, double* smallScale = nullptr);

} // namespace mocv::detail
