// The page list as the user meets it: a folder of pages imported into the main window (1920 x 1080,
// offscreen), its tiles' thumbnails, and a scroll through the whole list.
//  - import: from the folder choice to a usable list (every entry in, the list ready, clicks taken),
//    against a plain copy of the same files in the same run (target: <= 1 s + 1.3 x the copy);
//  - visible first: every tile on the first screen has its picture within 0.5 s of the list becoming
//    usable, and no tile outside the thumbnail pass's window gets one before them;
//  - one thumbnail against one full TurboJPEG decode of the same page (target: <= 0.25 x), for pages
//    as Leafscan writes them (with their embedded EXIF thumbnail) and, without a target, for the same
//    pictures as a plain JPEG of another program; and what the embedded thumbnail adds to writing a page;
//  - memory: the picture cache never above its limit; the resident size grows by at most the limit
//    plus 16 MiB from the first screen to the end of a scroll through the whole list and back;
//  - scrolling: wheel steps through the whole list and back while thumbnails load, each frame with its
//    repaint of the window (target: 95th percentile <= 33 ms);
//  - the user-interface thread: the longest gap of a 10 ms probe timer during import and scrolling
//    (target: <= 50 ms).
// The folder is made here: a few dozen synthetic sheets cut to the page, A4 at 200 dots per inch
// (1654 x 2339, quality 75) with scan information, reused under many numbers. One run; --pages N
// (default 2,000); --check exits non-zero when a target is missed.
#include "StagedProgram.h"
#include "UiTestHarness.h"
#include "app/AppModules.h"
#include "booksim/SceneRenderer.h"
#include "core/AppStartup.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PublicData.h"
#include "core/ScanInfoExif.h"
#include "core/Thumbnails.h"
#include "core/WorkFolders.h"
#include "lists/FilePickers.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/ImageItemInfo.h"
#include "mainwindow/MainWindow.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/ExifThumbnail.h"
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
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// The floor of the import: copying the same files, each read and written once.
double PlainCopyMs(const fs::path& folder, const fs::path& target) {
    fs::create_directories(target);
    const auto start = Clock::now();
    for (const auto& entry : fs::directory_iterator(folder))
        fs::copy_file(entry.path(), target / entry.path().filename());
    const double ms = Ms(Clock::now() - start);
    fs::remove_all(target);
    return ms;
}

// One thumbnail against one full decode of the same page, medians over the scenes, and how the
// thumbnails were made.
struct ThumbnailRun {
    double thumbMs = 0, decodeMs = 0, eighthMs = 0;
    int made = 0, fromExif = 0, decoded = 0, byReader = 0;
    std::string How() const {
        char text[128];
        std::snprintf(text, sizeof text,
                      "%d made: %d from the EXIF thumbnail, %d by DCT scaling, %d by the reader", made,
                      fromExif, decoded, byReader);
        return text;
    }
};

ThumbnailRun ThumbnailAgainstDecode(const std::vector<fs::path>& scenes, const fs::path& scratch) {
    ThumbnailRun run;
    tjhandle tj = tjInitDecompress();
    std::vector<double> thumbs, decodes, eighths;
    std::vector<unsigned char> rows(static_cast<std::size_t>(kA4At200.width) * kA4At200.height * 3);
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            const std::vector<unsigned char> bytes = ReadAll(scenes[i]);
            auto start = Clock::now();
            tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), rows.data(),
                          kA4At200.width, 0, kA4At200.height, TJPF_BGR, TJFLAG_FASTDCT);
            decodes.push_back(Ms(Clock::now() - start));
            start = Clock::now();
            tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), rows.data(),
                          (kA4At200.width + 7) / 8, 0, (kA4At200.height + 7) / 8, TJPF_BGR, 0);
            eighths.push_back(Ms(Clock::now() - start));
            const fs::path target = scratch / ("thumb" + std::to_string(i) + ".jpg");
            start = Clock::now();
            const ThumbnailMade made =
                MakeThumbnail(scenes[i].string(), target.string(), {kThumbnailMaxWidth, kThumbnailMaxHeight});
            thumbs.push_back(Ms(Clock::now() - start));
            if (round == 0 && made.Written()) {
                ++run.made;
                run.fromExif += made.fromExif ? 1 : 0;
                run.byReader += made.byReader ? 1 : 0;
                run.decoded += made.scaleDenom > 0 ? 1 : 0;
            }
        }
    tjDestroy(tj);
    run.thumbMs = Median(thumbs);
    run.decodeMs = Median(decodes);
    run.eighthMs = Median(eighths);
    return run;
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

} // namespace

