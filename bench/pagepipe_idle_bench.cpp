// The memory an idle Pagepipe server keeps after load: four rounds, each 8 clients converting a
// 5248 x 3936 capture (the 2000 resolution level) for a while, then 30 s of quiet, after which the
// server's resident size is read. The library states that it keeps at most 256 MB of picture buffers
// and gives them back 20 s after their last use; the row holds the idle size of every round to that
// figure, beside the server's own idle size after a single request (its floor, in the same run).
//   pagepipe_idle_bench [seconds of load per round, default 20]
#include "scan/KpProcessClient.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <pagecraft/Pagecraft.h>

#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/Process.h"
#include "platform/ipc/RuntimeDir.h"
#include "platform/sys/HostileFiles.h"
#include "platform/sys/ScopedTestHome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 4;
constexpr int kClients = 8;
constexpr auto kQuiet = 30s;
constexpr double kStatedLimitMb = 256;

double ResidentMb(pid_t pid) {
    return static_cast<double>(leafscan::testing::ProcStatusBytes("VmRSS", pid)) / (1 << 20);
}

bool ServerReady() {
    const auto dir = leafscan::ipc::runtimeDir();
    const kppipe::Endpoint* e = kppipe::EndpointOf(1);
    return leafscan::ipc::NamedMutex::exists(e->mutexName) && dir && fs::exists(*dir / e->pipeName);
}

KpProcessOptions Colour() {
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ColorMode = 2;
    o.JpegQuality = 75;
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const int loadSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    leafscan::testing::ScopedTestHome home;
    const fs::path programs = fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan";
    SetKpProcessProgramFolder(programs);
    // A text page of the capture size.
    cv::Mat page(3936, 5248, CV_8UC3, cv::Scalar(214, 220, 226));
    cv::randn(page, cv::Scalar(210, 215, 220), cv::Scalar(12, 12, 12));
    for (int y = 400; y < 3500; y += 60)
        cv::line(page, {500, y}, {4700, y}, cv::Scalar(30, 30, 30), 6);
    const std::string source = (home.root() / "capture.jpg").string();
    cv::imwrite(source, page, {cv::IMWRITE_JPEG_QUALITY, 90});

    const auto spawned =
        leafscan::ipc::spawnProcess(programs / kppipe::EndpointOf(1)->programName, {}, {true, {}});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ServerReady() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (!spawned.ok() || !ServerReady()) {
        std::fprintf(stderr, "the staged pagepipe_01 did not start\n");
        return 2;
    }
    const KpProcessOptions options = Colour();
    // The floor: one request, then the same quiet.
    ExecuteKpProcess(1, OP_COLOR_CRED, source.c_str(), nullptr, (home.root() / "one.jpg").c_str(), &options);
    std::this_thread::sleep_for(kQuiet);
    const double floorMb = ResidentMb(spawned.pid);
    std::printf("pagepipe idle memory: %d rounds of %d clients for %d s, read %lld s after each\n", kRounds,
                kClients, loadSeconds, static_cast<long long>(kQuiet.count()));
    std::printf("floor (idle after one request): %.0f MB\n", floorMb);

    std::vector<double> idle;
    int failed = 0;
    for (int round = 1; round <= kRounds; ++round) {
        std::atomic<int> requests{0}, failures{0};
        double peakMb = 0;
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(loadSeconds);
            std::vector<std::jthread> clients;
            for (int c = 0; c < kClients; ++c)
                clients.emplace_back([&, c] {
                    const std::string out = (home.root() / ("out" + std::to_string(c) + ".jpg")).string();
                    while (std::chrono::steady_clock::now() < end) {
                        if (ExecuteKpProcess(1, OP_COLOR_CRED, source.c_str(), nullptr, out.c_str(),
                                             &options) != 0)
                            ++failures;
                        ++requests;
                    }
                });
            while (std::chrono::steady_clock::now() < end) {
                peakMb = std::max(peakMb, ResidentMb(spawned.pid));
                std::this_thread::sleep_for(200ms);
            }
        }
        std::this_thread::sleep_for(kQuiet);
        idle.push_back(ResidentMb(spawned.pid));
        failed += failures;
        std::printf(
            "round %d: %d requests (%d failed), busy up to %.0f MB, idle %.0f MB (%.2f x the floor)\n", round,
            requests.load(), failures.load(), peakMb, idle.back(), idle.back() / floorMb);
    }
    CloseKpProcess(1);
    leafscan::ipc::waitForExit(spawned.pid, 20s);

    std::vector<double> sorted = idle;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[1] + sorted[2]) / 2;
    const bool met = sorted.back() <= kStatedLimitMb && failed == 0;
    std::printf(
        "idle resident 30 s after a load round: median %.0f MB (lowest %.0f, highest %.0f), floor %.0f MB; "
        "limit %.0f MB: %s\n",
        median, sorted.front(), sorted.back(), floorMb, kStatedLimitMb, met ? "met" : "missed");
    return met ? 0 : 1;
}
