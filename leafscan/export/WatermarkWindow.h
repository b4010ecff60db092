// The batch watermark window: one of six text presets or the custom template laid over every checked
// page, written back in place with the page's scan block. The preview shows the watermark on any
// checked page, drawn by the same function as the pages at the preview's scale.
#pragma once

#include "batch/BatchWindowFrame.h"
#include "export/WatermarkDraw.h"
#include "view/ImageControlEx2.h"
#include "view/WatermarkTemplate.h"

#include <QImage>

#include <functional>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

class CWatermarkSetWindow;

class CWatermarkWindow : public CBatchWindowFrame {
public:
    explicit CWatermarkWindow(IBatchHost* owner, std::string skinFile = "BatchWatermark.xml");

    std::string GetWindowClassName() const override { return "UIWaterMarkDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The preset pictures' image attributes for a language (empty for "zho": the skin's own stay).
    static std::string PresetImageSuffix(const std::string& language);
    static std::string PresetImage(int preset, bool selected, const std::string& suffix);

    // Called with the editor of the custom template right before its modal run (tests drive it).
    static std::function<void(CWatermarkSetWindow&)>& EditorHook();

    const WatermarkTemplate& GetTemplate() const { return m_tpl; }
    // The picture watermark's box as shares of the picture, from the editor; width 0 until then.
    cv::Rect2f GetPlacementFractions() const { return m_fractions; }
    // The picture watermark's box on the preview (preview pixels, before its alignment).
    cv::Rect GetPreviewBox() const;
    int GetChosenPreset() const { return m_nChosen; }
    int GetCurrentPage() const { return m_nCur; }
    ImageControlEx2* GetPreview() const { return m_pPreview; }
    // The preview as shown: the page scaled to the panel with the watermark drawn on it.
    QImage PreviewPicture();
    // The preview's scale: preview pixels per page pixel.
    double GetPreviewScale() const { return m_dScale; }

protected:
    std::string StartButtonName() const override { return "WatermarkOK"; }
    std::string ProgressTextName() const override { return "WatermarkProgressText"; }
    void OnWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    batch::BatchRunner::Work MakeWork() override;
    void OnPageFinished(const batch::BatchItem&) override;
    void OnStart() override;

private:
    void ApplyPreset(int preset);
    void OpenEditor();
    bool LoadCustomTemplate(WatermarkTemplate& tpl) const;
    void UpdatePresetSelection(int preset);
    void SetPresetImages();
    void PreviewCurrentPage();
    void LayoutPreview();
    void GoTo(int page);
    int PresetOf(const std::string& name) const;

    WatermarkTemplate m_tpl;
    int m_nChosen = 1;
    bool m_bGuard = false;
    int m_nCur = 0;
    int m_nFinished = 0;
    std::vector<std::string> m_vecPaths;
    ImageControlEx2* m_pPreview = nullptr;
    double m_dScale = 1.0;
    cv::Rect2f m_fractions{1.0F, 1.0F, 0.0F, 0.0F};
};

void RegisterWatermarkTool();
