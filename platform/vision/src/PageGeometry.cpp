// Page/mat segmentation, quads from contours and sub-pixel edge refinement shared by detection and cut.
#include "PageGeometry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <numeric>
#include <type_traits>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mocv::detail {
namespace {

// Clockwise corner order used while fitting sides: top left, top right, bottom right, bottom left.
std::array<cv::Point2f, 4> clockwise(const PageQuad& q) {
    return {q[0], q[2], q[3], q[1]};
}
PageQuad from_clockwise(const std::array<cv::Point2f, 4>& c) {
    return {c[0], c[3], c[1], c[2]};
}

cv::Vec4f line_through(cv::Point2f p, cv::Point2f q) {
    cv::Point2f d = q - p;
    const float n = std::max(1e-6f, std::hypot(d.x, d.y));
    return {d.x / n, d.y / n, p.x, p.y};
}

// Bilinear grey value at (x, y) of a grey picture.
struct GreySampler {
    const cv::Mat& g;
    float operator()(float x, float y) const {
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - x0, fy = y - y0;
        const uchar* r0 = g.ptr<uchar>(y0);
        const uchar* r1 = g.ptr<uchar>(y0 + 1);
        return (r0[x0] * (1 - fx) + r0[x0 + 1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x0 + 1] * fx) * fy;
    }
};

// cvtColor's grey value of one B, G, R pixel (its fixed-point weights and rounding).
inline int grey_of(const uchar* p) {
    return (p[0] * 1868 + p[1] * 9617 + p[2] * 4899 + (1 << 13)) >> 14;
}

// The same bilinear grey value read from a colour picture: the refinement looks at a few thousand
// points along the sides, so a grey copy of the whole capture is not worth making.
struct BgrSampler {
    const cv::Mat& bgr;
    float operator()(float x, float y) const {
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - x0, fy = y - y0;
        const uchar* r0 = bgr.ptr<uchar>(y0) + 3 * x0;
        const uchar* r1 = bgr.ptr<uchar>(y0 + 1) + 3 * x0;
        return (grey_of(r0) * (1 - fx) + grey_of(r0 + 3) * fx) * (1 - fy) +
               (grey_of(r1) * (1 - fx) + grey_of(r1 + 3) * fx) * fy;
    }
};

PageQuad quad_from_contour(const std::vector<cv::Point>& contour) {
    std::vector<cv::Point> hull;
    cv::convexHull(contour, hull);
    const double peri = cv::arcLength(hull, true);
    std::vector<cv::Point> approx;
    std::vector<cv::Point2f> corners;
    for (double e = 0.01; e <= 0.12; e += 0.005) {
        cv::approxPolyDP(hull, approx, e * peri, true);
        if (approx.size() == 4) {
            for (auto& p : approx)
                corners.emplace_back(float(p.x), float(p.y));
            break;
        }
        if (approx.size() < 4)
            break;
    }
    if (corners.size() != 4) {
        cv::Point2f r[4];
        cv::minAreaRect(contour).points(r);
        corners.assign(r, r + 4);
    }
    PageQuad q = order_quad(corners);
    // Fit each side to the contour points along it: sub-pixel at the small scale, and straight sides
    // even where a corner is rounded or torn.
    auto c = clockwise(q);
    std::array<cv::Vec4f, 4> lines;
    for (int s = 0; s < 4; ++s) {
        const cv::Point2f a = c[s], b = c[(s + 1) % 4];
        const cv::Point2f d = b - a;
        const float len2 = d.dot(d);
        std::vector<cv::Point2f> pts;
        for (const auto& p : contour) {
            const cv::Point2f pf(float(p.x), float(p.y));
            const float t = (pf - a).dot(d) / std::max(1.f, len2);
            if (t < 0.1f || t > 0.9f)
                continue;
            const float dist =
                std::abs((pf.x - a.x) * d.y - (pf.y - a.y) * d.x) / std::sqrt(std::max(1.f, len2));
            if (dist < 4.f)
                pts.push_back(pf);
        }
        if (!fit_side(pts, lines[s], 6, 1.5f))
            lines[s] = line_through(a, b);
    }
    std::array<cv::Point2f, 4> out = c;
    for (int k = 0; k < 4; ++k) {
        cv::Point2f p;
        if (intersect_lines(lines[(k + 3) % 4], lines[k], p) &&
            cv::norm(p - c[k]) < 0.1 * std::sqrt(peri * peri / 16))
            out[k] = p;
    }
    return from_clockwise(out);
}

// Which sides of quad (bits 1, 2, 4, 8 clockwise from the top) the contour runs along over at least
// `share` of the side's length, within `nearDist` pixels or `nearShare` of the side's length,
// whichever is wider.
int sides_bordered(const std::vector<cv::Point>& contour, const PageQuad& quad, float nearDist,
                   float nearShare, float share) {
    const auto c = clockwise(quad);
    int sides = 0;
    for (int s = 0; s < 4; ++s) {
        const cv::Point2f a = c[s], d = c[(s + 1) % 4] - a;
        const float len = std::max(1.f, std::hypot(d.x, d.y));
        const float tol = std::max(nearDist, nearShare * len);
        std::vector<bool> covered(size_t(std::ceil(len)), false);
        for (const auto& p : contour) {
            const cv::Point2f v = cv::Point2f(float(p.x), float(p.y)) - a;
            const float t = v.dot(d) / (len * len);
            if (t >= 0 && t < 1 && std::abs(v.x * d.y - v.y * d.x) / len <= tol)
                covered[size_t(t * len)] = true;
        }
        if (float(std::count(covered.begin(), covered.end(), true)) >= std::max(4.f, share * len))
            sides |= 1 << s;
    }
    return sides;
}

// A page closed where its light parts end also takes in the light pieces beyond that side and between
// the two sides beside it, smaller than a page: the lighter parts of the dark print over its end, which
// may reach the page's far edge. Those pieces are marked used.
void extend_closed_side(PageOutline& o,
                        const std::vector<std::pair<double, const std::vector<cv::Point>*>>& pieces,
                        std::vector<bool>& used, double minArea) {
    if (o.closed < 0)
        return;
    auto c = clockwise(o.quad);
    const int s = o.closed;
    const cv::Point2f a = c[size_t(s)], b = c[size_t((s + 1) % 4)];
    const cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    const cv::Vec4f before = line_through(c[size_t((s + 3) % 4)], a),
                    after = line_through(c[size_t((s + 2) % 4)], b);
    cv::Point2f n(b.y - a.y, a.x - b.x);
    n *= 1.f / std::max(1e-6f, std::hypot(n.x, n.y));
    if (n.dot(a - centre) < 0)
        n = -n;
    // Inside a side's line: on the centre's side of it, within two pixels.
    auto inside = [&](const cv::Vec4f& l, cv::Point2f p) {
        const auto side = [&](cv::Point2f q) { return (q.x - l[2]) * l[1] - (q.y - l[3]) * l[0]; };
        const float sc = side(centre), sp = side(p);
        return sc * sp >= 0 || std::abs(sp) <= 2.f;
    };
    float far = 0;
    for (size_t j = 0; j < pieces.size(); ++j) {
        if (used[j] || pieces[j].first >= minArea)
            continue;
        const auto& pts = *pieces[j].second;
        const bool within = std::all_of(pts.begin(), pts.end(), [&](const cv::Point& q) {
            const cv::Point2f p(float(q.x), float(q.y));
            return n.dot(p - a) > -2.f && inside(before, p) && inside(after, p);
        });
        if (!within)
            continue;
        used[j] = true;
        for (const auto& q : pts)
            far = std::max(far, n.dot(cv::Point2f(float(q.x), float(q.y)) - a));
    }
    if (far <= 0)
        return;
    const cv::Vec4f moved = line_through(a + n * far, b + n * far);
    cv::Point2f pa, pb;
    if (!intersect_lines(before, moved, pa) || !intersect_lines(after, moved, pb))
        return;
    c[size_t(s)] = pa;
    c[size_t((s + 1) % 4)] = pb;
    o.quad = from_clockwise(c);
    o.seen[size_t(s)].clear();
    o.seen[size_t((s + 1) % 4)].clear();
    o.seen[size_t((s + 3) % 4)].clear();
}

} // namespace

bool intersect_lines(const cv::Vec4f& a, const cv::Vec4f& b, cv::Point2f& out) {
    const float det = a[0] * b[1] - a[1] * b[0];
    if (std::abs(det) < 1e-6f)
        return false;
    const float dx = b[2] - a[2], dy = b[3] - a[3];
    const float t = (dx * b[1] - dy * b[0]) / det;
    out = {a[2] + t * a[0], a[3] + t * a[1]};
    return true;
}

