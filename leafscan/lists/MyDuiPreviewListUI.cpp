// The scanning window's preview strip: items, their pictures and the thumbnail jobs that make them.
#include "lists/MyDuiPreviewListUI.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/PathParts.h"
#include "core/Thumbnails.h"
#include "core/WorkFolders.h"
#include "core/WorkItems.h"
#include "pagefile/FileHelpers.h"
#include "ui/GifAnim.h"
#include "ui/Label.h"
#include "ui/PaintManager.h"
#include "ui/VerticalLayout.h"
#include "ui/WindowWnd.h"

#include <QUuid>

#include <cerrno>
#include <exception>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kJob = "CMyDuiPreviewListUI::CPreviewListItem::CreateImgFunction";
constexpr int kReadyTries = 5;
// The square frame is as wide as the item; with the 30 high title under it, it takes 140 of the
// item's 149 in height.
constexpr int kFrameSize = 110;

// One counter serves every list in the process, so a ready event posted for an item that is
// already gone does not match an item added after it. The first item gets 1, the next 2.
std::atomic<std::uint32_t> g_nextItemNumber{1};

// One thumbnail job: copies of what it needs, and the shared states of its list and item.
struct PreviewTask {
    // Both shared pointers keep their states alive after the list or the item is destroyed. The
    // task holds no pointer to a control, so a late job has nothing dangling to touch.
    std::shared_ptr<CMyDuiPreviewListUI::JobState> list;
    std::shared_ptr<CMyDuiPreviewListUI::CPreviewListItem::Shared> item;
    // The item's request number when the job was queued; it is compared with the item's current
    // number before the result is stored.
    std::uint64_t request = 0;
    std::string source;
    std::uint32_t itemNumber = 0;
    ui::HWND window = nullptr;
    bool afterProcessing = false;
};

// Runs on a worker. It makes the thumbnail file outside the item's lock, stores the result in the
// item's shared state and posts the item's number to the window. Every early return leaves
// newThumb untouched, so the picture on show stays.
void CreateImgFunction(const PreviewTask& task) {
    // Checked once the job has its slot: the list may have been emptied meanwhile.
    if (task.list->lStopJobs.load() != 0 || !task.item->live)
        return;
    // Counted from here only, so a job that ended at the check above does not appear in
    // GetActiveJobs. Release takes the count back on each way out, exceptions included.
    ++task.list->lActiveJobs;
    struct Release {
        CMyDuiPreviewListUI::JobState& state;
        ~Release() { --state.lActiveJobs; }
    } release{*task.list};
    // Exceptions end here and are logged, so none leaves the job for the worker that runs it.
    try {
        if (task.source.empty()) {
            g_Log.WriteError("[%s--%d]Skip thumbnail, empty source image path", kJob, __LINE__);
            return;
        }
        // A file that is not ready ends the job without queuing another; the item gets a picture
        // only from a later ResetImage.
        if (!IsFileReadyForThumb(task.source, kReadyTries)) {
            if (task.afterProcessing)
                g_Log.WriteError("[%s--%d]Processed file not ready: %s",
                                 "CMyDuiPreviewListUI::UpdateToProcessedThumbnail", __LINE__,
                                 task.source.c_str());
            else
                g_Log.WriteInfo("[%s--%d]Warning: File Not Ready For Thumbnail", kJob, __LINE__);
            return;
        }
        const std::string folder = g_WorkFolders.thumbnail;
        if (folder.empty())
            return;
        // A new UUID for each job keeps the name unique, so a thumbnail does not overwrite the one
        // still on show. The path is also the picture's key in the window's picture cache, where a
        // reused name would meet the old picture.
        const std::string thumb =
            folder + "/" + QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdString() + ".jpg";
        const ThumbnailMade made =
            MakeThumbnail(task.source, thumb, {kPreviewThumbnailSize, kPreviewThumbnailSize});
        if (!made.Written()) {
            g_Log.WriteError("[%s--%d]Skip resize, imread returned empty Mat For File:%s, GLE = %d", kJob,
                             __LINE__, task.source.c_str(), errno);
            return;
        }
        {
            // ResetImage and ShowNotSaved raise the number under this same lock, so it cannot
            // change between the check and the store. Example: the raw page's job is request 1 and
            // the processed page's is 2; if job 1 ends last, it finds 1 against 2 and deletes its
            // own file.
            std::lock_guard lock(task.item->lock);
            // A newer request for the item wins; the item is gone when the list let it go.
            if (task.request != task.item->request || !task.item->live) {
                std::error_code ec;
                fs::remove(thumb, ec);
                return;
            }
            // A newThumb that is not empty tells ShowNewThumbnail that a result waits, so size and
            // picture are stored with it under the one lock.
            task.item->newThumb = thumb;
            task.item->thumbSize = made.size;
            task.item->newPicture = made.picture;
        }
        // Posted after the lock is released and with the item's number only. The window's thread
        // looks the item up by that number, and a removed item is simply not found.
        ui::PostMessage(task.window, WM_SCAN_REFRESH_LIST, task.itemNumber, 0);
    } catch (const std::exception& e) {
        g_Log.WriteError("[%s--%d]Caught std::exception ,error_detail =%s, GLE = %d", kJob, __LINE__,
                         e.what(), errno);
    } catch (...) {
        g_Log.WriteError("[%s--%d]Caught Unknown Exception, GLE = %d", kJob, __LINE__, errno);
    }
}

