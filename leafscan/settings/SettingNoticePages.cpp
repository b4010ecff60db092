// The software-version and firmware sub-pages as the online flows drive them, and the Notices page
// with the main window's pushed notices.
#include "settings/SettingDialog.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "device/DeviceCommands.h"
#include "dialogs/MsgDialog.h"
#include "platform/net/WebUrl.h"
#include "settings/SettingsOwner.h"
#include "ui/Container.h"
#include "ui/Option.h"
#include "ui/Progress.h"

namespace {

// Red-marker controls that are shown and hidden together: RefreshUnreadMarkers shows them, while
// MarkItemRead and LoadNoticePage hide them.
constexpr const char* kMarkers[] = {"labRedPoint", "labRedPoint1", "labRedPoint2", "labRedPoint3"};
// The source rectangles are 20 by 20 cells stacked in one picture: unread starts at row 0, hot at
// 20 and read at 40, so the picture and these offsets have to change together.
constexpr const char* kReadImage = "file='../MessageStatus.png' source='0,40,20,60' dest='0,0,20,20'";
constexpr const char* kUnreadImage = "file='../MessageStatus.png' source='0,0,20,20' dest='0,0,20,20'";
constexpr const char* kHotImage = "file='../MessageStatus.png' source='0,20,20,40' dest='0,0,20,20'";
constexpr ui::ARGB kReadColour = 0xFFA7A6AA;
constexpr ui::ARGB kUnreadColour = 0xFF282E41;

void SetProgress(ui::CControlUI* control, int value) {
    if (auto* bar = dynamic_cast<ui::CProgressUI*>(control))
        bar->SetValue(value);
}

// Sets each visual state of a notice entry from its read flag. The pushed and selected states take
// the read image even for an unread entry, because selecting an entry is what makes it count as
// read. The selected text colour goes in as a string and has to stay equal to kReadColour.
void ApplyReadLook(ui::COptionUI* item, bool read) {
    item->SetNormalImage(read ? kReadImage : kUnreadImage);
    item->SetHotImage(read ? kReadImage : kHotImage);
    item->SetPushedImage(kReadImage);
    item->SetSelectedImage(kReadImage);
    item->SetDisabledImage(read ? kReadImage : kHotImage);
    item->SetTextColor(read ? kReadColour : kUnreadColour);
    item->SetAttribute("selectedtextcolor", "#FFA7A6AA");
}

} // namespace

void CSettingDialogUnfinished::StartUpdateCheck() {
    if (m_pFlows)
        m_pFlows->StartUpdateCheck();
}

// With network use allowed and the flows present, the page is left to the firmware check, whose
// states come back through OnOnlineMessage. Otherwise the version is read here directly and shown
// with both update controls hidden.
void CSettingDialogUnfinished::ShowFirmwarePage() {
    if (g_StartupSettings.AllowNetwork == 1 && m_pFlows) {
        // Set before the check starts, so the flag already stands while StartFirmwareCheck runs.
        m_nFwCheckRunning = 1;
        m_pFlows->StartFirmwareCheck();
        return;
    }
    // A nonzero result means the read failed. The version is then emptied and the prompt shows
    // just its label.
    std::string version;
    if (ReadFwVersion(version) != 0)
        version.clear();
    Show("LocalDetectionUI", false);
    Show("OnlineDetectionUI", true);
    SetText("OnlineDetectionPromptInfo", Text("FirmwareVersionNumLableTemp") + version);
    Show("OnlineDetectionUpdate", false);
    Show("OnlineDetectionUpdateTemp", false);
}

void CSettingDialogUnfinished::ShowSoftwareVersion(const std::string& text, bool updateEnabled) {
    SetText("SoftwareVerNum", text);
    Enable("SoftwareVersionUpdate", updateEnabled);
}

void CSettingDialogUnfinished::ShowSoftwareUpdateFailed() {
    ShowMsgDialog(m_pOwnerMain != nullptr ? m_pOwnerMain->GetSettingsOwnerWindow() : GetHWND(),
                  TranslateText("更新失败！"), "", kMsgIconInfo, 0, 0);
    CloseSettingWindow();
}

void CSettingDialogUnfinished::SetFirmwarePrompt(const std::string& text) {
    SetText("OnlineDetectionUpdatePromptInfo", text);
}

