// The settings dialog's frame and pages: modes, navigation, the close check, notices, the general,
// resolution, DPI, export and media pages.
#include "SettingsTestSupport.h"

#include "common/CustomMessages.h"
#include "core/ModelTables.h"
#include "core/ProgramVersion.h"
#include "ui/Progress.h"

#include <sys/stat.h>

using namespace settingstest;

namespace {

using SettingsDialog = SettingsFixture;

// Builds one notice for the list that Open hands to the dialog. The read flag is 1 for read and 0
// for unread. The event id comes back in the fake's "click N" entries, so a test that counts
// clicks gives each notice its own id, while the others can keep the defaults.
CSettingDialogUnfinished::__messagedate Notice(const std::string& title, int read, int eventId = 7,
                                               std::string link = "https://example.com/news/1") {
    CSettingDialogUnfinished::__messagedate m;
    m.title = title;
    m.link = std::move(link);
    m.read = read;
    m.eventId = eventId;
    m.tooltip = title + " (tip)";
    return m;
}

// Records what the dialog asks of the online services.
class RecordingFlows : public IOnlineFlows {
public:
    // Each call is appended as plain text, so a test can count an exact entry or check an id
    // without a mock. The fake never calls back into the dialog's pages, so nothing changes there
    // unless the test makes it happen.
    explicit RecordingFlows(std::vector<std::string>& calls) : calls_(calls) {}
    void StartUpdateCheck() override { calls_.push_back("check"); }
    void StartSoftwareUpdate() override { calls_.push_back("download"); }
    void StopSoftwareUpdate() override { calls_.push_back("stop"); }
    void StartFirmwareCheck() override { calls_.push_back("firmware-check"); }
    void StartFirmwareUpdate() override { calls_.push_back("firmware-update"); }
    // Differs from the current version on purpose: the firmware result test expects "FW2.0" in the
    // prompt, which shows that the text names the offered version and not the one installed before
    // the update.
    std::string OfferedFirmwareVersion() const override { return "FW2.0"; }
    std::string CurrentFirmwareVersion() const override { return "FW1.0"; }
    void ReportNoticeClick(int eventId) override { calls_.push_back("click " + std::to_string(eventId)); }
    // Answers before it returns, so a caller sees its callback run inside this call and not from a
    // later event.
    void SendSurveyAnswer(int part, std::function<void(bool)> done) override {
        calls_.push_back("survey " + std::to_string(part));
        // The callback may be empty, and calling an empty std::function throws
        // std::bad_function_call.
        if (done)
            done(true);
    }
    void Detach() override { calls_.push_back("detach"); }

private:
    // Refers to the fixture's vector, since the fake itself is handed over as a unique_ptr and the
    // test keeps no pointer to it. The entries stay readable after the dialog and the fake are
    // gone.
    std::vector<std::string>& calls_;
};

} // namespace

TEST_F(SettingsDialog, OpensOnTheScannerPageWithEveryEntryUsable) {
    Open();
    EXPECT_TRUE(Shown("Set_Scanner"));
    EXPECT_FALSE(Shown("Set_System"));
    EXPECT_TRUE(Selected("Settings_Scanner"));
    // The Scanner page does not open blank: its resolution sub-page and the matching entry on the
    // left are chosen along with it.
    EXPECT_TRUE(Shown("Set_Scanner_Resolution"));
    EXPECT_TRUE(Selected("Settings_Scanner_Resolution"));
    for (const char* entry : {"Settings_System", "Settings_Scanner", "Settings_Videobooth"})
        EXPECT_TRUE(Enabled(entry)) << entry;
    // Not series 6: no export defaults.
    EXPECT_FALSE(Shown("Settings_System_PDFSetting"));
    EXPECT_FALSE(Shown("Settings_Scanner_TIFF"));
}

TEST_F(SettingsDialog, ScanningWindowModeLeavesOnlyTheScannerPage) {
    // No window is ever created for this object. A non-null scan owner passed to Open is enough to
    // put the dialog into this mode.
    ui::CWindowWnd scanWindow;
    Open(&scanWindow);
    for (const char* name : {"Set_System", "Settings_System", "Set_VerSystemMsg", "Settings_Message",
                             "Settings_Videobooth", "Settings_Message_scan"})
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_TRUE(Enabled("Settings_Scanner"));
    EXPECT_TRUE(Shown("Set_Scanner"));
}

TEST_F(SettingsDialog, BoothModeShowsOnlyTheBoothPage) {
    // The second argument makes Open set m_nOpenedFromBooth before Create, so the pages are
    // already laid out for the booth when the first checks run.
    Open(nullptr, true);
    EXPECT_TRUE(Shown("Set_Videobooth"));
    EXPECT_TRUE(Shown("Set_Videobooth_FormatAndPath"));
    EXPECT_FALSE(Shown("Set_Scanner"));
    EXPECT_FALSE(Shown("Set_System"));
    EXPECT_TRUE(Selected("Settings_Videobooth_FormatAndPathSet"));
    EXPECT_FALSE(Enabled("Settings_System"));
    EXPECT_FALSE(Enabled("Settings_Scanner"));
    EXPECT_FALSE(Shown("Set_Scanner_Resolution"));
}

