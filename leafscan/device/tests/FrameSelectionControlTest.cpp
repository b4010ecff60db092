// The capture frame overlay: frame editing by event sequences, the maximum count, what reaches the
// preview control, rescan mode, the stored frames with their length limit and malformed text, and
// the real mouse path through a skinned window.
#include "device/FrameSelectionControl.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"

#include "UiTestHarness.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/WindowImplBase.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

namespace ui {
// Lives in namespace ui so that argument-dependent lookup finds it from inside gtest; a failed
// comparison of rectangles then prints the four edges instead of raw bytes.
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
} // namespace ui

namespace fs = std::filesystem;

namespace {

// 640 x 480 with its origin away from zero, so that overlay coordinates and preview coordinates
// differ: a point at (100, 100) in the overlay is (80, 90) in the preview. With an origin of {0,
// 0} a forgotten subtraction would pass unnoticed.
const ui::Rect kPos{20, 10, 660, 490};

// Stands in for the live preview control and records every call.
class RecordingPreview : public IFrameRectReceiver {
public:
    void SetFrameRects(std::vector<ui::Rect> rects) override { handed.push_back(std::move(rects)); }
    void SetFrameViewSize(int width, int height) override { viewSizes.emplace_back(width, height); }
    void SetAreaScanFlag(int flag) override { areaFlags.push_back(flag); }
    ui::Rect GetFramePreviewPos() const override { return pos; }

    // What GetFramePreviewPos answers. It can be changed, because the window test lays the overlay
    // out in a window of its own size; RelativeToPreview holds only while this is kPos.
    ui::Rect pos = kPos;
    std::vector<std::vector<ui::Rect>> handed;
    std::vector<std::pair<int, int>> viewSizes;
    std::vector<int> areaFlags;
};

// Builds the expected stored text independently of FormatStoredRects. The last item ends with ";"
// too, and no rectangles give an empty string. Four int values of at most 11 characters, four
// separators and the terminator need 49 of the 64 bytes.
std::string Stored(const std::vector<ui::Rect>& rects) {
    std::string text;
    char item[64];
    for (const ui::Rect& r : rects) {
        std::snprintf(item, sizeof item, "%d,%d,%d,%d;", r.left, r.top, r.right, r.bottom);
        text += item;
    }
    return text;
}

// Subtracts the preview's top left corner and keeps the size: {100, 100, 300, 250} becomes {80,
// 90, 280, 240}. Nothing is clipped, so a frame left of the preview keeps negative coordinates.
std::vector<ui::Rect> RelativeToPreview(const std::vector<ui::Rect>& rects) {
    std::vector<ui::Rect> out;
    for (const ui::Rect& r : rects)
        out.push_back(r.Offset(-kPos.left, -kPos.top));
    return out;
}

// The overlay works on process-wide state: the configuration, the log, two settings and the static
// frame list. SetUp points the first two into a temporary home, and TearDown puts the rest back so
// that the order of tests does not matter.
struct OverlayFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    RecordingPreview preview;
    // SetUp overwrites both. The initial values count only when one of its assertions fails first:
    // gtest still calls TearDown, which then writes these.
    int savedSeries = 0;
    int savedClip = 1;

