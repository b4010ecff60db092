// Removal of coloured handwriting: ink of clear colour (blue, red, green, violet pens) is replaced by
// the paper behind it. Black or grey handwriting cannot be told from print and stays.
#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {

void Handwritten_erase(const cv::Mat& src, cv::Mat& dst, bool thorough) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    const cv::Scalar paper = detail::paper_colour(bgr);
    const double paperY = std::max(1.0, 0.114 * paper[0] + 0.587 * paper[1] + 0.299 * paper[2]);
    // Balance so the paper is neutral; then colour is what differs between the channels.
    const int wb[3] = {int(256 * paperY / std::max(1.0, paper[0])),
                       int(256 * paperY / std::max(1.0, paper[1])),
                       int(256 * paperY / std::max(1.0, paper[2]))};
    const int chromaMin = thorough ? 32 : 45;
    // The balanced level of every channel value, looked up instead of multiplied per pixel.
    int balanced[3][256];
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            balanced[c][v] = (v * wb[c]) >> 8;
    cv::Mat mask(bgr.size(), CV_8U);
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* p = bgr.ptr<uchar>(y);
            uchar* m = mask.ptr<uchar>(y);
            for (int x = 0; x < bgr.cols; ++x, p += 3) {
                const int b = balanced[0][p[0]], g = balanced[1][p[1]], rr = balanced[2][p[2]];
                const int hi = std::max({b, g, rr}), lo = std::min({b, g, rr});
                // Very dark pixels are print even when a little tinted.
                m[x] = (hi - lo >= chromaMin && hi >= 60) ? 255 : 0;
            }
        }
    });
    // Pen strokes have soft, paler edges: grow the mask over them.
    const int grow = thorough ? 5 : 3;
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(grow, grow)));
    // The paper behind: per-channel maximum filter on a reduced copy (removes ink of either kind).
    cv::Mat small;
    const double s = detail::reduce(bgr, small, 800);
    const int k = std::max(3, (std::max(small.cols, small.rows) / 60) | 1);
    cv::Mat paperField;
    cv::morphologyEx(small, paperField, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    cv::GaussianBlur(paperField, paperField, cv::Size(0, 0), k * 0.5);
    // A destination holding the source's own pixels takes the result in place: the mask and the paper
    // field are made before any pixel changes, and every written pixel comes from them alone.
    const bool inPlace = bgr.data == src.data && dst.data == src.data && dst.size() == src.size() &&
                         dst.type() == src.type() && dst.step == src.step;
    cv::Mat out = inPlace ? dst : bgr.clone();
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
            const int sy = std::min(paperField.rows - 1, int(y * s));
            const cv::Vec3b* f = paperField.ptr<cv::Vec3b>(sy);
            for (int x = 0; x < bgr.cols; ++x)
                if (m[x])
                    o[x] = f[std::min(paperField.cols - 1, int(x * s))];
        }
    });
    dst = out;
}

} // namespace mocv