TEST_F(SettingsDialog, BusyUpdateKeepsItsPage) {
    // The factory has to be replaced before Open, because the dialog gets its flows when it is
    // built and created there. SetUp has installed the offline flows and TearDown puts them back,
    // so the change does not leak into the next test.
    CSettingDialogUnfinished::OnlineFlowsFactory() = [this](IUpdatePages&) {
        return std::make_unique<RecordingFlows>(calls);
    };
    Open();
    Choose("Settings_System_FirmwareVersion");
    ASSERT_TRUE(Shown("Set_System_FirmwareVersion"));
    // While busy, a choice on the left must not change the page. Both kinds of move are tried: to
    // a sibling page under System, and to the Scanner group.
    dialog->SetBusy(true);
    Choose("Settings_System_LanguageSet");
    EXPECT_TRUE(Shown("Set_System_FirmwareVersion"));
    EXPECT_FALSE(Shown("Set_System_LanguageSet"));
    Choose("Settings_Scanner");
    EXPECT_FALSE(Shown("Set_Scanner"));
    // The same choice that was refused above now works, which shows that the busy flag blocked it
    // and not a missing entry or page.
    dialog->SetBusy(false);
    Choose("Settings_System_LanguageSet");
    EXPECT_TRUE(Shown("Set_System_LanguageSet"));
}

TEST_F(SettingsDialog, SystemPageStartsTheUpdateCheck) {
    CSettingDialogUnfinished::OnlineFlowsFactory() = [this](IUpdatePages&) {
        return std::make_unique<RecordingFlows>(calls);
    };
    Open();
    Choose("Settings_System");
    EXPECT_TRUE(Shown("Set_System_SoftwareVersion"));
    EXPECT_TRUE(Shown("Update1"));
    EXPECT_TRUE(dialog->IsVersionPageShown());
    // Counted after both Open and the choice of System, so a second check started by either of
    // them would make this 2 and fail.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "check"), 1);
    // Network allowed: the firmware page asks the flows; off: it reads the scanner itself.
    g_StartupSettings.AllowNetwork = 1;
    Choose("Settings_System_FirmwareVersion");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "firmware-check"), 1);
    EXPECT_FALSE(dialog->IsVersionPageShown());
    g_StartupSettings.AllowNetwork = 0;
    // Moves to another page first, so that choosing the firmware entry again is a real change of
    // page and its opening code runs a second time. The count below must then stay at 1, because
    // AllowNetwork is now 0.
    Choose("Settings_System_LanguageSet");
    Choose("Settings_System_FirmwareVersion");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "firmware-check"), 1);
    EXPECT_TRUE(Shown("OnlineDetectionUI"));
    EXPECT_FALSE(Shown("LocalDetectionUI"));
}

TEST_F(SettingsDialog, FirmwareMessagesDriveThePage) {
    CSettingDialogUnfinished::OnlineFlowsFactory() = [this](IUpdatePages&) {
        return std::make_unique<RecordingFlows>(calls);
    };
    Open();
    // The text travels in a unique_ptr, so the message owns it until it is handled. Being posted,
    // it arrives when the event queue runs, and without RunUntilIdle the prompt would still hold
    // its old text.
    ui::PostMessage(dialog->GetHWND(), WM_SETTING_FW_CHECK, 6, std::make_unique<std::string>("新固件可用"));
    uit::RunUntilIdle();
    EXPECT_EQ(Find("OnlineDetectionPromptInfo")->GetText(), "新固件可用");
    EXPECT_TRUE(Shown("OnlineDetectionUpdateTemp"));
    // The bar in thirds: 1000 of 2000 bytes downloaded, then half of the transfer, then of the wait.
    dialog->SendMessage(WM_FW_UPDATE_PROGRESS, 2000, 4);
    dialog->SendMessage(WM_FW_UPDATE_PROGRESS, 1000, 1);
    auto* bar = dynamic_cast<ui::CProgressUI*>(Find("OnlineDetectionUpdateSlider"));
    ASSERT_NE(bar, nullptr);
    // Each stage fills 33 of the bar's units, cut to a whole number. 1000 of 2000 is half of 33,
    // so 16; half of the transfer is 33 + 16 = 49; half of the wait is 66 + 16 = 82.
    EXPECT_EQ(bar->GetValue(), 16);
    dialog->SendMessage(WM_FW_UPDATE_PROGRESS, 50, 2);
    EXPECT_EQ(bar->GetValue(), 49);
    dialog->SendMessage(WM_FW_UPDATE_PROGRESS, 50, 3);
    EXPECT_EQ(bar->GetValue(), 82);
    // Set by hand, since no real update runs here; the result message has to clear it, or the left
    // list would stay blocked after an update has ended.
    dialog->SetBusy(true);
    dialog->SendMessage(WM_FW_UPDATE_RESULT, 0, 0);
    EXPECT_EQ(Find("OnlineDetectionPromptInfo")->GetText(), "当前固件版本：FW2.0（最新）");
    EXPECT_FALSE(dialog->IsBusy());
}

TEST_F(SettingsDialog, OfflineBuildShowsTheLocalVersions) {
    Open();
    Choose("Settings_System");
    // With the fixture's offline flows there is no newer version to offer: the page shows the
    // program's own version and the update button is disabled.
    EXPECT_EQ(Find("SoftwareVerNum")->GetText(), "当前版本 ：" + GetMainVersion());
    EXPECT_FALSE(Enabled("SoftwareVersionUpdate"));
}

TEST_F(SettingsDialog, CloseWithAPlaceholderKeepsTheDialogOpen) {
    Open();
    Choose("Set_Scanner_Resolution_OtherSize");
    auto* combo = dynamic_cast<ui::CComboUI*>(Find("cmbResolution"));
    ASSERT_NE(combo, nullptr);
    // The last item of the combo stands for a custom size, whatever number of fixed sizes the
    // model offers, so the index is taken from the count.
    combo->SelectItem(combo->GetCount() - 1, false, true);
    uit::RunUntilIdle();
    // "宽度" is the placeholder shown in an empty width box. It is not a number, so the close check
    // treats it like a width of 0 and asks for another value.
    Find("Set_Scanner_Resolution_WidthHeight_Width")->SetText("宽度");
    ClickButton("closebtn");
    EXPECT_TRUE(Boxed("自定义宽度不能为0，请重新输入!"));
    EXPECT_TRUE(ui::IsWindow(dialog->GetHWND()));
    EXPECT_EQ(Ini("StartUpSet", "SetupShowLoadDialog"), "<none>");
}

