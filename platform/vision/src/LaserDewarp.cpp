// Flattening by the laser lines: the three lines of each page in the laser picture are triangulated
// with the calibration into a height profile across the page; the page's columns are spaced by the
// surface's true arc length and its rows run between the page edges, corrected for the magnification
// of the raised surface.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "FlattenModel.h"
#include "ImageUtil.h"
#include "LaserCalibration.h"
#include "vision/Mocv.h"

namespace mocv {
namespace {

using detail::LaserCalibrationData;

constexpr int kPreviewW = 1536, kPreviewH = 1152; // coordinates of a seam given in the parameters
constexpr float kMinPeak = 40.f;                  // red excess of a laser line over its surroundings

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

// One line per plane as laser-picture points (column, row), from the picture's left to its right.
std::array<PointList, 3> find_lines(const cv::Mat& laser, const LaserCalibrationData& c) {
    const cv::Mat bgr = detail::as_bgr(laser, "dewarp_by_laser");
    cv::Mat score(bgr.size(), CV_32F);
    for (int y = 0; y < bgr.rows; ++y) {
        const cv::Vec3b* p = bgr.ptr<cv::Vec3b>(y);
        float* s = score.ptr<float>(y);
        for (int x = 0; x < bgr.cols; ++x)
            s[x] = std::max(0.f, float(p[x][2]) - 0.5f * (float(p[x][1]) + float(p[x][0])));
    }
    cv::GaussianBlur(score, score, cv::Size(1, 5), 0, 1.2);
    std::array<PointList, 3> lines;
    for (int k = 0; k < 3; ++k) {
        const auto& pl = c.planes[k];
        for (int col = 0; col < bgr.cols; ++col) {
            const float r0 = pl.rowOnMat[col], r50 = pl.rowAt50mm[col];
            if (r0 < 0 || r50 < 0)
                continue;
            // From a little below the mat to well above a thick book: rows move by (r50 - r0) per 50 mm.
            const float a = r0 + (r50 - r0) * (-10.f / 50.f), b = r0 + (r50 - r0) * (120.f / 50.f);
            const int y0 = std::max({0, int(std::floor(std::min(a, b))), int(pl.lowerRow)});
            const int y1 = std::min({bgr.rows - 1, int(std::ceil(std::max(a, b))), int(pl.upperRow)});
            if (y1 - y0 < 3)
                continue;
            int best = -1;
            float bestV = kMinPeak;
            for (int y = y0; y <= y1; ++y) {
                const float v = score.at<float>(y, col);
                if (v > bestV) {
                    bestV = v;
                    best = y;
                }
            }
            if (best < 0)
                continue;
            double sw = 0, sy = 0;
            for (int y = std::max(0, best - 3); y <= std::min(bgr.rows - 1, best + 3); ++y) {
                const double v = std::max(0.f, score.at<float>(y, col) - 0.3f * bestV);
                sw += v;
                sy += v * y;
            }
            lines[k].emplace_back(float(col), float(sy / sw));
        }
        // Specks and reflections: drop points far from the line's running median.
        PointList kept;
        const auto& L = lines[k];
        for (size_t i = 0; i < L.size(); ++i) {
            std::vector<float> win;
            for (size_t j = i >= 7 ? i - 7 : 0; j < std::min(L.size(), i + 8); ++j)
                win.push_back(L[j].y);
            std::nth_element(win.begin(), win.begin() + win.size() / 2, win.end());
            if (std::abs(L[i].y - win[win.size() / 2]) < 3.f)
                kept.push_back(L[i]);
        }
        lines[k].swap(kept);
    }
    return lines;
}

// Height (mm) and flat position along the lines (mm) at each source column x0..x1 of one page, from
// its lines given in laser-picture pixels.
struct Profile {
    std::vector<double> X, z;
};

Profile profile_from_lines(const LaserCalibrationData& c, const std::array<PointList, 3>& lines,
                           double toLaser, int x0, int x1) {
    const int n = x1 - x0 + 1;
    Profile p;
    p.X.assign(n, 0.0);
    p.z.assign(n, 0.0);
    std::vector<int> used(n, 0);
    int linesUsed = 0;
    for (int k = 0; k < 3; ++k) {
        std::vector<float> rows;
        PointList inLaser;
        for (const auto& q : lines[k])
            inLaser.emplace_back(q.x, q.y);
        const int lx0 = int(std::floor(x0 * toLaser)), lx1 = int(std::ceil(x1 * toLaser));
        if (!detail::sample_curve(inLaser, lx0, lx1, rows))
            continue;
        // The line must cover most of the page itself, not only a stretch at one end.
        int covered = 0;
        for (const auto& q : inLaser)
            covered += q.x >= lx0 && q.x <= lx1;
        if (covered < 0.5 * (lx1 - lx0))
            continue;
        ++linesUsed;
        for (int i = 0; i < n; ++i) {
            const double lu = (x0 + i) * toLaser;
            const double t = std::clamp(lu - lx0, 0.0, double(rows.size() - 1));
            const int a = int(t), b = std::min<int>(a + 1, int(rows.size()) - 1);
            const double row = rows[a] + (t - a) * (rows[b] - rows[a]);
            const cv::Vec3d P = c.triangulate(k, lu, row);
            p.X[i] += P.dot(c.xAxis);
            p.z[i] += c.height(P);
            ++used[i];
        }
    }
    if (linesUsed < 2)
        impossible("fewer than two laser lines on a page");
    for (int i = 0; i < n; ++i) {
        p.X[i] /= used[i];
        p.z[i] /= used[i];
    }
    // Pixel steps of the line rows are noise for the slope: smooth over about a hundredth of the page.
    cv::Mat z(1, n, CV_64F, p.z.data()), X(1, n, CV_64F, p.X.data());
    const double sigma = std::max(2.0, n / 100.0);
    cv::GaussianBlur(z, z, cv::Size(0, 0), sigma, 0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(X, X, cv::Size(0, 0), sigma, 0, cv::BORDER_REPLICATE);
    return p;
}

detail::PageModel laser_page(const LaserCalibrationData& c, const std::array<PointList, 3>& lines,
                             const PointList& top, const PointList& bottom, int x0, int x1, bool outerIsLeft,
                             double toLaser, double capturePxPerMm) {
    detail::PageModel page = detail::page_from_curves(top, bottom, x0, x1, outerIsLeft);
    const Profile pr = profile_from_lines(c, lines, toLaser, x0, x1);
    const int n = x1 - x0 + 1;
    std::vector<double> s(n, 0.0);
    for (int i = 1; i < n; ++i) {
        const double dX = pr.X[i] - pr.X[i - 1], dz = pr.z[i] - pr.z[i - 1];
        s[i] = s[i - 1] + std::sqrt(dX * dX + dz * dz);
    }
    const int outW = std::max(2, int(std::lround(s.back() * capturePxPerMm)));
    if (outW > 4 * n)
        impossible("laser profile implausible");
    page.srcX.resize(outW);
    int k = 0;
    for (int u = 0; u < outW; ++u) {
        const double target = s.back() * u / (outW - 1);
        while (k + 2 < n && s[k + 1] < target)
            ++k;
        const double seg = s[k + 1] - s[k];
        const double t = seg > 0 ? std::clamp((target - s[k]) / seg, 0.0, 1.0) : 0.0;
        page.srcX[u] = float(x0 + k + t);
    }
    // The raised page looks larger by D / (D - z): its true height is the edge distance shrunk by that.
    std::vector<double> h(n);
    for (int i = 0; i < n; ++i)
        h[i] = (page.bottom[i] - page.top[i]) * (c.matDistance - pr.z[i]) / c.matDistance;
    std::nth_element(h.begin(), h.begin() + n / 2, h.end());
    page.outHeight = std::max(16, int(std::lround(h[n / 2])));
    return page;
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

cv::Mat dewarp_with_lines(const cv::Mat& src, const cv::Mat& laser, const LaserCalibrationData& c,
                          const std::array<PointList, 3> (&lines)[2], const detail::SpreadEdges& edges,
                          _DewarpParams& params) {
    const double toLaser = double(laser.cols) / src.cols;
    // Output pixels per millimetre: the capture's resolution on the mat.
    const double fxCapture = c.laserK[0] * src.cols / laser.cols;
    const double pxPerMm = fxCapture / c.matDistance;
    const int seam = std::clamp(int(std::lround(0.5f * (edges.seam[0] + edges.seam[2]))), 1, src.cols - 2);
    const int xl =
        std::clamp(int(std::lround(std::min(edges.outerLeft[0], edges.outerLeft[2]))), 0, seam - 1);
    const int xr = std::clamp(int(std::lround(std::max(edges.outerRight[0], edges.outerRight[2]))), seam + 1,
                              src.cols - 1);
    std::vector<cv::Mat> pages;
    const int side = params.nHalfPageSide;
    if (side != 1)
        pages.push_back(detail::unroll_page(
            src,
            laser_page(c, lines[0], edges.curves[0][0], edges.curves[0][1], xl, seam, true, toLaser, pxPerMm),
            params.nExW, params.nExH, params.nFingerMode));
    if (side != 2)
        pages.push_back(detail::unroll_page(src,
                                            laser_page(c, lines[1], edges.curves[1][0], edges.curves[1][1],
                                                       seam, xr, false, toLaser, pxPerMm),
                                            params.nExW, params.nExH, params.nFingerMode));
    int split = 0;
    cv::Mat out = detail::join_pages(pages, split);
    params.nSplitCol = pages.size() == 2 ? split : (side == 2 ? out.cols : 0);
    return out;
}

// Splits the lines found in the laser picture at the seam and drops what falls on the mat beside the
// pages (the lines run on across the mat).
void split_lines(const std::array<PointList, 3>& all, const detail::SpreadEdges& edges, double toLaser,
                 std::array<PointList, 3> (&out)[2]) {
    const double seam = 0.5 * (edges.seam[0] + edges.seam[2]) * toLaser;
    const double left = std::min(edges.outerLeft[0], edges.outerLeft[2]) * toLaser;
    const double right = std::max(edges.outerRight[0], edges.outerRight[2]) * toLaser;
    for (int k = 0; k < 3; ++k)
        for (const auto& p : all[k])
            if (p.x >= left && p.x <= right)
                out[p.x < seam ? 0 : 1][k].push_back(p);
}

detail::SpreadEdges edges_for(const cv::Mat& bgr, const _DewarpParams& params) {
    detail::SpreadEdges e;
    try {
        e = detail::detect_spread_edges(bgr);
    } catch (const MOCV_Exception& ex) {
        impossible(std::string("page outline for the laser flatten: ") + ex.err);
    }
    cv::Vec4f seam;
    if (given_seam(params, bgr.size(), seam))
        e.seam = seam;
    return e;
}

} // namespace

void dewarp_by_laser(const cv::Mat& src, const cv::Mat& laser, cv::Mat& result, _DewarpParams& params) {
    const auto calib = calibration_for(laser);
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    const auto all = find_lines(laser, *calib);
    const detail::SpreadEdges edges = edges_for(bgr, params);
    std::array<PointList, 3> lines[2];
    split_lines(all, edges, double(laser.cols) / bgr.cols, lines);
    result = dewarp_with_lines(bgr, laser, *calib, lines, edges, params);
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
    // Up to ten control points per line, the slot count of the correction record.
    const auto controls = [&](const PointList& l) {
        PointList out;
        const int n = std::min<int>(10, int(l.size()));
        for (int i = 0; i < n; ++i)
            out.push_back(l[size_t(std::lround(double(i) * (l.size() - 1) / std::max(1, n - 1)))]);
        return to_source(out, sx, sy);
    };
    extract.leftGroup.clear();
    extract.rightGroup.clear();
    for (int k = 0; k < 3; ++k) {
        extract.leftGroup.push_back(controls(lines[0][k]));
        extract.rightGroup.push_back(controls(lines[1][k]));
    }
}

void dewarp_by_laser_info(const cv::Mat& src, const cv::Mat& laser, cv::Mat& result, _DewarpParams& params,
                          const std::vector<cv::Vec4f>& seams, const PointGroup& leftLines,
                          const PointGroup& rightLines, const PointGroup&, const PointGroup&) {
    const auto calib = calibration_for(laser);
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    detail::SpreadEdges edges = edges_for(bgr, params);
    if (!seams.empty() && cv::norm(seams[0]) > 0)
        edges.seam = seams[0];
    const double sx = double(bgr.cols) / laser.cols, sy = double(bgr.rows) / laser.rows;
    std::array<PointList, 3> lines[2];
    const PointGroup* groups[2] = {&leftLines, &rightLines};
    for (int side = 0; side < 2; ++side)
        for (size_t k = 0; k < 3 && k < groups[side]->size(); ++k) {
            const PointList& ctrl = (*groups[side])[k];
            if (ctrl.size() < 2)
                continue;
            PointList dense;
            poly_curve_fitting(ctrl, dense, 21);
            lines[side][k] = to_laser(dense, sx, sy);
        }
    result = dewarp_with_lines(bgr, laser, *calib, lines, edges, params);
}

} // namespace mocv
