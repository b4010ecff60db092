// The crash report window: the user's description, names and e-mail address, a button for each
// collected file, and send or cancel. Sending runs the upload on a thread of its own behind the wait
// window; the thread answers with WM_FAULTPOST_RESULT.
#pragma once

#include "FaultpostUpload.h"
#include "ui/WindowImplBase.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ui {
class CButtonUI;
}

class CFaultpostWnd : public ui::WindowImplBase {
public:
    CFaultpostWnd() = default;
    // Asks a running upload to stop and waits for it, then closes the wait window.
    ~CFaultpostWnd() override;

    std::string GetWindowClassName() const override { return "FaultpostWnd"; }
    std::string GetSkinFile() override { return "SignUploadMsgDlg.xml"; }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    // The collected set, given before the window is created.
    int m_nKindMask = 0;
    std::vector<std::filesystem::path> m_vecFiles;
    std::map<int, std::filesystem::path> m_mapPaths;
    std::filesystem::path m_strArchive;
    std::string m_strLanguage;

    // 0 not sent, 1 sent, 2 cancelled or failed; written by the upload thread before it answers.
    int Result() const { return m_nResult.load(); }
    bool IsSending() const { return wait_ != nullptr; }
    // Opens a file with the desktop; tests put their own.
    static std::function<bool(const std::string&)>& OpenHook();

private:
    void OnSignUploadOk();
    void OpenReportFile(int kind);
    void SetButtonsEnabled(bool enabled);
    void CloseWait();
    std::string ControlText(const char* name);

    std::atomic<int> m_nResult{kFaultpostResultNone};
    std::map<std::string, ui::CControlUI*> m_mapEdits;
    std::map<int, ui::CControlUI*> m_mapFileButtons;
    std::unique_ptr<ui::CWindowWnd> wait_;
    // Last: joined before the rest of the window goes.
    std::jthread m_upload;
};