bool fit_side(std::vector<cv::Point2f>& pts, cv::Vec4f& line, size_t minPoints, float rejectDist) {
    if (pts.size() < minPoints)
        return false;
    cv::fitLine(pts, line, cv::DIST_HUBER, 0, 0.01, 0.01);
    std::vector<cv::Point2f> keep;
    keep.reserve(pts.size());
    for (const auto& p : pts) {
        const float d = std::abs((p.x - line[2]) * line[1] - (p.y - line[3]) * line[0]);
        if (d <= rejectDist)
            keep.push_back(p);
    }
    if (keep.size() < minPoints)
        return false;
    cv::fitLine(keep, line, cv::DIST_L2, 0, 0.01, 0.01);
    return true;
}

PageQuad order_quad(const std::vector<cv::Point2f>& pts) {
    CV_Assert(pts.size() == 4);
    cv::Point2f c(0, 0);
    for (auto& p : pts)
        c += p;
    c *= 0.25f;
    std::array<cv::Point2f, 4> s{pts[0], pts[1], pts[2], pts[3]};
    // Clockwise on screen (y down) is increasing atan2.
    std::sort(s.begin(), s.end(), [&](const cv::Point2f& a, const cv::Point2f& b) {
        return std::atan2(a.y - c.y, a.x - c.x) < std::atan2(b.y - c.y, b.x - c.x);
    });
    int first = 0;
    for (int i = 1; i < 4; ++i)
        if (s[i].x + s[i].y < s[first].x + s[first].y)
            first = i;
    std::array<cv::Point2f, 4> cw;
    for (int i = 0; i < 4; ++i)
        cw[i] = s[(first + i) % 4];
    return from_clockwise(cw);
}

PageQuad scale_quad(const PageQuad& q, double f) {
    PageQuad r;
    for (int i = 0; i < 4; ++i)
        r[i] = q[i] * float(f);
    return r;
}

PageSegmentation segment_pages(const cv::Mat& smallGrey, double minAreaFraction, int devType, bool onePage) {
    PageSegmentation out;
    cv::Mat g;
    cv::GaussianBlur(smallGrey, g, cv::Size(5, 5), 0);
    cv::Mat mask;
    const double t = cv::threshold(g, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const cv::Scalar hi = cv::mean(g, mask);
    cv::Mat inv = ~mask;
    const cv::Scalar lo = cv::mean(g, inv);
    const double pageShare = cv::countNonZero(mask) / double(g.total());
    // Page and mat must differ clearly; an empty mat splits only into noise.
    const double minContrast = devType == 2 ? 30 : 40;
    // A page's light parts may be a small share of it where dark print runs to its border.
    if (hi[0] - lo[0] < minContrast || pageShare < 0.25 * minAreaFraction || pageShare > 0.985 || t < 20)
        return out;
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    const double minArea = minAreaFraction * double(g.total());
    // Light pieces large enough to be part of a page, largest first.
    std::vector<std::pair<double, const std::vector<cv::Point>*>> pieces;
    for (const auto& c : contours) {
        const double area = cv::contourArea(c);
        if (area >= 0.2 * minArea)
            pieces.emplace_back(area, &c);
    }
    std::sort(pieces.begin(), pieces.end(), [](auto& a, auto& b) { return a.first > b.first; });
    // A piece that is a filled convex shape (which rejects ragged blobs: hands, cables, clutter) gives
    // the quad of its contour, if that quad's sides run along the contour over `share` of their length.
    auto by_contour = [&](size_t i, float share) -> std::optional<PageOutline> {
        const auto& c = *pieces[i].second;
        std::vector<cv::Point> hull;
        cv::convexHull(c, hull);
        if (pieces[i].first < minArea || pieces[i].first / std::max(1.0, cv::contourArea(hull)) < 0.8)
            return std::nullopt;
        PageOutline q;
        q.quad = quad_from_contour(c);
        const std::vector<cv::Point2f> qp{q.quad[0], q.quad[2], q.quad[3], q.quad[1]};
        if (!cv::isContourConvex(qp) || cv::contourArea(qp) < minArea ||
            sides_bordered(c, q.quad, 3.f, 0.03f, share) != 15)
            return std::nullopt;
        return q;
    };
    std::vector<std::pair<double, PageOutline>> found;
    std::vector<bool> used(pieces.size(), false);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (used[i])
            continue;
        used[i] = true;
        // Print from one side of a page to the other cuts its light parts in two: pieces whose borders
        // continue each other's lines are one page.
        std::vector<const std::vector<cv::Point>*> group{pieces[i].second};
        std::optional<PageOutline> o;
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            if (used[j])
                continue;
            auto grown = group;
            grown.push_back(pieces[j].second);
            std::optional<PageOutline> m = outline_from_borders(grown, minArea, g.size(), false);
            // Print across a page crosses two of its sides; along one only where it reaches a corner
            // (or the gutter of a book turned on the mat), which is taken where one page is expected.
            int shared = 15;
            for (const auto* c : grown)
                shared &= m ? sides_bordered(*c, m->quad, 1.5f, 0.012f, 0.03f) : 0;
            if (std::popcount(unsigned(shared)) >= (onePage ? 1 : 2)) {
                group = std::move(grown);
                o = std::move(m);
                used[j] = true;
            }
        }
        // A page seen whole is its contour's quad, which also follows the curved edges of an open book.
        // Where dark print hides part of its outline, the page is found by its straight borders; failing
        // that, a page whose curved edges show along most of their length is still taken by its contour.
        if (!o)
            o = by_contour(i, 0.85f);
        if (!o)
            o = outline_from_borders(group, minArea, g.size(), false);
        if (!o)
            o = by_contour(i, 0.5f);
        if (!o) {
            o = outline_from_borders(group, minArea, g.size(), false, true);
            if (o)
                extend_closed_side(*o, pieces, used, minArea);
        }
        if (o) {
            const std::vector<cv::Point2f> qp{o->quad[0], o->quad[2], o->quad[3], o->quad[1]};
            found.emplace_back(std::abs(cv::contourArea(qp)), std::move(*o));
        }
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (auto& f : found)
        out.outlines.push_back(std::move(f.second));
    out.mask = mask;
    return out;
}

namespace {

// The stretch of each side next to a corner that places the corner again, as fractions of the side.
constexpr float kNearCornerFrom = 0.02f, kNearCornerTo = 0.12f;

// Whether four corners (clockwise) take in a whole open book, both pages side by side: its sides bow to
// the gutter, so their edges next to the corners and a stack's band beside them would pull the cut in
// across the pages' text; such an outline keeps the corners its whole sides make.
bool whole_spread(const std::array<cv::Point2f, 4>& c) {
    const double across = 0.5 * (cv::norm(c[1] - c[0]) + cv::norm(c[2] - c[3]));
    const double down = 0.5 * (cv::norm(c[3] - c[0]) + cv::norm(c[2] - c[1]));
    return std::max(across, down) > 1.15 * std::min(across, down) && across > down;
}

// Where along a side (0 its first corner, 1 its second) its K measurements go: evenly over the whole
// side clear of its corners, or over the parts of it that were seen, which may be short and reach a
// corner.
std::vector<float> sample_positions(const std::vector<cv::Vec2f>& seen, int K) {
    std::vector<cv::Vec2f> parts;
    float total = 0;
    const bool whole = seen.empty() || (seen.size() == 1 && seen[0][0] <= 0.06f && seen[0][1] >= 0.94f);
    const float lo = whole ? 0.06f : 0.02f, hi = whole ? 0.94f : 0.98f;
    for (const auto& p : whole ? std::vector<cv::Vec2f>{{0, 1}} : seen) {
        const float a = std::max(lo, p[0]), b = std::min(hi, p[1]);
        if (b > a) {
            parts.emplace_back(a, b);
            total += b - a;
        }
    }
    if (parts.empty()) {
        parts = {{lo, hi}};
        total = hi - lo;
    }
    std::vector<float> t(static_cast<size_t>(K));
    size_t part = 0;
    float before = 0; // length of the parts before `part`
    for (int k = 0; k < K; ++k) {
        const float u = total * float(k) / float(K - 1);
        while (part + 1 < parts.size() && u > before + (parts[part][1] - parts[part][0])) {
            before += parts[part][1] - parts[part][0];
            ++part;
        }
        t[size_t(k)] = std::min(parts[part][1], parts[part][0] + (u - before));
    }
    return t;
}

// The offset within [-reach, reach] of a profile where the mean of the `half` values before it most
// exceeds the mean of the `half` after it, and that step (0 at offset 0 where nothing falls); the first
// such offset on a tie.
struct ProfileStep {
    int at = 0;
    float size = 0;
};
template <typename At> ProfileStep steepest_fall(const At& at, int reach, int half) {
    ProfileStep best;
    for (int i = -reach; i <= reach; ++i) {
        float before = 0, after = 0;
        for (int j = 1; j <= half; ++j) {
            before += at(i - j);
            after += at(i + j);
        }
        if (const float step = (before - after) / float(half); step > best.size)
            best = {i, step};
    }
    return best;
}

// Finds page edges across a side: the offset, along the side's outward normal, of the largest step from
// bright inside to dark outside near a point of the side, to sub-pixel.
#if defined(__GNUC__) && defined(__x86_64__)
// grey_of of the pixels at byte offsets off of base: the first three of the four bytes read from
// off + shift, shifted down by shift bytes (1: the read ends at the pixel's last byte, never beyond).
template <int kShift>
__attribute__((target("avx2"))) inline __m256i grey_of_wide(const uchar* base, __m256i off) {
    const __m256i v = _mm256_srli_epi32(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(base - kShift), off, 1), 8 * kShift);
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    // B and R in the two 16-bit halves, then G alone: 1868 B + 4899 R and 9617 G.
    const __m256i br = _mm256_madd_epi16(_mm256_and_si256(v, lowBytes), _mm256_set1_epi32((4899 << 16) | 1868));
    const __m256i g = _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(0xFF)),
                                        _mm256_set1_epi32(9617));
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(br, g), _mm256_set1_epi32(1 << 13)), 14);
}

