// Shared data of the application core: the folders Leafscan keeps its files in, the version file,
// the kind of system, and path splitting. Folder results end in "/"; an empty result means the folder
// is not available and nothing may be built under it.
#pragma once

#include "core/PageNaming.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/ImgSize.h"
#include "ui/UiDefs.h"

namespace ui {
class CTreeNodeUI;
}
class PageList;
struct ScanFinishInfo;
class CMyDuiListviewUI;

// Other parts of the core add their static functions to this class here and define them in files of
// their own (PublicDataModels.cpp, ...), so this header is the only shared edit.
class CPublicData {
public:
    // Fixed once by the start-up before any other thread runs (InitKnownFolders).
    static void SetKnownFolders(const std::string& documentsFolder, const std::string& userAppDataFolder);
    static const std::string& DocumentsFolder();
    static const std::string& UserAppDataFolder();

    // The user's application data folder ($XDG_DATA_HOME) + "/" when it exists; never created here.
    static std::string GetUserAppDataPath();
    // "QuomInfo/" under it: settings, logs, dumps, device data. Created (one level) on demand.
    static std::string GetUserDataFolder();
    // "QuomTemp/" under it: the work folders holding every capture until it is saved.
    static std::string GetQuomTempPath();
    // "QuomDoc/" under the Documents folder: the default storage folder.
    static std::string GetDocFolder();
    // "QuomDoc/sources" (no trailing "/"), the folder pages go to when the user stored none, made on
    // demand. The path is answered even when it cannot be made, so that a failed page names it; empty
    // only without a Documents folder.
    static std::string GetDefaultStorageFolder();
    // The program folder (share/leafscan/ of the installed or staged tree), cached on first use.
    static std::string GetExeFolder();
    // Where the settings and version templates lie inside a program folder.
    static std::string ConfigTemplateFolder(const std::string& exeFolder);

    static std::string GetMainVersion();
    static std::string GetBuildVersion();
    static constexpr const char* kDefaultMainVersion = "4.9.260606";
    static constexpr const char* kDefaultBuildVersion = "0623";

    // The kind of system, on the scale of the older releases: 4 is the newest kind, and no path meant
    // for the oldest kind (0) is ever taken here.
    static int GetOSKind() { return 4; }

    // Drive and folder part of a path; with keepTrailingSeparator off its last character is dropped.
    static std::string GetFolderOfPath(const std::string& path, bool keepTrailingSeparator);
    static std::string GetFileTitleOfPath(const std::string& path);
    static std::string GetFileNameOfPath(const std::string& path);

    // For tests: forget the cached program folder and use this one.
    static void OverrideExeFolder(const std::string& folder);

    // ---- Page naming: the rule of captured pages, naming groups and collision-free renumbering ----
    static RenameRule ReadScanRenameRule(std::int64_t* start = nullptr);
    static void WriteScanRenameRule(const RenameRule& rule, int start);
    static std::string GetTimeStampName();
    // folder + "/" + prefix [+ time stamp [+ "_"]] [+ number] [+ suffix] + ".jpg"; an empty suffix or
    // time stamp counts as none.
    static std::string MakeOutputFileNameEx(const std::string& folder, const RenameRule& rule,
                                            std::uint32_t number, const std::string& suffix = {},
                                            const std::string& timeStamp = {});
    static std::string MakeOutputFileName(const std::string& folder, const RenameRule& rule,
                                          std::uint32_t number, const std::string& suffix = {});
    static RenameRule RuleFromFileName(const std::string& name);
    static int GetRuleFileNumber(const std::string& name);
    static bool ParseTimeStampName(const std::string& name, std::string& prefix, std::string& timeStamp,
                                   int& number, std::uint16_t& digits);
    static bool IsTimeStampText(const std::string& text);

