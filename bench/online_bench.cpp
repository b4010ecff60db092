// The online services as the user gets them, each against curl on the same emulator in the same run:
// - a 200 MB package through CHttpConnect (the SHA-256 computed while it arrives, the file synced and
//   renamed when whole) against "curl -o" of the same address: throughput ratio >= 0.8; the resident
//   memory growth of the downloading process < 32 MB;
// - a problem report with a 20 MB archive (credentials, signed put, form) against "curl -T" of the same
//   file to the same store: time ratio <= 1.5;
// - the user-interface thread's timer latency while the update flows, the notice check, the event
//   report, the survey (from the e-mail window) and a report sent from the report window run, against
//   an emulator that stalls its answers 5 s: < 50 ms.
// The probe's stall with no request running is printed beside them: on a loaded machine the thread's
// scheduling alone can pass the limit. The download's emulator runs as its own program, so the
// download's memory is the client's alone. curl and Leafscan run interleaved in pairs.
#include "CurlPeer.h"
#include "Harness.h"
#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/PageList.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/TextConvert.h"
#include "dialogs/HelpDialogs.h"
#include "dialogs/MsgDialog.h"
#include "mainwindow/SignUploadMsgDlg.h"
#include "online/EventReport.h"
#include "online/HttpConnect.h"
#include "online/MessagePushCheck.h"
#include "online/OnlineFlows.h"
#include "online/OnlineFlowsOptions.h"
#include "online/OnlineWorkers.h"
#include "online/ProblemReportProtocol.h"
#include "online/ServiceConventions.h"
#include "platform/cloud/ObjectStore.h"
#include "platform/net/HttpClient.h"
#include "service_emulator/ServiceEmulator.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <rapidjson/document.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Prepares a private home, then takes the figures in a fixed order: package, report, idle timer,
// and the timer under load twice. The same executable plays two parts: main returns early into
// DownloadChild when MeasurePackage starts it again with "--download", and the two talk through
// one line on standard output. The sections share the global g_ConfigIni, which is pointed at
// whichever emulator is running, so they have to run one after another. A figure that could not be
// taken stays at -1, and the rows at the end of main turn the figures into the verdict and the
// exit code.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPackageBytes = 200u << 20;
constexpr std::size_t kArchiveBytes = 20u << 20;
// This one is a lower limit; the three after it are upper limits. The direction is given by the
// `below` argument of `row` in main.
constexpr double kThroughputLimit = 0.8;
constexpr double kMemoryLimitMiB = 32;
constexpr double kReportLimit = 1.5;
constexpr double kLatencyLimitMs = 50;

