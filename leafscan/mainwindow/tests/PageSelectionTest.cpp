// Selecting a page of the file list: the index kept inside the list, Ctrl and Shift checks, the
// view emptied when the page cannot be shown (and the page tools enabled again on the next page),
// the correction tools the page's data allows, and the colour-mode tool bar.
#include "mainwindow/PageSelection.h"
#include "MainWindowTestAccess.h"
#include "MainWindowTestSupport.h"
#include "common/CustomMessages.h"
#include "ui/InputState.h"
#include "ui/Option.h"
#include "ui/TreeView.h"
#include "view/ImageControlEx.h"
#include "view/MultipleRectControl.h"

#include <opencv2/imgcodecs.hpp>

#include <cstring>

using namespace mwtest;

namespace {

// Fixture that opens the main window with four real JPEG files and drives it through the same
// selection call for each test. Records are written under the list's hold, a posted message makes
// the window load them, and the tests then change single records and select pages to see what the
// window makes of them. An edited record has its effect when its page is selected next, so edits
// come before Select.
class PageSelection : public MainWindowFixture {
protected:
    // Paths in list order, so pages[i] is the path expected for index i; its file name carries the
    // number i + 1.
    std::vector<std::string> pages;
    fs::path folder;

    void TearDown() override {
        // Some tests install a query that captures their local variables by reference. It has to
        // be taken out before the window is torn down, or a later key check would read variables
        // that no longer exist.
        ui::SetInputStateQuery({});
        MainWindowFixture::TearDown();
    }

