// Text recognition as the user gets it, against the recogniser's own command line on the same pages in
// the same run:
//   1. character error rate per language on synthetic flat pages at 300 dpi (ours with the automatic
//      preprocessing off and on, and `tesseract --psm 3`);
//   2. pages per second with decoding, at one worker and at one per core, against the command line run
//      once per page as one process after another and as N processes at once; the export writers against
//      the floors of their work; the time a cancel takes to stop every worker; the longest time the
//      user-interface thread is kept from its timer while the task window runs a 50-page task.
//   ocr_bench [pages per row (default 20)]   (OCR_BENCH_KEEP=1 keeps the pages and files;
//   OCR_BENCH_ONLY=throughput skips the error rates, OCR_BENCH_ONLY=uistall measures only the last row)
// The pages are A5 booksim pages written as PNG with their resolution; the truth is booksim's text lines
// in reading order.
#include "lists/FilePickers.h"
#include "ocr/MainTaskWindow.h"
#include "ocr/OcrExport.h"
#include "ocr/OcrLanguageTable.h"
#include "ocr/OcrTaskInfo.h"
#include "ocr/OcrTaskRunner.h"
#include "ocr/OpenMpLimit.h"
#include "ocr/VerantoOCR.h"

#include "booksim/SceneRenderer.h"
#include "common/CustomMessages.h"
#include "core/Translation.h"
#include "ui/PaintManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Rendered pages with known text go through our task driver and through spawned tesseract
// processes, and both texts are scored by edit distance against the truth. main runs the stages in
// a fixed order, because the first row's pages feed the throughput, export, cancel and window
// stages, and the N-worker time is the yardstick for the writers. Our runs share the global task
// list, which is emptied under its lock before a task is added, so that the task gets index 0.
// Processor time comes back through a global that has to be read before the next run overwrites
// it. Stages signal a failed measurement with -1 or an empty text, which the target checks count
// as a miss.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Decodes UTF-8 leniently: the lead byte tells how many continuation bytes follow, and each adds
// six bits. For the bytes C3 A9, C3 & 31 is 3, and 3 << 6 with 29 (hex) gives E9, the letter é.
// Nothing is validated: a stray continuation byte is kept as its own value, and a sequence cut off
// at the end of the string yields what was read so far.
std::u32string CodePoints(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 3 ? c & 7 : extra == 2 ? c & 15 : extra == 1 ? c & 31 : c;
        ++i;
        while (extra-- > 0 && i < s.size())
            cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 63);
        out.push_back(cp);
    }
    return out;
}

// Covers the ideographs, kana and CJK punctuation of the basic plane and the full-width forms.
// Hangul syllables and the ideographs beyond FFFF are outside these ranges, so spaces beside them
// count as characters in the error rate.
bool IsCjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x3000 && c <= 0x303F);
}

// Whitespace runs as one space; no space next to a CJK character.
std::u32string Normalise(const std::string& text) {
    std::u32string in = CodePoints(text), out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char32_t c = in[i];
        // The right-to-left mark 200F is treated as white space, so it never counts as a wrong
        // character.
        const bool space = c == U' ' || c == U'\n' || c == U'\t' || c == U'\f' || c == U'\r' || c == 0x200F;
        if (!space) {
            out.push_back(c);
            continue;
        }
        // White space before the first character is dropped here, so the code below may look at
        // out.back().
        if (out.empty() || out.back() == U' ')
            continue;
        std::size_t j = i;
        while (j < in.size() && (in[j] == U' ' || in[j] == U'\n' || in[j] == U'\t' || in[j] == U'\f' ||
                                 in[j] == U'\r' || in[j] == 0x200F))
            ++j;
        // The character after the run and the last one written both have to be non-CJK for the
        // space to stay: "a \n b" becomes "a b", while "中 文" becomes "中文". A run at the end of the
        // text leaves nothing.
        if (j < in.size() && !IsCjk(in[j]) && !IsCjk(out.back()))
            out.push_back(U' ');
        // The loop's own ++i then lands on j, the first character after the run.
        i = j - 1;
    }
    while (!out.empty() && out.back() == U' ')
        out.pop_back();
    return out;
}

// Levenshtein distance over code points, as a percentage of the normalised truth's length. For the
// truth "cat" and the result "cart" it is one insertion over three characters, 33.3. Extra text
// can push it above 100. An empty truth answers 0 whatever was found, which avoids the division by
// zero. Just two rows of the table are held, so memory grows with the found text alone.
double ErrorRate(const std::string& truth, const std::string& found) {
    const std::u32string a = Normalise(truth), b = Normalise(found);
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    // Row 0 of the table: turning an empty truth into the first j found characters takes j
    // insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // The finished row becomes prev, which is why the result is read from prev and not from
        // cur after the loop.
        std::swap(prev, cur);
    }
    return a.empty() ? 0 : 100.0 * prev[b.size()] / static_cast<double>(a.size());
}

