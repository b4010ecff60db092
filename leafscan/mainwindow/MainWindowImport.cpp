// The main window's import of local pictures in front of the selected page: the picker, the wait
// window with its cancel button, the worker that checks and copies, and on this thread the names and
// the commit. A cancel or a failure leaves the page folder, the names and the list as they were.
#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/KeyboardHookPause.h"
#include "core/PageNaming.h"
#include "core/PathParts.h"
#include "core/PictureFile.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "core/WorkFolders.h"
#include "device/PreviewCameraControl.h"
#include "dialogs/MsgDialog.h"
#include "lists/DlgAuxProcess.h"
#include "lists/FilePickers.h"
#include "lists/WaitWindows.h"
#include "mainwindow/LocalImageImport.h"
#include "mainwindow/MainWindow.h"
#include "scan/ScanState.h"
#include "ui/Container.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kImportWhere = "MainWindow::InsertLocalImage";

bool IsShortcut(const std::string& path) {
    // Without this check, size() - 3 would wrap around for a shorter path and substr would throw.
    if (path.size() < 3)
        return false;
    std::string tail = path.substr(path.size() - 3);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // the bytes of non-ASCII names can be. "A.LNK" gives "lnk" here and is dropped.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == "lnk";
}

// Returns bare names, subfolders included. A folder that cannot be opened gives an empty list
// instead of an exception.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// Empty by default. When set, it stands in for the real renaming in OnLocalImportDone, and its
// false result takes the same path as a failed rename.
std::function<bool(const RenamePlan&)>& LocalImportRenameHook() {
    static std::function<bool(const RenamePlan&)> hook;
    return hook;
}

// The job pointer doubles as the running flag: InsertLocalImage sets it last, and
// OnLocalImportDone takes it away first.
bool MainWindow::IsLocalImportRunning() const {
    return m_pLocalImport != nullptr;
}

// Only asks the worker to stop. The job stays until the worker has ended and its message has
// arrived, so an import still counts as running for a while after this call.
void MainWindow::CancelLocalImport() {
    if (m_pLocalImport) {
        g_Log.WriteInfo("[%s--%d]Import cancelled by the user", kImportWhere, __LINE__);
        m_pLocalImport->worker.request_stop();
    }
}

void MainWindow::InsertLocalImage() {
    if (m_pLocalImport) {
        g_Log.WriteInfo("[%s--%d]An import is running already", kImportWhere, __LINE__);
        return;
    }
    // The pictures, without shortcut files.
    std::vector<std::string> files;
    bool chosen = false;
    {
        const KeyboardHookPause pause(GetHWND());
        chosen = OpenImageFileFromFolder(files, true, GetHWND());
    }
    if (!chosen)
        return;
    files.erase(std::remove_if(files.begin(), files.end(), IsShortcut), files.end());
    if (files.empty()) {
        g_Log.WriteInfo("[%s--%d]Nothing left to import", kImportWhere, __LINE__);
        return;
    }
    auto job = std::make_unique<LocalImportJob>();
    {
        auto lock = m_pages.Hold();
        const int count = static_cast<int>(m_pages.Records().size());
        job->selected = m_pages.Selection() >= 0 && m_pages.Selection() < count ? m_pages.Selection() : -1;
        if (job->selected >= 0)
            job->pageFolder =
                GetFolderOfPath(m_pages.Records()[static_cast<size_t>(job->selected)].csDst, false);
    }
    if (job->pageFolder.empty())
        job->pageFolder = g_strScanPath;
    while (job->pageFolder.size() > 1 && job->pageFolder.back() == '/')
        job->pageFolder.pop_back();
    if (job->pageFolder.empty()) {
        g_Log.WriteError("[%s--%d]No page folder to import into", kImportWhere, __LINE__);
        return;
    }
    // The wait window shows the progress and, for the import, a cancel button.
    if (!m_pWaitWindow) {
        m_pWaitWindow =
            CreatePlainWaitWindow(GetHWND(), m_pImgPanel != nullptr ? m_pImgPanel->GetPos() : ui::Rect{});
        m_bWaitWindowModal = 0;
    }
    ui::HWND wait = nullptr;
    if (m_pWaitWindow) {
        if (auto* dialog = dynamic_cast<CDlgAuxProcessPreview*>(m_pWaitWindow.get()))
            dialog->SetCancelHandler([this] { CancelLocalImport(); });
        m_pWaitWindow->FullScreen(true);
        m_pWaitWindow->ShowWindow(true, false);
        wait = m_pWaitWindow->GetHWND();
        ui::SendMessage(wait, WM_AUX_IMPORT_PROGRESS, 0, 0);
    }
    // The worker checks and copies; its end comes back as WM_MISSION_DONE.
    std::vector<std::string> sources = std::move(files);
    const std::string backupRoot = g_WorkFolders.base4imp;
    const ui::HWND self = GetHWND();
    LocalImportJob* running = job.get();
    job->worker =
        std::jthread([running, sources = std::move(sources), backupRoot, self, wait](std::stop_token stop) {
            running->result =
                RunLocalImport(sources, running->pageFolder, backupRoot, stop, [wait](int done, int total) {
                    if (wait != nullptr)
                        ui::PostMessage(wait, WM_AUX_IMPORT_PROGRESS, static_cast<ui::WPARAM>(total),
                                        static_cast<ui::LPARAM>(done));
                });
            ui::PostMessage(self, WM_MISSION_DONE, kLocalImportDone, 0);
        });
    m_pLocalImport = std::move(job);
}

