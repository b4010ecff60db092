// The main window's initialisation ("windowinit"): the image controls, the controls it keeps, the
// settings it hands to the rest of the program, the folder check, the keyboard hook, the tool bars'
// first states, the shortcut keys and the side panel.
#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/ExportSettings.h"
#include "core/ImgSize.h"
#include "core/ModelTables.h"
#include "core/ProgramVersion.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/StorageFolder.h"
#include "core/Thumbnails.h"
#include "core/Translation.h"
#include "core/UIAdaptation.h"
#include "device/Capabilities.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/KeyFilter.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowSettings.h"
#include "mainwindow/MainWindowUtils.h"
#include "mainwindow/SkinFrame.h"
#include "mainwindow/SmokeSnapshot.h"
#include "scan/PageOperations.h"
#include "scan/ProcessCapture.h"
#include "scan/ScanState.h"
#include "settings/ShortcutKeys.h"
#include "ui/Container.h"
#include "ui/Label.h"
#include "ui/Option.h"
#include "ui/Slider.h"
#include "view/CorrectionControls.h"
#include "view/ImageControlEx.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Controls without which the window cannot work: a skin that lacks one is a broken installation.
constexpr const char* kMandatory[] = {"background",
                                      "imgpanel",
                                      "pic_list",
                                      "ToolTab",
                                      "ToolPane_FrameSelect",
                                      "ToolPane_Cut",
                                      "ToolPane_Rotate",
                                      "ToolPane_Parameter",
                                      "ToolPane_Formula",
                                      "ToolPane_ColorMode",
                                      "RotateSlider",
                                      "rotate_angle_show",
                                      "t2_L",
                                      "t2_R",
                                      "t2_LR",
                                      "t2_TB",
                                      "sliderContrastL",
                                      "sliderContrastR",
                                      "sliderAcutanceL",
                                      "sliderAcutanceR",
                                      "sliderBrightL",
                                      "sliderBrightR",
                                      "sliderContrast",
                                      "sliderAcutance",
                                      "sliderBright",
                                      "MainVersion",
                                      "ToolPane_AuxProcess",
                                      "ToolPane_AuxProcess_Edge",
                                      "ToolPane_AuxProcess2"};

// The keys under which FindToolbarControls files the tool-bar controls. A name the skin lacks is
// no error here, unlike one in kMandatory.
constexpr const char* kToolbarNames[] = {
    "batch_ocr",      "batch_ocr_excel", "pdf_quick",      "batch_modal",  "batch_flip",
    "batch_procut",   "batch_delete",    "batch_standard", "batch_rename", "batch_HueContrast",
    "batch_Print",    "t4_lr",           "t4_ud",          "t4_121",       "t4_screen",
    "t2_rect",        "t2_cut",          "t2_Rotate",      "t2_Parameter", "Toolbar_ColorMode",
    "ParameterReset", "Printer",         "QuickOcr",       "t2_Formula",   "auxProcess",
    "SignUpload"};

// Empty text and text that does not start with a number give 0, so a setting read with "" as its
// default ends up as 0.
int ToInt(const std::string& text) {
    return std::atoi(text.c_str());
}

// An empty path and a failed query both count as no folder; the error code keeps is_directory from
// throwing.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

} // namespace

// Only records the result of the check. OnWindowInit looks at the flag and returns before its
// first step when the skin is incomplete, so nothing there meets a missing mandatory control.
void MainWindow::InitWindow() {
    m_bSkinIncomplete = !CheckMandatoryControls();
}

// Collects every missing name before it logs, so one line shows all that the skin lacks, for
// example "RotateSlider, t2_L". Controls that later code uses without a null check have to be
// listed in kMandatory.
bool MainWindow::CheckMandatoryControls() {
    std::string missing;
    for (const char* name : kMandatory)
        if (m_pm.FindControl(name) == nullptr)
            missing += missing.empty() ? name : std::string(", ") + name;
    // The page list has to exist and also be of the right kind: OnWindowInit casts the interface
    // it gets with static_cast and uses the pointer unchecked.
    if (ui::CControlUI* list = m_pm.FindControl("pic_list");
        list != nullptr && list->GetInterface("MyDuiListview") == nullptr)
        missing += missing.empty() ? "pic_list (MyDuiListviewUI)" : ", pic_list (MyDuiListviewUI)";
    if (missing.empty())
        return true;
    g_Log.WriteError("[%s--%d]MainWindow.xml lacks controls the main window needs: %s",
                     "MainWindow::CheckMandatoryControls", __LINE__, missing.c_str());
    return false;
}

