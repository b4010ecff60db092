// The frame of the two crop windows, the batch crop and the book edge clipping, over the batch frame:
// the crop tip shortly after the window first shows (until the user turns it off), the tutorial and
// turn buttons, the left and right arrow keys and the typed page number that turn to the page or
// spread before or after while no run is going, the previews' redraw while a frame is dragged, the
// question before changed lines apply to every page, and the frames stored when a run starts.
#pragma once

#include "batch/BatchWindowFrame.h"

#include <string>

class CCropWindowFrame : public CBatchWindowFrame {
public:
    // tipKind: the crop tip's kind for ShowCropTipOnce; tipWanted: the start-up setting that says the
    // tip is still to be shown (read when the window shows and when the tip is due).
    CCropWindowFrame(std::string skinFile, IBatchHost* owner, int tipKind, const int& tipWanted);

    void Notify(ui::TNotifyUI& msg) final;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;
    // The skin's crop view container (class "VerLayoutUIProCut").
    ui::CControlUI* CreateControl(const std::string& className) override;
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
    ui::LRESULT OnSize(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
    ui::LRESULT OnTimer(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

protected:
    std::string StartButtonName() const override { return "ProCutButtonOK"; }
    std::string ProgressTextName() const override { return "Label_progress"; }
    // Clears the progress text and shows the tutorial button, then sets the window up (OnCropWindowInit).
    void OnWindowInit() final;
    virtual void OnCropWindowInit() = 0;
    // Stores the shown frames first: a frame dragged just before the start is cut by.
    void OnStart() override;
    virtual void StoreShownFrames() = 0;
    // The notifications other than the turns and the typed page number.
    virtual void OnCropNotify(ui::TNotifyUI& msg, const std::string& name) = 0;

    // The page or spread shown, and the turn to another (out-of-range indexes are the window's to refuse).
    virtual int CurrentIndex() const = 0;
    virtual int IndexCount() const = 0;
    virtual void GoTo(int index) = 0;
    // Shows the number of the page or spread in hand (the page number field and the count).
    virtual void ShowIndexNumber() = 0;
    // A frame's band (wParam of its WM_RUBBERBAND_CHANGED) moved, or was let go when dragEnd; the
    // previews have been asked to redraw their cut lines already.
    virtual void OnFrameBandChanged(ui::WPARAM band, bool dragEnd) = 0;
    // The previews that draw cut lines over the page.
    virtual void InvalidatePreviews() = 0;
    // Asks whether changed lines are to apply to every page but those with their own frame, unless
    // `noQuestion` says the user asked not to be asked again (the dialog's check box sets it).
    bool ConfirmLinesForAllPages(int& noQuestion);

private:
    // A click on the tutorial button or on a turn button ("ProCut_First", "ProCut_Preview",
    // "ProCut_Nextview", "ProCut_Last"); the turns wait while a run goes.
    void OnTurnClick(const std::string& name);

    const int m_nTipKind;
    const int& m_nTipWanted;
};
