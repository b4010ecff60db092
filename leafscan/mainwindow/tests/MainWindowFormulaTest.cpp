// The main window's formula tools on a shown page: the box tool, the start of a formula task (its
// numbered document in a fresh folder, the boxes in picture pixels), leaving the boxes, and the
// formula service's messages to the main window while no web window is open (the web window's own
// tests run under a display: leafscan/mainwindow/tests/web).
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "core/OcrTaskInfo.h"
#include "core/Translation.h"
#include "formula/FormulaTaskWindow.h"
#include "mainwindow/MainWindowOpeners.h"
#include "ocr/MainTaskWindow.h"
#include "view/ImageControlEx.h"
#include "view/MultipleRectControl.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>

using namespace mwtest;

namespace {

class MainWindowFormula : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        std::lock_guard lock(g_csTasks);
        g_vstuTasks.clear();
    }
    void TearDown() override {
        FormulaTaskShownHook() = nullptr;
        {
            std::lock_guard lock(g_csTasks);
            g_vstuTasks.clear();
        }
        MainWindowFixture::TearDown();
    }
    // One 800 x 600 page, shown.
    bool OpenWithPage() {
        if (!OpenWindow())
            return false;
        const fs::path folder = env.root() / "pages";
        fs::create_directories(folder);
        const std::string path = (folder / "image00001.jpg").string();
        cv::imwrite(path, cv::Mat(600, 800, CV_8UC3, cv::Scalar(240, 240, 240)));
        {
            auto lock = window->Pages().Hold();
            ImageItemInfo record;
            record.csDst = path;
            record.nWidth = 800;
            record.nHeight = 600;
            window->Pages().Records().push_back(record);
            window->Pages().SetSelection(0);
        }
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
        const bool shown =
            uit::RunUntil([this] { return window->CurrentIndex() == 0 && window->PageView()->HasImage(); });
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(300));
        return shown;
    }
    void Notify(const std::string& name, const char* type) {
        window->GetPaintManagerUI().SendNotify(Find(name), type);
        uit::RunUntilIdle();
    }
    CMultipleRectControl* Rects() { return window->PageView()->GetRectControl(); }
    void Drag(ui::Point a, ui::Point b) {
        uit::MouseMove(*window, a);
        uit::MouseDown(*window, a);
        uit::MouseMove(*window, {(a.x + b.x) / 2, (a.y + b.y) / 2});
        uit::MouseMove(*window, b);
        uit::MouseUp(*window, b);
        uit::Render(*window);
    }
    void AddFormulaTask() {
        OcrTaskInfo task;
        task.ExportType = kOcrFormula;
        task.TaskState = kTaskCancelled;
        AppendOcrTask(task);
    }
};

} // namespace

