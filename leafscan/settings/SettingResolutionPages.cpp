// The resolution and DPI sub-pages: the model's default size, the list of sizes and a custom size up to
// the model's largest, and the DPI written into the pages.
#include "settings/SettingDialog.h"

#include "core/DailyLog.h"
#include "core/ImgSize.h"
#include "core/ModelTables.h"
#include "core/SharedValues.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "platform/sys/IniFile.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/Option.h"

#include <cstdio>

namespace {

constexpr const char* kWidthEdit = "Set_Scanner_Resolution_WidthHeight_Width";
constexpr const char* kHeightEdit = "Set_Scanner_Resolution_WidthHeight_Height";
// Smallest custom size that CheckCustomValues accepts. The upper limit depends on the model and is
// applied in OnSizeEditKillFocus.
constexpr int kMinCustomWidth = 800;
constexpr int kMinCustomHeight = 600;
constexpr int kMinDpi = 72;
constexpr int kMaxDpi = 1000;

// The DPI the third option offers for a capture width.
struct WidthThirdDpi {
    int width;
    int dpi;
};
// ThirdDpi looks for an exact width, so 7936 gives 600, while a width that is not listed falls
// through to its fixed 300.
constexpr WidthThirdDpi kThirdDpi[] = {{7936, 600}, {7296, 560}, {7168, 540}, {6528, 480}, {6144, 440},
                                       {5888, 420}, {5824, 410}, {5696, 400}, {5440, 370}, {5248, 350},
                                       {4896, 350}, {4608, 320}, {4320, 320}, {4000, 300}};

// Callers treat a result of 0 as no usable number: it falls below every minimum checked here, and
// ApplyChosenResolution writes no custom size for it.
int LeadingNumber(const std::string& text) {
    return leafscan::sys::profileInt(text, 0);
}

// The pattern is a translated text and must keep exactly one %d, since a single int is passed.
// snprintf cuts the result at 255 bytes plus the terminator.
std::string Format(const std::string& pattern, int value) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern.c_str(), value);
    return buffer;
}

// The key of the default resolution's text: level (in units of 10,000 pixels), width and height.
constexpr const char* kDefaultResolutionKey = "默认：%d万（%d*%d）";

} // namespace

std::string CSettingDialogUnfinished::GetDefaultResolutionText() const {
    const int level = GetModelResolutionLevel(g_nSeries, g_nCurrentModel, false);
    const CImgSize size = GetResolutionSize(level);
    char key[64];
    std::snprintf(key, sizeof key, kDefaultResolutionKey, level, size.width, size.height);
    return key;
}

CSettingDialogUnfinished::ResolutionText
CSettingDialogUnfinished::ParseResolutionText(const std::string& text) {
    // The controls hold translated text, so it is first turned back into its untranslated key, the
    // form that the pattern below expects.
    std::string source = FindTranslateKeyByText(text);
    const std::string prefix = "默认：";
    // The default prefix is removed so that default and list texts share one pattern.
    for (size_t at = source.find(prefix); at != std::string::npos; at = source.find(prefix))
        source.erase(at, prefix.size());
    ResolutionText r;
    // "1800万（4896*3672）" gives count 1800, width 4896 and height 3672. Fields that the text does
    // not supply keep the initial values of ResolutionText, as happens with a list entry that
    // names no size.
    std::sscanf(source.c_str(), "%d万（%d*%d）", &r.count, &r.width, &r.height);
    return r;
}

void CSettingDialogUnfinished::ShowDefaultResolution() {
    const std::string key = GetDefaultResolutionText();
    const std::string shown = TranslateText(key);
    if (shown != key) {
        SetText("Set_Scanner_Resolution_Default", shown);
        return;
    }
    // A level without an entry of its own still reads in the UI language.
    const int level = GetModelResolutionLevel(g_nSeries, g_nCurrentModel, false);
    const CImgSize size = GetResolutionSize(level);
    SetText("Set_Scanner_Resolution_Default",
            TranslateFormat(kDefaultResolutionKey, level, size.width, size.height));
}

