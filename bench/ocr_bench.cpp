// Text recognition as the user gets it, against the recogniser's own command line on the same pages in
// the same run:
//   1. character error rate per language on synthetic flat pages at 300 dpi (ours with the automatic
//      preprocessing off and on, and `tesseract --psm 3`), and on Latin pages <= 2 %;
//   2. pages per second with decoding, at one worker and at one per core, interleaved in pairs with the
//      command line run once per page as one process after another and as N processes at once; the
//      export writers against the floors of their work; the time a cancel takes to stop every worker;
//      the longest time the user-interface thread is kept from its timer while the task window runs a
//      50-page task;
//   3. the searchable PDF/A of 10 printed pages against `ocrmypdf --output-type pdfa` of the same pages
//      (what a user would run instead, fed by img2pdf), in pairs: the time, and the words of the known
//      text each file gives back (pdftotext).
//   ocr_bench [pages per row (default 20)]   (OCR_BENCH_KEEP=1 keeps the pages and files;
//   OCR_BENCH_ONLY=throughput skips the error rates, OCR_BENCH_ONLY=uistall measures only the stall row)
// The pages are A5 booksim pages written as PNG with their resolution; the truth is booksim's text lines
// in reading order.
#include "Harness.h"
#include "core/OcrTaskInfo.h"
#include "lists/FilePickers.h"
#include "ocr/MainTaskWindow.h"
#include "ocr/OcrExport.h"
#include "ocr/OcrLanguageTable.h"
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
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Measures the recogniser by driving the task code in-process and the rival programs as child
// processes, both on pages rendered into one temporary folder. main takes a Row per language, has
// MakePages write its pages and true texts, sends them through OurPages and CliPages, and scores
// the answers with ErrorRate; the first row's pages then feed the speed, export, cancel, window
// and PDF/A measurements. Our runs share the global task list g_vstuTasks and the flag
// g_bOcrCancel, so each measurement clears the list before adding its own task, and none may
// overlap another. g_lastCpuSeconds is overwritten by each recognition run and has to be read
// straight after it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Decodes UTF-8 so that the error rate counts characters, not bytes: C3 A9 becomes (3 << 6) | 0x29
// = 0xE9, one code point. Nothing is rejected: a stray continuation byte goes through as its own
// value, and a sequence cut off at the end of the text gives what was read of it.
std::u32string CodePoints(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many continuation bytes follow; its remaining low bits start the
        // code point and each continuation byte adds six more.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 3 ? c & 7 : extra == 2 ? c & 15 : extra == 1 ? c & 31 : c;
        ++i;
        while (extra-- > 0 && i < s.size())
            cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 63);
        out.push_back(cp);
    }
    return out;
}

// Decides where Normalise drops spaces. The ranges take in kana, ideographs and full-width forms
// with their punctuation; Hangul syllables (from U+AC00) lie outside, so the spaces between Korean
// words stay.
bool IsCjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x3000 && c <= 0x303F);
}

// Whitespace runs as one space; no space next to a CJK character.
std::u32string Normalise(const std::string& text) {
    // Both the truth and the recognised text go through here, so line breaks, indents and form
    // feeds placed differently do not count as errors. "a \n b" becomes "a b", while a break
    // between two ideographs vanishes.
    std::u32string in = CodePoints(text), out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char32_t c = in[i];
        // U+200F, the right-to-left mark, is invisible and is treated as a space.
        const bool space = c == U' ' || c == U'\n' || c == U'\t' || c == U'\f' || c == U'\r' || c == 0x200F;
        if (!space) {
            out.push_back(c);
            continue;
        }
        if (out.empty() || out.back() == U' ')
            continue;
        // Looks ahead to the end of the run, because whether a space is written depends on the
        // character after it as well as the one before. A run that ends the text writes nothing.
        std::size_t j = i;
        while (j < in.size() && (in[j] == U' ' || in[j] == U'\n' || in[j] == U'\t' || in[j] == U'\f' ||
                                 in[j] == U'\r' || in[j] == 0x200F))
            ++j;
        if (j < in.size() && !IsCjk(in[j]) && !IsCjk(out.back()))
            out.push_back(U' ');
        // The loop's own increment then lands on the first character after the run.
        i = j - 1;
    }
    while (!out.empty() && out.back() == U' ')
        out.pop_back();
    return out;
}

