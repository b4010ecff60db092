// Lays out a scene from its seed, computes its ground truth and renders its views.
#include "SceneParts.h"

#include "DarkBleed.h"
#include "PageContent.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace booksim::detail {
namespace {

inline float hashNoise(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xffffu) / 32767.5f - 1.0f;
}

// A cell with a corner on the stack's side or on the mat beside it: the fanned page edges are a few
// pixels wide, with sheet edges finer than the grid, and may even lie between its samples.
bool stackCell(const GridSample* top, const GridSample* bottom) {
    const auto stack = [](const GridSample& s) {
        return s.kind == GridSample::Wall || s.kind == GridSample::BesideStack;
    };
    // One such corner is enough, so cells at the border of the stack are cast ray by ray as well.
    return stack(top[0]) || stack(top[1]) || stack(bottom[0]) || stack(bottom[1]);
}

} // namespace

// Casts one ray per grid node, rows in parallel: cast is called from several threads at once and
// must not change shared state without a lock. Nodes past the right and bottom borders are cast
// too, so it must accept coordinates outside the picture.
Grid buildGrid(cv::Size size, int step, const std::function<GridSample(double u, double v)>& cast) {
    Grid g;
    g.size = size;
    g.step = step;
    // Two more than the whole steps, because compose() reads node ix + 1 too. With width 1281 and
    // step 4 there are 322 nodes; the last pixel, 1280, lies in cell 320 and reads node 321.
    g.w = size.width / step + 2;
    g.h = size.height / step + 2;
    g.s.resize(std::size_t(g.w) * std::size_t(g.h));
    cv::parallel_for_(cv::Range(0, g.h), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            for (int x = 0; x < g.w; ++x)
                g.s[std::size_t(y) * std::size_t(g.w) + std::size_t(x)] =
                    cast(double(x * step), double(y * step));
    });
    return g;
}

// Interpolates the grid to every pixel, samples the atlas there, lays it over mat or stack side
// and adds noise. params.atlas and params.matLow must be set, the atlas with four 8-bit channels
// and matLow with at least 2 x 2 floats. params.exact runs on the worker threads.
cv::Mat compose(const Grid& grid, const ComposeParams& p) {
    cv::Mat out(grid.size, CV_8UC3);
    const cv::Mat& atlas = *p.atlas;
    const int aw = atlas.cols, ah = atlas.rows;
    const auto scale = float(p.atlasScale);
    const float sigma = p.noiseSigma;
    // The sensor's noise changes with the frame number, while the mat's grain below leaves the
    // frame out and so stays put from one picture to the next.
    const auto seed = std::uint32_t(p.noiseSeed * 2654435761u + std::uint64_t(p.frame) * 40503u);
    const auto grainSeed = std::uint32_t(p.noiseSeed * 97u + 11u);
    const cv::Mat& low = *p.matLow;
    cv::parallel_for_(cv::Range(0, grid.size.height), [&](const cv::Range& range) {
        // Allocated inside the parallel body, so each range has a row buffer of its own.
        std::vector<GridSample> row(static_cast<std::size_t>(grid.w));
        for (int y = range.start; y < range.end; ++y) {
            // The grid is interpolated down to this row once for all nodes, which leaves only the
            // step across for each pixel.
            const float gy = float(y) / float(grid.step);
            const int iy = int(gy);
            const float ty = gy - float(iy);
            const GridSample* r0 = &grid.s[std::size_t(iy) * std::size_t(grid.w)];
            const GridSample* r1 = r0 + grid.w;
            for (int x = 0; x < grid.w; ++x) {
                row[std::size_t(x)].ax = r0[x].ax + (r1[x].ax - r0[x].ax) * ty;
                row[std::size_t(x)].ay = r0[x].ay + (r1[x].ay - r0[x].ay) * ty;
                row[std::size_t(x)].shade = r0[x].shade + (r1[x].shade - r0[x].shade) * ty;
                row[std::size_t(x)].wall = r0[x].wall + (r1[x].wall - r0[x].wall) * ty;
            }
            // The small matLow field is stretched over the whole picture whatever its size. The
            // cap on the index keeps row liy + 1 inside: with 12 rows, liy is at most 10.
            const float ly = float(y) / float(grid.size.height) * float(low.rows - 1);
            const int liy = std::min(int(ly), low.rows - 2);
            const float lty = ly - float(liy);
            const auto* l0 = low.ptr<float>(liy);
            const auto* l1 = low.ptr<float>(liy + 1);
            auto* o = out.ptr<unsigned char>(y);
            for (int x = 0; x < grid.size.width; ++x) {
                const float gx = float(x) / float(grid.step);
                const int ix = int(gx);
                const float tx = gx - float(ix);
                const GridSample& a = row[std::size_t(ix)];
                const GridSample& b = row[std::size_t(ix) + 1];
                // The colour of one sample before the sensor's noise: page atlas over the mat or the
                // stack's side, under the light.
                const auto colour = [&](float ax, float ay, float shade, float wall, float* v) {
                    // Premultiplied bilinear sample of the page atlas; texels outside it are transparent.
                    float c0 = 0, c1 = 0, c2 = 0, alpha = 0;
                    // Coordinates between -1 and 0, and in the last texel, still touch the atlas
                    // with part of their weight, which softens the paper's border over one texel.
                    // Far values such as GridSample's default -1e6 stop here, before the
                    // conversion to int.
                    if (ax > -1.f && ay > -1.f && ax < float(aw) && ay < float(ah)) {
                        const int x0 = int(std::floor(ax)), y0 = int(std::floor(ay));
                        const float fx = ax - float(x0), fy = ay - float(y0);
                        const float wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                        const int xs[4] = {x0, x0 + 1, x0, x0 + 1};
                        const int ys[4] = {y0, y0, y0 + 1, y0 + 1};
                        for (int k = 0; k < 4; ++k) {
                            // A skipped neighbour adds neither colour nor alpha, so the background
                            // shows through by exactly its weight.
                            if (xs[k] < 0 || ys[k] < 0 || xs[k] >= aw || ys[k] >= ah)
                                continue;
                            const unsigned char* t =
                                atlas.ptr<unsigned char>(ys[k]) + std::ptrdiff_t(4) * xs[k];
                            c0 += wts[k] * float(t[0]);
                            c1 += wts[k] * float(t[1]);
                            c2 += wts[k] * float(t[2]);
                            alpha += wts[k] * float(t[3]);
                        }
                        // Only alpha is scaled to 0..1. The colours are already multiplied by
                        // alpha in the atlas, so the blend below adds them as they are and
                        // multiplies just the background by 1 - alpha.
                        alpha *= 1.f / 255.f;
                    }
                    float b0, b1, b2;
                    // The wall flag may arrive interpolated between two nodes; it is decided here
                    // instead of blended, so a sample gets either the stack's colour or the mat's.
                    if (wall > 0.5f) {
                        b0 = p.wallColour[0];
                        b1 = p.wallColour[1];
                        b2 = p.wallColour[2];
                    } else {
                        const float lx = float(x) / float(grid.size.width) * float(low.cols - 1);
                        const int lix = std::min(int(lx), low.cols - 2);
                        const float ltx = lx - float(lix);
                        const float m = (l0[lix] * (1 - ltx) + l0[lix + 1] * ltx) * (1 - lty) +
                                        (l1[lix] * (1 - ltx) + l1[lix + 1] * ltx) * lty;
                        // Halving x and y gives blocks of 2 x 2 pixels one grain value, up to 12
                        // percent lighter or darker. It belongs to picture pixels, not to places
                        // on the mat.
                        const float grain =
                            1.f + 0.12f * hashNoise(std::uint32_t(x) >> 1, std::uint32_t(y) >> 1, grainSeed);
                        b0 = p.mat[0] * m * grain;
                        b1 = p.mat[1] * m * grain;
                        b2 = p.mat[2] * m * grain;
                    }
                    // Shade and exposure are applied after the blend, so paper and whatever shows
                    // through it are lit alike.
                    const float k = shade * p.dim;
                    v[0] = (c0 + b0 * (1 - alpha)) * k;
                    v[1] = (c1 + b1 * (1 - alpha)) * k;
                    v[2] = (c2 + b2 * (1 - alpha)) * k;
                };
                float v[3];
                if (p.exact && stackCell(r0 + ix, r1 + ix)) {
                    // The sheets' edges are finer than a pixel: each pixel averages rays across it.
                    constexpr int kSub = 3;
                    float sum[3] = {0, 0, 0};
                    for (int sy = 0; sy < kSub; ++sy)
                        for (int sx = 0; sx < kSub; ++sx) {
                            // The nine rays lie at -1/3, 0 and +1/3 pixel around the pixel's
                            // centre in each direction.
                            const GridSample e =
                                p.exact(x + (sx + 0.5) / kSub - 0.5, y + (sy + 0.5) / kSub - 0.5);
                            // Pixel centres lie at whole numbers, so coordinates are moved by half
                            // a pixel before and after scaling. With scale 0.5, atlas column 3
                            // becomes 3.5 * 0.5 - 0.5 = 1.25; without the shift the text would
                            // slide against the full-size atlas.
                            colour((e.ax + 0.5f) * scale - 0.5f, (e.ay + 0.5f) * scale - 0.5f, e.shade,
                                   e.wall, v);
                            for (int c = 0; c < 3; ++c)
                                sum[c] += v[c];
                        }
                    for (int c = 0; c < 3; ++c)
                        v[c] = sum[c] / (kSub * kSub);
                } else {
                    colour(((a.ax + (b.ax - a.ax) * tx) + 0.5f) * scale - 0.5f,
                           ((a.ay + (b.ay - a.ay) * tx) + 0.5f) * scale - 0.5f,
                           a.shade + (b.shade - a.shade) * tx, a.wall + (b.wall - a.wall) * tx, v);
                }
                // The sum of two hashes favours small values and stays within two sigma either
                // way. The second hash swaps x and y and changes the seed, so that the two also
                // differ on the diagonal, where x equals y. One value serves all three channels:
                // the noise is grey.
                const float n = sigma * (hashNoise(std::uint32_t(x), std::uint32_t(y), seed) +
                                         hashNoise(std::uint32_t(y), std::uint32_t(x), seed ^ 0x5555u));
                o[3 * x + 0] = cv::saturate_cast<unsigned char>(v[0] + n);
                o[3 * x + 1] = cv::saturate_cast<unsigned char>(v[1] + n);
                o[3 * x + 2] = cv::saturate_cast<unsigned char>(v[2] + n);
            }
        }
    });
    return out;
}