constexpr int kWideProbeOffsets = 128;

// What a wide profile did: left the plain loop to make it, found a sample outside the picture, or
// made it.
enum class WideProfile { Plain, Outside, Made };

// EdgeProbe's profile for eight offsets at a time, of a colour picture (BgrSampler) or of a grey one
// (GreySampler, kGrey): each lane by the same float operations in the same order (no fused
// multiply-add: the plain loop has none), the pixels read by gathers. Offsets -reach..reach into
// prof; Outside where a sample leaves the picture, before any is read. A grey picture's pixel pair is
// read as the four bytes ending with it, so a sample on its first row (where those would start before
// the picture) leaves the profile to the plain loop. For at most kWideProbeOffsets offsets, and
// pictures whose byte offsets fit in int.
template <bool kGrey>
__attribute__((target("avx2"))) WideProfile profile_wide(const cv::Mat& bgr, cv::Point2f p, cv::Point2f d,
                                                         cv::Point2f n, int reach, float* prof) {
    const int count = 2 * reach + 1;
    const __m256 px = _mm256_set1_ps(p.x), py = _mm256_set1_ps(p.y);
    const __m256 nx = _mm256_set1_ps(n.x), ny = _mm256_set1_ps(n.y);
    const __m256 maxX = _mm256_set1_ps(float(bgr.cols - 1)), maxY = _mm256_set1_ps(float(bgr.rows - 1));
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1), five = _mm256_set1_ps(5);
    const __m256i step = _mm256_set1_epi32(int(bgr.step));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Every place first: a sample outside the picture ends the probe before any pixel is read.
    alignas(32) float qxs[5][kWideProbeOffsets], qys[5][kWideProbeOffsets];
    for (int b = 0; b < count; b += 8) {
        const __m256i idx = _mm256_add_epi32(_mm256_set1_epi32(b - reach), lane);
        const __m256 fi = _mm256_cvtepi32_ps(idx);
        const __m256 ax = _mm256_add_ps(px, _mm256_mul_ps(nx, fi)), ay = _mm256_add_ps(py, _mm256_mul_ps(ny, fi));
        // Lanes past the last offset repeat offset 0's place.
        const __m256 valid = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(count - b), lane));
        for (int j = -2; j <= 2; ++j) {
            const float c = j * 1.5f;
            __m256 qx = _mm256_add_ps(ax, _mm256_set1_ps(d.x * c)), qy = _mm256_add_ps(ay, _mm256_set1_ps(d.y * c));
            qx = _mm256_blendv_ps(px, qx, valid);
            qy = _mm256_blendv_ps(py, qy, valid);
            // A place that is not a number counts as outside here (the places are sums of finite
            // values, so none is).
            const __m256 out = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(qx, zero, _CMP_NGE_UQ),
                                                         _mm256_cmp_ps(qy, zero, _CMP_NGE_UQ)),
                                            _mm256_or_ps(_mm256_cmp_ps(qx, maxX, _CMP_GE_OQ),
                                                         _mm256_cmp_ps(qy, maxY, _CMP_GE_OQ)));
            if (_mm256_movemask_ps(out) != 0)
                return WideProfile::Outside;
            if constexpr (kGrey) {
                if (_mm256_movemask_ps(_mm256_cmp_ps(qy, one, _CMP_LT_OQ)) != 0)
                    return WideProfile::Plain;
            }
            _mm256_store_ps(qxs[j + 2] + b, qx);
            _mm256_store_ps(qys[j + 2] + b, qy);
        }
    }
    for (int b = 0; b < count; b += 8) {
        __m256 acc = zero;
        for (int j = 0; j < 5; ++j) {
            const __m256 x = _mm256_load_ps(qxs[j] + b), y = _mm256_load_ps(qys[j] + b);
            const __m256 x0 = _mm256_floor_ps(x), y0 = _mm256_floor_ps(y);
            const __m256 fx = _mm256_sub_ps(x, x0), fy = _mm256_sub_ps(y, y0);
            __m256 g00, g01, g10, g11;
            if constexpr (kGrey) {
                // The two bytes at x0 and x0 + 1 are the top two of the four read from x0 - 2.
                const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtps_epi32(y0), step),
                                                     _mm256_cvtps_epi32(x0));
                const int* base = reinterpret_cast<const int*>(bgr.data - 2);
                const __m256i a = _mm256_i32gather_epi32(base, off, 1);
                const __m256i c = _mm256_i32gather_epi32(base, _mm256_add_epi32(off, step), 1);
                const __m256i low = _mm256_set1_epi32(0xFF);
                g00 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(a, 16), low));
                g01 = _mm256_cvtepi32_ps(_mm256_srli_epi32(a, 24));
                g10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(c, 16), low));
                g11 = _mm256_cvtepi32_ps(_mm256_srli_epi32(c, 24));
            } else {
                const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtps_epi32(y0), step),
                                                     _mm256_mullo_epi32(_mm256_cvtps_epi32(x0), _mm256_set1_epi32(3)));
                const __m256i offB = _mm256_add_epi32(off, step);
                g00 = _mm256_cvtepi32_ps(grey_of_wide<0>(bgr.data, off));
                g01 = _mm256_cvtepi32_ps(grey_of_wide<1>(bgr.data + 3, off));
                g10 = _mm256_cvtepi32_ps(grey_of_wide<0>(bgr.data, offB));
                g11 = _mm256_cvtepi32_ps(grey_of_wide<1>(bgr.data + 3, offB));
            }
            const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
            const __m256 top = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(g00, gx), _mm256_mul_ps(g01, fx)), gy);
            const __m256 bottom = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(g10, gx), _mm256_mul_ps(g11, fx)), fy);
            acc = _mm256_add_ps(acc, _mm256_add_ps(top, bottom));
        }
        const __m256 mean = _mm256_div_ps(acc, five);
        alignas(32) float v[8];
        _mm256_store_ps(v, mean);
        for (int k = 0; k < 8 && b + k < count; ++k)
            prof[b + k] = v[k];
    }
    return WideProfile::Made;
}
#endif