void MainWindow::OnWindowInit() {
    if (m_bSkinIncomplete)
        return;
    // The skin's observer, the tool bars' controls and the model's privacy rule.
    GetSkinChangeObserver()->AddReceiver(this);
    FindToolbarControls();
    g_vShortcutDisabled.clear();
    ApplyPrivacyPageRule(g_nSeries, g_nCurrentModel, &m_pm);

    // The image controls and the controls kept.
    m_pLaserCtrl = new ImageControlEx3(this, m_pages);
    m_pEdgeCtrl = new ImageControlEx4(this, m_pages);
    m_pImageCtrl = new ImageControlEx(this);
    m_pImgPanel = dynamic_cast<ui::CContainerUI*>(m_pm.FindControl("imgpanel"));
    m_pListPic = static_cast<CMyDuiListviewUI*>(m_pm.FindControl("pic_list")->GetInterface("MyDuiListview"));
    m_pBarcodeBtn = dynamic_cast<ui::COptionUI*>(m_pm.FindControl("btnBarcode"));
    m_pAuxPane = m_pm.FindControl("ToolPane_AuxProcess");
    m_pAuxPaneEdge = m_pm.FindControl("ToolPane_AuxProcess_Edge");
    m_pAuxPane2 = m_pm.FindControl("ToolPane_AuxProcess2");
    m_pActiveAuxPane = g_bNoLaser != 0 ? m_pAuxPaneEdge : m_pAuxPane;
    m_pToolTab = m_pm.FindControl("ToolTab");
    m_pPaneFrameSelect = m_pm.FindControl("ToolPane_FrameSelect");
    m_pPaneCut = m_pm.FindControl("ToolPane_Cut");
    m_pPaneRotate = m_pm.FindControl("ToolPane_Rotate");
    m_pPaneParameter = m_pm.FindControl("ToolPane_Parameter");
    m_pPaneFormula = m_pm.FindControl("ToolPane_Formula");
    m_pPaneColorMode = m_pm.FindControl("ToolPane_ColorMode");
    m_pScannerList = m_pm.FindControl("ScannerList");
    m_pScannerListTip = m_pm.FindControl("ScannerListTip");
    for (const char* name : {"t2_L", "t2_R", "t2_LR", "t2_TB", "sliderContrastL", "sliderContrastR",
                             "sliderAcutanceL", "sliderAcutanceR", "sliderBrightL", "sliderBrightR",
                             "sliderContrast", "sliderAcutance", "sliderBright"})
        m_vecAdjustControls.push_back(m_pm.FindControl(name));
    m_pRotateSlider = dynamic_cast<ui::CSliderUI*>(m_pm.FindControl("RotateSlider"));
    m_pRotateAngleLabel = m_pm.FindControl("rotate_angle_show");
    m_vecIntensityControls = {m_pm.FindControl("BWIntensity"), m_pm.FindControl("SealIntensity"),
                              m_pm.FindControl("ShadingIntensity")};
    m_colour.FindControls();
    m_nContrastStep = m_nSharpnessStep = m_nBrightnessStep = 0;

    // The stored colour mode.
    g_nColorMode = ScanColorModeOf(g_ConfigIni.ReadString("ScanModel", "ScanModel_Name", "model_color"));

    // Colour-mode intensities and the ancient-book mode by model.
    if (IsModelSupportShading(g_nSeries, g_nCurrentModel) != 0) {
        for (ui::CControlUI* c : m_vecIntensityControls)
            if (c != nullptr)
                c->SetVisible(true);
        if (m_vecIntensityControls[0] != nullptr && g_nProcessType == 2)
            m_vecIntensityControls[0]->SetVisible(false);
    } else {
        ShowControls(m_vecIntensityControls, false);
    }
    const bool ancient = IsModelSupportAncient(g_nCurrentModel) != 0;
    for (const char* name : {"BatchAncientPadding", "pic_ancient"})
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetVisible(ancient);

    // The version label.
    m_pm.FindControl("MainVersion")
        ->SetText(TranslateText("主程序版本：") + GetMainVersion() + "." + GetBuildVersion() + "(FRE11)");

    // The correction views float over the picture panel; the list shows its check boxes.
    SetControlEnabled("auxProcess", false);
    m_pListPic->SetVisibleFolderBtn(true);
    for (ui::CControlUI* c :
         {static_cast<ui::CControlUI*>(m_pLaserCtrl), static_cast<ui::CControlUI*>(m_pEdgeCtrl)}) {
        m_pImgPanel->Add(c);
        c->SetAttribute("float", "true");
        c->SetAttribute("pos", "0,0,0,0");
        c->SetAttribute("bordersize", "1");
        c->SetAttribute("bordercolor", "#00000000");
        c->SetVisible(false);
    }
    m_pImgPanel->Add(m_pImageCtrl);
    m_pImageCtrl->SetAttribute("float", "true");
    m_pImageCtrl->SetAttribute("pos", "0,0,0,0");
    HideBatchToolsWithoutWindow();

    // The edge lines' options.
    m_vecEdgeLineOptions = {"optLineTopLeft",    "optLineTopRight",    "optLineleft",  "optLineright",
                            "optLineBottomLeft", "optLineBottomright", "optLinemiddle"};

    // The settings the rest of the program reads from memory.
    g_nPicStorageType = ToInt(g_ConfigIni.ReadString("PicStorageType", "Set_System_PicStorageType", "1"));
    g_nPicStorageQuality =
        ToInt(g_ConfigIni.ReadString("PicStorageQuality", "Set_System_PicStorageQuality", "2"));
    g_nFrequencyOption = ToInt(g_ConfigIni.ReadString("Frequency", "Frequency_Options", ""));
    g_bAutoPageBreak = ToInt(g_ConfigIni.ReadString("AutoPageBreak", "Auto_Page_Break", "1"));
    g_nPageCutOrder = ToInt(
        g_ConfigIni.ReadString("PageSmartCutPositiveOrReverse", "Set_Page_Smart_Cut_PositiveOrReverse", "1"));
    int level = g_ConfigIni.ReadInt("SettingInfo", "PreInfo_CustomResolution_Resolution", 0);
    if (level != 0) {
        const int maxLevel = GetModelResolutionLevel(g_nSeries, g_nCurrentModel, true);
        if (!IsResolutionSupported(maxLevel, level))
            level = maxLevel;
        const CImgSize size = GetResolutionSize(level);
        g_ResolutionWidth = size.width;
        g_ResolutionHeight = size.height;
    } else {
        g_ResolutionWidth =
            g_ConfigIni.ReadInt("SettingInfo", "PreInfo_CustomResolution_Resolution_OtherSize_Width", 0);
        g_ResolutionHeight =
            g_ConfigIni.ReadInt("SettingInfo", "PreInfo_CustomResolution_Resolution_OtherSize_Height", 0);
        if (g_ResolutionWidth == 0 || g_ResolutionHeight == 0) {
            const CImgSize size =
                GetResolutionSize(GetModelResolutionLevel(g_nSeries, g_nCurrentModel, false));
            g_ResolutionWidth = size.width;
            g_ResolutionHeight = size.height;
        }
    }
    g_Log.WriteInfo("[%s--%d] g_ResolutionWidth on windowinit: %d", "MainWindow::Notify", __LINE__,
                    g_ResolutionWidth.load());
    g_nPdfComprRate = g_ConfigIni.ReadInt("SettingInfo", "Set_System_PdfComprRate", 1);
    g_nPdfComprRateCustom = g_ConfigIni.ReadInt("SettingInfo", "Set_System_PdfComprRate_Custom", 45);
    // Videos and snapshots without a folder of their own go where the pages go.
    const std::string storageFolder = ChooseStorageFolder(
        g_ConfigIni.ReadString("InitStoredInformation", "StoredInfo_SavePath_ScanPath", ""), g_strScanPath);
    g_strVideoPath = g_ConfigIni.ReadString("SettingInfo", "VideoPath", "");
    if (g_strVideoPath.empty())
        g_strVideoPath = storageFolder;
    g_strScreenRecorderPath = g_ConfigIni.ReadString("SettingInfo", "ScreenRecorderPath", "");
    g_strFreezeImagePath = g_ConfigIni.ReadString("SettingInfo", "FreezeImagePath", "");
    if (g_strFreezeImagePath.empty())
        g_strFreezeImagePath = storageFolder;
    // Formats by switch, in this order: a later switch that is on wins.
    const struct {
        const char* key;
        int* format;
        int value;
    } kFormats[] = {{"VideoFormatASF", &g_nVideoFormat, 0},
                    {"ScreenRecorderFormatMPG", &g_nRecorderFormat, 0},
                    {"ScreenRecorderFormatAVI", &g_nRecorderFormat, 1},
                    {"FreezeImageFormatJPG", &g_nFreezeImageFormat, 0},
                    {"FreezeImageFormatPNG", &g_nFreezeImageFormat, 1},
                    {"FreezeImageFormatBMP", &g_nFreezeImageFormat, 2}};
    for (const auto& f : kFormats)
        if (g_ConfigIni.ReadString("SettingInfo", f.key, "") == "true")
            *f.format = f.value;

    // The camera module kind by the capture width.
    if (IsModelInSeries(g_nSeries, g_nCurrentModel))
        g_nFirmVendorType = CameraModuleOf(g_ResolutionWidth);

    // The output resolution.
    g_nOutputDpi =
        OutputDpiOf(g_ConfigIni.ReadString("SettingInfo", "PreInfo_CustomResolution_DPI_Option", ""),
                    g_ConfigIni.ReadString("SettingInfo", "PreInfo_CustomResolution_DPI", ""), g_nSeries,
                    g_nCurrentModel, g_ResolutionWidth);

    // The storage folder: the stored one while it takes pages, else the current page folder while
    // it does, else the default folder under the documents (a first run stores none). Never an empty
    // path: pages would land in "/".
    g_strStoragePath = storageFolder;
    g_strScanPath = storageFolder;

    // The export settings, the side panel, the task window, and only the openers this build has.
    ReadExportSettings();
    m_pExplainRect = m_pm.FindControl("ExplainLabel_rect");
    m_pExplainCut = m_pm.FindControl("ExplainLabel_cut");
    LayoutSidePanel();
    ShowMainTaskDialog();
    HideOpenersNotBuilt();

    // The program's folders.
    const std::string userData = AppFolders::Instance().GetUserDataFolder();
    const std::string temp = AppFolders::Instance().GetQuomTempPath();
    if (IsFolder(userData) && IsFolder(temp)) {
        g_Log.WriteInfo("[%s--%d]QuomInfo = %s,QuomTemp = %s", "MainWindow::Notify", __LINE__,
                        userData.c_str(), temp.c_str());
    } else {
        ShowMsgDialog(GetHWND(), TranslateText("Windows系统路径不可用，请确认系统设置或联系售后！"), "",
                      kMsgIconInfo, 0, 0);
        // Nothing to confirm: the program cannot keep its files.
        m_bExitUnconfirmed = 0;
        PostMessage(ui::WM_CLOSE);
    }
    const std::string docs = AppFolders::Instance().GetDocFolder();
    if (IsFolder(docs)) {
        g_Log.WriteInfo("[%s--%d]QuomDoc = %s", "MainWindow::Notify", __LINE__, docs.c_str());
    } else {
        g_Log.WriteError("[%s--%d]default scan storage image path is not available, QuomDoc = %s",
                         "MainWindow::Notify", __LINE__, docs.c_str());
        ShowMsgDialog(GetHWND(),
                      g_strLanguage == "zho"
                          ? "系统默认扫描存储图片路径不可用，请在扫描预览窗口重新设置存储路径！"
                          : "The system default scan storage image path is not available, "
                            "please reset the storage path in the scan preview window!",
                      "", kMsgIconInfo, 0, 0);
    }

    // The keyboard hook, the pushed-notice check, then the rest after a pause.
    InstallKeyboardHook();
    if (g_StartupSettings.AllowNetwork != 0)
        StartMessagePushThread();
    RunLater(200, [this] { FinishWindowInit(); });
}

