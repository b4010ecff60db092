// Reconstruction of a curved page from its edge curves and the camera model, and its unrolling.
#include "PageSurface.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "BilinearRows.h"
#include "FlattenModel.h"
#include "ImageUtil.h"
#include "LaserCalibration.h"
#include "vision/Mocv.h"

namespace mocv::detail {
namespace {

constexpr int kMaxPairs = 600;
constexpr double kMaxTiltDegrees = 15.0;
// Rulings that meet at most 4 page heights beyond the page (a page bent a quarter more at one end).
constexpr double kMaxConvergence = 0.25, kConvergenceStep = 0.05;
// The share of the parallel rulings' cost a cone must reach to be taken.
constexpr double kConeGain = 0.8;
// Rulings meeting above the top edge within this many inverse page heights leave a part of the top
// edge without a bottom point that matters (a thirtieth of the page's width and more): such a page is
// built on its bottom edge. Further away the top edge, seen more squarely, is the better measure.
constexpr double kApexNear = 0.03;
constexpr double kSmoothMm = 1.0;
// The outline's lines meet within this spread (radians) for their meeting point to be taken, and tilt
// the reference view by at most this many degrees.
constexpr double kVanishingSpread = 0.006;
constexpr double kMaxLevelling = 6.0;
// Degrees of that tilt the measure cannot tell from the reference's.
constexpr double kLevellingNoise = 1.0;

// An edge as a row for every column of its span, level beyond its ends.
struct EdgeRows {
    double x0 = 0;
    std::vector<double> y;
    double at(double x) const {
        const double f = std::clamp(x - x0, 0.0, double(y.size() - 1));
        const auto i = size_t(f);
        const size_t j = std::min(i + 1, y.size() - 1);
        return y[i] + (f - double(i)) * (y[j] - y[i]);
    }
};

EdgeRows tabulate(const PointList& c) {
    EdgeRows e;
    const int x0 = int(std::floor(c.front().x)), x1 = int(std::ceil(c.back().x));
    std::vector<float> rows;
    if (!sample_curve(c, x0, x1, rows))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "page edge too short");
    e.x0 = x0;
    e.y.assign(rows.begin(), rows.end());
    return e;
}

PointList sorted_curve(const PointList& in) {
    PointList c;
    for (const auto& p : in)
        if (std::isfinite(p.x) && std::isfinite(p.y))
            c.push_back(p);
    std::sort(c.begin(), c.end(), [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
    return c;
}

struct Pairing {
    std::vector<cv::Vec3d> top; // top edge points for a page one unit high
    double cost = 1e300;
};

// The image point through which a page's rulings run: the vanishing point of their direction `r`, or,
// for a page bent as a cone, the image of its apex `apex` (homogeneous).
cv::Vec3d image_of(const ViewGeometry& g, const cv::Vec3d& p) {
    return {g.fx * p[0] + g.cx * p[2], g.fy * p[1] + g.cy * p[2], p[2]};
}

// Places a top edge sample t in space with the bottom edge point (t.x + (y - t.y) k, y) on its ruling,
// for a page one unit high: the top point, or false when the two rays do not meet in front of the
// camera. The rulings run along `r`, or towards `apex` when one is given: they are level with the mat,
// and for a cone they point at its apex.
inline bool place_on_ruling(const cv::Point2d& t, double k, double y, const ViewGeometry& g, const cv::Vec3d& r,
                            const cv::Vec3d* apex, double apexDistance, cv::Vec3d& top) {
    const cv::Vec3d dt = g.ray(t.x, t.y), db = g.ray(t.x + (y - t.y) * k, y);
    // lambda dt - mu db = d in the least-squares sense, d the ruling from the bottom edge to the
    // top edge: r; for a cone first the level direction in the plane of the two rays, then the
    // one from the apex, as long as a ruling that leans reaches from the top line of the
    // unrolled cone to its bottom line: its distance from the apex over the gutter's.
    cv::Vec3d d = r;
    double lambda = 0, mu = 0;
    for (int pass = 0; pass < (apex ? 5 : 1); ++pass) {
        if (apex && pass == 0) {
            d = cv::normalize(dt.cross(db).cross(g.up));
            if (d.dot(r) < 0)
                d = -d;
        } else if (apex) {
            const cv::Vec3d fromApex = lambda * dt - *apex;
            d = cv::normalize(fromApex) * (cv::norm(fromApex) / apexDistance);
            if (d.dot(r) < 0)
                d = -d;
        }
        const double a11 = dt.dot(dt), a12 = -dt.dot(db), a22 = db.dot(db);
        const double b1 = dt.dot(d), b2 = -db.dot(d);
        const double det = a11 * a22 - a12 * a12;
        if (std::abs(det) < 1e-18) {
            lambda = mu = 0;
            break;
        }
        lambda = (b1 * a22 - a12 * b2) / det;
        mu = (a11 * b2 - a12 * b1) / det;
    }
    if (!(lambda > 0) || !(mu > 0))
        return false;
    top = lambda * dt;
    return true;
}

// Columns per row along the ruling through `vp` from t; false when the ruling runs level in the picture.
inline bool ruling_slope(const cv::Point2d& t, const cv::Vec3d& vp, double& k) {
    const double den = vp[1] - t.y * vp[2];
    const bool use = !(std::abs(den) < 1e-12);
    k = use ? (vp[0] - t.x * vp[2]) / den : 0.0;
    return use;
}

// The bottom point of a ruling is a fixed point of repeated lookups from the row below t.
constexpr int kRulingLookups = 8;

// Pairs each top edge sample with the bottom edge point on the same ruling (the picture line through
// `vp`) and places both in space for a page one unit high (place_on_ruling).
Pairing pair_through(const std::vector<cv::Point2d>& T, const EdgeRows& B, const ViewGeometry& g,
                     const cv::Vec3d& r, const cv::Vec3d& vp, const cv::Vec3d* apex, double apexDistance,
                     bool gutterFirst) {
    Pairing p;
    p.top.reserve(T.size());
    std::vector<double> ys;
    // Each lookup waits on the one before: a batch of samples is iterated in step so that their
    // lookups overlap.
    constexpr size_t kBatch = 8;
    double ks[kBatch], yb[kBatch];
    bool use[kBatch];
    for (size_t i0 = 0; i0 < T.size(); i0 += kBatch) {
        const size_t n = std::min(kBatch, T.size() - i0);
        for (size_t j = 0; j < n; ++j) {
            use[j] = ruling_slope(T[i0 + j], vp, ks[j]);
            yb[j] = B.at(T[i0 + j].x);
        }
        for (int it = 0; it < kRulingLookups; ++it)
            for (size_t j = 0; j < n; ++j)
                yb[j] = B.at(T[i0 + j].x + (yb[j] - T[i0 + j].y) * ks[j]);
        for (size_t j = 0; j < n; ++j) {
            cv::Vec3d top;
            if (!use[j] || !place_on_ruling(T[i0 + j], ks[j], yb[j], g, r, apex, apexDistance, top))
                continue;
            p.top.push_back(top);
            ys.push_back(top.dot(r));
        }
    }
    if (ys.size() < T.size() / 2 || ys.size() < 8)
        return p;
    if (apex) {
        // Unrolled, a cone's top edge is a straight line across the rulings: a point u along it from
        // the gutter lies sqrt(rho^2 + u^2) from the apex, rho the gutter's distance. The arc is taken
        // over chords of a fiftieth of the edge, where pixel noise adds nothing to it.
        const size_t n = p.top.size(), step = std::max<size_t>(1, n / 50);
        std::vector<double> u(n, 0.0);
        size_t prev = 0;
        for (size_t i = step; i < n + step - 1; i += step) {
            const size_t k = std::min(i, n - 1);
            const double chord = cv::norm(p.top[k] - p.top[prev]);
            for (size_t j = prev + 1; j <= k; ++j)
                u[j] = u[prev] + chord * double(j - prev) / double(k - prev);
            prev = k;
        }
        for (size_t i = 0; i < n; ++i) {
            const double along = gutterFirst ? u[i] : u[n - 1] - u[i];
            const cv::Vec3d fromApex = p.top[i] - *apex;
            const double rho2 = fromApex.dot(fromApex);
            ys[i] = std::sqrt(std::max(0.0, rho2 - along * along));
        }
    }
    // The top edge lies at one distance along the rulings (from the apex, once unrolled): the spread of
    // that distance is the cost, its outer tenth left out (a finger or a notch on the edge).
    double mean = 0;
    for (double y : ys)
        mean += y;
    mean /= double(ys.size());
    std::vector<double> d;
    for (double y : ys)
        d.push_back((y - mean) * (y - mean));
    std::sort(d.begin(), d.end());
    const size_t keep = std::max<size_t>(1, d.size() * 9 / 10);
    double sum = 0;
    for (size_t i = 0; i < keep; ++i)
        sum += d[i];
    p.cost = sum / double(keep);
    return p;
}

// The rulings of a page tilted theta in the mat plane. With a convergence c the page is a cone: its
// rulings meet at an apex on the gutter's line 1 / c page heights below its top edge (above it when c
// is negative), and the cross-section at the bottom edge is 1 - c times the one at the top.
// `gutterFirst` tells which end of the top edge lies at the gutter.
struct Rulings {
    cv::Vec3d r;            // direction of the gutter's ruling, bottom to top
    double convergence = 0; // 0: parallel rulings
    cv::Vec3d apex;         // for a page one unit high
};

// The top point pair_through places first at the gutter's end of the samples (the first that pairs,
// from the front when the gutter comes first, else from the back); false when none pairs.
bool gutter_top(const std::vector<cv::Point2d>& T, const EdgeRows& B, const ViewGeometry& g, const cv::Vec3d& r,
                const cv::Vec3d& vp, const cv::Vec3d* apex, double apexDistance, bool gutterFirst,
                cv::Vec3d& top) {
    for (size_t n = 0; n < T.size(); ++n) {
        const cv::Point2d& t = T[gutterFirst ? n : T.size() - 1 - n];
        double k = 0;
        const bool use = ruling_slope(t, vp, k);
        double y = B.at(t.x);
        for (int it = 0; it < kRulingLookups; ++it)
            y = B.at(t.x + (y - t.y) * k);
        if (use && place_on_ruling(t, k, y, g, r, apex, apexDistance, top))
            return true;
    }
    return false;
}

Pairing pair_edges(const std::vector<cv::Point2d>& T, const EdgeRows& B, const ViewGeometry& g, double theta,
                   double convergence = 0, bool gutterFirst = true, Rulings* out = nullptr) {
    const cv::Vec3d a = std::cos(theta) * g.matX + std::sin(theta) * g.matY;
    const cv::Vec3d r = g.up.cross(a);
    cv::Vec3d apex(0, 0, 0);
    Pairing p;
    if (convergence == 0) {
        p = pair_through(T, B, g, r, image_of(g, r), nullptr, 0, gutterFirst);
    } else {
        // The apex is placed from the gutter's top point of the parallel rulings' pairing, then again
        // from that of the cone's pairing through it, which moves it a little. Only the last pairing is
        // needed whole; of those before it, the gutter's top point alone.
        cv::Vec3d tip;
        if (gutter_top(T, B, g, r, image_of(g, r), nullptr, 0, gutterFirst, tip)) {
            apex = tip - r / convergence;
            const double apexDistance = 1 / std::abs(convergence);
            if (gutter_top(T, B, g, r, image_of(g, apex), &apex, apexDistance, gutterFirst, tip)) {
                apex = tip - r / convergence;
                p = pair_through(T, B, g, r, image_of(g, apex), &apex, apexDistance, gutterFirst);
            }
        }
    }
    if (out)
        *out = {r, convergence, apex};
    return p;
}

// Golden-section search for the minimum of f on [lo, hi].
template <class F> double golden_min(double lo, double hi, int steps, const F& f) {
    const double phi = 0.5 * (std::sqrt(5.0) - 1.0);
    double c1 = hi - phi * (hi - lo), c2 = lo + phi * (hi - lo);
    double f1 = f(c1), f2 = f(c2);
    for (int it = 0; it < steps; ++it) {
        if (f1 < f2) {
            hi = c2;
            c2 = c1;
            f2 = f1;
            c1 = hi - phi * (hi - lo);
            f1 = f(c1);
        } else {
            lo = c1;
            c1 = c2;
            f1 = f2;
            c2 = lo + phi * (hi - lo);
            f2 = f(c2);
        }
    }
    return 0.5 * (lo + hi);
}

// Gaussian smoothing that keeps both end values and the slopes there: the sequence is continued past
// each end by its point reflection, so the seam's and the border's points stay where they are.
void smooth(std::vector<double>& v, double sigma) {
    const int n = int(v.size());
    if (n < 3 || sigma <= 0)
        return;
    const int m = std::min(n - 1, int(std::ceil(3 * sigma)));
    std::vector<double> ext(size_t(n + 2 * m));
    for (int i = 0; i < m; ++i) {
        ext[size_t(i)] = 2 * v[0] - v[size_t(m - i)];
        ext[size_t(n + m + i)] = 2 * v[size_t(n - 1)] - v[size_t(n - 2 - i)];
    }
    std::copy(v.begin(), v.end(), ext.begin() + m);
    std::vector<double> w(size_t(2 * m + 1));
    double sw = 0;
    for (int k = -m; k <= m; ++k)
        sw += w[size_t(k + m)] = std::exp(-0.5 * k * k / (sigma * sigma));
    for (int i = 0; i < n; ++i) {
        double acc = 0;
        for (int k = -m; k <= m; ++k)
            acc += w[size_t(k + m)] * ext[size_t(i + m + k)];
        v[size_t(i)] = acc / sw;
    }
}

void finish(PageSurface& s) {
    s.arc.assign(s.top.size(), 0.0);
    for (size_t i = 1; i < s.top.size(); ++i) {
        const cv::Vec3d d = s.top[i] - s.top[i - 1];
        s.arc[i] = s.arc[i - 1] + std::hypot(d.dot(s.across), d.dot(s.view.up));
    }
    // Unrolled, a ruling that leans against the top edge's normal keeps that lean: it crosses the flat
    // page from its top point down at the angle it makes with the edge on the page.
    // The edge's direction is taken over a hundredth of it either side and the lean smoothed over a
    // fiftieth: neighbouring points are a fraction of a millimetre apart, and their noise would make
    // the flat columns cross.
    s.lean.clear();
    s.stretch.clear();
    const size_t n = s.rulings.size(), k = n / 100 + 1;
    std::vector<double> sinLean;
    for (size_t i = 0; i < n; ++i) {
        const cv::Vec3d tangent = cv::normalize(s.top[std::min(i + k, n - 1)] - s.top[i > k ? i - k : 0]);
        sinLean.push_back(std::clamp(s.rulings[i].dot(tangent), -0.5, 0.5));
    }
    smooth(sinLean, double(n) / 50);
    for (const double sl : sinLean) {
        const double cosLean = std::sqrt(1 - sl * sl);
        s.lean.push_back(sl / cosLean);
        s.stretch.push_back(1 / cosLean);
    }
    const double ppm = s.view.pxPerMm();
    s.outW = std::max(2, int(std::lround(s.arc.back() * ppm)));
    s.outH = std::max(2, int(std::lround(s.length * ppm)));
}

} // namespace

ViewGeometry ViewGeometry::for_picture(cv::Size size) {
    ViewGeometry g;
    cv::Vec3d x;
    if (const auto c = laser_calibration_snapshot(); c && c->laserSize.width > 0 && c->laserSize.height > 0) {
        const double sx = double(size.width) / c->laserSize.width,
                     sy = double(size.height) / c->laserSize.height;
        g.fx = c->laserK[0] * sx;
        g.fy = c->laserK[1] * sy;
        g.cx = (c->laserK[2] + 0.5) * sx - 0.5;
        g.cy = (c->laserK[3] + 0.5) * sy - 0.5;
        g.up = c->matNormal;
        g.camHeight = c->matDistance;
        x = c->xAxis;
        g.calibrated = true;
    } else {
        g.fx = g.fy = ReferenceHead::focalPerWidth * size.width;
        g.cx = 0.5 * size.width - 0.5;
        g.cy = 0.5 * size.height - 0.5;
        const cv::Vec3d centre(0, ReferenceHead::backMm, ReferenceHead::heightMm);
        const cv::Vec3d zc = cv::normalize(-centre);
        const cv::Vec3d north(0, 1, 0);
        const cv::Vec3d yc = cv::normalize(-(north - north.dot(zc) * zc));
        const cv::Vec3d xc = yc.cross(zc);
        g.up = cv::Vec3d(xc[2], yc[2], zc[2]);
        x = cv::Vec3d(xc[0], yc[0], zc[0]);
        g.camHeight = ReferenceHead::heightMm;
    }
    g.up = cv::normalize(g.up);
    g.matX = cv::normalize(x - x.dot(g.up) * g.up);
    g.matY = g.up.cross(g.matX);
    return g;
}

ViewGeometry ViewGeometry::levelled(const cv::Vec3d& level) const {
    ViewGeometry g = *this;
    const cv::Vec3d r = cv::normalize(level);
    g.up = cv::normalize(up - up.dot(r) * r);
    g.matX = cv::normalize(matX - matX.dot(g.up) * g.up);
    g.matY = g.up.cross(g.matX);
    return g;
}

ViewGeometry view_from_outline(const ViewGeometry& reference,
                               const std::vector<std::array<PointList, 2>>& outlines) {
    // Lines through both edges' ends: each page's outer border and the gutter (twice when both pages
    // are there, as much as the two borders together).
    std::vector<cv::Vec3d> lines;
    for (const auto& page : outlines) {
        if (page[0].size() < 2 || page[1].size() < 2)
            continue;
        for (const bool front : {true, false}) {
            const cv::Point2f a = front ? page[0].front() : page[0].back();
            const cv::Point2f b = front ? page[1].front() : page[1].back();
            cv::Vec3d l = cv::Vec3d(a.x, a.y, 1).cross(cv::Vec3d(b.x, b.y, 1));
            const double n = std::hypot(l[0], l[1]);
            if (n > 1e-9 && cv::norm(b - a) > 8)
                lines.push_back(l / n);
        }
    }
    if (lines.size() < 3)
        return reference;
    // The point nearest all lines, in homogeneous form (it may lie far away): the least eigenvector.
    cv::Matx33d M = cv::Matx33d::zeros();
    for (const auto& l : lines)
        M += l * l.t();
    cv::Mat values, vectors;
    cv::eigen(cv::Mat(M), values, vectors);
    const cv::Vec3d vp(vectors.at<double>(2, 0), vectors.at<double>(2, 1), vectors.at<double>(2, 2));
    // The lines must meet at one point: the spread of their distances from it, in radians as seen from
    // the picture's middle, within a few hundredths of a degree.
    if (!(values.at<double>(2) < kVanishingSpread * kVanishingSpread * double(lines.size())))
        return reference;
    const cv::Vec3d level((vp[0] - reference.cx * vp[2]) / reference.fx,
                          (vp[1] - reference.cy * vp[2]) / reference.fy, vp[2]);
    const double off =
        std::asin(std::min(1.0, std::abs(cv::normalize(level).dot(reference.up)))) * 180 / CV_PI;
    if (!(off < kMaxLevelling) || off <= kLevellingNoise)
        return reference;
    // The measure is good to about a degree (less on a page bent as a cone, whose borders lean a
    // little): the view is turned by what goes beyond that, so that a head set as the reference's is
    // flattened as such.
    const ViewGeometry full = reference.levelled(level);
    const double share = (off - kLevellingNoise) / off;
    const cv::Vec3d towards = cv::normalize(full.up - full.up.dot(reference.up) * reference.up);
    const double turn = share * std::acos(std::clamp(full.up.dot(reference.up), -1.0, 1.0));
    ViewGeometry g = reference;
    g.up = cv::normalize(std::cos(turn) * reference.up + std::sin(turn) * towards);
    g.matX = cv::normalize(reference.matX - reference.matX.dot(g.up) * g.up);
    g.matY = g.up.cross(g.matX);
    return g;
}

cv::Vec3d PageSurface::point_on_ruling(size_t lo, double s, double t) const {
    const double c0 = arc[lo] + t * lean[lo], c1 = arc[lo + 1] + t * lean[lo + 1];
    const double f = c1 > c0 ? (s - c0) / (c1 - c0) : 0.0;
    const cv::Vec3d p0 = top[lo] + (t * stretch[lo]) * rulings[lo];
    const cv::Vec3d p1 = top[lo + 1] + (t * stretch[lo + 1]) * rulings[lo + 1];
    return p0 + f * (p1 - p0);
}

cv::Vec3d PageSurface::point_on_segment(size_t i, double s, double t) const {
    const double seg = arc[i + 1] - arc[i];
    const double f = seg > 0 ? (s - arc[i]) / seg : 0.0;
    return top[i] + f * (top[i + 1] - top[i]) - t * along;
}

cv::Vec3d PageSurface::at(double s, double t) const {
    const size_t n = top.size();
    if (fromBottom)
        t = length - t;
    if (!rulings.empty()) {
        // The ruling that reaches the flat column s at depth t: its top point's arc plus its lean.
        const auto column = [&](size_t i) { return arc[i] + t * lean[i]; };
        size_t lo = 0, hi = n - 1;
        if (s <= column(0))
            hi = 1;
        else if (s >= column(n - 1))
            lo = n - 2;
        else
            while (hi - lo > 1) {
                const size_t mid = (lo + hi) / 2;
                (column(mid) <= s ? lo : hi) = mid;
            }
        return point_on_ruling(lo, s, t);
    }
    size_t i;
    if (s <= 0)
        i = 0;
    else if (s >= arc.back())
        i = n - 2;
    else
        i = std::min(n - 2, size_t(std::upper_bound(arc.begin(), arc.end(), s) - arc.begin()) - 1);
    return point_on_segment(i, s, t);
}

bool PageSurface::columns_rise(double t0, double t1) const {
    const size_t n = top.size();
    if (n < 2 || arc.size() != n || !std::isfinite(t0) || !std::isfinite(t1))
        return false;
    if (fromBottom) {
        t0 = length - t0;
        t1 = length - t1;
    }
    // Each gap between neighbouring columns changes linearly with t: rising at both ends (by more
    // than the rounding of a column) is rising in between.
    constexpr double kMargin = 1e-9;
    for (size_t i = 0; i + 1 < n; ++i)
        for (double t : {t0, t1}) {
            const double gap = rulings.empty() ? arc[i + 1] - arc[i]
                                               : (arc[i + 1] + t * lean[i + 1]) - (arc[i] + t * lean[i]);
            if (!(gap > kMargin))
                return false;
        }
    return true;
}

cv::Vec3d PageSurface::at(double s, double t, size_t& near) const {
    const size_t n = top.size();
    const double t0 = t;
    if (fromBottom)
        t = length - t;
    if (!std::isfinite(s) || !std::isfinite(t) || near > n - 2)
        return at(s, t0);
    // With columns that rise, the ruling at s is the last whose column is at most s (the first or the
    // last segment beyond the ends), which the search of at() also finds: walk to it from the last.
    const auto column = [&](size_t i) { return rulings.empty() ? arc[i] : arc[i] + t * lean[i]; };
    // Beyond the ends as at() decides them: the top edge's ends (arcs from 0), or the end rulings.
    const bool flat = rulings.empty();
    if (flat && arc[0] > s && s > 0)
        return at(s, t0);
    size_t lo = near;
    if (flat ? s <= 0 : s <= column(0)) {
        lo = 0;
    } else if (s >= column(n - 1)) {
        lo = n - 2;
    } else {
        while (lo + 2 < n && column(lo + 1) <= s)
            ++lo;
        while (lo > 0 && column(lo) > s)
            --lo;
    }
    near = lo;
    return rulings.empty() ? point_on_segment(lo, s, t) : point_on_ruling(lo, s, t);
}

std::vector<double> PageSurface::heights() const {
    std::vector<double> h;
    for (const auto& p : top)
        h.push_back(view.height(p));
    return h;
}

namespace {

// The page from its edges, built on the top edge: each top point is placed in space with the bottom
// point on its ruling. `apexAbove` lets the rulings meet above the top edge. `fit` receives how well
// the chosen rulings put the top edge at one distance along them and their convergence.
struct RulingFit {
    double cost = 0, convergence = 0;
};
PageSurface surface_on_top_edge(const PointList& topIn, const PointList& bottomIn, const ViewGeometry& g,
                                bool outerIsLeft, double lowestHeight, bool apexAbove, RulingFit& fit) {
    const PointList topC = sorted_curve(topIn), bottomC = sorted_curve(bottomIn);
    if (topC.size() < 8 || bottomC.size() < 8 || topC.back().x - topC.front().x < 8)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "page edges do not span the page");
    const EdgeRows B = tabulate(bottomC);
    std::vector<cv::Point2d> T;
    const size_t n = std::min<size_t>(kMaxPairs, topC.size());
    for (size_t i = 0; i < n; ++i) {
        const auto& p = topC[size_t(std::lround(double(i) * double(topC.size() - 1) / double(n - 1)))];
        T.emplace_back(p.x, p.y);
    }
    for (const auto& t : T)
        if (!(B.at(t.x) > t.y + 4))
            MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "top and bottom edge cross");

    // The ruling direction: a coarse scan of the tilt on every fourth sample, then a golden-section
    // search around the best on all of them. Then whether the rulings meet (a page bent more at one end
    // than at the other): a scan of their convergence on the coarse samples, refined on them too.
    const bool gutterFirst = !outerIsLeft;
    std::vector<cv::Point2d> coarseT;
    for (size_t i = 0; i < T.size(); i += 4)
        coarseT.push_back(T[i]);
    if ((T.size() - 1) % 4 != 0)
        coarseT.push_back(T.back()); // both gutter ends among them
    const double deg = CV_PI / 180.0;
    double best = 0, bestCost = 1e300;
    for (double th = -kMaxTiltDegrees; th <= kMaxTiltDegrees + 1e-9; th += 0.5) {
        const double c = pair_edges(coarseT, B, g, th * deg).cost;
        if (c < bestCost) {
            bestCost = c;
            best = th * deg;
        }
    }
    if (!(bestCost < 1e300))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "page edges make no page");
    best = golden_min(best - 0.5 * deg, best + 0.5 * deg, 24,
                      [&](double th) { return pair_edges(T, B, g, th).cost; });
    // A cone's gutter ruling is the seam: the ends of the two edges at the gutter lie on it, and so
    // does the apex. For each convergence the tilt puts the apex's image on the seam's line.
    double convergence = 0;
    std::optional<std::pair<Pairing, Rulings>> chosen; // the pairing the page is built on
    {
        const cv::Point2d tg = gutterFirst ? T.front() : T.back();
        const cv::Point2f bgf = gutterFirst ? bottomC.front() : bottomC.back();
        // Down the seam, from its top end to its bottom end.
        const cv::Vec2d seam = cv::normalize(cv::Vec2d(bgf.x - tg.x, bgf.y - tg.y));
        // The apex is placed from the gutter's top point alone.
        const std::vector<cv::Point2d> gutter{tg};
        const auto tiltFor = [&](double c) {
            // The sine of the angle between the seam and the line from its top end to the apex's image
            // (which may lie far away: taken in homogeneous form).
            const auto side = [&](double th) {
                Rulings r;
                pair_edges(gutter, B, g, th, c, gutterFirst, &r);
                const cv::Vec3d v = image_of(g, r.apex);
                const cv::Vec2d toApex = cv::normalize(cv::Vec2d(v[0] - tg.x * v[2], v[1] - tg.y * v[2]));
                return seam[0] * toApex[1] - seam[1] * toApex[0];
            };
            // The apex's side of the seam's line changes smoothly with the tilt: a few secant steps
            // from the parallel rulings' tilt find where it crosses.
            double t0 = best, t1 = best + 0.5 * deg;
            double f0 = side(t0), f1 = side(t1);
            for (int it = 0; it < 6 && std::abs(f1 - f0) > 1e-15; ++it) {
                const double t2 = std::clamp(t1 - f1 * (t1 - t0) / (f1 - f0), best - 4 * deg, best + 4 * deg);
                t0 = t1;
                f0 = f1;
                t1 = t2;
                f1 = side(t1);
                if (std::abs(t1 - t0) < 1e-5 * deg)
                    break;
            }
            return std::abs(f1) < 1e-5 ? t1 : std::numeric_limits<double>::quiet_NaN();
        };
        const auto coneCost = [&](double c, const std::vector<cv::Point2d>& samples) {
            const double th = tiltFor(c);
            return std::isfinite(th) ? pair_edges(samples, B, g, th, c, gutterFirst).cost : 1e300;
        };
        double cBest = 1e300;
        for (double c = apexAbove ? -kMaxConvergence : kConvergenceStep; c <= kMaxConvergence + 1e-9;
             c += kConvergenceStep) {
            if (std::abs(c) < 1e-9)
                continue;
            const double cost = coneCost(c, coarseT);
            if (cost < cBest) {
                cBest = cost;
                convergence = c;
            }
        }
        if (convergence != 0) {
            convergence = golden_min(convergence - kConvergenceStep, convergence + kConvergenceStep, 12,
                                     [&](double c) { return coneCost(c, coarseT); });
            // The cone's and the parallel rulings' pairings of all samples: the page is built on the
            // one chosen. A convergence that explains the edges no better than parallel rulings is none.
            const double tilt = tiltFor(convergence);
            Pairing cone, parallel;
            Rulings coneRulings, parallelRulings;
            if (std::isfinite(tilt))
                cone = pair_edges(T, B, g, tilt, convergence, gutterFirst, &coneRulings);
            parallel = pair_edges(T, B, g, best, 0, gutterFirst, &parallelRulings);
            if (cone.cost < kConeGain * parallel.cost) {
                best = tilt;
                chosen.emplace(std::move(cone), coneRulings);
            } else {
                convergence = 0;
                chosen.emplace(std::move(parallel), parallelRulings);
            }
        }
    }
    if (!chosen) {
        Rulings parallelRulings;
        Pairing parallel = pair_edges(T, B, g, best, convergence, gutterFirst, &parallelRulings);
        chosen.emplace(std::move(parallel), parallelRulings);
    }
    const Pairing& pr = chosen->first;
    const Rulings& rulings = chosen->second;

