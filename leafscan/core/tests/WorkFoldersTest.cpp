// The work folders' clean-up, and the services the page files below core are given.
#include "core/WorkFolders.h"
#include "core/DailyLog.h"
#include "core/ModelTables.h"
#include "core/PageFileHooks.h"
#include "core/SharedValues.h"
#include "pagefile/PageFileServices.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

// Checks the work folders' life cycle on disk, and the logging and density services that core
// installs for the page-file layer. Both tests work in their own scratch home but change
// process-wide state: the folder paths, the log, and the scanner series, model and width. Paths
// must be set before the folders are reset, and the log opened before anything is written to it.
TEST(WorkFolders, ClearAndReset) {
    leafscan::testing::ScopedTestHome env;
    fs::create_directories(env.dataHome() / "QuomTemp");
    InitWorkFolderPaths((env.dataHome() / "QuomTemp/").string());
    ASSERT_EQ(g_WorkFolders.sources, (env.dataHome() / "QuomTemp/sources").string());
    ResetWorkFolders();
    for (const std::string* f : g_WorkFolders.All())
        ASSERT_TRUE(fs::is_directory(*f)) << *f;
    std::ofstream(g_WorkFolders.sources + "/image_1.jpg") << "1";
    std::ofstream(g_WorkFolders.manual + "/m.jpg") << "2";
    // A file one level down tells the two calls apart: ClearWorkFolders leaves it, while
    // ResetWorkFolders empties the folder completely.
    fs::create_directory(g_WorkFolders.base4imp + "/import1");
    std::ofstream(g_WorkFolders.base4imp + "/import1/p.jpg") << "3";

    ClearWorkFolders();
    EXPECT_TRUE(fs::is_empty(g_WorkFolders.sources));
    EXPECT_TRUE(fs::is_empty(g_WorkFolders.manual));
    EXPECT_TRUE(fs::exists(g_WorkFolders.base4imp + "/import1/p.jpg")) << "import sub-folders stay";

    ResetWorkFolders(); // at once: no wait before the folders are made again
    for (const std::string* f : g_WorkFolders.All()) {
        EXPECT_TRUE(fs::is_directory(*f)) << *f;
        EXPECT_TRUE(fs::is_empty(*f)) << *f;
    }
    // Later tests must not inherit paths into this test's home.
    g_WorkFolders = WorkFolders{};
}

TEST(PageFileServices, EntriesGoToTheDailyLogAndTheDensityFollowsTheModel) {
    leafscan::testing::ScopedTestHome env;
    ASSERT_TRUE(g_Log.Open((env.root() / "log/").string()));
    InstallPageFileServices();
    pagefile::LogError("[%s--%d]page %s", "Writer", 7, "a.jpg");
    pagefile::LogInfo("[%s--%d]kept %d%%", "Writer", 8, 50);
    // The path is taken while the log is open; closing it then ends the writing before the file is
    // read back.
    const std::string path = g_Log.FilePath();
    g_Log.Close();
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("-ERROR:[Writer--7]page a.jpg"), std::string::npos) << text;
    EXPECT_NE(text.find("-INFO:[Writer--8]kept 50%"), std::string::npos) << text;

    // Saved because the loop overwrites these globals; they are put back at the end.
    const int series = g_nSeries, model = g_nCurrentModel, width = g_ResolutionWidth;
    struct Case {
        int series, model, width;
    };
    // The zero width covers a scanner whose resolution is not set. Each row must match
    // GetModelScanDpi for the same three values, which shows the service reads the globals at call
    // time.
    for (const Case c : {Case{1, 2, 5248}, Case{1, 2, 0}, Case{3, 40, 4000}}) {
        g_nSeries = c.series;
        g_nCurrentModel = c.model;
        g_ResolutionWidth = c.width;
        EXPECT_EQ(pagefile::ModelRealDpi(), GetModelScanDpi(c.series, c.model, c.width))
            << c.series << "/" << c.model << "/" << c.width;
    }
    g_nSeries = 1;
    g_nCurrentModel = 2;
    g_ResolutionWidth = 5248;
    EXPECT_EQ(pagefile::ModelRealDpi(), 284) << "the density the page files fall back on";
    g_nSeries = series;
    g_nCurrentModel = model;
    g_ResolutionWidth = width;
}
