// Opening a finished task's result file: the desktop's default program for it (xdg-open, awaited for
// a bounded time on a short-lived thread of its own); when that fails and the program runs elevated
// (as root for a desktop user, through sudo or pkexec), the same open as that desktop user; a text
// file then goes to the desktop's text editor; and every file finally to the file manager with the
// file selected, or its folder opened where no file manager offers that. Failures are only logged.
// No step goes through a shell: every program gets the path as one argument of its own.
#pragma once

#include "ui/UiDefs.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Opens the file; with threadAllowed the work runs on its own thread and the call returns at once.
// The file name is for the log entries only.
void OpenResultFileInternal(ui::HWND owner, const std::string& path, const std::string& file,
                            bool threadAllowed);

// The steps, replaceable by tests; an empty function restores the real one. openDefault answers 0 when
// the default program was started, else xdg-open's exit code (-1: it could not be run); the others
// answer whether they worked.
struct ResultOpenerSteps {
    std::function<int(const std::string& path)> openDefault;
    std::function<bool(const std::string& path)> openAsDesktopUser;
    std::function<bool(const std::string& path)> openTextEditor;
    std::function<bool(const std::string& path)> showSelected;
    std::function<bool(const std::string& folder)> openFolder;
};
void SetResultOpenerSteps(ResultOpenerSteps steps);
// Waits (bounded by the steps' own bounds) for opener threads still running; tests and the exit call it.
void WaitForResultOpeners();

// xdg-open's answers that ask for the desktop user's try: the handler was found but failed, or a tool
// it needs (of the user's session) could not be reached.
bool IsDesktopUserRetryCode(int xdgOpenCode);

// The argument vector of a desktop entry's Exec value for one file: escapes and quoting undone, the
// file (or its file: URL for %u/%U) as one argument where the entry asks for it, at the end when it
// asks for none, the other field codes dropped. Empty when the value is malformed or empty.
std::vector<std::string> DesktopExecArguments(const std::string& exec, const std::string& file);

// The Exec value of the desktop entry with that id in the XDG data folders ("applications/"), when it
// is an application that can be run; empty otherwise.
std::string DesktopEntryExec(const std::string& desktopId);

// The command that opens the path as the desktop user an elevated process acts for (runuser to the
// user named by SUDO_UID or PKEXEC_UID, then xdg-open): empty when the process is not root, or no
// such user other than root is known.
std::vector<std::string> DesktopUserOpenCommand(const std::string& path);
