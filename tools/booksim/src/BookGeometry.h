// Geometry of a scene: the pinhole camera, the book's pose on the mat, the height profile of its
// pages, ray casting from picture pixels onto the page surface, and projection of flat-page points.
#pragma once

#include "booksim/LaserCalibration.h"
#include "booksim/SceneOptions.h"

#include <opencv2/core.hpp>

#include <vector>

namespace booksim::detail {

struct Camera {
    cv::Size size;
    double fx = 0, fy = 0, cx = 0, cy = 0;
    cv::Matx33d R; // world to camera
    cv::Vec3d C;   // centre in world mm

    static Camera fromTruth(const CameraTruth& t, cv::Size size);
    Camera scaled(cv::Size to) const;
    cv::Point2d project(const cv::Vec3d& world) const;
    cv::Vec3d rayDirection(double u, double v) const; // world direction through a pixel, not normalised
};

// Height of one page above the mat as a function of the distance x from the gutter (book frame),
// tabulated together with the arc length, so that flat page distances map onto the curved surface.
class PageProfile {
public:
    PageProfile() = default;
    // thickness: stack height at the outer edge; lift: bulge; gutterWidth, gutterDepth: the dip at x = 0.
    PageProfile(double pageWidth, double thickness, double lift, double gutterWidth, double gutterDepth);
    static PageProfile flat(double pageWidth, double height);

    double height(double x) const; // x >= 0; constant beyond the page
    double slope(double x) const;
    double arc(double x) const;             // arc length from the gutter; grows linearly beyond the page
    double xAtArc(double s) const;          // inverse of arc
    double extent() const { return xMax_; } // x of the outer edge
    double maxHeight() const { return maxHeight_; }

private:
    double step_ = 1, xMax_ = 0, maxHeight_ = 0;
    std::vector<double> h_, s_;
};

// One document on the mat, in its own frame: x across the pages (gutter at 0 for books, centre for
// sheets), y along the pages towards their top, z up. World = Rz(angle) * book + offset.
struct BookSurface {
    SceneKind kind = SceneKind::OpenBook;
    double pageW = 0, pageH = 0; // flat page size in mm
    PageProfile left, right;     // books: left page at x < 0, right page at x > 0
    double sheetZ = 0.2;         // flat sheet: height of its surface
    double angle = 0;            // radians, counter-clockwise
    cv::Vec2d offset;

    double height(double bx) const; // extended beyond the pages so that the mapping stays continuous
    double slope(double bx) const;
    double maxHeight() const;
    double xMin() const;
    double xMax() const;

    cv::Vec3d toWorld(const cv::Vec3d& b) const;
    cv::Vec3d toBook(const cv::Vec3d& w) const;
    cv::Vec3d dirToBook(const cv::Vec3d& w) const;

    // Point of the surface under flat-page coordinates (mm from the page's own top-left corner).
    cv::Vec3d pagePoint(int page, double u, double v) const;
    int pageCount() const { return kind == SceneKind::OpenBook ? 2 : 1; }
};

// Result of casting one ray onto the static surface.
struct Hit {
    double lambda = 0;
    cv::Vec3d book;    // hit point in the book frame
    double atlasX = 0; // mm in the texture atlas: pages side by side (left page first)
    double atlasY = 0;
    bool onPage = false; // inside a page (else the coordinates lie outside the atlas)
    bool onWall = false; // the ray ends on the side of the page stack
    double shade = 1.0;  // light falling on the surface, before the scene's illumination
};

Hit castRay(const BookSurface& surface, const cv::Vec3d& originBook, const cv::Vec3d& dirBook,
            double gutterShadow);

// Atlas coordinates (mm) of a surface point of page `page` at flat coordinates (u, v).
cv::Point2d atlasOf(const BookSurface& surface, int page, double u, double v);

} // namespace booksim::detail
