// The start-mode window: start with scanning or with the live video, and whether to ask again.
#pragma once

#include <functional>
#include <string>

#include "ui/WindowImplBase.h"

class SetupWindow : public ui::WindowImplBase {
public:
    // Result when the user closed the window: the program ends without a main window.
    static constexpr unsigned kResultQuit = 2;

    std::string GetWindowClassName() const override { return "StartUpOptWindow"; }
    std::string GetSkinFile() override { return "StartUpOptWindow.xml"; }
    void Notify(ui::TNotifyUI& msg) override;
    // Called with the window once its controls are set up, inside its modal loop; tests answer it here.
    static std::function<void(SetupWindow&)>& ShownHook();
};

// The start-up after the splash: the start-mode window when the settings ask for it, then the main
// window. False when the user chose to end the program instead, or no main window could be opened.
bool OpenMainWindow();

// What opens the main window, started in the video mode or not; the main window's folder installs
// it at start-up (app/AppModules.cpp). False when no window could be opened.
using MainWindowOpener = bool (*)(bool startInVideoMode);
void SetMainWindowOpener(MainWindowOpener opener);
