// The recorder against a private Xvfb: the screen counts as installed, the monitor table, a
// video-only recording read back with ffprobe, and the start failures of the encoder.
#include "ScreentapeTestSupport.h"

#include "ScreentapeEx.h"

#include <gtest/gtest.h>

#include <thread>

using media::testing::ProbeStreams;
using media::testing::TempFolder;
using screen::testing::XvfbServer;
using screentape::testing::Progress;

namespace {

constexpr int kW = 1280, kH = 720;

std::wstring Wide(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::wstring(s.begin(), s.end());
}

TEST(ScreentapeScreen, TheScreenCountsAsInstalledWithOneMonitorAsPrimaryAndNotWithoutADisplay) {
    XvfbServer x(kW, kH);
    ASSERT_TRUE(x.Running()) << "the private Xvfb did not start";
    unsetenv("XDG_SESSION_TYPE");
    setenv("DISPLAY", x.Name().c_str(), 1);
    QuomMirage screen;
    EXPECT_TRUE(screen.FindMirrorDevice());
    ASSERT_EQ(screen.RefreshMonitors(), 1);
    EXPECT_EQ(screen.MonitorAt(0).flags, kMonitorPrimary);
    EXPECT_EQ(screen.PrimaryWidth(), kW);
    EXPECT_EQ(screen.PrimaryHeight(), kH);
    EXPECT_EQ(screen.Attach(), 0);
    // A Wayland session's X server has no picture of the desktop.
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    EXPECT_FALSE(screen.FindMirrorDevice());
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("DISPLAY");
    QuomMirage noDisplay;
    EXPECT_FALSE(noDisplay.FindMirrorDevice());
    EXPECT_EQ(noDisplay.RefreshMonitors(), 0);
    EXPECT_EQ(noDisplay.Start([](int, int, std::uint8_t*, std::int64_t, void*) {}, nullptr),
              SR_DISPLAY_CONNECTION);
    noDisplay.Stop();
}

TEST(ScreentapeScreen, AThreeSecondVideoOnlyRecordingIsTwoSecondsOfH264AtTheScreenSize) {
    XvfbServer x(kW, kH);
    ASSERT_TRUE(x.Running()) << "the private Xvfb did not start";
    x.Fill(0, 0, kW, kH, 0x336699);
    x.Fill(200, 100, 400, 300, 0xFFCC00);
    setenv("DISPLAY", x.Name().c_str(), 1);
    TempFolder dir;
    const auto file = dir / "screen.mp4";
    CScreentapeEx recorder;
    recorder.Initialize(Wide(dir / "record.log").c_str()); // no sound server needed for video only
    ASSERT_TRUE(recorder.IsMirrorDriverInstalled());
    ASSERT_EQ(recorder.GetMonitorCount(), 1);
    ASSERT_EQ(recorder.AttachMirrorDriver(), 0);
    Progress progress;
    ASSERT_EQ(recorder.StartRecord(true, Wide(file).c_str(), &Progress::Hook, &progress), 0);
    // Something moves on the screen while it records.
    for (int i = 0; i < 30; ++i) {
        x.Fill(700 + i * 10, 400, 40, 40, 0xFFFFFF);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "screen.mp4.part"));
    recorder.StopRecord();
    recorder.StopRecord(); // twice: harmless
    recorder.Uninitialize();

    EXPECT_FALSE(std::filesystem::exists(dir / "screen.mp4.part"));
    const auto streams = ProbeStreams(file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("width"), std::to_string(kW));
    EXPECT_EQ(streams[0].at("height"), std::to_string(kH));
    EXPECT_EQ(streams[0].at("level"), "40");
    // The first second is skipped: about two seconds of video, 15 frames a second.
    const double duration = std::stod(streams[0].at("duration"));
    EXPECT_NEAR(duration, 2.0, 0.4);
    // 15 frames a second; a loaded machine may cost the capture thread a tick now and then.
    const int frames = std::stoi(streams[0].at("nb_read_frames"));
    EXPECT_LE(frames, duration * 15 + 2);
    EXPECT_GE(frames, duration * 15 * 0.8);
    // One key frame a second, no B-frames between.
    const auto keys = screentape::testing::KeyFrames(file);
    ASSERT_GE(keys.size(), 16u);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i], i % 15 == 0 ? 1 : 0) << i;
    // Progress once per whole second of video, the bytes growing.
    std::lock_guard guard(progress.lock);
    ASSERT_FALSE(progress.reports.empty());
    for (std::size_t i = 0; i < progress.reports.size(); ++i) {
        EXPECT_EQ(progress.reports[i].first, static_cast<std::int64_t>(i + 1));
        EXPECT_GT(progress.reports[i].second, i == 0 ? 0 : progress.reports[i - 1].second);
    }
    EXPECT_LE(progress.reports.size(), 2u);
    const std::string log = screentape::testing::ReadText(dir / "record.log");
    EXPECT_NE(log.find("capture stopped, ticks: "), std::string::npos) << log;
}

TEST(ScreentapeScreen, ANameNoContainerMatchesAndAnUnknownScreenSizeFailTheStartAndLeaveNoFile) {
    XvfbServer x(320, 240);
    ASSERT_TRUE(x.Running()) << "the private Xvfb did not start";
    setenv("DISPLAY", x.Name().c_str(), 1);
    TempFolder dir;
    struct Case {
        const char* name;
        bool countMonitors;
        int result;
        const char* logged;
    };
    for (const Case& c : {Case{"clip.xyz", true, SR_NO_CONTAINER, "av_guess_format() fail, file: "},
                          Case{"clip.mp4", false, SR_OPEN_ENCODER, "StartRecord() fail, error: -11"}}) {
        CScreentapeEx recorder;
        recorder.Initialize(Wide(dir / "record.log").c_str());
        if (c.countMonitors) {
            ASSERT_EQ(recorder.GetMonitorCount(), 1);
        }
        EXPECT_EQ(recorder.StartRecord(true, Wide(dir / c.name).c_str(), nullptr, nullptr), c.result)
            << c.name;
        EXPECT_FALSE(recorder.Recording());
        recorder.StopRecord();
        EXPECT_NE(screentape::testing::ReadText(dir / "record.log").find(c.logged), std::string::npos)
            << c.name;
    }
    // Neither the file nor its part file: only the log.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"record.log"});
}

} // namespace