namespace {

// Builds a closed outline of 26 points from two half circles, one round the tip from side to side
// and one round the outer end back again; the polygon's straight sides join them. Both ends must
// lie in front of the camera, as their depths are divisors.
std::vector<cv::Point2d> fingerOutline(const Camera& cam, const FingerShape& f) {
    const cv::Point2d pa = cam.project(f.a), pb = cam.project(f.b);
    const double da = (cam.R * (f.a - cam.C))[2], db = (cam.R * (f.b - cam.C))[2];
    // A length in mm becomes pixels as length * focal length / depth: radius 8 at depth 400 with
    // fx 3000 gives 60 pixels. Each end uses its own depth, and the tip is 15 percent narrower.
    const double ra = f.radius * cam.fx / da, rb = f.radius * 0.85 * cam.fx / db;
    cv::Point2d t = pb - pa;
    // The lower bound avoids a division by zero when both ends project to one point, as for a
    // finger seen straight from its end.
    const double len = std::max(1e-6, std::hypot(t.x, t.y));
    t *= 1.0 / len;
    const cv::Point2d nrm(-t.y, t.x);
    std::vector<cv::Point2d> out;
    for (int i = 0; i <= 12; ++i) {
        const double phi = -CV_PI / 2 + CV_PI * i / 12;
        out.push_back(pb + rb * (std::cos(phi) * t + std::sin(phi) * nrm));
    }
    for (int i = 0; i <= 12; ++i) {
        const double phi = CV_PI / 2 + CV_PI * i / 12;
        out.push_back(pa + ra * (std::cos(phi) * t + std::sin(phi) * nrm));
    }
    return out;
}

// Converts to OpenCV's fixed-point form with 4 fractional bits: 10.25 becomes 164. Every drawing
// call given these points must pass a shift of 4, or the shape lands 16 times too far out.
std::vector<cv::Point> fixedPoints(const std::vector<cv::Point2d>& pts) {
    std::vector<cv::Point> out;
    out.reserve(pts.size());
    for (const auto& p : pts)
        out.emplace_back(int(std::lround(p.x * 16)), int(std::lround(p.y * 16)));
    return out;
}

} // namespace

void drawFinger(cv::Mat& image, const Camera& cam, const FingerShape& f, std::vector<cv::Point2d>* outline,
                float dim) {
    // The outline is handed out before the image is looked at, so an empty image is a valid way to
    // ask for the outline alone; the scene's constructor does this for its ground truth.
    const std::vector<cv::Point2d> poly = fingerOutline(cam, f);
    if (outline)
        *outline = poly;
    if (image.empty())
        return;
    const std::vector<std::vector<cv::Point>> polys{fixedPoints(poly)};
    cv::fillPoly(image, polys, cv::Scalar(118, 150, 205) * dim, cv::LINE_AA, 4);
    // A lighter ridge along the finger and a nail at its tip make it read as a finger, not a blob.
    const cv::Point2d pa = cam.project(f.a), pb = cam.project(f.b);
    // The tip's radius as in fingerOutline(); the two must agree for ridge and nail to fit inside
    // the drawn shape.
    const double rb = f.radius * 0.85 * cam.fx / (cam.R * (f.b - cam.C))[2];
    // The end points carry 4 fractional bits, but the thickness is in whole pixels and is not
    // multiplied by 16.
    cv::line(image, cv::Point(int(pa.x * 16), int(pa.y * 16)), cv::Point(int(pb.x * 16), int(pb.y * 16)),
             cv::Scalar(140, 172, 226) * dim, std::max(1, int(rb * 0.6)), cv::LINE_AA, 4);
    cv::Point2d t = pb - pa;
    t *= 1.0 / std::max(1e-6, std::hypot(t.x, t.y));
    // Set back from the centre of the tip by 0.6 of its radius. The ellipse is drawn without a
    // shift, so its centre and axes are whole pixels, and it is turned to lie along the finger.
    const cv::Point2d nail = pb - t * (rb * 0.6);
    cv::ellipse(image, cv::Point(int(nail.x), int(nail.y)),
                cv::Size(std::max(1, int(rb * 0.55)), std::max(1, int(rb * 0.4))),
                std::atan2(t.y, t.x) * 180 / CV_PI, 0, 360, cv::Scalar(180, 190, 230) * dim, cv::FILLED,
                cv::LINE_AA);
}

} // namespace booksim::detail

