// The program itself under a private home: the start-up lines, the seeded settings, old dumps, and
// the second copy that hands over to the first.
#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "core/Startup.h"
#include "platform/ipc/Process.h"
#include "platform/ipc/SingleInstance.h"
#include "platform/sys/HostileFiles.h"
#include "platform/sys/IniFile.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/ScopedTestHome.h"
#include "platform/sys/SystemInfo.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kProgram = fs::path(LEAFSCAN_STAGE_DIR) / "bin/leafscan";
const fs::path kProgramFolder = fs::path(LEAFSCAN_STAGE_DIR) / "share/leafscan";

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The program runs to its main window, writes the smoke snapshot and leaves through the confirmed exit.
std::optional<int> runProgram(const fs::path& snapshot) {
    leafscan::ipc::SpawnOptions options;
    options.silent = true;
    options.environment = {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=de_DE.UTF-8", "LC_TIME=fr_FR.UTF-8",
                           "LEAFSCAN_SMOKE_SNAPSHOT=" + snapshot.string()};
    auto r = leafscan::ipc::spawnProcess(kProgram, {}, options);
    if (!r.ok())
        return std::nullopt;
    return leafscan::ipc::waitForExit(r.pid, 60s);
}

void setAge(const fs::path& file, std::chrono::hours age) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

} // namespace

