// Support page address, service headers, form escaping, network state codes and byte helpers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QNetworkInformation>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/ConctrlIni.h"
#include "core/SharedValues.h"
#include "core/SystemHelpers.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;

// Checks the small helpers of SystemHelpers one by one, with exact expected strings, bytes and
// codes. Two tests go through shared state: the support page address is built from g_ConfigIni and
// g_strDeviceCode, and the network checks leave their verdict in g_bNetworkConnected. The two
// tests that call GetInternetConnectivity differ in whether a QCoreApplication exists, so the one
// without it runs in a child process.
TEST(SystemHelpers, FormEscapingEscapesEveryReservedCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"a%2B", "a%252B"},
        {"x=1&y=2?", "x%3D1%26y%3D2%3F"},
        {"two words+#", "two%20words%2B%23"},
        {"line\r\nbreak", "line%0D%0Abreak"},
        {"\xe4\xb8\xad", "%E4%B8%AD"},
        {"safe-._~AZaz09", "safe-._~AZaz09"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        // The encoder rewrites its argument in place and returns a status, so each case works on a
        // copy.
        std::string text = in;
        EXPECT_EQ(UrlEncodeFormValue(text), 0);
        EXPECT_EQ(text, out) << in;
    }
}

TEST(SystemHelpers, ServiceHeadersInOrder) {
    std::vector<std::string> headers;
    ASSERT_EQ(BuildServiceRequestHeaders(headers, 12, false, "DEV-123"), 0);
    const std::vector<std::string> expected = {
        "Content-Length: 12",
        "Content-Type: application/x-www-form-urlencoded",
        "udid: DEV-123",
        "App-Key: org.vexa.glint",
        "T-ID: ",
        "U-ID: ",
        "Channel: CN",
        "Api-Build: 1",
        "App-Bundle: org.vexa.PLM",
    };
    EXPECT_EQ(headers, expected);
    // The same vector is passed again: had the builder appended, headers[2] would still read
    // "udid: DEV-123". An empty device code keeps its line, so the later positions don't shift.
    ASSERT_EQ(BuildServiceRequestHeaders(headers, 0, true, ""), 0);
    EXPECT_EQ(headers[2], "udid: ");
    EXPECT_EQ(headers[6], "Channel: US");

    auto list = MakeCurlHeaderList(headers);
    int count = 0;
    // The list keeps ownership; the raw pointer only walks its nodes.
    for (curl_slist* item = list.get(); item; item = item->next)
        ++count;
    EXPECT_EQ(count, 9);
}

TEST(SystemHelpers, ServiceHeadersRefuseInjectedLines) {
    for (const char* udid : {"ID\r\nX-Admin: 1", "ID\nX", "ID\rX", "ID\x01", "ID\x7f"}) {
        // The leftover entry shows that a refusal also empties the output, so a caller can't send
        // stale headers.
        std::vector<std::string> headers{"left over"};
        EXPECT_EQ(BuildServiceRequestHeaders(headers, 3, false, udid), -1) << udid;
        EXPECT_TRUE(headers.empty());
    }
}

TEST(SystemHelpers, SupportPageAddress) {
    leafscan::testing::ScopedTestHome env;
    const std::string exe = (env.root() / "share/leafscan/").string();
    const std::string data = (env.dataHome() / "QuomInfo/").string();
    fs::create_directories(exe + "config");
    fs::create_directories(data);
    // The empty ini has no SupportPage entry, so the first four addresses start from
    // kDefaultSupportPage.
    std::ofstream(exe + "config/config.ini") << "";
    ASSERT_EQ(g_ConfigIni.CopyConfigIni(exe, data, "config.ini"), 0);
    // The device code is a global that other tests in this process can see, hence the restore at
    // the end.
    const std::string saved = g_strDeviceCode;
    g_strDeviceCode = "AB12CD";
    EXPECT_EQ(BuildSupportPageUrl(1), std::string(kDefaultSupportPage) + "?sn=AB12CD&type=software");
    EXPECT_EQ(BuildSupportPageUrl(2), std::string(kDefaultSupportPage) + "?sn=AB12CD&type=video");
    EXPECT_EQ(BuildSupportPageUrl(3), std::string(kDefaultSupportPage) + "?sn=AB12CD&type=manual");
    // A number without a page type leaves the value empty but keeps the "type=" key.
    EXPECT_EQ(BuildSupportPageUrl(7), std::string(kDefaultSupportPage) + "?sn=AB12CD&type=");
    // A code with query syntax in it stays one value.
    g_strDeviceCode = "A&type=x #";
    g_ConfigIni.WriteString("WebService", "SupportPage", "https://help.example.net/support");
    EXPECT_EQ(BuildSupportPageUrl(0), "https://help.example.net/support?sn=A%26type%3Dx%20%23&type=");
    g_strDeviceCode = saved;
}

