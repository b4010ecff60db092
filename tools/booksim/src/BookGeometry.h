// Geometry of a scene: the pinhole camera, the book's pose on the mat, the height profile of its
// pages, ray casting from picture pixels onto the page surface, and projection of flat-page points.
#pragma once

#include "booksim/LaserCalibration.h"
#include "booksim/SceneOptions.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <functional>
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

// How one page curls and how the sheets under it show beyond its outer edge.
struct PageCurl {
    double drop = 0, fall = 1; // drop 0: the default bulge; else (1 - t^drop)^fall across the page
    double fanMm = 0;          // width of the fanned sheet edges (0: 2 mm and a quarter of the stack)
    int fanSheets = 0;         // separate sheet edges in the fan (0: an even fan)
    std::uint64_t seed = 0;    // draws the sheets' spacing and brightness
};

// Height of one page above the mat as a function of the distance x from the gutter (book frame),
// tabulated together with the arc length, so that flat page distances map onto the curved surface.
class PageProfile {
public:
    PageProfile() = default;
    // thickness: stack height at the outer edge; lift: bulge; gutterWidth, gutterDepth: the dip at x = 0.
    PageProfile(double pageWidth, double thickness, double lift, double gutterWidth, double gutterDepth,
                const PageCurl& curl = {});
    static PageProfile flat(double pageWidth, double height);
    // A page whose height above the mat is z(s) at the arc length s from the gutter (0..pageWidth),
    // continued past its edge with its last slope; the sheets under it fan out as `curl` says (its
    // drop and fall play no part).
    static PageProfile alongArc(double pageWidth, const std::function<double(double)>& z,
                                const PageCurl& curl);

    double height(double x) const; // x >= 0; constant beyond the page
    double slope(double x) const;
    double arc(double x) const;             // arc length from the gutter; grows linearly beyond the page
    double xAtArc(double s) const;          // inverse of arc
    double extent() const { return xMax_; } // x of the outer edge
    double maxHeight() const { return maxHeight_; }
    // The page's own curve continued past its edge, without the fan of sheets beyond it.
    double curlHeight(double x) const;
    double tableEnd() const { return step_ * double(h_.size() > 0 ? h_.size() - 1 : 0); }
    int samples() const { return int(h_.size()); }
    double fanWidth() const { return fan_; }
    // Light on the fanned sheet edges `beyond` mm past the page's edge, where the fan's slope stands
    // at height z.
    double fanShade(double beyond, double z) const;

private:
    // How far from the gutter a profile's table reaches: past the page and the fan of sheets beyond it.
    static double tableReach(double pageWidth, const PageCurl& curl);

    // From the page's own curve in h_: its arc, its outer edge, the fan of sheets beyond it.
    void finishTables(double pageWidth, const PageCurl& curl);
    double at(const std::vector<double>& table, double x) const; // linear between samples, level beyond
    double step_ = 1, xMax_ = 0, maxHeight_ = 0, fan_ = 0;
    std::vector<double> h_, s_, curl_;
    std::vector<double> sheetEnd_, sheetShade_, sheetGap_; // the sheets of the fan, outwards
};

// A page bent as a cone: its cross-sections along the page's height are copies of the profile at its
// top edge, scaled about the apex, which lies on the gutter's line beyond the book. Coordinates are
// those of the book frame with x mirrored to the page's own side (x >= 0 from the gutter outwards).
class ConePage {
public:
    ConePage() = default;
    // taper: the scale of the cross-section at the bottom edge (v = pageH) against the top (v = 0).
    ConePage(const PageProfile& profile, double pageW, double pageH, double taper, double apexZ);

    // Surface point of flat page coordinates: u from the gutter, v down from the top edge.
    cv::Vec3d point(double u, double v) const;
    // Flat coordinates (u from the gutter, v) of the surface point above (x, y).
    cv::Point2d flat(double x, double y) const;
    // Height of the surface, the fan of sheet edges beyond the page's outer edge included.
    double height(double x, double y) const;
    // x of the page's outer edge at y, and the y its ends (the outer corners) lie at.
    double edgeX(double y) const;
    double edgeBottomY() const { return edgeBottomY_; }
    double edgeTopY() const { return edgeTopY_; }
    // Scale of the cross-section at y (1 at the top edge), held to the page's range beyond its ends.
    double scaleAt(double y) const;

private:
    double pageW_ = 0, ly_ = 1, apexY_ = 0, apexZ_ = 0, kappa_ = -1, rho00_ = 0, step_ = 1, fan_ = 1;
    double tLo_ = 0, tHi_ = 0, edgeBottomY_ = 0, edgeTopY_ = 0;
    std::vector<double> phi_, rho_, z_;  // per profile sample: turn of the ruling, its length, its height
    std::vector<double> edgeT_, edgeXd_; // the outer edge: profile position by scale
    double profileAtAngle(double phi) const;
    double edgeProfileX(double t) const;
    double table(const std::vector<double>& v, double xd) const;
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
    // Books: each page's taper (left, right), 1 for a page bent alike along its height; else that page
    // is a cone (see ConePage) with the apex at apexZ above the mat. cone() builds them once the
    // profiles are set.
    std::array<double, 2> tapers{1.0, 1.0};
    double apexZ = 0;
    ConePage coneLeft, coneRight;
    void cone(double taperAtBottom, double apexHeight) { cone(taperAtBottom, taperAtBottom, apexHeight); }
    void cone(double taperLeft, double taperRight, double apexHeight);
    // Whether the page on that side (-1 left, 1 right), or any page, is a cone.
    bool conical(int side) const { return kind == SceneKind::OpenBook && tapers[side < 0 ? 0 : 1] != 1.0; }
    bool conical() const { return conical(-1) || conical(1); }

    // Extended beyond the pages so that the mapping stays continuous.
    double height(double bx, double by) const;
    cv::Vec3d normal(double bx, double by) const;
    double maxHeight() const;
    double xMin() const;
    double xMax() const;
    // x of the outer edge of the page on that side (-1 left, 1 right) at by, and whether by lies
    // between the ends of that edge.
    double edgeX(int side, double by) const;
    bool alongEdge(int side, double by) const;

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
    bool onPage = false;      // inside a page (else the coordinates lie outside the atlas)
    bool onWall = false;      // the ray ends on the side of the page stack
    bool besideStack = false; // the ray ends on the mat just beyond the stack beside a page's outer edge
    double shade = 1.0;       // light falling on the surface, before the scene's illumination
};

Hit castRay(const BookSurface& surface, const cv::Vec3d& originBook, const cv::Vec3d& dirBook,
            double gutterShadow);

// Atlas coordinates (mm) of a surface point of page `page` at flat coordinates (u, v).
cv::Point2d atlasOf(const BookSurface& surface, int page, double u, double v);

} // namespace booksim::detail
