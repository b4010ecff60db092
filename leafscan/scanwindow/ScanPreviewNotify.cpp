// The scanning window's notifications: the window's state built from the skin and the settings at
// "windowinit", the clicks on styles, options and buttons, and the colour-mode selections.
#include "scanwindow/ScanPreviewWindow.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/KeyboardHookPause.h"
#include "core/PageNaming.h"
#include "core/PathParts.h"
#include "core/SystemHelpers.h"
#include "core/Translation.h"
#include "core/UIAdaptation.h"
#include "device/Capabilities.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiPreviewListUI.h"
#include "lists/RenameWindow.h"
#include "pagefile/FileHelpers.h"
#include "pagefile/ScanInfoExif.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "settings/SettingDialog.h"
#include "settings/SynthesisWindow.h"
#include "ui/AnimLayout.h"
#include "ui/List.h"
#include "ui/Option.h"
#include "ui/Slider.h"

#include <common/CustomMessages.h>

#include <cstdlib>

namespace {

// Ties a style's control in the skin to its number in g_ScanStyle and to the name stored in the
// settings. The stored name is written on close and looked up at the next start, so changing one
// makes an earlier stored choice unknown.
struct StyleEntry {
    const char* option;
    int style;
    const char* setting;
};
// Entries are found by comparing fields, not by index, so their order is free and need not follow
// the style numbers.
constexpr StyleEntry kStyles[] = {{"SinglePage", 2, "style_singlePage"},
                                  {"MulPage", 1, "style_mulPage"},
                                  {"SynthesisPage", 4, "style_synthesisPage"},
                                  {"AreaScansPage", 5, "style_areaScansPage"},
                                  {"SrcPage", 3, "style_srcPage"}};

// Links a colour option's control name with its number in g_nColorMode. OnSelectChanged also uses
// the table to tell colour options from other controls.
struct ColorEntry {
    const char* option;
    int mode;
};
constexpr ColorEntry kColors[] = {{"model_unchanged", 0}, {"model_color", 1}, {"model_shading", 2},
                                  {"model_seal", 3},      {"model_gray", 4},  {"model_throld", 5},
                                  {"model_ancient", 6},   {"model_auto", 7},  {"model_picture", 8}};

// A number outside the table gives "model_color", so callers get a usable name and never null.
const char* ColorOptionOfMode(int mode) {
    for (const ColorEntry& c : kColors)
        if (c.mode == mode)
            return c.option;
    return "model_color";
}

// Styles 3 and 5 have no settings panel and give null, which callers test before enabling one.
const char* SettingPanelOfStyle(int style) {
    switch (style) {
    case 2:
        return "SinglePageSetting";
    case 1:
        return "MulPageSetting";
    case 4:
        return "SynthSetting";
    default:
        return nullptr;
    }
}

// The book style has two backgrounds, and the half-book flag is read at each call, so the answer
// can change while the style stays the same. Style 3 has none and gives null.
const char* BackgroundOfStyle(int style) {
    switch (style) {
    case 2:
        return "SinglePageBK";
    case 1:
        return g_bHalfBookMode ? "HalfMulPageBK" : "MulPageBK";
    case 4:
        return "SynthesisPageBK";
    case 5:
        return "AreaScansPageBK";
    default:
        return nullptr;
    }
}

} // namespace

// The "windowinit" test comes before the sender test, so initialisation runs even without a
// sender; the branches after it read pSender and need it. The exposure slider is handled here
// directly because its value has a different meaning on each of the two scales OnExposureMode sets
// up.
void ScanPreviewWindow::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        OnWindowInit();
        return;
    }
    if (msg.pSender == nullptr)
        return;
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        OnClick(msg);
    } else if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED) {
        OnSelectChanged(msg);
    } else if (msg.sType == ui::DUI_MSGTYPE_VALUECHANGED && msg.pSender->GetName() == "exposure_slb") {
        const int value = m_pExposure != nullptr ? m_pExposure->GetValue() : 0;
        if (m_pPreview == nullptr)
            return;
        if (m_bSoftwareExposure) {
            // m_nExposure keeps the slider position, not the value sent: position 1000 sends 3000.
            // The position is what WriteSettingsOnClose stores and OnWindowInit puts back on the
            // slider.
            m_nExposure = value;
            m_pPreview->SetExposureValue(4000 - value);
        } else {
            // The second byte is read from the device again and passed back, so moving the slider
            // changes only the first. The manual range of 0 to 204 keeps 204 minus the position
            // within one byte.
            char first = 0, second = 0;
            if (m_pPreview->GetCamera() != nullptr)
                m_pPreview->GetCamera()->ReadDeviceIdHead(first, second);
            m_pPreview->SetExposureMode(false, static_cast<std::uint8_t>(204 - value),
                                        static_cast<unsigned char>(second));
        }
    }
}

