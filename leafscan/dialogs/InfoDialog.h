// The picture-properties dialog: the file, pixel width and height, modification time and file size of
// one page.
#pragma once

#include <functional>
#include <string>

#include "ui/WindowImplBase.h"

class CInfoDialog : public ui::WindowImplBase {
public:
    CInfoDialog(std::string skinFile, ui::HWND owner) : skinFile_(std::move(skinFile)), owner_(owner) {}

    std::string GetSkinFile() override { return skinFile_; }
    std::string GetWindowClassName() const override { return "CInfoDialog"; }
    void Notify(ui::TNotifyUI& msg) override;

    // Sees the window once its fields are filled, inside its modal loop (tests read and close it here).
    static std::function<void(CInfoDialog&)>& ShownHook();

    // Set before the window is created.
    std::string picturePath;
    // 1 until the picture is read, then 1 for a JPEG file and 0 for any other.
    int infoRead = 1;

private:
    void OnWindowInit();
    std::string skinFile_;
    ui::HWND owner_;
};
