// The program refuses to start without whole UI adaptation rules: a copy of the staged program tree
// with the rules file missing, a folder or damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ipc/Process.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kStage = fs::path(LEAFSCAN_STAGE_DIR);

std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The staged program, its libraries and data, copied so the rules file can be changed.
fs::path MakeProgramTree(const fs::path& root) {
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share/leafscan");
    fs::copy_file(kStage / "bin/leafscan", root / "bin/leafscan");
    for (const char* dir : {"lib", "libexec"})
        if (fs::exists(kStage / dir))
            fs::create_directory_symlink(kStage / dir, root / dir);
    fs::copy(kStage / "share/leafscan", root / "share/leafscan", fs::copy_options::recursive);
    return root / "bin/leafscan";
}

std::string RunAndReadLog(const fs::path& program, const fs::path& dataHome) {
    leafscan::ipc::SpawnOptions options;
    options.silent = true;
    // A start that reaches the main window leaves again once it has shown it.
    options.environment = {"LEAFSCAN_SMOKE_SNAPSHOT=" + (dataHome.parent_path() / "smoke.png").string()};
    auto r = leafscan::ipc::spawnProcess(program, {}, options);
    EXPECT_TRUE(r.ok());
    if (!r.ok())
        return {};
    EXPECT_EQ(leafscan::ipc::waitForExit(r.pid, 60s), 0);
    std::string log;
    const fs::path logs = dataHome / "QuomInfo/TQ_log";
    if (fs::exists(logs))
        for (const auto& entry : fs::directory_iterator(logs))
            log += Slurp(entry.path());
    return log;
}

} // namespace

TEST(StartupAdaptation, MissingOrDamagedRulesEndTheStartWithTheirError) {
    const std::string unavailable = "]UIAdaptation.dat is unavailable, startup aborted.";
    const std::string failed = "]Failed to load encrypted UI adaptation, startup aborted.";
    struct Case {
        const char* what;
        void (*change)(const fs::path& dat);
        const std::string* error;
    };
    const Case cases[] = {
        {"whole", [](const fs::path&) {}, nullptr},
        {"missing", [](const fs::path& dat) { fs::remove(dat); }, &unavailable},
        {"a folder",
         [](const fs::path& dat) {
             fs::remove(dat);
             fs::create_directory(dat);
         },
         &unavailable},
        {"one byte changed",
         [](const fs::path& dat) {
             std::string bytes = Slurp(dat);
             bytes[bytes.size() / 2] ^= 0x20;
             std::ofstream(dat, std::ios::binary | std::ios::trunc) << bytes;
         },
         &failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        leafscan::testing::ScopedTestHome env;
        const fs::path program = MakeProgramTree(env.root() / "tree");
        const fs::path dat = env.root() / "tree/share/leafscan/skin/UIAdaptation.dat";
        ASSERT_TRUE(fs::is_regular_file(dat));
        c.change(dat);
        const std::string log = RunAndReadLog(program, env.dataHome());
        ASSERT_NE(log.find("AppStart"), std::string::npos) << log;
        if (c.error == nullptr) {
            EXPECT_EQ(log.find("startup aborted"), std::string::npos) << log;
            // The start went on to the main window and the confirmed exit.
            EXPECT_NE(log.find("]Window initialised"), std::string::npos) << log;
            EXPECT_NE(log.find("]Exit confirmed"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("-ERROR:[WinMain--"), std::string::npos) << log;
            EXPECT_NE(log.find(*c.error), std::string::npos) << log;
            // The start ended there: nothing after it ran.
            EXPECT_EQ(log.find("]Window initialised"), std::string::npos) << log;
            EXPECT_EQ(log.find("]Leafscan ends"), std::string::npos) << log;
        }
    }
}
