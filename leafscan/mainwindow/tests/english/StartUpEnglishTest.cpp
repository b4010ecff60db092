// The windows of the start-up and the small dialogs in English: the splash of every scanner series,
// the start-mode window, the purchase-channel and training questions, the help window, a pushed
// notice in each of its kinds and the extended message box; and the windows their owners open over
// a page: the barcode list with its copied flash, the rescan choice and the correction preview.
#include "EnglishFixture.h"

#include "dialogs/HelpDialogs.h"
#include "dialogs/MsgPushWindow.h"
#include "dialogs/SetupWindow.h"
#include "dialogs/SplashWindow.h"
#include "lists/FlashPopup.h"
#include "lists/RescanSelDialog.h"
#include "mainwindow/BarcodeWnd.h"
#include "view/AuxPreviewWindow.h"

using namespace english;

namespace {

struct EnglishDialogs : ::testing::Test {
    void SetUp() override {
        watch = std::make_unique<EnglishWatch>(kStageShare);
        ASSERT_TRUE(UseStagedProgramFolders());
        CMsgDialog::ShownHook() = [this](CMsgDialog& box) {
            watch->Check(box, "message");
            box.Close(kMsgResultOk);
        };
    }
    void TearDown() override {
        CMsgDialog::ShownHook() = nullptr;
        uit::RunUntilIdle();
        g_Log.Close();
        watch.reset();
    }
    // Opens the window as its owner does, reads it shown, and closes it.
    void Read(ui::WindowImplBase& window, const std::string& state) {
        ASSERT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr) << window.GetSkinError();
        window.CenterWindow();
        window.ShowWindow(true, false);
        uit::RunUntilIdle();
        watch->Check(window, state);
        window.DestroyWindow();
        uit::RunUntilIdle();
    }
    leafscan::testing::ScopedTestHome env;
    std::unique_ptr<EnglishWatch> watch;
};

} // namespace

TEST_F(EnglishDialogs, StartUpHelpAndNoticeWindows) {
    for (int series : {1, 3, 5, 7}) {
        StartUpWindow splash(series, [] {});
        Read(splash, "series " + std::to_string(series));
    }
    SetupWindow setup;
    Read(setup, "start mode");
    CPurchaseChannel channel;
    Read(channel, "question");
    CEmailInput email;
    Read(email, "question");
    CHelpDlg help;
    Read(help, "help");
    // A notice, a news item and an update offer, online and not.
    for (int code : {1, 2, 3})
        for (int online : {0, 1}) {
            CMsgPushWindow notice;
            notice.msgCode = code;
            notice.online = online;
            notice.message = "Version 2.0 is out";
            Read(notice, "kind " + std::to_string(code) + (online ? " online" : " offline"));
        }
    ShowMsgDialogEx(nullptr, TranslateText("缓存数据将被清空，确定退出？"), "", kMsgIconQuestion, 1, 0);
    watch->ExpectTour("start-up");
    for (const std::string& problem : watch->Problems())
        ADD_FAILURE() << problem;
}

TEST_F(EnglishDialogs, TheBarcodeListRescanChoiceAndCorrectionPreview) {
    CBarcodeWnd codes;
    codes.SetResults({"LS-0042", "https://example.com/book"});
    ASSERT_NE(codes.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
    codes.ShowWindow(true, false);
    uit::RunUntilIdle();
    watch->Check(codes, "codes");
    CFlashPopup* flash = codes.ShowCopiedTip();
    ASSERT_NE(flash, nullptr);
    uit::RunUntilIdle();
    watch->Check(*flash, "copied");
    codes.DestroyWindow();
    uit::RunUntilIdle();
    RescanSelDialog rescan("RescanSelDialog.xml");
    Read(rescan, "choice");
    CAuxPreviewWindow preview("AuxPreviewDialog.xml", nullptr);
    preview.SetImage(cv::Mat(600, 800, CV_8UC3, cv::Scalar(230, 230, 230)));
    Read(preview, "preview");
    watch->ExpectTour("page windows");
    for (const std::string& problem : watch->Problems())
        ADD_FAILURE() << problem;
}
