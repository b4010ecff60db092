// The report thread of the report window: packs one report (its identity, the firmware version read
// from the scanner, the archive of a processing-error report), queues it, uploads the archive, posts
// the form and answers the window with WM_SIGN_UPLOAD_DONE. One report runs at a time; the window
// reaches the thread only by handle.
#pragma once

#include "online/OnlineWorkers.h"
#include "online/ProblemReportProtocol.h"
#include "online/ServiceConventions.h"
#include "ui/UiDefs.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

// What the report window hands over, taken on the user-interface thread when OK is pressed.
struct SignUploadDraft {
    // Members 1 to 7 (the copies in the report folder, the device data, the log copies) and the
    // user's texts (content, names, e-mail, error type); the rest is filled by PackReportFiles.
    SignUploadInfo record;
    int reportType = 1;           // 2 processing-error report, 1 suggestion
    bool hasPage = false;         // a current page existed when the window collected its files
    std::filesystem::path folder; // the report folder (type 2)
    ServiceIdentity identity;     // taken on the user-interface thread
};

// WM_SIGN_UPLOAD_DONE's wParam.
inline constexpr ui::WPARAM kSignUploadDelivered = 0;
inline constexpr ui::WPARAM kSignUploadFailed = 1;
inline constexpr ui::WPARAM kSignUploadNoPage = 2; // type 2 without a current page: nothing was sent

// The report of the draft as the thread sends it: the archive's key (type 2, from the serial code
// and the time text), the identity, the firmware version and the type; for type 2 the archive of
// ReportArchiveItems is written into the folder. False for type 2 without a page (nothing packed) or
// when the archive could not be written.
bool PackReportFiles(const SignUploadDraft& draft, const std::string& firmwareVersion,
                     const std::string& timeText, SignUploadInfo& record, std::filesystem::path& archive);

class CSignUploadSender {
public:
    CSignUploadSender();
    // A running report is asked to stop; its thread is joined at program exit.
    ~CSignUploadSender();
    CSignUploadSender(const CSignUploadSender&) = delete;
    CSignUploadSender& operator=(const CSignUploadSender&) = delete;

    // Starts the report thread for the draft; it answers the window with WM_SIGN_UPLOAD_DONE. False,
    // and nothing started, while a report runs.
    bool Start(SignUploadDraft draft, ui::HWND dialog);
    bool Running() const;
    // For tests: waits at most the time for the running report to end.
    bool WaitFor(std::chrono::milliseconds timeout) const;

    struct State {
        std::mutex lock;
        std::deque<SignUploadInfo> queue; // oldest first
        std::atomic<bool> running{false};
    };

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
    COnlineWorker worker_;
};

// The thread's body: packs and queues the draft's report and sends the queue; the answer for
// WM_SIGN_UPLOAD_DONE (kSignUploadDelivered, kSignUploadFailed or kSignUploadNoPage). A failure
// empties the queue.
ui::WPARAM SignUploadThread(CSignUploadSender::State& state, const SignUploadDraft& draft,
                            std::stop_token stop);
// One queued report's form: 1 delivered, 0 not.
int SendSignUploadMsg(const SignUploadInfo& record, int overseas, std::stop_token stop = {});
