// The program's small windows fit their texts: the message box in its forms, the start-up windows,
// help and support, the notices, the report windows, the waits, the page order, the effect preview,
// the crop tips, the barcodes and the formula tasks.
#include "WindowFit.h"

#include "batch/PopProCutDialog.h"
#include "core/OcrTaskInfo.h"
#include "dialogs/HelpDialogs.h"
#include "dialogs/MsgPushWindow.h"
#include "dialogs/SetupWindow.h"
#include "dialogs/SplashWindow.h"
#include "formula/FormulaTaskWindow.h"
#include "lists/FlashPopup.h"
#include "lists/PdfListWindow.h"
#include "lists/RescanSelDialog.h"
#include "lists/TipWindow.h"
#include "lists/WaitDialog.h"
#include "lists/WaitWindows.h"
#include "mainwindow/BarcodeWnd.h"
#include "mainwindow/SignUploadMsgDlg.h"
#include "ui/AnimLayout.h"
#include "view/AuxPreviewWindow.h"

#include <opencv2/imgcodecs.hpp>

#include <memory>

using namespace fittest;

namespace {

// Adds nothing to WindowFit; it gives these tests a suite name of their own.
class DialogsFit : public WindowFit {};

} // namespace

// Nothing here checks or closes a box. The test relies on the fixture to do both while each box is
// shown, and sees it only through checkedWindows and checkedSkins.
TEST_F(DialogsFit, TheMessageBoxInItsForms) {
    // The longest texts boxes show: a batch's failed pages and the questions with a check box.
    std::string failures = TranslateText("批量旋转已完成");
    // Ten names, image10000.jpg to image10009.jpg, each on its own line, so the box has to grow in
    // height.
    for (int i = 0; i < 10; ++i)
        failures += "\nimage" + std::to_string(10000 + i) + ".jpg";
    failures += "\n(+2)";
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        // Taken anew for each language, so the difference below counts this round's boxes only.
        const int before = checkedWindows;
        ShowMsgDialog(nullptr, TranslateText("目标文件不存在。"), "", kMsgIconInfo, 0, 0);
        ShowMsgDialog(nullptr, failures, "", kMsgIconSuccess, 0, 0);
        ShowMsgDialog(nullptr, TranslateText("缓存数据将被清空，确定导入新文件夹？"), "", kMsgIconQuestion, 1,
                      0);
        ShowMsgDialogEx(nullptr, TranslateText("缓存数据将被清空，确定导入新文件夹？"), "", kMsgIconQuestion,
                        1, 0);
        int check = 0;
        ShowMsgDialogExCheck(nullptr, TranslateText("缓存数据将被清空，确定导入新文件夹？"), "",
                             TranslateText("不再提示"), check, kMsgIconQuestion, 1);
        ShowMsgDialogCheck(nullptr, TranslateText("缓存数据将被清空，确定导入新文件夹？"), "",
                           TranslateText("确定"), TranslateText("取消"), TranslateText("不再提示"), check,
                           kMsgIconQuestion, 1);
        ShowMsgDialogButtons(nullptr, TranslateText("缓存数据将被清空，确定导入新文件夹？"), "",
                             kMsgIconQuestion, TranslateText("重新选择"), TranslateText("取消"), 1, 0);
        // One for each of the seven calls above: a box that fails to show, or is not checked,
        // breaks the count. A form added to the loop must raise the number too.
        EXPECT_EQ(checkedWindows - before, 7);
    }
    // The count alone would pass if every form used one skin; these two make sure both were met.
    EXPECT_TRUE(checkedSkins.count("MessageDialog.xml"));
    EXPECT_TRUE(checkedSkins.count("MessageDialogEx.xml"));
}

TEST_F(DialogsFit, StartUpHelpAndSupport) {
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        {
            // Each window has its own block, so it is destroyed before the next one is created.
            SetupWindow w;
            CheckModal(w, "StartMode");
        }
        for (int series : {1, 3, 5, 7}) {
            StartUpWindow w(series, [] {});
            // Created and shown by hand, not through CheckModal, because the wait for the
            // animation has to come between showing and checking.
            ASSERT_NE(w.Create(nullptr, "Leafscan", ui::UI_WNDSTYLE_DIALOG, 0), nullptr) << w.GetSkinError();
            w.ShowWindow(true, false);
            uit::RunUntilIdle();
            // A splash without an animation gives null and is checked at once. Otherwise the check
            // waits for the end, as controls still moving would be measured in passing places.
            if (ui::CAnimLayoutUI* anim = w.Animation())
                uit::RunUntil([&] { return !anim->IsAnimating(); });
            Check(w, "Splash" + std::to_string(series));
            w.Close(1);
            // Lets the close be handled while w still exists; it goes out of scope right after.
            uit::RunUntilIdle();
        }
        {
            CHelpDlg w;
            CheckModal(w, "Help");
        }
        {
            CEmailInput w;
            CheckModal(w, "EmailQuestion");
        }
        {
            CPurchaseChannel w;
            CheckModal(w, "PurchaseChannel");
        }
    }
}

