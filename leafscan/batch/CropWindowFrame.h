// The frame of the two crop windows, the batch crop and the book edge clipping, over the batch frame:
// the crop tip shortly after the window first shows (until the user turns it off), the left and right
// arrow keys that turn to the page or spread before or after while no run is going, and the previews'
// redraw while a frame is dragged.
#pragma once

#include "batch/BatchWindowFrame.h"

#include <string>

class CCropWindowFrame : public CBatchWindowFrame {
public:
    // tipKind: the crop tip's kind for ShowCropTipOnce; tipWanted: the start-up setting that says the
    // tip is still to be shown (read when the window shows and when the tip is due).
    CCropWindowFrame(std::string skinFile, IBatchHost* owner, int tipKind, const int& tipWanted);

    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
    ui::LRESULT OnSize(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
    ui::LRESULT OnTimer(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

protected:
    // The page or spread shown, and the turn to another (out-of-range indexes are the window's to refuse).
    virtual int CurrentIndex() const = 0;
    virtual int IndexCount() const = 0;
    virtual void GoTo(int index) = 0;
    // A click on the tutorial button or on a turn button ("ProCut_First", "ProCut_Preview",
    // "ProCut_Nextview", "ProCut_Last"); the turns wait while a run goes.
    void OnTurnClick(const std::string& name);
    // A frame's band (wParam of its WM_RUBBERBAND_CHANGED) moved, or was let go when dragEnd; the
    // previews have been asked to redraw their cut lines already.
    virtual void OnFrameBandChanged(ui::WPARAM band, bool dragEnd) = 0;
    // The previews that draw cut lines over the page.
    virtual void InvalidatePreviews() = 0;

private:
    const int m_nTipKind;
    const int& m_nTipWanted;
};