namespace booksim {

using namespace detail;

// Smaller pictures get a finer grid because each of their pixels covers more of the page: a 1280
// pixel wide view casts a ray every 4 pixels, a 640 pixel one every 2.
int gridStepFor(cv::Size size) {
    return size.width >= 3000 ? 8 : size.width >= 1200 ? 4 : 2;
}

// Gives the picture the losses of JPEG by encoding and decoding it. With a quality of 0 or less,
// or an empty picture, the input itself comes back, sharing its pixels with the caller's.
cv::Mat jpegRoundTrip(const cv::Mat& image, int quality) {
    if (quality <= 0 || image.empty())
        return image;
    return cv::imdecode(encodeJpeg(image, quality), cv::IMREAD_COLOR);
}

// Quality is forced into 1..100 here, so 0 encodes at the lowest quality, unlike in
// jpegRoundTrip(), where 0 turns JPEG off.
std::vector<unsigned char> encodeJpeg(const cv::Mat& image, int quality) {
    std::vector<unsigned char> out;
    cv::imencode(".jpg", image, out, {cv::IMWRITE_JPEG_QUALITY, std::clamp(quality, 1, 100)});
    return out;
}

namespace {

// Derives a new seed from seed a and stream number b, so that parts of a scene draw from sequences
// that do not disturb each other. The arithmetic wraps as unsigned numbers do. Changing a stream
// number at a call changes that part of every existing scene.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The list must not be empty: the start values would then remain and give a rectangle of negative
// size.
cv::Rect2d boundsOf(const std::vector<cv::Point2d>& pts) {
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (const auto& p : pts) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Gives both pages of a book shapes of their own (see FreePages), drawn from `seed`.
void shapeFreePages(BookSurface& surface, const FreePages& f, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    // The two limits may come in either order, and neither falls below 4 mm: {30, 10} gives
    // 10..30, and {2, 30} gives 4..30.
    const double lo = std::max(4.0, std::min(f.highestMm[0], f.highestMm[1]));
    const double hi = std::max(lo, std::max(f.highestMm[0], f.highestMm[1]));
    const double W = surface.pageW;
    const double highest[2] = {uni(lo, hi), uni(lo, hi)};
    // Both pages leave the spine at one height; in half the books the binding pulls the paper down
    // into a sharp fold there.
    const double spine = uni(1.5, std::clamp(std::min(highest[0], highest[1]) - 6, 1.5, 14.0));
    // The fold never goes deeper than 0.5 mm above the mat: a spine height of 1.5 allows a dip of
    // at most 1.
    const double dip = uni(0, 1) < 0.5 ? uni(0.0, std::min(4.0, spine - 0.5)) : 0.0;
    // The dip is steepest at the spine, with slope dip / dipWidth. This lower limit holds it to
    // 0.6: a dip of 3 mm is spread over at least 5 mm. That leaves room under the steepness limit
    // tested below.
    const double dipWidth = uni(std::max(3.0, dip / 0.6), 10.0);
    double tapers[2] = {1, 1};
    PageProfile profiles[2];
    for (int side = 0; side < 2; ++side) {
        PageCurl curl;
        // The stack beside the page: its sheets fan out over a depth of their own, in even steps or
        // as separate sheets.
        curl.seed = mix(seed, 43 + std::uint64_t(side));
        // Stays empty until a drawn shape passes all tests; that is how the code after the loop
        // knows that it needs the plain arch.
        std::function<double(double)> z;
        // Shapes are drawn and thrown away until one fits. Rejected attempts use up random numbers
        // too, so changing a test or the order of the draws changes the books of existing seeds.
        for (int attempt = 0; attempt < 400; ++attempt) {
            const double taper = uni(0, 1) < 0.4 ? 1.0 : uni(0.8, 1.25);
            // A cone's cross-section is largest at one end: the top edge's hump is that much lower.
            const double grow = std::max(1.0, taper);
            // Lowered so that the larger end of the cone just reaches the drawn height. Without a
            // dip, spine 10, highest 30 and taper 1.25 give a top of 26, and the larger end then
            // rises to 10 + 16 * 1.25 = 30.
            const double top = spine + (highest[side] - spine) / grow;
            // The outer edge within 15 mm of the fold's height.
            const double outerLo = std::max(1.0, spine - dip - 15),
                         outerHi = std::min(spine - dip + 15, top - 3);
            // Skips an empty range for the outer edge, which uniform_real_distribution must not be
            // given, and pages that would hardly rise above the spine.
            if (!(outerHi > outerLo) || top < spine + 3)
                continue;
            const double outer = uni(outerLo, outerHi);
            const double peak = uni(0.25, 0.75), k1 = uni(1.3, 3.2), blend = uni(0, 1), k2 = uni(1.5, 3.0);
            const double wave = uni(-1.5, 1.5), waveAt = uni(0.15, 0.85), waveWidth = uni(0.08, 0.2);
            // Captures by value because the function outlives this attempt: it is kept in z and
            // handed to the profile after the loop.
            const auto shape = [=](double s) {
                const double u = std::clamp(s / W, 0.0, 1.0);
                double h;
                if (u <= peak) {
                    // Runs from the spine's height at u = 0 to top at the peak, where it levels
                    // out. A larger k1 puts more of the climb next to the spine.
                    h = spine + (top - spine) * (1 - std::pow(1 - u / peak, k1));
                } else {
                    const double w = (u - peak) / (1 - peak);
                    // Falls from top at w = 0 to outer at w = 1. Both curves in the mix go from 0
                    // to 1, so blend changes the form of the fall but not its ends.
                    h = outer + (top - outer) * (1 - blend * w * w * (3 - 2 * w) - (1 - blend) * std::pow(w, k2));
                }
                // The wave is a bump round waveAt, multiplied by a sine that is zero at both edges
                // of the page, so it alters neither the height at the spine nor that of the outer
                // edge.
                const double d = (u - waveAt) / waveWidth;
                return h + wave * std::exp(-0.5 * d * d) * std::sin(CV_PI * u) -
                       dip * std::exp(-s / dipWidth);
            };
            // Paper that climbs no steeper than 58 degrees and stays above the mat at both ends of a cone.
            bool ok = true;
            double prev = shape(0);
            // Tests the shape in 600 steps. s is measured along the paper, so the rise per step is
            // the sine of the angle: 0.85 belongs to about 58 degrees. On a page 150 mm wide a
            // step is 0.25 mm and may rise by 0.2125 mm.
            for (int i = 1; i <= 600 && ok; ++i) {
                const double h = shape(W * i / 600);
                // The height that the cone scales about. Testing the smaller and the larger scale
                // covers both ends of the page, since the heights between them lie in between.
                const double gutter = spine - dip;
                ok = std::abs(h - prev) <= 0.85 * W / 600 &&
                     gutter + std::min(1.0, taper) * (h - gutter) >= 0.5 &&
                     gutter + grow * (h - gutter) >= 0.5;
                prev = h;
            }
            if (!ok)
                continue;
            z = shape;
            tapers[side] = taper;
            // A higher outer edge means a thicker stack, so the fan widens with it. These values
            // are drawn only for an accepted shape.
            curl.fanMm = uni(1.5, 4) + uni(0.1, 0.6) * outer;
            curl.fanSheets = uni(0, 1) < 0.25 ? 0 : int(uni(3, 20));
            break;
        }
        if (!z) {
            // Nothing drawn fitted (a steep hump near the gutter): a plain arch of that height.
            const double top = highest[side];
            // The squared sine starts and ends level, at the spine's height on both edges. The
            // taper stays 1 for this page, and the curl keeps its default fan apart from the seed.
            z = [=](double s) {
                const double r = std::sin(CV_PI * std::clamp(s / W, 0.0, 1.0));
                return spine + (top - spine) * r * r - dip * std::exp(-s / dipWidth);
            };
        }
        profiles[side] = PageProfile::alongArc(W, z, curl);
    }
    surface.left = profiles[0];
    surface.right = profiles[1];
    // A cone's apex lies on the gutter's line, level with it.
    surface.cone(tapers[0], tapers[1], spine - dip);
}

} // namespace

// Builds the scene in an order that later steps rely on: options, surface and pose, camera, atlas
// resolution, pages with their truth, then fingers. Draws from rng happen in a fixed sequence, so
// adding or removing one in the middle changes everything after it for the same seed.
SceneRenderer::Impl::Impl(const SceneOptions& options) : opt(options) {
    // Brings negative and large turns into 0..3: -1 becomes 3 and 5 becomes 1.
    opt.quarterTurns = ((opt.quarterTurns % 4) + 4) % 4;
    opt.columns = std::clamp(opt.columns, 1, 3);
    opt.fingers = std::clamp(opt.fingers, 0, 4);
    opt.holes = std::clamp(opt.holes, 0, 4);
    // One side that is too small replaces both: 4000 x 40 becomes 64 x 48.
    if (opt.captureSize.width < 64 || opt.captureSize.height < 48)
        opt.captureSize = {64, 48};
    std::mt19937_64 rng(mix(opt.seed, 1));
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    // The varied geometry draws from a sequence of its own, so that the rest of a scene stays the same
    // with and without it.
    std::mt19937_64 varyRng(mix(opt.seed, 2));
    auto vary = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(varyRng); };
    // A copy, so the variation below leaves the options' own book shape as the caller gave it.
    BookShape shape = opt.bookShape;
    if (opt.variedGeometry && opt.kind == SceneKind::OpenBook) {
        for (int side = 0; side < 2; ++side) {
            shape.curlDrop[std::size_t(side)] = vary(1.0, 4.0);
            shape.curlFall[std::size_t(side)] = vary(1.0, 2.2);
        }
        shape.taper = vary(0.8, 1.25);
        shape.fanMm = vary(3, 12);
        shape.fanSheets = int(vary(3, 16));
        // This does overwrite the stored option, which both illumFall and illumination() read
        // later.
        opt.lightUnevenness = vary(0.15, 0.9);
    }

