// Quality of the page-vision library on the simulated scanner's scenes: runs generated scenes with
// known truth through the library's calls and prints one table row per measured property.
// Usage: vision_quality [scenes per kind, default 200] [worker threads, default 6] [part] [--jpeg Q]
// where part limits the run to one group of rows (sheets, bleed or bleed-tuned, seam, orientation,
// turns, shadows, shadows-heldout, shadows-unseen or shadows-wide), and --jpeg passes every picture through
// JPEG at quality Q first, as a camera delivers it.
#include "Harness.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "PageQuadTruth.h"
#include "booksim/SceneRenderer.h"
#include "vision/Mocv.h"

namespace {

using booksim::SceneKind;
using booksim::SceneOptions;
using booksim::SceneRenderer;

// One row of the table. Every scene meant to feed a row counts in it: a scene whose measurement
// threw counts as a failure there, never as a scene that was not run.
struct Row {
    std::atomic<long> scenes{0}, failed{0};
    virtual ~Row() = default;
    virtual void fail() {
        ++scenes;
        ++failed;
    }
    std::string failures() const {
        return failed ? "; " + std::to_string(failed.load()) + " failed" : std::string();
    }
};

// A value per scene; a failed scene weighs as an error beyond every limit.
struct Series : Row {
    std::mutex m;
    std::vector<double> v;
    void add(double x) {
        std::lock_guard l(m);
        v.push_back(x);
        ++scenes;
    }
    void fail() override {
        add(INFINITY);
        ++failed;
    }
    double pct(double p) {
        std::lock_guard l(m);
        if (v.empty())
            return NAN;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[size_t(std::clamp(p / 100.0 * double(s.size() - 1), 0.0, double(s.size() - 1)))];
    }
    double share_at_most(double limit) {
        std::lock_guard l(m);
        return v.empty() ? NAN
                         : double(std::count_if(v.begin(), v.end(), [&](double e) { return e <= limit; })) /
                               double(v.size());
    }
};

// A share: of scenes (add), or of the pixels a scene measured (add_units, once per scene). `failIsHit`
// says how a failed scene counts where a scene is one unit: as a hit when hits are the bad outcome.
struct Counter : Row {
    explicit Counter(bool failIsHit = false) : failIsHit(failIsHit) {}
    const bool failIsHit;
    std::atomic<long> hit{0}, total{0};
    void add(bool h) { add_units(h ? 1 : 0, 1); }
    void add_units(long h, long t) {
        hit += h;
        total += t;
        ++scenes;
    }
    // Only rows of scenes (one unit each) take the failure into their share.
    void fail() override {
        Row::fail();
        if (!perUnit) {
            total += 1;
            hit += failIsHit ? 1 : 0;
        }
    }
    Counter& units() {
        perUnit = true;
        return *this;
    }
    double share() const { return total ? double(hit) / double(total) : NAN; }

private:
    bool perUnit = false;
};

// The rows one scene is meant to feed. A measurement that throws fails its own rows and the scene goes
// on; when the scene ends (or throws past its measurements), every row it has not fed fails.
class SceneRows {
public:
    explicit SceneRows(std::vector<Row*> planned) : planned_(std::move(planned)) {}
    SceneRows(const SceneRows&) = delete;
    SceneRows& operator=(const SceneRows&) = delete;
    ~SceneRows() {
        for (Row* r : planned_)
            if (std::find(done_.begin(), done_.end(), r) == done_.end())
                r->fail();
    }
    void plan(Row& r) { planned_.push_back(&r); }
    // What the scene feeds once it is known (until then a failure fails the first plan).
    void replan(std::vector<Row*> planned) { planned_ = std::move(planned); }
    // Runs fn, which feeds `rows` (or skips a scene that does not apply to them).
    void measure(const std::vector<Row*>& rows, const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "measurement failed: %s\n", e.what());
            for (Row* r : rows)
                r->fail();
        }
        done_.insert(done_.end(), rows.begin(), rows.end());
    }

private:
    std::vector<Row*> planned_, done_;
};

void parallel(int n, int threads, const std::function<void(int)>& fn) {
    std::atomic<int> next{0};
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++) {
                try {
                    fn(i);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "scene %d: %s\n", i, e.what());
                }
            }
        });
}

using bench::corner_error;
using bench::diagonal;
using bench::to_quad;

// The page cut by its true corners, turned back by the document's counter-clockwise quarter turns so
// that it lines up with the flat page.
cv::Mat cut_by_truth(const cv::Mat& capture, const booksim::PageTruth& page, int quarterTurns) {
    mocv::_CutParams p;
    p.quads.push_back(to_quad(page.corners));
    cv::Mat out;
    mocv::cut_page_by_keypoints(capture, out, p);
    for (int k = 0; k < quarterTurns; ++k)
        cv::rotate(out, out, cv::ROTATE_90_CLOCKWISE);
    return out;
}

