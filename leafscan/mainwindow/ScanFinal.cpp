// The end of a scan: the pages of a closed scanning window merged into the page list by scan mode,
// inserted pages with the renumbering of the pages after them, and the clean-up at exit.
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/PageNaming.h"
#include "core/PathParts.h"
#include "core/SharedValues.h"
#include "core/WorkFolders.h"
#include "device/CaptureGeometry.h"
#include "mainwindow/ExitCleanup.h"
#include "mainwindow/ScanFinish.h"
#include "pagefile/FileHelpers.h"
#include "scan/PicProcessThread.h"
#include "scan/ScanState.h"
#include "ui/WindowWnd.h"

#include <common/CustomMessages.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Lengths are compared first because std::equal reads as many characters of b as a has. Letters
// are compared byte by byte, and the casts keep negative char values away from std::tolower, where
// they would be undefined behaviour.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// False for an empty path, a folder and a path that cannot be queried; the error_code overload
// reports such failures without throwing.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// The list refilled from the groups: every existing file in group order.
void RefillFromGroups(PageList& list, const std::vector<CRulesAndCount>& groups, const char* caller) {
    // The list is emptied first, so a page that no group holds drops out here. A page whose file
    // is missing is left out of the list and logged, but stays in its group.
    list.Records().clear();
    for (const CRulesAndCount& group : groups)
        for (const ImageItemInfo& page : group.files) {
            if (FileExists(page.csDst))
                list.Records().push_back(page);
            else
                g_Log.WriteError("[%s--%d]File does not exist:%s", caller, __LINE__, page.csDst.c_str());
        }
}

// Case-sensitive, and it searches the whole string, so with a full path the folder part counts
// too.
bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Puts the newest one or two captures in the place of pages already listed, then passes them to
// the groups. The caller holds the list's lock.
void Rescan(PageList& list, ScanFinishInfo& info) {
    std::vector<ImageItemInfo> captures = info.vecImages;
    const bool spread = info.nRescanPair != 0;
    // Decided before the trimming below. If one of the last two captures has "Insert" in its path,
    // the dropped files stay on disk; otherwise each dropped "Insert" file is deleted.
    const bool keep = captures.size() >= 2 && (Contains(captures.back().csDst, "Insert") ||
                                               Contains(captures[captures.size() - 2].csDst, "Insert"));
    // Only the last two captures can be used. With A, Insert1, B, C the loop drops A from the
    // copy, deletes the file of Insert1 and leaves B and C.
    while (captures.size() > 2) {
        if (!keep && Contains(captures.front().csDst, "Insert")) {
            std::error_code ec;
            fs::remove(captures.front().csDst, ec);
        }
        captures.erase(captures.begin());
    }
    // Two captures stay together only as halves of one pair. With different pair indexes, or a
    // one-sided last page, just the last one remains, so n below is 0, 1 or 2.
    if (captures.size() == 2 &&
        (captures[0].nPagePairIndex != captures[1].nPagePairIndex || captures[1].nOneSidePage != 0))
        captures.erase(captures.begin());
    const int n = static_cast<int>(captures.size());
    if (n == 0)
        return;
    const int size = static_cast<int>(list.Records().size());
    // The indexes come from shared values and from the scanning window, so each is checked against
    // the list before use. The size stays right until the erase at the end.
    auto valid = [size](int i) { return i >= 0 && i < size; };
    std::vector<ImageItemInfo> remembered{captures.back()};
    const int current = list.Selection();
    if (spread) {
        const int left = g_nPairLeftIndex.load(), right = g_nPairRightIndex.load();
        // Both halves are replaced only for pair value 3 with two captures left; the earlier
        // capture goes to the left index, the later one to the right. The check on n also keeps n
        // - 2 from going below zero.
        if (valid(left) && valid(right) && n >= 2 && info.nRescanPair == 3) {
            list.Records()[static_cast<std::size_t>(left)] = captures[static_cast<std::size_t>(n - 2)];
            list.Records()[static_cast<std::size_t>(right)] = captures.back();
            // The last capture is already remembered; the left half joins it so that the groups
            // learn of both.
            remembered.push_back(captures[static_cast<std::size_t>(n - 2)]);
        } else if ((info.nRescanPair == 1 || info.nRescanPair == 2 || captures.back().nOneSidePage != 0) &&
                   valid(current)) {
            list.Records()[static_cast<std::size_t>(current)] = captures.back();
        }
    } else {
        // The replacement comes before the removal below, because erasing an entry shifts the
        // indexes after it and the selection could then name another page.
        if (valid(current))
            list.Records()[static_cast<std::size_t>(current)] = captures.back();
        if (info.nRemoveIndex != -1 && valid(info.nRemoveIndex)) {
            // A copy, since its paths are still needed to find the group entry after the files are
            // gone.
            const ImageItemInfo removed = list.Records()[static_cast<std::size_t>(info.nRemoveIndex)];
            std::error_code ec;
            fs::remove(removed.csDst, ec);
            if (!removed.csBase.empty())
                fs::remove(removed.csBase, ec);
            const RenameRule rule = RuleFromFileName(removed.csDst);
            // Several groups may share prefix, numbering and digits, so the search goes on until
            // one really holds the file. The loop ends at the first hit.
            for (CRulesAndCount& group : info.vecRuleGroups) {
                if (group.bNumbering != rule.bNumbering ||
                    !SameTextIgnoringCase(group.strPrefix, rule.szPrefix) || group.nDigits != rule.nDigits)
                    continue;
                const auto it =
                    std::find_if(group.files.begin(), group.files.end(),
                                 [&](const ImageItemInfo& p) { return p.csDst == removed.csDst; });
                if (it != group.files.end()) {
                    group.files.erase(it);
                    break;
                }
            }
            // The list entry goes last: until here nRemoveIndex still names the removed page.
            list.Records().erase(list.Records().begin() + info.nRemoveIndex);
        }
    }
    UpdateRuleGroupEntries(info.vecRuleGroups, remembered);
}

} // namespace