    surface.kind = opt.kind;
    if (opt.kind == SceneKind::OpenBook) {
        // The size is drawn even when pageSizeMm replaces it, so that a fixed size does not move
        // the draws that follow.
        surface.pageW = uni(140, 168);
        surface.pageH = uni(200, 232);
        if (opt.pageSizeMm) {
            surface.pageW = opt.pageSizeMm->width;
            surface.pageH = opt.pageSizeMm->height;
        }
        const double c = std::max(0.0, opt.curvature);
        const double gutterW = uni(6, 11);
        const double tl = uni(5, 15);
        // A flat book gets stacks of equal thickness, which makes the two pages one level surface.
        // It also skips this draw, so the draws after it differ from those of a curved book.
        const double tr = c > 0 ? uni(5, 15) : tl;
        // Both pages come down to the same height at the spine, however thick their stacks are.
        const double spine = std::min(tl, tr) * (1.0 - uni(0.3, 0.7) * std::min(1.0, c));
        // Both lifts are drawn from the main sequence before variedGeometry may replace them,
        // which keeps that sequence in step with and without the option.
        double lift[2] = {uni(10, 22), 0};
        lift[1] = uni(10, 22);
        if (opt.variedGeometry) {
            // Pages rising 10 to 45 mm from the gutter at full curvature.
            lift[0] = vary(8, 36);
            lift[1] = vary(8, 36);
        }
        PageCurl curl[2];
        for (int side = 0; side < 2; ++side) {
            curl[side].drop = shape.curlDrop[std::size_t(side)];
            curl[side].fall = shape.curlFall[std::size_t(side)];
            curl[side].fanMm = shape.fanMm;
            curl[side].fanSheets = shape.fanSheets;
            curl[side].seed = mix(opt.seed, 3 + std::uint64_t(side));
        }
        // The lift grows with the curvature, and the drop to the spine is the stack's height less
        // the common spine height. Stacks of 10 and 8 at curvature 1 with a draw of 0.5 give a
        // spine at 4, so drops of 6 and 4. At curvature 0 lift and drop are both zero.
        surface.left = PageProfile(surface.pageW, tl, lift[0] * c, gutterW, tl - spine, curl[0]);
        surface.right = PageProfile(surface.pageW, tr, lift[1] * c, gutterW, tr - spine, curl[1]);
        surface.cone(c > 0 ? shape.taper : 1.0, 0.5 * (tl + tr));
        // Replaces both profiles and the cone made above. It comes last and has a seed of its own,
        // so the main sequence is the same with and without free pages.
        if (opt.freePages && c > 0)
            shapeFreePages(surface, *opt.freePages, mix(opt.seed, 41));
    } else {
        surface.pageW = uni(180, 210);
        surface.pageH = uni(250, 290);
        if (opt.pageSizeMm) {
            surface.pageW = opt.pageSizeMm->width;
            surface.pageH = opt.pageSizeMm->height;
        }
        surface.sheetZ = 0.2;
        // A sheet has one page, but both sides get a profile, so code that asks for either side
        // finds a valid one.
        surface.left = surface.right = PageProfile::flat(surface.pageW, surface.sheetZ);
    }
    double degrees = opt.quarterTurns * 90.0 + opt.skewDegrees;
    if (opt.poseJitter)
        degrees += uni(-2.5, 2.5);
    surface.angle = degrees * CV_PI / 180.0;
    surface.offset = opt.poseJitter ? cv::Vec2d(uni(-18, 18), uni(-12, 12)) : cv::Vec2d(0, 0);
    illumGx = uni(-1, 1);
    illumGy = uni(-1, 1);
    illumFall = opt.lightUnevenness * 0.6;

    CameraVariation head = opt.camera.value_or(CameraVariation{});
    // Sheets keep the nominal head unless given one: their flat truth is drawn at the resolution the
    // head sees, which the measures of sheets take as fixed.
    if (opt.variedGeometry && !opt.camera && opt.kind == SceneKind::OpenBook) {
        // A head drawn again until the whole document, its fanned edges included, is in the picture.
        for (int attempt = 0; attempt < 40; ++attempt) {
            // Up to 40 heads are tried. If none shows the whole document, the nominal head chosen
            // above remains.
            CameraVariation h;
            h.heightMm = vary(380, 520);
            // The head's offset is drawn as a distance and a direction, so it is never more than
            // 30 mm from the middle.
            const double r = vary(0, 30), a = vary(0, 2 * CV_PI);
            h.offsetMm = {r * std::cos(a), r * std::sin(a)};
            h.tiltDegrees = vary(0, 4);
            h.tiltTowardsDegrees = vary(0, 360);
            h.focalScale = vary(0.93, 1.07);
            // The test needs the finished surface with its angle and offset. It uses a camera of
            // its own because the member camera is set only after the loop.
            if (inView(Camera::fromTruth(simulatedDevice(opt.captureSize, h).camera, opt.captureSize))) {
                head = h;
                break;
            }
        }
    }
    device = simulatedDevice(opt.captureSize, head);
    camera = Camera::fromTruth(device.camera, opt.captureSize);

    // Texture resolution a little above what the capture resolves on the page.
    ppm = std::max(0.8, camera.fx / 400.0 * kNominalCameraHeight / head.heightMm);
    // Whole pixels for one page. Both pages share this size, which lets them be joined side by
    // side into one atlas.
    pageWpx = int(std::lround(surface.pageW * ppm));
    const int pageHpx = int(std::lround(surface.pageH * ppm));
    const double paperB = uni(212, 232);
    cv::Scalar paper(paperB, std::min(255.0, paperB + uni(5, 11)), std::min(255.0, paperB + uni(9, 18)));
    // The option takes the place of the drawn white only after the draws, so choosing a colour
    // does not change the rest of the scene.
    if (opt.paperColour)
        paper = *opt.paperColour;
    // Must equal the default of ComposeParams::mat, which render() leaves as it is. Otherwise the
    // holes in the flat pages would show another mat than the rendered views do.
    const cv::Vec3f matColour(36, 34, 33);

    // A coarse field of brightness factors, 0.75 to 1.25, that compose() stretches over any
    // picture size.
    matLow = cv::Mat(12, 16, CV_32F);
    for (int y = 0; y < matLow.rows; ++y)
        for (int x = 0; x < matLow.cols; ++x)
            matLow.at<float>(y, x) = float(uni(0.75, 1.25));

    truth.seed = opt.seed;
    truth.kind = opt.kind;
    truth.imageSize = opt.captureSize;
    truth.laserImageSize = opt.laser ? kLaserPictureSize : cv::Size();
    truth.quarterTurns = opt.quarterTurns;
    truth.rotationDegrees = degrees;
    truth.camera = device.camera;
    if (opt.laser)
        truth.laserPlanes.assign(device.planes.begin(), device.planes.end());

    // Takes mm on the flat page through the curved surface and the book's pose to a pixel of the
    // capture. All page truth below passes through it, so surface and camera must be final by now.
    auto project = [&](int page, double u, double v) {
        return camera.project(surface.toWorld(surface.pagePoint(page, u, v)));
    };

    // Laid out once for all pages, before the loop draws them. The third argument is the mat's
    // grey value, the weighted sum of its blue, green and red: about 33.9 here.
    std::vector<std::vector<DarkArea>> darkAreas;
    if (opt.darkBleed)
        darkAreas = layoutDarkAreas(mix(opt.seed, 31), {pageWpx, pageHpx}, surface.pageCount(),
                                    0.114 * matColour[0] + 0.587 * matColour[1] + 0.299 * matColour[2],
                                    opt.darkLowerHalf);

