// Flattening by the laser lines: the three lines of each page in the laser picture are triangulated
// with the calibration into a height profile across the page; the page's columns are spaced by the
// surface's true arc length and its rows run between the page edges, corrected for the magnification
// of the raised surface.
#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <opencv2/imgproc.hpp>

#include "FlattenModel.h"
#include "ImageUtil.h"
#include "LaserCalibration.h"
#include "PageSurface.h"
#include "vision/Mocv.h"

namespace mocv {
namespace detail {
namespace {

// 2r - g - b in integers is exact, and so is its half: the same value as in floats.
void red_excess_portable(const uchar* p, float* s, int from, int n) {
    for (int x = from; x < n; ++x) {
        const int e = 2 * int(p[3 * x + 2]) - int(p[3 * x + 1]) - int(p[3 * x]);
        s[x] = 0.5f * float(std::max(e, 0));
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Byte orders that take channel c of sixteen pixels out of their 48 bytes: part k holds the bytes
// that the k-th 16 of them give, in the pixels' places, and zero bytes elsewhere.
struct ChannelOrders {
    alignas(16) signed char order[3][3][16];
    ChannelOrders() {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 16; ++j) {
                    const int b = 3 * j + c;
                    order[c][k][j] = b / 16 == k ? static_cast<signed char>(b % 16) : static_cast<signed char>(-128);
                }
    }
};

// One channel of the sixteen pixels in a, b, c, as 16-bit integers.
__attribute__((target("avx2"), always_inline)) inline __m256i channel16(__m128i a, __m128i b, __m128i c,
                                                                        __m128i o0, __m128i o1, __m128i o2) {
    return _mm256_cvtepu8_epi16(
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, o0), _mm_shuffle_epi8(b, o1)), _mm_shuffle_epi8(c, o2)));
}

// Sixteen pixels at a time in 16-bit integers; returns the pixels done.
__attribute__((target("avx2"))) int red_excess_wide(const uchar* p, float* s, int n) {
    static const ChannelOrders orders;
    const auto order = [&](int c, int k) { return *reinterpret_cast<const __m128i*>(orders.order[c][k]); };
    const __m128i b0 = order(0, 0), b1 = order(0, 1), b2 = order(0, 2);
    const __m128i g0 = order(1, 0), g1 = order(1, 1), g2 = order(1, 2);
    const __m128i r0 = order(2, 0), r1 = order(2, 1), r2 = order(2, 2);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const uchar* q = p + 3 * x;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
        const __m256i B = channel16(a, b, c, b0, b1, b2), G = channel16(a, b, c, g0, g1, g2),
                      R = channel16(a, b, c, r0, r1, r2);
        const __m256i e = _mm256_max_epi16(_mm256_sub_epi16(_mm256_sub_epi16(_mm256_add_epi16(R, R), G), B), zero);
        const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(e)));
        const __m256 hi = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(e, 1)));
        _mm256_storeu_ps(s + x, _mm256_mul_ps(lo, half));
        _mm256_storeu_ps(s + x + 8, _mm256_mul_ps(hi, half));
    }
    return x;
}
#endif

} // namespace

void red_excess_row(const uchar* bgr, float* out, int n) {
    int x = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (use_wide_rows())
        x = red_excess_wide(bgr, out, n);
#endif
    red_excess_portable(bgr, out, x, n);
}

} // namespace detail

