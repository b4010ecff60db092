// The video device's settings window. Its tree is built from text made here, one row per setting; the
// device's own words (names, list entries) are put into the built controls afterwards, never into the
// text the tree is parsed from.
#include "VideoPropertyFrame.h"

#include "ui/Combo.h"
#include "ui/DialogBuilder.h"
#include "ui/List.h"
#include "ui/Option.h"
#include "ui/Slider.h"

#include <algorithm>

namespace {

using Kind = camera::CameraSetting::Kind;

constexpr int kHead = 48, kFoot = 60;

std::string Px(int v) {
    return std::to_string(v);
}

std::string RowXml(std::size_t i, const camera::CameraSetting& s) {
    const std::string n = std::to_string(i);
    std::string xml = "<HorizontalLayout name=\"SettingRow" + n + "\" height=\"" +
                      Px(CVideoPropertyFrame::kRowHeight) + "\" childvalign=\"vcenter\" childpadding=\"8\">" +
                      "<Label name=\"SettingName" + n + "\" width=\"180\" endellipsis=\"true\"/>";
    switch (s.kind) {
    case Kind::Boolean:
        xml += "<CheckBox name=\"Setting" + n + "\" width=\"24\" height=\"24\"/><Control/>";
        break;
    case Kind::Menu:
        xml += "<Combo name=\"Setting" + n + "\" dropboxsize=\"0,160\"/>";
        break;
    case Kind::Integer:
        xml += "<Slider name=\"Setting" + n + "\" height=\"20\" thumbsize=\"14,14\" sendmove=\"true\"/>" +
               "<Label name=\"SettingValue" + n + "\" width=\"52\" align=\"right\" font=\"1\"/>";
        break;
    }
    return xml + "</HorizontalLayout>";
}

std::string FrameXml(const std::vector<camera::CameraSetting>& settings) {
    const int height =
        kHead + kFoot + 8 + CVideoPropertyFrame::kRowHeight * static_cast<int>(settings.size());
    std::string xml =
        "<Window size=\"" + Px(CVideoPropertyFrame::kWidth) + "," + Px(height) + "\" caption=\"0,0,0," +
        Px(kHead) +
        "\" roundcorner=\"8,8\">"
        "<Font id=\"0\" name=\"微软雅黑\" size=\"13\" default=\"true\"/>"
        "<Font id=\"1\" name=\"微软雅黑\" size=\"12\"/>"
        "<Font id=\"2\" name=\"微软雅黑\" size=\"14\" bold=\"true\"/>"
        "<Default name=\"Label\" value=\"textcolor=&quot;#FF2B2F36&quot;\"/>"
        "<Default name=\"Combo\" value=\"height=&quot;30&quot; bkcolor=&quot;#FFFFFFFF&quot; "
        "bordersize=&quot;1&quot; bordercolor=&quot;#FFE1E4E8&quot; borderround=&quot;6,6&quot; "
        "textpadding=&quot;8,0,24,0&quot; itemheight=&quot;28&quot;\"/>"
        "<Default name=\"Button\" value=\"height=&quot;32&quot; bordersize=&quot;1&quot; "
        "bordercolor=&quot;#FFE1E4E8&quot; borderround=&quot;6,6&quot; "
        "hotbkcolor=&quot;#FFF5F6F8&quot; textcolor=&quot;#FF2B2F36&quot;\"/>"
        "<VerticalLayout bkcolor=\"#FFFFFFFF\" bordersize=\"1\" bordercolor=\"#FFE1E4E8\">"
        "<HorizontalLayout height=\"" +
        Px(kHead) +
        "\" inset=\"16,0,8,0\" bottombordersize=\"1\" bordercolor=\"#FFE1E4E8\">"
        "<Label name=\"title\" text=\"视频\" font=\"2\"/>"
        "</HorizontalLayout>"
        "<VerticalLayout name=\"SettingRows\" inset=\"16,4,16,4\">";
    for (std::size_t i = 0; i < settings.size(); ++i)
        xml += RowXml(i, settings[i]);
    xml +=
        "</VerticalLayout>"
        "<HorizontalLayout height=\"" +
        Px(kFoot) +
        "\" inset=\"16,14,16,14\" childpadding=\"8\" topbordersize=\"1\" bordercolor=\"#FFE1E4E8\">"
        "<Button name=\"SettingsDefaults\" text=\"默认值\" autocalcwidth=\"true\" textpadding=\"14,0,14,0\"/>"
        "<Control/>"
        "<Button name=\"SettingsOk\" text=\"确定\" width=\"88\" bkcolor=\"#FF2F6FEB\" "
        "hotbkcolor=\"#FF2A63D4\" "
        "textcolor=\"#FFFFFFFF\" bordersize=\"0\"/>"
        "<Button name=\"SettingsCancel\" text=\"取消\" width=\"88\"/>"
        "</HorizontalLayout></VerticalLayout></Window>";
    return xml;
}

// The index in a setting's row of the control that sent, from its name; -1 for other senders.
int RowOf(const std::string& name, std::size_t rows) {
    constexpr std::string_view prefix = "Setting";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 4)
        return -1;
    const int index = std::stoi(digits);
    return index < static_cast<int>(rows) ? index : -1;
}

} // namespace

