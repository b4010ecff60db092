// The page work of the watermark batch (diagonal text, horizontal text, picture) and of the standard
// paper size on one 20-megapixel page, each against the floor of its work: one decode plus one
// quality-95 encode of that page (plus an area resize for the paper). The last line says whether
// every target is met.
#include "MedianTimes.h"

#include "core/ScanInfoExif.h"
#include "export/StandardPaper.h"
#include "export/WatermarkDraw.h"

#include <QGuiApplication>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path g_data;
constexpr int kWidth = 5472, kHeight = 3648; // 20 megapixels

fs::path Source() {
    return g_data / "source.jpg";
}
fs::path Work() {
    return g_data / "work.jpg";
}
fs::path Mark() {
    return g_data / "mark.png";
}

void MakePage() {
    cv::Mat page(kHeight, kWidth, CV_8UC3);
    cv::randu(page, cv::Scalar(120, 120, 120), cv::Scalar(255, 255, 255));
    cv::GaussianBlur(page, page, cv::Size(5, 5), 0);
    for (int y = 200; y < kHeight - 200; y += 60)
        cv::line(page, {300, y}, {kWidth - 300, y}, cv::Scalar(30, 30, 30), 6);
    cv::imwrite(Source().string(), page, {cv::IMWRITE_JPEG_QUALITY, 95});
    QuomScanExifInfo info;
    info.StdDpi = 300;
    info.RealDpi = 300;
    info.ScanType = 2;
    WriteQuomScanExifInfo(Source().string(), info);
    cv::Mat mark(400, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(mark, {40, 40}, {760, 360}, cv::Scalar(30, 30, 200), 30);
    cv::imwrite(Mark().string(), mark);
}

void Fresh(benchmark::State& state) {
    state.PauseTiming();
    fs::copy_file(Source(), Work(), fs::copy_options::overwrite_existing);
    state.ResumeTiming();
}

WatermarkTemplate Text(int format) {
    WatermarkTemplate t;
    t.type = 1;
    t.text = QString::fromUtf8("CONFIDENTIAL \xe6\x9c\xba\xe5\xaf\x86");
    t.font = QString::fromUtf8("\xe9\xbb\x91\xe4\xbd\x93");
    t.alignHor = 1;
    t.alignVer = 1;
    t.format = format;
    t.transparency = 90;
    return t;
}

void RunWatermark(benchmark::State& state, const WatermarkTemplate& t) {
    watermark::PageItem item;
    item.path = Work().string();
    item.rectWidth = 400;
    item.rectHeight = 200;
    item.previewScale = 0.25F;
    for (auto _ : state) {
        Fresh(state);
        const auto outcome = watermark::BatchWaterMarkCallBack(item, t);
        if (outcome.status != batch::PageStatus::Done)
            state.SkipWithError(outcome.reason.c_str());
    }
}

void BM_DiagonalText(benchmark::State& state) {
    RunWatermark(state, Text(45));
}
void BM_HorizontalText(benchmark::State& state) {
    RunWatermark(state, Text(0));
}
void BM_Picture(benchmark::State& state) {
    WatermarkTemplate t;
    t.type = 0;
    t.picturePath = QString::fromStdString(Mark().string());
    t.pictureAlign = 4;
    t.transparency = 50;
    RunWatermark(state, t);
}

void BM_DecodeEncodeFloor(benchmark::State& state) {
    for (auto _ : state) {
        Fresh(state);
        const cv::Mat page = cv::imread(Work().string(), cv::IMREAD_COLOR);
        cv::imwrite((g_data / "floor.jpg").string(), page, {cv::IMWRITE_JPEG_QUALITY, 95});
    }
}

void BM_StandardA4(benchmark::State& state) {
    standard::PageSettings settings;
    settings.resolution = 300;
    settings.mode = standard::kShrinkToFit;
    for (auto _ : state) {
        Fresh(state);
        const auto outcome = standard::StandardPage(Work().string(), settings);
        if (outcome.status != batch::PageStatus::Done)
            state.SkipWithError(outcome.reason.c_str());
    }
}

void BM_ResizeFloor(benchmark::State& state) {
    for (auto _ : state) {
        Fresh(state);
        const cv::Mat page = cv::imread(Work().string(), cv::IMREAD_COLOR);
        cv::Mat small;
        cv::resize(page, small, cv::Size(2480, 1653), 0, 0, cv::INTER_AREA);
        cv::imwrite((g_data / "floor.jpg").string(), small, {cv::IMWRITE_JPEG_QUALITY, 95});
    }
}

void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(leafscan_bench::kRepetitions * 2);
}

struct Row {
    const char* name;
    double value;
    double limit;
};

void Report(const leafscan_bench::MedianTimes& times) {
    const auto ratio = [&](const char* a, const char* b) {
        const double x = times.Median(std::string(a) + "/"), y = times.Median(std::string(b) + "/");
        return x > 0 && y > 0 ? x / y : std::nan("");
    };
    const Row rows[] = {
        {"diagonal text / decode + q95 encode", ratio("BM_DiagonalText", "BM_DecodeEncodeFloor"), 1.5},
        {"horizontal text / decode + q95 encode", ratio("BM_HorizontalText", "BM_DecodeEncodeFloor"), 1.2},
        {"picture watermark / decode + q95 encode", ratio("BM_Picture", "BM_DecodeEncodeFloor"), 1.2},
        {"standard A4 300 dpi / decode + area resize + q95 encode", ratio("BM_StandardA4", "BM_ResizeFloor"),
         1.3},
    };
    std::printf("\n%-58s %10s %8s\n", "row", "value", "target");
    std::string missed;
    for (const Row& row : rows) {
        const bool met = !std::isnan(row.value) && row.value <= row.limit;
        std::printf("%-58s %9.2fx <= %.1fx %s\n", row.name, row.value, row.limit, met ? "met" : "NOT MET");
        if (!met)
            missed += (missed.empty() ? "" : "; ") + std::string(row.name);
    }
    const char* unmeasured = "10 ms UI timer gap during 20-page watermark batch and 20-page print";
    std::printf("%-58s not measured: windows not built\n", unmeasured);
    missed += (missed.empty() ? "" : "; ") + std::string(unmeasured) + " (not measured)";
    std::printf("watermark_bench: not met: %s\n", missed.c_str());
}

} // namespace

BENCHMARK(BM_DiagonalText)->Apply(Configure);
BENCHMARK(BM_HorizontalText)->Apply(Configure);
BENCHMARK(BM_Picture)->Apply(Configure);
BENCHMARK(BM_DecodeEncodeFloor)->Apply(Configure);
BENCHMARK(BM_StandardA4)->Apply(Configure);
BENCHMARK(BM_ResizeFloor)->Apply(Configure);

int main(int argc, char** argv) {
    static int qtArgc = 1;
    static char name[] = "watermark_bench";
    static char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    g_data = fs::read_symlink("/proc/self/exe").parent_path() / "watermark-bench-data";
    fs::create_directories(g_data);
    MakePage();
    leafscan_bench::InitializeInterleaved(argc, argv);
    leafscan_bench::MedianTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    Report(times);
    return 0;
}
