// Test support of the export tests.
#include "ExportTestSupport.h"

#include "core/DailyLog.h"
#include "pagefile/JpegFunctions.h"
#include "pagefile/ScanInfoExif.h"

#include <jpeglib.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

namespace exporttest {

// Builds the export tests' fixtures and runs the outside tools that judge the results. A picture
// goes from PagePicture through JpegBytes to a file, where WriteScannedPage adds the scan
// information; on the way back RunTool collects a tool's text and PdfInfoField picks a value from
// it. RunTool reads to the end before pclose, and its exit code stays -1 if the pipe does not open
// or the shell is killed by a signal. LogCapture works on the process-wide g_Log, so two of them
// must not overlap.
ToolRun RunTool(const std::string& commandLine) {
    ToolRun run;
    const std::string command = commandLine + " 2>&1";
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
            run.output.append(chunk, n);
        const int status = ::pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// Inside single quotes the shell takes every character literally except the quote itself, which is
// written by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'.
std::string Quote(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

std::string CollapseBlanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    return out;
}

} // namespace

// Splits at the first colon, so a value may hold colons itself, as a time does. The whole key must
// match: "Page" does not find "Pages". A missing key and an empty value both give an empty string.
std::string PdfInfoField(const std::string& output, const std::string& key) {
    std::istringstream lines(output);
    std::string line;
    const std::string wanted = CollapseBlanks(key);
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || CollapseBlanks(line.substr(0, colon)) != wanted)
            continue;
        const auto start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

std::filesystem::path SourceDir() {
    const char* fromEnvironment = std::getenv("LEAFSCAN_SOURCE_DIR");
    return fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : LEAFSCAN_SOURCE_DIR;
}

// The same seed draws the same picture. At 240 by 180, line is 6: rows start at y 12 and repeat
// every 12 down to 156, with side margins of 20.
cv::Mat PagePicture(int width, int height, int seed) {
    cv::Mat page(height, width, CV_8UC3, cv::Scalar(236, 240, 242));
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    const int line = std::max(4, height / 30);
    for (int y = line * 2; y + line < height - line; y += line * 2) {
        int x = width / 12;
        while (x < width - width / 12) {
            const int word = rng.uniform(line, line * 5);
            cv::rectangle(page, {x, y}, {std::min(x + word, width - width / 12), y + line * 2 / 3},
                          cv::Scalar(40, 40, 45), cv::FILLED);
            x += word + line;
        }
    }
    cv::rectangle(page, {width / 3, height / 3}, {width / 2, height / 2}, cv::Scalar(30, 90, 200),
                  cv::FILLED);
    return page;
}

std::vector<unsigned char> JpegBytes(const cv::Mat& picture, int quality, bool progressive, int dpi) {
    cv::Mat rows;
    if (picture.channels() == 3)
        cv::cvtColor(picture, rows, cv::COLOR_BGR2RGB);
    else
        rows = picture.clone();
    jpeg_compress_struct info{};
    // The standard handler ends the process on a fatal libjpeg error, so there is no error path
    // below.
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    // A null buffer makes jpeg_mem_dest allocate one with malloc, which this function has to free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(rows.cols);
    info.image_height = static_cast<JDIMENSION>(rows.rows);
    info.input_components = rows.channels();
    info.in_color_space = rows.channels() == 1 ? JCS_GRAYSCALE : rows.channels() == 4 ? JCS_CMYK : JCS_RGB;
    // Reads in_color_space, so that is set before; quality, progression and density come after,
    // because the defaults would overwrite them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    if (dpi > 0) {
        info.write_JFIF_header = TRUE;
        // Unit 1 means dots per inch.
        info.density_unit = 1;
        info.X_density = static_cast<UINT16>(dpi);
        info.Y_density = static_cast<UINT16>(dpi);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = rows.ptr<unsigned char>(static_cast<int>(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Only finishing stores the final address and length in buffer and size, so the bytes are
    // copied after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The JPEG has to exist first, since the scan information is written into it by path.
void WriteScannedPage(const std::filesystem::path& path, const cv::Mat& picture, int stdDpi, int realDpi) {
    WriteFile(path, JpegBytes(picture, 90, false, stdDpi));
    QuomScanExifInfo info;
    info.StdDpi = stdDpi;
    info.RealDpi = realDpi;
    info.ScanType = 2;
    info.PageFlag_LR.assign(1, 'F'); // GCC 12 warns wrongly (-Wrestrict) on "= \"F\"" here
    WriteQuomScanExifInfo(path.string(), info);
}

// Closes a log that is already open and does not open it again later: after the object's life the
// daily log stays closed.
LogCapture::LogCapture() {
    g_Log.Close();
    g_Log.Open(folder_.Path().string() + "/");
}

// Runs before folder_ is destroyed, so the log is closed while its folder still exists.
LogCapture::~LogCapture() {
    g_Log.Close();
}

std::string LogCapture::Text() const {
    const std::string path = g_Log.FilePath();
    if (path.empty())
        return {};
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists subfolders too. A folder that is missing gives an empty list through the error code, and
// sorting is needed because directory order is unspecified.
std::vector<std::string> FileNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace exporttest
