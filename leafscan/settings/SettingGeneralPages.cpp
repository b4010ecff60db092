// The simple pages of the settings dialog: start-up box, language and its restart, help with the survey
// e-mail, privacy and network switch, frequency, storage type and quality, PDF compression, page break
// with its order, originals and the black-and-white type.
#include "settings/SettingDialog.h"

#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/ProductData.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/SystemHelpers.h"
#include "core/Thumbnails.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "pagefile/FileHelpers.h"
#include "platform/ipc/SingleInstance.h"
#include "platform/net/WebUrl.h"
#include "platform/sys/IniFile.h"
#include "scan/KpProcessClient.h"
#include "scan/PageOperations.h"
#include "scan/ProcessCapture.h"
#include "settings/SettingsOwner.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/List.h"
#include "ui/Option.h"

#include <QCoreApplication>

#include <regex>
#include <sys/wait.h>

namespace {

constexpr ui::ARGB kEmailStoredColour = 0xFFA9ABB3;
constexpr ui::ARGB kEmailPlaceholderColour = 0xFFAAABB0;
constexpr const char* kPrivacyPath = "privacy/scanner";
constexpr const char* kDefaultPrivacySite = "https://www.example.com/";

// Accepts text only if all of it fits the form, with at least one dot-separated part after the
// first piece of the host. The length limit of 256 bytes is tested first, so the expression never
// runs over longer input. The expression is static and is built once, on the first call.
bool IsEmailAddress(const std::string& text) {
    static const std::regex form(R"([A-Za-z0-9._-]+@[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)+)");
    return !text.empty() && text.size() <= 256 && std::regex_match(text, form);
}

} // namespace

void CSettingDialogUnfinished::LoadStartupBox() {
    // Only the exact text 1 ticks the box; a missing key reads as empty and leaves it clear.
    Select("SetupShowLoadDialog", g_ConfigIni.ReadString("StartUpSet", "SetupShowLoadDialog", "") == "1");
    if (ui::CControlUI* box = m_pm.FindControl("SetupShowLoadDialog")) {
        const std::string face = g_strLanguage == "jpn" ? "MS Gothic" : "微软雅黑";
        // The width follows the box's own text, measured in the face chosen for the language, so a
        // longer translation gets a wider box.
        box->SetFixedWidth(MeasureTextWidth(box->GetText(), face, 17, false, false, false) + 24);
    }
}

