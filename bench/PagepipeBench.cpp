// 100 colour-mode requests through the pipe to a running Pagepipe server against the same 100 run
// in-process, on a full capture and on a tiny page (where only the exchange itself is left to measure).
#include "scan/KpProcessClient.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <pagecraft/Pagecraft.h>

#include "platform/ipc/RuntimeDir.h"
#include "platform/sys/ScopedTestHome.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// Requests in one iteration, run one after another. The per_request counter divides the real time
// by all of them: 3 iterations make 300 requests, so a run of 6 s gives 0.02 s per request.
constexpr int kRequests = 100;

// home is declared first, so it exists before the constructor body writes the pages under it, and
// it is destroyed only after the destructor body has closed the server.
struct Setup {
    leafscan::testing::ScopedTestHome home;
    std::string pages[2];
    bool serverUp = false;
    Setup() {
        // The order matters: the benchmark argument indexes pages, so 0 is the large picture and 1
        // the tiny one.
        const cv::Size sizes[2] = {{3264, 2448}, {64, 48}};
        for (int i = 0; i < 2; ++i) {
            cv::Mat page(sizes[i], CV_8UC3, cv::Scalar(210, 215, 220));
            cv::randn(page, cv::Scalar(200, 205, 210), cv::Scalar(25, 25, 25));
            // The lower bounds serve the tiny page. At height 2448 the lines run from y = 244 to
            // below 2203 in steps of 40, 6 pixels thick. At height 48 they run from 4 to below 43,
            // where 48 / 60 = 0 would never advance y and 48 / 400 = 0 is no valid thickness.
            for (int y = sizes[i].height / 10; y < sizes[i].height * 9 / 10;
                 y += std::max(4, sizes[i].height / 60))
                cv::line(page, {sizes[i].width / 10, y}, {sizes[i].width * 9 / 10, y}, cv::Scalar(30, 30, 30),
                         std::max(1, sizes[i].height / 400));
            pages[i] = (home.root() / ("page" + std::to_string(i) + ".jpg")).string();
            cv::imwrite(pages[i], page, {cv::IMWRITE_JPEG_QUALITY, 90});
        }
        SetKpProcessProgramFolder(std::filesystem::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan");
        // A failed start is recorded, not thrown, so the in-process benchmark can still run; the
        // two that need the server skip themselves.
        serverUp = RunKpProcess(1);
    }
    ~Setup() { CloseKpProcess(1); }
};

// Built on the first call, which each benchmark makes before its timed loop, so the start of the
// server is not measured. The one instance lasts until the program exits.
Setup& Shared() {
    static Setup setup;
    return setup;
}

// Fields not set here are zero. Both sides of the comparison take their options from here, so they
// ask for the same conversion.
KpProcessOptions ColourOptions() {
    KpProcessOptions o{};
    o.ColorMode = 1;
    o.JpegQuality = 75;
    return o;
}

void BM_ColourThroughPipe(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.serverUp) {
        state.SkipWithError("the staged pagepipe_01 did not start");
        return;
    }
    const std::string& page = s.pages[state.range(0)];
    const std::string out = (s.home.root() / "piped.jpg").string();
    const KpProcessOptions options = ColourOptions();
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            if (ExecuteKpProcess(1, OP_COLORMODE, page.c_str(), nullptr, out.c_str(), &options) != 0) {
                // The return is needed as well: SkipWithError only marks the run and does not
                // leave the loop by itself.
                state.SkipWithError("request failed");
                return;
            }
        }
    }
    // Seconds per request.
    state.counters["per_request"] =
        benchmark::Counter(static_cast<double>(kRequests) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ColourInProcess(benchmark::State& state) {
    Setup& s = Shared();
    const std::string& page = s.pages[state.range(0)];
    const std::string out = (s.home.root() / "local.jpg").string();
    const KpProcessOptions options = ColourOptions();
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            if (KP_ColorConvertByType(page.c_str(), out.c_str(), &options) != 0) {
                state.SkipWithError("conversion failed");
                return;
            }
        }
    }
    // Seconds per request.
    state.counters["per_request"] =
        benchmark::Counter(static_cast<double>(kRequests) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 20 requests from 20 threads on the tiny page while 40 clients are connected and say nothing, more
// than the server runs requests at once: the silent ones must not keep the others waiting.
void BM_RequestsBesideIdleClients(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.serverUp) {
        state.SkipWithError("the staged pagepipe_01 did not start");
        return;
    }
    const auto dir = leafscan::ipc::runtimeDir();
    const std::string path = (*dir / kppipe::EndpointOf(1)->pipeName).string();
    const KpProcessOptions options = ColourOptions();
    for (auto _ : state) {
        std::vector<int> idle;
        for (int i = 0; i < 40; ++i) {
            // The silent clients connect anew in each iteration, within the measured time.
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                idle.push_back(fd);
            else
                ::close(fd);
        }
        std::atomic<int> failed{0};
        {
            // The inner block ends by joining the threads, so the time covers the slowest request
            // and failed is final when it is read below.
            std::vector<std::jthread> clients;
            for (int i = 0; i < 20; ++i)
                clients.emplace_back([&, i] {
                    // One output file per thread, so that simultaneous requests do not write over
                    // each other.
                    const std::string out = (s.home.root() / ("idle" + std::to_string(i) + ".jpg")).string();
                    if (ExecuteKpProcess(1, OP_COLORMODE, s.pages[1].c_str(), nullptr, out.c_str(),
                                         &options) != 0)
                        ++failed;
                });
        }
        // The silent connections stay open until every request has returned; closing them is kept
        // out of the time.
        state.PauseTiming();
        for (int fd : idle)
            ::close(fd);
        state.ResumeTiming();
        // Tested after the closing, so that a failed round leaves no descriptors open. Fewer than
        // 40 connections also fail the run, since its time would not show the intended load.
        if (failed != 0 || idle.size() != 40) {
            state.SkipWithError("a request failed or a silent client could not connect");
            return;
        }
    }
}

} // namespace

// Argument 0: a 3264 x 2448 capture; 1: a 64 x 48 page.
BENCHMARK(BM_ColourThroughPipe)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is used on both sides because the server works in another process, whose CPU time the
// benchmark's own would not include.
BENCHMARK(BM_ColourInProcess)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// The time until the last of the 20 answers has come (target: within a second).
BENCHMARK(BM_RequestsBesideIdleClients)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
