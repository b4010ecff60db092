// The main window class and its initialisation: the skin folder, the controls it makes, the start
// mode, the settings it hands on, the folder check, the controls by model and an incomplete skin.
#include "MainWindowTestSupport.h"

#include "core/AppFolders.h"
#include "core/ModelTables.h"
#include "core/SharedValues.h"
#include "core/UIAdaptation.h"
#include "device/Capabilities.h"
#include "dialogs/SetupWindow.h"
#include "mainwindow/KeyFilter.h"
#include "mainwindow/MainWindowModule.h"
#include "scan/ScanState.h"
#include "ui/Option.h"
#include "view/ImageControlEx.h"

#include <thread>

using namespace mwtest;

TEST_F(MainWindowFixture, SkinFolderByLanguage) {
    const fs::path program = env.root() / "program";
    // Only these three folders exist under the program folder, so a language whose own folder is
    // absent has to fall back: "zho" ends at Language_Other just as the empty and the unknown code
    // do, while "ukr" shares Language_RUS.
    for (const char* folder : {"Language_RUS", "Language_JPN", "Language_Other"})
        fs::create_directories(program / "skin" / folder);
    AppFolders::Instance().OverrideExeFolder(program.string() + "/");
    const std::pair<const char*, const char*> cases[] = {
        {"ukr", "Language_RUS"}, {"rus", "Language_RUS"},  {"jpn", "Language_JPN"},
        {"", "Language_Other"},  {"xx", "Language_Other"}, {"zho", "Language_Other"}, // no Chinese skins here
    };
    MainWindow window; // not created: only its skin folder is asked
    for (const auto& [language, folder] : cases) {
        g_strLanguage = language;
        EXPECT_EQ(window.GetSkinFolder(), (program / "skin" / folder).string()) << language;
    }
    // The override sits on the shared AppFolders instance and outlives the local window, so the
    // staged folder is put back before another test looks for its skins.
    AppFolders::Instance().OverrideExeFolder(kStageShare);
}

TEST_F(MainWindowFixture, CreateControlByClassName) {
    struct Case {
        const char* cls;
        const char* made; // interface of what it makes, or nullptr
    };
    // The two names are matched differently: the list view's class name is accepted in any of the
    // three spellings, ImageControlEx only in its exact case. "MyDuiListview" is the interface
    // name without the UI ending and makes nothing, and neither does the ordinary "Button".
    const Case cases[] = {{"MyDuiListviewUI", "MyDuiListview"},
                          {"myduilistviewui", "MyDuiListview"},
                          {"MYDUILISTVIEWUI", "MyDuiListview"},
                          {"ImageControlEx", "ImageControlEx"},
                          {"imagecontrolex", nullptr},
                          {"IMAGECONTROLEX", nullptr},
                          {"Button", nullptr},
                          {"MyDuiListview", nullptr}};
    MainWindow window;
    for (const auto& c : cases) {
        // No container takes the new control over, so the test owns it and deletes it at the end
        // of each round.
        std::unique_ptr<ui::CControlUI> control(window.CreateControl(c.cls));
        if (c.made == nullptr) {
            EXPECT_EQ(control, nullptr) << c.cls;
        } else {
            ASSERT_NE(control, nullptr) << c.cls;
            // Asking for the interface by name proves which kind of control was made; a pointer
            // that is merely not null would not tell the two apart.
            EXPECT_NE(control->GetInterface(c.made), nullptr) << c.cls;
        }
    }
}

TEST_F(MainWindowFixture, StartUpSetInfoChoosesTheModeOfTheFirstWindow) {
    // Only the stored text "1" selects video mode. "0", an empty value and a word such as "video"
    // all start in the other mode.
    const std::pair<const char*, bool> cases[] = {{"1", true}, {"0", false}, {"", false}, {"video", false}};
    SetMainWindowOpener(&OpenMainWindowAtStartup);
    for (const auto& [stored, video] : cases) {
        g_ConfigIni.WriteString("StartUpSet", "SetupShowLoadDialog", "");
        g_ConfigIni.WriteString("StartUpSet", "StartUpSetInfo", stored);
        ASSERT_TRUE(OpenMainWindow()) << stored;
        // OpenMainWindow reports only success, so the fixture's pointer is taken from the global
        // one; the checks and the wait below work through it.
        window = g_pMainWindow;
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(g_hMainWnd.load(), window->GetHWND());
        EXPECT_TRUE(window->IsVisible());
        // The window is already visible before its initialisation has finished, so messages are
        // run until it reports completion. The mode, the option and the two panels are compared
        // only after that.
        ASSERT_TRUE(uit::RunUntil([this] { return window->IsInitialised(); })) << stored;
        EXPECT_EQ(window->InVideoMode(), video) << stored;
        EXPECT_EQ(uit::FindAs<ui::COptionUI>(*window, "optVideo")->IsSelected(), video) << stored;
        EXPECT_EQ(Find("horVideoStyle")->IsVisible(), video) << stored;
        EXPECT_EQ(Find("TelescopicMenu")->IsVisible(), !video) << stored;
        CloseWindow();
        // Closing has to clear the global pointer, otherwise the next round could mistake the old
        // window for the one it opens.
        EXPECT_EQ(g_pMainWindow, nullptr);
    }
}

