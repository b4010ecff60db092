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

namespace fixtures {

// A document under uneven light with known masks: text strokes, a red seal ring, a blue pen scribble
// and the paper that none of them touches (kept 3 pixels away from every mark).
struct DocScene {
    cv::Mat img;
    cv::Mat text, seal, pen, paper; // 8-bit masks, 255 = member
};
DocScene doc_scene(int w, int h, unsigned seed, double lightFalloff = 0.35, bool withPen = false);

// Hue in degrees of a BGR colour.
double hue_deg(const cv::Vec3b& bgr);

} // namespace fixtures
