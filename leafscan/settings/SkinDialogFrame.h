// The frame messages both settings windows handle alike: the caption band as drag area, the rounded
// window region, the system close command, and no non-client activation painting.
#pragma once

#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

// True when the message was one of them and is answered by result; false lets it go on.
bool HandleSkinDialogFrame(ui::CWindowWnd& window, const ui::CPaintManagerUI& pm, ui::UINT uMsg,
                           ui::WPARAM wParam, ui::LPARAM lParam, ui::LRESULT& result);
