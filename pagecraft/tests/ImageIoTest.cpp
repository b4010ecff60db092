// Page files: encoder choice by extension, read failures, writes that leave nothing half-done.
#include "ImageIo.h"
#include "DailyLog.h"
#include "TestSupport.h"

#include "platform/sys/AtomicFile.h"
#include "platform/sys/FileSizeLimit.h"

#include <pagecraft/Pagecraft.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

using namespace pagecraft;
using namespace pagecraft::test;

namespace {

// The three signatures that FileMagic can tell apart. They describe what a file holds, whatever
// its name says.
enum class Magic { Jpeg, Png, Bmp };

// Sorts a written file by its leading bytes, so a test can see which encoder really ran. JPEG is
// the fallback: bytes that match nothing record a test failure naming the path, and the function
// still returns Jpeg because the expectation doesn't stop it.
Magic FileMagic(const std::string& path) {
    const auto bytes = ReadBytes(path);
    // The size is tested before the bytes are indexed, so an empty or very short file falls
    // through without a read past its end.
    if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        return Magic::Png;
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return Magic::Bmp;
    EXPECT_TRUE(bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) << path;
    return Magic::Jpeg;
}

} // namespace

// Pins the rule for both path kinds. Narrow lower-cases the extension and otherwise keeps it, even
// ".tiff" or none at all. Wide keeps ".png" and ".bmp" and turns the rest into ".jpg", so "a.tif"
// and "noext" both give ".jpg". A dot in a folder name doesn't count, and the last dot of the file
// name decides: "x.tar.Png" gives ".png".
TEST(PagecraftImageIo, OutputExtensionByRule) {
    struct Case {
        const char* path;
        PathKind kind;
        const char* expected;
    };
    const Case cases[] = {
        {"a.jpg", PathKind::Narrow, ".jpg"},   {"a.JPG", PathKind::Narrow, ".jpg"},
        {"a.Png", PathKind::Narrow, ".png"},   {"a.tiff", PathKind::Narrow, ".tiff"},
        {"noext", PathKind::Narrow, ""},       {"dir.png/noext", PathKind::Narrow, ""},
        {"a.PNG", PathKind::Wide, ".png"},     {"a.BmP", PathKind::Wide, ".bmp"},
        {"a.JPEG", PathKind::Wide, ".jpg"},    {"a.tif", PathKind::Wide, ".jpg"},
        {"noext", PathKind::Wide, ".jpg"},     {"dir.png/noext", PathKind::Wide, ".jpg"},
        {"x.tar.Png", PathKind::Wide, ".png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutputExtension(c.path, c.kind), c.expected) << c.path;
}

TEST(PagecraftImageIo, UpperCaseExtensionsGetTheirOwnFormat) {
    TempDir dir;
    const cv::Mat image = GradientImage(33, 17);
    struct Case {
        const char* name;
        PathKind kind;
        Magic magic;
    };
    // The Wide rows "w-noext" and "w.TIF" must hold JPEG data although their names don't say so:
    // the fallback changes the encoding, while the file keeps the name it was given.
    const Case cases[] = {{"w.PNG", PathKind::Wide, Magic::Png},    {"w.BMP", PathKind::Wide, Magic::Bmp},
                          {"w-noext", PathKind::Wide, Magic::Jpeg}, {"w.TIF", PathKind::Wide, Magic::Jpeg},
                          {"n.PNG", PathKind::Narrow, Magic::Png},  {"n.JPG", PathKind::Narrow, Magic::Jpeg}};
    for (const Case& c : cases) {
        // Stops the test on a failed write, since FileMagic would otherwise judge a file that may
        // not be there.
        ASSERT_EQ(WriteImage(dir.file(c.name), image, 70, c.kind, "test", 1), KP_OK) << c.name;
        EXPECT_EQ(FileMagic(dir.file(c.name)), c.magic) << c.name;
    }
    // PNG is lossless: what was written is what comes back.
    cv::Mat back;
    ASSERT_EQ(ReadImage(dir.file("w.PNG"), back, "test", 1), KP_OK);
    EXPECT_EQ(MeanAbsDiff(back, image), 0.0);
}

// Encodes one picture at qualities 10 and 95 and compares file sizes. If the quality were dropped
// on the way to the encoder, both files would come out equally long and the strict comparison
// would fail.
TEST(PagecraftImageIo, JpegQualityIsHonoured) {
    TempDir dir;
    const cv::Mat image = GradientImage(200, 120);
    ASSERT_EQ(WriteImage(dir.file("low.jpg"), image, 10, PathKind::Narrow, "test", 1), KP_OK);
    ASSERT_EQ(WriteImage(dir.file("high.jpg"), image, 95, PathKind::Narrow, "test", 1), KP_OK);
    EXPECT_LT(ReadBytes(dir.file("low.jpg")).size(), ReadBytes(dir.file("high.jpg")).size());
}

TEST(PagecraftImageIo, UnreadableSourcesFail) {
    TempDir dir;
    WriteBytes(dir.file("garbage.jpg"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    WriteBytes(dir.file("empty.jpg"), {});
    std::vector<unsigned char> truncated;
    cv::imencode(".jpg", GradientImage(64, 64), truncated);
    // Twenty bytes keep the JPEG signature but no picture data, so this source passes a check of
    // its first bytes and has to fail in the decoder.
    truncated.resize(20);
    WriteBytes(dir.file("truncated.jpg"), truncated);
    // A folder with a picture's name exists on disk but can't be read as a file, which is a
    // different failure from the missing name.
    std::filesystem::create_directory(dir.file("folder.jpg"));
    for (const char* name : {"missing.jpg", "garbage.jpg", "empty.jpg", "truncated.jpg", "folder.jpg"}) {
        // Starts out non-empty on purpose: the emptiness check below then proves that a failed
        // read clears the caller's old picture.
        cv::Mat out(2, 2, CV_8UC3);
        EXPECT_EQ(ReadImage(dir.file(name), out, "test", 1), KP_ERR_READ_FAILED) << name;
        EXPECT_TRUE(out.empty()) << name;
    }
}

TEST(PagecraftImageIo, ReadGivesThreeChannelsForGreyFiles) {
    TempDir dir;
    // One channel filled with 77. After reading, the same value must stand in all three channels,
    // which is what the comparison with (77, 77, 77) checks.
    cv::Mat grey(10, 12, CV_8UC1, cv::Scalar(77));
    WritePicture(dir.file("grey.png"), grey);
    cv::Mat out;
    ASSERT_EQ(ReadImage(dir.file("grey.png"), out, "test", 1), KP_OK);
    EXPECT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(out.at<cv::Vec3b>(3, 3), cv::Vec3b(77, 77, 77));
}

TEST(PagecraftImageIo, FailedWritesLeaveNothingAndKeepTheOldFile) {
    TempDir dir;
    const cv::Mat image = GradientImage(20, 10);
    // No encoder for the name, an empty picture, a missing folder: nothing may appear.
    EXPECT_EQ(WriteImage(dir.file("out.xyz"), image, 70, PathKind::Narrow, "test", 1), KP_ERR_WRITE_FAILED);
    // Narrow keeps the empty extension, so no encoder matches. The same kind of name under Wide is
    // written as JPEG.
    EXPECT_EQ(WriteImage(dir.file("noext"), image, 70, PathKind::Narrow, "test", 1), KP_ERR_WRITE_FAILED);
    // The name and the path kind are both good here, which leaves the empty picture as the reason
    // for the failure.
    EXPECT_EQ(WriteImage(dir.file("empty.jpg"), cv::Mat(), 70, PathKind::Wide, "test", 1),
              KP_ERR_WRITE_FAILED);
    EXPECT_EQ(WriteImage(dir.file("missing/out.jpg"), image, 70, PathKind::Narrow, "test", 1),
              KP_ERR_WRITE_FAILED);
    // The listing would also show a leftover temporary file or a newly created "missing" folder,
    // so it covers more than the four target names.
    EXPECT_TRUE(dir.entries().empty());

    // A failed replacement keeps the previous file byte for byte.
    ASSERT_EQ(WriteImage(dir.file("page.jpg"), image, 70, PathKind::Narrow, "test", 1), KP_OK);
    const auto before = ReadBytes(dir.file("page.jpg"));
    EXPECT_EQ(WriteImage(dir.file("page.jpg"), cv::Mat(), 70, PathKind::Narrow, "test", 1),
              KP_ERR_WRITE_FAILED);
    EXPECT_EQ(ReadBytes(dir.file("page.jpg")), before);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"page.jpg"});
}

TEST(PagecraftImageIo, ReplacementIsWholeAndNoTemporaryRemains) {
    TempDir dir;
    ASSERT_EQ(WriteImage(dir.file("page.png"), GradientImage(20, 10), 70, PathKind::Narrow, "test", 1),
              KP_OK);
    // Differs in size from the first page, and PNG is lossless, so a zero difference means the
    // second picture came back and nothing of the first.
    const cv::Mat second = GradientImage(40, 30);
    ASSERT_EQ(WriteImage(dir.file("page.png"), second, 70, PathKind::Narrow, "test", 1), KP_OK);
    cv::Mat back;
    ASSERT_EQ(ReadImage(dir.file("page.png"), back, "test", 1), KP_OK);
    EXPECT_EQ(MeanAbsDiff(back, second), 0.0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"page.png"});
}

TEST(PagecraftImageIo, AWriteThatFailsHalfWayKeepsTheOldPageAndLeavesNoTemporary) {
    TempDir dir;
    ASSERT_EQ(WriteImage(dir.file("page.jpg"), GradientImage(40, 30), 70, PathKind::Narrow, "test", 1),
              KP_OK);
    ASSERT_EQ(WriteImage(dir.file("page.png"), GradientImage(40, 30), 70, PathKind::Narrow, "test", 1),
              KP_OK);
    // Background closes are waited for before the reference bytes are read, and again after the
    // limited block before the final comparison.
    leafscan::sys::WaitForBackgroundCloses();
    const auto jpegBefore = ReadBytes(dir.file("page.jpg")), pngBefore = ReadBytes(dir.file("page.png"));
    // Noise makes files of several hundred kilobytes: the limit stops each write after some pieces.
    cv::Mat noise(700, 900, CV_8UC3);
    // The upper bound of randu is exclusive, so 256 lets the noise cover the full range 0 to 255.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    EncodedImage encoded;
    // Encoding takes the page's path but must not touch the page: jpegBefore was read earlier and
    // is still expected on disk afterwards.
    ASSERT_EQ(EncodeImage(dir.file("page.jpg"), noise, 95, PathKind::Narrow, encoded, "test", 1), KP_OK);
    constexpr size_t kLimit = 200 * 1024;
    // The encoding must exceed 3 * 204800 = 614400 bytes, so each JPEG write at this quality meets
    // the limit before a third of it is out. A smaller file could fit and make the failures below
    // impossible.
    ASSERT_GT(encoded.size(), 3 * kLimit);
    const std::vector<unsigned char> whole(encoded.data(), encoded.data() + encoded.size());
    {
        // Lives for this block, so the final write runs without it. Held() is asserted because the
        // expected failures mean nothing if the limit isn't in force.
        leafscan::testing::FileSizeLimit limit(kLimit);
        ASSERT_TRUE(limit.Held());
        // Written as it is encoded, encoded first and then written, the general encoder's file, and a
        // file synced apart from its commit.
        EXPECT_EQ(WriteImage(dir.file("page.jpg"), noise, 95, PathKind::Narrow, "test", 1),
                  KP_ERR_WRITE_FAILED);
        EXPECT_EQ(WriteImage(dir.file("page.jpg"), noise, 95, PathKind::Wide, "test", 1),
                  KP_ERR_WRITE_FAILED);
        EXPECT_EQ(WriteEncoded(dir.file("page.jpg"), encoded, "test", 1), KP_ERR_WRITE_FAILED);
        EXPECT_EQ(WriteImage(dir.file("page.png"), noise, 95, PathKind::Narrow, "test", 1),
                  KP_ERR_WRITE_FAILED);
        // The constructor returns no status, so a failed write or sync surfaces at Commit. Being
        // declared after the limit, this object is destroyed before it, and its clean-up still
        // runs under the limit.
        SyncingFile syncing(dir.file("page.jpg"), encoded);
        EXPECT_EQ(syncing.Commit("test", 1), KP_ERR_WRITE_FAILED);
        EXPECT_EQ(ReadBytes(dir.file("page.jpg")), jpegBefore);
    }
    leafscan::sys::WaitForBackgroundCloses();
    EXPECT_EQ(ReadBytes(dir.file("page.jpg")), jpegBefore);
    EXPECT_EQ(ReadBytes(dir.file("page.png")), pngBefore);
    EXPECT_EQ((std::vector<std::string>{"page.jpg", "page.png"}), dir.entries());

    // With room again the same write replaces the page with the whole encoding.
    ASSERT_EQ(WriteImage(dir.file("page.jpg"), noise, 95, PathKind::Narrow, "test", 1), KP_OK);
    // WriteImage and the earlier EncodeImage must agree byte for byte for the same picture,
    // quality and path kind.
    EXPECT_EQ(ReadBytes(dir.file("page.jpg")), whole);
    EXPECT_EQ((std::vector<std::string>{"page.jpg", "page.png"}), dir.entries());
}

TEST(PagecraftImageIo, EncodingsInKeptBuffersAreTheFastEncodersAndStayTheirOwn) {
    TempDir dir;
    const cv::Mat pictures[] = {GradientImage(640, 480), GradientImage(320, 200), GradientImage(900, 700)};
    // Reference bytes come straight from the fast encoder and are copied into plain vectors, so no
    // later encoding can disturb them.
    std::vector<std::vector<unsigned char>> expected;
    for (const cv::Mat& p : pictures) {
        JpegBytes fast;
        ASSERT_TRUE(EncodeJpegFast(p, 80, fast));
        expected.emplace_back(fast.data.get(), fast.data.get() + fast.size);
    }
    auto bytes = [](const EncodedImage& e) {
        return std::vector<unsigned char>(e.data(), e.data() + e.size());
    };
    // Buffers given back by one encoding serve the next ones; a live encoding keeps its bytes meanwhile.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EncodedImage first, second;
        ASSERT_EQ(EncodeImage(dir.file("a.jpg"), pictures[0], 80, PathKind::Narrow, first, "test", 1), KP_OK);
        {
            // Holds the largest picture and dies at the closing brace, while first is still alive.
            // The smaller encoding into second can then take over its buffer, and leftover bytes
            // or a stale size would show in the comparison.
            EncodedImage gone;
            ASSERT_EQ(EncodeImage(dir.file("b.jpg"), pictures[2], 80, PathKind::Narrow, gone, "test", 1),
                      KP_OK);
            EXPECT_EQ(bytes(gone), expected[2]);
        }
        ASSERT_EQ(EncodeImage(dir.file("b.jpg"), pictures[1], 80, PathKind::Narrow, second, "test", 1),
                  KP_OK);
        EXPECT_EQ(bytes(first), expected[0]);
        EXPECT_EQ(bytes(second), expected[1]);
        // The bytes must follow the move. From here on moved owns them, and first isn't read
        // again.
        EncodedImage moved = std::move(first);
        EXPECT_EQ(bytes(moved), expected[0]);
        // Encoding again into a used record gives its old bytes back first.
        ASSERT_EQ(EncodeImage(dir.file("c.jpg"), pictures[2], 80, PathKind::Narrow, moved, "test", 1), KP_OK);
        EXPECT_EQ(bytes(moved), expected[2]);
        EXPECT_EQ(bytes(second), expected[1]);
    }
}

