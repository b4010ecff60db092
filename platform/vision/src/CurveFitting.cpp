// Dense curves through control points: a natural cubic spline in x when the points run one way along
// x, otherwise a centripetal-free Catmull-Rom curve by chord length. At most 2,500 points.
#include <algorithm>
#include <cmath>

#include "FlattenModel.h"
#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
namespace {

// Caps n in both branches below; a longer curve gets wider spacing instead of more samples.
constexpr int kMaxCurvePoints = 2500;

// Second derivatives of the natural spline through (x[i], y[i]), x strictly increasing.
std::vector<double> spline_moments(const std::vector<double>& x, const std::vector<double>& y) {
    // Forward pass of a tridiagonal solve, one equation per inner point. The zeros at index 0 and
    // n - 1 are the natural end conditions. For (0,0), (1,1), (2,0): b = 4, r = -12, so m[1] = -3.
    // Equal neighbouring x would divide by zero.
    const size_t n = x.size();
    std::vector<double> m(n, 0.0), c(n, 0.0), d(n, 0.0);
    for (size_t i = 1; i + 1 < n; ++i) {
        const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        const double a = h0, b = 2 * (h0 + h1), cc = h1;
        const double r = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
        const double den = b - a * c[i - 1];
        c[i] = cc / den;
        d[i] = (r - a * d[i - 1]) / den;
    }
    // Back substitution runs i from n - 2 down to 1; with two points it does nothing and the
    // spline is a straight line.
    for (size_t i = n - 1; i-- > 1;)
        m[i] = d[i] - c[i] * m[i + 1];
    return m;
}

double spline_at(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& m,
                 double t) {
    size_t k = std::upper_bound(x.begin(), x.end(), t) - x.begin();
    // At t = x.back() upper_bound returns the end, so the clamp keeps k on the last interval and k
    // - 1 valid.
    k = std::clamp<size_t>(k, 1, x.size() - 1);
    const double h = x[k] - x[k - 1];
    const double a = (x[k] - t) / h, b = (t - x[k - 1]) / h;
    return a * y[k - 1] + b * y[k] + ((a * a * a - a) * m[k - 1] + (b * b * b - b) * m[k]) * h * h / 6.0;
}

} // namespace

