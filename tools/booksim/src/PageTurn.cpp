// A hand turning the right page of an open book over to the left, frame by frame.
#include "SceneParts.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace booksim {

using namespace detail;

namespace {

// The turning sheet's cross-section: the right page's curve rotated about the gutter by theta.
std::vector<cv::Point2d> sheetSection(const BookSurface& s, double theta, std::vector<double>* arcs) {
    // Heights are taken relative to the gutter's, so the rotation pivots on the spine. At theta 0
    // the section is the open right page itself; at 90 degrees it stands upright with half the
    // lift; at 180 degrees the bow is gone and it lies level, 1 mm above the left page's highest
    // point.
    const double zg = s.right.height(0);
    std::vector<cv::Point2d> pts;
    const int n = 64;
    for (int i = 0; i <= n; ++i) {
        const double arc = s.pageW * i / n;
        const double x = s.right.xAtArc(arc);
        // The lifted page relaxes towards a gentle bow instead of keeping the curve it had lying open.
        const double z = (s.right.height(x) - zg) * std::cos(theta * 0.5);
        // Near the end of the turn the sheet is laid on top of the left page, not through it.
        const double lift = std::pow(std::sin(theta * 0.5), 2) * (s.left.maxHeight() - zg + 1.0);
        // The second coordinate is height over the mat, not the position along the spine. The
        // section holds for the whole page height, so later code can cross it in two dimensions.
        pts.emplace_back(x * std::cos(theta) - z * std::sin(theta),
                         zg + lift + x * std::sin(theta) + z * std::cos(theta));
        // Appended in step with pts, so the caller must pass an empty vector. The arc length is
        // what maps a hit on the bent sheet back to a column of the flat page.
        arcs->push_back(arc);
    }
    return pts;
}

} // namespace