// Takes the stored setting name, such as "style_mulPage", not the control name "MulPage". It sets
// g_ScanStyle directly, without the early return and the resets of ChangeScanStyle, which makes it
// fit for the first selection. An unknown name changes nothing.
void ScanPreviewWindow::SelectStyleByName(const std::string& name) {
    for (const StyleEntry& s : kStyles) {
        if (name != s.setting)
            continue;
        if (ui::COptionUI* option = Option(s.option))
            option->Selected(true, false);
        g_ScanStyle = s.style;
        if (s.style == 1) {
            ui::CControlUI* full = FindControl("MulPageBK");
            ui::CControlUI* half = FindControl("HalfMulPageBK");
            // The full and half backgrounds are swapped as a pair; if the skin lacks one of them,
            // both keep their visibility.
            if (full != nullptr && half != nullptr) {
                full->SetVisible(!g_bHalfBookMode);
                half->SetVisible(g_bHalfBookMode != 0);
            }
            if (g_bHalfBookMode)
                m_nOneSide = 3;
        }
        // Style 3 has no background of its own, so the five others are cleared instead of one
        // being selected.
        if (s.style == 3) {
            for (const char* bk :
                 {"SinglePageBK", "MulPageBK", "HalfMulPageBK", "SynthesisPageBK", "AreaScansPageBK"})
                if (ui::COptionUI* option = Option(bk))
                    option->Selected(false, false);
        } else if (const char* bk = BackgroundOfStyle(s.style)) {
            if (ui::COptionUI* option = Option(bk))
                option->Selected(true, false);
        }
        // OnWindowInit disables the three settings panels before this call, so just the chosen
        // style's panel ends up enabled.
        if (const char* panel = SettingPanelOfStyle(s.style))
            SetEnabled(panel, true);
        return;
    }
}

// Sets the colour mode and the preview's IQ switch together. Picture mode turns the switch on and
// blocks the book style; every other name turns it off. An unknown name still turns the switch off
// but leaves the colour mode as it was.
void ScanPreviewWindow::ApplyColorOption(const std::string& name) {
    if (name == "model_picture") {
        for (const char* n : {"MulPage", "MulPageBK", "HalfMulPageBK"})
            SetEnabled(n, false);
        if (ui::COptionUI* option = Option("model_picture"))
            option->Selected(true, false);
        // m_nPrevColorMode is deliberately not touched here: it keeps the last mode other than 8,
        // to which OnSelectChanged returns when picture mode is declined.
        g_nColorMode = 8;
        if (m_pPreview != nullptr)
            m_pPreview->SetIQSwitch(1);
        return;
    }
    if (m_pPreview != nullptr)
        m_pPreview->SetIQSwitch(0);
    for (const ColorEntry& c : kColors)
        if (name == c.option) {
            if (ui::COptionUI* option = Option(c.option))
                option->Selected(true, false);
            g_nColorMode = c.mode;
            m_nPrevColorMode = c.mode;
        }
}

