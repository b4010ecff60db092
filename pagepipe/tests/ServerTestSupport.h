// For the tests that run the staged Pagepipe servers: a private home, the staged program folder, a
// small page picture with scan information, and waiting for a server to be ready.
#pragma once

#include "pagefile/ScanInfoExif.h"
#include "scan/KpProcessClient.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/Process.h"
#include "platform/ipc/RuntimeDir.h"
#include "platform/sys/ScopedTestHome.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace pagepipe_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path StagedPrograms() {
    return fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan";
}

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A light page with dark text lines on a dark desk, with its scan information.
inline std::string MakePage(const fs::path& path) {
    cv::Mat picture(360, 480, CV_8UC3, cv::Scalar(40, 40, 40));
    cv::rectangle(picture, cv::Rect(60, 40, 360, 280), cv::Scalar(225, 230, 235), cv::FILLED);
    for (int y = 70; y < 300; y += 18)
        cv::line(picture, cv::Point(90, y), cv::Point(390, y), cv::Scalar(30, 30, 30), 3);
    cv::circle(picture, cv::Point(240, 180), 30, cv::Scalar(20, 20, 200), cv::FILLED);
    EXPECT_TRUE(cv::imwrite(path.string(), picture));
    QuomScanExifInfo info;
    info.SrcImgId = "capture-7";
    info.PageFlag_LR = "L";
    info.DewrapFlag = "Edge";
    info.StdDpi = 300;
    info.RealDpi = 280;
    info.ScanType = 1;
    info.ColorMode = 4;
    info.PagePairIndex = 12;
    info.PageOrder = 1;
    EXPECT_TRUE(WriteQuomScanExifInfo(path.string(), info));
    return path.string();
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

inline bool ServerReady(int index) {
    const auto dir = leafscan::ipc::runtimeDir();
    const kppipe::Endpoint* e = kppipe::EndpointOf(index);
    return leafscan::ipc::NamedMutex::exists(e->mutexName) && dir && fs::exists(*dir / e->pipeName);
}

// A server started by the test itself, so that its process id is known.
inline pid_t StartServer(int index) {
    const auto spawned = leafscan::ipc::spawnProcess(
        StagedPrograms() / kppipe::EndpointOf(index)->programName, {}, {true, {}});
    EXPECT_TRUE(spawned.ok()) << spawned.error;
    EXPECT_TRUE(WaitUntil([&] { return ServerReady(index); }, 10s));
    return spawned.pid;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { SetKpProcessProgramFolder(StagedPrograms()); }
    void TearDown() override {
        CloseKpProcess(1);
        CloseKpProcess(2);
        SetKpProcessProgramFolder({});
    }
    leafscan::testing::ScopedTestHome home_;
};

} // namespace pagepipe_test
