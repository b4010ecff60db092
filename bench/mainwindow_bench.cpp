// The main window as the user meets it, offscreen at 1920 x 1080:
//  - open: from constructing the window to its initialised state painted (targets: <= 300 ms);
//  - load: the end of a scan of 2,000 pages (message WM_MAIN_LOAD_FILE_LIST) until every row is in the list
//  and the
//    current page is shown, with the longest gap of a 5 ms probe timer on the user-interface thread
//    (targets: every row within 1.5 s, longest gap <= 50 ms).
// Each figure is the median of five runs, after one that is not counted.
#include "Harness.h"
#include "StagedProgram.h"
#include "UiProbe.h"
#include "app/AppModules.h"
#include "common/CustomMessages.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/PaintManager.h"
#include "view/ImageControlEx.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using leafscan_bench::Clock;
using leafscan_bench::Ms;
using leafscan_bench::Pump;
using leafscan_bench::UiGapProbe;

namespace {

constexpr int kPages = 2000;
constexpr int kRuns = 5;

MainWindow* Open(double& ms) {
    const auto start = Clock::now();
    MainWindow* window = mwtest::OpenFullHdMainWindow();
    if (window != nullptr)
        window->UpdateWindow();
    ms = Ms(Clock::now() - start);
    return window;
}

// An A4 page at 300 dots per inch as the scanner stores it, and one name per page of the scan.
std::vector<std::string> MakePages(const fs::path& folder) {
    fs::create_directories(folder);
    cv::Mat page(3508, 2480, CV_8UC3, cv::Scalar(236, 240, 242));
    for (int y = 300; y < 3300; y += 64)
        cv::rectangle(page, {240, y}, {2240 - (y * 7) % 400, y + 22}, cv::Scalar(60, 60, 60), cv::FILLED);
    const fs::path first = folder / "image00001.jpg";
    cv::imwrite(first.string(), page, {cv::IMWRITE_JPEG_QUALITY, 85});
    std::vector<std::string> paths{first.string()};
    for (int i = 2; i <= kPages; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "image%05d.jpg", i);
        fs::create_hard_link(first, folder / name);
        paths.push_back((folder / name).string());
    }
    return paths;
}

// Seconds from the scan's end until every row is in and the current page shown; the UI thread's longest
// gap meanwhile goes to `gapSeconds`.
double LoadScan(const std::vector<std::string>& paths, double& gapSeconds) {
    double ignored = 0;
    MainWindow* window = Open(ignored);
    if (window == nullptr)
        throw std::runtime_error("the main window did not open");
    {
        auto lock = window->Pages().Hold();
        window->Pages().Records().clear();
        for (const std::string& p : paths) {
            ImageItemInfo page;
            page.csDst = p;
            window->Pages().Records().push_back(page);
        }
        window->Pages().SetSelection(-1);
    }
    UiGapProbe probe;
    probe.Start();
    const auto start = Clock::now();
    window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    Clock::time_point rowsIn{};
    Pump([&] {
        if (rowsIn == Clock::time_point{} && window->PageListView()->GetCount() == kPages &&
            g_bFileListReady == 1)
            rowsIn = Clock::now();
        return rowsIn != Clock::time_point{} && window->CurrentIndex() == 0 && window->PageView()->HasImage();
    });
    window->UpdateWindow();
    gapSeconds = probe.Stop() / 1e3;
    window->DestroyWindow();
    QCoreApplication::processEvents();
    return Ms(rowsIn - start) / 1e3;
}

} // namespace

int main() {
    using namespace leafscan_bench;
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    leafscan::testing::ScopedTestHome env;
    static int qargc = 1;
    static char name[] = "mainwindow_bench";
    static char* qargv[] = {name, nullptr};
    QApplication app(qargc, qargv);
    RegisterAppModules();
    Table table("mainwindow_bench");
    if (!mwtest::UseStagedProgramFolders()) {
        table.Failed("main window opened, initialised and painted", kMs, AtMost(300),
                     "no staged program folder");
        table.Finish();
        return 0;
    }

    table.Figure("main window opened, initialised and painted (1920 x 1080)",
                 RunRepeated(
                     [] {
                         double ms = 0;
                         MainWindow* window = Open(ms);
                         if (window == nullptr)
                             throw std::runtime_error("the main window did not open");
                         window->DestroyWindow();
                         QCoreApplication::processEvents();
                         return ms / 1e3;
                     },
                     kRuns),
                 kMs, AtMost(300));

    const std::vector<std::string> paths = MakePages(env.root() / "pages");
    std::vector<double> gaps;
    const FigureResult rows = RunRepeated(
        [&] {
            double gap = 0;
            const double seconds = LoadScan(paths, gap);
            gaps.push_back(gap);
            return seconds;
        },
        kRuns);
    if (gaps.size() > rows.figures.size()) // the warm-up's
        gaps.erase(gaps.begin());
    table.Figure("every row of a 2,000-page scan in the list", rows, kMs, AtMost(1500));
    table.Figure("UI thread's longest gap while a 2,000-page scan loads", FromRuns([&] {
                     if (rows.Failed())
                         throw std::runtime_error(rows.failure);
                     return gaps;
                 }),
                 kMs, AtMost(50));
    g_Log.Close();
    table.Finish();
    return 0;
}
