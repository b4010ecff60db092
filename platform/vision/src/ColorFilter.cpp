// The colour filters. Each estimates the paper's brightness field on a reduced copy, then makes one pass
// over the full picture that divides by the field and applies the filter's tone curve.
#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
namespace {

// Strength levels arrive as the pipe sends them; outside 1..5 they are clamped, 0 means the default 3.
int level_of(const _ColorFilterParams& p, const char* name) {
    int l = p.nLevel != 0 ? p.nLevel : cfg::get_int(name, 3);
    if (l == 0)
        l = 3;
    return std::clamp(l, 1, 5);
}

// Paper brightness at reduced size (float, > 0), and the paper colour.
struct Background {
    cv::Mat field; // CV_32F
    cv::Vec3f paper;
    float paperY = 255;
};

// Block means of the luminance, reading every fourth row of each block: the paper's light varies
// slowly, so a quarter of the rows give the same field at a fraction of the memory traffic.
cv::Mat block_luma(const cv::Mat& bgr, int factor) {
    const int sw = std::max(1, bgr.cols / factor), sh = std::max(1, bgr.rows / factor);
    cv::Mat out(sh, sw, CV_8U);
    cv::Mat_<int> acc(1, sw);
    for (int by = 0; by < sh; ++by) {
        acc = 0;
        int rows = 0;
        for (int y = by * factor; y < std::min(bgr.rows, (by + 1) * factor); y += 4, ++rows) {
            const uchar* p = bgr.ptr<uchar>(y);
            int* a = acc.ptr<int>(0);
            for (int bx = 0; bx < sw; ++bx) {
                int s = 0;
                const uchar* q = p + bx * factor * 3;
                for (int i = 0; i < factor; ++i, q += 3)
                    s += q[0] * 1868 + q[1] * 9617 + q[2] * 4899;
                a[bx] += s >> 8;
            }
        }
        const int div = std::max(1, rows * factor) * 64;
        uchar* o = out.ptr<uchar>(by);
        for (int bx = 0; bx < sw; ++bx)
            o[bx] = cv::saturate_cast<uchar>((acc(0, bx) + div / 2) / div);
    }
    return out;
}

Background estimate_background(const cv::Mat& bgr, int smoothLevel) {
    Background b;
    const int longSide = std::max(bgr.cols, bgr.rows);
    const int factor = std::max(1, longSide / 512);
    cv::Mat grey = block_luma(bgr, factor);
    cv::Mat smallBgr;
    detail::reduce(bgr, smallBgr, 128);
    const cv::Scalar pc = detail::paper_colour(smallBgr);
    b.paper =
        cv::Vec3f(float(std::max(1.0, pc[0])), float(std::max(1.0, pc[1])), float(std::max(1.0, pc[2])));
    b.paperY = float(std::max(1.0, 0.114 * pc[0] + 0.587 * pc[1] + 0.299 * pc[2]));
    // A grey closing wider than any text line removes the ink and leaves the paper's light.
    const int k = std::max(3, (std::max(grey.cols, grey.rows) / 45) | 1);
    cv::Mat closed;
    cv::morphologyEx(grey, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    cv::Mat f;
    closed.convertTo(f, CV_32F);
    // Large dark areas (figures, mat) are not paper: fill them from the paper around by normalised
    // convolution on a coarser grid, so a figure is not bleached to white.
    cv::Mat valid = f > 0.55f * b.paperY;
    if (cv::countNonZero(valid) < int(valid.total())) {
        const int cf = std::max(1, k / 2);
        cv::Mat vf, cf32, cv32;
        valid.convertTo(vf, CV_32F, 1.0 / 255);
        const cv::Size cs(std::max(1, f.cols / cf), std::max(1, f.rows / cf));
        cv::resize(f.mul(vf), cf32, cs, 0, 0, cv::INTER_AREA);
        cv::resize(vf, cv32, cs, 0, 0, cv::INTER_AREA);
        const double sigma = 3.0 * k * (0.6 + 0.2 * std::clamp(smoothLevel, 1, 5)) / cf;
        cv::GaussianBlur(cf32, cf32, cv::Size(0, 0), sigma);
        cv::GaussianBlur(cv32, cv32, cv::Size(0, 0), sigma);
        cv::Mat coarse = cf32 / cv::max(cv32, 1e-3);
        coarse.setTo(b.paperY, cv32 < 1e-3);
        cv::Mat filled;
        cv::resize(coarse, filled, f.size(), 0, 0, cv::INTER_LINEAR);
        f.copyTo(filled, valid);
        f = filled;
    }
    cv::GaussianBlur(f, b.field, cv::Size(0, 0), k * 0.35);
    cv::max(b.field, 8.0f, b.field);
    return b;
}

// Runs fn(row of src, row of dst, gain row, width) on every row, in parallel. The gain (8.8 fixed
// point) brings the paper to 255 and is interpolated bilinearly from the reduced field.
template <typename Fn>
void for_rows(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool parallel, Fn fn) {
    const int W = src.cols, H = src.rows;
    cv::Mat gainField(bg.field.size(), CV_32F);
    cv::divide(255.f * 256.f, bg.field, gainField);
    const cv::Mat& f = gainField;
    const int sw = f.cols, sh = f.rows;
    // Along x the gain is linear between field cells: fill each cell's span with a running sum.
    std::vector<float> cx(sw);
    for (int i = 0; i < sw; ++i)
        cx[i] = (i + 0.5f) * W / sw - 0.5f;
    auto body = [&](const cv::Range& r) {
        std::vector<float> frow(sw);
        std::vector<uint16_t> gain(W);
        for (int y = r.start; y < r.end; ++y) {
            // The field is smooth over tens of pixels: one gain row serves four picture rows.
            if (y != r.start && (y & 3) != 0) {
                fn(src.ptr<uchar>(y), dst.ptr<uchar>(y), gain.data(), W);
                continue;
            }
            const float sy = std::clamp((y + 0.5f) * sh / H - 0.5f, 0.f, float(sh - 1));
            const int y0 = std::min(int(sy), std::max(0, sh - 2));
            const int y1 = std::min(y0 + 1, sh - 1);
            const float wy = sy - y0;
            const float* a = f.ptr<float>(y0);
            const float* b = f.ptr<float>(y1);
            for (int i = 0; i < sw; ++i)
                frow[i] = std::min(65535.f, a[i] + (b[i] - a[i]) * wy);
            int x = 0;
            for (; x < W && x <= cx[0]; ++x)
                gain[x] = uint16_t(frow[0]);
            for (int i = 0; i + 1 < sw; ++i) {
                const float step = (frow[i + 1] - frow[i]) / (cx[i + 1] - cx[i]);
                float v = frow[i] + (x - cx[i]) * step;
                const int end = std::min(W, int(std::floor(cx[i + 1])) + 1);
                for (; x < end; ++x, v += step)
                    gain[x] = uint16_t(v);
            }
            for (; x < W; ++x)
                gain[x] = uint16_t(frow[sw - 1]);
            fn(src.ptr<uchar>(y), dst.ptr<uchar>(y), gain.data(), W);
        }
    };
    if (parallel)
        cv::parallel_for_(cv::Range(0, H), body, std::max(1, H / 64));
    else
        body(cv::Range(0, H));
}

using Lut = std::array<uchar, 256>;

// Tone curve on a value normalised to paper = 255: black point, white point, gamma.
Lut tone(float black, float white, float gamma) {
    Lut l{};
    for (int v = 0; v < 256; ++v) {
        const float t = std::clamp((v - black) / std::max(1.f, white - black), 0.f, 1.f);
        l[v] = cv::saturate_cast<uchar>(255.f * std::pow(t, gamma));
    }
    return l;
}

inline uint32_t sat255(uint32_t v) {
    return v > 255 ? 255 : v;
}

// Luminance with 8-bit weights (the weights of cvtColor, rounded).
inline uint32_t luma(const uchar* p) {
    return (p[0] * 29u + p[1] * 150u + p[2] * 77u + 128u) >> 8;
}

// out[x] = min(255, luma(x) * gain[x] / 256).
void norm_luma_row(const uchar* s, const uint16_t* g, int W, uchar* out) {
    int x = 0;
#if CV_SIMD128
    const cv::v_uint16x8 wb = cv::v_setall_u16(29), wg = cv::v_setall_u16(150), wr = cv::v_setall_u16(77),
                         half = cv::v_setall_u16(128);
    for (; x + 16 <= W; x += 16) {
        cv::v_uint8x16 b, gg, r;
        cv::v_load_deinterleave(s + 3 * x, b, gg, r);
        cv::v_uint16x8 b0, b1, g0, g1, r0, r1;
        cv::v_expand(b, b0, b1);
        cv::v_expand(gg, g0, g1);
        cv::v_expand(r, r0, r1);
        cv::v_uint16x8 y0 = cv::v_shr<8>(b0 * wb + g0 * wg + r0 * wr + half);
        cv::v_uint16x8 y1 = cv::v_shr<8>(b1 * wb + g1 * wg + r1 * wr + half);
        y0 = cv::v_mul_hi(cv::v_shl<8>(y0), cv::v_load(g + x));
        y1 = cv::v_mul_hi(cv::v_shl<8>(y1), cv::v_load(g + x + 8));
        cv::v_store(out + x, cv::v_pack(y0, y1));
    }
#endif
    for (; x < W; ++x)
        out[x] = uchar(sat255((luma(s + 3 * x) * g[x]) >> 8));
}

// out[3x + c] = min(255, s[3x + c] * gain[x] / 256).
void norm_bgr_row(const uchar* s, const uint16_t* g, int W, uchar* out) {
    int x = 0;
#if CV_SIMD128
    for (; x + 16 <= W; x += 16) {
        cv::v_uint8x16 c[3];
        cv::v_load_deinterleave(s + 3 * x, c[0], c[1], c[2]);
        const cv::v_uint16x8 g0 = cv::v_load(g + x), g1 = cv::v_load(g + x + 8);
        for (auto& ch : c) {
            cv::v_uint16x8 lo, hi;
            cv::v_expand(ch, lo, hi);
            ch = cv::v_pack(cv::v_mul_hi(cv::v_shl<8>(lo), g0), cv::v_mul_hi(cv::v_shl<8>(hi), g1));
        }
        cv::v_store_interleave(out + 3 * x, c[0], c[1], c[2]);
    }
#endif
    for (; x < W; ++x)
        for (int k = 0; k < 3; ++k)
            out[3 * x + k] = uchar(sat255((s[3 * x + k] * g[x]) >> 8));
}

// Per-channel curves that fold in the white balance: lut_c[v] = curve(min(255, v * wb_c)).
std::array<Lut, 3> balanced(const Lut& curve, cv::Vec3f wb) {
    std::array<Lut, 3> l{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            l[c][v] = curve[std::min(255, int(std::lround(v * wb[c])))];
    return l;
}

void colour_curve(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, cv::Vec3f wb,
                  const Lut& lut) {
    dst.create(src.size(), CV_8UC3);
    const std::array<Lut, 3> l = balanced(lut, wb);
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const uint16_t* g, int W) {
        norm_bgr_row(s, g, W, d);
        const uchar *l0 = l[0].data(), *l1 = l[1].data(), *l2 = l[2].data();
        for (int x = 0; x < W; ++x, d += 3) {
            d[0] = l0[d[0]];
            d[1] = l1[d[1]];
            d[2] = l2[d[2]];
        }
    });
}

void grey_curve(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, const Lut& lut) {
    dst.create(src.size(), CV_8UC1);
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const uint16_t* g, int W) {
        norm_luma_row(s, g, W, d);
        const uchar* l = lut.data();
        for (int x = 0; x < W; ++x)
            d[x] = l[d[x]];
    });
}