// Fills these pages from m_choice, the start-up settings and the shared values. What comes from
// m_choice is still pending: the click handlers change it there, and the program takes it over
// only after a successful write-back.
void CSettingDialogUnfinished::LoadGeneralPages() {
    // Languages.
    if (auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Language_Combo"))) {
        // Emptied first, so that loading the page again does not list the languages twice.
        combo->RemoveAll();
        for (size_t i = 0; i < g_vecLanguageNames.size(); ++i) {
            auto* item = new ui::CListLabelElementUI;
            item->SetText(g_vecLanguageNames[i]);
            item->SetAttribute("textpadding", "10,0,0,0");
            combo->Add(item);
        }
        // Names and codes are parallel lists, and the index of a name is used to look up its code.
        // The loop stops at the shorter list, and a language without a matching code leaves the
        // combo without a selection from here.
        for (size_t i = 0; i < g_vecLanguageCodes.size() && i < g_vecLanguageNames.size(); ++i)
            if (g_vecLanguageCodes[i] == g_strLanguage)
                combo->SelectItem(static_cast<int>(i), false, false);
        combo->SetAttribute("textpadding", "10,0,0,0");
    }
    // Storage quality; JPEG is the only storage type.
    const int quality = g_nPicStorageQuality.load();
    // Exactly one of the three is selected: 1 is low, 2 is middle, and any other value shows as
    // high.
    Select("Set_System_PicStorageQuality_low", quality == 1);
    Select("Set_System_PicStorageQuality_Middle", quality == 2);
    Select("Set_System_PicStorageQuality_high", quality != 1 && quality != 2);
    Select("Set_System_PicStorageType_jpg", true);
    // The mains frequency.
    Select(m_choice.frequency == 2 ? "Frequency_60HZ" : "Frequency_50HZ", true);
    // PDF compression.
    static const char* const rates[] = {"PDFComprRate_bad", "PDFComprRate_gnerally", "PDFComprRate_best",
                                        "PDFComprRate_custom"};
    // The rate is an index into the table above, and 3 is the custom one, the only rate that
    // enables the edit box and its labels. A rate outside 0 to 3, say 7, is shown as
    // PDFComprRate_gnerally with the custom row disabled, while m_choice.pdfRate itself is not
    // changed here.
    const int rate = m_choice.pdfRate;
    const bool custom = rate == 3;
    Select(rate >= 0 && rate <= 3 ? rates[rate] : "PDFComprRate_gnerally", true);
    for (const char* name : {"Set_PDFComprRate_custom", "labComprRate_custom1", "labComprRate_custom2"})
        Enable(name, custom);
    SetText("Set_PDFComprRate_custom", m_strPdfCustomRate);
    if (rate < 0 || rate > 3)
        Enable("PDFComprRate_custom_Hor", false);
    // Page break and its order.
    const bool pageBreak = m_choice.pageBreak == 1;
    // The two order options are visible only while page break is on. One of them is selected below
    // in either case, since OnPageBreakClick reads that selection when the user switches page
    // break on.
    Select("Auto_Page_Break", pageBreak);
    Show("Set_Page_Smart_Cut_Positive", pageBreak);
    Show("Set_Page_Smart_Cut_Reverse", pageBreak);
    Select(m_choice.cutOrder == 2 ? "Set_Page_Smart_Cut_Reverse" : "Set_Page_Smart_Cut_Positive", true);
    Show("Settings_System_PageSmartCut", true);
    // Originals: one device family keeps none.
    if (CProductData::Get()->KeepsNoOriginals(g_strDeviceCode)) {
        // For these devices the box is hidden, cleared and disabled, and the setting in memory is
        // forced to 0 as well, so a value of 1 read earlier has no effect in the running program.
        // The settings file is not written at this point.
        Show("Settings_System_SaveOriginalImg", false);
        Select("SetupSaveOriginalImg", false);
        Enable("SetupSaveOriginalImg", false);
        g_StartupSettings.SaveOriginalImg = 0;
    } else {
        Show("Settings_System_SaveOriginalImg", true);
        Select("SetupSaveOriginalImg", g_StartupSettings.SaveOriginalImg != 0);
    }
    // Network requests.
    Select("AllowNetRequest", g_StartupSettings.AllowNetwork != 0);
}

// Only 1 selects Normal_Type; every other value shows as TBB_Type.
void CSettingDialogUnfinished::LoadBwType() {
    Select(g_nProcessType.load() == 1 ? "Normal_Type" : "TBB_Type", true);
}

// The row appears only when all four conditions hold. Otherwise it is hidden and the method stops,
// leaving the edit box and button as they are.
void CSettingDialogUnfinished::ShowEmailRow() {
    const bool shown =
        g_bOverseas != 0 && g_nSeries >= 1 && g_nSeries <= 5 && g_StartupSettings.PurchaseChannel != 0;
    Show("verEmailSetting", shown);
    if (!shown)
        return;
    auto* edit = dynamic_cast<ui::CEditUI*>(m_pm.FindControl("edtEmail"));
    if (edit == nullptr)
        return;
    if (!g_StartupSettings.TrainningEMail.empty()) {
        edit->SetText(g_StartupSettings.TrainningEMail);
        edit->SetTextColor(kEmailStoredColour);
    } else {
        edit->SetText(TranslateText("请输入邮箱地址"));
        edit->SetTextColor(kEmailPlaceholderColour);
    }
    // The check uses the stored address rather than the text in the box, so the placeholder cannot
    // enable the button. With nothing stored the button starts disabled, and typing re-evaluates
    // it through the text-changed branch of OnGeneralNotify.
    Enable("btnUpdataEMail", IsEmailAddress(g_StartupSettings.TrainningEMail));
}