namespace {

using detail::LaserCalibrationData;

constexpr int kPreviewW = 1536, kPreviewH = 1152; // coordinates of a seam given in the parameters
constexpr float kMinPeak = 40.f;                  // red excess of a laser line over its surroundings
constexpr double kProfileSmoothMm = 1.0;          // reach of the lines' height profile along the page
constexpr double kDenseWeight = 12.0;             // line points (weighted) for a dense stretch of profile
constexpr double kAgreeMm = 1.0;                  // largest height difference the two measures may have
constexpr long kBendReach = 16;                   // dense line points a moved control point bends each way

[[noreturn]] void impossible(const std::string& why) {
    MOCV_RAISE(MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE, why);
}

std::shared_ptr<const LaserCalibrationData> calibration_for(const cv::Mat& laser) {
    auto c = detail::laser_calibration_snapshot();
    if (!c)
        impossible("no laser calibration loaded");
    if (laser.cols != c->laserSize.width || laser.rows != c->laserSize.height)
        impossible("laser picture size does not match the calibration");
    return c;
}

// The rows plane k's line may take in a column: from a little below the mat to well above a thick book
// (rows move by (r50 - r0) per 50 mm), within the plane's stated range. False when the column has none.
bool search_rows(const detail::LaserPlane& pl, int col, int rows, int& y0, int& y1) {
    const float r0 = pl.rowOnMat[size_t(col)], r50 = pl.rowAt50mm[size_t(col)];
    if (r0 < 0 || r50 < 0)
        return false;
    const float a = r0 + (r50 - r0) * (-10.f / 50.f), b = r0 + (r50 - r0) * (120.f / 50.f);
    y0 = std::max({0, int(std::floor(std::min(a, b))), int(pl.lowerRow)});
    y1 = std::min({rows - 1, int(std::ceil(std::max(a, b))), int(pl.upperRow)});
    return y1 - y0 >= 3;
}

// One line per plane as laser-picture points (column, row), from the picture's left to its right.
std::array<PointList, 3> find_lines(const cv::Mat& laser, const LaserCalibrationData& c) {
    const cv::Mat bgr = detail::as_bgr(laser, "dewarp_by_laser");
    const int cols = bgr.cols;
    // Where each plane's line may lie in each column (y0 > y1: nowhere), and the rows all of them span.
    std::array<std::vector<int>, 3> lo, hi;
    int first = bgr.rows, last = -1;
    for (int k = 0; k < 3; ++k) {
        lo[k].assign(size_t(cols), 1);
        hi[k].assign(size_t(cols), 0);
        for (int col = 0, y0 = 0, y1 = 0; col < cols && col < int(c.planes[k].rowOnMat.size()); ++col)
            if (search_rows(c.planes[k], col, bgr.rows, y0, y1)) {
                lo[k][size_t(col)] = y0;
                hi[k][size_t(col)] = y1;
                first = std::min(first, y0);
                last = std::max(last, y1);
            }
    }
    std::array<PointList, 3> lines;
    if (last < first)
        return lines;
    // The red excess, blurred down the columns, is needed on those rows and the centroid's three beyond;
    // the blur's reach of two more rows makes those exact. The rest of the picture is never looked at.
    constexpr int kCentroid = 3, kBlur = 2;
    const int top = std::max(0, first - kCentroid - kBlur);
    const int bottom = std::min(bgr.rows - 1, last + kCentroid + kBlur);
    cv::Mat score(bottom - top + 1, cols, CV_32F);
    for (int y = top; y <= bottom; ++y) {
        const uchar* p = bgr.ptr<uchar>(y);
        float* s = score.ptr<float>(y - top);
        detail::red_excess_row(p, s, cols);
    }
    cv::GaussianBlur(score, score, cv::Size(1, 5), 0, 1.2);
    const auto at = [&](int y, int col) { return score.at<float>(y - top, col); };
    std::vector<float> bestV(static_cast<size_t>(cols));
    std::vector<int> best(static_cast<size_t>(cols));
    for (int k = 0; k < 3; ++k) {
        // The peak of each column, row by row: the first row of the largest value above the floor.
        std::fill(bestV.begin(), bestV.end(), kMinPeak);
        std::fill(best.begin(), best.end(), -1);
        int y0 = bgr.rows, y1 = -1;
        for (int col = 0; col < cols; ++col)
            if (lo[k][size_t(col)] <= hi[k][size_t(col)]) {
                y0 = std::min(y0, lo[k][size_t(col)]);
                y1 = std::max(y1, hi[k][size_t(col)]);
            }
        const int* l = lo[k].data();
        const int* h = hi[k].data();
        float* bv = bestV.data();
        int* bi = best.data();
        for (int y = y0; y <= y1; ++y) {
            const float* s = score.ptr<float>(y - top);
            // Without branches, so that many columns are compared at a time.
            for (int col = 0; col < cols; ++col) {
                const float v = s[col];
                const bool take = (y >= l[col]) & (y <= h[col]) & (v > bv[col]);
                bv[col] = take ? v : bv[col];
                bi[col] = take ? y : bi[col];
            }
        }
        for (int col = 0; col < cols; ++col) {
            const int b = best[size_t(col)];
            if (b < 0)
                continue;
            double sw = 0, sy = 0;
            for (int y = std::max(0, b - kCentroid); y <= std::min(bgr.rows - 1, b + kCentroid); ++y) {
                const double v = std::max(0.f, at(y, col) - 0.3f * bestV[size_t(col)]);
                sw += v;
                sy += v * y;
            }
            lines[k].emplace_back(float(col), float(sy / sw));
        }
        // Specks and reflections: drop points far from the line's running median.
        PointList kept;
        const auto& L = lines[k];
        std::array<float, 15> win;
        for (size_t i = 0; i < L.size(); ++i) {
            size_t n = 0;
            for (size_t j = i >= 7 ? i - 7 : 0; j < std::min(L.size(), i + 8); ++j)
                win[n++] = L[j].y;
            std::nth_element(win.begin(), win.begin() + n / 2, win.begin() + n);
            if (std::abs(L[i].y - win[n / 2]) < 3.f)
                kept.push_back(L[i]);
        }
        lines[k].swap(kept);
    }
    return lines;
}

// A page's top edge as positions across the page and depths below the camera, for casting rays at it.
struct DepthProfile {
    std::vector<double> across, depth;
    double dMin = 1e300, dMax = 0;
    bool ascending = true; // positions never fall: a segment is found from the one before
};

DepthProfile depth_profile(const detail::PageSurface& s) {
    DepthProfile p;
    for (const auto& t : s.top) {
        p.across.push_back(t.dot(s.across));
        p.depth.push_back(-t.dot(s.view.up));
        p.dMin = std::min(p.dMin, p.depth.back());
        p.dMax = std::max(p.dMax, p.depth.back());
    }
    p.ascending = std::is_sorted(p.across.begin(), p.across.end());
    return p;
}

// Distance along a camera ray (unit direction d) to the page surface, or a negative value when the ray
// misses it: the surface is the top edge swept along the rulings (for a cone, grown or shrunk about
// its apex on the way).
double ray_to_surface(const detail::PageSurface& s, const DepthProfile& p, const cv::Vec3d& d) {
    const double da = d.dot(s.across), du = d.dot(s.view.up);
    if (!(du < -1e-6))
        return -1;
    // Depth below the camera of the surface at a position across the page, from the top edge's profile.
    // Each ray asks about a few hundred nearby positions: on ascending positions the segment is the
    // last one starting at or before x, walked to from the one found before (the same segment the
    // bisection finds, at a fraction of the cost).
    const auto& a = p.across;
    size_t hint = 0;
    const auto depthAt = [&](double x) {
        if (x <= a.front() || x >= a.back())
            return std::numeric_limits<double>::quiet_NaN();
        size_t lo, hi;
        if (p.ascending) {
            lo = std::min(hint, a.size() - 2);
            for (int walk = 0; a[lo + 1] <= x || a[lo] > x; ++walk) {
                if (walk == 8) {
                    lo = size_t(std::upper_bound(a.begin(), a.end(), x) - a.begin()) - 1;
                    break;
                }
                lo = a[lo + 1] <= x ? lo + 1 : lo - 1;
            }
            hint = lo;
            hi = lo + 1;
        } else {
            lo = 0;
            hi = a.size() - 1;
            while (hi - lo > 1) {
                const size_t mid = (lo + hi) / 2;
                (a[mid] <= x ? lo : hi) = mid;
            }
        }
        const double xa = a[lo], xb = a[hi];
        const double f = xb > xa ? (x - xa) / (xb - xa) : 0.0;
        return p.depth[lo] * (1 - f) + p.depth[hi] * f;
    };
    // The ray goes down steeply: march through the depths the page spans and bisect at the crossing.
    const double l0 = 0.9 * p.dMin / -du, l1 = 1.1 * p.dMax / -du;
    // How far below the surface the ray's point l lies; a cone's point is first taken onto the
    // cross-section the profile is of.
    const bool cone = s.fromBottom;
    const auto below = [&](double l) {
        if (!cone)
            return -l * du - depthAt(l * da);
        const cv::Vec3d q = s.on_top_section(l * d);
        return -q.dot(s.view.up) - depthAt(q.dot(s.across));
    };
    double prevL = l0, prevF = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i <= 100; ++i) {
        const double l = l0 + (l1 - l0) * i / 100;
        const double f = below(l);
        if (f >= 0 && prevF < 0) {
            double lo = prevL, hi = l;
            for (int k = 0; k < 40; ++k) {
                const double m = 0.5 * (lo + hi);
                const double fm = below(m);
                if (!std::isfinite(fm))
                    return -1;
                (fm < 0 ? lo : hi) = m;
            }
            return 0.5 * (lo + hi);
        }
        prevL = l;
        prevF = f;
    }
    return -1;
}

