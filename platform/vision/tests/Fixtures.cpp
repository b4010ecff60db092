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
