// Synthetic scenes with known truth for the page-vision tests.
#include "Fixtures.h"

#include <random>

#include <opencv2/imgproc.hpp>

namespace fixtures {

// The generator is drawn from in a fixed order, one draw for the line's end and then one per word,
// so an added or moved draw changes every page made from a given seed. With lines false the blank
// paper is returned before any draw. The outer tenth on each side stays blank, which spread_frame
// relies on when it reads the paper colour at pixel (0, 0).
cv::Mat text_page(int w, int h, unsigned seed, bool lines) {
    std::mt19937 rng(seed);
    cv::Mat page(h, w, CV_8UC3, cv::Scalar(232, 238, 240));
    if (!lines)
        return page;
    const int margin = w / 10;
    const int lineH = std::max(6, h / 40);
    std::uniform_int_distribution<int> wordW(lineH, lineH * 5);
    for (int y = h / 10; y + lineH < h - h / 10; y += lineH * 2) {
        int x = margin;
        // One line in five on average stops a third of the width early, so the right edge is not a
        // straight block.
        const int end = w - margin - (std::uniform_int_distribution<int>(0, 4)(rng) == 0 ? w / 3 : 0);
        while (x < end) {
            // The last word is cut to end exactly at the line's end.
            const int ww = std::min(wordW(rng), end - x);
            // Ascender-like heavier top of each word would bias orientation tests; keep words plain here.
            cv::rectangle(page, cv::Rect(x, y + lineH / 4, ww, lineH * 3 / 4), cv::Scalar(40, 40, 40),
                          cv::FILLED);
            x += ww + lineH / 2;
        }
    }
    return page;
}

// The mat is painted first and the page warped over it, so the noise touches the mat alone.
cv::Mat on_mat(const cv::Mat& page, cv::Size matSize, const mocv::PageQuad& quad, unsigned seed) {
    std::mt19937 rng(seed);
    cv::Mat mat(matSize, CV_8UC3, cv::Scalar(38, 35, 30));
    // The noise is stored in unsigned bytes, so negative draws become 0 and it can only brighten
    // the mat.
    cv::Mat noise(matSize, CV_8UC3);
    cv::randn(noise, cv::Scalar(0, 0, 0), cv::Scalar(4, 4, 4));
    mat += noise;
    // These corners must stand in the same order as the quad's, top left, bottom left, top right,
    // bottom right; going round the page instead would cross the sides.
    const std::vector<cv::Point2f> from{
        {0, 0}, {0, float(page.rows)}, {float(page.cols), 0}, {float(page.cols), float(page.rows)}};
    const std::vector<cv::Point2f> to(quad.begin(), quad.end());
    const cv::Mat H = cv::getPerspectiveTransform(from, to);
    // The transparent border leaves mat pixels outside the page as they are, which needs mat to
    // have its final size and type already.
    cv::warpPerspective(page, mat, H, matSize, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    (void)rng;
    return mat;
}

// Corner i is compared with corner i, so the same quad listed in another order gives a large
// error. One corner off by 8 pixels and three exact give 2.
double quad_error(const mocv::PageQuad& a, const mocv::PageQuad& b) {
    double s = 0;
    for (int i = 0; i < 4; ++i)
        s += cv::norm(a[i] - b[i]);
    return s / 4;
}

} // namespace fixtures

namespace fixtures {

// The masks are drawn first and the picture is coloured through them, so they match it pixel for
// pixel. The seed decides the word widths; the seal, pen and light follow from the arguments
// alone.
DocScene doc_scene(int w, int h, unsigned seed, double lightFalloff, bool withPen) {
    std::mt19937 rng(seed);
    DocScene s;
    s.text = cv::Mat::zeros(h, w, CV_8U);
    s.seal = cv::Mat::zeros(h, w, CV_8U);
    s.pen = cv::Mat::zeros(h, w, CV_8U);
    const int lineH = std::max(8, h / 45);
    std::uniform_int_distribution<int> wordW(lineH, lineH * 4);
    // Text stops above 70 % of the height, while the seal, centred at 85 % with a radius of at
    // most a tenth, stays below it.
    for (int y = h / 12; y + lineH < h * 7 / 10; y += lineH * 2) {
        for (int x = w / 10; x < w * 9 / 10;) {
            const int ww = std::min(wordW(rng), w * 9 / 10 - x);
            // Strokes rather than blocks: two vertical bars and a bar across per word.
            cv::rectangle(s.text, cv::Rect(x, y, std::max(2, lineH / 5), lineH), 255, cv::FILLED);
            cv::rectangle(s.text,
                          cv::Rect(x + ww - lineH / 5, y + lineH / 3, std::max(2, lineH / 5), lineH * 2 / 3),
                          255, cv::FILLED);
            cv::rectangle(s.text, cv::Rect(x, y + lineH / 2, ww, std::max(2, lineH / 6)), 255, cv::FILLED);
            x += ww + lineH;
        }
    }
    const cv::Point sc(w * 3 / 4, h * 85 / 100);
    const int sr = std::min(w, h) / 10;
    cv::circle(s.seal, sc, sr, 255, std::max(3, sr / 6));
    cv::line(s.seal, sc - cv::Point(sr / 2, 0), sc + cv::Point(sr / 2, 0), 255, std::max(3, sr / 6));
    if (withPen) {
        std::vector<cv::Point> pts;
        // The wave runs from 1/8 to 5/8 of the width around 30 % of the height, so it passes
        // through the text area. Where they cross, a pixel belongs to both masks but shows the pen
        // colour, which is set last.
        for (int i = 0; i <= 40; ++i)
            pts.emplace_back(w / 8 + i * w / 2 / 40, h * 3 / 10 + int(h / 20 * std::sin(i * 0.5)));
        cv::polylines(s.pen, pts, false, 255, std::max(3, w / 300), cv::LINE_8);
    }
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(200, 226, 236));
    img.setTo(cv::Scalar(45, 40, 38), s.text);
    img.setTo(cv::Scalar(40, 45, 200), s.seal);
    if (withPen)
        img.setTo(cv::Scalar(190, 80, 30), s.pen);
    // Uneven light: brighter at the top left, falling off towards the bottom right.
    cv::Mat f(h, w, CV_32F);
    // The factor is 1 at the top left and nears 1 - lightFalloff at the bottom right. With 0.35
    // the paper's blue of 200 falls to about 130 there, and to about 165 in the middle.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.at<float>(y, x) = float(1.0 - lightFalloff * (0.6 * x / w + 0.4 * y / h));
    cv::Mat img32;
    // Light and signed noise are applied in floats, so rounding and clamping to bytes happen once,
    // at the end.
    img.convertTo(img32, CV_32FC3);
    std::vector<cv::Mat> ch;
    cv::split(img32, ch);
    for (auto& c : ch)
        c = c.mul(f);
    cv::merge(ch, img32);
    cv::Mat noise(h, w, CV_32FC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(2.0));
    img32 += noise;
    img32.convertTo(s.img, CV_8UC3);
    cv::Mat any = s.text | s.seal | s.pen;
    cv::dilate(any, any, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    s.paper = ~any;
    return s;
}

// The full-range conversion spreads the circle over 256 steps of about 1.4 degrees. The seal
// colour (40, 45, 200) has a hue of 1.9 degrees, is stored as 1 and comes back as 1.4. Reds lie on
// both sides of 0, so differences must be taken around the circle; greys give 0 as well.
double hue_deg(const cv::Vec3b& bgr) {
    cv::Mat m(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2])), hsv;
    cv::cvtColor(m, hsv, cv::COLOR_BGR2HSV_FULL);
    return hsv.at<cv::Vec3b>(0, 0)[0] * 360.0 / 256.0;
}

} // namespace fixtures