// Seal filters: red and vermilion ink keeps its colour (scaled with the paper's light, so its hue
// stays), everything else follows the whitening curve; in between the two blend by redness.
void seal(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, cv::Vec3f wb, int level,
          bool keepColour) {
    dst.create(src.size(), CV_8UC3);
    const Lut white = tone(10.f, 250.f - 6.f * level, 1.1f);
    std::array<Lut, 3> wbl{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            wbl[c][v] = uchar(std::min(255, int(std::lround(v * wb[c]))));
    // Blend weight (of 256) by redness, r - max(g, b) of the balanced pixel: 0 up to 18, all from 42.
    std::array<int, 256> weight{};
    for (int v = 0; v < 256; ++v)
        weight[v] = std::clamp((v - 18) * 256 / 24, 0, 256);
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const uint16_t* g, int W) {
        norm_bgr_row(s, g, W, d);
        for (int x = 0; x < W; ++x, d += 3) {
            const int b = wbl[0][d[0]], gg = wbl[1][d[1]], r = wbl[2][d[2]];
            int ob, og, orr;
            if (keepColour) {
                ob = white[b];
                og = white[gg];
                orr = white[r];
            } else {
                ob = og = orr = white[(b * 29 + gg * 150 + r * 77 + 128) >> 8];
            }
            const int redness = r - std::max(b, gg);
            if (redness > 18) {
                const int w = weight[redness];
                // Seal ink keeps the ratio of its channels; it is only lifted a little towards full red.
                const int lift = std::min(294, r > 0 ? 255 * 256 / r : 294); // at most x1.15
                const int lb = std::min(255, (b * lift) >> 8), lg = std::min(255, (gg * lift) >> 8),
                          lr = std::min(255, (r * lift) >> 8);
                ob += ((lb - ob) * w) >> 8;
                og += ((lg - og) * w) >> 8;
                orr += ((lr - orr) * w) >> 8;
            }
            d[0] = uchar(ob);
            d[1] = uchar(og);
            d[2] = uchar(orr);
        }
    });
}

