// The folder loader: a thread of its own with a queue of requests. A folder load finds the folder's
// JPEG pages, copies each into a fresh import folder under the work folder "base4imp", builds a page
// record for each, groups and sorts them by their naming rule and posts the load's notices; a list fill
// posts the entries in blocks of rows to the window that fills the list (which builds the nodes on its
// own thread), then the fill's end. Everything the requester gets back is read through the getters
// after a notice.
#pragma once

#include "lists/FileListLoader.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

class CFileListLoadThread final : public IFileListLoader {
public:
    // The loader's two requests, as they stand in its queue.
    enum Request : ui::UINT {
        WM_FILELIST_LOAD_FOLDER = 1346,
        WM_FILELIST_FILL_VIEW = 1348,
    };
    // A folder load reports its progress at most this many times (once a file in a smaller folder).
    static constexpr std::size_t kProgressSteps = 100;
    // A folder load works on this many pages at once (fewer in a small folder).
    static constexpr std::size_t kLoadThreads = 4;
    // The fill posts its entries in blocks of this many, one message a block. It waits until the
    // block before the last one posted is let go, so the receiver's queue holds two blocks at most.
    static constexpr int kFillBatch = 64;
    struct FillPace {
        std::mutex mutex;
        std::condition_variable arrived;
        int handled = 0;
        // Until `count` blocks are let go; false when `stopping` answers true first.
        bool WaitFor(int count, const std::function<bool()>& stopping);
        void Handled();
    };

    CFileListLoadThread();
    ~CFileListLoadThread() override;

    void StartLoadFolder(const std::string& folder, std::vector<LoaderNotice> notices,
                         ui::HWND progressWindow, ui::UINT progressMessage) override;
    void AddNotifyWindow(ui::HWND window, ui::UINT message) override;
    void StartFillList(CMyDuiListviewUI* list, int viewMode, ui::HWND window, ui::UINT itemMessage,
                       ui::UINT doneMessage) override;
    std::vector<std::string> GetFileList() const override;
    std::vector<ImageItemInfo> GetPageList() const override;
    std::vector<CRulesAndCount> GetNameGroups() const override;
    void ClearResults() override;
    bool StopAndWait(std::chrono::milliseconds limit = std::chrono::seconds(30)) override;
    // The import folder of the last load (empty before one).
    std::string GetImportFolder() const;

private:
    struct Queued {
        ui::UINT request = 0;
        int viewMode = 0;
        const CMyDuiListviewUI* list = nullptr;
    };
    void Run(const std::stop_token& stop);
    void OnLoadFolder();
    void OnFillView(int viewMode, const CMyDuiListviewUI* list);
    void Post(Queued request);
    bool Stopping() const { return m_lStop.load() != 0; }
    // A new folder under base4imp, made exclusively (never one an earlier load uses); empty on failure.
    static std::string MakeImportFolder();

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<Queued> m_queue;
    // The request fields the requester sets and the loader reads when it handles the request.
    std::string m_strFolder;
    std::vector<LoaderNotice> m_vecLoadNotify;
    std::vector<LoaderNotice> m_vecFillNotify;
    ui::HWND m_hProgressWnd = nullptr;
    ui::UINT m_nProgressMsg = 0;
    ui::HWND m_hFillWnd = nullptr;
    ui::UINT m_nFillItemMsg = 0;
    ui::UINT m_nFillDoneMsg = 0;
    // The results of the last load.
    std::vector<ImageItemInfo> m_vecItems;
    std::vector<CRulesAndCount> m_vecGroups;
    std::vector<std::string> m_vecFiles;
    std::string m_strImportFolder;

    std::atomic<int> m_lStop{0};
    std::atomic<unsigned> m_threadId{0};
    std::promise<void> m_exited;
    std::shared_future<void> m_exitedFuture;
    std::jthread m_thread;
};
