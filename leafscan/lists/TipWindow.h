// A short notice of the video booth (a snapshot was saved) that closes itself after half a second.
#pragma once

#include "ui/WindowImplBase.h"

#include <string>

class CTipWindow : public ui::WindowImplBase {
public:
    static constexpr ui::UINT kCloseTimer = 911;
    static constexpr ui::UINT kShowMs = 500;

    explicit CTipWindow(std::string skinFile) : m_strSkinFile(std::move(skinFile)) {}
    ~CTipWindow() override;

    std::string GetSkinFile() override { return m_strSkinFile; }
    std::string GetWindowClassName() const override { return "TipWindow"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnTimer(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

private:
    std::string m_strSkinFile;
};
