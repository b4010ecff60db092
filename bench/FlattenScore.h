// The measure of a flattened page against its flat truth, shared by the flatten quality programs:
// residual displacement after the best similarity transform, aspect ratio, and how far that similarity
// moves the page's frame.
#pragma once

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct PageScore {
    double residual = 1.0; // mean residual displacement over the text, fraction of the page width
    double aspectError = 1.0;
    // How far the page's frame sits from the truth's: the largest move of a corner under the best
    // similarity, fraction of the page width (a shift, a zoom or a turn of the whole page, which the
    // residual leaves out; a strip cut at one side shows here and in the aspect ratio).
    double frame = 1.0;
};

// A grey page divided by its local paper level: the brightest within reach (k pixels), smoothed by
// sigma, brought to paperLevel. Only for the displacement measure, which compares geometry: shading
// the truth does not have must not be taken for motion.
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
    s.frame = 0;
    for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(W, 0), cv::Point2d(W, H), cv::Point2d(0, H)}) {
        const double ex = sim.at<double>(0, 0) * p.x + sim.at<double>(0, 1) * p.y + sim.at<double>(0, 2);
        const double ey = sim.at<double>(1, 0) * p.x + sim.at<double>(1, 1) * p.y + sim.at<double>(1, 2);
        s.frame = std::max(s.frame, std::hypot(ex - p.x, ey - p.y) / W);
    }
    return s;
}

} // namespace