TEST_F(SettingsDialog, EmptyNoticeListHidesTheNoticePage) {
    // Open passes an empty list by default. The entries and both red points must then be hidden,
    // not just left without content.
    Open();
    for (const char* name :
         {"Set_VerSystemMsg", "Settings_Message", "Settings_Message_sys", "Settings_Message_scan",
          "Settings_Message_Video", "labRedPoint", "labRedPoint1"})
        EXPECT_FALSE(Shown(name)) << name;
}

TEST_F(SettingsDialog, NoticeListRoundTripAndUnreadMarkers) {
    CSettingDialogUnfinished::OnlineFlowsFactory() = [this](IUpdatePages&) {
        return std::make_unique<RecordingFlows>(calls);
    };
    // One read notice and two unread ones. The last carries a file link, so the same list covers a
    // link that opens and one that is refused.
    Open(nullptr, false,
         {Notice("旧消息", 1, 1), Notice("新版本发布", 0, 42), Notice("活动", 0, 43, "file:///etc/passwd")});
    // HasUnread is a flag and not a count: it is 1 with two unread notices here, still 1 after the
    // first has been clicked, and 0 after the second.
    EXPECT_EQ(dialog->HasUnread(), 1);
    EXPECT_TRUE(Shown("labRedPoint"));
    EXPECT_TRUE(Shown("Settings_Message"));
    Choose("Settings_Message");
    EXPECT_TRUE(Shown("Set_SystemMessage"));
    auto* list = dynamic_cast<ui::CContainerUI*>(Find("Set_MessageList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 3);
    auto* read = dynamic_cast<ui::COptionUI*>(list->GetItemAt(0));
    auto* unread = dynamic_cast<ui::COptionUI*>(list->GetItemAt(1));
    // A selected row means a read notice; an unread row is unselected and has the darker text. A
    // click on an unread row therefore selects it, and the colour has to follow.
    EXPECT_TRUE(read->IsSelected());
    EXPECT_FALSE(unread->IsSelected());
    EXPECT_EQ(unread->GetTextColor(), 0xFF282E41u);
    EXPECT_EQ(read->GetTextColor(), 0xFFA7A6AAu);
    // A click opens the link once, reports once, and the read look follows.
    ASSERT_TRUE(unread->Activate());
    uit::RunUntilIdle();
    EXPECT_EQ(links, std::vector<std::string>{"https://example.com/news/1"});
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "click 42"), 1);
    EXPECT_EQ(unread->GetTextColor(), 0xFFA7A6AAu);
    EXPECT_EQ(dialog->HasUnread(), 1);
    EXPECT_TRUE(Shown("labRedPoint"));
    // The last unread one: its link is no web address and is refused; the markers go.
    ASSERT_TRUE(list->GetItemAt(2)->Activate());
    uit::RunUntilIdle();
    EXPECT_EQ(links.size(), 1u);
    // The click is reported and the notice counts as read even though its link was not opened.
    // Otherwise a notice with a refused link would keep the red point lit for good.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "click 43"), 1);
    EXPECT_EQ(dialog->HasUnread(), 0);
    EXPECT_FALSE(Shown("labRedPoint"));
    // The list given in through SetMessageList comes back with its read flags updated and its size
    // unchanged, so whoever opened the dialog can take over the new state.
    const auto back = dialog->GetMessageList();
    ASSERT_EQ(back.size(), 3u);
    for (const auto& m : back)
        EXPECT_EQ(m.read, 1) << m.title;
}

TEST_F(SettingsDialog, AllReadNoticesShowNoMarkers) {
    // Unlike an empty list, a list of read notices keeps the message entry visible; just the
    // markers go.
    Open(nullptr, false, {Notice("a", 1), Notice("b", 1)});
    EXPECT_EQ(dialog->HasUnread(), 0);
    EXPECT_FALSE(Shown("labRedPoint"));
    EXPECT_TRUE(Shown("Settings_Message"));
}

// ---- general pages ----

TEST_F(SettingsDialog, CustomCompressionOutOfRangeBecomes45) {
    g_nPdfComprRate = 3;
    Open();
    struct Case {
        const char* typed;
        const char* after;
        bool message;
    };
    // The cases sit on both sides of each limit: 0 and 101 are outside, 1 and 100 are the last
    // values allowed. Empty text counts as out of range too, and becomes 45 with the message.
    for (const Case& c : {Case{"0", "45", true}, Case{"101", "45", true}, Case{"", "45", true},
                          Case{"100", "100", false}, Case{"1", "1", false}}) {
        // Boxed searches all boxes recorded so far, so without the clear the message from "101"
        // would still be found when "100" is checked.
        boxes.clear();
        Type("Set_PDFComprRate_custom", c.typed);
        EXPECT_EQ(Find("Set_PDFComprRate_custom")->GetText(), c.after) << c.typed;
        EXPECT_EQ(Boxed("1 <= Quality <= 100"), c.message) << c.typed;
    }
}

