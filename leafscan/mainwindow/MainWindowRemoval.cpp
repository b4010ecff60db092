// Removing pages: the one way a page file leaves (the trash, or a plain delete when asked), the
// removal of a page record from the naming groups and the page list, the removal of a path-list
// entry, the deletion of one page for the batch windows, and the page-mode conversion's redisplay.
#include "batch/BatchDeleteWindow.h"
#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/PageNaming.h"
#include "core/Translation.h"
#include "core/WorkFolders.h"
#include "lists/DlgAuxProcess.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowUtils.h"
#include "platform/sys/Trash.h"
#include "view/ImageControlEx.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file of the work folders goes for good; anything else is not the program's to delete.
void DeleteWorkFile(const std::string& path, const std::string& folder, const char* where) {
    if (path.empty() || !IsPathInsideFolder(path, folder))
        return;
    // ENOENT is passed over because a file that is already gone is the wanted result; other
    // failures are logged, and the removal still goes on.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        g_Log.WriteError("[%s--%d]DeleteFile For %s Failed---GLE = %d", where, __LINE__, path.c_str(), errno);
}

} // namespace

// True only when this call itself moved or removed the file. With a plain delete a missing file
// gives false, unlike in DeleteWorkFile, so a caller that only cares whether the file is gone has
// to check that too.
bool MainWindow::DeleteFileOrRecycle(const std::string& path, bool toTrash) {
    if (path.empty())
        return false;
    if (toTrash)
        return leafscan::sys::MoveToTrash(path);
    return ::unlink(path.c_str()) == 0;
}

bool MainWindow::RemovePageRecord(std::vector<ImageItemInfo>& pages, int index) {
    if (index < 0 || index >= static_cast<int>(pages.size())) {
        g_Log.WriteError("[%s--%d]RemovePageRecord Invalid Index---index = %d, Images = %d",
                         "MainWindow::RemovePageRecord", __LINE__, index, static_cast<int>(pages.size()));
        return false;
    }
    const std::string& path = pages[static_cast<size_t>(index)].csDst;
    const RenameRule rule = RuleFromFileName(path);
    for (CRulesAndCount& group : m_vecNameGroups) {
        const bool searched =
            (group.bNumbering == 0 && rule.bNumbering == 0) ||
            (group.bNumbering != 0 && rule.bNumbering != 0 && group.strPrefix == rule.szPrefix);
        if (!searched)
            continue;
        auto it = std::find_if(group.files.begin(), group.files.end(),
                               [&](const ImageItemInfo& entry) { return entry.csDst == path; });
        if (it != group.files.end()) {
            group.files.erase(it);
            break;
        }
    }
    pages.erase(pages.begin() + index);
    return true;
}

bool MainWindow::RemovePathAt(std::vector<std::string>& paths, int index) {
    if (index < 0 || index >= static_cast<int>(paths.size()))
        return false;
    paths.erase(paths.begin() + index);
    return true;
}

void MainWindow::RenameListedPaths(const RenamePlan& plan) {
    for (int i : batch::RenamePaths(m_vsPathList, plan))
        if (m_pListPic != nullptr)
            m_pListPic->SetItemPathAt(i, m_vsPathList[static_cast<std::size_t>(i)]);
}

void MainWindow::RenameNamingEntries(const RenamePlan& plan) {
    for (CRulesAndCount& group : m_vecNameGroups)
        for (ImageItemInfo& entry : group.files)
            if (const auto it = plan.find(entry.csDst); it != plan.end())
                entry.csDst = it->second;
}

void MainWindow::_DelFileAndUpdate(int index, bool recycle) {
    static const char* kWhere = "MainWindow::_DelFileAndUpdate";
    // The page's record, and a check that the index is one of the list's.
    ImageItemInfo page;
    int images = 0;
    {
        auto lock = m_pages.Hold();
        images = static_cast<int>(m_pages.Records().size());
        if (index >= 0 && index < images)
            page = m_pages.Records()[static_cast<size_t>(index)];
    }
    const int paths = static_cast<int>(m_vsPathList.size());
    if (index < 0 || index >= paths || index >= images) {
        g_Log.WriteError("[%s--%d]_DelFileAndUpdate Invalid Index---index = %d, PathList = %d, Images = %d",
                         kWhere, __LINE__, index, paths, images);
        return;
    }
    // The page file goes (to the trash when asked); a file already gone counts as removed.
    const std::string listed = m_vsPathList[static_cast<size_t>(index)];
    const bool gone = DeleteFileOrRecycle(listed, recycle) || !PagePathExists(listed);
    if (!gone) {
        g_Log.WriteError("[%s--%d]deletefile fail: %s, GLE = %d", kWhere, __LINE__, listed.c_str(), errno);
        return;
    }
    // The two pages of a spread share their capture and its line picture.
    int partner = 0;
    if (!m_pages.PairedPageIndex(index, partner)) {
        DeleteWorkFile(page.csSrc, g_WorkFolders.sources, kWhere);
        DeleteWorkFile(page.csLines, g_WorkFolders.lines, kWhere);
    }
    DeleteWorkFile(page.csBase, g_WorkFolders.base, kWhere);
    DeleteWorkFile(page.csBaseImport, g_WorkFolders.base4imp, kWhere);
    {
        auto lock = m_pages.Hold();
        RemovePageRecord(m_pages.Records(), index);
    }
    RemovePathAt(m_vsPathList, index);
    if (m_pImageCtrl != nullptr)
        m_pImageCtrl->m_bModified = false;
    SendMessage(WM_MAIN_REFRESH_AFTER_DELETE, static_cast<ui::WPARAM>(index), 0);
}

void MainWindow::ConvertPageMode() {
    // The short modal wait while the view switches.
    {
        CDlgChangeOneModal wait("DlgChangeOneModal.xml", nullptr);
        if (wait.Create(GetHWND(), TranslateText("单页转换成册或单张"),
                        ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) != nullptr) {
            wait.CenterWindow();
            wait.ShowModal();
        }
    }
    // The current page is selected again.
    int current = -1;
    {
        auto lock = m_pages.Hold();
        current = m_pages.Selection();
    }
    SelectTreeNode(current, current, m_pListPic);
    // The adjustments start afresh and the page is shown again.
    ResetAdjustValues(true, true, true);
    if (m_pImageCtrl != nullptr)
        m_pImageCtrl->ReloadImage();
    RefreshViewLayout(0);
    // The page's thumbnail follows.
    if (current >= 0 && m_pListPic != nullptr)
        m_pListPic->RefreshItemThumb(current, true);
}
