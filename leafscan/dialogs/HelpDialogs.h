// The help and support window of the main window, the e-mail question and the where-did-you-buy
// question of the start-up. The e-mail windows send the address with the purchase channel to the
// maker's service on an online worker and wait for its answer with OK disabled.
#pragma once

#include "ui/WindowImplBase.h"

#include <functional>
#include <string>

namespace ui {
class CEditUI;
}

// An e-mail address the training offer takes: 1 to 256 characters, the whole text of the form
// local@domain.label[.label...] with letters, digits, "_", "-" (and "." before the at sign).
bool IsTrainingEmailAddress(const std::string& text);
// The support mailbox ([WebService] SupportMailbox).
std::string SupportMailbox();

// The e-mail field of the two windows: placeholder, colours, and the OK button that follows it.
class CTrainingEmailField {
public:
    void Attach(ui::CEditUI* edit, ui::CControlUI* okButton);
    // Shows the stored address or the placeholder; OK enabled for a stored valid address.
    void Prepare();
    // The field's notifications; true when the message was the field's.
    bool Notify(ui::TNotifyUI& msg);
    std::string Text() const;
    // OK enabled while the text is an address and no answer is awaited.
    void SetWaiting(bool waiting);

private:
    void Check();
    ui::CEditUI* edit_ = nullptr;
    ui::CControlUI* ok_ = nullptr;
    bool waiting_ = false;
};

// What the e-mail windows call to send the survey answer; the answer comes back to the window as
// WM_SURVEY_ANSWER_DONE with its SurveyOutcome. Tests put their own.
std::function<void(int part, ui::HWND notify)>& SurveyAnswerSender();
// Opens a web or "mailto:" address with the desktop; tests put their own.
std::function<bool(const std::string& url)>& HelpLinkOpener();

// The e-mail question. Results: 1 the address was sent, 5 ignored, 2 back.
class CEmailInput : public ui::WindowImplBase {
public:
    CEmailInput() = default;
    std::string GetSkinFile() override { return "Email_Input.xml"; }
    std::string GetWindowClassName() const override { return "EMailInput"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    bool showBackButtons = true;
    static constexpr int kPart = 4;

private:
    void OnWindowInit();
    CTrainingEmailField field_;
};

// The where-did-you-buy question. Result kResultNext when "btnNext" asks for the e-mail question
// (its opener shows it once this window is gone), 1 when it closes otherwise.
class CPurchaseChannel : public ui::WindowImplBase {
public:
    CPurchaseChannel() = default;
    std::string GetSkinFile() override { return "PurchaseChannel.xml"; }
    std::string GetWindowClassName() const override { return "CPurchaseChannel"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnTimer(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    unsigned char Channel() const { return channel_; }
    // Sees the e-mail question before its modal loop (tests answer it here).
    static std::function<void(CEmailInput&)>& EmailShownHook();
    // Sees the start-up's question before its modal loop (tests answer it here).
    static std::function<void(CPurchaseChannel&)>& ShownHook();
    static constexpr unsigned kSlideTimer = 101;
    static constexpr unsigned kResultNext = 3;

private:
    void OnWindowInit();
    unsigned char channel_ = 0;
};

// The help and support window of the main window. Result 1 when it closes.
class CHelpDlg : public ui::WindowImplBase {
public:
    CHelpDlg() = default;
    std::string GetSkinFile() override { return "MainHelp.xml"; }
    std::string GetWindowClassName() const override { return "CHelpDlg"; }
    ui::LRESULT OnCreate(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    static constexpr int kPart = 3;
    // Sees the window before its modal loop, for the main window's tests.
    static std::function<void(CHelpDlg&)>& ShownHook();

private:
    void OnWindowInit();
    CTrainingEmailField field_;
};

// The start-up's questions, once the main window stands: shown for series 1 to 5 while UpdateTrainning
// is 0, the purchase channel and then the e-mail question, each over the owner (the main window) and
// one after the other, never one over the other; "back" in the e-mail question asks the first again
// with its answer kept. The answer stays in [SettingInfo] PurchaseChannel even when no address is sent.
void AskPurchaseChannelAtStartup(ui::HWND owner);
