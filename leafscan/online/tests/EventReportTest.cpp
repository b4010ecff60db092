// The event report of an opened notice and the purchase-channel survey against the emulator.
#include "OnlineTestSupport.h"

#include "UiTestHarness.h"
#include "common/CustomMessages.h"
#include "core/ConctrlIni.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "online/EventReport.h"
#include "online/OnlineFlowsOptions.h"

using namespace online_test;
using leafscan::emulator::ParseScenario;

namespace {

// Tests the notice report and the purchase survey, from their small helpers up to the full flows,
// against the emulator. The fixture tests set the global settings first and then take a copy with
// CurrentServiceIdentity or CurrentSurveyRequest, so a setting changed later needs a new copy.
// Results are read from the requests the emulator recorded, the log, the globals and the settings
// file.
TEST(EventScannerIdentifierTest, IsTheHexOfTheDigestsFirstHalf) {
    EXPECT_EQ(EventScannerIdentifier("abc"), "39303031353039383363643234666230");
    // An empty code still gives 32 characters, so the length does not depend on the input.
    EXPECT_EQ(EventScannerIdentifier("").size(), 32u);
}

// Only 1 to 4 have names. Values on both sides of the table are tried, up to 255, the largest an
// unsigned char holds.
TEST(PurchaseChannelTest, NamesOfTheTable) {
    const std::pair<int, const char*> cases[] = {
        {0, ""},       {1, "Amazon"}, {2, "Indiegogo"}, {3, "Quom Online Store"},
        {4, "Others"}, {5, ""},       {-1, ""},         {255, ""}};
    for (const auto& [channel, name] : cases)
        EXPECT_STREQ(PurchaseChannelName(channel), name) << channel;
}

class EventReportTest : public OnlineTest {};

TEST_F(EventReportTest, TheReportSendsTheIdentifierLanguageAndEvent) {
    g_szDeviceId = "abc";
    // The result is 0 both for a sent report and for one that is held back, so the requests must
    // be counted as well.
    ASSERT_EQ(CheckMessage(CurrentServiceIdentity(), 17), 0);
    auto sent = RequestsTo("/quom_event/v1/eventClick.do");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_STREQ((*sent[0])["target"].GetString(),
                 "/quom_event/v1/eventClick.do?&sn=39303031353039383363643234666230&lang=eng&eventId=17");
    EXPECT_TRUE((*sent[0])["tls"].GetBool());
    EXPECT_NE(LogText().find("PostUrl:Success"), std::string::npos);
    // No report for the "custom" language, nor without leave; a refused one is only logged.
    g_strLanguage = "custom";
    EXPECT_EQ(CheckMessage(CurrentServiceIdentity(), 18), 0);
    g_strLanguage = "eng";
    g_StartupSettings.AllowNetwork = 0;
    EXPECT_EQ(CheckMessage(CurrentServiceIdentity(), 19), 0);
    // Still one request: events 18 and 19 returned 0 without reaching the emulator.
    EXPECT_EQ(RequestsTo("/quom_event/v1/eventClick.do").size(), 1u);
    g_StartupSettings.AllowNetwork = 1;
    // The name "a" only serves to pick the parsed route out again; SetRoute gives the real path.
    emulator->SetRoute("/quom_event/v1/eventClick.do",
                       ParseScenario(R"({"routes":{"a":{"status":500}}})").routes["a"]);
    EXPECT_EQ(CheckMessage(CurrentServiceIdentity(), 20), 0);
    // Nothing is expected to listen on port 1, so the transfer itself fails; this gives 1, while
    // status 500 above gave 0.
    SetWebSetting("ServiceBase", "https://127.0.0.1:1/");
    EXPECT_EQ(CheckMessage(CurrentServiceIdentity(), 21), 1);
}

TEST_F(EventReportTest, TheSurveyQueryCarriesTheChannelAndTheEncodedAddress) {
    struct Case {
        int channel;
        const char* online;
        const char* name;
    };
    // online is "1" only for a channel with a name: 3 gives "1" and the name with "+" for its
    // spaces, 0 and 5 give "0" and an empty name. The "+" of the e-mail address must become %2B,
    // or it would be read as a space.
    const Case cases[] = {{0, "0", ""}, {3, "1", "Quom+Online+Store"}, {5, "0", ""}};
    for (const Case& c : cases) {
        g_StartupSettings.PurchaseChannel = static_cast<unsigned char>(c.channel);
        g_StartupSettings.TrainningEMail = "a+b@c.de";
        SurveyRequest r = CurrentSurveyRequest(4);
        EXPECT_EQ(SurveyUrl(r), emulator->BaseUrl() + "leafscan/v1/save_type.do?os=Linux&version=" +
                                    r.identity.mainVersion + "&sn=" + kSerial + "&online=" + c.online +
                                    "&email=a%2Bb%40c.de&part=4&channel=" + c.name)
            << c.channel;
    }
}

TEST_F(EventReportTest, TheSurveyRecordsWhatTheServiceSaid) {
    g_StartupSettings.PurchaseChannel = 1;
    g_StartupSettings.TrainningEMail = "ann@example.com";
    struct Case {
        std::string route;
        int before;
        bool accepted;
        int recorded; // in memory and the settings file
        bool written;
    };
    // A refusal (code 1001) and status 500 both turn a recorded 1 into 0. A body that is not JSON
    // is not accepted either, but leaves 1 recorded. In the first three rows the value before
    // differs from the one expected, so a missing update would show.
    const Case cases[] = {
        {"{}", 0, true, 1, true},
        {R"({"members":{"code":1001}})", 1, false, 0, true},
        {R"({"status":500})", 1, false, 0, true},
        {R"({"body":"not json"})", 1, false, 1, true},
    };
    for (const Case& c : cases) {
        // Every row starts from a fresh scenario, so no route of the row before stays in force.
        auto s = BaseScenario();
        s.routes = ParseScenario(R"({"routes":{"/leafscan/v1/save_type.do":)" + c.route + "}}").routes;
        emulator->SetScenario(s);
        g_StartupSettings.UpdateTrainning = c.before;
        // With the key deleted, reading it with default -1 tells whether this row wrote the file,
        // even where the value stays 1.
        g_ConfigIni.DeleteKey("SettingInfo", "UpdateTrainning");
        const SurveyOutcome outcome = SendSurveyAnswer(CurrentSurveyRequest(2));
        EXPECT_EQ(CompleteSurveyAnswer(outcome), c.accepted) << c.route;
        EXPECT_EQ(g_StartupSettings.UpdateTrainning, c.recorded) << c.route;
        EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "UpdateTrainning", -1), c.written ? c.recorded : -1)
            << c.route;
    }
    // No answer at all: nothing recorded, the file untouched.
    SetWebSetting("ServiceBase", "https://127.0.0.1:1/");
    g_ConfigIni.DeleteKey("SettingInfo", "UpdateTrainning");
    EXPECT_FALSE(CompleteSurveyAnswer(SendSurveyAnswer(CurrentSurveyRequest(2))));
    // The 1 is what the last row left in memory, so no answer changes neither memory nor file.
    EXPECT_EQ(g_StartupSettings.UpdateTrainning, 1);
    EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "UpdateTrainning", -1), -1);
    // The e-mail address and serial code travel in the query, which the log never shows.
    EXPECT_EQ(LogText().find("ann@example.com"), std::string::npos);
    // The address is looked for in its escaped form too, as it would stand in a logged query.
    EXPECT_EQ(LogText().find("ann%40example.com"), std::string::npos);
}

