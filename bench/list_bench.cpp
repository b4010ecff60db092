// The page list as the user meets it: a folder of pages imported into the main window (1920 x 1080,
// offscreen), its tiles' thumbnails, and a scroll through the whole list, for folders of 2,000 and
// 8,000 pages.
//  - import: from the folder choice to a usable list (every entry in, the list ready, clicks taken)
//    in a fresh window, interleaved in pairs with a plain copy of the same files (target: (import -
//    1 s) / copy <= 1.3);
//  - visible first: every tile on the first screen has its picture within 0.5 s of the list becoming
//    usable, and no tile outside the thumbnail pass's window gets one before them;
//  - thumbnails in pairs with TurboJPEG decodes of the same pages: for pages as Leafscan writes them
//    (with their embedded EXIF thumbnail) <= 0.25 x one full decode; for the same pictures as a plain
//    JPEG of another program (no EXIF thumbnail) <= 1.2 x one 1/8-scale decode; and what the embedded
//    thumbnail adds to writing a page;
//  - memory: the picture cache never above its limit; the resident size grows by at most the limit
//    plus 16 MiB (32 MiB) from the first screen to the end of a scroll through the whole list and back;
//  - scrolling: wheel steps through the whole list and back while thumbnails load, each frame with its
//    repaint of the window (target: 95th percentile <= 33 ms);
//  - the user-interface thread: the longest gap of a 10 ms probe timer during import and scrolling
//    (target: <= 50 ms).
// The folder is made here: a few dozen synthetic sheets cut to the page, A4 at 200 dots per inch
// (1654 x 2339, quality 75) with scan information, reused under many numbers. --pages N runs one folder
// of N pages only.
#include "Harness.h"
#include "StagedProgram.h"
#include "UiTestHarness.h"
#include "app/AppModules.h"
#include "booksim/SceneRenderer.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/Startup.h"
#include "core/Thumbnails.h"
#include "core/WorkFolders.h"
#include "lists/FilePickers.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "pagefile/ExifThumbnail.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/PaintManager.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace uit = ui::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kScenes = 36;
const cv::Size kA4At200{1654, 2339};
constexpr double kImportFixedMs = 1000;
constexpr double kImportCopyFactor = 1.3;
constexpr double kVisibleTargetMs = 500;
constexpr double kThumbShareTarget = 0.25;
constexpr double kFrameTargetMs = 33;
constexpr double kGapTargetMs = 50;
constexpr std::size_t kResidentSlack = 16u * 1024 * 1024;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double Median(std::vector<double> v) {
    return Percentile(std::move(v), 0.5);
}

// The largest interval between ticks of a 10 ms timer while it runs.
class Probe {
public:
    Probe() {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        last_ = Clock::now();
        timer_.start();
    }
    void Stop() {
        Tick();
        timer_.stop();
    }
    double LongestMs() const { return Ms(longest_); }

private:
    void Tick() {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
};

void Pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(600)) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// What writing a page costs, and the share of it its embedded thumbnail takes.
struct PageWriteCost {
    std::vector<double> writeMs; // encoding the page and writing its scan information (and thumbnail)
    std::vector<double> thumbMs; // making the thumbnail alone, from the same bytes
};

std::vector<unsigned char> ReadAll(const fs::path& path) {
    return leafscan_bench::ReadFile(path.string());
}

