// The page list's lazy thumbnails: jobs for the tiles around the visible part, at most two per list
// on the two thumbnail threads, and the host's application of their results.
#include "lists/MyDuiListviewUI.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/Thumbnails.h"
#include "core/WorkFolders.h"
#include "core/WorkItems.h"
#include "pagefile/FileHelpers.h"
#include "ui/PaintManager.h"

#include <cerrno>
#include <exception>

namespace {

using namespace listview;

constexpr const char* kJob = "CreatThumbImageAndLoad";
// Attempts of the file-ready test before a job gives up on a page still being written.
constexpr int kReadyTries = 5;

void PostThumbnailResult(ui::HWND host, const CMyDuiListviewUI* list, int index, const std::string& source,
                         const std::string& thumb, int width, int height) {
    if (!ui::IsWindow(host))
        return;
    auto result = std::make_unique<ThumbResultInfo>();
    result->nIndex = index;
    result->csSrcPath = source;
    result->csThumbPath = thumb;
    result->nWidth = width;
    result->nHeight = height;
    result->pList = list;
    // The layer frees the record when the post fails or the window is gone before it arrives.
    ui::PostMessage(host, WM_MAIN_UPDATE_THUMBNAIL, 0, std::move(result));
}

// One thumbnail job; everything it needs travels with it, so it never reads the list.
struct ThumbTask {
    int nIndex = -1;
    std::string csPath;
    ui::HWND hHostWnd = nullptr;
    const CMyDuiListviewUI* pList = nullptr;
    std::shared_ptr<CMyDuiListviewUI::ThumbJobState> state;
};

void CreatThumbImageAndLoad(const ThumbTask& task) {
    // Every way out gives the list's job back.
    struct Release {
        CMyDuiListviewUI::ThumbJobState& state;
        ~Release() { --state.lActiveThumbJobs; }
    } release{*task.state};
    const auto postEmpty = [&] {
        PostThumbnailResult(task.hHostWnd, task.pList, task.nIndex, task.csPath, {}, 0, 0);
    };
    try {
        // Checked again now that the job has its thread: the list may have stopped meanwhile.
        if (!task.state->bThumbsEnabled || task.state->bStopThumbs) {
            postEmpty();
            return;
        }
        if (!ui::IsWindow(task.hHostWnd))
            return;
        if (task.csPath.empty()) {
            postEmpty();
            return;
        }
        if (!IsFileReadyForThumb(task.csPath, kReadyTries)) {
            g_Log.WriteInfo("[%s--%d]File Not Ready For Thumbnail, Src:%s", kJob, __LINE__,
                            task.csPath.c_str());
            postEmpty();
            return;
        }
        const std::string folder = g_WorkFolders.thumbnail;
        const std::string thumb =
            folder.empty() ? std::string() : folder + "/" + std::to_string(NextThumbnailTaskId()) + ".jpg";
        const cv::Size size = thumb.empty() ? cv::Size() : CreateSmallPic_Preview2(task.csPath, thumb);
        if (size.width < 1 || size.height < 1) {
            g_Log.WriteError("[%s--%d]CreateSmallPic Failed, Src:%s, Dst:%s, GLE = %d", kJob, __LINE__,
                             task.csPath.c_str(), thumb.c_str(), errno);
            postEmpty();
            return;
        }
        // Shown with its longer side at the tile's 110 pixels.
        const float scale =
            std::max(size.width / float(kThumbDisplayMax), size.height / float(kThumbDisplayMax));
        if (scale <= 0) {
            postEmpty();
            return;
        }
        const int w = std::clamp(static_cast<int>(size.width / scale), 1, kThumbDisplayMax);
        const int h = std::clamp(static_cast<int>(size.height / scale), 1, kThumbDisplayMax);
        PostThumbnailResult(task.hHostWnd, task.pList, task.nIndex, task.csPath, thumb, w, h);
    } catch (...) {
        g_Log.WriteError("[%s--%d]Catch Unknown Exception,GLE = %d", kJob, __LINE__, errno);
        postEmpty();
    }
}

} // namespace

std::string listview::ThumbFileOf(const ui::CControlUI* image) {
    const std::string& picture = image != nullptr ? image->GetBkImage() : std::string();
    const std::string::size_type start = picture.find("file='");
    if (start == std::string::npos)
        return picture;
    const std::string::size_type end = picture.find('\'', start + 6);
    return picture.substr(start + 6, end == std::string::npos ? std::string::npos : end - start - 6);
}

long CMyDuiListviewUI::GetActiveThumbJobs() const {
    return m_thumbJobs->lActiveThumbJobs.load();
}

void CMyDuiListviewUI::DisableThumbnails() {
    m_thumbJobs->bThumbsEnabled = false;
}

void CMyDuiListviewUI::ResetThumbStates() {
    for (auto& item : m_vecItems) {
        item.nThumbLoaded = 0;
        item.nThumbPending = 0;
    }
}

