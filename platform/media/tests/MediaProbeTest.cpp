// File information and first pictures of written files and of files that are not videos.
#include "MediaTestSupport.h"

#include "media/MediaProbe.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace media;
using namespace media::testing;

namespace {

// Two seconds (50 frames) of 400 x 300 pictures whose first one is pure red.
std::filesystem::path WriteClip(const TempFolder& dir) {
    const auto file = dir / "clip.mp4";
    WriterOptions o;
    o.video.width = 400;
    o.video.height = 300;
    o.video.options = {{"preset", "ultrafast"}};
    // Above the 50 frames of the loop, which does not look at what SubmitVideo returns; with a
    // lower bound a frame refused as Busy would silently shorten the clip.
    o.maxVideoInFlight = 100;
    WriteError error{};
    std::string detail;
    auto writer = MediaWriter::Create(file, o, nullptr, error, detail);
    if (!writer)
        return {};
    for (int i = 0; i < 50; ++i) {
        std::size_t stride = 0;
        MallocBuffer picture = MakePicture(400, 300, i, stride);
        // Frame 0 is painted over in full, because MakePicture's own bars would make it look like
        // any later frame. Pixels are blue, green, red, so 0, 0, 255 is red; rows are found
        // through the stride, here 400 * 3 = 1200 bytes without padding.
        if (i == 0)
            for (int y = 0; y < 300; ++y)
                for (int x = 0; x < 400; ++x) {
                    std::uint8_t* p = picture.get() + y * stride + 3 * x;
                    p[0] = 0, p[1] = 0, p[2] = 255;
                }
        writer->SubmitVideo(i * 40, std::move(picture), 400, 300, stride);
    }
    // An empty path is the sign of failure that the tests assert on before they probe the clip.
    return writer->Finish() == WriteError::None ? file : std::filesystem::path{};
}

TEST(MediaProbe, SizeAndWholeSecondsOfAWrittenFile) {
    TempFolder dir;
    const auto file = WriteClip(dir);
    ASSERT_FALSE(file.empty());
    MediaInfo info;
    ASSERT_EQ(Probe(file, info), ReadError::None);
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(info.height, 300);
    EXPECT_EQ(info.seconds, 2); // 50 frames of 40 ms
}

TEST(MediaProbe, FilesThatAreNoVideos) {
    TempFolder dir;
    MediaInfo info;
    // A mark that no probe here would produce, to show that the failed calls below leave the
    // structure alone.
    info.width = 7;
    std::string detail;
    EXPECT_EQ(Probe(dir / "missing.mp4", info, &detail), ReadError::Open);
    EXPECT_FALSE(detail.empty());
    std::ofstream(dir / "junk.mp4") << "this is not a container at all";
    EXPECT_NE(Probe(dir / "junk.mp4", info), ReadError::None);
    EXPECT_EQ(info.width, 7); // outputs untouched on failure
    // A sound-only file has no video stream.
    const auto wav = dir / "tone.wav";
    // Needs the ffmpeg program on the search path; without it the command's status is not 0 and
    // the test ends here.
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=d=1 '" + wav.string() + "'").c_str()), 0);
    EXPECT_EQ(Probe(wav, info), ReadError::NoStream);
    EXPECT_FALSE(ReadFirstFrame(wav, 100, 100));
}

TEST(MediaProbe, FirstFrameFitsTheBoundWithItsAspect) {
    TempFolder dir;
    const auto file = WriteClip(dir);
    ASSERT_FALSE(file.empty());
    struct Case {
        int bw, bh, ew, eh;
    };
    // The 400 x 300 picture shrinks by the tighter side and fractions are cut: 110 / 400 gives 110
    // x 82.5, hence 82, and 100 / 300 gives 133.3, hence 133. A bound of 0 x 0 means no bound, and
    // a larger bound does not enlarge.
    for (const Case& c : {Case{110, 110, 110, 82}, Case{1000, 100, 133, 100}, Case{0, 0, 400, 300},
                          Case{800, 800, 400, 300}}) {
        ReadError error{};
        const auto picture = ReadFirstFrame(file, c.bw, c.bh, &error);
        ASSERT_TRUE(picture) << static_cast<int>(error);
        EXPECT_EQ(picture->width, c.ew);
        EXPECT_EQ(picture->height, c.eh);
        ASSERT_EQ(picture->bgr.size(), static_cast<std::size_t>(c.ew) * c.eh * 3);
        // The first picture, not a later one: red in the middle.
        const std::uint8_t* mid = picture->bgr.data() + ((c.eh / 2) * c.ew + c.ew / 2) * 3;
        // The limits are loose because encoding and colour conversion shift pure red a little.
        EXPECT_LT(mid[0], 40);
        EXPECT_GT(mid[2], 200);
    }
    EXPECT_FALSE(ReadFirstFrame(dir / "missing.mp4", 110, 110));
}

} // namespace
