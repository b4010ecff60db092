// Plain helpers of the main window: page-file names and folders, the picture show type setting, the
// paper sizes of the automatic export; the control-group operations come from dialogs/ControlGroups.h.
#pragma once

#include "core/ImgSize.h"
#include "dialogs/ControlGroups.h"

#include <string>
#include <vector>

namespace ui {
class CControlUI;
class CPaintManagerUI;
} // namespace ui

// Layout of page list and page view, "SettingInfo" / "MainWindowPicShowType": 0 to 3, else 2.
bool IsValidPicShowType(int type);
int ReadPicShowType();
// Stores the layout; a value outside 0 to 3 is not stored.
void WritePicShowType(int type);

// The part before the last "/" or "\" of the trimmed path; empty for an empty path, a path without
// either, or one whose separator is its first character.
std::string GetFolderOfPath(const std::string& path);
// The work folder of a kind: 0 "sources", 1 "lines", 2 "base", 3 the current page folder. Other kinds
// leave folder as it was.
void GetWorkFolderByKind(int kind, std::string& folder);
// True when the text from the last "." on, in lower case, is ".jpg" or ".jpeg".
bool IsJpegFile(const std::string& path);
// A page file is gone when nothing, not even a dangling link, is left under its name.
bool PagePathExists(const std::string& path);
// True when the path lies inside the folder (both as the program writes them).
bool IsPathInsideFolder(const std::string& path, const std::string& folder);
// The folder without its trailing separators, "/", the name.
std::string CombinePath(const std::string& folder, const std::string& name);

// Size in millimetres of a standard paper for the automatic export; 0 x 0 when no standard paper is
// asked for or the name is unknown. Landscape exchanges width and height.
CImgSize GetPaperSizeMM(bool standardPaper, const std::string& paperName, bool portrait);

// Enables or disables every control of the name in the window's tree, then repaints.
void SetControlsEnabled(ui::CPaintManagerUI& pm, const std::string& name, bool enable);
