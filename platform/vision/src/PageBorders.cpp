// Pages found by their straight borders. The parts of the page mask's outline that lie on its convex
// hull are the page's border seen against the mat; one line fitted per side meets its neighbours at
// the corners, also where print as dark as the mat runs to the border and hides a corner or a part
// of a side, or cuts the page's light parts in two.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "PageGeometry.h"

namespace mocv::detail {
namespace {

// Outline points this close to the hull lie on it (analysis pixels).
constexpr float kOnHull = 1.0f;
// Hull edges whose directions lie this close (degrees) to a side's belong to it; the directions of two
// sides lie further apart than kSideSeparation.
constexpr int kSideSpread = 12;
constexpr int kSideSeparation = 15;
// The fewest outline points a side is taken from: the page's border may show for a few pixels only.
constexpr size_t kMinPoints = 5;
// A side is straight when this share of its points lies in the band around its line.
constexpr float kStraight = 0.8f;

float angle_deg(cv::Point2f d) {
    float a = std::atan2(d.y, d.x) * float(180 / CV_PI);
    return a < 0 ? a + 360 : a;
}

float angle_diff(float a, float b) { // b - a in [0, 360)
    float d = std::fmod(b - a, 360.f);
    return d < 0 ? d + 360 : d;
}

float signed_area(const std::array<cv::Point2f, 4>& q) {
    float s = 0;
    for (int k = 0; k < 4; ++k)
        s += q[k].x * q[(k + 1) % 4].y - q[(k + 1) % 4].x * q[k].y;
    return s / 2;
}

// The line along which most of the points lie, and `pts` cut down to those: a straight side, found
// from pairs of up to 16 of the points, then fitted to those within 1.5 pixels or 0.6 % of the points'
// extent. A side that bows or bends a little (the edges of an open book's pages, which meet at the
// gutter) is fitted to all its points instead, if `mayBow` and most of them lie within 3 % of the extent.
// False when the points make no side.
bool straight_line(std::vector<cv::Point2f>& pts, cv::Vec4f& line, bool mayBow) {
    if (pts.size() < kMinPoints)
        return false;
    const cv::Rect2f box = cv::boundingRect(pts);
    const float extent = std::hypot(box.width, box.height);
    auto on_line = [&](const cv::Vec4f& l, float band) {
        std::vector<cv::Point2f> keep;
        for (const auto& p : pts)
            if (std::abs((p.x - l[2]) * l[1] - (p.y - l[3]) * l[0]) <= band)
                keep.push_back(p);
        return keep;
    };
    const float band = std::max(1.5f, 0.006f * extent);
    const size_t n = std::min<size_t>(16, pts.size());
    size_t best = 0;
    cv::Vec4f bl;
    for (size_t i = 0; i < n && best < pts.size(); ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const cv::Point2f a = pts[i * pts.size() / n], b = pts[j * pts.size() / n];
            const cv::Point2f d = b - a;
            const float len = std::hypot(d.x, d.y);
            if (len < 3)
                continue;
            const float ux = d.x / len, uy = d.y / len;
            size_t on = 0;
            for (const auto& p : pts)
                on += std::abs((p.x - a.x) * uy - (p.y - a.y) * ux) <= band;
            if (on > best) {
                best = on;
                bl = {ux, uy, a.x, a.y};
            }
        }
    if (best >= kMinPoints) {
        std::vector<cv::Point2f> keep = on_line(bl, band);
        if (fit_side(keep, line, kMinPoints, band)) {
            keep = on_line(line, band);
            if (float(keep.size()) >= kStraight * float(pts.size())) {
                pts = std::move(keep);
                return true;
            }
        }
    }
    if (!mayBow)
        return false;
    std::vector<cv::Point2f> all = pts;
    const float bow = std::max(1.5f, 0.03f * extent);
    if (!fit_side(all, line, kMinPoints, bow))
        return false;
    std::vector<cv::Point2f> keep = on_line(line, bow);
    if (float(keep.size()) < kStraight * float(pts.size()))
        return false;
    pts = std::move(keep);
    return true;
}

struct Side {
    float angle = 0;              // direction of the hull edges it gathers, in the hull's order
    std::vector<cv::Point2f> pts; // outline points on it
    cv::Vec4f line;               // fitted, pointing along angle
};

// The parts of segment a -> b that the points cover, as fractions from a; gaps of up to 3 % are closed.
std::vector<cv::Vec2f> seen_parts(const std::vector<cv::Point2f>& pts, cv::Point2f a, cv::Point2f b) {
    constexpr int bins = 100;
    std::array<bool, bins> hit{};
    const cv::Point2f d = b - a;
    const float len2 = std::max(1e-6f, d.dot(d));
    for (const auto& p : pts) {
        const int i = int(std::floor((p - a).dot(d) / len2 * bins));
        if (i >= 0 && i < bins)
            hit[size_t(i)] = true;
    }
    std::vector<cv::Vec2f> out;
    int start = -1, lastHit = -100;
    for (int i = 0; i < bins; ++i) {
        if (!hit[size_t(i)])
            continue;
        if (i - lastHit > 4) {
            if (start >= 0)
                out.emplace_back(float(start) / bins, float(lastHit + 1) / bins);
            start = i;
        }
        lastHit = i;
    }
    if (start >= 0)
        out.emplace_back(float(start) / bins, float(lastHit + 1) / bins);
    return out;
}

// The light parts a page must hold: their hull and area, the least page area, the frame's size.
struct Light {
    const std::vector<cv::Point2f>& hull;
    double hullArea, brightArea, minArea;
    cv::Size frame;
};

struct Candidate {
    double support = 0; // border points along its sides
    PageOutline outline;
};

// The page that four sides (in the hull's order) make: each turning by about a right angle and facing its
// opposite, meeting inside or near the frame, the page holding the light parts, each side showing
// along enough of its length and between its corners. Nothing when they make no such page.
std::optional<Candidate> page_of(const std::array<const Side*, 4>& q, const Light& light,
                                 const Side* closing = nullptr) {
    for (int k = 0; k < 4; ++k) {
        const float turn = angle_diff(q[size_t(k)]->angle, q[size_t((k + 1) % 4)]->angle);
        if (turn < 45 || turn > 135)
            return std::nullopt;
    }
    for (int k = 0; k < 2; ++k) {
        const float face = angle_diff(q[size_t(k)]->angle, q[size_t(k + 2)]->angle);
        if (face < 155 || face > 205)
            return std::nullopt;
    }
    // Corner k joins side k - 1 and side k.
    const float slackX = 0.25f * float(light.frame.width), slackY = 0.25f * float(light.frame.height);
    std::array<cv::Point2f, 4> c;
    for (int k = 0; k < 4; ++k) {
        cv::Point2f& p = c[size_t(k)];
        if (!intersect_lines(q[size_t((k + 3) % 4)]->line, q[size_t(k)]->line, p) || p.x < -slackX ||
            p.y < -slackY || p.x > float(light.frame.width) + slackX ||
            p.y > float(light.frame.height) + slackY)
            return std::nullopt;
    }
    const std::vector<cv::Point2f> poly(c.begin(), c.end());
    const double area = std::abs(cv::contourArea(poly));
    if (!cv::isContourConvex(poly) || area < light.minArea || light.brightArea < 0.2 * area)
        return std::nullopt;
    // The page holds its light parts: little of their hull may lie outside it.
    std::vector<cv::Point2f> inter;
    if (light.hullArea - cv::intersectConvexConvex(light.hull, poly, inter, true) > 0.03 * area)
        return std::nullopt;
    Candidate out;
    double perimeter = 0;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f a = c[size_t(k)], b = c[size_t((k + 1) % 4)];
        const float len = float(cv::norm(b - a));
        const cv::Point2f d = (b - a) * (1.f / std::max(1e-3f, len * len));
        size_t between = 0;
        for (const auto& p : q[size_t(k)]->pts) {
            const float t = (p - a).dot(d);
            between += t >= -0.02f && t <= 1.02f;
        }
        const auto count = float(q[size_t(k)]->pts.size());
        if (float(between) < 0.95f * count || count < std::max(float(kMinPoints), 0.02f * len))
            return std::nullopt;
        out.support += count;
        perimeter += len;
    }
    if (out.support < 0.25 * perimeter)
        return std::nullopt;
    // Clockwise on the screen from the top left corner, each side with the parts of it that showed.
    std::array<cv::Point2f, 4> cw = c;
    std::array<const Side*, 4> along = q; // along[k]: the side from cw[k] to cw[k + 1]
    if (signed_area(c) < 0) {
        cw = {c[0], c[3], c[2], c[1]};
        along = {q[3], q[2], q[1], q[0]};
    }
    int first = 0;
    for (int k = 1; k < 4; ++k)
        if (cw[size_t(k)].x + cw[size_t(k)].y < cw[size_t(first)].x + cw[size_t(first)].y)
            first = k;
    std::array<cv::Point2f, 4> r;
    for (int k = 0; k < 4; ++k) {
        const int i = (first + k) % 4;
        r[size_t(k)] = cw[size_t(i)];
        out.outline.seen[size_t(k)] =
            seen_parts(along[size_t(i)]->pts, cw[size_t(i)], cw[size_t((i + 1) % 4)]);
        if (along[size_t(i)] == closing)
            out.outline.closed = k;
    }
    out.outline.quad = {r[0], r[3], r[1], r[2]};
    return out;
}

} // namespace

