// What the main window hands to the end-of-scan job when the scanning window has closed: the pages
// of the run, the scanning window's naming groups and where to report. Shared by the job and the
// main window, so neither frees it under the other; the job's results are read once `done` is set.
#pragma once

#include "core/PageNaming.h"
#include "core/PageRecord.h"
#include "ui/UiDefs.h"

#include <atomic>
#include <string>
#include <vector>

class PageList;

struct ScanFinishInfo {
    std::vector<ImageItemInfo> vecImages;      // pages whose file existed at the close, in capture order
    std::vector<CRulesAndCount> vecRuleGroups; // the scanning window's groups; the main window's afterwards
    ui::HWND hFinishWnd = nullptr;             // receives WM_MAIN_LOAD_FILE_LIST
    int nScanMode = 0;                         // 0 normal, 1 re-scan, 2 insert
    int nRescanPair = 0;                       // 0 single page, 1 or 2 one page of a spread, 3 both
    int nRemoveIndex = -1;                     // page to remove after a single-page re-scan
    std::string strPassText;                   // passed through unchanged
    int nPassFlag = 0;
    // Set by the job: the groups are to replace the main window's, and the job has ended.
    bool bHandOver = false;
    std::atomic<bool> done{false};
};

// The work item of a closed scanning window (runs under the list's lock): merges the run's pages
// into the page list by scan mode, prepares the groups for the main window and posts
// WM_MAIN_LOAD_FILE_LIST. Returns 0.
int ScanFinalProcess(PageList& list, ScanFinishInfo& info);
// Inserts the captured pages at the list's selection (the list's size: after the last page) and
// renumbers the pages that follow, on disk and in the lists, in one plan of renames. False, with
// files, groups and the list as they were, when the position or the page is not found or a rename
// failed.
bool SimpleInsertPage(PageList& list, const std::vector<ImageItemInfo>& pages,
                      std::vector<CRulesAndCount>& groups);
// The exit's clean-up work item: removes the work folders with everything in them (the device
// data file config.data stays: it is checked against the device at the next start), then posts
// the closing WM_CLOSE to the main window. Returns 0.
int DeleteTmpFiles(ui::HWND mainWindow);