namespace fixtures {

cv::Mat latin_page(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    cv::Mat page(h, w, CV_8UC3, cv::Scalar(228, 236, 240));
    const int xh = std::max(4, h / 110); // x-height
    // Three x-heights keep lines apart: with xh 10 a descender ends 16 below y and the next line's
    // ascender starts at 23.
    const int lineStep = xh * 3;
    const int left = w / 9, right = w - w / 9;
    std::uniform_real_distribution<double> u(0, 1);
    int y = h / 10;
    int lineInPara = 0;
    while (y + 3 * xh < h - h / 10) {
        // A paragraph has at least five lines, and the random draw is made only from the fifth on.
        const bool lastOfPara = lineInPara >= 4 && u(rng) < 0.25;
        int x = left + (lineInPara == 0 ? 3 * xh : 0);
        const int end =
            lastOfPara ? left + int((right - left) * (0.2 + 0.5 * u(rng))) : right - int(u(rng) * 4 * xh);
        while (x < end) {
            const int letters = 2 + int(u(rng) * 7);
            for (int l = 0; l < letters && x < end; ++l) {
                const int lw = std::max(2, int(xh * (0.6 + 0.4 * u(rng))));
                int top = y, bottom = y + xh;
                // Three letters in ten rise and one in ten drops, and this imbalance is what
                // distinguishes the page from itself upside down.
                const double r = u(rng);
                if (r < 0.3)
                    top -= xh * 7 / 10; // ascender or capital
                else if (r < 0.4)
                    bottom += xh * 6 / 10; // descender
                const int stem = std::max(1, lw / 3);
                cv::rectangle(page, cv::Rect(x, top, stem, bottom - top), cv::Scalar(35, 35, 35), cv::FILLED);
                cv::rectangle(page, cv::Rect(x, y, lw, std::max(1, xh / 4)), cv::Scalar(35, 35, 35),
                              cv::FILLED);
                cv::rectangle(page, cv::Rect(x + lw - stem, y, stem, xh), cv::Scalar(35, 35, 35), cv::FILLED);
                x += lw + std::max(1, xh / 3);
            }
            x += xh;
        }
        y += lineStep;
        lineInPara = lastOfPara ? 0 : lineInPara + 1;
        if (lastOfPara)
            y += xh;
    }
    return page;
}

// The size is kept, so turned corners are cut off. The fill must equal latin_page's paper colour,
// or the corners show as wedges.
cv::Mat rotated(const cv::Mat& page, double deg) {
    const cv::Point2f c((page.cols - 1) * 0.5f, (page.rows - 1) * 0.5f);
    cv::Mat out;
    cv::warpAffine(page, out, cv::getRotationMatrix2D(c, deg, 1.0), page.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(228, 236, 240));
    return out;
}

cv::Mat turn_cw(const cv::Mat& m, int k) {
    // The copy keeps the caller's picture untouched, also when k is 0.
    cv::Mat out = m.clone();
    for (int i = 0; i < k; ++i)
        cv::rotate(out, out, cv::ROTATE_90_CLOCKWISE);
    return out;
}

cv::Mat spread_frame(cv::Size frame, float topX, float bottomX, unsigned seed) {
    cv::Mat f(frame, CV_8UC3, cv::Scalar(35, 32, 30));
    const int top = frame.height / 10, bottom = frame.height - frame.height / 10;
    const cv::Mat text = text_page(frame.width, frame.height, seed);
    const cv::Vec3b paper = text.at<cv::Vec3b>(0, 0);
    const float W = float(frame.width);
    for (int y = top; y < bottom; ++y) {
        const float t = float(y - top) / float(bottom - top);
        // The fold is interpolated row by row, so differing topX and bottomX give a slanted
        // gutter.
        const float cx = topX + (bottomX - topX) * t;
        const int l = frame.width / 12, r = frame.width - frame.width / 12;
        for (int x = l; x < r; ++x) {
            // Inner margins beside the fold, a soft shadow on the left page curving into it and a
            // narrow one where the right page rises from it.
            const float dx = float(x) - cx;
            // Text is blanked from 6 % of the width left of the fold to 4 % right of it, since the
            // lines of text_page run across the whole frame.
            const bool margin = dx > -0.06f * W && dx < 0.04f * W;
            // In a frame 1000 wide the shade is about 0.55 just left of the fold and 0.83 at 20
            // pixels from it; on the right it is 0.65 at the fold and already 0.87 at 5 pixels. It
            // never exceeds 1, so the byte casts cannot overflow.
            const float shade = dx < 0 ? 1.f - 0.45f * std::exp(dx / (0.02f * W))
                                       : 1.f - 0.35f * std::exp(-dx / (0.005f * W));
            const cv::Vec3b p = margin ? paper : text.at<cv::Vec3b>(y, x);
            f.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(p[0] * shade), uchar(p[1] * shade), uchar(p[2] * shade));
        }
    }
    return f;
}

} // namespace fixtures
