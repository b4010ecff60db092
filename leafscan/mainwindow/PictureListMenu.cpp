// The picture list's context menu and its commands on the current page: delete it (renumbering the
// following files on request), scan it again, insert scanned pages before or after it, show its details;
// and the one routine that deletes pages for the menu and for the batch delete.
#include "mainwindow/PictureListMenu.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/PageNaming.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "core/WorkFolders.h"
#include "dialogs/InfoDialog.h"
#include "dialogs/InsertSelDialog.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowUtils.h"
#include "scan/ScanState.h"
#include "ui/DialogBuilder.h"
#include "view/ImageControlEx.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDeleteWhere = "MainWindow::DeletePages";

// The files of a page record beside its page file, which go with the page: the capture, its line
// picture, the page before its colour mode and the import copy, each only inside the work folders.
void DeleteRecordFiles(const ImageItemInfo& page) {
    const std::pair<const std::string*, const std::string*> files[] = {
        {&page.csSrc, &g_WorkFolders.sources},
        {&page.csLines, &g_WorkFolders.lines},
        {&page.csBase, &g_WorkFolders.base},
        {&page.csBaseImport, &g_WorkFolders.base4imp}};
    for (const auto& [path, folder] : files) {
        if (path->empty() || !IsPathInsideFolder(*path, *folder))
            continue;
        std::error_code ec;
        if (!fs::remove(*path, ec) && ec)
            g_Log.WriteError("[%s--%d]DeleteFile For %s Failed---GLE = %d", kDeleteWhere, __LINE__,
                             path->c_str(), ec.value());
    }
}

} // namespace

// ---- the popup ----

CPictureListMenu::CPictureListMenu(ui::HWND owner, ui::Point screenPoint, bool insertOffered,
                                   std::function<void(const std::string&)> chosen)
    : m_ptAt(screenPoint), m_bInsertOffered(insertOffered), m_chosen(std::move(chosen)) {
    if (Create(owner, "", ui::WS_POPUP | ui::WS_VISIBLE, 0x08000088) == nullptr) {
        g_Log.WriteError("[%s--%d]Context menu not created", "CPictureListMenu::CPictureListMenu", __LINE__);
        return;
    }
    SetCloseOnDeactivate(true);
}

CPictureListMenu::~CPictureListMenu() {
    DestroyQuietly();
}

ui::LRESULT CPictureListMenu::OnCreate() {
    m_pm.Init(this);
    ui::CDialogBuilder builder;
    ui::CControlUI* root = builder.Create(kSkinFile, nullptr, &m_pm);
    if (root == nullptr) {
        g_Log.WriteError("[%s--%d]Failed to parse XML: %s (%s)", "CPictureListMenu::OnCreate", __LINE__,
                         kSkinFile, builder.GetError().c_str());
        return 0;
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    ui::Size size = m_pm.GetInitSize();
    if (!m_bInsertOffered)
        if (ui::CControlUI* insert = m_pm.FindControl("TreeNode_Insert")) {
            size.cy -= insert->GetFixedHeight();
            insert->SetVisible(false);
        }
    SetWindowPos(m_ptAt.x, m_ptAt.y, size.cx, size.cy);
    if (auto& hook = ShownHook())
        hook(*this);
    return 0;
}

std::function<void(CPictureListMenu&)>& CPictureListMenu::ShownHook() {
    static std::function<void(CPictureListMenu&)> hook;
    return hook;
}

void CPictureListMenu::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != ui::DUI_MSGTYPE_CLICK || msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    for (const char* command : kCommands)
        if (name == command) {
            m_strChoice = name;
            Close(ui::IDOK);
            return;
        }
}

ui::LRESULT CPictureListMenu::HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) {
    switch (uMsg) {
    case ui::WM_CREATE:
        return OnCreate();
    case ui::WM_KILLFOCUS:
        Close(ui::IDCANCEL);
        return 0;
    default:
        break;
    }
    ui::LRESULT r = 0;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, r))
        return r;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void CPictureListMenu::OnFinalMessage(ui::HWND) {
    // The command runs after the popup has gone: it may open windows of its own.
    if (!m_strChoice.empty() && m_chosen)
        m_chosen(m_strChoice);
    delete this;
}

// ---- the main window's side ----

std::function<void(int)>& StartPreviewHook() {
    static std::function<void(int)> hook;
    return hook;
}

