// The meeting point of the settings dialog and the online flows. The dialog starts the software and
// firmware updates, the notice click report and the survey answer through IOnlineFlows; the flows
// drive the dialog's version and firmware pages through IUpdatePages.
//
// Threads: every IUpdatePages call arrives on the user-interface thread, and only while the flows
// are attached. The progress messages WM_SOFT_UPDATE_PROGRESS (1134) and WM_FW_UPDATE_PROGRESS (1136)
// are sent to PagesWindow() (wParam the count, lParam 4 total, 1 received, 2 percent of the transfer
// to the scanner, 3 percent of the restart wait); WM_SETTING_FW_CHECK (wParam the state 1 to 6,
// lParam a std::string payload for states 4 to 6: the firmware version or the service's message) and
// WM_FW_UPDATE_RESULT (1143) are posted to it. A closed window receives nothing: the UI layer drops
// messages to a handle that is gone.
#pragma once

#include "ui/UiDefs.h"

#include <functional>
#include <memory>
#include <string>

// The version and firmware pages of the settings dialog.
class IUpdatePages {
public:
    virtual ~IUpdatePages() = default;
    // The settings window: receives the numbered messages above.
    virtual ui::HWND PagesWindow() const = 0;

    // Software-version page.
    virtual bool IsVersionPageShown() const = 0;
    // SoftwareVerNum's text and whether SoftwareVersionUpdate is enabled.
    virtual void ShowSoftwareVersion(const std::string& text, bool updateEnabled) = 0;
    // The busy flag that holds the dialog on its page while an update runs.
    virtual void SetBusy(bool busy) = 0;
    // The download failed or the updater could not start: the "更新失败！" box owned by the main window,
    // then the dialog closes with its settings written.
    virtual void ShowSoftwareUpdateFailed() = 0;

    // Firmware page: OnlineDetectionUpdatePromptInfo's text, the retry button shown, the bar's value,
    // and the end of the check (the dialog's firmware-check-running flag).
    virtual void SetFirmwarePrompt(const std::string& text) = 0;
    virtual void ShowFirmwareRetry() = 0;
    virtual void SetFirmwareSlider(int percent) = 0;
    virtual void FirmwareCheckEnded() = 0;
};

// What the settings dialog asks of the online services. Made and called on the user-interface thread.
class IOnlineFlows {
public:
    virtual ~IOnlineFlows() = default;

    // The version page was shown (its shown flag set first): the check, or the local version when
    // network use is off or the version is a test build.
    virtual void StartUpdateCheck() = 0;
    // "SoftwareVersionUpdate": download the offered package and hand it to the updater.
    virtual void StartSoftwareUpdate() = 0;
    // "SoftwareVersionUpdateBreak": the download ends after its current chunk, nothing more happens.
    virtual void StopSoftwareUpdate() = 0;

    // The firmware page was shown with network use allowed (the dialog set firmware-check-running).
    virtual void StartFirmwareCheck() = 0;
    // "OnlineDetectionUpdateConfirmBtnOK" or "OnlineDetectionUpdateRetryBtn".
    virtual void StartFirmwareUpdate() = 0;
    // The firmware version the last check offered, and the one last read from the scanner.
    virtual std::string OfferedFirmwareVersion() const = 0;
    virtual std::string CurrentFirmwareVersion() const = 0;

    // A notice of the message page was opened: its click report on a worker.
    virtual void ReportNoticeClick(int eventId) = 0;
    // The purchase-channel survey answer with the caller's part number (2 settings, 3 help, 4 e-mail
    // input); done(accepted) runs on the user-interface thread while the flows are attached.
    virtual void SendSurveyAnswer(int part, std::function<void(bool accepted)> done) = 0;

    // The dialog closes: every worker is asked to stop and nothing more reaches the pages. Workers still
    // running are joined at program exit (JoinOnlineWorkers).
    virtual void Detach() = 0;
};

// The flows over the real services, the scanner and the system clock.
std::unique_ptr<IOnlineFlows> CreateOnlineFlows(IUpdatePages& pages);
// The same with the clock, the updater and the exit of the options (OnlineFlowsOptions.h).
struct OnlineFlowsOptions;
std::unique_ptr<IOnlineFlows> CreateOnlineFlows(IUpdatePages& pages, const OnlineFlowsOptions& options);