TEST_F(SettingsDialog, PageBreakToggleRestoresReverseOrder) {
    g_nPageCutOrder = 2;
    Open();
    Choose("Settings_System_PageSmartCut");
    ASSERT_TRUE(Selected("Set_Page_Smart_Cut_Reverse"));
    // The first click switches the page break off, which hides the order options; the second
    // brings them back with the reverse choice intact.
    ClickOption("Auto_Page_Break");
    EXPECT_FALSE(Shown("Set_Page_Smart_Cut_Reverse"));
    ClickOption("Auto_Page_Break");
    EXPECT_TRUE(Shown("Set_Page_Smart_Cut_Reverse"));
    // Off and on again: the write-back keeps the page break with the reverse order.
    g_nPageCutOrder = 1;
    ASSERT_TRUE(dialog->CloseSettingWindow());
    EXPECT_EQ(g_bAutoPageBreak.load(), 1);
    EXPECT_EQ(g_nPageCutOrder.load(), 2);
    EXPECT_EQ(Ini("PageSmartCutPositiveOrReverse", "Set_Page_Smart_Cut_PositiveOrReverse"), "2");
    // Switched off, the order goes with it.
    dialog.reset();
    Open();
    Choose("Settings_System_PageSmartCut");
    ClickOption("Auto_Page_Break");
    ASSERT_TRUE(dialog->CloseSettingWindow());
    EXPECT_EQ(g_bAutoPageBreak.load(), 0);
    EXPECT_EQ(g_nPageCutOrder.load(), 0);
    EXPECT_EQ(Ini("AutoPageBreak", "Auto_Page_Break"), "0");
}

TEST_F(SettingsDialog, EmailRuleEnablesSend) {
    // These three values are set before Open, since the dialog decides while it is being set up
    // whether the e-mail row is shown.
    g_bOverseas = 1;
    g_nSeries = 3;
    g_StartupSettings.PurchaseChannel = 2;
    Open();
    Choose("Settings_System_HelpUpdate");
    ASSERT_TRUE(Shown("verEmailSetting"));
    struct Case {
        const char* address;
        bool enabled;
    };
    // The address needs a name, an @ and a domain with text on both sides of a dot, without
    // blanks. "name@example" lacks the dot, "name@.com" has nothing before it and "name@example."
    // nothing after it.
    for (const Case& c :
         {Case{"name@example", false}, Case{"name@example.com", true}, Case{"a.b-c_d@x-y.co.uk", true},
          Case{"@example.com", false}, Case{"name@.com", false}, Case{"na me@example.com", false},
          Case{"name@example.", false}}) {
        Type("edtEmail", c.address);
        EXPECT_EQ(Enabled("btnUpdataEMail"), c.enabled) << c.address;
    }
}

TEST_F(SettingsDialog, EmailRowHiddenOutsideItsEdition) {
    g_bOverseas = 0;
    // The purchase channel is the same as in the test above, so this value alone must not be
    // enough to show the row.
    g_StartupSettings.PurchaseChannel = 2;
    Open();
    Choose("Settings_System_HelpUpdate");
    EXPECT_FALSE(Shown("verEmailSetting"));
}

TEST_F(SettingsDialog, LanguageCancelRestoresThePreviousItem) {
    Open();
    Choose("Settings_System_LanguageSet");
    auto* combo = dynamic_cast<ui::CComboUI*>(Find("Language_Combo"));
    ASSERT_NE(combo, nullptr);
    // The fixture lists the codes as "eng", "zho" and starts with "zho", hence index 1.
    ASSERT_EQ(combo->GetCurSel(), 1);
    // Queued before the selection, because the box is answered as soon as it is shown. With an
    // empty queue the fixture answers OK, which would start the restart instead of cancelling it.
    answers = {kMsgResultCancel};
    combo->SelectItem(0, false, true); // "itemselect" with the previous index 1
    uit::RunUntilIdle();
    EXPECT_TRUE(Boxed("切换语言软件将自动重启，是否继续？"));
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(g_strLanguage, "zho");
    EXPECT_EQ(Ini("LanguageType", "LanguageTypeSelect"), "<none>");
    // The first item as the previous one is put back too.
    g_strLanguage = "eng";
    // Index 0 is the edge value for the restore: code that took 0 for "no previous item" would
    // leave the combo on 1.
    combo->SelectItem(0, false, false);
    answers = {kMsgResultCancel};
    combo->SelectItem(1, false, true);
    uit::RunUntilIdle();
    EXPECT_EQ(combo->GetCurSel(), 0);
}

TEST_F(SettingsDialog, LanguageOkRunsTheRestartInOrder) {
    std::vector<std::string> steps;
    // The four steps are given in the order of the hook's members, and the expected list below
    // fixes the order in which they must run. They capture a local vector by reference, so the
    // restart has to finish before the test body ends.
    CSettingDialogUnfinished::RestartHook() = {
        [&steps] { steps.push_back("release back end"); },
        [&steps] {
            // By now the write-back and the new language are in the file.
            steps.push_back(
                "release lock: " + g_ConfigIni.ReadString("LanguageType", "LanguageTypeSelect", "") + " " +
                g_ConfigIni.ReadString("StartUpSet", "SetupShowLoadDialog", ""));
        },
        [&steps] { steps.push_back("quit"); },
        [&steps] { steps.push_back("launch"); },
    };
    Open();
    Choose("Settings_System_SetupSet");
    ClickOption("SetupShowLoadDialog"); // an edit of the user's, kept by the write-back
    Choose("Settings_System_LanguageSet");
    auto* combo = dynamic_cast<ui::CComboUI*>(Find("Language_Combo"));
    ASSERT_NE(combo, nullptr);
    answers = {kMsgResultOk};
    combo->SelectItem(0, false, true);
    uit::RunUntilIdle();
    // "eng 1" was read from the file inside the second step: the new language and the user's
    // edited start-up option were both stored before the lock was released, so a newly started
    // program finds them.
    EXPECT_EQ(steps, (std::vector<std::string>{"release back end", "release lock: eng 1", "quit", "launch"}));
    EXPECT_EQ(g_strLanguage, "eng");
    // The window goes away through the event queue, so the queue runs once more before the window
    // is checked.
    uit::RunUntilIdle();
    EXPECT_FALSE(ui::IsWindow(dialog->GetHWND()));
}