void MainWindow::OnPictureListMenu(ui::TNotifyUI& msg) {
    if (g_bFileListReady == 0 || m_pListPic == nullptr || m_bBatchDeleting != 0)
        return;
    const int index = m_pListPic->IndexOfControl(msg.pSender);
    if (index < 0)
        return;
    // The menu acts on the page it was opened on.
    if (index != m_nCurIndex)
        SelectTreeNode(index, m_nCurIndex, m_pListPic);
    std::string path;
    if (index < static_cast<int>(m_vsPathList.size()))
        path = m_vsPathList[static_cast<size_t>(index)];
    const std::weak_ptr<char> alive = m_alive;
    new CPictureListMenu(GetHWND(), ClientToScreen(msg.ptMouse), CMyDuiListviewUI::CanInsertBefore(path),
                         [this, alive](const std::string& command) {
                             if (!alive.expired())
                                 RunLater(0, [this, command] { RunPictureListCommand(command); });
                         });
}

bool MainWindow::RunPictureListCommand(const std::string& name) {
    if (name == "TreeNode_Delete")
        OnDeleteCurrentPage();
    else if (name == "TreeNode_ReScanning")
        OnRescanCurrentPage();
    else if (name == "TreeNode_Insert")
        OnInsertAtCurrentPage();
    else if (name == "TreeNode_Append")
        OnAppendAfterCurrentPage();
    else if (name == "TreeNode_Details")
        OnCurrentPageDetails();
    else
        return false;
    return true;
}

std::vector<int> MainWindow::DeletePages(std::vector<int> indexes, bool renumber) {
    std::vector<ImageItemInfo> pages;
    {
        auto lock = m_pages.Hold();
        pages = m_pages.Records();
    }
    const int count = static_cast<int>(std::min(pages.size(), m_vsPathList.size()));
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    std::vector<int> deleted;
    for (int index : indexes) {
        if (index < 0 || index >= count)
            continue;
        const ImageItemInfo& page = pages[static_cast<size_t>(index)];
        // Into the trash, never deleted outright: a page the trash cannot take stays listed.
        if (!DeleteFileOrRecycle(page.csDst, true) && PagePathExists(page.csDst)) {
            g_Log.WriteError("[%s--%d]deletefile fail: %s, GLE = %d", kDeleteWhere, __LINE__,
                             page.csDst.c_str(), errno);
            continue;
        }
        DeleteRecordFiles(page);
        deleted.push_back(index);
    }
    if (deleted.empty())
        return deleted;
    // The renames that close the gaps, planned from the records as they were.
    RenamePlan plan;
    if (renumber) {
        std::vector<CRulesAndCount> groups = m_vecNameGroups;
        if (groups.empty())
            RebuildRuleGroups(groups, pages);
        plan = BuildRenamePlan(deleted, pages, groups);
    }
    for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) {
        RemovePageRecord(pages, *it);
        RemovePathAt(m_vsPathList, *it);
    }
    if (m_pImageCtrl != nullptr)
        m_pImageCtrl->m_bModified = false;
    // The files first: only when every one has its new name do the records, the list and the paths follow.
    if (!plan.empty() && RenameFilesViaTempNames(plan)) {
        for (const auto& [oldPath, newPath] : plan) {
            if (m_pListPic != nullptr)
                m_pListPic->UpdateItemPath(oldPath, newPath);
            for (ImageItemInfo& page : pages)
                if (page.csDst == oldPath) {
                    page.csDst = newPath;
                    break;
                }
            std::replace(m_vsPathList.begin(), m_vsPathList.end(), oldPath, newPath);
        }
    } else if (!plan.empty()) {
        g_Log.WriteError("[%s--%d]Renumbering failed: the files keep their names", kDeleteWhere, __LINE__);
    }
    {
        auto lock = m_pages.Hold();
        m_pages.Records() = pages;
    }
    RebuildRuleGroups(m_vecNameGroups, pages);
    return deleted;
}