TEST_F(MainWindowFixture, InitialisationHandsTheSettingsOn) {
    struct Case {
        const char* settings;
        int colorMode, dpi;
        const char* stored;   // folder under the test's root
        const char* current;  // the current page folder before, under the test's root
        const char* expected; // the storage and page folder after
    };
    const fs::path storage = env.root() / "books";
    fs::create_directories(storage);
    fs::create_directories(env.root() / "previous");
    const std::string fallback = AppFolders::Instance().DocumentsFolder() + "/QuomDoc/sources";
    // In the first case option 0 takes the custom resolution, and 5000 is cut to 1000; in the
    // third "abc" is no number and ends at 72. Option 1 gives 96. Of the model names, model_gray
    // gives colour mode 4, while an empty or unknown one gives 1. A null expected folder stands
    // for the default folder computed above.
    const Case cases[] = {
        // A storage folder that vanished is replaced by the current page folder ...
        {"[ScanModel]\nScanModel_Name=model_gray\n[SettingInfo]\nPreInfo_CustomResolution_DPI_Option=0\n"
         "PreInfo_CustomResolution_DPI=5000\n",
         4, 1000, "gone", "previous", "previous"},
        {"[ScanModel]\nScanModel_Name=\n[SettingInfo]\nPreInfo_CustomResolution_DPI_Option=1\n", 1, 96,
         "books", "previous", "books"},
        {"[ScanModel]\nScanModel_Name=unknown\n[SettingInfo]\nPreInfo_CustomResolution_DPI_Option=0\n"
         "PreInfo_CustomResolution_DPI=abc\n",
         1, 72, "books", "", "books"},
        // ... and, where that is gone too or there is none, by the default folder: never an empty path.
        {"", 1, 300, "gone", "gone too", nullptr},
        {"", 1, 300, "", "", nullptr},
    };
    for (const auto& c : cases) {
        // Opening the stream truncates the settings file, so nothing of the previous case remains.
        // The temporary stream closes at the end of the statement, which puts the text on disk
        // before the window reads it.
        std::ofstream(g_ConfigIni.Path())
            << c.settings << "[InitStoredInformation]\nStoredInfo_SavePath_ScanPath="
            << (*c.stored != '\0' ? (env.root() / c.stored).string() : std::string()) << "\n";
        g_strScanPath = *c.current != '\0' ? (env.root() / c.current).string() : std::string();
        // No case expects -5, so a matching colour mode afterwards proves that the initialisation
        // wrote it.
        g_nColorMode = -5;
        ASSERT_TRUE(OpenWindow());
        EXPECT_EQ(g_nColorMode.load(), c.colorMode);
        // The last two cases bring no settings of their own and are there for the folders, so
        // their resolution is not compared.
        if (*c.settings != '\0')
            EXPECT_EQ(g_nOutputDpi, c.dpi);
        const std::string expected = c.expected != nullptr ? (env.root() / c.expected).string() : fallback;
        EXPECT_EQ(g_strStoragePath, expected) << c.stored << " " << c.current;
        EXPECT_EQ(g_strScanPath, expected) << c.stored << " " << c.current;
        // A path that is not empty is not enough: the folder it names must exist once the window
        // is open.
        EXPECT_TRUE(fs::is_directory(expected));
        CloseWindow();
    }
}

