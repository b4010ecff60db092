// The desktop store without any session bus, on a private bus with an unlocked keyring daemon, and on
// a private bus whose keyring cannot keep secrets.
#include "platform/secret/SecretStore.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace leafscan::secret;
namespace fs = std::filesystem;

namespace {

bool OnPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs the probe on a private session bus (ended with it) and answers what it printed.
std::string RunProbeOnPrivateBus(bool unlockKeyring, const std::string& mode = "") {
    // The keyring daemon reads its password from standard input and forks into the background.
    const std::string start =
        unlockKeyring
            ? "printf probe-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
            : "";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY timeout 90 dbus-run-session -- sh -c '" +
                                start + "exec \"$0\" \"$1\"' '" + std::string(SECRET_STORE_PROBE) + "' '" +
                                mode + "' 2>/dev/null";
    std::FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr)
        return {};
    std::string text;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), out) != nullptr)
        text += buffer.data();
    ::pclose(out);
    return text;
}

} // namespace

TEST(SecretStore, WithoutASessionBusNoServiceRuns) {
    leafscan::testing::ScopedTestHome home; // also keeps the test off the desktop's session bus
    const SecretName name{(home.root() / "config.ini").string(), "UserInfo/Token"};
    for (const char* address : {"disabled:", "unix:path=/nonexistent/bus", ""}) {
        home.set("DBUS_SESSION_BUS_ADDRESS", address);
        home.set("DISPLAY", ""); // no X11 bus to start either
        auto store = MakeDesktopSecretStore(std::chrono::seconds(5));
        EXPECT_EQ(store->Lookup(name).outcome, Outcome::NoService) << address;
        EXPECT_EQ(store->Store(name, "label", "value"), Outcome::NoService) << address;
        EXPECT_EQ(store->Clear(name), Outcome::NoService) << address;
    }
}

TEST(SecretStore, KeepsReplacesAndClearsInAnUnlockedKeyring) {
    if (!OnPath("dbus-run-session") || !OnPath("gnome-keyring-daemon"))
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed (scripts/install-deps.sh)";
    leafscan::testing::ScopedTestHome home; // the keyring's files and socket live in it
    EXPECT_EQ(RunProbeOnPrivateBus(true), "lookup: not found\n"
                                          "store: done\n"
                                          "lookup: done FTK-1\n"
                                          "store: done\n"
                                          "lookup: done FTK-2\n"
                                          "other: not found\n"
                                          "clear: done\n"
                                          "lookup: not found\n"
                                          "clear: done\n");
    EXPECT_TRUE(fs::exists(home.dataHome() / "keyrings"));
}

TEST(SecretStore, AServiceThatCannotKeepTheSecretRefusesInsteadOfBeingAbsent) {
    if (!OnPath("dbus-run-session") || !OnPath("gnome-keyring-daemon"))
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed (scripts/install-deps.sh)";
    leafscan::testing::ScopedTestHome home;
    // Started by the bus with no keyring and no way to ask for a password: it runs, but keeps nothing.
    EXPECT_EQ(RunProbeOnPrivateBus(false, "store"), "store: refused\n");
}