void ancient(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par) {
    dst.create(src.size(), CV_8UC3);
    // Keep one even paper tone (stains and light fall-off go with the field), stretch the ink.
    std::array<Lut, 3> lut{};
    const Lut shape = tone(35.f, 235.f, 1.35f);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            lut[c][v] =
                uchar(std::lround(shape[v] * std::min(255.f, bg.paper[c] * 235.f / bg.paperY) / 255.f));
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const uint16_t* g, int W) {
        // The luminance row goes into the last third of the output row, which is written last.
        uchar* yrow = d + 2 * W;
        norm_luma_row(s, g, W, yrow);
        for (int x = 0; x < W; ++x) {
            const uchar v = yrow[x];
            d[3 * x] = lut[0][v];
            d[3 * x + 1] = lut[1][v];
            d[3 * x + 2] = lut[2][v];
        }
    });
}

void binarise(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, int threshold) {
    dst.create(src.size(), CV_8UC1);
    const uchar thr = uchar(std::clamp(threshold, 1, 254));
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const uint16_t* g, int W) {
        norm_luma_row(s, g, W, d);
        for (int x = 0; x < W; ++x)
            d[x] = d[x] < thr ? 0 : 255;
    });
}

// Otsu's threshold of the normalised reduced picture (second black-and-white method).
int otsu_threshold(const cv::Mat& bgr, const Background& bg) {
    cv::Mat small;
    detail::reduce(bgr, small, 1024);
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    cv::Mat f;
    cv::resize(bg.field, f, grey.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat g32, n;
    grey.convertTo(g32, CV_32F, 255.0);
    cv::divide(g32, f, n);
    cv::Mat n8;
    n.convertTo(n8, CV_8U);
    cv::Mat dummy;
    const double t = cv::threshold(n8, dummy, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return int(std::clamp(t, 110.0, 215.0));
}

} // namespace

void color_filter(const cv::Mat& src, cv::Mat& dst, const _ColorFilterParams& params) {
    const cv::Mat bgr = detail::as_bgr(src, __func__);
    const bool par = params.bParallel != 0;
    const int type = params.nFilterType;
    switch (type) {
    case MOCV_FILTER_COPY:
    case MOCV_FILTER_COPY15:
    case MOCV_FILTER_COPY16:
    case MOCV_FILTER_COPY17:
        dst = bgr.clone();
        return;
    case MOCV_FILTER_COLOR:
    case MOCV_FILTER_GREY:
    case MOCV_FILTER_BW:
    case MOCV_FILTER_SEAL:
    case MOCV_FILTER_SEAL2:
    case MOCV_FILTER_SHADING:
    case MOCV_FILTER_ANCIENT:
    case MOCV_FILTER_AUTO_WHITE:
    case MOCV_FILTER_BW2:
        break;
    default:
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "unknown colour filter type " + std::to_string(type));
    }
    const Background bg = estimate_background(bgr, params.nSmoothLevel);
    // White balance that makes the paper neutral.
    const cv::Vec3f wb(bg.paperY / bg.paper[0], bg.paperY / bg.paper[1], bg.paperY / bg.paper[2]);
    // Write straight into the caller's picture (no new allocation) unless it is the source itself.
    cv::Mat fresh;
    cv::Mat& out = dst.data == bgr.data ? fresh : dst;
    switch (type) {
    case MOCV_FILTER_COLOR:
        // Mild: paper towards white, colours and their cast kept, a little more ink contrast.
        colour_curve(bgr, out, bg, par, cv::Vec3f(1, 1, 1), tone(12.f, 247.f, 1.05f));
        break;
    case MOCV_FILTER_SHADING: {
        const int level = level_of(params, "_credential_model_level_i_");
        colour_curve(bgr, out, bg, par, wb, tone(4.f * level, 246.f - 5.f * level, 1.0f));
        break;
    }
    case MOCV_FILTER_SEAL:
    case MOCV_FILTER_SEAL2:
        seal(bgr, out, bg, par, wb, level_of(params, "_seal_mode_level_i_"), type == MOCV_FILTER_SEAL2);
        break;
    case MOCV_FILTER_GREY:
        grey_curve(bgr, out, bg, par, tone(6.f, 248.f, 1.0f));
        break;
    case MOCV_FILTER_BW: {
        // Level 1 keeps only strong ink, 5 also faint strokes.
        const int level = level_of(params, "_bw_mode_level_i_");
        binarise(bgr, out, bg, par, 176 + 14 * (level - 3));
        break;
    }
    case MOCV_FILTER_BW2: {
        const int level = level_of(params, "_bw_mode_level_i_");
        binarise(bgr, out, bg, par, otsu_threshold(bgr, bg) + 8 * (level - 3));
        break;
    }
    case MOCV_FILTER_ANCIENT:
        ancient(bgr, out, bg, par);
        break;
    case MOCV_FILTER_AUTO_WHITE:
        colour_curve(bgr, out, bg, par, wb, tone(8.f, 238.f, 1.0f));
        break;
    default:
        break;
    }
    if (&out != &dst)
        dst = out;
}

} // namespace mocv
