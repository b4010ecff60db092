// The process-wide page-turn detector: motion (a hand, a moving leaf), then a still scene whose content
// differs from the page seen before.
#include <algorithm>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
namespace {

struct Tuning {
    double motion;   // mean absolute difference to the previous frame that starts a motion phase
    double still;    // below this a frame counts as still
    int stillFrames; // still frames that end a motion phase (0.4 s at 25 frames per second)
    double changed;  // difference to the reference page that makes it a new page
};

Tuning tuning_for(ScanDeviceType t) {
    // Type 2 devices give noisier frames: a little more margin on every threshold.
    if (t == SCAN_DEVICE_TYPE_2)
        return {7.0, 3.0, 10, 5.0};
    return {6.0, 2.5, 10, 4.0};
}

struct Detector {
    std::mutex mutex;
    bool armed = false;
    Tuning tune{};
    cv::Mat reference, previous;
    bool moving = false;
    int stillCount = 0;
};

Detector& detector() {
    static Detector d;
    return d;
}

cv::Mat thumb(const cv::Mat& img) {
    const cv::Mat bgr = detail::as_bgr(img, "has_detect_page_turning");
    const int factor = std::max(1, bgr.cols / 320);
    cv::Mat small, grey;
    if (factor > 1)
        cv::resize(bgr, small, cv::Size(bgr.cols / factor, bgr.rows / factor), 0, 0, cv::INTER_AREA);
    else
        small = bgr;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    // A fixed size keeps frames of any source comparable.
    cv::resize(grey, grey, cv::Size(256, std::max(16, 256 * grey.rows / std::max(1, grey.cols))), 0, 0,
               cv::INTER_AREA);
    cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0);
    return grey;
}

double mad(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    return cv::mean(d)[0];
}

// Difference that ignores a small shift of the camera or the book: the best of shifts up to 3 pixels.
double shifted_mad(const cv::Mat& a, const cv::Mat& b) {
    const int r = 3;
    const cv::Rect core(r, r, a.cols - 2 * r, a.rows - 2 * r);
    double best = 1e9;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            best = std::min(best, mad(a(core), b(core + cv::Point(dx, dy))));
    return best;
}

} // namespace

void init_page_turning(const cv::Mat& img, ScanDeviceType devType) {
    cv::Mat t = thumb(img);
    auto& d = detector();
    std::lock_guard lock(d.mutex);
    d.tune = tuning_for(devType);
    d.reference = t;
    d.previous = t;
    d.moving = false;
    d.stillCount = 0;
    d.armed = true;
}

bool has_detect_page_turning(const cv::Mat& img) {
    cv::Mat t = thumb(img);
    auto& d = detector();
    std::lock_guard lock(d.mutex);
    if (!d.armed)
        return false;
    if (t.size() != d.previous.size()) {
        // A new frame size is a new view: start over on it.
        d.reference = d.previous = t;
        d.moving = false;
        d.stillCount = 0;
        return false;
    }
    const double step = mad(t, d.previous);
    d.previous = t;
    if (!d.moving) {
        if (step > d.tune.motion) {
            d.moving = true;
            d.stillCount = 0;
        }
        return false;
    }
    d.stillCount = step < d.tune.still ? d.stillCount + 1 : 0;
    if (d.stillCount < d.tune.stillFrames)
        return false;
    d.moving = false;
    d.stillCount = 0;
    const bool turned = shifted_mad(t, d.reference) > d.tune.changed;
    // Either way the still scene is the page now on the scanner.
    d.reference = t;
    return turned;
}

} // namespace mocv
