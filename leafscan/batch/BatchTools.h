// The batch tool tabs of the main window: one table of the 21 tools (name, kind, save first, caption,
// completion text, after-steps) and one factory per tool, registered by the tool window's own module.
// A tool without a factory logs one line and opens nothing. The factories see their owner only as the
// batch host (the main window implements it), so no tool window depends on the main window itself.
#pragma once

#include "batch/BatchHost.h"
#include "batch/BatchReport.h"

#include <functional>
#include <string>
#include <vector>

class IPageDeleteHost;

// The steps after a tool's window has closed.
enum BatchToolStep : unsigned {
    kStepReloadCurrent = 1,    // on result 1: the current page into the page view again
    kStepListRefresh = 2,      // on result 1: every thumbnail made again
    kStepReshowCurrent = 4,    // whatever the result: the current page and its colour-mode tool bar
    kStepReshowBothBases = 8,  // with kStepReshowCurrent: either base picture counts (colour mode)
    kStepRefreshThumb = 16,    // whatever the result: the current page's thumbnail
    kStepReshowProcessed = 32, // on result 1: the processed picture of the current page
};

enum class BatchToolSpecial { None, Rename, BlankPages, Tiff, Ocr };

struct BatchToolEntry {
    const char* name;
    char kind; // 'A': leaves the edit state only with a page view; 'B': only with a selected page
    bool saveFirst;
    const char* caption;    // the window's title; empty for the recognition tools
    const char* completion; // the box after result 1; empty: none or the special's own
    unsigned steps;
    BatchToolSpecial special = BatchToolSpecial::None;
};

// The tools in the order the names are compared.
const std::vector<BatchToolEntry>& BatchToolTable();
const BatchToolEntry* FindBatchTool(const std::string& name);

// What a tool's window reports when it closes.
struct BatchToolResult {
    unsigned result = 0;       // the modal result
    int pagesChanged = 0;      // pages the run changed (a stopped run still counts its pages)
    int pagesTotal = 0;        // pages the run was asked to do (the rename's sources)
    batch::BatchReport report; // failures by name
    bool tiffTooLarge = false; // the TIFF window's size flag
    bool blankPagesFound = false;
};

// Opens the tool's window modally over the host's window and reports how it ended.
using BatchToolFactory = std::function<BatchToolResult(IBatchHost& owner, const BatchToolEntry& tool)>;
void RegisterBatchToolFactory(const std::string& name, BatchToolFactory factory);
// Test seam and late registration both go through here; null when the tool has none.
const BatchToolFactory* FindBatchToolFactory(const std::string& name);
void ClearBatchToolFactories();

// Windows the main window opens outside the tool table: the batch delete of the picture list's
// "batch_delete" (false when its window could not be made) and the blank-page results after a check
// that found pages. Both delete through `pages`, the owner's lists as a delete host. Registered by their
// modules; null when none is.
using BatchDeleteOpener = std::function<bool(IBatchHost& owner, IPageDeleteHost& pages, bool renumber)>;
void RegisterBatchDeleteWindow(BatchDeleteOpener opener);
const BatchDeleteOpener* FindBatchDeleteWindow();
using BlankPagesOpener = std::function<void(IBatchHost& owner, IPageDeleteHost& pages)>;
void RegisterBlankPagesWindow(BlankPagesOpener opener);
const BlankPagesOpener* FindBlankPagesWindow();

class CBatchWindowFrame;
// What a batch window's run writes: the pages themselves, or copies and exports beside them.
enum class BatchWindowWrites { Pages, Copies };
// Shows a window of the batch frame modally over the owner under the tool's caption and reports how
// its run ended; a window that cannot be made reports nothing done.
BatchToolResult ShowBatchWindow(IBatchHost& owner, const BatchToolEntry& tool, CBatchWindowFrame& window,
                                BatchWindowWrites writes);
// Registers the factory of a tool whose window is made from its owner alone and shown by ShowBatchWindow.
template <class Window> void RegisterBatchWindowTool(const std::string& name, BatchWindowWrites writes) {
    RegisterBatchToolFactory(name, [writes](IBatchHost& owner, const BatchToolEntry& tool) {
        Window window(&owner);
        return ShowBatchWindow(owner, tool, window, writes);
    });
}

// What the main window does after a tool's window closed.
struct BatchToolFollowUp {
    std::string box; // empty: no box
    int icon = 2;    // 2 success, 0 information
    bool listRefresh = false;
    bool reloadCurrent = false;
    bool reshowCurrent = false;
    bool reshowBothBases = false;
    bool refreshThumb = false;
    bool reshowProcessed = false;
    bool openBlankPages = false;
};
// The box after result 1 is the completion text, followed, when the report lists failures, by the
// failed pages' names (at most 10, then the count of the rest). A stopped run (result 0) that changed
// pages gets the list refresh, the current-page steps and a box with the number of pages done.
BatchToolFollowUp PlanBatchToolFollowUp(const BatchToolEntry& tool, const BatchToolResult& result);