void CSettingDialogUnfinished::LoadResolutionPage() {
    ShowDefaultResolution();
    auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("cmbResolution"));
    const int count = combo != nullptr ? combo->GetCount() : 0;
    auto findItem = [&](int w, int h) {
        for (int i = 0; i + 1 < count; ++i) {
            const ResolutionText r = ParseResolutionText(combo->GetItemAt(i)->GetText());
            if (r.width == w && r.height == h)
                return i;
        }
        return -1;
    };
    const ResolutionText def = ParseResolutionText(Text("Set_Scanner_Resolution_Default"));
    const int w = m_nShownWidth, h = m_nShownHeight;
    if (def.width == w && def.height == h) {
        Select("Set_Scanner_Resolution_Default", true);
        Enable("cmbResolution", false);
        Enable("Set_Scanner_Resolution_WidthHeight_HorW", false);
        const CImgSize largest = GetModelMaxImageSize(g_nCurrentModel);
        if (int i = findItem(largest.width, largest.height); i >= 0)
            combo->SelectItem(i, false, false);
    } else {
        Select("Set_Scanner_Resolution_OtherSize", true);
        const int i = findItem(w, h);
        if (i >= 0) {
            combo->SelectItem(i, false, false);
        } else if (count > 0) {
            combo->SelectItem(count - 1, false, false);
            SetText(kWidthEdit, std::to_string(w));
            SetText(kHeightEdit, std::to_string(h));
        }
        const bool custom = count > 0 && combo->GetCurSel() == count - 1;
        Enable(kWidthEdit, custom);
        Enable(kHeightEdit, custom);
    }
    TakeResolutionSnapshot();
}

void CSettingDialogUnfinished::TakeResolutionSnapshot() {
    // What the restore step goes back to when a custom size below the minimum is left on the page.
    auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("cmbResolution"));
    const bool useDefault = IsSelected("Set_Scanner_Resolution_Default");
    const bool custom =
        combo != nullptr && combo->GetCount() > 0 && combo->GetCurSel() == combo->GetCount() - 1;
    m_strSnapDefault = useDefault ? "true" : "false";
    // "99" stands for the custom entry whatever its real index is, so the list must stay shorter
    // than 100 entries. Without the list the option is "-1", which RestoreResolutionPage rejects
    // as out of range.
    m_strSnapOption = custom ? "99" : std::to_string(combo != nullptr ? combo->GetCurSel() : -1);
    m_strSnapWidth = std::to_string(m_nShownWidth);
    m_strSnapHeight = std::to_string(m_nShownHeight);
}

// Returns 1 when the values can be used, 2 for a custom size below the minimum and 3 for a DPI out
// of range; RestoreCustomValues takes the same codes. The size is tested first, so with both wrong
// the result is 2.
int CSettingDialogUnfinished::CheckCustomValues() {
    ui::CControlUI* box = m_pm.FindControl("Set_Scanner_Resolution_WidthHeight_HorW");
    if (IsSelected("Set_Scanner_Resolution_OtherSize") && box != nullptr && box->IsEnabled()) {
        auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("cmbResolution"));
        const bool custom =
            combo != nullptr && combo->GetCount() > 0 && combo->GetCurSel() == combo->GetCount() - 1;
        // Either side being too small is enough: 800 by 600 passes, 800 by 599 gives 2.
        if (custom && (LeadingNumber(Text(kWidthEdit)) < kMinCustomWidth ||
                       LeadingNumber(Text(kHeightEdit)) < kMinCustomHeight))
            return 2;
    }
    ui::CControlUI* dpiEdit = m_pm.FindControl("Set_Scanner_DPI_Other_Edit");
    // The DPI counts when the custom option is selected and its edit is enabled. Both ends are
    // included: 72 and 1000 pass, 71 and 1001 give 3.
    if (IsSelected("Set_Scanner_DPI_Other") && dpiEdit != nullptr && dpiEdit->IsEnabled()) {
        const int dpi = LeadingNumber(dpiEdit->GetText());
        if (dpi < kMinDpi || dpi > kMaxDpi)
            return 3;
    }
    return 1;
}