    PageSurface s;
    s.view = g;
    s.outerIsLeft = outerIsLeft;
    s.across = std::cos(best) * g.matX + std::sin(best) * g.matY;
    s.along = g.up.cross(s.across);
    // Scale: the lowest point of the top edge lies `lowestHeight` above the mat.
    double lowest = 0;
    for (const auto& p : pr.top)
        lowest = std::min(lowest, p.dot(g.up));
    if (!(lowest < 0))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "page edges make no page");
    const double L = (std::clamp(lowestHeight, 0.0, 0.9 * g.camHeight) - g.camHeight) / lowest;
    std::vector<double> X, Y, Z;
    for (const auto& p : pr.top) {
        X.push_back(L * p.dot(s.across));
        Y.push_back(L * p.dot(s.along));
        Z.push_back(L * p.dot(g.up));
    }
    // Pixel noise of the edges is noise in the slope, which the arc length adds up: smooth over about
    // a millimetre of the page.
    const double span = std::max(1.0, X.back() - X.front());
    const double sigma = std::max(1.0, kSmoothMm * double(X.size()) / span);
    smooth(X, sigma);
    smooth(Z, sigma);
    // Parallel rulings put the whole top edge at one distance along them; on a cone it lies up to a
    // millimetre or so further along towards the outer edge (see pair_through) and is only smoothed.
    if (rulings.convergence != 0) {
        smooth(Y, 4 * sigma);
    } else {
        std::vector<double> ys = Y;
        std::nth_element(ys.begin(), ys.begin() + long(ys.size() / 2), ys.end());
        std::fill(Y.begin(), Y.end(), ys[ys.size() / 2]);
    }
    for (size_t i = 0; i < X.size(); ++i) {
        if (!s.top.empty() && X[i] <= s.top.back().dot(s.across))
            continue;
        s.top.push_back(X[i] * s.across + Y[i] * s.along + Z[i] * g.up);
    }
    if (s.top.size() < 8)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "page edges make no page");
    s.length = L;
    if (rulings.convergence != 0) {
        // Down the page every ruling runs towards the apex (away from it when it lies above the top).
        const cv::Vec3d apex =
            (gutterFirst ? s.top.front() : s.top.back()) - (L / rulings.convergence) * s.along;
        const double towards = rulings.convergence > 0 ? 1.0 : -1.0;
        for (const auto& t : s.top)
            s.rulings.push_back(towards * cv::normalize(apex - t));
        s.apex = apex;
    }
    finish(s);
    fit = {pr.cost, rulings.convergence};
    return s;
}