void MainWindow::FinishWindowInit() {
    // The process-mode label's padding on the system kind that needs it.
    if (GetOSKind() == 0)
        if (auto* label = dynamic_cast<ui::CLabelUI*>(m_pm.FindControl("ProcessMode")))
            label->SetTextPadding({5, 3, 0, 0});
    // The empty list's tip, the page tools off, the shortcut keys.
    ShowListTip(true);
    EnableEditTools(false);
    InitShortcutKeys();
    ApplyShortcutKeys();
    // The mode option raises its own "selectchanged".
    if (auto* mode = dynamic_cast<ui::COptionUI*>(
            m_pm.FindControl(m_bStartInVideoMode != 0 ? "optVideo" : "optCamera")))
        mode->Selected(true);
    m_bInitialised = 1;
    // The skin's adaptation rules.
    ApplyUIAdaptation("MainWindow.xml", &m_pm);
    // Batch tools by model.
    const struct {
        const char* name;
        int (*supported)(int);
    } kByModel[] = {
        {"hor_batch_png", IsModelSupportPngBmp},          {"hor_batch_bmp", IsModelSupportPngBmp},
        {"batch_hor_watermark", IsModelSupportWatermark}, {"batch_hor_blankpage", IsModelSupportBlankPage},
        {"batch_hor_FillHole", IsModelSupportFillHole},   {"batch_hor_Resize", IsModelSupportBatchResize}};
    for (const auto& row : kByModel)
        if (ui::CControlUI* c = m_pm.FindControl(row.name))
            c->SetVisible(row.supported(g_nCurrentModel) != 0);
    // The formula button, the scanner menu, the tray icon, the login state and the layout timer.
    UpdateFormulaButton();
    m_pScannerMenu = m_pm.GetOptionGroup("Scanner_Menu");
    m_trayIcon = {GetHWND(), 107, 23, WM_MAIN_TRAY_NOTIFY, "Quom", 3000, 4};
    ReadLoginState();
    SetTimer(TIMER_MAIN_RELAYOUT, 50);
    g_Log.WriteInfo("[%s--%d]Window initialised", "MainWindow::Notify", __LINE__);
    if (const char* snapshot = std::getenv("LEAFSCAN_SMOKE_SNAPSHOT");
        snapshot != nullptr && *snapshot != '\0')
        ArmSmokeSnapshot(*this, snapshot);
}