std::optional<PageOutline> outline_from_borders(const std::vector<const std::vector<cv::Point>*>& pieces,
                                                double minArea, cv::Size frame, bool straightSides,
                                                bool openSide) {
    std::vector<cv::Point2f> all;
    double brightArea = 0;
    for (const auto* c : pieces) {
        for (const auto& p : *c)
            all.emplace_back(float(p.x), float(p.y));
        brightArea += cv::contourArea(*c);
    }
    if (all.size() < 16)
        return std::nullopt;
    std::vector<cv::Point2f> hull;
    cv::convexHull(all, hull);
    const int nh = int(hull.size());
    if (nh < 3)
        return std::nullopt;
    cv::Point2f centre(0, 0);
    for (const auto& p : hull)
        centre += p;
    centre *= 1.f / float(nh);
    // Outward normals and directions of the hull's edges, in the hull's order.
    std::vector<cv::Point2f> normal(static_cast<size_t>(nh));
    std::vector<float> angle(static_cast<size_t>(nh), 0.f);
    std::vector<bool> edge(static_cast<size_t>(nh), false);
    for (int e = 0; e < nh; ++e) {
        const cv::Point2f a = hull[size_t(e)], b = hull[size_t((e + 1) % nh)];
        const cv::Point2f d = b - a;
        const float len = std::hypot(d.x, d.y);
        if (len < 1e-3f)
            continue;
        cv::Point2f n(d.y / len, -d.x / len);
        if (n.dot((a + b) * 0.5f - centre) < 0)
            n = -n;
        normal[size_t(e)] = n;
        angle[size_t(e)] = angle_deg(d);
        edge[size_t(e)] = true;
    }
    // Each outline point on the hull belongs to the hull edge it lies on: for a convex polygon that is
    // the edge with the largest outward distance.
    std::vector<int> owner(all.size(), -1), count(size_t(nh), 0);
    for (size_t i = 0; i < all.size(); ++i) {
        float best = -1e9f;
        int be = -1;
        for (int e = 0; e < nh; ++e) {
            if (!edge[size_t(e)])
                continue;
            const float s = normal[size_t(e)].dot(all[i] - hull[size_t(e)]);
            if (s > best) {
                best = s;
                be = e;
            }
        }
        if (be >= 0 && best >= -kOnHull) {
            owner[i] = be;
            ++count[size_t(be)];
        }
    }
    // How far an edge's direction may be off: a short edge between pixel corners turns by up to a
    // pixel's worth.
    std::vector<float> slack(size_t(nh), 0.f);
    for (int e = 0; e < nh; ++e) {
        const float len = float(cv::norm(hull[size_t((e + 1) % nh)] - hull[size_t(e)]));
        slack[size_t(e)] = std::max(3.f, std::atan2(1.5f, len) * float(180 / CV_PI));
    }
    // Sides are the directions that gather most of the hull's border points.
    std::array<float, 360> weight{};
    for (int e = 0; e < nh; ++e) {
        if (!count[size_t(e)])
            continue;
        const int a = int(std::lround(angle[size_t(e)])), u = int(std::lround(slack[size_t(e)]));
        for (int k = -u; k <= u; ++k)
            weight[size_t(((a + k) % 360 + 360) % 360)] += float(count[size_t(e)]);
    }
    auto near = [&](int e, float sideAngle) {
        const float d =
            std::min(angle_diff(angle[size_t(e)], sideAngle), angle_diff(sideAngle, angle[size_t(e)]));
        return d <= std::max(float(kSideSpread), slack[size_t(e)]) ? d : -1.f;
    };
    std::vector<Side> sides;
    for (int found = 0; found < 8; ++found) {
        const int a = int(std::max_element(weight.begin(), weight.end()) - weight.begin());
        if (weight[size_t(a)] < float(kMinPoints))
            break;
        // The side's direction: the mean of its edges' directions, weighted by their points.
        double sw = 0, sa = 0;
        for (int e = 0; e < nh; ++e) {
            const float d = near(e, float(a));
            if (d < 0 || !count[size_t(e)])
                continue;
            const float signedD = angle_diff(float(a), angle[size_t(e)]) <= 180 ? d : -d;
            sw += count[size_t(e)];
            sa += count[size_t(e)] * double(signedD);
        }
        Side s;
        s.angle = float(std::fmod(a + sa / std::max(1.0, sw) + 360.0, 360.0));
        sides.push_back(s);
        for (const int c : {a, int(std::lround(s.angle))})
            for (int k = -kSideSeparation; k <= kSideSeparation; ++k)
                weight[size_t(((c + k) % 360 + 360) % 360)] = 0;
    }
    const size_t fewest = openSide ? 3 : 4;
    if (sides.size() < fewest)
        return std::nullopt;
    for (size_t i = 0; i < all.size(); ++i) {
        if (owner[i] < 0)
            continue;
        int best = -1;
        float bd = 1e9f;
        for (size_t s = 0; s < sides.size(); ++s) {
            const float d = near(owner[i], sides[s].angle);
            if (d >= 0 && d < bd) {
                bd = d;
                best = int(s);
            }
        }
        if (best >= 0)
            sides[size_t(best)].pts.push_back(all[i]);
    }
    // Sides only where most of the points lie on one line.
    std::erase_if(sides, [&](Side& s) {
        if (!straight_line(s.pts, s.line, !straightSides))
            return true;
        const float dir = s.angle * float(CV_PI / 180);
        if (s.line[0] * std::cos(dir) + s.line[1] * std::sin(dir) < 0) {
            s.line[0] = -s.line[0];
            s.line[1] = -s.line[1];
        }
        return false;
    });
    if (sides.size() < fewest)
        return std::nullopt;
    std::sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) { return a.angle < b.angle; });

    const Light light{hull, cv::contourArea(hull), brightArea, minArea, frame};
    const int n = int(sides.size());
    std::optional<Candidate> best;
    // Every four sides in the hull's order; the page they make with the most border along it wins.
    for (int i0 = 0; i0 < n; ++i0)
        for (int i1 = i0 + 1; i1 < n; ++i1)
            for (int i2 = i1 + 1; i2 < n; ++i2)
                for (int i3 = i2 + 1; i3 < n; ++i3) {
                    std::optional<Candidate> c = page_of(
                        {&sides[size_t(i0)], &sides[size_t(i1)], &sides[size_t(i2)], &sides[size_t(i3)]},
                        light);
                    if (c && (!best || c->support > best->support))
                        best = std::move(c);
                }
    // Print as dark as the mat over a page's whole end (a photograph over its lower half) leaves three of
    // its sides. Where no page has four, the fourth is closed parallel to the side facing it, along the
    // far end of the light parts (the hull point farthest from the facing side), and must be one of the
    // page's sides.
    for (int j = 0; !best && openSide && j < n; ++j) {
        const Side& facing = sides[size_t(j)];
        const cv::Point2f base(facing.line[2], facing.line[3]);
        cv::Point2f inward(facing.line[1], -facing.line[0]);
        if (inward.dot(centre - base) < 0)
            inward = -inward;
        float far = 0;
        for (const auto& p : hull)
            far = std::max(far, inward.dot(p - base));
        Side closing;
        closing.angle = std::fmod(facing.angle + 180.f, 360.f);
        const cv::Point2f at = base + inward * far;
        closing.line = {-facing.line[0], -facing.line[1], at.x, at.y};
        for (const auto& p : all)
            if (std::abs(inward.dot(p - at)) <= 1.5f)
                closing.pts.push_back(p);
        std::vector<const Side*> with{&closing};
        for (const auto& sd : sides)
            if (std::min(angle_diff(sd.angle, closing.angle), angle_diff(closing.angle, sd.angle)) > 25)
                with.push_back(&sd);
        std::sort(with.begin(), with.end(), [](const Side* x, const Side* y) { return x->angle < y->angle; });
        const int m = int(with.size());
        for (int i0 = 0; i0 < m; ++i0)
            for (int i1 = i0 + 1; i1 < m; ++i1)
                for (int i2 = i1 + 1; i2 < m; ++i2)
                    for (int i3 = i2 + 1; i3 < m; ++i3) {
                        const std::array<const Side*, 4> q{with[size_t(i0)], with[size_t(i1)],
                                                           with[size_t(i2)], with[size_t(i3)]};
                        if (std::find(q.begin(), q.end(), &closing) == q.end())
                            continue;
                        std::optional<Candidate> c = page_of(q, light, &closing);
                        if (c && (!best || c->support > best->support))
                            best = std::move(c);
                    }
    }
    if (!best)
        return std::nullopt;
    return std::move(best->outline);
}

} // namespace mocv::detail
