// The BMP and PNG copy windows against a fake host and a scripted folder picker: copies under the
// pages' titles in the chosen format, the refused folder, the cancelled choice, numbered targets for
// equal titles, and no "done" when not one copy was written.
#include "batch/BMPWindow.h"
#include "batch/tests/BatchWindowTestBase.h"
#include "export/PNGWindow.h"

#include "UiTestHarness.h"
#include "core/DailyLog.h"
#include "core/PageFileOps.h"
#include "dialogs/MsgDialog.h"
#include "lists/FilePickers.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Label.h"
#include "ui/PaintManager.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

// One row for each window under test. The PNG window comes back as a CBMPWindow pointer, so the
// same test bodies drive both formats and differ only in the values of the row. The name also ends
// the test's name and starts the screenshot's file name.
struct CopyCase {
    const char* name;
    // A factory rather than a window, because each test needs a fresh one tied to its own
    // fixture's host.
    std::function<std::unique_ptr<CBMPWindow>(IBatchHost*)> make;
    // Holds the dot, so tests append it straight to a title: "p_1" and ".bmp" give "p_1.bmp".
    const char* extension;
    const char* className;
};

const CopyCase kCases[] = {
    {"bmp", [](IBatchHost* h) { return std::make_unique<CBMPWindow>(h); }, ".bmp", "UI_BMP_Dialog"},
    {"png", [](IBatchHost* h) { return std::make_unique<CPNGWindow>(h); }, ".png", "UI_PNG_Dialog"},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one BatchWindowTestBase already has.
struct PictureCopy : BatchWindowTestBase, ::testing::WithParamInterface<CopyCase> {
    std::vector<std::string> folderAnswers; // the picker's answers, in order; "" cancels
    void SetUp() override {
        OpenWindowHome(false);
        SetFolderDialogHook([this](ui::HWND, const std::string&, const std::string&) {
            // A used-up list answers like a cancel, which also keeps front() from being called on
            // an empty vector.
            if (folderAnswers.empty())
                return std::string();
            // Copied before the erase, which would leave a reference to the first element pointing
            // at something else.
            std::string answer = folderAnswers.front();
            folderAnswers.erase(folderAnswers.begin());
            return answer;
        });
        AnswerBoxes();
    }
    void TearDown() override {
        // The hook holds this fixture's address, so it has to go before the fixture does.
        SetFolderDialogHook(nullptr);
        BatchWindowTestBase::TearDown();
    }
    // Writes a w x h picture below the test home and returns its full path as the host's page list
    // wants it. Equal names in different folders are fine, which the title clash test uses.
    std::string Page(const std::string& folder, const std::string& name, int w = 60, int h = 40) {
        fs::create_directories(home.root() / folder);
        const fs::path path = home.root() / folder / name;
        batchtest::MakePage(path, w, h);
        return path.string();
    }
    // Makes the folder as well, since the hook in this fixture hands its answers on without
    // creating them. Calling it again is harmless and gives the same path, so the checks can use
    // it to find the copies.
    std::string Out(const std::string& folder = "out") {
        fs::create_directories(home.root() / folder);
        return (home.root() / folder).string();
    }
    // Runs the window modally; the action runs once it is up.
    unsigned Run(CBMPWindow& window, std::function<void()> action) {
        window.SetThreadCount(2);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
        return uit::RunModal(window, action, std::chrono::milliseconds(20000));
    }
    static void Start(CBMPWindow& window) {
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "ButtonOK"), ui::DUI_MSGTYPE_CLICK);
    }
    // The window is handed back through the reference so that its report and controls can be read
    // after the modal run. On a second call the new window replaces and destroys the earlier one,
    // so each report covers one run only.
    unsigned RunStart(const CopyCase& c, std::unique_ptr<CBMPWindow>& window) {
        window = c.make(&host);
        return Run(*window, [&] { Start(*window); });
    }
};