    void SetUp() override {
        ui::testing::EnsureApplication();
        // The trailing slash is part of the value: the lines below append "config" and
        // "config/config.ini" by plain string concatenation.
        const std::string exe = (home.root() / "share/").string();
        const std::string data = (home.dataHome() / "QuomInfo/").string();
        fs::create_directories(exe + "config");
        fs::create_directories(data);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // CopyConfigIni reads it.
        std::ofstream(exe + "config/config.ini") << "[InitStoredInformation]\nSeclectRectVec=\n";
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(exe, data, "config.ini"), 0);
        ASSERT_TRUE(g_Log.Open((home.root() / "log/").string()));
        savedSeries = g_nSeries;
        savedClip = g_StartupSettings.PreviewClipType;
        // Defaults for the tests: series 1 allows two frames, and clip type 1 lets a frame be
        // moved by its inside as well as by its border.
        g_nSeries = 1;
        g_StartupSettings.PreviewClipType = 1;
    }
    void TearDown() override {
        g_nSeries = savedSeries;
        g_StartupSettings.PreviewClipType = savedClip;
        // The list belongs to the class, not to an overlay, so it is still filled after the test's
        // overlay is gone and would show up in the next test.
        FrameSelectionControl::Frames().clear();
        g_Log.Close();
    }

    // Stored frames are read during construction, so a test must call Store and set the globals
    // before Make. The overlay then gets the same rectangle that the recording preview reports.
    std::unique_ptr<FrameSelectionControl> Make(bool rescan = false) {
        auto overlay = std::make_unique<FrameSelectionControl>(&preview, rescan);
        overlay->SetPos(kPos);
        return overlay;
    }
    // The default "?" tells a missing key from one stored with an empty value, which is what the
    // overlay leaves when its last frame is removed.
    static std::string StoredText() {
        return g_ConfigIni.ReadString("InitStoredInformation", "SeclectRectVec", "?");
    }
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test goes on after a failed write.
    static void Store(const std::string& text) {
        ASSERT_TRUE(g_ConfigIni.WriteString("InitStoredInformation", "SeclectRectVec", text));
    }
    // Reads the file while g_Log still has it open, so it finds only what has been written out by
    // then.
    std::string LogText() const {
        std::ifstream in(g_Log.FilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Copies the rectangles in list order, which is also the order of the labels and of the stored
// text.
std::vector<ui::Rect> FrameRects() {
    std::vector<ui::Rect> rects;
    for (const CFrameControl& f : FrameSelectionControl::Frames())
        rects.push_back(f.GetRect());
    return rects;
}

std::vector<std::string> Labels() {
    std::vector<std::string> labels;
    for (const CFrameControl& f : FrameSelectionControl::Frames())
        labels.push_back(f.GetLabel());
    return labels;
}

enum Kind { Move, Down, Up, Double };
struct Ev {
    Kind kind;
    ui::Point pt;
};

// Sends the events and repaints after each, as the window does: the handles a frame can be grabbed
// by are those of its last paint.
void Send(ui::CControlUI* control, const std::vector<Ev>& events) {
    // Large enough for the whole overlay, whose right and bottom edges are at 660 and 490.
    QImage canvas(700, 520, QImage::Format_ARGB32);
    for (const Ev& e : events) {
        {
            // The inner block ends the painter before the event is sent. As the paint precedes
            // each event, a press finds the handles of the frame as the previous event left it.
            // Nothing is painted after the last event; the next Send begins with a paint.
            QPainter painter(&canvas);
            control->PaintBkImage(painter);
        }
        const int type = e.kind == Move   ? ui::UIEVENT_MOUSEMOVE
                         : e.kind == Down ? ui::UIEVENT_BUTTONDOWN
                         : e.kind == Up   ? ui::UIEVENT_BUTTONUP
                                          : ui::UIEVENT_DBLCLICK;
        ui::testing::SendEvent(control, type, e.pt);
    }
}

// A drag as the mouse makes it: the pointer arrives, presses, moves and lets go.
std::vector<Ev> Drag(ui::Point from, ui::Point to) {
    // With equal points this is a plain click: the second Move covers no distance, and the overlay
    // must not leave a frame behind.
    return {{Move, from}, {Down, from}, {Move, to}, {Up, to}};
}

// Puts several gestures into one sequence, so that a single overlay carries its state from one to
// the next.
std::vector<Ev> Join(std::initializer_list<std::vector<Ev>> parts) {
    std::vector<Ev> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(OverlayFixture, DrawsAFrameAndHandsItToThePreview) {
    auto overlay = Make();
    EXPECT_EQ(preview.viewSizes, (std::vector<std::pair<int, int>>{{0, 0}})); // nothing stored yet
    Send(overlay.get(), Drag({100, 100}, {300, 250}));
    EXPECT_EQ(FrameRects(), (std::vector<ui::Rect>{{100, 100, 300, 250}}));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"1"}));
    ASSERT_FALSE(preview.handed.empty());
    // The preview receives coordinates relative to itself: 100 - 20 = 80 and 100 - 10 = 90 for the
    // top left corner, 280 and 240 for the other.
    EXPECT_EQ(preview.handed.back(), (std::vector<ui::Rect>{{80, 90, 280, 240}}));
    EXPECT_EQ(overlay->PreviewRects(), preview.handed.back());
    // The size of kPos: 660 - 20 by 490 - 10. Before a frame existed the size handed over was 0 x
    // 0.
    EXPECT_EQ(preview.viewSizes.back(), (std::pair<int, int>{640, 480}));
    EXPECT_EQ(StoredText(), "100,100,300,250;");
    // Letting go of the button ends the selection; -1 means that no frame is held.
    EXPECT_EQ(overlay->SelectedFrame(), -1);
}

