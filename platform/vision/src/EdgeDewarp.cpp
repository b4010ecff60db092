// Flattening by the page edges: the spread's outline is found on a reduced copy and refined at full
// resolution; each page is unrolled column by column between its top and bottom edge, its columns
// spaced by the edges' arc length so that the page keeps its width.
#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "FlattenModel.h"
#include "ImageUtil.h"
#include "LaserCalibration.h"
#include "vision/Mocv.h"

namespace mocv {
namespace detail {
namespace {

constexpr int kAnalysisLongSide = 1200;
constexpr int kMaxCurvePoints = 2500;
constexpr int kControlPoints = 12;

// Running median of a profile; ignores entries marked negative (columns without page).
std::vector<float> running_median(const std::vector<float>& v, int radius) {
    std::vector<float> out(v.size(), -1.f), win;
    for (int i = 0; i < int(v.size()); ++i) {
        win.clear();
        for (int k = std::max(0, i - radius); k <= std::min(int(v.size()) - 1, i + radius); ++k)
            if (v[k] >= 0)
                win.push_back(v[k]);
        if (win.empty())
            continue;
        std::nth_element(win.begin(), win.begin() + win.size() / 2, win.end());
        out[i] = win[win.size() / 2];
    }
    return out;
}

// Moves an edge row found at the reduced size onto the strongest step of the full-resolution grey
// column band around it: dark above and bright below for a top edge, the reverse for a bottom edge.
float refine_row(const cv::Mat& bgr, int x, float y, float reach, bool topEdge) {
    const auto grey = [&bgr](int r, int c) {
        const cv::Vec3b& p = bgr.at<cv::Vec3b>(r, c);
        return float(p[0]) + float(p[1]) + float(p[2]);
    };
    const int x0 = std::max(0, x - 1), x1 = std::min(bgr.cols - 1, x + 1);
    const int y0 = std::max(1, int(std::floor(y - reach))),
              y1 = std::min(bgr.rows - 2, int(std::ceil(y + reach)));
    if (y1 <= y0)
        return y;
    float best = 0, bestY = y;
    for (int r = y0; r <= y1; ++r) {
        float up = 0, down = 0;
        for (int c = x0; c <= x1; ++c) {
            up += grey(r - 1, c);
            down += grey(r + 1, c);
        }
        const float step = topEdge ? down - up : up - down;
        if (step > best) {
            best = step;
            bestY = float(r);
        }
    }
    // A weak step is noise in the paper or the mat: keep the reduced estimate then.
    return best > 3 * (x1 - x0 + 1) * 12 * 3 ? bestY : y;
}

PointList controls_from(const PointList& dense) {
    PointList out;
    if (dense.size() < 2)
        return dense;
    const int n = std::min<int>(kControlPoints, int(dense.size()));
    for (int i = 0; i < n; ++i)
        out.push_back(dense[size_t(std::lround(double(i) * (dense.size() - 1) / (n - 1)))]);
    return out;
}

} // namespace

SpreadEdges detect_spread_edges(const cv::Mat& bgr) {
    const int factor =
        std::max(1, (std::max(bgr.cols, bgr.rows) + kAnalysisLongSide - 1) / kAnalysisLongSide);
    cv::Mat small, grey, mask;
    if (factor > 1) {
        // Area averaging straight from a full capture is slow; bilinear to twice the size and then
        // halving by area gives nearly the same reduced copy in a fraction of the time.
        const cv::Size target(bgr.cols / factor, bgr.rows / factor);
        cv::Mat twice;
        cv::resize(bgr, twice, target * 2, 0, 0, cv::INTER_LINEAR);
        cv::resize(twice, small, target, 0, 0, cv::INTER_AREA);
    } else {
        small = bgr;
    }
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    if (grey.cols < 64 || grey.rows < 64)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "picture too small for page edges");
    cv::GaussianBlur(grey, mask, cv::Size(5, 5), 0);
    const double t = cv::threshold(mask, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat inv = ~mask;
    const double contrast = cv::mean(grey, mask)[0] - cv::mean(grey, inv)[0];
    if (contrast < 35 || t < 20)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "no bright spread on a darker mat");
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    int best = 0, bestArea = 0;
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) > bestArea) {
            bestArea = stats.at<int>(i, cv::CC_STAT_AREA);
            best = i;
        }
    if (best == 0 || bestArea < 0.1 * double(grey.total()))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "no spread large enough");
    // The gutter's shadow can cut the spread in two: every large part belongs to it.
    std::vector<uchar> large(n, 0);
    for (int i = 1; i < n; ++i)
        large[i] = stats.at<int>(i, cv::CC_STAT_AREA) >= bestArea / 4 ? 255 : 0;
    for (int y = 0; y < mask.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; ++x)
            m[x] = large[l[x]];
    }

    const int w = grey.cols, h = grey.rows;
    std::vector<float> top(w, -1.f), bottom(w, -1.f), count(w, 0.f);
    for (int x = 0; x < w; ++x) {
        int first = -1, last = -1, c = 0;
        for (int y = 0; y < h; ++y)
            if (mask.at<uchar>(y, x)) {
                if (first < 0)
                    first = y;
                last = y;
                ++c;
            }
        top[x] = float(first);
        bottom[x] = float(last);
        count[x] = float(c);
    }
    const float maxCount = *std::max_element(count.begin(), count.end());
    int xL = 0, xR = w - 1;
    // Outer borders: the first and last columns that are mostly page; a finger or a cable reaching out
    // of the page covers only a short stretch of a column.
    while (xL < w && count[xL] < 0.6f * maxCount)
        ++xL;
    while (xR > xL && count[xR] < 0.6f * maxCount)
        --xR;
    if (xR - xL < w / 8)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "spread too narrow");
    for (int x = 0; x < w; ++x)
        if (x < xL || x > xR)
            top[x] = bottom[x] = -1.f;
    // Fingers and notches on an edge are short: a point far from the running median is replaced by it.
    const int radius = std::max(4, w / 60);
    const std::vector<float> mt = running_median(top, radius), mb = running_median(bottom, radius);
    for (int x = xL; x <= xR; ++x) {
        if (std::abs(top[x] - mt[x]) > 2.f)
            top[x] = mt[x];
        if (std::abs(bottom[x] - mb[x]) > 2.f)
            bottom[x] = mb[x];
    }

    // Seam: the gutter lies lowest, so the pages look narrowest there (smallest edge distance); the
    // gutter finder's slanted line is taken when it agrees with that column.
    const double span = xR - xL;
    std::vector<float> gap(w, 1e9f);
    for (int x = xL; x <= xR; ++x)
        gap[x] = bottom[x] - top[x];
    int m = int(xL + span / 2);
    {
        const int r = std::max(2, int(span / 100));
        double bestGap = 1e18;
        for (int x = int(xL + 0.3 * span); x <= int(xL + 0.7 * span); ++x) {
            double g = 0;
            for (int k = x - r; k <= x + r; ++k)
                g += gap[std::clamp(k, xL, xR)];
            if (g < bestGap) {
                bestGap = g;
                m = x;
            }
        }
    }
    float seamX1 = float(m), seamX2 = float(m);
    try {
        float a, b, c, d;
        detect_book_center_line_in_half_page_mode(small, a, b, c, d);
        if (std::abs(0.5 * (a + c) - m) < 0.03 * span && std::abs(a - c) < 0.05 * span) {
            seamX1 = a;
            seamX2 = c;
        }
    } catch (const MOCV_Exception&) {
    }

    const auto full = [factor](double s) { return float((s + 0.5) * factor - 0.5); };
    SpreadEdges e;
    e.seam = cv::Vec4f(full(seamX1), 0.f, full(seamX2), float(bgr.rows - 1));
    const float seamFull = 0.5f * (e.seam[0] + e.seam[2]);
    const auto edgeAt = [&](const std::vector<float>& prof, double fx) {
        const double sx = std::clamp((fx + 0.5) / factor - 0.5, double(xL), double(xR));
        const int i = int(std::floor(sx));
        const int j = std::min(i + 1, xR);
        const double tt = sx - i;
        return full(prof[i] * (1 - tt) + prof[j] * tt);
    };
    const float fxL = full(xL), fxR = full(xR);
    e.outerLeft = cv::Vec4f(fxL, edgeAt(top, fxL), fxL, edgeAt(bottom, fxL));
    e.outerRight = cv::Vec4f(fxR, edgeAt(top, fxR), fxR, edgeAt(bottom, fxR));
    const float reach = 1.5f * factor + 2;
    for (int side = 0; side < 2; ++side) {
        const float a = side == 0 ? fxL : seamFull, b = side == 0 ? seamFull : fxR;
        const int step = std::max(1, int(std::ceil((b - a + 1) / kMaxCurvePoints)));
        for (int edge = 0; edge < 2; ++edge) {
            PointList& dense = e.curves[side][edge];
            for (float x = a; x <= b && dense.size() < size_t(kMaxCurvePoints); x += step) {
                const int xi = std::clamp(int(std::lround(x)), 0, bgr.cols - 1);
                const float y = edgeAt(edge == 0 ? top : bottom, x);
                dense.emplace_back(x, refine_row(bgr, xi, y, reach, edge == 0));
            }
            // A light smoothing over five samples keeps pixel noise out of the arc length.
            PointList smooth = dense;
            for (size_t i = 2; i + 2 < dense.size(); ++i) {
                float s = 0;
                for (size_t k = i - 2; k <= i + 2; ++k)
                    s += dense[k].y;
                smooth[i].y = s / 5;
            }
            dense.swap(smooth);
            e.controls[side][edge] = controls_from(dense);
        }
    }
    return e;
}