TEST_F(SettingsDialog, LanguageChangeThatCannotBeWrittenReleasesNothing) {
    std::vector<std::string> steps;
    const auto record = [&steps](const char* what) { return [&steps, what] { steps.push_back(what); }; };
    CSettingDialogUnfinished::RestartHook() = {record("release back end"), record("release lock"),
                                               record("quit"), record("launch")};
    Open();
    Choose("Settings_System_LanguageSet");
    auto* combo = dynamic_cast<ui::CComboUI*>(Find("Language_Combo"));
    ASSERT_NE(combo, nullptr);
    // The settings file cannot be replaced: a folder stands where its lock would be taken.
    const fs::path path = g_ConfigIni.Path();
    // For config.ini this gives ".config.ini.lock" in the same folder. A folder of that name
    // cannot be opened for writing as a lock file, so the write fails without any change to access
    // rights.
    const fs::path lock = path.parent_path() / ("." + path.filename().string() + ".lock");
    // A lock file left by an earlier write would make create_directory fail, so it is removed
    // first.
    fs::remove(lock);
    fs::create_directory(lock);
    // The first OK accepts the language question; the second is there for a further box, should
    // one follow.
    answers = {kMsgResultOk, kMsgResultOk};
    combo->SelectItem(0, false, true);
    uit::RunUntilIdle();
    // Removed before the checks, so that later use of the settings file, such as a write on the
    // way out, is not blocked as well.
    fs::remove(lock);
    // The streamed text is evaluated only when the check fails, and then steps has an entry, so
    // front() is never called on an empty vector.
    EXPECT_TRUE(steps.empty()) << steps.front();
    EXPECT_EQ(g_strLanguage, "zho");
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(Ini("LanguageType", "LanguageTypeSelect"), "<none>");
    EXPECT_TRUE(ui::IsWindow(dialog->GetHWND()));
}

TEST_F(SettingsDialog, NetworkAndOriginalsAreWrittenAtOnce) {
    Open();
    Choose("Settings_System_Privacy");
    ClickOption("AllowNetRequest");
    // CloseSettingWindow is not called in this test: these two options go to the shared value and
    // the file with the click itself, unlike the options that wait for the write-back.
    EXPECT_EQ(g_StartupSettings.AllowNetwork, 1);
    EXPECT_EQ(Ini("SettingInfo", "AllowNetwork"), "1");
    Choose("Settings_System_SaveOriginalImg");
    ClickOption("SetupSaveOriginalImg");
    EXPECT_EQ(g_StartupSettings.SaveOriginalImg, 1);
    EXPECT_EQ(Ini("SettingInfo", "SaveOriginalImg"), "1");
    ClickOption("SetupSaveOriginalImg");
    EXPECT_EQ(Ini("SettingInfo", "SaveOriginalImg"), "0");
}

TEST_F(SettingsDialog, FamilyWithoutOriginalsDisablesTheBox) {
    g_strDeviceCode = "QSN100";
    // Starts with the option on, so the 0 at the end shows that opening the dialog switches it off
    // for a device code that does not offer it.
    g_StartupSettings.SaveOriginalImg = 1;
    Open();
    EXPECT_FALSE(Enabled("SetupSaveOriginalImg"));
    EXPECT_FALSE(Selected("SetupSaveOriginalImg"));
    EXPECT_FALSE(Shown("Settings_System_SaveOriginalImg"));
    EXPECT_EQ(g_StartupSettings.SaveOriginalImg, 0);
}

TEST_F(SettingsDialog, PrivacyAndSupportLinksAreWebAddressesOnly) {
    Open();
    Choose("Settings_System_Privacy");
    ClickButton("PrivacyStatement");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], "https://www.example.com/privacy/scanner");
    // Written while the dialog is open: the button reads the address at each click, so the new
    // value is the one tested. The trailing "//" must not make it pass for a web address.
    g_ConfigIni.WriteString("WebService", "PrivacySite", "javascript:alert(1)//");
    ClickButton("PrivacyStatement");
    EXPECT_EQ(links.size(), 1u);
}

// ---- resolution and DPI ----

