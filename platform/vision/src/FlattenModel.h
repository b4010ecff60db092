// The page model every flatten shares: per page a column range with its top and bottom edge, a map
// from output columns to source columns, and the remap that unrolls the page from it.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "vision/MocvRecords.h"

namespace mocv::detail {

// One curved page of a spread, in pixels of the full-resolution source.
struct PageModel {
    int x0 = 0, x1 = 0;        // source columns x0..x1 (inclusive) hold the page
    std::vector<float> top;    // top edge row at each column x0..x1
    std::vector<float> bottom; // bottom edge row at each column x0..x1
    std::vector<float> srcX;   // for each output column, its source column (fractional)
    int outHeight = 0;
    bool outerIsLeft = true; // the page's free (outer) border is on its left side
};

// What the edge detector finds in a spread, in pixels of the full-resolution source.
struct SpreadEdges {
    cv::Vec4f seam;           // x1, y1 (top), x2, y2 (bottom)
    cv::Vec4f outerLeft;      // left border of the left page, top point then bottom point
    cv::Vec4f outerRight;     // right border of the right page
    PointList curves[2][2];   // [left, right][top, bottom], dense, one point per step of columns
    PointList controls[2][2]; // the same as control points
};

// Finds the pages' outline on a reduced copy. Throws MOCV_ERR_EDGES_NOT_FOUND when the picture shows
// no clear bright spread on a darker mat.
SpreadEdges detect_spread_edges(const cv::Mat& bgr);

// Samples a curve at every integer column x0..x1 (linear between points, constant beyond its ends).
// False when the curve has fewer than two points or does not cover enough of the range.
bool sample_curve(const PointList& curve, int x0, int x1, std::vector<float>& out);

// Builds the page between two edge curves: columns by the mean arc length of the two edges, height by
// the median edge distance. Throws MOCV_ERR_EDGES_NOT_FOUND for curves that make no page.
PageModel page_from_curves(const PointList& top, const PointList& bottom, int x0, int x1, bool outerIsLeft);

// Focal length of the reference scanner head in picture widths (used when no calibration is loaded).
inline constexpr double kReferenceFocalRatio = 0.82;
double focal_length_for(int width);

// Respaces a page's columns by the surface's arc length, its height profile read from how much larger
// each column looks than the lowest part of the spread (edge distance refGap).
void unroll_by_magnification(PageModel& page, float refGap, double focal, double centreX);

// Unrolls one page (extension exW/exH in pixels, negative shrinks) into a new picture; removes fingers
// from the outer margin when fingerMode is 1 or 4.
cv::Mat unroll_page(const cv::Mat& src, const PageModel& page, int exW, int exH, int fingerMode);

// Whitens skin-coloured (mode 1) or also other coloured (mode 4, finger cots) blobs that reach into the
// outer and top/bottom margins of an unrolled page.
void remove_fingers(cv::Mat& page, bool outerIsLeft, int fingerMode);

// Joins the pages of a spread side by side (heights padded to the taller with the paper colour);
// split is the width of the left one, or 0 when only the right page is present.
cv::Mat join_pages(const std::vector<cv::Mat>& pages, int& split);

// Flattens the pages the half-page side selects (0 both, 1 right, 2 left) from the given edges.
cv::Mat dewarp_from_edges(const cv::Mat& src, const SpreadEdges& edges, _DewarpParams& params);

} // namespace mocv::detail
