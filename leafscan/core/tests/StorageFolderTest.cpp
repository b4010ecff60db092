// The storage folder: what a folder says about taking pages, and the fall-back to the default folder
// under the documents when the stored one takes none.
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/AppFolders.h"
#include "core/Startup.h"
#include "core/StorageFolder.h"
#include "platform/sys/OrdinaryUser.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;

TEST(StorageFolder, WhatAFolderSaysAboutTakingPages) {
    leafscan::testing::ScopedTestHome env;
    fs::create_directories(env.root() / "ok");
    std::ofstream(env.root() / "afile") << "not a folder";
    const std::string root = env.root().string();
    struct Case {
        std::string folder;
        bool create;
        int error;
    };
    const Case cases[] = {
        {"", true, ENOENT},
        {"relative/pages", true, ENOENT}, // would land wherever the program was started
        {"/", true, EPERM},
        {"//", true, EPERM},
        {"/.", true, EPERM},
        {root + "/ok", false, 0},
        {root + "/ok/", false, 0},
        {root + "/missing", false, ENOENT},
        {root + "/made/deeper", true, 0},
        {root + "/afile", true, ENOTDIR},
        {root + "/afile/sub", true, ENOTDIR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StorageFolderError(c.folder, c.create), c.error) << "\"" << c.folder << "\"";
        if (c.error == 0) {
            EXPECT_TRUE(fs::is_directory(c.folder)) << c.folder;
        }
    }
    EXPECT_FALSE(fs::exists(env.root() / "missing")) << "nothing is made without create";
    EXPECT_FALSE(fs::exists("relative")) << "nothing is made in the working folder";
    EXPECT_EQ(StorageErrorText(EACCES), "Permission denied");
}

TEST(StorageFolder, AFolderAnOrdinaryUserCannotWriteTakesNoPages) {
    leafscan::testing::ScopedTestHome env;
    ASSERT_EQ(InitKnownFolders(), 0);
    // The tree is the test's; an ordinary user may walk it but not write into "locked".
    ASSERT_EQ(::chmod(env.root().c_str(), 0755), 0);
    const fs::path locked = env.root() / "locked";
    fs::create_directories(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    EXPECT_EQ(
        leafscan::testing::RunAsOrdinaryUser([&] { return StorageFolderError(locked.string(), false); }),
        EACCES);
    EXPECT_EQ(leafscan::testing::RunAsOrdinaryUser(
                  [&] { return StorageFolderError((locked / "run").string(), true); }),
              EACCES);
    EXPECT_FALSE(fs::exists(locked / "run"));
    // The same user's default folder is taken instead of the stored one.
    EXPECT_EQ(leafscan::testing::RunAsOrdinaryUser([&] {
                  return ChooseStorageFolder(locked.string()) ==
                                 (env.home() / "Documents/QuomDoc/sources").string()
                             ? 1
                             : 0;
              }),
              1);
    ::chmod(locked.c_str(), 0755);
}

TEST(StorageFolder, TheStoredFolderUnlessItTakesNoPagesElseTheDefault) {
    leafscan::testing::ScopedTestHome env;
    ASSERT_EQ(InitKnownFolders(), 0);
    const std::string fallback = (env.home() / "Documents/QuomDoc/sources").string();
    fs::create_directories(env.root() / "ok");
    std::ofstream(env.root() / "afile") << "not a folder";
    const std::string root = env.root().string();
    const std::pair<std::string, std::string> cases[] = {
        {"", fallback}, // a first run stores none
        {"   ", fallback},
        {"relative", fallback},
        {"/", fallback},
        {root + "/gone", fallback},
        {root + "/afile", fallback},
        {root + "/ok", root + "/ok"},
        {root + "/ok/", root + "/ok"},
        {"  " + root + "/ok \t", root + "/ok"},
        {root + "/ok/../ok", root + "/ok"},
    };
    for (const auto& [stored, chosen] : cases)
        EXPECT_EQ(ChooseStorageFolder(stored), chosen) << "\"" << stored << "\"";
    // The current page folder stands in for a stored one that takes no pages, while it takes them.
    EXPECT_EQ(ChooseStorageFolder(root + "/gone", root + "/ok/"), root + "/ok");
    EXPECT_EQ(ChooseStorageFolder("", root + "/ok"), root + "/ok");
    EXPECT_EQ(ChooseStorageFolder(root + "/gone", root + "/gone too"), fallback);
    EXPECT_EQ(ChooseStorageFolder(root + "/afile", root + "/afile"), fallback);
    EXPECT_EQ(ChooseStorageFolder(root + "/ok", root + "/elsewhere"), root + "/ok");
    EXPECT_TRUE(fs::is_directory(fallback)) << "made on demand";
    EXPECT_FALSE(fs::exists(env.root() / "gone")) << "a vanished stored folder is not made again";
    EXPECT_EQ(AppFolders::Instance().GetDefaultStorageFolder(), fallback);

    // A default that cannot be made is still named, so that a failed page says where it was to go.
    fs::remove_all(env.home() / "Documents/QuomDoc");
    std::ofstream(env.home() / "Documents/QuomDoc") << "in the way";
    EXPECT_EQ(ChooseStorageFolder(""), fallback);
    EXPECT_NE(StorageFolderError(fallback, true), 0);

    // Without a documents folder there is no default at all.
    AppFolders::Instance().SetKnownFolders("", env.dataHome().string());
    EXPECT_EQ(ChooseStorageFolder(""), "");
    EXPECT_EQ(ChooseStorageFolder(root + "/ok"), root + "/ok");
}
