// The folder loader's thread: folder loads and list fills, one request at a time in the order posted.
#include "lists/FileListLoadThread.h"

#include "core/DailyLog.h"
#include "core/PageNaming.h"
#include "core/WorkFolders.h"
#include "lists/ImportRecord.h"
#include "pagefile/FileHelpers.h"
#include "platform/sys/AtomicFile.h"
#include "ui/WindowWnd.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kStopWhere = "CFileListLoadThread::StopAndWait";
// A stop waits in slices of this, saying after each that it still waits.
constexpr std::chrono::milliseconds kWaitSlice{5000};

} // namespace

bool CFileListLoadThread::FillPace::WaitFor(int count, const std::function<bool()>& stopping) {
    std::unique_lock lock(mutex);
    while (handled < count) {
        if (stopping())
            return false;
        arrived.wait_for(lock, std::chrono::milliseconds(20));
    }
    return !stopping();
}

void CFileListLoadThread::FillPace::Handled() {
    {
        std::lock_guard lock(mutex);
        ++handled;
    }
    arrived.notify_all();
}

// The loop starts in the constructor body, after the members are initialised, because the new
// thread uses the queue and the mutex at once.
CFileListLoadThread::CFileListLoadThread() : m_exitedFuture(m_exited.get_future().share()) {
    m_thread = std::jthread([this](const std::stop_token& stop) {
        m_threadId = static_cast<unsigned>(::gettid());
        // An exception that left the thread function would end the whole process; here it is
        // logged and ends only the loader.
        try {
            Run(stop);
        } catch (const std::exception& e) {
            g_Log.WriteError("[%s--%d]Loader ended by an exception: %s", "CFileListLoadThread::Run", __LINE__,
                             e.what());
        }
        // Reached after a normal end and after a logged exception. A thread has no join with a
        // time limit, so StopAndWait waits on this promise instead.
        m_exited.set_value();
    });
}

CFileListLoadThread::~CFileListLoadThread() {
    StopAndWait();
    // The thread object joins on its way out, should a stop have run out of time.
}

void CFileListLoadThread::Post(Queued request) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(request);
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    m_wake.notify_one();
}

void CFileListLoadThread::Run(const std::stop_token& stop) {
    for (;;) {
        Queued next;
        {
            std::unique_lock lock(m_mutex);
            // False means that a stop was requested while the queue was empty. With entries still
            // queued the wait returns true even after a stop, which is why Stopping() is asked
            // again below before the entry is served.
            if (!m_wake.wait(lock, stop, [this] { return !m_queue.empty(); }))
                return;
            // The entry is taken out under the lock but served without it, so other threads can
            // post requests and read results while a load runs.
            next = m_queue.front();
            m_queue.pop_front();
        }
        if (Stopping())
            return;
        if (next.request == WM_FILELIST_LOAD_FOLDER)
            OnLoadFolder();
        else if (next.request == WM_FILELIST_FILL_VIEW)
            OnFillView(next.viewMode, next.list);
    }
}

// The queue entry carries only the kind of request. Folder, notices and progress window travel in
// members, which OnLoadFolder copies when it begins.
void CFileListLoadThread::StartLoadFolder(const std::string& folder, std::vector<LoaderNotice> notices,
                                          ui::HWND progressWindow, ui::UINT progressMessage) {
    if (Stopping())
        return;
    {
        std::lock_guard lock(m_mutex);
        // A new load forgets the windows registered for the end of a fill, so AddNotifyWindow has
        // to be called after StartLoadFolder, not before it.
        m_vecFillNotify.clear();
        m_strFolder = folder;
        m_vecLoadNotify = std::move(notices);
        m_nProgressMsg = progressMessage;
        m_hProgressWnd = progressWindow;
    }
    Post({WM_FILELIST_LOAD_FOLDER});
}

// The fill copies this list when it begins; a window added later is not told by that fill.
void CFileListLoadThread::AddNotifyWindow(ui::HWND window, ui::UINT message) {
    if (Stopping())
        return;
    std::lock_guard lock(m_mutex);
    m_vecFillNotify.push_back({window, message});
}

