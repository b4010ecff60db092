// The main window's import of local pictures, offscreen at 1920 x 1080: 200 scanner captures of
// 4608 x 3456 go in front of page 5 of a ten-page folder through the scripted file dialog.
//  - import: from the import request until the list shows every page again, interleaved in pairs with
//    the floor of the same work on the same single thread (a 1/8-scale TurboJPEG decode of every
//    capture, then `cp` of all of them into an empty folder, twice); target <= 1.25 x the floor;
//  - the longest gap of a 5 ms probe timer on the user-interface thread during the import; target
//    <= 50 ms;
//  - a cancel once half the captures are copied: from the cancel until the page folder and the import
//    work folder hold exactly the files they held before; target <= 200 ms.
// --captures N (default 200) for a shorter run.
#include "Harness.h"
#include "StagedProgram.h"
#include "UiProbe.h"
#include "app/AppModules.h"
#include "common/CustomMessages.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "dialogs/MsgDialog.h"
#include "lists/FilePickers.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/PaintManager.h"

#include <QApplication>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using leafscan_bench::Clock;
using leafscan_bench::Ms;
using leafscan_bench::Pump;
using leafscan_bench::UiGapProbe;

namespace {

constexpr int kPagesBefore = 10;
constexpr double kRatioTarget = 1.25;
constexpr double kGapTargetMs = 50;
constexpr double kCancelTargetMs = 200;

// A capture as the scanner stores it: a page with lines of text and some sensor noise, at quality 90,
// with the scan information of a left book page.
void MakeCapture(const std::string& path) {
    cv::Mat page(3456, 4608, CV_8UC3, cv::Scalar(226, 232, 236));
    cv::Mat noise(page.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    page += noise;
    for (int y = 320; y < 3150; y += 58)
        for (int x = 400; x < 4200; x += 170)
            cv::rectangle(page, {x, y}, {x + 60 + (x * 13 + y) % 95, y + 24}, cv::Scalar(50, 50, 55),
                          cv::FILLED);
    cv::imwrite(path, page, {cv::IMWRITE_JPEG_QUALITY, 90});
    QuomScanExifInfo info;
    info.ScanType = 1;
    info.PageFlag_LR = "L";
    info.PagePairIndex = 17;
    info.StdDpi = 300;
    info.RealDpi = 300;
    WriteQuomScanExifInfo(path, info);
}

// The captures: one file written, the others its copies (distinct files, one content).
std::vector<std::string> MakeCaptures(const fs::path& folder, int count) {
    fs::create_directories(folder);
    const fs::path first = folder / "capture0000.jpg";
    MakeCapture(first.string());
    std::vector<std::string> paths{first.string()};
    for (int i = 1; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "capture%04d.jpg", i);
        fs::copy_file(first, folder / name, fs::copy_options::overwrite_existing);
        paths.push_back((folder / name).string());
    }
    return paths;
}

// The floor: the checks' decodes and the two copies done the cheapest way, on one thread.
double FloorMs(const std::vector<std::string>& captures, const fs::path& scratch) {
    tjhandle tj = tjInitDecompress();
    const auto start = Clock::now();
    std::vector<unsigned char> pixels;
    for (const std::string& path : captures) {
        std::vector<unsigned char> bytes = leafscan_bench::ReadFile(path);
        int width = 0, height = 0, subsampling = 0, colours = 0;
        const auto size = static_cast<unsigned long>(bytes.size());
        if (tjDecompressHeader3(tj, bytes.data(), size, &width, &height, &subsampling, &colours) != 0)
            throw std::runtime_error("header of " + path + ": " + tjGetErrorStr2(tj));
        const int w = TJSCALED(width, (tjscalingfactor{1, 8}));
        const int h = TJSCALED(height, (tjscalingfactor{1, 8}));
        pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        if (tjDecompress2(tj, bytes.data(), size, pixels.data(), w, 0, h, TJPF_RGB, 0) != 0)
            throw std::runtime_error("decode of " + path + ": " + tjGetErrorStr2(tj));
    }
    tjDestroy(tj);
    const std::string source = fs::path(captures.front()).parent_path().string();
    for (const char* target : {"pages", "backup"}) {
        const fs::path to = scratch / target;
        fs::create_directories(to);
        const std::string command = "cp " + source + "/* " + to.string() + "/";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cp failed");
    }
    const double ms = Ms(Clock::now() - start);
    fs::remove_all(scratch);
    return ms;
}

// Ten small pages image00001 to image00010 in the folder, listed, page 5 selected.
void LoadTenPages(MainWindow* window, const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        auto lock = window->Pages().Hold();
        window->Pages().Records().clear();
        for (int i = 1; i <= kPagesBefore; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "image%05d.jpg", i);
            const std::string path = (folder / name).string();
            cv::imwrite(path, cv::Mat(300, 200, CV_8UC3, cv::Scalar(20 * i, 90, 120)));
            ImageItemInfo page;
            page.csDst = path;
            page.nWidth = 200;
            page.nHeight = 300;
            window->Pages().Records().push_back(page);
        }
        window->Pages().SetSelection(4);
    }
    g_strScanPath = folder.string();
    window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    Pump([window] { return g_bFileListReady == 1 && window->PageListView()->GetCount() == kPagesBefore; });
    window->SelectTreeNode(4, window->CurrentIndex(), window->PageListView());
    const auto settle = Clock::now() + std::chrono::milliseconds(300);
    Pump([&] { return Clock::now() > settle; });
}

