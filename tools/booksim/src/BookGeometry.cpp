// Camera projection, page height profiles and ray casting of the synthetic scenes.
#include "BookGeometry.h"

#include <algorithm>
#include <cmath>

namespace booksim::detail {

Camera Camera::fromTruth(const CameraTruth& t, cv::Size size) {
    Camera c;
    c.size = size;
    c.fx = t.fx;
    c.fy = t.fy;
    c.cx = t.cx;
    c.cy = t.cy;
    c.R = t.rotation;
    c.C = t.center;
    return c;
}

Camera Camera::scaled(cv::Size to) const {
    Camera c = *this;
    const double sx = double(to.width) / size.width;
    const double sy = double(to.height) / size.height;
    c.size = to;
    c.fx = fx * sx;
    c.fy = fy * sy;
    // Pixel centres stay pixel centres under scaling.
    c.cx = (cx + 0.5) * sx - 0.5;
    c.cy = (cy + 0.5) * sy - 0.5;
    return c;
}

cv::Point2d Camera::project(const cv::Vec3d& world) const {
    const cv::Vec3d p = R * (world - C);
    return {fx * p[0] / p[2] + cx, fy * p[1] / p[2] + cy};
}

cv::Vec3d Camera::rayDirection(double u, double v) const {
    const cv::Vec3d d((u - cx) / fx, (v - cy) / fy, 1.0);
    return R.t() * d;
}

PageProfile::PageProfile(double pageWidth, double thickness, double lift, double gutterWidth,
                         double gutterDepth) {
    // Tabulate well past the page width: the arc is longer than its horizontal extent.
    const int n = 2048;
    const double span = pageWidth * 1.05 + 1.0;
    step_ = span / (n - 1);
    h_.resize(n);
    s_.resize(n);
    for (int i = 0; i < n; ++i) {
        const double x = i * step_;
        const double t = std::min(1.0, x / pageWidth);
        const double rise = 1.0 - std::exp(-x / gutterWidth);
        // A bulge that is highest a little way out from the gutter and settles on the stack at the edge.
        h_[i] = thickness + lift * rise * (1.0 - t * t) * (1.0 + 0.6 * (1.0 - t)) -
                gutterDepth * std::exp(-x / (0.5 * gutterWidth));
        h_[i] = std::max(0.0, h_[i]);
    }
    s_[0] = 0;
    for (int i = 1; i < n; ++i) {
        const double dh = h_[i] - h_[i - 1];
        s_[i] = s_[i - 1] + std::sqrt(step_ * step_ + dh * dh);
    }
    xMax_ = xAtArc(pageWidth);
    // Beyond the outer edge the pages under the top one fan out a few millimetres down to the mat:
    // that slope is the visible stack of page edges.
    const double edge = height(xMax_);
    const double fan = 2.0 + 0.25 * edge;
    maxHeight_ = 0;
    for (int i = 0; i < n; ++i) {
        const double x = i * step_;
        if (x > xMax_)
            h_[i] = std::max(0.0, edge * (1.0 - (x - xMax_) / fan));
        maxHeight_ = std::max(maxHeight_, h_[i]);
    }
    for (int i = 1; i < n; ++i) {
        const double dh = h_[i] - h_[i - 1];
        s_[i] = s_[i - 1] + std::sqrt(step_ * step_ + dh * dh);
    }
}

PageProfile PageProfile::flat(double pageWidth, double height) {
    PageProfile p;
    p.step_ = pageWidth + 1.0;
    p.h_ = {height, height};
    p.s_ = {0.0, p.step_};
    p.xMax_ = pageWidth;
    p.maxHeight_ = height;
    return p;
}

double PageProfile::height(double x) const {
    if (h_.empty())
        return 0;
    const double f = std::max(0.0, x) / step_;
    const auto i = static_cast<std::size_t>(f);
    if (i + 1 >= h_.size())
        return h_.back();
    const double t = f - double(i);
    return h_[i] * (1 - t) + h_[i + 1] * t;
}

double PageProfile::slope(double x) const {
    if (h_.size() < 2)
        return 0;
    const double f = std::max(0.0, x) / step_;
    const std::size_t i = std::min(static_cast<std::size_t>(f), h_.size() - 2);
    return (h_[i + 1] - h_[i]) / step_;
}

double PageProfile::arc(double x) const {
    if (s_.empty())
        return x;
    const double f = std::max(0.0, x) / step_;
    const auto i = static_cast<std::size_t>(f);
    if (i + 1 >= s_.size())
        return s_.back() + (x - step_ * double(s_.size() - 1));
    const double t = f - double(i);
    return s_[i] * (1 - t) + s_[i + 1] * t;
}

double PageProfile::xAtArc(double s) const {
    if (s_.size() < 2)
        return s;
    if (s >= s_.back())
        return step_ * double(s_.size() - 1) + (s - s_.back());
    if (s <= 0)
        return 0;
    const auto it = std::upper_bound(s_.begin(), s_.end(), s);
    const std::size_t i = static_cast<std::size_t>(it - s_.begin()) - 1;
    const double t = (s - s_[i]) / (s_[i + 1] - s_[i]);
    return step_ * (double(i) + t);
}

double BookSurface::height(double bx) const {
    if (kind == SceneKind::FlatSheet)
        return sheetZ;
    return bx < 0 ? left.height(-bx) : right.height(bx);
}

double BookSurface::slope(double bx) const {
    if (kind == SceneKind::FlatSheet)
        return 0;
    return bx < 0 ? -left.slope(-bx) : right.slope(bx);
}

double BookSurface::maxHeight() const {
    if (kind == SceneKind::FlatSheet)
        return sheetZ;
    return std::max(left.maxHeight(), right.maxHeight());
}

double BookSurface::xMin() const {
    return kind == SceneKind::FlatSheet ? -pageW / 2 : -left.extent();
}
double BookSurface::xMax() const {
    return kind == SceneKind::FlatSheet ? pageW / 2 : right.extent();
}

cv::Vec3d BookSurface::toWorld(const cv::Vec3d& b) const {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * b[0] - s * b[1] + offset[0], s * b[0] + c * b[1] + offset[1], b[2]};
}

