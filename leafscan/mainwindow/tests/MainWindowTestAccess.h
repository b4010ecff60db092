// The states of the main window that the tests put it into although no operation of the window gives
// them directly: a stand-in scanning window, notice flags as the online check leaves them, a wait
// window of the test's own, a page tool or a pending restart without the clicks that open them.
// Everything else the tests do through the window's own operations and read through its accessors.
#pragma once

#include "mainwindow/MainWindow.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class MainWindowTestAccess {
public:
    // The path list with its current entry, without a list behind it.
    static void SetPathList(MainWindow& window, std::vector<std::string> paths, int current) {
        window.m_vsPathList = std::move(paths);
        window.m_nCurIndex = current;
    }
    // The path-list entry removed as a batch window removes its page, before the window is told.
    static void ErasePath(MainWindow& window, int index) {
        window.m_vsPathList.erase(window.m_vsPathList.begin() + index);
    }
    // Only the window's own idea of the current page; the list's selection stays.
    static void SetCurrentIndex(MainWindow& window, int index) { window.m_nCurIndex = index; }
    // A scanning window the test stands in for (null: none open).
    static void SetScanWindow(MainWindow& window, IScanWindow* scan) { window.m_pScanWindow = scan; }
    static void SetNoticeFlags(MainWindow& window, bool update, bool firmware, bool message) {
        window.m_bUpdateNotice = update ? 1 : 0;
        window.m_bFirmwareNotice = firmware ? 1 : 0;
        window.m_bMessageNotice = message ? 1 : 0;
    }
    static void SetNotices(MainWindow& window, std::vector<NoticeEntry> notices) {
        window.m_vecNotices = std::move(notices);
    }
    // The plain wait window, as the list's loading and the import of pictures open it; modal as while
    // its modal loop runs. Null empties the slot.
    static void SetWaitWindow(MainWindow& window, std::unique_ptr<ui::CWindowWnd> wait, bool modal = false) {
        window.m_pWaitWindow = std::move(wait);
        window.m_bWaitWindowModal = modal ? 1 : 0;
    }
    // The slot itself, for the operations that close the window of a slot they are given.
    static std::unique_ptr<ui::CWindowWnd>& WaitWindowSlot(MainWindow& window) {
        return window.m_pWaitWindow;
    }
    static void SetScanFinishWaitWindow(MainWindow& window, std::unique_ptr<ui::CWindowWnd> wait) {
        window.m_pScanFinishWaitWindow = std::move(wait);
    }
    // The page tool as its option would open it, without its pane.
    static void SetEditMode(MainWindow& window, int mode) { window.m_nEditMode = mode; }
    static void SetShownRecordIndex(MainWindow& window, int index) { window.m_sDelSel = index; }
    static void SetRotateBusy(MainWindow& window, bool busy) { window.m_bRotateBusy = busy ? 1 : 0; }
    // A restart for a new scanner pending (its question open) or declined.
    static void SetRestartPending(MainWindow& window, bool pending) {
        window.m_bRestartPending = pending ? 1 : 0;
    }
    // The formula task window as its modal loop announces it (null: closed).
    static void SetFormulaTaskWindow(MainWindow& window, ui::HWND task) { window.m_hFormulaTaskWnd = task; }
    // The naming groups themselves, for tests that build or trim them around a record.
    static std::vector<CRulesAndCount>& NameGroups(MainWindow& window) { return window.m_vecNameGroups; }
    // The edge-curve pane as the correction pane the next correction opens.
    static void ActivateEdgeCurvePane(MainWindow& window) { window.m_pActiveAuxPane = window.m_pAuxPaneEdge; }
};