PageModel page_from_curves(const PointList& top, const PointList& bottom, int x0, int x1, bool outerIsLeft) {
    PageModel p;
    p.x0 = x0;
    p.x1 = x1;
    p.outerIsLeft = outerIsLeft;
    if (x1 - x0 < 8 || !sample_curve(top, x0, x1, p.top) || !sample_curve(bottom, x0, x1, p.bottom))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "page edges do not span the page");
    std::vector<float> gap(p.top.size());
    for (size_t i = 0; i < gap.size(); ++i)
        gap[i] = p.bottom[i] - p.top[i];
    std::vector<float> sorted = gap;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float median = sorted[sorted.size() / 2];
    if (!(median > 8.f) || *std::min_element(gap.begin(), gap.end()) <= 0.f)
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "top and bottom edge cross");
    p.outHeight = int(std::lround(median));
    std::vector<double> s(p.top.size(), 0.0);
    for (size_t i = 1; i < s.size(); ++i) {
        const double dt = p.top[i] - p.top[i - 1], db = p.bottom[i] - p.bottom[i - 1];
        s[i] = s[i - 1] + 0.5 * (std::sqrt(1 + dt * dt) + std::sqrt(1 + db * db));
    }
    const int outW = std::max(2, int(std::lround(s.back())));
    p.srcX.resize(outW);
    size_t k = 0;
    for (int u = 0; u < outW; ++u) {
        const double target = s.back() * u / (outW - 1);
        while (k + 2 < s.size() && s[k + 1] < target)
            ++k;
        const double seg = s[k + 1] - s[k];
        const double t = seg > 0 ? std::clamp((target - s[k]) / seg, 0.0, 1.0) : 0.0;
        p.srcX[u] = float(x0 + k + t);
    }
    return p;
}

