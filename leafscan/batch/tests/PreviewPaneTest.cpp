// The batch page preview pane in a small window against a fake host: page texts, wrapping navigation,
// the page number field, the fit and the arrow keys.
#include "batch/BatchPreviewPane.h"
#include "batch/tests/BatchTestPages.h"
#include "batch/tests/FakeBatchHost.h"

#include "UiTestHarness.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx2.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

// Hosts the preview pane in a real modal window and drives it by sent messages rather than mouse
// input. The fixture writes three page images below a temporary home and gives their paths to the
// fake host. Run then queues the test body and enters the modal loop, where the body runs. The
// window sets the pane up on the window-init message, so its controls must exist by then, and
// later offers messages and keys to the pane first.
class CPaneWindow : public ui::WindowImplBase {
public:
    CPaneWindow(IBatchHost* host, bool inset) : pane(m_pm, this, host, {"HueContrast", inset}) {}
    std::string GetSkinFile() override { return "PreviewPaneTest.xml"; }
    std::string GetWindowClassName() const override { return "CPaneWindow"; }
    void Notify(ui::TNotifyUI& msg) override {
        if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT)
            pane.Init();
        else if (!pane.OnNotify(msg) && msg.sType == ui::DUI_MSGTYPE_CLICK &&
                 msg.pSender->GetName() == "closebtn")
            Close(2);
    }
    // A key the pane accepts is marked handled and stops here. Any other key goes on to the base
    // class, so the window's own key handling still works.
    ui::LRESULT OnKeyDown(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        if (pane.OnKeyDown(w)) {
            handled = true;
            return 0;
        }
        return WindowImplBase::OnKeyDown(msg, w, l, handled);
    }
    BatchPreviewPane pane;
};