// Builds the window's state in steps that lean on each other: the controls are looked up first,
// then the preview and the run folder are made, then the style, colour and processing options are
// applied to them. The wait window opens last and stays until OnCameraShown closes it.
void ScanPreviewWindow::OnWindowInit() {
    // A second "windowinit" does nothing; repeating the steps would create the preview again and
    // reset the choices made since.
    if (m_bWindowInitDone)
        return;
    m_bWindowInitDone = true;
    // The background's opening effect.
    if (auto* anim = static_cast<ui::CAnimLayoutUI*>(
            FindControl("AnimLayoutBk") != nullptr ? FindControl("AnimLayoutBk")->GetInterface("AnimLayout")
                                                   : nullptr))
        anim->StartEffect(45, 300);
    // The colour options, in the order of the colour modes.
    m_vecColorOptions.clear();
    for (const char* name : kColorOptions) {
        ui::COptionUI* option = Option(name);
        if (option == nullptr && std::string(name) != "model_ancient")
            g_Log.WriteError("[%s--%d]FindControl Failed", "ScanPreviewWindow::Notify", __LINE__);
        // A missing option is stored as null to keep the vector in step with kColorOptions, so
        // code that walks the vector has to test each entry. A missing "model_ancient" is not
        // logged as an error.
        m_vecColorOptions.push_back(option);
    }
    // The page list, the exposure slider with its stored value, and the count labels.
    m_pPicList = static_cast<ui::CListUI*>(
        FindControl("pic_list") != nullptr ? FindControl("pic_list")->GetInterface("List") : nullptr);
    m_pExposure = static_cast<ui::CSliderUI*>(FindControl("exposure_slb") != nullptr
                                                  ? FindControl("exposure_slb")->GetInterface("Slider")
                                                  : nullptr);
    // The setting is a slider position kept as text; text that does not start with a number
    // becomes 0.
    m_nExposure = std::atoi(g_ConfigIni.ReadString("ExposureDegree", "ExposureDegreeValue", "2000").c_str());
    if (m_pExposure != nullptr)
        m_pExposure->SetValue(m_nExposure);
    m_pLabelHandled = FindControl("Label_count_handle");
    m_pLabelScanned = FindControl("Label_count_scan");
    if (m_pLabelHandled != nullptr)
        m_pLabelHandled->SetText("0");
    if (m_pLabelScanned != nullptr)
        m_pLabelScanned->SetText("0");
    m_pPreviewList = static_cast<CMyDuiPreviewListUI*>(
        FindControl("preview_list") != nullptr ? FindControl("preview_list")->GetInterface("MyDuiPreviewList")
                                               : nullptr);
    // The live preview.
    CreatePreviewControl();
    // The run's folder, shown in the window.
    PrepareRunFolder();
    ShowStorageFolder();
    // The camera starts shortly; the settings panels wait for it.
    if (m_pPreview != nullptr && m_pPreview->GetManager() != nullptr)
        m_pPreview->GetManager()->SetTimer(m_pPreview, PreviewCameraControl::kCameraStartTimer, 50);
    // The mode is read once, so the whole initialisation works with one value even though
    // g_SMStyle is shared.
    const int mode = g_SMStyle.load();
    // In modes 1 and 2 the storage folder cannot be chosen from this window.
    if (mode == 1 || mode == 2)
        SetEnabled("setpath_btn", false);
    for (const char* panel : {"SinglePageSetting", "MulPageSetting", "SynthSetting"})
        SetEnabled(panel, false);
    // The scan style: the current page's own when one page is scanned again, else the stored one.
    std::string styleName;
    if (mode == 1) {
        // The lock covers the whole search, because the selection, the record count and the
        // references into Records() must all belong to the same state of the list.
        auto lock = m_pages.Hold();
        const int current = m_pages.Selection();
        if (current >= 0 && current < static_cast<int>(m_pages.Records().size())) {
            QuomScanExifInfo info;
            if (ReadQuomScanExifInfo(m_pages.Records()[static_cast<std::size_t>(current)].csDst, info)) {
                m_strPageFlagLR = info.PageFlag_LR;
                m_nPairIndex = info.PagePairIndex;
                m_nScanType = info.ScanType;
                m_pages.Records()[static_cast<std::size_t>(current)].nPagePairIndex = m_nPairIndex;
                // A pair needs both a side flag and a pair index other than 0; without them no
                // partner is searched for.
                if (!m_strPageFlagLR.empty() && m_nPairIndex != 0) {
                    // The neighbours first: the partner of a spread page is next to it.
                    std::vector<int> order;
                    for (int d : {current - 1, current + 1})
                        if (d >= 0 && d < static_cast<int>(m_pages.Records().size()))
                            order.push_back(d);
                    // The remaining pages follow in list order. With page 4 of records 0 to 5
                    // current, the order is 3, 5, 0, 1, 2, so distant files are opened only when
                    // the neighbours do not match.
                    for (int i = 0; i < static_cast<int>(m_pages.Records().size()); ++i)
                        if (i != current && i != current - 1 && i != current + 1)
                            order.push_back(i);
                    for (int i : order) {
                        QuomScanExifInfo other;
                        if (!ReadQuomScanExifInfo(m_pages.Records()[static_cast<std::size_t>(i)].csDst,
                                                  other)) {
                            g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed",
                                             "ScanPreviewWindow::Notify", __LINE__);
                            // An unreadable page is logged and passed over; the partner may still
                            // be among the rest.
                            continue;
                        }
                        // The partner carries the same pair index and a different side flag. The
                        // first match ends the search, so a neighbour wins over a distant page
                        // with the same index.
                        if (other.PagePairIndex == m_nPairIndex && other.PageFlag_LR != m_strPageFlagLR) {
                            m_nPartnerIndex = i;
                            m_pages.Records()[static_cast<std::size_t>(i)].nPagePairIndex = m_nPairIndex;
                            break;
                        }
                    }
                }
            } else {
                g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", "ScanPreviewWindow::Notify",
                                 __LINE__);
            }
        }
        // The page's own scan type decides the style in mode 1. A type missing from kStyles leaves
        // styleName empty, and the fallback below then replaces g_ScanStyle with single page.
        if (m_nScanType > 0) {
            g_ScanStyle = m_nScanType;
            for (const StyleEntry& s : kStyles)
                if (s.style == m_nScanType)
                    styleName = s.setting;
        }
    }
    // In mode 1 the fallback is always single page: the stored style belongs to ordinary scanning
    // and is not used for a page scanned again.
    if (styleName.empty())
        styleName = mode == 1 ? "style_singlePage"
                              : g_ConfigIni.ReadString("ScanStyle", "ScanStyle_Name", "style_singlePage");
    SelectStyleByName(styleName);
    // The stored colour mode.
    ApplyColorOption(g_ConfigIni.ReadString("ScanModel", "ScanModel_Name", "model_color"));
    // The stored processing options, kept within their ranges.
    g_bMulAutoFlatten = g_ConfigIni.ReadInt("ScanParam", "ScanParam_MulAutoFlatten", 1);
    int finger = g_ConfigIni.ReadInt("ScanParam", "ScanParam_MulRemoveOrWearFinger", 1);
    // A value outside 0 to 3 is replaced by 1 in the settings as well, so the next start reads a
    // valid one.
    if (finger < 0 || finger > 3) {
        finger = 1;
        g_ConfigIni.WriteInt("ScanParam", "ScanParam_MulRemoveOrWearFinger", 1);
    }
    g_nFingerMode = finger;
    g_nSynthPaper = g_ConfigIni.ReadInt("ScanParam", "ScanParam_SynthPaper", 0);
    g_nSynthOrien = g_ConfigIni.ReadInt("ScanParam", "ScanParam_SynthOrien", 0);
    g_bSinglePageOptimizeBlackEdge = g_ConfigIni.ReadInt("ScanStyle", "SinglePageOptimizeBlackEdge", 1);
    if (m_pPreview != nullptr) {
        // Automatic capture is off whenever the window starts; it takes a click on GetPhotoOption
        // to turn it on.
        m_pPreview->m_bAutoCapture = 0;
        m_pPreview->m_bPageTurnStarted = 0;
    }
    // The preview list's room and the number of its next page.
    if (m_pPreviewList != nullptr) {
        m_pPreviewList->SetListRect(m_pPreviewList->GetPos());
        // Mode 2 starts with the current number itself, the other modes with the one after it:
        // with g_nNameUsing at 12 that is 12 or 13.
        m_nPreviewNext = mode == 2 ? g_nNameUsing.load() : g_nNameUsing.load() + 1;
    }
    // The tutorial's click count.
    m_nTutorialClicks =
        std::atoi(g_ConfigIni.ReadString("VideoCourse", "VideoCourse_ClickTimes", "").c_str());
    UpdateTutorial();
    // Control positions, shortcut keys, the buttons this scan mode shows, the favourite folders.
    InitScanPreviewWindowControlPos();
    ApplyShortcutKeys();
    if (ui::CControlUI* setting = FindControl("SettingBtn"))
        setting->SetVisible(true);
    // Naming and the favourite folders are offered in mode 0 only.
    if (ui::CControlUI* naming = FindControl("NameSetting"); naming != nullptr && mode != 0)
        naming->SetVisible(false);
    if (ui::CControlUI* favorite = FindControl("favoritepath_btn"))
        favorite->SetVisible(mode == 0);
    LoadFavoritePaths();
    ApplyUIAdaptation(GetSkinFile(), &m_pm);
    if (ui::CControlUI* ancient = FindControl("model_ancient"))
        ancient->SetVisible(IsModelSupportAncient(g_nCurrentModel) != 0);
    if (ui::CControlUI* buzzer = FindControl("SetBuzzer"))
        buzzer->SetVisible(IsModelSupportBuzzer(g_nCurrentModel) != 0);
    if (ui::CControlUI* focus = FindControl("BtnAutoFocus"))
        focus->SetVisible(g_nSeries == 7 || g_nSeries == 8);
    m_bInitialised = 1;
    g_Log.WriteInfo("[%s--%d]OpenWaitWindow After ScanPreview Init!------g_count = %lld",
                    "ScanPreviewWindow::Notify", __LINE__, g_count.load());
    OpenWaitWindow();
}