// The item's picture: placed in its box without laying out more than that box.
class PreviewPicture : public ui::CLabelUI {
public:
    // Size and padding of the picture. The box around it keeps its size whatever the picture's, so
    // only the box is laid out again (the window's layout stays) and only the box is repainted.
    void Place(cv::Size size, const ui::Rect& padding) {
        const bool same =
            m_cxyFixed.cx == size.width && m_cxyFixed.cy == size.height && m_rcPadding == padding;
        if (same) {
            // Same size and padding can still mean a new image, so the repaint is needed even
            // though nothing moves.
            Invalidate();
            return;
        }
        ui::CControlUI* box = GetParent();
        if (box == nullptr || box->GetPos().IsEmpty()) {
            // Not laid out yet: the window's next layout places it.
            SetFixedWidth(size.width);
            SetFixedHeight(size.height);
            SetPadding(padding);
            return;
        }
        // The fields are written directly instead of through the setters used above, which would
        // ask for a layout of the window. Giving the box its own rectangle again then places the
        // picture inside it.
        m_cxyFixed = {size.width, size.height};
        m_rcPadding = padding;
        box->SetPos(box->GetPos(), false);
        box->Invalidate();
    }
};

// The file of a picture no longer shown goes on a worker: the window's thread does no file work.
void RemoveThumbnailFile(const std::string& file) {
    // The path is captured by value, because callers clear or replace the string they passed while
    // the job may still be waiting.
    auto remove = [file] {
        std::error_code ec;
        fs::remove(file, ec);
    };
    // When the gate does not take the job, the file is removed right here, so that it does not
    // stay on the disk.
    if (!CMyDuiPreviewListUI::ThumbnailGate().Submit(remove))
        remove();
}

} // namespace

// ---- the item ----

