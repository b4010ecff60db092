// The batch book edge clipping window: the checked pages paired into spreads, one spread at a time in
// two views that meet at the gutter, the outer, inner, top and bottom cut lines of each side typed once
// for all spreads, or a page's own frame dragged in its view. The clipping runs through the batch
// window frame (BatchWindowFrame.h) over every page of every spread.
#pragma once

#include "batch/CropView.h"
#include "batch/CropWindowFrame.h"
#include "batch/PageWork.h"

#include <array>
#include <map>
#include <string>
#include <thread>
#include <vector>

struct DecodedSpread;

class CBatchEdgeClipping : public CCropWindowFrame {
public:
    // The two pages of a spread as they lie in the open book.
    struct BookPage {
        std::string left;
        std::string right;
    };
    using __cutDatas =
        std::array<batch::EdgeCutData, 2>; // NOLINT(bugprone-reserved-identifier): [left, right]

    explicit CBatchEdgeClipping(IBatchHost* owner);
    ~CBatchEdgeClipping() override;

    std::string GetWindowClassName() const override { return "CBatchEdgeClipping"; }
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;

    // Pairs checked paths into spreads by the page records' pair indexes (read under the list's lock);
    // a path that makes no spread is left out.
    static std::vector<BookPage> PairBookPages(PageList& pages, const std::vector<std::string>& paths);

    batch::EdgeClipSettings ReadSettings();
    const std::vector<BookPage>& GetSpreads() const { return m_vecSpreads; }
    int GetCurrentSpread() const { return m_nCurrent; }
    const std::map<int, __cutDatas>& GetCutData() const { return m_mapCutData; }
    ImageControlEx2* GetView(int side) const { return m_side[side].view.image; }
    RubberBandControl* GetFrame(int side) const { return m_side[side].view.band; }
    bool IsLoading() const { return m_bBusy; }
    // The frame of a side where its cut lines put it (view pixels).
    ui::Rect LinesFrameRect(int side);
    // A side's sliders: x a value of its horizontal slider, y the vertical slider's maximum less a value.
    ui::Rect PictureRange(int side) const { return m_side[side].view.PictureRange(); }
    ui::Rect SlidersToRect(int side) const { return m_side[side].view.SlidersToRect(); }
    // A side's cut lines in slider space; empty without a page or when they leave the picture.
    ui::Rect EditsToSliderRect(int side);
    ui::Rect SliderRectToSourceRect(int side, const ui::Rect& r) const;
    ui::CSliderExUI* GetSlider(int side, bool horizontal) const {
        return horizontal ? m_side[side].view.hor : m_side[side].view.ver;
    }
    // Set when the user asked not to see the baseline question again.
    int m_bNoBaseQuestion = 0;

protected:
    void OnCropWindowInit() override;
    void SetControlsEnabled(bool idle) override;
    std::vector<batch::BatchItem> CollectPages() override;
    batch::BatchRunner::Work MakeWork() override;
    void StoreShownFrames() override { SaveFrameStates(); }
    void OnCropNotify(ui::TNotifyUI& msg, const std::string& name) override;

private:
    struct Side {
        CropView view;
        int lines = 0; // cut-line set: 1 top, 2 bottom, 4 left, 8 right
    };
    void SetupSliders(int side);
    void UpdateThumbStates();
    void SetLines(int side, int lines);
    void OnSliderChanged(int side, bool released);
    void OnFrameMoved(int side);
    void RestoreConfirmed();
    void LoadBookPage(int spread);
    void ShowDecodedSpread(DecodedSpread& spread);
    void LayoutViews();
    void PlaceFrame(int side);
    void SaveFrameStates(int only = -1); // -1 both sides
    void UpdateInfoLabels();
    void ShowIndexNumber() override;
    int CurrentIndex() const override { return m_nCurrent; }
    int IndexCount() const override { return static_cast<int>(m_vecSpreads.size()); }
    void GoTo(int spread) override;
    void OnFrameBandChanged(ui::WPARAM band, bool dragEnd) override;
    void InvalidatePreviews() override;
    void OnEditChanged(const std::string& name);
    void ResetEdit(const char* name);
    void SetButtonsEnabled(bool enabled);
    ui::Rect CutRectOfSide(int side, bool forResult);

    std::vector<std::string> m_vecPaths;
    std::vector<BookPage> m_vecSpreads;
    std::map<int, __cutDatas> m_mapCutData;
    std::array<Side, 2> m_side{};
    int m_nCurrent = 0;
    float m_fCommonScale = 1.0f;
    int m_nMinSize = 100;
    batch::CutEdits m_confirmed; // the six fields as last accepted
    bool m_bBusy = false;
    int m_nLoadTicket = 0;
    int m_nRendered = 0;
    std::jthread m_loader;
};

// Opens the edge clipping window over the main window for its batch tool tab.
void RegisterEdgeClippingTool();
