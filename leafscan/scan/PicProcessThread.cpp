// Dispatcher and worker threads of captured pictures: the queue, numbering, hand-over and stop.
#include "scan/PicProcessThread.h"

#include "core/DailyLog.h"
#include "scan/ProcessCapture.h"

#include <common/CustomMessages.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace {

// Each thread object runs a message loop and serves as dispatcher or worker. AddImage queues a
// capture and PostDispatch wakes the dispatcher, which numbers each capture from the one before
// it, waits for an idle worker and hands it over; the worker's loop then calls ProcessCapture and
// signals that it is idle. The previous capture lives in one record shared by all objects under
// g_currentLock, so numbering continues from one dispatch to the next. StopAndWait sets the stop
// flag, queues a quit message and joins the thread.
std::mutex g_currentLock;
// The capture dispatched last, or a seed for the numbering. An empty szSrcPath means nothing came
// before, so the next capture gets number 1.
CPicProcessThread::PicData g_current{};

constexpr unsigned kQuit = 0;

// The field must hold 32 wide characters; a four-digit year gives 19 and the terminator.
void WriteStamp(wchar_t* field) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    std::swprintf(field, 32, L"%04d_%02d_%02d_%02d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
}

} // namespace

CPicProcessThread::CPicProcessThread(int pipNo, IPageOperations* ops) : m_pipNo(pipNo), m_ops(ops) {}

// Waits without limit, because the loop uses the members that are about to be destroyed.
CPicProcessThread::~CPicProcessThread() {
    StopAndWait(-1);
}

void CPicProcessThread::Start() {
    if (m_thread.joinable())
        return;
    m_stop.store(0);
    m_thread = std::jthread([this](std::stop_token st) { Run(st); });
}

// Queues a copy without waking the dispatcher; PostDispatch must follow. Pictures that come after
// a stop are dropped.
void CPicProcessThread::AddImage(const PicData& picture) {
    if (m_stop.load())
        return;
    std::lock_guard lock(m_queueLock);
    m_queue.push_back(picture);
}

// One message drains the whole queue, so a surplus message finds it empty and does nothing.
void CPicProcessThread::PostDispatch() {
    if (m_stop.load())
        return;
    PostThreadMessage(WM_PIC_DISPATCH, nullptr);
}

// The worker is not owned. The dispatcher's thread reads the list without a lock, so workers have
// to be added before pictures are dispatched.
void CPicProcessThread::AddWorkThread(CPicProcessThread* worker) {
    if (worker == nullptr)
        return;
    worker->m_dispatcherIdle = m_idle;
    m_workers.push_back(worker);
}

std::size_t CPicProcessThread::QueuedCount() const {
    std::lock_guard lock(m_queueLock);
    return m_queue.size();
}

// Stores the record's address, not a copy, so the record must stay in place until the loop has
// handled it. False once the loop has taken its quit message.
bool CPicProcessThread::PostThreadMessage(unsigned id, PicData* record) {
    std::lock_guard lock(m_msgLock);
    if (m_quit)
        return false;
    m_messages.push_back({id, record});
    m_msgCv.notify_all();
    return true;
}

void CPicProcessThread::Run(std::stop_token stop) {
    for (;;) {
        Message msg{};
        {
            std::unique_lock lock(m_msgLock);
            // The lock is held just to take one message; handlers run without it, so others can
            // post during a long capture.
            m_msgCv.wait(lock, stop, [this] { return !m_messages.empty(); });
            if (m_messages.empty())
                break; // stop requested without a quit message
            msg = m_messages.front();
            m_messages.pop_front();
            if (msg.id == kQuit) {
                // Set under the message lock, where PostThreadMessage and StopAndWait read it.
                m_quit = true;
                break;
            }
        }
        if (msg.id == WM_PIC_DISPATCH)
            OnDispatchImage();
        else if (msg.id == WM_PIC_PROCESS)
            OnProcessImage(msg.record);
    }
    m_busy.store(0);
}

// Reserves nothing: the worker stays free until HandOver because the dispatcher alone hands out
// work. If a first half went to worker 2, its second half gets null while 2 is busy, even with
// worker 1 idle.
CPicProcessThread* CPicProcessThread::FreeWorkerFor(bool secondHalf) const {
    std::uint8_t firstWorker = 0;
    if (secondHalf) {
        // WaitForWorker calls this with the idle lock held, so code that holds g_currentLock must
        // not take the idle lock.
        std::lock_guard lock(g_currentLock);
        firstWorker = g_current.nWorker;
    }
    for (auto* w : m_workers) {
        if (w->IsBusy())
            continue;
        // The second half of a synthesis pair goes to the worker that has its first half.
        if (secondHalf && firstWorker != 0 && firstWorker != w->GetPipNo())
            continue;
        return w;
    }
    return nullptr;
}

