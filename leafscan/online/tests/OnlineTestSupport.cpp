// The online tests' surroundings.
#include "OnlineTestSupport.h"

#include "UiTestHarness.h"
#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "device/DeviceData.h"
#include "device/ExtenUnitDevice.h"
#include "online/OnlineWorkers.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace online_test {

// Gives each online test a private home, a running service emulator and known global values, and
// puts the globals back afterwards. SetUp creates the home, then the settings, then the emulator,
// whose addresses go into those settings; TearDown joins the workers before it takes any of this
// away. Requests and LogText read from disk what the emulator and the log have written.
// TestUpdatePages records calls and messages, FakeOnlineClock adds to a counter instead of
// waiting, and the two scanner guards replace the connector while they live.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

leafscan::emulator::Scenario OnlineTest::BaseScenario() {
    leafscan::emulator::Scenario s;
    s.clientId = kClientId;
    s.bucket = kBucket;
    s.firmware.version = "SIMLINE-A1.3.1.0";
    return s;
}

void OnlineTest::SetUp() {
    ui::testing::EnsureApplication();
    home = std::make_unique<leafscan::testing::ScopedTestHome>();
    InitKnownFolders();
    // A program folder of the test's own, so that a test can give Leafscan another version.
    exeFolder = (home->root() / "share/leafscan/").string();
    fs::create_directories(exeFolder + "config");
    for (const char* file : {"config.ini", "productdata.ini", "version.ini"})
        fs::copy_file(std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/config/" + file,
                      exeFolder + "config/" + file);
    AppFolders::Instance().OverrideExeFolder(exeFolder);
    const std::string data = AppFolders::Instance().GetUserDataFolder();
    ASSERT_EQ(g_ConfigIni.CopyConfigIni(exeFolder, data, "config.ini"), 0);
    g_Log.Open(data + "TQ_log/");
    leafscan::emulator::EmulatorOptions o;
    o.stateFolder = home->root() / "emulator";
    o.scenario = BaseScenario();
    emulator = std::make_unique<leafscan::emulator::ServiceEmulator>(o);
    SetWebSetting("ServiceBase", emulator->BaseUrl());
    SetWebSetting("ObjectStoreEndpoint", emulator->ObjectStoreEndpoint());
    SetWebSetting("ObjectStoreStyle", "path");
    SetWebSetting("ReportBucket", kBucket);
    SetWebSetting("ReportClientId", kClientId);
    SetWebSetting("CaBundle", emulator->CaFile().string());
    savedSerial_ = g_szDeviceId;
    savedLanguage_ = g_strLanguage;
    savedOverseas_ = g_bOverseas;
    savedAllow_ = g_StartupSettings.AllowNetwork;
    savedSeries_ = g_nSeries;
    g_szDeviceId = kSerial;
    g_strLanguage = "eng";
    g_bOverseas = 0;
    g_StartupSettings.AllowNetwork = 1;
    g_nSeries = 2;
    CDeviceData::Replace(CDeviceData::ReadFile(std::string(LEAFSCAN_SOURCE_DIR) + "/config/productdata.ini"));
}