// A frame survives when at least one side is longer than 10: 11 x 5 and 5 x 200 stay, 10 x 10
// goes. The same rule applies after a resize: pulling the corner from (200, 200) to (108, 108)
// leaves 8 x 8, and the frame is removed.
TEST_F(OverlayFixture, EditingByEventSequences) {
    const auto A = Drag({100, 100}, {200, 200});
    const auto B = Drag({300, 100}, {400, 200});
    // The frames are expected in list order. At the maximum the oldest goes: after A and B a third
    // drag leaves B first and the new frame second. A move that would cross the overlay's edge is
    // not made: 500 to the right would put A's right edge at 700, beyond 660, so A stays at 100.
    struct Case {
        const char* name;
        int clip;
        std::vector<Ev> events;
        std::vector<ui::Rect> frames;
    } cases[] = {
        {"11 x 5 is kept", 1, Drag({100, 100}, {111, 105}), {{100, 100, 111, 105}}},
        {"10 x 10 is discarded", 1, Drag({100, 100}, {110, 110}), {}},
        {"thin but long is kept", 1, Drag({100, 100}, {105, 300}), {{100, 100, 105, 300}}},
        {"a click draws nothing", 1, Drag({100, 100}, {100, 100}), {}},
        {"drawn towards the top left", 1, Drag({300, 250}, {100, 100}), {{100, 100, 300, 250}}},
        {"two frames", 1, Join({A, B}), {{100, 100, 200, 200}, {300, 100, 400, 200}}},
        {"a third press at the maximum replaces the first",
         1,
         Join({A, B, Drag({100, 300}, {200, 400})}),
         {{300, 100, 400, 200}, {100, 300, 200, 400}}},
        {"moved by its border",
         1,
         Join({Drag({100, 300}, {300, 450}), Drag({150, 300}, {170, 320})}),
         {{120, 320, 320, 470}}},
        {"moved by its inside", 1, Join({A, Drag({150, 150}, {170, 160})}), {{120, 110, 220, 210}}},
        {"inside starts a new frame when only borders move",
         0,
         Join({A, Drag({150, 150}, {250, 250})}),
         {{100, 100, 200, 200}, {150, 150, 250, 250}}},
        {"resized by its corner", 1, Join({A, Drag({200, 200}, {250, 260})}), {{100, 100, 250, 260}}},
        {"shrunk away by its corner", 1, Join({A, Drag({200, 200}, {108, 108})}), {}},
        {"kept inside the overlay while moved",
         1,
         Join({A, Drag({150, 150}, {650, 150})}),
         {{100, 100, 200, 200}}},
        {"a press outside the overlay", 1, Drag({700, 100}, {800, 200}), {}},
        {"double click on a frame", 1, Join({A, B, {{Double, {150, 150}}}}), {{300, 100, 400, 200}}},
        {"double click on an overlap removes the later frame",
         1,
         Join({Drag({100, 100}, {300, 300}), Drag({350, 350}, {200, 200}), {{Double, {250, 250}}}}),
         {{100, 100, 300, 300}}},
        {"double click outside every frame", 1, Join({A, B, {{Double, {600, 450}}}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each edit is stored, so without this the next overlay would load the frames of the case
        // before.
        Store("");
        g_StartupSettings.PreviewClipType = c.clip;
        // Empties the recorder in place. Its address stays the same, so handed.back() below can
        // only come from this case's overlay.
        preview = RecordingPreview{};
        auto overlay = Make();
        Send(overlay.get(), c.events);
        EXPECT_EQ(FrameRects(), c.frames);
        std::vector<std::string> labels;
        // Labels follow the position in the list, not the order of drawing: when A is deleted, B
        // changes from "2" to "1".
        for (size_t i = 0; i < c.frames.size(); ++i)
            labels.push_back(std::to_string(i + 1));
        EXPECT_EQ(Labels(), labels);
        EXPECT_EQ(overlay->PreviewRects(), RelativeToPreview(c.frames));
        // Calling back() on an empty vector is undefined. The check of PreviewRects above covers
        // the case in which nothing was handed over.
        if (!preview.handed.empty()) {
            EXPECT_EQ(preview.handed.back(), RelativeToPreview(c.frames));
        }
        // No SaveRects is called here: the edits themselves must have brought the stored text up
        // to date, also when the last frame goes.
        EXPECT_EQ(StoredText(), Stored(c.frames));
    }
}

TEST_F(OverlayFixture, MaximumCountBySeries) {
    // The three squares do not touch, so each press starts a new frame instead of moving or
    // resizing an earlier one.
    const auto three =
        Join({Drag({30, 30}, {100, 100}), Drag({130, 30}, {200, 100}), Drag({230, 30}, {300, 100})});
    for (const auto& [series, kept] : std::vector<std::pair<int, size_t>>{{6, 3}, {1, 2}, {5, 2}}) {
        Store("");
        g_nSeries = series;
        auto overlay = Make();
        // 0 stands for no limit, as series 6 has it, and not for "no frames allowed".
        EXPECT_EQ(overlay->MaxFrames(), series == 6 ? 0u : 2u);
        Send(overlay.get(), three);
        EXPECT_EQ(FrameRects().size(), kept) << "series " << series;
        // Holds with and without a limit, because the frame that makes room is the first, never
        // the one just drawn.
        EXPECT_EQ(FrameRects().back(), (ui::Rect{230, 30, 300, 100}));
    }
}

TEST_F(OverlayFixture, LoadsStoredFramesAtConstruction) {
    // The all-zero item is skipped and takes no number, so the frame after it is labelled "1".
    Store("0,0,0,0;5,5,100,100;");
    auto overlay = Make();
    EXPECT_EQ(FrameRects(), (std::vector<ui::Rect>{{5, 5, 100, 100}}));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"1"}));
    ASSERT_EQ(preview.handed.size(), 1u);
    // 5 - 20 = -15 and 5 - 10 = -5: a stored frame that begins outside the preview is handed on
    // unclipped.
    EXPECT_EQ(preview.handed[0], (std::vector<ui::Rect>{{-15, -5, 80, 90}}));
    EXPECT_EQ(preview.viewSizes, (std::vector<std::pair<int, int>>{{640, 480}}));
    EXPECT_EQ(preview.areaFlags, (std::vector<int>{0}));
    const CFrameControl& frame = FrameSelectionControl::Frames()[0];
    EXPECT_EQ(frame.GetState(), FrameState::Idle);
    EXPECT_FALSE(frame.MovesByBorderOnly());

    // More than the maximum: the first ones stay.
    Store("1,1,50,50;2,2,60,60;3,3,70,70;");
    preview = RecordingPreview{};
    g_StartupSettings.PreviewClipType = 0;
    // Make finishes before the assignment destroys the previous overlay. The checks below
    // therefore also show that an overlay's end leaves the shared frame list alone.
    overlay = Make();
    EXPECT_EQ(FrameRects(), (std::vector<ui::Rect>{{1, 1, 50, 50}, {2, 2, 60, 60}}));
    EXPECT_EQ(preview.handed.back().size(), 2u);
    EXPECT_TRUE(FrameSelectionControl::Frames()[0].MovesByBorderOnly());
}