void CSettingDialogUnfinished::RestoreCustomValues(int result) {
    if (result == 2)
        RestoreResolutionPage();
    else if (result == 3)
        RestoreDpiPage();
}

// Puts back what TakeResolutionSnapshot stored, so a snapshot has to exist before this runs.
void CSettingDialogUnfinished::RestoreResolutionPage() {
    auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("cmbResolution"));
    if (m_strSnapDefault == "true") {
        Select("Set_Scanner_Resolution_Default", true);
        Enable("Set_Scanner_Resolution_WidthHeight_HorW", false);
        Enable("cmbResolution", false);
        return;
    }
    Select("Set_Scanner_Resolution_OtherSize", true);
    if (m_strSnapOption == "99") {
        SetText(kWidthEdit, m_strSnapWidth);
        SetText(kHeightEdit, m_strSnapHeight);
    } else if (combo != nullptr) {
        // The size chosen at opening was a list entry: the custom size left on the page goes.
        const int index = LeadingNumber(m_strSnapOption);
        // The bounds test guards against a stored "-1" and against a list that has become shorter
        // since the snapshot.
        if (index >= 0 && index < combo->GetCount())
            combo->SelectItem(index, false, false);
        Enable(kWidthEdit, false);
        Enable(kHeightEdit, false);
    }
}

// Works from the option saved in the file, which OnResolutionNotify writes as soon as an option is
// selected. A value other than 1, 2 or 3 counts as the custom option.
void CSettingDialogUnfinished::RestoreDpiPage() {
    const std::string option =
        g_ConfigIni.ReadString("SettingInfo", "PreInfo_CustomResolution_DPI_Option", "");
    static const char* const options[] = {"Set_Scanner_DPI_1", "Set_Scanner_DPI_2", "Set_Scanner_DPI_3"};
    if (option == "1" || option == "2" || option == "3") {
        // The test above lets in just one digit from 1 to 3, which keeps the index in range: "2"
        // gives index 1, the second option.
        Select(options[option[0] - '1'], true);
        SetText("Set_Scanner_DPI_Other_Edit",
                g_ConfigIni.ReadString("SettingInfo", "PreInfo_CustomResolution_DPI", ""));
        for (const char* name :
             {"Set_Scanner_DPI_Other_Edit", "Set_Scanner_DPI_Other_Label", "Set_Scanner_DPI_Other_Label1"})
            Enable(name, false);
    } else {
        // The custom option stays; its edit goes back to the last valid value.
        SetText("Set_Scanner_DPI_Other_Edit", m_strCustomDpi);
    }
}

int CSettingDialogUnfinished::ModelDpi() const {
    return GetModelDpi(g_nSeries, g_nCurrentModel);
}

// Series 7 and 8 have a fixed value. The others go by g_ResolutionWidth, the size in effect and
// not the one selected on the page, so ApplyChosenResolution has to run without a batch before the
// DPI page is loaded for a new size to count.
int CSettingDialogUnfinished::ThirdDpi() const {
    if (g_nSeries == 7 || g_nSeries == 8)
        return 370;
    for (const WidthThirdDpi& row : kThirdDpi)
        if (row.width == g_ResolutionWidth.load())
            return row.dpi;
    return 300;
}

// Fills the page from m_nDpiOption, where 0 is the custom option and 1 to 3 are the fixed ones. An
// unexpected number selects the second option, the model's own DPI.
void CSettingDialogUnfinished::LoadDpiPage() {
    // Without a saved custom value the edit starts at the model's DPI, which gives the user a
    // sensible number to change.
    SetText("Set_Scanner_DPI_Other_Edit",
            m_strCustomDpi.empty() ? std::to_string(ModelDpi()) : m_strCustomDpi);
    switch (m_nDpiOption) {
    case 0:
        Select("Set_Scanner_DPI_Other", true);
        break;
    case 1:
        Select("Set_Scanner_DPI_1", true);
        break;
    case 3:
        Select("Set_Scanner_DPI_3", true);
        break;
    default:
        Select("Set_Scanner_DPI_2", true);
        break;
    }
    const bool custom = m_nDpiOption == 0;
    for (const char* name :
         {"Set_Scanner_DPI_Other_Edit", "Set_Scanner_DPI_Other_Label", "Set_Scanner_DPI_Other_Label1"})
        Enable(name, custom);
    SetText("Set_Scanner_DPI_2", std::to_string(ModelDpi()) + "dpi");
    // ApplyChosenDpi reads the third DPI back from this text, so the number has to stay in front:
    // "350dpi" is read as 350.
    SetText("Set_Scanner_DPI_3", std::to_string(ThirdDpi()) + "dpi");
}