CMyDuiPreviewListUI::CPreviewListItem::CPreviewListItem(CMyDuiPreviewListUI* owner)
    : m_pOwner(owner), m_nCreateTick(g_nextItemNumber.fetch_add(1)) {
    SetFixedWidth(kItemWidth);
    SetFixedHeight(kItemHeight);
    // The controls are built as a tree, and the members keep plain pointers to the parts that
    // change later. This class deletes none of them.
    auto* body = new ui::CVerticalLayoutUI;
    m_pImageFrame = new ui::CContainerUI;
    m_pImageFrame->SetName("ContainerImageFrame");
    m_pImageFrame->SetFixedWidth(kFrameSize);
    m_pImageFrame->SetFixedHeight(kFrameSize);
    m_pImageFrame->SetBorderSize(1);
    m_pImageFrame->SetBorderColor(0xFF7F7F7F);
    m_pImageFrame->SetBorderRound({4, 4});
    m_pImageFrame->SetBkColor(0xFF2A2F36);
    auto* picture = new ui::CVerticalLayoutUI;
    m_pThumbImage = new PreviewPicture;
    m_pThumbImage->SetName("sub_ThumbImage");
    picture->Add(m_pThumbImage);
    auto* mark = new ui::CVerticalLayoutUI;
    mark->SetName("VerMark");
    auto* gap = new ui::CControlUI;
    // The overlay starts 30 below the top of the 110 high frame, so the upper strip of the picture
    // stays undimmed and the dark part gets the remaining 80.
    gap->SetFixedHeight(30);
    auto* dim = new ui::CVerticalLayoutUI;
    // The first byte is the alpha: 0xBA is 186 of 255, so the picture still shows through the dark
    // layer.
    dim->SetBkColor(0xBA111111);
    m_pLoadingGif = new ui::CGifAnimUI;
    m_pLoadingGif->SetName("GifControl");
    m_pLoadingGif->SetFixedWidth(45);
    m_pLoadingGif->SetFixedHeight(8);
    // Centres the animation across the frame: 33 on the left plus its width of 45 leaves 32 of 110
    // on the right.
    m_pLoadingGif->SetPadding({33, 30, 0, 0});
    m_pLoadingGif->SetBkImage("../Loading_preview.gif");
    dim->Add(m_pLoadingGif);
    mark->Add(gap);
    mark->Add(dim);
    // The overlay is not hidden here, so a new item looks busy until ShowBusy(false).
    m_pVerMark = mark;
    m_pNotSaved = new ui::CLabelUI;
    m_pNotSaved->SetName("sub_NotSaved");
    m_pNotSaved->SetFont(11);
    m_pNotSaved->SetTextColor(0xFFFF8A80);
    m_pNotSaved->SetTextStyle(ui::DT_CENTER | ui::DT_VCENTER | ui::DT_WORDBREAK);
    m_pNotSaved->SetVisible(false);
    // The order of adding is the stacking order: picture at the bottom, then the busy overlay,
    // then the text for a page that was not saved.
    m_pImageFrame->Add(picture);
    m_pImageFrame->Add(mark);
    m_pImageFrame->Add(m_pNotSaved);
    m_pTitle = new ui::CLabelUI;
    m_pTitle->SetName("sub_ThumbText");
    m_pTitle->SetFixedHeight(30);
    m_pTitle->SetFont(11);
    m_pTitle->SetTextColor(0xFFC4C4C4);
    m_pTitle->SetTextStyle(ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_END_ELLIPSIS);
    body->Add(m_pImageFrame);
    body->Add(m_pTitle);
    Add(body);
}

CMyDuiPreviewListUI::CPreviewListItem::~CPreviewListItem() {
    // Jobs still queued for this item find it gone and end.
    m_shared->live = false;
}

// The same state is kept twice: m_bLive is what IsLive gives the window's thread, and the atomic
// in the shared state is what workers read, even after the item is destroyed.
void CMyDuiPreviewListUI::CPreviewListItem::SetLive(bool live) {
    m_bLive = live ? 1 : 0;
    m_shared->live = live;
}

// Returns a copy made under the lock. It is empty once the thumbnail has been shown or the page
// was marked as not saved.
std::string CMyDuiPreviewListUI::CPreviewListItem::GetSourceImage() const {
    std::lock_guard lock(m_shared->lock);
    return m_shared->scrImage;
}

bool CMyDuiPreviewListUI::CPreviewListItem::ResetImage(const std::string& path, bool afterProcessing) {
    if (path.empty()) {
        g_Log.WriteError("[%s--%d]ResetImage skipped, empty image path",
                         "CMyDuiPreviewListUI::CPreviewListItem::ResetImage", __LINE__);
        return false;
    }
    // Must come before the submit, or the new job would end at its first check. Older jobs of a
    // list that RemoveAll emptied stay stopped all the same, because their items are no longer
    // live.
    if (m_pOwner != nullptr)
        m_pOwner->m_jobs->lStopJobs = 0;
    PreviewTask task;
    {
        // Path and number change together under the lock. From here on a job queued earlier for
        // this item is outdated and will drop its result, whether or not the submit below
        // succeeds.
        std::lock_guard lock(m_shared->lock);
        m_shared->scrImage = path;
        task.request = ++m_shared->request;
    }
    SetLive(true);
    // Without an owner there is no job state to share, so the path is recorded but nothing is
    // queued.
    if (m_pOwner == nullptr)
        return false;
    task.list = m_pOwner->m_jobs;
    task.item = m_shared;
    task.source = path;
    task.itemNumber = m_nCreateTick;
    // Read here, on the window's thread, because the worker must not touch the item. An item that
    // belongs to no window yet has no manager and gives a null handle.
    task.window = m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
    task.afterProcessing = afterProcessing;
    return ThumbnailGate().Submit([task = std::move(task)] { CreateImgFunction(task); });
}