// The picture and the camera turned upside down: a reflection of camera space in its x-z plane.
cv::Vec3d reflected(const cv::Vec3d& v) {
    return {v[0], -v[1], v[2]};
}

ViewGeometry reflected(const ViewGeometry& g) {
    ViewGeometry r = g;
    r.cy = -g.cy;
    r.up = reflected(g.up);
    r.matX = reflected(g.matX);
    r.matY = r.up.cross(r.matX);
    return r;
}

} // namespace

PageSurface surface_from_edges(const PointList& topIn, const PointList& bottomIn, const ViewGeometry& g,
                               bool outerIsLeft, double lowestHeight) {
    RulingFit fit;
    PageSurface s = surface_on_top_edge(topIn, bottomIn, g, outerIsLeft, lowestHeight, true, fit);
    if (!(fit.convergence < -kApexNear))
        return s;
    // Rulings that meet above the top edge fan out down the page: those of the top edge's outer part
    // leave the page through its outer border before they reach the bottom edge, and have no bottom
    // point to be placed with. The bottom edge's rulings all reach the top edge, so the page is built
    // on the bottom edge instead: the same construction with the picture upside down.
    const ViewGeometry r = reflected(g);
    const auto flip = [](const PointList& c) {
        PointList out;
        out.reserve(c.size());
        for (const auto& p : c)
            out.emplace_back(p.x, -p.y);
        return out;
    };
    RulingFit fitBottom;
    PageSurface b = surface_on_top_edge(flip(bottomIn), flip(topIn), r, outerIsLeft, lowestHeight, false, fitBottom);
    if (!(fitBottom.convergence > kApexNear) || !(fitBottom.cost < fit.cost))
        return s;
    b.view = g;
    for (cv::Vec3d* v : {&b.across, &b.along})
        *v = reflected(*v);
    for (auto& p : b.top)
        p = reflected(p);
    for (auto& p : b.rulings)
        p = reflected(p);
    b.apex = reflected(b.apex);
    b.fromBottom = true;
    return b;
}

