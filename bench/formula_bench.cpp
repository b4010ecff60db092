// Formula recognition as the user gets it: a task of 9 rectangles against an emulator answering each
// in 200 ms ends (document written and opened) within 9 x 0.2 s + the two pandoc runs + 1 s; the
// pandoc runs are timed alone on the same formulas in the same run. Meanwhile the user-interface
// thread's timer probe (10 ms) must never stall > 50 ms, with account and page requests of the
// channel running beside the task.
#include "core/AppStartup.h"
#include "core/ConctrlIni.h"
#include "core/PublicData.h"
#include "core/SavedLogin.h"
#include "ocr/OcrTaskInfo.h"
#include "online/FormulaNetRequest.h"
#include "online/FormulaRecognition.h"
#include "service_emulator/ServiceEmulator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Goes with the nine formulas given to the emulator and the nine converted alone further down; the
// printed text also spells out "9 x 0.2".
constexpr int kRects = 9;
constexpr int kRepetitions = 5;
// The emulator's recognizeDelayMs of 200 in seconds; the two change together, or the limit no
// longer fits the answers.
constexpr double kAnswerSeconds = 0.2;
constexpr double kLatencyLimitMs = 50;

// Takes a copy, so the caller's order stays. An empty list gives -1, which main reads as no
// result; with an even count the upper middle value counts, so four values give v[2].
double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// Sets up a private home and the emulator, times whole tasks through the worker while pumping
// events, then times the conversions alone and holds the slowest task against a limit built from
// their median.
int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/formula-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const fs::path work = pattern;
    for (const char* sub : {"home", "data", "config", "cache", "run"})
        fs::create_directories(work / sub);
    ::setenv("HOME", (work / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The XDG rules want the runtime folder open to its owner alone.
    fs::permissions(work / "run", fs::perms::owner_all);
    // Comes after the environment is set, so that folders looked up from here on can lie in the
    // temporary tree.
    InitKnownFolders();
    const std::string exe = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";
    CPublicData::OverrideExeFolder(exe);
    g_ConfigIni.CopyConfigIni(exe, CPublicData::GetUserDataFolder(), "config.ini");
    g_strLanguage = "eng";

    leafscan::emulator::EmulatorOptions o;
    o.stateFolder = work / "emulator";
    // In this raw string the doubled backslashes are JSON escapes; in the list further down they
    // are C++ escapes. Both yield \alpha, so the formulas are the same.
    o.scenario.extra["formula"] = R"({"recognizeDelayMs":200,"latex":["x^{2}","\\alpha+\\beta",
      "\\int_0^1 x\\,dx","\\sum_{i=1}^{n} i","e^{i\\pi}+1=0","\\frac{a}{b}","\\sqrt[3]{8}",
      "\\lim_{x\\to 0}\\frac{\\sin x}{x}","\\binom{n}{k}"]})";
    leafscan::emulator::ServiceEmulator emulator(o);
    // Drops the base URL's last character, since the paths appended to host start with their own
    // slash.
    const std::string host = emulator.BaseUrl().substr(0, emulator.BaseUrl().size() - 1);
    g_ConfigIni.WriteString("WebService", "CaBundle", emulator.CaFile().string());
    g_ConfigIni.WriteString("FormulaService", "ServiceHost", host);
    g_ConfigIni.WriteString("FormulaService", "AccountHost", host);
    g_ConfigIni.WriteString("UserInfo", "IsSaveUser", "true");
    KeepLogin("ann", "secret", true);

    QApplication app(argc, argv);
    const fs::path page = work / "page.jpg";
    cv::imwrite(page.string(), cv::Mat(600, 800, CV_8UC3, cv::Scalar(255, 255, 255)));

    std::atomic<int> opened{0};
    Clock::time_point openedAt{};
    FormulaRecognitionOptions options;
    options.referenceFolder = exe + "pandoc";
    options.open = [&](const std::string&) {
        // Written before the atomic counter is raised: the main thread reads openedAt only after
        // it has seen the new count, so it gets the finished value.
        openedAt = Clock::now();
        ++opened;
        return true;
    };
    FormulaRecognition worker(options);
    CFormulaNetRequest channel;

    // The probe: the longest gap between 10 ms timer ticks while the work runs.
    double worstMs = 0;
    QElapsedTimer tick;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The first tick after invalidate() only sets the starting point. Later ones count what
        // exceeds the 10 ms interval: a gap of 35 ms is a stall of 25.
        if (tick.isValid())
            worstMs = std::max(worstMs, static_cast<double>(tick.nsecsElapsed()) / 1e6 - 10.0);
        tick.restart();
    });

    std::vector<double> tasks;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        OcrTaskInfo t;
        t.ExportType = kOcrFormula;
        t.ImageFiles = {page.string()};
        t.OutputPath = (work / ("f" + std::to_string(rep) + ".docx")).string();
        // Rectangles 70 wide with gaps of 10; the last runs from x = 650 to 720, inside the 800
        // pixel page.
        for (int i = 0; i < kRects; ++i)
            t.PageResults.push_back({10 + 80 * i, 10, 80 + 80 * i, 90});
        const int before = opened;
        probe.start();
        // Forgets the last tick of the previous repetition, so the wait between repetitions is not
        // taken for a stall.
        tick.invalidate();
        const auto start = Clock::now();
        // The task is queued before the worker is woken, so there is work to find.
        AppendOcrTask(t);
        worker.Wake();
        // Account and page requests beside the task, as the main window and the web pages send them.
        QTimer requests;
        QObject::connect(&requests, &QTimer::timeout, [&] {
            // The global is set anew before each SendRequest, as the two requests go out under
            // different values.
            g_nFormulaValueType = 5;
            channel.SendRequest("POST", "", R"({"url":")" + host + R"(/api/userInfo/getInfo"})", "");
            g_nFormulaValueType = 1;
            channel.SendRequest("POST", R"({"type":"PW"})",
                                R"({"url":")" + host +
                                    R"(/api/v1/login","param":{"username":"ann","password":"secret"}})",
                                "quom.onLogin");
        });
        requests.start(100);
        // Events are handled in slices of about 5 ms, which keeps both timers firing. After 60 s
        // the repetition is given up and adds no time to tasks.
        while (opened == before && Clock::now() - start < std::chrono::seconds(60))
            app.processEvents(QEventLoop::AllEvents, 5);
        requests.stop();
        probe.stop();
        // Uses the moment noted in the callback, so the delay until this loop notices it is not
        // counted.
        if (opened > before)
            tasks.push_back(std::chrono::duration<double>(openedAt - start).count());
        // Lets this repetition's requests finish, for up to 30 s, so they don't load the next one.
        channel.WaitIdle(std::chrono::seconds(30));
    }

    // The two pandoc runs alone on the same nine formulas.
    std::vector<double> conversions;
    std::vector<std::string> formulas = {
        "x^{2}",         "\\alpha+\\beta", "\\int_0^1 x\\,dx", "\\sum_{i=1}^{n} i",
        "e^{i\\pi}+1=0", "\\frac{a}{b}",   "\\sqrt[3]{8}",     "\\lim_{x\\to 0}\\frac{\\sin x}{x}",
        "\\binom{n}{k}"};
    for (int rep = 0; rep < kRepetitions; ++rep) {
        fs::path folder;
        // Preparing the folder stays outside the timed part; only ConvertToWord is measured, and a
        // failed conversion adds no time.
        FormulaRecognition::CreateBatFile(formulas, folder);
        const auto start = Clock::now();
        if (worker.ConvertToWord(folder, (work / "c.docx").string(), "eng", {}))
            conversions.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        fs::remove_all(folder);
    }
    std::error_code ec;
    // With the error code, a failed clean-up doesn't throw and the results are still printed.
    fs::remove_all(work, ec);

    const double task = tasks.empty() ? -1 : *std::max_element(tasks.begin(), tasks.end());
    const double conversion = Median(conversions);
    // With a median conversion of 0.6 s the limit is 1.8 + 0.6 + 1 = 3.4 s.
    const double limit = kRects * kAnswerSeconds + conversion + 1.0;
    // The tests for >= 0 reject the -1 of an empty list, which would otherwise pass as a very fast
    // task.
    bool met = task >= 0 && conversion >= 0 && task <= limit;
    std::printf("%-56s %8.3f s  (<= %.3f = 9 x 0.2 + pandoc %.3f + 1) %s  slowest of %zu, median %.3f\n",
                "9-rectangle formula task to document opened", task, limit, conversion,
                met ? "met" : "NOT MET", tasks.size(), Median(tasks));
    const bool latencyMet = worstMs <= kLatencyLimitMs;
    met = met && latencyMet;
    std::printf("%-56s %8.3f ms (<= %.0f) %s  10 ms timer, tasks, account and login requests\n",
                "UI thread's longest stall", worstMs, kLatencyLimitMs, latencyMet ? "met" : "NOT MET");
    std::printf("%s\n", met ? "every target met" : "some target NOT MET");
    return met ? 0 : 1;
}
