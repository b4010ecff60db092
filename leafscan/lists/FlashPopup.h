// The animated "copied" toast: a small popup that zooms in, shows a short text on a picture and
// closes and deletes itself after a few seconds. Nobody keeps it.
#pragma once

#include "ui/WindowImplBase.h"

#include <string>

namespace ui {
class CAnimLayoutUI;
}

class CFlashPopup : public ui::WindowImplBase {
public:
    static constexpr ui::UINT kCloseTimer = 1;

    // Display time 4 s, effect 23 (zoom), no picture and no text.
    CFlashPopup() = default;

    // Set before the window is created: whole seconds shown (0 closes at once), the entrance effect,
    // the background picture (relative to the skin folder) and the text (through the dictionary).
    void SetContent(int seconds, int effect, std::string image, std::string tip);

    // Makes a popup owned by parent, centres and shows it. It lives until its time is up, or until
    // parent goes; nullptr (and nothing left) when the skin cannot be built.
    static CFlashPopup* Show(ui::HWND parent, const std::string& title, int seconds, int effect,
                             std::string image, std::string tip);

    std::string GetSkinFolder() override;
    std::string GetSkinFile() override { return "FlashPopup.xml"; }
    std::string GetWindowClassName() const override { return "FlashPopup"; }
    ui::CControlUI* CreateControl(const std::string& className) override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnTimer(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    int GetDisplaySeconds() const { return m_nSeconds; }
    int GetEffect() const { return m_nEffect; }

protected:
    void OnFinalMessage(ui::HWND hWnd) override;

private:
    // Only the popup itself deletes it, once its window is gone.
    ~CFlashPopup() override;
    void OnWindowInit();

    std::string m_strImage;
    std::string m_strTip;
    int m_nSeconds = 4;
    int m_nEffect = 23;
    ui::CAnimLayoutUI* m_pAnimLayout = nullptr;
    ui::CControlUI* m_pTextTip = nullptr;
};
