// The plain wait window the main window shows over its page area while a list loads or the exit
// cleans up (the wait dialog without a task). Windows get it from one factory; until the wait
// dialogs are built the factory makes none, and every caller goes on without one.
#pragma once

#include "ui/UiDefs.h"
#include "ui/WindowWnd.h"

#include <functional>
#include <memory>

// A created, hidden window owned by owner and placed over area (client coordinates of the owner);
// the caller shows it, runs it modally or closes it. Deleting it destroys the window.
using WaitWindowFactory =
    std::function<std::unique_ptr<ui::CWindowWnd>(ui::HWND owner, const ui::Rect& area)>;

std::unique_ptr<ui::CWindowWnd> CreatePlainWaitWindow(ui::HWND owner, const ui::Rect& area);
// Tests put a window of their own here; an empty function restores the program's.
void SetPlainWaitWindowFactory(WaitWindowFactory factory);
