// The page work of the watermark batch (diagonal text, horizontal text, picture) and of the standard
// paper size on one 20-megapixel page, each against the floor of its work: one decode plus one
// quality-95 encode of that page (plus an area resize for the paper), interleaved in pairs; and the
// user-interface thread's longest gap while the watermark batch and a print to PDF run.
#include "Harness.h"
#include "core/PageFileHooks.h"

#include "export/StandardPaper.h"
#include "export/WatermarkDraw.h"
#include "pagefile/ScanInfoExif.h"

#include "batch/tests/FakeBatchHost.h"
#include "core/AppFolders.h"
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
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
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

// Seconds of `work` on a fresh copy of the page (the copy not counted).
double OnFreshPage(const std::function<void()>& work) {
    fs::copy_file(Source(), Work(), fs::copy_options::overwrite_existing);
    const double start = leafscan_bench::SteadySeconds();
    work();
    return leafscan_bench::SteadySeconds() - start;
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

double RunWatermark(const WatermarkTemplate& t) {
    watermark::PageItem item;
    item.path = Work().string();
    item.rectWidth = 400;
    item.rectHeight = 200;
    item.previewScale = 0.25F;
    return OnFreshPage([&] {
        const auto outcome = watermark::BatchWaterMarkCallBack(item, t);
        if (outcome.status != pagefile::PageStatus::Done)
            throw std::runtime_error(outcome.reason);
    });
}

WatermarkTemplate Picture() {
    WatermarkTemplate t;
    t.type = 0;
    t.picturePath = QString::fromStdString(Mark().string());
    t.pictureAlign = 4;
    t.transparency = 50;
    return t;
}

double DecodeEncodeFloor() {
    return OnFreshPage([] {
        const cv::Mat page = cv::imread(Work().string(), cv::IMREAD_COLOR);
        if (page.empty() ||
            !cv::imwrite((g_data / "floor.jpg").string(), page, {cv::IMWRITE_JPEG_QUALITY, 95}))
            throw std::runtime_error("decode or encode failed");
    });
}

double StandardA4() {
    standard::PageSettings settings;
    settings.resolution = 300;
    settings.mode = standard::kShrinkToFit;
    return OnFreshPage([&] {
        const auto outcome = standard::StandardPage(Work().string(), settings);
        if (outcome.status != pagefile::PageStatus::Done)
            throw std::runtime_error(outcome.reason);
    });
}

double ResizeFloor() {
    return OnFreshPage([] {
        const cv::Mat page = cv::imread(Work().string(), cv::IMREAD_COLOR);
        cv::Mat small;
        cv::resize(page, small, cv::Size(2480, 1653), 0, 0, cv::INTER_AREA);
        if (!cv::imwrite((g_data / "floor.jpg").string(), small, {cv::IMWRITE_JPEG_QUALITY, 95}))
            throw std::runtime_error("encode failed");
    });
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

// Seconds of the longest gap.
double WatermarkBatchGap() {
    FakeBatchHost host;
    host.SetPages(TwentyPages("wm-pages"));
    CWatermarkWindow window(&host);
    if (window.Create(nullptr, "水印", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        throw std::runtime_error("the watermark window was not made");
    const double gap = LongestTimerGap(window, [&] {
        window.GetPaintManagerUI().SendNotify(window.GetPaintManagerUI().FindControl("WatermarkOK"), "click");
    });
    if (window.GetReport().Done() != 20) // a batch that did not run is no figure
        throw std::runtime_error(std::to_string(window.GetReport().Done()) + " of 20 pages done");
    return gap / 1e3;
}

double PrintGap() {
    const fs::path out = g_data / "print-out";
    fs::create_directories(out);
    printing::PrintTarget target;
    target.printerNames = [] { return QStringList{"pdf"}; };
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
        throw std::runtime_error("the print dialog was not made");
    const double gap = LongestTimerGap(dialog, [&] {
        dialog.GetPaintManagerUI().SendNotify(dialog.GetPaintManagerUI().FindControl("PrintBtn"), "click");
    });
    if (dialog.GetPrintResult().pagesPrinted != 20)
        throw std::runtime_error(std::to_string(dialog.GetPrintResult().pagesPrinted) +
                                 " of 20 pages printed");
    return gap / 1e3;
}

} // namespace

int main() {
    // The page files log and fall back on the model's density as in the program.
    InstallPageFileServices();
    using namespace leafscan_bench;
    // The windows need a platform; offscreen unless the caller chose one.
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char name[] = "watermark_bench";
    static char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    g_data = fs::read_symlink("/proc/self/exe").parent_path() / "watermark-bench-data";
    fs::create_directories(g_data);
    MakePage();
    // The windows' skins from the staged program folder; their settings in the bench's own folder.
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                         "/share/leafscan/skin/Language_Other");
    fs::create_directories(g_data / "appdata" / "QuomInfo");
    AppFolders::Instance().SetKnownFolders((g_data / "docs").string(), (g_data / "appdata").string());
    Table table("watermark_bench");
    table.Figure("UI thread's longest gap, 20-page watermark batch", RunRepeated(WatermarkBatchGap), kMs,
                 AtMost(50));
    table.Figure("UI thread's longest gap, 20-page print to PDF", RunRepeated(PrintGap), kMs, AtMost(50));
    table.Paired("diagonal text / decode + q95 encode",
                 RunPairs(DecodeEncodeFloor, [] { return RunWatermark(Text(45)); }), kMs, AtMost(1.5));
    table.Paired("horizontal text / decode + q95 encode",
                 RunPairs(DecodeEncodeFloor, [] { return RunWatermark(Text(0)); }), kMs, AtMost(1.2));
    table.Paired("picture watermark / decode + q95 encode",
                 RunPairs(DecodeEncodeFloor, [] { return RunWatermark(Picture()); }), kMs, AtMost(1.2));
    table.Paired("standard A4 300 dpi / decode + area resize + q95 encode", RunPairs(ResizeFloor, StandardA4),
                 kMs, AtMost(1.3));
    table.Finish();
    return 0;
}
