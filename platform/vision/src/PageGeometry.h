// Page/mat segmentation, quads from contours and sub-pixel edge refinement shared by detection and cut.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/MocvRecords.h"

namespace mocv::detail {

// A page found on an analysis copy: its quad, and for each side clockwise from the top left corner
// (top, right, bottom, left) the parts of it, as fractions from its first corner to its second, along
// which its border was seen against the mat. Empty parts mean the whole side. Print as dark as the mat
// that runs to the border hides the rest.
struct PageOutline {
    PageQuad quad;
    std::array<std::vector<cv::Vec2f>, 4> seen;
    // The side (clockwise from the top left corner) closed where the page's light parts end, when dark
    // print covers the page's whole end; -1 when every side was seen.
    int closed = -1;
};

struct PageSegmentation {
    cv::Mat mask;                      // 255 = page, at the analysed size
    std::vector<PageOutline> outlines; // at the analysed size, largest first
};

// Segments bright pages from a darker mat on a small grey picture and returns one outline per page of
// at least minAreaFraction of the frame. No page when page and mat do not differ clearly. Light pieces
// whose borders continue each other's lines are one page: along two sides at least, or along one
// where the picture holds one page (`onePage`).
PageSegmentation segment_pages(const cv::Mat& smallGrey, double minAreaFraction, int devType, bool onePage);

// The page that light pieces of the page mask (their outer contours) make together, found by its
// borders: the parts of the pieces' outlines on their common convex hull, a line fitted per side, the
// corners where the lines meet. A side may bow or bend a little (an open book's edges) unless
// `straightSides`. With `openSide`, where no four sides make a page, three may: the fourth closed where
// the light parts end (print as dark as the mat over the page's whole end). Nothing when they make no
// page of at least minArea pixels.
std::optional<PageOutline> outline_from_borders(const std::vector<const std::vector<cv::Point>*>& pieces,
                                                double minArea, cv::Size frame, bool straightSides,
                                                bool openSide = false);

// Robust line fit (vx, vy, x0, y0) with one round of outlier rejection; false with too few points.
bool fit_side(std::vector<cv::Point2f>& pts, cv::Vec4f& line, size_t minPoints, float rejectDist);
// The meeting point of two lines as fitLine gives them; false when they are parallel.
bool intersect_lines(const cv::Vec4f& a, const cv::Vec4f& b, cv::Point2f& out);

// Orders four points as the library's quad: 0 top left, 1 bottom left, 2 top right, 3 bottom right.
PageQuad order_quad(const std::vector<cv::Point2f>& pts);

// Moves each side of quad onto the strongest bright/dark edge within searchRadius pixels of image (grey
// or B, G, R read as grey; at image's resolution) and intersects the fitted side lines. Sides without
// a clear edge stay. With `seen`, each side is measured only along the parts of it given there.
PageQuad refine_quad(const cv::Mat& image, const PageQuad& quad, float searchRadius,
                     const std::array<std::vector<cv::Vec2f>, 4>* seen = nullptr);

// The profile refine_quad reads across point p of a side running along d with outward normal n, for
// a search radius: at each offset i along n (from -radius - 4 to radius + 4, radius at least 3) the
// mean grey of five samples along d; empty where a sample leaves the picture. For tests.
std::vector<float> edge_profile(const cv::Mat& image, cv::Point2f p, cv::Point2f d, cv::Point2f n,
                                float searchRadius);

// Grey copy of a B, G, R picture reduced by a whole factor: each pixel the rounded mean of the grey
// values of its factor x factor block (the blocks of a last partial row or column are left out).
cv::Mat grey_reduced(const cv::Mat& bgr, int factor);
// cvtColor's BGR2GRAY values of n pixels (the same bytes), without a call per row.
void grey_row(const uchar* bgr, uchar* grey, int n);
// cvtColor's BGR2GRAY of a B, G, R picture (the same bytes) by grey_row, in bands over the threads.
cv::Mat grey_picture(const cv::Mat& bgr);
// The same from the middle row of each block only: a third of the reading at a factor of 3, for copies
// that only guide a search at the full resolution.
cv::Mat grey_reduced_middle_rows(const cv::Mat& bgr, int factor);

// A grey picture reduced by a whole factor, each pixel the rounded mean of its factor x factor block:
// the bytes of cv::resize with INTER_AREA where the picture's sides are whole multiples of the factor
// and the factor is more than 2 (at 2 OpenCV rounds its own way).
cv::Mat area_reduced(const cv::Mat& grey, int factor);

PageQuad scale_quad(const PageQuad& q, double f);

// How far inwards of the border line x = p + q y (full resolution, at the step from the mat, paper
// towards `dir` = +1 or -1 in x) the page's own edge lies, over rows y0..y1, where the edges of a stack
// of sheets show beside it (their marks at most `gap` pixels apart, looked for up to `reachIn` pixels
// in, or up to dark print on the page nearer than that); 0 where none do.
double page_beside_stack(const cv::Mat& bgr, const cv::Vec2d& line, int y0, int y1, int dir, int reachIn,
                         int gap);
// The same on `area` of bgr, in the area's own coordinates; with `across`, on the area with its rows and
// columns exchanged (row y is the area's column y), without making the exchanged copy.
double page_beside_stack(const cv::Mat& bgr, const cv::Rect& area, bool across, const cv::Vec2d& line, int y0,
                         int y1, int dir, int reachIn, int gap);

// The profile page_beside_stack reads across the border line x = p + q y of `area` (exchanged with
// `across` as there): for k from -6 to reachIn, the median over rows y0..y1 (at most about 120 of them,
// evenly spaced) of the grey (B + G + R) at x = p + q y + dir k, linear between pixels, where both
// pixels lie in the area; NaN where no sampled row reaches.
std::vector<float> stack_profile(const cv::Mat& bgr, const cv::Rect& area, bool across, const cv::Vec2d& line,
                                 int y0, int y1, int dir, int reachIn);

// The element std::nth_element places at v[n / 2] (n >= 1), found by counting: a search over whole
// numbers for the least one with more than n / 2 values at or below it (stepping out from `guess`,
// where one is given, then halving), and only the values with that whole number ordered. Made for
// values from 0 to 1023 (greys and sums of three); any others only cost more ordering. Reorders v.
float middle_value(float* v, int n, int guess = -1);

// Page detection on a picture of any size: analysis on a reduced copy, refinement at the given
// resolution. Largest page first. A whole open book's quad is its outline with `bookOutline`, else
// its outer pages' own corners.
std::vector<PageQuad> detect_pages(const cv::Mat& bgr, int analysisLongSide, double minAreaFraction,
                                   int devType, bool onePage, bool bookOutline = false,
                                   cv::Mat* smallMask = nullptr, double* smallScale = nullptr);

} // namespace mocv::detail