// The tutorial hint goes away after five clicks. Until then the label shows how many are left:
// after 3 clicks it says 2. OnClick calls this after each click, so the hint disappears at once
// with the fifth.
void ScanPreviewWindow::UpdateTutorial() {
    ui::CControlUI* control = FindControl("VideoCourseControl");
    ui::CControlUI* course = FindControl("VideoCourse");
    if (m_nTutorialClicks >= 5) {
        if (control != nullptr)
            control->SetVisible(false);
        if (course != nullptr)
            course->SetVisible(false);
        return;
    }
    if (ui::CControlUI* label = FindControl("VideoCourseLabel")) {
        label->SetText(TranslateFormat("（%s %d %s）", TranslateText("点击").c_str(), 5 - m_nTutorialClicks,
                                       TranslateText("次消失").c_str()));
    }
}

// Moves the window from one style to another and returns false when the style is already current,
// which lets OnClick stop before resetting a synthesis or the frames. The caller does what is
// special to the new style, such as showing the frame selection.
bool ScanPreviewWindow::ChangeScanStyle(int style) {
    if (g_ScanStyle == style)
        return false;
    // The panels are all disabled first because the new style may have none; the old style's panel
    // would otherwise stay open to clicks.
    for (const char* panel : {"SinglePageSetting", "MulPageSetting", "SynthSetting"})
        SetEnabled(panel, false);
    if (const char* panel = SettingPanelOfStyle(style))
        SetEnabled(panel, true);
    for (const StyleEntry& s : kStyles)
        if (s.style == style)
            if (ui::COptionUI* option = Option(s.option))
                option->Selected(true, false);
    if (const char* bk = BackgroundOfStyle(style))
        if (ui::COptionUI* option = Option(bk))
            option->Selected(true, false);
    // Frames belong to the area style alone. They are dropped on leaving it, so returning to it
    // starts without the old ones.
    if (style != 5) {
        HideFrameSelection();
        FrameSelectionControl::Frames().clear();
        if (m_pPreview != nullptr)
            m_pPreview->SetAreaScanFlag(0);
    }
    UpdateCountLabels();
    // In mode 1 the capture flag applies to the book style, so another style clears it both here
    // and in the preview, which holds its own copy.
    if (g_SMStyle == 1 && style != 1) {
        m_nCaptureFlag = 0;
        if (m_pPreview != nullptr)
            m_pPreview->SetCaptureFlag(0);
    }
    m_bRescanChoiceRecorded = 0;
    // The global changes last, so the calls above, UpdateCountLabels among them, still run under
    // the old style.
    g_ScanStyle = style;
    return true;
}

