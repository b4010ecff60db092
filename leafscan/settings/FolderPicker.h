// The folder picker of the settings pages: the desktop's folder dialog, refusing a folder that cannot
// be written and asking again for a drive's root ("/" or a mount point).
#pragma once

#include "lists/FilePickers.h"
#include "ui/UiDefs.h"

#include <functional>
#include <optional>
#include <string>

// The dialog itself: the chosen folder, or nothing on cancel. Tests script it.
using FolderDialogFn = std::function<std::optional<std::string>(ui::HWND parent, const std::string& start)>;
FolderDialogFn& FolderDialogHook();

// IsDriveRoot: the pickers' rule of lists/FilePickers.h.

// Opens the dialog at start until the user picks a writable folder that is no drive's root (true, with
// the folder) or cancels (false).
bool PickWritableFolder(std::string& folder, ui::HWND parent, const std::string& start);
