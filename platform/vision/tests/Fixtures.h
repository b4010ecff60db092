// Synthetic scenes with known truth for the page-vision tests.
#pragma once

#include <opencv2/core.hpp>

#include "vision/MocvRecords.h"

namespace fixtures {

// A light page with text-like stripes, w x h, deterministic for a seed.
cv::Mat text_page(int w, int h, unsigned seed, bool lines = true);
// Puts page onto a dark mat of size matSize through the homography that maps the page's corners to
// quad (elements TL, BL, TR, BR as the library orders them).
cv::Mat on_mat(const cv::Mat& page, cv::Size matSize, const mocv::PageQuad& quad, unsigned seed);
// Mean of the four corner distances between two quads.
double quad_error(const mocv::PageQuad& a, const mocv::PageQuad& b);

} // namespace fixtures