TEST_F(SettingsDialog, WidthAboveTheLargestIsClampedWithItsMessage) {
    Open();
    Choose("Set_Scanner_Resolution_OtherSize");
    auto* combo = dynamic_cast<ui::CComboUI*>(Find("cmbResolution"));
    combo->SelectItem(combo->GetCount() - 1, false, true);
    uit::RunUntilIdle();
    struct Case {
        const char* edit;
        const char* typed;
        const char* width;
        const char* height;
        const char* message;
    };
    // The cases run one after another in the same dialog. Width and height keep the ratio 4:3: a
    // height of 3000 gives a width of 3000 * 4 / 3 = 4000, and 7168 goes with 7168 * 3 / 4 = 5376.
    // A value above either limit sets both edits to the largest size.
    for (const Case& c : {Case{"Set_Scanner_Resolution_WidthHeight_Width", "8000", "7168", "5376",
                               "自定义宽度值最大为7168，请重新输入！"},
                          Case{"Set_Scanner_Resolution_WidthHeight_Height", "3000", "4000", "3000", nullptr},
                          Case{"Set_Scanner_Resolution_WidthHeight_Height", "6000", "7168", "5376",
                               "自定义高度值最大为5376，请重新输入！"}}) {
        boxes.clear();
        Find(c.edit)->SetText(c.typed);
        // The size is checked when the edit loses the focus, since half-typed numbers would
        // otherwise be corrected while the user is typing.
        Notify(c.edit, ui::DUI_MSGTYPE_KILLFOCUS);
        EXPECT_EQ(Find("Set_Scanner_Resolution_WidthHeight_Width")->GetText(), c.width) << c.typed;
        EXPECT_EQ(Find("Set_Scanner_Resolution_WidthHeight_Height")->GetText(), c.height) << c.typed;
        if (c.message != nullptr)
            EXPECT_TRUE(Boxed(c.message)) << c.typed;
        else
            EXPECT_TRUE(boxes.empty()) << c.typed;
    }
    // 0 goes back to the default size with both placeholders.
    Find("Set_Scanner_Resolution_WidthHeight_Width")->SetText("0");
    Notify("Set_Scanner_Resolution_WidthHeight_Width", ui::DUI_MSGTYPE_KILLFOCUS);
    EXPECT_TRUE(Selected("Set_Scanner_Resolution_Default"));
    EXPECT_EQ(Find("Set_Scanner_Resolution_WidthHeight_Width")->GetText(), "宽度");
    EXPECT_EQ(Find("Set_Scanner_Resolution_WidthHeight_Height")->GetText(), "高度");
}

TEST_F(SettingsDialog, FallbackModelMessageNamesItsRealLimit) {
    g_nCurrentModel = 50; // largest 2592 x 1944
    Open();
    Choose("Set_Scanner_Resolution_OtherSize");
    auto* combo = dynamic_cast<ui::CComboUI*>(Find("cmbResolution"));
    combo->SelectItem(combo->GetCount() - 1, false, true);
    // 3000 lies above this model's 2592 but below the 7168 of the fixture's usual model, so a
    // limit or a message fixed at 7168 would be caught here.
    Find("Set_Scanner_Resolution_WidthHeight_Width")->SetText("3000");
    Notify("Set_Scanner_Resolution_WidthHeight_Width", ui::DUI_MSGTYPE_KILLFOCUS);
    EXPECT_EQ(Find("Set_Scanner_Resolution_WidthHeight_Width")->GetText(), "2592");
    EXPECT_TRUE(Boxed("自定义宽度值最大为2592，请重新输入！"));
}

TEST_F(SettingsDialog, DpiPageFollowsTheChosenSize) {
    Open();
    ASSERT_TRUE(Selected("Set_Scanner_Resolution_Default"));
    Choose("Settings_Scanner_DPI");
    // Nothing has been closed yet, so the chosen size must already be in the file when the DPI
    // page opens.
    EXPECT_EQ(Ini("SettingInfo", "PreInfo_CustomResolution_Resolution"), "2400");
    EXPECT_EQ(Find("Set_Scanner_DPI_3")->GetText(), "400dpi");
    // The expected label comes from the model table and not from a fixed number, so it stays right
    // when the table changes.
    EXPECT_EQ(Find("Set_Scanner_DPI_2")->GetText(),
              std::to_string(GetModelDpi(g_nSeries, g_nCurrentModel)) + "dpi");
    EXPECT_TRUE(Selected("Set_Scanner_DPI_2"));
}

TEST_F(SettingsDialog, SeriesSevenOffers370) {
    g_nSeries = 7;
    g_nCurrentModel = 70;
    Open();
    Choose("Settings_Scanner_DPI");
    EXPECT_EQ(Find("Set_Scanner_DPI_3")->GetText(), "370dpi");
}

TEST_F(SettingsDialog, CustomDpiOutsideItsRangeIsNeitherWrittenNorApplied) {
    g_nOutputDpi = 300;
    Open();
    Choose("Settings_Scanner_DPI");
    Choose("Set_Scanner_DPI_Other");
    // Choosing the custom entry stores the option at once, while the number itself waits until a
    // valid one has been entered.
    EXPECT_EQ(Ini("SettingInfo", "PreInfo_CustomResolution_DPI_Option"), "0");
    struct Case {
        const char* typed;
        int dpi;
        const char* stored;
    };
    // 71 and 1001 lie just outside the allowed range of 72 to 1000; the limits themselves are
    // covered by the next test.
    for (const Case& c : {Case{"71", 300, "<none>"}, Case{"1001", 300, "<none>"}}) {
        Find("Set_Scanner_DPI_Other_Edit")->SetText(c.typed);
        Notify("Set_Scanner_DPI_Other_Edit", ui::DUI_MSGTYPE_KILLFOCUS);
        EXPECT_EQ(Ini("SettingInfo", "PreInfo_CustomResolution_DPI"), c.stored) << c.typed;
    }
    // A bad DPI value does not block closing, in contrast to a missing custom width. The old value
    // of 300 stays in force and no number reaches the file.
    ASSERT_TRUE(dialog->CloseSettingWindow());
    EXPECT_EQ(g_nOutputDpi.load(), 300);
    EXPECT_EQ(Ini("SettingInfo", "PreInfo_CustomResolution_DPI"), "<none>");
}

TEST_F(SettingsDialog, CustomDpiAtItsLimitsIsApplied) {
    for (const char* dpi : {"72", "1000"}) {
        Open();
        Choose("Settings_Scanner_DPI");
        Choose("Set_Scanner_DPI_Other");
        Find("Set_Scanner_DPI_Other_Edit")->SetText(dpi);
        Notify("Set_Scanner_DPI_Other_Edit", ui::DUI_MSGTYPE_KILLFOCUS);
        ASSERT_TRUE(dialog->CloseSettingWindow());
        EXPECT_EQ(g_nOutputDpi.load(), std::atoi(dpi));
        EXPECT_EQ(Ini("SettingInfo", "PreInfo_CustomResolution_DPI"), dpi);
        EXPECT_EQ(Ini("SettingInfo", "PreInfo_CustomResolution_DPI_Option"), "0");
        // Ends this dialog before the next round opens another one. The second round starts from
        // the 72 which the first has stored.
        dialog.reset();
    }
}

