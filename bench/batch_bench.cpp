// The batch runner on A4 text pages at 300 dpi (2480 x 3508, JPEG q90, with scan blocks) from batchrun:
// - per page at one worker, file to file with scan block, sync and rename, on the build tree's file
//   system: crop (cut out, 100-pixel margins) and edge clip (outer and inner cut) <= 1.4 x the floor,
//   one decode plus one q95 encode of the same pages at the same worker count;
// - pages per second of the crop at N workers >= 0.7 x N x those at one, N = 2, 4, 8 and the core
//   count, on a tmpfs folder (the workers, not the disk);
// - peak resident memory of a 200-page batchrun crop within 10 % of a 50-page one.
// The last line is "batch_bench: met" or "batch_bench: not met: <rows>". --quick repeats less.
#include "BatchRun.h"
#include "MedianTimes.h"
#include "UiTestHarness.h"
#include "batch/BatchDeleteWindow.h"
#include "batch/BatchPreviewPane.h"
#include "batch/EdgeClippingWindow.h"
#include "batch/FlipWindow.h"
#include "batch/HueContrastWindow.h"
#include "batch/ModalWindow.h"
#include "batch/ProCutWindow.h"
#include "core/AppStartup.h"
#include "core/PublicData.h"
#include "core/Translation.h"
#include "lists/DlgAuxProcess.h"
#include "mainwindow/ImageItemInfo.h"
#include "platform/sys/Trash.h"
#include "scan/KpProcessClient.h"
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

// posix_spawn takes the child's environment as an argument, so PeakOfRun hands this process's own
// environment on to the batchrun program it starts.
extern char** environ;

namespace {

// Main overwrites this with the hardware thread count, at least 1. It is the top of the scaling
// rows and the worker count of the stall and peak memory runs.
int g_cores = 1;
int g_reps = leafscan_bench::kRepetitions;
bool g_onlyRotate = false;         // --only-part2: the rows of the rotate and blank-page tools alone
bool g_onlyColour = false;         // --only-colour: the colour mode and brightness rows alone
fs::path g_diskRoot;               // on the build tree's file system
fs::path g_tmpfsRoot;              // on /dev/shm
std::vector<fs::path> g_originals; // the made pages, on disk
// The encoded bytes of g_originals in the same order, read once in main. The floor and decode rows
// work from these, so their times hold no file access.
std::vector<std::vector<unsigned char>> g_bytes;

// Pages in a run at one worker. With the 8 pages main makes, a run of 12 takes the first four
// twice.
constexpr int kDiskPages = 12;
// Scaling runs grow with the workers, so each worker has about the same number of pages at every
// count: 6 pages for 2 workers, 24 for 8.
constexpr int kScalePagesPerWorker = 3;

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

// Times one batch tool on fresh copies and returns the seconds that batchrun::Run reports for
// itself, so the copying before it is not counted. One set of options serves every tool and `op`
// picks the tool. Callers divide the result by `count` for a per-page time. When fewer pages are
// done than asked, a line goes to stderr and the time is still returned, so read stderr along with
// the rows.
double RunOp(const std::string& op, const fs::path& folder, int threads, int count, int colourMode = 1) {
    Copy(g_originals, folder, count);
    batchrun::RunOptions options;
    options.op = op;
    options.threads = threads;
    // Brightness and contrast with all three steps; the colour rows at exactly the workers given.
    options.adjust = {2, 2, 2, 1};
    // Callers that do not run the "colour" op leave this at its default of 1; BM_Colour5 passes 5.
    options.colourMode = colourMode;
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
    batchrun::RunResult result;
    std::string error;
    batchrun::Run(batchrun::PagesOf(folder), options, result, error);
    if (result.done != count)
        std::fprintf(stderr, "%s: %d of %d done\n", op.c_str(), result.done, count);
    return result.seconds;
}

// One decode and one q95 encode per page, the pages dealt over N threads.
double RunFloor(int threads, int count) {
    // The shared counter deals out the pages: each fetch-and-add gives one thread an index no
    // other thread gets, and a thread stops at its first index past the end. A quick thread
    // therefore takes more pages, with no fixed split.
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
                // Keeps the optimiser from dropping the encode, whose result is otherwise unused.
                benchmark::DoNotOptimize(out.data());
            }
        });
    // Destroying a jthread joins it, so all the pages are finished before the clock is read on the
    // next line. Without this the time would cover little more than starting the threads.
    workers.clear();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Per page seconds.
void BM_Floor(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    // One worker gets the fixed 12 pages and N workers get 3 each, so 2 workers run 6 pages and 8
    // run 24. The time is divided by the same count, which makes runs of different length
    // comparable. Main registers this row for one worker only.
    const int count = threads == 1 ? kDiskPages : threads * kScalePagesPerWorker;
    for (auto _ : state)
        state.SetIterationTime(RunFloor(threads, count) / count);
}
void BM_CropDisk(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(RunOp("crop", g_diskRoot / "crop", 1, kDiskPages) / kDiskPages);
}
void BM_EdgeClipDisk(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(RunOp("edgeclip", g_diskRoot / "edge", 1, kDiskPages) / kDiskPages);
}
void BM_CropTmpfs(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    // The floor of two workers gives the one-worker run 6 pages, the same as two workers get, and
    // not the 12 pages of the disk rows.
    const int count = std::max(threads, 2) * kScalePagesPerWorker;
    for (auto _ : state)
        state.SetIterationTime(RunOp("crop", g_tmpfsRoot / "scale", threads, count) / count);
}

// The batch rotate (a quarter turn left) on disk at one worker and on tmpfs at N.
void BM_RotateDisk(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(RunOp("rotate", g_diskRoot / "rotate", 1, kDiskPages) / kDiskPages);
}
void BM_RotateTmpfs(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int count = std::max(threads, 2) * kScalePagesPerWorker;
    for (auto _ : state)
        state.SetIterationTime(RunOp("rotate", g_tmpfsRoot / "rotscale", threads, count) / count);
}

