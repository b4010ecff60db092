/*
 * Builds one tile for each blank page found, has worker threads draw the thumbnails, and deletes
 * the checked pages through the host window. Workers read the dialog's copy of the paths without a
 * lock and hand finished files over as posted messages, so controls are changed on the window's
 * thread alone. Tiles, areas, check boxes, labels, m_vecPaths and g_vecBlankPagePaths are parallel
 * lists: index i means the same page in each, and a deletion has to shorten them together.
 * "DeleteBtn" stays disabled until the last worker reports, because a deletion rewrites the paths
 * the workers read.
 */
#include "batch/BlankPageDialog.h"

#include "batch/BatchRunner.h"
#include "batch/BatchTools.h"
#include "batch/BlankPageCheckDialog.h"
#include "core/DailyLog.h"
#include "core/PageList.h"
#include "core/PageNaming.h"
#include "core/PictureFile.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "pagefile/FileHelpers.h"
#include "platform/sys/Folders.h"
#include "ui/HorizontalLayout.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "ui/VerticalLayout.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kWhere = "CBlankPageDialog";
// The 128-pixel frame of a tile less its one-pixel border on either side; the "1,1,127,127"
// position in BuildResultItems has to agree with it.
constexpr int kArea = 126;
// Five tiles of 128 with four gaps of 16 make a row 704 pixels wide.
constexpr int kColumns = 5;

// What a worker hands to the window's thread for one finished thumbnail. The tile index alone is
// not enough: a deletion shifts the tiles, so the receiver also compares the page before it uses
// the index.
struct ThumbnailReady {
    int tile = 0;
    std::string page; // the tile's page when the thumbnail was made
    std::string file;
    ui::Rect dest;
};

// write() may take only part of the buffer, so the loop goes on from `done` until everything is
// out. A call interrupted by a signal is repeated; a result of 0 counts as failure, which keeps
// the loop from spinning without progress. An empty buffer succeeds at once.
bool WriteAll(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

namespace batch {

// Small pictures keep their size and are only centred. A 1000 x 1414 page scales by 126 / 1414 to
// 89 x 126 and lands at 18,0,107,126. A side below 1 returns a place of size 0.
ThumbnailPlace PlaceThumbnail(int width, int height) {
    ThumbnailPlace place;
    if (width < 1 || height < 1)
        return place;
    place.width = width;
    place.height = height;
    if (width > kArea || height > kArea) {
        // The smaller ratio makes both sides fit. The clamp below keeps a very long picture at
        // least one pixel thick: 10000 x 10 would give a height of 0.126, cut to 0, which is no
        // size to resize to.
        const float e = std::min(static_cast<float>(kArea) / static_cast<float>(width),
                                 static_cast<float>(kArea) / static_cast<float>(height));
        // The side that meets the area is the area's size exactly, whatever the float rounding.
        place.width = std::clamp(static_cast<int>(static_cast<float>(width) * e + 1e-3f), 1, kArea);
        place.height = std::clamp(static_cast<int>(static_cast<float>(height) * e + 1e-3f), 1, kArea);
    }
    const int w = place.width;
    const int h = place.height;
    // Only the shorter side gets a margin, halved with integer division, so an odd remainder
    // leaves the extra pixel at the right or bottom: 126 x 63 goes to 0,31,126,94.
    if (w > h)
        place.dest = {0, (kArea - h) / 2, w, h + (kArea - h) / 2};
    else
        place.dest = {(kArea - w) / 2, 0, w + (kArea - w) / 2, h};
    return place;
}

} // namespace batch

// One hook shared by all dialogs of this class, empty until somebody sets it.
std::function<void(CBlankPageDialog&)>& CBlankPageDialog::ReadyHook() {
    static std::function<void(CBlankPageDialog&)> hook;
    return hook;
}

CBlankPageDialog::CBlankPageDialog(IPageDeleteHost* pages) : m_pPages(pages) {}

// The workers are joined first: they use the members and still add names to m_vecThumbFiles, which
// can be read without its lock only after that.
CBlankPageDialog::~CBlankPageDialog() {
    StopThumbnails();
    // Only the files this dialog made, then the folder; a link in their place is removed, never followed.
    if (!m_thumbFolder.empty()) {
        // The names are removed relative to this open folder, so a path swapped in the meantime
        // cannot lead the removal elsewhere. If the folder cannot be opened, its files are left
        // and rmdir reports why the folder stays; rmdir also refuses a folder holding anything
        // else.
        const int dir = ::open(m_thumbFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir >= 0) {
            for (const std::string& name : m_vecThumbFiles)
                ::unlinkat(dir, name.c_str(), 0);
            ::close(dir);
        }
        if (::rmdir(m_thumbFolder.c_str()) != 0)
            g_Log.WriteError("[%s--%d]Thumbnail folder not removed: %s, GLE = %d", kWhere, __LINE__,
                             m_thumbFolder.c_str(), errno);
    }
    DestroyQuietly();
}

// A worker looks at the flag between pictures, so the join waits at most for the picture each has
// in hand. The flag is not cleared again: thumbnails run once per dialog. A second call finds no
// threads and does nothing.
void CBlankPageDialog::StopThumbnails() {
    m_bStop = true;
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
    m_workers.clear();
}

void CBlankPageDialog::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        OnWindowInit();
        return;
    }
    if (msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        if (name == "closebtn") {
            Close(2);
        } else if (name == "Check") {
            // "Check" is the look shown while all boxes are ticked, so a click on it clears them;
            // "UnCheck" is the opposite.
            SetAllChecked(false);
        } else if (name == "UnCheck") {
            SetAllChecked(true);
        } else if (name == "DeleteBtn") {
            DeleteSelected();
        }
        return;
    }
    if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED && name.find("CheckBox") != std::string::npos)
        UpdateSelectAllLook();
}