TEST_P(PictureCopy, CopiesEveryPageUnderItsTitleInThreeChannelsAndLeavesThePagesAlone) {
    const CopyCase& c = GetParam();
    pages = {Page("a", "p001.jpg"), Page("a", "p002.jpg", 30, 20)};
    // A grey page: its copy has three channels all the same.
    cv::imwrite(pages[1], cv::Mat(20, 30, CV_8UC1, cv::Scalar(120)));
    // The whole file is kept, so even a rewrite with equal pixels but other bytes would show up in
    // the later comparison.
    const std::string before = batchtest::Bytes(pages[0]);
    host.SetPages(pages, 60, 40);
    folderAnswers = {Out()};
    std::unique_ptr<CBMPWindow> window;
    EXPECT_EQ(RunStart(c, window), 1u);
    EXPECT_EQ(window->GetWindowClassName(), c.className);
    EXPECT_EQ(uit::Find(*window, "MProgress")->GetText(), "2 / 2");
    EXPECT_EQ(window->GetReport().Done(), 2);
    for (const char* title : {"p001", "p002"}) {
        const fs::path copy = fs::path(Out()) / (std::string(title) + c.extension);
        ASSERT_TRUE(fs::exists(copy)) << copy;
        // Without IMREAD_UNCHANGED, OpenCV would turn a one-channel file into three channels while
        // reading, and the channel check could not fail.
        const cv::Mat m = cv::imread(copy.string(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(m.channels(), 3) << copy;
        EXPECT_EQ(m.depth(), CV_8U);
    }
    const std::string png = batchtest::Bytes(fs::path(Out()) / (std::string("p001") + c.extension));
    if (std::string(c.extension) == ".png") {
        // Bytes 24 and 25 are read below. In a PNG they follow the 8-byte signature, the header
        // chunk's length and type (8 bytes), and the width and height (8 bytes).
        ASSERT_GT(png.size(), 26u);
        // Byte 0 of the signature is not a letter, so the text starts at 1.
        EXPECT_EQ(png.substr(1, 3), "PNG");
        EXPECT_EQ(static_cast<int>(png[24]), 8) << "bit depth";
        EXPECT_EQ(static_cast<int>(png[25]), 2) << "colour type 2: RGB";
    } else {
        EXPECT_EQ(png.substr(0, 2), "BM");
        // The bit count lies 14 bytes into the info header, which itself follows a 14-byte file
        // header: 14 + 14 = 28.
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(png[28])), 24) << "24 bits a pixel";
    }
    EXPECT_EQ(batchtest::Bytes(pages[0]), before);
    // Taken before the records are read and held to the end of the test.
    auto lock = host.Pages().Hold();
    EXPECT_EQ(host.Pages().Records()[0].nWidth, 60) << "the page record keeps its size";
}

TEST_P(PictureCopy, EqualTitlesFromTwoFoldersGetNumberedCopies) {
    const CopyCase& c = GetParam();
    pages = {Page("a", "p.jpg", 60, 40), Page("b", "p.jpg", 30, 20)};
    host.SetPages(pages);
    folderAnswers = {Out()};
    std::unique_ptr<CBMPWindow> window;
    EXPECT_EQ(RunStart(c, window), 1u);
    // The sizes tell the two pages apart: the first in the list keeps the plain title, the second
    // gets the number.
    EXPECT_EQ(batchtest::SizeOf(fs::path(Out()) / (std::string("p") + c.extension)), cv::Size(60, 40));
    EXPECT_EQ(batchtest::SizeOf(fs::path(Out()) / (std::string("p_1") + c.extension)), cv::Size(30, 20));
}

TEST_P(PictureCopy, TheFolderOfAnyPageIsRefusedAndTheWindowStaysIdle) {
    const CopyCase& c = GetParam();
    pages = {Page("a", "p.jpg"), Page("b", "q.jpg")};
    host.SetPages(pages);
    // The second page's folder, written with a dot step: still refused; then the picker is cancelled.
    folderAnswers = {(home.root() / "a" / ".." / "b").string(), ""};
    auto window = c.make(&host);
    const unsigned result = Run(*window, [&] {
        Start(*window);
        uit::RunUntilIdle();
        EXPECT_FALSE(window->IsRunning());
        EXPECT_TRUE(uit::Find(*window, "ButtonOK")->IsEnabled());
        // Leaves only the lambda when it fails, but keeps boxes[0] from being read on an empty
        // list.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "存储位置不允许与当前文件相同！");
        // The second click takes the "" answer, and that cancel is what ends the modal run.
        Start(*window);
    });
    EXPECT_EQ(result, 2u) << "a cancelled choice closes with 2";
    EXPECT_FALSE(fs::exists(home.root() / "b" / (std::string("q") + c.extension)));
}

