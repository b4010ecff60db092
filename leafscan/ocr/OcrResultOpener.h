// Opening a finished task's result file: the desktop's default program for it (xdg-open, awaited for
// a bounded time on a short-lived thread of its own), and when that fails the file shown selected in
// the file manager, or its folder opened where no file manager offers that. Failures are only logged.
#pragma once

#include "ui/UiDefs.h"

#include <functional>
#include <string>

// Opens the file; with threadAllowed the work runs on its own thread and the call returns at once.
// The file name is for the log entries only.
void OpenResultFileInternal(ui::HWND owner, const std::string& path, const std::string& file,
                            bool threadAllowed);

// The three steps, replaceable by tests: open with the default program, show the file selected in the
// file manager, open a folder. Each answers whether it worked; an empty function restores the real one.
struct ResultOpenerSteps {
    std::function<bool(const std::string& path)> openDefault;
    std::function<bool(const std::string& path)> showSelected;
    std::function<bool(const std::string& folder)> openFolder;
};
void SetResultOpenerSteps(ResultOpenerSteps steps);
// Waits (bounded by the steps' own bounds) for opener threads still running; tests and the exit call it.
void WaitForResultOpeners();