void CBlankPageDialog::OnWindowInit() {
    if (ui::CControlUI* del = m_pm.FindControl("DeleteBtn"))
        del->SetEnabled(false);
    m_pResults = dynamic_cast<ui::CContainerUI*>(m_pm.FindControl("BlankPage"));
    // The order matters: the tiles and m_vecPaths must be complete before StartThumbnails shares
    // them out among threads that read them without a lock.
    BuildResultItems();
    UpdateSelectAllLook();
    StartThumbnails();
}

void CBlankPageDialog::BuildResultItems() {
    m_vecPaths = g_vecBlankPagePaths;
    for (std::size_t i = 0; i < m_vecPaths.size(); ++i) {
        auto* tile = new ui::CVerticalLayoutUI;
        tile->SetName(std::to_string(i));
        tile->SetFixedWidth(128);
        tile->SetFixedHeight(160);
        tile->SetPadding({0, 20, 0, 0});
        auto* frame = new ui::CHorizontalLayoutUI;
        frame->SetFixedWidth(128);
        frame->SetFixedHeight(128);
        frame->SetBorderSize(1);
        frame->SetBorderColor(0xFF808080);
        auto* area = new ui::CVerticalLayoutUI;
        area->SetFloat(true);
        area->SetAttribute("pos", "1,1,127,127");
        auto* check = new ui::CCheckBoxUI;
        check->SetName("CheckBox" + std::to_string(i));
        check->SetFixedWidth(16);
        check->SetFixedHeight(16);
        // 108 from the left plus the 16-pixel box leaves 2 pixels to the right edge of the
        // 126-pixel area, the same as the gap above it.
        check->SetPadding({108, 2, 0, 0});
        check->SetNormalImage("file='../check_normal.png' dest='0,0,16,16'");
        check->SetSelectedImage("file='../check_down.png' dest='0,0,16,16'");
        area->Add(check);
        frame->Add(area);
        tile->Add(frame);
        auto* caption = new ui::CHorizontalLayoutUI;
        caption->SetFixedWidth(128);
        caption->SetFixedHeight(32);
        auto* label = new ui::CLabelUI;
        label->SetText(GetPathFileName(m_vecPaths[i]));
        label->SetTextPadding({0, 8, 0, 0});
        label->SetTextColor(0xFF808080);
        label->SetAttribute("align", "center");
        label->SetAttribute("endellipsis", "true");
        label->SetToolTip(GetPathFileName(m_vecPaths[i]));
        caption->Add(label);
        tile->Add(caption);
        // These pointers do not own anything: the controls belong to their parents, and the tile
        // to its row once LayoutTiles has placed it. An entry must leave the lists before its tile
        // is destroyed.
        m_vecTiles.push_back(tile);
        m_vecAreas.push_back(area);
        m_vecChecks.push_back(check);
        m_vecLabels.push_back(label);
    }
    LayoutTiles();
}

