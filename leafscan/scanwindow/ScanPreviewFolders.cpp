// The storage folder of the scanning window: the dated run folder of each scan run, the folder
// picker, the favourite folders in their popup, what a change of folder resets, and the clean-up of
// an unused run folder when the window closes.
#include "scanwindow/ScanPreviewWindow.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/KeyboardHookPause.h"
#include "core/PageNaming.h"
#include "core/Startup.h"
#include "core/StorageFolder.h"
#include "core/Translation.h"
#include "core/WorkFolders.h"
#include "lists/MyDuiPreviewListUI.h"
#include "pagefile/FileHelpers.h"
#include "scan/ScanState.h"
#include "ui/Button.h"
#include "ui/Container.h"
#include "ui/List.h"
#include "ui/VerticalLayout.h"

#include <common/CustomMessages.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Decides where scanned pages are stored and what starts over when that place changes.
// PrepareRunFolder makes a dated folder per run, PickStorageFolder lets the user replace it
// through ChangeStorageFolder, and SwitchScanFolder then resets records, counters and naming in a
// fixed order. Captures whose pages could not be written are held by KeepCaptureFiles and queued
// again by SaveUnsavedCaptures once a new folder is set. The favourites live in the ini file and
// are read, checked and drawn afresh each time their popup opens.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

