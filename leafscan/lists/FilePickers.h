// The file and folder pickers: many pictures to import, one file name to save to, and a storage
// folder (or a folder of pages to import), which refuses the file-system root, mount points and
// folders that cannot be written. The desktop's dialogs do the asking; tests put scripted answers
// behind the two hooks. The rules are plain functions.
#pragma once

#include "ui/UiDefs.h"

#include <functional>
#include <string>
#include <vector>

// The folder the picker starts in and the last folder it returned; empty until then (the picker
// starts in the storage folder of the settings).
extern std::string g_strCurrentStoragePath;
// The folder of the file saved last in this run; empty until then.
extern std::string g_strLastSaveFolder;

// Picker mode of an import (any other value asks for a storage location).
inline constexpr int kBrowseForImport = 2;

// The most pictures one import takes.
inline constexpr std::size_t kMaxPickedFiles = 2000;

// 1 with the chosen folder in outPath (no trailing "/"), which becomes the current storage
// folder; 0 when the user cancelled. A refused folder is explained and the picker opens again.
int BrowseForFolder(std::string& outPath, ui::HWND owner, int mode);
// What a folder picker does with a chosen folder: takes it, asks again (the reason shown: a drive's
// root, or a folder that cannot be written), or ends, when the user declines to choose again.
enum class ChosenFolder { Take, AskAgain, End };
ChosenFolder JudgeChosenFolder(const std::string& folder, ui::HWND owner);

// Asks for pictures to import (only JPEG with jpgOnly, else also MP4 videos). True with the chosen
// paths in out, at most kMaxPickedFiles; false (out as it was) when the user chose nothing.
bool OpenImageFileFromFolder(std::vector<std::string>& out, bool jpgOnly, ui::HWND owner);

// Asks for a file name to save to, starting in the folder of the last file saved (else the folder of
// the pages) with the suggested name filled in. 0 with the path in outPath; 1 when the user
// cancelled; 3 when the chosen file's folder cannot be written (the refusal is explained, outPath
// holds the path).
int SelectFileToSave(std::string& outPath, const std::string& filter, const std::string& title,
                     ui::HWND owner, const std::string& suggestedName = {});
// Where the next save dialog starts: the folder the last file was saved in while it exists, else the
// folder of the pages, else the storage folder.
std::string SaveDialogStartFolder();
// The name a save dialog suggests for an export of these pages: the first page's title with the
// export's extension (".pdf"); empty without pages.
std::string SuggestedExportName(const std::vector<std::string>& pages, const std::string& extension);

// The folder dialog itself: answers the chosen folder, or an empty text when the user cancelled.
// Tests put their own answers here; an empty function restores the desktop's dialog.
using FolderDialogFunction =
    std::function<std::string(ui::HWND owner, const std::string& title, const std::string& startFolder)>;
void SetFolderDialogHook(FolderDialogFunction dialog);

// What a file dialog is asked for. The filter is in the desktop dialog's form
// ("Name (*.a *.b);;Other (*.c)").
struct FileDialogRequest {
    bool save = false;
    bool multiple = false;
    std::string title;
    std::string filter;
    std::string defaultSuffix;
    std::string startFolder;   // empty: the desktop's choice
    std::string suggestedName; // the file name filled in, or empty
};
// The file dialog itself: the chosen paths in order, none when the user cancelled. Tests put their
// own answers here; an empty function restores the desktop's dialog.
using FileDialogFunction = std::function<std::vector<std::string>(ui::HWND owner, const FileDialogRequest&)>;
void SetFileDialogHook(FileDialogFunction dialog);
// Asks for one existing file through the file dialog (or its hook); empty when the user cancelled.
std::string OpenOneFile(ui::HWND owner, const std::string& title, const std::string& filter);

// ---- the rules, without a dialog ----

// The filters of the picture import: every pattern in both letter cases, since cameras write ".JPG".
std::string PictureImportFilter(bool jpgOnly);
// The first kMaxPickedFiles of the chosen paths; one information entry when there were more.
std::vector<std::string> CapPickedFiles(std::vector<std::string> chosen);
// True for "/" and for the top of a mounted file system (its device differs from its parent's).
bool IsDriveRoot(const std::string& folder);
