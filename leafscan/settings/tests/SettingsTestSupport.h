// Shared fixture of the settings tests: a private home with its own config.ini, the staged skins, the
// program-wide values as a start with a known scanner leaves them, message boxes and folder dialogs
// answered by the test, and the daily log read back.
#pragma once

#include "UiTestHarness.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/ExportSettings.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "device/PreviewCameraControl.h"
#include "dialogs/MsgDialog.h"
#include "platform/sys/ScopedTestHome.h"
#include "scan/PageOperations.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "settings/FolderPicker.h"
#include "settings/OfflineFlows.h"
#include "settings/SettingDialog.h"
#include "settings/ShortcutKeys.h"
#include "settings/SynthesisWindow.h"
#include "ui/Combo.h"
#include "ui/Edit.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

#include <gtest/gtest.h>

#include <QImage>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace settingstest {

namespace fs = std::filesystem;
namespace uit = ui::testing;

inline const std::string kStageShare = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";

struct Box {
    std::string text;
    int icon = 0;
    bool cancel = false;
};

class SettingsFixture : public ::testing::Test {
public:
    void SetUp() override {
        // No test of this fixture reaches the network: the dialog gets the offline answers.
        CSettingDialogUnfinished::OnlineFlowsFactory() = [](IUpdatePages& pages) {
            return MakeOfflineFlows(pages);
        };
        uit::EnsureApplication();
        InitKnownFolders();
        AppFolders::Instance().OverrideExeFolder(kStageShare);
        g_strExeFolder = kStageShare;
        const std::string data = AppFolders::Instance().GetUserDataFolder();
        fs::create_directories(data);
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(kStageShare, data, "config.ini"), 0);
        g_Log.Open(data + "TQ_log/");
        logPath = g_Log.FilePath();
        InstallTranslationMap(nullptr);
        ui::CPaintManagerUI::SetResourcePath(kStageShare + "skin/Language_Other");
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            boxes.push_back({box.text, box.iconKind, box.showCancel != 0});
            const unsigned answer = answers.empty() ? kMsgResultOk : answers.front();
            if (!answers.empty())
                answers.pop_front();
            box.Close(answer);
        };
        FolderDialogHook() = [this](ui::HWND, const std::string&) -> std::optional<std::string> {
            ++dialogsShown;
            if (folders.empty())
                return std::nullopt;
            std::optional<std::string> next = folders.front();
            folders.pop_front();
            return next;
        };
        CSettingDialogUnfinished::OpenLinkHook() = [this](const std::string& url) {
            links.push_back(url);
            return true;
        };
        // A series-5 scanner whose largest capture is 7168 x 5376; its default size is 2400万.
        g_strDeviceCode = "QSA201";
        g_nSeries = 5;
        g_nCurrentModel = 47;
        g_ResolutionWidth = 5696;
        g_ResolutionHeight = 4272;
        g_nOutputDpi = 0;
        g_nPicStorageQuality = 2;
        g_nPicStorageType = 1;
        g_nFrequencyOption = 1;
        g_bAutoPageBreak = 1;
        g_nPageCutOrder = 1;
        g_nPdfComprRate = 1;
        g_nPdfComprRateCustom = 45;
        g_nProcessType = 1;
        g_bOverseas = 0;
        g_StartupSettings.AllowNetwork = 0;
        g_StartupSettings.SaveOriginalImg = 0;
        g_StartupSettings.PurchaseChannel = 0;
        g_StartupSettings.UpdateTrainning = 0;
        g_StartupSettings.TrainningEMail.clear();
        g_strVideoPath.clear();
        g_strScreenRecorderPath.clear();
        g_strFreezeImagePath.clear();
        g_nVideoFormat = 0;
        g_nRecorderFormat = 0;
        g_nFreezeImageFormat = 0;
        g_strStoragePath = home.home().string();
        g_vecLanguageCodes = {"eng", "zho"};
        g_vecLanguageNames = {"English", "简体中文"};
        g_strLanguage = "zho";
        g_vShortcutDisabled.clear();
        g_PdfExportOptions = {};
        g_TiffExportOptions = {};
        BuildShortcutTable();
    }

    void TearDown() override {
        dialog.reset();
        uit::RunUntilIdle();
        CMsgDialog::ShownHook() = nullptr;
        FolderDialogHook() = nullptr;
        CSettingDialogUnfinished::OpenLinkHook() = nullptr;
        CSettingDialogUnfinished::RestartHook() = {};
        CSettingDialogUnfinished::OnlineFlowsFactory() = [](IUpdatePages& pages) {
            return MakeOfflineFlows(pages);
        };
        g_Log.Close();
    }

    // The dialog as its openers make it, shown but not modal, so the test drives it.
    CSettingDialogUnfinished& Open(ui::CWindowWnd* scanOwner = nullptr, bool booth = false,
                                   CSettingDialogUnfinished::MessageList notices = {}) {
        dialog = std::make_unique<CSettingDialogUnfinished>("SettingsWindow.xml", nullptr, scanOwner);
        if (booth)
            dialog->m_nOpenedFromBooth = 1;
        dialog->SetMessageList(std::move(notices));
        EXPECT_NE(dialog->Create(nullptr, "选项设置", 0x96C80000 & ~ui::WS_VISIBLE, 0x100), nullptr);
        dialog->ShowWindow(true, true);
        uit::RunUntilIdle();
        return *dialog;
    }

    ui::CControlUI* Find(const std::string& name) { return dialog->FindControl(name); }
    ui::COptionUI* Opt(const std::string& name) { return dynamic_cast<ui::COptionUI*>(Find(name)); }
    bool Selected(const std::string& name) {
        ui::COptionUI* o = Opt(name);
        return o != nullptr && o->IsSelected();
    }
    bool Shown(const std::string& name) {
        ui::CControlUI* c = Find(name);
        return c != nullptr && c->IsVisible();
    }
    bool Enabled(const std::string& name) {
        ui::CControlUI* c = Find(name);
        return c != nullptr && c->IsEnabled();
    }
    // Chooses an entry of the left list as a user does: the option is selected and says so.
    void Choose(const std::string& name) {
        ui::COptionUI* o = Opt(name);
        ASSERT_NE(o, nullptr) << name;
        o->Selected(true, true);
        uit::RunUntilIdle();
    }
    // A notification of the dialog's own kind, delivered at once.
    void Notify(const std::string& name, const char* type, ui::WPARAM w = 0, ui::LPARAM l = 0) {
        ui::CControlUI* c = Find(name);
        ASSERT_NE(c, nullptr) << name;
        dialog->GetPaintManager()->SendNotify(c, type, w, l);
        uit::RunUntilIdle();
    }
    // Types text into an edit: the text, then its "textchanged".
    void Type(const std::string& name, const std::string& text) {
        ui::CControlUI* c = Find(name);
        ASSERT_NE(c, nullptr) << name;
        c->SetText(text);
        Notify(name, ui::DUI_MSGTYPE_TEXTCHANGED);
    }
    // A click of an option or check box: the "click" before the state changes, then the change.
    void ClickOption(const std::string& name) {
        ui::COptionUI* o = Opt(name);
        ASSERT_NE(o, nullptr) << name;
        ASSERT_TRUE(o->Activate()) << name;
        uit::RunUntilIdle();
    }
    void ClickButton(const std::string& name) {
        ui::CControlUI* c = Find(name);
        ASSERT_NE(c, nullptr) << name;
        ASSERT_TRUE(c->Activate()) << name;
        uit::RunUntilIdle();
    }

    std::string Ini(const std::string& section, const std::string& key, const std::string& def = "<none>") {
        return g_ConfigIni.ReadString(section, key, def);
    }
    std::string FileBytes() const {
        std::ifstream in(g_ConfigIni.Path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Log() const {
        std::ifstream in(logPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int Count(const std::string& text) const {
        const std::string log = Log();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++n;
        return n;
    }
    bool Boxed(const std::string& text) const {
        for (const Box& b : boxes)
            if (b.text == text)
                return true;
        return false;
    }
    // Renders the window and, when LEAFSCAN_RENDER_DIR is set, keeps the picture for a look.
    QImage Render(ui::CWindowWnd& window, const std::string& name) {
        QImage image = uit::Render(window);
        if (const char* dir = std::getenv("LEAFSCAN_RENDER_DIR"))
            image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
        return image;
    }

    leafscan::testing::ScopedTestHome home;
    std::unique_ptr<CSettingDialogUnfinished> dialog;
    std::vector<Box> boxes;
    std::deque<unsigned> answers;
    std::deque<std::string> folders;
    int dialogsShown = 0;
    std::vector<std::string> links;
    // What a recording online-flows fake was asked; outlives the dialog that holds the fake.
    std::vector<std::string> calls;
    std::string logPath;
};

} // namespace settingstest