// Handwriting erase and hole fill through the in-process pipeline: per page at one worker and at N.
void BM_Erase(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    // The same page counts as in BM_Floor, so the one-worker time is set against a floor taken
    // over the same 12 pages.
    const int count = threads == 1 ? kDiskPages : threads * kScalePagesPerWorker;
    for (auto _ : state)
        state.SetIterationTime(RunOp("erase", g_tmpfsRoot / "erase", threads, count) / count);
}
void BM_HoleFill(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int count = threads == 1 ? kDiskPages : threads * kScalePagesPerWorker;
    for (auto _ : state)
        state.SetIterationTime(RunOp("holefill", g_tmpfsRoot / "holefill", threads, count) / count);
}

// Brightness and contrast (all three steps) in-process, and colour modes 1 and 5 through both Pagepipe
// servers: per page at one worker and at N.
void BM_Adjust(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int count = threads == 1 ? kDiskPages : threads * kScalePagesPerWorker;
    for (auto _ : state)
        state.SetIterationTime(RunOp("adjust", g_tmpfsRoot / "adjust", threads, count) / count);
}
void BM_Colour1(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int count = threads == 1 ? kDiskPages : threads * kScalePagesPerWorker;
    for (auto _ : state)
        state.SetIterationTime(RunOp("colour", g_tmpfsRoot / "colour1", threads, count, 1) / count);
}
void BM_Colour5(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int count = threads == 1 ? kDiskPages : threads * kScalePagesPerWorker;
    for (auto _ : state)
        state.SetIterationTime(RunOp("colour", g_tmpfsRoot / "colour5", threads, count, 5) / count);
}

// The pipeline's conversion call alone, file to file through server 1 (no staged write): what the
// colour rows spend outside the batch's own work.
void BM_ColourCall(benchmark::State& state) {
    // The benchmark argument is the colour mode here, not a worker count as in the rows around it.
    const int mode = static_cast<int>(state.range(0));
    Copy(g_originals, g_tmpfsRoot / "colourcall", kDiskPages);
    // The list is taken before out.jpg is written to the same folder, so the output is not among
    // the inputs. Every call then overwrites that one target, and repetitions work on the same
    // pages.
    const auto pages = batchrun::PagesOf(g_tmpfsRoot / "colourcall");
    const std::string target = (g_tmpfsRoot / "colourcall" / "out.jpg").string();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& page : pages)
            batch::ConvertColourMode(mode, page.string(), target, 3, 1);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            static_cast<double>(pages.size()));
    }
}

// One decode per page at one thread: the blank test's floor.
void BM_Decode(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Goes through the pages in the order RunFloor does, 12 decodes from memory, but without
        // the encode. The blank test rows are divided by this time.
        for (int i = 0; i < kDiskPages; ++i) {
            const cv::Mat page =
                cv::imdecode(g_bytes[static_cast<std::size_t>(i) % g_bytes.size()], cv::IMREAD_UNCHANGED);
            benchmark::DoNotOptimize(page.data);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kDiskPages);
    }
}
void BM_BlankDisk(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int count = threads == 1 ? kDiskPages : threads * kScalePagesPerWorker;
    // The pages lie on tmpfs whatever the worker count, so the disk has no part in this row.
    for (auto _ : state)
        state.SetIterationTime(RunOp("blank", g_tmpfsRoot / "blank", threads, count) / count);
}

// Peak resident set of a batchrun crop over `count` pages, in KiB.
// The batch resize, zoom to a quarter of each page's file size, at one worker on tmpfs: seconds of the
// run; the encodings tried per page go to g_resizeRounds.
std::vector<int> g_resizeRounds;
void BM_ResizeZoom(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path folder = g_tmpfsRoot / "resize";
        Copy(g_originals, folder, kDiskPages);
        // The output folder is removed before each run so that it starts without the results of
        // the one before.
        fs::remove_all(g_tmpfsRoot / "resized");
        std::uintmax_t total = 0;
        const auto pages = batchrun::PagesOf(folder);
        for (const auto& p : pages)
            total += fs::file_size(p);
        batchrun::RunOptions options;
        options.op = "resize";
        options.threads = 1;
        options.resizeMode = batch::ResizeMode::Zoom;
        // The target is a quarter of the mean page size, in bytes and with whole-number division:
        // 12 pages of 12,000,000 bytes together average 1,000,000 and give a target of 250,000.
        options.resizeTarget = total / pages.size() / 4;
        options.outFolder = (g_tmpfsRoot / "resized").string();
        batchrun::RunResult result;
        std::string error;
        batchrun::Run(pages, options, result, error);
        if (result.done != kDiskPages)
            std::fprintf(stderr, "resize: %d of %d done %s\n", result.done, kDiskPages, error.c_str());
        // Each repetition replaces the list, so the summary in main describes the last run only.
        g_resizeRounds = result.rounds;
        state.SetIterationTime(result.seconds / kDiskPages);
    }
}