TEST_F(SettingsDialog, SmallCustomSizeGoesBackToTheSnapshot) {
    Open();
    Choose("Set_Scanner_Resolution_OtherSize");
    auto* combo = dynamic_cast<ui::CComboUI*>(Find("cmbResolution"));
    combo->SelectItem(combo->GetCount() - 1, false, true);
    uit::RunUntilIdle();
    // Both edits are filled without a loss of focus, so no correction happens beforehand and the
    // close check itself meets 700 x 500.
    Find("Set_Scanner_Resolution_WidthHeight_Width")->SetText("700");
    Find("Set_Scanner_Resolution_WidthHeight_Height")->SetText("500");
    ASSERT_TRUE(dialog->CloseSettingWindow());
    // The default chosen at opening stays: nothing below 800 x 600 reaches the file.
    EXPECT_EQ(Ini("SettingInfo", "PreInfo_CustomResolution_Resolution"), "2400");
    EXPECT_EQ(Ini("SettingInfo", "PreInfo_CustomResolution_Resolution_OtherSize_Width"), "0");
    // The size in use also stays at the fixture's 5696, so the small size is dropped for the
    // running program as well as for the file.
    EXPECT_EQ(g_ResolutionWidth.load(), 5696);
}

// ---- export pages ----

TEST_F(SettingsDialog, TiffConstraints) {
    g_nSeries = 6;
    g_nCurrentModel = 80;
    Open();
    Choose("Settings_Scanner_TIFF");
    struct Step {
        const char* click;
        bool colour, grey, jpeg, g4;
    };
    // After each click: which of TiffColor, TiffGray, CompressJPEG, CompressG4 may be chosen.
    for (const Step& s :
         {Step{"CompressJPEG", true, false, true, false}, Step{"TiffColor", true, false, true, false},
          Step{"CompressLZW", true, true, true, false}, Step{"TiffGray", true, true, false, true},
          Step{"CompressG4", false, true, false, true}, Step{"CompressNone", true, true, false, true}}) {
        ClickOption(s.click);
        EXPECT_EQ(Enabled("TiffColor"), s.colour) << s.click;
        EXPECT_EQ(Enabled("TiffGray"), s.grey) << s.click;
        EXPECT_EQ(Enabled("CompressJPEG"), s.jpeg) << s.click;
        EXPECT_EQ(Enabled("CompressG4"), s.g4) << s.click;
    }
}

TEST_F(SettingsDialog, PdfLoadAndSaveMappings) {
    // Written before Open, so the values take the whole way from the file through the dialog and
    // back. PDFA 2 must select the 1b option.
    g_ConfigIni.WriteString("SettingInfo_PDF", "PDFA", "2");
    g_ConfigIni.WriteString("SettingInfo_PDF", "Quality", "50");
    g_ConfigIni.WriteString("SettingInfo_PDF", "PageStyle", "A3");
    g_ConfigIni.WriteString("SettingInfo_PDF", "Align", "0");
    g_nSeries = 6;
    g_nCurrentModel = 80;
    Open();
    EXPECT_TRUE(Shown("Settings_System_PDFSetting"));
    EXPECT_TRUE(Selected("chk_PDF_format"));
    EXPECT_TRUE(Selected("opt_PDF_format_A_1b"));
    // Closing without a visit writes back what was read.
    ASSERT_TRUE(dialog->CloseSettingWindow());
    EXPECT_EQ(Ini("SettingInfo_PDF", "Quality"), "50");
    EXPECT_EQ(Ini("SettingInfo_PDF", "PageStyle"), "A3");
    EXPECT_EQ(Ini("SettingInfo_PDF", "Align"), "0");
    EXPECT_EQ(Ini("SettingInfo_PDF", "PDFA"), "2");
    dialog.reset();
    Open();
    Choose("Settings_System_PDFSetting");
    // Quality 50 is item 0 and A3 is item 1 of their lists. Further down, item 2 is saved as 100,
    // so the file holds the value and not the index.
    EXPECT_EQ(dynamic_cast<ui::CComboUI*>(Find("Combo_PDFQuality"))->GetCurSel(), 0);
    EXPECT_EQ(dynamic_cast<ui::CComboUI*>(Find("Combo_PageStyle"))->GetCurSel(), 1);
    // Unticks the box that was loaded as ticked. The sub-options are disabled and PDFA is saved as
    // 0, whichever of them was selected.
    ClickOption("chk_PDF_format");
    EXPECT_FALSE(Enabled("opt_PDF_format_A_1a"));
    dynamic_cast<ui::CComboUI*>(Find("Combo_PDFQuality"))->SelectItem(2, false, false);
    ASSERT_TRUE(dialog->CloseSettingWindow());
    EXPECT_EQ(Ini("SettingInfo_PDF", "PDFA"), "0");
    EXPECT_EQ(Ini("SettingInfo_PDF", "Quality"), "100");
    EXPECT_EQ(g_PdfExportOptions.Quality, 100);
}