void CSettingDialogUnfinished::ShowFirmwareRetry() {
    Show("OnlineDetectionUpdateRetryBtn", true);
}

void CSettingDialogUnfinished::SetFirmwareSlider(int percent) {
    SetProgress(m_pm.FindControl("OnlineDetectionUpdateSlider"), percent);
}

// Turns the messages of the online flows into page changes. The three update messages return
// early; what is left is treated as a state of the firmware check, with the state number in
// wParam. The download total and position members are shared by the software and the firmware
// download.
ui::LRESULT CSettingDialogUnfinished::OnOnlineMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) {
    const auto value = static_cast<float>(wParam);
    if (uMsg == WM_SOFT_UPDATE_PROGRESS) {
        // An lParam of 4 carries the total size, which has to arrive before positions can be
        // shown. Until it is above zero, positions are dropped, which also avoids dividing by
        // zero. With a total of 8000, a position of 2000 puts the slider at 25.
        if (lParam == 4) {
            m_fDownloadTotal = value;
        } else if (m_fDownloadTotal > 0) {
            SetProgress(m_pm.FindControl("Set_System_HelpUpdate2_Slider"),
                        static_cast<int>(value / m_fDownloadTotal * 100));
            m_fDownloadPos = value;
        }
        return 0;
    }
    if (uMsg == WM_FW_UPDATE_PROGRESS) {
        const int percent = static_cast<int>(wParam);
        // The firmware slider joins three stages of 33 points: stage 1 fills 0 to 33, stage 2 goes
        // from 33 to 66 and stage 3 from 66 to 99. Stage 1 sends a position measured against the
        // total, so 1000 of 4000 gives 8. Stages 2 and 3 send a percentage, so 50 in stage 2 gives
        // 16 + 33 = 49.
        if (lParam == 4) {
            m_fDownloadTotal = value;
        } else if (lParam == 1 && m_fDownloadTotal > 0) {
            SetFirmwareSlider(static_cast<int>(value / m_fDownloadTotal * 33));
            m_fDownloadPos = value;
        } else if (lParam == 2) {
            SetFirmwareSlider(percent * 33 / 100 + 33);
        } else if (lParam == 3) {
            SetFirmwareSlider(percent * 33 / 100 + 66);
        }
        return 0;
    }
    if (uMsg == WM_FW_UPDATE_RESULT) {
        const std::string offered = m_pFlows ? m_pFlows->OfferedFirmwareVersion() : std::string();
        SetText("OnlineDetectionPromptInfo",
                TranslateText("当前固件版本：") + offered + TranslateText("（最新）"));
        m_bBusy = 0;
        return 0;
    }
    // WM_SETTING_FW_CHECK: the states of the check.
    std::unique_ptr<std::string> text = TakePayload<std::string>();
    // The payload is taken before the switch, so the unique_ptr releases it even in states that do
    // not use the text. A missing payload reads as an empty string.
    const std::string payload = text ? *text : std::string();
    switch (wParam) {
    case 1:
        Show("OnlineDetectionUpdatePromptInfo", false);
        Show("OnlineDetectionUpdateSlider", false);
        break;
    // No device connected: the local panel replaces the online one and shows just its
    // not-connected text.
    case 2:
        Show("LocalDetectionUI", true);
        Show("OnlineDetectionUI", false);
        Show("FirmwareVersionCheckingLocal", false);
        Show("FirmwareVersionNum", false);
        Show("FirmwareVersionNoConnect", true);
        break;
    case 3:
        Show("LocalDetectionUI", false);
        Show("OnlineDetectionUI", true);
        SetText("OnlineDetectionPromptInfo", TranslateText("正在检测是否需要更新..."));
        break;
    // Both states end without an update on offer, so both update controls are hidden. State 4
    // sends a bare version that needs the label in front; state 5 sends a finished sentence.
    case 4:
    case 5:
        Show("LocalDetectionUI", false);
        Show("OnlineDetectionUI", true);
        SetText("OnlineDetectionPromptInfo",
                wParam == 4 ? Text("FirmwareVersionNumLableTemp") + payload : payload);
        Show("OnlineDetectionUpdate", false);
        Show("OnlineDetectionUpdateTemp", false);
        break;
    // An update is on offer: the payload is the whole prompt, and the Temp control is the one of
    // the two update controls that appears.
    case 6:
        Show("LocalDetectionUI", false);
        Show("OnlineDetectionUI", true);
        SetText("OnlineDetectionPromptInfo", payload);
        Show("OnlineDetectionUpdate", false);
        Show("OnlineDetectionUpdateTemp", true);
        break;
    default:
        break;
    }
    return 0;
}

