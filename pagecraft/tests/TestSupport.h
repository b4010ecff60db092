// Helpers of Pagecraft's tests: a private temporary folder and small synthetic pictures.
#pragma once

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace pagecraft::test {

// A fresh folder removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    // Every entry of the folder, hidden ones included.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path m_path;
};

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// A picture with a colour gradient and some structure, so that encodings differ by content.
cv::Mat GradientImage(int width, int height);
// A light page with dark text-like bars on a dark mat; the page's corners are returned.
cv::Mat PageOnMat(int width, int height, std::vector<cv::Point2f>* corners = nullptr);
// Writes a picture with OpenCV (for fixtures) and aborts the test on failure.
void WritePicture(const std::string& path, const cv::Mat& image);
// Mean absolute difference per channel value.
double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b);
// Wide path text of a narrow one (ASCII and UTF-8).
std::wstring Wide(const std::string& text);

} // namespace pagecraft::test