void unroll_by_magnification(PageModel& page, float refGap, double focal, double centreX) {
    const int n = int(page.top.size());
    if (n < 8 || !(refGap > 8.f) || !(focal > 0))
        return;
    // A raised part of the page is nearer the camera and looks larger by D / (D - z): the edge distance
    // against the lowest part's tells that factor, and with the focal length the height in pixels.
    std::vector<double> g(n);
    for (int i = 0; i < n; ++i)
        g[i] = std::max(1.0, double(page.bottom[i] - page.top[i]));
    cv::Mat gm(1, n, CV_64F, g.data());
    cv::GaussianBlur(gm, gm, cv::Size(0, 0), std::max(2.0, n / 60.0), 0, cv::BORDER_REPLICATE);
    std::vector<double> X(n), z(n), S(n, 0.0);
    for (int i = 0; i < n; ++i) {
        const double m = std::max(1.0, g[i] / refGap);
        X[i] = centreX + (page.x0 + i - centreX) / m;
        z[i] = focal * (1.0 - 1.0 / m);
    }
    for (int i = 1; i < n; ++i)
        S[i] = S[i - 1] + std::hypot(X[i] - X[i - 1], z[i] - z[i - 1]);
    const int outW = std::max(2, int(std::lround(S.back())));
    if (outW > 3 * n)
        return;
    page.srcX.resize(outW);
    int k = 0;
    for (int u = 0; u < outW; ++u) {
        const double target = S.back() * u / (outW - 1);
        while (k + 2 < n && S[k + 1] < target)
            ++k;
        const double seg = S[k + 1] - S[k];
        const double t = seg > 0 ? std::clamp((target - S[k]) / seg, 0.0, 1.0) : 0.0;
        page.srcX[u] = float(page.x0 + k + t);
    }
    page.outHeight = std::max(16, int(std::lround(refGap)));
}

