// Folder layout under a private home, the version file and path splitting.
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/AppFolders.h"
#include "core/PathParts.h"
#include "core/ProgramVersion.h"
#include "core/Startup.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;

// Checks the folder getters, the version reader and the path splitters against real files and a
// table of paths. InitKnownFolders finds the two base folders and stores them in the one
// AppFolders instance; the getters then build their paths from these and create sub-folders when
// asked. That instance is shared state, so each test that reads it first sets the part it needs.
// The path test touches no files.
TEST(AppFolders, FolderLayoutUnderTheUsersHome) {
    leafscan::testing::ScopedTestHome env;
    fs::remove_all(env.home() / ".local");
    // The entry points the documents folder at "Dokumente", so a hard-wired "Documents" would fail
    // the checks below.
    std::ofstream(env.configHome() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(InitKnownFolders(), 0);
    EXPECT_EQ(AppFolders::Instance().UserAppDataFolder(), env.dataHome().string());
    EXPECT_EQ(AppFolders::Instance().DocumentsFolder(), (env.home() / "Dokumente").string());

    const std::string data = env.dataHome().string() + "/";
    EXPECT_EQ(AppFolders::Instance().GetUserAppDataPath(), data);
    EXPECT_EQ(AppFolders::Instance().GetUserDataFolder(), data + "QuomInfo/");
    EXPECT_EQ(AppFolders::Instance().GetQuomTempPath(), data + "QuomTemp/");
    EXPECT_EQ(AppFolders::Instance().GetDocFolder(), (env.home() / "Dokumente/QuomDoc/").string());
    for (const char* sub : {"QuomInfo", "QuomTemp"}) {
        struct stat st {};
        ASSERT_EQ(::stat((data + sub).c_str(), &st), 0) << sub;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // 077 masks the group and other bits: a folder of mode 0700 gives 0, one of mode 0755
        // gives 055 and fails.
        EXPECT_EQ(st.st_mode & 077, 0u) << sub << " holds private files";
    }
    // Deleted while running: the next call creates it again.
    fs::remove_all(data + "QuomTemp");
    EXPECT_EQ(AppFolders::Instance().GetQuomTempPath(), data + "QuomTemp/");
    EXPECT_TRUE(fs::is_directory(data + "QuomTemp"));

    // A file in the way: no folder, an empty result.
    fs::remove_all(data + "QuomInfo");
    // The temporary stream closes at the end of the statement, so the getter meets a finished
    // regular file where its folder should be.
    std::ofstream(data + "QuomInfo") << "not a folder";
    EXPECT_EQ(AppFolders::Instance().GetUserDataFolder(), "");

    // Without a base folder nothing is built.
    AppFolders::Instance().SetKnownFolders("", "");
    EXPECT_EQ(AppFolders::Instance().GetUserAppDataPath(), "");
    EXPECT_EQ(AppFolders::Instance().GetUserDataFolder(), "");
    EXPECT_EQ(AppFolders::Instance().GetQuomTempPath(), "");
    EXPECT_EQ(AppFolders::Instance().GetDocFolder(), "");
    // A base folder that is set but does not exist: the getter answers with an empty path, and the
    // check after it makes sure that asking did not create it.
    AppFolders::Instance().SetKnownFolders("", (env.root() / "gone").string());
    EXPECT_EQ(AppFolders::Instance().GetUserAppDataPath(), "")
        << "the data folder is never created by this getter";
    EXPECT_FALSE(fs::exists(env.root() / "gone"));
}

TEST(AppFolders, KnownFolderThatCannotBeMadeIsLeftEmpty) {
    leafscan::testing::ScopedTestHome env;
    std::ofstream(env.root() / "blocker") << "a file, not a folder";
    // The path runs through a regular file, so no folder can be made below it.
    env.set("XDG_DATA_HOME", env.root() / "blocker/share");
    EXPECT_EQ(InitKnownFolders(), 202);
    EXPECT_EQ(AppFolders::Instance().UserAppDataFolder(), "");
    EXPECT_EQ(AppFolders::Instance().GetUserDataFolder(), "");
    // One base folder failing does not stop the other from being set. This test writes no
    // user-dirs.dirs, and the result is "Documents".
    EXPECT_EQ(AppFolders::Instance().DocumentsFolder(), (env.home() / "Documents").string());
}

TEST(ProgramVersion, VersionFileAndItsDefaults) {
    leafscan::testing::ScopedTestHome env;
    std::string exe = (env.root() / "share/leafscan/").string();
    fs::create_directories(exe + "config");
    AppFolders::Instance().OverrideExeFolder(exe);
    EXPECT_EQ(AppFolders::Instance().GetExeFolder(), exe);
    // Only the config folder exists so far, so both values are the built-in defaults.
    EXPECT_EQ(GetMainVersion(), "4.9.260606");
    EXPECT_EQ(GetBuildVersion(), "0623");
    std::ofstream(exe + "config/version.ini") << "[Other]\nMainVer=9\n";
    EXPECT_EQ(GetMainVersion(), "4.9.260606") << "without the section the defaults hold";
    // The same file is written anew and the getters see it at once, so they keep no earlier
    // answer. The "\r" of the line ends must not stay in the values, and "0042" keeps its zeros
    // because it is text.
    std::ofstream(exe + "config/version.ini") << "[SoftVersion]\r\nMainVer=1.2.3\r\nBuildVer=0042\r\n";
    EXPECT_EQ(GetMainVersion(), "1.2.3");
    EXPECT_EQ(GetBuildVersion(), "0042");
    EXPECT_EQ(GetOSKind(), 4);
    EXPECT_TRUE(IsNewerThanXP());
    EXPECT_FALSE(Is64BitOS());
}

TEST(PathParts, PathSplitting) {
    // Edge cases: only the last dot splits off an extension ("a.b.jpg" has the title "a.b"), a
    // path ending in "/" has no file name, and for "/page.jpg" dropping the slash leaves an empty
    // folder.
    struct Case {
        const char* path;
        const char* folderKept;
        const char* folderDropped;
        const char* title;
        const char* name;
    } cases[] = {
        {"/scans/page01.jpg", "/scans/", "/scans", "page01", "page01.jpg"},
        {"page01.jpg", "", "", "page01", "page01.jpg"},
        {"/scans/book/", "/scans/book/", "/scans/book", "", ""},
        {"/scans/a.b.jpg", "/scans/", "/scans", "a.b", "a.b.jpg"},
        {"/scans/noext", "/scans/", "/scans", "noext", "noext"},
        {"/page.jpg", "/", "", "page", "page.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFolderOfPath(c.path, true), c.folderKept) << c.path;
        EXPECT_EQ(GetFolderOfPath(c.path, false), c.folderDropped) << c.path;
        EXPECT_EQ(GetFileTitleOfPath(c.path), c.title) << c.path;
        EXPECT_EQ(GetFileNameOfPath(c.path), c.name) << c.path;
    }
}
