// The page-order window: moving pages with the node buttons, the result of confirm and close, the
// confirm button waiting for the list, and the place of the large page.
#include "WaitTestSupport.h"
#include "lists/MyDuiListviewUI.h"
#include "lists/PdfListWindow.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Option.h"
#include "ui/ScrollBar.h"
#include "ui/TreeView.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QWidget>

#include <chrono>
#include <filesystem>

using namespace waittest;
namespace fs = std::filesystem;

namespace {

// Gives each test five real image files, A to E, in a private home. Run shows the window modally
// and plays the test's steps inside it, Press works a button of one row, and Titles shortens paths
// so that an order reads as letters.
struct PageOrderWindow : SkinFixture {
    leafscan::testing::ScopedTestHome env;
    std::vector<std::string> pages;
    void SetUp() override {
        SkinFixture::SetUp();
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            const std::string path = (env.root() / (std::string(name) + ".jpg")).string();
            // cv::Mat takes rows before columns, so the pages are 80 wide and 120 high. The first
            // channel grows by 40 a page, from 0 for A to 160 for E, which tells the pages apart
            // in a screenshot.
            cv::imwrite(path, cv::Mat(120, 80, CV_8UC3, cv::Scalar(40 * (name[0] - 'A'), 90, 160)));
            pages.push_back(path);
        }
    }
    // The stem drops folder and extension: a path ending in /C.jpg becomes C.
    std::vector<std::string> Titles(const std::vector<std::string>& paths) const {
        std::vector<std::string> names;
        for (const std::string& p : paths)
            names.push_back(fs::path(p).stem().string());
        return names;
    }
    // Runs the window over the files; action runs once the list is ready.
    unsigned Run(CPdfListWindow& window, const std::vector<std::string>& files,
                 std::function<void()> action) {
        // The files are handed over before Create, so the window has its list when it is built.
        // The return value is the modal result: 1 after confirm, 2 after close. EXPECT is used
        // because ASSERT needs a function returning void.
        window.SetFileList(files);
        EXPECT_NE(window.Create(nullptr, "PDF list", ui::UI_WNDSTYLE_DIALOG, 0x100), nullptr);
        // The steps run inside the modal loop and must end by closing the window, or RunModal has
        // no result to give.
        return RunModal(window, [&window, action] {
            EXPECT_TRUE(uit::RunUntil([&] { return window.IsReady(); }, std::chrono::seconds(10)));
            uit::RunUntilIdle();
            action();
        });
    }
    // The node is its position at the time of the call, so after a move the same number means
    // another page. Every row has buttons of the same names, hence the search inside the row's own
    // container. The click goes out as a notification, without using a mouse position.
    void Press(CPdfListWindow& window, int node, const char* button) {
        auto* container = dynamic_cast<ui::CContainerUI*>(window.GetList()->GetNodeAt(node));
        ui::CControlUI* b = container->FindSubControl(button);
        ASSERT_NE(b, nullptr) << button;
        window.GetPaintManager()->SendNotify(b, ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
    }
};

// The page is scaled to fit, centred, then widened by 5 at both ends of the side that fills the
// panel. 2000 x 1000 in 600 x 800 scales by 0.3 to 600 x 300, so top is (800 - 300) / 2 = 250 and
// left and right become -5 and 605. 1000 x 2000 scales by 0.4 to 400 x 800, and top and bottom
// grow instead. When both sides fit exactly, as in the third case, the height grows.
TEST_F(PageOrderWindow, ThePlaceOfTheLargePage) {
    EXPECT_EQ(PageRectInPanel({0, 0, 600, 800}, 2000, 1000), (ui::Rect{-5, 250, 605, 550}));
    EXPECT_EQ(PageRectInPanel({0, 0, 600, 800}, 1000, 2000), (ui::Rect{100, -5, 500, 805}));
    EXPECT_EQ(PageRectInPanel({10, 20, 610, 820}, 600, 800), (ui::Rect{10, 15, 610, 825}));
}

TEST_F(PageOrderWindow, BottomOnTheThirdOfFive) {
    CPdfListWindow window;
    const unsigned result = Run(window, pages, [&] {
        // Index 2 is C. It goes behind E, D and E move up by one, and the selection follows C to
        // index 4.
        Press(window, 2, "TreeNode_Bottom");
        EXPECT_EQ(Titles(window.ShownOrder()), (std::vector<std::string>{"A", "B", "D", "E", "C"}));
        EXPECT_EQ(window.GetList()->GetCurSel(), 4);
        // Records, nodes and paths in one order.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(window.GetList()->GetNodeAt(i)->GetUserData(),
                      window.ShownOrder()[static_cast<size_t>(i)]);
        // The Up button shows on row 4, where the selected page now is, and not on row 2, the
        // place it left.
        EXPECT_TRUE(dynamic_cast<ui::CContainerUI*>(window.GetList()->GetNodeAt(4))
                        ->FindSubControl("TreeNode_Up")
                        ->IsVisible());
        EXPECT_FALSE(dynamic_cast<ui::CContainerUI*>(window.GetList()->GetNodeAt(2))
                         ->FindSubControl("TreeNode_Up")
                         ->IsVisible());
        // Up on the first does nothing; Top brings C back up.
        Press(window, 0, "TreeNode_Up");
        EXPECT_EQ(Titles(window.ShownOrder()), (std::vector<std::string>{"A", "B", "D", "E", "C"}));
        // Top on C gives C A B D E. Index 1 is then A, and Down swaps it with B to give C B A D E.
        Press(window, 4, "TreeNode_Top");
        Press(window, 1, "TreeNode_Down");
        EXPECT_EQ(Titles(window.ShownOrder()), (std::vector<std::string>{"C", "B", "A", "D", "E"}));
        // Pictures are written only when the variable is set. The condition that is never true
        // simply lets events run for 300 ms before the picture is taken.
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR")) {
            uit::RunUntil([] { return false; }, std::chrono::milliseconds(300));
            uit::Render(window).save(QString::fromUtf8(out) + "/PageOrder.png");
        }
        window.GetPaintManager()->SendNotify(uit::Find(window, "ScanCheckButton"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    // The confirmed order is read after the window has closed; it lives in the window object, not
    // in the controls.
    EXPECT_EQ(Titles(window.GetFileList()), (std::vector<std::string>{"C", "B", "A", "D", "E"}));
}

TEST_F(PageOrderWindow, OnePageAndClosing) {
    CPdfListWindow one;
    EXPECT_EQ(Run(one, {pages[0]},
                  [&] {
                      // With a single page there is nowhere to move, so both buttons leave the
                      // order alone and confirm still returns it.
                      Press(one, 0, "TreeNode_Down");
                      Press(one, 0, "TreeNode_Bottom");
                      EXPECT_EQ(Titles(one.ShownOrder()), std::vector<std::string>{"A"});
                      one.GetPaintManager()->SendNotify(uit::Find(one, "ScanCheckButton"),
                                                        ui::DUI_MSGTYPE_CLICK);
                  }),
              1u);
    EXPECT_EQ(Titles(one.GetFileList()), std::vector<std::string>{"A"});
    // Closed: 2 and no list.
    CPdfListWindow closed;
    EXPECT_EQ(Run(closed, pages,
                  [&] {
                      // The order is changed first, so the empty list below shows that closing
                      // drops the changes as well as the files.
                      Press(closed, 0, "TreeNode_Bottom");
                      closed.GetPaintManager()->SendNotify(uit::Find(closed, "closebtn"),
                                                           ui::DUI_MSGTYPE_CLICK);
                  }),
              2u);
    EXPECT_TRUE(closed.GetFileList().empty());
}

// Six rounds over five pages start up to 30 display copies. The limit of two workers holds after
// each step, so it also shows that they are cleared along the way and not just at the end.
TEST_F(PageOrderWindow, EverySelectionShowsItsPageAndFinishedCopiesAreJoined) {
    CPdfListWindow window;
    const unsigned result = Run(window, pages, [&] {
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 5; ++i) {
                window.GetList()->SelectItem(i, false, true);
                uit::RunUntilIdle();
                // The large view waits for its display copy, then shows it.
                ASSERT_TRUE(uit::RunUntil([&] { return !window.GetPageView()->GetBkImage().empty(); },
                                          std::chrono::seconds(10)))
                    << round << "/" << i;
                // Finished copies do not pile up: at most the last one waits for the next start.
                EXPECT_LE(window.CopyWorkerCount(), 2u) << round << "/" << i;
            }
        }
        window.GetPaintManager()->SendNotify(uit::Find(window, "closebtn"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 2u);
}

TEST_F(PageOrderWindow, TheThinScrollBarAndTheSelectedRowsTextPadding) {
    CPdfListWindow window;
    Run(window, pages, [&] {
        ui::CScrollBarUI* bar = window.GetList()->GetVerticalScrollBar();
        ASSERT_NE(bar, nullptr);
        // The bar is 6 wide and has neither arrow button.
        EXPECT_EQ(bar->GetFixedWidth(), 6);
        EXPECT_FALSE(bar->GetShowButton1());
        EXPECT_FALSE(bar->GetShowButton2());
        window.GetList()->SelectItem(3, false, true);
        uit::RunUntilIdle();
        ui::COptionUI* item = window.GetList()->GetNodeAt(3)->GetItemButton();
        ASSERT_NE(item, nullptr);
        // The left padding of 20 belongs to the selected row, so row 3 is selected before its
        // button is read.
        EXPECT_EQ(item->GetTextPadding(), (ui::Rect{20, 0, 0, 0}));
        window.GetPaintManager()->SendNotify(uit::Find(window, "closebtn"), ui::DUI_MSGTYPE_CLICK);
    });
}

TEST_F(PageOrderWindow, ConfirmWaitsForTheWholeList) {
    // Five files repeated to 2000 entries, 400 of each, make the list long enough to be still
    // loading at the first click. Repeated paths are separate pages: the result must hold all 2000
    // in order.
    std::vector<std::string> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(pages[static_cast<size_t>(i % 5)]);
    CPdfListWindow window;
    window.SetFileList(many);
    ASSERT_NE(window.Create(nullptr, "PDF list", ui::UI_WNDSTYLE_DIALOG, 0x100), nullptr);
    // Taken inside the modal loop and checked after it.
    bool disabledEarly = false;
    // Straight after the window is up, before the list's slices are all in.
    QTimer::singleShot(0, window.GetWidget(), [&] {
        ui::CControlUI* confirm = uit::Find(window, "ScanCheckButton");
        disabledEarly = !window.IsReady() && !confirm->IsEnabled();
        // Sent although the button is disabled. The window must neither close nor give out a list;
        // the second click, after IsReady, is the one that ends it with 1.
        window.GetPaintManager()->SendNotify(confirm, ui::DUI_MSGTYPE_CLICK);
        EXPECT_TRUE(window.GetFileList().empty());
        EXPECT_TRUE(uit::RunUntil([&] { return window.IsReady(); }, std::chrono::seconds(10)));
        EXPECT_TRUE(confirm->IsEnabled());
        window.GetPaintManager()->SendNotify(confirm, ui::DUI_MSGTYPE_CLICK);
    });
    const unsigned result = window.ShowModal();
    EXPECT_TRUE(disabledEarly);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(window.GetFileList(), many);
}

} // namespace