    // Four pages (200 x 300) in the list, the first one shown.
    void OpenWithPages() {
        ASSERT_TRUE(OpenWindow());
        folder = env.root() / "pages";
        fs::create_directories(folder);
        {
            // The hold ends with this block, before the message is posted and the message loop
            // runs.
            auto lock = window->Pages().Hold();
            for (int i = 1; i <= 4; ++i) {
                const std::string path = (folder / ("image0000" + std::to_string(i) + ".jpg")).string();
                // cv::Mat takes rows first, so 300, 200 is a picture 200 wide and 300 high, the
                // same size the record states below.
                cv::imwrite(path, cv::Mat(300, 200, CV_8UC3, cv::Scalar(200, 210, 220)));
                ImageItemInfo record;
                record.csDst = path;
                record.nWidth = 200;
                record.nHeight = 300;
                window->Pages().Records().push_back(record);
                pages.push_back(path);
            }
            window->Pages().SetSelection(0);
        }
        window->PostMessage(WM_MAIN_LOAD_FILE_LIST, 0, 0);
        // Posting returns before the message is handled. The start is complete when four things
        // agree: the index, the entries of the tree, the path list and the loaded picture.
        ASSERT_TRUE(uit::RunUntil([this] {
            return window->CurrentIndex() == 0 && window->PageListView()->GetCount() == 4 &&
                   window->PathList().size() == 4 && window->PageView()->HasImage();
        }));
        // The condition never holds, so this runs the loop for the full 200 ms and lets work that
        // is still queued finish before the test begins.
        uit::RunUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    // Hands over the current index as the page being left, which is where a Shift range begins.
    // The index is passed on unclamped, so tests can ask for pages outside the list.
    void Select(int index) {
        window->SelectTreeNode(index, window->CurrentIndex(), window->PageListView());
        uit::RunUntilIdle();
    }
    bool Checked(int i) { return window->PageListView()->GetNodeAt(i)->GetChecked(); }
    // A missing control and a control that is not an option both come out as false, because
    // dynamic_cast gives null for each. The colour-mode test relies on this for names that have no
    // control.
    bool Selected(const std::string& name) {
        auto* option = dynamic_cast<ui::COptionUI*>(Find(name));
        return option != nullptr && option->IsSelected();
    }
    // Changes the record under the hold and nothing else: the view is not reloaded here. The index
    // must be inside the list, as it is not checked.
    void Edit(int i, const std::function<void(ImageItemInfo&)>& change) {
        auto lock = window->Pages().Hold();
        change(window->Pages().Records()[static_cast<size_t>(i)]);
    }
    // Needs the folder that OpenWithPages creates, so it can be called only after that.
    std::string MakeFile(const std::string& name) {
        const std::string path = (folder / name).string();
        cv::imwrite(path, cv::Mat(30, 20, CV_8UC3, cv::Scalar(1, 2, 3)));
        return path;
    }
};

// Writes one float at offset 4 + 8 * k of the split points: k = 0 lands at 4, k = 2 at 20. Copying
// the bytes with memcpy avoids any demand on the alignment of that position.
void SetSplitX(ImageItemInfo& page, int k, float x) {
    std::memcpy(page.segPoints + 4 + 8 * k, &x, sizeof x);
}

} // namespace

TEST_F(PageSelection, IndexIsKeptInsideTheList) {
    OpenWithPages();
    const struct {
        int asked;
        int shown;
    } rows[] = {{2, 2}, {99, 3}, {-5, 0}, {1, 1}, {4, 3}};
    // With four pages the valid range is 0 to 3: 99 and 4 end on 3, and -5 ends on 0. The order
    // matters too, since each row lands on another page than the row before, so none passes merely
    // because nothing moved.
    for (const auto& row : rows) {
        Select(row.asked);
        EXPECT_EQ(window->CurrentIndex(), row.shown) << row.asked;
        EXPECT_EQ(window->ShownRecordIndex(), row.shown) << row.asked;
        EXPECT_EQ(window->ShownPath(), pages[static_cast<size_t>(row.shown)]) << row.asked;
        // Taken after Select has returned and released at the end of the row, so the hold is not
        // kept while the next page is loaded.
        auto lock = window->Pages().Hold();
        EXPECT_EQ(window->Pages().Selection(), row.shown) << row.asked;
    }
    EXPECT_TRUE(window->PageView()->IsVisible());
    EXPECT_EQ(g_nPageToolsState, 2);
    // Plain selection moves the current page but checks no boxes.
    EXPECT_EQ(Find("SelectNum")->GetText(), "0/4");
}

TEST_F(PageSelection, CtrlTogglesAndShiftChecksARange) {
    OpenWithPages();
    bool ctrl = false;
    bool shift = false;
    // Both flags are captured by reference, so setting them later in the test changes the answer
    // without installing a new query.
    ui::SetInputStateQuery([&](ui::InputKey key) {
        return (key == ui::InputKey::Control && ctrl) || (key == ui::InputKey::Shift && shift);
    });
    // Shift above the current page checks from the clicked entry down to the current one.
    Select(3);
    shift = true;
    // The range runs upwards here: from current page 3 to clicked page 1, both ends included,
    // which checks 1, 2 and 3 and gives 3/4 below.
    Select(1);
    EXPECT_EQ(window->CurrentIndex(), 1);
    EXPECT_TRUE(window->PageListView()->GetVisibleFolderBtn());
    EXPECT_FALSE(Checked(0));
    EXPECT_TRUE(Checked(1));
    EXPECT_TRUE(Checked(2));
    EXPECT_TRUE(Checked(3));
    EXPECT_EQ(Find("SelectNum")->GetText(), "3/4");
    // Ctrl toggles the entry and still shows the page.
    shift = false;
    ctrl = true;
    // Page 2 was checked by the range, so Ctrl clears it and leaves 1 and 3.
    Select(2);
    EXPECT_EQ(window->CurrentIndex(), 2);
    EXPECT_FALSE(Checked(2));
    Select(0);
    EXPECT_TRUE(Checked(0));
    EXPECT_EQ(window->CurrentIndex(), 0);
    // Clearing page 2 and checking page 0 leaves 0, 1 and 3 checked, so the count is back at three
    // by another set of pages.
    EXPECT_EQ(Find("SelectNum")->GetText(), "3/4");
}

TEST_F(PageSelection, ShiftWithNoCurrentPageChecksFromTheFirst) {
    OpenWithPages();
    Edit(1, [](ImageItemInfo& page) { page.csDst.clear(); });
    Select(1); // cannot be shown: the view is emptied
    // Needed as a precondition: if page 0 were still current, the range 0 to 2 would look the same
    // and the case without a current page would go untested.
    ASSERT_EQ(window->CurrentIndex(), -1);
    ui::SetInputStateQuery([](ui::InputKey key) { return key == ui::InputKey::Shift; });
    Select(2);
    EXPECT_EQ(window->CurrentIndex(), 2);
    EXPECT_TRUE(Checked(0));
    EXPECT_TRUE(Checked(1));
    EXPECT_TRUE(Checked(2));
    EXPECT_FALSE(Checked(3));
}

TEST_F(PageSelection, PageThatCannotBeShownEmptiesTheView) {
    OpenWithPages();
    const struct {
        const char* what;
        std::function<void(ImageItemInfo&, const std::string&)> change;
    } rows[] = {
        {"empty processed path", [](ImageItemInfo& page, const std::string&) { page.csDst.clear(); }},
        {"processed picture missing",
         [](ImageItemInfo& page, const std::string& dir) { page.csDst = dir + "/gone.jpg"; }},
    };
    for (const auto& row : rows) {
        // Each row starts from a page that is shown with its tools enabled, so the 0 checked
        // further down is a real change from 2.
        Select(0);
        ASSERT_EQ(window->CurrentIndex(), 0) << row.what;
        ASSERT_EQ(g_nPageToolsState, 2) << row.what;
        // Page 3 is edited while page 0 is shown; the broken path is met when page 3 is selected.
        Edit(3, [&](ImageItemInfo& page) { row.change(page, folder.string()); });
        Select(3);
        EXPECT_EQ(window->CurrentIndex(), -1) << row.what;
        // The index, the record index, the path, the colour mode and the list's own selection are
        // separate values and must all be reset together. A leftover in one of them would let a
        // later command act on a page that is not on view.
        EXPECT_EQ(window->ShownRecordIndex(), -1) << row.what;
        EXPECT_TRUE(window->ShownPath().empty()) << row.what;
        EXPECT_EQ(window->ColourMode().ShownMode(), -1) << row.what;
        {
            auto lock = window->Pages().Hold();
            EXPECT_EQ(window->Pages().Selection(), -1) << row.what;
        }
        EXPECT_FALSE(window->PageView()->IsVisible()) << row.what;
        EXPECT_FALSE(window->PageView()->HasImage()) << row.what;
        EXPECT_EQ(g_nPageToolsState, 0) << row.what;
        EXPECT_FALSE(Find("t2_rect")->IsEnabled()) << row.what;
        EXPECT_FALSE(Find("auxProcess")->IsEnabled()) << row.what;
        EXPECT_TRUE(boxes.empty()) << row.what; // silently
        // Puts the real path back, so the next row again breaks a healthy record.
        Edit(3, [&](ImageItemInfo& page) { page.csDst = pages[3]; });
    }
    // The next page that can be shown enables the page tools again.
    Select(2);
    EXPECT_EQ(window->CurrentIndex(), 2);
    EXPECT_TRUE(window->PageView()->IsVisible());
    EXPECT_EQ(g_nPageToolsState, 2);
    EXPECT_TRUE(Find("t2_rect")->IsEnabled());
    EXPECT_TRUE(Selected("t2_arrow"));
}

TEST_F(PageSelection, UndecodableFileAsksNothingElseAndEmptiesTheView) {
    OpenWithPages();
    { std::ofstream(pages[2], std::ios::binary | std::ios::trunc) << "not a picture"; }
    Select(2);
    // The file exists here but its content is no JPEG, and that is reported with exactly one box.
    // An empty or missing path, by contrast, empties the view without a message.
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].text, "The file failed to load!");
    EXPECT_EQ(window->CurrentIndex(), -1);
    EXPECT_FALSE(window->PageView()->IsVisible());
    EXPECT_EQ(g_nPageToolsState, 0);
}