void CSettingDialogUnfinished::OnSizeEditKillFocus(bool width) {
    const char* own = width ? kWidthEdit : kHeightEdit;
    const char* other = width ? kHeightEdit : kWidthEdit;
    auto* edit = dynamic_cast<ui::CEditUI*>(m_pm.FindControl(own));
    auto* otherEdit = dynamic_cast<ui::CEditUI*>(m_pm.FindControl(other));
    if (edit == nullptr || otherEdit == nullptr)
        return;
    const std::string placeholderOwn = TranslateText(width ? "宽度" : "高度");
    const std::string placeholderOther = TranslateText(width ? "高度" : "宽度");
    if (edit->GetText().empty()) {
        edit->SetText(placeholderOwn);
        edit->SetTextColor(0xFF808080);
        otherEdit->SetTextColor(0xFF808080);
        Select("Set_Scanner_Resolution_Default", true);
        return;
    }
    if (edit->GetText() == placeholderOwn)
        return;
    const CImgSize largest = GetModelMaxImageSize(g_nCurrentModel);
    const int limit = width ? largest.width : largest.height;
    const int value = LeadingNumber(edit->GetText());
    if (value > limit) {
        edit->SetText(std::to_string(limit));
        // The message names the limit that was applied.
        ShowMsgDialog(GetHWND(),
                      Format(TranslateText(width ? "自定义宽度值最大为%d，请重新输入！"
                                                 : "自定义高度值最大为%d，请重新输入！"),
                             limit),
                      "", kMsgIconInfo, 0, 0);
    }
    if (value < 1) {
        Select("Set_Scanner_Resolution_Default", true);
        edit->SetText(placeholderOwn);
        otherEdit->SetText(placeholderOther);
        return;
    }
    const int now = LeadingNumber(edit->GetText());
    otherEdit->SetText(std::to_string(width ? now * 3 / 4 : now * 4 / 3));
    otherEdit->SetTextColor(0xFF454545);
}