// Stores what OnWindowInit reads at the next start, under the same sections and keys. The exposure
// is the software slider position; Notify does not record moves on the manual scale.
void ScanPreviewWindow::WriteSettingsOnClose() {
    g_ConfigIni.WriteString("ExposureDegree", "ExposureDegreeValue", std::to_string(m_nExposure));
    g_ConfigIni.WriteString("ScanModel", "ScanModel_Name", SelectedColorOption());
    // A style number outside the table writes nothing, and the name stored earlier stays.
    for (const StyleEntry& s : kStyles)
        if (s.style == g_ScanStyle)
            g_ConfigIni.WriteString("ScanStyle", "ScanStyle_Name", s.setting);
    g_ConfigIni.WriteString("ScanParam", "ScanParam_MulAutoFlatten",
                            std::to_string(g_bMulAutoFlatten.load()));
    g_ConfigIni.WriteString("ScanParam", "ScanParam_MulRemoveOrWearFinger",
                            std::to_string(g_nFingerMode.load()));
    g_ConfigIni.WriteString("AutoPageBreak", "Auto_Page_Break", std::to_string(g_bAutoPageBreak.load()));
    g_ConfigIni.WriteString("PageSmartCutPositiveOrReverse", "Set_Page_Smart_Cut_PositiveOrReverse",
                            std::to_string(g_nPageCutOrder.load()));
    g_ConfigIni.WriteString("ScanParam", "ScanParam_SynthPaper", std::to_string(g_nSynthPaper.load()));
    g_ConfigIni.WriteString("ScanParam", "ScanParam_SynthOrien", std::to_string(g_nSynthOrien.load()));
}

// The option selected in the window comes first; the global mode answers when none is selected or
// the skin has no such controls.
std::string ScanPreviewWindow::SelectedColorOption() const {
    for (ui::COptionUI* option : m_vecColorOptions)
        if (option != nullptr && option->IsSelected())
            return option->GetName();
    return ColorOptionOfMode(g_nColorMode);
}

// Closes the window only when processing is idle; otherwise it shows a message and leaves the
// window open. With unsaved captures waiting, the question comes before the settings are written,
// so declining leaves everything as it was.
void ScanPreviewWindow::ClosePath() {
    g_Log.WriteInfo("[%s--%d]Click closebtn to return to MainWindow", "ScanPreviewWindow::Notify", __LINE__);
    if (IsProcessIdle()) {
        // Captures that found no folder are lost with the window: only on the user's word.
        if (!m_vecUnsaved.empty() &&
            ResolvedScanPreviewDialogs().notice(GetHWND(),
                                                TranslateText("尚未保存的拍摄：") + " " +
                                                    std::to_string(m_vecUnsaved.size()) + ". " +
                                                    TranslateText("关闭窗口将丢弃这些拍摄。确定关闭？"),
                                                kMsgIconQuestion, 1) != kMsgResultOk)
            return;
        CloseWaitWindow();
        WriteSettingsOnClose();
        // The frames are held in a static store that outlives the window. They are kept for the
        // next opening only when the area style is current.
        if (g_ScanStyle != 5)
            FrameSelectionControl::Frames().clear();
        if (m_pHost != nullptr)
            m_pHost->ClearAltF4();
        Close(ui::IDOK);
        return;
    }
    // m_bBusyPrompt is set just for the time the message is up, so other code can tell that it is
    // showing.
    m_bBusyPrompt = 1;
    ResolvedScanPreviewDialogs().message(GetHWND(), "图片未处理完毕，请稍后关闭！", 0, 0, false);
    m_bBusyPrompt = 0;
}

