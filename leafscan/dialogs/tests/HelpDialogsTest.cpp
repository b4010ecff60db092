// The help window, the e-mail question and the purchase-channel question on the offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "UiTestHarness.h"
#include "common/CustomMessages.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "dialogs/HelpDialogs.h"
#include "dialogs/MsgDialog.h"
#include "online/EventReport.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Edit.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

namespace fs = std::filesystem;
namespace uit = ui::testing;

namespace {

// Exercises the help, e-mail and purchase-channel windows without a service, a mail program or a
// user. The fixture replaces the sender, the link opener and the message box with hooks that
// record each use, and Answer plays the service by posting the outcome back to the window. Actions
// run inside the modal loops, either through RunModal or through the ShownHook functions when the
// start-up code opens the windows itself. Settings live both in globals and in config.ini, so the
// tests reset and check both where it matters.
struct Sent {
    int part = 0;
    ui::HWND notify = nullptr;
};

// The hooks set here are shared by the whole process and refer to this object's vectors, so SetUp
// installs them for a test and TearDown removes them before the fixture is destroyed.
struct HelpDialogsFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    std::vector<Sent> sent;
    std::vector<std::string> boxes;
    std::vector<std::string> opened;
    bool openSucceeds = true;

    void SetUp() override {
        uit::EnsureApplication();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        const std::string data = (env.dataHome() / "QuomInfo/").string();
        fs::create_directories(data);
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(std::string(LEAFSCAN_SOURCE_DIR) + "/", data, "config.ini"), 0);
        // Globals keep their values from one test to the next, unlike the home folder, so they are
        // put back to "nothing answered yet". Series 1 is one that the start-up question applies
        // to.
        g_StartupSettings.TrainningEMail.clear();
        g_StartupSettings.PurchaseChannel = 0;
        g_StartupSettings.UpdateTrainning = 0;
        g_nSeries = 1;
        SurveyAnswerSender() = [this](int part, ui::HWND notify) { sent.push_back({part, notify}); };
        HelpLinkOpener() = [this](const std::string& url) {
            opened.push_back(url);
            return openSucceeds;
        };
        // The box closes itself as soon as it is shown; otherwise its own modal loop would wait
        // for a click that nobody makes. Its text is kept first, for the checks.
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            boxes.push_back(box.text);
            box.Close(kMsgResultOk);
        };
    }
    void TearDown() override {
        // Some hooks capture locals of a test body that has already returned, so none may stay set
        // for the next test to call.
        SurveyAnswerSender() = nullptr;
        HelpLinkOpener() = nullptr;
        CMsgDialog::ShownHook() = nullptr;
        CPurchaseChannel::EmailShownHook() = nullptr;
        CPurchaseChannel::ShownHook() = nullptr;
        // Runs what is still queued while the fixture and its temporary home exist.
        uit::RunUntilIdle();
    }

    // Runs the window modally; `act` runs inside its loop; a window it leaves open ends with 99.
    unsigned RunModal(ui::WindowImplBase& w, const std::function<void()>& act) {
        if (w.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) == nullptr) {
            ADD_FAILURE() << "the window did not build: " << w.GetSkinError();
            return 0;
        }
        w.CenterWindow();
        // Queued before ShowModal because that call does not return until the window closes. The
        // window is built without WS_VISIBLE and is shown by the modal call.
        QTimer::singleShot(0, [&w, act] {
            uit::RunUntilIdle();
            act();
            // A result of 99 tells a test that its action did not close the window.
            if (w.GetHWND() && ui::IsWindow(w.GetHWND()))
                w.Close(99);
        });
        return w.ShowModal();
    }

    // Sends the same notifications as typing, in order: focus, new text, then the change that
    // makes the window check it again. Focus comes first because gaining it can empty a field that
    // shows its placeholder. A missing control fails the test but returns only from this helper,
    // so the caller goes on.
    static void Type(ui::WindowImplBase& w, const std::string& edit, const std::string& text) {
        ui::CControlUI* c = uit::Find(w, edit);
        ASSERT_NE(c, nullptr) << edit;
        w.GetPaintManagerUI().SendNotify(c, ui::DUI_MSGTYPE_SETFOCUS);
        c->SetText(text);
        w.GetPaintManagerUI().SendNotify(c, ui::DUI_MSGTYPE_TEXTCHANGED);
    }
    static void Press(ui::WindowImplBase& w, const std::string& name) {
        ui::CControlUI* c = uit::Find(w, name);
        ASSERT_NE(c, nullptr) << name;
        w.GetPaintManagerUI().SendNotify(c, ui::DUI_MSGTYPE_CLICK);
    }
    static bool Enabled(ui::WindowImplBase& w, const std::string& name) {
        ui::CControlUI* c = uit::Find(w, name);
        return c != nullptr && c->IsEnabled();
    }
    // Only posts the message, so the window sees the answer when its loop next runs; callers
    // follow with RunUntilIdle before they check anything. The outcome object is moved into the
    // message, which then owns it.
    static void Answer(ui::HWND window, bool accepted) {
        auto outcome = std::make_unique<SurveyOutcome>();
        outcome->answered = true;
        outcome->accepted = accepted;
        outcome->record = accepted ? 1 : 0;
        ui::PostMessage(window, WM_SURVEY_ANSWER_DONE, accepted ? 1 : 0, std::move(outcome));
    }
    // Does nothing unless LEAFSCAN_SHOT_DIR is set, so normal runs write no pictures.
    static void Shot(ui::WindowImplBase& w, const std::string& name) {
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(w).save(QString::fromStdString(std::string(out) + "/" + name + ".png"));
    }
};

} // namespace

