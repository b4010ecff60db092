// The main window's scanning entry: the naming of the run prepared, the scanning window run modally,
// and its pages handed to the end-of-scan job and the automatic export when it has closed.
#include "core/DailyLog.h"
#include "core/ExportSettings.h"
#include "core/PageNaming.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "core/WorkItems.h"
#include "dialogs/MsgDialog.h"
#include "export/AutoExport.h"
#include "lists/MyDuiListviewUI.h"
#include "lists/WaitWindows.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/ScanFinish.h"
#include "scan/ScanState.h"
#include "scanwindow/ScanPreviewWindow.h"
#include "settings/SettingDialog.h"
#include "ui/Container.h"
#include "view/ImageControlEx.h"

#include <common/CustomMessages.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <filesystem>

namespace fs = std::filesystem;

std::function<void(ScanPreviewWindow&)>& ScanPreviewShownHook() {
    static std::function<void(ScanPreviewWindow&)> hook;
    return hook;
}

// Two minutes, returned by reference so that a caller can shorten the wait; StartPreview reads it
// afresh on each turn of its loop.
std::chrono::milliseconds& ScanEndIdleLimit() {
    static std::chrono::milliseconds limit{120000};
    return limit;
}

// Works out the numbers of a run from the rule, the configured start and the last page's name.
// With start 5 and a last serial of 12, next becomes 13 and following 14. A start below 1 counts
// as 1.
MainWindow::ScanNaming MainWindow::ComputeScanNaming(const RenameRule& rule, std::int64_t start,
                                                     const std::string& lastPath) {
    ScanNaming naming;
    naming.prefix = rule.szPrefix;
    naming.digits = rule.nDigits;
    naming.next = start < 1 ? 1 : start;
    std::string prefix;
    int digits = 0;
    // The prefix and digit count split from the last name are not used; the run keeps those of the
    // rule. An empty path is treated like a name without a serial.
    const std::int64_t serial = lastPath.empty() ? -1 : SplitNameSerial(lastPath, prefix, digits);
    if (serial == -1) {
        naming.following = 1;
        naming.noSerial = true;
    } else {
        if (serial >= naming.next)
            naming.next = serial + 1;
        naming.following = serial + 2;
        naming.noSerial = false;
    }
    return naming;
}

// In mode 0, 500 pages need no wait window and 501 do; mode 2 needs one from the first page, and
// no pages never need one.
bool MainWindow::ScanEndNeedsWait(int scanMode, std::size_t pages) {
    return pages > 0 && (pages > 500 || scanMode == 2);
}

void MainWindow::ResetNameGroups() {
    m_vecNameGroups.clear();
    InitDefaultNameRules(m_vecNameGroups);
}

void MainWindow::ReloadFileList(const std::string& folder) {
    std::string text = folder;
    SendMessage(WM_MAIN_RELOAD_FILE_LIST, reinterpret_cast<ui::WPARAM>(&text), 0);
}

void MainWindow::OpenSettingsFromScan(ui::CWindowWnd& scanWindow) {
    CSettingDialogUnfinished::Open(scanWindow.GetHWND(), this, &scanWindow, false, nullptr);
}