TEST_F(MainWindowFixture, UnsupportedResolutionLevelBecomesTheModelsHighest) {
    g_nSeries = 2;
    g_nCurrentModel = 64;
    const int highest = GetModelResolutionLevel(2, 64, true);
    // A level of 0 would make the size comparison below meaningless, so the test stops here if the
    // model tables give none.
    ASSERT_GT(highest, 0);
    std::ofstream(g_ConfigIni.Path()) << "[SettingInfo]\nPreInfo_CustomResolution_Resolution=99999\n";
    ASSERT_TRUE(OpenWindow());
    EXPECT_EQ(g_ResolutionWidth, GetResolutionSize(highest).width);
    EXPECT_EQ(g_ResolutionHeight, GetResolutionSize(highest).height);
    EXPECT_EQ(Count("] g_ResolutionWidth on windowinit: " + std::to_string(g_ResolutionWidth)), 1);
    CloseWindow();
    // Level 0 with an own size of 0 x 0: the model's default level.
    std::ofstream(g_ConfigIni.Path()) << "[SettingInfo]\nPreInfo_CustomResolution_Resolution=0\n"
                                         "PreInfo_CustomResolution_Resolution_OtherSize_Width=3000\n";
    ASSERT_TRUE(OpenWindow());
    // The last argument picks the level: true asked for the model's highest above, false asks for
    // its default. The rewritten file holds a width of 3000 without a height.
    EXPECT_EQ(g_ResolutionWidth, GetResolutionSize(GetModelResolutionLevel(2, 64, false)).width);
    g_nSeries = 0;
    g_nCurrentModel = 0;
}

TEST_F(MainWindowFixture, ControlsFollowTheModelsCapabilities) {
    for (int model : {64, 1}) {
        // Series and model have to be set before the window opens, because the controls are shown
        // or hidden for them while it initialises.
        g_nSeries = 2;
        g_nCurrentModel = model;
        ASSERT_TRUE(OpenWindow());
        // The expected values come from the same capability functions that the rules use, so this
        // checks which control follows which capability, not the capability tables themselves. The
        // table is built inside the loop because the answers depend on the model.
        const struct {
            const char* name;
            bool shown;
        } rows[] = {{"hor_batch_png", IsModelSupportPngBmp(model) != 0},
                    {"hor_batch_bmp", IsModelSupportPngBmp(model) != 0},
                    {"batch_hor_watermark", IsModelSupportWatermark(model) != 0},
                    {"batch_hor_blankpage", IsModelSupportBlankPage(model) != 0},
                    {"batch_hor_FillHole", IsModelSupportFillHole(model) != 0},
                    {"batch_hor_Resize", IsModelSupportBatchResize(model) != 0},
                    {"pic_ancient", IsModelSupportAncient(model) != 0},
                    {"BatchAncientPadding", IsModelSupportAncient(model) != 0},
                    {"SealIntensity", IsModelSupportShading(2, model) != 0}};
        for (const auto& r : rows) {
            ASSERT_NE(Find(r.name), nullptr) << r.name;
            EXPECT_EQ(Find(r.name)->IsVisible(), r.shown) << model << " " << r.name;
        }
        CloseWindow();
    }
    // The two models differ in every row, so both answers of each rule were seen.
    EXPECT_NE(IsModelSupportPngBmp(64), IsModelSupportPngBmp(1));
    EXPECT_NE(IsModelSupportAncient(64), IsModelSupportAncient(1));
    g_nSeries = 0;
    g_nCurrentModel = 0;
}

TEST_F(MainWindowFixture, TheFormulaToolIsShownOutsideTheOverseasEdition) {
    for (const int edition : {0, 1}) {
        // The edition is set before opening, so each round gets a window built for it: 0 shows the
        // tool together with its padding, 1 hides both, leaving no gap behind.
        g_bOverseas = edition;
        ASSERT_TRUE(OpenWindow());
        for (const char* name : {"t2_Formula", "t2_Formula_padding"}) {
            ASSERT_NE(Find(name), nullptr) << name;
            EXPECT_EQ(Find(name)->IsVisible(), edition == 0) << edition << " " << name;
        }
        CloseWindow();
    }
    g_bOverseas = 0;
}

