// The batch handwriting erase window: the checked pages one at a time in the page preview pane, the
// white-background choice, a processed preview of the shown page, and the erase of every checked page through
// the batch window frame.
#pragma once

#include "batch/BatchPreviewPane.h"
#include "batch/BatchWindowFrame.h"
#include "batch/PagePreview.h"

#include <atomic>

class CBatchHandwrittenEraseWindow : public CBatchWindowFrame, public IAuxProcessPageWindow {
public:
    explicit CBatchHandwrittenEraseWindow(IBatchHost* owner);
    ~CBatchHandwrittenEraseWindow() override;

    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The processed preview of the shown page, on the task wait dialog's worker.
    void ProcessCurrentPage() override;

    bool GetWhiteBackground() const { return m_bWhite.load(); }
    BatchPreviewPane& GetPane() { return m_pane; }
    ProcessedPagePreview& GetPreview() { return m_preview; }

protected:
    void OnWindowInit() override;
    batch::BatchRunner::Work MakeWork() override;

private:
    BatchPreviewPane m_pane;
    ProcessedPagePreview m_preview;
    // Read by the workers for every page: a change during the run holds from the next page on.
    std::shared_ptr<std::atomic<bool>> m_pWhite = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool>& m_bWhite = *m_pWhite;
};

void RegisterHandwrittenEraseTool();
