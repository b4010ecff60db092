// The splash with a fake initialisation: it shows at least three seconds and never closes before the
// initialisation has ended; the start-mode window's buttons and settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <QAnimationDriver>
#include <QTemporaryDir>
#include <QTimer>

#include "UiTestHarness.h"
#include "core/ConctrlIni.h"
#include "dialogs/SetupWindow.h"
#include "dialogs/SplashWindow.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/AnimLayout.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

namespace fs = std::filesystem;
namespace uit = ui::testing;
using namespace std::chrono;

namespace {

// The test home is a member, so it exists before SetUp asks it for dataHome(), and it lasts until
// the test object is destroyed after the body.
struct SplashFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    void SetUp() override {
        uit::EnsureApplication();
        // The skin folder is process-wide state and one test below points it at a temporary
        // folder, so it is set again before every test.
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        const std::string data = (env.dataHome() / "QuomInfo/").string();
        fs::create_directories(data);
        // A fatal failure here makes the test framework skip the test body, so no test runs
        // without its settings file.
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(std::string(LEAFSCAN_SOURCE_DIR) + "/", data, "config.ini"), 0);
    }
};

// Animation time that moves only when the test says: each Step is one frame.
class StepDriver : public QAnimationDriver {
public:
    qint64 elapsed() const override { return now_; }
    void Step(int ms) {
        // The clock moves before advance(), because advance() makes the running animations read
        // elapsed(); in the other order each frame would show the previous time.
        now_ += ms;
        advance();
    }

private:
    qint64 now_ = 0;
};

} // namespace

