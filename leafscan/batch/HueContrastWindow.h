// The brightness and contrast window: contrast, sharpness and stroke weight as three stepped settings,
// the checked pages one at a time in the page preview pane with the settings applied, and the
// adjustment of every checked page through the batch window frame. The order of the three steps
// follows the setting changed last.
#pragma once

#include "batch/BatchPreviewPane.h"
#include "batch/BatchWindowFrame.h"

#include <string>

namespace batch {

// The three settings (-5 to 5 each) and which was changed last (0 none, 1 contrast, 2 sharpness,
// 3 stroke weight), which is also the order of the steps.
struct HueContrastSettings {
    int contrast = 0;
    int sharpness = 0;
    int brightness = 0;
    int lastChanged = 0;
};

// A click on one of the six slider buttons: changes the settings and answers the preview to run
// (1 contrast, 2 sharpness, 3 stroke weight), 0 when the click changes nothing and shows nothing, or
// -1 when the name is not a slider button.
int ApplySliderClick(HueContrastSettings& settings, const std::string& button);
// A setting's label: "+%d" above 0, "%d" otherwise.
std::string SliderLabel(int value);
// The adjustment of one page file in place (staged write, scan block kept when it was read, a grey
// page saved with three channels, JPEG quality 95). Nothing changed yet: Unchanged, nothing written.
PageOutcome AdjustPage(const std::string& path, const HueContrastSettings& settings);

} // namespace batch

class CHueContrastWindow : public CBatchWindowFrame {
public:
    explicit CHueContrastWindow(IBatchHost* owner);
    ~CHueContrastWindow() override;

    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // Shows the settings on the current page; the page file is not changed.
    void ApplyAdjustPreview(int kind);
    const batch::HueContrastSettings& GetSettings() const { return m_settings; }
    BatchPreviewPane& GetPane() { return m_pane; }

protected:
    void OnWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    batch::BatchRunner::Work MakeWork() override;

private:
    void WriteLabels();

    BatchPreviewPane m_pane;
    batch::HueContrastSettings m_settings;
};

void RegisterHueContrastTool();
