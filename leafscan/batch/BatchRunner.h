// The batch runner of the batch windows: one owned record per page, taken up in page order by N workers
// of the runner's own as each comes free, every worker a mission (core/Missions.h), so that a batch on
// every core leaves the shared work items (saves, thumbnails, the automatic export) and the user
// interface their share of the machine.
//
// Threads: the work function runs on the workers and touches no control and no page record; each page's
// outcome travels in its record. With a reply window the runner posts WM_MISSION_PROGRESS (wParam = the
// record) after each page and WM_MISSION_DONE (wParam = the mission) after each worker's last page; the
// window hands them to OnProgress / OnMissionDone on its user-interface thread. Without one (batchrun, the
// benchmark), Wait() returns when every worker has ended.
//
// Stop: Stop() raises the flag and returns at once. A worker reads the flag before each page; a page not
// taken up stays untouched and uncounted. The records live until the runner is destroyed, which waits
// for its workers, so a window that closes on its last WM_MISSION_DONE never waits at all.
#pragma once

#include "batch/BatchReport.h"
#include "batch/PageWork.h"
#include "core/Missions.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class WorkItemPool;

namespace batch {

// One page of a batch.
struct BatchItem {
    int index = 0;       // the page's place in the batch (page order)
    std::string path;    // the page file
    int setting = 0;     // the key of the page's own setting in the window's map
    PageOutcome outcome; // written by the worker before the record is posted
};

// The empty-picture question shared by a batch's workers: one question at a time; while one is on show
// the other workers wait their turn; after "下次不再提示" the remembered answer serves them; a stop or a
// close answers "跳过" to all.
class EmptyPictureQuestion {
public:
    struct Request {
        std::string fileName;
        std::promise<int> answer; // 1 go on, 2 skip, as the question box answers
        std::atomic<bool> noMoreQuestions{false};
    };
    // Shows a request on the user-interface thread (posts it to the window); false when it could not.
    using Poster = std::function<bool(std::shared_ptr<Request>)>;

    void SetPoster(Poster poster) { m_poster = std::move(poster); }
    // The answer given without a window (batchrun): go on (true) or skip.
    void SetDefault(bool goOn) { m_bDefaultGoOn = goOn; }
    // On a worker: true when the page is to be emptied. Waits in 100-ms steps that watch the stop flag.
    bool Ask(const std::string& fileName, const std::atomic<bool>& stop);
    // Answers "跳过" to the question on show and to every later one.
    void CancelAll();
    bool Remembered() const;

private:
    Poster m_poster;
    bool m_bDefaultGoOn = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    bool m_bAsking = false;
    bool m_bCancelled = false;
    bool m_bRemembered = false;
    bool m_bRememberedGoOn = false;
};

class BatchRunner {
public:
    using Work = std::function<PageOutcome(const BatchItem&, BatchRunner&)>;

    BatchRunner();
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // N from setting SettingInfo/BatchThreads: 0 = one per core (at most 16), 1 keeps the page order.
    static int ThreadCountFromSettings();
    static int ResolveThreadCount(int setting);

    // Starts the pages on `threads` workers. False when nothing was started (no pages, or already run).
    bool Start(std::vector<BatchItem> items, Work work, int threads, ui::HWND replyWindow);
    void Stop() {
        m_bStop.store(true);
        m_question.CancelAll();
    }
    const std::atomic<bool>& StopFlag() const { return m_bStop; }
    bool Stopped() const { return m_bStop.load(); }
    bool Running() const { return m_bStarted && !m_bFinished; }
    EmptyPictureQuestion& Question() { return m_question; }
    // The question about a page the work would leave empty, as a page's work asks it: put to the user
    // by name under the run's stop flag.
    EmptyPictureAsk EmptyPictureAsker() {
        return [this](const std::string& fileName) { return m_question.Ask(fileName, m_bStop); };
    }

    // User-interface side of the messages: the finished page's record (counted in the report), or null
    // for a page the stop left untouched.
    const BatchItem* OnProgress(ui::WPARAM wParam);
    // True when this was the last worker: the report is then complete and in page order.
    bool OnMissionDone(ui::WPARAM wParam);
    // Without a reply window: waits for every worker, then completes the report. True when all ended.
    bool Wait();

    int Total() const { return static_cast<int>(m_items.size()); }
    int ThreadCount() const { return m_nThreads; }
    const BatchReport& Report() const { return m_report; }
    bool Finished() const { return m_bFinished; }

private:
    void RunItem(void* item);

    std::vector<std::unique_ptr<BatchItem>> m_items;
    std::atomic<std::size_t> m_nextItem{0}; // the first page no worker has taken up
    Work m_work;
    MissionList m_missions;
    std::unique_ptr<WorkItemPool> m_pool;
    std::atomic<bool> m_bStop{false};
    EmptyPictureQuestion m_question;
    BatchReport m_report;
    ui::HWND m_hReply = nullptr;
    int m_nThreads = 1;
    bool m_bStarted = false;
    bool m_bFinished = false;
    std::mutex m_waitMutex;
    std::condition_variable m_waitDone;
    int m_nWorkersEnded = 0; // without a reply window
};

} // namespace batch