// The laser lines put the page at its true distance (the edges tell its shape up to scale) and add
// their own measure of its height profile.
void fit_to_lines(detail::PageSurface& s, const LaserCalibrationData& c,
                  const std::array<PointList, 3>& lines) {
    std::vector<cv::Vec3d> pts;
    for (int k = 0; k < 3; ++k)
        for (const auto& q : lines[k]) {
            const cv::Vec3d P = c.triangulate(k, q.x, q.y);
            if (P[2] > 0)
                pts.push_back(P);
        }
    std::vector<double> ratios;
    const DepthProfile profile = depth_profile(s);
    for (const auto& P : pts) {
        const double l = ray_to_surface(s, profile, cv::normalize(P));
        if (l > 0)
            ratios.push_back(cv::norm(P) / l);
    }
    if (ratios.size() < 20)
        impossible("too few laser points on a page");
    std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
    const double k = ratios[ratios.size() / 2];
    if (!(k > 0.5 && k < 2.0))
        impossible("laser lines and page edges disagree");
    detail::scale_surface(s, k);

    // Two measures of the height profile: the edges' (from the page's apparent size) and the lines'
    // (triangulated), each line point taken onto the cross-section the page is built on (a cone's grow
    // or shrink along the page). Where the lines cover the page both count alike.
    std::vector<std::pair<double, double>> prof;
    for (const auto& P : pts) {
        const cv::Vec3d q = s.fromBottom ? s.on_top_section(P) : P;
        prof.emplace_back(q.dot(s.across), q.dot(s.view.up));
    }
    std::sort(prof.begin(), prof.end());
    const double sigma = kProfileSmoothMm;
    for (auto& t : s.top) {
        const double x = t.dot(s.across);
        auto it = std::lower_bound(prof.begin(), prof.end(), std::make_pair(x - 3 * sigma, -1e300));
        double sw = 0, sz = 0;
        bool below = false, above = false;
        for (; it != prof.end() && it->first <= x + 3 * sigma; ++it) {
            const double w = std::exp(-0.5 * (it->first - x) * (it->first - x) / (sigma * sigma));
            sw += w;
            sz += w * it->second;
            below = below || it->first < x;
            above = above || it->first > x;
        }
        // Sparse or disagreeing line points (the gutter, where the lines thin out on the steep paper,
        // or a reflection) leave the edges' measure alone.
        const double z = t.dot(s.view.up);
        if (sw < kDenseWeight || !below || !above || std::abs(sz / sw - z) > kAgreeMm)
            continue;
        t += (0.5 * (sz / sw) - 0.5 * z) * s.view.up;
    }
    detail::scale_surface(s, 1.0);
}