void OnlineTest::TearDown() {
    JoinOnlineWorkers();
    ui::testing::RunUntilIdle();
    emulator.reset();
    g_Log.Close();
    g_szDeviceId = savedSerial_;
    g_strLanguage = savedLanguage_;
    g_bOverseas = savedOverseas_;
    g_StartupSettings.AllowNetwork = savedAllow_;
    g_nSeries = savedSeries_;
    AppFolders::Instance().OverrideExeFolder(std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/");
    home.reset();
}

void OnlineTest::SetMainVersion(const std::string& version) {
    // Opening truncates the file, so these two values are all it holds. The temporary stream
    // closes at the end of the statement, so the file is complete on return.
    std::ofstream(exeFolder + "config/version.ini")
        << "[SoftVersion]\nMainVer=" << version << "\nBuildVer=7\n";
}

void OnlineTest::SetWebSetting(const std::string& key, const std::string& value) {
    g_ConfigIni.WriteString("WebService", key, value);
}

std::vector<std::shared_ptr<rapidjson::Document>> OnlineTest::Requests() const {
    std::vector<std::shared_ptr<rapidjson::Document>> out;
    std::ifstream in(emulator->StateFolder() / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
        // A rapidjson document cannot be copied, so the lists hold shared pointers, and RequestsTo
        // hands on the same objects.
        auto d = std::make_shared<rapidjson::Document>();
        d->Parse(line.c_str());
        // A line that does not parse, such as one only partly written, is left out.
        if (!d->HasParseError())
            out.push_back(d);
    }
    return out;
}

std::vector<std::shared_ptr<rapidjson::Document>> OnlineTest::RequestsTo(const std::string& path) const {
    std::vector<std::shared_ptr<rapidjson::Document>> out;
    for (auto& d : Requests()) {
        const std::string target = (*d)["target"].GetString();
        // Without a '?' find gives npos and the whole target is compared; "/a/b?x=1" matches
        // "/a/b", but "/a/b/c" does not.
        if (target.substr(0, target.find('?')) == path)
            out.push_back(d);
    }
    return out;
}

std::string OnlineTest::LogText() const {
    std::string text;
    const fs::path folder = fs::path(AppFolders::Instance().GetUserDataFolder()) / "TQ_log";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        text += ReadFile(e.path());
    return text;
}

TestUpdatePages::TestUpdatePages() {
    Create(nullptr, "pages", 0, 0, 0, 0, 200, 100);
}

TestUpdatePages::~TestUpdatePages() {
    DestroyQuietly();
}

void TestUpdatePages::ShowSoftwareVersion(const std::string& text, bool enabled) {
    calls.push_back("version:" + text + (enabled ? ":enabled" : ":disabled"));
}
void TestUpdatePages::SetBusy(bool b) {
    busy = b;
    calls.push_back(b ? "busy:1" : "busy:0");
}
void TestUpdatePages::ShowSoftwareUpdateFailed() {
    calls.push_back("update-failed");
}
void TestUpdatePages::SetFirmwarePrompt(const std::string& text) {
    calls.push_back("prompt:" + text);
}
void TestUpdatePages::ShowFirmwareRetry() {
    calls.push_back("retry");
}
void TestUpdatePages::SetFirmwareSlider(int percent) {
    calls.push_back("slider:" + std::to_string(percent));
}
void TestUpdatePages::FirmwareCheckEnded() {
    calls.push_back("check-ended");
}

ui::LRESULT TestUpdatePages::HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    if (msg == WM_SOFT_UPDATE_PROGRESS || msg == WM_FW_UPDATE_PROGRESS || msg == WM_FW_UPDATE_RESULT ||
        msg == WM_SETTING_FW_CHECK) {
        Message m{msg, w, l, {}};
        // The text is not in w or l but is fetched with TakePayload; without a payload it stays
        // empty.
        if (msg == WM_SETTING_FW_CHECK)
            if (auto text = TakePayload<std::string>())
                m.text = *text;
        messages.push_back(m);
        return 0;
    }
    return CWindowWnd::HandleMessage(msg, w, l);
}

bool TestUpdatePages::HasCall(const std::string& prefix) const {
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0)
            return true;
    return false;
}

bool TestUpdatePages::WaitForCall(const std::string& prefix, std::chrono::milliseconds timeout) {
    // A call recorded before the wait counts too, since the recorder only appends to the list.
    return ui::testing::RunUntil([&] { return HasCall(prefix); }, timeout);
}

std::vector<TestUpdatePages::Message> TestUpdatePages::MessagesOf(ui::UINT msg) const {
    std::vector<Message> out;
    for (const auto& m : messages)
        if (m.msg == msg)
            out.push_back(m);
    return out;
}

std::chrono::steady_clock::time_point FakeOnlineClock::Now() {
    return start_ + std::chrono::milliseconds(elapsedMs_.load());
}

std::chrono::system_clock::time_point FakeOnlineClock::WallNow() {
    // fetch_add returns the value before the addition: with a step of 100 ms, successive reads are
    // shifted by 0, 100 and 200 ms.
    const long long step = wallStepsMs_.fetch_add(wallStepPerRead.count());
    return wallStart + std::chrono::milliseconds(elapsedMs_.load() + step);
}

bool FakeOnlineClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
    if (stop.stop_requested())
        return false;
    elapsedMs_ += duration.count();
    // The hook runs on the sleeping thread after the time was added. It may request the stop
    // itself, which the return value then reports.
    if (onSleep)
        onSleep(Elapsed());
    std::this_thread::yield();
    return !stop.stop_requested();
}

ScopedSimulatedScanner::ScopedSimulatedScanner(const std::string& profile,
                                               const std::string& installedVersion) {
    std::string error;
    auto data =
        camera::sim::loadProductData(std::string(LEAFSCAN_SOURCE_DIR) + "/config/productdata.ini", &error);
    camera::sim::SimulatorConfig cfg;
    if (data)
        cfg.product = *data;
    cfg.profile = profile;
    cfg.scene.noiseSigma = 1;
    cfg.installedFirmwareVersion = installedVersion;
    scanner_ = std::make_shared<camera::sim::SimulatedScanner>(cfg);
    SetExtenUnitConnector(MakeCaptureDeviceConnector(scanner_));
}

ScopedSimulatedScanner::~ScopedSimulatedScanner() {
    ResetExtenUnitConnector();
}

ScopedNoScanner::ScopedNoScanner() {
    // The connector can still be called, but gives a null transport.
    SetExtenUnitConnector([] { return std::shared_ptr<IExtenUnitTransport>(); });
}

ScopedNoScanner::~ScopedNoScanner() {
    ResetExtenUnitConnector();
}

} // namespace online_test
