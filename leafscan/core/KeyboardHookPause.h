// Around a modal dialog of the system's toolkit (file and folder pickers, and windows that open
// one): the main window's keyboard hook sees every key of the program, so it is taken away while
// the dialog runs, so that Escape closes the dialog and nothing behind it. The hook comes back when
// the pause goes out of scope, whichever way the scope is left.
#pragma once

#include "ui/UiDefs.h"

class KeyboardHookPause {
public:
    // `hookOwner` is the window that keeps the hook (the main window); without one nothing is paused.
    explicit KeyboardHookPause(ui::HWND hookOwner);
    ~KeyboardHookPause();
    KeyboardHookPause(const KeyboardHookPause&) = delete;
    KeyboardHookPause& operator=(const KeyboardHookPause&) = delete;

private:
    ui::HWND m_hOwner;
};