CVideoPropertyFrame::CVideoPropertyFrame(std::shared_ptr<camera::CaptureDevice> device)
    : device_(std::move(device)) {
    if (device_)
        opened_ = device_->settings();
    shown_ = opened_;
}

ui::LRESULT CVideoPropertyFrame::OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) {
    m_pm.Init(this);
    ui::CDialogBuilder builder;
    ui::CControlUI* root = builder.CreateFromString(FrameXml(shown_), this, &m_pm);
    if (root == nullptr)
        return -1;
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    for (std::size_t i = 0; i < shown_.size(); ++i)
        AddRow(i);
    return 0;
}

void CVideoPropertyFrame::AddRow(std::size_t i) {
    const camera::CameraSetting& s = shown_[i];
    if (ui::CControlUI* name = m_pm.FindControl("SettingName" + std::to_string(i))) {
        name->SetText(s.name);
        name->SetToolTip(s.name);
    }
    ui::CControlUI* edit = m_pm.FindControl(EditName(i));
    if (edit == nullptr)
        return;
    edit->SetEnabled(!s.readOnly);
    if (auto* combo = dynamic_cast<ui::CComboUI*>(edit)) {
        // Entries the device skips are not offered; each item keeps its value.
        for (std::size_t e = 0; e < s.entries.size(); ++e) {
            if (s.entries[e].empty())
                continue;
            auto* item = new ui::CListLabelElementUI;
            item->SetText(s.entries[e]);
            item->SetTag(static_cast<std::uintptr_t>(s.minimum + static_cast<int>(e)));
            combo->Add(item);
        }
    } else if (auto* slider = dynamic_cast<ui::CSliderUI*>(edit)) {
        slider->SetMinValue(s.minimum);
        slider->SetMaxValue(s.maximum);
        slider->SetChangeStep(s.step);
    }
    ShowValue(i);
}

void CVideoPropertyFrame::ShowValue(std::size_t i) {
    const camera::CameraSetting& s = shown_[i];
    ui::CControlUI* edit = m_pm.FindControl(EditName(i));
    if (auto* combo = dynamic_cast<ui::CComboUI*>(edit)) {
        // A value without an entry of its own shows no entry.
        int shown = -1;
        for (int k = 0; k < combo->GetCount(); ++k)
            if (static_cast<int>(combo->GetItemAt(k)->GetTag()) == s.value)
                shown = k;
        combo->SelectItem(shown, false, false);
    } else if (auto* slider = dynamic_cast<ui::CSliderUI*>(edit)) {
        slider->SetValue(s.value);
    } else if (auto* box = dynamic_cast<ui::CCheckBoxUI*>(edit)) {
        box->SetCheck(s.value != 0, false);
    }
    if (ui::CControlUI* value = m_pm.FindControl(ValueName(i)))
        value->SetText(std::to_string(s.value));
}

void CVideoPropertyFrame::Apply(std::size_t i, int value) {
    camera::CameraSetting& s = shown_[i];
    if (value == s.value)
        return;
    if (device_ && device_->changeSetting(s.id, value) == camera::kOk) {
        s.value = value;
    } else if (device_) {
        // The device keeps what it has: the row shows that.
        for (const camera::CameraSetting& now : device_->settings())
            if (now.id == s.id)
                s.value = now.value;
    }
    ShowValue(i);
}

void CVideoPropertyFrame::PutBack(const std::vector<camera::CameraSetting>& values) {
    for (std::size_t i = 0; i < shown_.size() && i < values.size(); ++i)
        if (!shown_[i].readOnly)
            Apply(i, values[i].value);
}

void CVideoPropertyFrame::Notify(ui::TNotifyUI& msg) {
    if (msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        if (name == "SettingsOk") {
            kept_ = true;
            Close(ui::IDOK);
        } else if (name == "SettingsCancel") {
            Close(ui::IDCANCEL);
        } else if (name == "SettingsDefaults") {
            std::vector<camera::CameraSetting> defaults = shown_;
            for (camera::CameraSetting& s : defaults)
                s.value = s.defaultValue;
            PutBack(defaults);
        }
        return;
    }
    const int row = RowOf(name, shown_.size());
    if (row < 0)
        return;
    const auto i = static_cast<std::size_t>(row);
    if (msg.sType == ui::DUI_MSGTYPE_VALUECHANGED) {
        if (auto* slider = dynamic_cast<ui::CSliderUI*>(msg.pSender))
            Apply(i, slider->GetValue());
    } else if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED) {
        if (auto* box = dynamic_cast<ui::CCheckBoxUI*>(msg.pSender))
            Apply(i, box->GetCheck() ? 1 : 0);
    } else if (msg.sType == ui::DUI_MSGTYPE_ITEMSELECT) {
        if (auto* combo = dynamic_cast<ui::CComboUI*>(msg.pSender);
            combo != nullptr && combo->GetCurSel() >= 0)
            Apply(i, static_cast<int>(combo->GetItemAt(combo->GetCurSel())->GetTag()));
    }
}

ui::LRESULT CVideoPropertyFrame::OnClose(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam,
                                         bool& bHandled) {
    // Anything but "OK" leaves the device as the window found it.
    if (!kept_)
        PutBack(opened_);
    return ui::WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}
