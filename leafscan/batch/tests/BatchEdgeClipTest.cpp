// The batch edge clipping window against a fake host: spreads paired by the page records, the cut
// fields and switches, page turns, and the clipping run over every page of every spread.
#include "batch/EdgeClippingWindow.h"
#include "batch/tests/BatchWindowTestBase.h"
#include "batch/tests/TutorialButtonCheck.h"

#include "UiTestHarness.h"
#include "core/DailyLog.h"
#include "core/Startup.h"
#include "dialogs/MsgDialog.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/SliderEx.h"
#include "view/ImageControlEx2.h"
#include "view/RubberBandControl.h"
#include "view/VerLayoutUIProCut.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

namespace {

namespace fs = std::filesystem;
namespace uit = ui::testing;

// The page record fields that the pairing depends on, in the order the tests list them: {5, 1, 0}
// is pair index 5, a right page, not a half page.
struct Record {
    unsigned pair;
    int right;
    int half;
};

void SetRecords(PageList& list, const std::vector<Record>& records) {
    auto lock = list.Hold();
    for (std::size_t i = 0; i < records.size() && i < list.Records().size(); ++i) {
        list.Records()[i].nPagePairIndex = records[i].pair;
        list.Records()[i].bRight = records[i].right;
        list.Records()[i].bHalfPage = records[i].half;
    }
}

struct BatchEdgeClip : BatchWindowTestBase {
    // The baseline question is a message box, which AnswerBoxes() answers.
    void SetUp() override {
        OpenShippedSkin();
        AnswerBoxes();
        g_StartupSettings.ShowEdgeClippingDetail = 0; // the tip has its own tests
        OpenLog();
        ASSERT_NO_FATAL_FAILURE(CopyConfigIni());
        MakeNumberedPages({{400, 300}, {400, 300}, {400, 300}, {400, 300}}, 400, 300);
    }
    static ui::Point Centre(const ui::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // Presses at `from`, moves in two steps to `to` (calling `during` after the first) and lets go.
    static void Drag(CBatchEdgeClipping& window, ui::Point from, ui::Point to,
                     const std::function<void()>& during = {}) {
        uit::MouseMove(window, from);
        uit::MouseDown(window, from);
        uit::MouseMove(window, {(from.x + to.x) / 2, (from.y + to.y) / 2});
        uit::RunUntilIdle();
        if (during)
            during();
        uit::MouseMove(window, to);
        uit::MouseUp(window, to);
        uit::RunUntilIdle();
    }
    static std::vector<std::string> Names(const std::vector<CBatchEdgeClipping::BookPage>& spreads) {
        std::vector<std::string> names;
        for (const auto& s : spreads)
            names.push_back(fs::path(s.left).stem().string() + "|" + fs::path(s.right).stem().string());
        return names;
    }
    unsigned Run(CBatchEdgeClipping& window, std::function<void()> action) {
        window.SetThreadCount(2);
        EXPECT_NE(window.Create(nullptr, "书籍裁叠边", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
        return uit::RunModal(
            window,
            [&window, action] {
                EXPECT_TRUE(Loaded(window));
                action();
            },
            std::chrono::milliseconds(20000));
    }
    static bool Loaded(CBatchEdgeClipping& window) {
        return uit::RunUntil([&] { return !window.IsLoading(); }, std::chrono::seconds(10));
    }
    static void Notify(CBatchEdgeClipping& window, const char* name, const char* type) {
        window.GetPaintManagerUI().SendNotify(uit::Find(window, name), type);
        uit::RunUntilIdle();
        EXPECT_TRUE(Loaded(window)) << name;
    }
    static void Type(CBatchEdgeClipping& window, const char* name, const std::string& text) {
        uit::Find(window, name)->SetText(text);
        Notify(window, name, "killfocus");
    }
    static std::string Text(CBatchEdgeClipping& window, const char* name) {
        return uit::Find(window, name)->GetText();
    }
    static void Choose(CBatchEdgeClipping& window, const char* name, bool on = true) {
        dynamic_cast<ui::COptionUI*>(uit::Find(window, name))->Selected(on, true);
        uit::RunUntilIdle();
    }
};

TEST_F(BatchEdgeClip, SpreadsPairByTheRecords) {
    struct Row {
        const char* what;
        std::vector<Record> records;
        std::vector<std::string> spreads;
    };
    const Row rows[] = {
        {"two spreads",
         {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}},
         {"image10001|image10002", "image10003|image10004"}},
        {"only the first two share a pair index",
         {{1, 0, 0}, {1, 1, 0}, {3, 0, 0}, {4, 1, 0}},
         {"image10001|image10002"}},
        {"a right page listed first goes on the right",
         {{5, 1, 0}, {5, 0, 0}, {0, 0, 0}, {0, 0, 0}},
         {"image10002|image10001"}},
        {"pair index 0 is left out", {{0, 0, 0}, {6, 0, 0}, {6, 1, 0}, {0, 0, 0}}, {"image10002|image10003"}},
        {"a half page starts no spread", {{7, 0, 1}, {7, 1, 0}, {0, 0, 0}, {0, 0, 0}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetRecords(host.Pages(), row.records);
        EXPECT_EQ(Names(CBatchEdgeClipping::PairBookPages(host.Pages(), pages)), row.spreads);
    }
}

// Each view's cut lines are its frame's edges that the switches make lines, across the whole view:
// at first the outer edges (left of the left page, right of the right page), then the inner edges
// and the top and bottom as they are switched on.
TEST_F(BatchEdgeClip, EachViewDrawsTheCutLinesOfItsSwitches) {
    SetRecords(host.Pages(), {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    CBatchEdgeClipping window(&host);
    const char* views[] = {"verlayoutLeft", "verlayoutRight"};
    // The lines a view should hold for its frame: the named edges in the order top, bottom, left,
    // right, then empty entries up to four.
    auto expected = [&](int s, const std::string& edges) {
        const ui::Rect g = uit::Find(window, views[s])->GetPos();
        const ui::Rect f = window.GetFrame(s)->GetPos();
        std::vector<ui::Rect> lines;
        for (char e : std::string("tblr"))
            if (edges.find(e) != std::string::npos)
                lines.push_back(e == 't'   ? ui::Rect{g.left, f.top, g.right, f.top}
                                : e == 'b' ? ui::Rect{g.left, f.bottom, g.right, f.bottom}
                                : e == 'l' ? ui::Rect{f.left, g.top, f.left, g.bottom}
                                           : ui::Rect{f.right, g.top, f.right, g.bottom});
        lines.resize(4);
        return lines;
    };
    struct Step {
        const char* what;
        const char* option; // switched
        bool on;
        const char* left; // the left view's edges
        const char* right;
    };
    const Step steps[] = {
        {"at opening", nullptr, true, "l", "r"},
        {"the inner edges", "chkMiddleCut", true, "lr", "lr"},
        {"top and bottom", "chkVerCut", true, "tblr", "tblr"},
        {"no outer edges", "chkHorOutSide", false, "tbr", "tbl"},
    };
    const unsigned result = Run(window, [&] {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            if (step.option != nullptr)
                Choose(window, step.option, step.on);
            uit::Render(window);
            for (int s = 0; s < 2; ++s) {
                auto* view = uit::FindAs<DuiLib::CVerLayoutUIProCut>(window, views[s]);
                ASSERT_NE(view, nullptr);
                EXPECT_EQ(view->GetCutLines(), expected(s, s == 0 ? step.left : step.right)) << views[s];
            }
        }
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/BatchEdgeClipping-cutlines.png");
        Notify(window, "closebtn", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 2u);
}

// The tutorial button opens the edge clipping tutorial of this edition, and only a clean address.
TEST_F(BatchEdgeClip, TheTutorialButtonOpensTheEdgeClippingTutorial) {
    SetRecords(host.Pages(), {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    batchtest::CheckTutorialButton<CBatchEdgeClipping>(
        {
            {"EdgeClippingVideo", 0, "", false},
            {"EdgeClippingVideo", 0, "https://video.example.org/edge", true},
            {"EdgeClippingVideoOverseas", 1, "https://video.example.org/edge-en", true},
            {"EdgeClippingVideo", 0, "file:///etc/passwd", false},
            {"ProCutVideo", 0, "https://video.example.org/crop", false},
        },
        "BatchEdgeClipping-tutorial.png", [&](const std::function<void(CBatchEdgeClipping&)>& action) {
            CBatchEdgeClipping window(&host);
            return Run(window, [&] { action(window); });
        });
}

TEST_F(BatchEdgeClip, NoSpreadClosesWithTheMessage) {
    SetRecords(host.Pages(), {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    std::string shown;
    CMsgDialog::ShownHook() = [&](CMsgDialog& dialog) {
        shown = "shown";
        dialog.Close(1);
    };
    CBatchEdgeClipping window(&host);
    ASSERT_NE(window.Create(nullptr, "书籍裁叠边", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
    const ui::HWND h = window.GetHWND();
    QTimer::singleShot(20000, window.GetWidget(), [h] { ui::PostMessage(h, ui::WM_CLOSE, 99, 0); });
    EXPECT_EQ(window.ShowModal(), 2u);
    CMsgDialog::ShownHook() = nullptr;
    EXPECT_EQ(shown, "shown");
    EXPECT_EQ(batchtest::SizeOf(pages[0]), cv::Size(400, 300));
}

TEST_F(BatchEdgeClip, FieldsSwitchesAndTurns) {
    SetRecords(host.Pages(), {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    CBatchEdgeClipping window(&host);
    const unsigned result = Run(window, [&] {
        EXPECT_EQ(Text(window, "txt_info"), "（1/2）");
        EXPECT_EQ(Text(window, "labFileNameLeft"), "image10001");
        EXPECT_EQ(Text(window, "labFileNameRight"), "image10002");
        EXPECT_EQ(Text(window, "Label_InfoSrcLeftTemp"), "400*300");
        EXPECT_EQ(Text(window, "Label_InfoDesLeftTemp"), "400*300");
        // The two pages meet at the gutter.
        EXPECT_EQ(window.GetView(0)->GetPos().right, uit::Find(window, "imgpanelLeft")->GetPos().right);
        EXPECT_EQ(window.GetView(1)->GetPos().left, uit::Find(window, "imgpanelRight")->GetPos().left);
        Type(window, "EditL_Left", "300");
        Type(window, "EditR_Right", "350");
        EXPECT_EQ(Text(window, "Label_InfoDesLeftTemp"), "300*300");
        EXPECT_EQ(Text(window, "Label_InfoDesRightTemp"), "350*300");
        // The frame follows the outer line: the left page keeps its gutter side.
        const ui::Rect c = window.GetView(0)->GetPos();
        const ui::Rect f = window.GetFrame(0)->GetPos();
        EXPECT_NEAR(f.left - c.left, 100.0 * c.GetWidth() / 400, 1.0);
        EXPECT_EQ(f.right, c.right);
        // Less than the minimum size is refused.
        Type(window, "EditL_Left", "40");
        EXPECT_EQ(Text(window, "EditL_Left"), "300");
        // The inner strips: on, typed, cut away; off resets them.
        Choose(window, "chkMiddleCut");
        EXPECT_TRUE(uit::Find(window, "EditL_Right")->IsEnabled());
        Type(window, "EditL_Right", "20");
        Choose(window, "CutOutOfChoiceMiddle");
        EXPECT_EQ(Text(window, "Label_InfoDesLeftTemp"), "280*300");
        Choose(window, "ClearOutOfChoiceMiddle");
        EXPECT_EQ(Text(window, "Label_InfoDesLeftTemp"), "300*300") << "a whitened strip keeps its width";
        Choose(window, "chkMiddleCut", false);
        EXPECT_EQ(Text(window, "EditL_Right"), "0");
        EXPECT_FALSE(uit::Find(window, "EditL_Right")->IsEnabled());
        // Top and bottom, cut away.
        Choose(window, "chkVerCut");
        Type(window, "EditVerCut_Top", "10");
        Type(window, "EditVerCut_Bottom", "20");
        Choose(window, "CutOutOfChoiceVer");
        EXPECT_EQ(Text(window, "Label_InfoDesRightTemp"), "350*270");
        // Turns: beyond the last spread nothing happens; keys turn too.
        Notify(window, "ProCut_Nextview", ui::DUI_MSGTYPE_CLICK);
        EXPECT_EQ(Text(window, "txt_info"), "（2/2）");
        EXPECT_EQ(Text(window, "labFileNameLeft"), "image10003");
        Notify(window, "ProCut_Nextview", ui::DUI_MSGTYPE_CLICK);
        EXPECT_EQ(Text(window, "txt_info"), "（2/2）");
        Type(window, "ProCut_Picid", "7");
        EXPECT_EQ(Text(window, "ProCut_Picid"), "2");
        bool handled = false;
        window.OnKeyDown(ui::WM_KEYDOWN, 37, 0, handled);
        EXPECT_TRUE(Loaded(window));
        EXPECT_EQ(Text(window, "txt_info"), "（1/2）");
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/BatchEdgeClipping.png");
        Notify(window, "ProCutButtonOK", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(batchtest::SizeOf(pages[static_cast<std::size_t>(i)]),
                  i % 2 == 0 ? cv::Size(300, 270) : cv::Size(350, 270));
    }
    auto lock = host.Pages().Hold();
    EXPECT_EQ(host.Pages().Records()[1].nWidth, 350);
}

TEST_F(BatchEdgeClip, AFrameDraggedOnTheFirstSpreadCutsThatPageAlone) {
    SetRecords(host.Pages(), {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    CBatchEdgeClipping window(&host);
    ui::Rect reference, frame;
    const unsigned result = Run(window, [&] {
        Type(window, "EditL_Left", "300");
        reference = window.GetView(0)->GetPos();
        frame = {reference.left + 10, reference.top + 10, reference.left + reference.GetWidth() / 2,
                 reference.top + reference.GetHeight() / 2};
        window.GetFrame(0)->SetPosAndNotify(frame);
        uit::RunUntilIdle();
        ASSERT_EQ(window.GetCutData().at(0)[0].custom, 1);
        ASSERT_EQ(window.GetCutData().at(0)[1].custom, 0);
        Notify(window, "ProCutButtonOK", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    const ui::Rect expected = batch::FrameToSourceRect(frame, reference, 400, 300);
    // Its outer edge goes; the inner, top and bottom strips stay whitened (neither is set to cut).
    EXPECT_EQ(batchtest::SizeOf(pages[0]), cv::Size(400 - expected.left, 300));
    const cv::Mat cut = cv::imread(pages[0]);
    EXPECT_GT(cv::mean(cut(cv::Rect(0, cut.rows - 5, cut.cols, 5)))[0], 250.0) << "the bottom strip is white";
    EXPECT_EQ(batchtest::SizeOf(pages[2]), cv::Size(300, 300));
    EXPECT_EQ(batchtest::SizeOf(pages[1]), cv::Size(400, 300)) << "nothing to cut on the right pages";
}

TEST_F(BatchEdgeClip, DraggingAThumbMovesItsLineAndTheSharedLinesOfTheOtherView) {
    SetRecords(host.Pages(), {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    CBatchEdgeClipping window(&host);
    int kept = 0, top = 0;
    const unsigned result = Run(window, [&] {
        ui::CSliderExUI* hor = window.GetSlider(0, true);
        ASSERT_NE(hor, nullptr);
        const float s = window.GetView(0)->GetScale();
        const ui::Rect g = window.PictureRange(0);
        EXPECT_EQ(window.SlidersToRect(0), g) << "the thumbs start on the picture's edges";
        // The left page's outer line: the first thumb of its horizontal slider.
        const ui::Point from = Centre(hor->GetThumbRect());
        Drag(window, from, {from.x + 60, from.y}, [&] {
            EXPECT_NE(Text(window, "EditL_Left"), "--") << "the text follows the thumb";
            EXPECT_TRUE(boxes.empty());
        });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "基准线的调整，会对所有页面生效（单独调整页面除外）请确认？");
        kept = static_cast<int>(batch::ReadEditNumber(Text(window, "EditL_Left")));
        EXPECT_NEAR(400 - kept, (hor->GetFirstValue() - g.left) / s, 1.0);
        EXPECT_GT(400 - kept, 40);
        const ui::Rect c = window.GetView(0)->GetPos();
        EXPECT_NEAR(window.GetFrame(0)->GetPos().left - c.left, (400 - kept) * s, 1.0) << "the frame follows";
        EXPECT_EQ(Text(window, "Label_InfoDesLeftTemp"), std::to_string(kept) + "*300");
        // The inner line's thumb is off while its switch is.
        EXPECT_NE(hor->GetThumb1State() & ui::UISTATE_DISABLED, 0u);
        EXPECT_FALSE(window.GetSlider(0, false)->IsEnabled());
        // Top and bottom: the left view's top thumb moves the top line of both views.
        Choose(window, "chkVerCut");
        Choose(window, "CutOutOfChoiceVer");
        ui::CSliderExUI* ver = window.GetSlider(0, false);
        ASSERT_TRUE(ver->IsEnabled());
        const ui::Point t = Centre(ver->GetThumb1Rect());
        Drag(window, t, {t.x, t.y + 30});
        EXPECT_EQ(boxes.size(), 2u);
        top = static_cast<int>(batch::ReadEditNumber(Text(window, "EditVerCut_Top")));
        EXPECT_GT(top, 15);
        const ui::Rect rightView = window.GetView(1)->GetPos();
        EXPECT_NEAR(window.GetFrame(1)->GetPos().top - rightView.top, top * s, 1.0);
        EXPECT_EQ(window.SlidersToRect(1).top, window.SlidersToRect(0).top);
        EXPECT_EQ(Text(window, "Label_InfoDesRightTemp"), "400*" + std::to_string(300 - top));
        // The values reach the clipping of every spread.
        Notify(window, "ProCutButtonOK", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(batchtest::SizeOf(pages[static_cast<std::size_t>(i)]),
                  i % 2 == 0 ? cv::Size(kept, 300 - top) : cv::Size(400, 300 - top));
    }
}

TEST_F(BatchEdgeClip, AThumbBelowTheLeastSizeGoesBackAndCancelPutsEverythingBack) {
    SetRecords(host.Pages(), {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    CBatchEdgeClipping window(&host);
    const unsigned result = Run(window, [&] {
        Type(window, "EditR_Right", "350");
        ASSERT_EQ(boxes.size(), 1u);
        ui::CSliderExUI* hor = window.GetSlider(1, true);
        const int thumb = hor->GetValue1();
        const ui::Rect frame = window.GetFrame(1)->GetPos();
        // The right page's outer thumb taken to its gutter at once leaves less than 100 pixels.
        const ui::Point from = Centre(hor->GetThumb1Rect());
        uit::MouseMove(window, from);
        uit::MouseDown(window, from);
        uit::MouseMove(window, {hor->GetPos().left, from.y});
        uit::MouseUp(window, {hor->GetPos().left, from.y});
        uit::RunUntilIdle();
        EXPECT_EQ(hor->GetValue1(), thumb);
        EXPECT_EQ(Text(window, "EditR_Right"), "350");
        EXPECT_EQ(boxes.size(), 1u) << "a refused position asks nothing";
        // Cancel puts texts, thumbs and frame back.
        boxAnswer = kMsgResultCancel;
        Drag(window, from, {from.x - 40, from.y});
        EXPECT_EQ(boxes.size(), 2u);
        EXPECT_EQ(Text(window, "EditR_Right"), "350");
        EXPECT_EQ(hor->GetValue1(), thumb);
        EXPECT_EQ(window.GetFrame(1)->GetPos(), frame);
        // Through a good place on to the gutter: let go, the last good place is asked about.
        Drag(window, from, {hor->GetPos().left, from.y},
             [&] { EXPECT_NE(Text(window, "EditR_Right"), "350") << "the text followed to the good place"; });
        EXPECT_EQ(boxes.size(), 3u);
        EXPECT_EQ(Text(window, "EditR_Right"), "350");
        EXPECT_EQ(hor->GetValue1(), thumb);
        // A typed value: the same again asks nothing; Cancel restores it.
        Type(window, "EditR_Right", "350");
        EXPECT_EQ(boxes.size(), 3u);
        Type(window, "EditR_Right", "300");
        EXPECT_EQ(boxes.size(), 4u);
        EXPECT_EQ(Text(window, "EditR_Right"), "350");
        // Checked "do not ask again": no further question.
        boxAnswer = kMsgResultOk;
        tickBoxes = true;
        Type(window, "EditR_Right", "320");
        EXPECT_EQ(window.m_bNoBaseQuestion, 1);
        Drag(window, Centre(hor->GetThumb1Rect()), {Centre(hor->GetThumb1Rect()).x - 20, from.y});
        EXPECT_EQ(boxes.size(), 5u);
        EXPECT_NE(Text(window, "EditR_Right"), "320");
        Notify(window, "closebtn", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 2u);
}

TEST_F(BatchEdgeClip, DraggingACutLineInAViewGivesThatPageItsOwnFrame) {
    SetRecords(host.Pages(), {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    CBatchEdgeClipping window(&host);
    ui::Rect reference, frame;
    const unsigned result = Run(window, [&] {
        Choose(window, "chkVerCut");
        Type(window, "EditVerCut_Bottom", "60");
        reference = window.GetView(0)->GetPos();
        const ui::Rect f = window.GetFrame(0)->GetPos();
        ASSERT_LT(f.bottom + 20, reference.bottom);
        // The outer line taken below the frame, where it runs on across the view.
        Drag(window, {f.left + 3, f.bottom + 20}, {f.left + 70, f.bottom + 20});
        frame = window.GetFrame(0)->GetPos();
        EXPECT_EQ(frame, (ui::Rect{f.left + 70, f.top, f.right, f.bottom}));
        ASSERT_EQ(window.GetCutData().at(0)[0].custom, 1);
        EXPECT_EQ(window.GetCutData().at(0)[1].custom, 0);
        // Only the cut lines move: the inner edge is no line while its switch is off.
        Drag(window, {f.right - 3, f.top + 40}, {f.right - 80, f.top + 40});
        EXPECT_EQ(window.GetFrame(0)->GetPos(), frame);
        // Dragged below the least size, the line goes back.
        Drag(window, {frame.left + 2, frame.top + 40}, {frame.right - 20, frame.top + 40});
        EXPECT_EQ(window.GetFrame(0)->GetPos(), frame);
        // Its frame stays while the baseline changes, and over a turn to the other spread and back.
        Type(window, "EditL_Left", "380");
        EXPECT_EQ(window.GetFrame(0)->GetPos(), frame);
        Notify(window, "ProCut_Nextview", ui::DUI_MSGTYPE_CLICK);
        Notify(window, "ProCut_Preview", ui::DUI_MSGTYPE_CLICK);
        EXPECT_EQ(window.GetFrame(0)->GetPos(), frame);
        // Switching the top and bottom lines off puts the frame's bottom back on the picture's edge;
        // the dragged outer line stays.
        Choose(window, "chkVerCut", false);
        frame = window.GetFrame(0)->GetPos();
        EXPECT_EQ(frame, (ui::Rect{f.left + 70, reference.top, f.right, reference.bottom}));
        EXPECT_EQ(window.GetCutData().at(0)[0].custom, 1);
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            uit::Render(window).save(QString::fromUtf8(out) + "/BatchEdgeClipping-lines.png");
        Notify(window, "ProCutButtonOK", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 1u);
    const ui::Rect expected = batch::FrameToSourceRect(frame, reference, 400, 300);
    EXPECT_EQ(batchtest::SizeOf(pages[0]), cv::Size(400 - expected.left, 300));
    EXPECT_EQ(batchtest::SizeOf(pages[2]), cv::Size(380, 300)) << "the other spread follows the baseline";
}

TEST_F(BatchEdgeClip, TypedLinesKeepTheLeastSizeAndTheTopLineIsShared) {
    SetRecords(host.Pages(), {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    CBatchEdgeClipping window(&host);
    const unsigned result = Run(window, [&] {
        Choose(window, "chkVerCut");
        Type(window, "EditVerCut_Bottom", "50");
        struct Row {
            const char* top;
            const char* shown;
        };
        // 300 pixels high, 50 cut at the bottom: a top of 151 leaves 99, 150 leaves 100.
        const Row rows[] = {{"151", "0"}, {"150", "150"}, {"200", "150"}, {"40", "40"}};
        for (const Row& row : rows) {
            SCOPED_TRACE(row.top);
            Type(window, "EditVerCut_Top", row.top);
            EXPECT_EQ(Text(window, "EditVerCut_Top"), row.shown);
        }
        // The top line of both views.
        const float s = window.GetView(0)->GetScale();
        for (int side = 0; side < 2; ++side)
            EXPECT_NEAR(window.GetFrame(side)->GetPos().top - window.GetView(side)->GetPos().top, 40 * s,
                        1.0);
        EXPECT_EQ(window.SlidersToRect(0).top, window.SlidersToRect(1).top);
        Notify(window, "closebtn", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 2u);
}

TEST_F(BatchEdgeClip, ThumbsBackOnThePictureEdgesMakeAPageFollowTheLinesAgain) {
    SetRecords(host.Pages(), {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    CBatchEdgeClipping window(&host);
    const unsigned result = Run(window, [&] {
        const ui::Rect c = window.GetView(0)->GetPos();
        ASSERT_EQ(window.GetFrame(0)->GetPos(), c);
        // The outer line dragged inside the band, by the band itself.
        Drag(window, {c.left + 3, (c.top + c.bottom) / 2}, {c.left + 50, (c.top + c.bottom) / 2});
        ASSERT_EQ(window.GetFrame(0)->GetPos().left, c.left + 50);
        ASSERT_EQ(window.GetCutData().at(0)[0].custom, 1);
        // The baseline moves away and back to the picture's edge.
        ui::CSliderExUI* hor = window.GetSlider(0, true);
        const ui::Point from = Centre(hor->GetThumbRect());
        Drag(window, from, {from.x + 30, from.y});
        EXPECT_EQ(window.GetFrame(0)->GetPos().left, c.left + 50) << "its own frame stays";
        const ui::Point back = Centre(hor->GetThumbRect());
        Drag(window, back, {hor->GetPos().left - 20, back.y});
        EXPECT_EQ(window.SlidersToRect(0), window.PictureRange(0));
        EXPECT_EQ(Text(window, "EditL_Left"), "--");
        EXPECT_EQ(window.GetCutData().at(0)[0].custom, 0);
        EXPECT_EQ(window.GetFrame(0)->GetPos(), c) << "it follows the lines again";
        Notify(window, "closebtn", ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(result, 2u);
}

} // namespace