// Rebuilds the map from scratch, so it can be called again without leaving old pointers behind.
// Names without a control are stored with null, and readers have to check for that.
void MainWindow::FindToolbarControls() {
    m_mapToolbar.clear();
    for (const char* name : kToolbarNames)
        m_mapToolbar[name] = m_pm.FindControl(name);
}

void MainWindow::InitShortcutKeys() {
    BuildShortcutTable();
}

// Gives each entry's key to all of its target controls. Ids up to 7 and those in
// g_vShortcutDisabled are left out, and their controls are not touched. An entry without a key
// sets '\0', which takes a shortcut away; otherwise the first character counts, so "S" gives 'S'.
void MainWindow::ApplyShortcutKeys() {
    for (const ShortcutEntry& entry : g_vShortcutKeys) {
        if (entry.id <= 7 || std::find(g_vShortcutDisabled.begin(), g_vShortcutDisabled.end(), entry.id) !=
                                 g_vShortcutDisabled.end())
            continue;
        for (const std::string& target : entry.targets)
            if (ui::CControlUI* c = m_pm.FindControl(target))
                c->SetShortcut(entry.key.empty() ? '\0' : entry.key[0]);
    }
}

// Fits the labels to their texts, places the side menu and thins the list's scroll bar. The widths
// are measured from the text as it is now, so a change of the texts, say by another language,
// needs a new call.
void MainWindow::LayoutSidePanel() {
    const std::string face = CSkinFrame::UiFontFace();
    // Returns 0 for a missing control. The callers below add their own margin: a text 52 pixels
    // wide in "auxProcess" gives a fixed width of 52 + 40 = 92.
    auto width = [&face](ui::CControlUI* c, int size) {
        return c != nullptr ? MeasureTextWidth(c->GetText(), face, size, false, false, false) : 0;
    };
    // Labels as wide as their texts.
    if (ui::CControlUI* c = m_pm.FindControl("auxProcess"))
        c->SetFixedWidth(width(c, 13) + 40);
    if (ui::CControlUI* c = m_pm.FindControl("ListSelectAllLabel"))
        c->SetFixedWidth(width(c, 16));
    for (const char* name : {"BatchProcessLabel", "FileOutputLabel"})
        if (ui::CControlUI* c = m_pm.FindControl(name))
            c->SetFixedWidth(width(c, 16) + 4);
    // The side menu.
    PlaceSidePanel();
    // The page list's scroll bar.
    if (m_pListPic != nullptr)
        m_pListPic->UseThinScrollBar();
}