TEST_F(PageSelection, CorrectionToolsFollowThePagesData) {
    OpenWithPages();
    // Real files for both paths, so that a row is refused for the reason it names and not for a
    // missing file.
    const std::string lines = MakeFile("lines.jpg");
    const std::string source = MakeFile("source.jpg");
    const struct {
        const char* what;
        int page;
        std::function<void(ImageItemInfo&)> change;
        bool usable;
    } rows[] = {
        {"single page with split points", 1,
         [&](ImageItemInfo& p) {
             p.nScanStyle = 2;
             // One split point other than 0 is enough to make the tools usable; the next row has
             // the same scan style with none and is refused.
             SetSplitX(p, 2, 12.5F);
         },
         true},
        {"single page, all split points at 0", 1, [&](ImageItemInfo& p) { p.nScanStyle = 2; }, false},
        {"spread page alone", 1, [&](ImageItemInfo& p) { p.nScanStyle = 1; }, true},
        {"right page whose partner is gone", 1,
         [&](ImageItemInfo& p) {
             p.nScanStyle = 1;
             // Page 1 claims pair 7 as the right half, but after the reset no other record has
             // that number, so no partner can be found.
             p.nPagePairIndex = 7;
             p.bRight = 1;
         },
         false},
        {"right page with its partner", 2,
         [&](ImageItemInfo& p) {
             p.nScanStyle = 1;
             p.nPagePairIndex = 7;
             p.bRight = 1;
         },
         true},
        {"lines file missing", 1,
         [&](ImageItemInfo& p) {
             p.nScanStyle = 2;
             // The split point is set so that the missing lines file is the one thing that can
             // refuse the page.
             SetSplitX(p, 0, 3.0F);
             p.csLines = folder.string() + "/none.jpg";
         },
         false},
        {"imported page", 1, [&](ImageItemInfo& p) { p.nScanStyle = 0; }, false},
    };
    for (const auto& row : rows) {
        {
            // Rows write into the same records, so each starts from a full reset. Without it the
            // 12.5 of the first row would still be there in the second and make that page usable.
            auto lock = window->Pages().Hold();
            for (size_t i = 0; i < window->Pages().Records().size(); ++i) {
                ImageItemInfo& p = window->Pages().Records()[i];
                p.csLines = lines;
                p.csSrc = source;
                p.nScanStyle = 0;
                p.nPagePairIndex = 0;
                p.bRight = 0;
                std::memset(p.segPoints, 0, sizeof p.segPoints);
            }
        }
        // Page 1 is the left partner of page 2 in the row that shows page 2.
        if (row.page == 2)
            Edit(1, [](ImageItemInfo& p) { p.nPagePairIndex = 7; });
        Edit(row.page, row.change);
        // Going to page 0 first makes the next line a true change of page, even when the previous
        // row left the same page current.
        Select(0);
        Select(row.page);
        ASSERT_EQ(window->CurrentIndex(), row.page) << row.what; // shown in every case
        EXPECT_EQ(Find("auxProcess")->IsEnabled(), row.usable) << row.what;
        EXPECT_EQ(Find("SignUpload")->IsVisible(), row.usable) << row.what;
    }
}