// Runs after building and after each deletion, to close the gaps: seven tiles stand as 5 + 2, and
// with three gone the other four share one row.
void CBlankPageDialog::LayoutTiles() {
    if (m_pResults == nullptr)
        return;
    // The tiles fill rows of kColumns; the rows are rebuilt around the tiles that remain.
    std::vector<std::unique_ptr<ui::CControlUI>> kept;
    // The tiles are detached before RemoveAll, which would otherwise take them away along with
    // their old rows. On the first call there are no rows yet and the tiles come straight from
    // m_vecTiles.
    for (int r = 0; r < m_pResults->GetCount(); ++r)
        if (auto* row = dynamic_cast<ui::CContainerUI*>(m_pResults->GetItemAt(r)))
            while (row->GetCount() > 0)
                kept.push_back(row->Detach(row->GetItemAt(0)));
    m_pResults->RemoveAll();
    for (auto& control : kept)
        if (std::find(m_vecTiles.begin(), m_vecTiles.end(), control.get()) != m_vecTiles.end())
            control.release(); // re-added below; the others go with `kept`
    ui::CHorizontalLayoutUI* row = nullptr;
    for (std::size_t i = 0; i < m_vecTiles.size(); ++i) {
        if (i % kColumns == 0) {
            row = new ui::CHorizontalLayoutUI;
            row->SetFixedHeight(180);
            row->SetChildPadding(16);
            m_pResults->Add(row);
        }
        row->Add(m_vecTiles[i]);
    }
}

void CBlankPageDialog::StartThumbnails() {
    const int tiles = static_cast<int>(m_vecPaths.size());
    const int wanted = m_nThreads > 0 ? batch::BatchRunner::ResolveThreadCount(m_nThreads)
                                      : batch::BatchRunner::ThreadCountFromSettings();
    // No more threads than tiles, since each worker starts at its own tile.
    const int threads = std::max(1, std::min(wanted, tiles));
    // With no tiles no worker will ever report, so the button is enabled here instead of in
    // HandleCustomMessage.
    if (tiles == 0) {
        m_nWorkersLeft = 0;
        if (ui::CControlUI* del = m_pm.FindControl("DeleteBtn"))
            del->SetEnabled(true);
        return;
    }
    const fs::path cache = leafscan::sys::cacheHome() / "leafscan";
    if (leafscan::sys::ensurePrivateDirectory(cache)) {
        // mkdtemp writes the chosen name over the X's, so it needs a writable string and not a
        // constant.
        std::string pattern = (cache / "thumbs.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_thumbFolder = pattern;
    }
    // Without a folder the workers still run: MakeThumbnailFile returns an empty name, the tiles
    // stay without pictures, and the end messages still enable the button.
    if (m_thumbFolder.empty())
        g_Log.WriteError("[%s--%d]No thumbnail folder under %s, GLE = %d", kWhere, __LINE__, cache.c_str(),
                         errno);
    // Set before the first thread starts, and counted down only on the window's thread, so a plain
    // int is enough.
    m_nWorkersLeft = threads;
    for (int k = 0; k < threads; ++k)
        m_workers.emplace_back([this, k, threads] { ThumbnailWorker(k, threads); });
}

// Called by several workers at once; the atomic counter gives each a different number. Returns the
// full path, or an empty string when no file could be made or written.
std::string CBlankPageDialog::MakeThumbnailFile(const std::vector<unsigned char>& jpeg) {
    if (m_thumbFolder.empty())
        return {};
    // A fresh name each time, made exclusively: an existing file or link there is never written through.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "Thumbnails" + std::to_string(++m_nThumbnailNumber) + ".jpg";
        const fs::path file = m_thumbFolder / name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        {
            std::lock_guard lock(m_filesLock);
            // Noted before the bytes are written, so that a file left half written by a full disk
            // is also removed at close.
            m_vecThumbFiles.push_back(name);
        }
        const bool written = WriteAll(fd, jpeg);
        ::close(fd);
        return written ? file.string() : std::string();
    }
    return {};
}

