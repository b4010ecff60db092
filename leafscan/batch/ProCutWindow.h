// The batch crop window: four reference lines (typed as margins from the edges or distances from the
// centre) shown as a frame over a preview of one checked page at a time; a page whose frame the user
// moved is cut by its own frame. The crop runs through the batch window frame (BatchWindowFrame.h).
#pragma once

#include "batch/CropWindowFrame.h"
#include "batch/PageWork.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

class ImageControlEx2;
class RubberBandControl;
namespace ui {
class CSliderExUI;
}
struct DecodedPage;

class CProCutWindow : public CCropWindowFrame {
public:
    using __cutData = batch::CropPageRecord; // NOLINT(bugprone-reserved-identifier): the window's record name

    explicit CProCutWindow(IBatchHost* owner);
    ~CProCutWindow() override;

    std::string GetWindowClassName() const override { return "CProCutWindow"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;
    ui::CControlUI* CreateControl(const std::string& className) override;
    // The help mark "btnQ" is all tooltip: it shows as soon as the pointer reaches the mark.
    ui::LRESULT OnMouseMove(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The settings the crop takes from the controls.
    batch::CropSettings ReadSettings();
    int GetCurrentPage() const { return m_nCurPage; }
    const std::map<int, __cutData>& GetCutData() const { return m_mapCutData; }
    ImageControlEx2* GetPreview() const { return m_pImage; }
    RubberBandControl* GetFrame() const { return m_pFrame; }
    // Where the frame sits when the page follows the reference lines (view pixels).
    ui::Rect LinesFrameRect();
    // Slider geometry (slider space: x a value of "sldexHor", y the maximum of "sldexVer" less a value).
    ui::Rect SlidersToRect() const;
    void SetSliders(const ui::Rect& r);
    ui::Rect GetPictureFrame() const;
    static ui::Rect LinesToSliderRect(const ui::Rect& picture, const ui::Rect& lines, const ui::Rect& frame,
                                      float scale);
    ui::Rect EditsToSliderRect();
    ui::Rect SliderRectToSource(const ui::Rect& sliders, const ui::Rect& frame, float scale) const;
    // Set when the user asked not to see the reference-line question again.
    int m_bNoLineQuestion = 0;
    // A page is being decoded (on a worker) or waits for its first paint; page turns wait for it.
    bool IsLoading() const { return m_bBusy; }

protected:
    std::string StartButtonName() const override { return "ProCutButtonOK"; }
    std::string ProgressTextName() const override { return "Label_progress"; }
    void OnWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    std::vector<batch::BatchItem> CollectPages() override;
    batch::BatchRunner::Work MakeWork() override;
    void OnStart() override;

private:
    void LoadPage(int index);
    void ShowDecodedPage(DecodedPage& page);
    void FitPreview();
    void PlaceFrame();
    void StorePageState();
    void UpdateSizeLabels();
    void ShowPageNumber();
    int CurrentIndex() const override { return m_nCurPage; }
    int IndexCount() const override { return m_nTotal; }
    void GoTo(int index) override;
    void OnFrameBandChanged(ui::WPARAM band, bool dragEnd) override;
    void InvalidatePreviews() override;
    void OnEditsChanged();
    void OnSliderChanged(bool released);
    void SetupSliders();
    bool AskLineQuestion();
    void RestoreConfirmedEdits();
    void WriteEdits(const batch::CutEdits& edits);

    std::vector<std::string> m_vecPaths;
    std::vector<int> m_vecSinglePages;
    std::map<int, __cutData> m_mapCutData;
    int m_nCurPage = 0;
    int m_nViewMode = 2;
    batch::CutEdits m_rcConfirmedEdits; // the last accepted reference lines
    ImageControlEx2* m_pImage = nullptr;
    RubberBandControl* m_pFrame = nullptr;
    ui::CControlUI* m_pPanel = nullptr;
    ui::CSliderExUI* m_pSldHor = nullptr;
    ui::CSliderExUI* m_pSldVer = nullptr;
    bool m_bBusy = false;
    int m_nLoadTicket = 0;
    std::jthread m_loader; // decodes the page to show, so a large page never holds up the window
};

// Opens the crop window over the main window for the batch tool tab (registered by the batch module).
void RegisterProCutTool();
