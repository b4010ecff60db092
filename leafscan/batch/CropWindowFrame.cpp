// The crop windows' shared frame.
#include "batch/CropWindowFrame.h"

#include "batch/CutRect.h"
#include "batch/PopProCutDialog.h"
#include "common/CustomMessages.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "ui/Progress.h"
#include "view/RubberBandControl.h"
#include "view/VerLayoutUIProCut.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// Handles the input two crop windows have in common and passes the rest to the batch frame or to
// hooks the derived window fills in. Buttons, arrow keys and the typed number all end in GoTo with
// an index counted from 0. The tip travels from OnSize through a short timer to a posted message,
// and the setting is tested at both ends. Notify and OnWindowInit are final, so a derived window
// adds its part through OnCropNotify and OnCropWindowInit.
constexpr ui::UINT kTipTimer = 101;
constexpr ui::WPARAM kKeyLeft = 37;
constexpr ui::WPARAM kKeyRight = 39;

} // namespace

// Keeps a reference to the tip setting, not a copy, so a change made while the window is open is
// seen at the next test. The integer must outlive the window.
CCropWindowFrame::CCropWindowFrame(std::string skinFile, IBatchHost* owner, int tipKind, const int& tipWanted)
    : CBatchWindowFrame(std::move(skinFile), owner), m_nTipKind(tipKind), m_nTipWanted(tipWanted) {}

ui::LRESULT CCropWindowFrame::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                                  bool& handled) {
    if (msg == WM_PROCUT_SHOW_TIP) {
        handled = true;
        // Tested again because the setting may have changed since OnSize started the timer.
        if (m_nTipWanted != 0)
            ShowCropTipOnce(GetHWND(), m_nTipKind);
        return 0;
    }
    if (msg == WM_RUBBERBAND_CHANGED) {
        handled = true;
        // The previews redraw the cut lines with the frames.
        InvalidatePreviews();
        // The band's identity passes through untouched in wParam; lParam serves only to tell the
        // end of a drag from a move during it.
        OnFrameBandChanged(wParam, lParam == RubberBandControl::kCodeDragEnd);
        return 0;
    }
    return CBatchWindowFrame::HandleCustomMessage(msg, wParam, lParam, handled);
}

ui::LRESULT CCropWindowFrame::OnSize(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
    // The tip comes once the window is on the screen, the first time a crop window ever opens.
    if (m_nTipWanted != 0)
        SetTimer(kTipTimer, 50);
    return CBatchWindowFrame::OnSize(msg, wParam, lParam, handled);
}

ui::LRESULT CCropWindowFrame::OnTimer(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
    if (wParam == kTipTimer) {
        // A window timer repeats until it is killed, so without this the tip message would be
        // posted every 50 ms.
        KillTimer(kTipTimer);
        PostMessage(WM_PROCUT_SHOW_TIP);
        handled = true;
        return 0;
    }
    return CBatchWindowFrame::OnTimer(msg, wParam, lParam, handled);
}

ui::CControlUI* CCropWindowFrame::CreateControl(const std::string& className) {
    std::string lower = className;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "verlayoutuiprocut")
        return new DuiLib::CVerLayoutUIProCut;
    return nullptr;
}

void CCropWindowFrame::OnWindowInit() {
    if (auto* progress = m_pm.FindControl("Label_progress"))
        progress->SetText(" ");
    ShowCropTutorialButton(m_pm.FindControl("btnPlayVideo"), m_nTipKind);
    OnCropWindowInit();
}

void CCropWindowFrame::OnStart() {
    StoreShownFrames();
    if (m_pProgress != nullptr)
        m_pProgress->SetValue(0);
    CBatchWindowFrame::OnStart();
}

void CCropWindowFrame::Notify(ui::TNotifyUI& msg) {
    CBatchWindowFrame::Notify(msg);
    if (msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        // Every click ends here, so a derived window's own buttons do not reach OnCropNotify as
        // clicks.
        OnTurnClick(name);
        return;
    }
    if (msg.sType == "killfocus" && name == "ProCut_Picid") {
        // A typed number out of range puts the number in hand back.
        const long n = batch::ReadEditNumber(msg.pSender->GetText()) - 1;
        // With 12 pages, "3" gives n = 2 and turns there, while an empty or non-numeric text reads
        // as 0, gives -1 and restores the number. The range is tested on the long, before the cast
        // could shorten a huge number into a valid index.
        if (n < 0 || n >= IndexCount())
            ShowIndexNumber();
        else
            GoTo(static_cast<int>(n));
        return;
    }
    OnCropNotify(msg, name);
}

bool CCropWindowFrame::ConfirmLinesForAllPages(int& noQuestion) {
    if (noQuestion != 0)
        return true;
    const unsigned answer = ShowMsgDialogExCheck(
        GetHWND(), TranslateText("基准线的调整，会对所有页面生效（单独调整页面除外）请确认？"), "",
        TranslateText("下次不再提示"), noQuestion, kMsgIconQuestion, 1);
    // Anything but cancel counts as consent. The caller's noQuestion is handed to the dialog by
    // name, so a ticked box makes later calls return true at once.
    return answer != kMsgResultCancel;
}

void CCropWindowFrame::OnTurnClick(const std::string& name) {
    // The tutorial changes nothing of the run: it opens in either state.
    if (name == "btnPlayVideo") {
        OpenCropTutorial(m_nTipKind);
        return;
    }
    if (IsRunning())
        return;
    if (name == "ProCut_First")
        GoTo(0);
    else if (name == "ProCut_Preview")
        GoTo(CurrentIndex() - 1);
    else if (name == "ProCut_Nextview")
        GoTo(CurrentIndex() + 1);
    else if (name == "ProCut_Last")
        GoTo(IndexCount() - 1);
}

ui::LRESULT CCropWindowFrame::OnKeyDown(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
    // During a run the arrow keys fall through to the batch frame like any other key.
    if (!IsRunning() && (wParam == kKeyLeft || wParam == kKeyRight)) {
        // While a page loads a key does nothing.
        GoTo(wParam == kKeyLeft ? CurrentIndex() - 1 : CurrentIndex() + 1);
        handled = true;
        return 0;
    }
    return CBatchWindowFrame::OnKeyDown(msg, wParam, lParam, handled);
}
