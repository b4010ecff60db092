// The standard paper-size window: every checked page is put onto a sheet of a chosen paper size at a
// resolution (a background colour, the page scaled by a rule and aligned), written over the page with
// its scan block. A preview shows each checked page on the paper before the run.
#pragma once

#include "batch/BatchWindowFrame.h"
#include "export/StandardPaper.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ImageControlEx2;

class CStandardWindow : public CBatchWindowFrame {
public:
    explicit CStandardWindow(IBatchHost* owner, std::string skinFile = "BatchStandard.xml");

    std::string GetWindowClassName() const override { return "UIStandardDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The colour chooser (QColorDialog by default): the colour preselected, the chosen one or none.
    using ColorChooser = std::function<std::optional<std::uint32_t>(std::uint32_t initial)>;
    static ColorChooser& ColorHook();

    // The paper of a paper-type index (0..15); none for others.
    static std::optional<std::pair<int, int>> PaperOfType(int index);

    const standard::PageSettings& GetSettings() const { return m_settings; }
    int GetPaperPixelsW() const { return m_nPaperPxW; }
    int GetPaperPixelsH() const { return m_nPaperPxH; }
    int GetPosition() const { return m_nPos; }
    ImageControlEx2* GetPreview() const { return m_pImage; }

protected:
    std::string StartButtonName() const override { return "StandardOKButton"; }
    void OnWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    batch::BatchRunner::Work MakeWork() override;
    void OnStart() override;

private:
    void ReadPaperSize();
    void ShowPaperSize();
    void UpdatePreview();
    void UpdateImageLayout();
    void UpdateColorButton();
    void GoTo(int position);
    int DpiFromCombo() const;

    standard::PageSettings m_settings;
    int m_nPaperPxW = 0, m_nPaperPxH = 0;
    int m_nPos = 0;
    std::vector<std::string> m_vecPaths;
    ImageControlEx2* m_pImage = nullptr;
};

void RegisterStandardTool();