cv::Mat unroll_page(const cv::Mat& src, const PageModel& page, int exW, int exH, int fingerMode) {
    const int baseW = int(page.srcX.size());
    exW = std::max(exW, -(baseW / 2 - 8));
    exH = std::max(exH, -(page.outHeight / 2 - 8));
    const int W = baseW + 2 * exW, H = page.outHeight + 2 * exH;
    if (W < 1 || H < 1 || double(W) * H > 4.0e8)
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "flattened page size out of range");
    std::vector<float> colX(W), colT(W), colD(W);
    const auto at = [&](const std::vector<float>& v, float x) {
        const float fx = std::clamp(x - page.x0, 0.f, float(v.size() - 1));
        const int i = int(fx);
        const int j = std::min<int>(i + 1, int(v.size()) - 1);
        return v[i] + (fx - i) * (v[j] - v[i]);
    };
    for (int u = 0; u < W; ++u) {
        const int b = u - exW;
        float x;
        if (b < 0)
            x = page.srcX.front() + b;
        else if (b >= baseW)
            x = page.srcX.back() + (b - baseW + 1);
        else
            x = page.srcX[b];
        colX[u] = x;
        colT[u] = at(page.top, x);
        colD[u] = (at(page.bottom, x) - colT[u]) / float(page.outHeight);
    }
    cv::Mat out(H, W, src.type());
    constexpr int kBand = 64;
    cv::parallel_for_(cv::Range(0, (H + kBand - 1) / kBand), [&](const cv::Range& r) {
        cv::Mat mx, my;
        for (int band = r.start; band < r.end; ++band) {
            const int v0 = band * kBand, v1 = std::min(H, v0 + kBand);
            mx.create(v1 - v0, W, CV_32F);
            my.create(v1 - v0, W, CV_32F);
            for (int v = v0; v < v1; ++v) {
                float* px = mx.ptr<float>(v - v0);
                float* py = my.ptr<float>(v - v0);
                const float vv = float(v - exH);
                for (int u = 0; u < W; ++u) {
                    px[u] = colX[u];
                    py[u] = colT[u] + vv * colD[u];
                }
            }
            cv::Mat dst = out.rowRange(v0, v1);
            cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }
    });
    if (fingerMode == 1 || fingerMode == 4)
        remove_fingers(out, page.outerIsLeft, fingerMode);
    return out;
}

