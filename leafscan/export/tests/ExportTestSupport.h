// Shared by the export tests: fixture pictures, the readers that check written files, and a daily
// log the tests can read.
#pragma once

#include "platform/sys/TempDir.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace exporttest {

using leafscan::testing::TempDir;

struct ToolRun {
    int exitCode = -1;
    std::string output; // standard output and error
};
// Runs a shell command line; arguments must be quoted with Quote.
ToolRun RunTool(const std::string& commandLine);
std::string Quote(const std::filesystem::path& path);
// A field of pdfinfo's output ("Producer", "Pages", "Page    1 size"), its value trimmed; the key's
// runs of blanks count as one.
std::string PdfInfoField(const std::string& output, const std::string& key);
// The staged helper scripts and the source tree.
std::filesystem::path SourceDir();

// A page-like picture: paper-white with dark text lines and a coloured block (BGR).
cv::Mat PagePicture(int width, int height, int seed = 1);
// JPEG bytes with libjpeg: grey, colour or CMYK by channel count (CMYK carries an Adobe segment).
std::vector<unsigned char> JpegBytes(const cv::Mat& picture, int quality = 92, bool progressive = false,
                                     int dpi = 0);
void WriteFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadFile(const std::filesystem::path& path);
// A JPEG page with scan information at the given standard and real resolution.
void WriteScannedPage(const std::filesystem::path& path, const cv::Mat& picture, int stdDpi, int realDpi);

// Opens the process-wide daily log in a folder of its own for the object's life.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string Text() const;
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    TempDir folder_{"export-log"};
};

// Files directly in a folder, by name.
std::vector<std::string> FileNames(const std::filesystem::path& folder);

} // namespace exporttest
