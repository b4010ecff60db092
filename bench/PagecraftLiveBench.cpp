// The live-view exports on a 1536 x 1152 preview frame, one thread, the raw-frame copy included where the
// export takes one: each must fit a quarter of the 40 ms frame period (page and seam 10 ms, turn 3 ms).
// The page is also found on a frame where a photograph as dark as the desk runs to the page's edge.
#include <pagecraft/Pagecraft.h>

#include "Harness.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kWidth = 1536, kHeight = 1152;

// An open book on the desk: two pages, a gutter, lines of text.
cv::Mat Frame() {
    cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(45, 40, 38));
    const std::vector<cv::Point> book = {{200, 110}, {1340, 130}, {1320, 1050}, {220, 1030}};
    cv::fillConvexPoly(frame, book, cv::Scalar(228, 234, 238), cv::LINE_AA);
    for (int x = 740; x <= 800; ++x) {
        const double d = std::abs(x - 770) / 30.0;
        const auto v = static_cast<uchar>(130 + 100 * d * d);
        cv::line(frame, {x, 125}, {x, 1040}, cv::Scalar(v, v, v));
    }
    for (int y = 220; y < 960; y += 30) {
        cv::line(frame, {300, y}, {700, y}, cv::Scalar(40, 40, 40), 3);
        cv::line(frame, {840, y}, {1240, y}, cv::Scalar(40, 40, 40), 3);
    }
    cv::Mat noise(frame.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(5));
    frame += noise;
    return frame;
}

// The same book with a photograph printed to its lower left edge, about as dark as the desk: its page
// is found by the borders that show.
cv::Mat FrameDarkToTheEdge() {
    cv::Mat frame = Frame();
    const std::vector<cv::Point> photo = {{214, 600}, {600, 596}, {600, 1040}, {220, 1032}};
    cv::Mat shade(frame.size(), CV_8UC3);
    cv::randn(shade, cv::Scalar::all(44), cv::Scalar::all(8));
    cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8U);
    cv::fillConvexPoly(mask, photo, 255, cv::LINE_AA);
    shade.copyTo(frame, mask);
    return frame;
}

std::vector<unsigned char> Rgb(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return std::vector<unsigned char>(rgb.data, rgb.data + rgb.total() * 3); // 1536 * 3 is a multiple of 4
}

} // namespace

int main() {
    using namespace leafscan_bench;
    cv::setNumThreads(1);
    Table table("pagecraft_live_bench");
    const cv::Mat frame = Frame(), dark = FrameDarkToTheEdge();
    const auto data = Rgb(frame), darkData = Rgb(dark);
    KpProcessOptions options = KpDefaultProcessOptions();
    const auto row = [&](const char* measure, double boundMs, const std::function<void()>& call) {
        table.Figure(measure, RunRepeated(Timed(call, 10)), kMs, AtMost(boundMs));
    };
    row("KP_DetectSinglePage, 1536 x 1152 frame", 10, [&] {
        KpPageCorners corners{};
        KP_DetectSinglePage(&frame, &corners, 100, 0, 0);
        Keep(corners);
    });
    row("KP_DetectSinglePageFromData, raw frame copied in", 10, [&] {
        KpPageCorners corners{};
        if (KP_DetectSinglePageFromData(data.data(), kWidth, kHeight, &corners, &options) != 0)
            throw std::runtime_error("no page");
        Keep(corners);
    });
    row("KP_DetectMultiPageFromData", 10, [&] {
        KpMultiPageCorners pages{};
        KP_DetectMultiPageFromData(data.data(), kWidth, kHeight, &pages, 0);
        Keep(pages);
    });
    row("KP_DetectSinglePage, dark print to the page's edge", 10, [&] {
        KpPageCorners corners{};
        if (KP_DetectSinglePage(&dark, &corners, 100, 0, 0) != 0)
            throw std::runtime_error("no page");
        Keep(corners);
    });
    row("KP_DetectMultiPageFromData, dark print to the page's edge", 10, [&] {
        KpMultiPageCorners pages{};
        KP_DetectMultiPageFromData(darkData.data(), kWidth, kHeight, &pages, 0);
        if (pages.Count != 1)
            throw std::runtime_error("not one page");
        Keep(pages);
    });
    row("KP_DetectMiddleLine (the seam)", 10, [&] {
        float top[2], bottom[2];
        KP_DetectMiddleLine(frame, top, bottom);
        Keep(top);
    });
    KP_PageTurningDetectFromData_Init(data.data(), kWidth, kHeight, 0);
    row("KP_PageTurningDetectFromData_Update (the turn)", 3,
        [&] { Keep(KP_PageTurningDetectFromData_Update(data.data(), kWidth, kHeight)); });
    table.Finish();
    return 0;
}
