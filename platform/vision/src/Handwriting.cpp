// Removal of coloured handwriting: ink of clear colour (blue, red, green, violet pens) is replaced by
// the paper behind it. Black or grey handwriting cannot be told from print and stays.
#include <algorithm>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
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
            int x = 0;
#if CV_SIMD128
            // 16 pixels at a time, the same levels as the tables: v * wb / 256 is the high half of
            // (v * 256) * wb, and both factors fit 16 bits (wb <= 255 * 256).
            const cv::v_uint16x8 wb0 = cv::v_setall_u16(static_cast<ushort>(wb[0]));
            const cv::v_uint16x8 wb1 = cv::v_setall_u16(static_cast<ushort>(wb[1]));
            const cv::v_uint16x8 wb2 = cv::v_setall_u16(static_cast<ushort>(wb[2]));
            const cv::v_uint16x8 minChroma = cv::v_setall_u16(static_cast<ushort>(chromaMin));
            const cv::v_uint16x8 minLevel = cv::v_setall_u16(60);
            for (; x + 16 <= bgr.cols; x += 16, p += 48) {
                cv::v_uint8x16 b8, g8, r8;
                cv::v_load_deinterleave(p, b8, g8, r8);
                cv::v_uint16x8 b[2], g[2], rr[2], ink[2];
                cv::v_expand(b8, b[0], b[1]);
                cv::v_expand(g8, g[0], g[1]);
                cv::v_expand(r8, rr[0], rr[1]);
                for (int h = 0; h < 2; ++h) {
                    const cv::v_uint16x8 vb = cv::v_mul_hi(cv::v_shl<8>(b[h]), wb0);
                    const cv::v_uint16x8 vg = cv::v_mul_hi(cv::v_shl<8>(g[h]), wb1);
                    const cv::v_uint16x8 vr = cv::v_mul_hi(cv::v_shl<8>(rr[h]), wb2);
                    const cv::v_uint16x8 hi = cv::v_max(vb, cv::v_max(vg, vr));
                    const cv::v_uint16x8 lo = cv::v_min(vb, cv::v_min(vg, vr));
                    ink[h] = (hi - lo >= minChroma) & (hi >= minLevel);
                }
                cv::v_store(m + x, cv::v_pack(ink[0], ink[1]));
            }
#endif
            for (; x < bgr.cols; ++x, p += 3) {
                const int b = balanced[0][p[0]], g = balanced[1][p[1]], rr = balanced[2][p[2]];
                const int hi = std::max({b, g, rr}), lo = std::min({b, g, rr});
                // Very dark pixels are print even when a little tinted.
                m[x] = (hi - lo >= chromaMin && hi >= 60) ? 255 : 0;
            }
        }
    });
    // A page without coloured ink keeps every pixel: the paper field behind the ink is not needed.
    const bool inPlace = bgr.data == src.data && dst.data == src.data && dst.size() == src.size() &&
                         dst.type() == src.type() && dst.step == src.step;
    if (cv::countNonZero(mask) == 0) {
        dst = inPlace ? dst : bgr.clone();
        return;
    }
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
    cv::Mat out = inPlace ? dst : bgr.clone();
    // The paper field's column of every page column, worked out once for all rows.
    std::vector<int> fieldColumn(static_cast<size_t>(bgr.cols));
    for (int x = 0; x < bgr.cols; ++x)
        fieldColumn[static_cast<size_t>(x)] = std::min(paperField.cols - 1, int(x * s));
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
            const int sy = std::min(paperField.rows - 1, int(y * s));
            const cv::Vec3b* f = paperField.ptr<cv::Vec3b>(sy);
            int x = 0;
            while (x < bgr.cols) {
#if CV_SIMD128
                // Most of a page is no ink: runs of 16 unmasked pixels are passed over at once.
                if (x + 16 <= bgr.cols && !cv::v_check_any(cv::v_reinterpret_as_s8(cv::v_load(m + x)))) {
                    x += 16;
                    continue;
                }
#endif
                const int end = std::min(bgr.cols, x + 16);
                for (; x < end; ++x)
                    if (m[x])
                        o[x] = f[fieldColumn[static_cast<size_t>(x)]];
            }
        }
    });
    dst = out;
}

} // namespace mocv
