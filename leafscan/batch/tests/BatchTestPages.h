// Small page files for the batch tests: a picture with a scan block, and readers of the result.
#pragma once

#include "pagefile/ScanInfoExif.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace batchtest {

// A w x h grey-gradient page (so every pixel's place shows in its value) written as JPEG, with a scan
// block when `withBlock`.
inline void MakePage(const std::filesystem::path& path, int w, int h, bool withBlock = true,
                     int realDpi = 300) {
    cv::Mat page(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>((x * 7) % 200), static_cast<uchar>((y * 5) % 200), 90);
    cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 90});
    if (withBlock) {
        QuomScanExifInfo info;
        info.StdDpi = 300;
        info.RealDpi = realDpi;
        info.ScanType = 2;
        info.PageFlag_LR = "F";
        info.DewrapFlag = "Edge";
        WriteQuomScanExifInfo(path.string(), info);
    }
}

inline std::string Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline cv::Size SizeOf(const std::filesystem::path& path) {
    const cv::Mat m = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    return m.size();
}

} // namespace batchtest