// Takes a copy because it sorts. An even count averages the middle two, so 1, 2, 4, 9 gives 3. An
// empty list gives -1, which no real time or rate can be.
double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A file that cannot be opened reads as an empty string, so a missing result is scored as a page
// with no text recognised.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program; its standard output goes to outFile when given. The exit status, -1 when it did not run.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile, bool singleThread) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the file itself as its descriptor 1, so this process holds no open handle
    // for the many runs. O_TRUNC matters because later runs reuse the same names, and a shorter
    // text would otherwise keep the tail of a longer one.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    // An inherited limit is left out, so that a child is limited just when singleThread asks for
    // it and the variable never appears twice.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("OMP_THREAD_LIMIT=", 0) != 0)
            env.emplace_back(*e);
    if (singleThread)
        env.emplace_back("OMP_THREAD_LIMIT=1");
    // Both arrays hold pointers into args and env, so env has to be complete before this point: a
    // later emplace_back could move its strings and leave the pointers dangling.
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The process id goes back while the child may still be running; Wait turns it into an exit
    // status. posix_spawnp looks the program up in PATH and reports failure through its return
    // value, which becomes -1 here.
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The test for pid <= 0 comes first because waitpid(-1) would collect whichever child ends next,
// and another page's process would then be lost. A child ended by a signal also answers -1.
int Wait(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Processor time of the last OurPages or CliPages, all threads.
double g_lastCpuSeconds = 0;

// main fills the rows by position, so the order of the fields must stay. OurPages splits languages
// at '+', cliLanguages goes unchanged to the command line's -l, and language picks the text that
// booksim sets.
struct Row {
    std::string name, languages; // the task's language names
    std::string cliLanguages;
    booksim::Script script = booksim::Script::Latin;
    std::string language = "eng";
    int columns = 1;
    bool target = false; // the 2 % median target applies
};

// Parallel lists: truths[i] is the text of files[i], and the error rates rely on that index.
struct PageSet {
    std::vector<std::string> files;
    std::vector<std::string> truths;
};

// Renders count pages into the folder, creating it when needed, and gives page i the seed seedBase
// + i. The same pages then serve our program and the command line, so a difference in the rates
// comes from the recognition and not from the input.
PageSet MakePages(const fs::path& folder, const Row& row, int count, std::uint64_t seedBase) {
    PageSet set;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        booksim::SceneOptions o;
        o.seed = seedBase + static_cast<std::uint64_t>(i);
        o.kind = booksim::SceneKind::FlatSheet;
        o.script = row.script;
        o.language = row.language;
        o.columns = row.columns;
        o.figures = false;
        o.firstPageNumber = 1 + i;
        o.noiseSigma = 2.0;
        // 148 by 210 is A5 in millimetres, about 1748 by 2480 pixels at 300 dpi.
        const auto page = booksim::renderFlatPage(o, 300, {148, 210});
        const fs::path file = folder / ("p" + std::to_string(i) + ".png");
        // The PNG carries its resolution (a pHYs chunk after the header) like the page files do.
        std::vector<unsigned char> png;
        cv::imencode(".png", page.image, png, {cv::IMWRITE_PNG_COMPRESSION, 1});
        // The gap opens at offset 33, after the 8-byte signature and the 25-byte IHDR chunk. It is
        // 21 bytes long: 4 for the length, 4 for the type, 9 for the data and 4 for the checksum.
        // The chunk has to stand before the image data to be valid.
        png.insert(png.begin() + 33, 21, 0);
        // PNG stores pixels per metre: 300 / 0.0254 is 11811.02, rounded to a whole number.
        const std::uint32_t perMetre = 11811; // 300 dpi
        // Taken after the insertion, because insert may reallocate the vector and make an earlier
        // pointer invalid.
        unsigned char* c = png.data() + 33;
        // Type and data as they stand in the file, big-endian: the resolution across, the
        // resolution down, and 1 for the metre as the unit. Just the first 13 bytes are used.
        const unsigned char chunk[17] = {'p',
                                         'H',
                                         'Y',
                                         's',
                                         perMetre >> 24,
                                         (perMetre >> 16) & 255,
                                         (perMetre >> 8) & 255,
                                         perMetre & 255,
                                         perMetre >> 24,
                                         (perMetre >> 16) & 255,
                                         (perMetre >> 8) & 255,
                                         perMetre & 255,
                                         1};
        // The length field counts the data alone, 9 bytes. Its three high bytes are already zero
        // from the insertion.
        c[3] = 9;
        std::copy(chunk, chunk + 13, c + 4);
        // A PNG checksum covers the type and the data but not the length, hence 13 bytes. It goes
        // in big-endian at offset 17, right behind them.
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk, 13));
        for (int k = 0; k < 4; ++k)
            c[17 + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
        std::string truth;
        // Each line ends with a newline, which Normalise later treats like a space, so a
        // recogniser that breaks lines elsewhere is not charged for it.
        for (const auto& l : page.truth.textLines)
            truth += l.text + "\n";
        set.files.push_back(file.string());
        set.truths.push_back(truth);
    }
    return set;
}

