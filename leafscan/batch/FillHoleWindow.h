// The batch hole fill window: the checked pages one at a time in the page preview pane, the smallest and
// largest hole radius, a processed preview of the shown page, and the fill of every checked page through the
// batch window frame.
#pragma once

#include "batch/BatchPreviewPane.h"
#include "batch/BatchWindowFrame.h"
#include "batch/PagePreview.h"

#include <atomic>
#include <functional>
#include <memory>

class CBatchFillHoleWindow : public CBatchWindowFrame, public IAuxProcessPageWindow {
public:
    explicit CBatchFillHoleWindow(IBatchHost* owner);
    ~CBatchFillHoleWindow() override;

    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The processed preview of the shown page, on the task wait dialog's worker.
    void ProcessCurrentPage() override;

    int GetMinRadius() const { return m_radii->first.load(); }
    int GetMaxRadius() const { return m_radii->second.load(); }
    BatchPreviewPane& GetPane() { return m_pane; }
    ProcessedPagePreview& GetPreview() { return m_preview; }

    // Test seam: shows the range message in place of the message box.
    static std::function<void(const std::string&)>& MessageHook();

protected:
    void OnWindowInit() override;
    void OnStart() override;
    batch::BatchRunner::Work MakeWork() override;

private:
    void ReadRadius(bool minField, bool withMessage);

    BatchPreviewPane m_pane;
    ProcessedPagePreview m_preview;
    // Read by the workers for every page.
    std::shared_ptr<std::pair<std::atomic<int>, std::atomic<int>>> m_radii =
        std::make_shared<std::pair<std::atomic<int>, std::atomic<int>>>(20, 80);
};

void RegisterFillHoleTool();