    struct FILE_RULE_DATA {
        RenameRule rule;
        int nNumber = 0;   // the deleted page's number, later the first new number of its group
        int nPosition = 0; // position of the deleted page in its group
    };
    static void InitDefaultNameRules(std::vector<CRulesAndCount>& groups);
    static bool AddFileToRuleGroup(std::vector<CRulesAndCount>& groups, const ImageItemInfo& page, bool replace);
    static bool SortRuleGroups(std::vector<CRulesAndCount>& groups, const RenameRule* rule = nullptr,
                               std::size_t count = 0);
    static void RebuildRuleGroups(std::vector<CRulesAndCount>& groups, const std::vector<ImageItemInfo>& pages);
    static bool UpdateRuleGroupEntries(std::vector<CRulesAndCount>& groups, std::vector<ImageItemInfo> pages);
    static void ReplacePathInRuleGroups(std::vector<CRulesAndCount>& groups, const std::string& oldPath,
                                        const std::string& newPath);
    static void RemoveInvalidRuleData(std::vector<CRulesAndCount>& groups);
    // Plans the renames that close the gaps a deletion leaves; the group entries get the new paths.
    // Computed before anything is deleted; an empty plan when the numbers cannot be planned.
    static RenamePlan BuildRenamePlan(std::vector<int> deleted, const std::vector<ImageItemInfo>& pages,
                                      std::vector<CRulesAndCount>& groups);
    // Renames every file of the plan through a unique temporary name, never replacing a file. On false
    // every file is back under its old name (what its record knew before the plan was applied).
    static bool RenameFilesViaTempNames(RenamePlan plan);
    // ---- Model tables, barcodes, export settings and thread-pool missions ----
    // Per-model sizes, dots per inch and resolution levels: the one source of these tables. Levels are
    // nominal pixel counts in units of 10,000 (1600 is 4608 x 3456).
    static CImgSize GetResolutionSize(int level);
    static bool IsResolutionSupported(int maxLevel, int level);
    // The default level of a model, or its maximum level with highest set.
    static int GetModelResolutionLevel(int series, int model, bool highest);
    static CImgSize GetModelMaxImageSize(int model);
    // Dots per inch written with the pictures of a model.
    static int GetModelDpi(int series, int model);
    // Capture size of a model with the current camera family g_nFirmVendorType.
    static CImgSize GetModelCaptureSize(int series, int model, unsigned char flag);
    // The real dots per inch of a picture of that width taken by the model.
    static int GetModelScanDpi(int series, int model, int width);
    // Dots per inch of the configured output width g_ResolutionWidth.
    static int GetResolutionDpi();
    // The reference pair of that width: real dots per inch and the width they belong to.
    static void GetResolutionDpi(float& dpi, float& referenceWidth);
    static CImgSize GetVendorCaptureSize(int firmVendorType, unsigned char flag);
    // Models whose output size follows the configured width instead of their own rows.
    static bool IsModelInSeries(int series, int model);
    static bool IsAltResolutionModel(int model);
    // True for the devices whose settings window shows no privacy page.
    static bool IsPrivacyPageHidden(int series, int model);
    // Hides the privacy page of the settings window for those devices. The user's stored network
    // choice stays as it is: hiding the page never turns network access on.
    template <class PaintManager> static void ApplyPrivacyPageRule(int series, int model, PaintManager* pm) {
        if (pm == nullptr || !IsPrivacyPageHidden(series, model))
            return;
        if (auto* control = pm->FindControl("Settings_System_Privacy"))
            control->SetVisible(false);
    }
    // Sets family, scan width and the camera's still resolution of the 48-megapixel family by the
    // configured output width; true when the device took the resolution.
    static bool SetStillResolution48MDevice(const std::string& firmwareVersion, int& firmVendorType,
                                            int& scanImageWidth);
    // The device command that sets the still resolution (type, width, height); true on success.
    // Installed by the device layer; without it the resolution counts as not set.
    using StillResolutionCommand = bool (*)(int type, int width, int height);
    static void SetStillResolutionCommand(StillResolutionCommand command);

    // The texts of the bar codes and QR codes in a picture file (UTF-8), in the decoder's order; empty
    // when the file is missing or cannot be read.
    static std::vector<std::string> DecodeBarcodes(const std::string& path);
    // Loads g_PdfExportOptions and g_TiffExportOptions from the settings file, correcting values out
    // of range. User-interface thread only.
    static void ReadExportSettings();
    // A boolean stored either as "true"/"false" (any case) or as an integer.
    static bool ReadBoolSetting(const std::string& section, const std::string& key, bool defaultValue);

    // One thread-pool mission of a batch window (core/Missions.h).
    struct __mission_data; // NOLINT(bugprone-reserved-identifier): the name the batch windows use
    // Runs a mission's items on a pool thread and posts its messages. Returns 0.
    static int ProcessMissionInThreadPooling(void* context);
    // ---- end of model tables, barcodes, export settings and thread-pool missions ----
    // ---- Kept captures ----
    // With the setting SaveOriginalImg on: copies the capture and its line picture into the storage
    // folder's "cache" folder as <title>_src.jpg and <title>_line.jpg (title = the capture's file title,
    // given back in title), and with keepDeviceData the device data file once. Off: nothing, title kept.
    static void SaveOriginalImg(const std::string& capturePath, const std::string& linePath, std::string& title,
                                bool keepDeviceData);
    // ---- end of kept captures ----
    // ---- The end of a scan ----
    // The work item of a closed scanning window (runs under the list's lock): merges the run's pages
    // into the page list by scan mode, prepares the groups for the main window and posts
    // WM_MAIN_LOAD_FILE_LIST. Returns 0.
    static int ScanFinalProcess(PageList& list, ScanFinishInfo& info);
    // Inserts the captured pages at the list's selection (the list's size: after the last page) and
    // renumbers the pages that follow, on disk and in the lists, in one plan of renames. False, with
    // files, groups and the list as they were, when the position or the page is not found or a rename
    // failed.
    static bool SimpleInsertPage(PageList& list, const std::vector<ImageItemInfo>& pages,
                                 std::vector<CRulesAndCount>& groups);
    // The exit's clean-up work item: removes the work folders with everything in them (the device
    // data file config.data stays: it is checked against the device at the next start), then posts
    // the closing WM_CLOSE to the main window. Returns 0.
    static int DeleteTmpFiles(ui::HWND mainWindow);
    // ---- end of the end of a scan ----
    // ---- Imported page records and thumbnail tree nodes ----
    // Fills the record of a picture the user imports: its page file is the source (the document the
    // user opened), its import copy (csBaseImport) is importFolder + "/" + the source's file name, the
    // kept captures of the source folder's "cache" are taken when they exist, and the options, scan type
    // and spread fields come from the page's scan information and the settings. An unreadable block
    // leaves those at their previous values after an error entry. Returns true.
    static bool CreateImportImageCells(const std::string& sourcePath, const std::string& importFolder,
                                       const std::string& sourceFolder, ImageItemInfo& record);
    // Shapes the node of a page for the list (kind 1 a thumbnail tile, 0 a text row) and adds it; after
    // a tile the list loads the thumbnails in view. 1 when no node is given, else 0.
    static int CreateThumbTreeNode(const std::string& path, ui::CTreeNodeUI* node, int kind,
                                   CMyDuiListviewUI* list);
    // ---- end of imported page records and thumbnail tree nodes ----
};

inline bool IsNewerThanXP() {
    return true;
}
inline bool IsWow64() {
    return false;
}
inline bool Is64BitOS() {
    return false;
}