// The batch delete window over 500 listed pages, 100 of them checked (every fifth), renumbering the
// rest: the pages go into a trash under the bench's own data folder.
class BenchDeleteHost : public IBatchHost, public IPageDeleteHost {
public:
    // Runs parallel to g_vstuImages: entry i of both is the same page. RemovePage and ApplyRenames
    // have to change both, or the window would see records of other pages than the paths it
    // deletes.
    std::vector<std::string> paths;
    // Zero-based positions in `paths`. A set keeps them ascending and unique, so the lists built
    // from it follow page order.
    std::set<int> checked;
    ui::HWND GetBatchHostWindow() const override { return nullptr; }
    int GetTreeNodeCount() const override { return static_cast<int>(paths.size()); }
    bool IsTreeNodeChecked(int i) const override { return checked.count(i) > 0; }
    // Appends to the caller's vector and returns its whole size, whereas GetCheckedPaths clears
    // its vector first.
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
    // The file goes to the trash first, and only then are the path and the record dropped; if the
    // move fails, both lists stay as they were. Each later page moves down one place while
    // `checked` keeps its numbers: after page 4 is removed, the former page 5 answers to index 4.
    // The lock covers the shared records only, not the file operation.
    bool RemovePage(int index) override {
        if (!leafscan::sys::MoveToTrash(paths[static_cast<std::size_t>(index)]))
            return false;
        paths.erase(paths.begin() + index);
        std::lock_guard lock(g_ImagesLock);
        g_vstuImages.erase(g_vstuImages.begin() + index);
        return true;
    }
    // Brings the path list and the records in line with files that have been renamed. Each record
    // is looked up once under its old path, so with 6 to 5 and 5 to 4 in one plan, the record of
    // page 6 ends as 5 and is not carried on to 4.
    void ApplyRenames(const RenamePlan& plan) override {
        batch::RenamePaths(paths, plan);
        std::lock_guard lock(g_ImagesLock);
        for (auto& r : g_vstuImages)
            if (const auto it = plan.find(r.csDst); it != plan.end())
                r.csDst = it->second;
    }
};

