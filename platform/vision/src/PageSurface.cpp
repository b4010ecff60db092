// Reconstruction of a curved page from its edge curves and the camera model, and its unrolling.
#include "PageSurface.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "BilinearRows.h"
#include "FlattenModel.h"
#include "ImageUtil.h"
#include "LaserCalibration.h"
#include "vision/Mocv.h"

namespace mocv::detail {
namespace {

// The reference scanner head: the camera 434 mm above the mat and 40 mm towards the top of the field,
// looking at the mat's centre.
constexpr double kReferenceHeight = 434.0;
constexpr double kReferenceBack = 40.0;
constexpr int kMaxPairs = 600;
constexpr double kMaxTiltDegrees = 15.0;
constexpr double kSmoothMm = 1.0;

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

// Pairs each top edge sample with the bottom edge point on the same ruling (the picture line through
// the rulings' vanishing point) and places both in space for a page one unit high.
Pairing pair_edges(const std::vector<cv::Point2d>& T, const EdgeRows& B, const ViewGeometry& g,
                   double theta) {
    const cv::Vec3d a = std::cos(theta) * g.matX + std::sin(theta) * g.matY;
    const cv::Vec3d r = g.up.cross(a);
    const cv::Vec3d vp(g.fx * r[0] + g.cx * r[2], g.fy * r[1] + g.cy * r[2], r[2]);
    Pairing p;
    p.top.reserve(T.size());
    std::vector<double> ys;
    // The bottom point of each ruling is a fixed point found by repeated lookups, each waiting on the
    // one before: a batch of samples is iterated in step so that their lookups overlap.
    constexpr size_t kBatch = 8;
    double ks[kBatch], yb[kBatch];
    bool use[kBatch];
    for (size_t i0 = 0; i0 < T.size(); i0 += kBatch) {
        const size_t n = std::min(kBatch, T.size() - i0);
        for (size_t j = 0; j < n; ++j) {
            const auto& t = T[i0 + j];
            const double den = vp[1] - t.y * vp[2];
            use[j] = !(std::abs(den) < 1e-12);
            ks[j] = use[j] ? (vp[0] - t.x * vp[2]) / den : 0.0; // columns per row along the ruling
            yb[j] = B.at(t.x);
        }
        for (int it = 0; it < 8; ++it)
            for (size_t j = 0; j < n; ++j)
                yb[j] = B.at(T[i0 + j].x + (yb[j] - T[i0 + j].y) * ks[j]);
        for (size_t j = 0; j < n; ++j) {
            if (!use[j])
                continue;
            const auto& t = T[i0 + j];
            const double k = ks[j], y = yb[j];
            const cv::Vec3d dt = g.ray(t.x, t.y), db = g.ray(t.x + (y - t.y) * k, y);
            // lambda dt - mu db = r in the least-squares sense.
            const double a11 = dt.dot(dt), a12 = -dt.dot(db), a22 = db.dot(db);
            const double b1 = dt.dot(r), b2 = -db.dot(r);
            const double det = a11 * a22 - a12 * a12;
            if (std::abs(det) < 1e-18)
                continue;
            const double lambda = (b1 * a22 - a12 * b2) / det, mu = (a11 * b2 - a12 * b1) / det;
            if (!(lambda > 0) || !(mu > 0))
                continue;
            p.top.push_back(lambda * dt);
            ys.push_back(p.top.back().dot(r));
        }
    }
    if (ys.size() < T.size() / 2 || ys.size() < 8)
        return p;
    // The top edge lies at one distance along the rulings: the spread of that distance is the cost,
    // its outer tenth left out (a finger or a notch on the edge).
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
    } else {
        g.fx = g.fy = kReferenceFocalRatio * size.width;
        g.cx = 0.5 * size.width - 0.5;
        g.cy = 0.5 * size.height - 0.5;
        const cv::Vec3d centre(0, kReferenceBack, kReferenceHeight);
        const cv::Vec3d zc = cv::normalize(-centre);
        const cv::Vec3d north(0, 1, 0);
        const cv::Vec3d yc = cv::normalize(-(north - north.dot(zc) * zc));
        const cv::Vec3d xc = yc.cross(zc);
        g.up = cv::Vec3d(xc[2], yc[2], zc[2]);
        x = cv::Vec3d(xc[0], yc[0], zc[0]);
        g.camHeight = kReferenceHeight;
    }
    g.up = cv::normalize(g.up);
    g.matX = cv::normalize(x - x.dot(g.up) * g.up);
    g.matY = g.up.cross(g.matX);
    return g;
}

cv::Vec3d PageSurface::at(double s, double t) const {
    const size_t n = top.size();
    size_t i;
    if (s <= 0)
        i = 0;
    else if (s >= arc.back())
        i = n - 2;
    else
        i = std::min(n - 2, size_t(std::upper_bound(arc.begin(), arc.end(), s) - arc.begin()) - 1);
    const double seg = arc[i + 1] - arc[i];
    const double f = seg > 0 ? (s - arc[i]) / seg : 0.0;
    return top[i] + f * (top[i + 1] - top[i]) - t * along;
}

std::vector<double> PageSurface::heights() const {
    std::vector<double> h;
    for (const auto& p : top)
        h.push_back(view.height(p));
    return h;
}

PageSurface surface_from_edges(const PointList& topIn, const PointList& bottomIn, const ViewGeometry& g,
                               bool outerIsLeft, double lowestHeight) {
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
    // search around the best on all of them.
    std::vector<cv::Point2d> coarseT;
    for (size_t i = 0; i < T.size(); i += 4)
        coarseT.push_back(T[i]);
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
    {
        double lo = best - 0.5 * deg, hi = best + 0.5 * deg;
        const double phi = 0.5 * (std::sqrt(5.0) - 1.0);
        double c1 = hi - phi * (hi - lo), c2 = lo + phi * (hi - lo);
        double f1 = pair_edges(T, B, g, c1).cost, f2 = pair_edges(T, B, g, c2).cost;
        for (int it = 0; it < 24; ++it) {
            if (f1 < f2) {
                hi = c2;
                c2 = c1;
                f2 = f1;
                c1 = hi - phi * (hi - lo);
                f1 = pair_edges(T, B, g, c1).cost;
            } else {
                lo = c1;
                c1 = c2;
                f1 = f2;
                c2 = lo + phi * (hi - lo);
                f2 = pair_edges(T, B, g, c2).cost;
            }
        }
        best = 0.5 * (lo + hi);
    }
    const Pairing pr = pair_edges(T, B, g, best);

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
    std::vector<double> ys = Y;
    std::nth_element(ys.begin(), ys.begin() + long(ys.size() / 2), ys.end());
    const double y0 = ys[ys.size() / 2];
    for (size_t i = 0; i < X.size(); ++i) {
        if (!s.top.empty() && X[i] <= s.top.back().dot(s.across))
            continue;
        s.top.push_back(X[i] * s.across + y0 * s.along + Z[i] * g.up);
    }
    if (s.top.size() < 8)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "page edges make no page");
    s.length = L;
    finish(s);
    return s;
}