struct PreviewPane : ::testing::Test {
    // Declared first and so destroyed last: the host and the page list, which hold paths below it,
    // are gone before it is.
    leafscan::testing::ScopedTestHome home;
    FakeBatchHost host;
    std::vector<std::string> pages;
    void SetUp() override {
        uit::EnsureApplication();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_SOURCE_DIR) + "/leafscan/batch/tests/skin");
        // One size below the 400 x 300 panel, one too wide and one too tall for it.
        const cv::Size sizes[] = {{200, 100}, {800, 300}, {300, 600}};
        for (int i = 0; i < 3; ++i) {
            pages.push_back((home.root() / ("image" + std::to_string(10001 + i) + ".jpg")).string());
            batchtest::MakePage(pages.back(), sizes[i].width, sizes[i].height, false);
        }
        host.SetPages(pages);
    }
    // ShowModal blocks, so the action has to be queued beforehand. The zero timer fires inside the
    // modal loop, lets the opening events settle, runs the action and closes the window, which
    // lets ShowModal return. Capturing the window by reference works because Run does not return
    // before that.
    void Run(CPaneWindow& window, std::function<void()> action) {
        ASSERT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
        QTimer::singleShot(0, window.GetWidget(), [&window, action] {
            uit::RunUntilIdle();
            action();
            window.Close(2);
        });
        window.ShowModal();
    }
    static void Click(CPaneWindow& w, const char* name) {
        w.GetPaintManagerUI().SendNotify(uit::Find(w, name), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
    static std::string Info(CPaneWindow& w) { return uit::Find(w, "txt_info")->GetText(); }
    // Sets the text and then sends the message for leaving the field, so the correction runs
    // without real keyboard focus.
    static void TypePage(CPaneWindow& w, const std::string& text) {
        uit::Find(w, "HueContrast_Picid")->SetText(text);
        w.GetPaintManagerUI().SendNotify(uit::Find(w, "HueContrast_Picid"), "killfocus");
        uit::RunUntilIdle();
    }
};

TEST_F(PreviewPane, NavigationWrapsAndThePageFieldIsCorrected) {
    CPaneWindow window(&host, false);
    Run(window, [&] {
        EXPECT_EQ(Info(window), "（1/3）");
        // Three steps over three pages go 2, 3 and back to 1.
        for (int i = 0; i < 3; ++i)
            Click(window, "HueContrast_Nextview");
        EXPECT_EQ(Info(window), "（1/3）");
        Click(window, "HueContrast_Preview");
        EXPECT_EQ(Info(window), "（3/3）");
        Click(window, "HueContrast_First");
        EXPECT_EQ(Info(window), "（1/3）");
        Click(window, "HueContrast_Last");
        EXPECT_EQ(uit::Find(window, "HueContrast_Picid")->GetText(), "3");
        struct Case {
            const char* typed;
            const char* field;
            const char* info;
        };
        // The field is at 3 when the loop starts. Numbers outside the range clamp to the nearest
        // end, so -4 gives 1 and 99 gives 3. "abc" follows 99, so its result of 1 shows that
        // unreadable text goes to the first page and does not keep the current one.
        for (const Case& c :
             {Case{"0", "1", "（1/3）"}, Case{"-4", "1", "（1/3）"}, Case{"99", "3", "（3/3）"},
              Case{"abc", "1", "（1/3）"}, Case{"2", "2", "（2/3）"}}) {
            TypePage(window, c.typed);
            EXPECT_EQ(uit::Find(window, "HueContrast_Picid")->GetText(), c.field) << c.typed;
            EXPECT_EQ(Info(window), c.info) << c.typed;
        }
        // The arrow keys act as the buttons, and not while a button is disabled.
        uit::KeyDown(window, Qt::Key_Right);
        // The last case left page 2 showing, so one step right gives 3.
        uit::RunUntilIdle();
        EXPECT_EQ(Info(window), "（3/3）");
        // With an enabled button the left key would go to page 2, so staying at 3 shows that the
        // key respects the button's state.
        uit::Find(window, "HueContrast_Preview")->SetEnabled(false);
        uit::KeyDown(window, Qt::Key_Left);
        uit::RunUntilIdle();
        EXPECT_EQ(Info(window), "（3/3）");
    });
}

TEST_F(PreviewPane, SmallPicturesKeepTheirSizeAndLargeOnesFitCentred) {
    CPaneWindow window(&host, false);
    Run(window, [&] {
        const ui::Rect panel = uit::Find(window, "imgpanel")->GetPos();
        // 200 x 100 in a 400 x 300 panel: its own size, centred.
        ui::Rect r = window.pane.GetImageControl()->GetPos();
        EXPECT_EQ(r.GetWidth(), 200);
        EXPECT_EQ(r.GetHeight(), 100);
        EXPECT_EQ(r.left - panel.left, 100);
        EXPECT_EQ(r.top - panel.top, 100);
        // 800 x 300, twice as wide as the panel: half size, centred.
        Click(window, "HueContrast_Nextview");
        r = window.pane.GetImageControl()->GetPos();
        EXPECT_EQ(r.GetWidth(), 400);
        EXPECT_EQ(r.GetHeight(), 150);
        // The smaller of 400/800 and 300/300 is the scale, 0.5, which makes the picture 150 high
        // and leaves (300 - 150) / 2 = 75 above it.
        EXPECT_EQ(r.top - panel.top, 75);
        // The preview was decoded reduced but measures the page.
        EXPECT_EQ(window.pane.GetImageControl()->GetSrcSize(), cv::Size(800, 300));
        EXPECT_GT(window.pane.GetImageControl()->GetReduction(), 1.0);
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/PreviewPane.png");
    });
}

TEST_F(PreviewPane, NoPagesLeavesThePaneEmpty) {
    // Replaces the three pages from SetUp with an empty choice before the window opens, so the
    // pane starts with nothing to show.
    host.SetChecked({});
    CPaneWindow window(&host, true);
    Run(window, [&] {
        EXPECT_EQ(window.pane.GetPageCount(), 0);
        // Wrapping over zero pages has no target, so the index must stay 0.
        Click(window, "HueContrast_Nextview");
        EXPECT_EQ(window.pane.GetCurrentIndex(), 0);
    });
}

} // namespace