TEST_F(MainWindowFixture, UnusableDataFolderClosesWithTheNotice) {
    // A file where the temporary folder should be: the folder cannot be made.
    const std::string temp = AppFolders::Instance().GetQuomTempPath();
    fs::remove_all(temp);
    // The path ends in a separator, so its last character is cut off to name a plain file in the
    // folder's place. The folder must be removed first, or the file could not be created.
    std::ofstream(temp.substr(0, temp.size() - 1)) << "not a folder";
    window = new MainWindow;
    ASSERT_NE(window->Create(nullptr, "Leafscan", ui::UI_WNDSTYLE_FRAME & ~ui::WS_VISIBLE, 0), nullptr);
    window->SetWindowPos(0, 0, 1920, 1080);
    window->ShowWindow(true, true);
    // Both conditions are needed: the window must have gone and the message loop must have been
    // told to end. Waiting for the first alone could reach the count below too early.
    ASSERT_TRUE(uit::RunUntil([this] { return g_pMainWindow == nullptr && loopEnds > 0; }));
    window = nullptr; // gone with its window
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, "Windows系统路径不可用，请确认系统设置或联系售后！");
    // The notice offers no cancel button, since there is no choice to make.
    EXPECT_FALSE(boxes[0].cancel);
    // Nothing asked: the program cannot keep its files, so the exit needs no confirmation.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(loopEnds, 1);
}

TEST_F(MainWindowFixture, MissingDocumentsFolderOnlyWarns) {
    const std::string docs = AppFolders::Instance().GetDocFolder();
    fs::remove_all(docs);
    // As with the temporary folder, a plain file takes the folder's name and blocks its creation,
    // but here the window is expected to stay open.
    std::ofstream(docs.substr(0, docs.size() - 1)) << "not a folder";
    for (const char* language : {"zho", "jpn"}) {
        g_strLanguage = language;
        // The recorded boxes are emptied each round so that exactly one warning is counted per
        // language. "zho" gets the Chinese text, "jpn" the English one.
        boxes.clear();
        ASSERT_TRUE(OpenWindow());
        ASSERT_EQ(boxes.size(), 1u) << language;
        EXPECT_EQ(boxes[0].text, std::string(language) == "zho"
                                     ? "系统默认扫描存储图片路径不可用，请在扫描预览窗口重新设置存储路径！"
                                     : "The system default scan storage image path is not available, please "
                                       "reset the storage path in the scan preview window!");
        EXPECT_EQ(g_pMainWindow, window);
        CloseWindow();
    }
    EXPECT_GE(Count("]default scan storage image path is not available, QuomDoc = "), 2);
}

TEST_F(MainWindowFixture, SkinWithoutTheImagePanelOpensNoWindow) {
    // A copy of the installed skins whose main window lacks "imgpanel".
    const fs::path program = env.root() / "program";
    fs::create_directories(program / "skin");
    fs::copy(kStageShare + "skin/Language_Other", program / "skin/Language_Other",
             fs::copy_options::recursive);
    const fs::path skin = program / "skin/Language_Other/MainWindow.xml";
    std::stringstream text;
    text << std::ifstream(skin).rdbuf();
    std::string xml = text.str();
    const auto at = xml.find("name=\"imgpanel\"");
    ASSERT_NE(at, std::string::npos);
    // Renaming the control keeps the XML well formed and the panel in place; only the lookup by
    // the required name fails.
    xml.replace(at, std::string("name=\"imgpanel\"").size(), "name=\"imagepanel\"");
    std::ofstream(skin, std::ios::trunc) << xml;
    AppFolders::Instance().OverrideExeFolder(program.string() + "/");
    // The resource path is set along with the program folder, so that the skin is loaded from the
    // edited copy and not from the staged one.
    ui::CPaintManagerUI::SetResourcePath((program / "skin/Language_Other").string());

    EXPECT_EQ(MainWindow::CreateAtStartup(false), nullptr);
    EXPECT_EQ(g_pMainWindow, nullptr);
    EXPECT_FALSE(OpenMainWindowAtStartup(false));
    // The log line is expected twice, once for the direct creation and once for the attempt
    // through the opener.
    EXPECT_EQ(Count("]MainWindow.xml lacks controls the main window needs: imgpanel\n"), 2) << Log();
    AppFolders::Instance().OverrideExeFolder(kStageShare);
}