void CSettingDialogUnfinished::OnPageBreakClick() {
    // The click comes before the option changes: selected now means it is being switched off.
    if (IsSelected("Auto_Page_Break")) {
        // Switching off sets the order to 0 but does not deselect the hidden order option. That is
        // how the order survives: with Reverse selected, off gives pageBreak 0 and cutOrder 0, and
        // on again gives 1 and 2.
        m_choice.pageBreak = 0;
        Show("Set_Page_Smart_Cut_Positive", false);
        Show("Set_Page_Smart_Cut_Reverse", false);
        m_choice.cutOrder = 0;
    } else {
        m_choice.pageBreak = 1;
        Show("Set_Page_Smart_Cut_Positive", true);
        Show("Set_Page_Smart_Cut_Reverse", true);
        if (IsSelected("Set_Page_Smart_Cut_Positive"))
            m_choice.cutOrder = 1;
        else if (IsSelected("Set_Page_Smart_Cut_Reverse"))
            m_choice.cutOrder = 2;
    }
}

// Answers true when the notification belonged to one of these pages and false when the caller
// should offer it elsewhere. The sender must not be null, as its name is read at once. Frequency,
// PDF rate and page break clicks only change m_choice, whereas the network and originals boxes act
// and are written immediately.
bool CSettingDialogUnfinished::OnGeneralNotify(ui::TNotifyUI& msg) {
    const std::string name = msg.pSender->GetName();
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        if (name == "TechnicalSupportBtn") {
            OpenSupportPage(3);
            OpenFolderInShell(AppFolders::Instance().GetUserDataFolder());
            WriteNow("Extend", "FRE_OCR_LOG", "1");
        } else if (name == "btnUpdataEMail") {
            OnEmailSend();
        } else if (name == "PrivacyStatement") {
            std::string site = g_ConfigIni.ReadString("WebService", "PrivacySite", kDefaultPrivacySite);
            // The site may be configured with or without a closing slash; exactly one is wanted
            // before the path. The empty test has to come first, because back() on an empty string
            // is undefined.
            if (!site.empty() && site.back() != '/')
                site += '/';
            const std::string url = site + kPrivacyPath;
            // The site comes from the settings file, so the joined URL is tested before it is
            // handed to OpenLinkHook, which expects only http and https links. A refused URL is
            // logged and nothing opens.
            if (leafscan::net::IsCleanWebUrl(url))
                OpenLinkHook()(url);
            else
                g_Log.WriteError("[%s--%d]Privacy page refused: not a clean http or https URL", __func__,
                                 __LINE__);
        } else if (name == "Frequency_50HZ" || name == "Frequency_60HZ") {
            m_choice.frequency = name == "Frequency_50HZ" ? 1 : 2;
        } else if (name == "Frequency_50HZ2" || name == "Frequency_60HZ2") {
            // A click on one of this second pair does not move the selection of the first pair by
            // itself, so both options are set here along with the choice.
            const bool fifty = name == "Frequency_50HZ2";
            Select("Frequency_50HZ", fifty);
            Select("Frequency_60HZ", !fifty);
            m_choice.frequency = fifty ? 1 : 2;
        } else if (name == "PDFComprRate_bad" || name == "PDFComprRate_gnerally" ||
                   name == "PDFComprRate_best") {
            // The numbers are the positions in the rates table of LoadGeneralPages: 0, 1 and 2
            // here and 3 for the custom rate below. The two places have to change together.
            m_choice.pdfRate = name == "PDFComprRate_bad" ? 0 : name == "PDFComprRate_gnerally" ? 1 : 2;
            for (const char* c : {"Set_PDFComprRate_custom", "labComprRate_custom1", "labComprRate_custom2"})
                Enable(c, false);
        } else if (name == "PDFComprRate_custom") {
            m_choice.pdfRate = 3;
            for (const char* c : {"Set_PDFComprRate_custom", "labComprRate_custom1", "labComprRate_custom2"})
                Enable(c, true);
        } else if (name == "Auto_Page_Break") {
            OnPageBreakClick();
        } else if (name == "Set_Page_Smart_Cut_Positive" || name == "Set_Page_Smart_Cut_Reverse") {
            m_choice.cutOrder = name == "Set_Page_Smart_Cut_Positive" ? 1 : 2;
        } else {
            return false;
        }
        return true;
    }
    if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED) {
        // This type arrives after the option has changed, unlike the click that OnPageBreakClick
        // handles, so IsSelected gives the new state. The global and the file are both updated at
        // once, and closing the dialog without a write-back does not undo it.
        if (name == "AllowNetRequest") {
            const int on = IsSelected(name) ? 1 : 0;
            g_StartupSettings.AllowNetwork = on;
            WriteNow("SettingInfo", "AllowNetwork", std::to_string(on));
        } else if (name == "SetupSaveOriginalImg") {
            const int on = IsSelected(name) ? 1 : 0;
            g_StartupSettings.SaveOriginalImg = on;
            WriteNow("SettingInfo", "SaveOriginalImg", std::to_string(on));
        } else if (name == "Normal_Type" || name == "TBB_Type") {
            // Only the option that ended up selected sets the value. A notification from the one
            // being switched off counts as handled but changes nothing, so it cannot overwrite the
            // new choice.
            if (IsSelected(name))
                g_nProcessType = name == "Normal_Type" ? 1 : 2;
        } else {
            return false;
        }
        return true;
    }
    if (msg.sType == ui::DUI_MSGTYPE_TEXTCHANGED) {
        if (name == "Set_PDFComprRate_custom") {
            const int value = leafscan::sys::profileInt(msg.pSender->GetText(), 0);
            // 1 and 100 are both accepted; 0 or 101 brings up the message and puts 45 in the box.
            // As 45 is in range, a further text-changed notification caused by that SetText would
            // stop here without another message.
            if (value < 1 || value > 100) {
                ShowMsgDialog(GetHWND(), "1 <= Quality <= 100", "", kMsgIconInfo, 0, 0);
                msg.pSender->SetText("45");
            }
            return true;
        }
        if (name == "edtEmail") {
            Enable("btnUpdataEMail", IsEmailAddress(msg.pSender->GetText()));
            return true;
        }
        return false;
    }
    if (msg.sType == ui::DUI_MSGTYPE_ITEMSELECT && name == "Language_Combo") {
        auto* combo = dynamic_cast<ui::CComboUI*>(msg.pSender);
        const int index = combo != nullptr ? combo->GetCurSel() : -1;
        // Picking the language already in use does nothing. Otherwise the question is posted
        // rather than asked here, so the combo finishes its own notification before a modal box
        // opens. The message carries lParam along, which reaches OnLanguageConfirm as the index to
        // go back to.
        if (index >= 0 && index < static_cast<int>(g_vecLanguageCodes.size()) &&
            g_vecLanguageCodes[static_cast<size_t>(index)] != g_strLanguage)
            PostMessage(WM_SETTING_CLICK_LANGUAGE, 0, msg.lParam);
        return true;
    }
    if (name == "edtEmail" && msg.sType == ui::DUI_MSGTYPE_SETFOCUS) {
        if (auto* edit = dynamic_cast<ui::CEditUI*>(msg.pSender)) {
            // The placeholder is real text in the box, so it is recognised by comparison and
            // removed when the user enters; an address already there is kept. Leaving the box
            // empty puts it back in the kill-focus branch below.
            if (edit->GetText() == TranslateText("请输入邮箱地址"))
                edit->SetText("");
            edit->SetTextColor(0xFF000000);
        }
        return true;
    }
    if (name == "edtEmail" && msg.sType == ui::DUI_MSGTYPE_KILLFOCUS) {
        if (auto* edit = dynamic_cast<ui::CEditUI*>(msg.pSender)) {
            if (edit->GetText().empty()) {
                edit->SetText(TranslateText("请输入邮箱地址"));
                edit->SetTextColor(kEmailPlaceholderColour);
            } else if (edit->GetText() == g_StartupSettings.TrainningEMail) {
                edit->SetTextColor(kEmailPlaceholderColour);
            }
        }
        return true;
    }
    return false;
}

