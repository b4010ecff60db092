// The page work of the watermark batch (diagonal text, horizontal text, picture) and of the standard
// paper size on one 20-megapixel page, each against the floor of its work: one decode plus one
// quality-95 encode of that page (plus an area resize for the paper). The last line says whether
// every target is met.
#include "MedianTimes.h"

#include "core/ScanInfoExif.h"
#include "export/StandardPaper.h"
#include "export/WatermarkDraw.h"

#include "batch/tests/FakeBatchHost.h"
#include "core/PublicData.h"
#include "export/PrintDialog.h"
#include "export/WatermarkWindow.h"
#include "ui/PaintManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPrinter>
#include <QTimer>
#include <QWidget>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set in main before anything else runs; the path helpers below and both window measurements build
// their paths from it, so none of them may be called earlier.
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

// Builds the input that all measurements share. The blurred noise gives the JPEG coder real detail
// to work on, and the dark bars, 6 pixels thick and 60 apart from y = 200 to y = 3440, stand in
// for lines of text.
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
    // The record goes into the finished file, so it must follow imwrite, which would replace the
    // file. Later copies are made byte for byte and so carry the 300 dpi with them.
    WriteQuomScanExifInfo(Source().string(), info);
    cv::Mat mark(400, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(mark, {40, 40}, {760, 360}, cv::Scalar(30, 30, 200), 30);
    cv::imwrite(Mark().string(), mark);
}

// Puts the untouched source back as the work page, so that no iteration starts from the result of
// an earlier one. The copy runs with the clock paused; call this only inside the state loop, where
// the timer is running.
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
        // A page that did not end as Done marks the run as an error, so the time of a failed call
        // does not pass for a result.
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

// The divisor for the three watermark rows. It starts with the same Fresh call as they do and
// writes to a separate file, leaving the work page as it was copied.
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
        // A4 at 300 dpi is 2480 pixels wide (210 mm / 25.4 * 300). The page shrunk to that width
        // keeps its proportions: 3648 * 2480 / 5472 = 1653 rows. A change of the page size or of
        // the resolution in BM_StandardA4 needs new numbers here.
        cv::resize(page, small, cv::Size(2480, 1653), 0, 0, cv::INTER_AREA);
        cv::imwrite((g_data / "floor.jpg").string(), small, {cv::IMWRITE_JPEG_QUALITY, 95});
    }
}

// One iteration per repetition makes each sample the time of one page, and the median is taken
// over the repetitions. Real time is used so that work done on other threads counts as the user
// would wait for it.
void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(leafscan_bench::kRepetitions * 2);
}

// The longest gap between the ticks of a 10 ms timer on the user-interface thread while a window runs
// its work to its end; start is called once the window is up.
double LongestTimerGap(ui::CWindowWnd& window, const std::function<void()>& start) {
    QElapsedTimer clock;
    // -1 means that no tick has come yet: the first tick only sets the starting point. Ticks at
    // 12, 22 and 95 ms give gaps of 10 and 73, so the result is 73.
    qint64 last = -1, longest = 0;
    QTimer ticks;
    ticks.setInterval(10);
    // A tick can only be delivered when the thread returns to its event loop, so whatever holds
    // the thread up shows as a longer distance between two ticks.
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0)
            longest = std::max(longest, now - last);
        last = now;
    });
    // Queued before ShowModal because that call does not return until the window closes; the zero
    // delay lets it run once the event loop turns. The clock starts after start returns, so the
    // gaps cover the time from then on.
    QTimer::singleShot(0, [&] {
        start();
        clock.start();
        ticks.start();
    });
    window.ShowModal();
    ticks.stop();
    return static_cast<double>(longest);
}

// Fills the folder with image10001.jpg to image10020.jpg, all copies of the source page, and
// returns their paths in that order. MakePage must have run.
std::vector<std::string> TwentyPages(const char* folder) {
    std::vector<std::string> paths;
    fs::create_directories(g_data / folder);
    for (int i = 0; i < 20; ++i) {
        paths.push_back((g_data / folder / ("image" + std::to_string(10001 + i) + ".jpg")).string());
        fs::copy_file(Source(), paths.back(), fs::copy_options::overwrite_existing);
    }
    return paths;
}