// The list is not touched on the loader's thread. Its pointer only travels through the queue into
// the posted items, while the window and messages go through members.
void CFileListLoadThread::StartFillList(CMyDuiListviewUI* list, int viewMode, ui::HWND window,
                                        ui::UINT itemMessage, ui::UINT doneMessage) {
    if (Stopping())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_hFillWnd = window;
        m_nFillItemMsg = itemMessage;
        m_nFillDoneMsg = doneMessage;
    }
    Post({WM_FILELIST_FILL_VIEW, viewMode, list});
}

// Returns a copy, so the caller may keep it during a later load. A load empties the results at its
// start and fills them in one locked step at its end; in between the copy is empty, not half
// filled.
std::vector<std::string> CFileListLoadThread::GetFileList() const {
    std::lock_guard lock(m_mutex);
    return m_vecFiles;
}

std::vector<ImageItemInfo> CFileListLoadThread::GetPageList() const {
    std::lock_guard lock(m_mutex);
    return m_vecItems;
}

std::vector<CRulesAndCount> CFileListLoadThread::GetNameGroups() const {
    std::lock_guard lock(m_mutex);
    return m_vecGroups;
}

// Neither ClearResults nor the start of a load resets this, so it names the folder of the last
// load that published its results.
std::string CFileListLoadThread::GetImportFolder() const {
    std::lock_guard lock(m_mutex);
    return m_strImportFolder;
}

// Also empties what a fill still waiting in the queue would send, since OnFillView reads the
// groups only when it begins.
void CFileListLoadThread::ClearResults() {
    std::lock_guard lock(m_mutex);
    m_vecItems.clear();
    m_vecGroups.clear();
    m_vecFiles.clear();
}

std::string CFileListLoadThread::MakeImportFolder() {
    const std::string base = g_WorkFolders.base4imp;
    if (base.empty())
        return {};
    const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    // mkdir fails on a name that exists: the folder is this load's alone.
    for (int n = 0; n < 1000; ++n) {
        // With a tick of 81234567 the names tried are "81234567", "81234567_1", "81234567_2" and
        // so on.
        std::string folder = base;
        folder.append("/").append(std::to_string(tick));
        if (n > 0)
            folder.append("_").append(std::to_string(n));
        std::error_code ec;
        if (fs::create_directory(folder, ec))
            return folder;
        // An existing folder gives false without an error and leads to the next name; a real error
        // would hit the other names too, so it ends the loop.
        if (ec)
            break;
    }
    g_Log.WriteError("[%s--%d]Import folder not created under %s, GLE = %d",
                     "CFileListLoadThread::OnLoadFolder", __LINE__, base.c_str(), errno);
    return {};
}