// Stores a new address and then sends it if needed. The text is checked again here, so anything
// that is not an address ends the method before it is stored or sent.
void CSettingDialogUnfinished::OnEmailSend() {
    const std::string text = Text("edtEmail");
    if (!IsEmailAddress(text))
        return;
    const bool changed = text != g_StartupSettings.TrainningEMail;
    if (changed) {
        g_StartupSettings.TrainningEMail = text;
        WriteNow("SettingInfo", "TrainningEMail", text);
    }
    // An unchanged address is sent only while UpdateTrainning is 0; a changed one is sent
    // regardless. Without online flows the address is still stored, but nothing is sent.
    if ((g_StartupSettings.UpdateTrainning == 0 || changed) && m_pFlows) {
        const ui::HWND self = GetHWND();
        // The answer may come after the dialog has been closed. The callback therefore captures
        // the window handle instead of this, and drops the answer when the window no longer
        // exists.
        m_pFlows->SendSurveyAnswer(2, [self](bool accepted) {
            if (!ui::IsWindow(self))
                return;
            if (accepted)
                ShowMsgDialog(self, TranslateText("已完成"), "", kMsgIconSuccess, 0, 0);
            else
                ShowMsgDialog(nullptr, TranslateText("网络异常，请确保网络正常运行后再试！"), "",
                              kMsgIconInfo, 0, 0);
        });
    }
}

