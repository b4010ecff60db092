// The page-order window, offscreen: 12 pages of 4608 x 3456 listed; each page is selected in turn
// and shown large. Measured on the user-interface thread: the selection's own work, and the longest
// gap of a 5 ms probe timer from the selection until the page's display copy is painted (target: no
// task longer than 50 ms); the time until the display copy shows is shown too.
#include "Harness.h"
#include "UiProbe.h"
#include "core/AppFolders.h"
#include "lists/MyDuiListviewUI.h"
#include "lists/PdfListWindow.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"

#include <QApplication>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using leafscan_bench::Clock;
using leafscan_bench::Ms;
using leafscan_bench::Pump;
using leafscan_bench::PumpFor;
using leafscan_bench::UiGapProbe;

namespace {

constexpr int kPages = 12;
constexpr int kRounds = 2;
constexpr double kGapTargetMs = 50;

// Pages as the scanner stores them, each a little different.
std::vector<std::string> MakePages(const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < kPages; ++i) {
        cv::Mat page(3456, 4608, CV_8UC3, cv::Scalar(226, 232 - 4 * i, 236));
        cv::Mat noise(page.size(), CV_8UC3);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
        page += noise;
        for (int y = 320 + 7 * i; y < 3150; y += 58)
            cv::rectangle(page, {400, y}, {4200 - (y * 13) % 900, y + 24}, cv::Scalar(50, 50, 55),
                          cv::FILLED);
        char name[32];
        std::snprintf(name, sizeof name, "page%02d.jpg", i + 1);
        const std::string path = (folder / name).string();
        cv::imwrite(path, page, {cv::IMWRITE_JPEG_QUALITY, 90});
        paths.push_back(path);
    }
    return paths;
}

} // namespace

int main() {
    using namespace leafscan_bench;
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    leafscan::testing::ScopedTestHome env;
    static int qargc = 1;
    static char name[] = "page_order_bench";
    static char* qargv[] = {name, nullptr};
    QApplication app(qargc, qargv);
    Table table("page_order_bench");
    const std::string share = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";
    AppFolders::Instance().OverrideExeFolder(share);
    ui::CPaintManagerUI::SetResourcePath(share + "skin/Language_Other");

    const std::vector<std::string> pages = MakePages(env.root() / "pages");
    CPdfListWindow page_order;
    CPdfListWindow* window = &page_order;
    window->SetFileList(pages);
    if (window->Create(nullptr, "PDF list", ui::UI_WNDSTYLE_DIALOG, 0x100) == nullptr) {
        table.Failed("page-order window: longest UI task while a page is selected and shown", kMs,
                     AtMost(kGapTargetMs), "the page-order window was not built");
        table.Finish();
        return 0;
    }
    window->ShowWindow(true, true);
    Pump([window] { return window->IsReady(); });
    // The thumbnails come from the list's workers first; the selection is measured once they are in.
    PumpFor(std::chrono::milliseconds(3000));

    std::vector<double> selectMs, gapMs, shownMs;
    CMyDuiListviewUI* list = window->GetList();
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPages; ++i) {
            const int index = (round * 5 + i) % kPages;
            ui::CControlUI* view = window->GetPageView();
            UiGapProbe probe;
            probe.Start();
            const auto start = Clock::now();
            list->SelectItem(index, false, true);
            selectMs.push_back(Ms(Clock::now() - start) / 1e3);
            Pump([&] {
                return !view->GetBkImage().empty() || Clock::now() - start > std::chrono::seconds(5);
            });
            window->UpdateWindow();
            shownMs.push_back(Ms(Clock::now() - start) / 1e3);
            PumpFor(std::chrono::milliseconds(30));
            gapMs.push_back(probe.Stop() / 1e3);
        }
    }
    window->Close(2);
    PumpFor(std::chrono::milliseconds(200));

    table.Figure("page-order window: longest UI task while a 4608 x 3456 page is selected and shown",
                 FromRuns([&] { return gapMs; }), kMs, AtMost(kGapTargetMs));
    const Spread select = SpreadOf(selectMs), shown = SpreadOf(shownMs);
    table.Note("the selection itself: median " + Decimal(select.median * 1e3, 1) + " ms, slowest " +
               Decimal(select.high * 1e3, 1) + " ms; display copy shown after median " +
               Decimal(shown.median * 1e3, 0) + " ms, slowest " + Decimal(shown.high * 1e3, 0) + " ms");
    table.Finish();
    return 0;
}
