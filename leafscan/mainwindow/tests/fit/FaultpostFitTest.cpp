// The crash report program's window fits its texts, with each kind of log offered.
#include "WindowFit.h"

#include "FaultpostMain.h"
#include "FaultpostUpload.h"
#include "FaultpostWnd.h"
#include "core/AppFolders.h"

#include <fstream>

using namespace fittest;

namespace {

struct FaultpostFit : WindowFit {
    // The resource path is static and outlives the test, so the main program's skin folder is put
    // back before the base class cleans up.
    void TearDown() override {
        ui::CPaintManagerUI::SetResourcePath(kStageShare + "skin/Language_Other");
        WindowFit::TearDown();
    }
};

} // namespace

TEST_F(FaultpostFit, TheReportWindow) {
    const fs::path data = AppFolders::Instance().GetUserDataFolder();
    const fs::path dump = data / "20270105_080910.dmp";
    std::ofstream(dump) << "MDMP";
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        // Set after UseLanguage, so that the report program's own skin folder is the one in force
        // when the window is created.
        ui::CPaintManagerUI::SetResourcePath(FaultpostSkinFolder(kStageShare, lang));
        CFaultpostWnd w;
        // The mask is 7, the three log kinds; the dump is filed under 8, outside it. m_vecFiles
        // still gets all four paths.
        w.m_nKindMask = 1 | 2 | 4;
        w.m_mapPaths = {{8, dump}};
        for (int kind : {1, 2, 4})
            w.m_mapPaths[kind] = env.root() / ("log" + std::to_string(kind));
        for (auto& [kind, path] : w.m_mapPaths)
            w.m_vecFiles.push_back(path);
        w.m_strArchive = data / kFaultpostArchiveName;
        w.m_strLanguage = lang;
        CheckModal(w, "CrashReport");
    }
}