void CMyDuiPreviewListUI::CPreviewListItem::SetTitle(const std::string& text) {
    m_pTitle->SetText(text);
    // The title is a single line cut with an ellipsis, so the tooltip carries the full text.
    m_pTitle->SetToolTip(text);
}

void CMyDuiPreviewListUI::CPreviewListItem::ShowBusy(bool show) {
    if (m_pVerMark == nullptr)
        return;
    m_pVerMark->SetVisible(show);
    m_pLoadingGif->SetVisible(show);
}

void CMyDuiPreviewListUI::CPreviewListItem::ShowNotSaved(const std::string& text) {
    // A thumbnail job still on its way finds a newer request and drops its picture.
    {
        std::lock_guard lock(m_shared->lock);
        ++m_shared->request;
        m_shared->scrImage.clear();
        // Emptied as well for a job that has already delivered: its ready event may still be on
        // the way, and ShowNewThumbnail returns when it finds no new thumbnail.
        m_shared->newThumb.clear();
        m_shared->newPicture = QImage();
    }
    // The path is the key for both the cache and the file, so it is cleared only after both
    // removals have used it.
    if (!m_wstrThumbImage.empty()) {
        if (m_pManager != nullptr)
            m_pManager->RemoveImage(m_wstrThumbImage);
        RemoveThumbnailFile(m_wstrThumbImage);
        m_wstrThumbImage.clear();
    }
    m_pThumbImage->SetBkImage("");
    m_pThumbImage->SetToolTip("");
    ShowBusy(false);
    m_pNotSaved->SetText(text);
    m_pNotSaved->SetVisible(true);
}

bool CMyDuiPreviewListUI::CPreviewListItem::IsNotSaved() const {
    return m_pNotSaved != nullptr && m_pNotSaved->IsVisible();
}

bool CMyDuiPreviewListUI::CPreviewListItem::IsBusyMarkVisible() const {
    return m_pVerMark != nullptr && m_pVerMark->IsVisible();
}

// Takes the job's result out under the lock and does all work on the controls after releasing it,
// so a worker storing a result does not wait for the window.
void CMyDuiPreviewListUI::CPreviewListItem::ShowNewThumbnail() {
    std::string fresh;
    cv::Size size;
    QImage picture;
    {
        std::lock_guard lock(m_shared->lock);
        // Nothing has been delivered, or an earlier event already took it; with two events queued
        // for one item, the second ends here.
        if (m_shared->newThumb.empty())
            return;
        m_shared->scrImage.clear();
        fresh = std::move(m_shared->newThumb);
        // A moved-from string has no guaranteed value, and the test above relies on an empty one
        // to mean that nothing waits.
        m_shared->newThumb.clear();
        size = m_shared->thumbSize;
        picture = std::move(m_shared->newPicture);
        m_shared->newPicture = QImage();
    }
    if (fresh == m_wstrThumbImage)
        return;
    // The job's picture is shown as it is; only a job that kept none leaves the file to be read.
    std::error_code ec;
    if (picture.isNull() && !fs::exists(fresh, ec))
        return;
    // The item's previous picture goes, from the window's picture cache and from the disk.
    if (!m_wstrThumbImage.empty()) {
        if (m_pManager != nullptr)
            m_pManager->RemoveImage(m_wstrThumbImage);
        RemoveThumbnailFile(m_wstrThumbImage);
    }
    // Replaced only after the block above, since this member is the only record of the previous
    // file's name.
    m_wstrThumbImage = fresh;
    // The picture enters the cache under its path before SetBkImage names that path, so the label
    // finds it there and the file need not be read.
    if (m_pManager != nullptr && !picture.isNull())
        m_pManager->AddImage(m_wstrThumbImage, std::move(picture));
    m_pThumbImage->SetBkImage(m_wstrThumbImage);
    m_pThumbImage->SetToolTip(GetPathFileName(GetUserData()));
    const int fw = m_pImageFrame->GetFixedWidth(), fh = m_pImageFrame->GetFixedHeight();
    // The padding centres the picture in the frame: a 90 by 64 picture in the 110 frame gets (110
    // - 90) / 2 = 10 on the left and (110 - 64) / 2 = 23 on top. The cast holds because the
    // constructor creates this label as a PreviewPicture.
    static_cast<PreviewPicture*>(m_pThumbImage)
        ->Place(size, {(fw - size.width) / 2, (fh - size.height) / 2, 0, 0});
}