TEST(TrainingEmailAddress, RulesOfTheField) {
    // "@example.com" has 12 characters, so 245 or 244 letters before it give totals of 257 and
    // 256, one on each side of the longest length accepted.
    const std::string longLocal(257 - std::string("@example.com").size(), 'a');
    const std::string fitLocal(256 - std::string("@example.com").size(), 'a');
    struct Case {
        std::string text;
        bool valid;
    };
    // The whole text has to fit the rule: a space inside, a line break at the end, or an empty
    // part beside the at sign or the last dot makes it invalid.
    const Case cases[] = {
        {"ann.lee@mail.example.co", true}, // a dot before the at sign and two after it
        {"ann@example", false},            // no dot after the at sign
        {"ann+tag@example.com", false},    // plus sign before the at sign
        {"a_b-c@x-y.example", true},
        {"", false},
        {"@example.com", false},
        {"ann@.com", false},
        {"ann@example.", false},
        {"an n@example.com", false},
        {"ann@example.com\n", false},
        {longLocal + "@example.com", false}, // 257 characters
        {fitLocal + "@example.com", true},   // 256 characters
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTrainingEmailAddress(c.text), c.valid) << c.text;
}

// Goes through one refused and one accepted answer in the same window. The refusal shows one box,
// keeps the window open and enables the button again, so the same address can be sent a second
// time; the acceptance stores it and closes with 1.
TEST_F(HelpDialogsFixture, EmailInputSendsOnlyAValidAddressAndWaitsForTheAnswer) {
    CEmailInput w;
    bool disabledAtFirst = false, enabledWhenValid = false, disabledWhenInvalid = false;
    bool disabledWhileWaiting = false, enabledAfterFailure = false;
    const unsigned result = RunModal(w, [&] {
        disabledAtFirst = !Enabled(w, "btnOk");
        Type(w, "edtEmail", "ann@example");
        disabledWhenInvalid = !Enabled(w, "btnOk");
        Type(w, "edtEmail", "ann.lee@mail.example.com");
        enabledWhenValid = Enabled(w, "btnOk");
        if (std::getenv("LEAFSCAN_SHOT_DIR") != nullptr) {
            // The condition is never true, so this simply lets the loop run for 400 ms before the
            // picture is taken.
            uit::RunUntil([] { return false; }, std::chrono::milliseconds(400)); // the entrance effect
            Shot(w, "email-input");
        }
        Press(w, "btnOk");
        // Checked before the answer is posted, while the request is still open; this is what keeps
        // a second press from sending twice.
        disabledWhileWaiting = !Enabled(w, "btnOk");
        Answer(w.GetHWND(), false);
        uit::RunUntilIdle();
        enabledAfterFailure = Enabled(w, "btnOk");
        Press(w, "btnOk");
        Answer(w.GetHWND(), true);
        uit::RunUntilIdle();
    });
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(disabledAtFirst);
    EXPECT_TRUE(disabledWhenInvalid);
    EXPECT_TRUE(enabledWhenValid);
    EXPECT_TRUE(disabledWhileWaiting);
    EXPECT_TRUE(enabledAfterFailure);
    // Two presses make two requests, but only the refused one adds a box.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].part, CEmailInput::kPart);
    EXPECT_EQ(boxes, std::vector<std::string>{"网络异常，请确保网络正常运行后再试！"});
    EXPECT_EQ(g_StartupSettings.TrainningEMail, "ann.lee@mail.example.com");
    EXPECT_EQ(g_ConfigIni.ReadString("SettingInfo", "TrainningEMail", ""), "ann.lee@mail.example.com");
    // A value of 1 marks the question as answered, and the start-up then no longer asks it.
    EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "UpdateTrainning", -1), 1);
}