template <typename Sampler> class EdgeProbe {
public:
    EdgeProbe(const cv::Mat& grey, Sampler sample, float searchRadius)
        : grey_(grey), sample_(sample), r_(std::max(3, int(std::ceil(searchRadius)))),
          prof_(size_t(2 * (r_ + kBase) + 1)) {}
    int radius() const { return r_; }

    // The edge across point p of a side running along d with outward normal n, if one shows clearly.
    // The profile across p (see edge_profile); empty where a sample leaves the picture.
    std::vector<float> profile_at(cv::Point2f p, cv::Point2f d, cv::Point2f n) {
        return profile(p, d, n) ? prof_ : std::vector<float>();
    }

    std::optional<cv::Point2f> operator()(cv::Point2f p, cv::Point2f d, cv::Point2f n) {
        const int r = r_;
        if (!profile(p, d, n))
            return std::nullopt;
        auto at = [&](int i) { return prof_[size_t(i + r + kBase)]; };
        // The page edge is the offset with the largest step from bright inside to dark outside,
        // measured over a few pixels so a text stroke near the edge scores less than the mat.
        const auto [bi, best] = steepest_fall(at, r, kBase);
        if (best < 20)
            return std::nullopt;
        // Sub-pixel: the centre of the steepest descent around the chosen offset.
        auto deriv = [&](int i) { return at(i - 1) - at(i + 1); };
        int bd = bi;
        for (int i = std::max(-r + 1, bi - 2); i <= std::min(r - 1, bi + 2); ++i)
            if (deriv(i) > deriv(bd))
                bd = i;
        float off = float(bd);
        if (bd > -r + 1 && bd < r - 1) {
            const float l = deriv(bd - 1), m = deriv(bd), h = deriv(bd + 1);
            const float den = l - 2 * m + h;
            if (std::abs(den) > 1e-3f)
                off += std::clamp(0.5f * (l - h) / den, -0.5f, 0.5f);
        }
        return p + n * off;
    }

private:
    // The profile across p: at each offset i along n the mean of five samples spread along d; false
    // where one of them leaves the picture.
    bool profile(cv::Point2f p, cv::Point2f d, cv::Point2f n) {
        const int r = r_;
#if defined(__GNUC__) && defined(__x86_64__)
        if (use_wide_rows() && 2 * (r + kBase) + 1 <= kWideProbeOffsets &&
            double(grey_.rows) * double(grey_.step) < double(INT_MAX)) {
            constexpr bool grey = std::is_same_v<Sampler, GreySampler>;
            const WideProfile made = profile_wide<grey>(grey_, p, d, n, r + kBase, prof_.data());
            if (made != WideProfile::Plain)
                return made == WideProfile::Made;
        }
#endif
        for (int i = -(r + kBase); i <= r + kBase; ++i) {
            float acc = 0;
            for (int j = -2; j <= 2; ++j) {
                const cv::Point2f q = p + n * float(i) + d * (j * 1.5f);
                if (q.x < 0 || q.y < 0 || q.x >= grey_.cols - 1 || q.y >= grey_.rows - 1)
                    return false;
                acc += sample_(q.x, q.y);
            }
            prof_[size_t(i + r + kBase)] = acc / 5;
        }
        return true;
    }

    static constexpr int kBase = 4; // width of the step measured on each side of a candidate edge
    const cv::Mat& grey_;
    Sampler sample_;
    const int r_;
    std::vector<float> prof_;
};

// Whether fraction t of a side lies in the parts of it that were seen (all of it when none are given).
bool seen_at(const std::vector<cv::Vec2f>& seen, float t) {
    return seen.empty() || std::any_of(seen.begin(), seen.end(), [&](const cv::Vec2f& p) {
               return t >= p[0] - 0.01f && t <= p[1] + 0.01f;
           });
}

// The sides of an open book bow and bend (its pages' edges rise to the gutter), so lines fitted along
// whole sides cross beside its corners: each corner whose two sides were `measured` is placed again
// where the two sides' edges meet just next to it, where that shows along both (and, with `seen`, where
// those parts of the sides showed).
template <typename Sampler>
PageQuad corners_near(const std::array<EdgeProbe<Sampler>*, 4>& probes, const PageQuad& quad,
                      const std::array<bool, 4>& measured,
                      const std::array<std::vector<cv::Vec2f>, 4>* seen) {
    const auto whole = clockwise(quad);
    const cv::Point2f centre = (whole[0] + whole[1] + whole[2] + whole[3]) * 0.25f;
    auto out = whole;
    for (int k = 0; k < 4; ++k) {
        const int s0 = (k + 3) % 4, s1 = k;
        if (!measured[size_t(s0)] || !measured[size_t(s1)])
            continue;
        std::array<cv::Vec4f, 2> local;
        bool both = true;
        for (int j = 0; j < 2 && both; ++j) {
            const int s = j ? s1 : s0;
            const cv::Point2f a = whole[size_t(s)], b = whole[size_t((s + 1) % 4)];
            const float len = float(cv::norm(b - a));
            const cv::Point2f d = (b - a) * (1.f / std::max(1e-6f, len));
            cv::Point2f n(d.y, -d.x);
            if (n.dot((a + b) * 0.5f - centre) < 0)
                n = -n;
            std::vector<cv::Point2f> pts;
            constexpr int kLocal = 24;
            for (int m = 0; m < kLocal; ++m) {
                const float u = kNearCornerFrom + (kNearCornerTo - kNearCornerFrom) * float(m) / (kLocal - 1);
                const float t = j ? u : 1 - u; // from the corner along the side
                if (seen && !seen_at((*seen)[size_t(s)], t))
                    continue;
                if (const auto e = (*probes[size_t(s)])(a + d * (t * len), d, n))
                    pts.push_back(*e);
            }
            both = fit_side(pts, local[size_t(j)], kLocal / 2, 1.0f);
        }
        cv::Point2f p;
        if (both && intersect_lines(local[0], local[1], p) &&
            cv::norm(p - whole[size_t(k)]) <=
                2.0 * std::max(probes[size_t(s0)]->radius(), probes[size_t(s1)]->radius()))
            out[size_t(k)] = p;
    }
    return from_clockwise(out);
}

template <typename Sampler>
PageQuad refine_sides(const cv::Mat& grey, Sampler sample, const PageQuad& quad, float searchRadius,
                      const std::array<std::vector<cv::Vec2f>, 4>* seen) {
    auto c = clockwise(quad);
    cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    std::array<cv::Vec4f, 4> lines;
    std::array<bool, 4> ok{};
    EdgeProbe<Sampler> probe(grey, sample, searchRadius);
    const int r = probe.radius();
    const int K = 64;
    // A side's unit direction and outward normal.
    auto frame = [&](const std::array<cv::Point2f, 4>& q, int s, cv::Point2f& d, cv::Point2f& n) {
        const cv::Point2f a = q[size_t(s)], b = q[size_t((s + 1) % 4)];
        d = b - a;
        const float len = std::hypot(d.x, d.y);
        d *= 1.f / std::max(1e-6f, len);
        n = cv::Point2f(d.y, -d.x);
        const cv::Point2f mid = (a + b) * 0.5f;
        if (mid - centre == cv::Point2f() || n.dot(mid - centre) < 0)
            n = -n;
        return len;
    };
    for (int s = 0; s < 4; ++s) {
        cv::Point2f d, n;
        const float len = frame(c, s, d, n);
        if (len < 8)
            continue;
        std::vector<cv::Point2f> pts;
        const std::vector<float> along = sample_positions(seen ? (*seen)[s] : std::vector<cv::Vec2f>(), K);
        for (int k = 0; k < K; ++k)
            if (const auto e = probe(c[size_t(s)] + d * (along[size_t(k)] * len), d, n))
                pts.push_back(*e);
        ok[s] = fit_side(pts, lines[s], K / 4, 1.5f);
    }
    std::array<cv::Point2f, 4> out = c;
    for (int k = 0; k < 4; ++k) {
        const int s0 = (k + 3) % 4, s1 = k;
        const cv::Vec4f l0 = ok[s0] ? lines[s0] : line_through(c[s0], c[(s0 + 1) % 4]);
        const cv::Vec4f l1 = ok[s1] ? lines[s1] : line_through(c[s1], c[(s1 + 1) % 4]);
        // A corner moves with its sides' lines. Where both were measured it may move further: a corner
        // hidden under dark print was only extrapolated from the analysis copy's short lines.
        const double reach =
            ok[s0] && ok[s1]
                ? std::max(3.0 * r, 0.15 * std::min(cv::norm(c[s0] - c[k]), cv::norm(c[(k + 1) % 4] - c[k])))
                : 3.0 * r;
        cv::Point2f p;
        if ((ok[s0] || ok[s1]) && intersect_lines(l0, l1, p) && cv::norm(p - c[k]) <= reach)
            out[k] = p;
    }
    if (whole_spread(out))
        return from_clockwise(out);
    return corners_near<Sampler>({&probe, &probe, &probe, &probe}, from_clockwise(out), ok, seen);
}

} // namespace