// A few dozen synthetic sheets cut to the page, as a scanner stores single pages: JPEG files with
// their scan information, as Leafscan's page writer leaves them. The same pictures also go to
// `foreign` as another program would write them: a plain JPEG without EXIF block or thumbnail.
std::vector<fs::path> MakeScenes(const fs::path& folder, const fs::path& foreign, PageWriteCost& cost) {
    fs::create_directories(folder);
    fs::create_directories(foreign);
    std::vector<fs::path> scenes;
    for (int i = 0; i < kScenes; ++i) {
        booksim::SceneOptions options;
        options.seed = 4100 + static_cast<std::uint64_t>(i);
        options.kind = booksim::SceneKind::FlatSheet;
        options.captureSize = {2400, 1800};
        options.curvature = 0;
        options.laser = false;
        options.script = i % 3 == 0   ? booksim::Script::Latin
                         : i % 3 == 1 ? booksim::Script::Cjk
                                      : booksim::Script::Mixed;
        options.columns = 1 + i % 3;
        options.figures = i % 2 == 0;
        cv::Mat page;
        cv::resize(booksim::SceneRenderer(options).flatPages().front(), page, kA4At200, 0, 0, cv::INTER_AREA);
        const std::string name = "scene" + std::to_string(i) + ".jpg";
        cv::imwrite((foreign / name).string(), page, {cv::IMWRITE_JPEG_QUALITY, 75});
        const fs::path path = folder / name;
        const auto start = Clock::now();
        cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 75});
        QuomScanExifInfo info;
        info.ScanType = 2;
        info.ColorMode = 1;
        info.PageFlag_LR = "F";
        WriteQuomScanExifInfo(path.string(), info);
        cost.writeMs.push_back(Ms(Clock::now() - start));
        const std::vector<unsigned char> bytes = ReadAll(foreign / name);
        std::vector<unsigned char> thumb;
        const auto thumbStart = Clock::now();
        MakeExifThumbnailJpeg(bytes.data(), bytes.size(), thumb);
        cost.thumbMs.push_back(Ms(Clock::now() - thumbStart));
        scenes.push_back(path);
    }
    return scenes;
}

// The folder the user imports: the scenes under the numbers of a scan of `pages` pages.
void MakeFolder(const fs::path& folder, const std::vector<fs::path>& scenes, int pages) {
    fs::create_directories(folder);
    for (int i = 1; i <= pages; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "image%05d.jpg", i);
        fs::create_hard_link(scenes[static_cast<std::size_t>(i) % scenes.size()], folder / name);
    }
}

// The floor of the import: copying the same files, each read and written once; seconds.
double PlainCopy(const fs::path& folder, const fs::path& target) {
    fs::remove_all(target);
    fs::create_directories(target);
    const auto start = Clock::now();
    for (const auto& entry : fs::directory_iterator(folder))
        fs::copy_file(entry.path(), target / entry.path().filename());
    const double ms = Ms(Clock::now() - start);
    fs::remove_all(target);
    return ms / 1e3;
}

// Seconds of thumbnails of every scene; how they were made goes to `how`.
double Thumbnails(const std::vector<fs::path>& scenes, const fs::path& scratch, std::string& how) {
    int made = 0, fromExif = 0, decoded = 0, byReader = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const fs::path target = scratch / ("thumb" + std::to_string(i) + ".jpg");
        const ThumbnailMade m =
            MakeThumbnail(scenes[i].string(), target.string(), {kThumbnailMaxWidth, kThumbnailMaxHeight});
        if (m.Written()) {
            ++made;
            fromExif += m.fromExif ? 1 : 0;
            byReader += m.byReader ? 1 : 0;
            decoded += m.scaleDenom > 0 ? 1 : 0;
        }
    }
    const double seconds = Ms(Clock::now() - start) / 1e3;
    if (made != static_cast<int>(scenes.size()))
        throw std::runtime_error(std::to_string(made) + " of " + std::to_string(scenes.size()) +
                                 " thumbnails made");
    how = std::to_string(made) + " made: " + std::to_string(fromExif) + " from the EXIF thumbnail, " +
          std::to_string(decoded) + " by DCT scaling, " + std::to_string(byReader) + " by the reader";
    return seconds;
}

// Seconds of TurboJPEG decodes of every scene: whole with the fast transform, or at 1/8.
double Decodes(const std::vector<fs::path>& scenes, bool eighth) {
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> rows(static_cast<std::size_t>(kA4At200.width) * kA4At200.height * 3);
    const auto start = Clock::now();
    for (const fs::path& scene : scenes) {
        const std::vector<unsigned char> bytes = ReadAll(scene);
        const int w = eighth ? (kA4At200.width + 7) / 8 : kA4At200.width;
        const int h = eighth ? (kA4At200.height + 7) / 8 : kA4At200.height;
        if (tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), rows.data(), w, 0, h,
                          TJPF_BGR, eighth ? 0 : TJFLAG_FASTDCT) != 0) {
            tjDestroy(tj);
            throw std::runtime_error("decode failed");
        }
    }
    tjDestroy(tj);
    return Ms(Clock::now() - start) / 1e3;
}