TEST_F(MainWindowFormula, BoxToolStartsANumberedTaskAndCancelLeavesTheBoxes) {
    ASSERT_TRUE(OpenWithPage());
    Notify("t2_Formula", ui::DUI_MSGTYPE_SELECTCHANGED);
    ASSERT_NE(Rects(), nullptr);
    EXPECT_EQ(Rects()->GetName(), "MultipleRectControl");
    EXPECT_EQ(Rects()->GetMaxRectCount(), 9);
    EXPECT_EQ(window->EditMode(), 15);
    EXPECT_EQ(window->PageView()->GetMode(), 15);
    EXPECT_TRUE(Find("ToolPane_Formula")->IsVisible());
    // A second selection replaces the control: still one.
    Notify("t2_Formula", ui::DUI_MSGTYPE_SELECTCHANGED);
    int controls = 0;
    for (int i = 0; i < window->PageView()->GetCount(); ++i)
        controls += window->PageView()->GetItemAt(i)->GetName() == "MultipleRectControl";
    EXPECT_EQ(controls, 1);

    // No box: the notice, no task.
    g_ConfigIni.WriteString("UserInfo", "IsLogin", "true");
    Notify("FormulaSaveBtn", ui::DUI_MSGTYPE_CLICK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, TranslateText("请准确框选公式，每个框为一条公式"));
    EXPECT_EQ(OcrTaskCount(), 0);

    // Two boxes with two formula tasks in the list: task 3, in picture pixels.
    uit::Render(*window);
    const ui::Rect area = Rects()->GetPos();
    ASSERT_GT(area.GetWidth(), 100);
    Drag({area.left + 10, area.top + 10}, {area.left + 60, area.top + 40});
    Drag({area.left + 80, area.top + 50}, {area.left + 140, area.top + 90});
    ASSERT_EQ(Rects()->GetRectCount(), 2);
    const char* out = std::getenv("LEAFSCAN_E2E_OUT");
    if (out != nullptr)
        uit::Render(*window).save(QString::fromStdString(std::string(out) + "/formula-boxes.png"));
    const float scale = std::min(area.GetWidth() / 800.0f, area.GetHeight() / 600.0f);
    const std::vector<ui::Rect> expected = Rects()->GetImageRects(scale);
    AddFormulaTask();
    AddFormulaTask();
    int shown = 0;
    FormulaTaskShownHook() = [&](CFormulaTaskWindow& task) {
        ++shown;
        EXPECT_EQ(window->FormulaTaskWindow(), task.GetHWND());
        if (out != nullptr)
            uit::Render(task).save(QString::fromStdString(std::string(out) + "/formula-task.png"));
        task.Close(ui::IDOK);
    };
    Notify("FormulaSaveBtn", ui::DUI_MSGTYPE_CLICK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(window->FormulaTaskWindow(), nullptr);
    ASSERT_EQ(OcrTaskCount(), 3);
    // The new task has its formula row in the background-task window too (WM_TASK_ITEM_UPDATE passed on).
    uit::RunUntilIdle();
    ASSERT_NE(window->GetMainTaskWindow(), nullptr);
    const CMainTaskWindow::TaskItem* row = window->GetMainTaskWindow()->ItemOf(2);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->formula);
    const OcrTaskInfo task = *ReadOcrTask(2);
    EXPECT_EQ(task.ExportType, kOcrFormula);
    EXPECT_EQ(task.ImageFiles, std::vector<std::string>{window->PageView()->GetImageFile()});
    const fs::path document(task.OutputPath);
    EXPECT_EQ(document.filename().string(), TranslateText("公式识别") + "3.docx");
    EXPECT_TRUE(fs::is_directory(document.parent_path()));
    EXPECT_EQ(document.parent_path().parent_path().string() + "/", g_strTempFolder);
    ASSERT_EQ(task.PageResults.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(task.PageResults[i].left, expected[i].left);
        EXPECT_EQ(task.PageResults[i].bottom, expected[i].bottom);
    }
    EXPECT_GT(expected[1].right, expected[0].right);

    // Not logged in: no window, no task.
    g_ConfigIni.WriteString("UserInfo", "IsLogin", "false");
    Notify("FormulaSaveBtn", ui::DUI_MSGTYPE_CLICK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(OcrTaskCount(), 3);

    // Cancel: the control goes and the page counts as unchanged.
    window->PageView()->m_bModified = true;
    Notify("FormulaCancelBtn", ui::DUI_MSGTYPE_CLICK);
    EXPECT_EQ(Rects(), nullptr);
    EXPECT_FALSE(window->PageView()->m_bModified);
}

TEST_F(MainWindowFormula, ServiceMessagesDriveTheAccountPanel) {
    ASSERT_TRUE(OpenWindow());
    Find("UserLoginStart")->SetVisible(false);
    Find("UserLoginEnd")->SetVisible(true);
    // WM_MAIN_FORMULA_USER_QUIT acts as the menu's "UserQuit": logged out in the settings and on the panel.
    g_ConfigIni.WriteString("UserInfo", "IsLogin", "true");
    window->PostMessage(WM_MAIN_FORMULA_USER_QUIT, 0, 0);
    uit::RunUntilIdle();
    EXPECT_EQ(g_ConfigIni.ReadString("UserInfo", "IsLogin", ""), "false");
    EXPECT_TRUE(Find("UserLoginStart")->IsVisible());
    EXPECT_FALSE(Find("UserLoginEnd")->IsVisible());
    // WM_MAIN_USER_LOGIN_STATE alone shows the logged-out panel.
    Find("UserLoginStart")->SetVisible(false);
    Find("UserLoginEnd")->SetVisible(true);
    window->PostMessage(WM_MAIN_USER_LOGIN_STATE, 0, 0);
    uit::RunUntilIdle();
    EXPECT_TRUE(Find("UserLoginStart")->IsVisible());
    EXPECT_FALSE(Find("UserLoginEnd")->IsVisible());
    // WM_MAIN_SHOW_NETWORK_ERROR: the network message box, once per message.
    boxes.clear();
    window->PostMessage(WM_MAIN_SHOW_NETWORK_ERROR, 0, 0);
    uit::RunUntilIdle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, TranslateText("网络异常，请确保网络正常运行后再试！"));
    // WM_MAIN_FORMULA_RUN_JS, WM_MAIN_FORMULA_CLOSE_WINDOW, WM_WEBVIEW_LEFT_ROOT, WM_WEBVIEW_AT_ROOT and
    // WM_MAIN_FORMULA_WEB_GO_BACK without an open web window: nothing to act on, nothing shown.
    for (ui::UINT m : {WM_MAIN_FORMULA_RUN_JS, WM_MAIN_FORMULA_CLOSE_WINDOW, WM_WEBVIEW_LEFT_ROOT,
                       WM_WEBVIEW_AT_ROOT, WM_MAIN_FORMULA_WEB_GO_BACK})
        window->PostMessage(m, 0, 0);
    uit::RunUntilIdle();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Count("Native To Run Js: no web window is open"), 1);
}