TEST(Startup, WritesTheStartLinesAndSeedsTheSettings) {
    leafscan::testing::ScopedTestHome env;
    ASSERT_TRUE(fs::exists(kProgram));
    const fs::path data = env.dataHome() / "QuomInfo";
    fs::create_directories(data);
    std::ofstream(data / "old.dmp") << "old";
    std::ofstream(data / "young.dmp") << "young";
    std::ofstream(data / "notes.txt") << "kept";
    setAge(data / "old.dmp", std::chrono::hours(24 * 8));
    setAge(data / "young.dmp", std::chrono::hours(24));

    const fs::path snapshot = env.root() / "smoke.png";
    ASSERT_EQ(runProgram(snapshot), 0);
    EXPECT_TRUE(fs::exists(snapshot));

    // One log file of today in TQ_log, beside those of the page-processing library and its servers
    // ("<day>_Pagecraft.log", "<day>_Pixmill.log").
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(data / "TQ_log"))
        if (entry.path().filename().string().find('_') == std::string::npos)
            logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    std::string log = slurp(logs[0]);
    auto mainVer = leafscan::sys::iniRead(kProgramFolder / "config/version.ini", "SoftVersion", "MainVer");
    auto buildVer = leafscan::sys::iniRead(kProgramFolder / "config/version.ini", "SoftVersion", "BuildVer");
    ASSERT_TRUE(mainVer && buildVer);
    EXPECT_NE(log.find("-INFO:[WinMain--"), std::string::npos);
    EXPECT_NE(log.find("]********** AppStart: MainVer(FRE11) = " + *mainVer + ", BuildNo = " + *buildVer +
                       " **********\n"),
              std::string::npos)
        << log;
    std::string system = leafscan::sys::formatSystemDescription(leafscan::sys::describeSystem());
    EXPECT_NE(log.find("]Operating System: " + system + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]Language: German (Regional Setting: French)\n"), std::string::npos) << log;
    EXPECT_LT(log.find("AppStart"), log.find("Operating System"));
    EXPECT_LT(log.find("Operating System"), log.find("Language:"));
    // The main window opened after the splash, the snapshot was taken, the exit released the back end.
    EXPECT_NE(log.find("]Window initialised\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]Snapshot written: " + snapshot.string() + "\n"), std::string::npos) << log;
    EXPECT_LT(log.find("]Window initialised"), log.find("]Snapshot written"));
    EXPECT_NE(log.find("]Exit confirmed: the processing back end is released\n"), std::string::npos) << log;

    // The settings file came from the template; the OCR engine's log switch is reset.
    ASSERT_TRUE(fs::exists(data / "config.ini"));
    EXPECT_EQ(leafscan::sys::iniRead(data / "config.ini", "ScanRenameRule", "Prefix"), "image");
    EXPECT_EQ(leafscan::sys::iniRead(data / "config.ini", "Extend", "FRE_OCR_LOG"), "0");

    // Only the dump past the keeping time went.
    EXPECT_FALSE(fs::exists(data / "old.dmp"));
    EXPECT_TRUE(fs::exists(data / "young.dmp"));
    EXPECT_TRUE(fs::exists(data / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(env.dataHome() / "QuomTemp"));

    // A second start keeps the user's settings and resets the switch again.
    ASSERT_TRUE(leafscan::sys::iniWrite(data / "config.ini", "ScanRenameRule", "Prefix", "book"));
    ASSERT_TRUE(leafscan::sys::iniWrite(data / "config.ini", "Extend", "FRE_OCR_LOG", "1"));
    ASSERT_EQ(runProgram(snapshot), 0);
    EXPECT_EQ(leafscan::sys::iniRead(data / "config.ini", "ScanRenameRule", "Prefix"), "book");
    EXPECT_EQ(leafscan::sys::iniRead(data / "config.ini", "Extend", "FRE_OCR_LOG"), "0");
    EXPECT_TRUE(fs::exists(data / "young.dmp"));
}

TEST(Startup, SecondCopyRaisesTheFirstAndWritesNothing) {
    leafscan::testing::ScopedTestHome env;
    std::atomic<int> raised{0};
    auto first = leafscan::ipc::SingleInstance::start("Leafscan", [&] { ++raised; });
    ASSERT_EQ(first->role(), leafscan::ipc::SingleInstance::Role::Primary);
    ASSERT_EQ(runProgram(env.root() / "smoke.png"), 0);
    EXPECT_EQ(raised.load(), 1);
    EXPECT_FALSE(fs::exists(env.dataHome() / "QuomInfo")) << "the second copy creates and logs nothing";
}

TEST(Startup, ShippedTemplateAgreesWithTheStartupDefaults) {
    // A key the template carries must hold the value the readers fall back to, or a fresh install and a
    // user whose file lacks the key would behave differently.
    const fs::path tmpl = fs::path(LEAFSCAN_SOURCE_DIR) / "config/config.ini";
    ASSERT_TRUE(fs::exists(tmpl));
    const StartupSettings defaults;
    struct Case {
        const char* section;
        const char* key;
        int value;
    } cases[] = {
        {"SettingInfo", "AllowNetwork", defaults.AllowNetwork},
        {"SettingInfo", "SaveOriginalImg", defaults.SaveOriginalImg},
        {"ScanParam", "PageStraighten", defaults.PageStraighten},
        {"ScanParam", "SingleAutoFill", defaults.SingleAutoFill},
        {"ScanParam", "MulAutoFill", defaults.MulAutoFill},
        {"ScanParam", "AutoRotate", defaults.AutoRotate},
        {"SettingInfo", "PurchaseChannel", defaults.PurchaseChannel},
        {"SettingInfo", "UpdateTrainning", defaults.UpdateTrainning},
        {"SettingInfo", "ShowProCutDetail", defaults.ShowProCutDetail},
        {"SettingInfo", "ShowEdgeClippingDetail", defaults.ShowEdgeClippingDetail},
        {"SettingInfo", "PreviewClipType", defaults.PreviewClipType},
        {"EquipmentModel", "CurrentModel", 0},
        {"Extend", "FRE_OCR_LOG", 0},
    };
    for (const Case& c : cases) {
        auto value = leafscan::sys::iniRead(tmpl, c.section, c.key);
        ASSERT_TRUE(value) << c.section << "/" << c.key;
        EXPECT_EQ(leafscan::sys::profileInt(*value, -999), c.value) << c.section << "/" << c.key;
    }
    // The login token never ships in the template.
    EXPECT_FALSE(leafscan::sys::iniRead(tmpl, "UserInfo", "Token"));
    // The staged copy is the shipped one.
    EXPECT_EQ(slurp(tmpl), slurp(kProgramFolder / "config/config.ini"));
}

// A settings file that is a FIFO, a link to /dev/zero, a folder or far too large: the program starts
// instead of hanging in the read or reading until the memory is gone.
TEST(Startup, ASpecialSettingsFileDoesNotStopTheStart) {
    for (const leafscan::testing::SpecialKind kind : leafscan::testing::SpecialTable()) {
        SCOPED_TRACE(leafscan::testing::SpecialName(kind));
        leafscan::testing::ScopedTestHome env;
        const fs::path data = env.dataHome() / "QuomInfo";
        fs::create_directories(data);
        ASSERT_FALSE(leafscan::testing::MakeSpecialFile(kind == leafscan::testing::SpecialKind::Device
                                                            ? leafscan::testing::SpecialKind::DeviceLink
                                                            : kind,
                                                        data / "config.ini",
                                                        leafscan::sys::kMaxTextFileBytes + 1)
                         .empty());
        const fs::path snapshot = env.root() / "smoke.png";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runProgram(snapshot), 0);
        EXPECT_TRUE(fs::exists(snapshot));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 45s);
        // The unusable file is kept aside (a link stays a link), the template seeded a new one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / "config.ini")));
        EXPECT_TRUE(fs::exists(fs::symlink_status(data / "config.ini.unusable")));
        EXPECT_EQ(leafscan::sys::iniRead(data / "config.ini", "ScanRenameRule", "Prefix"), "image");
    }
}
