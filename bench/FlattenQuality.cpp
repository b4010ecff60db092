// Quality of the flattens on generated curved spreads: each flattened page is compared with the
// scene's flat page (residual displacement after the best similarity transform, aspect ratio), for the
// edge and the laser flatten, at three curvature levels, with and without fingers. Prints a table.
//   flatten_quality [scenes per kind (default 100)] [capture width (default 2304)]
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"

#include <vision/Mocv.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct PageScore {
    double residual = 1.0; // mean residual displacement over the text, fraction of the page width
    double aspectError = 1.0;
};

// A grey page divided by its local paper level (the brightest nearby, smoothed).
cv::Mat even_light(const cv::Mat& grey) {
    cv::Mat f, paper, out;
    grey.convertTo(f, CV_32F);
    cv::dilate(f, paper, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
    cv::GaussianBlur(paper, paper, cv::Size(0, 0), 8);
    cv::divide(f, cv::max(paper, 1.0), f, 220.0);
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

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * (v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv) {
    const int scenes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int width = argc > 2 ? std::max(640, std::atoi(argv[2])) : 2304;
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
        "aspect err median %% | aspect err max %% | aspect within 2 %% "
        "|\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    const double curvatures[3] = {0.5, 1.0, 1.5};
    for (int method = 0; method < 2; ++method)
        for (double curv : curvatures)
            for (int fingers : {0, 2}) {
                std::vector<double> res, asp;
                int failed = 0;
                for (int i = 0; i < scenes; ++i) {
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
                    }
                }
                const double within =
                    asp.empty() ? 0 : 100.0 * std::count_if(asp.begin(), asp.end(), [](double a) {
                                          return a <= 2.0;
                                      }) / asp.size();
                std::printf("| %s | %.1f | %d | %d | %zu | %d | %.3f | %.3f | %.2f | %.2f | %.0f %% |\n",
                            method == 0 ? "edges" : "laser", curv, fingers, scenes, res.size(), failed,
                            percentile(res, 50), percentile(res, 95), percentile(asp, 50),
                            percentile(asp, 100), within);
                std::fflush(stdout);
            }
    std::filesystem::remove(calib);
    return 0;
}
