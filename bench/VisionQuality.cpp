// Quality of the page-vision library on the simulated scanner's scenes: runs generated scenes with
// known truth through the library's calls and prints one table row per measured property.
// Usage: vision_quality [scenes per kind, default 200] [worker threads, default 6] [part]
// where part limits the run to one group of rows: sheets, seam, orientation or turns.
#include <algorithm>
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

struct Series {
    std::mutex m;
    std::vector<double> v;
    void add(double x) {
        std::lock_guard l(m);
        v.push_back(x);
    }
    double pct(double p) {
        std::lock_guard l(m);
        if (v.empty())
            return NAN;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[size_t(std::clamp(p / 100.0 * double(s.size() - 1), 0.0, double(s.size() - 1)))];
    }
    size_t n() {
        std::lock_guard l(m);
        return v.size();
    }
};

struct Counter {
    std::atomic<long> hit{0}, total{0};
    void add(bool h) {
        total += 1;
        hit += h ? 1 : 0;
    }
    double share() const { return total ? double(hit) / double(total) : NAN; }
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

void row(const char* what, size_t scenes, const std::string& result, const char* target) {
    std::printf("| %-58s | %6zu | %-32s | %-22s |\n", what, scenes, result.c_str(), target);
}

std::string fmt(const char* f, double a, double b = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

} // namespace

int main(int argc, char** argv) {
    const int N = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int T = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
    const std::string part = argc > 3 ? argv[3] : "";
    auto runs = [&](const char* name) { return part.empty() || part == name; };
    booksim::ensureGuiApplication();
    cv::setNumThreads(1);

    // Flat sheets: capture and preview corners, blank pages, shading, black and white, seals, holes,
    // pens. Every scene gets a random pose.
    Series capErr, prevErr, seamErr;
    Counter emptyNoPage, blankFound, contentNotBlank, holeFilled, holeOutside;
    Series shadingSpread;
    Counter bwText, bwPaper, sealHue, sealPaper, penRemoved, printKept;
    Series sealPaperLevel;
    std::atomic<long> holeCount{0};
    parallel(runs("sheets") ? N : 0, T, [&](int i) {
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
        o.jpegQuality = 0;
        SceneRenderer r(o);
        const cv::Mat capture = r.renderScan();
        const booksim::PageTruth& page = r.truth().pages.front();
        const mocv::PageQuad truthQ = to_quad(page.corners);
        {
            mocv::_CutParams p;
            cv::Mat cut;
            mocv::single_cut_pipeline(capture, cut, p);
            capErr.add(p.quads.empty() ? 1.0 : corner_error(p.quads[0], truthQ) / diagonal(truthQ));
        }
        {
            const cv::Mat frame = r.renderPreview(i);
            const booksim::GroundTruth pt = r.truth().scaledTo(booksim::kPreviewSize);
            const mocv::PageQuad pq = to_quad(pt.pages.front().corners);
            mocv::_CutParams p;
            mocv::page_keypoints_detect(frame, p);
            prevErr.add(p.quads.empty() ? 1.0 : corner_error(p.quads[0], pq) / diagonal(pq));
            // An empty mat: the frame with everything inside the page's hull painted over with the mat
            // colour sampled at the frame's corner.
            if (i % 4 == 0) {
                cv::Mat empty = frame.clone();
                std::vector<cv::Point> hull;
                for (const auto& c : pt.pages.front().corners)
                    hull.emplace_back(int(c.x), int(c.y));
                const cv::Vec3b mat = frame.at<cv::Vec3b>(5, 5);
                cv::fillConvexPoly(empty, hull, cv::Scalar(mat[0], mat[1], mat[2]));
                cv::polylines(empty, hull, true, cv::Scalar(mat[0], mat[1], mat[2]), 12);
                mocv::_CutParams e;
                mocv::page_keypoints_detect(empty, e);
                emptyNoPage.add(e.quads.empty());
            }
        }
        const cv::Mat cut = cut_by_truth(capture, page, o.quarterTurns);
        const cv::Mat& flat = r.flatPages().front();
        const double sx = double(cut.cols) / flat.cols, sy = double(cut.rows) / flat.rows;
        // A page without text but with a pen stroke or a seal has content; punched holes are not content.
        const bool blank = page.blank && page.marks.empty();
        if (blank)
            blankFound.add(mocv::is_blank_page(cut) == mocv::MOCV_PAGE_BLANK);
        else
            contentNotBlank.add(mocv::is_blank_page(cut) == mocv::MOCV_PAGE_CONTENT);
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
        if (!page.blank && o.holes == 0 && o.lightUnevenness >= 0.5) {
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
        }
        if (!page.blank && o.holes == 0) {
            mocv::_ColorFilterParams f;
            f.nFilterType = mocv::MOCV_FILTER_BW;
            cv::Mat bw;
            mocv::color_filter(cut, bw, f);
            // A pixel of misregistration between cut and truth: text counts from its eroded core.
            cv::Mat core;
            cv::erode(ink & ~marks, core, cv::Mat());
            bwText.hit += cv::countNonZero((bw == 0) & core);
            bwText.total += cv::countNonZero(core);
            bwPaper.hit += cv::countNonZero((bw == 0) & paper);
            bwPaper.total += cv::countNonZero(paper);
        }
        if (o.seals > 0) {
            mocv::_ColorFilterParams f;
            f.nFilterType = mocv::MOCV_FILTER_SEAL;
            cv::Mat out;
            mocv::color_filter(cut, out, f);
            cv::Mat fl;
            cv::resize(flat, fl, cut.size(), 0, 0, cv::INTER_AREA);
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
                        sealHue.add(dh <= 15 && chroma(c) >= 40);
                    }
            }
            cv::Mat g;
            cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
            sealPaperLevel.add(cv::mean(g, paper)[0]);
            sealPaper.add(cv::mean(g, paper)[0] >= 240);
        }
        if (o.penMarks > 0 || o.handwriting) {
            cv::Mat out;
            mocv::Handwritten_erase(cut, out, false);
            cv::Mat fl;
            cv::resize(flat, fl, cut.size(), 0, 0, cv::INTER_AREA);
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
                        penRemoved.add(chroma(c) < 30 && 0.114 * c[0] + 0.587 * c[1] + 0.299 * c[2] > 180);
                    }
            }
            cv::Mat core;
            cv::erode(ink & ~marks, core, cv::Mat());
            cv::Mat g;
            cv::cvtColor(out, g, cv::COLOR_BGR2GRAY);
            printKept.hit += cv::countNonZero((g < 128) & core);
            printKept.total += cv::countNonZero(core);
        }
        if (o.holes > 0) {
            cv::Mat out;
            mocv::page_filling_black_hole(cut, out, 10, 300, 12.0);
            cv::Mat allowed = cv::Mat::zeros(cut.size(), CV_8U);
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
                holeFilled.add(std::hypot(a[0] - b[0], std::hypot(a[1] - b[1], a[2] - b[2])) <= 10);
                ++holeCount;
            }
            cv::Mat d;
            cv::absdiff(out, cut, d);
            cv::cvtColor(d, d, cv::COLOR_BGR2GRAY);
            holeOutside.add(cv::countNonZero((d > 0) & ~allowed) == 0);
        }
    });

    // Open books: seam in preview frames.
    parallel(runs("seam") ? N : 0, T, [&](int i) {
        SceneOptions o;
        o.seed = 5000 + std::uint64_t(i);
        o.kind = SceneKind::OpenBook;
        o.skewDegrees = ((i * 13) % 11 - 5) * 0.6;
        o.laser = false;
        SceneRenderer r(o);
        const cv::Mat frame = r.renderPreview(i);
        const booksim::GroundTruth t = r.truth().scaledTo(booksim::kPreviewSize);
        if (!t.hasSeam)
            return;
        float x1 = 0, y1 = 0, x2 = 0, y2 = 1;
        double err = 1.0;
        try {
            mocv::detect_book_center_line_in_half_page_mode(frame, x1, y1, x2, y2);
            auto xAt = [&](double y) { return x1 + (x2 - x1) * (y - y1) / (y2 - y1); };
            err =
                std::max(std::abs(xAt(t.seam[0].y) - t.seam[0].x), std::abs(xAt(t.seam[1].y) - t.seam[1].x)) /
                frame.cols;
        } catch (const mocv::MOCV_Exception&) {
        }
        seamErr.add(err);
    });

    // Text orientation and deskew on flat pages of Latin and CJK text.
    Counter latRight, latWrong, cjkRight, cjkWrong, cjkVerticalRight, cjkVerticalWrong;
    Counter capLatRight, capLatWrong, capCjkRight, capCjkWrong;
    Series deskewResidual;
    // CJK pages come in horizontal lines and in vertical columns, each at the four turns equally.
    parallel(runs("orientation") ? 2 * N : 0, T, [&](int i) {
        SceneOptions o;
        o.seed = 9000 + std::uint64_t(i);
        o.kind = SceneKind::FlatSheet;
        o.script = i % 2 ? booksim::Script::Cjk : booksim::Script::Latin;
        o.verticalText = i % 2 && (i / 8) % 2;
        o.laser = false;
        SceneRenderer r(o);
        const cv::Mat& flat = r.flatPages().front();
        const int k = (i / 2) % 4;
        cv::Mat img = flat.clone();
        for (int q = 0; q < k; ++q)
            cv::rotate(img, img, cv::ROTATE_90_CLOCKWISE);
        const int got = mocv::recog_text_rotation(img, false);
        Counter& right = i % 2 ? cjkRight : latRight;
        Counter& wrong = i % 2 ? cjkWrong : latWrong;
        right.add(got == k && (k != 0 || got == 0));
        wrong.add(got != 0 && got != k);
        if (o.verticalText) {
            cjkVerticalRight.add(got == k);
            cjkVerticalWrong.add(got != 0 && got != k);
        }
        // The first N scenes again as the pipeline sees them: captured, cut by the true corners.
        if (i < N) {
            const cv::Mat capture = r.renderScan();
            cv::Mat cut = cut_by_truth(capture, r.truth().pages.front(), o.quarterTurns);
            for (int q = 0; q < k; ++q)
                cv::rotate(cut, cut, cv::ROTATE_90_CLOCKWISE);
            const int gotCut = mocv::recog_text_rotation(cut, false);
            (i % 2 ? capCjkRight : capLatRight).add(gotCut == k);
            (i % 2 ? capCjkWrong : capLatWrong).add(gotCut != 0 && gotCut != k);
        }
        if (i % 2 == 0) {
            std::mt19937 rng{unsigned(i)};
            const double a = std::uniform_real_distribution<double>(-5, 5)(rng);
            const cv::Vec3b p = flat.at<cv::Vec3b>(2, 2);
            cv::Mat rot;
            cv::warpAffine(flat, rot, cv::getRotationMatrix2D({flat.cols * 0.5f, flat.rows * 0.5f}, -a, 1.0),
                           flat.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(p[0], p[1], p[2]));
            const float found = mocv::deskew_page_by_text_line(rot, 5.0f, 1, 0, 1);
            deskewResidual.add(std::abs(found - a));
        }
    });

    // Page turns, still and jittering sequences at preview size.
    Counter turnOne, stillNone, jitterNone;
    const int seqs = runs("turns") ? std::max(1, N / 10) : 0;
    for (int i = 0; i < seqs; ++i) {
        SceneOptions o;
        o.seed = 20000 + std::uint64_t(i);
        o.kind = SceneKind::OpenBook;
        o.laser = false;
        const booksim::PageTurnSequence s = booksim::renderPageTurn(o, 15, 25, 20);
        mocv::init_page_turning(s.frames.front().image, mocv::SCAN_DEVICE_TYPE_0);
        int n = 0;
        for (size_t f = 1; f < s.frames.size(); ++f)
            n += mocv::has_detect_page_turning(s.frames[f].image);
        turnOne.add(n == 1);
        SceneRenderer r(o);
        std::mt19937 rng{unsigned(i)};
        int still = 0, jitter = 0;
        cv::Mat first = r.renderPreview(0);
        mocv::init_page_turning(first, mocv::SCAN_DEVICE_TYPE_0);
        std::vector<cv::Mat> frames;
        for (int f = 1; f < 40; ++f)
            frames.push_back(r.renderPreview(f));
        for (const auto& f : frames)
            still += mocv::has_detect_page_turning(f);
        mocv::init_page_turning(first, mocv::SCAN_DEVICE_TYPE_0);
        for (const auto& f : frames) {
            std::uniform_int_distribution<int> d(-3, 3);
            const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, d(rng), 0, 1, d(rng));
            cv::Mat j;
            cv::warpAffine(f, j, M, f.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            jitter += mocv::has_detect_page_turning(j);
        }
        stillNone.add(still == 0);
        jitterNone.add(jitter == 0);
    }

    std::printf("| %-58s | %6s | %-32s | %-22s |\n", "measure", "scenes", "result", "target");
    std::printf("|%s|%s|%s|%s|\n", std::string(60, '-').c_str(), std::string(8, '-').c_str(),
                std::string(34, '-').c_str(), std::string(24, '-').c_str());
    row("corners, captures (single_cut_pipeline), % of diagonal", capErr.n(),
        fmt("median %.3f %%, p95 %.3f %%", 100 * capErr.pct(50), 100 * capErr.pct(95)), "<= 0.3 %, <= 1 %");
    row("corners, 1536x1152 previews (page_keypoints_detect)", prevErr.n(),
        fmt("median %.3f %%, p95 %.3f %%", 100 * prevErr.pct(50), 100 * prevErr.pct(95)),
        "<= 0.6 %, <= 1.5 %");
    row("empty mat gives no page", size_t(emptyNoPage.total), fmt("%.1f %%", 100 * emptyNoPage.share()),
        "100 %");
    row("seam error <= 0.5 % of width (previews)", seamErr.n(),
        fmt("%.1f %% of spreads (p95 %.3f %%)",
            100.0 * std::count_if(seamErr.v.begin(), seamErr.v.end(), [](double e) { return e <= 0.005; }) /
                std::max<size_t>(1, seamErr.n()),
            100 * seamErr.pct(95)),
        ">= 95 %");
    row("orientation right, Latin (4 turns equally)", size_t(latRight.total),
        fmt("%.1f %%", 100 * latRight.share()), ">= 99 %");
    row("orientation wrong non-zero, Latin", size_t(latWrong.total), fmt("%.2f %%", 100 * latWrong.share()),
        "<= 0.2 %");
    row("orientation right, CJK", size_t(cjkRight.total), fmt("%.1f %%", 100 * cjkRight.share()), ">= 95 %");
    row("orientation wrong non-zero, CJK", size_t(cjkWrong.total), fmt("%.2f %%", 100 * cjkWrong.share()),
        "<= 0.5 %");
    row("  of which vertical columns: right", size_t(cjkVerticalRight.total),
        fmt("%.1f %%", 100 * cjkVerticalRight.share()), ">= 95 %");
    row("  of which vertical columns: wrong non-zero", size_t(cjkVerticalWrong.total),
        fmt("%.2f %%", 100 * cjkVerticalWrong.share()), "<= 0.5 %");
    row("orientation right, Latin, captures cut by true corners", size_t(capLatRight.total),
        fmt("%.1f %%", 100 * capLatRight.share()), ">= 99 %");
    row("orientation wrong non-zero, Latin, captures", size_t(capLatWrong.total),
        fmt("%.2f %%", 100 * capLatWrong.share()), "<= 0.2 %");
    row("orientation right, CJK, captures cut by true corners", size_t(capCjkRight.total),
        fmt("%.1f %%", 100 * capCjkRight.share()), ">= 95 %");
    row("orientation wrong non-zero, CJK, captures", size_t(capCjkWrong.total),
        fmt("%.2f %%", 100 * capCjkWrong.share()), "<= 0.5 %");
    row("deskew residual for skews in +-5 deg", deskewResidual.n(),
        fmt("median %.3f, p95 %.3f deg", deskewResidual.pct(50), deskewResidual.pct(95)), "<= 0.1 deg");
    row("content pages called blank (cut by truth corners)", size_t(contentNotBlank.total),
        fmt("%.0f pages", double(contentNotBlank.total - contentNotBlank.hit)), "0");
    row("blank pages found", size_t(blankFound.total), fmt("%.1f %%", 100 * blankFound.share()), ">= 95 %");
    row("holes filled (dE <= 10 to the paper around)", size_t(holeCount.load()),
        fmt("%.1f %% of holes", 100 * holeFilled.share()), ">= 95 %");
    row("pages with no pixel changed outside holes + 12 px", size_t(holeOutside.total),
        fmt("%.1f %% of pages", 100 * holeOutside.share()), "100 %");
    row("shading: paper luminance p95 - p5 (uneven light 0.5)", shadingSpread.n(),
        fmt("median %.1f, p95 %.1f levels", shadingSpread.pct(50), shadingSpread.pct(95)), "<= 10 levels");
    row("black and white: text pixels kept black", size_t(bwText.total > 0 ? N : 0),
        fmt("%.2f %% of pixels", 100 * bwText.share()), ">= 98 %");
    row("black and white: paper pixels turned black", size_t(bwPaper.total > 0 ? N : 0),
        fmt("%.3f %% of pixels", 100 * bwPaper.share()), "<= 1 %");
    row("seal: seal pixels keeping hue within 15 deg", size_t(sealPaper.total),
        fmt("%.1f %% of pixels", 100 * sealHue.share()), ">= 90 %");
    row("seal: paper mean reaching 240", size_t(sealPaper.total),
        fmt("%.1f %% of pages (median %.1f)", 100 * sealPaper.share(), sealPaperLevel.pct(50)), "100 %");
    row("pens and handwriting: coloured pixels removed", size_t(penRemoved.total > 0 ? N / 3 : 0),
        fmt("%.1f %% of pixels", 100 * penRemoved.share()), ">= 90 %");
    row("pens and handwriting: print pixels kept", size_t(printKept.total > 0 ? N / 3 : 0),
        fmt("%.2f %% of pixels", 100 * printKept.share()), ">= 98 %");
    row("page turns: exactly one detection per turn", size_t(turnOne.total),
        fmt("%.1f %%", 100 * turnOne.share()), "100 %");
    row("page turns: none in still sequences", size_t(stillNone.total),
        fmt("%.1f %%", 100 * stillNone.share()), "100 %");
    row("page turns: none in jittering sequences", size_t(jitterNone.total),
        fmt("%.1f %%", 100 * jitterNone.share()), "100 %");
    return 0;
}