// Laser lines (laser-picture pixels) of a page as source-picture control points and back.
PointList to_source(const PointList& l, double sx, double sy) {
    PointList out;
    for (const auto& p : l)
        out.emplace_back(float((p.x + 0.5) * sx - 0.5), float((p.y + 0.5) * sy - 0.5));
    return out;
}
PointList to_laser(const PointList& l, double sx, double sy) {
    PointList out;
    for (const auto& p : l)
        out.emplace_back(float((p.x + 0.5) / sx - 0.5), float((p.y + 0.5) / sy - 0.5));
    return out;
}

// The seam given in preview coordinates at +40, in source pixels; empty when none was given.
bool given_seam(const _DewarpParams& params, const cv::Size& src, cv::Vec4f& seam) {
    if (params.fSeam[0] == 0 && params.fSeam[1] == 0 && params.fSeam[2] == 0 && params.fSeam[3] == 0)
        return false;
    const float sx = float(src.width) / kPreviewW, sy = float(src.height) / kPreviewH;
    seam = cv::Vec4f(params.fSeam[0] * sx, params.fSeam[1] * sy, params.fSeam[2] * sx, params.fSeam[3] * sy);
    return true;
}

cv::Mat dewarp_with_lines(const cv::Mat& src, const LaserCalibrationData& c,
                          const std::array<PointList, 3> (&lines)[2], const detail::SpreadEdges& edges,
                          _DewarpParams& params, const detail::FlattenAids& aids) {
    const auto view = detail::ViewGeometry::for_picture(src.size());
    std::vector<detail::PageSurface> pages = detail::surfaces_from_edges(edges, params.nHalfPageSide, view);
    run_side_by_side(int(pages.size()), [&](int i) {
        fit_to_lines(pages[size_t(i)], c, lines[pages[size_t(i)].outerIsLeft ? 0 : 1]);
    });
    return detail::flatten_surfaces(src, pages, params, aids);
}