std::vector<float> edge_profile(const cv::Mat& image, cv::Point2f p, cv::Point2f d, cv::Point2f n,
                                float searchRadius) {
    if (image.type() == CV_8UC3)
        return EdgeProbe<BgrSampler>(image, BgrSampler{image}, searchRadius).profile_at(p, d, n);
    return EdgeProbe<GreySampler>(image, GreySampler{image}, searchRadius).profile_at(p, d, n);
}

PageQuad refine_quad(const cv::Mat& image, const PageQuad& quad, float searchRadius,
                     const std::array<std::vector<cv::Vec2f>, 4>* seen) {
    CV_Assert(image.type() == CV_8UC1 || image.type() == CV_8UC3);
    if (image.type() == CV_8UC3)
        return refine_sides(image, BgrSampler{image}, quad, searchRadius, seen);
    return refine_sides(image, GreySampler{image}, quad, searchRadius, seen);
}

namespace {

template <class T> void block_means_portable(const T* values, int factor, float scale, uchar* out, int n) {
    for (int x = 0; x < n; ++x, values += factor) {
        int sum = 0;
        for (int k = 0; k < factor; ++k)
            sum += values[k];
        out[x] = cv::saturate_cast<uchar>(float(sum) * scale);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Byte shuffles that gather channel c of 16 interleaved pixels from block k of their 48 bytes.
struct ChannelShuffles {
    alignas(16) uchar in[3][3][16];
};
constexpr ChannelShuffles make_channel_shuffles() {
    ChannelShuffles t{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            for (int p = 0; p < 16; ++p) {
                const int j = 3 * p + c;
                t.in[c][k][p] = j / 16 == k ? uchar(j % 16) : uchar(0x80);
            }
    return t;
}
constexpr ChannelShuffles kChannelShuffles = make_channel_shuffles();

// The three channels of 16 interleaved pixels (48 bytes from p) as 16-bit lanes.
__attribute__((target("avx2"))) inline void channels16(const uchar* p, __m256i ch[3]) {
    const __m128i* in = reinterpret_cast<const __m128i*>(&kChannelShuffles.in[0][0][0]);
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    for (int c = 0; c < 3; ++c)
        ch[c] = _mm256_cvtepu8_epi16(
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, _mm_load_si128(in + 3 * c)),
                                      _mm_shuffle_epi8(a1, _mm_load_si128(in + 3 * c + 1))),
                         _mm_shuffle_epi8(a2, _mm_load_si128(in + 3 * c + 2))));
}

// The sums of 16 blocks; F is the factor when known at compile time (0: take factor), which lets the
// inner loop unroll: a loop of unknown length per block costs several times the additions.
template <int F, class T> inline void block_sums16(const T* v, int factor, int* sums) {
    const int f = F ? F : factor;
    for (int j = 0; j < 16; ++j, v += f) {
        int sum = 0;
        for (int k = 0; k < f; ++k)
            sum += v[k];
        sums[j] = sum;
    }
}

// Three bytes per block are laid out like the channels of 16 pixels: one shuffle pass sorts them.
__attribute__((target("avx2"))) inline void block_sums16_of3(const uchar* v, int* sums) {
    __m256i ch[3];
    channels16(v, ch);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(ch[0], ch[1]), ch[2]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sum)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 8),
                       _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sum, 1)));
}

template <class T> __attribute__((target("avx2"))) void block_sums16(const T* v, int factor, int* sums) {
    if constexpr (std::is_same_v<T, uchar>) {
        if (factor == 3)
            return block_sums16_of3(v, sums);
    }
    switch (factor) {
    case 2:
        return block_sums16<2>(v, factor, sums);
    case 3:
        return block_sums16<3>(v, factor, sums);
    case 4:
        return block_sums16<4>(v, factor, sums);
    case 5:
        return block_sums16<5>(v, factor, sums);
    default:
        return block_sums16<0>(v, factor, sums);
    }
}

// block_means_portable for 16 outputs per step: the same float products, rounded to nearest even
// as cvRound does, and saturated by the packs. Returns the first output left to the caller.
template <class T>
__attribute__((target("avx2"))) int block_means_wide(const T* values, int factor, float scale, uchar* out,
                                                     int n) {
    const __m256 s = _mm256_set1_ps(scale);
    alignas(32) int sums[16];
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        block_sums16(values + size_t(x) * factor, factor, sums);
        const __m256i a = _mm256_cvtps_epi32(
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums))), s));
        const __m256i b = _mm256_cvtps_epi32(_mm256_mul_ps(
            _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums + 8))), s));
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xd8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
    }
    return x;
}
#endif

// out[x] = scale * (the sum of the factor values from values[x * factor]), for n outputs.
template <class T> void block_means(const T* values, int factor, float scale, uchar* out, int n) {
    int x = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (use_wide_rows())
        x = block_means_wide(values, factor, scale, out, n);
#endif
    block_means_portable(values + size_t(x) * factor, factor, scale, out + x, n - x);
}

} // namespace

namespace {

// How many of n whole numbers are at most t (a plain loop the compiler runs several at a time).
int count_at_most(const int* __restrict whole, int n, int t) {
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += whole[i] <= t ? 1 : 0;
    return count;
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) int count_at_most_wide(const int* __restrict whole, int n, int t) {
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += whole[i] <= t ? 1 : 0;
    return count;
}
#endif

// middle_value's steps, with the whole numbers made and counted by Count's loops: the same loops
// compiled for the processor's wide registers or for any x86-64.
template <class Count>
inline __attribute__((always_inline)) float middle_value_of(float* v, int n, int guess, Count count_at_most) {
    // Whole numbers of the values, clamped to 0..1023: the order of the values never reverses theirs.
    constexpr int kHeld = 256;
    std::array<int, kHeld> held;
    std::vector<int> more;
    int* whole = held.data();
    if (n > kHeld) {
        more.resize(size_t(n));
        whole = more.data();
    }
    int least = 1023, most = 0;
    for (int i = 0; i < n; ++i) {
        const float x = v[i];
        const int w = x >= 0 ? (x < 1023 ? int(x) : 1023) : 0;
        whole[i] = w;
        least = std::min(least, w);
        most = std::max(most, w);
    }
    // The whole number of the middle element: the least t with more than n / 2 values at or below it.
    // It lies in (lo, hi]; the search steps out from the guess, doubling, then halves what is left.
    const int m = n / 2;
    int lo = least - 1, hi = most, below = 0; // below: the values at or below lo
    if (guess > lo && guess < hi) {
        const int at = count_at_most(whole, n, guess);
        if (at > m) {
            hi = guess;
            for (int stride = 1;; stride *= 2) {
                const int t = std::max(lo, hi - stride);
                if (t == lo)
                    break;
                const int c = count_at_most(whole, n, t);
                if (c <= m) {
                    lo = t;
                    below = c;
                    break;
                }
                hi = t;
            }
        } else {
            lo = guess;
            below = at;
            for (int stride = 1;; stride *= 2) {
                const int t = std::min(hi, lo + stride);
                if (t == hi)
                    break;
                const int c = count_at_most(whole, n, t);
                if (c > m) {
                    hi = t;
                    break;
                }
                lo = t;
                below = c;
            }
        }
    }
    while (hi - lo > 1) {
        const int t = lo + (hi - lo) / 2;
        const int c = count_at_most(whole, n, t);
        if (c > m) {
            hi = t;
        } else {
            lo = t;
            below = c;
        }
    }
    // Only the values with that whole number are ordered. Each value is written where the kept ones
    // end and counted only when kept (no branch on data that looks random); kept <= i, so nothing
    // not yet looked at is written over.
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        v[kept] = v[i];
        kept += whole[i] == hi ? 1 : 0;
    }
    std::nth_element(v, v + (m - below), v + kept);
    return v[m - below];
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) float middle_value_wide(float* v, int n, int guess) {
    return middle_value_of(v, n, guess, count_at_most_wide);
}
#endif

} // namespace

float middle_value(float* v, int n, int guess) {
    CV_Assert(n >= 1);
#if defined(__GNUC__) && defined(__x86_64__)
    if (use_wide_rows())
        return middle_value_wide(v, n, guess);
#endif
    return middle_value_of(v, n, guess, count_at_most);
}