TEST_F(HelpDialogsFixture, EmailInputStoredAddressIgnoreAndBack) {
    struct Case {
        const char* button;
        bool backButtons;
        unsigned result;
        int updateTrainning;
    };
    // Ignoring ends with 5 and counts as answered; both back buttons end with 2 and leave the
    // question open. The last case hides the back buttons and shows that ignoring works without
    // them.
    for (const Case c : {Case{"btnIgnore", true, 5, 1}, Case{"btnBack", true, 2, 0},
                         Case{"btnBack1", true, 2, 0}, Case{"btnIgnore", false, 5, 1}}) {
        // Both copies are reset because a case that ignores leaves them at 1, which would hide a
        // back button that wrongly wrote the setting.
        g_StartupSettings.UpdateTrainning = 0;
        g_ConfigIni.WriteInt("SettingInfo", "UpdateTrainning", 0);
        g_StartupSettings.TrainningEMail = "kept@example.com";
        CEmailInput w;
        w.showBackButtons = c.backButtons;
        // backShown starts as true so that the case with hidden buttons passes only if the action
        // really ran and found them hidden.
        bool storedShown = false, okEnabled = false, backShown = true;
        const unsigned result = RunModal(w, [&] {
            storedShown = uit::Find(w, "edtEmail")->GetText() == "kept@example.com";
            okEnabled = Enabled(w, "btnOk");
            backShown = uit::Find(w, "btnBack")->IsVisible() && uit::Find(w, "btnBack1")->IsVisible();
            Press(w, c.button);
        });
        EXPECT_EQ(result, c.result) << c.button;
        EXPECT_TRUE(storedShown);
        EXPECT_TRUE(okEnabled);
        EXPECT_EQ(backShown, c.backButtons);
        EXPECT_EQ(g_StartupSettings.UpdateTrainning, c.updateTrainning) << c.button;
        EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "UpdateTrainning", -1), c.updateTrainning) << c.button;
    }
    // None of these ways out sends anything, although a valid address stood in the field.
    EXPECT_TRUE(sent.empty());
}

// The placeholder is ordinary text in the field: losing focus with an invalid address replaces
// what was typed, and gaining focus again empties the field so that the hint is not taken for
// input.
TEST_F(HelpDialogsFixture, EmailFieldPlaceholderComesBackForAnInvalidAddress) {
    CEmailInput w;
    std::string afterBad, afterFocus;
    RunModal(w, [&] {
        Type(w, "edtEmail", "not-an-address");
        ui::CControlUI* edit = uit::Find(w, "edtEmail");
        w.GetPaintManagerUI().SendNotify(edit, ui::DUI_MSGTYPE_KILLFOCUS);
        afterBad = edit->GetText();
        w.GetPaintManagerUI().SendNotify(edit, ui::DUI_MSGTYPE_SETFOCUS);
        afterFocus = edit->GetText();
    });
    EXPECT_EQ(afterBad, "请输入邮箱地址");
    EXPECT_EQ(afterFocus, "");
}

