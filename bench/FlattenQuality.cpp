// Quality of the flattens on generated curved spreads: each flattened page is compared with the
// scene's flat page (residual displacement after the best similarity transform, aspect ratio), for the
// edge and the laser flatten, at three curvature levels, with and without fingers. Prints a table.
// Text recognition (Tesseract, English) on the flattened page and on the flat truth at the same size
// gives their character error rates for the first scenes of each kind. The truth is evenly lit and the
// capture is not (gutter shadow, light fall-off), which the later colour and clean-up steps remove, not
// the flatten; Tesseract's global binarisation loses text to that shading. So both pages are read after
// each is divided by its own paper level, and the rate of the flattened page as it stands is listed too.
//   flatten_quality [scenes per kind (default 100)] [capture width (default 2304)] [scenes read (default 10)]
//                   [method: edges, laser or both (default)] [curvature: one of 0.5, 1.0, 1.5, or all
//                   (default)]
// The last two let several processes share the table's rows. With FLATTEN_QUALITY_DUMP set to a folder,
// every page whose aspect ratio is off by more than 2 % is listed on stderr and its scene written there
// as a picture with the found outline (red) over the true one (green). FLATTEN_QUALITY_SCENE=<i> runs
// only scene i of each kind (to look again at one that the dump listed).
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"

#include <vision/Mocv.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <tesseract/baseapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct PageScore {
    double residual = 1.0; // mean residual displacement over the text, fraction of the page width
    double aspectError = 1.0;
};