TEST_F(SplashFixture, SkinAnimationPlaysByFrames) {
    struct Case {
        int series;
        int effect;
    };
    // Each family's skin chooses its own entrance.
    for (const Case c : {Case{5, ui::kEffectSlideUp}, Case{1, ui::kEffectSlideUp},
                         Case{3, ui::kEffectSlideLeft}, Case{7, ui::kEffectZoom}}) {
        // The driver is declared outside the inner block so that it outlives the splash: the
        // animations are gone before uninstall() gives the clock back.
        StepDriver driver;
        driver.install();
        {
            // The initialisation does nothing and ends at once, which leaves only the animations
            // to watch.
            StartUpWindow splash(c.series, [] {});
            ASSERT_NE(splash.Create(nullptr, "Leafscan", ui::UI_WNDSTYLE_DIALOG, 0), nullptr)
                << splash.GetSkinError();
            splash.ShowWindow(true, false);
            // Qt hands a started animation to its timer from the event loop.
            uit::RunUntilIdle();
            ui::CAnimLayoutUI* anim = splash.Animation();
            ASSERT_NE(anim, nullptr) << c.series;
            EXPECT_EQ(anim, uit::Find(splash, "AnimLayoutBk"));
            EXPECT_EQ(anim->GetEffect(), c.effect) << c.series;
            EXPECT_TRUE(anim->IsAnimating());
            // Running the event loop takes real time but no animation time, so the started
            // entrance still stands at exactly 0.
            EXPECT_EQ(anim->GetProgress(), 0.0);
            // The position is taken before the entrance moves on; both pictures are examined in
            // the same strip, the leftmost 48 pixels over the logo's full height.
            const ui::Rect logo = uit::Find(splash, "Logo")->GetPos();
            QImage first = uit::Render(splash);
            // Nothing of the content shows on the first frame: the area is the window's white.
            for (int y = logo.top; y < logo.bottom; y += 4)
                for (int x = logo.left; x < logo.left + 48; x += 4)
                    ASSERT_EQ(first.pixel(x, y) & 0xFFFFFF, 0xFFFFFFu) << c.series << " " << x << "," << y;
            double last = 0.0;
            int frames = 0;
            // The cap of 100 frames is 1600 ms of animation time; an entrance that never ends then
            // fails the checks below instead of hanging the test.
            while (anim->IsAnimating() && frames < 100) {
                driver.Step(16);
                ++frames;
                EXPECT_GE(anim->GetProgress(), last) << c.series << " frame " << frames;
                last = anim->GetProgress();
            }
            EXPECT_FALSE(anim->IsAnimating());
            EXPECT_EQ(anim->GetProgress(), 1.0);
            // Meanwhile the busy bar sweeps to the end of its track, then back.
            ui::CAnimLayoutUI* bar = splash.BusyBar();
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar, uit::Find(splash, "ProgressBar"));
            // The room the bar has in its track, and so the largest left padding it may get: a bar
            // 60 wide in a track 300 wide can travel 240.
            const int travel = bar->GetParent()->GetPos().GetWidth() - bar->GetPos().GetWidth();
            ASSERT_GT(travel, 0);
            int peak = 0, lastLeft = 0;
            bool wentBack = false;
            // Three sweeps' worth of frames is the upper limit; the loop normally leaves earlier,
            // as soon as the bar has been seen turning back.
            for (int f = 0; f < 3 * StartUpWindow::kBusySweepMs / 16 && !wentBack; ++f) {
                driver.Step(16);
                uit::RunUntilIdle(); // the next sweep starts from the loop
                const int left = bar->GetPadding().left;
                EXPECT_GE(left, 0);
                EXPECT_LE(left, travel);
                peak = std::max(peak, left);
                // Turning back counts only after the far end was reached, and then needs a
                // position left of the previous frame's. lastLeft is therefore updated after this
                // test.
                wentBack = peak == travel && left < lastLeft;
                lastLeft = left;
            }
            EXPECT_EQ(peak, travel) << c.series;
            EXPECT_TRUE(wentBack) << c.series;
            // 600 ms in 16 ms frames.
            EXPECT_GE(frames, StartUpWindow::kAnimationMs / 16);
            EXPECT_LE(frames, StartUpWindow::kAnimationMs / 16 + 2);
            QImage settled = uit::Render(splash);
            bool drawn = false;
            // One pixel that is not white is enough here, whereas the first frame had to be white
            // at every sampled point. The mask drops the alpha byte.
            for (int y = logo.top; y < logo.bottom && !drawn; ++y)
                for (int x = logo.left; x < logo.left + 48 && !drawn; ++x)
                    drawn = (settled.pixel(x, y) & 0xFFFFFF) != 0xFFFFFFu;
            EXPECT_TRUE(drawn) << "the logo shows once the entrance is over, series " << c.series;
            // The loop runs once more after closing, so that whatever closing has posted is
            // handled while the splash and the driver still exist.
            splash.Close(1);
            uit::RunUntilIdle();
        }
        driver.uninstall();
    }
}

TEST_F(SplashFixture, SkinDecidesWhetherThereIsAnAnimation) {
    struct Case {
        const char* what;
        const char* element; // of AnimLayoutBk, or nullptr for none
        bool animated;
    };
    const Case cases[] = {
        {"no animated layout", nullptr, false},
        {"a plain control of that name", "Control", false},
        {"the class name in another case", "animLAYOUT", true},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        // The element name becomes the tag: "Control" gives a Control named AnimLayoutBk, and
        // nullptr leaves only the label in the layout.
        std::string body =
            c.element ? std::string("<") + c.element + " name=\"AnimLayoutBk\" height=\"40\"/>" : "";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Create reads it.
        std::ofstream(dir.filePath("StartUpWindow.xml").toStdString())
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?><Window size=\"200,100\"><VerticalLayout>" << body
            << "<Label name=\"x\" text=\"Leafscan\"/></VerticalLayout></Window>";
        ui::CPaintManagerUI::SetResourcePath(dir.path().toStdString());
        bool closed = false;
        {
            StartUpWindow splash(5, [] {});
            // The shorter minimum is set before the window is created and keeps the three rows
            // quick; the limit of 5000 ms below is only for a splash that fails to close.
            splash.minimumShow = 200ms;
            splash.onClosed = [&] { closed = true; };
            ASSERT_NE(splash.Create(nullptr, "Leafscan", ui::UI_WNDSTYLE_DIALOG, 0), nullptr)
                << splash.GetSkinError();
            splash.ShowWindow(true, false);
            // The name alone does not make an animation: a plain control called AnimLayoutBk must
            // give a null pointer here.
            EXPECT_EQ(splash.Animation() != nullptr, c.animated) << c.what;
            if (c.animated) {
                EXPECT_TRUE(splash.Animation()->IsAnimating()) << c.what;
            }
            // Everything else runs the same: the splash ends when its time is up.
            EXPECT_TRUE(uit::RunUntil([&] { return closed; }, 5000ms)) << c.what;
        }
        uit::RunUntilIdle();
    }
}

