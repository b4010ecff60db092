// Small helpers for page-file tests: a private temporary folder and tiny JPEG fixtures.
#pragma once

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sys/TempDir.h"

using TempFolder = leafscan::testing::TempDir;

// A 64 x 48 colour gradient with a bar, so re-encodes at different qualities differ in size.
inline cv::Mat TestPicture(int width = 64, int height = 48) {
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 4), static_cast<uchar>(y * 5),
                                                    static_cast<uchar>((x * y) % 256));
        }
    }
    cv::rectangle(picture, {10, 10}, {30, 20}, {255, 255, 255}, cv::FILLED);
    return picture;
}

inline std::vector<unsigned char> EncodeJpeg(const cv::Mat& picture, int quality = 90) {
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    return bytes;
}

inline std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Output of a command run through popen; the tests use it for readers nobody here wrote.
inline std::string RunCommand(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) {
            output.append(chunk, n);
        }
        ::pclose(pipe);
    }
    return output;
}

inline std::size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}