TEST_F(SettingsDialog, FolderPickerRefusesRootsAndUnwritableFolders) {
    const fs::path good = home.home() / "exports";
    fs::create_directories(good);
    Open();
    std::string folder;
    // "/" asks; OK opens the picker again. An unwritable folder is refused with its message. Then a good one.
    folders = {"/", "/proc/self", good.string()};
    // One queued answer is enough: it goes to the question about "/", and the refusal of
    // "/proc/self" gets the fixture's default OK.
    answers = {kMsgResultOk};
    ASSERT_TRUE(dialog->SelectStorageFolder(folder, dialog->GetHWND()));
    EXPECT_EQ(folder, good.string());
    // One picker for each folder in the queue: both refusals must lead back to the dialog instead
    // of giving up.
    EXPECT_EQ(dialogsShown, 3);
    EXPECT_TRUE(Boxed("文件存储位置不允许使用磁盘根目录，请重新选择！"));
    EXPECT_TRUE(Boxed("当前路径不可用，请重新选择！"));
    EXPECT_EQ(g_strStoragePath, home.home().string()); // picked, not made the storage folder
    // Cancel of the root question, and cancel of the dialog, answer false.
    folders = {"/"};
    answers = {kMsgResultCancel};
    EXPECT_FALSE(dialog->SelectStorageFolder(folder, dialog->GetHWND()));
    // With no folder queued, the fixture's hook returns nothing, which stands for a cancelled
    // folder dialog.
    folders.clear();
    EXPECT_FALSE(dialog->SelectStorageFolder(folder, dialog->GetHWND()));
}

TEST_F(SettingsDialog, IsDriveRootKnowsRootsAndMountPoints) {
    EXPECT_TRUE(IsDriveRoot("/"));
    // /proc is a mount point of its own on Linux, so it counts as a root although its path is not
    // "/".
    EXPECT_TRUE(IsDriveRoot("/proc"));
    EXPECT_FALSE(IsDriveRoot(home.home().string()));
}

// ---- media page ----

TEST_F(SettingsDialog, MediaFoldersAndFormatsAreWrittenBack) {
    const fs::path freeze = home.home() / "freeze";
    fs::create_directories(freeze);
    g_strVideoPath = home.home().string();
    Open(nullptr, true);
    // Cancel changes nothing; a pick becomes the row's folder.
    ClickButton("SelectFreezeImagePath");
    EXPECT_TRUE(g_strFreezeImagePath.empty());
    folders = {freeze.string()};
    ClickButton("SelectFreezeImagePath");
    EXPECT_EQ(Find("FreezeImagePathLabel")->GetText(), freeze.string());
    ClickOption("FreezeImageBMP");
    ASSERT_TRUE(dialog->CloseSettingWindow());
    EXPECT_EQ(Ini("SettingInfo", "FreezeImagePath"), freeze.string());
    // The three formats exclude each other, and each has its own key holding the word "true" or
    // "false". All three are rewritten, or an old "true" would leave two formats chosen.
    EXPECT_EQ(Ini("SettingInfo", "FreezeImageFormatJPG"), "false");
    EXPECT_EQ(Ini("SettingInfo", "FreezeImageFormatPNG"), "false");
    EXPECT_EQ(Ini("SettingInfo", "FreezeImageFormatBMP"), "true");
    EXPECT_EQ(Ini("SettingInfo", "VideoPath"), home.home().string());
    // Not touched in the dialog: the fixture's g_nVideoFormat of 0 is stored as the ASF choice.
    EXPECT_EQ(Ini("SettingInfo", "VideoFormatASF"), "true");
    // No recorder folder was ever chosen: the skin's hint is not stored as one.
    EXPECT_EQ(Ini("SettingInfo", "ScreenRecorderPath"), "<none>");
}

TEST_F(SettingsDialog, StoredRecorderFolderIsShown) {
    g_strScreenRecorderPath = home.home().string();
    Open(nullptr, true);
    EXPECT_EQ(Find("ScreenRecorderPathLabel")->GetText(), home.home().string());
}

// ---- renders ----

TEST_F(SettingsDialog, RendersEveryPage) {
    // With this series the PDF and TIFF entries are available; on the fixture's usual series 5
    // they are hidden.
    g_nSeries = 6;
    g_nCurrentModel = 80;
    for (const bool english : {false, true}) {
        // Installed before Open, so the window is built with the English texts. The first round
        // uses the fixture's state without a translation.
        if (english)
            InstallTranslationMap(CLangDictionary::Instance().LoadTranslateFile(
                kStageShare + "skin/Language/translate_eng.xml"));
        Open(nullptr, false, {Notice("新版本发布", 0), Notice("旧消息", 1)});
        const std::string lang = english ? "eng" : "zho";
        for (const char* entry :
             {"Settings_System_SoftwareVersion", "Settings_System_FirmwareVersion",
              "Settings_System_LanguageSet", "Settings_System_ShortcutKeySet", "Settings_System_SetupSet",
              "Settings_System_HelpUpdate", "Settings_System_Privacy", "Settings_Scanner_FrequencySet",
              "Settings_Scanner_Resolution", "Settings_Scanner_DPI", "Settings_System_PicStorageType",
              "Settings_System_PageSmartCut", "Settings_System_SaveOriginalImg",
              "Settings_Scanner_Performance", "Settings_System_PDFSetting", "Settings_Scanner_TIFF",
              "Settings_Videobooth_FormatAndPathSet", "Settings_Message"}) {
            Choose(entry);
            const QImage image = Render(*dialog, "settings-" + lang + "-" + entry);
            ASSERT_FALSE(image.isNull()) << entry;
            EXPECT_EQ(image.width(), 900) << entry;
        }
        // Closes the window before the next round changes the translation, so no open dialog mixes
        // two languages.
        dialog.reset();
    }
    // The translation map is shared by the whole program, so it is taken out again. Should an
    // ASSERT above end the test early, the next SetUp does the same.
    InstallTranslationMap(nullptr);
}