// The expected time is the longer of the minimum and the initialisation: 1000 ms of work still
// shows for 3000 ms, and 4000 ms of work shows for 4000 ms.
TEST_F(SplashFixture, ShowsAtLeastThreeSecondsAndWaitsForTheInitialisation) {
    struct Case {
        milliseconds init;
        milliseconds expected;
    };
    for (const Case c : {Case{1000ms, 3000ms}, Case{4000ms, 4000ms}}) {
        // The initialisation sleeps while this thread's timers must keep firing, so the flag is
        // written on one thread and read on another.
        std::atomic<bool> initEnded{false};
        StartUpWindow splash(5, [&] {
            std::this_thread::sleep_for(c.init);
            initEnded = true;
        });
        bool closed = false, endedFirst = false;
        int ticks = 0;
        splash.onClosed = [&] {
            closed = true;
            // The flag is copied at the moment of closing; reading it after the wait could not
            // tell which of the two came first.
            endedFirst = initEnded;
        };
        const auto start = steady_clock::now();
        ASSERT_NE(splash.Create(nullptr, "Leafscan", ui::UI_WNDSTYLE_DIALOG, 0), nullptr)
            << splash.GetSkinError();
        splash.ShowWindow(true, false);
        // The window stays responsive while it waits: the event loop keeps running timers.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(100);
        ASSERT_TRUE(uit::RunUntil([&] { return closed; }, 20000ms));
        const auto shown = duration_cast<milliseconds>(steady_clock::now() - start);
        EXPECT_TRUE(endedFirst);
        EXPECT_GE(shown, c.expected);
        EXPECT_LT(shown, c.expected + 1500ms);
        // One tick per 100 ms with five to spare: at least 25 for the short case and 35 for the
        // long one. A blocked event loop would fall far below that.
        EXPECT_GE(ticks, static_cast<int>(c.expected.count() / 100) - 5);
    }
}

TEST_F(SplashFixture, SkinBySeries) {
    const std::pair<int, const char*> cases[] = {{3, "SetupLibaryHalvora.xml"}, {1, "SetupLibary.xml"},
                                                 {2, "SetupLibary.xml"},        {7, "SetupLibarySeries7.xml"},
                                                 {8, "SetupLibarySeries7.xml"}, {5, "StartUpWindow.xml"},
                                                 {0, "StartUpWindow.xml"}};
    // Both halves matter: the series must choose the right name, and a file of that name must be
    // among the staged skins.
    for (const auto& [series, skin] : cases) {
        EXPECT_EQ(StartUpWindow::SkinFileOf(series), skin);
        EXPECT_TRUE(fs::exists(fs::path(LEAFSCAN_STAGE_DIR) / "share/leafscan/skin/Language_Other" / skin))
            << skin;
    }
}