// Rescan mode neither reads nor writes the stored frames: the text put here must not appear as a
// frame and must be unchanged after three edits. The label stays empty because there is only one
// frame.
TEST_F(OverlayFixture, RescanModeOffersOneUnnumberedFrameAndStoresNothing) {
    Store("5,5,100,100;");
    auto overlay = Make(true);
    EXPECT_TRUE(FrameRects().empty());
    EXPECT_EQ(preview.handed, (std::vector<std::vector<ui::Rect>>{{}}));
    EXPECT_EQ(preview.viewSizes, (std::vector<std::pair<int, int>>{{0, 0}}));

    Send(overlay.get(), Drag({100, 100}, {300, 250}));
    EXPECT_EQ(FrameRects(), (std::vector<ui::Rect>{{100, 100, 300, 250}}));
    EXPECT_EQ(Labels(), (std::vector<std::string>{""}));
    // Drawing elsewhere replaces the one frame.
    Send(overlay.get(), Drag({400, 300}, {600, 450}));
    EXPECT_EQ(FrameRects(), (std::vector<ui::Rect>{{400, 300, 600, 450}}));
    EXPECT_EQ(preview.handed.back(), (std::vector<ui::Rect>{{380, 290, 580, 440}}));
    // Its border still moves it.
    Send(overlay.get(), Drag({450, 300}, {460, 310}));
    // The press at (450, 300) lies on the top edge, so the drag by (10, 10) moves all four edges
    // instead of starting a new frame.
    EXPECT_EQ(FrameRects(), (std::vector<ui::Rect>{{410, 310, 610, 460}}));
    EXPECT_EQ(StoredText(), "5,5,100,100;");
}

