// What the main window reads of the background tasks of text and formula recognition: each task's
// state (0 waiting, 1 running, other values finished) and page paths, and whether the recognition
// engine is busy. The task list comes with text recognition; until then it is empty.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

struct OcrTaskState {
    int state = 0;
    std::vector<std::string> paths;
};

// Set while the recognition engine is initialised for a run.
extern std::atomic<int> g_bRecognitionBusy;

std::vector<OcrTaskState> GetOcrTaskStates();
// Tests stand in a task list of their own; an empty function restores the program's.
void SetOcrTaskSource(std::function<std::vector<OcrTaskState>()> source);