void CMyDuiPreviewListUI::CPreviewListItem::DoEvent(ui::TEventUI& event) {
    if (event.Type == ui::UIEVENT_DBLCLICK) {
        // The path opened is the item's user data, which FreshImgStatus and
        // UpdateToProcessedThumbnail set to the processed file.
        OpenWithDesktop(GetUserData());
        CContainerUI::DoEvent(event);
        return;
    }
    // Handled here completely and not passed to the base class; an event that carries another
    // item's number is dropped.
    if (event.Type == kPreviewThumbReadyEvent) {
        if (event.wParam == m_nCreateTick)
            ShowNewThumbnail();
        return;
    }
    CContainerUI::DoEvent(event);
}

// ---- the list ----

WorkItemGate& CMyDuiPreviewListUI::ThumbnailGate() {
    // Created on first use and shared by all lists, so the limit of five holds for the process and
    // not for each list. Removals of old thumbnail files go through the same gate.
    static WorkItemGate gate(ProcessWorkPool(), kMaxJobs);
    return gate;
}

CMyDuiPreviewListUI::CMyDuiPreviewListUI() = default;

// Only raises the stop flag and does not wait; jobs still running hold the job state themselves.
CMyDuiPreviewListUI::~CMyDuiPreviewListUI() {
    StopThumbnailJobs();
}

void* CMyDuiPreviewListUI::GetInterface(std::string_view name) {
    if (name == "MyDuiPreviewList")
        return this;
    return CContainerUI::GetInterface(name);
}

void CMyDuiPreviewListUI::DoInit() {
    m_pThumbVer = FindSubControl("sub_ThumbVer");
    // Stays null when the layout has no such container; the other methods test for that and then
    // do nothing.
    m_pList = static_cast<ui::CContainerUI*>(FindSubControl("PreList") != nullptr
                                                 ? FindSubControl("PreList")->GetInterface("Container")
                                                 : nullptr);
    CContainerUI::DoInit();
}

void CMyDuiPreviewListUI::SetListRect(const ui::Rect& rect) {
    m_rcList = rect;
    const int h = rect.GetHeight(), w = rect.GetWidth();
    // Whole rows first, then the rest is spread over the gaps above, between and below them. With
    // a height of 620 and a width of 150: 620 / 140 = 4 rows, the remaining 60 over 5 gaps gives
    // 12, and the side inset is (150 - 110) / 2 = 20. The added 1 also keeps the divisor above
    // zero when not even one row fits.
    m_nRows = h / kRowPitch;
    m_nItemGap = (h % kRowPitch) / (m_nRows + 1);
    m_nSideInset = (w - kItemWidth) / 2;
}

CMyDuiPreviewListUI::CPreviewListItem* CMyDuiPreviewListUI::AddUIItem(int nItem) {
    try {
        auto item = std::make_unique<CPreviewListItem>(this);
        // The gap is copied into the item when it is made, so SetListRect has to run before items
        // are added; existing items keep their old gap.
        item->SetPadding({0, m_nItemGap, 0, 0});
        CPreviewListItem* raw = item.get();
        if (m_pList == nullptr)
            return nullptr;
        // A negative index appends, any other inserts at that place. The list takes the item over
        // here, and the returned pointer is good only as long as the list keeps it.
        const bool added = nItem < 0 ? m_pList->Add(item.release()) : m_pList->AddAt(item.release(), nItem);
        return added ? raw : nullptr;
    } catch (...) {
        g_Log.WriteError("[%s--%d]Catch Unknown Exception, nItem = %d", "CMyDuiPreviewListUI::AddUIItem",
                         __LINE__, nItem);
        return nullptr;
    }
}