TEST_F(SplashFixture, StartModeWindow) {
    struct Case {
        const char* show;  // SetupShowLoadDialog before
        bool tick;         // tick GotoCheckBox
        const char* press; // nullptr: the window is not expected
        bool opened;       // OpenMainWindow goes on to the main window
        const char* mode;  // StartUpSetInfo after
        const char* showAfter;
    };
    const Case cases[] = {
        {"", false, nullptr, true, "", ""},       {"0", false, nullptr, true, "", "0"},
        {"1", true, "GotoVideo", true, "1", "0"}, {"1", false, "GotoScan", true, "0", "1"},
        {"1", false, "closebtn", false, "", "1"},
    };
    // The main window's part is its own: here a recorder stands in for it.
    static std::vector<bool> opened;
    // The lambda captures nothing; it can reach the vector because that is static, which also
    // keeps it valid for as long as the opener is set.
    SetMainWindowOpener([](bool video) {
        opened.push_back(video);
        return true;
    });
    for (const auto& c : cases) {
        opened.clear();
        // Both settings are written for each row, since OpenMainWindow changes them and one row's
        // result would otherwise be the next row's start.
        g_ConfigIni.WriteString("StartUpSet", "SetupShowLoadDialog", c.show);
        g_ConfigIni.WriteString("StartUpSet", "StartUpSetInfo", "");
        bool appeared = false;
        // The hook presses the buttons from within OpenMainWindow, so it has to be set before that
        // call. With "1", the tick and GotoVideo, mode "1" is stored, the opener gets true and the
        // show setting turns to "0".
        SetupWindow::ShownHook() = [&](SetupWindow& setup) {
            appeared = true;
            if (c.tick)
                uit::Click(setup, "GotoCheckBox");
            // If the button cannot be clicked, the window is closed as a quit, so that it does not
            // stay open with nobody to press anything.
            if (!uit::Click(setup, c.press ? c.press : "closebtn"))
                setup.Close(SetupWindow::kResultQuit);
        };
        EXPECT_EQ(OpenMainWindow(), c.opened) << c.show << " " << (c.press ? c.press : "");
        // The hook refers to locals of this iteration and must not outlive them.
        SetupWindow::ShownHook() = nullptr;
        // The main window opens once, in the mode the start-mode window stored.
        EXPECT_EQ(opened, c.opened ? std::vector<bool>{std::string(c.mode) == "1"} : std::vector<bool>{});
        EXPECT_EQ(appeared, c.press != nullptr);
        EXPECT_EQ(g_ConfigIni.ReadString("StartUpSet", "StartUpSetInfo", ""), c.mode);
        EXPECT_EQ(g_ConfigIni.ReadString("StartUpSet", "SetupShowLoadDialog", ""), c.showAfter);
    }
    // Without an opener no main window can open: the start-up ends.
    SetMainWindowOpener(nullptr);
    // An empty setting keeps the start-mode window away, as in the first row, so the false result
    // comes from the missing opener alone.
    g_ConfigIni.WriteString("StartUpSet", "SetupShowLoadDialog", "");
    EXPECT_FALSE(OpenMainWindow());
}

TEST_F(SplashFixture, WindowsRenderTheirSkins) {
    struct Case {
        std::unique_ptr<ui::WindowImplBase> window;
        int width, height;
        const char* shot;
    };
    Case cases[2];
    cases[0] = {std::make_unique<StartUpWindow>(1, [] {}), 480, 280, "Splash.png"};
    cases[1] = {std::make_unique<SetupWindow>(), 520, 300, "StartMode.png"};
    for (auto& c : cases) {
        ASSERT_NE(c.window->Create(nullptr, "Leafscan", ui::UI_WNDSTYLE_DIALOG, 0), nullptr)
            << c.window->GetSkinError();
        c.window->ShowWindow(true, false);
        uit::RunUntilIdle();
        // The splash's entrance plays first; its settled look is what is checked.
        if (auto* splash = dynamic_cast<StartUpWindow*>(c.window.get()); splash && splash->Animation()) {
            // No step driver is installed here, so the entrance runs in real time and has to be
            // waited for. The start-mode window fails the cast and skips this.
            ASSERT_TRUE(uit::RunUntil([&] { return !splash->Animation()->IsAnimating(); }));
        }
        QImage shot = uit::Render(*c.window);
        EXPECT_EQ(shot.size(), QSize(c.width, c.height)) << c.shot;
        // The window's surface is white inside its border.
        EXPECT_EQ(shot.pixel(c.width / 2, c.height - 8) & 0xFFFFFF, 0xFFFFFFu) << c.shot;
        // Pictures are saved only when the variable names a folder; a normal run leaves no files
        // behind.
        if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
            shot.save(QString::fromUtf8(out) + "/" + c.shot);
        c.window->Close(1);
        uit::RunUntilIdle();
    }
}