// Handles the controls of both sub-pages and returns true when the message belonged to one of
// them. An option sends SELECTCHANGED when it loses the selection too, so the branches test
// IsSelected before they change or save anything.
bool CSettingDialogUnfinished::OnResolutionNotify(ui::TNotifyUI& msg) {
    const std::string name = msg.pSender->GetName();
    const bool sizeEdit = name == kWidthEdit || name == kHeightEdit;
    if (msg.sType == ui::DUI_MSGTYPE_CLICK && name == "Set_Scanner_Resolution_Default") {
        Enable("Set_Scanner_Resolution_WidthHeight_HorW", false);
        SetText(kWidthEdit, TranslateText("宽度"));
        SetText(kHeightEdit, TranslateText("高度"));
        Enable(kWidthEdit, false);
        Enable(kHeightEdit, false);
        return true;
    }
    if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED) {
        if (name == "Set_Scanner_Resolution_Default" && IsSelected(name)) {
            for (const char* c :
                 {"Set_Scanner_Resolution_WidthHeight_HorW", kWidthEdit, kHeightEdit, "cmbResolution"})
                Enable(c, false);
            return true;
        }
        if (name == "Set_Scanner_Resolution_OtherSize" && IsSelected(name)) {
            Enable("Set_Scanner_Resolution_WidthHeight_HorW", true);
            Enable("cmbResolution", true);
            auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("cmbResolution"));
            // The edits open up just when the list stands on its custom entry; for a listed size
            // they stay as they are.
            if (combo != nullptr && combo->GetCount() > 0 && combo->GetCurSel() == combo->GetCount() - 1) {
                Enable(kWidthEdit, true);
                Enable(kHeightEdit, true);
            }
            return true;
        }
        static const char* const dpiOptions[] = {"Set_Scanner_DPI_1", "Set_Scanner_DPI_2",
                                                 "Set_Scanner_DPI_3"};
        for (int i = 0; i < 3; ++i)
            if (name == dpiOptions[i]) {
                if (IsSelected(name)) {
                    m_nDpiOption = i + 1;
                    // The option is saved at once and not with the rest of the settings, which is
                    // why RestoreDpiPage can read it from the file. Index 0 is stored as "1".
                    WriteNow("SettingInfo", "PreInfo_CustomResolution_DPI_Option", std::to_string(i + 1));
                    for (const char* c : {"Set_Scanner_DPI_Other_Edit", "Set_Scanner_DPI_Other_Label",
                                          "Set_Scanner_DPI_Other_Label1"})
                        Enable(c, false);
                }
                return true;
            }
        if (name == "Set_Scanner_DPI_Other") {
            if (IsSelected(name)) {
                m_nDpiOption = 0;
                // "0" marks the custom option. The DPI number itself is saved when its edit loses
                // the focus.
                WriteNow("SettingInfo", "PreInfo_CustomResolution_DPI_Option", "0");
                for (const char* c : {"Set_Scanner_DPI_Other_Edit", "Set_Scanner_DPI_Other_Label",
                                      "Set_Scanner_DPI_Other_Label1"})
                    Enable(c, true);
            }
            return true;
        }
        return false;
    }
    if (msg.sType == ui::DUI_MSGTYPE_ITEMSELECT && name == "cmbResolution") {
        auto* combo = dynamic_cast<ui::CComboUI*>(msg.pSender);
        // The last entry is the custom one, so choosing it enables both edits and darkens their
        // borders, and another entry does the reverse.
        const bool custom = combo != nullptr && combo->GetCurSel() == combo->GetCount() - 1;
        if (custom)
            Enable("Set_Scanner_Resolution_WidthHeight_HorW", true);
        for (const char* c : {kWidthEdit, kHeightEdit}) {
            Enable(c, custom);
            if (ui::CControlUI* e = m_pm.FindControl(c))
                e->SetBorderColor(custom ? 0xFF282E41 : 0xFFC5C5C5);
        }
        return true;
    }
    if (msg.sType == ui::DUI_MSGTYPE_SETFOCUS && sizeEdit) {
        // A placeholder is real text in the edit, so it is removed on focus and the typing colour
        // set. OnSizeEditKillFocus puts it back if the edit is left empty.
        if (auto* edit = dynamic_cast<ui::CEditUI*>(msg.pSender);
            edit != nullptr &&
            (edit->GetText() == TranslateText("宽度") || edit->GetText() == TranslateText("高度"))) {
            edit->SetText("");
            edit->SetTextColor(0xFF454545);
        }
        return true;
    }
    if (msg.sType == ui::DUI_MSGTYPE_KILLFOCUS && sizeEdit) {
        OnSizeEditKillFocus(name == kWidthEdit);
        return true;
    }
    if (msg.sType == ui::DUI_MSGTYPE_KILLFOCUS && name == "Set_Scanner_DPI_Other_Edit") {
        // Only a value the DPI may take reaches the file; the restore step puts back the last one.
        const std::string text = msg.pSender->GetText();
        const int dpi = LeadingNumber(text);
        if (dpi >= kMinDpi && dpi <= kMaxDpi) {
            m_strCustomDpi = text;
            WriteNow("SettingInfo", "PreInfo_CustomResolution_DPI", text);
        }
        return true;
    }
    return false;
}

