// Formula recognition as the user gets it: a task of 9 rectangles against an emulator answering each
// in 200 ms ends (document written and opened) within 9 x 0.2 s + the two pandoc runs + 1 s; the
// pandoc runs are timed alone on the same formulas, interleaved in pairs with the task: (task - 9 x
// 0.2 s - 1 s) / pandoc <= 1. Meanwhile the user-interface thread's timer probe (10 ms) must not stall
// > 50 ms, with account and page requests of the channel running beside the task.
#include "Harness.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/OcrTaskInfo.h"
#include "core/SavedLogin.h"
#include "core/Startup.h"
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
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Must match the number of LaTeX answers in the emulator's scenario and of the formulas given to
// pandoc below; the fixed part of the time limit is derived from it too.
constexpr int kRects = 9;
constexpr double kAnswerSeconds = 0.2;
constexpr double kLatencyLimitMs = 50;

} // namespace

int main(int argc, char** argv) {
    using namespace leafscan_bench;
    // A writable array, because mkdtemp replaces the X's in place; the result is then the root of
    // everything the run writes.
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
    // A runtime directory has to be accessible to its owner only, while create_directories follows
    // the umask.
    fs::permissions(work / "run", fs::perms::owner_all);
    InitKnownFolders();
    const std::string exe = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";
    AppFolders::Instance().OverrideExeFolder(exe);
    g_ConfigIni.CopyConfigIni(exe, AppFolders::Instance().GetUserDataFolder(), "config.ini");
    g_strLanguage = "eng";

    leafscan::emulator::EmulatorOptions o;
    o.stateFolder = work / "emulator";
    // These are the same nine formulas as in the list for the pandoc runs, so both sides of a pair
    // convert the same text. In this raw string the doubled backslashes are JSON escapes; in that
    // list they are C++ escapes.
    o.scenario.extra["formula"] = R"({"recognizeDelayMs":200,"latex":["x^{2}","\\alpha+\\beta",
      "\\int_0^1 x\\,dx","\\sum_{i=1}^{n} i","e^{i\\pi}+1=0","\\frac{a}{b}","\\sqrt[3]{8}",
      "\\lim_{x\\to 0}\\frac{\\sin x}{x}","\\binom{n}{k}"]})";
    leafscan::emulator::ServiceEmulator emulator(o);
    // Drops the last character of the base URL, since the paths appended to the host begin with
    // their own slash.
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
    // The time is stored before the atomic counter goes up, so a thread that sees the new count
    // also sees the time that belongs to it. Both variables are declared before the worker and
    // therefore outlive it.
    options.open = [&](const std::string&) {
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
        // Only the delay beyond the 10 ms interval counts: ticks 35 ms apart give a stall of 25
        // ms.
        if (tick.isValid())
            worstMs = std::max(worstMs, static_cast<double>(tick.nsecsElapsed()) / 1e6 - 10.0);
        tick.restart();
    });

    int rep = 0;
    std::vector<double> stalls;
    const Sample task = [&] {
        OcrTaskInfo t;
        t.ExportType = kOcrFormula;
        t.ImageFiles = {page.string()};
        t.OutputPath = (work / ("f" + std::to_string(rep++) + ".docx")).string();
        // Nine boxes in one row, 80 apart: the first is {10, 10, 80, 90}, the last {650, 10, 720,
        // 90}, which as edges still fits the page 800 pixels wide.
        for (int i = 0; i < kRects; ++i)
            t.PageResults.push_back({10 + 80 * i, 10, 80 + 80 * i, 90});
        // The counter runs on across repetitions, so this run's document is recognised by a change
        // from the value taken here.
        const int before = opened;
        worstMs = 0;
        probe.start();
        // Without this the first tick would count the time since the previous run, including the
        // pandoc sample that blocks this thread in between.
        tick.invalidate();
        const auto start = Clock::now();
        AppendOcrTask(t);
        worker.Wake();
        // Account and page requests beside the task, as the main window and the web pages send them.
        QTimer requests;
        QObject::connect(&requests, &QTimer::timeout, [&] {
            // The two requests need different values of this global, so it is set right before
            // each of them. Both are sent from a timer on this thread, so the time SendRequest
            // takes here shows up in the probe.
            g_nFormulaValueType = 5;
            channel.SendRequest("POST", "", R"({"url":")" + host + R"(/api/userInfo/getInfo"})", "");
            g_nFormulaValueType = 1;
            channel.SendRequest("POST", R"({"type":"PW"})",
                                R"({"url":")" + host +
                                    R"(/api/v1/login","param":{"username":"ann","password":"secret"}})",
                                "quom.onLogin");
        });
        requests.start(100);
        // Events are pumped here because both timers depend on this thread's loop. After 60 s
        // without a document the loop gives up, and the check below turns that into a failure.
        while (opened == before && Clock::now() - start < std::chrono::seconds(60))
            app.processEvents(QEventLoop::AllEvents, 5);
        requests.stop();
        probe.stop();
        stalls.push_back(worstMs / 1e3);
        // Requests still under way are finished before the next sample, so they do not disturb the
        // pandoc timing. The probe is already stopped, so this wait is not taken for a stall.
        channel.WaitIdle(std::chrono::seconds(30));
        if (opened == before)
            throw std::runtime_error("the document was not opened");
        // Ends at the moment noted by the open callback, which leaves out the last pass of the
        // event loop and the wait for the channel.
        return std::chrono::duration<double>(openedAt - start).count();
    };

    // The two pandoc runs alone on the same nine formulas.
    const std::vector<std::string> formulas = {
        "x^{2}",         "\\alpha+\\beta", "\\int_0^1 x\\,dx", "\\sum_{i=1}^{n} i",
        "e^{i\\pi}+1=0", "\\frac{a}{b}",   "\\sqrt[3]{8}",     "\\lim_{x\\to 0}\\frac{\\sin x}{x}",
        "\\binom{n}{k}"};
    const Sample pandoc = [&] {
        fs::path folder;
        // Writing the input files stays outside the timed part; only the conversion is measured.
        FormulaRecognition::CreateBatFile(formulas, folder);
        const auto start = Clock::now();
        const bool converted = worker.ConvertToWord(folder, (work / "c.docx").string(), "eng", {});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Removed before the result is checked, so a failed conversion leaves no folder behind
        // either.
        fs::remove_all(folder);
        if (!converted)
            throw std::runtime_error("pandoc did not convert");
        return seconds;
    };
    Table table("formula_bench");
    PairOptions pairOptions;
    constexpr double kFixed = kRects * kAnswerSeconds + 1.0;
    // The arguments follow the order of the samples given to RunPairs, pandoc first. With kFixed =
    // 9 x 0.2 + 1 = 2.8 s, a task of 4.0 s against a conversion of 1.5 s gives (4.0 - 2.8) / 1.5 =
    // 0.8, within the limit of 1.
    pairOptions.ratio = [](double conversion, double taken) { return (taken - kFixed) / conversion; };
    table.Paired("9-rectangle formula task to document opened: (time - 9 x 0.2 s - 1 s) / the pandoc runs",
                 RunPairs(pandoc, task, pairOptions), kSeconds, AtMost(1.0));
    if (!stalls.empty())
        stalls.erase(stalls.begin()); // the warm-up's
    // The stalls were collected as a by-product of the paired runs, so this row has to come after
    // them; FromRuns is handed the finished list and no task runs again.
    table.Figure("UI thread's longest stall during a task with account and login requests",
                 FromRuns([&] { return stalls; }), kMs, AtMost(kLatencyLimitMs));
    // With an error code a failed clean-up does not throw, and the table is still finished.
    std::error_code ec;
    fs::remove_all(work, ec);
    table.Finish();
    return 0;
}