// The first e-mail question is answered with "back" and the second with "ignore", so the order is
// survey, email, survey, email. Each window must belong to the owner, and a survey must be gone
// before the e-mail question appears.
TEST_F(HelpDialogsFixture, PurchaseChannelThenEmailOneAfterTheOtherOverTheOwner) {
    // The owner stands for the main window the start-up asks over.
    CHelpDlg owner;
    ASSERT_NE(owner.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0), nullptr);
    owner.ShowWindow(true);
    std::vector<std::string> order;
    // Both start as true and are combined with every window shown, so a single wrong one leaves
    // them false.
    bool owned = true, surveyGoneFirst = true;
    ui::HWND lastSurvey = nullptr;
    bool nextDisabled = false, nextEnabled = false, nextEnabledAgain = false, quomAgain = false;
    int storedAfterChoice = 0;
    unsigned char channelAgain = 0;
    int paddingBefore = 0, paddingLater = 0;
    CPurchaseChannel::ShownHook() = [&](CPurchaseChannel& survey) {
        order.push_back("survey");
        owned = owned && survey.GetWidget()->parentWidget() == owner.GetWidget();
        lastSurvey = survey.GetHWND();
        // The entry for this window is already in the list, so a size of 1 means the first survey.
        const bool first = order.size() == 1;
        // Deferred so that the presses happen in the survey's running loop. The flag is copied
        // because this local is gone once the hook returns.
        QTimer::singleShot(0, [&, first] {
            uit::RunUntilIdle();
            if (first) {
                nextDisabled = !Enabled(survey, "btnNext");
                paddingBefore = uit::Find(survey, "AnimLayoutBk")->GetPadding().top;
                // Follows the entrance effect until the top padding has shrunk to 10 or less, for
                // 3 seconds at most. The later checks want it smaller than at the start but still
                // above 0.
                uit::RunUntil([&] { return uit::Find(survey, "AnimLayoutBk")->GetPadding().top <= 10; },
                              std::chrono::milliseconds(3000));
                paddingLater = uit::Find(survey, "AnimLayoutBk")->GetPadding().top;
                auto* quom = uit::FindAs<ui::COptionUI>(survey, "channel_quom");
                ASSERT_NE(quom, nullptr);
                quom->Selected(true);
                uit::RunUntilIdle();
                nextEnabled = Enabled(survey, "btnNext");
                // Read before Next is pressed: choosing an option already writes the channel
                // number.
                storedAfterChoice = g_ConfigIni.ReadInt("SettingInfo", "PurchaseChannel", 0);
                Shot(survey, "purchase-channel");
            } else {
                // Asked again after "back": the answer given stands.
                channelAgain = survey.Channel();
                quomAgain = uit::FindAs<ui::COptionUI>(survey, "channel_quom")->IsSelected();
                nextEnabledAgain = Enabled(survey, "btnNext");
            }
            Press(survey, "btnNext");
        });
    };
    CPurchaseChannel::EmailShownHook() = [&](CEmailInput& email) {
        order.push_back("email");
        owned = owned && email.GetWidget()->parentWidget() == owner.GetWidget();
        surveyGoneFirst = surveyGoneFirst && !ui::IsWindow(lastSurvey);
        // The first e-mail window is the second entry in the list and goes back; the next one is
        // the fourth and ignores, which ends the round.
        const bool back = order.size() == 2;
        QTimer::singleShot(0, [&email, back] {
            uit::RunUntilIdle();
            Press(email, back ? "btnBack" : "btnIgnore");
        });
    };
    // Returns only after all four windows have closed, so the captured locals outlive every queued
    // action.
    AskPurchaseChannelAtStartup(owner.GetHWND());
    EXPECT_EQ(order, (std::vector<std::string>{"survey", "email", "survey", "email"}));
    EXPECT_TRUE(owned) << "every question is the owner's";
    EXPECT_TRUE(surveyGoneFirst) << "the e-mail question never stands over the survey";
    EXPECT_TRUE(nextDisabled);
    EXPECT_TRUE(nextEnabled);
    EXPECT_EQ(storedAfterChoice, 3);
    EXPECT_EQ(g_StartupSettings.PurchaseChannel, 3);
    EXPECT_EQ(channelAgain, 3);
    EXPECT_TRUE(quomAgain);
    EXPECT_TRUE(nextEnabledAgain);
    EXPECT_GT(paddingBefore, paddingLater);
    EXPECT_GT(paddingLater, 0);
    EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "UpdateTrainning", 0), 1);
    owner.Close(1);
}