void remove_fingers(cv::Mat& page, bool outerIsLeft, int fingerMode) {
    if (page.channels() != 3 || page.cols < 32 || page.rows < 32)
        return;
    // Fingers hold the outer border and the outer corners: look in a band along the outer side.
    const int band = std::max(8, page.cols / 8);
    const cv::Rect roi(outerIsLeft ? 0 : page.cols - band, 0, band, page.rows);
    cv::Mat area = page(roi), ycc, hsv, skin;
    cv::cvtColor(area, ycc, cv::COLOR_BGR2YCrCb);
    cv::inRange(ycc, cv::Scalar(30, 138, 77), cv::Scalar(255, 180, 127), skin);
    if (fingerMode == 4) {
        cv::Mat coloured;
        cv::cvtColor(area, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(0, 60, 40), cv::Scalar(180, 255, 255), coloured);
        skin |= coloured;
    }
    cv::morphologyEx(skin, skin, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(skin, labels, stats, centroids, 8, CV_32S);
    cv::Mat fill = cv::Mat::zeros(skin.size(), CV_8U);
    const int outerCol = outerIsLeft ? 0 : band - 1;
    for (int i = 1; i < n; ++i) {
        const int l = stats.at<int>(i, cv::CC_STAT_LEFT), w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int area2 = stats.at<int>(i, cv::CC_STAT_AREA);
        // A finger comes in over the border: its blob touches the outer side and is not a speck.
        const bool touches = outerIsLeft ? l <= outerCol + 2 : l + w >= outerCol - 1;
        if (touches && area2 > band * 2)
            fill |= labels == i;
    }
    if (cv::countNonZero(fill) == 0)
        return;
    cv::dilate(fill, fill, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9)));
    const cv::Scalar paper = paper_colour(page);
    area.setTo(paper, fill);
}

cv::Mat join_pages(const std::vector<cv::Mat>& pages, int& split) {
    split = 0;
    int H = 0, W = 0;
    for (const auto& p : pages) {
        H = std::max(H, p.rows);
        W += p.cols;
    }
    if (pages.size() == 1)
        return pages[0];
    cv::Mat out(H, W, pages[0].type(), paper_colour(pages[0]));
    int x = 0;
    for (const auto& p : pages) {
        p.copyTo(out(cv::Rect(x, (H - p.rows) / 2, p.cols, p.rows)));
        x += p.cols;
    }
    split = pages[0].cols;
    return out;
}

double focal_length_for(int width) {
    // A loaded laser calibration knows the camera; otherwise the reference scanner head's focal length.
    if (const auto c = laser_calibration_snapshot(); c && c->laserSize.width > 0)
        return c->laserK[0] * width / c->laserSize.width;
    return kReferenceFocalRatio * width;
}

cv::Mat dewarp_from_edges(const cv::Mat& src, const SpreadEdges& edges, _DewarpParams& params) {
    const int side = params.nHalfPageSide;
    const int seam = int(std::lround(0.5f * (edges.seam[0] + edges.seam[2])));
    const int xl = int(std::lround(std::min(edges.outerLeft[0], edges.outerLeft[2])));
    const int xr = int(std::lround(std::max(edges.outerRight[0], edges.outerRight[2])));
    const int cl = std::clamp(xl, 0, src.cols - 1), cs = std::clamp(seam, 0, src.cols - 1),
              cr = std::clamp(xr, 0, src.cols - 1);
    if (!(cl < cs && cs < cr))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "seam outside the pages");
    std::vector<PageModel> models;
    if (side != 1)
        models.push_back(page_from_curves(edges.curves[0][0], edges.curves[0][1], cl, cs, true));
    if (side != 2)
        models.push_back(page_from_curves(edges.curves[1][0], edges.curves[1][1], cs, cr, false));
    // The lowest part of the spread (near the gutter) is the reference for the magnification.
    std::vector<float> gaps;
    for (const auto& m : models)
        for (size_t i = 0; i < m.top.size(); ++i)
            gaps.push_back(m.bottom[i] - m.top[i]);
    std::sort(gaps.begin(), gaps.end());
    const float refGap = gaps.empty() ? 0.f : gaps[gaps.size() / 50];
    const double focal = focal_length_for(src.cols);
    std::vector<cv::Mat> pages;
    for (auto& m : models) {
        unroll_by_magnification(m, refGap, focal, 0.5 * (src.cols - 1));
        pages.push_back(unroll_page(src, m, params.nExW, params.nExH, params.nFingerMode));
    }
    int split = 0;
    cv::Mat out = join_pages(pages, split);
    // A lone page: the whole result is that page; the split column is its width when it is the left one.
    params.nSplitCol = pages.size() == 2 ? split : (side == 2 ? out.cols : 0);
    return out;
}

} // namespace detail

