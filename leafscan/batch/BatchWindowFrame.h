// The frame every batch window of its own worker is built on: a skinned modal popup owned by the main
// window, with a start button, a progress bar and text ("%d / %d"), a status line and "closebtn"; one
// batch runner (BatchRunner.h) that works through the checked pages; and the modal result: 1 when the
// work ran to its end, 2 for "closebtn" while idle, 0 for the system close and for a stopped run.
//
// A member window derives from it and gives: its skin and class name, the names of its start button
// and progress controls when they differ, its running look (SetControlsEnabled), the pages
// (CollectPages, by default the checked entries of the file list that have a page record) and the work
// on one page (MakeWork: a function of the page and of the settings read from the controls at the
// start; it runs on the workers and touches no control). The frame does the rest on the user-interface
// thread: progress in page-finish order, the page records' new sizes under the list's lock, the empty-
// picture question, the BatchReport with the failed pages logged by name, and the close.
//
// Stop: "closebtn" and the system close stop a running batch (the pages in hand finish, the rest stay
// untouched) and the window closes with result 0 on the last group's WM_MISSION_DONE, so the user-
// interface thread never waits for a worker.
#pragma once

#include "batch/BatchHost.h"
#include "batch/BatchRunner.h"
#include "ui/WindowImplBase.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {
class CProgressUI;
class CLabelUI;
} // namespace ui

// Test seams of the frame.
struct CBatchWindowFrameHooks {
    // When set, answers the empty-picture question in place of the message box: the box's result
    // (1 "确定", 2 "跳过") and the state of its check box "下次不再提示".
    static std::function<int(const std::string& fileName, bool& noMore)>& EmptyQuestion();
};

class CBatchWindowFrame : public ui::WindowImplBase {
public:
    // Private to the frame: a worker's empty-picture question (payload: the request).
    static constexpr ui::UINT kEmptyQuestionMessage = ui::WM_USER + 0x700;

    CBatchWindowFrame(std::string skinFile, IBatchHost* owner);
    ~CBatchWindowFrame() override;

    std::string GetSkinFile() override { return m_strSkinFile; }
    ui::UINT GetClassStyle() const { return 8; } // CS_DBLCLKS, as every batch window
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;
    ui::LRESULT OnClose(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    void SetProgress(int done);
    // Starts the runner over the pages with the workers of setting SettingInfo/BatchThreads (or
    // SetThreadCount); false when there is nothing to do.
    bool StartThread();
    // Raises the stop flag and returns at once (1); the window closes on the last group's end.
    int StopThread();
    bool IsRunning() const { return m_runner && m_runner->Running(); }
    int GetTotal() const { return m_nTotal; }
    int GetDone() const { return m_nDone; }
    // The run's report; empty before the run.
    const batch::BatchReport& GetReport() const;
    void SetThreadCount(int threads) { m_nThreads = threads; }

protected:
    // Names of the frame's controls in the member's skin.
    virtual std::string StartButtonName() const { return "ScanCheckButton"; }
    virtual std::string ProgressBarName() const { return "MProgressCtrl"; }
    virtual std::string ProgressTextName() const { return "MProgress"; }
    virtual std::string StatusName() const { return "Status"; }
    // "windowinit" of the member, after the frame has found its controls.
    virtual void OnWindowInit() {}
    // The idle look (true) or the running look (false). The frame keeps "closebtn" enabled.
    virtual void SetControlsEnabled(bool idle);
    virtual std::vector<batch::BatchItem> CollectPages();
    virtual batch::BatchRunner::Work MakeWork() = 0;
    // On the user-interface thread after a page finished (its record already has the new size).
    virtual void OnPageFinished(const batch::BatchItem&) {}
    // Before the close with the run's result (1, or StoppedResult() after a stop).
    virtual void OnWorkEnded(int) {}
    // The result of a run that was stopped (0; a window whose cancel closes with 2 says so).
    virtual ui::UINT StoppedResult() const { return 0; }
    // The progress text for done of total pages ("%d / %d").
    virtual std::string ProgressText(int done, int total) const;
    // The modal result of a run that ended (1, or 0 after a stop); a member that wrote nothing may
    // tell the user and answer 2.
    virtual ui::UINT ResultOfRun(ui::UINT result) { return result; }
    // The start, by the start button: the frame's checks, then StartThread.
    virtual void OnStart();
    // Shows the question of a worker; the answer goes back through the request.
    virtual void AskEmptyPicture(const std::shared_ptr<batch::EmptyPictureQuestion::Request>& request);

    IBatchHost* m_pOwner = nullptr;
    std::string m_strSkinFile;
    ui::CProgressUI* m_pProgress = nullptr;
    ui::CControlUI* m_pProgressText = nullptr;
    ui::CControlUI* m_pStatus = nullptr;
    std::unique_ptr<batch::BatchRunner> m_runner;
    int m_nTotal = 0;
    int m_nDone = 0;
    int m_nThreads = 0; // 0: the setting
    bool m_bCloseRequested = false;
    ui::UINT m_nCloseResult = 0;

private:
    void EndOfWork();
};