void CFileListLoadThread::OnLoadFolder() {
    static const char* kWhere = "CFileListLoadThread::OnLoadFolder";
    if (Stopping())
        return;
    ClearWorkFolders();
    std::string folder;
    std::vector<LoaderNotice> notices;
    ui::HWND progressWindow = nullptr;
    ui::UINT progressMessage = 0;
    {
        std::lock_guard lock(m_mutex);
        m_vecItems.clear();
        m_vecGroups.clear();
        m_vecFiles.clear();
        folder = m_strFolder;
        notices = m_vecLoadNotify;
        progressWindow = m_hProgressWnd;
        progressMessage = m_nProgressMsg;
    }
    // Whatever ends the load, its waiters hear of it: a folder that went away meanwhile gives an empty list.
    const auto tellWaiters = [&] {
        if (Stopping())
            return;
        for (const LoaderNotice& n : notices)
            ui::PostMessage(n.window, n.message, 0, 0);
    };
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        g_Log.WriteError("[%s--%d]Not a folder to load: %s", kWhere, __LINE__, folder.c_str());
        tellWaiters();
        return;
    }
    // Temporaries a killed batch or save left beside the pages go before the pages are listed.
    if (const int stale = leafscan::sys::RemoveStaleTemporaries(folder); stale > 0)
        g_Log.WriteInfo("[%s--%d]Removed %d stale temporary files in %s", kWhere, __LINE__, stale,
                        folder.c_str());
    std::vector<std::string> found;
    if (!FindMyDataFromDirectory(folder, found, false)) {
        g_Log.WriteError("[%s--%d]No JPEG picture in %s", kWhere, __LINE__, folder.c_str());
        tellWaiters();
        return;
    }
    if (Stopping())
        return;
    const std::string importFolder = MakeImportFolder();
    std::vector<ImageItemInfo> pages(found.size());
    const auto total = static_cast<ui::WPARAM>(found.size());
    // Progress in steps of a hundredth at most: a message a page kept the wait window's thread
    // relabelling and repainting thousands of times in a large folder.
    const std::size_t progressStep = std::max<std::size_t>(1, found.size() / kProgressSteps);
    // Each page's record and copy stand alone, so a few threads take the pages in turn: the copies and
    // the reads of each page's scan information and size wait on the file system one after another.
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex progressLock;
    std::size_t progressPosted = 0;
    const auto work = [&] {
        for (std::size_t i; !Stopping() && (i = next.fetch_add(1)) < found.size();) {
            const std::string& source = found[i];
            ImageItemInfo& page = pages[i];
            CreateImportImageCells(source, importFolder, folder, page);
            // The copy keeps the page's own name and extension, so "a.jpg" and "a.jpeg" get one each;
            // it is written under a temporary name and never replaces a file.
            if (importFolder.empty() || !leafscan::sys::CopyFileNoReplace(source, page.csBaseImport)) {
                g_Log.WriteError("[%s--%d]Import copy failed: %s -> %s, GLE = %d", kWhere, __LINE__,
                                 source.c_str(), page.csBaseImport.c_str(), errno);
                page.csBaseImport.clear();
            }
            const std::size_t count = done.fetch_add(1) + 1;
            if (count % progressStep != 0 && count != found.size())
                continue;
            // Steps are posted in order: a thread that finished a later page first posts for both.
            std::lock_guard lock(progressLock);
            const std::size_t reached = done.load();
            while (!Stopping() && progressPosted + progressStep <= reached) {
                progressPosted += progressStep;
                ui::PostMessage(progressWindow, progressMessage, total,
                                static_cast<ui::LPARAM>(progressPosted));
            }
            if (!Stopping() && reached == found.size() && progressPosted < reached) {
                progressPosted = reached;
                ui::PostMessage(progressWindow, progressMessage, total, static_cast<ui::LPARAM>(reached));
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t threads = std::min<std::size_t>(kLoadThreads, (found.size() + 15) / 16);
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
        work();
    }
    if (Stopping())
        return;
    std::vector<CRulesAndCount> groups;
    for (const ImageItemInfo& page : pages)
        AddFileToRuleGroup(groups, page, false);
    pages = {};
    SortRuleGroups(groups, nullptr, 0);
    {
        std::lock_guard lock(m_mutex);
        m_vecGroups = std::move(groups);
        m_strImportFolder = importFolder;
        std::size_t count = 0;
        for (const CRulesAndCount& group : m_vecGroups)
            count += group.files.size();
        m_vecItems.reserve(count);
        m_vecFiles.reserve(count);
        for (const CRulesAndCount& group : m_vecGroups)
            for (const ImageItemInfo& page : group.files) {
                m_vecItems.push_back(page);
                m_vecFiles.push_back(page.csDst);
            }
    }
    tellWaiters();
}

void CFileListLoadThread::OnFillView(int, const CMyDuiListviewUI* list) {
    if (Stopping() || list == nullptr)
        return;
    std::vector<std::string> paths;
    ui::HWND window = nullptr;
    ui::UINT itemMessage = 0, doneMessage = 0;
    std::vector<LoaderNotice> notices;
    {
        std::lock_guard lock(m_mutex);
        for (const CRulesAndCount& group : m_vecGroups)
            for (const ImageItemInfo& page : group.files)
                paths.push_back(page.csDst);
        window = m_hFillWnd;
        itemMessage = m_nFillItemMsg;
        doneMessage = m_nFillDoneMsg;
        notices = m_vecFillNotify;
    }
    // The fill keeps at most two blocks ahead of the receiver: a block let go tells that its entries
    // are in the list. The receiver's loop thus never meets thousands of entries at once, one message
    // carries a block of rows rather than one, and the fill never waits longer than the receiver takes.
    auto pace = std::make_shared<FillPace>();
    std::unique_ptr<LoadedEntries> block;
    int sent = 0, blocks = 0;
    const auto postBlock = [&] {
        ui::PostMessage(window, itemMessage, 0, std::move(block));
        block.reset();
        ++blocks;
        return pace->WaitFor(blocks - 1, [this] { return Stopping(); });
    };
    for (std::string& path : paths) {
        if (Stopping())
            return;
        if (path.empty())
            continue;
        if (!block) {
            block = std::make_unique<LoadedEntries>();
            block->items.reserve(static_cast<std::size_t>(kFillBatch));
            block->handled = [pace] { pace->Handled(); };
        }
        // The receiver numbers the entries and builds their nodes on its own thread.
        stu_ListItem& item = block->items.emplace_back();
        item.nIndex = sent++;
        item.csPath = std::move(path);
        item.pList = const_cast<CMyDuiListviewUI*>(list);
        if (static_cast<int>(block->items.size()) == kFillBatch && !postBlock())
            return;
    }
    if (block && !postBlock())
        return;
    if (Stopping())
        return;
    ui::PostMessage(window, doneMessage, 0, 0);
    for (const LoaderNotice& n : notices)
        ui::PostMessage(n.window, n.message, 0, 0);
}

bool CFileListLoadThread::StopAndWait(std::chrono::milliseconds limit) {
    // The exchange lets only the first caller request the stop and log it; later callers go on to
    // wait for the same end.
    const bool wasStopped = m_lStop.exchange(1) != 0;
    if (!m_thread.joinable())
        return true; // ended by an earlier stop
    // On the loader's own thread only the flag is set: the thread ends when its step returns.
    if (m_thread.get_id() == std::this_thread::get_id())
        return false;
    if (!wasStopped) {
        // Also wakes the loader when it sleeps on an empty queue in Run.
        m_thread.request_stop();
        g_Log.WriteInfo("[%s--%d]Thread asked to quit, ThreadId = %u", kStopWhere, __LINE__,
                        m_threadId.load());
    }
    std::chrono::milliseconds waited{0};
    // The last slice is cut to the time left: a limit of 12000 ms waits 5000, 5000 and 2000. It
    // reports "still waiting" after the first two and the timeout after the third.
    while (m_exitedFuture.wait_for(std::min(kWaitSlice, limit - waited)) == std::future_status::timeout) {
        waited += std::min(kWaitSlice, limit - waited);
        if (waited >= limit) {
            g_Log.WriteError("[%s--%d]Wait thread quit timeout, ThreadId = %u, TimeoutMs = %u", kStopWhere,
                             __LINE__, m_threadId.load(), static_cast<unsigned>(limit.count()));
            // The thread is not joined yet, so a later call can wait again.
            return false;
        }
        g_Log.WriteError("[%s--%d]Still waiting thread quit, ThreadId = %u, WaitedMs = %u", kStopWhere,
                         __LINE__, m_threadId.load(), static_cast<unsigned>(waited.count()));
    }
    // Takes hardly any time, as the loader has passed its last step. Afterwards the thread is no
    // longer joinable, which lets a further call return true at once.
    m_thread.join();
    g_Log.WriteInfo("[%s--%d]Thread exited, ThreadId = %u, WaitRet = %u", kStopWhere, __LINE__,
                    m_threadId.load(), 0u);
    return true;
}