TEST(StoredFrames, RoundTrip) {
    // Negative values and values close to the largest int must come back unchanged: formatting and
    // parsing know nothing of the overlay's size and clip nothing.
    const std::vector<std::vector<ui::Rect>> cases = {
        {},
        {{10, 20, 310, 220}},
        {{10, 20, 310, 220}, {330, 20, 630, 220}},
        {{-5, -6, 7, 8}, {0, 0, 1, 1}, {2147483000, 1, 2147483600, 9}},
    };
    for (const auto& rects : cases) {
        // Started at 99 so that the zeros expected below prove that the functions write their
        // counts.
        std::size_t dropped = 99, rejected = 99;
        const std::string text = FrameSelectionControl::FormatStoredRects(rects, &dropped);
        EXPECT_EQ(text, Stored(rects));
        EXPECT_EQ(dropped, 0u);
        EXPECT_EQ(FrameSelectionControl::ParseStoredRects(text, &rejected), rects) << text;
        EXPECT_EQ(rejected, 0u);
    }
    // A literal pins the format itself, which the comparison with the helper Stored could not do
    // if both changed alike. The count of dropped items may be left out.
    EXPECT_EQ(FrameSelectionControl::FormatStoredRects({{10, 20, 310, 220}, {330, 20, 630, 220}}),
              "10,20,310,220;330,20,630,220;");
}

// 51 items of 20 characters make 1020, and a 52nd would make 1040, over the limit of 1023. Fifty
// of them and the one of 23 make exactly 1023, which still fits. An item is stored whole or not at
// all, since a cut number could read back as another rectangle.
TEST(StoredFrames, WholeItemsOnlyWithinTheLimit) {
    // Items of exactly 20 characters, and one of 23 that fills the text to the limit exactly.
    const ui::Rect twenty{1000, 1000, 2000, 2000};
    const ui::Rect twentyThree{-1000, -1000, 10000, 2000};
    struct Case {
        std::vector<ui::Rect> rects;
        std::size_t kept;
    } cases[] = {
        {std::vector<ui::Rect>(51, twenty), 51},
        {std::vector<ui::Rect>(52, twenty), 51},
        {std::vector<ui::Rect>(60, twenty), 51},
        {[&] {
             auto v = std::vector<ui::Rect>(50, twenty);
             v.push_back(twentyThree);
             // Only 8 characters long, but the text is already full, so this one is dropped.
             v.push_back({1, 1, 2, 2});
             return v;
         }(),
         51},
    };
    for (const auto& c : cases) {
        std::size_t dropped = 0;
        const std::string text = FrameSelectionControl::FormatStoredRects(c.rects, &dropped);
        EXPECT_LE(text.size(), FrameSelectionControl::kMaxStoredChars);
        // For 60 rectangles this is 60 - 51 = 9.
        EXPECT_EQ(dropped, c.rects.size() - c.kept);
        EXPECT_EQ(text.back(), ';');
        const std::vector<ui::Rect> prefix(c.rects.begin(), c.rects.begin() + static_cast<long>(c.kept));
        EXPECT_EQ(FrameSelectionControl::ParseStoredRects(text), prefix);
        EXPECT_EQ(text, Stored(prefix));
    }
    EXPECT_EQ(FrameSelectionControl::FormatStoredRects(cases[3].rects).size(), 1023u);
}