// Runs for the posted language message. The combo already shows the new language at this point, so
// every outcome except a successful restart has to put the previous entry back.
void CSettingDialogUnfinished::OnLanguageConfirm(ui::LPARAM previousIndex) {
    auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("Language_Combo"));
    const ui::HWND parent = m_pOwnerMain != nullptr ? m_pOwnerMain->GetSettingsOwnerWindow() : GetHWND();
    const unsigned answer = Ask("切换语言软件将自动重启，是否继续？", parent);
    // Read after the question has been answered, so it is the combo's current entry that counts.
    // An index without a code is treated like a refusal.
    const int index = combo != nullptr ? combo->GetCurSel() : -1;
    if (answer == kMsgResultOk && index >= 0 && index < static_cast<int>(g_vecLanguageCodes.size())) {
        const std::string before = g_strLanguage;
        // Must be set before the call, because ChangeLanguageAndRestart takes the language from
        // this global and its write-back is to contain the new one.
        g_strLanguage = g_vecLanguageCodes[static_cast<size_t>(index)];
        if (ChangeLanguageAndRestart())
            return;
        // The settings could not be written: the program goes on in the language it runs in.
        g_strLanguage = before;
    }
    // The index came through a message parameter, so it is checked against the list; -1, for
    // instance, leaves the combo alone. The selection is made without notifications, so that going
    // back does not raise the question again.
    const auto previous = static_cast<long long>(previousIndex);
    if (combo != nullptr && previous >= 0 && previous < combo->GetCount())
        combo->SelectItem(static_cast<int>(previous), false, false);
}

bool CSettingDialogUnfinished::ChangeLanguageAndRestart() {
    // A copy is taken, so the defaults filled in below do not stay behind in the hook. Each step
    // is tested separately, and a test may replace some of them and leave the others real.
    RestartSteps steps = RestartHook();
    if (!steps.releaseBackEnd)
        steps.releaseBackEnd = [] { ReleaseKpProcess(); };
    if (!steps.releaseInstanceLock)
        steps.releaseInstanceLock = [] { g_ProcessInfo.mutex.reset(); };
    if (!steps.quitLoop)
        steps.quitLoop = [] { QCoreApplication::quit(); };
    if (!steps.launch)
        steps.launch = [] { LaunchProgramAnew(); };
    // The language is copied before the write-back runs, and the copy is what goes into the file
    // afterwards.
    const std::string language = g_strLanguage;
    // The user's other edits are kept: the write-back runs first, with the new language in it. Only
    // once it is in the file is anything of the running program released.
    if (!CloseSettingWindow()) {
        g_Log.WriteError("[%s--%d]Language change stopped: the settings could not be written",
                         "CSettingDialogUnfinished::ChangeLanguageAndRestart", __LINE__);
        return false;
    }
    steps.releaseBackEnd();
    WriteNow("LanguageType", "LanguageTypeSelect", language);
    // The single-instance lock has to go before the launch, or the new process would find this one
    // still holding it. Quitting only asks the event loop to end and returns, so the launch below
    // still runs in this process.
    steps.releaseInstanceLock();
    steps.quitLoop();
    steps.launch();
    return true;
}