// Returns still frames of the first spread, then frames in motion, then still frames of the next.
// The two scenes share a seed and differ in page numbers alone, so surface, camera and light agree
// and the moving frames can take their geometry from the first scene while mixing pages of both.
PageTurnSequence renderPageTurn(const SceneOptions& options, int stableBefore, int turning, int stableAfter,
                                cv::Size frameSize) {
    SceneOptions o = options;
    o.kind = SceneKind::OpenBook;
    o.fingers = 0;
    o.laser = false;
    o.captureSize = frameSize;
    SceneRenderer before(o);
    SceneOptions next = o;
    next.firstPageNumber = o.firstPageNumber + 2;
    SceneRenderer after(next);
    const auto& bi = *before.impl_;
    const auto& ai = *after.impl_;

    PageTurnSequence seq;
    seq.before = bi.truth;
    seq.after = ai.truth;
    // One counter runs through the three phases. It seeds the sensor noise, so restarting it would
    // repeat noise patterns.
    int frame = 0;
    for (int i = 0; i < stableBefore; ++i)
        seq.frames.push_back(
            {jpegRoundTrip(bi.render(frameSize, frame++, 1.f), o.jpegQuality), true, 0.0, std::nullopt});

    // Atlas of the frames in motion: old left | new right | old right (sheet front) | new left (sheet back).
    const int pw = bi.pageWpx;
    const cv::Rect leftHalf(0, 0, pw, bi.atlas.rows), rightHalf(pw, 0, bi.atlas.cols - pw, bi.atlas.rows);
    // Transparent gaps keep the coordinates that run on past a page's edge off the next page.
    const int gap = std::max(4, pw / 4);
    const cv::Mat space(bi.atlas.rows, gap, CV_8UC4, cv::Scalar::all(0));
    cv::Mat atlas;
    // With pw = 1000 and gap = 250 the sheet's front starts at column 2250 and its back at 3500.
    // The cast below computes its columns from this order, so the two must change together.
    cv::hconcat(std::vector<cv::Mat>{bi.atlas(leftHalf), ai.atlas(rightHalf), space, bi.atlas(rightHalf),
                                     space, ai.atlas(leftHalf)},
                atlas);
    const double gapMm = gap / bi.ppm;
    const BookSurface& surface = bi.surface;
    const Camera cam = bi.camera.scaled(frameSize);
    double scale = 1;
    // Called for its scale alone: the level it returns holds just the first scene's two pages, so
    // the combined atlas is reduced separately here.
    bi.atlasFor(frameSize, &scale);
    cv::Mat level;
    if (scale < 0.999)
        cv::resize(atlas, level, cv::Size(int(atlas.cols * scale), int(atlas.rows * scale)), 0, 0,
                   cv::INTER_AREA);
    else
        level = atlas;
    // Taken from the real width, because the truncated size seldom matches scale exactly and the
    // error would grow towards the sheet's back at the far right.
    const double realScale = double(level.cols) / atlas.cols;

    for (int i = 0; i < turning; ++i) {
        // Both ends are left out because the still frames show them: turning = 3 gives 45, 90 and
        // 135 degrees.
        const double theta = CV_PI * (i + 1) / (turning + 1);
        std::vector<double> arcs;
        const std::vector<cv::Point2d> section = sheetSection(surface, theta, &arcs);
        auto cast = [&](double u, double v) {
            double staticLambda = 0;
            // What lies beneath the sheet: the old left page or the new right one, since those
            // fill the atlas's first two slots. The distance is -1 where the ray meets no page.
            GridSample s = bi.staticSample(cam, u, v, &staticLambda);
            // A ray that misses the pages can carry a column far to the right, which in this atlas
            // would land on the sheet's front. Holding it within half a gap keeps it on
            // transparent texels.
            if (staticLambda <= 0)
                s.ax = std::clamp(s.ax, -float(gap) / 2, float(2 * pw) + float(gap) / 2);
            const cv::Vec3d dir = cam.rayDirection(u, v);
            const cv::Vec3d ob = surface.toBook(cam.C);
            const cv::Vec3d db = surface.dirToBook(dir);
            double best = 1e18;
            int seg = -1;
            double mu = 0;
            for (std::size_t j = 0; j + 1 < section.size(); ++j) {
                const cv::Point2d a = section[j], b = section[j + 1];
                const cv::Point2d e = b - a;
                // Solves ob + lam * db = a + m * e in the plane across the spine. With the ray
                // going straight down from height 400 at x = 0 and a segment from -10 to 10 at
                // height 20, den is 20, lam is 380 and m is 0.5.
                const double den = db[0] * e.y - db[2] * e.x;
                if (std::abs(den) < 1e-12)
                    continue;
                const double wx = a.x - ob[0], wz = a.y - ob[2];
                const double lam = (wx * e.y - wz * e.x) / den;
                const double m = (wx * db[2] - wz * db[0]) / den;
                if (m < 0 || m > 1 || lam <= 0 || lam >= best)
                    continue;
                best = lam;
                seg = int(j);
                mu = m;
            }
            // The resting pages hide the sheet where the ray meets them first.
            if (seg < 0 || (staticLambda > 0 && best > staticLambda))
                return s;
            const double by = ob[1] + best * db[1];
            if (std::abs(by) > surface.pageH / 2)
                return s;
            const double arc =
                arcs[std::size_t(seg)] + mu * (arcs[std::size_t(seg) + 1] - arcs[std::size_t(seg)]);
            const cv::Point2d e = section[std::size_t(seg) + 1] - section[std::size_t(seg)];
            const cv::Point2d up(-e.y, e.x); // the face that looked up before the turn
            const bool front = db[0] * up.x + db[2] * up.y < 0;
            // Rows count down from the page's top edge, which lies at plus half the page height in
            // book coordinates.
            const double v2 = surface.pageH / 2 - by;
            // The back runs the other way: its gutter edge is the right edge of the new left page,
            // so arc 0 maps to that page's last column and a full arc to its first.
            const double x = front ? 2 * surface.pageW + gapMm + arc
                                   : 3 * surface.pageW + 2 * gapMm + (surface.pageW - arc);
            s.ax = float(x * bi.ppm - 0.5);
            s.ay = float(v2 * bi.ppm - 0.5);
            s.wall = 0;
            const double len = std::max(1e-9, std::hypot(e.x, e.y));
            // The cosine of the sheet's slope: 1 lying level, 0 standing upright, so the factor
            // below falls from 1 to 0.5 halfway through the turn.
            const double lit = std::abs(up.y / len); // light from above
            s.shade = float((0.5 + 0.5 * lit) * bi.illumination(surface.toWorld(ob + db * best)));
            return s;
        };
        const Grid grid = buildGrid(frameSize, gridStepFor(frameSize), cast);
        ComposeParams p;
        p.atlas = &level;
        p.atlasScale = realScale;
        p.matLow = &bi.matLow;
        p.noiseSigma = float(o.noiseSigma);
        p.noiseSeed = o.seed;
        p.frame = frame++;
        cv::Mat image = compose(grid, p);

        // The hand holds the sheet's free edge in its lower half.
        const cv::Point2d tip = section.back();
        const double byHand = -surface.pageH * 0.2;
        const cv::Vec3d grip = surface.toWorld({tip.x, byHand, tip.y});
        const cv::Point2d g = cam.project(grip);
        const double depth = (cam.R * (grip - cam.C))[2];
        // Sizes in mm become pixels at the grip's own depth, so the hand grows as the sheet's edge
        // rises towards the camera.
        const double pxPerMm = cam.fx / depth;
        const cv::Size palm(int(30 * pxPerMm), int(22 * pxPerMm));
        const cv::Point centre(int(g.x + 20 * pxPerMm * std::cos(theta)), int(g.y + 28 * pxPerMm));
        cv::ellipse(image, centre, palm, 20, 0, 360, cv::Scalar(112, 145, 200), cv::FILLED, cv::LINE_AA);
        std::vector<cv::Point2d> outline;
        for (int k = 0; k < 4; ++k) {
            FingerShape f;
            // The offsets are -22.5, -7.5, 7.5 and 22.5 mm, centred on the grip. The fingers are
            // drawn after the palm so that they cover it.
            const double off = (k - 1.5) * 15;
            f.a = surface.toWorld({tip.x + 25 * std::cos(theta), byHand + off - 25, tip.y + 20});
            f.b = surface.toWorld({tip.x, byHand + off, tip.y + 3});
            f.radius = 7.5;
            std::vector<cv::Point2d> fo;
            drawFinger(image, cam, f, &fo, 1.f);
            outline.insert(outline.end(), fo.begin(), fo.end());
        }
        cv::Rect box(centre.x - palm.width, centre.y - palm.height, 2 * palm.width, 2 * palm.height);
        for (const auto& q : outline)
            box |= cv::Rect(int(q.x), int(q.y), 1, 1);
        // Clipping can leave nothing when the hand is outside the picture; the frame then carries
        // no box.
        box &= cv::Rect(0, 0, frameSize.width, frameSize.height);
        seq.frames.push_back({jpegRoundTrip(image, o.jpegQuality), false, theta * 180 / CV_PI,
                              box.empty() ? std::nullopt : std::optional(box)});
    }
    for (int i = 0; i < stableAfter; ++i)
        seq.frames.push_back(
            {jpegRoundTrip(ai.render(frameSize, frame++, 1.f), o.jpegQuality), true, 180.0, std::nullopt});
    return seq;
}

} // namespace booksim