// Each worker steps through its own share: with 4 threads and 12 tiles, worker 1 takes 1, 5 and 9.
// No tile is done twice and no lock is needed for the paths.
void CBlankPageDialog::ThumbnailWorker(int first, int stride) {
    const ui::HWND self = GetHWND();
    for (int i = first; i < static_cast<int>(m_vecPaths.size()) && !m_bStop; i += stride) {
        const cv::Mat picture =
            ReadPictureFile(m_vecPaths[static_cast<std::size_t>(i)], cv::IMREAD_UNCHANGED);
        if (picture.empty() || picture.cols < 1 || picture.rows < 1) {
            // This tile stays empty; the worker goes on with its next picture.
            g_Log.WriteError("[%s--%d]No thumbnail for %s", kWhere, __LINE__,
                             m_vecPaths[static_cast<std::size_t>(i)].c_str());
            continue;
        }
        const batch::ThumbnailPlace place = batch::PlaceThumbnail(picture.cols, picture.rows);
        cv::Mat thumb;
        if (place.width != picture.cols || place.height != picture.rows)
            cv::resize(picture, thumb, {place.width, place.height}, 0, 0, cv::INTER_AREA);
        else
            thumb = picture;
        // A picture that already fits shares its pixels with `thumb`, without a copy; it is
        // encoded all the same, so tiles show files from the private folder and not the pages
        // themselves.
        std::vector<unsigned char> jpeg;
        if (!cv::imencode(".jpg", thumb, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90}))
            continue;
        std::string file = MakeThumbnailFile(jpeg);
        if (file.empty())
            continue;
        auto ready = std::make_unique<ThumbnailReady>();
        ready->tile = i;
        ready->page = m_vecPaths[static_cast<std::size_t>(i)];
        ready->file = std::move(file);
        ready->dest = place.dest;
        ui::PostMessage(self, kThumbnailMessage, 0, std::move(ready));
    }
    // Sent once per worker, also after a stop or when pictures were skipped; the countdown that
    // enables "DeleteBtn" depends on it.
    ui::PostMessage(self, WM_BLANKPAGE_PROGRESS, 0, 0);
}

ui::LRESULT CBlankPageDialog::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                                  bool& handled) {
    if (msg == kThumbnailMessage) {
        handled = true;
        if (auto ready = TakePayload<ThumbnailReady>())
            if (ready->tile >= 0 && ready->tile < static_cast<int>(m_vecAreas.size()) &&
                m_vecPaths[static_cast<std::size_t>(ready->tile)] == ready->page) {
                char image[64];
                // The text starts with the quote that closes the file name, giving for example
                // file='...' dest='18,0,107,126'.
                std::snprintf(image, sizeof image, "' dest='%d,%d,%d,%d'", ready->dest.left, ready->dest.top,
                              ready->dest.right, ready->dest.bottom);
                m_vecAreas[static_cast<std::size_t>(ready->tile)]->SetBkImage("file='" + ready->file + image);
                if (m_pResults != nullptr)
                    m_pResults->Invalidate();
            }
        return 0;
    }
    if (msg == WM_BLANKPAGE_PROGRESS) {
        handled = true;
        // Only the last worker's message gets through. The threads are joined before the button is
        // enabled, and the hook comes last because it may start a deletion itself.
        if (m_nWorkersLeft > 0 && --m_nWorkersLeft == 0) {
            StopThumbnails();
            m_nThumbnailNumber = 0;
            if (ui::CControlUI* del = m_pm.FindControl("DeleteBtn"))
                del->SetEnabled(true);
            if (auto& hook = ReadyHook())
                hook(*this);
        }
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, wParam, lParam, handled);
}