// Merges by scan mode: 0 rebuilds the list from the groups, 1 replaces rescanned pages, 2 inserts
// pages. Any other mode only tidies the groups. The window is told to load the list afterwards,
// and the return value is 0 on every path.
int ScanFinalProcess(PageList& list, ScanFinishInfo& info) {
    g_Log.WriteInfo("[%s--%d][debug_add_filelist]ScanPreview Exited And Start to Add Filelist For MainWindow",
                    "CPublicData::ScanFinalProcess", __LINE__);
    // Without pages nothing changes: the list and the groups stay as the main window has them.
    if (info.vecImages.empty()) {
        g_Log.WriteInfo("[%s--%d][debug_add_filelist]******-Do Nothing", "CPublicData::ScanFinalProcess",
                        __LINE__);
        // This path marks the scan as done without a handover and without posting a message.
        info.done = true;
        return 0;
    }
    {
        // Held for the whole merge and released before the message is posted. SimpleInsertPage
        // takes the same lock again on this thread, so Hold must allow nested use.
        auto lock = list.Hold();
        if (info.nScanMode == 0) {
            // Pages gone since the capture are named before the groups forget them.
            for (const CRulesAndCount& group : info.vecRuleGroups)
                for (const ImageItemInfo& page : group.files)
                    if (!FileExists(page.csDst))
                        g_Log.WriteError("[%s--%d]File does not exist:%s", "CPublicData::ScanFinalProcess",
                                         __LINE__, page.csDst.c_str());
            RemoveInvalidRuleData(info.vecRuleGroups);
            // In this mode vecImages only shows that something was scanned; the pages themselves
            // come from the groups.
            RefillFromGroups(list, info.vecRuleGroups, "CPublicData::ScanFinalProcess");
        } else if (info.nScanMode == 1) {
            Rescan(list, info);
        } else if (info.nScanMode == 2) {
            // A refused insert leaves list and groups as they were, and the load message is still
            // posted.
            SimpleInsertPage(list, info.vecImages, info.vecRuleGroups);
        }
        // Modes 1 and 2 have changed the groups by now, so they are tidied before being handed
        // over.
        RemoveInvalidRuleData(info.vecRuleGroups);
    }
    g_Log.WriteInfo("[%s--%d][debug_add_filelist]PostMessage For WM_MAIN_LOAD_FILE_LIST",
                    "CPublicData::ScanFinalProcess", __LINE__);
    // The main window takes the groups on the user-interface thread when the message arrives.
    info.bHandOver = true;
    info.done = true;
    // The window may have closed in the meantime; then the merge stands and only the message is
    // skipped.
    if (ui::IsWindow(info.hFinishWnd))
        ui::PostMessage(info.hFinishWnd, WM_MAIN_LOAD_FILE_LIST, 0, 0);
    else
        g_Log.WriteError("[%s--%d][debug_add_filelist]Skip WM_MAIN_LOAD_FILE_LIST, finish window is invalid",
                         "CPublicData::ScanFinalProcess", __LINE__);
    return 0;
}