double WatermarkBatchGap() {
    FakeBatchHost host;
    host.SetPages(TwentyPages("wm-pages"));
    CWatermarkWindow window(&host);
    if (window.Create(nullptr, "水印", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        return std::nan("");
    // The click is sent as a notification to the window itself, so the batch starts the way the
    // button starts it. A window that cannot be created gives NaN, which Report counts as a missed
    // target.
    const double gap = LongestTimerGap(window, [&] {
        window.GetPaintManagerUI().SendNotify(window.GetPaintManagerUI().FindControl("WatermarkOK"), "click");
    });
    return window.GetReport().Done() == 20 ? gap : std::nan(""); // a batch that did not run is no figure
}

double PrintGap() {
    const fs::path out = g_data / "print-out";
    fs::create_directories(out);
    printing::PrintTarget target;
    // Replaces the system's printers with a single one that writes PDF files, so the measurement
    // needs no printer device.
    target.printerNames = [] { return QStringList{"pdf"}; };
    // The folder is captured by value because the function is stored in the current print target,
    // which outlives this call.
    target.makePrinter = [out](const QString&, const QString& docName) {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString((out / (docName.toStdString() + ".pdf")).string()));
        return printer;
    };
    printing::CurrentPrintTarget() = target;
    CDUIPrintingDialog dialog;
    dialog.SetPrintFiles("", TwentyPages("print-pages"));
    if (dialog.Create(nullptr, "打印设置", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        return std::nan("");
    const double gap = LongestTimerGap(dialog, [&] {
        dialog.GetPaintManagerUI().SendNotify(dialog.GetPaintManagerUI().FindControl("PrintBtn"), "click");
    });
    // As with the watermark batch, only a run that printed all 20 pages gives a figure.
    return dialog.GetPrintResult().pagesPrinted == 20 ? gap : std::nan("");
}

// NaN until main has measured them, so a gap that was never taken cannot pass as met.
double g_watermarkGap = std::nan(""), g_printGap = std::nan("");

// One line of the result table. The value is a ratio or milliseconds, NaN when there is no figure;
// a value equal to the limit still meets it.
struct Row {
    const char* name;
    double value;
    double limit;
};

void Report(const leafscan_bench::MedianTimes& times) {
    const auto ratio = [&](const char* a, const char* b) {
        // The slash closes the function name within the full benchmark name, to which the settings
        // from Configure are appended after slashes.
        const double x = times.Median(std::string(a) + "/"), y = times.Median(std::string(b) + "/");
        // Without two positive medians there is no ratio. Medians of 330 and 300 ms give 1.10,
        // which meets a limit of 1.2.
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
    const Row gaps[] = {{"10 ms UI timer, longest gap, 20-page watermark batch (ms)", g_watermarkGap, 50},
                        {"10 ms UI timer, longest gap, 20-page print to PDF (ms)", g_printGap, 50}};
    for (const Row& row : gaps) {
        const bool met = !std::isnan(row.value) && row.value <= row.limit;
        std::printf("%-58s %8.0fms <= %.0fms %s\n", row.name, row.value, row.limit, met ? "met" : "NOT MET");
        if (!met)
            missed += (missed.empty() ? "" : "; ") + std::string(row.name);
    }
    if (missed.empty())
        std::printf("watermark_bench: met\n");
    else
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
    // QApplication keeps references to its arguments for its whole life, hence the static storage.
    // It gets a list of its own, so the real command line reaches the benchmark library untouched.
    static int qtArgc = 1;
    static char name[] = "watermark_bench";
    static char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    // The data folder lies beside the executable, whatever the working directory is.
    g_data = fs::read_symlink("/proc/self/exe").parent_path() / "watermark-bench-data";
    fs::create_directories(g_data);
    MakePage();
    // The windows' skins from the staged program folder; their settings in the bench's own folder.
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                         "/share/leafscan/skin/Language_Other");
    fs::create_directories(g_data / "appdata" / "QuomInfo");
    // Must come before the windows are created below, so that they find their settings in the
    // bench's folder.
    CPublicData::SetKnownFolders((g_data / "docs").string(), (g_data / "appdata").string());
    g_watermarkGap = WatermarkBatchGap();
    g_printGap = PrintGap();
    leafscan_bench::InitializeInterleaved(argc, argv);
    leafscan_bench::MedianTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    Report(times);
    // The exit code is 0 even when a target is missed; the verdict is only in the printed text.
    return 0;
}
