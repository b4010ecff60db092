// Asks the user of the scanning window which page of a book spread is to be scanned again.
#pragma once

#include "ui/WindowImplBase.h"

#include <string>

class RescanSelDialog : public ui::WindowImplBase {
public:
    enum Choice : int { kLeftPage = 0, kRightPage = 1, kSinglePage = 2 };

    explicit RescanSelDialog(std::string skinFile) : m_strSkinFile(std::move(skinFile)) {}

    std::string GetSkinFile() override { return m_strSkinFile; }
    std::string GetWindowClassName() const override { return "RescanSelDialog"; }
    void Notify(ui::TNotifyUI& msg) override;

    // 0 left page, 1 right page, 2 single page; read after the dialog closed (always with 1).
    int GetSelection() const { return m_nSelection; }

private:
    std::string m_strSkinFile;
    // A dialog closed before any choice means the single page, as the scanning window reads it.
    int m_nSelection = kSinglePage;
};
