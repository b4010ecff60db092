// The report window: a processing-error report of the current page (its pictures, the day's logs and
// the device data go with it) or a suggestion as text only. It collects and shows what will be sent,
// takes the user's texts, requires the consent to the data use and a valid e-mail address, and hands
// the report to the report thread behind the wait window; the thread answers with WM_SIGN_UPLOAD_DONE.
#pragma once

#include "online/ReportSender.h"
#include "ui/WindowImplBase.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class PageList;

class CSignUploadMsgDlg : public ui::WindowImplBase {
public:
    // Starts the report thread for the draft, answering the window's handle; false while one runs.
    using StartReport = std::function<bool(SignUploadDraft draft, ui::HWND dialog)>;

    // pages: the page list whose selected page the report collects.
    CSignUploadMsgDlg(std::string skinFile, PageList& pages, StartReport start);
    // The wait window goes, then the report folder with everything in it.
    ~CSignUploadMsgDlg() override;

    std::string GetSkinFile() override { return skinFile_; }
    std::string GetWindowClassName() const override { return "SignUploadMsgDlg"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    // 2 for "ReportErrorPic.xml", else 1; set at window initialisation.
    int ReportType() const { return reportType_; }
    // The report folder: the user data folder's "SubmitFiles/".
    static std::filesystem::path ReportFolder();
    // Copies the current page's pictures and today's logs into the report folder and makes the
    // thumbnails (type 2).
    void CollectReportFiles();
    // The record as the files were collected (members 1 to 7).
    const SignUploadInfo& Record() const { return record_; }
    // True while the wait window covers the window and a report runs.
    bool IsSending() const { return wait_ != nullptr; }

    // Opens a file or web address with the desktop; tests put their own.
    static std::function<bool(const std::string&)>& OpenHook();
    // Texts are cut to this many characters.
    static constexpr std::size_t kProblemChars = 200;
    static constexpr std::size_t kNameChars = 20;

private:
    void OnWindowInit();
    void OnOk();
    void OpenIfExists(const std::string& file);
    void CloseWait();
    void ShowControl(const char* name, bool shown);
    std::string ControlText(const char* name) const;

    std::string skinFile_;
    PageList& m_pages;
    StartReport start_;
    int reportType_ = 1;
    bool hasPage_ = false;
    SignUploadInfo record_;
    std::string content_, firstName_, lastName_, email_, errorType_;
    std::string thumbSource_, thumbLines_, thumbDest1_, thumbDest2_;
    std::unique_ptr<ui::CWindowWnd> wait_;
    bool folderMade_ = false;
};

// Cuts a UTF-8 text to its first `count` characters.
std::string FirstCharacters(const std::string& text, std::size_t count);

// The report thread the main window's report windows use: one report at a time for the program.
CSignUploadSender& MainWindowReportSender();