TEST(StoredFrames, MalformedTextLoadsWhatParses) {
    // The third value counts items that cannot be read or are inverted. Empty items and the
    // all-zero rectangle are passed over without being counted, so ";;;" gives 0. In "10,20,310,2"
    // all four numbers parse, but the bottom 2 lies above the top 20.
    struct Case {
        const char* text;
        std::vector<ui::Rect> rects;
        std::size_t rejected;
    } cases[] = {
        {"", {}, 0},
        {";;;", {}, 0},
        {"0,0,0,0;5,5,100,100;", {{5, 5, 100, 100}}, 0},
        {"5,5,100,100", {{5, 5, 100, 100}}, 0}, // the last item without its ";"
        {" 7 , 8 , 90 , 95 ;", {{7, 8, 90, 95}}, 0},
        {"10,20,30;5,5,100,100;", {{5, 5, 100, 100}}, 1}, // an item cut short
        {"10,20,310,2", {}, 1},                           // cut mid-number: inverted, rejected
        {"abc;1,2,x,4;5,5,100,100;", {{5, 5, 100, 100}}, 2},
        {"50,50,10,10;", {}, 1},                                   // inverted
        {"99999999999,1,2,3;5,5,100,100;", {{5, 5, 100, 100}}, 1}, // out of range
        {"1,2,3,4,5;", {{1, 2, 3, 4}}, 0}, // what follows the fourth number is ignored
    };
    for (const auto& c : cases) {
        std::size_t rejected = 99;
        const auto rects = FrameSelectionControl::ParseStoredRects(c.text, &rejected);
        EXPECT_EQ(rects, c.rects) << c.text;
        EXPECT_EQ(rejected, c.rejected) << c.text;
    }
}

TEST_F(OverlayFixture, StoringManyFramesDropsWholeItemsAndReloadsExactly) {
    // Without a limit on the number of frames all 60 load, so the length of the text is the only
    // thing that can drop some.
    g_nSeries = 6;
    std::vector<ui::Rect> rects;
    // Up to i = 59 every number keeps four digits, so each item has 20 characters: 51 fit and 9
    // are dropped, as the log line below says. The values differ so that a lost or swapped item
    // shows.
    for (int i = 0; i < 60; ++i)
        rects.push_back({1000 + i, 1000, 2000, 2000 + i});
    std::string longText;
    for (const ui::Rect& r : rects)
        longText += Stored({r});
    // 1200 characters, more than the overlay would store itself: the limit applies to saving, not
    // to loading.
    Store(longText);
    auto overlay = Make();
    ASSERT_EQ(FrameRects().size(), 60u);
    overlay->SaveRects();
    const std::string text = StoredText();
    EXPECT_LE(text.size(), FrameSelectionControl::kMaxStoredChars);
    EXPECT_EQ(text.back(), ';');
    EXPECT_NE(LogText().find("9 of 60 frames not stored"), std::string::npos) << LogText();

    overlay = Make();
    const std::vector<ui::Rect> first51(rects.begin(), rects.begin() + 51);
    EXPECT_EQ(FrameRects(), first51);
    // Saving what was just loaded must not shorten the text further.
    overlay->SaveRects();
    EXPECT_EQ(StoredText(), text);
}

TEST_F(OverlayFixture, MalformedStoredTextIsLogged) {
    // The two unreadable items stand before and after a good one, which must still load.
    Store("10,20,30;5,5,100,100;junk");
    auto overlay = Make();
    EXPECT_EQ(FrameRects(), (std::vector<ui::Rect>{{5, 5, 100, 100}}));
    EXPECT_NE(LogText().find("2 stored frame(s) unreadable"), std::string::npos) << LogText();
}