// More than a query: with nothing ticked it shows a message before it returns false.
bool CBlankPageDialog::HasSelectedItem() {
    for (ui::CCheckBoxUI* check : m_vecChecks)
        if (check->GetCheck())
            return true;
    ShowMsgDialog(GetHWND(), TranslateText("请先在结果列表中选取目标文件！"), "", kMsgIconInfo, 0, 0);
    return false;
}

void CBlankPageDialog::SetAllChecked(bool checked) {
    for (ui::CCheckBoxUI* check : m_vecChecks)
        check->SetCheck(checked, false);
    UpdateSelectAllLook();
}

void CBlankPageDialog::UpdateSelectAllLook() {
    // all_of is true for an empty list, so the first test keeps an emptied window from looking
    // fully ticked.
    const bool all = !m_vecChecks.empty() && std::all_of(m_vecChecks.begin(), m_vecChecks.end(),
                                                         [](ui::CCheckBoxUI* c) { return c->GetCheck(); });
    if (ui::CControlUI* check = m_pm.FindControl("Check"))
        check->SetVisible(all);
    if (ui::CControlUI* uncheck = m_pm.FindControl("UnCheck"))
        uncheck->SetVisible(!all);
}

void CBlankPageDialog::DeleteSelected() {
    if (m_pPages == nullptr || !HasSelectedItem())
        return;
    int selected = 0;
    for (ui::CCheckBoxUI* check : m_vecChecks)
        selected += check->GetCheck() ? 1 : 0;
    int renumber = 0;
    const std::string question = TranslateText("您确认把文件删除到回收站吗？");
    // With every tile ticked the question has no renumbering box, and `renumber` stays 0.
    const unsigned answer =
        selected == TileCount()
            ? ShowMsgDialog(GetHWND(), question, "", kMsgIconQuestion, 1, 0)
            : ShowMsgDialogExCheck(GetHWND(), question, "", TranslateText("重命名后续文件"), renumber,
                                   kMsgIconQuestion, 1);
    if (answer != kMsgResultOk)
        return;
    // The workers must be gone before m_vecPaths is renamed and shortened below.
    StopThumbnails();
    const std::vector<ImageItemInfo> pages = m_pPages->Pages().Snapshot();
    // (page index, tile index) of every checked tile whose page has a record.
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < TileCount(); ++i) {
        if (!m_vecChecks[static_cast<std::size_t>(i)]->GetCheck())
            continue;
        const std::string& path = g_vecBlankPagePaths[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < pages.size(); ++k)
            if (pages[k].csDst == path) {
                pairs.emplace_back(static_cast<int>(k), i);
                break;
            }
    }
    std::sort(pairs.begin(), pairs.end());
    // Two tiles with the same path find the same page; (4,1) and (4,3) become (4,1), so RemovePage
    // is asked once for that page.
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                pairs.end());
    RenamePlan plan;
    if (renumber != 0) {
        std::vector<int> indexes;
        for (const auto& pair : pairs)
            indexes.push_back(pair.first);
        // Planned before anything is removed, while the indexes still match the snapshot.
        plan = batch::PlanRenumbering(indexes, pages, m_pPages->NamingGroups());
    }
    std::vector<int> removedTiles;
    std::vector<std::string> stayed;
    // From the highest page index down: taking out page 5 leaves page 2 where it was, while the
    // other order would shift the indexes still to come.
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        if (m_pPages->RemovePage(it->first))
            removedTiles.push_back(it->second);
        else
            stayed.push_back(GetPathFileName(g_vecBlankPagePaths[static_cast<std::size_t>(it->second)]));
    }
    std::reverse(stayed.begin(), stayed.end());
    std::string endText;
    // One page that stayed cancels the renumbering, since the plan was worked out as if all of
    // them had gone.
    if (!stayed.empty()) {
        endText =
            TranslateText(renumber != 0 ? "部分文件删除失败，未重命名后续文件。" : "以下文件未能删除：");
        // At most ten names are listed; 13 failures show ten and "(+3)".
        for (std::size_t n = 0; n < stayed.size() && n < 10; ++n)
            endText += "\n" + stayed[n];
        if (stayed.size() > 10)
            endText += "\n(+" + std::to_string(stayed.size() - 10) + ")";
    } else if (!plan.empty()) {
        // The files first (all or none); the lists and the results take the new names after that.
        if (RenameFilesViaTempNames(plan)) {
            m_pPages->ApplyRenames(plan);
            batch::RenamePaths(m_vecPaths, plan);
            // Done before the tiles are taken out, while an index into g_vecBlankPagePaths still
            // names the right label.
            for (int i : batch::RenamePaths(g_vecBlankPagePaths, plan))
                m_vecLabels[static_cast<std::size_t>(i)]->SetText(
                    GetPathFileName(g_vecBlankPagePaths[static_cast<std::size_t>(i)]));
        } else {
            g_Log.WriteError("[%s--%d]Renumbering failed: the files keep their names", kWhere, __LINE__);
            endText = TranslateText("后续文件重命名失败，文件保持原名。");
        }
    }
    // These were gathered in page order, which need not be tile order; sorted and walked from the
    // back, each erase leaves the smaller indexes valid.
    std::sort(removedTiles.begin(), removedTiles.end());
    for (auto it = removedTiles.rbegin(); it != removedTiles.rend(); ++it) {
        const auto i = static_cast<std::size_t>(*it);
        g_vecBlankPagePaths.erase(g_vecBlankPagePaths.begin() + static_cast<std::ptrdiff_t>(i));
        m_vecPaths.erase(m_vecPaths.begin() + static_cast<std::ptrdiff_t>(i));
        ui::CVerticalLayoutUI* tile = m_vecTiles[i];
        m_vecTiles.erase(m_vecTiles.begin() + static_cast<std::ptrdiff_t>(i));
        m_vecAreas.erase(m_vecAreas.begin() + static_cast<std::ptrdiff_t>(i));
        m_vecChecks.erase(m_vecChecks.begin() + static_cast<std::ptrdiff_t>(i));
        m_vecLabels.erase(m_vecLabels.begin() + static_cast<std::ptrdiff_t>(i));
        // Last for this tile, when no list points to it or its children any more.
        if (auto* row = dynamic_cast<ui::CContainerUI*>(tile->GetParent()))
            row->Remove(tile);
    }
    LayoutTiles();
    UpdateSelectAllLook();
    if (!endText.empty())
        ShowMsgDialog(GetHWND(), endText, "", kMsgIconInfo, 0, 0);
}

void RegisterBlankPageResultsTool() {
    RegisterBlankPagesWindow([](IBatchHost& owner, IPageDeleteHost& pages) {
        // The dialog lives on the stack for as long as ShowModal runs; leaving the lambda joins
        // its workers and removes its thumbnail folder.
        CBlankPageDialog dialog(&pages);
        if (dialog.Create(owner.GetBatchHostWindow(), TranslateText("空白页"), ui::UI_WNDSTYLE_DIALOG, 0) ==
            nullptr)
            return;
        dialog.CenterWindow();
        dialog.ShowModal();
    });
}
