// The wait window shown over the live view while the scanner is being connected. After a while it
// adds hints for a device that does not come up.
#pragma once

#include "ui/WindowImplBase.h"

#include <chrono>
#include <string>

class CWaitDialog : public ui::WindowImplBase {
public:
    // The window's own timer that brings the hints.
    static constexpr ui::UINT kHintTimer = 1;

    explicit CWaitDialog(std::string skinFile) : m_strSkinFile(std::move(skinFile)) {}

    std::string GetSkinFile() override { return m_strSkinFile; }
    std::string GetWindowClassName() const override { return "WaitDialogUI"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnTimer(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    // The window's size; the owners centre it over their live view with it.
    int GetWindowWidth() const { return GetWindowRect().GetWidth(); }
    int GetWindowHeight() const { return GetWindowRect().GetHeight(); }

    // The pixel size the prompt line is measured and drawn in for a language code.
    static int PromptFontSize(const std::string& language);

    // How long the window waits before it shows the hints (two seconds); tests shorten it.
    static std::chrono::milliseconds& HintDelay();

private:
    void OnWindowInit();
    void SizePrompts();
    void ShowDeviceHints();
    std::string m_strSkinFile;
};