// A grey page divided by its local paper level: the brightest within reach (k pixels), smoothed by
// sigma, brought to paperLevel.
cv::Mat even_light(const cv::Mat& grey, int k = 15, double sigma = 8, double paperLevel = 220) {
    cv::Mat f, paper, out;
    grey.convertTo(f, CV_32F);
    cv::dilate(f, paper, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    cv::GaussianBlur(paper, paper, cv::Size(0, 0), sigma);
    cv::divide(f, cv::max(paper, 1.0), f, paperLevel);
    f.convertTo(out, CV_8U);
    return out;
}

// Mean residual of dense optical flow between truth and flattened page (both at the truth's size)
// after removing the best similarity transform, over the truth's text area.
PageScore score_page(const cv::Mat& flat, const cv::Mat& truth) {
    PageScore s;
    if (flat.empty() || truth.empty())
        return s;
    const double aspectFlat = double(flat.cols) / flat.rows, aspectTruth = double(truth.cols) / truth.rows;
    s.aspectError = std::abs(aspectFlat / aspectTruth - 1.0);
    const int W = 800, H = int(std::lround(800.0 * truth.rows / truth.cols));
    cv::Mat a, b;
    cv::cvtColor(truth, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(flat, b, cv::COLOR_BGR2GRAY);
    cv::resize(a, a, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    cv::resize(b, b, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    // The truth is evenly lit and the capture is not (gutter shadow, fall-off): the flow compares the
    // pages after each is divided by its own paper level, so that shading is not taken for motion.
    a = even_light(a);
    b = even_light(b);
    cv::Mat flow;
    cv::calcOpticalFlowFarneback(a, b, flow, 0.5, 5, 31, 5, 7, 1.5, 0);
    cv::Mat text;
    cv::threshold(a, text, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::dilate(text, text, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    std::vector<cv::Point2f> from, to;
    for (int y = 8; y < H - 8; y += 4)
        for (int x = 8; x < W - 8; x += 4)
            if (text.at<uchar>(y, x)) {
                const cv::Point2f f = flow.at<cv::Point2f>(y, x);
                from.emplace_back(float(x), float(y));
                to.emplace_back(x + f.x, y + f.y);
            }
    if (from.size() < 50)
        return s;
    cv::Mat sim = cv::estimateAffinePartial2D(from, to, cv::noArray(), cv::LMEDS);
    if (sim.empty())
        return s;
    double sum = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        const cv::Point2f& p = from[i];
        const double ex = sim.at<double>(0, 0) * p.x + sim.at<double>(0, 1) * p.y + sim.at<double>(0, 2);
        const double ey = sim.at<double>(1, 0) * p.x + sim.at<double>(1, 1) * p.y + sim.at<double>(1, 2);
        sum += std::hypot(to[i].x - ex, to[i].y - ey);
    }
    s.residual = sum / from.size() / W;
    return s;
}

// A page divided by its local paper level (the brightest nearby, smoothed) at the page's own size:
// the reach is a few letters, so that text is not taken for paper.
cv::Mat even_light_page(const cv::Mat& bgr) {
    cv::Mat grey, out;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const int k = std::max(15, grey.cols / 40) | 1;
    cv::cvtColor(even_light(grey, k, k / 2.0, 230), out, cv::COLOR_GRAY2BGR);
    return out;
}

// Words of a text with every run of white space made one space.
std::string normalised(const std::string& s) {
    std::string out;
    bool space = false;
    for (unsigned char c : s) {
        if (std::isspace(c)) {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += char(c);
    }
    return out;
}

// Character error rate: edit distance over the truth's length.
double char_error_rate(const std::string& truth, const std::string& read) {
    const std::string a = normalised(truth), b = normalised(read);
    if (a.empty())
        return b.empty() ? 0.0 : 1.0;
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return double(prev[b.size()]) / double(a.size());
}

class Reader {
public:
    Reader() { ok_ = api_.Init(nullptr, "eng") == 0; }
    ~Reader() { api_.End(); }
    bool ok() const { return ok_; }
    std::string read(const cv::Mat& bgr) {
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        api_.SetPageSegMode(tesseract::PSM_AUTO);
        api_.SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
        std::unique_ptr<char[]> text(api_.GetUTF8Text());
        return text ? std::string(text.get()) : std::string();
    }

private:
    tesseract::TessBaseAPI api_;
    bool ok_ = false;
};

std::string page_text(const booksim::PageTruth& page) {
    std::string s;
    for (const auto& l : page.textLines)
        s += l.text + "\n";
    return s;
}

// The capture with the page outline the edge detector finds (red) over the scene's true one (green).
void dump_outline(const std::filesystem::path& file, const booksim::RenderedScene& sc) {
    cv::Mat img = sc.capture.clone();
    const auto poly = [&img](const std::vector<cv::Point2d>& pts, const cv::Scalar& colour) {
        std::vector<cv::Point> p;
        for (const auto& q : pts)
            p.emplace_back(int(std::lround(q.x)), int(std::lround(q.y)));
        cv::polylines(img, p, false, colour, 1, cv::LINE_AA);
    };
    for (const auto& page : sc.truth.pages) {
        poly(page.topEdge, {0, 255, 0});
        poly(page.bottomEdge, {0, 255, 0});
        poly({page.corners[0], page.corners[3]}, {0, 255, 0});
        poly({page.corners[1], page.corners[2]}, {0, 255, 0});
    }
    try {
        mocv::DewarpInfoExtractParamsCV e;
        mocv::edge_info_extract(sc.capture, e);
        std::fprintf(stderr, "  seam found (%.1f, %.1f)-(%.1f, %.1f)", e.fSeam[0], e.fSeam[1], e.fSeam[2],
                     e.fSeam[3]);
        if (sc.truth.pages.size() == 2) {
            const auto& t = sc.truth.pages[0].corners;
            std::fprintf(stderr, ", true (%.1f, %.1f)-(%.1f, %.1f)", t[1].x, t[1].y, t[2].x, t[2].y);
        }
        std::fprintf(stderr, "\n");
        for (const auto* group : {&e.leftCurves, &e.rightCurves})
            for (const auto& c : *group)
                if (!c.empty())
                    std::fprintf(stderr, "  curve (%.1f, %.1f) .. (%.1f, %.1f), %zu points\n", c.front().x,
                                 c.front().y, c.back().x, c.back().y, c.size());
        for (const float* l : {e.fLineA, e.fLineB})
            std::fprintf(stderr, "  side (%.1f, %.1f)-(%.1f, %.1f)\n", l[0], l[1], l[2], l[3]);
        for (const auto* group : {&e.leftCurves, &e.rightCurves})
            for (const auto& c : *group)
                poly(std::vector<cv::Point2d>(c.begin(), c.end()), {0, 0, 255});
        for (const float* l : {e.fSeam, e.fLineA, e.fLineB})
            poly({{l[0], l[1]}, {l[2], l[3]}}, {0, 0, 255});
    } catch (const std::exception& ex) {
        cv::putText(img, ex.what(), {20, 40}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {0, 0, 255}, 2);
    }
    cv::imwrite(file.string(), img);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * (v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv) {
    // Tesseract's OpenMP threads spin while they wait: with several of these processes on a busy
    // machine each read then takes minutes. One thread per read; the processes give the parallelism.
    // The limit is read when the runtime loads, so the program starts itself again with it set.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        ::execv("/proc/self/exe", argv);
    }
    const int scenes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int width = argc > 2 ? std::max(640, std::atoi(argv[2])) : 2304;
    const int readScenes = argc > 3 ? std::max(0, std::atoi(argv[3])) : 10;
    const std::string onlyMethod = argc > 4 ? argv[4] : "both";
    const double onlyCurvature = argc > 5 ? std::atof(argv[5]) : 0.0;
    const char* dumpDir = std::getenv("FLATTEN_QUALITY_DUMP");
    const char* onlyScene = std::getenv("FLATTEN_QUALITY_SCENE");
    const int firstScene = onlyScene ? std::clamp(std::atoi(onlyScene), 0, scenes - 1) : 0;
    const int endScene = onlyScene ? firstScene + 1 : scenes;
    Reader reader;
    if (readScenes > 0 && !reader.ok())
        std::fprintf(stderr, "no English text recognition data: character error rates left out\n");
    const cv::Size capture(width, width * 3 / 4);
    booksim::ensureGuiApplication();
    const std::filesystem::path calib =
        std::filesystem::temp_directory_path() / ("flatten_quality_" + std::to_string(::getpid()) + ".data");
    {
        const auto bytes = booksim::makeLaserCalibration(capture);
        std::ofstream(calib, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    mocv::load_laser_config(calib.string(), capture.width, capture.height);
    std::printf(
        "| method | curvature | fingers | scenes | pages | failed | residual median %% | residual p95 %% | "
        "aspect err median %% | aspect err max %% | aspect within 2 %% | pages read | CER flat median %% | "
        "CER flattened median %% | CER within 1.5 x flat + 1 pt | CER flattened as captured median %% "
        "|\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    const double curvatures[3] = {0.5, 1.0, 1.5};
    for (int method = 0; method < 2; ++method)
        for (double curv : curvatures)
            for (int fingers : {0, 2}) {
                if ((onlyMethod == "edges" && method != 0) || (onlyMethod == "laser" && method != 1) ||
                    (onlyCurvature > 0 && std::abs(onlyCurvature - curv) > 1e-6))
                    continue;
                std::vector<double> res, asp, cerFlat, cerOut, cerRaw;
                int cerWithin = 0;
                int failed = 0;
                for (int i = firstScene; i < endScene; ++i) {
                    booksim::SceneOptions o;
                    o.seed = 1000 + i * 7 + int(curv * 10) * 100000 + fingers * 1000000;
                    o.captureSize = capture;
                    o.curvature = curv;
                    o.fingers = fingers;
                    o.laser = true;
                    const booksim::RenderedScene sc = booksim::renderScene(o);
                    mocv::_DewarpParams params;
                    params.nFingerMode = fingers ? 1 : 0;
                    cv::Mat out;
                    try {
                        if (method == 0)
                            mocv::dewarp_by_edge_a3(sc.capture, out, params);
                        else
                            mocv::dewarp_by_laser(sc.capture, sc.laser, out, params);
                    } catch (const std::exception& e) {
                        ++failed;
                        continue;
                    }
                    const int split = std::clamp(params.nSplitCol, 1, out.cols - 1);
                    const cv::Mat pages[2] = {out.colRange(0, split), out.colRange(split, out.cols)};
                    for (size_t p = 0; p < 2 && p < sc.flatPages.size(); ++p) {
                        if (sc.truth.pages[p].blank)
                            continue;
                        const PageScore s = score_page(pages[p], sc.flatPages[p]);
                        res.push_back(100 * s.residual);
                        asp.push_back(100 * s.aspectError);
                        if (dumpDir && s.aspectError > 0.02) {
                            const std::string name = std::string(method == 0 ? "edges" : "laser") + "_" +
                                                     std::to_string(o.seed) + ".png";
                            std::fprintf(stderr, "aspect %.2f %% residual %.3f %%: %s page %zu (scene %d)\n",
                                         100 * s.aspectError, 100 * s.residual, name.c_str(), p, i);
                            dump_outline(std::filesystem::path(dumpDir) / name, sc);
                        }
                        if (i < readScenes && reader.ok() && !pages[p].empty()) {
                            // The flat truth at the flattened page's size: the same pixels per letter.
                            cv::Mat flatSized;
                            cv::resize(sc.flatPages[p], flatSized, pages[p].size(), 0, 0, cv::INTER_AREA);
                            const std::string truthText = page_text(sc.truth.pages[p]);
                            const double f =
                                100 * char_error_rate(truthText, reader.read(even_light_page(flatSized)));
                            const double o2 =
                                100 * char_error_rate(truthText, reader.read(even_light_page(pages[p])));
                            cerFlat.push_back(f);
                            cerOut.push_back(o2);
                            cerRaw.push_back(100 * char_error_rate(truthText, reader.read(pages[p].clone())));
                            cerWithin += o2 <= 1.5 * f + 1.0;
                        }
                    }
                }
                const double within =
                    asp.empty() ? 0 : 100.0 * std::count_if(asp.begin(), asp.end(), [](double a) {
                                          return a <= 2.0;
                                      }) / asp.size();
                std::printf(
                    "| %s | %.1f | %d | %d | %zu | %d | %.3f | %.3f | %.2f | %.2f | %.0f %% | %zu | %.2f | "
                    "%.2f | %.0f %% | %.2f |\n",
                    method == 0 ? "edges" : "laser", curv, fingers, endScene - firstScene, res.size(), failed,
                    percentile(res, 50), percentile(res, 95), percentile(asp, 50), percentile(asp, 100),
                    within, cerFlat.size(), percentile(cerFlat, 50), percentile(cerOut, 50),
                    cerFlat.empty() ? 0.0 : 100.0 * cerWithin / cerFlat.size(), percentile(cerRaw, 50));
                std::fflush(stdout);
            }
    std::filesystem::remove(calib);
    return 0;
}