// The overlay in a real window: pointer input arrives through the paint manager's capture, and the
// frames are painted.
class OverlayWindow : public ui::WindowImplBase {
public:
    explicit OverlayWindow(RecordingPreview* preview) : preview_(preview) {}
    std::string GetSkinFile() override { return "overlay.xml"; }
    std::string GetWindowClassName() const override { return "OverlayWindow"; }
    // Called with the class name of a skin element. Returning nullptr leaves other names, such as
    // VerticalLayout, to the builder. The test keeps no pointer to the new control and never
    // deletes it.
    ui::CControlUI* CreateControl(const std::string& cls) override {
        if (cls == "FrameSelection")
            return new FrameSelectionControl(preview_, false);
        return nullptr;
    }

private:
    // Not owned. The fixture's recorder outlives the window, which ends inside the test.
    RecordingPreview* preview_;
};

TEST_F(OverlayFixture, WorksThroughTheWindowsMousePath) {
    const fs::path skin = home.root() / "skin";
    fs::create_directories(skin);
    std::ofstream(skin / "overlay.xml") << R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300">
  <VerticalLayout bkcolor="#FFFFFFFF">
    <FrameSelection name="frames"/>
  </VerticalLayout>
</Window>)";
    ui::CPaintManagerUI::SetResourcePath(skin.string());
    // The size of the skin's window, with its origin at zero, so window, overlay and preview
    // coordinates are the same in this test.
    preview.pos = {0, 0, 400, 300};
    {
        // The window lives in a block of its own so that it is gone before the resource path is
        // reset and the fixture clears the shared state.
        OverlayWindow window(&preview);
        ASSERT_TRUE(window.Create(nullptr, "overlay", ui::UI_WNDSTYLE_FRAME, 0)) << window.GetSkinError();
        ui::testing::RunUntilIdle();
        namespace uit = ui::testing;
        uit::MouseMove(window, {50, 40});
        uit::MouseDown(window, {50, 40});
        uit::MouseMove(window, {150, 120});
        // A second move with the button held: the frame must follow to the last position and not
        // stop at the first one.
        uit::MouseMove(window, {250, 200});
        uit::MouseUp(window, {250, 200});
        uit::RunUntilIdle();
        EXPECT_EQ(FrameRects(), (std::vector<ui::Rect>{{50, 40, 250, 200}}));
        EXPECT_EQ(StoredText(), "50,40,250,200;");
        const QImage image = uit::Render(window).convertToFormat(QImage::Format_RGB32);
        // A corner mark of the frame, drawn opaque.
        EXPECT_EQ(image.pixel(60, 41), qRgb(0xFF, 0xA3, 0x02));
        // The middle of the frame still shows the skin's white background: only the marks and
        // lines are drawn opaque.
        EXPECT_EQ(image.pixel(150, 120), qRgb(255, 255, 255));

        // The frame under the pointer chooses the cursor; the manager does not reset it.
        QWidget* widget = window.GetWidget();
        ASSERT_NE(widget, nullptr);
        // Two pixels from the top left corner, which offers a diagonal resize. The middle offers a
        // move, because clip type 1 allows it by the inside, and a point outside the frame gives
        // the plain arrow.
        uit::MouseMove(window, {52, 42});
        EXPECT_EQ(widget->cursor().shape(), Qt::SizeFDiagCursor);
        uit::MouseMove(window, {150, 120});
        EXPECT_EQ(widget->cursor().shape(), Qt::SizeAllCursor);
        uit::MouseMove(window, {350, 280});
        EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);

        // A double click on the frame deletes it, and the deletion is stored.
        uit::MouseMove(window, {150, 40});
        // Press, release, double click, release is the order in which Qt reports a real double
        // click. The first pair lands on the frame's top edge and must leave the frame as it is
        // for the double click to find.
        uit::MouseDown(window, {150, 40});
        uit::MouseUp(window, {150, 40});
        uit::DoubleClick(window, {150, 40});
        uit::MouseUp(window, {150, 40});
        uit::RunUntilIdle();
        EXPECT_TRUE(FrameRects().empty());
        EXPECT_EQ(StoredText(), "");
        window.DestroyWindow();
        // Lets events left over from the destruction run while the window object still exists.
        uit::RunUntilIdle();
    }
    // The path is static and would otherwise point the next test at a folder that is deleted with
    // the temporary home.
    ui::CPaintManagerUI::SetResourcePath({});
}

} // namespace