// Works on the text alone and does not look at the disk, so links stay unresolved and the folder
// need not exist. "/scans/./a//" becomes "/scans/a"; blank text gives an empty string.
std::string NormalizeFolderPath(const std::string& path) {
    std::string text = Trim(path);
    if (text.empty())
        return {};
    std::string normal = fs::path(text).lexically_normal().string();
    // The size test keeps the root "/" from being stripped to nothing.
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// An empty path matches nothing, not even another empty one, so an unset folder is not taken for a
// match.
bool IsSameFolder(const std::string& a, const std::string& b) {
    const std::string na = NormalizeFolderPath(a), nb = NormalizeFolderPath(b);
    if (na.empty() || nb.empty())
        return false;
    if (na == nb)
        return true;
    // Different texts can still name one folder, for instance through a link. That is asked of the
    // file system only when both folders exist.
    std::error_code ec;
    return fs::is_directory(na, ec) && fs::is_directory(nb, ec) && fs::equivalent(na, nb, ec);
}

// Builds the name from local time to the second, so two calls within one second return the same
// folder. The path comes back even if creating it failed. The base must not be empty, or the
// folder would land directly under the root.
std::string ScanPreviewWindow::MakeRunFolder(const std::string& base) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets. The zero-padded fields
    // make the names sort by time.
    std::snprintf(name, sizeof name, "%04d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string folder = NormalizeFolderPath(base) + "/" + name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

// Creating "cache" creates the folder above it as well. With SaveOriginalImg off, nothing is
// created here.
void ScanPreviewWindow::EnsureScanFolder(const std::string& folder) {
    if (!g_StartupSettings.SaveOriginalImg || folder.empty())
        return;
    std::error_code ec;
    fs::create_directories(fs::path(folder) / "cache", ec);
}

// Makes a run folder only while the scan path is still the plain storage folder and the user has
// not chosen one. Afterwards the scan path is the run folder, so a second call does not create
// another.
void ScanPreviewWindow::PrepareRunFolder() {
    if (!g_bFolderChosen && !g_strStoragePath.empty() && IsSameFolder(g_strScanPath, g_strStoragePath)) {
        m_strRunFolder = MakeRunFolder(g_strStoragePath);
        g_strScanPath = m_strRunFolder;
        EnsureScanFolder(g_strScanPath);
    } else {
        EnsureScanFolder(g_strScanPath);
    }
}

// Shows the current folder and, while captures wait in m_vecUnsaved, their number with the reason
// for the latest failure. Each control is optional in the layout and is tested before use.
void ScanPreviewWindow::ShowStorageFolder() {
    const std::string folder = g_strScanPath;
    if (ui::CControlUI* path = m_pm.FindControl("storage_path")) {
        path->SetText(folder.empty() ? TranslateText("（没有存储位置）") : folder);
        path->SetToolTip(folder);
    }
    if (ui::CControlUI* button = m_pm.FindControl("setpath_btn"))
        button->SetToolTip(folder);
    ui::CControlUI* problem = m_pm.FindControl("storage_error");
    if (problem == nullptr)
        return;
    if (m_vecUnsaved.empty()) {
        problem->SetVisible(false);
        return;
    }
    const PageWriteFailure& last = m_vecUnsaved.back();
    problem->SetText(TranslateText("未保存的拍摄：") + " " + std::to_string(m_vecUnsaved.size()) + " - " +
                     StorageErrorText(last.error) + ". " +
                     TranslateText("请选择其他存储位置，拍摄的图片将保存到那里。"));
    problem->SetToolTip(last.folder);
    problem->SetVisible(true);
}

// Moves the raw files of a failed capture out of reach of ClearWorkFolders and writes the new
// paths into its record, so it can be queued again later.
void ScanPreviewWindow::KeepCaptureFiles(PageWriteFailure& capture) {
    for (char* file : {capture.picture.szSrcPath, capture.picture.szLinesPath}) {
        // Copied to a string first, because the record's own buffer is overwritten at the end of
        // the loop.
        const std::string from = file;
        std::string to;
        // Several pages can come from one still and share its files. The first failure moves the
        // file, and the others look up the new path here instead of trying to move a file that has
        // gone.
        if (const auto known = m_keptFiles.find(from); known != m_keptFiles.end()) {
            to = known->second; // another page of the same capture moved it already
        } else {
            // A sub-folder of the work folder: clearing the work folders takes only their own files.
            const fs::path kept = fs::path(from).parent_path() / "kept";
            std::error_code ec;
            fs::create_directories(kept, ec);
            to = (kept / fs::path(from).filename()).string();
            fs::rename(from, to, ec);
            if (ec) {
                g_Log.WriteError("[%s--%d]The capture %s stays where it is: %s",
                                 "ScanPreviewWindow::KeepCaptureFiles", __LINE__, from.c_str(),
                                 ec.message().c_str());
                // If the move fails, the record keeps the old path, and the map notes that too, so
                // further pages of the capture do not try again.
                to = from;
            }
            m_keptFiles[from] = to;
        }
        // file is just a pointer, so the size has to come from the member. The same size serves
        // both buffers, so szLinesPath must be no smaller than szSrcPath.
        std::snprintf(file, sizeof capture.picture.szSrcPath, "%s", to.c_str());
    }
}

// Sends each kept capture through QueueCapture again, where it gets a new index, position and
// placeholder in the current folder. It must run after the switch, which resets those counters.
void ScanPreviewWindow::SaveUnsavedCaptures() {
    std::vector<PageWriteFailure> kept;
    // The list is emptied before queuing, so a capture that fails again lands in the fresh list
    // and does not disturb the loop.
    kept.swap(m_vecUnsaved);
    // A new folder tells its own failure again.
    m_bStorageNoticeShown = false;
    for (PageWriteFailure& capture : kept) {
        g_Log.WriteInfo("[%s--%d]A kept capture goes to %s: %s", "ScanPreviewWindow::SaveUnsavedCaptures",
                        __LINE__, g_strScanPath.c_str(), capture.picture.szSrcPath);
        std::string stamp;
        // Reverses the widening done in Msg_9528, stopping at 31 characters or at the first zero.
        for (int i = 0; i < 31 && capture.picture.szStampName[i] != L'\0'; ++i)
            stamp.push_back(static_cast<char>(capture.picture.szStampName[i]));
        QueueCapture(capture.picture, stamp);
    }
    ShowStorageFolder();
}

// Removes the run folder when it holds no pictures. An empty "cache" has to go first, since a
// folder with anything left in it cannot be removed.
void ScanPreviewWindow::CleanUpRunFolder() {
    if (m_strRunFolder.empty())
        return;
    std::error_code ec;
    const fs::path cache = fs::path(m_strRunFolder) / "cache";
    if (fs::is_directory(cache, ec) && fs::is_empty(cache, ec))
        fs::remove(cache, ec);
    if (fs::is_directory(m_strRunFolder, ec) && !FolderHasJpgFiles(m_strRunFolder)) {
        // Succeeds only for an empty folder: nothing the user put there is removed.
        fs::remove(m_strRunFolder, ec);
        // Puts the scan path back to the storage folder, so that PrepareRunFolder can see the two
        // as equal and make a new run folder next time. The text comparison in IsSameFolder still
        // works after the folder is gone.
        if (!g_strStoragePath.empty() && IsSameFolder(g_strScanPath, m_strRunFolder))
            g_strScanPath = NormalizeFolderPath(g_strStoragePath);
    }
}

// Asks for folders until one is accepted or the user gives up. Result 6 of ChangeStorageFolder
// means pick again, and the picker then opens at the folder just refused.
void ScanPreviewWindow::PickStorageFolder() {
    std::string start = m_strRunFolder;
    for (;;) {
        std::string folder;
        {
            // The pause lasts for this block only, so the keyboard hook is back before
            // ChangeStorageFolder asks its own questions.
            const KeyboardHookPause pause(m_pHost != nullptr ? m_pHost->HostWindow() : nullptr);
            folder = ResolvedScanPreviewDialogs().pickFolder(GetHWND(), start);
        }
        if (folder.empty())
            return;
        if (ChangeStorageFolder(folder, true) != 6)
            return;
        start = folder;
    }
}

// Returns 1 when the folder is in use, 2 when the user declined, and 6 when another folder should
// be picked. Nothing is cleared until the questions are answered. With ask false, the question
// about losing listed pages is skipped, but a folder that already holds pictures is still
// confirmed.
int ScanPreviewWindow::ChangeStorageFolder(const std::string& folderText, bool ask) {
    const std::string folder = NormalizeFolderPath(folderText);
    const ScanPreviewDialogs dialogs = ResolvedScanPreviewDialogs();
    // An empty run folder is simply replaced; otherwise pages in the list go only when the user agrees.
    if (!FolderHasJpgFiles(m_strRunFolder) && !g_bFolderChosen) {
        m_bChosenWasEmpty = 1;
    } else if (ask) {
        bool pages = !m_vecPages.empty();
        {
            // The hold ends with this block, so the records are not locked while the question is
            // on screen.
            auto lock = m_pages.Hold();
            pages = pages || !m_pages.Records().empty();
        }
        if (pages && dialogs.message(GetHWND(), "缓存数据将被清空，确定导入新文件夹？", 1, 1, false) != 1)
            return 2;
    }
    // A folder that holds pictures already is used only when the user confirms it.
    if (FolderHasJpgFiles(folder)) {
        const unsigned answer =
            dialogs.message(GetHWND(), "当前存储位置已存在图片文件！确定仍然使用？", 1, 1, true);
        if (answer == 2 || answer == 6)
            return static_cast<int>(answer);
        // Clearing leaves the "kept" sub-folders alone, so captures waiting in m_vecUnsaved
        // survive the change and can be queued again at the end.
        ClearWorkFolders();
        m_strChosenStorage = folder;
        SwitchScanFolder(folder);
        g_nFolderPictureState = 1;
    } else {
        ClearWorkFolders();
        m_strChosenStorage = folder;
        SwitchScanFolder(folder);
        if (m_pHost != nullptr)
            m_pHost->ShowListTip(true);
        g_nFolderPictureState = 0;
    }
    // The folder is the run's and is stored for the next start.
    m_strRunFolder = folder;
    EnsureScanFolder(g_strScanPath);
    g_ConfigIni.WriteString("InitStoredInformation", "StoredInfo_SavePath_ScanPath", folder);
    // The captures that found no folder before are saved here.
    SaveUnsavedCaptures();
    return 1;
}

// Resets everything tied to the old folder, lets the main window load the new one, and then works
// out the next page number. The order matters: naming rules and the last page can be read only
// after the reload.
void ScanPreviewWindow::SwitchScanFolder(const std::string& folder) {
    // The page records, the capture history and the counters start from nothing.
    m_pages.Clear();
    m_vecPages.clear();
    m_vecCaptureHistory.clear();
    m_vecPageColorModes.clear();
    m_vecPageStyles.clear();
    g_nNameUsing = 0;
    if (m_pPreview != nullptr)
        m_pPreview->SetFileIndex(0, false);
    m_nNextRow = 1;
    // The counters restart together with the cleared history, so the indexes and list positions
    // that QueueCapture hands out begin at 0 again.
    g_count = 1;
    g_nProcessedCount = 0;
    g_nCaptureCount = 0;
    UpdateCountLabels();
    if (m_pPicList != nullptr)
        m_pPicList->RemoveAll();
    // The main window starts its naming afresh and reloads its list from the folder.
    if (m_pHost != nullptr) {
        // The groups are reset before the reload and copied after it, so the copy taken below does
        // not carry groups of the previous folder.
        m_pHost->ResetNameGroups();
        m_pHost->ReloadFileList(folder);
    }
    // The folder is the scan path from now on, and is stored.
    g_strScanPath = folder;
    g_bFolderChosen = 1;
    m_bStorageSwitched = 1;
    g_ConfigIni.WriteString("InitStoredInformation", "StoredInfo_SavePath_ScanPath", folder);
    // The naming rules are the main window's, or the defaults.
    m_vecNameGroups = m_pHost != nullptr ? m_pHost->NameGroups() : std::vector<CRulesAndCount>{};
    // ComputeInsertPosition searches these groups, so an empty set is filled with the default
    // rules.
    if (m_vecNameGroups.empty())
        InitDefaultNameRules(m_vecNameGroups);
    // The next page number comes from the stored rule, or after the last page already listed.
    std::int64_t start = 1;
    const RenameRule rule = ReadScanRenameRule(&start);
    // A missing or non-positive stored start becomes 1, the lowest page number.
    g_nNameUsing = start < 1 ? 1 : start;
    if (m_pPreviewList != nullptr)
        m_pPreviewList->RemoveAll();
    {
        auto lock = m_pages.Hold();
        // The records were cleared at the top, so anything found here has been loaded since, from
        // the new folder.
        if (!m_pages.Records().empty()) {
            const ImageItemInfo& last = m_pages.Records().back();
            const int number = std::max(GetRuleFileNumber(last.csDst), 0);
            CPicProcessThread::SetCurrentProcessFile(last, number, false);
            // The stored start is raised when a listed page has reached it. With start 5 and last
            // page 12 the next number is 13; with last page 3 it stays 5.
            if (number >= g_nNameUsing)
                g_nNameUsing = number + 1;
        }
    }
    // The preview and the name shown follow the rule.
    SetScanPathInfo(rule);
    if (m_pPreview != nullptr) {
        m_pPreview->SetNameRule(rule);
        // The preview is given the number before the next one: if the next page is 13, the index
        // is 12.
        m_pPreview->SetFileIndex(g_nNameUsing.load() - 1, false);
    }
    g_csNamePrefix = rule.szPrefix;
    g_nNameDigits = rule.nDigits;
    if (m_pPreviewList != nullptr)
        m_nPreviewNext = g_nNameUsing.load() + 1;
    ShowStorageFolder();
}

// ---- favourites ----

void ScanPreviewWindow::LoadFavoritePaths() {
    m_vecFavorites.clear();
    m_strSelectedFavorite = Trim(g_ConfigIni.ReadString("FavoriteScanPaths", "SelectedPath", ""));
    // The stored count is capped at kMaxFavorites, and a negative one simply yields no entries.
    // Blank entries are skipped, so the list can be shorter than the count.
    const int count = std::min(g_ConfigIni.ReadInt("FavoriteScanPaths", "Count", 0), kMaxFavorites);
    for (int i = 0; i < count; ++i) {
        const std::string path =
            Trim(g_ConfigIni.ReadString("FavoriteScanPaths", "Path" + std::to_string(i), ""));
        if (!path.empty())
            m_vecFavorites.push_back(path);
    }
}

// Writes the list and its count. The selected favourite is stored separately by
// SetSelectedFavorite.
void ScanPreviewWindow::SaveFavoritePaths() {
    const int n = std::min(static_cast<int>(m_vecFavorites.size()), kMaxFavorites);
    // The old count must be read before it is overwritten, as it tells which keys are left over.
    // Going from 5 entries to 3 deletes Path3 and Path4.
    const int stored = std::min(g_ConfigIni.ReadInt("FavoriteScanPaths", "Count", 0), kMaxFavorites);
    g_ConfigIni.WriteInt("FavoriteScanPaths", "Count", n);
    for (int i = 0; i < n; ++i)
        g_ConfigIni.WriteString("FavoriteScanPaths", "Path" + std::to_string(i),
                                m_vecFavorites[static_cast<std::size_t>(i)]);
    for (int i = n; i < stored; ++i)
        g_ConfigIni.DeleteKey("FavoriteScanPaths", "Path" + std::to_string(i));
}

// Drops favourites whose folder is not there at the moment and returns true if the list changed.
// Clearing the selected favourite does not count towards the result.
bool ScanPreviewWindow::ValidateFavoritePaths() {
    std::vector<std::string> kept;
    std::error_code ec;
    for (const std::string& path : m_vecFavorites) {
        const std::string normal = NormalizeFolderPath(path);
        // The check uses the normalised path, but the entry is kept as the user stored it.
        if (!normal.empty() && fs::is_directory(normal, ec))
            kept.push_back(path);
    }
    if (!m_strSelectedFavorite.empty() && !fs::is_directory(NormalizeFolderPath(m_strSelectedFavorite), ec)) {
        m_strSelectedFavorite.clear();
        g_ConfigIni.DeleteKey("FavoriteScanPaths", "SelectedPath");
    }
    // Entries are only ever dropped, so equal sizes mean an unchanged list and the ini file is not
    // rewritten.
    if (kept.size() == m_vecFavorites.size())
        return false;
    m_vecFavorites = std::move(kept);
    SaveFavoritePaths();
    return true;
}

// Returns 1 when the folder was added and 0 when it was empty, already listed or over the limit.
// The addition is in memory only: SaveFavoritePaths has to follow, or the next LoadFavoritePaths
// drops it.
int ScanPreviewWindow::AddFavoritePath(const std::string& folderText) {
    const std::string folder = Trim(folderText);
    if (folder.empty())
        return 0;
    const ScanPreviewDialogs dialogs = ResolvedScanPreviewDialogs();
    for (const std::string& stored : m_vecFavorites)
        if (IsSameFolder(stored, folder)) {
            dialogs.message(GetHWND(), "该常用路径已存在。", 0, 0, false);
            return 0;
        }
    if (static_cast<int>(m_vecFavorites.size()) >= kMaxFavorites) {
        dialogs.message(GetHWND(), "常用路径数量已达上限。", 0, 0, false);
        return 0;
    }
    m_vecFavorites.push_back(folder);
    return 1;
}

// Stored at once, unlike the list itself. An empty choice deletes the key instead of leaving a
// blank value.
void ScanPreviewWindow::SetSelectedFavorite(const std::string& folder) {
    m_strSelectedFavorite = Trim(folder);
    if (m_strSelectedFavorite.empty())
        g_ConfigIni.DeleteKey("FavoriteScanPaths", "SelectedPath");
    else
        g_ConfigIni.WriteString("FavoriteScanPaths", "SelectedPath", m_strSelectedFavorite);
}

// True for the selected favourite, the current scan path and the run folder; AddFavoriteItem
// highlights such entries.
bool ScanPreviewWindow::IsFavoriteInUse(const std::string& folder) const {
    return IsSameFolder(folder, m_strSelectedFavorite) || IsSameFolder(folder, g_strScanPath) ||
           IsSameFolder(folder, m_strRunFolder);
}

// Builds the popup anew on each opening, so that both the entries and their highlighting match the
// present state.
void ScanPreviewWindow::ShowFavoritePopup() {
    LoadFavoritePaths();
    ValidateFavoritePaths();
    HideFavoritePopup();
    if (m_pFavoritePopup != nullptr) {
        if (auto* parent = static_cast<ui::CContainerUI*>(m_pFavoritePopup->GetParent()))
            parent->Remove(m_pFavoritePopup);
        // Cleared because BuildFavoritePopup returns early without a root container; the old
        // pointer would then still be used below.
        m_pFavoritePopup = nullptr;
    }
    BuildFavoritePopup();
    PlaceFavoritePopup();
    if (m_pFavoritePopup != nullptr) {
        m_pFavoritePopup->SetVisible(true);
        m_pFavoritePopup->Invalidate();
    }
}

void ScanPreviewWindow::HideFavoritePopup() {
    if (m_pFavoritePopup != nullptr)
        m_pFavoritePopup->SetVisible(false);
}

// Creates the popup with the add button on top and one button per favourite. As a floating control
// it takes no part in the root's layout, so PlaceFavoritePopup has to give it a position.
void ScanPreviewWindow::BuildFavoritePopup() {
    auto* root = static_cast<ui::CContainerUI*>(
        m_pm.GetRoot() != nullptr ? m_pm.GetRoot()->GetInterface("Container") : nullptr);
    if (root == nullptr)
        return;
    auto* popup = new ui::CVerticalLayoutUI;
    popup->SetName("favoritepath_popup");
    popup->SetFloat(true);
    popup->SetFixedWidth(180);
    popup->SetBkColor(0xFFFFFFFF);
    popup->SetBorderSize(1);
    popup->SetBorderColor(0xFFB8BEC8);
    root->Add(popup);
    // Must be set before the loop, since AddFavoriteItem adds to this member and does nothing
    // while it is null.
    m_pFavoritePopup = popup;
    auto* add = new ui::CButtonUI;
    add->SetName("favoritepath_add_btn");
    add->SetText(TranslateText("+ 添加常用路径"));
    add->SetToolTip(TranslateText("添加常用路径"));
    add->SetFixedHeight(30);
    add->SetAttribute("textcolor", "#FF282E41");
    add->SetAttribute("align", "left");
    add->SetAttribute("hotbkcolor", "#FFF5F7FA");
    add->SetAttribute("textpadding", "12,0,0,0");
    popup->Add(add);
    for (int i = 0; i < static_cast<int>(m_vecFavorites.size()); ++i)
        AddFavoriteItem(i);
    // 28 for each entry plus 30 for the add button, at most 230. Three favourites give 114; eight
    // would need 254 and are held at 230.
    popup->SetFixedHeight(std::min(28 * static_cast<int>(m_vecFavorites.size()) + 30, 230));
}

void ScanPreviewWindow::AddFavoriteItem(int index) {
    if (m_pFavoritePopup == nullptr || index < 0 || index >= static_cast<int>(m_vecFavorites.size()))
        return;
    const std::string path = Trim(m_vecFavorites[static_cast<std::size_t>(index)]);
    // Shows the last part of the path and leaves the full path to the tooltip: "/data/scans"
    // appears as "scans". A path without a slash or ending in one is shown whole.
    const auto cut = path.find_last_of('/');
    const std::string shown =
        cut == std::string::npos || cut + 1 == path.size() ? path : path.substr(cut + 1);
    auto* item = new ui::CButtonUI;
    // The name carries the entry's index in m_vecFavorites, so the popup must be rebuilt whenever
    // the list changes.
    item->SetName("favoritepath_item_" + std::to_string(index));
    item->SetText(shown);
    item->SetToolTip(path);
    item->SetFixedHeight(28);
    item->SetAttribute("align", "left");
    item->SetAttribute("endellipsis", "true");
    item->SetAttribute("textpadding", "12,0,8,0");
    if (IsFavoriteInUse(path)) {
        item->SetAttribute("textcolor", "#FFFF973A");
        item->SetBkColor(0xFFFFF3E8);
        item->SetAttribute("hotbkcolor", "#FFFFF3E8");
    } else {
        item->SetAttribute("textcolor", "#FF454545");
        item->SetAttribute("hotbkcolor", "#FFF5F7FA");
    }
    m_pFavoritePopup->Add(item);
}

// Sets the popup below its button. It needs the fixed height, so it comes after
// BuildFavoritePopup.
void ScanPreviewWindow::PlaceFavoritePopup() {
    ui::CControlUI* button = m_pm.FindControl("favoritepath_btn");
    if (m_pFavoritePopup == nullptr || button == nullptr)
        return;
    const ui::Rect pos = button->GetPos();
    // Shifted 44 to the left of the button, but no closer than 10 to the edge: a button at 30
    // would give -14 and so gets 10.
    const int x = std::max(pos.left - 44, 10);
    const int y = std::max(pos.bottom + 8, 96);
    const int h = m_pFavoritePopup->GetFixedHeight();
    // The position is written as left, top, right, bottom. The 180 repeats the fixed width set in
    // BuildFavoritePopup, and the two must stay equal.
    m_pFavoritePopup->SetAttribute("pos", std::to_string(x) + "," + std::to_string(y) + "," +
                                              std::to_string(x + 180) + "," + std::to_string(y + h));
}
