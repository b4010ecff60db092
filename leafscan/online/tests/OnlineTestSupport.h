// What the online tests share: a private home with Leafscan's settings pointing at a service emulator
// over TLS (its authority as CaBundle), the identity values, a recording settings page, a clock that
// passes minutes at once, and the simulated scanner on the command channel.
#pragma once

#include "camera/sim/SimulatedScanner.h"
#include "online/OnlineClock.h"
#include "online/OnlineFlows.h"
#include "platform/sys/ScopedTestHome.h"
#include "service_emulator/ServiceEmulator.h"
#include "ui/WindowWnd.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace online_test {

inline constexpr const char* kSerial = "QSA2010000000001";
inline constexpr const char* kClientId = "7C3A9E21-5B4D-4F60-8E17-A2C94B06D3F8";
inline constexpr const char* kBucket = "reports";

class OnlineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A scenario with the test's client identifier and bucket.
    static leafscan::emulator::Scenario BaseScenario();
    // Every request the emulator recorded, parsed.
    std::vector<std::shared_ptr<rapidjson::Document>> Requests() const;
    // The recorded requests to a path (query ignored).
    std::vector<std::shared_ptr<rapidjson::Document>> RequestsTo(const std::string& path) const;
    // The day's log so far.
    std::string LogText() const;
    // The version file of the test's program folder.
    void SetMainVersion(const std::string& version);
    // A settings value of [WebService].
    void SetWebSetting(const std::string& key, const std::string& value);

    std::unique_ptr<leafscan::testing::ScopedTestHome> home;
    std::unique_ptr<leafscan::emulator::ServiceEmulator> emulator;
    std::string exeFolder;

private:
    std::string savedSerial_, savedLanguage_;
    int savedOverseas_ = 0, savedAllow_ = 1, savedSeries_ = 0;
};

// A settings window stand-in: records every IUpdatePages call and every message of the flows.
class TestUpdatePages final : public ui::CWindowWnd, public IUpdatePages {
public:
    TestUpdatePages();
    ~TestUpdatePages() override;

    ui::HWND PagesWindow() const override { return GetHWND(); }
    bool IsVersionPageShown() const override { return versionPageShown; }
    void ShowSoftwareVersion(const std::string& text, bool enabled) override;
    void SetBusy(bool busy) override;
    void ShowSoftwareUpdateFailed() override;
    void SetFirmwarePrompt(const std::string& text) override;
    void ShowFirmwareRetry() override;
    void SetFirmwareSlider(int percent) override;
    void FirmwareCheckEnded() override;
    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override;

    struct Message {
        ui::UINT msg;
        ui::WPARAM w;
        ui::LPARAM l;
        std::string text; // the payload of WM_SETTING_FW_CHECK
    };
    bool versionPageShown = true;
    std::vector<std::string> calls;
    std::vector<Message> messages;
    bool busy = false;
    // Runs the loop until a call starting with the prefix was recorded.
    bool WaitForCall(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool HasCall(const std::string& prefix) const;
    std::vector<Message> MessagesOf(ui::UINT msg) const;
};

// Passes time at once: every wait adds its duration to the clock and calls the hook with the time
// passed so far.
class FakeOnlineClock final : public IOnlineClock {
public:
    std::chrono::steady_clock::time_point Now() override;
    std::chrono::system_clock::time_point WallNow() override;
    bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override;
    std::chrono::milliseconds Elapsed() const { return std::chrono::milliseconds(elapsedMs_.load()); }
    void Advance(std::chrono::milliseconds d) { elapsedMs_ += d.count(); }
    std::function<void(std::chrono::milliseconds elapsed)> onSleep;
    std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now();
    // Added to the wall clock after every read of it (an answer that comes that much later).
    std::chrono::milliseconds wallStepPerRead{0};

private:
    std::atomic<long long> elapsedMs_{0};
    std::atomic<long long> wallStepsMs_{0};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The simulated scanner of a profile as the scanner the command channel reaches (until destroyed).
class ScopedSimulatedScanner {
public:
    explicit ScopedSimulatedScanner(const std::string& profile = "line-a",
                                    const std::string& installedVersion = "");
    ~ScopedSimulatedScanner();
    camera::sim::SimulatedScanner& operator*() { return *scanner_; }
    camera::sim::SimulatedScanner* operator->() { return scanner_.get(); }
    std::shared_ptr<camera::sim::SimulatedScanner> scanner_;
};
// No scanner at all on the command channel (until destroyed).
class ScopedNoScanner {
public:
    ScopedNoScanner();
    ~ScopedNoScanner();
};

std::string ReadFile(const std::filesystem::path& file);

} // namespace online_test