// Empties the map before adding entries, so OnNoticeNotify cannot match a pointer from an earlier
// load. With no notices at all, the markers and the notice controls of the page are hidden as
// well.
void CSettingDialogUnfinished::LoadNoticePage() {
    m_mapMessageItems.clear();
    for (const __messagedate& notice : messages_)
        AddMessageItem(notice);
    if (messages_.empty()) {
        for (const char* name : kMarkers)
            Show(name, false);
        for (const char* name : {"Settings_Message_sys", "Settings_Message_scan", "Settings_Message_Video",
                                 "Set_VerSystemMsg", "Settings_Message"})
            Show(name, false);
    }
}

// Builds one list entry for a notice and records it in the map under its title. The title is the
// link back to the notice: OnNoticeNotify finds both the entry and the message by it, so the text
// of the item must stay exactly the title.
void CSettingDialogUnfinished::AddMessageItem(const __messagedate& notice) {
    auto* list = dynamic_cast<ui::CContainerUI*>(m_pm.FindControl("Set_MessageList"));
    if (list == nullptr)
        return;
    auto* item = new ui::COptionUI;
    item->SetFixedWidth(620);
    item->SetFixedHeight(30);
    item->SetPadding({0, 0, 0, 0});
    item->SetTextPadding({40, 0, 0, 0});
    item->SetTextStyle(item->GetTextStyle() & ~0x27u);
    item->SetText(notice.title);
    item->SetToolTip(notice.tooltip);
    ApplyReadLook(item, notice.read != 0);
    list->Add(item);
    // An already read notice starts out selected, which matches the look it was given above.
    item->Selected(notice.read != 0, false);
    m_mapMessageItems[notice.title] = item;
}

void CSettingDialogUnfinished::RefreshUnreadMarkers(const std::string&) {
    // Our skin puts each marker beside its entry, so the entries keep their places either way.
    if (m_nHasUnread != 1)
        return;
    for (const char* name : kMarkers)
        Show(name, true);
}

// Greys the entry, then looks through the notices themselves and not the list entries. The read
// flag therefore has to be set beforehand, which the click branch of OnNoticeNotify does. While
// one notice still has read at 0, the markers stay.
void CSettingDialogUnfinished::MarkItemRead(ui::COptionUI* item) {
    ApplyReadLook(item, true);
    for (const __messagedate& m : messages_)
        if (m.read == 0)
            return;
    // The last unread notice was opened: the red markers go.
    for (const char* name : kMarkers)
        Show(name, false);
    m_nHasUnread = 0;
}

bool CSettingDialogUnfinished::OnNoticeNotify(ui::TNotifyUI& msg) {
    auto* item = dynamic_cast<ui::COptionUI*>(msg.pSender);
    if (item == nullptr)
        return false;
    // A sender counts as a notice entry when the map holds this very control under its text.
    // Comparing the pointer keeps out another option that happens to carry the same text.
    // Returning false leaves the message to other handlers.
    const auto found = m_mapMessageItems.find(item->GetText());
    if (found == m_mapMessageItems.end() || found->second != item)
        return false;
    if (msg.sType == ui::DUI_MSGTYPE_CLICK) {
        for (__messagedate& m : messages_)
            if (m.title == item->GetText()) {
                // The flag changes before the click is reported and the link opened, so a refused
                // or empty link still leaves the notice read. The first notice with this title is
                // taken and the search ends there.
                m.read = 1;
                if (m_pFlows)
                    m_pFlows->ReportNoticeClick(m.eventId);
                // The link comes from the push service: only a plain web address is opened.
                if (leafscan::net::IsCleanWebUrl(m.link))
                    OpenLinkHook()(m.link);
                else if (!m.link.empty())
                    g_Log.WriteError("[%s--%d]Notice link refused: not a clean http or https URL",
                                     "CSettingDialogUnfinished::OnNoticeNotify", __LINE__);
                break;
            }
        return true;
    }
    if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED) {
        // The notification also comes when an entry loses its selection, and that must not mark
        // it.
        if (item->IsSelected())
            MarkItemRead(item);
        return true;
    }
    return false;
}