MainWindow* OpenWindow() {
    MainWindow* window = mwtest::OpenFullHdMainWindow();
    if (window != nullptr)
        window->UpdateWindow();
    return window;
}

// The entries whose tiles the list shows now.
std::vector<int> VisibleEntries(CMyDuiListviewUI& list) {
    std::vector<int> shown;
    const ui::Rect area = list.GetPos();
    for (int i = 0; i < list.GetCount(); ++i) {
        const ui::Rect r = list.GetNodeAt(i)->GetPos();
        if (r.bottom > area.top && r.top < area.bottom && r.GetHeight() > 0)
            shown.push_back(i);
    }
    return shown;
}

bool HasPicture(CMyDuiListviewUI& list, int index) {
    return index < static_cast<int>(list.m_vecItems.size()) &&
           list.m_vecItems[static_cast<std::size_t>(index)].nThumbLoaded == 1;
}

// The import copies of earlier runs go (outside the timed part): every import makes a folder of its
// own, and a few runs of 8,000 pages would otherwise fill the disk with tens of gigabytes.
void RemoveImportCopies() {
    std::error_code ec;
    if (!g_WorkFolders.base4imp.empty())
        for (const auto& entry : fs::directory_iterator(g_WorkFolders.base4imp, ec))
            if (entry.is_directory(ec))
                fs::remove_all(entry.path(), ec);
}

// One import of the folder into a fresh main window, and what the user sees of it.
struct ImportRun {
    double usable = 0;            // seconds from the folder choice to a usable list
    double visibleMs = 0;         // the first screen's tiles pictured, after usable
    int early = 0;                // tiles outside the thumbnail pass pictured before them
    double gapMs = 0;             // the UI thread's longest gap during the import
    MainWindow* window = nullptr; // kept open when asked
};

ImportRun Import(const fs::path& folder, int pages, bool keepOpen) {
    ImportRun run;
    MainWindow* window = OpenWindow();
    if (window == nullptr)
        throw std::runtime_error("the main window did not open");
    CMyDuiListviewUI& list = *window->PageListView();
    ui::CPaintManagerUI& pm = window->GetPaintManagerUI();
    // Tiles: the look that shows thumbnails.
    pm.SendNotify(pm.FindControl("Thumbnail"), ui::DUI_MSGTYPE_CLICK);
    Probe probe;
    Clock::time_point chosen{};
    SetFolderDialogHook([&](ui::HWND, const std::string&, const std::string&) {
        chosen = Clock::now();
        return folder.string();
    });
    // When each of the first entries gets its picture (the first screen and the pass around it).
    const int watched = std::min(pages, 60);
    std::vector<Clock::time_point> pictured(static_cast<std::size_t>(watched));
    const auto watch = [&] {
        for (int i = 0; i < watched && i < static_cast<int>(list.m_vecItems.size()); ++i)
            if (pictured[static_cast<std::size_t>(i)] == Clock::time_point{} && HasPicture(list, i))
                pictured[static_cast<std::size_t>(i)] = Clock::now();
    };
    probe.Start();
    pm.SendNotify(pm.FindControl("AddFile"), ui::DUI_MSGTYPE_CLICK);
    ui::CControlUI* addFile = pm.FindControl("AddFile");
    Pump([&] {
        watch();
        return list.GetCount() == pages && g_bFileListReady == 1 && !window->WaitWindow() &&
               addFile->IsEnabled();
    });
    const auto usable = Clock::now();
    probe.Stop();
    SetFolderDialogHook(nullptr);
    run.gapMs = probe.LongestMs();
    if (list.GetCount() != pages) {
        window->DestroyWindow();
        QCoreApplication::processEvents();
        RemoveImportCopies();
        throw std::runtime_error(std::to_string(list.GetCount()) + " of " + std::to_string(pages) +
                                 " pages listed");
    }
    run.usable = Ms(usable - chosen) / 1e3;

    // The first screen.
    window->UpdateWindow();
    pm.Layout();
    const std::vector<int> visible = VisibleEntries(list);
    Pump(
        [&] {
            watch();
            return std::all_of(visible.begin(), visible.end(), [&](int i) { return HasPicture(list, i); });
        },
        std::chrono::seconds(20));
    Clock::time_point lastVisible = usable;
    for (int i : visible)
        lastVisible = std::max(lastVisible, pictured[static_cast<std::size_t>(std::min(i, watched - 1))]);
    const bool allVisible = !visible.empty() && std::all_of(visible.begin(), visible.end(),
                                                            [&](int i) { return HasPicture(list, i); });
    run.visibleMs = allVisible ? Ms(lastVisible - usable) : -1;
    // The thumbnail pass's window at the top of the list.
    const int passEnd = 13;
    for (int i = passEnd; i < watched; ++i)
        if (pictured[static_cast<std::size_t>(i)] != Clock::time_point{} &&
            pictured[static_cast<std::size_t>(i)] < lastVisible)
            ++run.early;
    if (keepOpen) {
        run.window = window;
    } else {
        window->DestroyWindow();
        QCoreApplication::processEvents();
        RemoveImportCopies();
    }
    return run;
}