void MainWindow::StartPreview(int scanMode) {
    g_SMStyle = scanMode;
    // A test's stand-in for the whole scanning window.
    if (auto& hook = StartPreviewHook()) {
        hook(scanMode);
        return;
    }
    // The scanning window, known to the main window while it is open.
    auto window = std::make_unique<ScanPreviewWindow>(this, m_pages);
    m_pScanWindow = window.get();
    // A new scan numbers its pages on from the naming rule and the last page listed.
    if (scanMode == 0) {
        std::int64_t start = 1;
        const RenameRule rule = ReadScanRenameRule(&start);
        const ScanNaming naming =
            ComputeScanNaming(rule, start, m_vsPathList.empty() ? std::string() : m_vsPathList.back());
        g_csNamePrefix = naming.prefix;
        g_nNameDigits = naming.digits;
        g_nNameUsing = naming.next;
        g_nNextFileNo = naming.following;
        g_bDefaultName = naming.noSerial ? 1 : 0;
        window->SetScanPathInfo(rule);
    } else if (scanMode == 2) {
        RenameRule rule;
        rule.szPrefix = "Insert_";
        rule.nDigits = 4;
        rule.bNumbering = 1;
        rule.bTimestamp = 0;
        window->SetScanPathInfo(rule);
    }
    // No box or correction stays open behind the scanning window.
    if (m_pImageCtrl != nullptr)
        m_pImageCtrl->CloseSelectBox();
    m_manual.ExitAuxProcess();
    g_SMStyle = scanMode;
    // One page scanned again: the window takes that page and its side of the spread.
    if (scanMode == 1) {
        std::string path;
        {
            auto lock = m_pages.Hold();
            int partner = 0;
            if (m_pages.PairedPageIndex(m_pages.Selection(), partner) && partner < m_pages.Selection())
                window->SetRescanRightPage(1);
            if (m_pages.Selection() >= 0 && m_pages.Selection() < static_cast<int>(m_vsPathList.size()))
                path = m_vsPathList[static_cast<std::size_t>(m_pages.Selection())];
        }
        window->SetScanPathInfo(RuleFromFileName(path));
    }
    window->Create(GetHWND(), "ScanPreviewWindow", 0x10CF0000, 0x100);
    window->CenterWindow();
    if (auto& shown = ScanPreviewShownHook())
        shown(*window);
    window->ShowModal();
    // No page is lost: a window closed while captures were processing waits for them here, with the
    // event loop running (the workers report by messages), for at most the limit.
    if (!window->IsProcessIdle()) {
        std::unique_ptr<ui::CWindowWnd> wait =
            CreatePlainWaitWindow(GetHWND(), m_pImgPanel != nullptr ? m_pImgPanel->GetPos() : ui::Rect{});
        if (wait) {
            wait->FullScreen(true);
            wait->ShowWindow(true, false);
        }
        QElapsedTimer clock;
        clock.start();
        while (!window->IsProcessIdle() && clock.elapsed() < ScanEndIdleLimit().count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        if (!window->IsProcessIdle())
            g_Log.WriteError("[%s--%d]Processing not idle after %lld ms, going on with the pages that exist",
                             "MainWindow::StartPreview", __LINE__,
                             static_cast<long long>(ScanEndIdleLimit().count()));
        // The last results are messages still queued for the window.
        QCoreApplication::processEvents();
    }
    const std::vector<ImageItemInfo> records = window->GetPageRecords();
    const std::size_t n = records.size();
    // The list catches up; a long run ends behind a wait window.
    m_pScanFinishWaitWindow.reset();
    if (n > 0 && m_pListPic != nullptr)
        m_pListPic->OnScrollChanged(false);
    if (ScanEndNeedsWait(scanMode, n)) {
        m_pScanFinishWaitWindow = CreatePlainWaitWindow(GetHWND(), ui::Rect{});
        if (m_pScanFinishWaitWindow) {
            m_pScanFinishWaitWindow->FullScreen(true);
            m_pScanFinishWaitWindow->ShowWindow(true, false);
            m_pScanFinishWaitWindow->SendMessage(WM_AUX_IMPORT_PROGRESS, 0, 0);
        }
    }
    // The pages whose files exist are handed on to the end of the scan.
    bool queued = false;
    if (n > 0) {
        auto info = std::make_shared<ScanFinishInfo>();
        for (const ImageItemInfo& record : records) {
            std::error_code ec;
            if (fs::is_regular_file(record.csDst, ec))
                info->vecImages.push_back(record);
            else
                g_Log.WriteError("[%s--%d]File does not exist:%s", "MainWindow::StartPreview", __LINE__,
                                 record.csDst.c_str());
        }
        info->vecRuleGroups = window->GetNameGroups();
        info->hFinishWnd = GetHWND();
        info->nScanMode = scanMode;
        info->nRescanPair = window->GetCaptureFlag();
        info->nRemoveIndex = -1;
        m_pScanFinish = info;
        if (!info->vecImages.empty()) {
            ReadExportSettings();
            if (scanMode != 0) {
                g_Log.WriteInfo("[%s--%d]Skip auto export in non-normal scan mode, smType = %d",
                                "MainWindow::StartPreview", __LINE__, scanMode);
            } else if (g_PdfExportOptions.Output || g_TiffExportOptions.Output) {
                auto request = std::make_unique<AutoExportRequest>();
                for (const ImageItemInfo& record : info->vecImages)
                    request->pages.push_back(record.csDst);
                request->pdf = g_PdfExportOptions;
                request->tiff = g_TiffExportOptions;
                request->overseasEdition = g_bOverseas != 0;
                AutoExportSeam()(std::move(request));
            }
            queued = QueueWorkItem([this, info] { ScanFinalProcess(m_pages, *info); });
            if (!queued)
                g_Log.WriteError("[%s--%d]QueueUserWorkItem ScanFinalProcess Failed",
                                 "MainWindow::StartPreview", __LINE__);
        } else {
            ShowMsgDialog(GetHWND(), TranslateText("目标文件不存在。"), "", 0, 0, 0);
        }
    }
    // Nothing handed on: no wait window stays.
    if (!queued) {
        m_pScanFinishWaitWindow.reset();
        if (m_pImageCtrl != nullptr)
            m_pImageCtrl->Invalidate();
        EnableCloseButton();
    }
    // The window is gone.
    m_pScanWindow = nullptr;
    window.reset();
    // An empty list leaves no upload or correction controls.
    bool empty = false;
    {
        auto lock = m_pages.Hold();
        empty = m_pages.Records().empty();
    }
    if (empty) {
        if (ui::CControlUI* sign = m_pm.FindControl("SignUpload"))
            sign->SetVisible(false);
        if (m_pAuxPane != nullptr)
            m_pAuxPane->SetEnabled(false);
    }
}

// Returned by reference so that the hand-over can be replaced; by default the request goes to
// QueueAutoExport.
std::function<void(std::unique_ptr<AutoExportRequest>)>& AutoExportSeam() {
    static std::function<void(std::unique_ptr<AutoExportRequest>)> seam =
        [](std::unique_ptr<AutoExportRequest> r) { QueueAutoExport(std::move(r)); };
    return seam;
}

// Does nothing until the job has set done, so it can be called early or repeatedly. The groups
// replace the main window's only if the job asks for it, and dropping the record makes sure they
// are taken once.
void MainWindow::TakeScanFinishGroups() {
    if (!m_pScanFinish || !m_pScanFinish->done.load())
        return;
    if (m_pScanFinish->bHandOver)
        m_vecNameGroups = m_pScanFinish->vecRuleGroups;
    m_pScanFinish.reset();
}