void CPicProcessThread::WaitForWorker(bool secondHalf) {
    // A worker clears its busy mark before it takes this lock to signal, so a free worker is seen
    // either here or by the wake-up; the bound only keeps a lost worker from holding the queue.
    std::unique_lock lock(m_idle->lock);
    // A return does not promise a free worker; the dispatch loop looks again.
    m_idle->cv.wait_for(lock, std::chrono::milliseconds(50),
                        [&] { return m_stop.load() != 0 || FreeWorkerFor(secondHalf) != nullptr; });
}

void CPicProcessThread::SignalIdle() {
    // The local copy keeps the signal alive through the notify. It is null on an object that was
    // never added to a dispatcher.
    const std::shared_ptr<IdleSignal> signal = m_dispatcherIdle;
    if (!signal)
        return;
    {
        // Taking the lock orders the busy mark before a wait that is about to look at it.
        std::lock_guard lock(signal->lock);
    }
    signal->cv.notify_all();
}

void CPicProcessThread::OnDispatchImage() {
    if (m_stop.load()) {
        m_busy.store(0);
        return;
    }
    m_busy.store(1);
    bool anyBusy = false;
    for (auto* w : m_workers)
        anyBusy = anyBusy || w->IsBusy();
    // With no worker busy and g_nNameUsing at zero the previous capture is forgotten, and
    // numbering restarts at 1.
    if (g_nNameUsing.load() == 0 && !anyBusy) {
        std::lock_guard lock(g_currentLock);
        g_current = PicData{};
    }
    while (!m_stop.load()) {
        PicData picture;
        {
            std::lock_guard lock(m_queueLock);
            if (m_queue.empty())
                break;
            // Copied, not popped: the picture keeps its place at the front while no worker is
            // free.
            picture = m_queue.front();
        }
        const bool secondHalf = picture.nScanStyle == 4 && picture.bSecondHalf != 0;
        CPicProcessThread* taken = FreeWorkerFor(secondHalf);
        if (taken == nullptr) {
            WaitForWorker(secondHalf);
            continue;
        }
        {
            // One lock covers reading the previous record and replacing it, so a seed set by
            // another thread cannot fall in between.
            std::lock_guard lock(g_currentLock);
            const PicData& prev = g_current;
            bool keepStamp = false;
            if (prev.szSrcPath[0] == '\0') {
                picture.nFileNumber = 1;
                picture.nWorker = static_cast<std::uint8_t>(taken->GetPipNo());
            } else if (prev.nScanStyle == 1 && prev.bAutoPageBreak != 0) {
                // A split spread uses two numbers, or one when a single side is kept: after number
                // 5 the next is 7 or 6.
                picture.nFileNumber = prev.nFileNumber + (prev.nOneSide != 0 ? 1 : 2);
                picture.nWorker = static_cast<std::uint8_t>(taken->GetPipNo());
            } else if (prev.nScanStyle == 4 && prev.bSecondHalf == 0 && secondHalf) {
                // Both halves share number and stamp, from which OneOutputRoad builds the same
                // front, back and output names in both calls.
                picture.nFileNumber = prev.nFileNumber;
                std::wmemcpy(picture.szStampName, prev.szStampName, 31);
                picture.szStampName[31] = L'\0';
                picture.nWorker = prev.nWorker;
                keepStamp = true;
            } else {
                // Also taken by a second half whose predecessor was not a first half; it counts as
                // a new page.
                picture.nFileNumber = prev.nFileNumber + 1;
                picture.nWorker = static_cast<std::uint8_t>(taken->GetPipNo());
            }
            if (!keepStamp) {
                if (picture.pPreview != nullptr && picture.pPreview->GetRenameRule().bTimestamp != 0)
                    WriteStamp(picture.szStampName);
                else
                    std::wmemset(picture.szStampName, L'\0', 32);
            }
            // The name field marks "something was dispatched" for the next numbering.
            if (picture.szSrcPath[0] == '\0')
                std::snprintf(picture.szSrcPath, sizeof picture.szSrcPath, "%d", picture.nFileNumber);
            g_current = picture;
        }
        taken->HandOver(picture);
        {
            std::lock_guard lock(m_queueLock);
            if (!m_queue.empty())
                m_queue.pop_front();
        }
    }
    m_busy.store(0);
}

// The worker has room for one picture, and this overwrites it, so the caller must pick an idle
// worker.
bool CPicProcessThread::HandOver(const PicData& picture) {
    if (m_stop.load())
        return false;
    // Marked busy before posting, or the dispatcher could choose the same worker again for its
    // next picture.
    m_busy.store(1);
    m_picture = picture;
    if (!PostThreadMessage(WM_PIC_PROCESS, &m_picture)) {
        m_busy.store(0);
        return false;
    }
    return true;
}

