// What every flatten shares: the spread's outline as the edge detector finds it, edge sampling,
// finger removal and the joining of flattened pages.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <vector>

#include "vision/MocvRecords.h"
#include "vision/SideBySide.h"

namespace mocv::detail {

// What the edge detector finds in a spread, in pixels of the full-resolution source.
struct SpreadEdges {
    cv::Vec4f seam;           // x1, y1 (top), x2, y2 (bottom)
    cv::Vec4f outerLeft;      // left border of the left page, top point then bottom point
    cv::Vec4f outerRight;     // right border of the right page
    PointList curves[2][2];   // [left, right][top, bottom], dense, one point per step of columns
    PointList controls[2][2]; // the same as control points
};

// Finds the pages' outline on a reduced copy. Throws MOCV_ERR_EDGES_NOT_FOUND when the picture shows
// no clear bright spread on a darker mat. `reduced`, when given, receives the copy at twice the
// analysis size made on the way (the picture itself when it is small enough to be analysed whole).
SpreadEdges detect_spread_edges(const cv::Mat& bgr, cv::Mat* reduced = nullptr);

// Samples a curve at every integer column x0..x1 (linear between points, constant beyond its ends).
// False when the curve has fewer than two points or does not cover enough of the range.
bool sample_curve(const PointList& curve, int x0, int x1, std::vector<float>& out);

// Skew of the text lines of a page in degrees (positive: lines fall to the right), 0 when there is no
// clear text; with the deskew.
double text_skew(const cv::Mat& img, double maxAngle, bool refine);
// marks[i] = 1 where ink_on_paper(grey[i], paper[i]), else 0, for i < n.
void ink_marks(const uchar* grey, const uchar* paper, uchar* marks, int n);
// Smallest turn the straightening steps make.
inline constexpr double kMinTurnDegrees = 0.1;
// The ink pixels text_skew reads: of a copy reduced to `longSide` (its scale in `scale`), those darker
// than ink_on_paper allows against the paper around them, outside a margin of 3 % of each side, row by
// row and left to right, as coordinates from the copy's centre (every n-th of them when there are
// very many).
std::vector<cv::Point2f> ink_points(const cv::Mat& img, int longSide, double* scale);

// Whitens skin-coloured (mode 1) or also other coloured (mode 4, finger cots) blobs that reach into the
// outer and top/bottom margins of an unrolled page.
void remove_fingers(cv::Mat& page, bool outerIsLeft, int fingerMode);
// The bytes of cv::inRange(pixels, lo, hi, mask) for an 8-bit three-channel picture (255 where every
// channel lies within its bounds, else 0); whether any pixel does.
bool in_channel_box(const cv::Mat& pixels, const cv::Vec3b& lo, const cv::Vec3b& hi, cv::Mat& mask);
// The same for the YCrCb picture cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb) would make of a BGR one,
// without making it: each pixel's Y, Cr and Cb worked out as the conversion does and tested at once.
bool ycc_in_box(const cv::Mat& bgr, const cv::Vec3b& lo, const cv::Vec3b& hi, cv::Mat& mask);

struct PageSurface;
struct ViewGeometry;

// The pages the half-page side selects (0 both, 1 right, 2 left), reconstructed from their edges.
std::vector<PageSurface> surfaces_from_edges(const SpreadEdges& edges, int halfPageSide,
                                             const ViewGeometry& view);

// What a flatten uses besides the source: a reduced copy of it (empty: none) from which the small
// unrolled pages for measuring are made, and the straightening by text lines the caller would
// otherwise run on each page afterwards.
struct FlattenAids {
    cv::Mat reduced;
    double deskewMaxAngle = 0; // > 0: each page also as deskew_page_by_text_line(page, this, 1, 0, 1)
    // The outline was found in the capture, not given: a page that comes out narrower than the other
    // had its outer part hidden (print as dark as the mat running to its border) and is widened to the
    // other's width, as long as most of it was seen.
    bool outlineFound = false;
};

// Unrolls the pages and joins them; sets the split column of the parameters. Each page is turned by
// the skew of its text lines measured on a small unrolled copy, within the post-rotation's range (when
// configured) plus aids.deskewMaxAngle, so that the full picture is resampled once.
cv::Mat flatten_surfaces(const cv::Mat& src, const std::vector<PageSurface>& pages, _DewarpParams& params,
                         const FlattenAids& aids = {});

// Flattens the pages the half-page side selects from the given edges.
cv::Mat dewarp_from_edges(const cv::Mat& src, const SpreadEdges& edges, _DewarpParams& params,
                          const FlattenAids& aids = {});

} // namespace mocv::detail
