// 100 colour-mode requests through the pipe to a running Pagepipe server against the same 100 run
// in-process, interleaved in pairs, on a tiny page (where only the exchange itself is left to measure):
// the exchange costs under 2 % of a full capture's conversion. And 20 requests beside 40 silent clients
// are all answered within a second.
#include "scan/KpProcessClient.h"

#include "Harness.h"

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
#include <stdexcept>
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

// Seconds per request of 100 requests of the page, through the pipe or in-process.
double ThroughPipe(Setup& s, int page) {
    const std::string out = (s.home.root() / "piped.jpg").string();
    const KpProcessOptions options = ColourOptions();
    const double start = leafscan_bench::SteadySeconds();
    for (int i = 0; i < kRequests; ++i)
        if (ExecuteKpProcess(1, OP_COLORMODE, s.pages[page].c_str(), nullptr, out.c_str(), &options) != 0)
            throw std::runtime_error("request failed");
    return (leafscan_bench::SteadySeconds() - start) / kRequests;
}

double InProcess(Setup& s, int page) {
    const std::string out = (s.home.root() / "local.jpg").string();
    const KpProcessOptions options = ColourOptions();
    const double start = leafscan_bench::SteadySeconds();
    for (int i = 0; i < kRequests; ++i)
        if (KP_ColorConvertByType(s.pages[page].c_str(), out.c_str(), &options) != 0)
            throw std::runtime_error("conversion failed");
    return (leafscan_bench::SteadySeconds() - start) / kRequests;
}

// Seconds until the last of 20 requests from 20 threads on the tiny page is answered while 40 clients
// are connected and say nothing, more than the server runs requests at once: the silent ones must not
// keep the others waiting.
double RequestsBesideIdleClients(Setup& s) {
    const auto dir = leafscan::ipc::runtimeDir();
    const std::string path = (*dir / kppipe::EndpointOf(1)->pipeName).string();
    const KpProcessOptions options = ColourOptions();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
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
    const double start = leafscan_bench::SteadySeconds();
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < 20; ++i)
            clients.emplace_back([&, i] {
                const std::string out = (s.home.root() / ("idle" + std::to_string(i) + ".jpg")).string();
                if (ExecuteKpProcess(1, OP_COLORMODE, s.pages[1].c_str(), nullptr, out.c_str(), &options) !=
                    0)
                    ++failed;
            });
    }
    const double seconds = leafscan_bench::SteadySeconds() - start;
    for (int fd : idle)
        ::close(fd);
    if (failed != 0 || idle.size() != 40)
        throw std::runtime_error("a request failed or a silent client could not connect");
    return seconds;
}

} // namespace

int main() {
    using namespace leafscan_bench;
    Setup& s = Shared();
    Table table("pagepipe_bench");
    if (!s.serverUp) {
        table.Failed("the exchange through the pipe / a capture's conversion", kPercent, AtMost(0.02),
                     "the staged pagepipe_01 did not start", true);
        table.Finish();
        return 0;
    }
    // The capture's conversion in-process, per request: what the exchange is held against.
    const FigureResult capture = RunRepeated([&] { return InProcess(s, 0); }, 3);
    const double conversion = capture.figure.median;
    PairOptions options;
    options.ratio = [conversion](double local, double piped) { return (piped - local) / conversion; };
    table.Paired(
        "the exchange through the pipe (64 x 48 page, piped - in-process) / a 3264 x 2448 conversion",
        RunPairs([&] { return InProcess(s, 1); }, [&] { return ThroughPipe(s, 1); }, options), kMs,
        AtMost(0.02), "conversion " + Decimal(conversion * 1e3, 1) + " ms");
    const PairResult full = RunPairs([&] { return InProcess(s, 0); }, [&] { return ThroughPipe(s, 0); });
    table.Note("a 3264 x 2448 capture through the pipe: " + Decimal(full.subject.median * 1e3, 1) +
               " ms per request, " + Decimal(full.ratio.median) + " x in-process");
    table.Figure("20 requests beside 40 silent clients, until the last answer",
                 RunRepeated([&] { return RequestsBesideIdleClients(s); }), kMs, AtMost(1000));
    table.Finish();
    return 0;
}
