// The process-wide page-turn detector: motion (a hand, a moving leaf), then a still scene whose content
// differs from the page seen before.
#include <algorithm>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
namespace {

// Thresholds are shares of thumbnail pixels that moved by more than `level` grey levels: a hand or a
// turning leaf changes a part of the view strongly, while noise and light flicker change everything
// a little.
struct Tuning {
    int level;       // grey-level change that counts a pixel as changed
    double motion;   // share changed since the previous frame that starts a motion phase
    double still;    // below this share a frame counts as still
    int stillFrames; // still frames that end a motion phase (0.4 s at 25 frames per second)
    double changed;  // share changed against the page seen before that makes it a new page
};

Tuning tuning_for(ScanDeviceType t) {
    // Type 2 devices give noisier frames: a little more margin on every threshold.
    if (t == SCAN_DEVICE_TYPE_2)
        return {22, 0.012, 0.003, 10, 0.015};
    return {18, 0.01, 0.002, 10, 0.01};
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
    // A fixed 256-pixel-wide grey thumbnail keeps frames of any source comparable; each thumbnail pixel
    // averages a 2 x 2 grid of samples of its block, so a frame costs a fraction of a millisecond.
    const int tw = 256, th = std::max(16, tw * bgr.rows / std::max(1, bgr.cols));
    cv::Mat t(th, tw, CV_8U);
    std::vector<int> xs(size_t(2) * tw);
    for (int x = 0; x < tw; ++x)
        for (int k = 0; k < 2; ++k)
            xs[size_t(2 * x + k)] = std::min(bgr.cols - 1, int((x + 0.25 + 0.5 * k) * bgr.cols / tw)) * 3;
    for (int y = 0; y < th; ++y) {
        const uchar* r0 = bgr.ptr<uchar>(std::min(bgr.rows - 1, int((y + 0.25) * bgr.rows / th)));
        const uchar* r1 = bgr.ptr<uchar>(std::min(bgr.rows - 1, int((y + 0.75) * bgr.rows / th)));
        uchar* o = t.ptr<uchar>(y);
        for (int x = 0; x < tw; ++x) {
            int sum = 0;
            for (const uchar* r : {r0, r1})
                for (int k = 0; k < 2; ++k) {
                    const uchar* p = r + xs[size_t(2 * x + k)];
                    sum += p[0] * 29 + p[1] * 150 + p[2] * 77;
                }
            o[x] = uchar((sum + 512) >> 10);
        }
    }
    cv::GaussianBlur(t, t, cv::Size(3, 3), 0);
    return t;
}

double changed_share(const cv::Mat& a, const cv::Mat& b, int level) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    return cv::countNonZero(d > level) / double(d.total());
}

// Change that ignores a small shift of the camera or the book: the least over shifts up to 3 pixels.
double shifted_share(const cv::Mat& a, const cv::Mat& b, int level) {
    const int r = 3;
    const cv::Rect core(r, r, a.cols - 2 * r, a.rows - 2 * r);
    double best = 1.0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            best = std::min(best, changed_share(a(core), b(core + cv::Point(dx, dy)), level));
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
    const double step = changed_share(t, d.previous, d.tune.level);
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
    const bool turned = shifted_share(t, d.reference, d.tune.level) > d.tune.changed;
    // Either way the still scene is the page now on the scanner.
    d.reference = t;
    return turned;
}

} // namespace mocv