// Splits the lines found in the laser picture at the seam and drops what falls on the mat beside the
// pages (the lines run on across the mat) and within a hundredth of the spread's width of its outer
// borders, where they step down onto the stack of sheets beside the page.
void split_lines(const std::array<PointList, 3>& all, const detail::SpreadEdges& edges, double toLaser,
                 std::array<PointList, 3> (&out)[2]) {
    // Border and seam are slanted lines (top point, bottom point) when the book lies turned.
    const auto xAt = [toLaser](const cv::Vec4f& l, double yLaser) {
        const double y = (yLaser + 0.5) / toLaser - 0.5, dy = l[3] - l[1];
        const double x = std::abs(dy) < 1e-3 ? 0.5 * (l[0] + l[2]) : l[0] + (y - l[1]) / dy * (l[2] - l[0]);
        return (x + 0.5) * toLaser - 0.5;
    };
    for (int k = 0; k < 3; ++k)
        for (const auto& p : all[k]) {
            const double left = xAt(edges.outerLeft, p.y), right = xAt(edges.outerRight, p.y);
            const double margin = 0.01 * (right - left);
            if (p.x >= left + margin && p.x <= right - margin)
                out[p.x < xAt(edges.seam, p.y) ? 0 : 1][k].push_back(p);
        }
}

detail::SpreadEdges edges_for(const cv::Mat& bgr, const _DewarpParams& params, cv::Mat* reduced = nullptr) {
    detail::SpreadEdges e;
    try {
        e = detail::detect_spread_edges(bgr, reduced);
    } catch (const MOCV_Exception& ex) {
        impossible(std::string("page outline for the laser flatten: ") + ex.err);
    }
    cv::Vec4f seam;
    if (given_seam(params, bgr.size(), seam))
        e.seam = seam;
    return e;
}

// Index in a dense line of its i-th of n control points, spread evenly from its first to its last point.
size_t control_index(size_t i, size_t n, size_t dense) {
    return size_t(std::lround(double(i) * double(dense - 1) / double(std::max<size_t>(1, n - 1))));
}

// Up to ten control points per line (the slot count of the correction record), source pixels.
PointList control_points(const PointList& l, double sx, double sy) {
    PointList out;
    const size_t n = std::min<size_t>(10, l.size());
    for (size_t i = 0; i < n; ++i)
        out.push_back(l[control_index(i, n, l.size())]);
    return to_source(out, sx, sy);
}

// The detected dense line (laser pixels) moved by the given control points: each point's offset from the
// detected control point it stands for, falling linearly to nothing towards its neighbours, and at most
// kBendReach points of the dense line away (a moved point mends the line where it lies: the detected line
// is sound between its samples, a sample may sit on a stray). Control points left where they were give
// the detected line itself; false when the given points do not stand for the detected ones (another
// count, or not in the line's order).
bool bend_detected_line(const PointList& detected, const PointList& given, double sx, double sy,
                        PointList& out) {
    const PointList detectedControls = control_points(detected, sx, sy);
    if (given.size() != detectedControls.size() || given.size() < 2)
        return false;
    const PointList g = to_laser(given, sx, sy), d = to_laser(detectedControls, sx, sy);
    for (size_t i = 0; i + 1 < g.size(); ++i)
        if (g[i + 1].x <= g[i].x)
            return false;
    out = detected;
    const size_t n = g.size(), dense = detected.size();
    for (size_t i = 0; i < n; ++i) {
        const cv::Point2f shift = g[i] - d[i];
        if (shift.x == 0.f && shift.y == 0.f)
            continue;
        const long at = long(control_index(i, n, dense));
        const long before = i > 0 ? at - long(control_index(i - 1, n, dense)) : 0;
        const long after = i + 1 < n ? long(control_index(i + 1, n, dense)) - at : 0;
        const long reachBefore = std::min(before, kBendReach), reachAfter = std::min(after, kBendReach);
        for (long m = at - reachBefore; m <= at + reachAfter; ++m) {
            const long reach = m < at ? reachBefore : reachAfter;
            const float w = reach > 0 ? 1.f - float(std::abs(m - at)) / float(reach) : 1.f;
            out[size_t(m)] += shift * w;
        }
    }
    return true;
}

} // namespace