TEST_F(MainWindowFixture, InitialisedWindowState) {
    ASSERT_TRUE(OpenWindow());
    EXPECT_NE(window->PageView(), nullptr);
    EXPECT_EQ(window->PageView()->GetParent(), Find("imgpanel"));
    EXPECT_NE(window->PageListView(), nullptr);
    EXPECT_TRUE(window->PageListView()->GetVisibleFolderBtn());
    EXPECT_EQ(window->ColourMode().ModeOptions().size(), 9u);
    EXPECT_EQ(window->ColourMode().ModeOptions().at(3), Find("pic_seal"));
    EXPECT_EQ(window->EdgeLineOptions().size(), 7u);
    EXPECT_NE(window->ScannerMenu(), nullptr);
    EXPECT_FALSE(Find("auxProcess")->IsEnabled());
    EXPECT_FALSE(Find("t2_rect")->IsEnabled());
    EXPECT_TRUE(Find("UserLoginStart")->IsVisible());
    EXPECT_FALSE(Find("UserLoginEnd")->IsVisible());
    EXPECT_NE(Find("MainVersion")->GetText().find("(FRE11)"), std::string::npos);
    EXPECT_NE(g_hhook, nullptr);
    // The window registers one receiver for skin changes and installs a hook while it lives. Both
    // have to be gone after closing, as checked at the end, or they would refer to a destroyed
    // window.
    EXPECT_EQ(GetSkinChangeObserver()->ReceiverCount(), 1);
    EXPECT_EQ(Count("]Window initialised\n"), 1);
    CloseWindow();
    EXPECT_EQ(GetSkinChangeObserver()->ReceiverCount(), 0);
    EXPECT_EQ(g_hhook, nullptr);
}

TEST_F(MainWindowFixture, SecondCopyBringsTheWindowBack) {
    SetMainWindowOpener(&OpenMainWindowAtStartup);
    g_ConfigIni.WriteString("StartUpSet", "SetupShowLoadDialog", "");
    ASSERT_TRUE(OpenMainWindow());
    window = g_pMainWindow;
    ASSERT_TRUE(uit::RunUntil([this] { return window->IsInitialised(); }));
    window->ShowWindow(false);
    ASSERT_FALSE(window->IsVisible());
    // The single-instance listener calls from its own thread: only a post reaches the window.
    RaiseHandler raise = g_pfnRaiseMainWindow.load();
    ASSERT_NE(raise, nullptr);
    // The join holds up the thread that runs the window's messages, so a handler that waited for
    // the window to answer would never return. Once it is back the request is queued, and the wait
    // below lets the window handle it.
    std::thread([raise] { raise(); }).join();
    EXPECT_TRUE(uit::RunUntil([this] { return window->IsVisible(); }));
    g_pfnRaiseMainWindow = nullptr;
}

TEST_F(MainWindowFixture, AdaptationRulesOfTheConnectedEdition) {
    // The rules are loaded into a global list before the window opens and emptied at the end, so
    // that they do not hide controls in other tests.
    ASSERT_TRUE(LoadUIAdaptation(kStageShare + "skin/UIAdaptation.dat"));
    for (int model : {1, 3}) {
        g_nCurrentModel = model;
        ASSERT_TRUE(OpenWindow());
        // The shipped rules take text recognition away from the first two editions, not the third.
        EXPECT_EQ(Find("QuickOcr")->IsVisible(), model != 1) << model;
        CloseWindow();
    }
    g_vecUIAdaptationRules.clear();
    g_nCurrentModel = 0;
}

TEST_F(MainWindowFixture, CameraFamilyByTheCaptureWidthForSeriesModels) {
    struct Case {
        int series, model;
        const char* width;
        int family;
    };
    // Series 2 model 15 takes its family from the width; model 16 is not one of those and keeps its own.
    const Case cases[] = {{2, 15, "4608", 10}, {2, 15, "7296", 16}, {2, 15, "4000", 9}, {2, 16, "7296", 3}};
    for (const auto& c : cases) {
        g_nSeries = c.series;
        g_nCurrentModel = c.model;
        // Set anew each round because the case before may have changed it. None of the width cases
        // expects 3, so a 3 left after opening means the family was kept, as for model 16 with
        // 7296; model 15 with that same width gets 16.
        g_nFirmVendorType = 3;
        // Level 0 makes the window use the own size written here, so the width of the case becomes
        // the capture width that the family is chosen by.
        std::ofstream(g_ConfigIni.Path())
            << "[SettingInfo]\nPreInfo_CustomResolution_Resolution=0\n"
               "PreInfo_CustomResolution_Resolution_OtherSize_Width="
            << c.width << "\nPreInfo_CustomResolution_Resolution_OtherSize_Height=3000\n";
        ASSERT_TRUE(OpenWindow());
        EXPECT_EQ(g_nFirmVendorType, c.family) << c.model << " " << c.width;
        CloseWindow();
    }
    g_nSeries = 0;
    g_nCurrentModel = 0;
    g_nFirmVendorType = 0;
}