// Recognises the pages as one task of our program (text export) and answers each page's text.
std::vector<std::string> OurPages(const PageSet& pages, const std::string& languages, bool preprocess,
                                  int cores, const fs::path& folder, double* seconds = nullptr,
                                  int* workers = nullptr) {
    std::vector<std::string> texts;
    {
        // The list is shared with other threads, hence the lock. Emptying it also drops the tasks
        // of earlier runs.
        std::lock_guard guard(g_csTasks);
        g_vstuTasks.clear();
    }
    OcrTaskInfo t;
    t.ExportType = kOcrTxt;
    // Splits the names at '+'. A name such as "Chinese Simplified and English" holds none and
    // stays a single entry.
    std::stringstream names(languages);
    std::string name;
    while (std::getline(names, name, '+'))
        t.LanguageNames.push_back(name);
    t.ImageFiles = pages.files;
    t.OutputPath = (folder / "ours.txt").string();
    t.bAutoPreprocessImg = preprocess ? 1 : 0;
    const int index = AppendOcrTask(t);
    VerantoOCR driver;
    driver.SetPoster([](ui::UINT, ui::WPARAM, ui::MessagePayload) { return true; });
    driver.SetCores(cores);
    // The clock and the processor counters start before the engine is loaded, so the time to start
    // and to unload it is part of our figure, as each process's start is part of the command
    // line's.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = Clock::now();
    // On failure the result is empty, and neither *seconds nor g_lastCpuSeconds is changed. The
    // caller then scores each page as empty text.
    if (!driver.FRE_Load(index) || !driver.FRE_Init()) {
        std::fprintf(stderr, "the engine could not start for %s\n", languages.c_str());
        return texts;
    }
    // Asked between FRE_Init and FRE_Unload, while the workers exist.
    if (workers != nullptr)
        *workers = driver.WorkerCount();
    driver.FRE_VivurUzicess(index);
    driver.FRE_Unload();
    if (seconds != nullptr)
        *seconds = Seconds(Clock::now() - t0);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    // User plus system time spent since the start of this run. RUSAGE_SELF adds up all threads, so
    // with several workers it can exceed the elapsed time.
    g_lastCpuSeconds =
        cpu(after.ru_utime) - cpu(before.ru_utime) + cpu(after.ru_stime) - cpu(before.ru_stime);
    const std::string all = ReadFile(t.OutputPath);
    // The pages are split at form feeds, so the position in the list is the page number: "a\fb\f"
    // gives "a" and "b", and the closing form feed adds no empty page.
    std::stringstream pagesText(all);
    std::string page;
    while (std::getline(pagesText, page, '\f'))
        texts.push_back(page);
    return texts;
}

// The command line on each page: one after another, or `parallel` at once.
std::vector<std::string> CliPages(const PageSet& pages, const std::string& languages, int parallel,
                                  const fs::path& folder, double* seconds = nullptr) {
    std::vector<std::string> texts(pages.files.size());
    rusage before{};
    // RUSAGE_CHILDREN includes a child only once it has been waited for. The second reading
    // therefore has to follow the loop that collects them all.
    getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = Clock::now();
    std::size_t next = 0;
    std::vector<std::pair<pid_t, std::size_t>> running;
    while (next < pages.files.size() || !running.empty()) {
        // Fills the free places, up to parallel processes. parallel has to be at least 1, or
        // nothing would be started and the wait below would look into an empty list.
        while (next < pages.files.size() && static_cast<int>(running.size()) < parallel) {
            const std::string out = (folder / ("cli" + std::to_string(next) + ".txt")).string();
            // With several processes at once each is held to one OpenMP thread, so that N
            // processes compete as N threads, like our N workers. A lone process gets no such
            // limit.
            running.emplace_back(Spawn({"tesseract", pages.files[next], "-", "--psm", "3", "-l", languages},
                                       out, parallel > 1),
                                 next);
            ++next;
        }
        // Waits for the oldest process and not for whichever ends first. With two places, pages 0
        // and 1 start together, and page 2 starts once page 0 has ended, even if page 1 was
        // quicker.
        Wait(running.front().first);
        running.erase(running.begin());
    }
    if (seconds != nullptr)
        *seconds = Seconds(Clock::now() - t0);
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    const auto cpu = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    g_lastCpuSeconds =
        cpu(after.ru_utime) - cpu(before.ru_utime) + cpu(after.ru_stime) - cpu(before.ru_stime);
    // Read after the clock has stopped, so collecting the texts is not charged to the command
    // line.
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = ReadFile(folder / ("cli" + std::to_string(i) + ".txt"));
    return texts;
}

