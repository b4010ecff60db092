// The blank-page check: runs the page-processing library's blank test on every checked page on the batch
// runner's workers and collects the blank pages' paths, in page order, into g_vecBlankPagePaths. It only
// shows progress; it starts by itself and its cancel closes it with 2 once the pages in hand are tested.
#pragma once

#include "batch/BatchWindowFrame.h"
#include "batch/PageWork.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The pages the last check found blank, in page order; the blank-page results window reads and
// shortens it. Touched on the user-interface thread only.
extern std::vector<std::string> g_vecBlankPagePaths;

namespace batch {
// The blank test of one page: Unchanged with blank set when the library answers 0 (blank), Unchanged
// with blank clear for 1 (content), Failed for a negative answer (the page could not be tested; it is
// never called blank).
PageOutcome TestBlankPage(const std::string& path, bool& blank);

// The long side the library's blank test reduces every page to before it looks for marks.
inline constexpr int kBlankTestLongSide = 1000;
// The library's blank test (0 blank, 1 content, negative: not tested) of a JPEG page decoded at the
// smallest DCT scale still covering kBlankTestLongSide, which gives the answer of the page read whole
// at a fraction of the decode and of the test's own work; smaller pages, other pictures and damaged
// data are read whole by the library as before.
int DetectBlankPageReduced(const std::string& path);
// The tests' stand-in for the whole test of a page (the answer as above); empty: the library.
std::function<int(const std::string& path)>& BlankTestHook();
} // namespace batch

class CBlankPageCheckDialog : public CBatchWindowFrame {
public:
    explicit CBlankPageCheckDialog(IBatchHost* owner);
    ~CBlankPageCheckDialog() override;

    std::string GetWindowClassName() const override { return "BlankPageDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;

protected:
    std::string StartButtonName() const override { return "BlankPageCheckStart"; } // none in the skin
    std::string ProgressBarName() const override { return "BlankPageCheckProgress"; }
    std::string ProgressTextName() const override { return "BlankPageCheckLabel"; }
    std::string ProgressText(int done, int total) const override;
    ui::UINT StoppedResult() const override { return m_bCancelled ? 2 : 0; }
    void OnWindowInit() override;
    void SetControlsEnabled(bool) override {}
    std::vector<batch::BatchItem> CollectPages() override;
    batch::BatchRunner::Work MakeWork() override;
    void OnWorkEnded(int result) override;

private:
    void Begin();

    bool m_bCancelled = false;
    bool m_bStarted = false;
    std::shared_ptr<std::vector<char>> m_blank; // by batch index, written by the page's worker
    std::vector<std::string> m_vecPaths;        // by batch index
};

// Opens the check for the "batch_blankpage" tab.
void RegisterBlankPageCheckTool();