// The emulator as a program of its own.
class EmulatorProcess {
public:
    // Returns only once the emulator has printed its first line, or has closed its output without
    // one. That line carries the port and the path of the CA file, so after a good start the
    // addresses can be used at once.
    EmulatorProcess(const fs::path& state, const std::string& scenarioJson) {
        fs::create_directories(state);
        const fs::path scenario = state / "scenario.json";
        // The temporary stream is closed at the end of this statement, so the scenario is complete
        // on disk before the emulator is started.
        std::ofstream(scenario) << scenarioJson;
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const std::string stateText = state.string(), scenarioText = scenario.string();
        // Port 0 lets the system choose a free port, so the real number has to be read back from
        // the emulator's output.
        char* argv[] = {const_cast<char*>(SERVICE_EMULATOR),
                        const_cast<char*>("--port"),
                        const_cast<char*>("0"),
                        const_cast<char*>("--state"),
                        const_cast<char*>(stateText.c_str()),
                        const_cast<char*>("--scenario"),
                        const_cast<char*>(scenarioText.c_str()),
                        nullptr};
        posix_spawn(&pid_, SERVICE_EMULATOR, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        std::string line;
        char c = 0;
        // Reads byte by byte to stop exactly at the line's end. If the emulator exits early, read
        // returns 0, the line stays empty and port_ ends as 0, which Ok() reports as a failure.
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(pipeFds[0]);
        std::istringstream fields(line);
        // A line "40123 /tmp/ca.pem" gives port_ 40123 and ca_ "/tmp/ca.pem". Extraction stops at
        // white space, so the CA path must not contain any.
        fields >> port_ >> ca_;
        state_ = state;
    }
    ~EmulatorProcess() {
        // The check matters: kill with -1 would signal every process this user may signal. Waiting
        // after SIGTERM makes sure the emulator is gone, and leaves no zombie, before the next
        // section starts.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool Ok() const { return port_ > 0; }
    // Ends with a slash, so callers append paths without a leading one.
    std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    const std::string& Ca() const { return ca_; }
    const fs::path& State() const { return state_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string ca_;
    fs::path state_;
};

// `key` must include the colon and stand at the start of the line. For "VmRSS:    5120 kB" the
// rest after the key goes to stol, which skips the blanks and stops before the unit, giving 5120.
// A key that is not found gives -1.
long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return -1;
}

// Child mode: one package download as Leafscan does it; prints "<seconds> <rss growth KiB>".
int DownloadChild(const std::string& url, const std::string& ca, long long size, const std::string& sha,
                  const std::string& target) {
    // Taken before the client is built, so what the client itself allocates counts as growth.
    const long before = StatusKiB("VmRSS:");
    leafscan::net::HttpOptions o;
    o.caFile = ca;
    o.connectTimeout = std::chrono::seconds(10);
    CHttpConnect client(o);
    client.SetDownloadCheck({size, sha}, std::size_t(1) << 30);
    // Only DownloadFile is timed. Process start and the setup of the client are left out, just as
    // curl's own time_total leaves out the start of curl.
    const auto start = Clock::now();
    const bool ok = client.DownloadFile(Utf8ToUnicode(url), Utf8ToUnicode(target));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // VmHWM is the peak over the life of the process, so a short rise in the middle of the
    // transfer is caught too. This is why each download gets a fresh process: in a shared one, an
    // earlier peak would hide or inflate the figure.
    const long peak = StatusKiB("VmHWM:");
    if (!ok) {
        // Goes to standard error because the parent parses standard output as two numbers.
        std::fprintf(stderr, "download failed: %s (%s)\n", client.ErrorText().c_str(),
                     client.DownloadDetail().c_str());
        return 1;
    }
    std::printf("%.6f %ld\n", seconds, peak - before);
    return 0;
}

// The package download against curl -o, in pairs: megabytes a second; the growth of the downloading
// process's resident memory of each of its runs goes to `growthMiB`.
leafscan_bench::PairResult MeasurePackage(const fs::path& work, std::vector<double>& growthMiB) {
    EmulatorProcess emulator(work / "package-emulator", R"({"software":{"version":"9.0.0","size":)" +
                                                            std::to_string(kPackageBytes) + "}}");
    if (!emulator.Ok())
        throw std::runtime_error("the emulator did not start");
    leafscan::net::HttpOptions o;
    o.caFile = emulator.Ca();
    const auto answer = leafscan::net::HttpClient(o).Get(emulator.Base() + "leafscan/v1/v_n.do");
    rapidjson::Document d;
    d.Parse(answer.body.c_str());
    if (!answer.ok() || !d.IsObject())
        throw std::runtime_error("no offer: " + answer.message);
    const std::string url = d["package_url"].GetString();
    const std::string sha = d["sha256"].GetString();
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        throw std::runtime_error("no program path");
    const fs::path target = work / "download" / "Veranto.zip";
    fs::create_directories(target.parent_path());
    const auto fresh = [&] {
        std::error_code ec;
        fs::remove(target, ec);
    };
    const leafscan_bench::Sample ours = [&] {
        fresh();
        std::string out;
        if (leafscan_bench::RunProgram(
                {self, "--download", url, emulator.Ca(), std::to_string(kPackageBytes), sha, target.string()},
                &out) != 0)
            throw std::runtime_error("the download failed");
        double seconds = 0;
        long kib = 0;
        std::istringstream(out) >> seconds >> kib;
        growthMiB.push_back(kib / 1024.0);
        return kPackageBytes / 1e6 / seconds;
    };
    const leafscan_bench::Sample curl = [&] {
        fresh();
        std::string out;
        if (leafscan_bench::RunProgram({"curl", "-s", "-f", "--cacert", emulator.Ca(), "-o", target.string(),
                                        "-w", "%{time_total}", url},
                                       &out) != 0)
            throw std::runtime_error("curl failed");
        return kPackageBytes / 1e6 / std::stod(out);
    };
    return leafscan_bench::RunPairs(curl, ours);
}

// Settings of a private home that point the report at the emulator.
void PointSettingsAt(const EmulatorProcess& emulator) {
    // These go into the process-wide settings and stay after this returns. The bucket and the
    // client id must equal those in the scenario MeasureReport gives its emulator, and the "path"
    // style matches the address built there for curl, with the bucket as the first part of the
    // path.
    g_ConfigIni.WriteString("WebService", "ServiceBase", emulator.Base());
    g_ConfigIni.WriteString("WebService", "ObjectStoreEndpoint", emulator.Base());
    g_ConfigIni.WriteString("WebService", "ObjectStoreStyle", "path");
    g_ConfigIni.WriteString("WebService", "ReportBucket", "reports");
    g_ConfigIni.WriteString("WebService", "ReportClientId", "BENCH-CLIENT");
    g_ConfigIni.WriteString("WebService", "CaBundle", emulator.Ca());
}

// The report against curl -T of the same file to the same store, in pairs: seconds.
leafscan_bench::PairResult MeasureReport(const fs::path& work) {
    EmulatorProcess emulator(work / "report-emulator", R"({"clientId":"BENCH-CLIENT","bucket":"reports"})");
    if (!emulator.Ok())
        throw std::runtime_error("the emulator did not start");
    PointSettingsAt(emulator);
    const fs::path archive = work / "ProcessingErrorFile.zip";
    {
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> data(kArchiveBytes / 8);
        for (auto& w : data)
            w = random();
        std::ofstream(archive, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(kArchiveBytes));
    }
    SignUploadInfo record;
    FillReportIdentity(record, CurrentServiceIdentity(), 2, "SIMLINE-A1.3.0.7", "2026-3-4-9-5-41");
    record.content = "bench";
    record.email = "bench@example.com";
    int upload = 0;
    const leafscan_bench::Sample ours = [&] {
        const auto start = Clock::now();
        if (DeliverReport(record, 2, archive, 0) != 0)
            throw std::runtime_error("the report was not delivered");
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const leafscan_bench::Sample curl = [&] {
        return leafscan_bench::CurlPutSeconds(emulator.Base(), emulator.Ca(), archive, "reports",
                                              "curl/" + std::to_string(upload++) +
                                                  "/ProcessingErrorFile.zip");
    };
    return leafscan_bench::RunPairs(curl, ours);
}

// A page of the settings dialog that only takes what the flows send.
class QuietPages final : public ui::CWindowWnd, public IUpdatePages {
public:
    // The flows and the notice check are each handed a window handle, so this has to be a real
    // window even though it shows nothing.
    QuietPages() { Create(nullptr, "pages", 0, 0, 0, 0, 10, 10); }
    ~QuietPages() override { DestroyQuietly(); }
    ui::HWND PagesWindow() const override { return GetHWND(); }
    bool IsVersionPageShown() const override { return true; }
    void ShowSoftwareVersion(const std::string&, bool) override { ++calls; }
    void SetBusy(bool) override { ++calls; }
    void ShowSoftwareUpdateFailed() override { ++calls; }
    void SetFirmwarePrompt(const std::string&) override { ++calls; }
    void ShowFirmwareRetry() override { ++calls; }
    void SetFirmwareSlider(int) override { ++calls; }
    void FirmwareCheckEnded() override { ++calls; }
    int calls = 0;
};

// The largest gap between two ticks of a 10 ms timer on the user-interface thread, from its start.
class TimerProbe {
public:
    TimerProbe() {
        // The clock starts here and not at the first tick, so a block between building the probe
        // and the first run of the event loop is counted as well.
        since_.start();
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The interval is taken off, so the figure is the lateness alone: a tick 35 ms after
            // the one before counts as 25 ms.
            worst_ = std::max(worst_, static_cast<double>(since_.nsecsElapsed()) / 1e6 - 10);
            since_.restart();
        });
        timer_.start();
    }
    // Runs the thread's events for the time; the largest gap so far.
    double RunFor(std::chrono::seconds time) {
        // Polls with slices of at most 5 ms instead of sleeping until an event comes, so the loop
        // can check the end time. The timer is stopped afterwards, so a probe serves for one call
        // only.
        const auto until = Clock::now() + time;
        while (Clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        timer_.stop();
        return worst_;
    }

private:
    double worst_ = 0;
    QElapsedTimer since_;
    QTimer timer_;
};

// The probe with no request running: what the machine's own scheduling gives the thread, so that a
// stall of the rows below can be told from the load of the machine.
double MeasureIdleLatency() {
    return TimerProbe().RunFor(std::chrono::seconds(3));
}

// The probe while the requests run.
double MeasureUiLatency(const fs::path& work, bool stall) {
    leafscan::emulator::EmulatorOptions options;
    options.stateFolder = work / (stall ? "ui-stall" : "ui");
    options.scenario.clientId = "BENCH-CLIENT";
    options.scenario.software.size = 8u << 20;
    options.scenario.notice = R"({"msg_code":100,"news_id":1,"msg":"news"})";
    if (stall)
        for (const char* path : {"/leafscan/v1/v_n.do", "/leafscan/v1/v_f_u.do", "/leafscan/v1/v_q.do",
                                 "/quom_event/v1/eventClick.do", "/leafscan/v1/save_type.do",
                                 "/leafscan/v1/uploadFailureFiles.do"})
            options.scenario.routes[path].stallBeforeAnswerMs = 5000;
    leafscan::emulator::ServiceEmulator emulator(options);
    g_ConfigIni.WriteString("WebService", "ServiceBase", emulator.BaseUrl());
    g_ConfigIni.WriteString("WebService", "CaBundle", emulator.CaFile().string());
    AppFolders::Instance().OverrideExeFolder(std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/");

    QuietPages pages;
    QuietPages mainWindow;
    OnlineFlowsOptions flowOptions = DefaultOnlineFlowsOptions();
    flowOptions.exitForUpdate = [] {};
    flowOptions.updaterPath = [] { return fs::path(); };
    auto flows = CreateOnlineFlows(pages, flowOptions);
    TimerProbe probe;
    flows->StartUpdateCheck();
    flows->StartFirmwareCheck();
    flows->ReportNoticeClick(3);
    bool surveyed = false;
    flows->SendSurveyAnswer(2, [&](bool) { surveyed = true; });
    StartMessagePushCheck(mainWindow.GetHWND());
    flows->StartSoftwareUpdate();
    // A message box a window might raise is answered at once: the probe keeps running.
    CMsgDialog::ShownHook() = [](CMsgDialog& box) { box.Close(kMsgResultOk); };
    // A suggestion from the report window: its OK hands the report to the report thread.
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                         "/share/leafscan/skin/Language_Other");
    PageList pageList; // no page is shown: the suggestion carries no page pictures
    CSignUploadMsgDlg report("UploadMsgDlg.xml", pageList, [](SignUploadDraft draft, ui::HWND window) {
        return MainWindowReportSender().Start(std::move(draft), window);
    });
    if (report.Create(nullptr, "report", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) != nullptr) {
        report.ShowWindow(true, false);
        QCoreApplication::processEvents();
        ui::CPaintManagerUI& pm = report.GetPaintManagerUI();
        if (ui::CControlUI* mail = pm.FindControl("SignUploadMailBox"))
            mail->SetText("bench@example.com");
        if (auto* consent = dynamic_cast<ui::COptionUI*>(pm.FindControl("GotoCheckBox")))
            consent->Selected(true);
        if (ui::CControlUI* ok = pm.FindControl("SignUploadOk"))
            pm.SendNotify(ok, ui::DUI_MSGTYPE_CLICK);
    } else {
        std::fprintf(stderr, "the report window did not build: %s\n", report.GetSkinError().c_str());
    }
    // The e-mail question's OK: the survey answer goes on a worker while the window waits.
    CEmailInput email;
    if (email.Create(nullptr, "email", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) != nullptr) {
        email.ShowWindow(true, false);
        QCoreApplication::processEvents();
        ui::CPaintManagerUI& pm = email.GetPaintManagerUI();
        if (ui::CControlUI* edit = pm.FindControl("edtEmail")) {
            edit->SetText("bench@example.com");
            pm.SendNotify(edit, ui::DUI_MSGTYPE_TEXTCHANGED);
        }
        if (ui::CControlUI* ok = pm.FindControl("btnOk"))
            pm.SendNotify(ok, ui::DUI_MSGTYPE_CLICK);
    }
    const double worst = probe.RunFor(std::chrono::seconds(stall ? 7 : 3));
    flows->Detach();
    JoinOnlineWorkers();
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--download")
        return DownloadChild(argv[2], argv[3], std::stoll(argv[4]), argv[5], argv[6]);

    // A private home for the settings and the downloads of this run.
    char pattern[] = "/tmp/online-bench-XXXXXX";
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
    fs::permissions(work / "run", fs::perms::owner_all);
    InitKnownFolders();
    const std::string exe = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";
    g_ConfigIni.CopyConfigIni(exe, AppFolders::Instance().GetUserDataFolder(), "config.ini");
    g_szDeviceId = "QSA2010000000001";
    g_strLanguage = "eng";

    using namespace leafscan_bench;
    Table table("online_bench");
    constexpr Unit kMBps{"MB/s", 1};
    std::vector<double> growth;
    try {
        const PairResult package = MeasurePackage(work, growth);
        table.Paired("200 MB package (digest, sync, rename): Leafscan / curl -o throughput", package, kMBps,
                     AtLeast(kThroughputLimit));
        if (!growth.empty())
            growth.erase(growth.begin()); // the warm-up's
        table.Figure("200 MB package: resident memory growth of the downloading process",
                     FromRuns([&] { return growth; }), kMiB, AtMost(kMemoryLimitMiB));
    } catch (const std::exception& e) {
        table.Failed("200 MB package (digest, sync, rename): Leafscan / curl -o throughput", kMBps,
                     AtLeast(kThroughputLimit), e.what(), true);
    }
    try {
        table.Paired("20 MB report (credentials, put, form): Leafscan / curl -T time", MeasureReport(work),
                     kSeconds, AtMost(kReportLimit));
    } catch (const std::exception& e) {
        table.Failed("20 MB report (credentials, put, form): Leafscan / curl -T time", kSeconds,
                     AtMost(kReportLimit), e.what(), true);
    }
    QApplication app(argc, argv);
    table.Note("the probe with no request running: " + Decimal(MeasureIdleLatency(), 1) +
               " ms (the machine's own scheduling of the thread)");
    table.Figure(
        "UI thread's longest stall while the requests run",
        RunRepeated([&] { return MeasureUiLatency(work, false) / 1e3; }), kMs, AtMost(kLatencyLimitMs),
        "update check and download, firmware check, notice check, event report, survey, e-mail and report "
        "windows");
    table.Figure("... against an emulator that stalls every answer 5 s",
                 RunRepeated([&] { return MeasureUiLatency(work, true) / 1e3; }), kMs,
                 AtMost(kLatencyLimitMs));
    std::error_code ec;
    fs::remove_all(work, ec);
    table.Finish();
    return 0;
}
