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