void dewarp_by_laser(const cv::Mat& src, const cv::Mat& laser, cv::Mat& result, _DewarpParams& params,
                     float deskewMaxAngle) {
    const auto calib = calibration_for(laser);
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    // The lines and the outline are found side by side.
    std::array<PointList, 3> all;
    detail::FlattenAids aids;
    aids.deskewMaxAngle = deskewMaxAngle;
    aids.outlineFound = true;
    detail::SpreadEdges edges;
    run_side_by_side(2, [&](int task) {
        if (task == 0)
            all = find_lines(laser, *calib);
        else
            edges = edges_for(bgr, params, &aids.reduced);
    });
    std::array<PointList, 3> lines[2];
    split_lines(all, edges, double(laser.cols) / bgr.cols, lines);
    result = dewarp_with_lines(bgr, *calib, lines, edges, params, aids);
}

void laser_info_extract(const cv::Mat& src, const cv::Mat& laser, DewarpInfoExtractParamsCV& extract,
                        _DewarpParams params) {
    const auto calib = calibration_for(laser);
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    const auto all = find_lines(laser, *calib);
    const detail::SpreadEdges edges = edges_for(bgr, params);
    std::array<PointList, 3> lines[2];
    const double sx = double(bgr.cols) / laser.cols, sy = double(bgr.rows) / laser.rows;
    split_lines(all, edges, 1.0 / sx, lines);
    for (int i = 0; i < 4; ++i)
        extract.fSeam[i] = edges.seam[i];
    extract.leftGroup.clear();
    extract.rightGroup.clear();
    for (int k = 0; k < 3; ++k) {
        extract.leftGroup.push_back(control_points(lines[0][k], sx, sy));
        extract.rightGroup.push_back(control_points(lines[1][k], sx, sy));
    }
}

void dewarp_by_laser_info(const cv::Mat& src, const cv::Mat& laser, cv::Mat& result, _DewarpParams& params,
                          const std::vector<cv::Vec4f>& seams, const PointGroup& leftLines,
                          const PointGroup& rightLines, const PointGroup&, const PointGroup&) {
    const auto calib = calibration_for(laser);
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    // The lines and the outline are found side by side, as the automatic flatten finds them.
    std::array<PointList, 3> all;
    detail::FlattenAids aids;
    detail::SpreadEdges edges;
    run_side_by_side(2, [&](int task) {
        if (task == 0)
            all = find_lines(laser, *calib);
        else
            edges = edges_for(bgr, params, &aids.reduced);
    });
    if (!seams.empty() && cv::norm(seams[0]) > 0)
        edges.seam = seams[0];
    const double sx = double(bgr.cols) / laser.cols, sy = double(bgr.rows) / laser.rows;
    std::array<PointList, 3> detected[2];
    split_lines(all, edges, 1.0 / sx, detected);
    std::array<PointList, 3> lines[2];
    const PointGroup* groups[2] = {&leftLines, &rightLines};
    for (int side = 0; side < 2; ++side)
        for (size_t k = 0; k < 3 && k < groups[side]->size(); ++k) {
            const PointList& ctrl = (*groups[side])[k];
            if (ctrl.size() < 2)
                continue;
            // Control points that stand for the detected line bend it; others (a line drawn anew)
            // are fitted.
            if (bend_detected_line(detected[side][k], ctrl, sx, sy, lines[side][k]))
                continue;
            PointList dense;
            poly_curve_fitting(ctrl, dense, 21);
            lines[side][k] = to_laser(dense, sx, sy);
        }
    result = dewarp_with_lines(bgr, *calib, lines, edges, params, aids);
}

} // namespace mocv
