// The device wait window and its late hints.
#include "lists/WaitDialog.h"

#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/SystemHelpers.h"
#include "core/Thumbnails.h"
#include "core/Translation.h"
#include "ui/GifAnim.h"
#include "ui/Label.h"

namespace {

// Font ids the window adds for its prompt line, past the style guide's table.
constexpr int kPromptFont = 40;
constexpr int kPromptLinkFont = 41;
// Support page kind of the video device.
constexpr int kSupportVideo = 2;

void Show(ui::CPaintManagerUI& pm, const char* name, bool show) {
    if (ui::CControlUI* c = pm.FindControl(name))
        c->SetVisible(show);
}

} // namespace

std::chrono::milliseconds& CWaitDialog::HintDelay() {
    static std::chrono::milliseconds delay{2000};
    return delay;
}

int CWaitDialog::PromptFontSize(const std::string& language) {
    return language == "zho" ? 18 : 12;
}

void CWaitDialog::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        OnWindowInit();
    } else if (msg.sType == ui::DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        if (msg.pSender->GetName() == "closebtn")
            Close(ui::IDCANCEL);
        else if (msg.pSender->GetName() == "WaitPromptButton")
            OpenSupportPage(kSupportVideo);
    }
}

void CWaitDialog::OnWindowInit() {
    SetTimer(kHintTimer, static_cast<ui::UINT>(HintDelay().count()));
    SizePrompts();
}

void CWaitDialog::SizePrompts() {
    const std::string face = UiFontFaceFor(g_strLanguage);
    const int size = PromptFontSize(g_strLanguage);
    // The line is drawn in the font it is measured in, so the three parts meet without a gap or a cut.
    m_pm.AddFont(kPromptFont, ui::TFontInfo{face, size});
    ui::TFontInfo link{face, size};
    link.bBold = true;
    link.bUnderline = true;
    m_pm.AddFont(kPromptLinkFont, link);
    struct Part {
        const char* name;
        int font;
        bool link;
        int extra;
    };
    for (const Part& p :
         {Part{"WaitPromptLable1", kPromptFont, false, 4}, Part{"WaitPromptButton", kPromptLinkFont, true, 4},
          Part{"WaitPromptLable2", kPromptFont, false, 0}}) {
        auto* label = dynamic_cast<ui::CLabelUI*>(m_pm.FindControl(p.name));
        if (label == nullptr)
            continue;
        label->SetFont(p.font);
        label->SetFixedWidth(MeasureTextWidth(label->GetText(), face, size, p.link, p.link, false) + p.extra);
    }
}

ui::LRESULT CWaitDialog::OnTimer(ui::UINT, ui::WPARAM w, ui::LPARAM, bool& handled) {
    if (w != kHintTimer) {
        handled = false;
        return 0;
    }
    handled = true;
    KillTimer(kHintTimer);
    ShowDeviceHints();
    return 0;
}

void CWaitDialog::ShowDeviceHints() {
    g_Log.WriteInfo("[%s--%d]The device is not ready yet: hints shown", "CWaitDialog", __LINE__);
    Show(m_pm, "OtherPrompt", true);
    // These two series need their power switch pressed; the picture shows where it is.
    const bool powerSwitch = g_nSeries == 1 || g_nSeries == 2;
    Show(m_pm, "BrivaneTip", powerSwitch);
    Show(m_pm, "BrivaneTipGif", powerSwitch);
    if (auto* gif = dynamic_cast<ui::CGifAnimUI*>(m_pm.FindControl("ani_gif"))) {
        if (powerSwitch)
            gif->PlayGif();
        else
            gif->StopGif();
    }
    // What fails most often here is a scanner that is not plugged in or a user who may not use
    // video devices; that hint takes the place of the operating-system version hint.
    Show(m_pm, "OtherPromptWin10", false);
    Show(m_pm, "OtherPromptVideo", true);
    Show(m_pm, "OtherPromptIn", false);
    Show(m_pm, "OtherPromptOut", true);
}
