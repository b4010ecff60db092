// The folder loader as the main window uses it: load a folder of pages in the background, fill the
// page list from what was loaded, and tell the registered windows when each step has ended.
#pragma once

#include "core/PageNaming.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/ImageItemInfo.h"
#include "ui/UiDefs.h"

#include <memory>
#include <string>
#include <vector>

struct LoaderNotice {
    ui::HWND window = nullptr;
    ui::UINT message = 0;
};

class IFileListLoader {
public:
    virtual ~IFileListLoader() = default;
    // Loads the folder; progress goes to the progress window as progressMessage (wParam the total,
    // lParam the count done) and each notice is posted when the load has ended.
    virtual void StartLoadFolder(const std::string& folder, std::vector<LoaderNotice> notices,
                                 ui::HWND progressWindow, ui::UINT progressMessage) = 0;
    // One more notice of the running or next load.
    virtual void AddNotifyWindow(ui::HWND window, ui::UINT message) = 0;
    // Fills the list from the last load: itemMessage once per entry (wParam-less, payload a new
    // stu_ListItem), then doneMessage, both to the window.
    virtual void StartFillList(CMyDuiListviewUI* list, int viewMode, ui::HWND window, ui::UINT itemMessage,
                               ui::UINT doneMessage) = 0;
    // What the last load found: the page paths, the list entries, the page records and the naming groups.
    virtual std::vector<std::string> GetFileList() const = 0;
    virtual std::vector<stu_ListItem> GetItemList() const = 0;
    virtual std::vector<ImageItemInfo> GetPageList() const = 0;
    virtual std::vector<CRulesAndCount> GetNameGroups() const = 0;
    virtual void ClearResults() = 0;
    // Ends the loader's work; returns within a bounded time.
    virtual void StopAndWait() = 0;
};

// The program's loader. Until the background loader is built this one loads nothing: it logs that,
// and still posts the notices of each step so that the windows waiting for them go on.
std::unique_ptr<IFileListLoader> MakeFileListLoader();