CMyDuiPreviewListUI::CPreviewListItem* CMyDuiPreviewListUI::GetItem(int index) const {
    // The cast gives null both for a missing entry and for a control of another type, so callers
    // need a single test.
    return m_pList != nullptr ? dynamic_cast<CPreviewListItem*>(m_pList->GetItemAt(index)) : nullptr;
}

void CMyDuiPreviewListUI::AddData(const std::string& csPathSrc, const std::string& csPathDst) {
    std::error_code ec;
    std::string source;
    // With an error code, exists reports a path it cannot check as false instead of throwing.
    if (!csPathDst.empty() && fs::exists(csPathDst, ec))
        source = csPathDst;
    else if (!csPathSrc.empty() && fs::exists(csPathSrc, ec))
        source = csPathSrc;
    if (source.empty()) {
        g_Log.WriteError("[%s--%d]Skip preview item, invalid thumbnail paths. Src:%s, Dst:%s",
                         "CMyDuiPreviewListUI::AddData", __LINE__, csPathSrc.c_str(), csPathDst.c_str());
        return;
    }
    CPreviewListItem* item = AddUIItem(-1);
    if (item == nullptr)
        return;
    item->SetLive(true);
    item->ResetImage(source);
    if (!csPathSrc.empty())
        item->SetTitle(GetFileNameOfPath(csPathDst));
    item->NeedUpdate();
}

void CMyDuiPreviewListUI::AddDataWithInitialThumbnail(const std::string& csPathSrc,
                                                      const std::string& csPathDst) {
    std::error_code ec;
    if (csPathSrc.empty() || !fs::exists(csPathSrc, ec)) {
        g_Log.WriteError("[%s--%d]Skip preview item, source file not ready. Src:%s, Dst:%s",
                         "CMyDuiPreviewListUI::AddDataWithInitialThumbnail", __LINE__, csPathSrc.c_str(),
                         csPathDst.c_str());
        return;
    }
    CPreviewListItem* item = AddUIItem(-1);
    if (item == nullptr)
        return;
    item->ResetImage(csPathSrc);
    // The title comes from the destination even though the picture is made from the raw file: the
    // destination is used only as a name and need not exist yet.
    item->SetTitle(GetFileNameOfPath(csPathDst));
    item->NeedUpdate();
}

void CMyDuiPreviewListUI::FreshImgStatus(int nIndex, const std::string& csFinished, bool bSetTitle, int) {
    if (nIndex < 0 || m_pList == nullptr)
        return;
    if (nIndex == GetCount()) {
        if (CPreviewListItem* item = AddUIItem(-1))
            item->ResetImage(csFinished);
        return;
    }
    CPreviewListItem* item = GetItem(nIndex);
    if (item == nullptr)
        return;
    try {
        item->ResetImage(csFinished);
        if (bSetTitle)
            item->SetTitle(GetFileNameOfPath(csFinished));
        item->SetUserData(csFinished);
        item->SetToolTip(GetFileNameOfPath(csFinished));
    } catch (...) {
        g_Log.WriteError("[%s--%d]Catch Unknown Exception, nIndex = %d, csFinished:%s, GLE = %d",
                         "CMyDuiPreviewListUI::FreshImgStatus", __LINE__, nIndex, csFinished.c_str(), errno);
    }
}

void CMyDuiPreviewListUI::FreshCtrlStatus(int nIndex, bool bShow) {
    CPreviewListItem* item = GetItem(nIndex);
    if (item == nullptr)
        return;
    const std::string source = item->GetSourceImage();
    std::error_code ec;
    // The overlay follows bShow only while the source is known and on the disk; otherwise it is
    // hidden whatever bShow says.
    if (!source.empty() && fs::exists(source, ec)) {
        item->ShowBusy(bShow);
        return;
    }
    item->ShowBusy(false);
    g_Log.WriteError("[%s--%d]Processed File Not Exist,File:%s", "CMyDuiPreviewListUI::FreshCtrlStatus",
                     __LINE__, source.c_str());
}