cv::Vec3d PageSurface::on_top_section(const cv::Vec3d& p) const {
    if (rulings.empty() || top.empty())
        return p;
    const double edge = (top[top.size() / 2] - apex).dot(along), here = (p - apex).dot(along);
    return std::abs(here) > 1e-9 ? apex + (edge / here) * (p - apex) : p;
}

void scale_surface(PageSurface& s, double k) {
    if (!(k > 0))
        return;
    for (auto& p : s.top)
        p *= k;
    s.apex *= k;
    s.length *= k;
    finish(s);
}

void widen_surface(PageSurface& s, double width) {
    const double extra = width - s.arc.back();
    if (!(extra > 0) || s.top.size() < 2)
        return;
    const size_t n = s.top.size();
    const int steps = std::max(1, int(std::ceil(extra / (s.arc.back() / double(n - 1)))));
    const cv::Vec3d end = s.outerIsLeft ? s.top.front() : s.top.back();
    // Level along the page's width, outwards.
    const cv::Vec3d out = s.outerIsLeft ? -s.across : s.across;
    std::vector<cv::Vec3d> added;
    for (int i = 1; i <= steps; ++i)
        added.push_back(end + (extra * i / steps) * out);
    if (s.outerIsLeft) {
        s.top.insert(s.top.begin(), added.rbegin(), added.rend());
        if (!s.rulings.empty())
            s.rulings.insert(s.rulings.begin(), added.size(), s.rulings.front());
    } else {
        s.top.insert(s.top.end(), added.begin(), added.end());
        if (!s.rulings.empty())
            s.rulings.insert(s.rulings.end(), added.size(), s.rulings.back());
    }
    finish(s);
}

