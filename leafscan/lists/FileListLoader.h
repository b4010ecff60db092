// The folder loader as the main window uses it: load a folder of pages in the background, fill the
// page list from what was loaded, and tell the registered windows when each step has ended.
#pragma once

#include "core/PageNaming.h"
#include "core/PageRecord.h"
#include "lists/MyDuiListviewUI.h"
#include "ui/UiDefs.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct LoaderNotice {
    ui::HWND window = nullptr;
    ui::UINT message = 0;
};

// A block of consecutive entries of a list fill, posted as one message: the receiver builds their
// nodes in order. Letting it go (handled, or dropped with the queue of a window that went) calls
// `handled`, which is how the fill learns that its receiver keeps up.
struct LoadedEntries {
    LoadedEntries() = default;
    LoadedEntries(const LoadedEntries&) = delete;
    LoadedEntries& operator=(const LoadedEntries&) = delete;
    ~LoadedEntries() {
        if (handled)
            handled();
    }
    std::vector<stu_ListItem> items;
    std::function<void()> handled;
};

class IFileListLoader {
public:
    virtual ~IFileListLoader() = default;
    // Loads the folder; progress goes to the progress window as progressMessage (wParam the total,
    // lParam the count done) and each notice is posted when the load has ended. Clears the notices of
    // the fill (AddNotifyWindow).
    virtual void StartLoadFolder(const std::string& folder, std::vector<LoaderNotice> notices,
                                 ui::HWND progressWindow, ui::UINT progressMessage) = 0;
    // One more notice of the next fill's end.
    virtual void AddNotifyWindow(ui::HWND window, ui::UINT message) = 0;
    // Fills the list from the last load: itemMessage once per block of entries (its payload a new
    // LoadedEntries, whose nodes the receiver builds), then doneMessage, both to the window, then the
    // fill's notices.
    virtual void StartFillList(CMyDuiListviewUI* list, int viewMode, ui::HWND window, ui::UINT itemMessage,
                               ui::UINT doneMessage) = 0;
    // What the last load found: the page paths, the page records and the naming groups.
    virtual std::vector<std::string> GetFileList() const = 0;
    virtual std::vector<ImageItemInfo> GetPageList() const = 0;
    virtual std::vector<CRulesAndCount> GetNameGroups() const = 0;
    virtual void ClearResults() = 0;
    // Ends the loader's work for good: the running step stops at its next page and every later request
    // is refused. Waits at most the limit; true when the loader's thread has ended.
    virtual bool StopAndWait(std::chrono::milliseconds limit = std::chrono::seconds(30)) = 0;
};

// The program's loader, its thread running; tests may put a factory of their own.
std::unique_ptr<IFileListLoader> MakeFileListLoader();
std::function<std::unique_ptr<IFileListLoader>()>& FileListLoaderFactory();

// How long the main window waits for the loader to end when it goes.
inline constexpr std::chrono::seconds kFileListLoaderStopBound{10};
// Stops the loader, waiting at most the bound. A loader whose thread has not ended by then is kept
// (never destroyed, so its thread never sees its object go) until the program ends; logged.
void StopFileListLoader(std::unique_ptr<IFileListLoader> loader,
                        std::chrono::milliseconds bound = kFileListLoaderStopBound);