void scale_surface(PageSurface& s, double k) {
    if (!(k > 0))
        return;
    for (auto& p : s.top)
        p *= k;
    s.length *= k;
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
    // The source position changes slowly over the page: exact on a coarse grid, bilinear between.
    constexpr int G = 8;
    const int gw = (W - 1) / G + 2, gh = (H - 1) / G + 2;
    cv::Mat grid(gh, gw, CV_32FC2);
    cv::parallel_for_(cv::Range(0, gh), [&](const cv::Range& r) {
        for (int j = r.start; j < r.end; ++j)
            for (int i = 0; i < gw; ++i) {
                const double x = (i * G + 0.5) / scale - 0.5 - cx, y = (j * G + 0.5) / scale - 0.5 - cy;
                const double u = ca * x - sa * y + cx, v = sa * x + ca * y + cy;
                const cv::Point2d q = page.view.project(page.at((u - exW) * du, (v - exH) * dv));
                grid.at<cv::Vec2f>(j, i) =
                    cv::Vec2f(float((q.x + 0.5) * srcScale[0] - 0.5), float((q.y + 0.5) * srcScale[1] - 0.5));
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
        std::vector<float> xs(rows ? size_t(W) : 0), ys(xs.size());
        for (int band = r.start; band < r.end; ++band) {
            const int v0 = band * kBand, v1 = std::min(H, v0 + kBand);
            for (int v = v0; v < v1; ++v) {
                const int j = v / G;
                const float fy = float(v - j * G) / G;
                const auto* g0 = grid.ptr<cv::Vec2f>(j);
                const auto* g1 = grid.ptr<cv::Vec2f>(j + 1);
                for (int i = 0; i + 1 < gw; ++i) {
                    const cv::Vec2f p0 = g0[i] + (g1[i] - g0[i]) * fy;
                    const cv::Vec2f p1 = g0[i + 1] + (g1[i + 1] - g0[i + 1]) * fy;
                    const cv::Vec2f step = (p1 - p0) * (1.f / G);
                    const int u0 = i * G, u1 = std::min(W, u0 + G);
                    cv::Vec2f cur = p0;
                    if (rows) {
                        // Each position from the cell's start, not from its neighbour: no chain of
                        // additions, so the compiler fills the cell's positions many at a time.
                        float* xr = xs.data() + u0;
                        float* yr = ys.data() + u0;
                        for (int k = 0; k < u1 - u0; ++k) {
                            xr[k] = p0[0] + float(k) * step[0];
                            yr[k] = p0[1] + float(k) * step[1];
                        }
                    } else {
                        auto* m = map.ptr<cv::Vec2f>(v - v0);
                        for (int u = u0; u < u1; ++u, cur += step)
                            m[u] = cur;
                    }
                }
                if (rows)
                    remap_bilinear_row(src, xs.data(), ys.data(), W, out.ptr<uchar>(v));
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