void CMyDuiListviewUI::RefreshItemThumb(int index, bool force) {
    if (index < 0 || index >= GetCount() || (m_nViewMode != 1 && !force) ||
        index >= static_cast<int>(m_vecItems.size()))
        return;
    ThumbJobState& state = *m_thumbJobs;
    if (state.bStopThumbs || !state.bThumbsEnabled)
        return;
    stu_ListItem& item = m_vecItems[static_cast<size_t>(index)];
    if (item.csPath.empty() || item.nThumbPending == 1)
        return;
    // Only this thread starts jobs, so the count cannot grow between this test and the start.
    const long active = state.lActiveThumbJobs.load();
    if (active >= kMaxThumbJobs) {
        g_Log.WriteInfo("[%s--%d]Skip thumbnail task, active task count = %d, item = %d",
                        "CMyDuiListviewUI::RefreshItemThumb", __LINE__, static_cast<int>(active), index);
        return;
    }
    ThumbTask task{index, item.csPath, HostHandle(), this, m_thumbJobs};
    item.nThumbPending = 1;
    ++state.lActiveThumbJobs;
    // At program end the pool cancels the job: a running one stops at once, and one that never ran gives
    // its count back.
    auto shared = m_thumbJobs;
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto run = [task = std::move(task), started] {
        if (!started->exchange(true))
            CreatThumbImageAndLoad(task);
    };
    auto cancel = [shared, started] {
        shared->bStopThumbs = true;
        if (!started->exchange(true))
            --shared->lActiveThumbJobs;
    };
    if (!ThumbnailWorkPool().Submit(std::move(run), std::move(cancel))) {
        item.nThumbPending = 0;
        --state.lActiveThumbJobs;
    }
}

std::pair<int, int> CMyDuiListviewUI::ThumbPassWindow(bool useAnchor) const {
    const int p = GetScrollPos().cy, r = GetScrollRange().cy;
    const double ratio = (p != 0 && r != 0) ? double(p) / r : 0.0;
    const int centre =
        (m_nThumbAnchor != -1 && useAnchor) ? m_nThumbAnchor : static_cast<int>(GetCount() * ratio);
    return {std::max(0, centre - GetHeight() / kTileHeight - 3), centre + 13};
}

void CMyDuiListviewUI::LoadVisibleThumbs(bool useAnchor) {
    if (GetCount() == 0)
        return;
    const auto [first, end] = ThumbPassWindow(useAnchor);
    const ThumbJobState& state = *m_thumbJobs;
    for (int i = first; i < end; ++i) {
        if (i >= static_cast<int>(m_vecItems.size()))
            continue;
        if (state.lActiveThumbJobs >= kMaxThumbJobs)
            break;
        ui::CTreeNodeUI* node = GetNodeAt(i);
        if (node == nullptr)
            continue;
        if (m_vecItems[static_cast<size_t>(i)].nThumbLoaded == 1 && node->GetHeight() >= kTileHeight)
            continue;
        if (state.bStopThumbs)
            return;
        RefreshItemThumb(i, false);
        if (state.lActiveThumbJobs >= kMaxThumbJobs)
            break;
    }
    m_nThumbAnchor = -1;
}

void CMyDuiListviewUI::RefreshVisibleThumbs() {
    if (GetCount() == 0)
        return;
    LayOutHost();
    LoadVisibleThumbs(false);
}

void CMyDuiListviewUI::ApplyThumbResult(std::unique_ptr<ThumbResultInfo> result) {
    if (!result || result->pList != this)
        return;
    const int index = result->nIndex;
    ui::CTreeNodeUI* node = NodeOfItem(index);
    if (node == nullptr)
        return;
    stu_ListItem* item =
        index < static_cast<int>(m_vecItems.size()) ? &m_vecItems[static_cast<size_t>(index)] : nullptr;
    // The entry changed while the job ran (paths are compared exactly): the next pass makes the new picture.
    if (node->GetUserData() != result->csSrcPath) {
        if (item != nullptr)
            item->nThumbPending = item->nThumbLoaded = 0;
        result.reset();
        LoadVisibleThumbs(false);
        return;
    }
    if (item != nullptr)
        item->nThumbPending = 0;
    if (result->nWidth < 1 || result->nHeight < 1 || result->csThumbPath.empty()) {
        // Failed or gave up: the tile stays without a picture until its path changes or states are reset.
        if (item != nullptr)
            item->nThumbLoaded = 1;
        result.reset();
        LoadVisibleThumbs(false);
        return;
    }
    if (item != nullptr) {
        item->csThumbPath = result->csThumbPath;
        item->nThumbWidth = result->nWidth;
        item->nThumbHeight = result->nHeight;
    }
    ShowThumbOf(node, index);
    CopyThumbToPanel(node);
    if (item != nullptr)
        item->nThumbLoaded = 1;
    result.reset();
    LoadVisibleThumbs(false);
}
