// A curved book page as a ruled surface seen by the scanner's camera: its top edge as a curve in
// space, the direction of its rulings (the page's height), and the remap that unrolls it flat.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <vector>

#include "vision/MocvRecords.h"

namespace mocv::detail {

// The reference scanner head: what the edge flatten assumes of a scanner that sends no calibration. It
// is a product constant, part of what the product documents for makers of scanner heads: the camera
// 434 mm above the mat and 40 mm towards the top of the field, looking at the mat's centre, with a
// focal length of 0.82 picture widths (a field 530 mm wide on the mat). A head that sits otherwise is
// measured from the capture where it can be (see view_from_outline).
struct ReferenceHead {
    static constexpr double heightMm = 434.0;
    static constexpr double backMm = 40.0;
    static constexpr double focalPerWidth = 0.82;
};

// The camera and the mat in camera coordinates (x right, y down, z forward, millimetres), for
// pictures of one size: the loaded laser calibration's, or the reference scanner head's.
struct ViewGeometry {
    double fx = 0, fy = 0, cx = 0, cy = 0;
    cv::Vec3d up;            // unit normal of the mat, towards the camera
    double camHeight = 0;    // camera centre above the mat
    cv::Vec3d matX, matY;    // unit mat directions: the picture's left to right and bottom to top
    bool calibrated = false; // from the loaded calibration; else the reference head

    static ViewGeometry for_picture(cv::Size size);
    // The same camera with the mat's normal turned (by the least turn) to stand square to `level`, a
    // direction the capture shows to lie level with the mat.
    ViewGeometry levelled(const cv::Vec3d& level) const;
    cv::Vec3d ray(double u, double v) const { return {(u - cx) / fx, (v - cy) / fy, 1.0}; }
    cv::Point2d project(const cv::Vec3d& p) const { return {fx * p[0] / p[2] + cx, fy * p[1] / p[2] + cy}; }
    double height(const cv::Vec3d& p) const { return p.dot(up) + camHeight; }
    double pxPerMm() const { return fx / camHeight; }
};

struct PageSurface {
    ViewGeometry view;
    cv::Vec3d across, along;    // unit, in the mat plane: the page's left to right, bottom to top
    std::vector<cv::Vec3d> top; // the top edge from the page's left to its right corner
    std::vector<double> arc;    // arc length (mm) of each top point from the first
    double length = 0;          // page height (mm) along the rulings
    // A page bent as a cone: each top point's ruling (unit, down the page), which meet beyond it; and
    // the lean of each unrolled (the flat columns it crosses per millimetre down) and the millimetres
    // along it per millimetre down. Empty: every ruling runs down along -along.
    std::vector<cv::Vec3d> rulings;
    std::vector<double> lean, stretch;
    cv::Vec3d apex{0, 0, 0}; // where a cone's rulings meet
    // A point of the surface as seen on the cross-section through its top edge: a cone's point is
    // moved towards or away from the apex onto the top edge's distance along the page.
    cv::Vec3d on_top_section(const cv::Vec3d& p) const;
    bool outerIsLeft = true;
    // Built on the bottom edge: `top` holds the bottom edge, `along` points down the page, the rulings
    // run up it, and `at` measures t from the bottom edge (length - t from the top).
    bool fromBottom = false;
    int outW = 0, outH = 0; // flat size in pixels at the capture's resolution on the mat

    // The surface point s mm along the top edge and t mm down the page (extrapolated beyond it).
    cv::Vec3d at(double s, double t) const;
    // Whether the flat columns of the rulings (or the arcs of the top points) rise strictly from each
    // top point to the next for every t in [t0, t1]: then `at` may look for a point's ruling from the
    // one a nearby point used.
    bool columns_rise(double t0, double t1) const;
    // at(s, t) with the ruling or segment sought from `near` (the one found for a nearby point, which
    // it is set to): the same point, for t where columns_rise holds.
    cv::Vec3d at(double s, double t, size_t& near) const;
    // Heights above the mat of the top edge points.
    std::vector<double> heights() const;

private:
    cv::Vec3d point_on_ruling(size_t lo, double s, double t) const;
    cv::Vec3d point_on_segment(size_t i, double s, double t) const;
};

// The reference head's view corrected by what a spread's outline tells of the mat: the gutter and the
// pages' outer borders lie level with the mat and parallel to one another, so the point their lines
// meet at is the vanishing point of a level direction, which a head tilted otherwise than the
// reference's puts elsewhere. `outlines` holds each page's top and bottom edge (left to right); the
// view is returned as it is when the lines do not meet clearly or would tilt it implausibly far.
ViewGeometry view_from_outline(const ViewGeometry& reference,
                               const std::vector<std::array<PointList, 2>>& outlines);

// Reconstructs a page from its top and bottom edge curves (source pixels, each from the page's left
// to its right end): the ruling direction is the one under which the paired edge points put the top
// edge at one distance along it; the size follows from `lowestHeight`, the height of the lowest
// point above the mat (the scale the edges alone cannot tell). A page whose rulings meet close above
// its top edge is built on its bottom edge instead (fromBottom). Throws MOCV_ERR_EDGES_NOT_FOUND.
PageSurface surface_from_edges(const PointList& top, const PointList& bottom, const ViewGeometry& view,
                               bool outerIsLeft, double lowestHeight = 5.0);

// Scales a surface about the camera centre (the one freedom the edges leave) by `k`.
void scale_surface(PageSurface& s, double k);

// Continues a page beyond its outer end, level from its last point and with its last ruling, until it
// is `width` mm wide: the part of a page the capture hides.
void widen_surface(PageSurface& s, double width);

// Size of an unrolled page with the extension exW/exH in pixels (negative shrinks).
cv::Size unrolled_size(const PageSurface& page, int exW, int exH);

// Unrolls a page into `out` (already of its size times `scale`), turned counter-clockwise by
// turnDegrees about its centre: the source position is computed on a coarse grid and interpolated,
// and the picture is remapped in parallel bands. `srcScale` is src's size over that of the picture
// the page was found in (a reduced copy of it gives a small page cheaply).
void unroll_surface_into(const cv::Mat& src, const PageSurface& page, int exW, int exH, cv::Mat& out,
                         double scale, double turnDegrees, cv::Vec2d srcScale = {1.0, 1.0});

} // namespace mocv::detail