TEST_F(PageSelection, ColourModeToolbarShowsThePagesMode) {
    OpenWithPages();
    const struct {
        int mode;
        int intensity;
        const char* option;
        const char* level; // the intensity option selected, or null
    } rows[] = {
        {2, 0, "pic_shading", "ShadingIntensity3"},
        {3, 7, "pic_seal", "SealIntensity3"},
        {5, 4, "pic_throld", "BWIntensity4"},
        {5, 1, "pic_throld", "BWIntensity1"},
        {9, 2, "pic_color", nullptr},
        {-1, 2, "pic_color", nullptr},
        {4, 2, "pic_gray", nullptr},
    };
    for (const auto& row : rows) {
        Edit(1, [&](ImageItemInfo& p) {
            p.nColorMode = row.mode;
            p.nColorIntensity = row.intensity;
        });
        Select(0);
        Select(1);
        EXPECT_EQ(window->ColourMode().ShownMode(), row.mode) << row.mode;
        EXPECT_TRUE(Selected(row.option)) << row.mode;
        for (const char* prefix : {"ShadingIntensity", "SealIntensity", "BWIntensity"})
            for (int level = 1; level <= 5; ++level) {
                const std::string name = prefix + std::to_string(level);
                // The intensity options of the shown mode are enabled, the others not.
                const std::string level_prefix =
                    row.level != nullptr ? std::string(row.level, std::strlen(row.level) - 1) : std::string();
                // The row's level without its last digit is the prefix of its group: BWIntensity4
                // gives BWIntensity. A row with no level matches no prefix, so all its intensity
                // options must be disabled.
                const bool own = level_prefix == prefix;
                // Over the 15 names at most one may be selected; a level left from the previous
                // row would fail here.
                EXPECT_EQ(Selected(name), row.level != nullptr && name == row.level)
                    << row.mode << " " << name;
                if (Find(name) != nullptr) {
                    EXPECT_EQ(Find(name)->IsEnabled(), own) << row.mode << " " << name;
                }
            }
    }
    // A page whose colour mode cannot change keeps the tool bar disabled.
    Edit(1, [](ImageItemInfo& p) {
        // Disabled does not mean blank: the option that fits the page stays selected although it
        // cannot be pressed.
        p.nColorMode = 1;
        p.nScanStyle = 4;
    });
    Select(0);
    Select(1);
    EXPECT_FALSE(Find("pic_color")->IsEnabled());
    EXPECT_TRUE(Selected("pic_color"));
}

