// The "not available" answers of the online flows.
#include "settings/OfflineFlows.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/ProgramVersion.h"
#include "core/Translation.h"
#include "device/DeviceCommands.h"
#include "ui/WindowWnd.h"

namespace {

// Turns requests down on the spot, through the IUpdatePages reference it was built with, which
// must outlive it. Page answers are given before the method returns, except the firmware version,
// which is posted to the pages' window. No work is left running, so stopping and detaching have
// nothing to do.
class COfflineFlows final : public IOnlineFlows {
public:
    explicit COfflineFlows(IUpdatePages& pages) : pages_(pages) {}

    void StartUpdateCheck() override {
        if (pages_.IsVersionPageShown())
            pages_.ShowSoftwareVersion(TranslateText("当前版本 ：") + GetMainVersion(), false);
    }
    void StartSoftwareUpdate() override {
        NotAvailable("software update");
        // The settings dialog raises its busy flag before it makes this request, so the flag has
        // to come down here or the navigation would stay locked.
        pages_.SetBusy(false);
        pages_.ShowSoftwareUpdateFailed();
    }
    void StopSoftwareUpdate() override {}
    void StartFirmwareCheck() override {
        std::string version;
        // A failed read keeps the version of the last good read, or the empty string if there was
        // none.
        if (ReadFwVersion(version) == 0)
            current_ = version;
        // What a check that could not ask the service shows: the scanner's own version.
        ui::PostMessage(pages_.PagesWindow(), WM_SETTING_FW_CHECK, 4,
                        std::make_unique<std::string>(current_));
        pages_.FirmwareCheckEnded();
    }
    void StartFirmwareUpdate() override {
        NotAvailable("firmware update");
        pages_.SetFirmwarePrompt(TranslateText("网络异常，请确保网络正常运行后再试！"));
        pages_.ShowFirmwareRetry();
    }
    std::string OfferedFirmwareVersion() const override { return {}; }
    std::string CurrentFirmwareVersion() const override { return current_; }
    void ReportNoticeClick(int eventId) override {
        g_Log.WriteInfo("[%s--%d]Not in this build: notice click report (event %d)", "COfflineFlows",
                        __LINE__, eventId);
    }
    void SendSurveyAnswer(int, std::function<void(bool)> done) override {
        NotAvailable("survey answer");
        // Calling an empty std::function throws, so the check lets a caller pass none.
        if (done)
            done(false);
    }
    void Detach() override {}

private:
    static void NotAvailable(const char* what) {
        g_Log.WriteInfo("[%s--%d]Not in this build: %s", "COfflineFlows", __LINE__, what);
    }
    IUpdatePages& pages_;
    std::string current_;
};

} // namespace

std::unique_ptr<IOnlineFlows> MakeOfflineFlows(IUpdatePages& pages) {
    return std::make_unique<COfflineFlows>(pages);
}
