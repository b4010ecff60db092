// The solid colour-bar check of the live view on preview-sized and full-sized camera frames: a clean
// frame (every row scanned to its end), a frame whose rows break off early, and a damaged frame
// (figures without a target of their own).
#include "Harness.h"

#include <opencv2/imgproc.hpp>

#include <string>
#include <tuple>

#include "core/PictureOps.h"

namespace {

const uint8_t kGreen[3] = {0, 255, 0};

cv::Mat frame(int width, int height, int kind) {
    cv::Mat f(height, width, CV_8UC3, cv::Scalar(40, 60, 80));
    cv::randu(f, cv::Scalar(0, 0, 0), cv::Scalar(200, 200, 200)); // never exactly green
    if (kind == 1) // a green pixel early in every row, then noise
        for (int y = 0; y < height; ++y)
            f.at<cv::Vec3b>(y, 10) = cv::Vec3b(0, 255, 0);
    if (kind == 2) // a damaged bottom band
        f.rowRange(height - 40, height).setTo(cv::Scalar(0, 255, 0));
    return f;
}

} // namespace

int main() {
    using namespace leafscan_bench;
    Table table("bench_core_frames");
    const char* kinds[] = {"clean", "rows broken off early", "damaged"};
    for (const auto& [w, h, kind] :
         {std::tuple{1536, 1152, 0}, std::tuple{1536, 1152, 1}, std::tuple{1536, 1152, 2},
          std::tuple{4608, 3456, 0}, std::tuple{4608, 3456, 2}}) {
        const cv::Mat f = frame(w, h, kind);
        const FigureResult check = RunRepeated(Timed([&] { Keep(HasSolidColorBar(f, kGreen, 20)); }, 20));
        table.Note("colour-bar check, " + std::to_string(w) + " x " + std::to_string(h) + ", " + kinds[kind] +
                   ": " + Decimal(check.figure.median * 1e6, 1) + " µs");
    }
    table.Finish();
    return 0;
}