TEST(SystemHelpers, ReachabilityCodes) {
    using R = QNetworkInformation::Reachability;
    const std::pair<R, int> cases[] = {
        {R::Online, 0}, {R::Disconnected, 1}, {R::Local, 2}, {R::Site, 2}, {R::Unknown, 3},
    };
    for (const auto& [reachability, code] : cases)
        EXPECT_EQ(ConnectivityFromReachability(static_cast<int>(reachability)), code);
    // 99 is no Reachability value and falls to the unknown code, 3.
    EXPECT_EQ(ConnectivityFromReachability(99), 3);
}

// In a process of its own: a test that ran before it in this one may have made the application.
TEST(SystemHelpersDeathTest, NetworkStateWithoutAnApplicationIsUnknownAndCountsAsReachable) {
    // The threadsafe style starts the test binary afresh for the child, running just this test up
    // to the death statement. What the child does to g_bNetworkConnected never reaches the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto fail = [](const char* what) {
                std::fprintf(stderr, "%s\n", what);
                // _Exit ends the child at once, without static destructors or exit handlers;
                // status 1 then fails the expectation of 0.
                std::_Exit(1);
            };
            if (QCoreApplication::instance() != nullptr)
                fail("an application exists");
            g_bNetworkConnected = 0;
            if (GetInternetConnectivity() != 3)
                fail("the state is not unknown");
            if (!CheckNetworkConnectionStatus() || g_bNetworkConnected.load() != 1)
                fail("an unknown state does not count as reachable");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SystemHelpers, NetworkStateWithAnApplicationIsAValidCode) {
    // QCoreApplication keeps a reference to argc and uses argv, so both are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const int code = GetInternetConnectivity();
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 3);
    // Only "not available" is offline.
    EXPECT_EQ(CheckNetworkConnectionStatus(), code != 1);
    EXPECT_EQ(g_bNetworkConnected.load(), code != 1 ? 1 : 0);
    PumpOneMessage();
}

TEST(SystemHelpers, NumbersAndBytes) {
    char buffer[16];
    EXPECT_EQ(FormatInt(-42, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "-42");
    char small[3];
    // Three bytes hold two digits and the terminator. The result counts the characters stored, 2,
    // not the 5 the whole number needs.
    EXPECT_EQ(FormatInt(12345, small, sizeof small), 2);
    EXPECT_STREQ(small, "12");
    EXPECT_EQ(FormatInt(1, nullptr, 0), -1);
    // -1 wraps modulo 2^32 to 4294967295.
    EXPECT_EQ(UIntToString(-1), "4294967295");
    EXPECT_EQ(UIntToString(4608), "4608");
    uint8_t low = 0, high = 0, one = 0;
    // Only the low 16 bits count: 0x12345 gives 0x45 and 0x23, and the leading 1 is dropped.
    SplitWord(0x12345, low, high);
    EXPECT_EQ(low, 0x45);
    EXPECT_EQ(high, 0x23);
    StoreByte(0x1FF, one);
    EXPECT_EQ(one, 0xFF);

    struct Control {
        bool visible = false;
        void SetVisible(bool v) { visible = v; }
    } control;
    // Any nonzero number means visible, not just 1.
    SetControlVisible(&control, 5);
    EXPECT_TRUE(control.visible);
    SetControlVisible(&control, 0);
    EXPECT_FALSE(control.visible);
    // nullptr gives no type to deduce, so it is spelled out; the call must simply return.
    SetControlVisible<Control>(nullptr, 1);
}