// Works out the selected size and writes it in one of two ways. With a batch the values are just
// queued, and committing them and applying the returned size is up to the caller. Without one they
// are committed here and the global size is changed at once.
CSettingDialogUnfinished::ChosenSize
CSettingDialogUnfinished::ApplyChosenResolution(CConctrlIni::Batch* batch) {
    CConctrlIni::Batch own;
    CConctrlIni::Batch& out = batch != nullptr ? *batch : own;
    ChosenSize size;
    auto* combo = dynamic_cast<ui::CComboUI*>(m_pm.FindControl("cmbResolution"));
    if (IsSelected("Set_Scanner_Resolution_Default")) {
        const ResolutionText r = ParseResolutionText(Text("Set_Scanner_Resolution_Default"));
        out.WriteInt("SettingInfo", "PreInfo_CustomResolution_Resolution", r.count);
        size = {r.width, r.height};
    } else if (combo != nullptr && combo->GetCurSel() >= 0) {
        if (combo->GetCurSel() == combo->GetCount() - 1) {
            const int w = LeadingNumber(Text(kWidthEdit));
            const int h = LeadingNumber(Text(kHeightEdit));
            // A custom size needs both sides; with one of them 0 nothing is queued and the size
            // keeps its initial value. A stored resolution of 0 tells a custom size from a listed
            // one, whose count is stored instead.
            if (w != 0 && h != 0) {
                out.WriteInt("SettingInfo", "PreInfo_CustomResolution_Resolution", 0);
                out.WriteInt("SettingInfo", "PreInfo_CustomResolution_Resolution_OtherSize_Width", w);
                out.WriteInt("SettingInfo", "PreInfo_CustomResolution_Resolution_OtherSize_Height", h);
                size = {w, h};
            }
        } else {
            const ResolutionText r = ParseResolutionText(combo->GetItemAt(combo->GetCurSel())->GetText());
            out.WriteInt("SettingInfo", "PreInfo_CustomResolution_Resolution", r.count);
            size = {r.width, r.height};
        }
    }
    if (batch == nullptr) {
        // Entering the DPI page: the size takes effect at once, so the third option follows it.
        if (!own.Empty() && !g_ConfigIni.Commit(own)) {
            g_Log.WriteError("[%s--%d]Settings write failed: the resolution", __func__, __LINE__);
            Message("设置保存失败，请检查配置文件是否可写！");
            return size;
        }
        if (size.width > 0 && size.height > 0) {
            g_ResolutionWidth = size.width;
            g_ResolutionHeight = size.height;
        }
    }
    return size;
}

// Queues the selected DPI option and adds a step to apply that sets g_nOutputDpi. Keeping the two
// apart lets the caller commit the batch before the value takes effect. With no option selected
// neither list is touched.
void CSettingDialogUnfinished::ApplyChosenDpi(CConctrlIni::Batch& batch,
                                              std::vector<std::function<void()>>& apply) {
    int dpi = 0;
    if (IsSelected("Set_Scanner_DPI_1")) {
        batch.WriteString("SettingInfo", "PreInfo_CustomResolution_DPI_Option", "1");
        dpi = 96;
    } else if (IsSelected("Set_Scanner_DPI_2")) {
        batch.WriteString("SettingInfo", "PreInfo_CustomResolution_DPI_Option", "2");
        dpi = ModelDpi();
    } else if (IsSelected("Set_Scanner_DPI_3")) {
        batch.WriteString("SettingInfo", "PreInfo_CustomResolution_DPI_Option", "3");
        // Taken from the label that LoadDpiPage wrote, so the DPI applied is the one the user saw.
        dpi = LeadingNumber(Text("Set_Scanner_DPI_3"));
    } else if (IsSelected("Set_Scanner_DPI_Other")) {
        const std::string text = Text("Set_Scanner_DPI_Other_Edit");
        // The text goes in as typed. The range of 72 to 1000 is tested in CheckCustomValues, which
        // has to pass first.
        batch.WriteString("SettingInfo", "PreInfo_CustomResolution_DPI", text);
        batch.WriteString("SettingInfo", "PreInfo_CustomResolution_DPI_Option", "0");
        dpi = LeadingNumber(text);
    } else {
        return;
    }
    // The DPI is captured by value, so the step can run after this method has returned.
    apply.push_back([dpi] { g_nOutputDpi = dpi; });
}