// Renames files first and changes list and groups only once that has worked, so false means both
// are unchanged. Time-stamp names insert after the current page, numbered names before it.
bool SimpleInsertPage(PageList& list, const std::vector<ImageItemInfo>& pages,
                      std::vector<CRulesAndCount>& groups) {
    auto lock = list.Hold();
    const int size = static_cast<int>(list.Records().size());
    // An empty list is refused because the new names are derived from an existing page.
    if (pages.empty() || list.Selection() < 0 || list.Selection() > size || size == 0)
        return false;
    // The list's size means "after the last page": the name, rule and group of the last page.
    const bool append = list.Selection() == size;
    // With 5 pages, selection 5 means append and k is 4; selection 2 gives k 2.
    const int k = append ? size - 1 : list.Selection();
    // Copied, because the records are replaced further down.
    const ImageItemInfo current = list.Records()[static_cast<std::size_t>(k)];
    const std::string currentName = GetFileNameOfPath(current.csDst);
    const std::string folder = g_strScanPath;
    std::string prefix, stamp;
    int number = 0;
    std::uint16_t digits = 0;
    std::int64_t lastNumber = 0;

    if (ParseTimeStampName(currentName, prefix, stamp, number, digits)) {
        // Time-stamp names: the pages follow the current page; the pages of its prefix after it are
        // numbered on, each keeping its own time stamp.
        std::vector<ImageItemInfo> copy = list.Records();
        // Work goes on in a copy, which is simply dropped if the renames fail.
        copy.insert(copy.begin() + k + 1, pages.begin(), pages.end());
        RenamePlan plan;
        std::vector<std::pair<std::size_t, std::string>> newPaths;
        // With current number 3 and two new pages, these get 4 and 5, and the next page of the
        // prefix gets 6.
        std::int64_t next = number + 1;
        for (std::size_t i = static_cast<std::size_t>(k) + 1; i < copy.size(); ++i) {
            std::string p, t;
            int n = 0;
            std::uint16_t d = 0;
            const bool stamped = ParseTimeStampName(GetFileNameOfPath(copy[i].csDst), p, t, n, d);
            // A name without a time stamp borrows prefix, stamp and digits from the current page,
            // so such a page is numbered on as well.
            if (!stamped) {
                p = prefix;
                t = stamp;
                d = digits;
            }
            const bool inserted = i <= static_cast<std::size_t>(k) + pages.size();
            // Later pages of another prefix keep their names and use up no number.
            if (!inserted && !SameTextIgnoringCase(p, prefix))
                continue;
            RenameRule rule;
            rule.szPrefix = inserted ? prefix : p;
            rule.nDigits = d;
            rule.bNumbering = 1;
            rule.bTimestamp = 1;
            const std::string target = MakeOutputFileNameEx(folder, rule, static_cast<std::uint32_t>(next),
                                                            {}, inserted ? stamp : t);
            lastNumber = next++;
            if (target != copy[i].csDst)
                plan.emplace(copy[i].csDst, target);
            newPaths.emplace_back(i, target);
        }
        // Old and new names overlap, for example 4 becomes 6 while 6 becomes 8, so the files go
        // through temporary names instead of straight to their targets.
        if (!RenameFilesViaTempNames(plan)) {
            g_Log.WriteError("[%s--%d]Insert renames failed, nothing changed",
                             "CPublicData::SimpleInsertPage", __LINE__);
            return false;
        }
        for (const auto& [i, path] : newPaths)
            copy[i].csDst = path;
        list.Records() = std::move(copy);
        // The groups are derived from the new list here; the other branch works the opposite way.
        RebuildRuleGroups(groups, list.Records());
    } else {
        const RenameRule rule = RuleFromFileName(current.csDst);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const CRulesAndCount& g) {
            return SameTextIgnoringCase(g.strPrefix, rule.szPrefix) && g.bNumbering == rule.bNumbering;
        });
        // Both the group and the page within it must be found, since the insert position is taken
        // from the group and not from the list.
        if (group == groups.end()) {
            g_Log.WriteError("[%s--%d]Internal Logic Exception Err = %s", "CPublicData::SimpleInsertPage",
                             __LINE__, "myLogicException:reach the end of m_vRuleData");
            return false;
        }
        const auto found = std::find_if(group->files.begin(), group->files.end(),
                                        [&](const ImageItemInfo& p) { return p.csDst == current.csDst; });
        if (found == group->files.end()) {
            g_Log.WriteError("[%s--%d]Internal Logic Exception Err = %s", "CPublicData::SimpleInsertPage",
                             __LINE__, "myLogicException:reach the end of m_deqImageData");
            return false;
        }
        // Kept as an index, because the insert is made in a copy of the files, where the iterator
        // would not be valid.
        std::size_t p = static_cast<std::size_t>(found - group->files.begin());
        std::int64_t first = 0;
        RenameRule naming = rule;
        if (append) {
            // After the last page: its own number + 1, and the last page keeps its name.
            first = GetRuleFileNumber(current.csDst) + 1;
            p += 1;
        } else if (p == 0) {
            // Before the first page of the group: the new page takes its number, and that page
            // moves up.
            first = GetRuleFileNumber(current.csDst);
        } else {
            // With files 1, 2, 3 and current page 2, numbering starts at 1 + 1: the new page
            // becomes 2, old 2 becomes 3 and old 3 becomes 4. The naming rule also comes from the
            // page before.
            const std::string& before = group->files[p - 1].csDst;
            first = GetRuleFileNumber(before) + 1;
            naming = RuleFromFileName(before);
        }
        std::deque<ImageItemInfo> files = group->files;
        files.insert(files.begin() + static_cast<std::ptrdiff_t>(p), pages.begin(), pages.end());
        RenamePlan plan;
        std::vector<std::pair<std::size_t, std::string>> newPaths;
        // A negative start would wrap to a huge value in the cast to uint32_t.
        std::int64_t next = std::max<std::int64_t>(first, 0);
        // Numbers run on without gaps whatever the old ones were: inserting one page before 2 in
        // 1, 2, 5 gives 1, 2, 3, 4.
        for (std::size_t i = p; i < files.size(); ++i) {
            const std::string target = MakeOutputFileName(folder, naming, static_cast<std::uint32_t>(next));
            lastNumber = next++;
            if (target != files[i].csDst)
                plan.emplace(files[i].csDst, target);
            newPaths.emplace_back(i, target);
        }
        if (!RenameFilesViaTempNames(plan)) {
            g_Log.WriteError("[%s--%d]Insert renames failed, nothing changed",
                             "CPublicData::SimpleInsertPage", __LINE__);
            return false;
        }
        for (const auto& [i, path] : newPaths)
            files[i].csDst = path;
        group->files = std::move(files);
        // The list is rebuilt in group order, so it matches the renamed files.
        RefillFromGroups(list, groups, "CPublicData::SimpleInsertPage");
    }
    // lastNumber is the last number given out above, which includes the renumbered pages and not
    // just the inserted ones.
    if (!list.Records().empty())
        CPicProcessThread::SetCurrentProcessFile(list.Records().back(), static_cast<int>(lastNumber), false);
    g_nNameUsing = static_cast<long long>(list.Records().size());
    return true;
}

// A folder that cannot be deleted is logged and the others are still tried; the closing message is
// posted in either case. Its wParam lets the window tell this close from an ordinary one.
int DeleteTmpFiles(ui::HWND mainWindow) {
    // The work folders go with everything in them; the device data file in the user data folder
    // stays, and the next start makes the work folders again.
    for (const std::string* folder : g_WorkFolders.All())
        if (!folder->empty() && !DeleteFolderByCmd(*folder))
            g_Log.WriteError("[%s--%d]Delete work folder failed: %s", "CPublicData::DeleteTmpFiles", __LINE__,
                             folder->c_str());
    ui::PostMessage(mainWindow, ui::WM_CLOSE, kExitCleanupClose, 0);
    return 0;
}
