// The background task list as the main window sees it.
#include "mainwindow/BackgroundTasks.h"

std::atomic<int> g_bRecognitionBusy{0};

namespace {

std::function<std::vector<OcrTaskState>()>& Source() {
    static std::function<std::vector<OcrTaskState>()> source;
    return source;
}

} // namespace

std::vector<OcrTaskState> GetOcrTaskStates() {
    if (const auto& source = Source())
        return source();
    return {};
}

void SetOcrTaskSource(std::function<std::vector<OcrTaskState>()> source) {
    Source() = std::move(source);
}
