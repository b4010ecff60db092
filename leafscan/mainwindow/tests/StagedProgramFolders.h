// The program's folders for a test or a benchmark that runs in a private home: the staged share as
// the program's folder, the work, data and document folders made, the staged settings copied, the
// daily log opened and the English skins chosen.
#pragma once

#include "core/AppStartup.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PublicData.h"
#include "core/SharedValues.h"
#include "core/WorkFolders.h"
#include "ui/PaintManager.h"

#include <filesystem>
#include <string>

namespace mwtest {

inline const std::string kStageShare = std::string(LEAFSCAN_STAGE_DIR) + "/share/leafscan/";

// False, with nothing opened, when the staged settings could not be copied.
inline bool UseStagedProgramFolders() {
    namespace fs = std::filesystem;
    InitKnownFolders();
    CPublicData::OverrideExeFolder(kStageShare);
    g_strExeFolder = kStageShare;
    g_strTempFolder = CPublicData::GetQuomTempPath();
    InitWorkFolderPaths(g_strTempFolder);
    for (const std::string* folder : g_WorkFolders.All())
        fs::create_directories(*folder);
    const std::string data = CPublicData::GetUserDataFolder();
    fs::create_directories(data);
    fs::create_directories(CPublicData::GetDocFolder());
    if (g_ConfigIni.CopyConfigIni(kStageShare, data, "config.ini") != 0)
        return false;
    g_Log.Open(data + "TQ_log/");
    g_strLanguage = "eng";
    ui::CPaintManagerUI::SetResourcePath(kStageShare + "skin/Language_Other");
    return true;
}

} // namespace mwtest
