// The service conventions: query encoding, version order, base addresses and the identity snapshot.
#include "OnlineTestSupport.h"

#include "core/PushPicture.h"
#include "core/SharedValues.h"
#include "online/ServiceConventions.h"

using namespace online_test;

TEST(ServiceConventions, QueryValuesAreEncodedByTheServiceRule) {
    // A space becomes a plus, so a literal plus has to become %2B or the service would read it
    // back as a space. The fourth case shows that an ampersand inside a value cannot start a new
    // parameter, and the fifth that text is escaped byte by byte, with capital hex digits.
    const std::pair<std::string, std::string> cases[] = {
        {"Quom Online Store", "Quom+Online+Store"},
        {"a+b@c.de", "a%2Bb%40c.de"},
        {"safe-_.~AZaz09", "safe-_.~AZaz09"},
        {"x&sn=1?#%", "x%26sn%3D1%3F%23%25"},
        {"\xe4\xb8\xad", "%E4%B8%AD"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(UrlEncode(in), out) << in;
}

TEST(ServiceConventions, VersionsCompareByNumericParts) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"3.10.0", "3.9.0", 1},
        {"3.2.1", "3.10.0", -1},
        {"3.2.9", "3.2.1", 1},
        {"3.2", "3.2.0", 0},
        {"4.9.260606", "4.9.260606", 0},
        {"10", "9", 1},
        {"1.01", "1.1", 0},
        {"3.2.1", "3.2.1.1", -1},
        {"SIMLINE-A1.3.1.0", "SIMLINE-A1.3.0.7", 1},
        {"FW1432.2.1.0", "FW1432.2.1.0", 0},
        {"2.0", "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result, so each unequal row covers both signs.
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
    EXPECT_TRUE(IsNewerVersion("3.10.0", "3.2.1"));
    EXPECT_FALSE(IsNewerVersion("3.2.1", "3.2.9"));
    EXPECT_FALSE(IsNewerVersion("", "1.0"));
}

TEST(ServiceConventions, TheHttpsBaseIsAlwaysChosenOnThisSystem) {
    WebServiceSettings web;
    web.serviceBase = "https://service.example.com/";
    web.xpServiceBase = "http://service.example.com/m/";
    EXPECT_EQ(GetOSName(), "Linux");
    EXPECT_EQ(ServiceBaseForOsName(web, GetOSName()), web.serviceBase);
    EXPECT_EQ(ServiceBaseForWindowsKind(web, 4), web.serviceBase);
    // What the rule would be where it applied.
    EXPECT_EQ(ServiceBaseForOsName(web, "Windows XP"), web.xpServiceBase);
    // The whole query is dropped, which keeps the serial number out of the log.
    EXPECT_EQ(UrlForLog("https://h/leafscan/v1/v_n.do?os=Linux&sn=SECRET"), "https://h/leafscan/v1/v_n.do");
    // The value is the inverse of the argument: 1 gives "0" and 0 gives "1".
    EXPECT_STREQ(DomesticValue(1), "0");
    EXPECT_STREQ(DomesticValue(0), "1");
    EXPECT_STREQ(ChannelValue(1), "US");
    const auto o = ServiceHttpOptions(web, std::chrono::seconds(3), std::chrono::seconds(10));
    EXPECT_TRUE(o.httpsOnly);
    EXPECT_EQ(o.connectTimeout, std::chrono::seconds(3));
}

class ServiceIdentityTest : public OnlineTest {};

TEST_F(ServiceIdentityTest, TheSnapshotTakesTheSettingsAndSharedValues) {
    SetMainVersion("5.1.2");
    g_bOverseas = 1;
    // Set without a closing slash on purpose: the snapshot is expected to add it, so that a path
    // can be appended directly. The settings have to be in place before the snapshot is taken.
    SetWebSetting("ServiceBase", "https://other.example.org");
    const ServiceIdentity id = CurrentServiceIdentity();
    EXPECT_EQ(id.serialCode, kSerial);
    EXPECT_EQ(id.overseas, 1);
    EXPECT_EQ(id.language, "eng");
    EXPECT_EQ(id.mainVersion, "5.1.2");
    EXPECT_EQ(id.buildVersion, "7");
    EXPECT_EQ(id.web.serviceBase, "https://other.example.org/");
    EXPECT_EQ(id.web.reportClientId, kClientId);
    EXPECT_FALSE(id.web.objectStoreVirtualHost);
    EXPECT_EQ(id.web.caBundle, emulator->CaFile().string());
    // The pushed notice's picture trusts the same authorities as every other client of the service.
    EXPECT_EQ(PushPictureOptions().caFile, emulator->CaFile());
}
