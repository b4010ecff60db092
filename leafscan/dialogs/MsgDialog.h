// The program's one generic modal message box: icon, message, up to three buttons and an optional
// check box. Windows open it only through the ShowMsgDialog functions; texts come translated.
#pragma once

#include <functional>
#include <string>

#include "ui/WindowImplBase.h"

namespace ui {
class COptionUI;
}

// Icon kinds.
enum MsgIconKind { kMsgIconInfo = 0, kMsgIconQuestion = 1, kMsgIconSuccess = 2 };
// Modal results.
inline constexpr unsigned kMsgResultOk = 1;
inline constexpr unsigned kMsgResultCancel = 2;
inline constexpr unsigned kMsgResultSelAgain = 6;

class CMsgDialog : public ui::WindowImplBase {
public:
    explicit CMsgDialog(std::string skinFile) : skinFile_(std::move(skinFile)) {}

    std::string GetSkinFile() override { return skinFile_; }
    std::string GetWindowClassName() const override { return "MsgDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnCreate(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    ui::LRESULT OnClose(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    ui::LRESULT OnDestroy(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    // Image of an icon kind; unknown kinds show the information icon.
    static const char* IconImage(int iconKind);
    // Called with every box once its controls are set up, before the modal loop runs; tests answer
    // the box from here.
    static std::function<void(CMsgDialog&)>& ShownHook();

    int showCancel = 0;
    int iconKind = 0;
    std::string text;
    int showCheck = 0;
    std::string okText;
    std::string cancelText;
    std::string checkText;
    // The check box is selected (also after the window is gone).
    bool IsChecked() const;

private:
    void OnWindowInit();
    // Grows the box to the height its wrapped text needs (the skin's size is the least); true when it grew.
    bool FitTextHeight();
    std::string skinFile_;
    // The check box's state, kept when the controls go with the window.
    bool checked_ = false;
    ui::COptionUI* checkBox_ = nullptr;
    ui::CControlUI* icon_ = nullptr;
    ui::CControlUI* content_ = nullptr;
};

// The title is not shown; callers pass an empty one. Each returns the modal result.
unsigned ShowMsgDialog(ui::HWND parent, std::string text, std::string title, int iconKind, int showCancel,
                       int showCheck);
unsigned ShowMsgDialogEx(ui::HWND parent, std::string text, std::string title, int iconKind, int showCancel,
                         int showCheck);
unsigned ShowMsgDialogButtons(ui::HWND parent, std::string text, std::string title, int iconKind,
                              std::string okText, std::string cancelText, int showCancel, int showCheck);
unsigned ShowMsgDialogCheck(ui::HWND parent, std::string text, std::string title, std::string okText,
                            std::string cancelText, std::string checkText, int& checkState, int iconKind,
                            int showCancel);
unsigned ShowMsgDialogExCheck(ui::HWND parent, std::string text, std::string title, std::string checkText,
                              int& checkState, int iconKind, int showCancel);
