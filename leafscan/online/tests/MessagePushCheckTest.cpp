// The pushed-notice check: what is new by the seen lists, the three-minute rule, the badge, and the
// answer posted to the main window.
#include "OnlineTestSupport.h"

#include "UiTestHarness.h"
#include "common/CustomMessages.h"
#include "core/ConctrlIni.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "online/MessagePushCheck.h"
#include "online/UiRelay.h"

#include <ctime>

using namespace online_test;
using leafscan::emulator::ParseScenario;

namespace {

// The code decides which of the other fields the judge looks at: 1 the software version, 2 the
// firmware version, 100 the news number. The defaults let a test name just the field its code
// needs.
MessagePushNotice Notice(int code, const std::string& sv = "", const std::string& fv = "", int news = 0) {
    MessagePushNotice n;
    n.msgCode = code;
    n.softwareVersion = sv;
    n.firmwareVersion = fv;
    n.newsId = news;
    return n;
}

// The lists stand in the order software, firmware, news, with entries parted by "&", with or
// without one in front. Whole entries are compared: "&170" holds the entry 170, so news 17 is
// still new. Code 1 alone raises the update flag and code 2 alone the firmware flag; an unknown
// code such as 7 is not shown even with empty lists.
TEST(MessagePushJudgeTest, ANoticeIsNewUnlessItsListHoldsIt) {
    struct Case {
        MessagePushNotice notice;
        SeenNotices seen;
        bool show, update, firmware;
    };
    const Case cases[] = {
        {Notice(1, "3.1.4"), {"", "", ""}, true, true, false},
        {Notice(1, "3.1.4"), {"&3.1.4&3.1.4", "", ""}, false, false, false},
        {Notice(1, "3.1.4"), {"3.1", "", ""}, true, true, false}, // a prefix is not the entry
        {Notice(2, "", "FW2"), {"", "&FW1", ""}, true, false, true},
        {Notice(2, "", "FW2"), {"", "FW1&FW2", ""}, false, false, false},
        {Notice(100, "", "", 17), {"", "", ""}, true, false, false},
        {Notice(100, "", "", 17), {"", "", "&17"}, false, false, false},
        {Notice(100, "", "", 17), {"", "", "&170"}, true, false, false},
        {Notice(7), {"", "", ""}, false, false, false},
    };
    for (const Case& c : cases) {
        const MessagePushAnswer a = JudgeNotice(c.notice, c.seen);
        EXPECT_EQ(a.show, c.show) << c.notice.msgCode;
        EXPECT_EQ(a.setUpdateNotice, c.update) << c.notice.msgCode;
        // A new firmware notice sets the firmware flag to 1, as the badge expects.
        EXPECT_EQ(a.setFirmwareNotice, c.firmware) << c.notice.msgCode;
    }
}

TEST(MessagePushJudgeTest, ThreeMinutesCountInWholeLocalMinutesAcrossMidnight) {
    // The fields of tm count years from 1900 and months from 0, so 126 and 2 give March 2026.
    // mktime reads them as local time, and -1 leaves it to find out whether summer time applies.
    auto at = [](int day, int h, int m, int s) {
        std::tm tm{};
        tm.tm_year = 126;
        tm.tm_mon = 2;
        tm.tm_mday = day;
        tm.tm_hour = h;
        tm.tm_min = m;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    };
    // Seconds are dropped before subtracting. From 12:00:00 to 12:02:59 is 179 seconds but two
    // minutes, so in time; from 12:00:59 to 12:03:00 is only 121 seconds but three minutes, so
    // late.
    EXPECT_TRUE(IsNoticeInTime(at(4, 12, 0, 0), at(4, 12, 2, 59)));
    EXPECT_FALSE(IsNoticeInTime(at(4, 12, 0, 59), at(4, 12, 3, 0)));
    // Minutes of the day fall from 1439 to 1 here, yet the span must come out as two minutes; the
    // next pair crosses midnight with three.
    EXPECT_TRUE(IsNoticeInTime(at(4, 23, 59, 0), at(5, 0, 1, 30)));
    EXPECT_FALSE(IsNoticeInTime(at(4, 23, 58, 0), at(5, 0, 1, 0)));
}

// Either of the first two flags gives the update button and the third the message button. The
// third together with one or both of the others gives the combined one.
TEST(MessagePushJudgeTest, TheBadgeShowsOneButtonForTheFlags) {
    EXPECT_STREQ(SettingBadgeButton(false, false, false), "SettingBtn1");
    EXPECT_STREQ(SettingBadgeButton(false, false, true), "SettingBtnMessage");
    EXPECT_STREQ(SettingBadgeButton(true, false, false), "SettingBtnUpdate");
    EXPECT_STREQ(SettingBadgeButton(false, true, false), "SettingBtnUpdate");
    EXPECT_STREQ(SettingBadgeButton(false, true, true), "SettingBtnBoth");
    EXPECT_STREQ(SettingBadgeButton(true, true, true), "SettingBtnBoth");
}

// The main window's side: receives the answer and the badge message.
class MainWindowStandIn final : public ui::CWindowWnd {
public:
    MainWindowStandIn() { Create(nullptr, "main", 0, 0, 0, 0, 10, 10); }
    ~MainWindowStandIn() override { DestroyQuietly(); }
    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
        if (msg == WM_MAIN_MESSAGE_PUSH_ANSWER) {
            // The payload moves into the member, so a later answer replaces an earlier one, while
            // the order list keeps growing until a test clears it.
            answer = TakePayload<MessagePushAnswer>();
            order.push_back(msg);
            return 0;
        }
        if (msg == WM_MAIN_UPDATE_SETTING_BADGE) {
            order.push_back(msg);
            return 0;
        }
        return CWindowWnd::HandleMessage(msg, w, l);
    }
    std::unique_ptr<MessagePushAnswer> answer;
    std::vector<ui::UINT> order;
};