// Ink and paper of a flat page brought to the size of a cut: ink = dark in the flat page; paper =
// light and at least 4 pixels from any ink or mark.
void truth_masks(const cv::Mat& flat, cv::Size size, cv::Mat& ink, cv::Mat& paper) {
    cv::Mat g;
    cv::cvtColor(flat, g, cv::COLOR_BGR2GRAY);
    cv::resize(g, g, size, 0, 0, cv::INTER_AREA);
    ink = g < 110;
    cv::Mat any = g < 200;
    cv::dilate(any, any, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    paper = ~any;
    // The outer 3 % of a cut holds the page edge: not counted as paper.
    const int mx = size.width * 3 / 100, my = size.height * 3 / 100;
    cv::Mat inner = cv::Mat::zeros(size, CV_8U);
    inner(cv::Rect(mx, my, size.width - 2 * mx, size.height - 2 * my)) = 255;
    paper &= inner;
    ink &= inner;
}

double hue_deg(const cv::Vec3b& c) {
    cv::Mat m(1, 1, CV_8UC3, cv::Scalar(c[0], c[1], c[2])), hsv;
    cv::cvtColor(m, hsv, cv::COLOR_BGR2HSV_FULL);
    return hsv.at<cv::Vec3b>(0, 0)[0] * 360.0 / 256.0;
}

int chroma(const cv::Vec3b& c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

cv::Rect scaled(const cv::Rect2d& r, double sx, double sy, cv::Size size) {
    return cv::Rect(int(r.x * sx), int(r.y * sy), int(std::ceil(r.width * sx)),
                    int(std::ceil(r.height * sy))) &
           cv::Rect(0, 0, size.width, size.height);
}

void row(const char* what, const Row& r, const std::string& result, const char* target) {
    const std::string text = result + r.failures();
    std::printf("| %-80s | %6ld | %-44s | %-22s |\n", what, r.scenes.load(), text.c_str(), target);
}

// The targets of the rows, also as rows of the benchmark table: a share or a value in the shown unit.
leafscan_bench::Table& Targets() {
    static leafscan_bench::Table table("vision_quality");
    return table;
}

void check(const std::string& what, const Row& r, double figure, leafscan_bench::Unit unit,
           leafscan_bench::Target target) {
    const double load = leafscan_bench::LoadAverage();
    Targets().Figure(what,
                     leafscan_bench::Once(std::isfinite(figure) ? figure : leafscan_bench::kNone, load, load),
                     unit, target, std::to_string(r.scenes.load()) + " scenes" + r.failures());
}

constexpr leafscan_bench::Unit kShare{"%", 1}, kDegrees{"deg", 1}, kLevels{"levels", 1};

// A share of 1 shown as a percentage.
void check_share(const std::string& what, const Counter& c, leafscan_bench::Target target) {
    check(what, c, c.share(), leafscan_bench::kPercent, target);
}

std::string fmt(const char* f, double a, double b = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

// What the run measures on: scene counts, threads, and the JPEG quality the pictures pass through
// before the library sees them (0: as rendered).
struct Run {
    int N = 200, T = 6, jpeg = 0;
    std::string part;
    bool runs(const char* name) const { return part.empty() || part == name; }
    // A picture as the camera would deliver it.
    cv::Mat delivered(const cv::Mat& img) const {
        return jpeg > 0 ? cv::imdecode(booksim::encodeJpeg(img, jpeg), cv::IMREAD_COLOR) : img;
    }
};

// Flat sheets: capture and preview corners, blank pages, shading, black and white, seals, holes,
// pens. Every scene gets a random pose.
void sheet_rows(const Run& run) {
    Series capErr, prevErr, shadingSpread, sealPaperLevel;
    Counter emptyNoPage, blankFound, contentNotBlank, holeFilled, holeOutside;
    Counter bwText, bwPaper, sealHue, sealPaper, penRemoved, printKept;
    bwText.units();
    bwPaper.units();
    sealHue.units();
    penRemoved.units();
    printKept.units();
    holeFilled.units();
    parallel(run.runs("sheets") ? run.N : 0, run.T, [&](int i) {
        SceneOptions o;
        o.seed = 1000 + std::uint64_t(i);
        o.kind = SceneKind::FlatSheet;
        o.quarterTurns = i % 4;
        o.skewDegrees = ((i * 37) % 21 - 10) * 0.5;
        o.blank[0] = i % 5 == 0;
        o.holes = i % 3 == 0 ? 3 : 0;
        o.seals = i % 3 == 1 ? 1 : 0;
        o.penMarks = i % 3 == 2 ? 2 : 0;
        o.handwriting = i % 3 == 2;
        o.lightUnevenness = i % 2 ? 0.5 : 0.25;
        o.laser = false;
        o.jpegQuality = run.jpeg;
        // A page without text but with a pen stroke or a seal has content; punched holes are not content.
        const bool blank = o.blank[0] && o.penMarks == 0 && !o.handwriting && o.seals == 0;
        SceneRows rows({&capErr, &prevErr, blank ? &blankFound : &contentNotBlank});
        if (i % 4 == 0)
            rows.plan(emptyNoPage);
        if (!o.blank[0] && o.holes == 0 && o.lightUnevenness >= 0.5)
            rows.plan(shadingSpread);
        if (!o.blank[0] && o.holes == 0) {
            rows.plan(bwText);
            rows.plan(bwPaper);
        }
        if (o.seals > 0) {
            rows.plan(sealHue);
            rows.plan(sealPaper);
            rows.plan(sealPaperLevel);
        }
        if (o.penMarks > 0 || o.handwriting) {
            rows.plan(penRemoved);
            rows.plan(printKept);
        }
        if (o.holes > 0) {
            rows.plan(holeFilled);
            rows.plan(holeOutside);
        }
        SceneRenderer r(o);
        const cv::Mat capture = r.renderScan();
        const booksim::PageTruth& page = r.truth().pages.front();
        const mocv::PageQuad truthQ = to_quad(page.corners);
        rows.measure({&capErr}, [&] {
            mocv::_CutParams p;
            cv::Mat cut;
            mocv::single_cut_pipeline(capture, cut, p);
            capErr.add(p.quads.empty() ? 1.0 : corner_error(p.quads[0], truthQ) / diagonal(truthQ));
        });
        const cv::Mat frame = r.renderPreview(i);
        const booksim::GroundTruth pt = r.truth().scaledTo(booksim::kPreviewSize);
        rows.measure({&prevErr}, [&] {
            const mocv::PageQuad pq = to_quad(pt.pages.front().corners);
            mocv::_CutParams p;
            mocv::page_keypoints_detect(frame, p);
            prevErr.add(p.quads.empty() ? 1.0 : corner_error(p.quads[0], pq) / diagonal(pq));
        });
        // An empty mat: the frame with everything inside the page's hull painted over with the mat
        // colour sampled at the frame's corner.
        if (i % 4 == 0)
            rows.measure({&emptyNoPage}, [&] {
                cv::Mat empty = frame.clone();
                std::vector<cv::Point> hull;
                for (const auto& c : pt.pages.front().corners)
                    hull.emplace_back(int(c.x), int(c.y));
                const cv::Vec3b mat = frame.at<cv::Vec3b>(5, 5);
                cv::fillConvexPoly(empty, hull, cv::Scalar(mat[0], mat[1], mat[2]));
                cv::polylines(empty, hull, true, cv::Scalar(mat[0], mat[1], mat[2]), 12);
                mocv::_CutParams e;
                mocv::page_keypoints_detect(run.delivered(empty), e);
                emptyNoPage.add(e.quads.empty());
            });
        const cv::Mat cut = cut_by_truth(capture, page, o.quarterTurns);
        const cv::Mat& flat = r.flatPages().front();
        const double sx = double(cut.cols) / flat.cols, sy = double(cut.rows) / flat.rows;
        rows.measure({blank ? &blankFound : &contentNotBlank}, [&] {
            if (blank)
                blankFound.add(mocv::is_blank_page(cut) == mocv::MOCV_PAGE_BLANK);
            else
                contentNotBlank.add(mocv::is_blank_page(cut) == mocv::MOCV_PAGE_CONTENT);
        });
        cv::Mat ink, paper;
        truth_masks(flat, cut.size(), ink, paper);
        // Marks are not paper and not print.
        cv::Mat marks = cv::Mat::zeros(cut.size(), CV_8U);
        for (const auto& m : page.marks)
            marks(scaled(m.flat, sx, sy, cut.size())) = 255;
        for (const auto& h : page.holes)
            cv::circle(marks, {int(h.flatCenter.x * sx), int(h.flatCenter.y * sy)},
                       int(h.flatRadius * sx + 16), 255, cv::FILLED);
        paper &= ~marks;
        if (!page.blank && o.holes == 0 && o.lightUnevenness >= 0.5)
            rows.measure({&shadingSpread}, [&] {
                mocv::_ColorFilterParams f;
                f.nFilterType = mocv::MOCV_FILTER_SHADING;
                cv::Mat out, g;
                mocv::color_filter(cut, out, f);
                cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
                std::vector<uchar> v;
                for (int y = 0; y < g.rows; ++y)
                    for (int x = 0; x < g.cols; ++x)
                        if (paper.at<uchar>(y, x))
                            v.push_back(g.at<uchar>(y, x));
                if (v.size() > 1000) {
                    std::sort(v.begin(), v.end());
                    shadingSpread.add(double(v[v.size() * 95 / 100]) - double(v[v.size() * 5 / 100]));
                }
            });
        if (!page.blank && o.holes == 0)
            rows.measure({&bwText, &bwPaper}, [&] {
                mocv::_ColorFilterParams f;
                f.nFilterType = mocv::MOCV_FILTER_BW;
                cv::Mat bw;
                mocv::color_filter(cut, bw, f);
                // A pixel of misregistration between cut and truth: text counts from its eroded core.
                cv::Mat core;
                cv::erode(ink & ~marks, core, cv::Mat());
                bwText.add_units(cv::countNonZero((bw == 0) & core), cv::countNonZero(core));
                bwPaper.add_units(cv::countNonZero((bw == 0) & paper), cv::countNonZero(paper));
            });
        if (o.seals > 0)
            rows.measure({&sealHue, &sealPaper, &sealPaperLevel}, [&] {
                mocv::_ColorFilterParams f;
                f.nFilterType = mocv::MOCV_FILTER_SEAL;
                cv::Mat out;
                mocv::color_filter(cut, out, f);
                cv::Mat fl;
                cv::resize(flat, fl, cut.size(), 0, 0, cv::INTER_AREA);
                long kept = 0, seen = 0;
                for (const auto& m : page.marks) {
                    if (m.kind != "seal")
                        continue;
                    const cv::Rect box = scaled(m.flat, sx, sy, cut.size());
                    for (int y = box.y; y < box.y + box.height; ++y)
                        for (int x = box.x; x < box.x + box.width; ++x) {
                            const cv::Vec3b t = fl.at<cv::Vec3b>(y, x);
                            if (t[2] - std::max(t[0], t[1]) < 60)
                                continue;
                            const cv::Vec3b c = out.at<cv::Vec3b>(y, x);
                            double dh = std::abs(hue_deg(c) - hue_deg(t));
                            dh = std::min(dh, 360 - dh);
                            kept += dh <= 15 && chroma(c) >= 40;
                            ++seen;
                        }
                }
                sealHue.add_units(kept, seen);
                cv::Mat g;
                cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
                sealPaperLevel.add(cv::mean(g, paper)[0]);
                sealPaper.add(cv::mean(g, paper)[0] >= 240);
            });
        if (o.penMarks > 0 || o.handwriting)
            rows.measure({&penRemoved, &printKept}, [&] {
                cv::Mat out;
                mocv::Handwritten_erase(cut, out, false);
                cv::Mat fl;
                cv::resize(flat, fl, cut.size(), 0, 0, cv::INTER_AREA);
                long removed = 0, seen = 0;
                for (const auto& m : page.marks) {
                    if (m.kind == "seal" || m.colour == "black")
                        continue;
                    const cv::Rect box = scaled(m.flat, sx, sy, cut.size());
                    for (int y = box.y; y < box.y + box.height; ++y)
                        for (int x = box.x; x < box.x + box.width; ++x) {
                            const cv::Vec3b t = fl.at<cv::Vec3b>(y, x);
                            if (chroma(t) < 60)
                                continue;
                            const cv::Vec3b c = out.at<cv::Vec3b>(y, x);
                            removed += chroma(c) < 30 && 0.114 * c[0] + 0.587 * c[1] + 0.299 * c[2] > 180;
                            ++seen;
                        }
                }
                penRemoved.add_units(removed, seen);
                cv::Mat core;
                cv::erode(ink & ~marks, core, cv::Mat());
                cv::Mat g;
                cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
                printKept.add_units(cv::countNonZero((g < 128) & core), cv::countNonZero(core));
            });
        if (o.holes > 0)
            rows.measure({&holeFilled, &holeOutside}, [&] {
                cv::Mat out;
                mocv::page_filling_black_hole(cut, out, 10, 300, 12.0);
                cv::Mat allowed = cv::Mat::zeros(cut.size(), CV_8U);
                long filled = 0;
                for (const auto& h : page.holes) {
                    // Truth in pixel indices of the cut: the drawing's coordinates put pixel centres at
                    // half units, and rounding (not truncating) keeps the circle where the hole is.
                    const cv::Point c(cvRound(h.flatCenter.x * sx - 0.5), cvRound(h.flatCenter.y * sy - 0.5));
                    const int rr = cvRound(h.flatRadius * sx);
                    cv::Mat disc = cv::Mat::zeros(cut.size(), CV_8U), ring = disc.clone();
                    cv::circle(disc, c, std::max(1, rr - 1), 255, cv::FILLED);
                    cv::circle(ring, c, rr + 30, 255, cv::FILLED);
                    cv::circle(ring, c, rr + 16, 0, cv::FILLED);
                    cv::circle(allowed, c, rr + 12 + 2, 255, cv::FILLED); // 2 pixels of registration slack
                    cv::Mat lab;
                    out.convertTo(lab, CV_32FC3, 1.0 / 255);
                    const cv::Rect box = cv::Rect(c.x - rr - 31, c.y - rr - 31, 2 * rr + 62, 2 * rr + 62) &
                                         cv::Rect(0, 0, cut.cols, cut.rows);
                    cv::Mat l;
                    cv::cvtColor(lab(box), l, cv::COLOR_BGR2Lab);
                    const cv::Scalar a = cv::mean(l, disc(box)), b = cv::mean(l, ring(box));
                    filled += std::hypot(a[0] - b[0], std::hypot(a[1] - b[1], a[2] - b[2])) <= 10;
                }
                holeFilled.add_units(filled, long(page.holes.size()));
                cv::Mat d;
                cv::absdiff(out, cut, d);
                cv::cvtColor(d, d, cv::COLOR_BGR2GRAY);
                holeOutside.add(cv::countNonZero((d > 0) & ~allowed) == 0);
            });
    });
    if (!run.runs("sheets"))
        return;
    row("corners, captures (single_cut_pipeline), % of diagonal", capErr,
        fmt("median %.3f %%, p95 %.3f %%", 100 * capErr.pct(50), 100 * capErr.pct(95)), "<= 0.3 %, <= 1 %");
    {
        using leafscan_bench::AtLeast;
        using leafscan_bench::AtMost;
        check("corners, captures: median, % of the diagonal", capErr, 100 * capErr.pct(50), kShare,
              AtMost(0.3));
        check("corners, captures: 95th percentile, % of the diagonal", capErr, 100 * capErr.pct(95), kShare,
              AtMost(1));
        check("corners, previews: median, % of the diagonal", prevErr, 100 * prevErr.pct(50), kShare,
              AtMost(0.6));
        check("corners, previews: 95th percentile, % of the diagonal", prevErr, 100 * prevErr.pct(95), kShare,
              AtMost(1.5));
        check_share("empty mat gives no page", emptyNoPage, AtLeast(100));
        check("content pages called blank", contentNotBlank,
              double(contentNotBlank.total - contentNotBlank.hit), leafscan_bench::kCount, AtMost(0));
        check_share("blank pages found", blankFound, AtLeast(95));
        check_share("holes filled (dE <= 10 to the paper around)", holeFilled, AtLeast(95));
        check_share("pages with no pixel changed outside holes + 12 px", holeOutside, AtLeast(100));
        check("shading: paper luminance p95 - p5 (uneven light 0.5), 95th percentile page", shadingSpread,
              shadingSpread.pct(95), kLevels, AtMost(10));
        check_share("black and white: text pixels kept black", bwText, AtLeast(98));
        check_share("black and white: paper pixels turned black", bwPaper, AtMost(1));
        check_share("seal: seal pixels keeping hue within 15 deg", sealHue, AtLeast(90));
        check_share("seal: paper mean reaching 240", sealPaper, AtLeast(100));
        check_share("pens and handwriting: coloured pixels removed", penRemoved, AtLeast(90));
        check_share("pens and handwriting: print pixels kept", printKept, AtLeast(98));
    }
    row("corners, 1536x1152 previews (page_keypoints_detect)", prevErr,
        fmt("median %.3f %%, p95 %.3f %%", 100 * prevErr.pct(50), 100 * prevErr.pct(95)),
        "<= 0.6 %, <= 1.5 %");
    row("empty mat gives no page", emptyNoPage, fmt("%.1f %%", 100 * emptyNoPage.share()), "100 %");
    row("content pages called blank (cut by truth corners)", contentNotBlank,
        fmt("%.0f pages", double(contentNotBlank.total - contentNotBlank.hit)), "0");
    row("blank pages found", blankFound, fmt("%.1f %%", 100 * blankFound.share()), ">= 95 %");
    row("holes filled (dE <= 10 to the paper around)", holeFilled,
        fmt("%.1f %% of %.0f holes", 100 * holeFilled.share(), double(holeFilled.total)), ">= 95 %");
    row("pages with no pixel changed outside holes + 12 px", holeOutside,
        fmt("%.1f %% of pages", 100 * holeOutside.share()), "100 %");
    row("shading: paper luminance p95 - p5 (uneven light 0.5)", shadingSpread,
        fmt("median %.1f, p95 %.1f levels", shadingSpread.pct(50), shadingSpread.pct(95)), "<= 10 levels");
    row("black and white: text pixels kept black", bwText, fmt("%.2f %% of pixels", 100 * bwText.share()),
        ">= 98 %");
    row("black and white: paper pixels turned black", bwPaper,
        fmt("%.3f %% of pixels", 100 * bwPaper.share()), "<= 1 %");
    row("seal: seal pixels keeping hue within 15 deg", sealHue,
        fmt("%.1f %% of pixels", 100 * sealHue.share()), ">= 90 %");
    row("seal: paper mean reaching 240", sealPaper,
        fmt("%.1f %% of pages (median %.1f)", 100 * sealPaper.share(), sealPaperLevel.pct(50)), "100 %");
    row("pens and handwriting: coloured pixels removed", penRemoved,
        fmt("%.1f %% of pixels", 100 * penRemoved.share()), ">= 90 %");
    row("pens and handwriting: print pixels kept", printKept,
        fmt("%.2f %% of pixels", 100 * printKept.share()), ">= 98 %");
}

// What of a page's border shows light against the mat, from its flat image: for each side (top,
// right, bottom, left in the page's own frame) the share of its length, and for each corner (top
// left, top right, bottom right, bottom left) whether the border is light right up to it.
struct BorderView {
    std::array<double, 4> side{};
    std::array<bool, 4> corner{};
};

BorderView border_view(const cv::Mat& flat) {
    cv::Mat g;
    cv::cvtColor(flat, g, cv::COLOR_BGR2GRAY);
    const int depth = std::max(2, flat.cols / 200); // about a millimetre
    constexpr int n = 200;
    // Light samples along each side, in clockwise order around the page.
    std::array<std::array<bool, n>, 4> light{};
    for (int s = 0; s < 4; ++s)
        for (int k = 0; k < n; ++k) {
            const double t = (k + 0.5) / n;
            const bool horizontal = s % 2 == 0;
            const int len = horizontal ? g.cols : g.rows;
            int at = std::min(len - 1, int(t * len));
            if (s >= 2)
                at = len - 1 - at; // bottom runs right to left, left runs bottom to top
            cv::Rect band = horizontal ? cv::Rect(at, s == 0 ? 0 : g.rows - depth, 1, depth)
                                       : cv::Rect(s == 1 ? g.cols - depth : 0, at, depth, 1);
            light[size_t(s)][size_t(k)] = cv::mean(g(band))[0] > 100;
        }
    BorderView v;
    for (int s = 0; s < 4; ++s)
        v.side[size_t(s)] = std::count(light[size_t(s)].begin(), light[size_t(s)].end(), true) / double(n);
    // A corner shows when the last and first 3 % of the sides that meet there are light.
    const int m = n * 3 / 100;
    for (int c = 0; c < 4; ++c) {
        const auto& before = light[size_t((c + 3) % 4)];
        const auto& after = light[size_t(c)];
        v.corner[size_t(c)] = std::all_of(before.end() - m, before.end(), [](bool b) { return b; }) &&
                              std::all_of(after.begin(), after.begin() + m, [](bool b) { return b; });
    }
    return v;
}

// A sheet's view, or a spread's outline from its two pages' views. The spread's top and bottom are two
// page edges that meet at the gutter at an angle: such a side shows where both of its halves show.
BorderView outline_view(const std::vector<BorderView>& pages) {
    if (pages.size() == 1)
        return pages[0];
    const BorderView &l = pages[0], &r = pages[1];
    BorderView v;
    v.side = {std::min(l.side[0], r.side[0]), r.side[1], std::min(l.side[2], r.side[2]), l.side[3]};
    v.corner = {l.corner[0], r.corner[1], r.corner[2], l.corner[3]};
    return v;
}

// Found by its outline: two corners and a part of every side show against the mat.
bool outline_shows(const BorderView& v) {
    const int corners = int(std::count(v.corner.begin(), v.corner.end(), true));
    return corners >= 2 && *std::min_element(v.side.begin(), v.side.end()) >= 0.05;
}

// The capture with the found quad (red) over the true one (green), for looking at a scene again.
void dump_quads(const std::string& file, const cv::Mat& capture, const mocv::PageQuad& truth,
                const std::vector<mocv::PageQuad>& found) {
    cv::Mat img = capture.clone();
    auto draw = [&](const mocv::PageQuad& q, const cv::Scalar& colour) {
        const std::vector<cv::Point> p{q[0], q[2], q[3], q[1]};
        cv::polylines(img, p, true, colour, std::max(1, img.cols / 800), cv::LINE_AA);
    };
    draw(truth, {0, 255, 0});
    for (const auto& q : found)
        draw(q, {0, 0, 255});
    // Small enough to look at.
    const double f = std::min(1.0, 1200.0 / img.cols);
    cv::resize(img, img, cv::Size(), f, f, cv::INTER_AREA);
    cv::imwrite(file, img);
}

// Pages with dark print to their edge, about as dark as the mat: sheets and spreads, captures and
// previews, in two groups: print of many layouts, and one photograph over each page's lower half.
// Three seed ranges: one the detector was tuned on, and two held out from all tuning whose pictures
// are never looked at (the part "bleed-tuned" runs the first alone). The single cut's quad of a spread is the
// book's outline, which takes in the page stack's sides and its curved edges; spreads are therefore also
// measured without their dark print, as the reference the print must not make worse. With VISION_QUALITY_DUMP
// set to a folder, every scene of the tuned set off by more than 0.5 % of its diagonal is listed on stderr
// and drawn there.
void bleed_rows(const Run& run) {
    struct Group {
        Series sheetCap, sheetPrev, spreadCap, spreadPrev, plainCap, plainPrev, hiddenCap;
        Counter noPage{true}, hiddenFound;
    };
    struct Set {
        Set(const char* name, std::uint64_t firstSeed) : name(name), firstSeed(firstSeed) {}
        const char* name;
        std::uint64_t firstSeed;
        Group print, lowerHalf;
    };
    // The lower-half pictures' seeds lie this far above their set's first.
    constexpr std::uint64_t kLowerHalfSeeds = 50000;
    Set sets[] = {{"tuned", 30000}, {"held out", 70000}, {"fresh held out", 230000}};
    const int N = run.runs("bleed") || run.part == "bleed-tuned" ? run.N : 0;
    const int M = (N + 1) / 2; // lower-half pictures per set
    const int setCount = run.part == "bleed-tuned" ? 1 : int(std::size(sets));
    const char* dumpDir = std::getenv("VISION_QUALITY_DUMP");
    parallel(setCount * (N + M), run.T, [&](int job) {
        Set& set = sets[job / (N + M)];
        const bool lower = job % (N + M) >= N;
        const int i = lower ? job % (N + M) - N : job % (N + M);
        Group& group = lower ? set.lowerHalf : set.print;
        SceneOptions o;
        o.seed = set.firstSeed + (lower ? kLowerHalfSeeds : 0) + std::uint64_t(i);
        o.kind = i % 2 ? SceneKind::OpenBook : SceneKind::FlatSheet;
        o.darkBleed = true;
        o.darkLowerHalf = lower;
        o.quarterTurns = (i / 2) % 4;
        o.skewDegrees = ((i * 37) % 21 - 10) * 0.5;
        o.curvature = (i / 2) % 3 * 0.25;
        o.columns = 1 + (i / 3) % 2;
        o.lightUnevenness = i % 3 == 0 ? 0.5 : 0.25;
        o.laser = false;
        o.jpegQuality = run.jpeg;
        const bool spread = o.kind == SceneKind::OpenBook;
        Series& prev = spread ? group.spreadPrev : group.sheetPrev;
        // A scene that fails before its pages are known counts against the rows of a page to be found.
        SceneRows rows({spread ? &group.spreadCap : &group.sheetCap, &prev, &group.noPage});
        SceneRenderer r(o);
        // Whether the page must be found comes from its flat pages, before the library sees anything.
        std::vector<BorderView> views;
        for (const auto& flat : r.flatPages())
            views.push_back(border_view(flat));
        const bool shows = outline_shows(outline_view(views));
        Series& cap = shows ? (spread ? group.spreadCap : group.sheetCap) : group.hiddenCap;
        if (!shows)
            rows.replan({&cap, &group.hiddenFound});
        else if (spread)
            rows.replan({&cap, &prev, &group.noPage, &group.plainCap, &group.plainPrev});
        // The outline to find: the sheet, or the spread's outer corners.
        auto outer = [&](const booksim::GroundTruth& t) {
            const auto& p = t.pages;
            return to_quad(
                spread ? booksim::Quad{p[0].corners[0], p[1].corners[1], p[1].corners[2], p[0].corners[3]}
                       : p[0].corners);
        };
        auto error = [&](const mocv::_CutParams& p, const mocv::PageQuad& truth) {
            return p.quads.empty() ? 1.0 : corner_error(p.quads[0], truth) / diagonal(truth);
        };
        auto dump = [&](const char* view, double e, const cv::Mat& img, const mocv::PageQuad& truth,
                        const mocv::_CutParams& p) {
            if (!dumpDir || e <= 0.005)
                return;
            // No picture of a held-out set is drawn: they are never looked at.
            if (set.firstSeed != sets[0].firstSeed)
                return;
            const std::string name = std::string(dumpDir) + "/" + set.name[0] + (lower ? "l" : "") +
                                     std::to_string(i) + "_" + view + ".png";
            std::fprintf(stderr, "%s %s scene %d (seed %llu, %s, %s): %s %.3f %%\n", set.name,
                         lower ? "lower half" : "print", i, (unsigned long long)o.seed,
                         spread ? "spread" : "sheet", shows ? "outline shows" : "outline hidden", view,
                         100 * e);
            dump_quads(name, img, truth, p.quads);
        };
        bool capFound = true, prevFound = true;
        rows.measure({&cap}, [&] {
            const cv::Mat capture = r.renderScan();
            const mocv::PageQuad truth = outer(r.truth());
            mocv::_CutParams p;
            cv::Mat cut;
            mocv::single_cut_pipeline(capture, cut, p);
            capFound = !p.quads.empty();
            cap.add(error(p, truth));
            dump("capture", error(p, truth), capture, truth, p);
        });
        if (!shows) {
            rows.measure({&group.hiddenFound}, [&] { group.hiddenFound.add(capFound); });
            return;
        }
        rows.measure({&prev}, [&] {
            const cv::Mat frame = r.renderPreview(i);
            const mocv::PageQuad truth = outer(r.truth().scaledTo(booksim::kPreviewSize));
            mocv::_CutParams p;
            mocv::page_keypoints_detect(frame, p);
            prevFound = !p.quads.empty();
            prev.add(error(p, truth));
            dump("preview", error(p, truth), frame, truth, p);
        });
        rows.measure({&group.noPage}, [&] { group.noPage.add(!capFound || !prevFound); });
        if (!spread)
            return;
        o.darkBleed = false;
        const SceneRenderer plain(o);
        rows.measure({&group.plainCap}, [&] {
            mocv::_CutParams p;
            cv::Mat cut;
            mocv::single_cut_pipeline(plain.renderScan(), cut, p);
            group.plainCap.add(error(p, outer(plain.truth())));
        });
        rows.measure({&group.plainPrev}, [&] {
            mocv::_CutParams p;
            mocv::page_keypoints_detect(plain.renderPreview(i), p);
            group.plainPrev.add(error(p, outer(plain.truth().scaledTo(booksim::kPreviewSize))));
        });
    });
    if (N == 0)
        return;
    for (int k = 0; k < setCount; ++k) {
        Set& set = sets[k];
        for (const bool lower : {false, true}) {
            Group& g = lower ? set.lowerHalf : set.print;
            auto what = [&](const char* s) {
                return std::string(lower ? "dark lower half" : "dark to the edge") + s + " (" + set.name +
                       ")";
            };
            auto corners = [&](Series& e) {
                return fmt("median %.3f %%, p95 %.3f %%", 100 * e.pct(50), 100 * e.pct(95));
            };
            row(what(", sheets, captures: corners").c_str(), g.sheetCap, corners(g.sheetCap),
                "<= 0.3 %, <= 1 %");
            row(what(", sheets, previews: corners").c_str(), g.sheetPrev, corners(g.sheetPrev),
                "<= 0.6 %, <= 1.5 %");
            row(what(", spreads, captures: outer corners").c_str(), g.spreadCap, corners(g.spreadCap),
                "<= 0.3 %, <= 1 %");
            row(what(":   the same spreads without the dark print").c_str(), g.plainCap, corners(g.plainCap),
                "-");
            row(what(", spreads, previews: outer corners").c_str(), g.spreadPrev, corners(g.spreadPrev),
                "<= 0.6 %, <= 1.5 %");
            row(what(":   the same spreads without the dark print").c_str(), g.plainPrev,
                corners(g.plainPrev), "-");
            row(what(": no page though 2 corners, all sides show").c_str(), g.noPage,
                fmt("%.0f scenes", double(g.noPage.hit)), "0");
            row(what(": < 2 corners or a side show, found").c_str(), g.hiddenFound,
                fmt("%.1f %% (corners median %.2f %%)", 100 * g.hiddenFound.share(),
                    100 * g.hiddenCap.pct(50)),
                lower ? "100 %" : "-");
            // A figure counts on the scenes the page finding was not tuned on.
            if (k == 0)
                continue;
            using leafscan_bench::AtMost;
            check(what(", sheets, captures: corners median, % of the diagonal"), g.sheetCap,
                  100 * g.sheetCap.pct(50), kShare, AtMost(0.3));
            check(what(", sheets, captures: corners 95th percentile"), g.sheetCap, 100 * g.sheetCap.pct(95),
                  kShare, AtMost(1));
            check(what(", sheets, previews: corners median"), g.sheetPrev, 100 * g.sheetPrev.pct(50), kShare,
                  AtMost(0.6));
            check(what(", sheets, previews: corners 95th percentile"), g.sheetPrev, 100 * g.sheetPrev.pct(95),
                  kShare, AtMost(1.5));
            check(what(", spreads, captures: outer corners median"), g.spreadCap, 100 * g.spreadCap.pct(50),
                  kShare, AtMost(0.3));
            check(what(", spreads, captures: outer corners 95th percentile"), g.spreadCap,
                  100 * g.spreadCap.pct(95), kShare, AtMost(1));
            check(what(": no page though 2 corners and all sides show"), g.noPage, double(g.noPage.hit),
                  leafscan_bench::kCount, AtMost(0));
            // A photograph over the lower half hides the page's bottom corners where it reaches both
            // sides; the page must still be found.
            if (lower)
                check_share(what(": found where corners or a side are hidden"), g.hiddenFound,
                            leafscan_bench::AtLeast(100));
        }
    }
}

// Open books: seam in preview frames.
void seam_rows(const Run& run) {
    Series seamErr;
    parallel(run.runs("seam") ? run.N : 0, run.T, [&](int i) {
        SceneRows rows({&seamErr});
        SceneOptions o;
        o.seed = 5000 + std::uint64_t(i);
        o.kind = SceneKind::OpenBook;
        o.skewDegrees = ((i * 13) % 11 - 5) * 0.6;
        o.laser = false;
        o.jpegQuality = run.jpeg;
        SceneRenderer r(o);
        const cv::Mat frame = r.renderPreview(i);
        const booksim::GroundTruth t = r.truth().scaledTo(booksim::kPreviewSize);
        rows.measure({&seamErr}, [&] {
            float x1 = 0, y1 = 0, x2 = 0, y2 = 1;
            double err = 1.0;
            try {
                mocv::detect_book_center_line_in_half_page_mode(frame, x1, y1, x2, y2);
                auto xAt = [&](double y) { return x1 + (x2 - x1) * (y - y1) / (y2 - y1); };
                err = std::max(std::abs(xAt(t.seam[0].y) - t.seam[0].x),
                               std::abs(xAt(t.seam[1].y) - t.seam[1].x)) /
                      frame.cols;
            } catch (const mocv::MOCV_Exception&) {
                // Not found: the call's documented answer, counted as a miss of the whole width.
            }
            seamErr.add(err);
        });
    });
    if (!run.runs("seam"))
        return;
    row("seam error <= 0.5 % of width (previews)", seamErr,
        fmt("%.1f %% of spreads (p95 %.3f %%)", 100.0 * seamErr.share_at_most(0.005), 100 * seamErr.pct(95)),
        ">= 95 %");
    check("seam error <= 0.5 % of the width (previews)", seamErr, seamErr.share_at_most(0.005),
          leafscan_bench::kPercent, leafscan_bench::AtLeast(95));
}

// Text orientation and deskew on flat pages of Latin and CJK text.
void orientation_rows(const Run& run) {
    Counter latRight, latWrong(true), cjkRight, cjkWrong(true), cjkVerticalRight, cjkVerticalWrong(true);
    Counter capLatRight, capLatWrong(true), capCjkRight, capCjkWrong(true);
    Series deskewResidual;
    // CJK pages come in horizontal lines and in vertical columns, each at the four turns equally.
    const int N = run.N;
    parallel(run.runs("orientation") ? 2 * N : 0, run.T, [&](int i) {
        SceneOptions o;
        o.seed = 9000 + std::uint64_t(i);
        o.kind = SceneKind::FlatSheet;
        o.script = i % 2 ? booksim::Script::Cjk : booksim::Script::Latin;
        o.verticalText = i % 2 && (i / 8) % 2;
        o.laser = false;
        o.jpegQuality = run.jpeg;
        Counter& right = i % 2 ? cjkRight : latRight;
        Counter& wrong = i % 2 ? cjkWrong : latWrong;
        Counter& capRight = i % 2 ? capCjkRight : capLatRight;
        Counter& capWrong = i % 2 ? capCjkWrong : capLatWrong;
        SceneRows rows({&right, &wrong});
        if (o.verticalText) {
            rows.plan(cjkVerticalRight);
            rows.plan(cjkVerticalWrong);
        }
        if (i < N) {
            rows.plan(capRight);
            rows.plan(capWrong);
        }
        if (i % 2 == 0)
            rows.plan(deskewResidual);
        SceneRenderer r(o);
        const cv::Mat& flat = r.flatPages().front();
        const int k = (i / 2) % 4;
        std::vector<Row*> turned{&right, &wrong};
        if (o.verticalText)
            turned.insert(turned.end(), {&cjkVerticalRight, &cjkVerticalWrong});
        rows.measure(turned, [&] {
            cv::Mat img = flat.clone();
            for (int q = 0; q < k; ++q)
                cv::rotate(img, img, cv::ROTATE_90_CLOCKWISE);
            img = run.delivered(img);
            const int got = mocv::recog_text_rotation(img, false);
            right.add(got == k && (k != 0 || got == 0));
            wrong.add(got != 0 && got != k);
            if (o.verticalText) {
                cjkVerticalRight.add(got == k);
                cjkVerticalWrong.add(got != 0 && got != k);
            }
        });
        // The first N scenes again as the pipeline sees them: captured, cut by the true corners.
        if (i < N)
            rows.measure({&capRight, &capWrong}, [&] {
                const cv::Mat capture = r.renderScan();
                cv::Mat cut = cut_by_truth(capture, r.truth().pages.front(), o.quarterTurns);
                for (int q = 0; q < k; ++q)
                    cv::rotate(cut, cut, cv::ROTATE_90_CLOCKWISE);
                const int gotCut = mocv::recog_text_rotation(cut, false);
                capRight.add(gotCut == k);
                capWrong.add(gotCut != 0 && gotCut != k);
            });
        if (i % 2 == 0)
            rows.measure({&deskewResidual}, [&] {
                std::mt19937 rng{unsigned(i)};
                const double a = std::uniform_real_distribution<double>(-5, 5)(rng);
                const cv::Vec3b p = flat.at<cv::Vec3b>(2, 2);
                cv::Mat rot;
                cv::warpAffine(
                    flat, rot, cv::getRotationMatrix2D({flat.cols * 0.5f, flat.rows * 0.5f}, -a, 1.0),
                    flat.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(p[0], p[1], p[2]));
                rot = run.delivered(rot);
                const float found = mocv::deskew_page_by_text_line(rot, 5.0f, 1, 0, 1);
                deskewResidual.add(std::abs(found - a));
            });
    });
    if (!run.runs("orientation"))
        return;
    row("orientation right, Latin (4 turns equally)", latRight, fmt("%.1f %%", 100 * latRight.share()),
        ">= 99 %");
    row("orientation wrong non-zero, Latin", latWrong, fmt("%.2f %%", 100 * latWrong.share()), "<= 0.2 %");
    row("orientation right, CJK", cjkRight, fmt("%.1f %%", 100 * cjkRight.share()), ">= 95 %");
    row("orientation wrong non-zero, CJK", cjkWrong, fmt("%.2f %%", 100 * cjkWrong.share()), "<= 0.5 %");
    row("  of which vertical columns: right", cjkVerticalRight,
        fmt("%.1f %%", 100 * cjkVerticalRight.share()), ">= 95 %");
    row("  of which vertical columns: wrong non-zero", cjkVerticalWrong,
        fmt("%.2f %%", 100 * cjkVerticalWrong.share()), "<= 0.5 %");
    row("orientation right, Latin, captures cut by true corners", capLatRight,
        fmt("%.1f %%", 100 * capLatRight.share()), ">= 99 %");
    row("orientation wrong non-zero, Latin, captures", capLatWrong, fmt("%.2f %%", 100 * capLatWrong.share()),
        "<= 0.2 %");
    row("orientation right, CJK, captures cut by true corners", capCjkRight,
        fmt("%.1f %%", 100 * capCjkRight.share()), ">= 95 %");
    row("orientation wrong non-zero, CJK, captures", capCjkWrong, fmt("%.2f %%", 100 * capCjkWrong.share()),
        "<= 0.5 %");
    row("deskew residual for skews in +-5 deg", deskewResidual,
        fmt("median %.3f, p95 %.3f deg", deskewResidual.pct(50), deskewResidual.pct(95)), "<= 0.1 deg");
    {
        using leafscan_bench::AtLeast;
        using leafscan_bench::AtMost;
        check_share("orientation right, Latin (4 turns equally)", latRight, AtLeast(99));
        check_share("orientation wrong non-zero, Latin", latWrong, AtMost(0.2));
        check_share("orientation right, CJK", cjkRight, AtLeast(95));
        check_share("orientation wrong non-zero, CJK", cjkWrong, AtMost(0.5));
        check_share("orientation right, CJK vertical columns", cjkVerticalRight, AtLeast(95));
        check_share("orientation wrong non-zero, CJK vertical columns", cjkVerticalWrong, AtMost(0.5));
        check_share("orientation right, Latin, captures cut by true corners", capLatRight, AtLeast(99));
        check_share("orientation wrong non-zero, Latin, captures", capLatWrong, AtMost(0.2));
        check_share("orientation right, CJK, captures cut by true corners", capCjkRight, AtLeast(95));
        check_share("orientation wrong non-zero, CJK, captures", capCjkWrong, AtMost(0.5));
        check("deskew residual for skews in +-5 deg, 95th percentile", deskewResidual, deskewResidual.pct(95),
              kDegrees, AtMost(0.1));
    }
}

// Page turns, still and jittering sequences at preview size. The detector is one per process: the
// frames are rendered in parallel and fed to it one sequence at a time.
void turn_rows(const Run& run) {
    Counter turnOne, stillNone, jitterNone;
    std::mutex detector;
    const int seqs = run.runs("turns") ? std::max(200, run.N) : 0;
    parallel(seqs, run.T, [&](int i) {
        SceneRows rows({&turnOne, &stillNone, &jitterNone});
        SceneOptions o;
        o.seed = 20000 + std::uint64_t(i);
        o.kind = SceneKind::OpenBook;
        o.laser = false;
        o.jpegQuality = run.jpeg;
        rows.measure({&turnOne}, [&] {
            const booksim::PageTurnSequence s = booksim::renderPageTurn(o, 15, 25, 20);
            std::lock_guard lock(detector);
            mocv::init_page_turning(s.frames.front().image, mocv::SCAN_DEVICE_TYPE_0);
            int n = 0;
            for (size_t f = 1; f < s.frames.size(); ++f)
                n += mocv::has_detect_page_turning(s.frames[f].image);
            turnOne.add(n == 1);
        });
        // The still frames as rendered: a jittered frame is compressed once, after it moved.
        o.jpegQuality = 0;
        SceneRenderer r(o);
        std::mt19937 rng{unsigned(i)};
        const cv::Mat first = run.delivered(r.renderPreview(0));
        std::vector<cv::Mat> frames, jittered;
        for (int f = 1; f < 40; ++f) {
            const cv::Mat raw = r.renderPreview(f);
            std::uniform_int_distribution<int> d(-3, 3);
            const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, d(rng), 0, 1, d(rng));
            cv::Mat j;
            cv::warpAffine(raw, j, M, raw.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            frames.push_back(run.delivered(raw));
            jittered.push_back(run.delivered(j));
        }
        std::lock_guard lock(detector);
        rows.measure({&stillNone}, [&] {
            mocv::init_page_turning(first, mocv::SCAN_DEVICE_TYPE_0);
            int still = 0;
            for (const auto& f : frames)
                still += mocv::has_detect_page_turning(f);
            stillNone.add(still == 0);
        });
        rows.measure({&jitterNone}, [&] {
            mocv::init_page_turning(first, mocv::SCAN_DEVICE_TYPE_0);
            int jitter = 0;
            for (const auto& f : jittered)
                jitter += mocv::has_detect_page_turning(f);
            jitterNone.add(jitter == 0);
        });
    });
    if (!run.runs("turns"))
        return;
    row("page turns: exactly one detection per turn", turnOne, fmt("%.1f %%", 100 * turnOne.share()),
        "100 %");
    row("page turns: none in still sequences", stillNone, fmt("%.1f %%", 100 * stillNone.share()), "100 %");
    row("page turns: none in jittering sequences", jitterNone, fmt("%.1f %%", 100 * jitterNone.share()),
        "100 %");
    check_share("page turns: exactly one detection per turn", turnOne, leafscan_bench::AtLeast(100));
    check_share("page turns: none in still sequences", stillNone, leafscan_bench::AtLeast(100));
    check_share("page turns: none in jittering sequences", jitterNone, leafscan_bench::AtLeast(100));
}

// Shadows: a lamp whose light falls to 40 % across the capture and one or two soft shadow bands
// (2-8 % of a page's width, 20-50 % deep) crossing the text, on sheets and flat spreads. Each page,
// cut by its true corners, goes through the colour modes that even the paper. Paper is measured on the
// truth mask (light in the flat page and at least 4 pixels from any print, the outer 3 % left out): for
// the grey-keeping modes the spread of its level after the mode (the highest minus the lowest median
// of its luminance in cells of 1 % of the page's width: a percentile range over the whole page would
// not see a band that covers 2 % of it), for
// black and white the share turned black; text is the eroded core of the flat page's print (grey below
// 110), kept when darker than 128 after the mode (black for black and white). Large dark print (the
// flat page's pixels darker than 60 in areas of at least 3 % of the page) must stay darker than 128.
// The held-out set has other seeds, band profiles and lamp shapes, and is never tuned on.
struct ShadowMode {
    const char* name;
    int filter;
    bool binary;
};
constexpr std::array<ShadowMode, 4> kShadowModes{
    {{"mode 2 (shading removal)", mocv::MOCV_FILTER_SHADING, false},
     {"mode 5, method 1", mocv::MOCV_FILTER_BW, true},
     {"mode 5, method 2", mocv::MOCV_FILTER_BW2, true},
     {"mode 7 (automatic white)", mocv::MOCV_FILTER_AUTO_WHITE, false}}};

// The scene of shadow set `heldOut` number i.
SceneOptions shadow_scene(int i, bool heldOut, int jpeg) {
    std::mt19937_64 rng((heldOut ? 0x5eed0000ull : 0x7a1e0000ull) + std::uint64_t(i));
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    SceneOptions o;
    o.seed = (heldOut ? 91000 : 51000) + std::uint64_t(i);
    const bool spread = i % 2 == 1;
    o.kind = spread ? SceneKind::OpenBook : SceneKind::FlatSheet;
    o.curvature = 0; // flat pages: the cut by the true corners lines up with the flat page
    o.quarterTurns = 0;
    o.skewDegrees = uni(-3, 3);
    o.laser = false;
    o.jpegQuality = jpeg;
    o.darkBleed = i % 5 == 2;
    o.columns = 1 + i % 2;
    o.gutterShadow = spread ? uni(0.2, 0.5) : 0.0;
    booksim::LampFallOff lamp;
    const booksim::LampShape tunedLamps[] = {booksim::LampShape::Radial, booksim::LampShape::Linear};
    const booksim::LampShape heldLamps[] = {booksim::LampShape::PointLamp, booksim::LampShape::Exponential};
    lamp.shape = heldOut ? heldLamps[(i / 2) % 2] : tunedLamps[(i / 2) % 2];
    lamp.darkest = 0.4;
    lamp.directionDegrees = uni(0, 360);
    lamp.spotDistance = uni(0.2, 1.2);
    lamp.power = uni(1.5, 2.5);
    o.lamp = lamp;
    const booksim::BandProfile tunedBands[] = {booksim::BandProfile::RaisedCosine,
                                               booksim::BandProfile::Trapezoid};
    const booksim::BandProfile heldBands[] = {booksim::BandProfile::Gaussian, booksim::BandProfile::Gutter};
    const int bands = 1 + (i / 4) % 2;
    for (int b = 0; b < bands; ++b) {
        booksim::ShadowBand band;
        // Across the text of a page: the middle of a sheet, inside one page of a spread.
        if (spread)
            band.position = (b % 2 == (i / 8) % 2) ? uni(0.12, 0.4) : uni(0.6, 0.88);
        else
            band.position = b == 0 ? uni(0.25, 0.5) : uni(0.55, 0.8);
        band.widthOfPage = uni(0.02, 0.08);
        band.depth = uni(0.2, 0.5);
        band.profile = heldOut ? heldBands[(i + b) % 2] : tunedBands[(i + b) % 2];
        band.softness = heldOut ? uni(0.1, 0.3) : uni(0.15, 0.4);
        band.tiltDegrees = heldOut ? uni(-12, 12) : uni(-6, 6);
        band.bow = heldOut ? uni(-0.06, 0.06) : uni(-0.03, 0.03);
        band.fade = heldOut ? uni(0, 0.5) : uni(0, 0.3);
        o.shadowBands.push_back(band);
    }
    return o;
}

// The scene of the unseen shadow set number i: beyond the two sets above in every way the simulated
// scanner can vary (layouts with plots, pictures and mid-tone figures, tinted paper, other page shapes,
// cameras off the nominal head, coloured lamp and room light, gutter shadows of any depth, bands of
// every profile), with seeds of their own. It is run for the table only: no scene of it is looked at
// while the filters are tuned. With `tuning` the same draws with other seeds: the set the filters are
// tuned on for such scenes.
SceneOptions unseen_shadow_scene(int i, bool tuning, int jpeg) {
    std::mt19937_64 rng((tuning ? 0x7a1e5ed0000ull : 0x0b5e4ed0000ull) + std::uint64_t(i));
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    SceneOptions o;
    o.seed = (tuning ? 171000 : 131000) + std::uint64_t(i);
    const bool spread = i % 2 == 1;
    o.kind = spread ? SceneKind::OpenBook : SceneKind::FlatSheet;
    o.curvature = 0;
    o.quarterTurns = 0;
    o.skewDegrees = uni(-5, 5);
    o.laser = false;
    o.jpegQuality = jpeg;
    const booksim::PageLayout layouts[] = {booksim::PageLayout::Book, booksim::PageLayout::Article,
                                           booksim::PageLayout::Figures, booksim::PageLayout::Letter,
                                           booksim::PageLayout::Book};
    o.layout = layouts[pick(5)];
    o.columns = 1 + pick(3);
    o.midToneFigures = pick(3) == 0 ? 1 + pick(2) : 0;
    o.darkBleed = pick(5) == 0;
    o.noiseSigma = uni(1.2, 3.2);
    if (pick(3) == 0) {
        // Tinted stock: cream, yellow, pink, blue, green or grey recycled paper.
        const cv::Scalar stock[] = {{200, 228, 238}, {170, 232, 240}, {215, 205, 240},
                                    {240, 225, 205}, {205, 235, 210}, {208, 212, 214}};
        const cv::Scalar c = stock[pick(6)];
        const double k = uni(0.95, 1.0);
        o.paperColour = cv::Scalar(c[0] * k, c[1] * k, c[2] * k);
    }
    if (pick(3) == 0) {
        const cv::Size2d sheets[] = {{210, 148}, {200, 200}, {120, 250}, {170, 240}};
        const cv::Size2d pages[] = {{120, 180}, {185, 255}, {150, 150}, {110, 240}};
        o.pageSizeMm = spread ? pages[pick(4)] : sheets[pick(4)];
    }
    if (!spread && pick(2) == 0) {
        booksim::CameraVariation cam;
        cam.heightMm = uni(400, 500);
        cam.offsetMm = {uni(-20, 20), uni(-20, 20)};
        cam.tiltDegrees = uni(0, 3);
        cam.tiltTowardsDegrees = uni(0, 360);
        cam.focalScale = uni(0.95, 1.05);
        o.camera = cam;
    }
    o.gutterShadow = spread ? uni(0.0, 0.6) : 0.0;
    if (pick(4) != 0) {
        booksim::LampFallOff lamp;
        const booksim::LampShape shapes[] = {booksim::LampShape::Radial, booksim::LampShape::Linear,
                                             booksim::LampShape::PointLamp, booksim::LampShape::Exponential};
        lamp.shape = shapes[pick(4)];
        lamp.darkest = uni(0.4, 0.7);
        lamp.directionDegrees = uni(0, 360);
        lamp.spotDistance = uni(0.1, 1.4);
        lamp.power = uni(1.2, 2.8);
        o.lamp = lamp;
    } else {
        o.lightUnevenness = uni(0.3, 0.9);
    }
    if (pick(3) != 0) {
        // Warm lamp and cool daylight, or the other way round.
        const cv::Vec3d warm(uni(0.75, 0.9), uni(0.95, 1.0), uni(1.05, 1.15));
        const cv::Vec3d cool(uni(1.05, 1.15), uni(1.0, 1.03), uni(0.85, 0.95));
        booksim::LightColour lc;
        const bool warmLamp = pick(2) == 0;
        lc.lamp = warmLamp ? warm : cool;
        lc.ambient = warmLamp ? cool : warm;
        lc.ambientShare = uni(0.1, 0.4);
        o.lightColour = lc;
    }
    const booksim::BandProfile profiles[] = {booksim::BandProfile::RaisedCosine,
                                             booksim::BandProfile::Gaussian, booksim::BandProfile::Trapezoid,
                                             booksim::BandProfile::Gutter};
    const int bands = pick(3);
    for (int b = 0; b < bands; ++b) {
        booksim::ShadowBand band;
        band.position = spread ? (pick(2) ? uni(0.1, 0.42) : uni(0.58, 0.9)) : uni(0.2, 0.8);
        band.widthOfPage = uni(0.02, 0.1);
        band.depth = uni(0.15, 0.5);
        band.profile = profiles[pick(4)];
        band.softness = uni(0.1, 0.5);
        band.tiltDegrees = uni(-15, 15);
        band.bow = uni(-0.08, 0.08);
        band.fade = uni(0, 0.5);
        o.shadowBands.push_back(band);
    }
    return o;
}

// The paper's level in cells of 1 % of the page's width (the median of a cell's paper pixels, cells
// with at least 40 of them): the highest minus the lowest. Narrow enough to see a band of 2 %.
double paper_cell_spread(const cv::Mat& grey, const cv::Mat& paper) {
    const int c = std::max(4, grey.cols / 100);
    int lo = 255, hi = 0;
    std::vector<uchar> v;
    for (int y0 = 0; y0 + c <= grey.rows; y0 += c)
        for (int x0 = 0; x0 + c <= grey.cols; x0 += c) {
            v.clear();
            for (int y = y0; y < y0 + c; ++y) {
                const uchar* g = grey.ptr<uchar>(y);
                const uchar* m = paper.ptr<uchar>(y);
                for (int x = x0; x < x0 + c; ++x)
                    if (m[x])
                        v.push_back(g[x]);
            }
            if (v.size() < 40)
                continue;
            std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
            const int med = v[v.size() / 2];
            lo = std::min(lo, med);
            hi = std::max(hi, med);
        }
    if (hi < lo)
        throw std::runtime_error("no paper cells to measure");
    return double(hi - lo);
}

// The table rows of one mode on one set: paper and text per page, and dark print on pages that have it.
struct ShadowRows {
    Series paper, text, dark, mid;
};

// "median m, worst w; p of n pages within limit" (worst is the maximum or, `lowIsBad`, the minimum).
std::string per_page(Series& s, double limit, bool lowIsBad, const char* unit) {
    std::lock_guard l(s.m);
    if (s.v.empty())
        return "no pages";
    std::vector<double> v = s.v;
    std::sort(v.begin(), v.end());
    const double worst = lowIsBad ? v.front() : v.back();
    long pass = 0;
    for (const double x : v)
        pass += std::isfinite(x) && (lowIsBad ? x >= limit : x <= limit);
    char buf[160];
    std::snprintf(buf, sizeof buf, "median %.2f, worst %.2f%s; %ld/%zu pass", v[v.size() / 2], worst, unit,
                  pass, v.size());
    return buf;
}

void shadow_rows(const Run& run) {
    struct ShadowSet {
        const char* part;
        const char* name;
        const char* dump;
    };
    constexpr ShadowSet kSets[] = {{"shadows", "tuned", "tuned-"},
                                   {"shadows-heldout", "held out", "held-"},
                                   {"shadows-unseen", "unseen", "unseen-"},
                                   {"shadows-wide", "wide, tuned", "wide-"}};
    for (int setIndex = 0; setIndex < 4; ++setIndex) {
        const ShadowSet& shadowSet = kSets[setIndex];
        const bool heldOut = setIndex == 1;
        const bool wide = setIndex >= 2;
        const bool tuned = setIndex == 0 || setIndex == 3;
        if (!run.runs(shadowSet.part))
            continue;
        std::array<ShadowRows, kShadowModes.size()> rows;
        // VISION_QUALITY_DUMP: the capture and each page's results as PNG there, each page's figures on
        // stderr.
        const char* dumpDir = std::getenv("VISION_QUALITY_DUMP");
        parallel(run.N, run.T, [&](int i) {
            const SceneOptions o =
                wide ? unseen_shadow_scene(i, tuned, run.jpeg) : shadow_scene(i, heldOut, run.jpeg);
            // Until the pages are known, a failure fails one page of every row.
            std::vector<Row*> first;
            for (auto& r : rows) {
                first.push_back(&r.paper);
                first.push_back(&r.text);
            }
            SceneRows scene(first);
            SceneRenderer r(o);
            const cv::Mat capture = r.renderScan();
            const std::string dumpName =
                dumpDir ? std::string(dumpDir) + "/shadow-" + shadowSet.dump + std::to_string(i)
                        : std::string();
            if (!dumpName.empty()) {
                cv::Mat small;
                cv::resize(capture, small, capture.size() / 4, 0, 0, cv::INTER_AREA);
                cv::imwrite(dumpName + ".png", small);
            }
            scene.replan({});
            for (size_t p = 0; p < r.truth().pages.size(); ++p) {
                const booksim::PageTruth& page = r.truth().pages[p];
                if (page.blank)
                    continue;
                std::vector<Row*> pageRows;
                for (auto& rr : rows) {
                    pageRows.push_back(&rr.paper);
                    pageRows.push_back(&rr.text);
                }
                SceneRows pageScene(pageRows);
                const cv::Mat cut = cut_by_truth(capture, page, 0);
                if (!dumpName.empty() && std::getenv("VISION_QUALITY_DUMP_CUTS"))
                    cv::imwrite(dumpName + "-p" + std::to_string(p) + "-cut.png", cut);
                cv::Mat ink, paper;
                truth_masks(r.flatPages()[p], cut.size(), ink, paper);
                cv::Mat core;
                cv::erode(ink, core, cv::Mat());
                // Large dark print: dark flat pixels in areas of at least 3 % of the page.
                cv::Mat g, dark;
                cv::cvtColor(r.flatPages()[p], g, cv::COLOR_BGR2GRAY);
                cv::resize(g, g, cut.size(), 0, 0, cv::INTER_AREA);
                cv::Mat solid = g < 60;
                cv::morphologyEx(solid, solid, cv::MORPH_OPEN,
                                 cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25)));
                cv::erode(solid, dark, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
                const bool hasDark = cv::countNonZero(dark) >= int(0.03 * double(dark.total()));
                // Mid-tone print: flat areas between text's darkness and the paper's (figures, fills,
                // pictures), of at least 1 % of the page; a mode that evens the paper keeps them off white.
                cv::Mat midTone = (g >= 110) & (g <= 190);
                cv::morphologyEx(midTone, midTone, cv::MORPH_OPEN,
                                 cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25)));
                cv::erode(midTone, midTone, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
                const bool hasMid = cv::countNonZero(midTone) >= int(0.01 * double(midTone.total()));
                for (size_t m = 0; m < kShadowModes.size(); ++m) {
                    const ShadowMode& mode = kShadowModes[m];
                    ShadowRows& rr = rows[m];
                    if (hasDark)
                        pageScene.plan(rr.dark);
                    const bool measuresMid = hasMid && !mode.binary;
                    if (measuresMid)
                        pageScene.plan(rr.mid);
                    std::vector<Row*> fed{&rr.paper, &rr.text};
                    if (hasDark)
                        fed.push_back(&rr.dark);
                    if (measuresMid)
                        fed.push_back(&rr.mid);
                    pageScene.measure(fed, [&] {
                        mocv::_ColorFilterParams f;
                        f.nFilterType = mode.filter;
                        f.bParallel = 0;
                        f.bKeepSize = 1;
                        f.nSmoothLevel = 3;
                        cv::Mat out, y;
                        mocv::color_filter(cut, out, f);
                        if (!dumpName.empty()) {
                            cv::Mat small;
                            cv::resize(out, small, out.size() / 3, 0, 0, cv::INTER_AREA);
                            cv::imwrite(dumpName + "-p" + std::to_string(p) + "-f" +
                                            std::to_string(mode.filter) + ".png",
                                        small);
                        }
                        if (out.channels() == 3)
                            cv::cvtColor(out, y, cv::COLOR_BGR2GRAY);
                        else
                            y = out;
                        const int paperCount = cv::countNonZero(paper), coreCount = cv::countNonZero(core);
                        if (paperCount < 1000 || coreCount < 100)
                            throw std::runtime_error("page without paper or text to measure");
                        const bool binary = mode.binary;
                        const double paperValue =
                            binary ? 100.0 * cv::countNonZero((y == 0) & paper) / paperCount
                                   : paper_cell_spread(y, paper);
                        const double textValue =
                            100.0 * cv::countNonZero((binary ? y == 0 : y < 128) & core) / coreCount;
                        const double darkValue =
                            hasDark ? 100.0 * cv::countNonZero((y < 128) & dark) / cv::countNonZero(dark)
                                    : -1.0;
                        rr.paper.add(paperValue);
                        rr.text.add(textValue);
                        if (hasDark)
                            rr.dark.add(darkValue);
                        if (measuresMid)
                            rr.mid.add(100.0 * cv::countNonZero((y < 235) & midTone) /
                                       cv::countNonZero(midTone));
                        if (!dumpName.empty())
                            std::fprintf(stderr, "%s page %zu filter %d: paper %.2f text %.2f dark %.2f\n",
                                         dumpName.c_str(), p, mode.filter, paperValue, textValue, darkValue);
                    });
                }
            }
        });
        const char* set = shadowSet.name;
        for (size_t m = 0; m < kShadowModes.size(); ++m) {
            const ShadowMode& mode = kShadowModes[m];
            ShadowRows& rr = rows[m];
            char what[160];
            if (mode.binary) {
                std::snprintf(what, sizeof what, "shadows (%s), %s: paper turned black, %% per page", set,
                              mode.name);
                row(what, rr.paper, per_page(rr.paper, 1.0, false, " %"), "<= 1 % on every page");
            } else {
                std::snprintf(what, sizeof what, "shadows (%s), %s: paper level spread (1 %% cells), levels",
                              set, mode.name);
                row(what, rr.paper, per_page(rr.paper, 10.0, false, ""), "<= 10 on every page");
            }
            std::snprintf(what, sizeof what, "shadows (%s), %s: text kept, %% per page", set, mode.name);
            row(what, rr.text, per_page(rr.text, 98.0, true, " %"), ">= 98 % on every page");
            std::snprintf(what, sizeof what, "shadows (%s), %s: large dark print kept dark, %%", set,
                          mode.name);
            row(what, rr.dark, per_page(rr.dark, 98.0, true, " %"), ">= 98 % on every page");
            if (!mode.binary) {
                std::snprintf(what, sizeof what, "shadows (%s), %s: mid-tone print kept off white, %%", set,
                              mode.name);
                row(what, rr.mid, per_page(rr.mid, 95.0, true, " %"), ">= 95 % on every page");
            }
            // A figure counts on the scenes the filters were not tuned on: every page is held to it.
            if (!tuned) {
                using leafscan_bench::AtLeast;
                using leafscan_bench::AtMost;
                const auto worst = [](Series& v, bool lowIsBad) {
                    std::lock_guard l(v.m);
                    if (v.v.empty())
                        return leafscan_bench::kNone;
                    return lowIsBad ? *std::min_element(v.v.begin(), v.v.end())
                                    : *std::max_element(v.v.begin(), v.v.end());
                };
                const std::string name = std::string("shadows (") + set + "), " + mode.name;
                if (mode.binary)
                    check(name + ": paper turned black, worst page", rr.paper, worst(rr.paper, false), kShare,
                          AtMost(1));
                else
                    check(name + ": paper level spread, worst page", rr.paper, worst(rr.paper, false),
                          kLevels, AtMost(10));
                check(name + ": text kept, worst page", rr.text, worst(rr.text, true), kShare, AtLeast(98));
                check(name + ": large dark print kept dark, worst page", rr.dark, worst(rr.dark, true),
                      kShare, AtLeast(98));
                if (!mode.binary)
                    check(name + ": mid-tone print kept off white, worst page", rr.mid, worst(rr.mid, true),
                          kShare, AtLeast(95));
            }
        }
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    Run run;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--jpeg" && i + 1 < argc)
            run.jpeg = std::clamp(std::atoi(argv[++i]), 0, 100);
        else
            args.push_back(a);
    }
    if (args.size() > 0)
        run.N = std::max(1, std::atoi(args[0].c_str()));
    if (args.size() > 1)
        run.T = std::max(1, std::atoi(args[1].c_str()));
    if (args.size() > 2)
        run.part = args[2];
    booksim::ensureGuiApplication();
    cv::setNumThreads(1);

    if (run.jpeg > 0)
        std::printf("Pictures JPEG-compressed at quality %d before the library sees them.\n\n", run.jpeg);
    std::printf("| %-80s | %6s | %-44s | %-22s |\n", "measure", "scenes", "result", "target");
    std::printf("|%s|%s|%s|%s|\n", std::string(82, '-').c_str(), std::string(8, '-').c_str(),
                std::string(46, '-').c_str(), std::string(24, '-').c_str());
    std::fflush(stdout);
    sheet_rows(run);
    bleed_rows(run);
    seam_rows(run);
    orientation_rows(run);
    turn_rows(run);
    shadow_rows(run);
    Targets().Finish();
    return 0;
}