cv::Vec3d BookSurface::toBook(const cv::Vec3d& w) const {
    const double c = std::cos(angle), s = std::sin(angle);
    const double x = w[0] - offset[0], y = w[1] - offset[1];
    return {c * x + s * y, -s * x + c * y, w[2]};
}

cv::Vec3d BookSurface::dirToBook(const cv::Vec3d& w) const {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * w[0] + s * w[1], -s * w[0] + c * w[1], w[2]};
}

cv::Vec3d BookSurface::pagePoint(int page, double u, double v) const {
    const double by = pageH / 2 - v;
    if (kind == SceneKind::FlatSheet)
        return {u - pageW / 2, by, sheetZ};
    if (page == 0) {
        const double x = left.xAtArc(pageW - u);
        return {-x, by, left.height(x)};
    }
    const double x = right.xAtArc(u);
    return {x, by, right.height(x)};
}

cv::Point2d atlasOf(const BookSurface& surface, int page, double u, double v) {
    if (surface.kind == SceneKind::FlatSheet)
        return {u, v};
    return {page == 0 ? u : surface.pageW + u, v};
}

Hit castRay(const BookSurface& surface, const cv::Vec3d& o, const cv::Vec3d& d, double gutterShadow) {
    Hit hit;
    const double top = surface.maxHeight() + 0.5;
    const double l0 = (top - o[2]) / d[2];
    const double l1 = (0.0 - o[2]) / d[2];
    auto below = [&](double l) { return o[2] + l * d[2] <= surface.height(o[0] + l * d[0]); };

    double lo = l0, hi = l1;
    if (surface.kind == SceneKind::FlatSheet) {
        hi = (surface.sheetZ - o[2]) / d[2];
    } else {
        // March down the ray to the first step under the surface, then bisect: this keeps the first
        // hit where a page curving into the gutter hides part of itself.
        const int steps = 48;
        double prev = l0;
        for (int i = 1; i <= steps; ++i) {
            const double l = l0 + (l1 - l0) * double(i) / steps;
            if (below(l)) {
                lo = prev;
                hi = l;
                break;
            }
            prev = l;
        }
        for (int i = 0; i < 24; ++i) {
            const double mid = 0.5 * (lo + hi);
            (below(mid) ? hi : lo) = mid;
        }
    }
    hit.lambda = hi;
    hit.book = o + hi * d;
    const double bx = hit.book[0], by = hit.book[1];
    const double v = surface.pageH / 2 - by;
    if (surface.kind == SceneKind::FlatSheet) {
        hit.atlasX = bx + surface.pageW / 2;
        hit.atlasY = v;
        hit.onPage = hit.atlasX >= 0 && hit.atlasX <= surface.pageW && v >= 0 && v <= surface.pageH;
    } else {
        hit.atlasX = bx < 0 ? surface.pageW - surface.left.arc(-bx) : surface.pageW + surface.right.arc(bx);
        hit.atlasY = v;
        hit.onPage = hit.atlasX >= 0 && hit.atlasX <= 2 * surface.pageW && v >= 0 && v <= surface.pageH;
    }

    // Light from above and a little in front; the surface normal follows the page's slope.
    const double sl = surface.slope(bx);
    const cv::Vec3d n = cv::normalize(cv::Vec3d(-sl, 0, 1));
    const cv::Vec3d light = cv::normalize(cv::Vec3d(0.15, -0.25, 1.0));
    double shade = 0.55 + 0.45 * std::max(0.0, n.dot(light));
    if (surface.kind == SceneKind::OpenBook)
        shade *= 1.0 - gutterShadow * std::exp(-std::abs(bx) / 7.0);
    hit.shade = shade;

    if (!hit.onPage && surface.kind == SceneKind::OpenBook) {
        // Off the top page but still above the mat beside it: the fanned edges of the pages below.
        hit.onWall = hit.book[2] > 0.05 && (bx < surface.xMin() || bx > surface.xMax()) &&
                     std::abs(by) <= surface.pageH / 2;
        if (hit.onWall)
            hit.shade = 0.78 + 0.14 * std::sin(hit.book[2] * 9.0);
    }
    return hit;
}

} // namespace booksim::detail