// VmHWM is the highest resident size of this process so far, in kB. It never falls, so a reading
// covers all that ran before it, and spawned processes are not in it. Answers -1 when the line is
// not found.
double PeakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

} // namespace

// The task window runs a task of the pages on the user-interface thread's event loop while a 5 ms timer
// probes it: the longest wait beyond the timer's interval is the longest the thread was kept busy.
struct UiStall {
    // Stays -1 when nothing was measured, and the target check asks for a value of at least 0, so
    // a window that failed to open cannot pass.
    double maxMs = -1;
    double p99Ms = -1;
    double taskSeconds = 0;
    bool finished = false;
};
// Runs one PDF task in a real but hidden-built task window and times the gaps between ticks of a 5
// ms timer on the same thread. A window that cannot be built or a task that is not accepted
// returns early with maxMs at -1. Needs the QApplication that main creates.
UiStall MeasureUiStall(const std::vector<std::string>& files, const fs::path& out, int cores) {
    UiStall result;
    {
        // The new task has to be number 0, because the poll below asks for state and item 0.
        std::lock_guard guard(g_csTasks);
        g_vstuTasks.clear();
    }
    // The cancel measurement leaves this flag set, and it runs before this function in a full run.
    g_bOcrCancel = false;
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                         "/share/leafscan/skin/Language_Other");
    // Answers the save dialog with the given path at once. A real dialog would wait for a user who
    // is not there. The path is captured by value, so the hook does not depend on this function's
    // arguments.
    SetFileDialogHook(
        [out](ui::HWND, const FileDialogRequest&) { return std::vector<std::string>{out.string()}; });
    auto window = std::make_unique<CMainTaskWindow>("MainTaskDialog.xml", nullptr);
    window->SetCores(cores);
    if (window->Create(nullptr, "后台任务", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) == nullptr) {
        std::fprintf(stderr, "task window not built: %s\n", window->GetSkinError().c_str());
        return result;
    }
    OcrTaskInfo task;
    task.ExportType = kOcrPdf;
    task.LanguageNames = {"English"};
    task.ImageFiles = files;
    constexpr int kProbeMs = 5;
    std::vector<double> lateness;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    // A tick's lateness is the time since the previous tick less the interval. After ticks at 5 ms
    // and 62 ms the gap is 57, so 52 ms are recorded. A tick that comes early counts as 0.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(std::max(0.0, (now - last) / 1e6 - kProbeMs));
        last = now;
    });
    QEventLoop loop;
    QTimer poll;
    // Ends the loop once the task is neither waiting nor running. A finished task also has to show
    // its link enabled, if it has one, so the window's own closing work is still inside the
    // measurement. A failed or cancelled task ends it at once and leaves finished false.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto state = ReadOcrTaskState(0);
        const CMainTaskWindow::TaskItem* item = window->ItemOf(0);
        if (state && *state != kTaskWaiting && *state != kTaskRunning && item != nullptr &&
            (item->link == nullptr || item->link->IsEnabled() || *state != kTaskFinished)) {
            result.finished = *state == kTaskFinished;
            loop.quit();
        }
    });
    // Started right before the probe, so that last = 0 is a true starting point, and before the
    // task is added, so that the time AddOcrTask holds the thread is measured too.
    clock.start();
    probe.start();
    const auto t0 = std::chrono::steady_clock::now();
    // Adding shows the window and starts the runner, as the option window's confirmation does.
    if (window->AddOcrTask(task) != 1)
        return result;
    poll.start(100);
    // Gives up after ten minutes. finished is then still false and the row reads NOT MET.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    result.taskSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    probe.stop();
    window.reset();
    SetFileDialogHook({});
    if (!lateness.empty()) {
        std::sort(lateness.begin(), lateness.end());
        result.maxMs = lateness.back();
        // The index is rounded down: with 1000 ticks, 0.99 * 999 is 989.01, so entry 989 of the
        // sorted list is taken.
        result.p99Ms = lateness[static_cast<std::size_t>(0.99 * static_cast<double>(lateness.size() - 1))];
    }
    return result;
}