TEST_F(HelpDialogsFixture, PurchaseChannelTableOfOptions) {
    // Each option stores its number as soon as it is selected. The action never presses Next, so
    // RunModal closes the window itself, and the number must be in both the global and the file by
    // then.
    const std::pair<const char*, int> cases[] = {
        {"channel_amz", 1}, {"channel_indie", 2}, {"channel_quom", 3}, {"channel_other", 4}};
    for (const auto& [option, number] : cases) {
        CPurchaseChannel w;
        // The option is captured by an explicit copy because C++17 does not let a lambda capture a
        // structured binding directly.
        RunModal(w, [&, option = option] {
            auto* o = uit::FindAs<ui::COptionUI>(w, option);
            ASSERT_NE(o, nullptr) << option;
            o->Selected(true);
            uit::RunUntilIdle();
        });
        EXPECT_EQ(g_StartupSettings.PurchaseChannel, number) << option;
        EXPECT_EQ(g_ConfigIni.ReadInt("SettingInfo", "PurchaseChannel", 0), number) << option;
    }
}

TEST_F(HelpDialogsFixture, HelpWindowSeriesMailAndSend) {
    struct Case {
        int series;
        bool emailRow;
    };
    int fullHeight = 0;
    // Series 1 has to come first: its height is the measure for series 6, whose window lacks the
    // e-mail row and must be exactly 220 lower.
    for (const Case c : {Case{1, true}, Case{6, false}}) {
        g_nSeries = c.series;
        CHelpDlg w;
        bool rowShown = false;
        int height = 0;
        std::string support;
        RunModal(w, [&] {
            rowShown = uit::Find(w, "verEmailInput")->IsVisible();
            height = w.GetClientRect().bottom - w.GetClientRect().top;
            support = uit::Find(w, "edtSupportEMail")->GetText();
            Shot(w, c.emailRow ? "help" : "help-series6");
            Press(w, "closebtn");
        });
        EXPECT_EQ(rowShown, c.emailRow);
        EXPECT_NE(support.find(SupportMailbox()), std::string::npos);
        if (c.emailRow) {
            fullHeight = height;
        } else {
            EXPECT_EQ(height, fullHeight - 220);
        }
    }

    g_nSeries = 1;
    // Makes the link opener report failure, so the window has to tell the support address in a box
    // instead.
    openSucceeds = false;
    CHelpDlg w;
    const unsigned result = RunModal(w, [&] {
        Press(w, "conBtnContactATechnician");
        Type(w, "edtEMail", "reader@example.org");
        Press(w, "btnOk");
        // A failed assertion here leaves only this action; RunModal then closes the window with
        // 99, and the result check below fails as well.
        ASSERT_EQ(sent.size(), 1u);
        // The request names this window as the one to notify, which is how the answer finds its
        // way back.
        EXPECT_EQ(sent[0].notify, w.GetHWND());
        Answer(w.GetHWND(), true);
        uit::RunUntilIdle();
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:" + SupportMailbox()});
    ASSERT_EQ(boxes.size(), 1u); // the mail program did not start: the address is told
    EXPECT_NE(boxes[0].find(SupportMailbox()), std::string::npos);
    EXPECT_EQ(sent[0].part, CHelpDlg::kPart);
    EXPECT_EQ(g_StartupSettings.TrainningEMail, "reader@example.org");
}

TEST_F(HelpDialogsFixture, StartupAsksOnlySeriesOneToFiveUntilAnswered) {
    struct Case {
        int series;
        int updateTrainning;
        int shown;
    };
    // Series 1 and 5 are the two ends of the range that is asked and 6 lies just outside it.
    // Series 3 is within the range but already answered, so nothing is shown.
    for (const Case c : {Case{1, 0, 1}, Case{5, 0, 1}, Case{6, 0, 0}, Case{3, 1, 0}}) {
        g_nSeries = c.series;
        g_StartupSettings.UpdateTrainning = c.updateTrainning;
        int shown = 0;
        // Set again on every turn because it counts into that turn's own variable.
        CPurchaseChannel::ShownHook() = [&shown](CPurchaseChannel& survey) {
            ++shown;
            survey.Close(1);
        };
        AskPurchaseChannelAtStartup(nullptr);
        EXPECT_EQ(shown, c.shown) << c.series << " " << c.updateTrainning;
    }
}
