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

namespace fixtures {

// A page of Latin-like text: letters of x-height, some with ascenders (more) or descenders (fewer),
// lines flush left and ragged right, paragraphs ending in short lines. Upright.
cv::Mat latin_page(int w, int h, unsigned seed);
// page turned by deg degrees counter-clockwise about its centre, corners filled with its paper.
cv::Mat rotated(const cv::Mat& page, double deg);
// m turned by k quarter turns clockwise.
cv::Mat turn_cw(const cv::Mat& m, int k);
// An open book on a dark mat: two pages with a shaded gutter whose centre runs from (topX, top of
// book) to (bottomX, bottom of book), in a frame of the given size.
cv::Mat spread_frame(cv::Size frame, float topX, float bottomX, unsigned seed);

} // namespace fixtures