// Pages per second of the deletion; -1 when it did not do what was asked.
double MeasureBatchDelete() {
    // The folder and the data folder both lie under g_diskRoot, so the clean-up at the end of main
    // takes the trashed pages away too. The environment variable stays set for the rest of the
    // process.
    const fs::path folder = g_diskRoot / "delete";
    fs::remove_all(folder);
    fs::create_directories(folder);
    ::setenv("XDG_DATA_HOME", (g_diskRoot / "data").c_str(), 1);
    BenchDeleteHost host;
    {
        std::lock_guard lock(g_ImagesLock);
        g_vstuImages.clear();
    }
    for (int i = 1; i <= 500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "image%05d.jpg", i);
        // Small files: the deletion and the renames never read a page.
        std::ofstream(folder / name) << name;
        host.paths.push_back((folder / name).string());
        ImageItemInfo record;
        record.csDst = host.paths.back();
        std::lock_guard lock(g_ImagesLock);
        g_vstuImages.push_back(record);
        // Pages 5, 10 and so on up to 500 are checked, stored as indexes 4, 9 to 499, which makes
        // the 100 pages in the rate below.
        if (i % 5 == 0)
            host.checked.insert(i - 1);
    }
    CBatchDelWindow window(&host, &host);
    window.SetRenameFollowing(1);
    if (window.Create(nullptr, "BatchDelete", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        return -1;
    // The clock runs over the whole modal call, so the rate includes showing and closing the
    // window and the renumbering as well as the removal of the files.
    QElapsedTimer timer;
    timer.start();
    window.ShowModal();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // Shows that the gaps were closed, not only that pages went: of 500 pages 400 are left, so
    // after renumbering image00400.jpg must be the last. Had the names been left alone,
    // image00401.jpg would still exist.
    const bool whole = host.paths.size() == 400 && window.Renamed() &&
                       fs::exists(folder / "image00400.jpg") && !fs::exists(folder / "image00401.jpg");
    {
        std::lock_guard lock(g_ImagesLock);
        g_vstuImages.clear();
    }
    // The rate counts deleted pages, not listed ones: 100 deletions in 2 seconds give 50 pages per
    // second.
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
    // Replaces the global page records with one bare record per path, in list order. The records
    // belong to the host made last, so one host must be finished with before the next is built;
    // the measurements below keep each in a block of its own. Nothing is cleared when a host goes.
    explicit PageListHost(std::vector<std::string> paths) : m_paths(std::move(paths)) {
        std::lock_guard lock(g_ImagesLock);
        g_vstuImages.clear();
        for (const auto& p : m_paths) {
            ImageItemInfo record;
            record.csDst = p;
            g_vstuImages.push_back(record);
        }
    }
    ui::HWND GetBatchHostWindow() const override { return nullptr; }
    int GetTreeNodeCount() const override { return static_cast<int>(m_paths.size()); }
    bool IsTreeNodeChecked(int) const override { return true; }
    // Appends every index without clearing the vector first, and returns the number of pages.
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

// The longest UI stall during a batch rotate of the pages at one worker per core in the rotate window.
double MeasureRotateStall(const std::vector<std::string>& pages) {
    const std::string share = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";
    CPublicData::OverrideExeFolder(share);
    InstallTranslationMap(nullptr);
    ui::CPaintManagerUI::SetResourcePath(share + "skin/Language_Other");
    PageListHost host(pages);
    CFlipWindow window(&host);
    window.SetThreadCount(g_cores);
    window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0);
    std::unique_ptr<StallMeter> meter;
    // ShowModal blocks, so the work is queued first and runs once the modal loop is turning. The
    // meter starts only after the window has settled, which keeps the cost of opening it out of
    // the result, and just before the click that starts the batch.
    QTimer::singleShot(0, window.GetWidget(), [&] {
        ui::testing::RunUntilIdle();
        meter = std::make_unique<StallMeter>(window.GetWidget());
        window.GetPaintManagerUI().SendNotify(ui::testing::Find(window, "ScanCheckButton"),
                                              ui::DUI_MSGTYPE_CLICK);
    });
    window.ShowModal();
    if (window.GetReport().Done() != static_cast<int>(pages.size()))
        std::fprintf(stderr, "rotate stall batch: %d of %zu done\n", window.GetReport().Done(), pages.size());
    // The meter stays empty if the callback never ran; -1 then makes the row count as missed.
    return meter ? meter->LongestMs() : -1;
}

// Values in milliseconds. A field left at -1 was not measured, and the row printed for it in main
// is a miss.
struct StallRows {
    double batch = -1, cropPageChange = -1, panePageChange = -1, spreadChange = -1;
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

// Measures four things in turn, each with its own host and modal window: page changes in the crop
// window, spread changes in the edge clipping window, page changes in the bare preview pane, and a
// whole crop batch. The page changes use `bigPages`, the batch `batchPages`. Each callback is
// queued before ShowModal and runs inside it; the first three close their window themselves, which
// lets ShowModal return.
StallRows MeasureStalls(const std::vector<std::string>& bigPages,
                        const std::vector<std::string>& batchPages) {
    StallRows rows;
    namespace uit = ui::testing;
    const std::string share = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";
    CPublicData::OverrideExeFolder(share);
    InstallTranslationMap(nullptr);
    g_StartupSettings.ShowProCutDetail = 0;
    ui::CPaintManagerUI::SetResourcePath(share + "skin/Language_Other");
    {
        // Page changes in the crop window over 20-MP pages.
        PageListHost host(bigPages);
        CProCutWindow window(&host);
        window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0);
        QTimer::singleShot(0, window.GetWidget(), [&] {
            // Waits for the first page to load before any meter exists, so the opening of the
            // window is not taken for a page change. The wait gives up after 20 seconds.
            uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
            double longest = 0;
            for (int i = 0; i < 4; ++i) {
                // A new meter for each change, so a stall is not carried into the next one. The
                // result is the worst of the four changes.
                StallMeter meter(window.GetWidget());
                window.GetPaintManagerUI().SendNotify(uit::Find(window, "ProCut_Nextview"),
                                                      ui::DUI_MSGTYPE_CLICK);
                uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
                longest = std::max(longest, meter.LongestMs());
                // After two steps forward the window goes back to the first page, so that the
                // other two clicks also have pages ahead of them among the four. The meter has
                // been read by then, so the way back is not counted.
                if (i == 1) {
                    window.GetPaintManagerUI().SendNotify(uit::Find(window, "ProCut_First"),
                                                          ui::DUI_MSGTYPE_CLICK);
                    uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
                }
            }
            rows.cropPageChange = longest;
            window.Close(2);
        });
        window.ShowModal();
    }
    {
        // Spread changes in the edge clipping window: the big pages paired into spreads.
        PageListHost host(bigPages);
        {
            // The lock is held only while the records are filled in and is released before the
            // window is built.
            std::lock_guard lock(g_ImagesLock);
            for (std::size_t i = 0; i < g_vstuImages.size(); ++i) {
                // Pairs neighbouring pages into spreads: pages 0 and 1 get pair 1, pages 2 and 3
                // pair 2, with the second of each marked as the right one. The size must match the
                // 5472 x 3648 pages main makes.
                g_vstuImages[i].nPagePairIndex = static_cast<std::uint32_t>(i / 2 + 1);
                g_vstuImages[i].bRight = static_cast<int>(i % 2);
                g_vstuImages[i].nWidth = 5472;
                g_vstuImages[i].nHeight = 3648;
            }
        }
        g_StartupSettings.ShowEdgeClippingDetail = 0;
        CBatchEdgeClipping window(&host);
        window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0);
        QTimer::singleShot(0, window.GetWidget(), [&] {
            uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
            double longest = 0;
            for (int i = 0; i < 4; ++i) {
                StallMeter meter(window.GetWidget());
                window.GetPaintManagerUI().SendNotify(
                    uit::Find(window, i % 2 == 0 ? "ProCut_Nextview" : "ProCut_Preview"),
                    ui::DUI_MSGTYPE_CLICK);
                uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
                longest = std::max(longest, meter.LongestMs());
            }
            // The time means something only if the four pages really became two spreads; otherwise
            // the row is marked as not measured.
            rows.spreadChange = window.GetSpreads().size() == 2 ? longest : -1;
            window.Close(2);
        });
        window.ShowModal();
    }
    {
        // PaneWindow's skin lies with the batch tests in the source tree, so the resource path is
        // switched for this block and set back after it for the crop window that follows.
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_SOURCE_DIR) + "/leafscan/batch/tests/skin");
        PageListHost host(bigPages);
        PaneWindow window(&host);
        window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0);
        QTimer::singleShot(0, window.GetWidget(), [&] {
            uit::RunUntilIdle();
            double longest = 0;
            for (int i = 0; i < 4; ++i) {
                StallMeter meter(window.GetWidget());
                window.GetPaintManagerUI().SendNotify(uit::Find(window, "HueContrast_Nextview"),
                                                      ui::DUI_MSGTYPE_CLICK);
                // The pane is waited for until the event loop is idle, where the windows above are
                // asked whether they are still loading.
                uit::RunUntilIdle();
                longest = std::max(longest, meter.LongestMs());
            }
            rows.panePageChange = longest;
            window.Close(2);
        });
        window.ShowModal();
        ui::CPaintManagerUI::SetResourcePath(share + "skin/Language_Other");
    }
    {
        // A 200-page crop batch at one worker per core in the crop window.
        PageListHost host(batchPages);
        CProCutWindow window(&host);
        window.SetThreadCount(g_cores);
        window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0);
        std::unique_ptr<StallMeter> meter;
        QTimer::singleShot(0, window.GetWidget(), [&] {
            uit::RunUntilIdle();
            // The margins are set and any loading they cause is waited for before the meter
            // starts, so only the batch itself is measured.
            for (const char* name : {"Edit_left_up", "Edit_left_down", "Edit_left_left", "Edit_left_right"})
                uit::Find(window, name)->SetText("100");
            uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(20));
            meter = std::make_unique<StallMeter>(window.GetWidget());
            window.GetPaintManagerUI().SendNotify(uit::Find(window, "ProCutButtonOK"), ui::DUI_MSGTYPE_CLICK);
        });
        window.ShowModal();
        if (meter)
            rows.batch = meter->LongestMs();
        // A batch that did fewer pages may show a shorter stall than a full one, so the shortfall
        // is printed next to the rows.
        if (window.GetReport().Done() != static_cast<int>(batchPages.size()))
            std::fprintf(stderr, "stall batch: %d of %zu done\n", window.GetReport().Done(),
                         batchPages.size());
    }
    return rows;
}