cv::Mat grey_reduced(const cv::Mat& bgr, int factor) {
    CV_Assert(bgr.type() == CV_8UC3 && factor >= 1);
    cv::Mat out(bgr.rows / factor, bgr.cols / factor, CV_8U);
    if (out.empty())
        return out;
    const int usedCols = out.cols * factor;
    const float scale = 1.f / float(factor * factor);
    // Column sums of the block's rows first (a plain vector loop), then one pass along them.
    CV_Assert(factor <= 257); // a column sum of factor grey values fits 16 bits
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& r) {
        cv::Mat grey(factor, usedCols, CV_8U);
        std::vector<uint16_t> columns(static_cast<size_t>(usedCols));
        for (int y = r.start; y < r.end; ++y) {
            for (int i = 0; i < factor; ++i)
                grey_row(bgr.ptr<uchar>(y * factor + i), grey.ptr<uchar>(i), usedCols);
            uint16_t* c = columns.data();
            const uchar* g0 = grey.ptr<uchar>(0);
            for (int x = 0; x < usedCols; ++x)
                c[x] = g0[x];
            for (int i = 1; i < factor; ++i) {
                const uchar* g = grey.ptr<uchar>(i);
                for (int x = 0; x < usedCols; ++x)
                    c[x] = uint16_t(c[x] + g[x]);
            }
            block_means(c, factor, scale, out.ptr<uchar>(y), out.cols);
        }
    });
    return out;
}

cv::Mat area_reduced(const cv::Mat& grey, int factor) {
    CV_Assert(grey.type() == CV_8U && factor >= 1 && factor <= 257);
    cv::Mat out(grey.rows / factor, grey.cols / factor, CV_8U);
    if (out.empty())
        return out;
    const int usedCols = out.cols * factor;
    const float scale = 1.f / float(factor * factor);
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& r) {
        std::vector<uint16_t> columns(static_cast<size_t>(usedCols));
        for (int y = r.start; y < r.end; ++y) {
            uint16_t* c = columns.data();
            const uchar* g0 = grey.ptr<uchar>(y * factor);
            for (int x = 0; x < usedCols; ++x)
                c[x] = g0[x];
            for (int i = 1; i < factor; ++i) {
                const uchar* g = grey.ptr<uchar>(y * factor + i);
                for (int x = 0; x < usedCols; ++x)
                    c[x] = uint16_t(c[x] + g[x]);
            }
            block_means(c, factor, scale, out.ptr<uchar>(y), out.cols);
        }
    });
    return out;
}

namespace {

// cvtColor's grey values of n B, G, R pixels (its 15-bit weights and rounding).
void grey_row_portable(const uchar* p, uchar* g, int n) {
    for (int x = 0; x < n; ++x, p += 3)
        g[x] = uchar((p[0] * 3735 + p[1] * 19235 + p[2] * 9798 + (1 << 14)) >> 15);
}

#if defined(__GNUC__) && defined(__x86_64__)

// The grey values of eight pixels as 32-bit lanes, four pixels (12 bytes) at the start of each 128-bit
// half of v: sorted into the 16-bit pairs of one multiply-add each, (B, G) against (3735, 19235) and
// (R, 1) against (9798, 1 << 14).
__attribute__((target("avx2"), always_inline)) inline __m256i grey8(__m256i v) {
    const __m256i bg = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 0, -1, 1, -1, 3,
                                        -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m256i r = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1,
                                       -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i wbg = _mm256_set1_epi32((19235 << 16) | 3735);
    const __m256i wr = _mm256_set1_epi32(((1 << 14) << 16) | 9798);
    const __m256i sum = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_shuffle_epi8(v, bg), wbg),
        _mm256_madd_epi16(_mm256_or_si256(_mm256_shuffle_epi8(v, r), _mm256_set1_epi32(1 << 16)), wr));
    return _mm256_srli_epi32(sum, 15);
}

// grey_row_portable for 16 pixels per step; returns the first pixel left to the caller.
__attribute__((target("avx2"))) int grey_row_wide(const uchar* p, uchar* g, int n) {
    // Pixels 0-3 of a group in the low half, 4-7 in the high one: from a read at the group's start and
    // from one 16 bytes on (which ends where the 16 pixels end).
    const __m256i firstHalf = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i secondHalf = _mm256_setr_epi32(2, 3, 4, 5, 5, 6, 7, 7);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const uchar* q = p + 3 * x;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 16));
        const __m256i lo = grey8(_mm256_permutevar8x32_epi32(a, firstHalf));  // pixels 0-3 | 4-7
        const __m256i hi = grey8(_mm256_permutevar8x32_epi32(b, secondHalf)); // pixels 8-11 | 12-15
        // 0-3 8-11 | 4-7 12-15 as words, then in order.
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
    }
    return x;
}
#endif

} // namespace

void grey_row(const uchar* bgr, uchar* grey, int n) {
    int x = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (use_wide_rows())
        x = grey_row_wide(bgr, grey, n);
#endif
    grey_row_portable(bgr + 3 * x, grey + x, n - x);
}

cv::Mat grey_picture(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3);
    cv::Mat grey(bgr.size(), CV_8U);
    if (grey.empty())
        return grey;
    constexpr int kBand = 64;
    cv::parallel_for_(cv::Range(0, (bgr.rows + kBand - 1) / kBand), [&](const cv::Range& r) {
        for (int y = r.start * kBand; y < std::min(bgr.rows, r.end * kBand); ++y)
            grey_row(bgr.ptr<uchar>(y), grey.ptr<uchar>(y), bgr.cols);
    });
    return grey;
}

namespace {

inline void prefetch_line(const uchar* p) {
    __builtin_prefetch(p, 0, 3);
}

} // namespace

cv::Mat grey_reduced_middle_rows(const cv::Mat& bgr, int factor) {
    CV_Assert(bgr.type() == CV_8UC3 && factor >= 1);
    cv::Mat out(bgr.rows / factor, bgr.cols / factor, CV_8U);
    if (out.empty())
        return out;
    const int usedCols = out.cols * factor;
    const float scale = 1.f / float(factor);
    // The rows read lie factor rows apart, beyond what the processor's own prefetch follows across
    // pages: each stretch of the next row is asked for while the same stretch of this one is converted.
    constexpr int kStretch = 256; // pixels, 12 cache lines
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& r) {
        std::vector<uchar> grey(static_cast<size_t>(usedCols));
        for (int y = r.start; y < r.end; ++y) {
            const uchar* row = bgr.ptr<uchar>(y * factor + factor / 2);
            const uchar* next = y + 1 < r.end ? bgr.ptr<uchar>((y + 1) * factor + factor / 2) : nullptr;
            for (int x = 0; x < usedCols; x += kStretch) {
                const int n = std::min(kStretch, usedCols - x);
                if (next)
                    for (int b = 0; b < 3 * n; b += 64)
                        prefetch_line(next + 3 * x + b);
                grey_row(row + 3 * x, grey.data() + x, n);
            }
            block_means(grey.data(), factor, scale, out.ptr<uchar>(y), out.cols);
        }
    });
    return out;
}