// The cancel handler goes and the window disappears at once, but the object is freed later through
// RunLater, so code of that window still on the call stack can finish first.
void MainWindow::CloseImportWaitWindow() {
    if (m_pWaitWindow) {
        if (auto* dialog = dynamic_cast<CDlgAuxProcessPreview*>(m_pWaitWindow.get()))
            dialog->SetCancelHandler(nullptr);
        m_pWaitWindow->ShowWindow(false, false);
    }
    RunLater(0, [this] { m_pWaitWindow.reset(); });
}

void MainWindow::OnLocalImportDone() {
    if (!m_pLocalImport)
        return;
    std::unique_ptr<LocalImportJob> job = std::move(m_pLocalImport);
    job->worker.join();
    LocalImportResult& result = job->result;
    // A file refused for a reason of its own says so beside its name ("bomb.jpg (Picture too large)").
    std::vector<std::string> skipped;
    for (const auto& [file, reason] : result.skipped) {
        std::string line = fs::path(file).filename().string();
        if (const PictureError error = PictureErrorOfText(reason); error != PictureError::NotPicture)
            line += " (" + TranslateText(PictureErrorKey(error)) + ")";
        skipped.push_back(line);
    }
    const auto abandon = [&] {
        RemoveImportCopies(result);
        CloseImportWaitWindow();
    };
    // A cancel that came after the last file still cancels.
    if (result.cancelled || result.failed || job->worker.get_stop_token().stop_requested()) {
        abandon();
        if (result.failed)
            ShowMsgDialog(GetHWND(), TranslateText("导入失败，文件夹未作更改。"), "", kMsgIconInfo, 0, 0);
        return;
    }
    if (result.pictures.empty()) {
        abandon();
        ShowSkippedNotice(skipped);
        return;
    }
    // The names: the new pages take the selected page's number, its group moves up behind them.
    std::vector<ImageItemInfo> pages;
    {
        auto lock = m_pages.Hold();
        pages = m_pages.Records();
    }
    std::vector<ImageItemInfo> added;
    for (const ImportedPicture& picture : result.pictures)
        added.push_back(picture.record);
    const InsertNamePlan plan = PlanInsertNames(pages, job->selected, added, job->pageFolder,
                                                ReadScanRenameRule(), FolderEntries(job->pageFolder));
    const auto& hook = LocalImportRenameHook();
    const bool renamed = hook ? hook(plan.renames) : RenameFilesViaTempNames(plan.renames);
    if (!renamed) {
        g_Log.WriteError("[%s--%d]Renaming for the import failed: nothing changed", kImportWhere, __LINE__);
        abandon();
        ShowMsgDialog(GetHWND(), TranslateText("导入失败，文件夹未作更改。"), "", kMsgIconInfo, 0, 0);
        return;
    }
    // Commit, then the list reloads with the wait window.
    {
        auto lock = m_pages.Hold();
        m_pages.Records() = plan.pages;
        g_nNameUsing = static_cast<int>(plan.pages.size());
    }
    RebuildRuleGroups(m_vecNameGroups, plan.pages);
    g_SMStyle = 2;
    if (m_pWaitWindow)
        if (auto* dialog = dynamic_cast<CDlgAuxProcessPreview*>(m_pWaitWindow.get()))
            dialog->SetCancelHandler(nullptr);
    g_Log.WriteInfo("[%s--%d]Imported %d pictures before page %d, skipped %d", kImportWhere, __LINE__,
                    static_cast<int>(added.size()), job->selected, static_cast<int>(skipped.size()));
    SendMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
    ShowSkippedNotice(skipped);
}

// Puts all names into one message, one to a line. An empty list shows nothing, so callers need not
// check.
void MainWindow::ShowSkippedNotice(const std::vector<std::string>& names) {
    if (names.empty())
        return;
    std::string text = TranslateText("以下文件不是有效的JPEG图片，已跳过：");
    for (const std::string& name : names)
        text += "\n" + name;
    ShowMsgDialog(GetHWND(), text, "", kMsgIconInfo, 0, 0);
}
