// The main window's side of the pushed-notice check: the start after initialisation, the answer's
// flags and notice window, the settings button's badge.
#include "MainWindowTestAccess.h"
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "dialogs/HelpDialogs.h"
#include "dialogs/MsgPushWindow.h"
#include "mainwindow/SignUploadMsgDlg.h"
#include "online/MessagePushCheck.h"

#include <cstdlib>

using namespace mwtest;

namespace {

// Joins the names of all visible badge buttons with "+", so a state with two buttons showing gives
// a text such as "A+B" that matches no expected value, and a state with none gives an empty text.
// Names without a control are skipped.
std::string VisibleBadge(const std::function<ui::CControlUI*(const std::string&)>& find) {
    std::string shown;
    for (const char* name : kSettingBadgeButtons)
        if (ui::CControlUI* c = find(name); c != nullptr && c->IsVisible())
            shown += shown.empty() ? name : std::string("+") + name;
    return shown;
}

} // namespace

TEST_F(MainWindowFixture, NoticeCheckStartsOnceAfterInitialisationWithLeave) {
    struct Case {
        int allowNetwork;
        int checks;
    };
    for (const Case c : {Case{1, 1}, Case{0, 0}}) {
        // The setting must be in place before the window opens, because the start of the check is
        // decided during initialisation.
        g_StartupSettings.AllowNetwork = c.allowNetwork;
        noticeChecks = 0;
        ui::HWND seen = nullptr;
        // The starter is replaced by a counter, so no real check runs; it also keeps the handle it
        // was given. It is set anew for each case because it refers to that case's local.
        MessagePushCheckStarter() = [this, &seen](ui::HWND hwnd) {
            ++noticeChecks;
            seen = hwnd;
        };
        ASSERT_TRUE(OpenWindow());
        EXPECT_EQ(noticeChecks, c.checks) << c.allowNetwork;
        if (c.checks > 0) {
            // Compared only when a check is expected; otherwise the handle stays null.
            EXPECT_EQ(seen, window->GetHWND());
        }
        CloseWindow();
    }
    // The startup settings are global, so the value is put back for later tests.
    g_StartupSettings.AllowNetwork = 1;
}

TEST_F(MainWindowFixture, SettingButtonShowsExactlyTheBadgeOfTheFlags) {
    ASSERT_TRUE(OpenWindow());
    struct Case {
        int update, firmware, message;
        const char* shown;
    };
    const Case cases[] = {{0, 0, 0, "SettingBtn1"},      {0, 0, 1, "SettingBtnMessage"},
                          {1, 0, 0, "SettingBtnUpdate"}, {0, 1, 0, "SettingBtnUpdate"},
                          {1, 0, 1, "SettingBtnBoth"},   {0, 1, 1, "SettingBtnBoth"},
                          {1, 1, 0, "SettingBtnUpdate"}, {0, 0, 0, "SettingBtn1"}};
    auto find = [this](const std::string& name) { return Find(name); };
    for (const Case& c : cases) {
        MainWindowTestAccess::SetNoticeFlags(*window, c.update, c.firmware, c.message);
        window->PostMessage(WM_MAIN_UPDATE_SETTING_BADGE, 0, 0);
        uit::RunUntilIdle();
        EXPECT_EQ(VisibleBadge(find), c.shown) << c.update << c.firmware << c.message;
    }
}