namespace {

// An open book's outline takes in the stacks of sheets fanned out beside its outer pages; its page
// edges are the innermost of theirs. The scale of a quad's stacks comes from its shorter sides, about a
// page's height.
struct StackScale {
    explicit StackScale(const std::array<cv::Point2f, 4>& c) {
        constexpr double kTypicalPageHeightMm = 215.0;
        const double shorter = std::min(
            {cv::norm(c[1] - c[0]), cv::norm(c[2] - c[1]), cv::norm(c[3] - c[2]), cv::norm(c[0] - c[3])});
        pxPerMm = shorter / kTypicalPageHeightMm;
        reachIn = int(std::ceil(28 * pxPerMm));
        gap = std::max(3, int(std::lround(3.5 * pxPerMm)));
    }
    double pxPerMm;
    int reachIn, gap;
};

// The page's own edge beside side s (clockwise from the top) of the corners c, where a stack of sheets
// shows beside it: read in `parts` stretches along the side, apart, since dark print beside the border
// hides the stack's paper in some of them; found where it shows in at least `least` stretches (one
// at least), at depths within a few millimetres of each other. With `narrow`, a stretch where dark print
// begins closer to the border than the widest stack reaches is read again over half that reach: the paper
// between the stack and the print then gives the page's level.
std::optional<cv::Vec4f> page_edge_off_stack(const cv::Mat& bgr, const std::array<cv::Point2f, 4>& c, int s,
                                             const StackScale& k, int parts, int least, bool narrow = false) {
    const cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    cv::Point2f a = c[size_t(s)], b = c[size_t((s + 1) % 4)];
    // Read across the side along rows: a side running across the picture is read from a transposed
    // strip around it.
    const bool across = std::abs(b.x - a.x) > std::abs(b.y - a.y);
    // The strip as read: its rows and columns exchanged where the side runs across (read in place).
    cv::Rect area(0, 0, bgr.cols, bgr.rows);
    cv::Point2f origin(0, 0), inner = centre;
    if (across) {
        const int pad = k.reachIn + 8;
        cv::Rect r(
            cv::Point(int(std::floor(std::min(a.x, b.x))), int(std::floor(std::min(a.y, b.y))) - pad),
            cv::Point(int(std::ceil(std::max(a.x, b.x))) + 1, int(std::ceil(std::max(a.y, b.y))) + pad + 1));
        r &= cv::Rect(0, 0, bgr.cols, bgr.rows);
        if (r.width < 16 || r.height < 16)
            return std::nullopt;
        area = r;
        origin = cv::Point2f(float(r.x), float(r.y));
        auto swap = [&](cv::Point2f p) { return cv::Point2f(p.y - origin.y, p.x - origin.x); };
        a = swap(a);
        b = swap(b);
        inner = swap(centre);
    }
    if (std::abs(b.y - a.y) < 16)
        return std::nullopt;
    const double q = (b.x - a.x) / double(b.y - a.y), p0 = a.x - q * a.y;
    const int dir = inner.x > p0 + q * inner.y ? 1 : -1;
    const int y0 = int(std::ceil(std::min(a.y, b.y))), y1 = int(std::floor(std::max(a.y, b.y)));
    const int m0 = y0 + (y1 - y0) / 10, m1 = y1 - (y1 - y0) / 10;
    std::vector<cv::Point2f> edge;
    std::vector<double> depth;
    for (int part = 0; part < parts; ++part) {
        // Too few stretches left to find the stack in `least` of them: the side has none.
        if (int(edge.size()) + (parts - part) < std::max(1, least))
            return std::nullopt;
        const int r0 = m0 + (m1 - m0) * part / parts, r1 = m0 + (m1 - m0) * (part + 1) / parts;
        double in = page_beside_stack(bgr, area, across, {p0, q}, r0, r1, dir, k.reachIn, k.gap);
        if (narrow && in < k.pxPerMm)
            in = page_beside_stack(bgr, area, across, {p0, q}, r0, r1, dir, k.reachIn / 2, k.gap);
        if (in < k.pxPerMm)
            continue;
        const double ym = 0.5 * (r0 + r1);
        // The band a stack takes is lighter than the mat (sheet edges), print as dark as the mat beside
        // the border is not: its mean grey over a few pixels around its middle (a stack's sheets draw
        // thin dark lines between lighter edges).
        const cv::Point2f band(float(p0 + q * ym + dir * in * 0.5), float(ym));
        const int bx = int(std::lround(band.x)), by = int(std::lround(band.y)), half = 4;
        const int stripCols = across ? area.height : area.width,
                  stripRows = across ? area.width : area.height;
        if (bx - half < 0 || by - half < 0 || bx + half >= stripCols || by + half >= stripRows)
            continue;
        int sum = 0;
        for (int y = by - half; y <= by + half; ++y)
            for (int x = bx - half; x <= bx + half; ++x)
                sum += grey_of(across ? bgr.ptr<uchar>(area.y + x) + 3 * (area.x + y)
                                      : bgr.ptr<uchar>(area.y + y) + 3 * (area.x + x));
        if (sum < 80 * (2 * half + 1) * (2 * half + 1))
            continue;
        edge.emplace_back(float(p0 + q * ym + dir * in), float(ym));
        depth.push_back(in);
    }
    if (int(edge.size()) < std::max(1, least) ||
        *std::max_element(depth.begin(), depth.end()) - *std::min_element(depth.begin(), depth.end()) >
            4 * k.pxPerMm)
        return std::nullopt;
    cv::Point2f pa = edge.front(), pb = edge.back();
    // Stretches next to each other place no slant: the page's edge then runs along the side, as deep
    // inside it as they found it.
    if (std::abs(pb.y - pa.y) < 0.2f * float(m1 - m0)) {
        std::nth_element(depth.begin(), depth.begin() + long(depth.size() / 2), depth.end());
        const double in = depth[depth.size() / 2];
        pa = cv::Point2f(float(p0 + q * m0 + dir * in), float(m0));
        pb = cv::Point2f(float(p0 + q * m1 + dir * in), float(m1));
    }
    if (across) {
        pa = cv::Point2f(pa.y + origin.x, pa.x + origin.y);
        pb = cv::Point2f(pb.y + origin.x, pb.x + origin.y);
    }
    return line_through(pa, pb);
}

// The quad whose sides given in `edges` (clockwise from the top) move onto those lines; its other sides
// stay. A corner moves where its sides' lines meet, not further than a stack is deep.
PageQuad moved_sides(const PageQuad& quad, const std::array<std::optional<cv::Vec4f>, 4>& edges,
                     const StackScale& k) {
    const auto c = clockwise(quad);
    std::array<cv::Vec4f, 4> lines;
    for (int s = 0; s < 4; ++s)
        lines[size_t(s)] = edges[size_t(s)].value_or(line_through(c[size_t(s)], c[size_t((s + 1) % 4)]));
    std::array<cv::Point2f, 4> out = c;
    for (int i = 0; i < 4; ++i) {
        cv::Point2f p;
        if (intersect_lines(lines[size_t((i + 3) % 4)], lines[size_t(i)], p) &&
            cv::norm(p - c[size_t(i)]) <= 40 * k.pxPerMm)
            out[size_t(i)] = p;
    }
    return from_clockwise(out);
}

// The page's own edges of a quad whose sides may lie along stacks of sheets: each side (clockwise from
// the top) in `edges` where a stack shows beside it. A whole open book, both pages side by side, has
// its stacks along two opposite sides, its outer pages' fore-edges; its head and tail bow to the gutter,
// and the texture where a bowed edge leaves the straight side looks like a stack's, so no stack is
// taken from them. Such a book turned a quarter on the mat is as tall as a sheet: it shows by a stack along
// one of its shorter sides. Returns the first of such a book's fore-edges (0 the top, 1 the right), or -1
// where the quad is no such book.
int stacks_beside(const cv::Mat& bgr, const std::array<cv::Point2f, 4>& c, const StackScale& k,
                  std::array<std::optional<cv::Vec4f>, 4>& edges) {
    // Four stretches where it is not known whether a side is a fore-edge: a bowed or shaded side shows
    // a stack's texture in fewer of them than a real stack does.
    constexpr int kParts = 4;
    const bool across = whole_spread(c);
    const double wide = 0.5 * (cv::norm(c[1] - c[0]) + cv::norm(c[2] - c[3]));
    const double tall = 0.5 * (cv::norm(c[3] - c[0]) + cv::norm(c[2] - c[1]));
    // A tall quad's longer sides are a turned book's head and tail more often than a single page's
    // fore-edge: a stack along one must show in most of the stretches.
    const bool upright = !across && tall > 1.15 * wide;
    for (int s = 0; s < 4; ++s)
        if (!across || s % 2 == 1)
            edges[size_t(s)] =
                page_edge_off_stack(bgr, c, s, k, kParts, upright && s % 2 == 1 ? kParts - 1 : kParts / 2);
    // A book has stacks along both fore-edges: where dark print beside one hides its stack in most of
    // the stretches and the other's shows, the stack is looked for in shorter stretches, one in the
    // clear enough, and in the strip of paper between the stack and the print.
    constexpr int kShortParts = 8;
    int fore = -1;
    if (across)
        fore = 1;
    else if (upright && (edges[0] || edges[2]))
        // A stack along a shorter side makes a tall quad a book turned a quarter: a single page of a
        // book shows its stack along a longer side, and a sheet shows none.
        fore = 0;
    if (fore < 0)
        return -1;
    for (const int s : {fore, fore + 2})
        if (!edges[size_t(s)] && edges[size_t(s + 2) % 4])
            edges[size_t(s)] = page_edge_off_stack(bgr, c, s, k, kShortParts, 1, true);
    edges[size_t(fore + 1)].reset();
    edges[size_t(fore + 3) % 4].reset();
    return fore;
}

// Where dark print covers a side next to a corner, that side's line comes from the rest of it, which
// bows on an open book, so the corner its line gives lies off the page's own. A strip of paper along
// the other side, a fore-edge, often still runs to the corner: along that edge, a little inside it, the
// corner is where the strip meets the mat. Corner k of c (clockwise from the top left) moves along side
// `edge` (one of its two sides) onto that step, looked for within 10 mm of it and taken where the strip
// shows as light as paper for a stretch inwards of it and the mat as dark outwards.
std::optional<cv::Point2f> corner_along_edge(const cv::Mat& bgr, const std::array<cv::Point2f, 4>& c, int k,
                                             int edge, const StackScale& scale) {
    const cv::Point2f corner = c[size_t(k)];
    const cv::Point2f other = edge == k ? c[size_t((k + 1) % 4)] : c[size_t((k + 3) % 4)];
    const float len = float(cv::norm(other - corner));
    if (len < 32)
        return std::nullopt;
    const cv::Point2f u = (other - corner) * (1.f / len); // along the edge, into the page
    const cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    cv::Point2f n(u.y, -u.x);
    if (n.dot(centre - corner) < 0)
        n = -n; // across the edge, into the page
    const BgrSampler sample{bgr};
    const float mm = float(scale.pxPerMm);
    const int reach = int(std::ceil(10 * mm)), half = std::max(2, int(std::lround(0.5 * mm)));
    // Across the strip: three lines from 1 to 2 mm inside the edge, their mean.
    const float insets[] = {1.f * mm, 1.5f * mm, 2.f * mm};
    const int span = reach + 4 * half;
    std::vector<float> prof(size_t(2 * span + 1));
    for (int i = -span; i <= span; ++i) {
        float acc = 0;
        for (const float d : insets) {
            const cv::Point2f q = corner + u * float(i) + n * d;
            if (q.x < 0 || q.y < 0 || q.x >= bgr.cols - 1 || q.y >= bgr.rows - 1)
                return std::nullopt;
            acc += sample(q.x, q.y);
        }
        prof[size_t(i + span)] = acc / float(std::size(insets));
    }
    const auto at = [&](int i) { return prof[size_t(i + span)]; };
    // The strongest rise from dark outside to light inside, over `half` pixels each way: the steepest
    // fall of the profile's negative.
    const int best = steepest_fall([&](int i) { return -at(i); }, reach, half).at;
    // Light as paper inwards (the darkest of a stretch of 2 mm), dark as the mat outwards (the lightest
    // of as much), and the rise most of the way between them.
    float inLow = 255, outHigh = 0;
    for (int j = 2; j <= 4 * half; ++j) {
        inLow = std::min(inLow, at(best + j));
        outHigh = std::max(outHigh, at(best - j));
    }
    if (!(inLow > 120 && outHigh < 90 && inLow - outHigh > 60))
        return std::nullopt;
    // Between pixels: where the profile crosses halfway from the mat to the paper.
    const float mid = 0.5f * (inLow + outHigh);
    int i = best - half;
    while (i < best + half && at(i + 1) < mid)
        ++i;
    const float a = at(i), b = at(i + 1);
    const float t = float(i) + (b > a ? std::clamp((mid - a) / (b - a), 0.f, 1.f) : 0.5f);
    return corner + u * t;
}

} // namespace