void CMyDuiPreviewListUI::UpdateToProcessedThumbnail(int nIndex, const std::string& csProcessedPath) {
    if (m_pList == nullptr || nIndex < 0 || nIndex >= GetCount())
        return;
    CPreviewListItem* item = GetItem(nIndex);
    if (item == nullptr)
        return;
    // The file-ready test runs in the job: this thread never waits for the file.
    if (item->ResetImage(csProcessedPath, true)) {
        // Changed only when the job was queued; otherwise a double click keeps opening the former
        // path.
        item->SetUserData(csProcessedPath);
        item->SetToolTip(GetFileNameOfPath(csProcessedPath));
    }
}

void CMyDuiPreviewListUI::MarkNotSaved(int nIndex, const std::string& text) {
    if (CPreviewListItem* item = GetItem(nIndex))
        item->ShowNotSaved(text);
}

void CMyDuiPreviewListUI::InsertPlaceholders(int nIndex, int nCount, const std::string&) {
    if (m_pList == nullptr || nIndex >= GetCount())
        return;
    // A count of zero or less removes the item at the index instead of inserting.
    if (nCount <= 0) {
        if (CPreviewListItem* item = GetItem(nIndex))
            m_pList->Remove(item);
    } else {
        // Each new item goes in at the same index and pushes the earlier ones down. With index 2
        // and count 3 the new items end at 2, 3 and 4, and the old item 2 becomes 5. They stay
        // busy and without a picture until ResetImage.
        for (int i = 0; i < nCount; ++i)
            AddUIItem(nIndex);
    }
    m_pList->NeedUpdate();
}

void CMyDuiPreviewListUI::RemoveAll() {
    if (m_pList == nullptr)
        return;
    StopThumbnailJobs();
    // The stop flag alone is not enough, since the next ResetImage clears it. Items marked as not
    // live keep their queued jobs from running after that.
    for (int i = 0; i < GetCount(); ++i)
        if (CPreviewListItem* item = GetItem(i))
            item->SetLive(false);
    m_pList->RemoveAll();
    m_pList->NeedUpdate();
}

int CMyDuiPreviewListUI::GetCount() const {
    // Zero until DoInit has found the inner list, so index checks against the count fail before
    // then.
    return m_pList != nullptr ? m_pList->GetCount() : 0;
}

void CMyDuiPreviewListUI::ScrollToEnd() {
    if (m_pList != nullptr)
        m_pList->EndDown();
}
void CMyDuiPreviewListUI::PageUp() {
    if (m_pList != nullptr)
        m_pList->PageUp();
}
void CMyDuiPreviewListUI::PageDown() {
    if (m_pList != nullptr)
        m_pList->PageDown();
}
void CMyDuiPreviewListUI::ScrollToTop() {
    if (m_pList != nullptr)
        m_pList->HomeUp();
}

void CMyDuiPreviewListUI::StopThumbnailJobs() {
    // Jobs test the flag once, at their start. One already past that test runs on, but DoEvent
    // ignores its ready event while the flag is set.
    m_jobs->lStopJobs = 1;
}

void CMyDuiPreviewListUI::DoEvent(ui::TEventUI& event) {
    if (event.Type != kPreviewThumbReadyEvent) {
        CContainerUI::DoEvent(event);
        return;
    }
    CPreviewListItem* item = nullptr;
    // Searched by number and not by index, because items may have been inserted or removed between
    // the job's post and this event.
    for (int i = 0; i < GetCount() && item == nullptr; ++i)
        if (CPreviewListItem* candidate = GetItem(i);
            candidate != nullptr && candidate->m_nCreateTick == event.wParam)
            item = candidate;
    // The item may have been removed, the jobs stopped or the item marked as not live since the
    // post; in each case the late event is dropped.
    if (item == nullptr || m_jobs->lStopJobs.load() != 0 || !item->IsLive())
        return;
    // The item repaints only its picture's box; a burst of pictures is one paint of the boxes that
    // changed, as the window's repaints are merged until it next paints.
    item->DoEvent(event);
    // A page still being processed is the newest: the strip follows it (only the strip is laid out).
    if (item->IsBusyMarkVisible())
        ScrollToEnd();
}
