// Synthetic scenes with known truth for the page-vision tests.
#include "Fixtures.h"

#include <random>

#include <opencv2/imgproc.hpp>

namespace fixtures {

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
        const int end = w - margin - (std::uniform_int_distribution<int>(0, 4)(rng) == 0 ? w / 3 : 0);
        while (x < end) {
            const int ww = std::min(wordW(rng), end - x);
            // Ascender-like heavier top of each word would bias orientation tests; keep words plain here.
            cv::rectangle(page, cv::Rect(x, y + lineH / 4, ww, lineH * 3 / 4), cv::Scalar(40, 40, 40),
                          cv::FILLED);
            x += ww + lineH / 2;
        }
    }
    return page;
}

cv::Mat on_mat(const cv::Mat& page, cv::Size matSize, const mocv::PageQuad& quad, unsigned seed) {
    std::mt19937 rng(seed);
    cv::Mat mat(matSize, CV_8UC3, cv::Scalar(38, 35, 30));
    cv::Mat noise(matSize, CV_8UC3);
    cv::randn(noise, cv::Scalar(0, 0, 0), cv::Scalar(4, 4, 4));
    mat += noise;
    const std::vector<cv::Point2f> from{
        {0, 0}, {0, float(page.rows)}, {float(page.cols), 0}, {float(page.cols), float(page.rows)}};
    const std::vector<cv::Point2f> to(quad.begin(), quad.end());
    const cv::Mat H = cv::getPerspectiveTransform(from, to);
    cv::warpPerspective(page, mat, H, matSize, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    (void)rng;
    return mat;
}

double quad_error(const mocv::PageQuad& a, const mocv::PageQuad& b) {
    double s = 0;
    for (int i = 0; i < 4; ++i)
        s += cv::norm(a[i] - b[i]);
    return s / 4;
}

} // namespace fixtures

namespace fixtures {

DocScene doc_scene(int w, int h, unsigned seed, double lightFalloff, bool withPen) {
    std::mt19937 rng(seed);
    DocScene s;
    s.text = cv::Mat::zeros(h, w, CV_8U);
    s.seal = cv::Mat::zeros(h, w, CV_8U);
    s.pen = cv::Mat::zeros(h, w, CV_8U);
    const int lineH = std::max(8, h / 45);
    std::uniform_int_distribution<int> wordW(lineH, lineH * 4);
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
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.at<float>(y, x) = float(1.0 - lightFalloff * (0.6 * x / w + 0.4 * y / h));
    cv::Mat img32;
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

double hue_deg(const cv::Vec3b& bgr) {
    cv::Mat m(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2])), hsv;
    cv::cvtColor(m, hsv, cv::COLOR_BGR2HSV_FULL);
    return hsv.at<cv::Vec3b>(0, 0)[0] * 360.0 / 256.0;
}

} // namespace fixtures