// Edit distance (insertions, deletions and substitutions cost 1 each) as a percentage of the
// normalised truth's length. Truth "abcd" against "abd" is one edit in four, 25 %. Much extra text
// can push the rate above 100; an empty truth gives 0 whatever was found.
double ErrorRate(const std::string& truth, const std::string& found) {
    const std::u32string a = Normalise(truth), b = Normalise(found);
    // Two rows of the distance table are enough, as a cell needs only its left, upper and
    // upper-left neighbours. prev starts as the cost of building each prefix of the found text
    // from nothing.
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // After the swap prev holds the row just computed, which is why the result is read from
        // prev and not from cur.
        std::swap(prev, cur);
    }
    return a.empty() ? 0 : 100.0 * prev[b.size()] / static_cast<double>(a.size());
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: 1, 2, 4, 9 gives
// 3. An empty list gives -1, which no error rate can be.
double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string rather than an
// error, so a page without output is scored as text that was not found.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program; its standard output goes to outFile when given. The exit status, -1 when it did not run.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile, bool singleThread) {
    // Returns as soon as the child is started, with its process id; the exit status comes from
    // Wait, which has to be called once for each child to reap it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child gets a copy of our environment without any inherited OMP_THREAD_LIMIT, so a limit
    // set for this process does not slow a command line that runs alone. The limit of 1 is added
    // only on request, for runs where several processes share the cores.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("OMP_THREAD_LIMIT=", 0) != 0)
            env.emplace_back(*e);
    if (singleThread)
        env.emplace_back("OMP_THREAD_LIMIT=1");
    // These arrays point into the strings of args and env, so env must be complete before its
    // pointers are taken: a later push_back could move the strings. The pointers are needed only
    // until posix_spawnp returns.
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The p variant looks the program up in PATH; a start that fails becomes -1, which Wait passes
    // on as a failure.
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The check on pid matters beyond failed starts: waitpid(-1) would wait for any child and could
// reap one that CliPages still counts as running. A child ended by a signal also gives -1, as it
// has no exit status.
int Wait(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Processor time of the last OurPages or CliPages, all threads.
double g_lastCpuSeconds = 0;

// One language and layout to measure. The part of name before the comma also names the row's
// folder, and the initialisers in main rely on the order of these fields.
struct Row {
    std::string name, languages; // the task's language names
    std::string cliLanguages;
    booksim::Script script = booksim::Script::Latin;
    std::string language = "eng";
    int columns = 1;
    bool target = false; // the 2 % median target applies
};

// Paths and true texts run in parallel: truths[i] is the text of files[i].
struct PageSet {
    std::vector<std::string> files;
    std::vector<std::string> truths;
};

// Page i is rendered from seedBase + i, so the same row and seed ask for the same pages on each
// run. The folder and its missing parents are created here, which later lets the recognisers write
// their texts into the parent.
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
        const auto page = booksim::renderFlatPage(o, 300, {148, 210});
        const fs::path file = folder / ("p" + std::to_string(i) + ".png");
        // The PNG carries its resolution (a pHYs chunk after the header) like the page files do.
        std::vector<unsigned char> png;
        cv::imencode(".png", page.image, png, {cv::IMWRITE_PNG_COMPRESSION, 1});
        // A PNG opens with an 8-byte signature and a 25-byte header chunk, so offset 33 is the
        // first place another chunk can stand. The 21 bytes are length 4, type 4, data 9 and
        // checksum 4.
        png.insert(png.begin() + 33, 21, 0);
        // PNG stores pixels per metre: 300 / 0.0254 is about 11811, or 0x2E23, written high byte
        // first as 00 00 2E 23 for each axis. The closing 1 says that the unit is the metre.
        const std::uint32_t perMetre = 11811; // 300 dpi
        unsigned char* c = png.data() + 33;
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
        // Only the low byte of the big-endian length needs setting, since the inserted bytes are
        // zero. The array holds 17 bytes, of which the first 13 (type and data) are used.
        c[3] = 9;
        std::copy(chunk, chunk + 13, c + 4);
        // PNG's checksum covers the type and the data but not the length, hence 13 bytes starting
        // at the type; it goes in high byte first at offsets 17 to 20 of the chunk.
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk, 13));
        for (int k = 0; k < 4; ++k)
            c[17 + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone reads it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
        std::string truth;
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
                                  int* workers = nullptr, std::int32_t exportType = kOcrTxt) {
    std::vector<std::string> texts;
    {
        // The lock covers only the clearing; the task appended below then stands alone in the
        // list, and its index is what the driver is given.
        std::lock_guard guard(g_csTasks);
        g_vstuTasks.clear();
    }
    OcrTaskInfo t;
    t.ExportType = exportType;
    std::stringstream names(languages);
    std::string name;
    // The row's language names are split at '+'. "Chinese Simplified and English" has none, so it
    // stays one name.
    while (std::getline(names, name, '+'))
        t.LanguageNames.push_back(name);
    t.ImageFiles = pages.files;
    // The name is fixed, so each run overwrites the last one in the same folder; the PDF/A
    // measurement in main expects "ours.pdf" here.
    t.OutputPath = (folder / (exportType == kOcrTxt ? "ours.txt" : "ours.pdf")).string();
    t.bAutoPreprocessImg = preprocess ? 1 : 0;
    const int index = AppendOcrTask(t);
    VerantoOCR driver;
    // There is no window to notify, so the driver's messages are accepted and dropped.
    driver.SetPoster([](ui::UINT, ui::WPARAM, ui::MessagePayload) { return true; });
    driver.SetCores(cores);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // The clock covers starting the engine, recognition, export and unloading, because each
    // command line process pays for its own start as well.
    const auto t0 = Clock::now();
    if (!driver.FRE_Load(index) || !driver.FRE_Init())
        throw std::runtime_error("the engine could not start for " + languages);
    if (workers != nullptr)
        *workers = driver.WorkerCount();
    driver.FRE_VivurUzicess(index);
    driver.FRE_Unload();
    if (seconds != nullptr)
        *seconds = Seconds(Clock::now() - t0);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    g_lastCpuSeconds =
        cpu(after.ru_utime) - cpu(before.ru_utime) + cpu(after.ru_stime) - cpu(before.ru_stime);
    // Only the text export can be split into pages; for a PDF the caller reads the file itself and
    // gets an empty list here.
    if (exportType != kOcrTxt)
        return texts;
    const std::string all = ReadFile(t.OutputPath);
    std::stringstream pagesText(all);
    std::string page;
    // Pages are separated by form feeds. A form feed after the last page adds no empty entry,
    // since getline finds nothing behind it. Fewer pages than expected give a shorter list, which
    // main fills up with empty texts.
    while (std::getline(pagesText, page, '\f'))
        texts.push_back(page);
    return texts;
}