    std::vector<cv::Mat> pages;
    for (int p = 0; p < surface.pageCount(); ++p) {
        PageRequest req;
        req.size = {pageWpx, pageHpx};
        req.pxPerMm = ppm;
        req.pageNumber = opt.firstPageNumber + p;
        // Depends on the page number and not on the side, so a given page of a book keeps its seed
        // whether it lies left or right.
        req.seed = mix(opt.seed, std::uint64_t(req.pageNumber) + 1000);
        req.script = opt.script;
        req.language = opt.language;
        // Vertical text is passed on only for the two scripts named here; with others the option
        // has no effect.
        req.verticalText = opt.verticalText && (opt.script == Script::Cjk || opt.script == Script::Japanese);
        req.columns = opt.columns;
        req.layout = opt.layout;
        req.latinRuns = opt.latinRuns;
        req.cjkFamily = opt.cjkFamily;
        req.figures = opt.figures;
        req.blank = opt.blank[std::size_t(p)];
        req.holes = opt.holes;
        req.holesAtLeft = p == 0;
        req.penMarks = opt.penMarks;
        req.handwriting = opt.handwriting;
        req.seals = opt.seals;
        req.midToneFigures = opt.midToneFigures;
        req.paper = paper;
        PageDrawing drawing = drawPage(req);
        // Comes before the truth is gathered, while the drawing still owns its lines, holes and
        // marks.
        if (opt.darkBleed)
            paintDarkAreas(drawing, darkAreas[std::size_t(p)], ppm, mix(req.seed, 32));

        PageTruth pt;
        pt.side = opt.kind == SceneKind::FlatSheet ? "sheet" : (p == 0 ? "left" : "right");
        // A blank page is recorded with number 0, as nothing printed shows one.
        pt.pageNumber = req.blank ? 0 : req.pageNumber;
        pt.blank = req.blank;
        const double W = surface.pageW, H = surface.pageH;
        // Clockwise from the top left of the page as printed, whatever way the book is turned in
        // the picture.
        pt.corners = {project(p, 0, 0), project(p, W, 0), project(p, W, H), project(p, 0, H)};
        // On a curved page a straight edge of the paper projects to a curve, so each edge is kept
        // as 33 points.
        for (int i = 0; i <= 32; ++i) {
            pt.topEdge.push_back(project(p, W * i / 32, 0));
            pt.bottomEdge.push_back(project(p, W * i / 32, H));
        }
        pt.flatSize = req.size;
        pt.flatPxPerMm = ppm;
        // Flat pixels divided by ppm are mm on the page. The positions that drawPage() reports are
        // carried into the picture this way.
        auto fromFlat = [&](double x, double y) { return project(p, x / ppm, y / ppm); };
        for (auto& line : drawing.lines) {
            const cv::Rect2d& r = line.flat;
            line.image = {fromFlat(r.x, r.y), fromFlat(r.x + r.width, r.y),
                          fromFlat(r.x + r.width, r.y + r.height), fromFlat(r.x, r.y + r.height)};
        }
        pt.textLines = std::move(drawing.lines);
        for (auto& h : drawing.holes)
            h.imageCenter = fromFlat(h.flatCenter.x, h.flatCenter.y);
        // The lists are moved out of the drawing, so their picture positions have to be filled in
        // first.
        pt.holes = std::move(drawing.holes);
        // The box round a mark is taken from 5 x 5 points across it, because on a curved page the
        // outermost point need not be one of the four corners.
        for (auto& m : drawing.marks) {
            const cv::Rect2d& r = m.flat;
            std::vector<cv::Point2d> c;
            for (int i = 0; i <= 4; ++i)
                for (int j = 0; j <= 4; ++j)
                    c.push_back(fromFlat(r.x + r.width * i / 4, r.y + r.height * j / 4));
            m.image = boundsOf(c);
        }
        pt.marks = std::move(drawing.marks);

        if (opt.laser) {
            const cv::Vec3d o(surface.offset[0], surface.offset[1], 0);
            for (int k = 0; k < 3; ++k) {
                const LaserPlaneTruth& pl = device.planes[std::size_t(k)];
                // The plane is moved into the book's frame, where page points are simple: its
                // normal is turned, and its offset loses the normal's product with the book's
                // position. A point b of the book then lies on the plane when nb * b equals db.
                const cv::Vec3d nb = surface.dirToBook(pl.normal);
                const double db = pl.offset - pl.normal.dot(o);
                LaserLineTruth line;
                line.plane = k;
                if (surface.conical(p == 0 ? -1 : 1)) {
                    // A cone has no closed form: the crossing is a root down the page's height, or
                    // across it where the book lies turned by a quarter.
                    const bool down = std::abs(nb[1]) > 0.3;
                    // Tells on which side of the laser plane a page point lies; zero is on the
                    // line. a is the coordinate stepped through evenly and b the one searched for
                    // the crossing.
                    const auto g = [&](double a, double b) {
                        return nb.dot(down ? surface.pagePoint(p, a, b) : surface.pagePoint(p, b, a)) - db;
                    };
                    const double aEnd = down ? W : H, bEnd = down ? H : W;
                    for (int i = 0; i <= 96; ++i) {
                        const double a = aEnd * i / 96;
                        // Walks along b until the sign changes, then halves that interval 40
                        // times, which narrows it far below a pixel. A start exactly on the plane
                        // counts as well. Only the first crossing for each a is kept.
                        double prevB = 0, prev = g(a, 0);
                        for (int j = 1; j <= 96; ++j) {
                            const double b = bEnd * j / 96, cur = g(a, b);
                            if ((prev < 0) != (cur < 0) || prev == 0) {
                                double lo = prevB, hi = b;
                                for (int it = 0; it < 40; ++it) {
                                    const double mid = 0.5 * (lo + hi);
                                    ((g(a, mid) < 0) == (prev < 0) ? lo : hi) = mid;
                                }
                                const double r = 0.5 * (lo + hi);
                                line.points.push_back(down ? project(p, a, r) : project(p, r, a));
                                break;
                            }
                            prevB = b;
                            prev = cur;
                        }
                    }
                } else if (std::abs(nb[1]) > 0.3) {
                    for (int i = 0; i <= 96; ++i) {
                        const double u = W * i / 96;
                        // Without a cone, position across and height of a page point do not depend
                        // on v, so the plane equation gives the crossing directly. Book
                        // coordinates have y pointing up from the middle: with H = 220, by = 60 is
                        // v = 50.
                        const cv::Vec3d b = surface.pagePoint(p, u, 0);
                        const double by = (db - nb[0] * b[0] - nb[2] * b[2]) / nb[1];
                        const double v = H / 2 - by;
                        if (v >= 0 && v <= H)
                            line.points.push_back(project(p, u, v));
                    }
                } else if (opt.kind == SceneKind::FlatSheet) {
                    for (int i = 0; i <= 96; ++i) {
                        const double v = H * i / 96;
                        const double by = H / 2 - v;
                        // The sheet's height is constant, so the equation is solved for x. The
                        // sheet is centred on the book's origin, hence the half width added to get
                        // u.
                        const double bx = (db - nb[1] * by - nb[2] * surface.sheetZ) / nb[0];
                        const double u = bx + W / 2;
                        if (u >= 0 && u <= W)
                            line.points.push_back(project(p, u, v));
                    }
                } else {
                    // A book turned by a quarter: the plane crosses the page along its height, and
                    // the curved profile makes the crossing a root to find across the page.
                    const double x0 = p == 0 ? surface.xMin() : 0.0, x1 = p == 0 ? 0.0 : surface.xMax();
                    for (int i = 0; i <= 96; ++i) {
                        const double v = H * i / 96;
                        const double rhs = db - nb[1] * (H / 2 - v);
                        // Height is read at y = 0 only, which stands for every row because this
                        // branch is never reached by a conical page.
                        auto f = [&](double bx) { return nb[0] * bx + nb[2] * surface.height(bx, 0) - rhs; };
                        const int n = 240;
                        double prevX = x0, prev = f(x0);
                        for (int j = 1; j <= n; ++j) {
                            const double bx = x0 + (x1 - x0) * j / n;
                            const double cur = f(bx);
                            if ((prev < 0) != (cur < 0) || prev == 0) {
                                double lo = prevX, hi = bx;
                                for (int k = 0; k < 40; ++k) {
                                    const double mid = 0.5 * (lo + hi);
                                    ((f(mid) < 0) == (prev < 0) ? lo : hi) = mid;
                                }
                                const double rx = 0.5 * (lo + hi);
                                // The root is a position across the book, but u is measured along
                                // the paper from the page's left edge. For the left page that edge
                                // is the outer one: with W = 150, an arc of 30 from the spine is u
                                // = 120 there, and u = 30 on the right page.
                                const double u = p == 0 ? W - surface.left.arc(-rx) : surface.right.arc(rx);
                                if (u >= 0 && u <= W)
                                    line.points.push_back(project(p, u, v));
                                break;
                            }
                            prevX = bx;
                            prev = cur;
                        }
                    }
                }
                // A single point cannot be drawn as a line, so planes that barely touch the page
                // leave no entry.
                if (line.points.size() >= 2)
                    pt.laserLines.push_back(std::move(line));
            }
        }
        truth.pages.push_back(std::move(pt));

        // The flat reference picture shows the page over plain mat colour. The drawing's colours
        // are already multiplied by alpha, so a fully transparent texel, as in a hole, becomes the
        // mat's 36, 34, 33.
        cv::Mat flatPage(drawing.bgra.size(), CV_8UC3);
        for (int y = 0; y < flatPage.rows; ++y)
            for (int x = 0; x < flatPage.cols; ++x) {
                const cv::Vec4b t = drawing.bgra.at<cv::Vec4b>(y, x);
                const float a = float(t[3]) / 255.f;
                for (int c = 0; c < 3; ++c)
                    flatPage.at<cv::Vec3b>(y, x)[c] =
                        cv::saturate_cast<unsigned char>(float(t[c]) + matColour[c] * (1 - a));
            }
        flat.push_back(flatPage);
        // The atlas keeps the alpha channel, so compose() can put the mat or the stack behind
        // transparent places.
        pages.push_back(drawing.bgra);
    }
    if (pages.size() == 2)
        cv::hconcat(pages[0], pages[1], atlas);
    else
        atlas = pages[0];