void CPicProcessThread::OnProcessImage(PicData* record) {
    // ProcessCapture writes corners and laser data back into this record. Without operations the
    // capture is skipped, yet the worker still becomes idle.
    if (record != nullptr && m_ops != nullptr)
        ProcessCapture(*record, m_pipNo, *m_ops, m_stop);
    m_busy.store(0);
    SignalIdle();
}

void CPicProcessThread::StopAndWait(int timeoutMs) {
    const int wasSet = m_stop.exchange(1);
    m_stopRequested.store(1);
    m_busy.store(0);
    m_msgCv.notify_all();
    {
        // Taking the lock orders the stop flag before a pause that is about to wait on it.
        std::lock_guard lock(m_idle->lock);
    }
    m_idle->cv.notify_all();
    // A thread cannot join itself, so a call from the loop's own thread just leaves the stop flag
    // set.
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return;
    if (wasSet == 0) {
        // The first stop alone queues the quit message. It stands behind captures already handed
        // over, which ProcessCapture then ends as failed.
        std::lock_guard lock(m_msgLock);
        if (!m_quit)
            m_messages.push_back({kQuit, nullptr});
        m_msgCv.notify_all();
    }
    // The thread tells of its end through m_quit or an empty loop; poll it in bounded slices.
    using namespace std::chrono;
    const auto begin = steady_clock::now();
    auto ended = [this] {
        std::lock_guard lock(m_msgLock);
        return m_quit;
    };
    unsigned waited = 0;
    while (!ended()) {
        unsigned slice = 5000;
        if (timeoutMs >= 0) {
            // With a timeout of 7000 ms the slices are 5000 and then about 2000; a negative
            // timeout repeats 5000, with a log line after each.
            const unsigned limit = static_cast<unsigned>(timeoutMs);
            slice = std::min(slice, limit > waited ? limit - waited : 0u);
        }
        const auto sliceEnd = steady_clock::now() + milliseconds(slice);
        while (!ended() && steady_clock::now() < sliceEnd)
            std::this_thread::sleep_for(milliseconds(5));
        waited = static_cast<unsigned>(duration_cast<milliseconds>(steady_clock::now() - begin).count());
        if (ended())
            break;
        g_Log.WriteError("[%s--%d]Still waiting thread quit, PipNo = %d, ThreadId = %u, WaitedMs = %u",
                         "CPicProcessThread::StopAndWait", __LINE__, m_pipNo, 0u, waited);
        if (timeoutMs >= 0 && waited >= static_cast<unsigned>(timeoutMs)) {
            g_Log.WriteError("[%s--%d]Wait thread quit timeout, PipNo = %d, ThreadId = %u, TimeoutMs = %u",
                             "CPicProcessThread::StopAndWait", __LINE__, m_pipNo, 0u,
                             static_cast<unsigned>(timeoutMs));
            return; // the jthread joins when the object goes
        }
    }
    m_thread.request_stop();
    m_thread.join();
    g_Log.WriteInfo("[%s--%d]Thread exited, PipNo = %d, ThreadId = %u, WaitRet = %u",
                    "CPicProcessThread::StopAndWait", __LINE__, m_pipNo, 0u, 0u);
}

// Seeding with number 12 makes the next capture 13, provided the page has a target path; an empty
// one restarts at 1.
void CPicProcessThread::SetCurrentProcessFile(const ImageItemInfo& page, int fileNumber, bool resetCounters) {
    std::lock_guard lock(g_currentLock);
    g_current = PicData{};
    std::snprintf(g_current.szSrcPath, sizeof g_current.szSrcPath, "%s", page.csDst.c_str());
    g_current.nFileNumber = fileNumber;
    if (resetCounters) {
        g_current.nScanStyle = 0;
        g_current.bAutoPageBreak = 0;
    }
}

// Zero leaves the path empty, so the next capture gets 1. For 12 the text "12" fills the path as a
// mark and the next gets 13.
void CPicProcessThread::SetCurrentProcessIndex(std::int64_t number, bool resetCounters) {
    std::lock_guard lock(g_currentLock);
    g_current = PicData{};
    g_current.nFileNumber = static_cast<std::int32_t>(number & 0xffffffff);
    if (number != 0)
        std::snprintf(g_current.szSrcPath, sizeof g_current.szSrcPath, "%d", g_current.nFileNumber);
    if (resetCounters) {
        g_current.nScanStyle = 0;
        g_current.bAutoPageBreak = 0;
    }
}

CPicProcessThread::PicData CPicProcessThread::CurrentPicture() {
    std::lock_guard lock(g_currentLock);
    return g_current;
}