// The command line on each page: one after another, or `parallel` at once.
std::vector<std::string> CliPages(const PageSet& pages, const std::string& languages, int parallel,
                                  const fs::path& folder, double* seconds = nullptr) {
    std::vector<std::string> texts(pages.files.size());
    rusage before{};
    // RUSAGE_CHILDREN counts only children that have been waited for, so the second reading has to
    // come after the loop has reaped them all.
    getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = Clock::now();
    std::size_t next = 0;
    std::vector<std::pair<pid_t, std::size_t>> running;
    // Fills the free places, then waits for the process started earliest. With parallel 1 this is
    // strictly one after another; with more, OpenMP in each process is held to one thread so that
    // N processes use about N cores.
    while (next < pages.files.size() || !running.empty()) {
        while (next < pages.files.size() && static_cast<int>(running.size()) < parallel) {
            const std::string out = (folder / ("cli" + std::to_string(next) + ".txt")).string();
            running.emplace_back(Spawn({"tesseract", pages.files[next], "-", "--psm", "3", "-l", languages},
                                       out, parallel > 1),
                                 next);
            ++next;
        }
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
    // The outputs are read after the clock has stopped, so collecting them does not count against
    // the command line.
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = ReadFile(folder / ("cli" + std::to_string(i) + ".txt"));
    return texts;
}

// The kernel's high-water mark for this process alone, over its whole life so far, not for the
// last run. The figure is in kB: 204800 gives 200 MiB. Without such a line the answer is -1.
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
    // Both figures stay -1 when the probe never fired; finished stays false unless the task
    // reached kTaskFinished, so callers must check it before using the times.
    double maxMs = -1;
    double p99Ms = -1;
    double taskSeconds = 0;
    bool finished = false;
};
// Must run on the thread that owns the QApplication, as it spins an event loop there. It throws
// when the window cannot be built or the task is not added; a task that fails or takes over ten
// minutes returns with finished false.
UiStall MeasureUiStall(const std::vector<std::string>& files, const fs::path& out, int cores) {
    UiStall result;
    {
        std::lock_guard guard(g_csTasks);
        // With the list empty the task added below gets index 0, which the poll asks for. A cancel
        // flag left over from earlier is lowered for the same fresh start.
        g_vstuTasks.clear();
    }
    g_bOcrCancel = false;
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                         "/share/leafscan/skin/Language_Other");
    // Answers each file dialog with the given output path, so that no dialog waits for a user. It
    // stays in place until the window is gone and is then removed.
    SetFileDialogHook(
        [out](ui::HWND, const FileDialogRequest&) { return std::vector<std::string>{out.string()}; });
    auto window = std::make_unique<CMainTaskWindow>("MainTaskDialog.xml", nullptr);
    window->SetCores(cores);
    if (window->Create(nullptr, "后台任务", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) == nullptr)
        throw std::runtime_error("task window not built: " + window->GetSkinError());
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
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // A tick 12 ms after the previous one was held up 7 ms beyond the 5 ms interval. Early
        // ticks count as 0.
        lateness.push_back(std::max(0.0, (now - last) / 1e6 - kProbeMs));
        last = now;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto state = ReadOcrTaskState(0);
        const CMainTaskWindow::TaskItem* item = window->ItemOf(0);
        // The state alone is not enough: a finished task counts as done only once its item's link
        // is enabled (or it has none), so the window's own handling of the end is still probed. A
        // task that ended in another state need not wait for the link.
        if (state && *state != kTaskWaiting && *state != kTaskRunning && item != nullptr &&
            (item->link == nullptr || item->link->IsEnabled() || *state != kTaskFinished)) {
            result.finished = *state == kTaskFinished;
            loop.quit();
        }
    });
    // The probe starts before the task is added, so the work AddOcrTask does on this thread shows
    // up as lateness of the first tick.
    clock.start();
    probe.start();
    const auto t0 = std::chrono::steady_clock::now();
    // Adding shows the window and starts the runner, as the option window's confirmation does.
    if (window->AddOcrTask(task) != 1)
        throw std::runtime_error("the task was not added");
    // Looking only every 100 ms keeps the poll itself from disturbing the probe; taskSeconds can
    // be late by about as much.
    poll.start(100);
    // A limit of ten minutes. With the loop as its context the shot is dropped when the loop is
    // destroyed, so it cannot fire into a later measurement.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    result.taskSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    probe.stop();
    window.reset();
    SetFileDialogHook({});
    if (!lateness.empty()) {
        std::sort(lateness.begin(), lateness.end());
        result.maxMs = lateness.back();
        // The index is rounded down: of 1000 sorted values it is 0.99 * 999 = 989.01, so element
        // 989.
        result.p99Ms = lateness[static_cast<std::size_t>(0.99 * static_cast<double>(lateness.size() - 1))];
    }
    return result;
}