class MessagePushCheckTest : public OnlineTest {
protected:
    // The check blocks, so it runs on a worker while this thread pumps. The -1 means still
    // running, as the results the tests expect are 0 and 1. Window and clock are only borrowed,
    // which the join before returning makes possible.
    int Check(MainWindowStandIn& main, FakeOnlineClock& clock) {
        int rc = -1;
        std::jthread worker(
            [&] { rc = CheckMessagePushWindow(main.GetHWND(), CurrentServiceIdentity(), clock); });
        ui::testing::RunUntil([&] { return rc >= 0; }, std::chrono::seconds(15));
        worker.join();
        // The posts may still be queued when the check returns; without this the tests would look
        // at the window too early.
        ui::testing::RunUntilIdle();
        return rc;
    }
    void NoticeAnswer(const std::string& json) {
        auto s = BaseScenario();
        s.notice = json;
        emulator->SetScenario(s);
    }
};

TEST_F(MessagePushCheckTest, ANewFirmwareNoticeSetsItsFlagAndIsShown) {
    // The scanner's installed firmware supplies the fv field of the request, checked at the end of
    // the test.
    ScopedSimulatedScanner scanner;
    NoticeAnswer(
        R"({"msg_code":2,"fv":"SIMLINE-A1.3.1.0","msg":"新固件","href_link":"https://example.com/fw","force":0})");
    MainWindowStandIn main;
    FakeOnlineClock clock;
    EXPECT_EQ(Check(main, clock), 0);
    ASSERT_TRUE(main.answer);
    EXPECT_TRUE(main.answer->show);
    EXPECT_TRUE(main.answer->setFirmwareNotice);
    EXPECT_EQ(main.answer->notice.message, "新固件");
    // The answer must arrive before the badge message: the answer carries the flags, and the badge
    // is drawn from flags.
    EXPECT_EQ(main.order, (std::vector<ui::UINT>{WM_MAIN_MESSAGE_PUSH_ANSWER, WM_MAIN_UPDATE_SETTING_BADGE}));
    auto sent = RequestsTo("/leafscan/v1/v_q.do");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::string((*sent[0])["target"].GetString()),
              std::string("/leafscan/v1/v_q.do?os=Linux&sv=") + CurrentServiceIdentity().mainVersion +
                  "&fv=SIMLINE-A1.3.0.7&sn=" + kSerial + "&lang=eng&domestic=1");
}

