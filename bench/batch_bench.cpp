// The batch runner on A4 text pages at 300 dpi (2480 x 3508, JPEG q90, with scan blocks) from batchrun,
// each row interleaved in pairs with its floor, at the product's own thread settings:
// - per page at one worker: crop (cut out, 100-pixel margins) and edge clip (outer and inner cut) on the
//   build tree's file system, with scan block, sync and rename, <= 1.4 x the floor, one decode plus one
//   q95 encode of the same pages; rotate <= 1.5 x, brightness and contrast (all three steps) <= 2.5 x,
//   handwriting erase, hole fill and colour modes 1 and 5 (through both page-processing servers) <= 2 x,
//   on a tmpfs folder; the blank test <= 1.3 x one decode; the BMP copy <= 1.3 x (one decode + one BMP
//   write of the page);
// - the speed-up of each tool from one worker to N (2, 4, 8 and the core count), on tmpfs, >= 0.9 x the
//   speed-up of the floor from one thread to N measured beside it;
// - the UI thread's longest stall (gaps of a 10-ms timer) during batches and page changes <= 50 ms, the
//   processed previews of a 20-MP page <= 150 ms from request to shown (the wait dialog's fixed pauses
//   left out), a brightness step's preview <= 50 ms;
// - peak resident memory of a 200-page batchrun crop within 10 % of a 50-page one;
// - beside what a user would run instead: the cleaning of grey pages against unpaper.
// --only WORD runs the rows whose tool or kind is WORD (crop, edgeclip, rotate, adjust, colour, erase,
// holefill, blank, bmp, clean, resize, delete, stall, preview, memory), for working on one of them.
#include "BatchRun.h"
#include "Harness.h"
#include "UiTestHarness.h"
#include "batch/BMPWindow.h"
#include "batch/BatchDeleteWindow.h"
#include "batch/BatchPreviewPane.h"
#include "batch/EdgeClippingWindow.h"
#include "batch/FillHoleWindow.h"
#include "batch/FlipWindow.h"
#include "batch/HandwrittenEraseWindow.h"
#include "batch/HueContrastWindow.h"
#include "batch/ModalWindow.h"
#include "batch/ProCutWindow.h"
#include "core/AppFolders.h"
#include "core/PageFileHooks.h"
#include "core/PageList.h"
#include "core/PageNaming.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "lists/DlgAuxProcess.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/Trash.h"
#include "scan/KpProcessClient.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx2.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <opencv2/imgproc.hpp>
#include <set>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using namespace leafscan_bench;

// posix_spawn takes the child's environment as an argument, so PeakOfRun hands this process's own
// environment on to the batchrun program it starts.
extern char** environ;

namespace {

int g_cores = 1;
std::string g_only;                // --only: the tool or kind of rows to run; empty for all
fs::path g_diskRoot;               // on the build tree's file system
fs::path g_tmpfsRoot;              // on /dev/shm
std::vector<fs::path> g_originals; // the made pages, on disk
std::vector<fs::path> g_greyPages; // the same pages in grey, with their scan blocks
// The encoded bytes of g_originals in the same order, read once in main. The floor and decode rows
// work from these, so their times hold no file access.
std::vector<std::vector<unsigned char>> g_bytes;

constexpr int kOnePages = 12;           // pages of a run at one worker
constexpr int kScalePagesPerWorker = 3; // pages per worker of a speed-up's runs

bool Wanted(const std::string& kind) {
    return g_only.empty() || g_only == kind;
}

// Fills an emptied folder with `count` pages named image00001.jpg onwards, going round the source
// list as often as needed: 200 pages from 8 originals hold each of them 25 times. Clearing the
// folder first keeps a former run's output from being taken as input. `from` must not be empty,
// since its size is the divisor, and must not lie inside `folder`.
void Copy(const std::vector<fs::path>& from, const fs::path& folder, int count) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "image%05d.jpg", i + 1);
        fs::copy_file(from[static_cast<std::size_t>(i) % from.size()], folder / name);
    }
}

// A tool of the batch as batchrun runs it, on a folder of its own.
struct Tool {
    const char* name; // batchrun's operation, and the --only word
    const char* label;
    int colourMode = 1;
    bool disk = false; // on the build tree's file system; else tmpfs
    bool grey = false; // the grey pages
};

// Seconds per page of the tool over a fresh copy of `count` pages at `threads` workers.
double ToolPerPage(const Tool& tool, int threads, int count) {
    const fs::path folder =
        (tool.disk ? g_diskRoot : g_tmpfsRoot) / (std::string(tool.name) + std::to_string(tool.colourMode));
    Copy(tool.grey ? g_greyPages : g_originals, folder, count);
    batchrun::RunOptions options;
    options.op = tool.name;
    options.threads = threads;
    // Brightness and contrast with all three steps; the colour rows at exactly the workers given.
    options.adjust = {2, 2, 2, 1};
    options.colourMode = tool.colourMode;
    options.intensity = 3;
    options.evenGroups = false;
    options.crop.edits = {{"Edit_left_up", "100"},
                          {"Edit_left_down", "100"},
                          {"Edit_left_left", "100"},
                          {"Edit_left_right", "100"}};
    options.crop.cutOut = true;
    options.edge.leftEdits[0].text = "2300";
    options.edge.leftEdits[1].text = "60";
    options.edge.rightEdits[0].text = "2300";
    options.edge.rightEdits[1].text = "60";
    options.edge.cutInner = true;
    options.outFolder = (g_tmpfsRoot / (std::string(tool.name) + "-out")).string();
    fs::remove_all(options.outFolder);
    batchrun::RunResult result;
    std::string error;
    if (!batchrun::Run(batchrun::PagesOf(folder), options, result, error))
        throw std::runtime_error(error);
    // The copies of a BMP run are large: none stay for the next run.
    fs::remove_all(options.outFolder);
    // The blank test changes no page: each tested page comes back unchanged, not done.
    const bool test = tool.name == std::string("blank");
    const int handled = test ? result.skipped : result.done;
    if (handled != count || result.failed != 0)
        throw std::runtime_error(std::string(tool.name) + ": " + std::to_string(handled) + " of " +
                                 std::to_string(count) + (test ? " tested" : " done") + ", " +
                                 std::to_string(result.failed) + " failed");
    return result.seconds / count;
}

