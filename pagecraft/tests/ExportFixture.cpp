// The started-library fixture of the export tests.
#include "ExportFixture.h"

#include <opencv2/imgcodecs.hpp>

#include <ctime>
#include <fstream>

namespace pagecraft::test {

namespace {
// Starts the library before each export test and releases it afterwards, with the log in the
// test's own temporary folder, and gives the tests helpers to write pictures and to read results
// and log lines back.
std::string TodayLogName() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
           std::to_string(local.tm_mday) + "_Pagecraft.log";
}
} // namespace

void ExportTest::SetUp() {
    // A failed start skips the test body, but TearDown still runs.
    ASSERT_EQ(KP_AppInitialize(LogFolder().c_str(), dir.file("models").c_str()), 0);
}

void ExportTest::TearDown() {
    EXPECT_EQ(KP_AppRelease(), 0);
}

std::vector<std::string> ExportTest::LogLines() const {
    // A log file that does not exist simply gives no lines.
    std::ifstream in(LogFolder() + TodayLogName());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ExportTest::LogLines(const std::string& kind) const {
    std::vector<std::string> out;
    // The time prefix "hh:mm:ss:mmm-" takes 13 characters, so the kind starts at index 13. The
    // size check comes first because compare throws when the start lies past the end.
    for (const auto& line : LogLines())
        if (line.size() > 13 && line.compare(13, kind.size() + 1, kind + ":") == 0)
            out.push_back(line);
    return out;
}

std::string ExportTest::Fixture(const std::string& name, const cv::Mat& image) const {
    const std::string path = dir.file(name);
    WritePicture(path, image);
    return path;
}

cv::Mat ExportTest::Read(const std::string& path) const {
    // Keeps the channel count of the file, so tests can tell grey from colour; an unreadable file
    // gives an empty image.
    return cv::imread(path, cv::IMREAD_UNCHANGED);
}

} // namespace pagecraft::test