// All steps share one window, clock and seen list, so each depends on what the earlier ones left.
// A new step has to reset the answer and the order itself.
TEST_F(MessagePushCheckTest, SeenLateRefusedOrNotAskedNoticesChangeNothing) {
    ScopedNoScanner none;
    MainWindowStandIn main;
    FakeOnlineClock clock;
    // Seen before.
    g_ConfigIni.WriteString("MessagePushWindow", "MessagePushWindow_SV_State", "&3.1.4");
    NoticeAnswer(R"({"msg_code":1,"sv":"3.1.4"})");
    EXPECT_EQ(Check(main, clock), 0);
    EXPECT_FALSE(main.answer);
    // News arriving three minutes late: not shown, no flag, nothing posted.
    NoticeAnswer(R"({"msg_code":100,"news_id":5,"msg":"news"})");
    // Dividing and multiplying by 60 drops the seconds, 125 becoming 120, so the result does not
    // depend on the second at which the test starts.
    clock.wallStart = std::chrono::system_clock::from_time_t(std::time(nullptr) / 60 * 60);
    // The fake clock moves on by this much at each read, so the notice seems to arrive three
    // minutes after the check began, without any real waiting.
    clock.wallStepPerRead = std::chrono::minutes(3);
    EXPECT_EQ(Check(main, clock), 0);
    EXPECT_TRUE(main.order.empty());
    // An update notice arriving late still lights the badge; it is only not shown.
    NoticeAnswer(R"({"msg_code":1,"sv":"9.9.9"})");
    EXPECT_EQ(Check(main, clock), 0);
    ASSERT_TRUE(main.answer);
    EXPECT_TRUE(main.answer->setUpdateNotice);
    EXPECT_FALSE(main.answer->show);
    EXPECT_EQ(main.order, (std::vector<ui::UINT>{WM_MAIN_MESSAGE_PUSH_ANSWER, WM_MAIN_UPDATE_SETTING_BADGE}));
    // Two minutes later it is still in time.
    clock.wallStepPerRead = std::chrono::minutes(2);
    // The answer of the late notice is still held; left there, it would satisfy the next assertion
    // even if nothing new was posted.
    main.answer.reset();
    EXPECT_EQ(Check(main, clock), 0);
    ASSERT_TRUE(main.answer);
    EXPECT_TRUE(main.answer->show);
    clock.wallStepPerRead = std::chrono::milliseconds(0);
    // Refused answers.
    main.answer.reset();
    main.order.clear();
    // An error status and an unreadable body both return 1, which sets a failed check apart from
    // one that had nothing to tell and returned 0.
    for (const char* route : {R"({"status":500})", R"({"body":"not json"})"}) {
        emulator->SetRoute("/leafscan/v1/v_q.do",
                           ParseScenario(std::string(R"({"routes":{"a":)") + route + "}}").routes["a"]);
        EXPECT_EQ(Check(main, clock), 1) << route;
    }
    EXPECT_TRUE(main.order.empty());
    // Series 6 and above, and no leave: no request.
    const auto before = RequestsTo("/leafscan/v1/v_q.do").size();
    g_nSeries = 6;
    EXPECT_EQ(Check(main, clock), 0);
    // The series goes back to 2 so that the last check is held back by the network setting alone.
    g_nSeries = 2;
    g_StartupSettings.AllowNetwork = 0;
    EXPECT_EQ(Check(main, clock), 0);
    // Both checks return 0, as a check that did ask would too; only the unchanged request count
    // proves that nothing was sent.
    EXPECT_EQ(RequestsTo("/leafscan/v1/v_q.do").size(), before);
}

TEST_F(MessagePushCheckTest, TheWorkerPostsToAWindowThatMayHaveClosed) {
    ScopedNoScanner none;
    NoticeAnswer(R"({"msg_code":100,"news_id":9,"msg":"news"})");
    {
        auto main = std::make_unique<MainWindowStandIn>();
        StartMessagePushCheck(main->GetHWND());
        ASSERT_TRUE(ui::testing::RunUntil([&] { return main->answer != nullptr; }, std::chrono::seconds(10)));
        EXPECT_EQ(main->answer->notice.newsId, 9);
        EXPECT_EQ(main->order, std::vector<ui::UINT>{WM_MAIN_MESSAGE_PUSH_ANSWER}); // news sets no flag
    }
    // The window is gone before the answer: the post is dropped with its payload.
    emulator->SetRoute("/leafscan/v1/v_q.do",
                       ParseScenario(R"({"routes":{"a":{"stallBeforeAnswerMs":300}}})").routes["a"]);
    ui::HWND gone = nullptr;
    {
        MainWindowStandIn main;
        gone = main.GetHWND();
        StartMessagePushCheck(gone);
    }
    // The count is 2 because the first half of the test already made one request. It shows that
    // the check was under way although its window had closed.
    ui::testing::RunUntil([&] { return RequestsTo("/leafscan/v1/v_q.do").size() == 2; },
                          std::chrono::seconds(5));
    // The condition is never true, so this pumps for the full 600 ms, twice the stall of the
    // answer. The worker thus reaches its post while the test is still running.
    ui::testing::RunUntil([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_FALSE(ui::IsWindow(gone));
}

TEST_F(MessagePushCheckTest, TheRelayRunsCallsOnlyWhileItLives) {
    int ran = 0;
    ui::HWND handle = nullptr;
    {
        CUiRelay relay;
        handle = relay.Handle();
        std::jthread worker([&] { EXPECT_TRUE(CUiRelay::Post(handle, [&] { ++ran; })); });
        worker.join();
        ui::testing::RunUntil([&] { return ran == 1; }, std::chrono::seconds(2));
        // True means only that the call was queued. Nothing pumps before the relay is destroyed at
        // the end of this block, so this call is dropped and the count stays at 1.
        EXPECT_TRUE(CUiRelay::Post(handle, [&] { ++ran; }));
    } // destroyed with a call still queued
    ui::testing::RunUntilIdle();
    EXPECT_EQ(ran, 1);
    // Once the relay is gone, posting to its old handle reports false, so a worker can hold the
    // handle without knowing whether the relay still lives.
    EXPECT_FALSE(CUiRelay::Post(handle, [&] { ++ran; }));
}

} // namespace