cv::Size unrolled_size(const PageSurface& page, int exW, int exH) {
    const int baseW = page.outW, baseH = page.outH;
    exW = std::max(exW, -(baseW / 2 - 8));
    exH = std::max(exH, -(baseH / 2 - 8));
    const int W = baseW + 2 * exW, H = baseH + 2 * exH;
    if (W < 1 || H < 1 || double(W) * H > 4.0e8)
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "flattened page size out of range");
    return {W, H};
}

void unroll_surface_into(const cv::Mat& src, const PageSurface& page, int exW, int exH, cv::Mat& out,
                         double scale, double turnDegrees, cv::Vec2d srcScale) {
    const cv::Size full = unrolled_size(page, exW, exH);
    exW = (full.width - page.outW) / 2;
    exH = (full.height - page.outH) / 2;
    const int W = out.cols, H = out.rows;
    const double du = page.arc.back() / std::max(1, page.outW - 1),
                 dv = page.length / std::max(1, page.outH - 1);
    // A turn about the page's centre (counter-clockwise by turnDegrees as the page is seen) is part of
    // the same map: output pixel -> unturned page pixel -> surface -> source.
    const double a = turnDegrees * CV_PI / 180.0, ca = std::cos(a), sa = std::sin(a);
    const double cx = 0.5 * (full.width - 1), cy = 0.5 * (full.height - 1);
    // The source position changes slowly over the page: exact on a coarse grid, bilinear between; a
    // cell's width is a run of the bilinear rows.
    constexpr int G = kBilinearRun;
    const int gw = (W - 1) / G + 2, gh = (H - 1) / G + 2;
    cv::Mat grid(gh, gw, CV_32FC2);
    // The depth down the page of grid point (i, j), linear in both: its least and greatest are at the
    // grid's corners. Where the columns rise over them, each point's ruling is sought from its left
    // neighbour's.
    const auto depth = [&](int i, int j) {
        const double x = (i * G + 0.5) / scale - 0.5 - cx, y = (j * G + 0.5) / scale - 0.5 - cy;
        return (sa * x + ca * y + cy - exH) * dv;
    };
    const double corners[] = {depth(0, 0), depth(gw - 1, 0), depth(0, gh - 1), depth(gw - 1, gh - 1)};
    const bool walk = page.columns_rise(*std::min_element(std::begin(corners), std::end(corners)),
                                        *std::max_element(std::begin(corners), std::end(corners)));
    cv::parallel_for_(cv::Range(0, gh), [&](const cv::Range& r) {
        for (int j = r.start; j < r.end; ++j) {
            size_t near = 0;
            for (int i = 0; i < gw; ++i) {
                const double x = (i * G + 0.5) / scale - 0.5 - cx, y = (j * G + 0.5) / scale - 0.5 - cy;
                const double u = ca * x - sa * y + cx, v = sa * x + ca * y + cy;
                const double s = (u - exW) * du, t = (v - exH) * dv;
                const cv::Point2d q = page.view.project(walk ? page.at(s, t, near) : page.at(s, t));
                grid.at<cv::Vec2f>(j, i) =
                    cv::Vec2f(float((q.x + 0.5) * srcScale[0] - 0.5), float((q.y + 0.5) * srcScale[1] - 0.5));
            }
        }
    });
    constexpr int kBand = 32;
    // Three-channel pictures go through the library's own bilinear rows (the same bytes as the remap,
    // several times faster); others through the remap.
    const bool rows = src.type() == CV_8UC3;
    cv::parallel_for_(cv::Range(0, (H + kBand - 1) / kBand), [&](const cv::Range& r) {
        cv::Mat map;
        if (!rows)
            map.create(kBand, W, CV_32FC2);
        std::vector<BilinearRun> runs(rows ? size_t(gw - 1) : 0);
        for (int band = r.start; band < r.end; ++band) {
            const int v0 = band * kBand, v1 = std::min(H, v0 + kBand);
            for (int v = v0; v < v1; ++v) {
                const int j = v / G;
                const float fy = float(v - j * G) / G;
                const auto* g0 = grid.ptr<cv::Vec2f>(j);
                const auto* g1 = grid.ptr<cv::Vec2f>(j + 1);
                if (rows) {
                    // The row's position at every grid column, then each cell's start and step from
                    // the two that bound it; the rows make each cell's positions from its start and
                    // step, not from its neighbour.
                    runs_between(grid.ptr<float>(j), grid.ptr<float>(j + 1), fy, gw, runs.data());
                    remap_bilinear_runs(src, runs.data(), W, out.ptr<uchar>(v));
                    continue;
                }
                for (int i = 0; i + 1 < gw; ++i) {
                    const cv::Vec2f p0 = g0[i] + (g1[i] - g0[i]) * fy;
                    const cv::Vec2f p1 = g0[i + 1] + (g1[i + 1] - g0[i + 1]) * fy;
                    const cv::Vec2f step = (p1 - p0) * (1.f / G);
                    const int u0 = i * G, u1 = std::min(W, u0 + G);
                    cv::Vec2f cur = p0;
                    auto* m = map.ptr<cv::Vec2f>(v - v0);
                    for (int u = u0; u < u1; ++u, cur += step)
                        m[u] = cur;
                }
            }
            if (!rows) {
                cv::Mat dst = out.rowRange(v0, v1);
                cv::remap(src, dst, map.rowRange(0, v1 - v0), cv::noArray(), cv::INTER_LINEAR,
                          cv::BORDER_REPLICATE);
            }
        }
    });
}

} // namespace mocv::detail