// Builds a sample name from the rule and reads it back. If the same rule comes out, there is no
// conflict. Otherwise the name is ambiguous: should prefix "A1" with three digits give A1001, and
// this read back as "A" with four digits, a numbered group with prefix "A" and four digits would
// conflict.
bool ScanPreviewWindow::NamingConflicts(const RenameRule& rule, const std::vector<CRulesAndCount>& groups) {
    const std::string sample = GetFileTitleOfPath(MakeOutputFileName("", rule, 1));
    const RenameRule parsed = RuleFromFileName(sample);
    if (parsed.bNumbering == rule.bNumbering && parsed.szPrefix == rule.szPrefix &&
        parsed.nDigits == rule.nDigits)
        return false;
    for (const CRulesAndCount& group : groups) {
        if (!group.bNumbering || group.files.empty())
            continue;
        const RenameRule first = RuleFromFileName(group.files.front().csDst);
        std::string prefix = group.strPrefix;
        int digits = group.nDigits;
        // When the group's first file reads back with another prefix than the group records, the
        // prefix and digits from the file name are compared instead, because the clash is between
        // actual names.
        if (first.szPrefix != group.strPrefix) {
            prefix = first.szPrefix;
            digits = first.nDigits;
        }
        if (prefix == parsed.szPrefix && digits == parsed.nDigits)
            return true;
    }
    return false;
}

// Asks for a naming rule until it is accepted or cancelled. Rule and start number are local
// copies, so cancelling changes nothing, and refusing to overwrite opens the dialog again with the
// old rule rather than the rejected one.
void ScanPreviewWindow::OnNameSetting() {
    for (;;) {
        RenameRule rule = m_rule;
        std::int64_t start = g_nNameUsing.load();
        bool ok = false;
        {
            // The inner block ends the pause as soon as the rename dialog closes, so the conflict
            // question below runs with the keyboard hook working again.
            const KeyboardHookPause pause(m_pHost != nullptr ? m_pHost->HostWindow() : nullptr);
            ok = ResolvedScanPreviewDialogs().renameRule(GetHWND(), rule, start);
        }
        if (!ok)
            return;
        if (NamingConflicts(rule, m_vecNameGroups) &&
            ResolvedScanPreviewDialogs().message(
                GetHWND(), "新的命名与列表中现有文件名存在冲突，出现同名文件时是否覆盖？", 1, 1, false) == 2)
            continue;
        m_rule = rule;
        m_bNameRuleChanged = 1;
        g_nNameUsing = start;
        if (m_pPreview != nullptr)
            m_pPreview->SetNameRule(rule);
        g_nNameDigits = rule.nDigits;
        g_csNamePrefix = rule.szPrefix;
        // Moves the start number past files that already carry the prefix: with start 1 and a
        // group whose last file has number 12, it becomes 13. Groups with another prefix or
        // without files are skipped, and a start number already beyond the last file stays.
        auto raise = [&](const std::vector<CRulesAndCount>& groups) {
            for (const CRulesAndCount& group : groups) {
                if (group.strPrefix != rule.szPrefix || group.files.empty())
                    continue;
                const int last = GetRuleFileNumber(group.files.back().csDst);
                if (last >= g_nNameUsing) {
                    g_nNameUsing = last + 1;
                    return;
                }
            }
        };
        if (m_pHost != nullptr)
            raise(m_pHost->NameGroups());
        // The window's own groups come second and work on the number the host's groups may have
        // raised, so this step can raise it further but never lower it.
        raise(m_vecNameGroups);
        // The last index is one below the next number to use: next 13 gives 12.
        SetLastFileIndex(g_nNameUsing.load() - 1);
        return;
    }
}

