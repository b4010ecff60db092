// The settings dialog as the user meets it, offscreen, on a private home with its own config.ini and a
// series-5 scanner: the user-interface thread's time to open the dialog (made, initialised, shown and
// laid out) and to write its pages back when it closes (three choices changed, one commit of the
// settings file), each within 50 ms.
#include "Harness.h"
#include "UiTestHarness.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "platform/sys/ScopedTestHome.h"
#include "settings/OfflineFlows.h"
#include "settings/SettingDialog.h"
#include "settings/ShortcutKeys.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
namespace uit = ui::testing;
using namespace leafscan_bench;

namespace {

const std::string kStageShare = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";

// The program-wide values a start with a series-5 scanner leaves, the staged skins, and no network.
void Prepare() {
    CSettingDialogUnfinished::OnlineFlowsFactory() = [](IUpdatePages& pages) {
        return MakeOfflineFlows(pages);
    };
    InitKnownFolders();
    AppFolders::Instance().OverrideExeFolder(kStageShare);
    g_strExeFolder = kStageShare;
    const std::string data = AppFolders::Instance().GetUserDataFolder();
    fs::create_directories(data);
    if (g_ConfigIni.CopyConfigIni(kStageShare, data, "config.ini") != 0)
        throw std::runtime_error("no staged config.ini");
    g_Log.Open(data + "TQ_log/");
    InstallTranslationMap(nullptr);
    ui::CPaintManagerUI::SetResourcePath(kStageShare + "skin/Language_Other");
    CMsgDialog::ShownHook() = [](CMsgDialog& box) { box.Close(kMsgResultOk); };
    g_strDeviceCode = "QSA201";
    g_nSeries = 5;
    g_nCurrentModel = 47;
    g_ResolutionWidth = 5696;
    g_ResolutionHeight = 4272;
    g_StartupSettings.AllowNetwork = 0;
    g_vecLanguageCodes = {"eng", "zho"};
    g_vecLanguageNames = {"English", "简体中文"};
    g_strLanguage = "eng";
    BuildShortcutTable();
}

// The dialog as its openers make it, shown; seconds the user-interface thread spent on it.
std::unique_ptr<CSettingDialogUnfinished> Open(double& seconds) {
    const double start = SteadySeconds();
    auto dialog = std::make_unique<CSettingDialogUnfinished>("SettingsWindow.xml", nullptr, nullptr);
    if (dialog->Create(nullptr, "选项设置", 0x96C80000 & ~ui::WS_VISIBLE, 0x100) == nullptr)
        throw std::runtime_error("the settings dialog was not made");
    dialog->ShowWindow(true, true);
    uit::RunUntilIdle();
    seconds = SteadySeconds() - start;
    if (dialog->FindControl("Set_Scanner") == nullptr || !dialog->FindControl("Set_Scanner")->IsVisible())
        throw std::runtime_error("the dialog did not show its first page");
    return dialog;
}

// A choice as a user makes it: the left list's entry, then the option clicked.
void Choose(CSettingDialogUnfinished& dialog, const char* entry, const char* option) {
    auto* page = dynamic_cast<ui::COptionUI*>(dialog.FindControl(entry));
    auto* choice = dynamic_cast<ui::COptionUI*>(dialog.FindControl(option));
    if (page == nullptr || choice == nullptr)
        throw std::runtime_error(std::string("no ") + (page == nullptr ? entry : option));
    page->Selected(true, true);
    uit::RunUntilIdle();
    choice->Activate();
    uit::RunUntilIdle();
}

} // namespace

int main() {
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    leafscan::testing::ScopedTestHome home;
    uit::EnsureApplication();
    Table table("settings_bench");
    try {
        Prepare();
    } catch (const std::exception& e) {
        table.Failed("settings dialog opened, on the UI thread", kMs, AtMost(50), e.what());
        table.Finish();
        return 0;
    }
    table.Figure("settings dialog opened, on the UI thread", RunRepeated([] {
                     double seconds = 0;
                     auto dialog = Open(seconds);
                     dialog.reset();
                     uit::RunUntilIdle();
                     return seconds;
                 }),
                 kMs, AtMost(50));
    int round = 0;
    table.Figure(
        "settings write-back when the dialog closes (one commit), on the UI thread", RunRepeated([&] {
            double opened = 0;
            auto dialog = Open(opened);
            // Each round changes the choices, so that every write-back has something to write.
            const bool odd = ++round % 2 == 1;
            Choose(*dialog, "Settings_System_SetupSet", "SetupShowLoadDialog");
            Choose(*dialog, "Settings_System_PicStorageType",
                   odd ? "Set_System_PicStorageQuality_high" : "Set_System_PicStorageQuality_low");
            Choose(*dialog, "Settings_Scanner_FrequencySet", odd ? "Frequency_60HZ" : "Frequency_50HZ");
            const double start = SteadySeconds();
            if (!dialog->CloseSettingWindow())
                throw std::runtime_error("the write-back failed");
            const double seconds = SteadySeconds() - start;
            uit::RunUntilIdle();
            dialog.reset();
            uit::RunUntilIdle();
            return seconds;
        }),
        kMs, AtMost(50));
    CMsgDialog::ShownHook() = nullptr;
    g_Log.Close();
    table.Finish();
    return 0;
}