int main(int argc, char** argv) {
    bool check = false;
    int pages = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc)
            pages = std::max(20, std::atoi(argv[++i]));
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Everything, the folder of pages too, lives below a private folder removed at the end.
    leafscan::testing::ScopedTestHome env;
    QApplication& app = uit::EnsureApplication();
    (void)app;
    RegisterAppModules();
    if (!mwtest::UseStagedProgramFolders())
        return 2;

    const fs::path tmp = env.tempDir();
    PageWriteCost writeCost;
    const std::vector<fs::path> scenes = MakeScenes(tmp / "scenes", tmp / "foreign", writeCost);
    std::vector<fs::path> foreignScenes;
    for (const fs::path& scene : scenes)
        foreignScenes.push_back(tmp / "foreign" / scene.filename());
    const fs::path folder = tmp / "book";
    MakeFolder(folder, scenes, pages);
    // Pages as Leafscan writes them (what the user's list shows), then the same pictures as another
    // program writes them.
    const ThumbnailRun own = ThumbnailAgainstDecode(scenes, tmp);
    const ThumbnailRun foreign = ThumbnailAgainstDecode(foreignScenes, tmp);
    const double copyMs = PlainCopyMs(folder, tmp / "copy");

    MainWindow* window = OpenWindow();
    CMyDuiListviewUI& list = *window->m_pListPic;
    ui::CPaintManagerUI& pm = window->GetPaintManagerUI();
    // Tiles: the look that shows thumbnails.
    pm.SendNotify(pm.FindControl("Thumbnail"), ui::DUI_MSGTYPE_CLICK);

    // ---- import ----
    Probe importProbe;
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
    importProbe.Start();
    pm.SendNotify(pm.FindControl("AddFile"), ui::DUI_MSGTYPE_CLICK);
    ui::CControlUI* addFile = pm.FindControl("AddFile");
    Pump([&] {
        watch();
        return list.GetCount() == pages && g_bFileListReady == 1 && !window->m_pWaitWindow &&
               addFile->IsEnabled();
    });
    const auto usable = Clock::now();
    importProbe.Stop();
    const bool imported = list.GetCount() == pages;
    const double importMs = Ms(usable - chosen);

    // ---- the first screen ----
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
    const double visibleMs = Ms(lastVisible - usable);
    // The thumbnail pass's window at the top of the list.
    const int passEnd = 13;
    int early = 0;
    for (int i = passEnd; i < watched; ++i)
        if (pictured[static_cast<std::size_t>(i)] != Clock::time_point{} &&
            pictured[static_cast<std::size_t>(i)] < lastVisible)
            ++early;
    const bool allVisible = !visible.empty() && std::all_of(visible.begin(), visible.end(),
                                                            [&](int i) { return HasPicture(list, i); });

    // ---- scrolling down through the whole list and back ----
    const std::size_t residentFirst = ResidentBytes();
    const std::size_t limit = pm.GetImageCacheLimit();
    std::size_t cacheMost = pm.GetImageCacheBytes();
    std::vector<double> frames;
    Probe scrollProbe;
    scrollProbe.Start();
    const ui::Rect area = list.GetPos();
    const ui::Point inList{area.left + area.GetWidth() / 2, area.top + area.GetHeight() / 2};
    for (int direction : {-120, 120}) {
        for (int step = 0; step < 100000; ++step) {
            const int before = list.GetScrollPos().cy;
            const auto start = Clock::now();
            uit::Wheel(*window, inList, direction);
            // The frame the screen gets: everything the step leaves to the loop, the repaint included.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            frames.push_back(Ms(Clock::now() - start));
            cacheMost = std::max(cacheMost, pm.GetImageCacheBytes());
            if (list.GetScrollPos().cy == before)
                break;
        }
    }
    // The last pictures of the way back come in, then the picture of the first screen is whole again.
    Pump([&] { return list.GetActiveThumbJobs() == 0; }, std::chrono::seconds(20));
    QCoreApplication::processEvents();
    scrollProbe.Stop();
    const std::size_t residentEnd = ResidentBytes();
    const double grownMiB =
        (static_cast<double>(residentEnd) - static_cast<double>(residentFirst)) / (1024.0 * 1024.0);
    const double allowedMiB = static_cast<double>(limit + kResidentSlack) / (1024.0 * 1024.0);
    const double p95 = Percentile(frames, 0.95);
    const double gapMs = std::max(importProbe.LongestMs(), scrollProbe.LongestMs());

    SetFolderDialogHook(nullptr);
    window->DestroyWindow();
    QCoreApplication::processEvents();
    g_Log.Close();

    const double importTarget = kImportFixedMs + kImportCopyFactor * copyMs;
    struct Row {
        const char* what;
        std::string measured;
        std::string target;
        bool met;
    };
    char a[160], b[160];
    std::vector<Row> rows;
    std::snprintf(a, sizeof a, "%.0f ms (plain copy of the %d files: %.0f ms)", importMs, pages, copyMs);
    std::snprintf(b, sizeof b, "<= 1000 + 1.3 x copy = %.0f ms", importTarget);
    rows.push_back({"import to a usable list", a, b, imported && importMs <= importTarget});
    std::snprintf(a, sizeof a, "%zu tiles pictured %.0f ms after usable; %d outside the pass before them",
                  visible.size(), visibleMs, early);
    rows.push_back({"visible tiles first", a, "<= 500 ms, 0 outside",
                    allVisible && visibleMs <= kVisibleTargetMs && early == 0});
    char c[256];
    std::snprintf(c, sizeof c,
                  "%.2f ms thumbnail, %.2f ms full decode (%.2f x); a decode at 1/8 alone %.2f ms; %s",
                  own.thumbMs, own.decodeMs, own.thumbMs / own.decodeMs, own.eighthMs, own.How().c_str());
    rows.push_back({"one thumbnail, Leafscan's pages", c, "<= 0.25 x the decode",
                    own.made == kScenes && own.thumbMs <= kThumbShareTarget * own.decodeMs});
    std::snprintf(c, sizeof c,
                  "%.2f ms thumbnail, %.2f ms full decode (%.2f x); a decode at 1/8 alone %.2f ms; %s",
                  foreign.thumbMs, foreign.decodeMs, foreign.thumbMs / foreign.decodeMs, foreign.eighthMs,
                  foreign.How().c_str());
    rows.push_back({"one thumbnail, foreign JPEGs without EXIF thumbnail", c,
                    "none (0.25 x applies to Leafscan's pages)", foreign.made == kScenes});
    const double writeMs = Median(writeCost.writeMs), embedMs = Median(writeCost.thumbMs);
    std::snprintf(a, sizeof a, "%.2f ms of a %.2f ms page write (encode and scan information): %.0f %%",
                  embedMs, writeMs, 100.0 * embedMs / writeMs);
    rows.push_back({"embedded thumbnail, cost added to writing a page", a, "none (reported)", true});
    std::snprintf(a, sizeof a, "cache at most %.1f of %.1f MiB", static_cast<double>(cacheMost) / 1048576.0,
                  static_cast<double>(limit) / 1048576.0);
    rows.push_back({"picture cache", a, "never above its limit", cacheMost <= limit});
    std::snprintf(a, sizeof a, "%+.1f MiB from the first screen to the end of the scroll", grownMiB);
    std::snprintf(b, sizeof b, "<= limit + 16 = %.0f MiB", allowedMiB);
    rows.push_back({"resident size", a, b, grownMiB <= allowedMiB});
    std::snprintf(a, sizeof a, "95th percentile %.1f ms, median %.1f ms, slowest %.1f ms over %zu frames",
                  p95, Median(frames), frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()),
                  frames.size());
    rows.push_back({"scrolling frames", a, "<= 33 ms", p95 <= kFrameTargetMs});
    std::snprintf(a, sizeof a, "%.1f ms (import %.1f, scrolling %.1f)", gapMs, importProbe.LongestMs(),
                  scrollProbe.LongestMs());
    rows.push_back({"longest UI-thread gap", a, "<= 50 ms", gapMs <= kGapTargetMs});

    std::printf("list_bench: %d pages of %d x %d, one run\n", pages, kA4At200.width, kA4At200.height);
    std::printf("| measure | result | target | met |\n|---|---|---|---|\n");
    bool all = true;
    for (const Row& r : rows) {
        std::printf("| %s | %s | %s | %s |\n", r.what, r.measured.c_str(), r.target.c_str(),
                    r.met ? "yes" : "NO");
        all = all && r.met;
    }
    return check && !all ? 1 : 0;
}
