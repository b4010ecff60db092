// Temporary folders and synthetic pictures for Pagecraft's tests.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fstream>
#include <locale>
#include <random>

namespace pagecraft::test {

// Supplies what the tests need around the code under test: a folder of their own, raw file access,
// drawn pictures, and a number for how far two pictures differ. The pictures are computed from
// width and height alone, so the same size gives the same pixels in every run. The constructor
// takes a folder only when create_directory reports that it made it, so an existing folder is not
// adopted and the next name is tried. After 100 failed tries it throws.
TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        auto candidate = base / ("pagecraft-test-" + std::to_string(rd()) + "-" + std::to_string(i));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// The error_code overload reports a failed delete through ec, which is dropped, so clean-up does
// not throw out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// A directory iterator has no fixed order, so the names are sorted before a test compares them.
// Subfolders are listed but not entered.
std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty vector, the same as an empty file. The stream buffer
// iterators keep whitespace bytes, which formatted reading would skip.
std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first channel grows from left to right, the second from top to bottom, and the third wraps
// along the diagonal: x + y = 37 gives 259, stored as 3. With width 101, x = 50 gives 12750 / 100
// = 127. The max with 1 avoids a division by zero for a picture one pixel wide or high.
cv::Mat GradientImage(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x * 255) / std::max(1, width - 1)),
                                                  static_cast<uchar>((y * 255) / std::max(1, height - 1)),
                                                  static_cast<uchar>(((x + y) * 7) & 0xFF));
    return image;
}

// Corners are percentages of the size in whole pixels, clockwise from the top left. A 200 by 100
// picture gets (36,12), (164,14), (160,88) and (40,86), and the caller receives exactly the points
// that were drawn.
cv::Mat PageOnMat(int width, int height, std::vector<cv::Point2f>* corners) {
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(40, 35, 30));
    const std::vector<cv::Point> quad = {{width * 18 / 100, height * 12 / 100},
                                         {width * 82 / 100, height * 14 / 100},
                                         {width * 80 / 100, height * 88 / 100},
                                         {width * 20 / 100, height * 86 / 100}};
    cv::fillConvexPoly(image, quad, cv::Scalar(235, 240, 242), cv::LINE_AA);
    // Text-like lines inside the page.
    const int left = width * 26 / 100, right = width * 74 / 100;
    // At height 100 the bars start at 22 and step by 4, so the last is at 74. Without the minimum
    // of 4, a height below 40 would give a step of zero and the loop would not end.
    for (int y = height * 22 / 100; y < height * 78 / 100; y += std::max(4, height / 40))
        cv::line(image, {left, y}, {right, y}, cv::Scalar(30, 30, 30), std::max(1, height / 160));
    if (corners) {
        corners->clear();
        for (const auto& p : quad)
            corners->emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    return image;
}

void WritePicture(const std::string& path, const cv::Mat& image) {
    ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

// Pictures of different size or type return 1e9, so a check against a small tolerance fails
// instead of absdiff throwing. Channel means of 2, 4 and 6 give 4.
double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type())
        return 1e9;
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar s = cv::mean(diff);
    double total = 0;
    for (int c = 0; c < a.channels(); ++c)
        total += s[c];
    return total / a.channels();
}

// The lead byte sets the sequence length and the first bits of the code point. The bytes C3 A9
// give 3, then 3 * 64 + 0x29 = 0xE9, and the position moves on by 2.
std::wstring Wide(const std::string& text) {
    std::wstring out;
    // Decode UTF-8 by hand: the tests must not depend on the process locale.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            n = 2;
        }
        // The second condition stops a sequence cut off by the end of the text from reading past
        // it. Continuation bytes are not validated, only masked to six bits.
        for (size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += static_cast<wchar_t>(cp);
        i += n;
    }
    return out;
}

} // namespace pagecraft::test