// A scroll down through the whole list and back in the window an import left open.
struct ScrollRun {
    std::vector<double> frames; // ms per wheel step, its repaint included
    double grownMiB = 0, allowedMiB = 0;
    std::size_t cacheMost = 0, limit = 0;
    double gapMs = 0;
};

ScrollRun Scroll(MainWindow& window) {
    CMyDuiListviewUI& list = *window.PageListView();
    ui::CPaintManagerUI& pm = window.GetPaintManagerUI();
    ScrollRun run;
    const std::size_t residentFirst = ResidentBytes();
    run.limit = pm.GetImageCacheLimit();
    run.cacheMost = pm.GetImageCacheBytes();
    Probe probe;
    probe.Start();
    const ui::Rect area = list.GetPos();
    const ui::Point inList{area.left + area.GetWidth() / 2, area.top + area.GetHeight() / 2};
    for (int direction : {-120, 120}) {
        for (int step = 0; step < 100000; ++step) {
            const int before = list.GetScrollPos().cy;
            const auto start = Clock::now();
            uit::Wheel(window, inList, direction);
            // The frame the screen gets: everything the step leaves to the loop, the repaint included.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            run.frames.push_back(Ms(Clock::now() - start));
            run.cacheMost = std::max(run.cacheMost, pm.GetImageCacheBytes());
            if (list.GetScrollPos().cy == before)
                break;
        }
    }
    // The last pictures of the way back come in, then the picture of the first screen is whole again.
    Pump([&] { return list.GetActiveThumbJobs() == 0; }, std::chrono::seconds(20));
    QCoreApplication::processEvents();
    probe.Stop();
    run.gapMs = probe.LongestMs();
    run.grownMiB =
        (static_cast<double>(ResidentBytes()) - static_cast<double>(residentFirst)) / (1024.0 * 1024.0);
    run.allowedMiB = static_cast<double>(run.limit + kResidentSlack) / (1024.0 * 1024.0);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    using namespace leafscan_bench;
    std::vector<int> counts = {2000, 8000};
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc)
            counts = {std::max(20, std::atoi(argv[++i]))};
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Everything, the folder of pages too, lives below a private folder removed at the end.
    leafscan::testing::ScopedTestHome env;
    QApplication& app = uit::EnsureApplication();
    (void)app;
    RegisterAppModules();
    Table table("list_bench");
    if (!mwtest::UseStagedProgramFolders()) {
        table.Failed("import to a usable list", kMs, AtMost(kImportCopyFactor), "no staged program folder",
                     true);
        table.Finish();
        return 0;
    }

    const fs::path tmp = env.tempDir();
    PageWriteCost writeCost;
    const std::vector<fs::path> scenes = MakeScenes(tmp / "scenes", tmp / "foreign", writeCost);
    std::vector<fs::path> foreignScenes;
    for (const fs::path& scene : scenes)
        foreignScenes.push_back(tmp / "foreign" / scene.filename());

    // Thumbnails: pages as Leafscan writes them (what the user's list shows), then the same pictures as
    // another program writes them.
    std::string how;
    table.Paired(
        "thumbnail of Leafscan's pages / one full decode",
        RunPairs([&] { return Decodes(scenes, false); }, [&] { return Thumbnails(scenes, tmp, how); }), kMs,
        AtMost(kThumbShareTarget), how);
    table.Paired("thumbnail of a JPEG without EXIF thumbnail / one 1/8-scale decode",
                 RunPairs([&] { return Decodes(foreignScenes, true); },
                          [&] { return Thumbnails(foreignScenes, tmp, how); }),
                 kMs, AtMost(1.2), how);
    const double writeMs = Median(writeCost.writeMs), embedMs = Median(writeCost.thumbMs);
    table.Note("the embedded thumbnail adds " + Decimal(embedMs) + " ms to a " + Decimal(writeMs) +
               " ms page write (encode and scan information): " + Decimal(100.0 * embedMs / writeMs, 0) +
               " %");

    for (int pages : counts) {
        const fs::path folder = tmp / ("book" + std::to_string(pages));
        MakeFolder(folder, scenes, pages);
        const std::string n = pages == 2000 ? "2,000" : pages == 8000 ? "8,000" : std::to_string(pages);
        std::vector<ImportRun> imports;
        PairOptions options;
        options.ratio = [](double copy, double import) { return (import - kImportFixedMs / 1e3) / copy; };
        const PairResult pairs = RunPairs([&] { return PlainCopy(folder, tmp / "copy"); },
                                          [&] {
                                              imports.push_back(Import(folder, pages, false));
                                              return imports.back().usable;
                                          },
                                          options);
        if (!imports.empty())
            imports.erase(imports.begin()); // the warm-up's
        table.Paired(n + " pages imported to a usable list: (time - 1 s) / plain copy", pairs, kMs,
                     AtMost(kImportCopyFactor));
        std::vector<double> visible, early, gaps;
        for (const ImportRun& r : imports) {
            visible.push_back(r.visibleMs / 1e3);
            early.push_back(r.early);
            gaps.push_back(r.gapMs / 1e3);
        }
        table.Figure(n + " pages: the first screen's tiles pictured after usable",
                     FromRuns([&] { return visible; }), kMs, AtMost(kVisibleTargetMs));
        table.Figure(n + " pages: tiles outside the pass pictured before them",
                     FromRuns([&] { return early; }), kCount, AtMost(0));
        table.Figure(n + " pages: UI thread's longest gap during the import", FromRuns([&] { return gaps; }),
                     kMs, AtMost(kGapTargetMs));

        // The scroll, in the window of one more import.
        ImportRun kept;
        try {
            kept = Import(folder, pages, true);
        } catch (const std::exception& e) {
            table.Failed(n + " pages: scrolling frames, 95th percentile", kMs, AtMost(kFrameTargetMs),
                         e.what());
            continue;
        }
        const double load = LoadAverage();
        const ScrollRun scroll = Scroll(*kept.window);
        const double loadEnd = LoadAverage();
        table.Figure(n + " pages: scrolling frames, 95th percentile",
                     Once(Percentile(scroll.frames, 0.95) / 1e3, load, loadEnd), kMs, AtMost(kFrameTargetMs),
                     "median " + Decimal(Median(scroll.frames), 1) + " ms over " +
                         std::to_string(scroll.frames.size()) + " frames");
        table.Figure(n + " pages: resident growth over the scroll", Once(scroll.grownMiB, load, loadEnd),
                     kMiB, AtMost(scroll.allowedMiB), "the picture cache's limit + 16 MiB");
        table.Figure(n + " pages: picture cache's peak / its limit",
                     Once(scroll.limit > 0
                              ? static_cast<double>(scroll.cacheMost) / static_cast<double>(scroll.limit)
                              : kNone,
                          load, loadEnd),
                     kTimes, AtMost(1.0));
        table.Figure(n + " pages: UI thread's longest gap while scrolling",
                     Once(scroll.gapMs / 1e3, load, loadEnd), kMs, AtMost(kGapTargetMs));
        kept.window->DestroyWindow();
        QCoreApplication::processEvents();
        RemoveImportCopies();
        fs::remove_all(folder);
    }
    g_Log.Close();
    table.Finish();
    return 0;
}
