// What the settings dialog asks of the main window that opens it: its window, which owns the dialog's
// message boxes, and the new shortcut keys applied to its controls once the dialog saved them.
// MainWindow implements it.
#pragma once

#include "ui/UiDefs.h"

class ISettingsOwner {
public:
    virtual ~ISettingsOwner() = default;
    virtual ui::HWND GetSettingsOwnerWindow() const = 0;
    virtual void ApplyShortcutKeys() = 0;
};