// The colour-mode preview on a reduced copy against the full-size result shrunk to the panel: the mean
// absolute difference in levels per mode over the pages (the colour window's panel, 476 x 500).
void PrintPreviewDifferences(const std::vector<fs::path>& pages) {
    const fs::path folder = g_tmpfsRoot / "previewdiff";
    fs::create_directories(folder);
    const std::string full = (folder / "full.jpg").string();
    const std::string copy = (folder / "copy.jpg").string();
    const std::string reduced = (folder / "reduced.jpg").string();
    std::printf("\n%-8s %-44s %10s %10s\n", "mode", "pages", "mean diff", "worst");
    // For each of the modes 0 to 7 every page is converted twice, once at full size and once from
    // the reduced copy, and both results are brought to the panel size and compared. A page that
    // fails at any step is left out, so the printed page count can be lower than the number given.
    // These figures have no bound and do not affect the verdict.
    for (int mode = 0; mode < 8; ++mode) {
        double sum = 0, worst = 0;
        int n = 0;
        for (const auto& page : pages) {
            const ImageControlEx2::Decoded small = ImageControlEx2::DecodeForBox(page.string(), 476, 500, 0);
            if (small.picture.empty() || !cv::imwrite(copy, small.picture, {cv::IMWRITE_JPEG_QUALITY, 95}))
                continue;
            if (batch::ConvertColourMode(mode, page.string(), full, 3, 1) != 0 ||
                batch::ConvertColourMode(mode, copy, reduced, 3, 1) != 0)
                continue;
            const cv::Mat a = cv::imread(full, cv::IMREAD_COLOR), b = cv::imread(reduced, cv::IMREAD_COLOR);
            if (a.empty() || b.empty())
                continue;
            // The smaller ratio makes the whole page fit the panel. For 2480 x 3508 these are
            // 0.192 and 0.143, so the height decides and the picture becomes about 353 x 500. Both
            // results are scaled to this one size, taken from the full-size one, because cv::norm
            // needs equal dimensions.
            const double f = std::min(476.0 / a.cols, 500.0 / a.rows);
            const cv::Size panel(static_cast<int>(a.cols * f), static_cast<int>(a.rows * f));
            cv::Mat as, bs;
            cv::resize(a, as, panel, 0, 0, cv::INTER_AREA);
            cv::resize(b, bs, panel, 0, 0, cv::INTER_AREA);
            // The L1 norm adds up the differences of all channels, so it is divided by pixels
            // times channels: a sum of 1,059,000 over 353 x 500 pixels with 3 channels is a mean
            // of 2 levels.
            const double d =
                cv::norm(as, bs, cv::NORM_L1) / (static_cast<double>(as.total()) * as.channels());
            sum += d;
            worst = std::max(worst, d);
            ++n;
        }
        std::printf("%-8d %-44s %10.2f %10.2f\n", mode, (std::to_string(n) + " pages").c_str(),
                    n > 0 ? sum / n : -1.0, n > 0 ? worst : -1.0);
    }
    fs::remove_all(folder);
}

struct PreviewRows {
    double colourPreview = -1;     // request (mode click) to shown, the wait dialog's pause left out
    double colourPreviewFull = -1; // the same for black and white, converted at full size
    double brightnessStep = -1;    // one slider step's preview on the UI thread
};

// The previews of the colour mode and brightness windows on 20-MP pages.
PreviewRows MeasurePreviews(const std::vector<std::string>& bigPages) {
    namespace uit = ui::testing;
    PreviewRows rows;
    const std::string share = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";
    CPublicData::OverrideExeFolder(share);
    InstallTranslationMap(nullptr);
    ui::CPaintManagerUI::SetResourcePath(share + "skin/Language_Other");
    CAuxWaitDialog::PauseHook() = [](std::chrono::milliseconds, std::stop_token) {};
    {
        PageListHost host(bigPages);
        {
            std::lock_guard lock(g_ImagesLock);
            for (auto& record : g_vstuImages)
                record.csBase = record.csDst;
        }
        CModalWindow window(&host);
        window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0);
        QTimer::singleShot(0, window.GetWidget(), [&] {
            uit::RunUntilIdle();
            // Modes previewed on a reduced copy, then black and white (converted at full size).
            std::vector<double> times, fullTimes;
            const char* modes[] = {"BatchCol", "BatchGray", "BatchAuto", "BatchCol", "BatchGray",
                                   "BatchBW",  "BatchCol",  "BatchBW",   "BatchCol", "BatchBW"};
            for (const char* mode : modes) {
                // The window counts the previews it has shown, so a rise above this number marks
                // the end of the request. The count must be read before the click, or a quick
                // preview could be missed. No mode follows itself in the list, so each click asks
                // for a change.
                const int before = window.GetPreviewsShown();
                QElapsedTimer clock;
                clock.start();
                window.GetPaintManagerUI().SendNotify(uit::Find(window, mode), ui::DUI_MSGTYPE_CLICK);
                uit::RunUntil([&] { return window.GetPreviewsShown() > before; }, std::chrono::seconds(20));
                (std::strcmp(mode, "BatchBW") == 0 ? fullTimes : times)
                    .push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            }
            std::sort(times.begin(), times.end());
            std::sort(fullTimes.begin(), fullTimes.end());
            // Both medians stand only if exactly ten previews were shown, one for each click; a
            // preview that timed out or an additional one voids them. There are three
            // black-and-white times and seven others, so the sorted entries taken are the second
            // and the fourth.
            rows.colourPreviewFull = window.GetPreviewsShown() == 10 ? fullTimes[fullTimes.size() / 2] : -1;
            rows.colourPreview = window.GetPreviewsShown() == 10 ? times[times.size() / 2] : -1;
            window.Close(2);
        });
        window.ShowModal();
    }
    {
        PageListHost host(bigPages);
        CHueContrastWindow window(&host);
        window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0);
        QTimer::singleShot(0, window.GetWidget(), [&] {
            uit::RunUntilIdle();
            std::vector<double> times;
            for (const char* button : {"sliderContrastR", "sliderAcutanceR", "sliderBrightR",
                                       "sliderContrastR", "sliderAcutanceR", "sliderBrightR"}) {
                QElapsedTimer clock;
                clock.start();
                window.GetPaintManagerUI().SendNotify(uit::Find(window, button), ui::DUI_MSGTYPE_CLICK);
                // The time is taken before the loop is run until idle, so it covers just what the
                // click does before SendNotify returns. That is the part that holds up the UI
                // thread.
                times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
                uit::RunUntilIdle();
            }
            std::sort(times.begin(), times.end());
            // The worst of the six steps, not the median, since a single slow step is what would
            // be noticed while sliding.
            rows.brightnessStep = times.back();
            window.Close(2);
        });
        window.ShowModal();
    }
    CAuxWaitDialog::PauseHook() = nullptr;
    return rows;
}

} // namespace