// Dispatches by control name. Style buttons only note their number in style, and the change is
// made once, after the chain. Branches that end the action return at once; the others run on to
// the end, where the colour options are enabled again.
void ScanPreviewWindow::OnClick(ui::TNotifyUI& msg) {
    const std::string name = msg.pSender->GetName();
    int style = 0;
    if (name == "SettingBtn") {
        if (m_pHost != nullptr)
            m_pHost->OpenSettingsFromScan(*this);
        else
            CSettingDialogUnfinished::Open(GetHWND(), nullptr, this, false, nullptr);
    } else if (name == "BtnAutoFocus") {
        if (m_pPreview != nullptr && m_pPreview->GetCamera() != nullptr)
            m_pPreview->GetCamera()->SetDeviceFocusMode(2, 0);
    } else if (name == "HelpBtn") {
        OpenSupportPage(3);
    } else if (name == "closebtn") {
        ClosePath();
        return;
    } else if (name == "GetPhotoOption") {
        if (m_pPreview != nullptr) {
            auto* box = static_cast<ui::COptionUI*>(msg.pSender->GetInterface("Option"));
            // The box changes after its click: ticked before means it is being cleared.
            const bool wasTicked = box != nullptr && box->IsSelected();
            if (wasTicked) {
                // Clearing the box also clears the page-turn state, so the next automatic run does
                // not begin in the middle of an old one.
                m_pPreview->m_bAutoCapture = 0;
                m_pPreview->m_bPageTurnStarted = 0;
            } else {
                m_pPreview->m_bAutoCapture = 1;
            }
        }
    } else if (name == "GetPhoto") {
        if (m_pPreview != nullptr)
            GetPhoto();
        return;
    } else if (name == "NameSetting") {
        OnNameSetting();
        return;
    } else if (name == "setpath_btn") {
        PickStorageFolder();
        return;
    } else if (name == "favoritepath_btn") {
        if (m_pFavoritePopup != nullptr && m_pFavoritePopup->IsVisible())
            HideFavoritePopup();
        else
            ShowFavoritePopup();
        return;
    } else if (name == "favoritepath_add_btn") {
        const std::string folder = ResolvedScanPreviewDialogs().pickFolder(GetHWND(), m_strRunFolder);
        // The list is saved and the popup hidden only if the folder was really added; a cancelled
        // picker returns an empty path and changes nothing.
        if (!folder.empty() && AddFavoritePath(folder) == 1) {
            SaveFavoritePaths();
            HideFavoritePopup();
        }
        return;
    } else if (name.rfind("favoritepath_item_", 0) == 0) {
        // 18 is the length of "favoritepath_item_", so "favoritepath_item_2" gives index 2. The
        // range test below covers an item whose favourite no longer exists.
        const int index = std::atoi(name.c_str() + 18);
        if (index >= 0 && index < static_cast<int>(m_vecFavorites.size())) {
            // A copy, not a reference: the text stays valid for SetSelectedFavorite even if
            // changing the folder alters the favourites.
            const std::string folder = m_vecFavorites[static_cast<std::size_t>(index)];
            if (ChangeStorageFolder(folder, true) == 1) {
                SetSelectedFavorite(folder);
                HideFavoritePopup();
            }
        }
        return;
    } else if (name == "setlistmenu_btn") {
        OpenFolderInShell(g_strScanPath);
    } else if (name == "ExpLabelOptionBtn") {
        if (m_pHost != nullptr)
            m_pHost->ShowExpLabelOptionFrame();
    } else if (name == "VideoCourseBtn" || name == "VideoCourseText") {
        ++m_nTutorialClicks;
        // The count is stored with each click, not on close, so it survives however the window
        // ends.
        g_ConfigIni.WriteString("VideoCourse", "VideoCourse_ClickTimes", std::to_string(m_nTutorialClicks));
        OpenSupportPage(2);
        UpdateTutorial();
    } else if (name == "SinglePage" || name == "SinglePageBK") {
        style = 2;
    } else if (name == "MulPage" || name == "MulPageBK" || name == "HalfMulPageBK") {
        style = 1;
    } else if (name == "SynthesisPage" || name == "SynthesisPageBK") {
        style = 4;
    } else if (name == "AreaScansPage" || name == "AreaScansPageBK") {
        style = 5;
    } else if (name == "SrcPage") {
        style = 3;
    } else if (name == "SinglePageSetting" || name == "MulPageSetting" || name == "SynthSetting") {
        // One dialog serves three settings buttons, and the button's name tells it which page to
        // open. Only the results that belong to that page are taken over. Without a preview the
        // side passed in is 0.
        const int side = m_pPreview != nullptr ? m_pPreview->GetSynthesisSide() : 0;
        const CSynthesisWindow::Results r = CSynthesisWindow::Open(GetHWND(), name, m_bMultiTarget, side);
        if (name == "SinglePageSetting") {
            m_bCornerWhite = r.cornerWhite;
            m_bMultiTarget = r.multTarget;
        } else if (name == "MulPageSetting") {
            m_nOneSide = r.pageSelection;
            if (m_pPreview != nullptr)
                m_pPreview->SetSynthesisSide(r.pageSelection);
            ui::CControlUI* full = FindControl("MulPageBK");
            ui::CControlUI* half = FindControl("HalfMulPageBK");
            if (full != nullptr && half != nullptr) {
                full->SetVisible(!g_bHalfBookMode);
                half->SetVisible(g_bHalfBookMode != 0);
            }
            // The half-book flag is read after the dialog has closed. In half-book mode m_nOneSide
            // is fixed at 3, whatever side the dialog returned.
            if (g_bHalfBookMode) {
                m_nOneSide = 3;
            } else if (ui::COptionUI* bk = Option("MulPageBK")) {
                bk->Selected(true, false);
            }
        } else {
            m_bCornerWhite = r.cornerWhite;
            // Closing the synthesis settings starts the synthesis over with its first half.
            g_bSynthSecondHalf = 0;
            SetEnabled("SynthSetting", true);
        }
        // The globals are refreshed after each of the three dialogs; a member that the page did
        // not change simply passes on its earlier value.
        g_bCornerWhiteByCut = m_bCornerWhite;
        g_bScanMultTarget = m_bMultiTarget;
    } else if (name == "TopArrow" || name == "BottomArrow" || name == "LastPageArrow" ||
               name == "NextPageArrow") {
        if (m_pPreviewList != nullptr) {
            if (name == "TopArrow")
                m_pPreviewList->ScrollToTop();
            else if (name == "BottomArrow")
                m_pPreviewList->ScrollToEnd();
            else if (name == "LastPageArrow")
                m_pPreviewList->PageUp();
            else
                m_pPreviewList->PageDown();
        }
    } else if (name == "BuzzerSwitch") {
        // For model 38 the new state goes to the settings, from which OnCameraShown reads it; for
        // other models it goes straight to the camera.
        m_bBuzzerOn = m_bBuzzerOn ? 0 : 1;
        if (g_nCurrentModel == 38)
            g_ConfigIni.WriteInt("ScanParam", "BuzzerSwitch", m_bBuzzerOn);
        else if (m_pPreview != nullptr && m_pPreview->GetCamera() != nullptr)
            m_pPreview->GetCamera()->SetBuzzerOpened(m_bBuzzerOn != 0);
    } else if (name == "video_automatic") {
        // The array is static because the message is posted: its pointer is read after this call
        // has returned, when a local array would be gone.
        static const wchar_t kAutomatic[] = L"ExposureAutomatic";
        PostMessage(WM_SCAN_EXPOSURE_MANUAL, 0, reinterpret_cast<ui::LPARAM>(kAutomatic));
    }
    if (style != 0) {
        // Clicking the current style ends here, so a synthesis waiting for its second half is not
        // reset by such a click.
        if (!ChangeScanStyle(style))
            return;
        if (style == 4)
            g_bSynthSecondHalf = 0;
        if (style == 5) {
            // With the camera closed the selection is not shown yet; OnCameraShown does it once
            // the picture is there, as the area option is then selected.
            if (m_pFrameOverlay == nullptr && !g_bCameraClosed)
                ShowFrameSelection();
            if (m_pPreview != nullptr)
                m_pPreview->SetAreaScanFlag(1);
        }
        if (style == 3)
            for (const char* bk :
                 {"SinglePageBK", "MulPageBK", "HalfMulPageBK", "SynthesisPageBK", "AreaScansPageBK"})
                if (ui::COptionUI* option = Option(bk))
                    option->Selected(false, false);
    }
    if (g_ScanStyle != 4)
        for (ui::COptionUI* option : m_vecColorOptions)
            if (option != nullptr)
                option->SetEnabled(true);
}