std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> files;
    std::error_code ec;
    for (const fs::path& root : {folder, fs::path(g_WorkFolders.base4imp)})
        for (const auto& entry : fs::recursive_directory_iterator(root, ec))
            files.insert(entry.path().string());
    return files;
}

int CountFiles(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    using namespace leafscan_bench;
    int captureCount = 200;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--captures") == 0 && i + 1 < argc)
            captureCount = std::max(2, std::atoi(argv[++i]));
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    leafscan::testing::ScopedTestHome env;
    static int qargc = 1;
    static char name[] = "import_bench";
    static char* qargv[] = {name, nullptr};
    QApplication app(qargc, qargv);
    RegisterAppModules();
    Table table("import_bench");
    if (!mwtest::UseStagedProgramFolders()) {
        table.Failed("import of captures / floor", kMs, AtMost(kRatioTarget), "no staged program folder",
                     true);
        table.Finish();
        return 0;
    }
    // A notice (there should be none) is answered at once.
    CMsgDialog::ShownHook() = [](CMsgDialog& box) { box.Close(kMsgResultOk); };

    const std::vector<std::string> captures = MakeCaptures(env.root() / "captures", captureCount);
    std::fprintf(stderr, "%d captures of %ju bytes each\n", captureCount,
                 static_cast<std::uintmax_t>(fs::file_size(captures.front())));
    SetFileDialogHook([&captures](ui::HWND, const FileDialogRequest&) { return captures; });

    const fs::path book = env.root() / "book";
    MainWindow* window = mwtest::OpenFullHdMainWindow();
    if (window == nullptr) {
        table.Failed("import of captures / floor", kMs, AtMost(kRatioTarget), "the main window did not open",
                     true);
        table.Finish();
        return 0;
    }
    const int expected = kPagesBefore + captureCount;
    std::vector<double> gaps;
    const PairResult pairs = RunPairs(
        [&] { return FloorMs(captures, env.root() / "floor") / 1e3; },
        [&] {
            LoadTenPages(window, book);
            UiGapProbe probe;
            probe.Start();
            const auto start = Clock::now();
            window->PostMessage(WM_MAIN_INSERT_LOCAL_IMAGE, 0, 0);
            Pump([&] {
                return !window->IsLocalImportRunning() && g_bFileListReady == 1 &&
                       window->PageListView()->GetCount() == expected;
            });
            const double ms = Ms(Clock::now() - start);
            gaps.push_back(probe.Stop() / 1e3);
            if (CountFiles(book) != expected)
                throw std::runtime_error(std::to_string(CountFiles(book)) +
                                         " files in the page folder, not " + std::to_string(expected));
            return ms / 1e3;
        });
    if (!gaps.empty())
        gaps.erase(gaps.begin()); // the warm-up's
    table.Paired("import of " + std::to_string(captureCount) +
                     " captures of 4608 x 3456 / decodes at 1/8 + 2 cp",
                 pairs, kMs, AtMost(kRatioTarget));
    table.Figure("UI thread's longest gap during the import", FromRuns([&] { return gaps; }), kMs,
                 AtMost(kGapTargetMs));

    // A cancel at half-way: until the folders hold what they held before.
    table.Figure("a cancel at half-way until the folders are as before", RunRepeated([&] {
                     LoadTenPages(window, book);
                     const std::set<std::string> before = Listing(book);
                     window->PostMessage(WM_MAIN_INSERT_LOCAL_IMAGE, 0, 0);
                     Pump([&] {
                         return window->IsLocalImportRunning() &&
                                CountFiles(book) >= kPagesBefore + captureCount / 2;
                     });
                     const auto cancelAt = Clock::now();
                     window->CancelLocalImport();
                     Pump([&] { return !window->IsLocalImportRunning(); });
                     const double ms = Ms(Clock::now() - cancelAt);
                     if (Listing(book) != before)
                         throw std::runtime_error("the folders were not restored");
                     return ms / 1e3;
                 }),
                 kMs, AtMost(kCancelTargetMs));
    window->DestroyWindow();
    QCoreApplication::processEvents();
    SetFileDialogHook(nullptr);
    CMsgDialog::ShownHook() = nullptr;
    table.Finish();
    return 0;
}