// The words of a text, lower-cased, letters and digits only, each with its count.
std::map<std::string, int> Words(const std::string& text) {
    // Works byte by byte on UTF-8: "Re-use 2" gives re, use and 2. Bytes from 0x80 up stay in the
    // word, so an accented letter does not split it.
    std::map<std::string, int> words;
    std::string word;
    const auto end = [&] {
        if (!word.empty())
            ++words[word];
        word.clear();
    };
    for (unsigned char c : text) {
        if (std::isalnum(c))
            word += static_cast<char>(std::tolower(c));
        else if (c >= 0x80)
            word += static_cast<char>(c); // a letter of another script goes as it is
        else
            end();
    }
    // The last word has no separator behind it and would be lost without this call.
    end();
    return words;
}

// The share of the truth's words the text gives back, each counted as often as it is in both.
double WordsRecalled(const std::string& truth, const std::string& text) {
    // Truth "the cat the" against "the cat dog" finds one "the" of two and one "cat": 2 / 3. Order
    // does not matter and extra words cost nothing; a truth without words gives 0.
    const auto want = Words(truth), got = Words(text);
    int total = 0, found = 0;
    for (const auto& [word, count] : want) {
        total += count;
        const auto it = got.find(word);
        found += it == got.end() ? 0 : std::min(count, it->second);
    }
    return total > 0 ? static_cast<double>(found) / total : 0;
}

// The text layer of a PDF, read with pdftotext.
std::string PdfText(const fs::path& pdf, const fs::path& folder) {
    // The same file is reused on each call, so the text is read back before the next PDF is
    // converted. A failed conversion throws, which keeps an old text from being scored again.
    const std::string out = (folder / "pdftotext.txt").string();
    if (Wait(Spawn({"pdftotext", pdf.string(), out}, "", false)) != 0)
        throw std::runtime_error("pdftotext could not read " + pdf.string());
    return ReadFile(out);
}