TEST(PagecraftImageIo, SyncingFilesAppearOnlyWhenCommittedInTheirOrder) {
    // Declared first and so destroyed last: it outlives the encodings and the syncing files that
    // point into it.
    TempDir dir;
    EncodedImage first, second;
    ASSERT_EQ(EncodeImage(dir.file("a.jpg"), GradientImage(20, 10), 70, PathKind::Narrow, first, "test", 1),
              KP_OK);
    ASSERT_EQ(EncodeImage(dir.file("b.png"), GradientImage(30, 20), 70, PathKind::Narrow, second, "test", 1),
              KP_OK);
    const std::vector<unsigned char> a(first.data(), first.data() + first.size()),
        b(second.data(), second.data() + second.size());
    {
        // Construction alone writes both files. Commit is the separate step that gives a page its
        // real name, which lets a caller fix the order in which pages appear.
        SyncingFile fa(dir.file("a.jpg"), first), fb(dir.file("b.png"), second);
        // Written and synced, both still under temporary names: neither page is there yet.
        const auto pending = dir.entries();
        EXPECT_EQ(pending.size(), 2u);
        for (const std::string& name : pending)
            EXPECT_NE(name.find(".~ls"), std::string::npos) << name;
        ASSERT_EQ(fa.Commit("test", 1), KP_OK);
        EXPECT_EQ(ReadBytes(dir.file("a.jpg")), a);
        EXPECT_EQ(dir.entries().size(), 2u); // a.jpg and b's temporary
        ASSERT_EQ(fb.Commit("test", 1), KP_OK);
    }
    EXPECT_EQ(ReadBytes(dir.file("b.png")), b);
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "b.png"}), dir.entries());

    // A file not committed (the one before it failed) leaves the old page as it was and no temporary.
    {
        // Uses the PNG bytes of second under the name a.jpg, so an unwanted replacement couldn't
        // go unnoticed. Leaving the block without Commit must remove the temporary.
        SyncingFile again(dir.file("a.jpg"), second);
    }
    EXPECT_EQ(ReadBytes(dir.file("a.jpg")), a);
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "b.png"}), dir.entries());

    // A folder that is not there, or a name without a file part: the commit fails, nothing appears.
    SyncingFile missing(dir.file("missing/c.jpg"), first), folder(dir.file("") + "/", first);
    // Neither constructor reported its bad path. The error is kept until Commit, so a caller has
    // to check that result.
    EXPECT_EQ(missing.Commit("test", 1), KP_ERR_WRITE_FAILED);
    EXPECT_EQ(folder.Commit("test", 1), KP_ERR_WRITE_FAILED);
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "b.png"}), dir.entries());
}

TEST(PagecraftImageIo, WideTextConversion) {
    EXPECT_EQ(WideToUtf8(L"plain/path.jpg"), "plain/path.jpg");
    // One character for each longer UTF-8 length: U+00E9 takes two bytes, U+4E66 three and U+1F4D6
    // four. For U+00E9 the bits split into 00011 and 101001, giving C3 A9.
    EXPECT_EQ(WideToUtf8(L"s\u00e9ite-\u4e66-\U0001F4D6"), "s\xC3\xA9ite-\xE4\xB9\xA6-\xF0\x9F\x93\x96");
    EXPECT_EQ(WideToUtf8(nullptr), std::nullopt);
    // A surrogate code on its own is not a character, so the whole conversion is refused,
    // including the valid "a" before it.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(WideToUtf8(surrogate), std::nullopt);
    // One past the last Unicode code point, 0x10FFFF. The value needs a 32-bit wchar_t, as on
    // Linux, to survive the cast.
    const wchar_t tooLarge[] = {static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(WideToUtf8(tooLarge), std::nullopt);
}