int main(int argc, char** argv) {
    // The OpenMP runtime takes its limits from the environment when it starts, so this stands
    // before everything else in main.
    ocr::EnsureOpenMpThreadLimit(argv);
    // The task window needs the widgets application; the page renderer shares it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are
    // static. The application itself is never destroyed, which lets each return from main leave it
    // alone.
    static int qtArgc = 1;
    static char qtName[] = "ocr_bench";
    static char* qtArgv[] = {qtName, nullptr};
    static auto* application = new QApplication(qtArgc, qtArgv);
    (void)application;
    InstallTranslationMap(nullptr);
    // Text that is not a number reads as 0 and is raised to 1 page, as are negative counts.
    const int perRow = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // hardware_concurrency may answer 0 when the count is unknown; one worker is used then.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    booksim::ensureGuiApplication();
    FillOcrLanguageWorkTable("eng");
    // mkdtemp replaces the X's inside pattern, so root can be taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "ocr-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path root = pattern;
    // Cycles through the files up to 50 entries: with 20 files, the first ten appear three times
    // and the others twice. An empty list stays empty, which also keeps the modulo away from zero.
    const auto fiftyOf = [](const std::vector<std::string>& files) {
        std::vector<std::string> fifty;
        for (std::size_t i = 0; i < 50 && !files.empty(); ++i)
            fifty.push_back(files[i % files.size()]);
        return fifty;
    };
    const auto printStall = [](const UiStall& stall) {
        std::printf(
            "| the user-interface thread never blocks > 50 ms (5 ms timer probe, 50-page PDF task of %.1f "
            "s in the task window) | longest %.1f ms, 99th percentile %.1f ms | ≤ 50 ms: %s |\n",
            stall.taskSeconds, stall.maxMs, stall.p99Ms,
            stall.finished && stall.maxMs >= 0 && stall.maxMs <= 50 ? "met" : "NOT MET");
    };
    // This branch makes its own pages, measures the window and leaves, so none of the other tables
    // is printed. The folder is removed here because the clean-up at the end is not reached.
    if (const char* only = std::getenv("OCR_BENCH_ONLY"); only != nullptr && std::string(only) == "uistall") {
        const Row row{"eng, 1 column", "English", "eng", booksim::Script::Latin, "eng", 1, true};
        const PageSet pages = MakePages(root / "stall", row, perRow, 1000);
        std::printf("During a task\n\n| row | measured | target |\n|---|---|---|\n");
        printStall(MeasureUiStall(fiftyOf(pages.files), root / "stall.pdf", cores));
        std::error_code ec;
        fs::remove_all(root, ec);
        return 0;
    }

    // The first row has to stay an English one: its pages are used for all later tables, where the
    // language is fixed to English.
    const std::vector<Row> rows = {
        {"eng, 1 column", "English", "eng", booksim::Script::Latin, "eng", 1, true},
        {"eng, 2 columns", "English", "eng", booksim::Script::Latin, "eng", 2, false},
        {"deu", "German", "deu", booksim::Script::Latin, "deu", 1, true},
        {"fra", "French", "fra", booksim::Script::Latin, "fra", 1, true},
        {"spa", "Spanish", "spa", booksim::Script::Latin, "spa", 1, true},
        {"rus", "Russian", "rus", booksim::Script::Latin, "rus", 1, false},
        {"chi_sim", "Chinese Simplified", "chi_sim", booksim::Script::Cjk, "eng", 1, false},
        {"eng+chi_sim, mixed", "Chinese Simplified and English", "chi_sim+eng", booksim::Script::Mixed, "eng",
         1, false},
    };
    std::printf("Character error rate, %d A5 pages at 300 dpi a row, %d cores\n\n", perRow, cores);
    std::printf(
        "| row | ours, preprocessing off: median %% | ours, on: median %% | command line: median %% | "
        "ours off - command line (points) | target |\n|---|---|---|---|---|---|\n");
    bool cerMet = true;
    PageSet throughputPages;
    std::uint64_t seed = 1000;
    // OCR_BENCH_ONLY=throughput measures only the first row's pages for the later tables.
    const bool onlyThroughput = std::getenv("OCR_BENCH_ONLY") != nullptr;
    for (const Row& row : rows) {
        if (onlyThroughput && !throughputPages.files.empty())
            break;
        // The name is cut at the comma, so both English rows use the folder "eng"; the number of
        // columns as a subfolder keeps their pages apart. A name without a comma is used whole.
        const fs::path folder = root / row.name.substr(0, row.name.find(','));
        if (onlyThroughput) {
            throughputPages = MakePages(folder / "1", row, perRow, seed);
            break;
        }
        const PageSet pages = MakePages(folder / std::to_string(row.columns), row, perRow, seed);
        // Rows start 100 seeds apart, 1000, 1100 and so on, so they share no seed as long as a row
        // has at most 100 pages.
        seed += 100;
        if (throughputPages.files.empty())
            throughputPages = pages;
        std::vector<double> off, on, cli;
        const auto ours = OurPages(pages, row.languages, false, cores, folder);
        const auto oursOn = OurPages(pages, row.languages, true, cores, folder);
        const auto theirs = CliPages(pages, row.cliLanguages, cores, folder);
        for (std::size_t i = 0; i < pages.files.size(); ++i) {
            // A page missing from our output is scored as an empty text, so it costs 100 % and
            // does not shift the pages after it.
            off.push_back(ErrorRate(pages.truths[i], i < ours.size() ? ours[i] : ""));
            on.push_back(ErrorRate(pages.truths[i], i < oursOn.size() ? oursOn[i] : ""));
            cli.push_back(ErrorRate(pages.truths[i], theirs[i]));
        }
        const double mOff = Median(off), mOn = Median(on), mCli = Median(cli);
        // Both of our medians have to stay within half a point of the command line, and on target
        // rows at or below 2 % as well. With the command line at 1.2 the limit is 1.7, so 1.8
        // misses although it is under 2.
        const bool rowMet = (mOff <= Median(cli) + 0.5) && (mOn <= mCli + 0.5) &&
                            (!row.target || (mOff <= 2.0 && mOn <= 2.0));
        cerMet = cerMet && rowMet;
        std::printf("| %s | %.2f | %.2f | %.2f | %+.2f | %s%s |\n", row.name.c_str(), mOff, mOn, mCli,
                    mOff - mCli,
                    row.target ? "≤ 2 %, ≤ cli + 0.5: " : "≤ cli + 0.5: ", rowMet ? "met" : "NOT MET");
        // Rows take long, so each is pushed out at once, even when the output goes to a file.
        std::fflush(stdout);
    }

    // Throughput on the first row's pages. The machine is shared: the runs at N alternate, three times
    // each, and the medians are compared; the one-at-a-time runs are too long to repeat.
    const fs::path tp = root / "throughput";
    fs::create_directories(tp);
    double ours1 = 0, cli1 = 0;
    std::vector<double> oursRuns, cliRuns, oursCpu, cliCpu;
    int workersN = 0;
    double cpu1 = 0, cliCpu1 = 0;
    OurPages(throughputPages, "English", false, 1, tp, &ours1);
    // Copied at once, because the next run overwrites the global.
    cpu1 = g_lastCpuSeconds;
    // Has to be read before the runs at N, since the peak would include them from then on.
    const double peakAfterOne = PeakMiB();
    for (int r = 0; r < 3; ++r) {
        double s = 0;
        OurPages(throughputPages, "English", false, cores, tp, &s, &workersN);
        oursRuns.push_back(s);
        oursCpu.push_back(g_lastCpuSeconds);
        // With this variable set the command line is left out, and the short report below ends the
        // program.
        if (std::getenv("OCR_BENCH_OURS_ONLY") == nullptr) {
            CliPages(throughputPages, "eng", cores, tp, &s);
            cliRuns.push_back(s);
            cliCpu.push_back(g_lastCpuSeconds);
        }
    }
    const double peak = PeakMiB();
    const double oursN = Median(oursRuns);
    const double cpuN = Median(oursCpu);
    if (std::getenv("OCR_BENCH_OURS_ONLY") != nullptr) {
        std::printf("ours: %.3f s at 1 worker, %.3f s at %d; processor %.2f / %.2f s a page\n", ours1, oursN,
                    workersN, cpu1 / throughputPages.files.size(), cpuN / throughputPages.files.size());
        return 0;
    }
    const double cliN = Median(cliRuns);
    // parallel is 1 here, so Spawn sets no thread limit and the process may use more than one core
    // through OpenMP.
    CliPages(throughputPages, "eng", 1, tp, &cli1);
    cliCpu1 = g_lastCpuSeconds;
    const double n = static_cast<double>(throughputPages.files.size());
    std::printf(
        "\nPages per second, decoding included, %zu pages\n\n| run | ours | command line | ours / command "
        "line | target |\n|---|---|---|---|---|\n",
        throughputPages.files.size());
    // The ratio of speeds is the inverse ratio of times. For 20 pages in 40 s against 50 s the
    // speeds are 0.5 and 0.4, and 50 / 40 gives 1.25.
    std::printf("| 1 worker / 1 process | %.3f | %.3f | %.2f | ≥ 1.0: %s |\n", n / ours1, n / cli1,
                cli1 / ours1, cli1 / ours1 >= 1.0 ? "met" : "NOT MET");
    std::printf("| %d workers / %d processes | %.3f | %.3f | %.2f | ≥ 0.9: %s |\n", workersN, cores,
                n / oursN, n / cliN, cliN / oursN, cliN / oursN >= 0.9 ? "met" : "NOT MET");
    std::printf("| scaling N / 1 | %.2f | %.2f | | |\n", ours1 / oursN, cli1 / cliN);
    std::printf("| processor seconds a page (machine load does not change them much) | %.2f at 1, %.2f at N "
                "| %.2f at 1, "
                "%.2f at N | %.2f at N | |\n",
                cpu1 / n, cpuN / n, cliCpu1 / n, Median(cliCpu) / n, cpuN / Median(cliCpu));
    double load[3] = {};
    if (getloadavg(load, 3) > 0)
        std::printf(
            "| machine load average (1, 5, 15 min) at the end | %.1f, %.1f, %.1f on %d cores | | | |\n",
            load[0], load[1], load[2], cores);
    std::printf("| peak resident memory | %.0f MiB (%.0f MiB after the 1-worker run) | | | |\n", peak,
                peakAfterOne);

    // Export writers on 50 recognised pages: the results of the throughput pages, cycled.
    OcrExportJob job;
    {
        std::lock_guard guard(g_csTasks);
        g_vstuTasks.clear();
    }
    // The pages as JPEG files, as the scanner writes them, for the PDF's pictures.
    std::vector<std::string> jpegs;
    // Compressed before the clock runs, so making the JPEG files is in no writer's time.
    for (std::size_t i = 0; i < throughputPages.files.size(); ++i) {
        const fs::path jpeg = tp / ("p" + std::to_string(i) + ".jpg");
        cv::imwrite(jpeg.string(), cv::imread(throughputPages.files[i]), {cv::IMWRITE_JPEG_QUALITY, 92});
        jpegs.push_back(jpeg.string());
    }
    // One recognition on the JPEG pages gives the results every writer takes.
    std::vector<ocr::PageResult> results;
    {
        // Declared before the pool, so it is destroyed after it and outlives the workers that were
        // started with it.
        auto engine = ocr::CreateTesseractEngine();
        ocr::WorkerPool pool;
        std::string error;
        pool.Start(*engine, {"eng", {}}, cores, &error);
        const auto outcomes =
            pool.Run(static_cast<int>(jpegs.size()),
                     [&](int i, ocr::Picture& p, std::string&) {
                         // cv::imread delivers pixels without their resolution, so the 300 dpi of
                         // the pages are set by hand. An unreadable file gives an empty image and
                         // makes this answer false.
                         p.image = cv::imread(jpegs[static_cast<std::size_t>(i)], cv::IMREAD_GRAYSCALE);
                         p.dpi = 300;
                         return !p.image.empty();
                     },
                     {}, {}, {});
        // The order is kept because the loop below pairs picture and result by the same index.
        for (const auto& o : outcomes)
            results.push_back(o.page);
    }
    for (int i = 0; i < 50; ++i) {
        OcrExportPage page;
        page.picturePath = jpegs[static_cast<std::size_t>(i) % jpegs.size()];
        page.dpi = 300;
        page.result = results[static_cast<std::size_t>(i) % results.size()];
        job.pages.push_back(page);
    }
    job.glyphlessFont = ocr::DefaultDataFolder() / "pdf.ttf";
    job.pdfScenario = 1; // quality 70
    // Times one format three times over the same job and answers the median. It changes the shared
    // job's type and target but leaves its pages, and the three rounds write to the same file. A
    // failed write is reported on the error output, yet its time still counts.
    const auto timeWriter = [&](std::int32_t type, const char* name) {
        job.exportType = type;
        job.target = tp / name;
        std::vector<double> times;
        for (int r = 0; r < 3; ++r) {
            const auto t0 = Clock::now();
            const auto written = WriteOcrExport(job);
            times.push_back(Seconds(Clock::now() - t0));
            if (!written.written)
                std::fprintf(stderr, "%s not written: %s\n", name, written.error.c_str());
        }
        return Median(times);
    };
    const double pdf = timeWriter(kOcrPdf, "bench.pdf");
    // The floor: decoding and encoding those pictures at 70 with libjpeg-turbo.
    std::vector<double> floors;
    for (int r = 0; r < 3; ++r) {
        // Created and destroyed outside the timed part, so the floor holds just reading, decoding
        // and encoding.
        tjhandle decoder = tjInitDecompress(), encoder = tjInitCompress();
        const auto t0 = Clock::now();
        for (const auto& page : job.pages) {
            const std::string bytes = ReadFile(page.picturePath);
            int w = 0, h = 0, sub = 0, cs = 0;
            tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                &w, &h, &sub, &cs);
            // Three bytes a pixel, sized from the header just read: an A5 page of 1748 by 2480
            // needs about 13 MB. The pitch of 0 in the calls below means rows without padding,
            // which this size relies on.
            std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 3);
            tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          pixels.data(), w, 0, h, TJPF_RGB, 0);
            // A null pointer makes the library allocate the output buffer, which is why it goes
            // back through tjFree.
            unsigned char* out = nullptr;
            unsigned long size = 0;
            tjCompress2(encoder, pixels.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 70, 0);
            tjFree(out);
        }
        floors.push_back(Seconds(Clock::now() - t0));
        tjDestroy(decoder);
        tjDestroy(encoder);
    }
    const double floor = Median(floors);
    // Recognition time of those 50 pages at one worker per core, from the throughput run.
    const double recognition50 = oursN / n * 50;
    std::printf("\nExport of 50 recognised pages\n\n| writer | seconds | against | ratio | target "
                "|\n|---|---|---|---|---|\n");
    std::printf("| PDF, quality 70 | %.3f | decoding + encoding at 70 with libjpeg-turbo: %.3f | %.2f | ≤ "
                "1.2: %s |\n",
                pdf, floor, pdf / floor, pdf / floor <= 1.2 ? "met" : "NOT MET");
    bool writersMet = pdf / floor <= 1.2;
    // The PDF is left out of this list because it was measured above against the picture floor;
    // these formats are held to a share of the recognition time.
    for (const auto& [type, name] :
         std::vector<std::pair<std::int32_t, const char*>>{{kOcrDocx, "bench.docx"},
                                                           {kOcrDoc, "bench.doc"},
                                                           {kOcrXlsx, "bench.xlsx"},
                                                           {kOcrXls, "bench.xls"},
                                                           {kOcrTxt, "bench.txt"}}) {
        const double s = timeWriter(type, name);
        const double share = 100.0 * s / recognition50;
        writersMet = writersMet && share <= 5.0;
        std::printf("| %s | %.4f | recognition at %d workers: %.2f | %.2f %% | ≤ 5 %%: %s |\n", name, s,
                    cores, recognition50, share, share <= 5.0 ? "met" : "NOT MET");
    }

    // A cancel during a task: the time from the request until the task has ended.
    {
        // The task has to be number 0, because the cancel and the end message below name it by
        // that index.
        std::lock_guard guard(g_csTasks);
        g_vstuTasks.clear();
    }
    double cancelSeconds = -1;
    {
        OcrTaskInfo t;
        t.ExportType = kOcrTxt;
        t.LanguageNames = {"English"};
        for (int i = 0; i < 50; ++i)
            t.ImageFiles.push_back(
                throughputPages.files[static_cast<std::size_t>(i) % throughputPages.files.size()]);
        t.OutputPath = (tp / "cancel.txt").string();
        AppendOcrTask(t);
        // Declared before the runner, whose callback holds references to them, so they are still
        // alive while the runner is being destroyed.
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        Clock::time_point endedAt;
        COcrTaskRunner runner(nullptr, nullptr, {},
                              [&](ui::HWND, ui::UINT m, ui::WPARAM w, ui::MessagePayload) {
                                  // Only the end of task 0 counts, and only the first such
                                  // message. The time is taken here and not after the waiting
                                  // thread wakes, so the wake-up is not added to the result.
                                  if (m == WM_OCR_TASK_END && w == 0) {
                                      std::lock_guard g(lock);
                                      if (!done) {
                                          done = true;
                                          endedAt = Clock::now();
                                          ended.notify_all();
                                      }
                                  }
                                  return true;
                              });
        runner.Start();
        // Gives the task four seconds to get going. If it ended before the request, endedAt would
        // lie before cancelAt and the negative time would be shown as NOT MET.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const auto cancelAt = Clock::now();
        // The task is marked cancelled before the flag goes up, so the state is already written
        // when the request is made.
        WriteOcrTaskState(0, kTaskCancelled);
        g_bOcrCancel = true;
        {
            std::unique_lock g(lock);
            // The condition is checked before sleeping, so an end that was already reported is not
            // missed. After ten seconds without one, cancelSeconds stays at -1.
            if (ended.wait_for(g, std::chrono::seconds(10), [&] { return done; }))
                cancelSeconds = Seconds(endedAt - cancelAt);
        }
    } // the runner goes, and with it its hold on the runner lock
    const UiStall stall = MeasureUiStall(fiftyOf(throughputPages.files), tp / "stall.pdf", cores);
    const bool stallMet = stall.finished && stall.maxMs >= 0 && stall.maxMs <= 50;
    std::printf("\nDuring a task\n\n| row | measured | target |\n|---|---|---|\n");
    std::printf("| a cancel stops every worker | %.3f s | ≤ 1 s: %s |\n", cancelSeconds,
                cancelSeconds >= 0 && cancelSeconds <= 1.0 ? "met" : "NOT MET");
    printStall(stall);
    std::printf("\nTargets: character error rates %s, throughput %s, export %s, cancel %s, user-interface "
                "thread %s\n",
                cerMet ? "met" : "NOT MET", cli1 / ours1 >= 1.0 && cliN / oursN >= 0.9 ? "met" : "NOT MET",
                writersMet ? "met" : "NOT MET",
                cancelSeconds >= 0 && cancelSeconds <= 1.0 ? "met" : "NOT MET", stallMet ? "met" : "NOT MET");
    // OCR_BENCH_KEEP keeps the pages and files (to look at one that went wrong).
    if (std::getenv("OCR_BENCH_KEEP") == nullptr) {
        // With an error code remove_all does not throw for a file it cannot delete, so the
        // clean-up cannot spoil a finished run.
        std::error_code ec;
        fs::remove_all(root, ec);
    } else {
        std::printf("pages kept in %s\n", root.c_str());
    }
    // Missed targets show in the printed tables only; the exit status is 0 either way.
    return 0;
}
