// The plain wait window the main window shows over its page area while a list loads or the exit
// cleans up: the wait dialog without a task, which shows the import progress and is closed by its
// owner. Windows get it from one factory that tests may replace.
#pragma once

#include "ui/UiDefs.h"
#include "ui/WindowWnd.h"

#include <functional>
#include <memory>

// A created, hidden window owned by owner and placed over area (client coordinates of the owner);
// the caller shows it, runs it modally or closes it. Deleting it destroys the window. nullptr when
// the window cannot be built; the callers go on without one.
using WaitWindowFactory =
    std::function<std::unique_ptr<ui::CWindowWnd>(ui::HWND owner, const ui::Rect& area)>;

std::unique_ptr<ui::CWindowWnd> CreatePlainWaitWindow(ui::HWND owner, const ui::Rect& area);
// Tests put a window of their own here; an empty function restores the program's.
void SetPlainWaitWindowFactory(WaitWindowFactory factory);

// Runs work on a worker while the plain wait window stands modally over area (the whole owner when
// fullScreen), so nothing of the owner takes a click or a key until the work is done; the worker's
// end closes the window. Without a window the work runs here, on the calling thread.
void RunBehindPlainWaitWindow(ui::HWND owner, const ui::Rect& area, const std::function<void()>& work,
                              bool fullScreen = false);