TEST_P(PictureCopy, NoCheckedPageShowsTheRedHint) {
    const CopyCase& c = GetParam();
    pages = {Page("a", "p.jpg")};
    host.SetPages(pages);
    // The page stays in the list but is no longer ticked, so this is not the case of an empty
    // list.
    host.SetChecked({});
    auto window = c.make(&host);
    const unsigned result = Run(*window, [&] {
        Start(*window);
        uit::RunUntilIdle();
        // The picker has no answers here, so being asked would count as a cancel and also end in
        // 2. The visible hint is what proves that the click stopped earlier.
        auto* status = dynamic_cast<ui::CLabelUI*>(uit::Find(*window, "Status"));
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->IsVisible());
        EXPECT_EQ(status->GetText(), "请先在右侧列表中选取目标文件！");
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(*window).save(QString::fromUtf8(out) + "/" + c.name + "-idle.png");
        // The hint leaves the window open, so the action has to close it.
        window->GetPaintManagerUI().SendNotify(uit::Find(*window, "closebtn"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 2u);
}

TEST_P(PictureCopy, NotOneCopyWrittenIsNoDoneButAFailedPageIsReported) {
    const CopyCase& c = GetParam();
    fs::create_directories(home.root() / "a");
    const std::string broken = (home.root() / "a" / "broken.jpg").string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the window opens the file.
    std::ofstream(broken) << "no picture";
    host.SetPages({broken});
    folderAnswers = {Out()};
    std::unique_ptr<CBMPWindow> window;
    EXPECT_EQ(RunStart(c, window), 2u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "没有生成任何文件！");
    EXPECT_EQ(window->GetReport().Failed(), 1);

    // Boxes add up over the whole test; without this the check for no box after the second run
    // would see the first run's message.
    boxes.clear();
    host.SetPages({broken, Page("a", "good.jpg")});
    folderAnswers = {Out()};
    EXPECT_EQ(RunStart(c, window), 1u);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(window->GetReport().Done(), 1);
    ASSERT_EQ(window->GetReport().Failed(), 1);
    EXPECT_EQ(window->GetReport().Failures()[0].fileName, "broken.jpg");
}

// The generator gives names such as
// CopyWindows/PictureCopy.EqualTitlesFromTwoFoldersGetNumberedCopies/bmp. GoogleTest needs each
// suffix to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(CopyWindows, PictureCopy, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngWindow, BmpAndPngCopiesOfOnePageLieSideBySide) {
    leafscan::testing::ScopedTestHome home;
    const fs::path page = home.root() / "a" / "p001.jpg";
    fs::create_directories(page.parent_path());
    batchtest::MakePage(page, 40, 30);
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    for (const char* ext : {".bmp", ".png"})
        for (const auto& target : batch::PlanCopyTargets({page.string()}, out.string(), ext))
            ASSERT_EQ(ConvertImageWithOpenCV(page.string(), target, std::string(ext) == ".png" ? 9 : 0), 0);
    // Both keep the plain title: the extension already separates them, so neither is numbered.
    EXPECT_EQ(batchtest::SizeOf(out / "p001.bmp"), cv::Size(40, 30));
    EXPECT_EQ(batchtest::SizeOf(out / "p001.png"), cv::Size(40, 30));
}

// Only names are planned here, so none of these paths has to exist. In the third row the last page
// wants p, finds p and p_1 taken, and gets p_2. In the fourth the titles meet because the page's
// extension is not part of its title.
TEST(BmpWindow, CopyTargetsAreNumberedOnlyWhereTitlesMeet) {
    struct Row {
        std::vector<std::string> pages;
        std::vector<std::string> targets;
    };
    const Row rows[] = {
        {{"/a/p.jpg", "/b/q.jpg"}, {"/o/p.bmp", "/o/q.bmp"}},
        {{"/a/p.jpg", "/b/p.jpg", "/c/p.jpg"}, {"/o/p.bmp", "/o/p_1.bmp", "/o/p_2.bmp"}},
        // A page whose own title is a numbered one keeps it; the clash counts on.
        {{"/a/p_1.jpg", "/b/p.jpg", "/c/p.jpg"}, {"/o/p_1.bmp", "/o/p.bmp", "/o/p_2.bmp"}},
        {{"/a/p.jpg", "/a/p.png"}, {"/o/p.bmp", "/o/p_1.bmp"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(batch::PlanCopyTargets(row.pages, "/o", ".bmp"), row.targets) << row.pages[0];
}

// The page files are never created; only their folders matter. The page in b comes first, so a
// match for a must come from looking beyond the first entry.
TEST(BmpWindow, AFolderHoldsAPageWhenItIsThatPagesFolderByAnyName) {
    leafscan::testing::ScopedTestHome home;
    fs::create_directories(home.root() / "a" / "sub");
    fs::create_directories(home.root() / "b");
    fs::create_symlink(home.root() / "a", home.root() / "link");
    const std::vector<std::string> pages = {(home.root() / "b" / "x.jpg").string(),
                                            (home.root() / "a" / "y.jpg").string()};
    EXPECT_TRUE(batch::FolderHoldsAPage((home.root() / "a").string(), pages));
    EXPECT_TRUE(batch::FolderHoldsAPage((home.root() / "link").string(), pages));
    EXPECT_TRUE(batch::FolderHoldsAPage((home.root() / "a" / "sub" / "..").string(), pages));
    // Lying below a page's folder is not enough, and a folder that does not exist gives false
    // instead of an error.
    EXPECT_FALSE(batch::FolderHoldsAPage((home.root() / "a" / "sub").string(), pages));
    EXPECT_FALSE(batch::FolderHoldsAPage((home.root() / "out").string(), pages));
}

} // namespace
