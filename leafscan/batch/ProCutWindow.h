// The batch crop window: four reference lines (typed as margins from the edges or distances from the
// centre) shown as a frame over a preview of one checked page at a time; a page whose frame the user
// moved is cut by its own frame. The crop runs through the batch window frame (BatchWindowFrame.h).
#pragma once

#include "batch/CropView.h"
#include "batch/CropWindowFrame.h"
#include "batch/PageWork.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

struct DecodedPage;

class CProCutWindow : public CCropWindowFrame {
public:
    using __cutData = batch::CropPageRecord; // NOLINT(bugprone-reserved-identifier): the window's record name

    explicit CProCutWindow(IBatchHost* owner);
    ~CProCutWindow() override;

    std::string GetWindowClassName() const override { return "CProCutWindow"; }
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;
    // The help mark "btnQ" is all tooltip: it shows as soon as the pointer reaches the mark.
    ui::LRESULT OnMouseMove(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The settings the crop takes from the controls.
    batch::CropSettings ReadSettings();
    int GetCurrentPage() const { return m_nCurPage; }
    const std::map<int, __cutData>& GetCutData() const { return m_mapCutData; }
    ImageControlEx2* GetPreview() const { return m_view.image; }
    RubberBandControl* GetFrame() const { return m_view.band; }
    // Where the frame sits when the page follows the reference lines (view pixels).
    ui::Rect LinesFrameRect();
    // Slider geometry (slider space: x a value of "sldexHor", y the maximum of "sldexVer" less a value).
    ui::Rect SlidersToRect() const { return m_view.SlidersToRect(); }
    ui::Rect GetPictureFrame() const { return m_view.PictureRange(); }
    // The reference lines in slider space; empty without a page or when they leave the picture.
    ui::Rect EditsToSliderRect();
    // Set when the user asked not to see the reference-line question again.
    int m_bNoLineQuestion = 0;
    // A page is being decoded (on a worker) or waits for its first paint; page turns wait for it.
    bool IsLoading() const { return m_bBusy; }

protected:
    void OnCropWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    std::vector<batch::BatchItem> CollectPages() override;
    batch::BatchRunner::Work MakeWork() override;
    void StoreShownFrames() override { StorePageState(); }
    void OnCropNotify(ui::TNotifyUI& msg, const std::string& name) override;

private:
    void LoadPage(int index);
    void ShowDecodedPage(DecodedPage& page);
    void FitPreview();
    void PlaceFrame();
    void StorePageState();
    void UpdateSizeLabels();
    void ShowIndexNumber() override;
    int CurrentIndex() const override { return m_nCurPage; }
    int IndexCount() const override { return m_nTotal; }
    void GoTo(int index) override;
    void OnFrameBandChanged(ui::WPARAM band, bool dragEnd) override;
    void InvalidatePreviews() override;
    void OnEditsChanged();
    void OnSliderChanged(bool released);
    void SetupSliders();
    void RestoreConfirmedEdits();
    void WriteEdits(const batch::CutEdits& edits);

    std::vector<std::string> m_vecPaths;
    std::vector<int> m_vecSinglePages;
    std::map<int, __cutData> m_mapCutData;
    int m_nCurPage = 0;
    int m_nViewMode = 2;
    batch::CutEdits m_rcConfirmedEdits; // the last accepted reference lines
    CropView m_view;                    // "imgpanel1" with the sliders "sldexHor" and "sldexVer"
    bool m_bBusy = false;
    int m_nLoadTicket = 0;
    std::jthread m_loader; // decodes the page to show, so a large page never holds up the window
};

// Opens the crop window over the main window for the batch tool tab (registered by the batch module).
void RegisterProCutTool();