// Prepares the folders and pages, registers the rows the options ask for, runs them all, and then
// turns the medians into rows with bounds. The stall, preview, memory and deletion measurements
// run after the benchmarks, while the rows are printed. The exit status is 0 whether or not the
// bounds are met, so a script has to read the last line; 1 means that the pages could not be made.
int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // The bench's own options are taken out here and the rest, with the program name, goes to
        // the benchmark library. --only-colour sets both flags because each one switches off a
        // different group: g_onlyColour the rotate, blank, erase and resize rows, g_onlyRotate the
        // crop and edge clip rows. The colour and brightness rows run in every case.
        if (std::strcmp(argv[i], "--quick") == 0)
            g_reps = 2;
        else if (std::strcmp(argv[i], "--only-part2") == 0)
            g_onlyRotate = true;
        else if (std::strcmp(argv[i], "--only-colour") == 0)
            g_onlyColour = g_onlyRotate = true;
        else
            args.push_back(argv[i]);
    }
    // hardware_concurrency may return 0 when the number is not known, hence the minimum of 1.
    g_cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The windows of the stall rows need the application before the page renderer makes its own.
    ui::testing::EnsureApplication();
    // One OpenCV thread per worker: the workers are the parallelism.
    cv::setNumThreads(1);
    // The process id in both folder names keeps two runs at the same time from clearing each
    // other's pages.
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
    for (const auto& page : g_originals) {
        std::ifstream in(page, std::ios::binary);
        g_bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Sorting and removing duplicates gives each worker count one benchmark: 8 cores give 1, 2, 4,
    // 8 and 6 cores give 1, 2, 4, 6, 8. One is always there, as the base of every speed-up.
    std::vector<int> counts = {1, 2, 4, 8, g_cores};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    benchmark::RegisterBenchmark("BM_Floor", BM_Floor)
        ->Arg(1)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(g_reps);
    // The colour rows run through both page-processing servers, started here from the staged programs.
    SetKpProcessProgramFolder(fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan");
    // The second server is started only if the first one came up. They have to run before the
    // benchmarks do, since the colour rows go through them.
    const bool servers = RunKpProcess(1) && RunKpProcess(2);
    if (!servers)
        std::fprintf(stderr, "batch_bench: the page-processing servers did not start\n");
    for (auto [name, fn] : {std::pair{"BM_Adjust", &BM_Adjust}, std::pair{"BM_Colour1", &BM_Colour1},
                            std::pair{"BM_Colour5", &BM_Colour5}}) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        for (int n : counts)
            b->Arg(n);
        b->UseManualTime()->Iterations(1)->Repetitions(g_reps);
    }
    // The arguments 1 and 5 are colour modes, matching BM_Colour1 and BM_Colour5, whose summaries
    // print this time beside their own.
    benchmark::RegisterBenchmark("BM_ColourCall", BM_ColourCall)
        ->Arg(1)
        ->Arg(5)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(g_reps);
    if (!g_onlyColour) {
        benchmark::RegisterBenchmark("BM_RotateDisk", BM_RotateDisk)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(g_reps);
        benchmark::RegisterBenchmark("BM_Decode", BM_Decode)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(g_reps);
        auto* blankScale = benchmark::RegisterBenchmark("BM_BlankDisk", BM_BlankDisk);
        for (int n : counts)
            blankScale->Arg(n);
        blankScale->UseManualTime()->Iterations(1)->Repetitions(g_reps);
        for (auto [name, fn] : {std::pair{"BM_Erase", &BM_Erase}, std::pair{"BM_HoleFill", &BM_HoleFill}}) {
            auto* b = benchmark::RegisterBenchmark(name, fn);
            for (int n : counts)
                b->Arg(n);
            b->UseManualTime()->Iterations(1)->Repetitions(g_reps);
        }
        benchmark::RegisterBenchmark("BM_ResizeZoom", BM_ResizeZoom)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(g_reps);
        auto* rotateScale = benchmark::RegisterBenchmark("BM_RotateTmpfs", BM_RotateTmpfs);
        for (int n : counts)
            rotateScale->Arg(n);
        rotateScale->UseManualTime()->Iterations(1)->Repetitions(g_reps);
    }
    if (!g_onlyRotate) {
        benchmark::RegisterBenchmark("BM_CropDisk", BM_CropDisk)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(g_reps);
        benchmark::RegisterBenchmark("BM_EdgeClipDisk", BM_EdgeClipDisk)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(g_reps);
        auto* scale = benchmark::RegisterBenchmark("BM_CropTmpfs", BM_CropTmpfs);
        for (int n : counts)
            scale->Arg(n);
        scale->UseManualTime()->Iterations(1)->Repetitions(g_reps);
    }

    int count = static_cast<int>(args.size());
    leafscan_bench::InitializeInterleaved(count, args.data());
    leafscan_bench::MedianTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<std::string> missed;
    std::printf("\n%-44s %12s %12s %8s\n", "row", "measured", "bound", "result");
    // Prints one line of the table and remembers the name if the bound is missed. The test for
    // `measured >= 0` comes first because -1 stands for "not measured" and would otherwise meet
    // any upper bound; a NaN fails it as well. A value equal to the bound is met.
    const auto row = [&](const std::string& name, double measured, double bound, bool atMost,
                         const char* unit) {
        const bool ok = measured >= 0 && (atMost ? measured <= bound : measured >= bound);
        std::printf("%-44s %10.3f%s %10.3f%s %8s\n", name.c_str(), measured, unit, bound, unit,
                    ok ? "met" : "MISSED");
        if (!ok)
            missed.push_back(name);
    };
    // The medians are in nanoseconds, hence the division by 1e6 for milliseconds. This one-worker
    // floor is the divisor of the per-page rows: 140 ms against a floor of 100 ms is 1.4.
    const double floor1 = reporter.Median("BM_Floor/1");
    for (auto [label, bm, bound] : {std::tuple{"brightness/contrast (3 steps)", "BM_Adjust/", 2.5},
                                    std::tuple{"colour mode 1 (servers)", "BM_Colour1/", 2.0},
                                    std::tuple{"colour mode 5 (servers)", "BM_Colour5/", 2.0}}) {
        const double at1 = reporter.Median(std::string(bm) + "1");
        row(std::string(label) + " per page / floor (1 worker, tmpfs)", at1 / floor1, bound, true, "x");
        std::printf("  (%s %.1f ms per page, floor %.1f ms)\n", label, at1 / 1e6, floor1 / 1e6);
        if (std::string(bm) != "BM_Adjust/")
            std::printf("  (the conversion call alone, file to file: %.1f ms per page)\n",
                        reporter.Median(std::string("BM_ColourCall/") +
                                        (std::string(bm) == "BM_Colour1/" ? "1" : "5")) /
                            1e6);
        for (int n : counts) {
            if (n == 1)
                continue;
            // Times are wall time divided by pages, so they fall as workers are added and their
            // quotient is the speed-up. With 100 ms at one worker and 35 ms at four it is 2.86,
            // above the 2.8 that 0.7 x 4 asks for. A time of zero or less gives -1 and so a miss.
            const double perPage = reporter.Median(std::string(bm) + std::to_string(n));
            row(std::string(label) + " speed-up at " + std::to_string(n) + " workers",
                perPage > 0 ? at1 / perPage : -1, 0.7 * n, false, "x");
        }
    }
    {
        batchrun::MakeOptions big;
        big.count = 2;
        big.width = 5472;
        big.height = 3648;
        batchrun::MakePages(g_tmpfsRoot / "bigpreview", big, error);
        std::vector<std::string> bigPages;
        for (const auto& p : batchrun::PagesOf(g_tmpfsRoot / "bigpreview"))
            bigPages.push_back(p.string());
        const PreviewRows previews = MeasurePreviews(bigPages);
        // Up to four of the made A4 pages, followed by the two 20-MP ones.
        std::vector<fs::path> diffPages(g_originals.begin(),
                                        g_originals.begin() + std::min<std::size_t>(4, g_originals.size()));
        for (const auto& p : batchrun::PagesOf(g_tmpfsRoot / "bigpreview"))
            diffPages.push_back(p);
        PrintPreviewDifferences(diffPages);
        row("colour preview on a 20-MP page, request to shown", previews.colourPreview, 150, true, "ms");
        row("black-and-white preview (full size), 20-MP page", previews.colourPreviewFull, 150, true, "ms");
        row("brightness step preview on the UI thread (20-MP)", previews.brightnessStep, 50, true, "ms");
    }
    // The servers stay up until here because the previews and the comparison above convert colours
    // too, after the benchmarks have ended.
    CloseKpProcess(1);
    CloseKpProcess(2);
    if (!g_onlyColour) {
        // Benchmark names continue with a slash and the run's settings, so a row without an
        // argument is looked up with a bare slash at its end.
        row("rotate per page / floor (1 worker, disk)", reporter.Median("BM_RotateDisk/") / floor1, 1.5, true,
            "x");
        std::printf("  (floor %.1f ms, rotate %.1f ms per page)\n", floor1 / 1e6,
                    reporter.Median("BM_RotateDisk/") / 1e6);
        {
            const double one = reporter.Median("BM_RotateTmpfs/1");
            for (int n : counts) {
                if (n == 1)
                    continue;
                const double perPage = reporter.Median("BM_RotateTmpfs/" + std::to_string(n));
                row("rotate speed-up at " + std::to_string(n) + " workers (tmpfs)",
                    perPage > 0 ? one / perPage : -1, 0.7 * n, false, "x");
            }
            Copy(g_originals, g_tmpfsRoot / "rotstall", 200);
            std::vector<std::string> rotatePages;
            for (const auto& p : batchrun::PagesOf(g_tmpfsRoot / "rotstall"))
                rotatePages.push_back(p.string());
            for (auto [label, bm] :
                 {std::pair{"erase", "BM_Erase/"}, std::pair{"hole fill", "BM_HoleFill/"}}) {
                const double at1 = reporter.Median(std::string(bm) + "1");
                row(std::string(label) + " per page / floor (1 worker, tmpfs)", at1 / floor1, 2.0, true, "x");
                std::printf("  (%s %.1f ms per page)\n", label, at1 / 1e6);
                for (int n : counts) {
                    if (n == 1)
                        continue;
                    const double perPage = reporter.Median(std::string(bm) + std::to_string(n));
                    row(std::string(label) + " speed-up at " + std::to_string(n) + " workers (tmpfs)",
                        perPage > 0 ? at1 / perPage : -1, 0.7 * n, false, "x");
                }
            }
            const double decode = reporter.Median("BM_Decode/");
            const double blank1 = reporter.Median("BM_BlankDisk/1");
            row("blank test per page / one decode (1 worker)", blank1 / decode, 1.3, true, "x");
            std::printf("  (decode %.1f ms, blank test %.1f ms per page)\n", decode / 1e6, blank1 / 1e6);
            for (int n : counts) {
                if (n == 1)
                    continue;
                const double perPage = reporter.Median("BM_BlankDisk/" + std::to_string(n));
                row("blank test speed-up at " + std::to_string(n) + " workers (tmpfs)",
                    perPage > 0 ? blank1 / perPage : -1, 0.7 * n, false, "x");
            }
            row("UI stall, 200-page rotate batch, " + std::to_string(g_cores) + " workers",
                MeasureRotateStall(rotatePages), 50, true, "ms");
        }
        {
            double rounds = 0;
            int most = 0;
            // Mean and highest number of encodings per page from the last resize run; they are
            // printed for information and have no bound.
            for (int r : g_resizeRounds) {
                rounds += r;
                most = std::max(most, r);
            }
            std::printf(
                "  (resize, zoom to a quarter of the file size, 1 worker: %.1f ms per page, %.2f rounds a "
                "page, at most %d)\n",
                reporter.Median("BM_ResizeZoom/") / 1e6,
                g_resizeRounds.empty() ? 0.0 : rounds / static_cast<double>(g_resizeRounds.size()), most);
            const double deleteRate = MeasureBatchDelete();
            std::printf("  (batch delete, 100 of 500 pages with renumbering: %.1f pages/s)\n", deleteRate);
            // The deletion has no required speed, so it does not go through `row`; only a run that
            // failed its own check is added to the misses.
            if (deleteRate < 0)
                missed.push_back("batch delete did not delete and renumber as asked");
        }
    }
    if (!g_onlyRotate) {
        row("crop per page / floor (1 worker, disk)", reporter.Median("BM_CropDisk/") / floor1, 1.4, true,
            "x");
        row("edge clip per page / floor (1 worker, disk)", reporter.Median("BM_EdgeClipDisk/") / floor1, 1.4,
            true, "x");
        std::printf("  (floor %.1f ms, crop %.1f ms, edge clip %.1f ms per page)\n", floor1 / 1e6,
                    reporter.Median("BM_CropDisk/") / 1e6, reporter.Median("BM_EdgeClipDisk/") / 1e6);
        const double one = reporter.Median("BM_CropTmpfs/1");
        for (int n : counts) {
            if (n == 1)
                continue;
            const double perPage = reporter.Median("BM_CropTmpfs/" + std::to_string(n));
            // Speed-up against one worker, bound 0.7 N.
            row("crop speed-up at " + std::to_string(n) + " workers (tmpfs)",
                perPage > 0 ? one / perPage : -1, 0.7 * n, false, "x");
        }
        const long rss50 = PeakOfRun(50);
        const long rss200 = PeakOfRun(200);
        std::printf("  (peak resident: 50 pages %ld KiB, 200 pages %ld KiB)\n", rss50, rss200);
        // Compares a batch four times as long with the short one, so memory that grows with the
        // page count shows up: 200,000 KiB for 50 pages allows up to 220,000 KiB for 200. If
        // either run failed, the row is a miss.
        row("peak memory 200 pages / 50 pages", rss50 > 0 && rss200 > 0 ? double(rss200) / rss50 : -1, 1.10,
            true, "x");
        // The stall rows: 20-MP pages (5472 x 3648) and a 200-page batch of A4 pages.
        {
            batchrun::MakeOptions big;
            big.count = 4; // two spreads for the edge clipping window
            big.width = 5472;
            big.height = 3648;
            batchrun::MakePages(g_tmpfsRoot / "big", big, error);
            std::vector<std::string> bigPages;
            for (const auto& p : batchrun::PagesOf(g_tmpfsRoot / "big"))
                bigPages.push_back(p.string());
            // The pages are copied anew because MeasureStalls crops the files in this folder
            // through the real window.
            Copy(g_originals, g_tmpfsRoot / "stall", 200);
            std::vector<std::string> batchPages;
            for (const auto& p : batchrun::PagesOf(g_tmpfsRoot / "stall"))
                batchPages.push_back(p.string());
            const StallRows stalls = MeasureStalls(bigPages, batchPages);
            row("UI stall, 200-page crop batch, " + std::to_string(g_cores) + " workers", stalls.batch, 50,
                true, "ms");
            row("UI stall, page change in the crop window", stalls.cropPageChange, 50, true, "ms");
            row("UI stall, page change in the preview pane", stalls.panePageChange, 50, true, "ms");
            row("UI stall, spread change in the edge clipping window", stalls.spreadChange, 50, true, "ms");
        }
    }

    // All the measurements are finished by now, and the folders take the made pages, the results
    // and the bench's trash with them.
    fs::remove_all(g_diskRoot);
    fs::remove_all(g_tmpfsRoot);
    if (missed.empty()) {
        std::printf("batch_bench: met\n");
    } else {
        std::string text;
        for (const auto& m : missed)
            text += (text.empty() ? "" : "; ") + m;
        std::printf("batch_bench: not met: %s\n", text.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
