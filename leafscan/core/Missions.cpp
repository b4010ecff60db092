// The mission pool and the running of batch missions.
#include "core/Missions.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/DailyLog.h"
#include "ui/WindowWnd.h"

namespace {

// A small pool for long-running missions: a thread per mission up to a limit, beyond which missions
// wait their turn. Threads stay for later missions; at process end they finish their current mission
// and the ones still waiting are reported done with the error flag.
class MissionPool {
public:
    struct Job {
        std::function<void()> run;
        std::function<void()> cancel;
    };

    static MissionPool& Instance() {
        static MissionPool pool;
        return pool;
    }

    bool Submit(Job job) {
        std::unique_lock lock(mutex_);
        if (stopping_)
            return false;
        if (idle_ == 0 && threads_.size() < kMaxThreads) {
            try {
                threads_.emplace_back([this](const std::stop_token& stop) { Work(stop); });
            } catch (const std::system_error&) {
                if (threads_.empty())
                    return false;
            }
        }
        queue_.push_back(std::move(job));
        lock.unlock();
        wake_.notify_one();
        return true;
    }

    ~MissionPool() { Shutdown(); }

    void Shutdown() {
        std::deque<Job> left;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            left.swap(queue_);
            for (auto& t : threads_)
                t.request_stop();
        }
        wake_.notify_all();
        for (auto& job : left)
            if (job.cancel)
                job.cancel();
        std::vector<std::jthread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        threads.clear(); // joins: running missions end first
    }

private:
    static constexpr size_t kMaxThreads = 16;

    void Work(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (queue_.empty()) {
                ++idle_;
                wake_.wait_for(lock, std::chrono::milliseconds(500));
                --idle_;
                continue;
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job.run();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<std::jthread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

void postDoneWithError(ui::HWND window, ui::UINT doneMsg, ui::WPARAM mission) {
    ui::PostMessage(window, doneMsg, mission, -1);
}

} // namespace

int CPublicData::ProcessMissionInThreadPooling(void* context) {
    auto* mission = static_cast<MissionData*>(context);
    if (mission == nullptr)
        return 0;
    for (void* item : mission->vecItems) {
        try {
            if (mission->pfnItemProc)
                mission->pfnItemProc(item);
        } catch (const std::exception& e) {
            g_Log.WriteError("[%s--%d]Catch std::exception, error_detail = %s, GLE = %d",
                             "CPublicData::ProcessMissionInThreadPooling", __LINE__, e.what(), errno);
        } catch (...) {
            g_Log.WriteError("[%s--%d]Catch Unknown Exception, GLE = %d",
                             "CPublicData::ProcessMissionInThreadPooling", __LINE__, errno);
        }
        ui::PostMessage(mission->hReplyWnd, mission->uProgressMsg, reinterpret_cast<ui::WPARAM>(item), 0);
    }
    // The window may release the record as soon as this arrives: nothing reads it afterwards.
    const ui::HWND window = mission->hReplyWnd;
    const ui::UINT doneMsg = mission->uDoneMsg;
    ui::PostMessage(window, doneMsg, reinterpret_cast<ui::WPARAM>(mission), 0);
    return 0;
}

int QueueMission(const std::shared_ptr<MissionData>& mission) {
    if (!mission)
        return 1;
    const ui::HWND window = mission->hReplyWnd;
    const ui::UINT doneMsg = mission->uDoneMsg;
    const auto id = reinterpret_cast<ui::WPARAM>(mission.get());
    MissionPool::Job job;
    job.run = [m = mission]() mutable {
        CPublicData::ProcessMissionInThreadPooling(m.get());
        m.reset();
    };
    job.cancel = [window, doneMsg, id] { postDoneWithError(window, doneMsg, id); };
    if (MissionPool::Instance().Submit(std::move(job)))
        return 1;
    g_Log.WriteError("[%s--%d]Mission could not be queued", __func__, __LINE__);
    postDoneWithError(window, doneMsg, id);
    return 0;
}

int SplitMissionItems(const std::vector<void*>& items, std::vector<std::vector<void*>>& groups,
                      uint8_t groupCount) {
    groups.clear();
    const size_t n = groupCount < 1 ? 1 : groupCount;
    if (items.empty())
        return 0;
    if (n < items.size()) {
        groups.resize(n);
        for (size_t i = 0; i < items.size(); ++i)
            groups[i % n].push_back(items[i]);
    } else {
        for (void* item : items)
            groups.push_back({item});
    }
    return static_cast<int>(groups.size());
}

int StartMissionsInThreadPool(MissionList& missions, const std::vector<void*>& items, ui::HWND replyWindow,
                              ui::UINT progressMsg, ui::UINT doneMsg, const MissionItemProc& itemProc,
                              uint8_t groupCount) {
    if (!missions.empty())
        return 1;
    try {
        std::vector<std::vector<void*>> groups;
        if (SplitMissionItems(items, groups, groupCount) == 0)
            return 1;
        for (auto& group : groups) {
            auto mission = std::make_shared<MissionData>();
            mission->hReplyWnd = replyWindow;
            mission->uProgressMsg = progressMsg;
            mission->uDoneMsg = doneMsg;
            mission->pfnItemProc = itemProc;
            mission->vecItems = std::move(group);
            missions.push_back(std::move(mission));
        }
        // Every record is in the list before the first runs, so no done message finds it incomplete.
        for (const auto& mission : missions)
            QueueMission(mission);
        return 0;
    } catch (const std::exception& e) {
        g_Log.WriteError("[%s--%d]Starting missions failed: %s", __func__, __LINE__, e.what());
        postDoneWithError(replyWindow, doneMsg, 0);
        return 1;
    }
}

void ShutdownMissionPool() {
    MissionPool::Instance().Shutdown();
}

bool MarkMissionDone(MissionList& missions, ui::WPARAM wParam) {
    bool all = true;
    for (const auto& mission : missions) {
        if (wParam != 0 && reinterpret_cast<ui::WPARAM>(mission.get()) == wParam)
            mission->bFinished = 1;
        all = all && mission->bFinished == 1;
    }
    return all;
}
