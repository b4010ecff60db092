// Pen-mark removal: the traced stroke points become a brush mask; the mark's own pixels under it are
// what Telea's inpainting refills.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace pagecraft {

// Radius of the disc each traced point marks: the outer radius of a ring of radius thickness and
// line width thickness, in half pixels so that odd thicknesses lose nothing.
inline int PenMarkRadiusHalfPixels(int thickness) {
    return 3 * thickness;
}

// The mask of the traced strokes: every point (the last one included) marks a filled disc of that
// radius and a pixel and a half more (over the ring's anti-aliased rim); non-finite points and points whose
// disc misses the picture mark nothing.
cv::Mat BuildPenMask(cv::Size size, const std::vector<cv::Point2f>& points, int thickness);
// The same mask within area of the picture only (points in picture pixels).
cv::Mat BuildPenMask(cv::Rect area, const std::vector<cv::Point2f>& points, int thickness);

// The pixels of a page picture (8-bit, three channels) under the brush that are the mark: under each
// brushed area, told apart from the paper sampled around it, the pixels of a colour the paper is not
// when the area holds a coloured mark (the print it crosses is kept), else every pixel darker than the
// paper; each with its soft rim, never past the brush. from is the picture the fill takes them from:
// the source, with thin print beside the mark lifted to the paper around it.
struct MarkFill {
    cv::Mat mask, from;
};
MarkFill SelectMarkPixels(const cv::Mat& source, const cv::Mat& brushed);

// Telea's inpainting (radius 2) of the masked pixels; the same picture as over the whole source,
// done on cut-outs around the masked groups. 0, or -1 when an inpainting fails.
int InpaintMasked(const cv::Mat& source, const cv::Mat& mask, cv::Mat& destination);

// 0 on success, -1 when the source is empty, the thickness is below 1 or anything inside fails.
// The source is never changed.
int BuildPenMaskAndInpaint(const cv::Mat& source, cv::Mat& destination,
                           const std::vector<cv::Point2f>& points, int thickness) noexcept;

// The same removal on a page picture (8-bit, three channels) of the caller's own, without a copy of
// it: 0, or -1 with the picture untouched (it changes only once every fill has succeeded).
int RemovePenMarksInPlace(cv::Mat& picture, const std::vector<cv::Point2f>& points, int thickness) noexcept;

} // namespace pagecraft
