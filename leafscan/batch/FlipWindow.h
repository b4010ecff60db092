// The batch rotate window: turns or mirrors every checked page one of five ways (a quarter turn left or
// right, a half turn, upside down, left to right) through the batch window frame (BatchWindowFrame.h).
#pragma once

#include "batch/BatchWindowFrame.h"

#include <map>

class CFlipWindow : public CBatchWindowFrame {
public:
    explicit CFlipWindow(IBatchHost* owner);
    ~CFlipWindow() override;

    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    void Notify(ui::TNotifyUI& msg) override;

    // Selects the two option controls of the mode (1..5) and unselects the other eight.
    void SelectMode(int mode);
    int GetMode() const { return m_nMode; }

protected:
    void OnWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    batch::BatchRunner::Work MakeWork() override;

private:
    int m_nMode = 1;
};

// Opens the rotate window over the main window for the "batch_flip" tab.
void RegisterFlipTool();