std::vector<PageQuad> detect_pages(const cv::Mat& bgr, int analysisLongSide, double minAreaFraction,
                                   int devType, bool onePage, bool bookOutline, cv::Mat* smallMask,
                                   double* smallScale) {
    CV_Assert(bgr.type() == CV_8UC3);
    // Reduce by a whole factor: block means map exactly back to the picture's pixels. The grey
    // copies are made straight from the colour picture; only the refinement reads it at full size.
    const int longSide = std::max(bgr.cols, bgr.rows);
    const int factor = std::max(1, (longSide + analysisLongSide - 1) / analysisLongSide);
    const int mf = factor / 4;
    cv::Mat mid, small;
    if (factor >= 8) {
        // Very large pictures: an intermediate copy for a first refinement keeps the final search
        // window small, and the analysis copy comes from it. It only guides the final search, so
        // one row per block is read.
        mid = grey_reduced_middle_rows(bgr, mf);
        const cv::Size size(bgr.cols / factor, bgr.rows / factor);
        const int ratio = factor / mf;
        if (factor % mf == 0 && ratio > 2 && mid.cols == ratio * size.width && mid.rows == ratio * size.height)
            small = area_reduced(mid, ratio);
        else
            cv::resize(mid, small, size, 0, 0, cv::INTER_AREA);
    } else {
        small = grey_reduced(bgr, factor);
    }
    const double sx = double(small.cols) / bgr.cols;
    PageSegmentation seg = segment_pages(small, minAreaFraction, devType, onePage);
    if (smallMask)
        *smallMask = seg.mask;
    if (smallScale)
        *smallScale = sx;
    std::vector<PageQuad> quads;
    // INTER_AREA by a whole factor maps small pixel centres to (x + 0.5) * factor - 0.5.
    for (auto& outline : seg.outlines) {
        const PageQuad& q = outline.quad;
        PageQuad full;
        for (int i = 0; i < 4; ++i)
            full[i] = cv::Point2f((q[i].x + 0.5f) * factor - 0.5f, (q[i].y + 0.5f) * factor - 0.5f);
        if (factor >= 8) {
            PageQuad m;
            for (int i = 0; i < 4; ++i)
                m[i] = cv::Point2f((full[i].x + 0.5f) / mf - 0.5f, (full[i].y + 0.5f) / mf - 0.5f);
            m = refine_quad(mid, m, 2.5f * 4 + 3, &outline.seen);
            for (int i = 0; i < 4; ++i)
                full[i] = cv::Point2f((m[i].x + 0.5f) * mf - 0.5f, (m[i].y + 0.5f) * mf - 0.5f);
            full = refine_quad(bgr, full, 2.5f * mf + 3, &outline.seen);
        } else {
            full = refine_quad(bgr, full, 2.5f * factor + 3, &outline.seen);
        }
        const auto c = clockwise(full);
        const StackScale scale(c);
        std::array<std::optional<cv::Vec4f>, 4> edges;
        const int fore = stacks_beside(bgr, c, scale, edges);
        const bool spread = fore >= 0;
        // Asked for a whole book's outline, its stacks stay in.
        if (spread && bookOutline)
            edges = {};
        std::array<bool, 4> moved;
        for (int s = 0; s < 4; ++s)
            moved[size_t(s)] = edges[size_t(s)].has_value();
        if (std::find(moved.begin(), moved.end(), true) != moved.end()) {
            const PageQuad inner = moved_sides(full, edges, scale);
            // The corners again where the page's own edges meet, read close to the moved sides so
            // that the stack's edge beside them is out of reach. A spread's head and tail bow to the
            // gutter: only the corners beside a moved side are placed again.
            EdgeProbe<BgrSampler> narrow(bgr, BgrSampler{bgr}, 3.f),
                wide(bgr, BgrSampler{bgr}, 2.5f * factor + 3);
            std::array<EdgeProbe<BgrSampler>*, 4> probes;
            std::array<bool, 4> measured;
            for (int s = 0; s < 4; ++s) {
                probes[size_t(s)] = moved[size_t(s)] ? &narrow : &wide;
                measured[size_t(s)] = moved[size_t(s)] || !spread || s % 2 != fore;
            }
            full = corners_near(probes, inner, measured, nullptr);
            // A spread's corner whose head or tail is hidden next to it: placed along its fore-edge.
            if (spread) {
                auto placed = clockwise(full);
                const auto hiddenNear = [&](int side, bool atEnd) {
                    const auto& parts = outline.seen[size_t(side)];
                    if (parts.empty())
                        return false;
                    for (float f = kNearCornerFrom; f <= kNearCornerTo + 1e-4f; f += 0.025f)
                        if (seen_at(parts, atEnd ? 1 - f : f))
                            return false;
                    return true;
                };
                for (int k = 0; k < 4; ++k) {
                    const int before = (k + 3) % 4, after = k; // the sides ending and starting at corner k
                    const bool foreBefore = before % 2 == fore;
                    const bool foreAfter = after % 2 == fore;
                    std::optional<cv::Point2f> p;
                    if (foreBefore && hiddenNear(after, false))
                        p = corner_along_edge(bgr, placed, k, before, scale);
                    else if (foreAfter && hiddenNear(before, true))
                        p = corner_along_edge(bgr, placed, k, after, scale);
                    if (p)
                        placed[size_t(k)] = *p;
                }
                full = from_clockwise(placed);
            }
        }
        quads.push_back(full);
    }
    return quads;
}

} // namespace mocv::detail