void poly_curve_fitting(const std::vector<cv::Point2f>& points, std::vector<cv::Point2f>& curve,
                        int smoothing) {
    // The curve is emptied before points is read, so the two must be different vectors.
    curve.clear();
    std::vector<cv::Point2f> pts;
    // Compares with the last point kept, so a repeat separated only by a non-finite point is
    // dropped too; a later return to an earlier place stays.
    for (const auto& p : points)
        if (std::isfinite(p.x) && std::isfinite(p.y) && (pts.empty() || p != pts.back()))
            pts.push_back(p);
    if (pts.size() < 2)
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "a curve needs at least two distinct points");
    // The smoothing (0..100) pulls each inner point towards its neighbours once: hand-set points keep
    // their place, a jittery detection loses its zigzag.
    const double lambda = std::clamp(smoothing, 0, 100) / 100.0 * 0.5;
    if (pts.size() > 3 && lambda > 0) {
        // Writes to a copy so each point sees unsmoothed neighbours. At smoothing 100 lambda is
        // 0.5, and a y of 16 between two of 10 becomes 13. The x values and both end points stay
        // put.
        std::vector<cv::Point2f> s = pts;
        for (size_t i = 1; i + 1 < pts.size(); ++i)
            s[i].y = float((1 - lambda) * pts[i].y + lambda * 0.5 * (pts[i - 1].y + pts[i + 1].y));
        pts.swap(s);
    }
    // Strict comparison: one equal pair of x clears both flags, which keeps zero-width intervals
    // out of the spline.
    bool inc = true, dec = true;
    for (size_t i = 1; i < pts.size(); ++i) {
        inc = inc && pts[i].x > pts[i - 1].x;
        dec = dec && pts[i].x < pts[i - 1].x;
    }
    if (inc || dec) {
        if (dec)
            std::reverse(pts.begin(), pts.end());
        std::vector<double> x, y;
        for (const auto& p : pts) {
            x.push_back(p.x);
            y.push_back(p.y);
        }
        const std::vector<double> m = spline_moments(x, y);
        const double span = x.back() - x.front();
        // About one sample per unit of x: a span of 10.4 gives 11 samples 1.04 apart. The minimum
        // of 2 keeps n - 1 above zero.
        const int n = std::clamp(int(std::floor(span)) + 1, 2, kMaxCurvePoints);
        curve.reserve(n);
        for (int i = 0; i < n; ++i) {
            const double t = x.front() + span * i / (n - 1);
            curve.emplace_back(float(t), float(spline_at(x, y, m, t)));
        }
        // Gives the samples back in the caller's direction.
        if (dec)
            std::reverse(curve.begin(), curve.end());
        return;
    }
    // Catmull-Rom through the points, sampled by chord length.
    double total = 0;
    for (size_t i = 1; i < pts.size(); ++i)
        total += cv::norm(pts[i] - pts[i - 1]);
    const int n = std::clamp(int(std::floor(total)) + 1, 2, kMaxCurvePoints);
    const double step = total / (n - 1);
    curve.reserve(n);
    curve.push_back(pts.front());
    size_t seg = 0;
    double segStart = 0, segLen = cv::norm(pts[1] - pts[0]);
    for (int i = 1; i < n - 1; ++i) {
        const double s = i * step;
        // s only grows, so seg never moves back. The bound stops at the last segment, keeping
        // pts[seg + 1] valid even if rounding puts s past the end.
        while (seg + 2 < pts.size() && s > segStart + segLen) {
            segStart += segLen;
            ++seg;
            segLen = cv::norm(pts[seg + 1] - pts[seg]);
        }
        // Smoothing can make two points with equal x coincide, hence the zero-length check.
        const double t = segLen > 0 ? std::clamp((s - segStart) / segLen, 0.0, 1.0) : 0.0;
        const cv::Point2f p1 = pts[seg], p2 = pts[seg + 1];
        // The end segments lack an outer neighbour, so one is mirrored: p1 = (0,0) and p2 = (2,1)
        // give p0 = (-2,-1).
        const cv::Point2f p0 = seg > 0 ? pts[seg - 1] : p1 + (p1 - p2);
        const cv::Point2f p3 = seg + 2 < pts.size() ? pts[seg + 2] : p2 + (p2 - p1);
        const double t2 = t * t, t3 = t2 * t;
        const auto blend = [&](float a0, float a1, float a2, float a3) {
            // Yields a1 at t = 0 and a2 at t = 1, so adjoining segments meet at the control
            // points.
            return float(0.5 * (2 * a1 + (-a0 + a2) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t2 +
                                (-a0 + 3 * a1 - 3 * a2 + a3) * t3));
        };
        curve.emplace_back(blend(p0.x, p1.x, p2.x, p3.x), blend(p0.y, p1.y, p2.y, p3.y));
    }
    curve.push_back(pts.back());
}

namespace detail {

// Fills out with one y per integer column from x0 to x1 inclusive. On a false return out holds
// only zeros, so check the result before using it.
bool sample_curve(const PointList& curve, int x0, int x1, std::vector<float>& out) {
    out.assign(std::max(0, x1 - x0 + 1), 0.f);
    std::vector<cv::Point2f> pts;
    for (const auto& p : curve)
        if (std::isfinite(p.x) && std::isfinite(p.y))
            pts.push_back(p);
    if (pts.size() < 2 || x1 <= x0)
        return false;
    // The forward walk below needs ascending x, whichever way the curve was drawn.
    std::sort(pts.begin(), pts.end(), [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
    // A curve must span most of the page; beyond its ends the edge is taken as level.
    if (pts.back().x - pts.front().x < 0.5 * (x1 - x0))
        return false;
    size_t k = 0;
    for (int x = x0; x <= x1; ++x) {
        // Leaves k at the last point left of x for columns inside the curve, so pts[k + 1] is at
        // or right of x.
        while (k + 1 < pts.size() && pts[k + 1].x < x)
            ++k;
        float y;
        if (x <= pts.front().x)
            y = pts.front().y;
        else if (x >= pts.back().x)
            y = pts.back().y;
        else {
            const cv::Point2f a = pts[k], b = pts[std::min(k + 1, pts.size() - 1)];
            // Linear between the two: from (2,10) to (6,18), x = 3 gives t = 0.25 and y = 12.
            const float t = b.x > a.x ? (x - a.x) / (b.x - a.x) : 0.f;
            y = a.y + t * (b.y - a.y);
        }
        out[x - x0] = y;
    }
    return true;
}

} // namespace detail
} // namespace mocv
