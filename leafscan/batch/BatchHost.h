// What the batch windows ask of the window that opens them (the main window): the checked pages of its
// file list, and the refresh of its naming groups after pages changed. MainWindow implements it; the tests
// use a fake host over a folder of pages.
#pragma once

#include "ui/UiDefs.h"

#include <string>
#include <vector>

class PageList;
struct ImageItemInfo;

class IBatchHost {
public:
    virtual ~IBatchHost() = default;
    // The owner window: the batch window's parent and the target of its messages.
    virtual ui::HWND GetBatchHostWindow() const = 0;
    // The owner's page list: the records of the entries below.
    virtual PageList& Pages() = 0;
    // Entries of the file list; -1 when there is no list.
    virtual int GetTreeNodeCount() const = 0;
    virtual bool IsTreeNodeChecked(int index) const = 0;
    // The checked entries' indexes in ascending order, appended; the list's size.
    virtual int GetCheckedIndexes(std::vector<int>& indexes) const = 0;
    // The checked entries' paths in list order (the list is emptied first); their number.
    virtual int GetCheckedPaths(std::vector<std::string>& paths) const = 0;
    // Copies of changed page records: each replaces the naming-group entry of the same page path;
    // a record whose page no group holds changes nothing.
    virtual void UpdateNamingGroupEntries(const std::vector<ImageItemInfo>& records) = 0;
};