TEST_F(PageSelection, LeftAndRightPageCommandsCheckTheHalvesOfSpreads) {
    OpenWithPages();
    // Page 0 and 1 a pair, page 2 a right half split from its capture, page 3 alone.
    Edit(0, [](ImageItemInfo& p) { p.nPagePairIndex = 5; });
    Edit(1, [](ImageItemInfo& p) {
        p.nPagePairIndex = 5;
        p.bRight = 1;
    });
    Edit(2, [](ImageItemInfo& p) {
        // No pair number is set on this page; the half-page flag together with bRight is enough
        // for it to count as a right half.
        p.bHalfPage = 1;
        p.bRight = 1;
    });
    const struct {
        const char* command;
        bool checked[4];
    } rows[] = {
        {"SelectLeftPage", {true, false, false, false}},
        {"SelectRightPage", {false, true, true, false}},
    };
    // The second command follows the first without clearing anything, so page 0 coming out
    // unchecked shows that a command replaces the earlier checks.
    for (const auto& row : rows) {
        window->GetPaintManagerUI().SendNotify(Find(row.command), ui::DUI_MSGTYPE_CLICK);
        uit::RunUntilIdle();
        EXPECT_TRUE(window->PageListView()->GetVisibleFolderBtn()) << row.command;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Checked(i), row.checked[i]) << row.command << " " << i;
    }
}

TEST_F(PageSelection, AnotherPageClearsTheRectanglesAndLeavingTheToolRemovesThem) {
    OpenWithPages();
    ImageControlEx& view = *window->PageView();
    // The pointer stays with the test for the checks below. Once the tool has been left it is not
    // dereferenced again.
    auto* rects = new CMultipleRectControl;
    rects->SetName("MultipleRectControl");
    rects->SetAttribute("float", "true");
    rects->SetMaxRectCount(9);
    view.Add(rects);
    // The window and the view each keep a mode of their own. Both are set to 15 here, and both
    // must be back at 0 at the end.
    MainWindowTestAccess::SetEditMode(*window, 15);
    view.SetMode(15);
    // Rendering lays the window out; before that the rectangle control has no position to draw in.
    uit::Render(*window);
    const ui::Rect on = rects->GetPos();
    ASSERT_FALSE(on.IsEmpty());
    // Drags from a to b as a mouse would: the pointer is moved to the start before the press and
    // to the end before the release.
    auto draw = [&](ui::Point a, ui::Point b) {
        uit::MouseMove(*window, a);
        uit::MouseDown(*window, a);
        uit::MouseMove(*window, b);
        uit::MouseUp(*window, b);
    };
    draw({on.left + 10, on.top + 10}, {on.left + 60, on.top + 50});
    // Starts 20 pixels to the right of the first rectangle, so the press begins a new one instead
    // of touching the old.
    draw({on.left + 80, on.top + 10}, {on.left + 120, on.top + 70});
    ASSERT_EQ(rects->GetRectCount(), 2);
    // Another page: its rectangles start empty; the tool stays open.
    Select(1);
    EXPECT_EQ(window->CurrentIndex(), 1);
    EXPECT_EQ(rects->GetRectCount(), 0);
    EXPECT_EQ(view.GetRectControl(), rects);
    // Leaving the tool takes the child away and puts the view back to its view mode.
    window->LeaveEditTool();
    EXPECT_EQ(view.GetRectControl(), nullptr);
    EXPECT_EQ(view.GetMode(), 0);
    EXPECT_EQ(window->EditMode(), 0);
}
