// KP_CutSinglePageWithOpt on a 4608 x 3456 capture with the options the pipeline sends for a single page,
// against the floor of any such cut: one read() and one libjpeg-turbo decode of the capture and two
// encodes and writes of the cut page at quality 70, at the same thread count (1, 8 and OpenCV's
// default), interleaved in pairs. The same cut without the text orientation step shows what the rest of
// the path costs.
#include <pagecraft/Pagecraft.h>

#include "Harness.h"

#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace leafscan_bench;

namespace {

constexpr int kWidth = 4608, kHeight = 3456, kQuality = 70;

struct Fixture {
    std::filesystem::path folder;
    std::string capture, base, destination;
    cv::Size pageSize;
    cv::Mat pageRgb;

    Fixture() {
        folder = std::filesystem::temp_directory_path() / ("pagecraft-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        KP_AppInitialize((folder.string() + "/").c_str(), folder.string().c_str());
        capture = (folder / "capture.jpg").string();
        base = (folder / "base.jpg").string();
        destination = (folder / "page.jpg").string();
        cv::imwrite(capture, MakeCapture(), {cv::IMWRITE_JPEG_QUALITY, 92});
        // One cut tells the page size the reference encodes.
        KpProcessOptions options = Options();
        KpPageCorners corners{};
        const int status =
            KP_CutSinglePageWithOpt(capture.c_str(), base.c_str(), destination.c_str(), &options, &corners);
        const cv::Mat page = cv::imread(destination);
        std::printf("cut status %d, page %dx%d\n", status, page.cols, page.rows);
        if (status != 0 || page.empty())
            throw std::runtime_error("the cut found no page in the benchmark capture");
        pageSize = page.size();
        cv::cvtColor(page, pageRgb, cv::COLOR_BGR2RGB);
    }
    ~Fixture() {
        KP_AppRelease();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    static KpProcessOptions Options() {
        KpProcessOptions o = KpDefaultProcessOptions();
        o.ColorMode = 1;
        o.JpegQuality = kQuality;
        o.bRBO = 1;
        return o;
    }

    // A book page under the scanner: dark desk, slightly rotated light page, lines of text-like marks.
    static cv::Mat MakeCapture() {
        cv::Mat image(kHeight, kWidth, CV_8UC3, cv::Scalar(45, 40, 38));
        std::mt19937 rng(7);
        cv::Mat noise(kHeight, kWidth, CV_8UC3);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
        const std::vector<cv::Point> quad = {{900, 330}, {3750, 380}, {3700, 3150}, {860, 3100}};
        cv::fillConvexPoly(image, quad, cv::Scalar(228, 234, 238), cv::LINE_AA);
        std::uniform_int_distribution<int> word(40, 160), gap(18, 40);
        for (int y = 520; y < 2950; y += 64) {
            for (int x = 1100; x < 3450;) {
                const int w = word(rng);
                const int dy = (x - 1100) / 90; // the text follows the page's slight rotation
                cv::rectangle(image, {x, y + dy}, {std::min(x + w, 3450), y + dy + 26},
                              cv::Scalar(40, 38, 36), cv::FILLED);
                x += w + gap(rng);
            }
        }
        image += noise;
        return image;
    }
};

// One cut of the capture, file to files.
void Cut(Fixture& f, bool orientation) {
    KpProcessOptions options = Fixture::Options();
    options.bRBO = orientation ? 1 : 0;
    KpPageCorners corners{};
    if (KP_CutSinglePageWithOpt(f.capture.c_str(), f.base.c_str(), f.destination.c_str(), &options,
                                &corners) != 0)
        throw std::runtime_error("cut failed");
    Keep(corners);
}

// The floor: read the capture, decode it once, encode and write the cut page twice (base output and
// destination).
class Floor {
public:
    explicit Floor(Fixture& f)
        : m_f(f), m_decoder(tjInitDecompress()), m_encoder(tjInitCompress()),
          m_pixels(static_cast<size_t>(kWidth) * kHeight * 3) {}
    ~Floor() {
        tjDestroy(m_decoder);
        tjDestroy(m_encoder);
    }
    void operator()() {
        const std::vector<unsigned char> bytes = ReadFile(m_f.capture);
        if (tjDecompress2(m_decoder, bytes.data(), bytes.size(), m_pixels.data(), kWidth, 0, kHeight,
                          TJPF_BGR, 0) != 0)
            throw std::runtime_error("decode failed");
        for (const std::string* path : {&m_f.base, &m_f.destination}) {
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            if (tjCompress2(m_encoder, m_f.pageRgb.data, m_f.pageSize.width,
                            static_cast<int>(m_f.pageRgb.step), m_f.pageSize.height, TJPF_RGB, &jpeg, &size,
                            TJSAMP_420, kQuality, 0) != 0)
                throw std::runtime_error("encode failed");
            WriteFile(*path, jpeg, size);
            tjFree(jpeg);
        }
    }

private:
    Fixture& m_f;
    tjhandle m_decoder, m_encoder;
    std::vector<unsigned char> m_pixels;
};

} // namespace

int main() {
    Fixture fixture;
    Floor floor(fixture);
    Table table("pagecraft_cut_bench");
    // OpenCV's own count first, before any row changes it; 0 stands for it below.
    const int defaultThreads = cv::getNumThreads();
    for (int threads : {1, 8, 0}) {
        cv::setNumThreads(threads == 0 ? defaultThreads : threads);
        const std::string count = threads == 0
                                      ? std::to_string(defaultThreads) + " threads (default)"
                                      : std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        const PairResult cut = RunPairs(Timed([&] { floor(); }), Timed([&] { Cut(fixture, true); }));
        table.Paired("page cut / (read, decode, 2 encodes), " + count, cut, kMs, AtMost(1.5),
                     threads == 1 ? "goal ≤ 1.2" : "");
        const PairResult bare = RunPairs(Timed([&] { floor(); }), Timed([&] { Cut(fixture, false); }));
        if (!bare.Failed())
            table.Note("without the text orientation step, " + count + ": " + Decimal(bare.ratio.median) +
                       " x the floor (" + Decimal(bare.ratio.low) + "–" + Decimal(bare.ratio.high) + ")");
    }
    table.Finish();
    return 0;
}