// A window that receives the survey's answer as the help and e-mail windows do.
class SurveyWindow final : public ui::CWindowWnd {
public:
    SurveyWindow() { Create(nullptr, "survey", 0, 0, 0, 0, 10, 10); }
    ~SurveyWindow() override { DestroyQuietly(); }
    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
        if (msg == WM_SURVEY_ANSWER_DONE) {
            // The answer is completed on the window's thread, as the payload is taken. Without a
            // payload result stays -1 and the waiting test times out.
            if (auto outcome = TakePayload<SurveyOutcome>())
                result = CompleteSurveyAnswer(*outcome) ? 1 : 0;
            wParam = static_cast<int>(w);
            return 0;
        }
        return CWindowWnd::HandleMessage(msg, w, l);
    }
    // -1 means that nothing has arrived yet; the test waits for 0 or 1.
    int result = -1;
    int wParam = -1;
};

TEST_F(EventReportTest, TheSurveyAnswersByAPostedMessageAndThroughTheFlows) {
    g_StartupSettings.PurchaseChannel = 2;
    g_StartupSettings.UpdateTrainning = 0;
    SurveyWindow window;
    StartUpdateTrainningEMail(3, window.GetHWND());
    // RunUntil must keep handling messages here, since the answer reaches the window only as a
    // posted message.
    ASSERT_TRUE(ui::testing::RunUntil([&] { return window.result >= 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(window.result, 1);
    EXPECT_EQ(window.wParam, 1);
    EXPECT_EQ(g_StartupSettings.UpdateTrainning, 1);
    auto sent = RequestsTo("/leafscan/v1/save_type.do");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_STREQ((*sent[0])["query"]["part"].GetString(), "3");
    EXPECT_STREQ((*sent[0])["query"]["channel"].GetString(), "Indiegogo");
    EXPECT_STREQ((*sent[0])["method"].GetString(), "POST");
    // The survey is a POST with all its values in the query, so the body is empty.
    EXPECT_EQ((*sent[0])["bodyLength"].GetUint64(), 0u);

    TestUpdatePages page;
    auto flows = CreateOnlineFlows(page, DefaultOnlineFlowsOptions());
    int accepted = -1;
    // The callback writes to a local variable by reference, so the test has to wait for it before
    // leaving.
    flows->SendSurveyAnswer(2, [&](bool ok) { accepted = ok ? 1 : 0; });
    ASSERT_TRUE(ui::testing::RunUntil([&] { return accepted >= 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(accepted, 1);
    // Notice clicks report on a worker of their own.
    flows->ReportNoticeClick(42);
    // A notice click has no callback here, so the emulator's record shows when the report has
    // arrived.
    ASSERT_TRUE(ui::testing::RunUntil([&] { return RequestsTo("/quom_event/v1/eventClick.do").size() == 1; },
                                      std::chrono::seconds(10)));
    // The flows are detached while the page they were created with still exists.
    flows->Detach();
}

} // namespace
