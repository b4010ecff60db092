// The recorder's microphone on a private PulseAudio server.
#include "PulseServer.h"
#include "ScreentapeTestSupport.h"

#include "ScreentapeEx.h"

#include <gtest/gtest.h>

#include <thread>

using audio::testing::PulseServer;
using media::testing::ProbeStreams;
using media::testing::TempFolder;
using screen::testing::XvfbServer;

namespace {

// Widens byte by byte, which is right for ASCII paths: a multi-byte UTF-8 character would come out
// as several wide ones.
std::wstring Wide(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::wstring(s.begin(), s.end());
}

// Linux lists one entry per thread of the process in this directory, so the distance from the
// first entry to the end iterator is the number of threads.
std::size_t ThreadCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

TEST(ScreentapeSound, NoSoundServerFailsTheInitialisation) {
    // The variable stays set for the whole process, so the tests below set their own address
    // before they initialise a recorder.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    TempFolder dir;
    CScreentapeEx recorder;
    EXPECT_EQ(recorder.Initialize(Wide(dir / "record.log").c_str()), SR_SOUND_INIT);
    // The log is read before Uninitialize(), so the failure has to be on disk by then.
    EXPECT_NE(screentape::testing::ReadText(dir / "record.log").find("Initialize() fail, error: 0x80004005"),
              std::string::npos);
    recorder.Uninitialize();
}

TEST(ScreentapeSound, NoSourceGivesMinus34AndLeavesNothingRunning) {
    PulseServer server({});
    ASSERT_TRUE(server.Running()) << "the private PulseAudio server did not start";
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    TempFolder dir;
    CScreentapeEx recorder;
    // A server without sources still initialises; the lack of a microphone shows in StartRecord().
    ASSERT_EQ(recorder.Initialize(Wide(dir / "record.log").c_str()), 0);
    // Taken after Initialize(), so that threads started there count on both sides and a difference
    // can come from the failed start alone.
    const std::size_t threads = ThreadCount();
    EXPECT_EQ(recorder.StartRecord(false, Wide(dir / "clip.mp4").c_str(), nullptr, nullptr),
              SR_NO_MICROPHONE);
    EXPECT_FALSE(recorder.Recording());
    EXPECT_EQ(ThreadCount(), threads);
    // Neither the final name nor the ".part" name may be left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "clip.mp4"));
    EXPECT_FALSE(std::filesystem::exists(dir / "clip.mp4.part"));
    const std::string log = screentape::testing::ReadText(dir / "record.log");
    EXPECT_NE(log.find("no device detected"), std::string::npos) << log;
    EXPECT_NE(log.find("OpenDevice() fail, error: 0x80004003"), std::string::npos) << log;
    recorder.Uninitialize();
}

TEST(ScreentapeSound, ARecordingWithTheScannersMicrophoneHasH264AndAacOfTheSameLength) {
    // A mono scanner microphone at 44.1 kHz beside a headset and an output's loop-back: the scanner's
    // is taken, in stereo at its own rate.
    PulseServer server({{"head", "Headset-Mic", 48000, 2}, {"desk", "QUOM-Desk-Mic", 44100, 1}},
                       {{"out", "Speakers"}});
    ASSERT_TRUE(server.Running()) << "the private PulseAudio server did not start";
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    XvfbServer x(640, 360);
    ASSERT_TRUE(x.Running()) << "the private Xvfb did not start";
    x.Fill(0, 0, 640, 360, 0x808080);
    setenv("DISPLAY", x.Name().c_str(), 1);
    TempFolder dir;
    const auto file = dir / "talk.mp4";
    CScreentapeEx recorder;
    ASSERT_EQ(recorder.Initialize(Wide(dir / "record.log").c_str()), 0);
    ASSERT_EQ(recorder.GetMonitorCount(), 1);
    ASSERT_EQ(recorder.StartRecord(false, Wide(file).c_str(), nullptr, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    recorder.StopRecord();
    recorder.Uninitialize();

    const std::string log = screentape::testing::ReadText(dir / "record.log");
    // The loop-back is listed in the log although it is not the source that gets bound.
    EXPECT_NE(log.find("audio_name: Monitor of Speakers"), std::string::npos) << log;
    EXPECT_NE(log.find("BindDevice() success, device_name: QUOM-Desk-Mic"), std::string::npos) << log;
    const auto streams = ProbeStreams(file);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(streams[1].at("sample_rate"), "44100");
    // The source has one channel; the second is added before encoding, while the rate stays the
    // source's own.
    EXPECT_EQ(streams[1].at("channels"), "2");
    const double video = std::stod(streams[0].at("duration"));
    const double sound = std::stod(streams[1].at("duration"));
    // Three seconds less the 15 skipped ticks, about one second, leave about 2.0 s. Sound is held
    // closer to the picture: at 44.1 kHz an AAC frame lasts 1,024 / 44,100 s, about 23 ms, so 0.1
    // s is roughly four frames.
    EXPECT_NEAR(video, 2.0, 0.4);
    EXPECT_NEAR(sound, video, 0.1);
}

} // namespace
