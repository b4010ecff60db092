// The strip of page thumbnails in the scanning window. Each captured page shows at once as an item with
// a dark busy overlay and a loading animation; its thumbnail is made by a job on the process's work
// items (at most five at a time), first from the raw capture and later from the processed page, and the
// overlay goes when the scanning window reports the page finished. The list follows the newest page;
// a double click opens the page in the desktop's viewer.
#pragma once

#include "ui/Container.h"
#include "ui/UiDefs.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core/types.hpp>

#include <QImage>

namespace ui {
class CGifAnimUI;
class CLabelUI;
} // namespace ui

class WorkItemGate;

// The event the scanning window makes of WM_SCAN_REFRESH_LIST (wParam the item's number) for the list.
inline constexpr int kPreviewThumbReadyEvent = 1390;

class CMyDuiPreviewListUI : public ui::CContainerUI {
public:
    // What a thumbnail job shares with its list: it holds it, so a job that outlives the list touches
    // nothing of the list itself.
    struct JobState {
        std::atomic<long> lActiveJobs{0};
        std::atomic<long> lStopJobs{0};
    };

    class CPreviewListItem : public ui::CContainerUI {
    public:
        // What a job shares with its item (serialised by the mutex): the job reads the source and
        // writes its picture and size; the window's thread shows them when the event arrives.
        struct Shared {
            std::mutex lock;
            std::string scrImage; // the file the next thumbnail is made from; emptied when it is shown
            std::string newThumb; // the thumbnail a job has just written, not shown yet
            cv::Size thumbSize;
            // newThumb's picture as the job made it: the window's thread shows it without reading the
            // file.
            QImage newPicture;
            std::uint64_t request = 0; // the newest job's number: an older job's picture is dropped
            std::atomic<bool> live{true};
        };

        explicit CPreviewListItem(CMyDuiPreviewListUI* owner);
        ~CPreviewListItem() override;
        std::string GetClass() const override { return "PreviewListItemUI"; }

        // Queues a thumbnail job for the file; false for an empty path or when it could not be queued.
        // afterProcessing marks the processed page, whose readiness the job reports if it fails.
        bool ResetImage(const std::string& path, bool afterProcessing = false);
        void SetTitle(const std::string& text);
        void ShowBusy(bool show);
        // The page of this place was not saved: no picture, the text in its frame.
        void ShowNotSaved(const std::string& text);
        bool IsNotSaved() const;
        bool IsBusyMarkVisible() const;
        bool IsLive() const { return m_bLive != 0; }
        void SetLive(bool live);
        std::uint32_t GetCreateTick() const { return m_nCreateTick; }
        const std::string& GetThumbImage() const { return m_wstrThumbImage; }
        std::string GetSourceImage() const;
        CMyDuiPreviewListUI* GetOwner() const { return m_pOwner; }
        void DoEvent(ui::TEventUI& event) override;

    private:
        friend class CMyDuiPreviewListUI;
        void ShowNewThumbnail();

        CMyDuiPreviewListUI* m_pOwner = nullptr;
        int m_bLive = 1;
        std::string m_wstrThumbImage;
        // Unique per item in the process: it names the item in the thumbnail-ready event.
        std::uint32_t m_nCreateTick = 0;
        std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
        ui::CControlUI* m_pVerMark = nullptr;
        ui::CLabelUI* m_pTitle = nullptr;
        ui::CContainerUI* m_pImageFrame = nullptr;
        ui::CLabelUI* m_pThumbImage = nullptr;
        ui::CGifAnimUI* m_pLoadingGif = nullptr;
        ui::CLabelUI* m_pNotSaved = nullptr;
    };

    static constexpr int kItemWidth = 110;
    static constexpr int kItemHeight = 149;
    static constexpr int kRowPitch = 140;
    // Jobs making pictures at once in the whole process.
    static constexpr std::size_t kMaxJobs = 5;

    CMyDuiPreviewListUI();
    ~CMyDuiPreviewListUI() override;
    std::string GetClass() const override { return "MyDuiPreviewListUI"; }
    void* GetInterface(std::string_view name) override;
    void DoInit() override;
    void DoEvent(ui::TEventUI& event) override;

    void SetListRect(const ui::Rect& rect);
    int GetRows() const { return m_nRows; }
    int GetItemGap() const { return m_nItemGap; }
    int GetSideInset() const { return m_nSideInset; }
    CPreviewListItem* AddUIItem(int nItem);
    CPreviewListItem* GetItem(int index) const;
    // A captured page: the raw file and the processed file; the picture comes from the processed one
    // when it exists, else from the raw one.
    void AddData(const std::string& csPathSrc, const std::string& csPathDst);
    void AddDataWithInitialThumbnail(const std::string& csPathSrc, const std::string& csPathDst);
    // A page finished processing; an index equal to the count appends an item.
    void FreshImgStatus(int nIndex, const std::string& csFinished, bool bSetTitle, int unused = -1);
    void FreshCtrlStatus(int nIndex, bool bShow);
    // The processed page replaces the raw thumbnail; its job waits for the file to be complete.
    void UpdateToProcessedThumbnail(int nIndex, const std::string& csProcessedPath);
    // The page of the place was not saved (CPreviewListItem::ShowNotSaved).
    void MarkNotSaved(int nIndex, const std::string& text);
    void InsertPlaceholders(int nIndex, int nCount, const std::string& unused = {});
    void RemoveAll() override;
    int GetCount() const;
    void ScrollToEnd();
    void PageUp();
    void PageDown();
    void ScrollToTop();

    // Queued and new jobs of this list end at once (RemoveAll and the destructor); the next ResetImage of
    // an item lets them run again. The window's thread never waits for running jobs.
    void StopThumbnailJobs();
    long GetActiveJobs() const { return m_jobs->lActiveJobs.load(); }
    bool AreJobsStopped() const { return m_jobs->lStopJobs.load() != 0; }
    // The process-wide gate of the jobs (tests look at how many run and wait).
    static WorkItemGate& ThumbnailGate();

private:
    friend class CPreviewListItem;
    int m_nRows = 0;
    int m_nItemGap = 0;
    int m_nSideInset = 0;
    ui::Rect m_rcList;
    ui::CControlUI* m_pThumbVer = nullptr;
    ui::CContainerUI* m_pList = nullptr;
    std::shared_ptr<JobState> m_jobs = std::make_shared<JobState>();
};