// A missing entry, text that is not a number and a stored 0 all give the default width.
// OnLButtonUp writes this entry at the end of a drag.
int MainWindow::SideMenuWidth() const {
    const int stored = std::atoi(g_ConfigIni.ReadString("TelescopicMenu", "TelescopicMenuWidth", "").c_str());
    return stored == 0 ? kDefaultSideMenuWidth : stored;
}

// Sets the menu's width and moves the floating mask, splitter and shadow to match, since these are
// placed by coordinates and don't follow the menu by themselves. Each control may be missing;
// without the background, the height and width used are 0.
void MainWindow::PlaceSidePanel() {
    ui::CControlUI* background = m_pm.FindControl("background");
    const int h = background != nullptr ? background->GetHeight() : 0;
    const int bgWidth = background != nullptr ? background->GetWidth() : 0;
    ui::CControlUI* menu = m_pm.FindControl("TelescopicMenu");
    // A relayout during a drag of the splitter keeps the width dragged so far; it is stored on release.
    const int w = m_bMenuDragging != 0 && menu != nullptr ? menu->GetFixedWidth() : SideMenuWidth();
    if (menu != nullptr)
        menu->SetFixedWidth(w);
    // The same offsets from the menu's width as in OnMouseMove, so the parts don't jump when a
    // drag begins.
    if (ui::CControlUI* mask = m_pm.FindControl("TelescopicMenuMask"))
        mask->SetFloatPos({w - 30, kTitleBarHeight, w, h});
    if (ui::CControlUI* splitter = m_pm.FindControl("MouseArea"))
        splitter->SetFloatPos({w + 1, kTitleBarHeight, w + 7, h});
    // The shadow is placed from the right edge, not from the menu: a background 1200 wide puts it
    // at 940 to 946. It has to move whenever the window's width changes.
    if (ui::CControlUI* shadow = m_pm.FindControl("FileListShadowVer"))
        shadow->SetFloatPos({bgWidth - 260, 40, bgWidth - 254, h});
}

// Asks for the user's data only if both the login flag and a token are stored; the flag alone is
// not enough. In that case the two login controls are left as they are here. Otherwise they show
// the logged-out state, the same one that ShowLoggedOutState sets.
void MainWindow::ReadLoginState() {
    if (g_ConfigIni.ReadString("UserInfo", "IsLogin", "false") == "true" &&
        !g_ConfigIni.ReadString("UserInfo", "Token", "").empty()) {
        RequestUserInformation();
        return;
    }
    if (ui::CControlUI* start = m_pm.FindControl("UserLoginStart"))
        start->SetVisible(true);
    if (ui::CControlUI* end = m_pm.FindControl("UserLoginEnd"))
        end->SetVisible(false);
}
