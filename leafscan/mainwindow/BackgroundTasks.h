// What the main window reads of the background tasks of text and formula recognition: each task's
// state (0 running, 1 waiting, other values ended) and page paths, and whether the recognition
// engine is busy. The task list itself lives with text recognition, which the assembly installs.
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
// The program's task list, installed once at start-up; without it the list reads as empty.
void InstallOcrTaskList(std::function<std::vector<OcrTaskState>()> list);
// Tests stand in a task list of their own; an empty function restores the program's.
void SetOcrTaskSource(std::function<std::vector<OcrTaskState>()> source);