void dewarp_by_edge_a3(const cv::Mat& src, cv::Mat& result, _DewarpParams& params) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    const detail::SpreadEdges edges = detail::detect_spread_edges(bgr);
    result = detail::dewarp_from_edges(bgr, edges, params);
}

void edge_info_extract(const cv::Mat& img, DewarpInfoExtractParamsCV& extract) {
    const cv::Mat bgr = detail::as_bgr(img, __func__);
    const detail::SpreadEdges e = detail::detect_spread_edges(bgr);
    for (int i = 0; i < 4; ++i) {
        extract.fSeam[i] = e.seam[i];
        extract.fLineA[i] = e.outerLeft[i];
        extract.fLineB[i] = e.outerRight[i];
    }
    extract.leftGroup = {e.controls[0][0], e.controls[0][1]};
    extract.rightGroup = {e.controls[1][0], e.controls[1][1]};
    extract.leftCurves = {e.curves[0][0], e.curves[0][1]};
    extract.rightCurves = {e.curves[1][0], e.curves[1][1]};
}

void dewarp_by_egde_info(const cv::Mat& src, cv::Mat& result, _DewarpParams& params,
                         const std::vector<cv::Vec4f>& lines, const PointGroup& leftCtrl,
                         const PointGroup& rightCtrl, const PointGroup& leftCurves,
                         const PointGroup& rightCurves) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    detail::SpreadEdges e;
    // A missing dense curve is rebuilt from its control points.
    const auto curveOf = [](const PointGroup& curves, const PointGroup& ctrl, size_t i) {
        if (i < curves.size() && curves[i].size() >= 2)
            return curves[i];
        PointList dense;
        if (i < ctrl.size() && ctrl[i].size() >= 2)
            poly_curve_fitting(ctrl[i], dense, 21);
        return dense;
    };
    for (size_t k = 0; k < 2; ++k) {
        e.curves[0][k] = curveOf(leftCurves, leftCtrl, k);
        e.curves[1][k] = curveOf(rightCurves, rightCtrl, k);
    }
    const auto extent = [](const PointList& a, const PointList& b, bool wantMin) {
        float v = wantMin ? 1e9f : -1e9f;
        for (const PointList* l : {&a, &b})
            for (const auto& p : *l)
                v = wantMin ? std::min(v, p.x) : std::max(v, p.x);
        return v;
    };
    const bool haveLines = lines.size() >= 3 && cv::norm(lines[1]) > 0;
    const bool wantLeft = params.nHalfPageSide != 1, wantRight = params.nHalfPageSide != 2;
    if ((wantLeft && (e.curves[0][0].size() < 2 || e.curves[0][1].size() < 2)) ||
        (wantRight && (e.curves[1][0].size() < 2 || e.curves[1][1].size() < 2)))
        MOCV_RAISE(MOCV_ERR_EDGES_NOT_FOUND, "an edge has fewer than two points");
    const float seamX = haveLines ? 0.5f * (lines[1][0] + lines[1][2])
                                  : 0.5f * (extent(e.curves[0][0], e.curves[0][1], false) +
                                            extent(e.curves[1][0], e.curves[1][1], true));
    const float left = haveLines && cv::norm(lines[0]) > 0 ? std::min(lines[0][0], lines[0][2])
                                                           : extent(e.curves[0][0], e.curves[0][1], true);
    const float right = haveLines && cv::norm(lines[2]) > 0 ? std::max(lines[2][0], lines[2][2])
                                                            : extent(e.curves[1][0], e.curves[1][1], false);
    e.seam = cv::Vec4f(seamX, 0.f, seamX, float(bgr.rows - 1));
    e.outerLeft = cv::Vec4f(wantLeft ? left : seamX - 16, 0.f, wantLeft ? left : seamX - 16, 0.f);
    e.outerRight = cv::Vec4f(wantRight ? right : seamX + 16, 0.f, wantRight ? right : seamX + 16, 0.f);
    result = detail::dewarp_from_edges(bgr, e, params);
}

} // namespace mocv
