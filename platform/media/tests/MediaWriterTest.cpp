// The encoder and file writer, read back with ffprobe.
#include "MediaTestSupport.h"

#include "media/MediaProbe.h"
#include "media/MediaWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

using namespace media;
using namespace media::testing;

namespace {

// Settings shared by the tests. Passing 0 for both channels and rate asks for a file with pictures
// and no sound. B-frames are off, so pictures are stored in the order they are shown. The fast
// preset keeps each encode short; tests that need a slower encoder replace the whole options list,
// which drops the zerolatency tune too.
WriterOptions Options(int width, int height, int channels, int rate) {
    WriterOptions o;
    o.video.width = width;
    o.video.height = height;
    o.video.fps = 25;
    o.video.maxBFrames = 0;
    o.video.options = {{"preset", "ultrafast"}, {"tune", "zerolatency"}};
    o.audio.channels = channels;
    o.audio.sampleRate = rate;
    return o;
}

// Submits a video frame, waiting while the one before it is still being encoded.
void SubmitWaiting(MediaWriter& writer, std::int64_t ms, int w, int h, int index) {
    for (;;) {
        std::size_t stride = 0;
        // The picture is built anew on every round because the submit call takes it by move, so
        // the buffer cannot be counted on after a Busy answer.
        MallocBuffer picture = MakePicture(w, h, index, stride);
        const WriteError e = writer.SubmitVideo(ms, std::move(picture), w, h, stride);
        if (e != WriteError::Busy) {
            // A fatal assertion returns from this helper alone; the calling test carries on with
            // its next statement.
            ASSERT_EQ(e, WriteError::None);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(MediaWriter, ThreeSecondsOfPicturesAndToneGiveH264AndAacFromTimeZero) {
    TempFolder dir;
    const auto file = dir / "clip.mp4";
    WriteError error{};
    std::string detail;
    std::vector<std::int64_t> seconds;
    auto writer = MediaWriter::Create(
        file, Options(320, 240, 2, 48000),
        [&](std::int64_t s, std::uint64_t bytes) {
            EXPECT_GT(bytes, 0u);
            seconds.push_back(s);
        },
        error, detail);
    ASSERT_TRUE(writer) << detail;
    // The recording grows under the .part name, and the final name appears once Finish has
    // succeeded.
    EXPECT_TRUE(std::filesystem::exists(dir / "clip.mp4.part"));
    EXPECT_FALSE(std::filesystem::exists(file));
    // 75 frames at 40 ms and sound in 20 ms blocks of odd length, so that tails carry over.
    std::int64_t sample = 0;
    for (int i = 0; i < 75; ++i) {
        SubmitWaiting(*writer, i * 40, 320, 240, i);
        for (int k = 0; k < 2; ++k) {
            // The two blocks add up to 1920 samples, exactly one 40 ms picture at 48000 Hz, so
            // sound and pictures stay level. Neither length is a multiple of the 1024 samples in
            // an AAC frame, so the writer has to keep a remainder between calls.
            const int frames = k == 0 ? 1000 : 920;
            std::size_t bytes = 0;
            auto tone = MakeTone(frames, 48000, 440.0, sample, bytes);
            // The division drops the fraction: sample 1000 lies at 20.83 ms but is stamped 20.
            // Stamps can therefore run almost 1 ms early, and the writer must not take such a
            // small difference for a gap.
            ASSERT_EQ(writer->SubmitAudio(sample * 1000 / 48000, std::move(tone), bytes), WriteError::None);
            sample += frames;
        }
    }
    ASSERT_EQ(writer->Finish(&detail), WriteError::None) << detail;
    EXPECT_EQ(writer->VideoFramesWritten(), 75);
    EXPECT_FALSE(std::filesystem::exists(dir / "clip.mp4.part"));
    // No stamp reaches 3000 ms: the last picture is at 74 * 40 = 2960 and the last sound block
    // starts at 2980. Second 3 is therefore not reported.
    EXPECT_EQ(seconds, (std::vector<std::int64_t>{1, 2}));

    const auto streams = ProbeStreams(file);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("width"), "320");
    EXPECT_EQ(streams[0].at("nb_read_frames"), "75");
    EXPECT_NEAR(std::stod(streams[0].at("duration")), 3.0, 0.1);
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(streams[1].at("sample_rate"), "48000");
    EXPECT_NEAR(std::stod(streams[1].at("duration")), 3.0, 0.1);
    const auto video = PacketTimes(file, "v");
    ASSERT_FALSE(video.empty());
    EXPECT_DOUBLE_EQ(video.front(), 0.0);
    // Sound stamped by its sample count: the AAC frames follow each other without gaps.
    const auto audio = PacketTimes(file, "a");
    // 144000 samples make about 140 AAC frames, so 100 is a loose lower bound.
    ASSERT_GT(audio.size(), 100u);
    // The first interval is left out. The tolerance of 0.1 ms is finer than a millisecond, so
    // packets timed from the truncated stamps instead of the sample count would fail here.
    for (std::size_t i = 2; i < audio.size(); ++i)
        EXPECT_NEAR(audio[i] - audio[i - 1], 1024.0 / 48000, 1e-4) << i;
}

TEST(MediaWriter, EveryFrameSubmittedBeforeTheFinishIsInTheFile) {
    TempFolder dir;
    const auto file = dir / "all.mp4";
    WriteError error{};
    std::string detail;
    WriterOptions o = Options(640, 480, 0, 0);
    o.maxVideoInFlight = 1000; // queue them all at once: the finish must encode what is queued
    // Without the zerolatency tune the encoder holds frames back to look ahead, so the finish has
    // to drain the encoder as well as the queue.
    o.video.options = {{"preset", "medium"}};
    auto writer = MediaWriter::Create(file, o, nullptr, error, detail);
    ASSERT_TRUE(writer) << detail;
    EXPECT_FALSE(writer->HasAudio());
    for (int i = 0; i < 40; ++i) {
        std::size_t stride = 0;
        auto picture = MakePicture(640, 480, i, stride);
        ASSERT_EQ(writer->SubmitVideo(i * 40, std::move(picture), 640, 480, stride), WriteError::None);
    }
    ASSERT_EQ(writer->Finish(), WriteError::None);
    const auto streams = ProbeStreams(file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("nb_read_frames"), "40");
    // Nothing is taken after the finish.
    std::size_t stride = 0;
    // The size differs from the stream's 640x480, yet the answer expected is Stopped.
    auto late = MakePicture(64, 64, 0, stride);
    EXPECT_EQ(writer->SubmitVideo(5000, std::move(late), 64, 64, stride), WriteError::Stopped);
}

TEST(MediaWriter, ASecondFrameWhileOneIsInFlightIsRefused) {
    TempFolder dir;
    WriteError error{};
    std::string detail;
    WriterOptions o = Options(1280, 960, 0, 0);
    // A large picture and the slowest settings make encoding take longer than building the next
    // picture. The test depends on this, and on leaving maxVideoInFlight at its default.
    o.video.options = {{"preset", "veryslow"}};
    auto writer = MediaWriter::Create(dir / "busy.mp4", o, nullptr, error, detail);
    ASSERT_TRUE(writer) << detail;
    std::size_t stride = 0;
    auto first = MakePicture(1280, 960, 0, stride);
    ASSERT_EQ(writer->SubmitVideo(0, std::move(first), 1280, 960, stride), WriteError::None);
    int refused = 0;
    for (int i = 1; i < 20; ++i) {
        auto next = MakePicture(1280, 960, i, stride);
        // Adds 1 for a Busy answer and 0 for anything else. A different error would thus count as
        // accepted and show up as a mismatch in the last check.
        refused += writer->SubmitVideo(i * 40, std::move(next), 1280, 960, stride) == WriteError::Busy;
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(writer->Finish(), WriteError::None);
    EXPECT_EQ(ProbeStreams(dir / "busy.mp4").at(0).at("nb_read_frames"),
              std::to_string(writer->VideoFramesWritten()));
    // Twenty pictures are offered in all, the first one included: with 15 refused, 5 must be
    // written.
    EXPECT_EQ(writer->VideoFramesWritten(), 20 - refused);
}

// The frames a recording may hold in flight: what fits in the memory allowed, within two and 32.
TEST(MediaWriter, FramesInFlightFollowThePictureSize) {
    // Between the limits the count is the memory allowed divided by the picture's bytes, rounded
    // down: 24 pictures of 8294400 bytes take 199065600, and 6 of 33177600 take the same. The
    // largest picture is raised to two, the smaller ones are capped at 32, and a size of zero must
    // give the cap rather than divide by zero.
    const struct {
        std::size_t bytes;
        int frames;
    } cases[] = {{1536u * 1152 * 3, 32},
                 {1920u * 1080 * 4, 24},
                 {3840u * 2160 * 4, 6},
                 {7680u * 4320 * 4, 2},
                 {1, 32},
                 {0, 32}};
    for (const auto& c : cases)
        EXPECT_EQ(VideoFramesInFlight(c.bytes), c.frames) << c.bytes;
}

TEST(MediaWriter, PicturesGoBackToThePoolOnceEncodedAtTheProfileAndLevelBound) {
    TempFolder dir;
    const auto file = dir / "pooled.mp4";
    constexpr int kW = 320, kH = 240;
    // Guards the list against a recycleVideo call made from another thread. The check after Finish
    // reads it without the lock, so the last buffer must have been handed back before Finish
    // returns.
    std::mutex lock;
    std::vector<std::size_t> recycled;
    WriterOptions o = Options(kW, kH, 0, 0);
    // The profile is a bound: the medium preset alone would give High.
    o.video.options = {{"preset", "medium"}};
    o.video.profile = 77; // Main
    o.video.level = 40;
    o.maxVideoInFlight = 100;
    o.recycleVideo = [&](MallocBuffer buffer, std::size_t bytes) {
        std::lock_guard guard(lock);
        if (buffer)
            recycled.push_back(bytes);
    };
    WriteError error{};
    std::string detail;
    auto writer = MediaWriter::Create(file, o, nullptr, error, detail);
    ASSERT_TRUE(writer) << detail;
    std::size_t stride = 0;
    for (int i = 0; i < 10; ++i) {
        auto picture = MakePicture(kW, kH, i, stride);
        ASSERT_EQ(writer->SubmitVideo(i * 66, std::move(picture), kW, kH, stride), WriteError::None);
    }
    ASSERT_EQ(writer->Finish(), WriteError::None);
    // A row of 320 * 3 = 960 bytes needs no padding, so each of the ten buffers must come back
    // with its full size of 960 * 240 = 230400 bytes.
    EXPECT_EQ(recycled, std::vector<std::size_t>(10, stride * kH));
    const auto streams = ProbeStreams(file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("nb_read_frames"), "10");
    EXPECT_EQ(streams[0].at("profile"), "Main");
    EXPECT_EQ(streams[0].at("level"), "40");
}

TEST(MediaWriter, TheLastPictureLastsUntilTheEndGivenOrAPicturesLength) {
    struct Case {
        std::int64_t endMs;
        double duration;
    };
    // The last of ten pictures starts at 9 * 66 = 594 ms. With no end given (-1) it lasts as long
    // as the spacing before it, to 660; the 40 ms of the nominal 25 fps would give 634. An end at
    // 620 cuts it short and one at 900 stretches it.
    for (const Case& c : {Case{-1, 0.660}, Case{620, 0.620}, Case{900, 0.900}}) {
        TempFolder dir;
        const auto file = dir / "end.mp4";
        WriterOptions o = Options(160, 120, 0, 0);
        o.maxVideoInFlight = 100;
        WriteError error{};
        std::string detail;
        auto writer = MediaWriter::Create(file, o, nullptr, error, detail);
        ASSERT_TRUE(writer) << detail;
        std::size_t stride = 0;
        for (int i = 0; i < 10; ++i) {
            auto picture = MakePicture(160, 120, i, stride);
            ASSERT_EQ(writer->SubmitVideo(i * 66, std::move(picture), 160, 120, stride), WriteError::None);
        }
        if (c.endMs >= 0)
            writer->EndVideoAt(c.endMs);
        ASSERT_EQ(writer->Finish(), WriteError::None);
        const auto streams = ProbeStreams(file);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].at("nb_read_frames"), "10") << c.endMs;
        EXPECT_NEAR(std::stod(streams[0].at("duration")), c.duration, 0.002) << c.endMs;
    }
}

TEST(MediaWriter, RefusalsLeaveNoFile) {
    TempFolder dir;
    WriteError error{};
    std::string detail;
    // No container for the name.
    EXPECT_FALSE(MediaWriter::Create(dir / "clip.xyz", Options(64, 64, 0, 0), nullptr, error, detail));
    EXPECT_EQ(error, WriteError::NoContainer);
    // A folder that does not exist.
    EXPECT_FALSE(
        MediaWriter::Create(dir / "none" / "clip.mp4", Options(64, 64, 0, 0), nullptr, error, detail));
    EXPECT_EQ(error, WriteError::OpenFile);
    EXPECT_FALSE(detail.empty());
    // A header that cannot be written: the part file is a full device.
    std::filesystem::create_symlink("/dev/full", dir / "full.mp4.part");
    EXPECT_FALSE(MediaWriter::Create(dir / "full.mp4", Options(64, 64, 0, 0), nullptr, error, detail));
    EXPECT_EQ(error, WriteError::WriteHeader);
    EXPECT_FALSE(std::filesystem::exists(dir / "full.mp4"));
    // Looks at the link itself, where exists() would follow it to the device.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "full.mp4.part"));
    // Settings that make no stream.
    EXPECT_FALSE(MediaWriter::Create(dir / "tiny.mp4", Options(1, 1, 0, 0), nullptr, error, detail));
    EXPECT_EQ(error, WriteError::BadInput);
    // Two channels at a rate of 0 are refused, while 0 channels at a rate of 0 simply means no
    // sound.
    EXPECT_FALSE(MediaWriter::Create(dir / "noisy.mp4", Options(64, 64, 2, 0), nullptr, error, detail));
    EXPECT_EQ(error, WriteError::BadInput);
    // All the refusals share one folder, so a single leftover from any of them, a .part file
    // included, fails the test.
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path());
    EXPECT_TRUE(left.empty());
}

TEST(MediaWriter, AGapInTheSoundRestartsItsCountAtTheBlocksTime) {
    TempFolder dir;
    const auto file = dir / "gap.mp4";
    WriteError error{};
    std::string detail;
    auto writer = MediaWriter::Create(file, Options(160, 120, 2, 48000), nullptr, error, detail);
    ASSERT_TRUE(writer) << detail;
    // One second of sound, a second of nothing, one more second; pictures throughout.
    for (int i = 0; i < 75; ++i)
        SubmitWaiting(*writer, i * 40, 160, 120, i);
    for (int block = 0; block < 150; ++block) {
        // Blocks of 960 samples last 20 ms, so skipping 50 to 99 leaves 1000 to 2000 ms silent.
        // Block 100 is stamped 2000 ms when just 48000 samples, one second, have been submitted.
        if (block >= 50 && block < 100)
            continue;
        std::size_t bytes = 0;
        auto tone = MakeTone(960, 48000, 1000.0, block * 960, bytes);
        ASSERT_EQ(writer->SubmitAudio(block * 20, std::move(tone), bytes), WriteError::None);
    }
    ASSERT_EQ(writer->Finish(), WriteError::None);
    const auto audio = PacketTimes(file, "a");
    ASSERT_FALSE(audio.empty());
    // The last sound block ends at 3 s, not at 2 s as a plain count would have it.
    EXPECT_NEAR(audio.back(), 3.0, 0.05);
}

TEST(MediaFit, KeepsTheAspectAtEvenSizes) {
    struct Case {
        int w, h, bw, bh, ew, eh;
    };
    // Each case gives the picture, the box and the expected size. In 1000x700 the width decides:
    // 1000 * 1080 / 1920 = 562.5 becomes 562. A box of 0x0 sets no bound, a picture that fits is
    // not enlarged but loses an odd pixel (1535x1151 to 1534x1150), and an empty picture gives
    // 0x0.
    for (const Case& c : {Case{1536, 1152, 1920, 1080, 1440, 1080}, Case{1920, 1080, 1000, 700, 1000, 562},
                          Case{1536, 1152, 0, 0, 1536, 1152}, Case{1535, 1151, 1920, 1200, 1534, 1150},
                          Case{1535, 1151, 1920, 1080, 1440, 1080}, Case{800, 600, 1920, 1080, 800, 600},
                          Case{1920, 1080, 1920, 1080, 1920, 1080}, Case{0, 10, 100, 100, 0, 0}}) {
        EXPECT_EQ(FitEven(c.w, c.h, c.bw, c.bh), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h;
    }
}

} // namespace
