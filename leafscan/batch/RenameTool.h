// The batch tool "batch_rename" of the main window: the rename window (lists/RenameWindow.h) over the
// checked pages.
#pragma once

void RegisterRenameTool();