void MainWindow::OnDeleteCurrentPage() {
    int index = -1;
    int images = 0;
    {
        auto lock = m_pages.Hold();
        index = m_pages.Selection();
        images = static_cast<int>(m_pages.Records().size());
    }
    // The page must be one of the list's.
    const int paths = static_cast<int>(m_vsPathList.size());
    if (index < 0 || index >= paths || index >= images) {
        g_Log.WriteError("[%s--%d]TreeNode_Delete Invalid Index---index = %d, PathList = %d, Images = %d",
                         "MainWindow::Notify", __LINE__, index, paths, images);
        return;
    }
    // A page an OCR task is reading cannot be deleted.
    const std::string path = m_vsPathList[static_cast<size_t>(index)];
    if (PagePathExists(path) && IsPathInOcrTask(path)) {
        ShowMsgDialog(GetHWND(), TranslateText("文件正在进行OCR识别，不可删除。"), "", kMsgIconInfo, 0, 0);
        return;
    }
    // The user confirms, and chooses whether the later pages are renumbered.
    int renumber = 0;
    if (ShowMsgDialogExCheck(GetHWND(), TranslateText("彻底删除此文件？"), "",
                             TranslateText("重命名后续文件"), renumber, kMsgIconQuestion, 1) != kMsgResultOk)
        return;
    // No correction or barcode tool stays open.
    m_manual.ExitAuxProcess();
    if (m_pBarcodeBtn != nullptr)
        m_pBarcodeBtn->Selected(false, false);
    // The page goes to the trash with its work files and record, the later pages renumbered when asked.
    if (DeletePages({index}, renumber != 0).empty())
        return;
    PostMessage(WM_MAIN_REFRESH_AFTER_DELETE, static_cast<ui::WPARAM>(index), 0);
}

void MainWindow::OnRescanCurrentPage() {
    const std::string path = CurrentPagePath();
    // A page whose file is missing or unreadable is not scanned again.
    if (CheckFileValidityWithWndMsg(path, "TreeNode_ReScanning") != 0)
        return;
    // The new capture keeps the page's name prefix.
    if (m_pImageCtrl != nullptr)
        ArmRelayoutTimer(true);
    g_csNamePrefix = GetNamePrefix(path);
    StartPreview(1);
    // Nothing in the program writes the storage folder's "info" file, so nothing is deleted.
    AfterScanCommand();
}

void MainWindow::OnInsertAtCurrentPage() {
    // New pages are numbered on from the current page.
    UpdateNamingState(CurrentPagePath());
    // Scanners that can also take local files ask where the pages come from.
    if (g_nSeries == 6 || g_nCurrentModel == 48) {
        InsertSelDialog dialog("InsertSelDialog.xml");
        if (dialog.Create(GetHWND(), "", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
            return;
        dialog.CenterWindow();
        const unsigned result = dialog.ShowModal();
        if (result != 1)
            return;
        if (dialog.GetInsertSource() == 1) {
            PostMessage(WM_MAIN_INSERT_LOCAL_IMAGE, 0, 0);
            return;
        }
    }
    if (m_pImageCtrl != nullptr)
        ArmRelayoutTimer(true);
    StartPreview(2);
    RefreshViewLayout(0);
    AfterScanCommand();
}

void MainWindow::OnAppendAfterCurrentPage() {
    int index = -1;
    {
        auto lock = m_pages.Hold();
        index = m_pages.Selection();
        if (index < 0)
            return;
        // The scanning window inserts at the shared index: one past the page is after it, and one past
        // the last page is the end of the list.
        m_pages.SetSelection(index + 1);
    }
    StartPreview(2);
    {
        auto lock = m_pages.Hold();
        m_pages.SetSelection(index);
    }
    RefreshViewLayout(0);
}

void MainWindow::OnCurrentPageDetails() {
    int index = -1;
    {
        auto lock = m_pages.Hold();
        index = m_pages.Selection();
    }
    const std::string path = CurrentPagePath();
    if (CheckFileValidityWithWndMsg(path, "TreeNode_Details") != 0 || index < 0)
        return;
    CInfoDialog dialog("InformationDialog.xml", GetHWND());
    dialog.picturePath = path;
    if (dialog.Create(GetHWND(), TranslateText("图片详细信息"), ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        return;
    dialog.CenterWindow();
    dialog.ShowModal();
}

std::string MainWindow::CurrentPagePath() const {
    auto lock = m_pages.Hold();
    const int index = m_pages.Selection();
    if (index >= 0 && index < static_cast<int>(m_vsPathList.size()))
        return m_vsPathList[static_cast<size_t>(index)];
    return {};
}

void MainWindow::AfterScanCommand() {
    if (m_pListPic == nullptr)
        return;
    {
        auto lock = m_pages.Hold();
        m_pListPic->SetCurrentIndex(m_pages.Selection());
    }
    m_pListPic->LoadVisibleThumbs(false);
}
