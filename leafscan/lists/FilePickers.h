// The folder picker: asks for a storage folder, or for a folder of pages to import, and refuses
// the file-system root and folders that cannot be written.
#pragma once

#include "ui/UiDefs.h"

#include <functional>
#include <string>

// The folder the picker starts in and the last folder it returned; empty until then (the picker
// starts in the storage folder of the settings).
extern std::string g_strCurrentStoragePath;

// Picker mode of an import (any other value asks for a storage location).
inline constexpr int kBrowseForImport = 2;

// 1 with the chosen folder in outPath (no trailing "/"), which becomes the current storage
// folder; 0 when the user cancelled. A refused folder is explained and the picker opens again.
int BrowseForFolder(std::string& outPath, ui::HWND owner, int mode);

// The dialog itself: answers the chosen folder, or an empty text when the user cancelled. Tests
// put their own answers here; an empty function restores the desktop's dialog.
using FolderDialogFunction =
    std::function<std::string(ui::HWND owner, const std::string& title, const std::string& startFolder)>;
void SetFolderDialogHook(FolderDialogFunction dialog);