TEST_F(MainWindowFixture, NoticeAnswerSetsItsFlagAndShowsTheNoticeOverTheWindow) {
    ASSERT_TRUE(OpenWindow());
    struct Case {
        int msgCode;
        bool show, update, firmware;
        int windows;
        const char* badge;
    };
    const Case cases[] = {
        {2, true, false, true, 1, "SettingBtnUpdate"}, // a new firmware sets its own flag to 1
        {1, false, true, false, 0, "SettingBtnUpdate"},
        {100, true, false, false, 1, "SettingBtn1"},
        {100, false, false, false, 0, "SettingBtn1"},
    };
    auto find = [this](const std::string& name) { return Find(name); };
    for (const Case& c : cases) {
        MainWindowTestAccess::SetNoticeFlags(*window, false, false, false);
        int windows = 0;
        std::string message, firmware;
        bool owned = false;
        MessagePushShownHook() = [&](CMsgPushWindow& w) {
            ++windows;
            message = w.message;
            firmware = w.firmwareVersion;
            owned = ui::IsWindow(w.GetHWND());
            QTimer::singleShot(0, [&w, &c] {
                uit::RunUntilIdle();
                if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"); out != nullptr && c.msgCode == 2)
                    uit::Render(w).save(QString::fromStdString(std::string(out) + "/notice-firmware.png"));
                w.Close(kMsgPushClose);
            });
        };
        auto answer = std::make_unique<MessagePushAnswer>();
        answer->notice.msgCode = c.msgCode;
        answer->notice.message = "新固件 1.2 可用";
        answer->notice.firmwareVersion = "1.2";
        answer->show = c.show;
        answer->setUpdateNotice = c.update;
        answer->setFirmwareNotice = c.firmware;
        ui::PostMessage(window->GetHWND(), WM_MAIN_MESSAGE_PUSH_ANSWER, 0, std::move(answer));
        if (c.update || c.firmware)
            ui::PostMessage(window->GetHWND(), WM_MAIN_UPDATE_SETTING_BADGE, 0, 0);
        uit::RunUntilIdle();
        EXPECT_EQ(windows, c.windows) << c.msgCode;
        EXPECT_EQ(window->HasFirmwareNotice(), c.firmware) << c.msgCode;
        EXPECT_EQ(window->HasUpdateNotice(), c.update) << c.msgCode;
        if (c.windows > 0) {
            EXPECT_EQ(message, "新固件 1.2 可用");
            EXPECT_EQ(firmware, "1.2");
            EXPECT_TRUE(owned);
        }
        window->PostMessage(WM_MAIN_UPDATE_SETTING_BADGE, 0, 0);
        uit::RunUntilIdle();
        EXPECT_EQ(VisibleBadge(find), c.badge) << c.msgCode;
    }
    // A message without its answer changes nothing.
    window->PostMessage(WM_MAIN_MESSAGE_PUSH_ANSWER, 0, 0);
    uit::RunUntilIdle();
    EXPECT_FALSE(window->HasFirmwareNotice());
}

TEST_F(MainWindowFixture, HelpButtonRunsTheHelpWindowOverTheMainWindow) {
    ASSERT_TRUE(OpenWindow());
    int shown = 0;
    bool ownedModal = false;
    CHelpDlg::ShownHook() = [&](CHelpDlg& help) {
        ++shown;
        ownedModal = ui::IsWindow(help.GetHWND()) && help.GetWindowClassName() == "CHelpDlg";
        // Closing from within the hook ends the help window before it waits for any input, so the
        // click returns without a user.
        help.Close(1);
    };
    ui::CControlUI* button = Find("btnHelp");
    ASSERT_NE(button, nullptr);
    window->GetPaintManagerUI().SendNotify(button, ui::DUI_MSGTYPE_CLICK);
    uit::RunUntilIdle();
    // The hook refers to locals of this test and would outlive them.
    CHelpDlg::ShownHook() = nullptr;
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(ownedModal);
    EXPECT_EQ(Count("]Not in this build: help dialog"), 0);
}

TEST_F(MainWindowFixture, ReportButtonsOpenTheReportWindowOfTheirKindAndThankOnlyForADeliveredReport) {
    ASSERT_TRUE(OpenWindow());
    struct Case {
        const char* button;
        unsigned answer;
        int type;
        const char* thanks; // empty: no box
    };
    // Both cases of the first button open the window with type 2 and differ only in its result: 2
    // leaves no message box, 1 brings the thanks. The other button opens type 1 and has its own
    // text.
    const Case cases[] = {
        {"SignUpload", 2, 2, ""},
        {"SignUpload", 1, 2, "您的问题已经反馈成功，我们的客服人员会在48小时之内与您取得联系！"},
        {"ReportQuestion", 1, 1, "感谢您的宝贵建议！"},
    };
    for (const Case& c : cases) {
        // Boxes are collected over the whole test, so they are emptied to count those of this case
        // alone.
        boxes.clear();
        int shown = 0, type = 0;
        ReportWindowShownHook() = [&](CSignUploadMsgDlg& dialog) {
            ++shown;
            QTimer::singleShot(0, [&dialog, &type, answer = c.answer] {
                uit::RunUntilIdle();
                // The type is read before the dialog is closed, while the window surely still
                // exists.
                type = dialog.ReportType();
                dialog.Close(answer);
            });
        };
        ui::CControlUI* button = Find(c.button);
        ASSERT_NE(button, nullptr) << c.button;
        window->GetPaintManagerUI().SendNotify(button, ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
        EXPECT_EQ(shown, 1) << c.button;
        EXPECT_EQ(type, c.type) << c.button;
        if (*c.thanks == '\0') {
            EXPECT_TRUE(boxes.empty()) << c.button;
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.button;
            EXPECT_EQ(boxes[0].text, c.thanks);
            EXPECT_EQ(boxes[0].icon, kMsgIconSuccess);
        }
    }
    ReportWindowShownHook() = nullptr;
    // None of the three runs may leave a report folder behind, because the dialogs were closed
    // with a result and never filled in.
    EXPECT_FALSE(fs::exists(CSignUploadMsgDlg::ReportFolder()));
}