    if (opt.kind == SceneKind::OpenBook) {
        truth.hasSeam = true;
        // The spine is the left edge, u = 0, of the right-hand page, from top to bottom.
        truth.seam = {project(1, 0, 0), project(1, 0, surface.pageH)};
    }

    for (int i = 0; i < opt.fingers; ++i) {
        FingerShape f;
        // Fingers alternate, beginning on the left: three of them put two on the left and one on
        // the right. A sheet gets them at both edges too, though all are named alike.
        const bool leftSide = i % 2 == 0;
        f.side = opt.kind == SceneKind::FlatSheet ? "sheet" : (leftSide ? "left" : "right");
        const double out = leftSide ? -1.0 : 1.0;
        const double by = uni(-0.35, 0.35) * surface.pageH;
        const double edge = surface.edgeX(leftSide ? -1 : 1, by);
        const double tipX = edge - out * uni(12, 22);
        // The finger comes in from 40 mm outside the edge and slopes down, from 14 mm above the
        // edge's height to 6 mm above the paper at the tip, which lies 12 to 22 mm inside.
        f.a = surface.toWorld({edge + out * 40, by + uni(-12, 12), surface.height(edge, by) + 14});
        f.b = surface.toWorld({tipX, by, surface.height(tipX, by) + 6});
        f.radius = uni(7, 9);
        FingerTruth ft;
        ft.side = f.side;
        cv::Mat none; // outline only
        drawFinger(none, camera, f, &ft.outline, 1.f);
        truth.fingers.push_back(ft);
        fingers.push_back(f);
    }
}

bool SceneRenderer::Impl::inView(const Camera& cam) const {
    // A border of 2 percent of the picture's width is kept free on all four sides: at 1024 pixels,
    // about 20.
    const double margin = 0.02 * cam.size.width, top = surface.maxHeight();
    std::vector<cv::Vec3d> pts;
    // Both ends of the book are tested since a cone's edges differ between them. The fan's foot is
    // taken on the mat, and edge and spine at the greatest height of the whole surface, whatever
    // their own height is.
    for (const double by : {-surface.pageH / 2, surface.pageH / 2}) {
        for (const int side : {-1, 1}) {
            const double edge = surface.edgeX(side, by);
            const double fan = (side < 0 ? surface.left : surface.right).fanWidth();
            pts.emplace_back(edge + side * fan, by, 0.0);
            pts.emplace_back(edge, by, top);
        }
        pts.emplace_back(0.0, by, top);
    }
    return std::all_of(pts.begin(), pts.end(), [&](const cv::Vec3d& b) {
        const cv::Point2d q = cam.project(surface.toWorld(b));
        return q.x >= margin && q.y >= margin && q.x <= cam.size.width - 1 - margin &&
               q.y <= cam.size.height - 1 - margin;
    });
}

namespace {

// Rises from 0 to 1 with no slope at either end; values outside 0..1 are held at the ends.
double smoothstep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The lamp's light at field position (x, y), both -1..1 across the mat the camera sees.
double lampLight(const LampFallOff& lamp, double x, double y) {
    // Never zero, so the power functions below stay well defined and no corner is fully black.
    const double m = std::clamp(lamp.darkest, 0.05, 1.0);
    const double a = lamp.directionDegrees * CV_PI / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    // Along the direction: 0 at the field's brightest corner, 1 at the opposite one.
    const double reach = std::abs(ca) + std::abs(sa);
    // For direction 0, reach is 1 and the left border gives 0, the middle 0.5 and the right border
    // 1. Dividing by reach keeps the same range for slanted directions, corner to corner.
    const double along = (x * ca + y * sa + reach) / (2 * reach);
    const cv::Point2d spot(lamp.spotDistance * ca, lamp.spotDistance * sa);
    // The distance to the farthest corner scales the radial fall-off, so the darkest value is met
    // at that corner and not before it.
    double far = 0;
    for (const double cx : {-1.0, 1.0})
        for (const double cy : {-1.0, 1.0})
            far = std::max(far, std::hypot(cx - spot.x, cy - spot.y));
    const double d = std::hypot(x - spot.x, y - spot.y);
    double v = 1;
    // For darkest 0.4, halfway along, the linear lamp gives 0.7 and the exponential one about
    // 0.63; both end at 0.4.
    switch (lamp.shape) {
    case LampShape::Linear:
        v = 1 - (1 - m) * along;
        break;
    case LampShape::Exponential:
        v = std::pow(m, along);
        break;
    case LampShape::Radial:
        v = 1 - (1 - m) * std::pow(d / far, std::max(0.5, lamp.power));
        break;
    case LampShape::PointLamp: {
        // The height over the field that gives `darkest` at the farthest corner.
        const double c = std::pow(m, 2.0 / 3.0);
        // Solves (h2 / (h2 + far * far)) ^ 1.5 = m for h2. With m = 0.125, c is 0.25 and h2 a
        // third of far squared; the corner then gets 0.25 ^ 1.5 = 0.125. For m = 1 the bound on
        // the divisor puts the lamp very high, which gives practically even light.
        const double h2 = c * far * far / std::max(1e-6, 1 - c);
        v = std::pow(h2 / (h2 + d * d), 1.5);
        break;
    }
    }
    // Places outside the field keep the darkest value instead of falling further.
    return std::clamp(v, m, 1.0);
}

// The darkening of a band at u, -1..1 across its width (1: the band's darkest).
double bandShape(const ShadowBand& b, double u) {
    // Keeps softness away from 0 and 1, so that no divisor below becomes zero.
    const double soft = std::clamp(b.softness, 0.05, 0.95);
    switch (b.profile) {
    case BandProfile::RaisedCosine:
        return std::abs(u) < 1 ? 0.5 + 0.5 * std::cos(CV_PI * u) : 0.0;
    case BandProfile::Gaussian:
        // Not cut off at the band's nominal border: at u = 1 the darkening is still about 0.14,
        // and it fades out beyond.
        return std::exp(-2 * u * u);
    case BandProfile::Trapezoid: {
        // Softness 0.25 gives flanks of 0.5, so the band is at its darkest for u from -0.5 to 0.5.
        // From 0.5 upwards no level part is left.
        const double side = std::min(1.0, 2 * soft);
        return smoothstep((1 - std::abs(u)) / side);
    }
    case BandProfile::Gutter: {
        // A lopsided band whose darkest line lies softness to the right of its left border: 0.3
        // puts it at -0.7, with a short rise before it and a long fall after.
        const double peak = -1 + 2 * soft * 0.5;
        return u <= peak ? smoothstep((u + 1) / (peak + 1)) : smoothstep((1 - u) / (1 - peak));
    }
    }
    return 0.0;
}

} // namespace

double SceneRenderer::Impl::illumination(const cv::Vec3d& w) const {
    // Millimetres on the mat become field units, with 320 x 240 mm from the middle to the borders.
    const double x = w[0] / 320.0, y = w[1] / 240.0;
    double v = 1;
    // A given lamp replaces the default light altogether. The default falls with the squared
    // distance from the middle and leans to one side by the drawn illumGx and illumGy.
    if (opt.lamp)
        v = lampLight(*opt.lamp, x, y);
    else
        v = std::clamp(1.0 - illumFall * (x * x + y * y) +
                           0.5 * opt.lightUnevenness * (illumGx * x + illumGy * y),
                       0.3, 1.25);
    // The bands multiply after the clamp, so a shadow can go below the lower limit of the lamp's
    // light.
    return v * bandLight(w);
}

double SceneRenderer::Impl::bandLight(const cv::Vec3d& w) const {
    double v = 1;
    if (!opt.shadowBands.empty()) {
        // Bands are placed in the book's frame and so turn and move with the document.
        const cv::Vec3d b = surface.toBook(w);
        // 1 at the top edge of the page, -1 at the bottom, held there beyond the page.
        const double t = std::clamp(b[1] / (surface.pageH / 2), -1.0, 1.0);
        const double left = surface.edgeX(-1, b[1]), right = surface.edgeX(1, b[1]);
        for (const ShadowBand& band : opt.shadowBands) {
            const double tilt = band.tiltDegrees * CV_PI / 180.0;
            // The position is a share of the width between the outer edges at this height. Tilt
            // moves the centre evenly with height, while bow moves it by the square of t: not at
            // all in the middle, most at both ends.
            const double centre = left + band.position * (right - left) + std::tan(tilt) * b[1] +
                                  band.bow * surface.pageW * t * t;
            const double half = std::max(0.5, band.widthOfPage * surface.pageW / 2);
            // The cosine turns the distance across the page into one at right angles to the tilted
            // band, so the width stays the same at any tilt.
            const double u = (b[0] - centre) * std::cos(tilt) / half;
            // The fade acts towards the top: depth 0.4 with fade 0.5 is 0.4 at the bottom and 0.2
            // at the top.
            const double depth = std::clamp(band.depth, 0.0, 0.95) * (1 - band.fade * (t + 1) / 2);
            // Overlapping bands multiply, each taking its share of what the others leave.
            v *= 1 - depth * bandShape(band, u);
        }
    }
    return v;
}

// Casts one ray through pixel (u, v) at the given camera's size and describes what it meets. It
// reads only state set by the constructor, which is why grid building and compose() may call it
// from many threads.
GridSample SceneRenderer::Impl::staticSample(const Camera& cam, double u, double v, double* lambda) const {
    const cv::Vec3d dir = cam.rayDirection(u, v);
    const cv::Vec3d ob = surface.toBook(cam.C);
    const cv::Vec3d db = surface.dirToBook(dir);
    const Hit hit = castRay(surface, ob, db, opt.kind == SceneKind::OpenBook ? opt.gutterShadow : 0.0);
    // Where the ray would reach the mat, at height 0. The light is looked up at this point even
    // when the ray ends on paper above it.
    const cv::Vec3d ground = cam.C + dir * ((0.0 - cam.C[2]) / dir[2]);
    GridSample s;
    // The hit's position in mm becomes an atlas pixel, with half a pixel taken off because pixel
    // centres lie at whole numbers.
    s.ax = float(hit.atlasX * ppm - 0.5);
    s.ay = float(hit.atlasY * ppm - 0.5);
    s.shade = float((hit.onPage || hit.onWall ? hit.shade : 1.0) * illumination(ground));
    s.wall = hit.onWall ? 1.f : 0.f;
    s.kind = hit.onPage        ? GridSample::Page
             : hit.onWall      ? GridSample::Wall
             : hit.besideStack ? GridSample::BesideStack
                               : GridSample::Mat;
    // A negative distance tells the caller that the ray did not end on a page.
    if (lambda)
        *lambda = hit.onPage ? hit.lambda : -1.0;
    return s;
}

// Returns the ray grid for a picture size, built on first use and then shared. The lock is not
// held while the rays are cast; two threads may build the same grid, but emplace() keeps the first
// and both return that one.
std::shared_ptr<const Grid> SceneRenderer::Impl::gridFor(cv::Size size) const {
    {
        std::lock_guard lock(cacheMutex);
        const auto it = grids.find({size.width, size.height});
        if (it != grids.end())
            return it->second;
    }
    // The camera is described at the capture size, so it is scaled to the size asked for before
    // rays are cast.
    const Camera cam = camera.scaled(size);
    auto grid = std::make_shared<const Grid>(
        buildGrid(size, gridStepFor(size), [&](double u, double v) { return staticSample(cam, u, v); }));
    std::lock_guard lock(cacheMutex);
    return grids.emplace(std::make_pair(size.width, size.height), grid).first->second;
}

std::shared_ptr<const cv::Mat> SceneRenderer::Impl::atlasFor(cv::Size size, double* scale) const {
    // Pixels per mm the view resolves on the page against the atlas's: reduce the atlas first when
    // the view is much coarser, so that text does not alias.
    const double viewPpm =
        camera.fx * size.width / opt.captureSize.width / 414.0 * kNominalCameraHeight / camera.C[2];
    const double ratio = viewPpm / ppm;
    // A view at half the atlas's resolution gives floor(2.25) = 2, one at 0.3 gives 3. From 0.75
    // upwards the full atlas is used, and the reduction stops at 8.
    const int factor = ratio >= 0.75 ? 1 : std::min(8, int(std::floor(1.0 / ratio + 0.25)));
    std::lock_guard lock(cacheMutex);
    auto it = levels.find(factor);
    if (it == levels.end()) {
        std::shared_ptr<const cv::Mat> level;
        // Only a new header on the same pixels; the atlas is not written to after the constructor.
        if (factor == 1) {
            level = std::make_shared<const cv::Mat>(atlas);
        } else {
            cv::Mat reduced;
            // Whole-number division may drop a remainder, so the scale is taken below from the
            // real widths and not as 1 / factor: 1001 columns reduced by 2 are 500, a scale of
            // 0.4995.
            cv::resize(atlas, reduced,
                       cv::Size(std::max(1, atlas.cols / factor), std::max(1, atlas.rows / factor)), 0, 0,
                       cv::INTER_AREA);
            level = std::make_shared<const cv::Mat>(reduced);
        }
        it = levels.emplace(factor, level).first;
    }
    *scale = double(it->second->cols) / atlas.cols;
    return it->second;
}

// Makes one view: cached grid and atlas level, composition, fingers, then the light's colour.
// Lasers and JPEG losses are left to the callers.
cv::Mat SceneRenderer::Impl::render(cv::Size size, int frame, float dim, bool noise) const {
    const auto grid = gridFor(size);
    double scale = 1;
    const auto level = atlasFor(size, &scale);
    ComposeParams p;
    p.atlas = level.get();
    p.atlasScale = scale;
    p.matLow = &matLow;
    p.noiseSigma = noise ? float(opt.noiseSigma) : 0.f;
    p.noiseSeed = opt.seed;
    p.frame = frame;
    p.dim = dim;
    const Camera cam = camera.scaled(size);
    // Refers to the local cam, which is fine because compose() finishes before this function
    // returns.
    p.exact = [&](double u, double v) { return staticSample(cam, u, v); };
    cv::Mat image = compose(*grid, p);
    // Fingers are drawn over the finished picture, noise included, and take dim as their only
    // light. They come before the colouring so that the light tints them too.
    for (const auto& f : fingers)
        drawFinger(image, cam, f, nullptr, dim);
    if (opt.lightColour)
        colourLight(image, cam);
    return image;
}

void SceneRenderer::Impl::colourLight(cv::Mat& image, const Camera& cam) const {
    // The light's colour changes slowly: computed on a coarse grid of the mat and interpolated.
    const LightColour& lc = *opt.lightColour;
    const double a = std::max(0.0, lc.ambientShare);
    // The coarse grid has the same number of points for every picture size; the half-pixel shifts
    // below match the way cv::resize places its samples.
    const cv::Size coarse(97, 73);
    cv::Mat gains(coarse, CV_32FC3);
    for (int j = 0; j < coarse.height; ++j)
        for (int i = 0; i < coarse.width; ++i) {
            const double u = (i + 0.5) * image.cols / coarse.width - 0.5;
            const double v = (j + 0.5) * image.rows / coarse.height - 0.5;
            const cv::Vec3d dir = cam.rayDirection(u, v);
            const cv::Vec3d ground = cam.C + dir * ((0.0 - cam.C[2]) / dir[2]);
            // Where a band takes part of the lamp's light, the other light's share grows; the
            // brightness stays the scene's, only its colour changes.
            const double b = bandLight(ground);
            // A mean of both colours weighted by their light. With an ambient share of 0.5, the
            // lamp has two thirds of the weight in full light and half of it where a band leaves
            // 0.5.
            const cv::Vec3d c = (lc.lamp * b + lc.ambient * a) / (b + a);
            // Dividing by the colour's own grey value makes the gains neutral in brightness. The
            // bound avoids dividing by zero for a black light colour.
            const double y = std::max(1e-6, 0.114 * c[0] + 0.587 * c[1] + 0.299 * c[2]);
            gains.at<cv::Vec3f>(j, i) = cv::Vec3f(float(c[0] / y), float(c[1] / y), float(c[2] / y));
        }
    cv::Mat full;
    cv::resize(gains, full, image.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat f;
    image.convertTo(f, CV_32FC3);
    f = f.mul(full);
    // Converting back rounds and limits to 0..255, so a channel that the gain lifts beyond white
    // is cut off.
    f.convertTo(image, CV_8UC3);
}

// Draws the laser lines over a rendered picture of any size: those on the pages come from the
// ground truth, those on the mat are projected here.
void SceneRenderer::Impl::drawLasers(cv::Mat& image) const {
    // The truth is in capture pixels, so its points are scaled by this factor about pixel centres.
    const double s = double(image.cols) / opt.captureSize.width;
    const Camera cam = camera.scaled(image.size());
    std::vector<std::vector<cv::Point>> lines;
    for (const auto& page : truth.pages)
        for (const auto& line : page.laserLines) {
            std::vector<cv::Point2d> pts;
            for (const auto& q : line.points)
                pts.emplace_back((q.x + 0.5) * s - 0.5, (q.y + 0.5) * s - 0.5);
            lines.push_back(fixedPoints(pts));
        }
    // Where the planes meet the mat beside the document.
    for (const auto& plane : device.planes) {
        std::vector<cv::Point2d> run;
        // Ends the current stretch of mat line. It is needed where the line goes under the
        // document and once more at the end; a lone point is dropped.
        auto flush = [&] {
            if (run.size() >= 2)
                lines.push_back(fixedPoints(run));
            run.clear();
        };
        // On the mat a plane's line is taken at one y for all x. This relies on plane normals
        // without an x part and with a y part other than zero.
        const double y = plane.offset / plane.normal[1];
        for (int step = 0; step <= 170; ++step) {
            const double x = -340.0 + 4.0 * step;
            const cv::Vec3d b = surface.toBook({x, y, 0});
            // The document's outline with 2 mm to spare; inside it the line belongs to the page
            // and is already among the truth's lines.
            const bool under = b[0] >= surface.xMin() - 2 && b[0] <= surface.xMax() + 2 &&
                               std::abs(b[1]) <= surface.pageH / 2 + 2;
            if (under) {
                flush();
                continue;
            }
            run.push_back(cam.project({x, y, 0}));
        }
        flush();
    }
    // The width follows the picture: at 2048 pixels glow is 4, giving a red line of 5 with a
    // bright core of 3 on top. The core must be drawn second or the red would cover it.
    const int glow = std::max(2, int(std::lround(image.cols / 512.0)));
    cv::polylines(image, lines, false, cv::Scalar(60, 60, 235), glow + 1, cv::LINE_AA, 4);
    cv::polylines(image, lines, false, cv::Scalar(190, 190, 255), std::max(1, glow - 1), cv::LINE_AA, 4);
}

SceneRenderer::SceneRenderer(const SceneOptions& options) : impl_(std::make_unique<Impl>(options)) {}
SceneRenderer::~SceneRenderer() = default;

const SceneOptions& SceneRenderer::options() const {
    return impl_->opt;
}
const GroundTruth& SceneRenderer::truth() const {
    return impl_->truth;
}
const std::vector<cv::Mat>& SceneRenderer::flatPages() const {
    return impl_->flat;
}
const DeviceGeometry& SceneRenderer::device() const {
    return impl_->device;
}

cv::Mat SceneRenderer::renderScan(cv::Size size) const {
    // An empty size means the capture size. The scan is frame 0 at full exposure.
    if (size.empty())
        size = impl_->opt.captureSize;
    return jpegRoundTrip(impl_->render(size, 0, 1.f), impl_->opt.jpegQuality);
}

cv::Mat SceneRenderer::renderLaser() const {
    if (!impl_->opt.laser)
        return {};
    // Frame 1 gives this picture other noise than the scan's. The lasers are drawn afterwards at
    // full strength, so they stand out against the darkened scene.
    cv::Mat image = impl_->render(kLaserPictureSize, 1, 0.35f);
    impl_->drawLasers(image);
    return jpegRoundTrip(image, impl_->opt.jpegQuality);
}

// Returns a picture the caller may change: the kept frame and noise field are only read. A given
// frame number yields the same picture each time.
cv::Mat SceneRenderer::Impl::previewFrame(int frame) const {
    constexpr int margin = 64;
    std::shared_ptr<const cv::Mat> base;
    std::shared_ptr<const std::array<cv::Mat, 2>> noise;
    {
        // Takes both pointers under the lock and works on the copies afterwards. If two threads
        // find nothing yet, both compute the same content and the later one is kept.
        std::lock_guard lock(cacheMutex);
        base = previewBase;
        noise = previewNoise;
    }
    if (!base) {
        base = std::make_shared<const cv::Mat>(render(kPreviewSize, 0, 1.f, false));
        std::lock_guard lock(cacheMutex);
        previewBase = base;
    }
    if (opt.noiseSigma <= 0)
        return base->clone();
    if (!noise) {
        // Larger than the picture by margin on each axis, so the window can be moved without
        // leaving the field.
        cv::Mat field(kPreviewSize.height + margin, kPreviewSize.width + margin, CV_32FC3);
        cv::RNG rng(mix(opt.seed, 77));
        rng.fill(field, cv::RNG::NORMAL, 0.0, opt.noiseSigma);
        std::array<cv::Mat, 2> parts;
        // Conversion to 8 bits turns negative values into 0, so this part holds the positive noise
        // and the negated field yields the rest. A value of -3 is stored as 0 here and 3 there.
        field.convertTo(parts[0], CV_8U);
        cv::Mat negative = -field;
        negative.convertTo(parts[1], CV_8U);
        noise = std::make_shared<const std::array<cv::Mat, 2>>(std::move(parts));
        std::lock_guard lock(cacheMutex);
        previewNoise = noise;
    }
    const std::uint64_t h = mix(opt.seed, std::uint64_t(frame) + 5);
    // Offsets run from 0 to 63 and come from different bits of the hash, so they vary
    // independently and the window always fits.
    const cv::Rect window(int(h % margin), int((h >> 16) % margin), kPreviewSize.width, kPreviewSize.height);
    cv::Mat out;
    // At each value at least one of the two parts is zero, so adding and then subtracting applies
    // the signed noise, limited to 0..255.
    cv::add(*base, (*noise)[0](window), out);
    cv::subtract(out, (*noise)[1](window), out);
    return out;
}

// For each page, the shares of its top and bottom edge, in that order, that the capture shows.
// Each share comes from 65 points along the edge, traced back from the camera.
std::vector<std::array<double, 2>> SceneRenderer::edgesSeen() const {
    const Impl& m = *impl_;
    const Camera& cam = m.camera;
    const cv::Vec3d origin = m.surface.toBook(cam.C);
    std::vector<std::array<double, 2>> out;
    constexpr int kSamples = 64;
    for (int p = 0; p < m.surface.pageCount(); ++p) {
        std::array<double, 2> share{0, 0};
        for (int edge = 0; edge < 2; ++edge) {
            int seen = 0;
            for (int i = 0; i <= kSamples; ++i) {
                const cv::Vec3d b = m.surface.pagePoint(p, m.surface.pageW * i / kSamples, edge == 0 ? 0 : m.surface.pageH);
                const cv::Point2d q = cam.project(m.surface.toWorld(b));
                // Points outside the picture are passed over but still count in the total, so an
                // edge that is partly cut off gets a smaller share.
                if (!(q.x >= 0 && q.y >= 0 && q.x <= cam.size.width - 1 && q.y <= cam.size.height - 1))
                    continue;
                const bool underFinger = std::any_of(m.truth.fingers.begin(), m.truth.fingers.end(), [&](const FingerTruth& f) {
                    std::vector<cv::Point2f> poly(f.outline.begin(), f.outline.end());
                    // Zero means on the outline, which counts as covered.
                    return cv::pointPolygonTest(poly, cv::Point2f(q), false) >= 0;
                });
                // The first surface the ray meets is the edge itself, not paper in front of it.
                const Hit hit = castRay(m.surface, origin, b - origin, 0.0);
                // The ray is aimed at the edge point itself; if it ends more than 0.5 mm away,
                // something nearer hides the point.
                if (!underFinger && cv::norm(hit.book - b) < 0.5)
                    ++seen;
            }
            // Divided by all 65 points: 52 seen points give 0.8.
            share[std::size_t(edge)] = double(seen) / (kSamples + 1);
        }
        out.push_back(share);
    }
    return out;
}

cv::Mat SceneRenderer::renderPreview(int frameIndex) const {
    return jpegRoundTrip(impl_->previewFrame(frameIndex), impl_->opt.jpegQuality);
}

// Renders everything once and collects it. The pictures stay valid after the renderer is gone,
// because cv::Mat counts the references to its pixels.
RenderedScene renderScene(const SceneOptions& options) {
    SceneRenderer r(options);
    RenderedScene out;
    out.capture = r.renderScan();
    out.laser = r.renderLaser();
    out.flatPages = r.flatPages();
    out.truth = r.truth();
    out.device = r.device();
    out.edgesSeen = r.edgesSeen();
    return out;
}

} // namespace booksim