TEST_F(DialogsFit, NoticesReportsAndWaits) {
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        for (int code : {1, 2, 3}) {
            CMsgPushWindow w;
            w.msgCode = code;
            w.message = "A new user guide for book scanning is ready.";
            CheckModal(w, "Notice" + std::to_string(code));
        }
        PageList pages;
        {
            // The callback stands in for the upload: it reports success and sends nothing. Both
            // report windows are one class with different skins, over the same empty page list.
            CSignUploadMsgDlg w("ReportErrorPic.xml", pages, [](SignUploadDraft, ui::HWND) { return true; });
            CheckModal(w, "ReportProblem");
        }
        {
            CSignUploadMsgDlg w("UploadMsgDlg.xml", pages, [](SignUploadDraft, ui::HWND) { return true; });
            CheckModal(w, "ReportSuggestion");
        }
        {
            RescanSelDialog w("RescanSelDialog.xml");
            CheckModal(w, "RescanWhich");
        }
        {
            CWaitDialog w("WaitDialog.xml");
            CheckModal(w, "Wait");
        }
        {
            std::unique_ptr<ui::CWindowWnd> w = CreatePlainWaitWindow(nullptr, {0, 0, 1280, 800});
            ASSERT_NE(w, nullptr);
            w->ShowWindow(true, false);
            uit::RunUntilIdle();
            Check(*w, "PlainWait");
        }
        {
            CTipWindow w("TipWindow.xml");
            ASSERT_NE(w.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
            uit::RunUntilIdle();
            Check(w, "Tip");
            w.DestroyWindow();
        }
        // The popup comes as a plain pointer that is not deleted here, so it is not touched again
        // after Close.
        if (CFlashPopup* flash =
                CFlashPopup::Show(nullptr, "Copying", 5, ui::kEffectZoom, "../FlashTip.png", "已复制")) {
            uit::RunUntilIdle();
            Check(*flash, "Flash");
            flash->Close(ui::IDOK);
            uit::RunUntilIdle();
        } else {
            // Not a fatal assertion, so the remaining languages are still checked.
            ADD_FAILURE() << "no flash popup";
        }
    }
}

TEST_F(DialogsFit, PreviewsListsAndTips) {
    // Three pages for the windows that show pages.
    const fs::path folder = env.root() / "pages";
    // Written once, before the first language is chosen, and used again in each round.
    fs::create_directories(folder);
    std::vector<std::string> pages;
    for (int i = 1; i <= 3; ++i) {
        pages.push_back((folder / ("image0000" + std::to_string(i) + ".jpg")).string());
        cv::imwrite(pages.back(), cv::Mat(400, 300, CV_8UC3, cv::Scalar(235, 240, 245)));
    }
    for (const char* lang : kLanguages) {
        UseLanguage(lang);
        {
            CPdfListWindow order;
            order.SetFileList(pages);
            CheckModal(order, "PageOrder");
        }
        {
            CAuxPreviewWindow preview("AuxPreviewDialog.xml", nullptr);
            // Created without WS_VISIBLE, so it does not appear before it is centred and has its
            // picture.
            ASSERT_NE(preview.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100), nullptr);
            preview.CenterWindow();
            preview.SetImage(cv::Mat(1600, 1200, CV_8UC3, cv::Scalar(235, 240, 245)));
            // The check runs inside the modal loop, and the callback itself closes the preview to
            // end that loop.
            uit::RunModal(preview, [&] {
                uit::RunUntilIdle();
                Check(preview, "EffectPreview");
                preview.Close(CAuxPreviewWindow::kCloseResult);
            });
        }
        // The tip's window is made inside ShowCropTipOnce, so there is no object to hand to
        // CheckModal; CheckOpened takes the action that opens it instead.
        for (int kind : {0, 1})
            CheckOpened("CropTip" + std::to_string(kind), [kind] { ShowCropTipOnce(nullptr, kind); });
        {
            CBarcodeWnd codes;
            codes.SetResults({"https://example.org/a-rather-long-address/of/a/book/page?id=12345",
                              "9787020002207", "ISBN 978-7-02-000220-7"});
            ASSERT_NE(codes.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
            uit::RunUntilIdle();
            Check(codes, "Barcodes", "BarcodeWindow.xml");
            codes.DestroyWindow();
        }
        {
            // Formula tasks in each state the window shows.
            for (std::int32_t state :
                 {kTaskRunning, kTaskFinished, kTaskCancelled, kTaskFailed, kTaskPagesMissed}) {
                // The state goes into both names, so the five tasks have different files. One page
                // of three is done in each, whatever its state.
                OcrTaskInfo t;
                t.ExportType = kOcrFormula;
                t.TaskState = state;
                t.OutputPath = (env.root() / ("formulas" + std::to_string(state) + ".docx")).string();
                t.OutputFileName = "formulas" + std::to_string(state) + ".docx";
                t.PageResults.resize(3);
                t.PagesDone = 1;
                // Goes into the shared list g_vstuTasks, which this test does not empty: the
                // second language adds five more to the first one's five.
                AppendOcrTask(t);
            }
            CFormulaTaskWindow formulas(pages[0], (env.root() / "new.docx").string(),
                                        std::vector<OcrRect>{{0, 0, 10, 10}, {10, 10, 20, 20}}, nullptr);
            CheckModal(formulas, "FormulaTasks");
            // Taken only once the window has been checked. Being declared after formulas, the lock
            // is released before that window is destroyed, and before the next round appends
            // tasks. Marking everything cancelled leaves no task running when the language
            // changes.
            std::lock_guard lock(g_csTasks);
            for (OcrTaskInfo& t : g_vstuTasks)
                t.TaskState = kTaskCancelled;
        }
    }
}
