// The runner of text-recognition tasks: a thread that takes the waiting tasks of the task list one
// by one, in list order, and runs each through the driver (load, start, recognise, unload). It never
// touches a window: the task window and the main window learn everything from posted messages, the
// end of each task included, with the message box the window is to show when one is due.
#pragma once

#include "ocr/VerantoOCR.h"

#include "ui/WindowWnd.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

// Posted to the task window when a task has ended, and with taskIndex -1 when no task is left.
struct OcrTaskEnd {
    int taskIndex = -1;
    int state = 0;            // the task's final state (finished, cancelled, failed, pages missed)
    bool fileWritten = false; // only then may the item's link open the file
    std::string outputPath;
    std::string outputFileName;
    std::string boxText;   // when not empty: the message box to show (information icon, OK alone)
    std::string boxDetail; // its second text
};

// Two runner loops never overlap (a later window's runner waits for the earlier one).
extern std::mutex g_csOcrRunner;

class COcrTaskRunner {
public:
    using Poster =
        std::function<bool(ui::HWND target, ui::UINT message, ui::WPARAM wParam, ui::MessagePayload)>;

    // owner receives WM_MAIN_TASK_STATE, taskWindow WM_OCR_TASK_END and, through g_hOcrTaskWnd, the
    // progress. The default poster is the UI layer's PostMessage.
    COcrTaskRunner(ui::HWND owner, ui::HWND taskWindow, VerantoOCR::EngineFactory engines = {},
                   Poster post = {});
    // Sets the cancel flag and the stop request, then waits for the thread.
    ~COcrTaskRunner();
    COcrTaskRunner(const COcrTaskRunner&) = delete;
    COcrTaskRunner& operator=(const COcrTaskRunner&) = delete;

    // Starts the thread (the task window does this when it is first shown); a second call does nothing.
    void Start();
    // A task was added: the runner looks at once instead of at its next poll.
    void Wake();
    // The task the runner took last (-1 before the first).
    int CurrentTask() const { return current_.load(); }
    bool Running() const { return running_.load(); }
    void SetCores(int cores) { driver_.SetCores(cores); }

private:
    void RunOcr(std::stop_token stop);
    void RunTask(int index);
    bool Post(ui::HWND target, ui::UINT message, ui::WPARAM wParam, ui::MessagePayload payload = {});

    ui::HWND owner_;
    ui::HWND taskWindow_;
    Poster post_;
    VerantoOCR driver_;
    std::atomic<int> current_{-1};
    std::atomic<bool> running_{false};
    std::mutex wakeLock_;
    std::condition_variable_any wake_;
    bool woken_ = false;
    std::jthread thread_;
};