int main(int argc, char** argv) {
    namespace lb = leafscan_bench;
    ocr::EnsureOpenMpThreadLimit(argv);
    // The task window needs the widgets application; the page renderer shares it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // like the application, which is deliberately never deleted.
    static int qtArgc = 1;
    static char qtName[] = "ocr_bench";
    static char* qtArgv[] = {qtName, nullptr};
    static auto* application = new QApplication(qtArgc, qtArgv);
    (void)application;
    InstallTranslationMap(nullptr);
    // Text that is not a number reads as 0 and is raised to 1, so there is always at least one
    // page to cycle through.
    const int perRow = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // hardware_concurrency may answer 0 when the count is unknown; that counts as one core.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    booksim::ensureGuiApplication();
    FillOcrLanguageWorkTable("eng");
    // mkdtemp replaces the X's in place, so root may be formed only after the call.
    std::string pattern = (fs::temp_directory_path() / "ocr-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path root = pattern;
    lb::Table table("ocr_bench");
    // Repeats the pages in turn until there are 50: with 20 pages, entry 20 is page 0 again and
    // entry 49 is page 9. An empty set stays empty.
    const auto fiftyOf = [](const std::vector<std::string>& files) {
        std::vector<std::string> fifty;
        for (std::size_t i = 0; i < 50 && !files.empty(); ++i)
            fifty.push_back(files[i % files.size()]);
        return fifty;
    };
    // Shared by the stall-only mode and the full run. An unfinished task throws instead of giving
    // a short, flattering time, and the milliseconds are divided by 1000 because the sample is
    // returned in seconds.
    const auto stallRow = [&](const PageSet& pages, const fs::path& out) {
        double taskSeconds = 0, p99 = 0;
        table.Figure("UI thread's longest block during a 50-page PDF task in the task window",
                     lb::RunRepeated([&] {
                         const UiStall stall = MeasureUiStall(fiftyOf(pages.files), out, cores);
                         if (!stall.finished || stall.maxMs < 0)
                             throw std::runtime_error("the task did not finish");
                         taskSeconds = stall.taskSeconds;
                         p99 = stall.p99Ms;
                         return stall.maxMs / 1e3;
                     }),
                     lb::kMs, lb::AtMost(50),
                     "5 ms probe; last task " + lb::Decimal(taskSeconds, 1) + " s, 99th percentile " +
                         lb::Decimal(p99, 1) + " ms");
    };
    const Row english{"eng, 1 column", "English", "eng", booksim::Script::Latin, "eng", 1, true};
    // This mode renders its own pages from the same seed as the first row and leaves before any
    // other measurement.
    if (const char* only = std::getenv("OCR_BENCH_ONLY"); only != nullptr && std::string(only) == "uistall") {
        stallRow(MakePages(root / "stall", english, perRow, 1000), root / "stall.pdf");
        std::error_code ec;
        fs::remove_all(root, ec);
        table.Finish();
        return 0;
    }

    // English with one column has to stay first: its pages become throughputPages, and the later
    // measurements ask for English by name.
    const std::vector<Row> rows = {
        english,
        {"eng, 2 columns", "English", "eng", booksim::Script::Latin, "eng", 2, false},
        {"deu", "German", "deu", booksim::Script::Latin, "deu", 1, true},
        {"fra", "French", "fra", booksim::Script::Latin, "fra", 1, true},
        {"spa", "Spanish", "spa", booksim::Script::Latin, "spa", 1, true},
        {"rus", "Russian", "rus", booksim::Script::Latin, "rus", 1, false},
        {"chi_sim", "Chinese Simplified", "chi_sim", booksim::Script::Cjk, "eng", 1, false},
        {"eng+chi_sim, mixed", "Chinese Simplified and English", "chi_sim+eng", booksim::Script::Mixed, "eng",
         1, false},
    };
    constexpr lb::Unit kPoints{"points", 1}, kRate{"%", 1};
    PageSet throughputPages;
    // Rows start 100 seeds apart: with 20 pages the first row uses 1000 to 1019 and the second
    // 1100 to 1119.
    std::uint64_t seed = 1000;
    // OCR_BENCH_ONLY=throughput measures only the first row's pages for the later tables.
    const bool onlyThroughput = std::getenv("OCR_BENCH_ONLY") != nullptr;
    for (const Row& row : rows) {
        // A name without a comma is used whole, since find then gives npos. Both English rows
        // share the folder "eng"; their pages are kept apart by the subfolder named after the
        // column count.
        const fs::path folder = root / row.name.substr(0, row.name.find(','));
        if (onlyThroughput) {
            throughputPages = MakePages(folder / "1", row, perRow, seed);
            break;
        }
        const PageSet pages = MakePages(folder / std::to_string(row.columns), row, perRow, seed);
        seed += 100;
        if (throughputPages.files.empty())
            throughputPages = pages;
        std::vector<double> off, on, cli;
        try {
            // The two runs of ours write the same output file, but each call has read its texts
            // back before the next begins.
            const auto ours = OurPages(pages, row.languages, false, cores, folder);
            const auto oursOn = OurPages(pages, row.languages, true, cores, folder);
            const auto theirs = CliPages(pages, row.cliLanguages, cores, folder);
            for (std::size_t i = 0; i < pages.files.size(); ++i) {
                // A page missing from our answer is compared as empty text and scores 100 %, so
                // lost pages cannot improve the median.
                off.push_back(ErrorRate(pages.truths[i], i < ours.size() ? ours[i] : ""));
                on.push_back(ErrorRate(pages.truths[i], i < oursOn.size() ? oursOn[i] : ""));
                cli.push_back(ErrorRate(pages.truths[i], theirs[i]));
            }
        } catch (const std::exception& e) {
            // A row that throws is recorded as failed and the remaining languages still run. Its
            // pages are kept for the later measurements if it was the first.
            table.Failed("character error rate, " + row.name, kPoints, lb::AtMost(0.5), e.what());
            continue;
        }
        const double mCli = Median(cli);
        const double load = lb::LoadAverage();
        const std::string pagesNote =
            std::to_string(pages.files.size()) + " pages; command line " + lb::Decimal(mCli) + " %";
        // The figure is the gap between the two medians in percentage points: ours 1.4 against 1.1
        // gives 0.3. Being better than the command line gives 0, never a negative value.
        table.Figure("character error rate, " + row.name +
                         ", preprocessing off: points above the command line",
                     lb::Once(std::max(0.0, Median(off) - mCli), load, load), kPoints, lb::AtMost(0.5),
                     "ours " + lb::Decimal(Median(off)) + " %; " + pagesNote);
        table.Figure("character error rate, " + row.name +
                         ", preprocessing on: points above the command line",
                     lb::Once(std::max(0.0, Median(on) - mCli), load, load), kPoints, lb::AtMost(0.5),
                     "ours " + lb::Decimal(Median(on)) + " %; " + pagesNote);
        if (row.target) {
            table.Figure("Latin character error rate, " + row.name + ", preprocessing off, median page",
                         lb::FromRuns([&] { return off; }), kRate, lb::AtMost(2.0));
            table.Figure("Latin character error rate, " + row.name + ", preprocessing on, median page",
                         lb::FromRuns([&] { return on; }), kRate, lb::AtMost(2.0));
        }
    }

    // Throughput on the first row's pages, ours against the command line in pairs.
    const fs::path tp = root / "throughput";
    fs::create_directories(tp);
    const double n = static_cast<double>(throughputPages.files.size());
    std::vector<double> oursCpu, cliCpu;
    int workersN = 0;
    lb::PairOptions speedUp;
    // Both sides read the same pages, so the ratio of speeds is the inverse ratio of times: 20 s
    // for the command line against 16 s for ours is 1.25. Above 1 ours is faster.
    speedUp.ratio = [](double cli, double ours) { return cli / ours; }; // pages per second, ours / theirs
    // The runs at one worker are long: their pairs stop at seven.
    lb::PairOptions oneAtATime = speedUp;
    oneAtATime.maxPairs = 7;
    const lb::PairResult one = lb::RunPairs(
        [&] {
            double s = 0;
            CliPages(throughputPages, "eng", 1, tp, &s);
            return s;
        },
        [&] {
            double s = 0;
            OurPages(throughputPages, "English", false, 1, tp, &s);
            return s;
        },
        oneAtATime);
    table.Paired("pages per second at 1 worker / the command line, one process after another", one,
                 lb::kSeconds, lb::AtLeast(1.0),
                 std::to_string(throughputPages.files.size()) + " pages a run");
    const lb::PairResult many = lb::RunPairs(
        [&] {
            double s = 0;
            CliPages(throughputPages, "eng", cores, tp, &s);
            // Taken right after the run, because the next half of the pair overwrites the global.
            cliCpu.push_back(g_lastCpuSeconds);
            return s;
        },
        [&] {
            double s = 0;
            OurPages(throughputPages, "English", false, cores, tp, &s, &workersN);
            oursCpu.push_back(g_lastCpuSeconds);
            return s;
        },
        speedUp);
    table.Paired("pages per second at " + std::to_string(workersN) + " workers / " + std::to_string(cores) +
                     " command line processes at once",
                 many, lb::kSeconds, lb::AtLeast(0.9));
    // Processor time is divided by the page count n. The speed-up is the median time at one worker
    // over that at N: 40 s against 8 s is 5.
    table.Note("processor seconds a page at N: ours " + lb::Decimal(lb::SpreadOf(oursCpu).median / n) +
               ", command line " + lb::Decimal(lb::SpreadOf(cliCpu).median / n) + "; speed-up N / 1: ours " +
               lb::Decimal(one.subject.median / many.subject.median) + ", command line " +
               lb::Decimal(one.floor.median / many.floor.median) + "; peak resident memory " +
               lb::Decimal(PeakMiB(), 0) + " MiB");

    // Export writers on 50 recognised pages: the results of the throughput pages, cycled.
    OcrExportJob job;
    {
        std::lock_guard guard(g_csTasks);
        g_vstuTasks.clear();
    }
    // The pages as JPEG files, as the scanner writes them, for the PDF's pictures.
    std::vector<std::string> jpegs;
    for (std::size_t i = 0; i < throughputPages.files.size(); ++i) {
        const fs::path jpeg = tp / ("p" + std::to_string(i) + ".jpg");
        // One JPEG for each throughput page, in the same order, so that the indexes of jpegs,
        // results and truths agree.
        cv::imwrite(jpeg.string(), cv::imread(throughputPages.files[i]), {cv::IMWRITE_JPEG_QUALITY, 92});
        jpegs.push_back(jpeg.string());
    }
    // One recognition on the JPEG pages gives the results every writer takes.
    std::vector<ocr::PageResult> results;
    {
        // The engine is declared before the pool that is started on it, so it is destroyed after
        // the pool. The page results are copied out before both go.
        auto engine = ocr::CreateTesseractEngine();
        ocr::WorkerPool pool;
        std::string error;
        pool.Start(*engine, {"eng", {}}, cores, &error);
        const auto outcomes =
            pool.Run(static_cast<int>(jpegs.size()),
                     [&](int i, ocr::Picture& p, std::string&) {
                         // The loader runs for page i and reports an unreadable picture by
                         // returning false. The resolution is set by hand because the decoded
                         // image does not carry it.
                         p.image = cv::imread(jpegs[static_cast<std::size_t>(i)], cv::IMREAD_GRAYSCALE);
                         p.dpi = 300;
                         return !p.image.empty();
                     },
                     {}, {}, {});
        for (const auto& o : outcomes)
            results.push_back(o.page);
    }
    // Picture and result are picked with the same cycling index, so each page's text belongs to
    // its own picture.
    for (int i = 0; i < 50; ++i) {
        OcrExportPage page;
        page.picturePath = jpegs[static_cast<std::size_t>(i) % jpegs.size()];
        page.dpi = 300;
        page.result = results[static_cast<std::size_t>(i) % results.size()];
        job.pages.push_back(page);
    }
    job.glyphlessFont = ocr::DefaultDataFolder() / "pdf.ttf";
    job.pdfScenario = 1; // quality 70
    // Makes a timed sample for one format. The samples share job by reference and set its type and
    // target at each call, so they must run one at a time. Only WriteOcrExport is timed, and an
    // export that was not written throws rather than counting as fast.
    const auto writer = [&](std::int32_t type, const char* name) -> lb::Sample {
        return [&job, &tp, type, name] {
            job.exportType = type;
            job.target = tp / name;
            const auto t0 = Clock::now();
            const auto written = WriteOcrExport(job);
            const double seconds = Seconds(Clock::now() - t0);
            if (!written.written)
                throw std::runtime_error(std::string(name) + " not written: " + written.error);
            return seconds;
        };
    };
    // The floor: decoding and encoding those pictures at 70 with libjpeg-turbo.
    const lb::Sample floor = [&] {
        // The two handles are made and destroyed outside the timed part; reading each file is
        // inside it.
        tjhandle decoder = tjInitDecompress(), encoder = tjInitCompress();
        const auto t0 = Clock::now();
        for (const auto& page : job.pages) {
            const std::vector<unsigned char> bytes = lb::ReadFile(page.picturePath);
            int w = 0, h = 0, sub = 0, cs = 0;
            tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &w, &h, &sub, &cs);
            std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 3);
            tjDecompress2(decoder, bytes.data(), bytes.size(), pixels.data(), w, 0, h, TJPF_RGB, 0);
            // With a null buffer tjCompress2 allocates the output itself, and it has to be
            // released with tjFree.
            unsigned char* out = nullptr;
            unsigned long size = 0;
            tjCompress2(encoder, pixels.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 70, 0);
            tjFree(out);
        }
        const double seconds = Seconds(Clock::now() - t0);
        tjDestroy(decoder);
        tjDestroy(encoder);
        return seconds;
    };
    table.Paired("PDF of 50 recognised pages at quality 70 / decode + encode at 70",
                 lb::RunPairs(floor, writer(kOcrPdf, "bench.pdf")), lb::kSeconds, lb::AtMost(1.2));
    // Recognition time of those 50 pages at one worker per core, from the throughput pairs.
    const double recognition50 = many.subject.median / n * 50;
    for (const auto& [type, name] :
         std::vector<std::pair<std::int32_t, const char*>>{{kOcrDocx, "bench.docx"},
                                                           {kOcrDoc, "bench.doc"},
                                                           {kOcrXlsx, "bench.xlsx"},
                                                           {kOcrXls, "bench.xls"},
                                                           {kOcrTxt, "bench.txt"}}) {
        const lb::Sample write = writer(type, name);
        table.Figure(std::string(name) + " of 50 recognised pages / their recognition at " +
                         std::to_string(cores) + " workers",
                     lb::RunRepeated([&] { return write() / recognition50; }), lb::kPercent, lb::AtMost(5),
                     "recognition " + lb::Decimal(recognition50) + " s");
    }

    // A cancel during a task: the time from the request until the task has ended.
    table.Figure(
        "a cancel until every worker has stopped", lb::RunRepeated([&] {
            {
                std::lock_guard guard(g_csTasks);
                g_vstuTasks.clear();
            }
            g_bOcrCancel = false;
            OcrTaskInfo t;
            t.ExportType = kOcrTxt;
            t.LanguageNames = {"English"};
            // Fifty pages, so that there is normally still work left when the cancel comes four
            // seconds in.
            for (int i = 0; i < 50; ++i)
                t.ImageFiles.push_back(
                    throughputPages.files[static_cast<std::size_t>(i) % throughputPages.files.size()]);
            t.OutputPath = (tp / "cancel.txt").string();
            AppendOcrTask(t);
            // The runner's callback uses these by reference, so they are declared outside the
            // runner's scope and outlive it.
            std::mutex lock;
            std::condition_variable ended;
            bool done = false;
            Clock::time_point endedAt;
            double seconds = -1;
            {
                COcrTaskRunner runner(nullptr, nullptr, {},
                                      [&](ui::HWND, ui::UINT m, ui::WPARAM w, ui::MessagePayload) {
                                          // The list was cleared, so this task is number 0. Only
                                          // the first end message sets the time; a repeated one
                                          // must not move it.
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
                // Gives the engine time to start, so that the cancel meets workers that are
                // recognising.
                std::this_thread::sleep_for(std::chrono::seconds(4));
                // The clock starts before both the state and the flag are set, so that setting
                // them is part of the measured time.
                const auto cancelAt = Clock::now();
                WriteOcrTaskState(0, kTaskCancelled);
                g_bOcrCancel = true;
                // Declared after the runner, so the mutex is released before the runner is
                // destroyed and a late message cannot block on it. The condition is checked first,
                // so an end that arrives before the wait is not missed.
                std::unique_lock g(lock);
                if (ended.wait_for(g, std::chrono::seconds(10), [&] { return done; }))
                    seconds = Seconds(endedAt - cancelAt);
            } // the runner goes, and with it its hold on the runner lock
            // The flag is global and would otherwise cancel the tasks that follow.
            g_bOcrCancel = false;
            // Stays at -1 on a timeout. A task that had already ended before the cancel gives a
            // negative time and fails here too, instead of passing for a quick stop.
            if (seconds < 0)
                throw std::runtime_error("the task did not end within 10 s of the cancel");
            return seconds;
        }),
        lb::kSeconds, lb::AtMost(1.0));
    stallRow(throughputPages, tp / "stall.pdf");

    // The searchable PDF/A of 10 printed pages against ocrmypdf, fed the same JPEG pages by img2pdf.
    {
        const fs::path pdfa = root / "pdfa";
        fs::create_directories(pdfa);
        PageSet ten;
        std::string truth;
        // The truth is joined in the order of the pages; with fewer than ten pages both repeat in
        // step.
        for (std::size_t i = 0; i < 10; ++i) {
            ten.files.push_back(jpegs[i % jpegs.size()]);
            truth += throughputPages.truths[i % throughputPages.truths.size()] + "\n";
        }
        std::vector<double> ourRecall, theirRecall;
        const fs::path ours = pdfa / "ours.pdf", theirs = pdfa / "ocrmypdf.pdf", input = pdfa / "pages.pdf";
        const lb::PairResult time = lb::RunPairs(
            [&] {
                const auto t0 = Clock::now();
                std::vector<std::string> args = {"img2pdf", "-o", input.string()};
                args.insert(args.end(), ten.files.begin(), ten.files.end());
                if (Wait(Spawn(args, "", false)) != 0)
                    throw std::runtime_error("img2pdf failed");
                if (Wait(Spawn({"ocrmypdf", "-q", "--output-type", "pdfa", "-l", "eng", "--jobs",
                                std::to_string(cores), input.string(), theirs.string()},
                               "", false)) != 0)
                    throw std::runtime_error("ocrmypdf failed");
                // The time is taken before the text is extracted and scored, so pdftotext counts
                // for neither side.
                const double seconds = Seconds(Clock::now() - t0);
                theirRecall.push_back(WordsRecalled(truth, PdfText(theirs, pdfa)));
                return seconds;
            },
            [&] {
                double seconds = 0;
                OurPages(ten, "English", false, cores, pdfa, &seconds, nullptr, kOcrPdfA1b);
                // Reads the file that OurPages has just written under its fixed name, before the
                // next pair replaces it.
                ourRecall.push_back(WordsRecalled(truth, PdfText(ours, pdfa)));
                return seconds;
            });
        table.Paired("searchable PDF/A of 10 printed pages / img2pdf + ocrmypdf --output-type pdfa", time,
                     lb::kSeconds, lb::AtMost(1.0));
        // The warm-up's recall is not a pair.
        if (ourRecall.size() > time.ratios.size() && !ourRecall.empty())
            ourRecall.erase(ourRecall.begin());
        if (theirRecall.size() > time.ratios.size() && !theirRecall.empty())
            theirRecall.erase(theirRecall.begin());
        table.Paired("words of the known text recalled / ocrmypdf's",
                     lb::PairsOf(theirRecall, ourRecall, time), lb::kPercent, lb::AtLeast(0.99));
    }
    // OCR_BENCH_KEEP keeps the pages and files (to look at one that went wrong).
    if (std::getenv("OCR_BENCH_KEEP") == nullptr) {
        // With an error code remove_all does not throw on a file it cannot delete, so a failed
        // clean-up does not cost the results that Finish has yet to handle.
        std::error_code ec;
        fs::remove_all(root, ec);
    } else {
        table.Note("pages kept in " + root.string());
    }
    table.Finish();
    return 0;
}