// Acts on colour options alone. Picture mode and the book style exclude each other, so choosing
// picture mode under style 1 asks first: agreeing switches to single page, and another answer goes
// back to the previous colour option.
void ScanPreviewWindow::OnSelectChanged(ui::TNotifyUI& msg) {
    const std::string name = msg.pSender->GetName();
    bool isColor = false;
    for (const ColorEntry& c : kColors)
        isColor = isColor || name == c.option;
    if (!isColor)
        return;
    auto* option = static_cast<ui::COptionUI*>(msg.pSender->GetInterface("Option"));
    // The option that loses the selection can report a change as well; only the one now selected
    // sets the mode.
    if (option == nullptr || !option->IsSelected())
        return;
    if (name == "model_picture") {
        if (g_ScanStyle != 1) {
            ApplyColorOption(name);
            return;
        }
        if (ResolvedScanPreviewDialogs().message(GetHWND(), "图片模式时，无法进行曲面书籍展平处理", 0, 1,
                                                 false) == 1) {
            // The style changes before the colour mode, so the book style is already left when
            // ApplyColorOption disables its controls.
            ChangeScanStyle(2);
            ApplyColorOption(name);
            return;
        }
        // Cancelled: the previous colour option again (colour in re-scan mode).
        const char* back = g_SMStyle == 1 ? "model_color" : ColorOptionOfMode(m_nPrevColorMode);
        // ApplyColorOption never records mode 8 as the previous mode, so this does not lead back
        // to picture mode. A previous mode of 4, for example, selects "model_gray".
        if (ui::COptionUI* previous = Option(back))
            previous->Selected(true);
        return;
    }
    // Picture mode disabled the book controls; choosing another colour gives them back before the
    // new mode is applied.
    if (ui::CControlUI* mul = FindControl("MulPage"); mul != nullptr && !mul->IsEnabled())
        for (const char* n : {"MulPage", "MulPageBK", "HalfMulPageBK"})
            SetEnabled(n, true);
    ApplyColorOption(name);
}
