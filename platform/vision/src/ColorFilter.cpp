// The colour filters. Each estimates the paper's brightness field on a reduced copy, then makes one pass
// over the full picture that divides by the field and applies the filter's tone curve.
#include <algorithm>
#include <array>
#include <cmath>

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

Background estimate_background(const cv::Mat& bgr, int smoothLevel) {
    Background b;
    const int longSide = std::max(bgr.cols, bgr.rows);
    const int factor = std::max(1, longSide / 512);
    cv::Mat small;
    if (factor > 1)
        cv::resize(bgr, small, cv::Size(bgr.cols / factor, bgr.rows / factor), 0, 0, cv::INTER_AREA);
    else
        small = bgr;
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    const cv::Scalar pc = detail::paper_colour(small);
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
    // convolution, so a figure is not bleached to white.
    cv::Mat valid = f > 0.55f * b.paperY;
    cv::Mat vf;
    valid.convertTo(vf, CV_32F, 1.0 / 255);
    const double sigma = k * (0.6 + 0.2 * std::clamp(smoothLevel, 1, 5));
    cv::Mat num, den;
    cv::GaussianBlur(f.mul(vf), num, cv::Size(0, 0), sigma * 3);
    cv::GaussianBlur(vf, den, cv::Size(0, 0), sigma * 3);
    cv::Mat filled = num / cv::max(den, 1e-3);
    filled.setTo(b.paperY, den < 1e-3);
    f.copyTo(filled, valid);
    cv::GaussianBlur(filled, b.field, cv::Size(0, 0), sigma * 0.5);
    cv::max(b.field, 8.0f, b.field);
    return b;
}

// Runs fn(row of src, row of dst, per-pixel gain to bring paper to 255, width) on every row, in
// parallel. The gain row is interpolated bilinearly from the reduced field.
template <typename Fn>
void for_rows(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool parallel, Fn fn) {
    const int W = src.cols, H = src.rows;
    const cv::Mat& f = bg.field;
    const int sw = f.cols, sh = f.rows;
    std::vector<int> x0(W);
    std::vector<float> wx(W);
    for (int x = 0; x < W; ++x) {
        const float sx = std::clamp((x + 0.5f) * sw / W - 0.5f, 0.f, float(sw - 1));
        x0[x] = std::min(int(sx), std::max(0, sw - 2));
        wx[x] = sw > 1 ? sx - x0[x] : 0.f;
    }
    auto body = [&](const cv::Range& r) {
        std::vector<float> frow(sw + 1), gain(W);
        for (int y = r.start; y < r.end; ++y) {
            const float sy = std::clamp((y + 0.5f) * sh / H - 0.5f, 0.f, float(sh - 1));
            const int y0 = std::min(int(sy), std::max(0, sh - 2));
            const int y1 = std::min(y0 + 1, sh - 1);
            const float wy = sy - y0;
            const float* a = f.ptr<float>(y0);
            const float* b = f.ptr<float>(y1);
            for (int i = 0; i < sw; ++i)
                frow[i] = a[i] + (b[i] - a[i]) * wy;
            frow[sw] = frow[sw - 1];
            for (int x = 0; x < W; ++x) {
                const float v = frow[x0[x]] + (frow[x0[x] + 1] - frow[x0[x]]) * wx[x];
                gain[x] = 255.f / v;
            }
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

inline int clamp255(float v) {
    return v >= 255.f ? 255 : int(v);
}

// Luminance with the weights of cvtColor, in fixed point.
inline int luma(const uchar* p) {
    return (p[0] * 1868 + p[1] * 9617 + p[2] * 4899 + 8192) >> 14;
}

void colour_curve(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, cv::Vec3f wb,
                  const Lut& lut) {
    dst.create(src.size(), CV_8UC3);
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const float* g, int W) {
        for (int x = 0; x < W; ++x, s += 3, d += 3) {
            d[0] = lut[clamp255(s[0] * g[x] * wb[0])];
            d[1] = lut[clamp255(s[1] * g[x] * wb[1])];
            d[2] = lut[clamp255(s[2] * g[x] * wb[2])];
        }
    });
}

void grey_curve(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, const Lut& lut) {
    dst.create(src.size(), CV_8UC1);
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const float* g, int W) {
        for (int x = 0; x < W; ++x, s += 3)
            d[x] = lut[clamp255(luma(s) * g[x])];
    });
}

// Seal filters: red and vermilion ink keeps its colour (scaled with the paper's light, so its hue
// stays), everything else follows the whitening curve; in between the two blend by redness.
void seal(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, cv::Vec3f wb, int level,
          bool keepColour) {
    dst.create(src.size(), CV_8UC3);
    const Lut white = tone(10.f, 250.f - 6.f * level, 1.1f);
    const float t0 = 18.f, t1 = 42.f;
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const float* g, int W) {
        for (int x = 0; x < W; ++x, s += 3, d += 3) {
            const float b = s[0] * g[x] * wb[0], gg = s[1] * g[x] * wb[1], r = s[2] * g[x] * wb[2];
            const float redness = r - std::max(b, gg);
            const float w = std::clamp((redness - t0) / (t1 - t0), 0.f, 1.f);
            int ob, og, orr;
            if (keepColour) {
                ob = white[clamp255(b)];
                og = white[clamp255(gg)];
                orr = white[clamp255(r)];
            } else {
                ob = og = orr = white[clamp255(0.114f * b + 0.587f * gg + 0.299f * r)];
            }
            if (w > 0.f) {
                // Seal ink: keep the ratio of the channels, only lift towards full red.
                const float m = std::max(r, 1.f);
                const float lift = std::min(255.f / m, 1.15f);
                ob = int(ob + (clamp255(b * lift) - ob) * w);
                og = int(og + (clamp255(gg * lift) - og) * w);
                orr = int(orr + (clamp255(r * lift) - orr) * w);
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
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const float* g, int W) {
        for (int x = 0; x < W; ++x, s += 3, d += 3) {
            const int v = clamp255(luma(s) * g[x]);
            d[0] = lut[0][v];
            d[1] = lut[1][v];
            d[2] = lut[2][v];
        }
    });
}

void binarise(const cv::Mat& src, cv::Mat& dst, const Background& bg, bool par, int threshold) {
    dst.create(src.size(), CV_8UC1);
    const int thr = std::clamp(threshold, 1, 254);
    for_rows(src, dst, bg, par, [&](const uchar* s, uchar* d, const float* g, int W) {
        for (int x = 0; x < W; ++x, s += 3)
            d[x] = luma(s) * g[x] < thr ? 0 : 255;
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
    cv::Mat out;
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
    dst = out;
}

} // namespace mocv