// Seconds per page of one decode and one q95 encode per page, the pages dealt over N threads.
double FloorPerPage(int threads, int count) {
    std::atomic<int> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i; (i = next++) < count;) {
                const cv::Mat page =
                    cv::imdecode(g_bytes[static_cast<std::size_t>(i) % g_bytes.size()], cv::IMREAD_UNCHANGED);
                std::vector<unsigned char> out;
                cv::imencode(".jpg", page, out, {cv::IMWRITE_JPEG_QUALITY, 95});
                Keep(out.data());
            }
        });
    workers.clear();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

// Seconds per page of one decode, or of one decode and one BMP write of the page into tmpfs.
double DecodePerPage(bool bmpWrite) {
    const std::string target = (g_tmpfsRoot / "floor.bmp").string();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kOnePages; ++i) {
        const cv::Mat page =
            cv::imdecode(g_bytes[static_cast<std::size_t>(i) % g_bytes.size()], cv::IMREAD_UNCHANGED);
        if (page.empty())
            throw std::runtime_error("decode failed");
        if (bmpWrite) {
            std::vector<unsigned char> bmp;
            cv::imencode(".bmp", page, bmp);
            WriteFile(target, bmp.data(), bmp.size());
        }
        Keep(page.data);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kOnePages;
}

// What a user would run instead to clean scanned grey pages: unpaper, one process over the pages as
// PGM files (made before the clock starts: the format it reads), with its default filters. Seconds per
// page. Its page numbers start at 1; its output is quiet (the image library it writes through warns on
// every page), a failure shows in its exit status and the pages it did not write.
constexpr int kUnpaperPages = 3;
double UnpaperPerPage() {
    const fs::path folder = g_tmpfsRoot / "unpaper";
    fs::create_directories(folder);
    std::vector<std::string> args = {"unpaper", "--overwrite", "-q"};
    for (int i = 1; i <= kUnpaperPages; ++i) {
        const fs::path pgm = folder / ("in" + std::to_string(i) + ".pgm");
        if (!fs::exists(pgm) &&
            !cv::imwrite(
                pgm.string(),
                cv::imread(g_greyPages[static_cast<std::size_t>(i - 1) % g_greyPages.size()].string(),
                           cv::IMREAD_GRAYSCALE)))
            throw std::runtime_error("cannot write " + pgm.string());
    }
    args.push_back((folder / "in%d.pgm").string());
    args.push_back((folder / "out%d.pgm").string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (int i = 1; i <= kUnpaperPages; ++i)
        fs::remove(folder / ("out" + std::to_string(i) + ".pgm"));
    const double start = SteadySeconds();
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, "unpaper", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("unpaper failed");
    const double seconds = SteadySeconds() - start;
    for (int i = 1; i <= kUnpaperPages; ++i)
        if (!fs::exists(folder / ("out" + std::to_string(i) + ".pgm")))
            throw std::runtime_error("unpaper wrote no page " + std::to_string(i));
    return seconds / kUnpaperPages;
}

// The speed-up from one worker to N: the floor's and the tool's, each measured as a whole in one sample,
// one worker first.
double FloorSpeedUp(int threads) {
    const double one = FloorPerPage(1, 2 * kScalePagesPerWorker);
    return one / FloorPerPage(threads, threads * kScalePagesPerWorker);
}

double ToolSpeedUp(const Tool& tool, int threads) {
    const double one = ToolPerPage(tool, 1, 2 * kScalePagesPerWorker);
    return one / ToolPerPage(tool, threads, threads * kScalePagesPerWorker);
}

// The batch resize, zoom to a quarter of each page's file size, at one worker on tmpfs: seconds per page
// and the encodings tried per page.
double ResizePerPage(std::vector<int>& rounds) {
    const fs::path folder = g_tmpfsRoot / "resize";
    Copy(g_originals, folder, kOnePages);
    fs::remove_all(g_tmpfsRoot / "resized");
    std::uintmax_t total = 0;
    const auto pages = batchrun::PagesOf(folder);
    for (const auto& p : pages)
        total += fs::file_size(p);
    batchrun::RunOptions options;
    options.op = "resize";
    options.threads = 1;
    options.resizeMode = batch::ResizeMode::Zoom;
    options.resizeTarget = total / pages.size() / 4;
    options.outFolder = (g_tmpfsRoot / "resized").string();
    batchrun::RunResult result;
    std::string error;
    batchrun::Run(pages, options, result, error);
    if (result.done != kOnePages)
        throw std::runtime_error("resize: " + std::to_string(result.done) + " done " + error);
    rounds = result.rounds;
    return result.seconds / kOnePages;
}

// The batch delete window over 500 listed pages, 100 of them checked (every fifth), renumbering the
// rest: the pages go into a trash under the bench's own data folder.
class BenchDeleteHost : public IBatchHost, public IPageDeleteHost {
public:
    std::vector<std::string> paths;
    std::set<int> checked;
    PageList pages;
    ui::HWND GetBatchHostWindow() const override { return nullptr; }
    PageList& Pages() override { return pages; }
    int GetTreeNodeCount() const override { return static_cast<int>(paths.size()); }
    bool IsTreeNodeChecked(int i) const override { return checked.count(i) > 0; }
    int GetCheckedIndexes(std::vector<int>& indexes) const override {
        indexes.insert(indexes.end(), checked.begin(), checked.end());
        return static_cast<int>(indexes.size());
    }
    int GetCheckedPaths(std::vector<std::string>& out) const override {
        out.clear();
        for (int i : checked)
            out.push_back(paths[static_cast<std::size_t>(i)]);
        return static_cast<int>(out.size());
    }
    void UpdateNamingGroupEntries(const std::vector<ImageItemInfo>&) override {}
    std::vector<CRulesAndCount> NamingGroups() const override { return {}; }
    bool RemovePage(int index) override {
        if (!leafscan::sys::MoveToTrash(paths[static_cast<std::size_t>(index)]))
            return false;
        paths.erase(paths.begin() + index);
        auto lock = pages.Hold();
        pages.Records().erase(pages.Records().begin() + index);
        return true;
    }
    void ApplyRenames(const RenamePlan& plan) override {
        batch::RenamePaths(paths, plan);
        auto lock = pages.Hold();
        for (auto& r : pages.Records())
            if (const auto it = plan.find(r.csDst); it != plan.end())
                r.csDst = it->second;
    }
};

// Pages per second of the deletion; -1 when it did not do what was asked.
double MeasureBatchDelete() {
    const fs::path folder = g_diskRoot / "delete";
    fs::remove_all(folder);
    fs::create_directories(folder);
    ::setenv("XDG_DATA_HOME", (g_diskRoot / "data").c_str(), 1);
    BenchDeleteHost host;
    {
        auto lock = host.pages.Hold();
        host.pages.Records().clear();
    }
    for (int i = 1; i <= 500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "image%05d.jpg", i);
        // Small files: the deletion and the renames never read a page.
        std::ofstream(folder / name) << name;
        host.paths.push_back((folder / name).string());
        ImageItemInfo record;
        record.csDst = host.paths.back();
        auto lock = host.pages.Hold();
        host.pages.Records().push_back(record);
        if (i % 5 == 0)
            host.checked.insert(i - 1);
    }
    CBatchDelWindow window(&host, &host);
    window.SetRenameFollowing(1);
    if (window.Create(nullptr, "BatchDelete", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        return -1;
    QElapsedTimer timer;
    timer.start();
    window.ShowModal();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const bool whole = host.paths.size() == 400 && window.Renamed() &&
                       fs::exists(folder / "image00400.jpg") && !fs::exists(folder / "image00401.jpg");
    {
        auto lock = host.pages.Hold();
        host.pages.Records().clear();
    }
    return whole && seconds > 0 ? 100.0 / seconds : -1;
}

// Runs the staged batchrun program as a child process and returns its peak resident memory. A
// separate process is needed because the peak of this one already holds the made pages and the
// earlier rows. Returns -1 when the child cannot be started or does not exit normally, for example
// when a signal ends it.
long PeakOfRun(int count) {
    const fs::path folder = g_tmpfsRoot / ("rss" + std::to_string(count));
    Copy(g_originals, folder, count);
    const std::string tool = (fs::path(LEAFSCAN_STAGE_DIR) / "bin" / "batchrun").string();
    const std::string threads = std::to_string(g_cores);
    const std::string dir = folder.string();
    std::vector<std::string> args = {tool, "--op", "crop", "--threads", threads, "--edges", "100,100,100,100",
                                     dir};
    // posix_spawn wants a null-terminated array of mutable pointers. These point into the strings
    // of `args`, which must therefore stay unchanged and alive until the call has returned.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output away so that it does not mix with the table of rows; its
    // error messages still show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    // wait4 reaps exactly this child and fills in the resource usage of that child, which
    // getrusage on this process would not single out.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    fs::remove_all(folder);
    // Linux gives this value in KiB, the unit main prints.
    return usage.ru_maxrss;
}

// A host over a list of page files, all checked.
class PageListHost : public IBatchHost {
public:
    explicit PageListHost(std::vector<std::string> paths) : m_paths(std::move(paths)) {
        auto lock = m_pages.Hold();
        m_pages.Records().clear();
        for (const auto& p : m_paths) {
            ImageItemInfo record;
            record.csDst = p;
            m_pages.Records().push_back(record);
        }
    }
    ui::HWND GetBatchHostWindow() const override { return nullptr; }
    PageList& Pages() override { return m_pages; }
    int GetTreeNodeCount() const override { return static_cast<int>(m_paths.size()); }
    bool IsTreeNodeChecked(int) const override { return true; }
    int GetCheckedIndexes(std::vector<int>& indexes) const override {
        for (int i = 0; i < GetTreeNodeCount(); ++i)
            indexes.push_back(i);
        return GetTreeNodeCount();
    }
    int GetCheckedPaths(std::vector<std::string>& paths) const override {
        paths = m_paths;
        return GetTreeNodeCount();
    }
    void UpdateNamingGroupEntries(const std::vector<ImageItemInfo>&) override {}

private:
    PageList m_pages;
    std::vector<std::string> m_paths;
};

// The longest gap between the ticks of a 10-ms timer while `action` runs its course on the UI thread.
class StallMeter {
public:
    // The timer fires only when the UI thread gets back to its event loop, so a handler that
    // blocks shows up as a late tick. With ticks at 10 and 20 ms and then a block until 95 ms, the
    // longest gap is 75 ms. An idle loop reads about 10 ms, the interval itself, so values near
    // that mean no stall.
    explicit StallMeter(QObject* parent) : m_timer(parent) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // May be called more than once, and does not restart the measurement. Without the open gap, a
    // block that lasts right up to this call would be missed, since no tick has come to record it.
    double LongestMs() {
        // The gap still open counts too.
        m_longest = std::max(m_longest, m_clock.elapsed() - m_last);
        return static_cast<double>(m_longest);
    }

private:
    // A member that also has a Qt parent: the parent would delete it as a child, so the meter must
    // be destroyed before the widget it was given. The functions below declare the meter after the
    // window, or inside a loop in the callback, for that order.
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The smallest window that can hold the preview pane, so that its page changes are measured
// without the rest of a batch window. The base class is constructed before `pane`, which is why
// its paint manager can be passed on. The pane is initialised at the window's init message and
// gets all other notifications after that.
class PaneWindow : public ui::WindowImplBase {
public:
    explicit PaneWindow(IBatchHost* host) : pane(m_pm, this, host, {}) {}
    std::string GetSkinFile() override { return "PreviewPaneTest.xml"; }
    std::string GetWindowClassName() const override { return "PaneWindow"; }
    void Notify(ui::TNotifyUI& msg) override {
        if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT)
            pane.Init();
        else
            pane.OnNotify(msg);
    }
    BatchPreviewPane pane;
};

// The colour-mode preview as the colour window makes it against the full-size result shrunk to the
// panel (the colour window's, 476 x 500): per mode over the pages, the mean absolute difference in levels
// and the share of pixels a quarter of the range or more apart.
void PrintPreviewDifferences(const std::vector<fs::path>& pages) {
    const fs::path folder = g_tmpfsRoot / "previewdiff";
    fs::create_directories(folder);
    const std::string full = (folder / "full.jpg").string();
    std::printf("\n%-8s %-12s %10s %10s %12s %12s\n", "mode", "pages", "mean diff", "worst", "apart %",
                "worst apart");
    for (int mode = 0; mode < 8; ++mode) {
        double sum = 0, worst = 0, apartSum = 0, apartWorst = 0;
        int n = 0;
        for (const auto& page : pages) {
            const ImageControlEx2::Decoded preview =
                batch::ColourModePreview(mode, page.string(), 3, 476, 500, 0);
            if (preview.picture.empty() || batch::ConvertColourMode(mode, page.string(), full, 3, 1) != 0)
                continue;
            const cv::Mat a = cv::imread(full, cv::IMREAD_COLOR);
            if (a.empty())
                continue;
            const double f = std::min(476.0 / a.cols, 500.0 / a.rows);
            const cv::Size panel(static_cast<int>(a.cols * f), static_cast<int>(a.rows * f));
            cv::Mat as, bs, d;
            cv::resize(a, as, panel, 0, 0, cv::INTER_AREA);
            cv::resize(preview.picture, bs, panel, 0, 0, cv::INTER_AREA);
            const double m =
                cv::norm(as, bs, cv::NORM_L1) / (static_cast<double>(as.total()) * as.channels());
            cv::cvtColor(as, as, cv::COLOR_BGR2GRAY);
            cv::cvtColor(bs, bs, cv::COLOR_BGR2GRAY);
            cv::absdiff(as, bs, d);
            const double apart = 100.0 * cv::countNonZero(d >= 64) / static_cast<double>(d.total());
            sum += m;
            worst = std::max(worst, m);
            apartSum += apart;
            apartWorst = std::max(apartWorst, apart);
            ++n;
        }
        std::printf("%-8d %-12s %10.2f %10.2f %12.3f %12.3f\n", mode, (std::to_string(n) + " pages").c_str(),
                    n > 0 ? sum / n : -1.0, n > 0 ? worst : -1.0, n > 0 ? apartSum / n : -1.0,
                    n > 0 ? apartWorst : -1.0);
    }
    fs::remove_all(folder);
}

// The staged skins and texts the windows open with; `skins` the skin folder (the staged one by default).
void UseStagedSkins(const std::string& skins = {}) {
    const std::string share = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";
    AppFolders::Instance().OverrideExeFolder(share);
    InstallTranslationMap(nullptr);
    g_StartupSettings.ShowProCutDetail = 0;
    g_StartupSettings.ShowEdgeClippingDetail = 0;
    ui::CPaintManagerUI::SetResourcePath(skins.empty() ? share + "skin/Language_Other" : skins);
}

namespace uit = ui::testing;

// Runs `body` once the window's event loop runs; the window is closed by the body.
template <class Window> void RunModal(Window& window, const std::function<void()>& body) {
    if (window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        throw std::runtime_error("the window was not made");
    QTimer::singleShot(0, window.GetWidget(), body);
    window.ShowModal();
}

void Click(ui::WindowImplBase& window, const char* name) {
    ui::CControlUI* control = uit::Find(window, name);
    if (control == nullptr)
        throw std::runtime_error(std::string("no control ") + name);
    window.GetPaintManagerUI().SendNotify(control, ui::DUI_MSGTYPE_CLICK);
}

// Seconds of the longest UI stall during a batch rotate of the pages at one worker per core.
double RotateBatchStall(const std::vector<std::string>& pages) {
    UseStagedSkins();
    PageListHost host(pages);
    CFlipWindow window(&host);
    window.SetThreadCount(g_cores);
    std::unique_ptr<StallMeter> meter;
    RunModal(window, [&] {
        uit::RunUntilIdle();
        meter = std::make_unique<StallMeter>(window.GetWidget());
        Click(window, "ScanCheckButton");
    });
    if (!meter || window.GetReport().Done() != static_cast<int>(pages.size()))
        throw std::runtime_error("rotate batch: " + std::to_string(window.GetReport().Done()) + " of " +
                                 std::to_string(pages.size()) + " done");
    return meter->LongestMs() / 1e3;
}

// Seconds of the longest UI stall during a 200-page crop batch at one worker per core in the crop window.
double CropBatchStall(const std::vector<std::string>& pages) {
    UseStagedSkins();
    PageListHost host(pages);
    CProCutWindow window(&host);
    window.SetThreadCount(g_cores);
    std::unique_ptr<StallMeter> meter;
    RunModal(window, [&] {
        uit::RunUntilIdle();
        for (const char* name : {"Edit_left_up", "Edit_left_down", "Edit_left_left", "Edit_left_right"})
            uit::Find(window, name)->SetText("100");
        uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
        meter = std::make_unique<StallMeter>(window.GetWidget());
        Click(window, "ProCutButtonOK");
    });
    if (!meter || window.GetReport().Done() != static_cast<int>(pages.size()))
        throw std::runtime_error("crop batch: " + std::to_string(window.GetReport().Done()) + " of " +
                                 std::to_string(pages.size()) + " done");
    return meter->LongestMs() / 1e3;
}

// Seconds of the longest UI stall over four page changes in the crop window over 20-MP pages.
double CropPageChangeStall(const std::vector<std::string>& bigPages) {
    UseStagedSkins();
    PageListHost host(bigPages);
    CProCutWindow window(&host);
    double longest = -1;
    RunModal(window, [&] {
        uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
        longest = 0;
        for (int i = 0; i < 4; ++i) {
            StallMeter meter(window.GetWidget());
            Click(window, "ProCut_Nextview");
            uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
            longest = std::max(longest, meter.LongestMs());
            if (i == 1) {
                Click(window, "ProCut_First");
                uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
            }
        }
        window.Close(2);
    });
    return longest / 1e3;
}

// The same over four spread changes in the edge clipping window, the big pages paired into spreads.
double SpreadChangeStall(const std::vector<std::string>& bigPages) {
    UseStagedSkins();
    PageListHost host(bigPages);
    {
        auto lock = host.Pages().Hold();
        for (std::size_t i = 0; i < host.Pages().Records().size(); ++i) {
            host.Pages().Records()[i].nPagePairIndex = static_cast<std::uint32_t>(i / 2 + 1);
            host.Pages().Records()[i].bRight = static_cast<int>(i % 2);
            host.Pages().Records()[i].nWidth = 5472;
            host.Pages().Records()[i].nHeight = 3648;
        }
    }
    CBatchEdgeClipping window(&host);
    double longest = -1;
    RunModal(window, [&] {
        uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
        double most = 0;
        for (int i = 0; i < 4; ++i) {
            StallMeter meter(window.GetWidget());
            Click(window, i % 2 == 0 ? "ProCut_Nextview" : "ProCut_Preview");
            uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
            most = std::max(most, meter.LongestMs());
        }
        longest = window.GetSpreads().size() == 2 ? most : -1;
        window.Close(2);
    });
    if (longest < 0)
        throw std::runtime_error("the edge clipping window did not pair the pages into two spreads");
    return longest / 1e3;
}

// The same over four page changes in the preview pane (its test skin).
double PanePageChangeStall(const std::vector<std::string>& bigPages) {
    UseStagedSkins(std::string(LEAFSCAN_SOURCE_DIR) + "/leafscan/batch/tests/skin");
    PageListHost host(bigPages);
    PaneWindow window(&host);
    double longest = -1;
    RunModal(window, [&] {
        uit::RunUntilIdle();
        longest = 0;
        for (int i = 0; i < 4; ++i) {
            StallMeter meter(window.GetWidget());
            Click(window, "HueContrast_Nextview");
            uit::RunUntilIdle();
            longest = std::max(longest, meter.LongestMs());
        }
        window.Close(2);
    });
    UseStagedSkins();
    return longest / 1e3;
}

// Seconds from a click to its preview shown, for each click of a run in one window.
struct PreviewTimes {
    std::vector<double> reduced, full;
};

// The colour mode window on 20-MP pages: modes previewed on a copy reduced to the pane, and black and
// white, previewed on a half-size copy, in turn.
PreviewTimes ColourPreviewTimes(const std::vector<std::string>& bigPages) {
    UseStagedSkins();
    PageListHost host(bigPages);
    {
        auto lock = host.Pages().Hold();
        for (auto& record : host.Pages().Records())
            record.csBase = record.csDst;
    }
    CModalWindow window(&host);
    PreviewTimes times;
    const char* modes[] = {"BatchCol", "BatchBW", "BatchGray", "BatchBW", "BatchAuto", "BatchBW",
                           "BatchCol", "BatchBW", "BatchGray", "BatchBW", "BatchCol"};
    RunModal(window, [&] {
        uit::RunUntilIdle();
        for (const char* mode : modes) {
            const int before = window.GetPreviewsShown();
            QElapsedTimer clock;
            clock.start();
            Click(window, mode);
            uit::RunUntil([&] { return window.GetPreviewsShown() > before; }, std::chrono::seconds(20));
            (std::strcmp(mode, "BatchBW") == 0 ? times.full : times.reduced)
                .push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        }
        window.Close(2);
    });
    if (window.GetPreviewsShown() != static_cast<int>(std::size(modes)))
        throw std::runtime_error(std::to_string(window.GetPreviewsShown()) + " of " +
                                 std::to_string(std::size(modes)) + " previews shown");
    return times;
}

// A brightness window's slider steps, each from click to its preview on the UI thread.
std::vector<double> BrightnessStepTimes(const std::vector<std::string>& bigPages) {
    UseStagedSkins();
    PageListHost host(bigPages);
    CHueContrastWindow window(&host);
    std::vector<double> times;
    RunModal(window, [&] {
        uit::RunUntilIdle();
        for (const char* button : {"sliderContrastR", "sliderAcutanceR", "sliderBrightR", "sliderContrastR",
                                   "sliderAcutanceR", "sliderBrightR"}) {
            QElapsedTimer clock;
            clock.start();
            Click(window, button);
            times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
            uit::RunUntilIdle();
        }
        window.Close(2);
    });
    return times;
}

// The processed preview of the handwriting erase or hole fill window: switched on, then on each of five
// page changes, each from its click to the processed page shown.
template <class Window> std::vector<double> ProcessedPreviewTimes(const std::vector<std::string>& bigPages) {
    UseStagedSkins();
    PageListHost host(bigPages);
    Window window(&host);
    std::vector<double> times;
    RunModal(window, [&] {
        uit::RunUntilIdle();
        auto* option = dynamic_cast<ui::COptionUI*>(uit::Find(window, "OptOpenPreview"));
        if (option == nullptr) {
            window.Close(2);
            return;
        }
        for (int i = 0; i < 6; ++i) {
            const int before = window.GetPreview().GetPreviewsShown();
            QElapsedTimer clock;
            clock.start();
            if (i == 0)
                option->Selected(true, true);
            else
                Click(window, "HueContrast_Nextview");
            uit::RunUntil([&] { return window.GetPreview().GetPreviewsShown() > before; },
                          std::chrono::seconds(20));
            if (window.GetPreview().GetPreviewsShown() > before)
                times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        }
        window.Close(2);
    });
    if (times.size() != 6 || window.GetPreview().GetFailures() != 0)
        throw std::runtime_error(std::to_string(times.size()) + " of 6 previews shown, " +
                                 std::to_string(window.GetPreview().GetFailures()) + " failed");
    return times;
}

} // namespace

int main(int argc, char** argv) {
    // The page files log and fall back on the model's density as in the program.
    InstallPageFileServices();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            g_only = argv[++i];
    g_cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The windows of the stall rows need the application before the page renderer makes its own.
    ui::testing::EnsureApplication();
    g_diskRoot =
        fs::path(LEAFSCAN_STAGE_DIR).parent_path() / "bench" / ("batch_bench_" + std::to_string(::getpid()));
    g_tmpfsRoot = fs::path("/dev/shm") / ("batch_bench_" + std::to_string(::getpid()));
    std::string error;
    batchrun::MakeOptions make;
    make.count = 8;
    if (!batchrun::MakePages(g_diskRoot / "made", make, error)) {
        std::fprintf(stderr, "batch_bench: %s\n", error.c_str());
        return 1;
    }
    g_originals = batchrun::PagesOf(g_diskRoot / "made");
    for (const auto& page : g_originals)
        g_bytes.push_back(ReadFile(page.string()));
    // The grey pages: the same pictures as a grey scan, the scan block carried over.
    fs::create_directories(g_diskRoot / "grey");
    for (const auto& page : g_originals) {
        const fs::path grey = g_diskRoot / "grey" / page.filename();
        cv::imwrite(grey.string(), cv::imread(page.string(), cv::IMREAD_GRAYSCALE),
                    {cv::IMWRITE_JPEG_QUALITY, 90});
        QuomScanExifInfo info;
        ReadQuomScanExifInfo(page.string(), info);
        WriteQuomScanExifInfo(grey.string(), info);
        g_greyPages.push_back(grey);
    }
    fs::create_directories(g_tmpfsRoot);

    Table table("batch_bench");
    // The colour rows run through both page-processing servers, started here from the staged programs,
    // in a runtime folder of this run's own: a server of the same pipe that another program of this user
    // started (another build's tests or benchmarks) would otherwise answer them.
    const fs::path runtime = g_tmpfsRoot / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    SetKpProcessProgramFolder(fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan");
    if (!RunKpProcess(1) || !RunKpProcess(2))
        table.Note("the page-processing servers did not start: the colour rows fall back in-process");

    // Per page at one worker against the floor of its kind.
    enum Floor { DecodeEncode, Decode, DecodeBmp };
    struct OneRow {
        Tool tool;
        Floor floor;
        double bound;
    };
    const OneRow ones[] = {
        {{"crop", "crop", 1, true}, DecodeEncode, 1.4},
        {{"edgeclip", "edge clip", 1, true}, DecodeEncode, 1.4},
        {{"rotate", "rotate", 1, true}, DecodeEncode, 1.5},
        {{"adjust", "brightness and contrast (3 steps)"}, DecodeEncode, 2.5},
        {{"colour", "colour mode 1 (servers)", 1}, DecodeEncode, 2.0},
        {{"colour", "colour mode 5 (servers)", 5}, DecodeEncode, 2.0},
        {{"erase", "handwriting erase"}, DecodeEncode, 2.0},
        {{"holefill", "hole fill"}, DecodeEncode, 2.0},
        {{"blank", "blank test"}, Decode, 1.3},
        {{"bmp", "BMP copy"}, DecodeBmp, 1.3},
    };
    const char* floorNames[] = {"decode + q95 encode", "one decode", "decode + BMP write"};
    for (const OneRow& row : ones) {
        if (!Wanted(row.tool.name))
            continue;
        const Sample floor = [&row] {
            return row.floor == DecodeEncode ? FloorPerPage(1, kOnePages)
                                             : DecodePerPage(row.floor == DecodeBmp);
        };
        const Sample tool = [&row] { return ToolPerPage(row.tool, 1, kOnePages); };
        table.Paired(std::string(row.tool.label) + " per page / " + floorNames[row.floor] + ", 1 worker, " +
                         (row.tool.disk ? "disk" : "tmpfs"),
                     RunPairs(floor, tool), kMs, AtMost(row.bound));
        if (row.tool.name == std::string("colour")) {
            // What the colour rows spend outside the batch's own work: the conversion call alone.
            Copy(g_originals, g_tmpfsRoot / "colourcall", kOnePages);
            const auto pages = batchrun::PagesOf(g_tmpfsRoot / "colourcall");
            const std::string target = (g_tmpfsRoot / "colourcall" / "out.jpg").string();
            const FigureResult call = RunRepeated(Timed([&] {
                for (const auto& page : pages)
                    batch::ConvertColourMode(row.tool.colourMode, page.string(), target, 3, 1);
            }));
            table.Note("the conversion call alone, file to file through server 1: " +
                       Decimal(call.figure.median * 1e3 / kOnePages, 1) + " ms per page");
        }
    }

    // Cleaning grey pages: automatic white background per page against what a user would run instead.
    // Similar, not identical, work: unpaper finds and removes dark borders, specks and skew; the colour
    // mode evens the paper and the print.
    if (Wanted("clean")) {
        const Tool clean{"colour", "automatic white background (grey pages)", 7, false, true};
        table.Paired(
            "cleaning grey pages, per page: automatic white background / unpaper (similar, not identical, "
            "work)",
            RunPairs(UnpaperPerPage, [&] { return ToolPerPage(clean, 1, kUnpaperPages); }), kMs, AtMost(1.0));
    }

    // The speed-up of each tool from one worker to N against the floor's from one thread to N.
    std::vector<int> counts = {2, 4, 8, g_cores};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (const OneRow& row : ones) {
        if (!Wanted(row.tool.name) || row.tool.name == std::string("edgeclip"))
            continue;
        Tool onTmpfs = row.tool;
        onTmpfs.disk = false;
        // The bound of these rows: the floor is serial at one thread, while the tool at one worker already
        // runs its OpenCV regions on every core; at N workers on every core each page runs on one core.
        // The tool's speed-up can then reach the floor's only times its one-worker time with its regions
        // over that time with them inline.
        {
            const int threads = cv::getNumThreads();
            const PairResult bound = RunPairs(
                [&onTmpfs] {
                    cv::setNumThreads(1);
                    const double t = ToolPerPage(onTmpfs, 1, kOnePages);
                    cv::setNumThreads(-1);
                    return t;
                },
                [&onTmpfs] { return ToolPerPage(onTmpfs, 1, kOnePages); });
            cv::setNumThreads(threads);
            table.Note(std::string(row.tool.label) +
                       " speed-up rows' bound, one worker with its regions / with them inline: " +
                       Decimal(bound.ratio.median) + " (" + Decimal(bound.ratio.low) + "–" +
                       Decimal(bound.ratio.high) + ", load " + Decimal(bound.loadStart, 1) + "→" +
                       Decimal(bound.loadEnd, 1) + ")");
        }
        for (int n : counts) {
            const PairResult pairs =
                RunPairs([n] { return FloorSpeedUp(n); }, [&onTmpfs, n] { return ToolSpeedUp(onTmpfs, n); });
            table.Paired(std::string(row.tool.label) + " speed-up at " + std::to_string(n) +
                             " workers / the floor's (tmpfs)",
                         pairs, kTimes, AtLeast(0.9));
        }
    }

    if (Wanted("resize")) {
        std::vector<int> rounds;
        const FigureResult resize = RunRepeated([&] { return ResizePerPage(rounds); });
        double sum = 0;
        int most = 0;
        for (int r : rounds) {
            sum += r;
            most = std::max(most, r);
        }
        table.Note("resize, zoom to a quarter of the file size, 1 worker: " +
                   Decimal(resize.figure.median * 1e3, 1) + " ms per page, " +
                   Decimal(rounds.empty() ? 0.0 : sum / static_cast<double>(rounds.size())) +
                   " rounds a page, at most " + std::to_string(most));
    }

    // The windows on 20-MP pages (5472 x 3648) and on 200-page batches of the A4 pages.
    CAuxWaitDialog::PauseHook() = [](std::chrono::milliseconds, std::stop_token) {};
    batchrun::MakeOptions big;
    big.count = 4; // two spreads for the edge clipping window
    big.width = 5472;
    big.height = 3648;
    batchrun::MakePages(g_tmpfsRoot / "big", big, error);
    std::vector<std::string> bigPages;
    for (const auto& p : batchrun::PagesOf(g_tmpfsRoot / "big"))
        bigPages.push_back(p.string());
    if (Wanted("preview")) {
        PreviewTimes colour;
        const FigureResult reduced = FromRuns([&] {
            colour = ColourPreviewTimes(bigPages);
            return colour.reduced;
        });
        table.Figure("colour preview (reduced copy), 20-MP page, request to shown", reduced, kMs,
                     AtMost(150));
        table.Figure("black-and-white preview (half-size copy), 20-MP page, request to shown", FromRuns([&] {
                         if (reduced.Failed())
                             throw std::runtime_error(reduced.failure);
                         return colour.full;
                     }),
                     kMs, AtMost(150));
        {
            // What the black-and-white preview cannot go below: the decode of its half-size copy (the
            // entropy decoding of the whole page at any scale, the luminance's transforms at half size).
            const std::string& page = bigPages.front();
            const FigureResult decode = RunRepeated(
                Timed([&] { Keep(ImageControlEx2::DecodeForBox(page, 476, 500, 0, 2, true).picture.data); }));
            table.Note("beside it: the half-size luminance decode of the page alone, " +
                       Decimal(decode.figure.median * 1e3, 1) + " ms");
        }
        table.Figure("brightness step preview on the UI thread, 20-MP page",
                     FromRuns([&] { return BrightnessStepTimes(bigPages); }), kMs, AtMost(50));
        table.Figure("handwriting erase preview, 20-MP page, request to shown",
                     FromRuns([&] { return ProcessedPreviewTimes<CBatchHandwrittenEraseWindow>(bigPages); }),
                     kMs, AtMost(150));
        table.Figure("hole fill preview, 20-MP page, request to shown",
                     FromRuns([&] { return ProcessedPreviewTimes<CBatchFillHoleWindow>(bigPages); }), kMs,
                     AtMost(150));
        std::vector<fs::path> diffPages(g_originals.begin(),
                                        g_originals.begin() + std::min<std::size_t>(4, g_originals.size()));
        for (const auto& p : batchrun::PagesOf(g_tmpfsRoot / "big"))
            diffPages.push_back(p);
        PrintPreviewDifferences(diffPages);
    }
    CloseKpProcess(1);
    CloseKpProcess(2);

    if (Wanted("stall")) {
        Copy(g_originals, g_tmpfsRoot / "stall", 200);
        std::vector<std::string> batchPages;
        for (const auto& p : batchrun::PagesOf(g_tmpfsRoot / "stall"))
            batchPages.push_back(p.string());
        const std::string cores = std::to_string(g_cores);
        table.Figure("UI stall, 200-page crop batch, " + cores + " workers",
                     RunRepeated([&] { return CropBatchStall(batchPages); }), kMs, AtMost(50));
        table.Figure("UI stall, 200-page rotate batch, " + cores + " workers",
                     RunRepeated([&] { return RotateBatchStall(batchPages); }), kMs, AtMost(50));
        table.Figure("UI stall, page change in the crop window",
                     RunRepeated([&] { return CropPageChangeStall(bigPages); }), kMs, AtMost(50));
        table.Figure("UI stall, page change in the preview pane",
                     RunRepeated([&] { return PanePageChangeStall(bigPages); }), kMs, AtMost(50));
        table.Figure("UI stall, spread change in the edge clipping window",
                     RunRepeated([&] { return SpreadChangeStall(bigPages); }), kMs, AtMost(50));
    }

    if (Wanted("delete")) {
        const double rate = MeasureBatchDelete();
        if (rate < 0)
            table.Failed("batch delete of 100 of 500 pages with renumbering", kPerSecond, AtLeast(0),
                         "did not delete and renumber as asked");
        else
            table.Note("batch delete, 100 of 500 pages with renumbering: " + Decimal(rate, 1) + " pages/s");
    }

    if (Wanted("memory")) {
        const double load = LoadAverage();
        const long rss50 = PeakOfRun(50);
        const long rss200 = PeakOfRun(200);
        table.Figure("peak memory of a 200-page crop / a 50-page one (batchrun)",
                     Once(rss50 > 0 && rss200 > 0 ? double(rss200) / rss50 : kNone, load, LoadAverage()),
                     kTimes, AtMost(1.10),
                     "50 pages " + std::to_string(rss50) + " KiB, 200 pages " + std::to_string(rss200) +
                         " KiB");
    }

    fs::remove_all(g_diskRoot);
    fs::remove_all(g_tmpfsRoot);
    table.Finish();
    return 0;
}
