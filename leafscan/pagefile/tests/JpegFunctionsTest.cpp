/*
 * Encodes small made-up pictures and sends them through the size reader, the decoder and the save
 * with quality and density, then checks the results against OpenCV, the raw header bytes and the
 * folder's contents. Zero means success throughout; a failed save gives a positive libjpeg code
 * for bad picture data and a negative code for a file problem. Tests that write files each make
 * their own temporary folder, so they can run in any order. The last test holds two AtomicFile
 * objects on one target and then runs saves on several threads at once.
 */
#include "pagefile/JpegFunctions.h"

#include "TestFiles.h"

#include <cstdlib>

namespace {

TEST(JpegFunctions, SizeOfAJpegInMemory) {
    const auto bytes = EncodeJpeg(TestPicture(64, 48));
    int width = -1;
    int height = -1;
    ASSERT_EQ(GetJpegSizeFromMemory(bytes.data(), bytes.size(), width, height), 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
}

TEST(JpegFunctions, SizeOfSomethingElseFailsAndLeavesTheSize) {
    const std::vector<std::vector<unsigned char>> inputs = {
        {'P', 'N', 'G', 0, 1, 2, 3, 4, 5, 6, 7, 8}, // not a JPEG
        {0xFF, 0xD8},                               // a start marker and nothing else
        {},                                         // empty
    };
    for (const auto& input : inputs) {
        // A JPEG cannot have a size of -7, so an unchanged value proves that a failed call did not
        // write to the outputs.
        int width = -7;
        int height = -7;
        EXPECT_NE(GetJpegSizeFromMemory(input.data(), input.size(), width, height), 0) << input.size();
        EXPECT_EQ(width, -7);
        EXPECT_EQ(height, -7);
    }
}

TEST(JpegFunctions, DecodesColourAndGreyIntoPackedRows) {
    struct Case {
        cv::Mat picture;
        int components;
    };
    cv::Mat grey;
    // The odd width matters: a colour row is 33 * 3 = 99 bytes. Rows padded to a multiple of four
    // would take 100, and each row after the first would be read one byte further off.
    cv::cvtColor(TestPicture(33, 7), grey, cv::COLOR_BGR2GRAY);
    for (const Case& c : {Case{TestPicture(33, 7), 3}, Case{grey, 1}}) {
        const auto bytes = EncodeJpeg(c.picture, 100);
        int components = 0;
        int width = 0;
        int height = 0;
        // A pointer that is neither null nor usable shows that the function overwrites it without
        // reading or freeing it first.
        unsigned char* buffer = reinterpret_cast<unsigned char*>(1);
        ASSERT_EQ(DecodeJpegFromMemory(bytes.data(), bytes.size(), components, width, height, &buffer), 0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(components, c.components);
        EXPECT_EQ(width, 33);
        EXPECT_EQ(height, 7);
        // Packed rows: pixel (x, y) of an RGB decode is the BGR picture's pixel reversed.
        const cv::Mat decoded(height, width, components == 3 ? CV_8UC3 : CV_8UC1, buffer);
        // The reference is decoded from the same bytes, not taken from the source picture, so the
        // loss from compression does not count.
        cv::Mat expected = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        if (components == 3) {
            cv::cvtColor(expected, expected, cv::COLOR_BGR2RGB);
        }
        // NORM_INF is the largest difference in one channel of one pixel; two levels are allowed
        // for rounding between decoders.
        EXPECT_LE(cv::norm(decoded, expected, cv::NORM_INF), 2.0);
        // The caller owns the buffer and releases it with free. The decoded matrix only points
        // into it, so this has to come after the comparison.
        std::free(buffer);
    }
}

TEST(JpegFunctions, TruncatedJpegGivesACodeAndNoBuffer) {
    auto bytes = EncodeJpeg(TestPicture(64, 48));
    bytes.resize(bytes.size() / 3);
    int components = 0;
    int width = 0;
    int height = 0;
    unsigned char* buffer = nullptr;
    const int result = DecodeJpegFromMemory(bytes.data(), bytes.size(), components, width, height, &buffer);
    // libjpeg pads a short stream with an end marker and warns; a stream cut inside the header fails.
    if (result != 0) {
        EXPECT_EQ(buffer, nullptr);
    } else {
        std::free(buffer);
    }
    // Forty bytes end inside the header, so this call has to fail. The pointer starts out non-null
    // to show that failure sets it to null.
    bytes.resize(40);
    buffer = reinterpret_cast<unsigned char*>(1);
    EXPECT_NE(DecodeJpegFromMemory(bytes.data(), bytes.size(), components, width, height, &buffer), 0);
    EXPECT_EQ(buffer, nullptr);
}

TEST(JpegFunctions, SwapsRedAndBlue) {
    unsigned char pixels[] = {1, 2, 3, 4, 5, 6};
    // Two pixels in one row: 1, 2, 3 becomes 3, 2, 1, so the outer bytes change places and the
    // green one in the middle stays.
    SwapRedBlue24(pixels, 2, 1);
    EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + 6), (std::vector<unsigned char>{3, 2, 1, 6, 5, 4}));
    SwapRedBlue24(nullptr, 2, 1); // does nothing
}

// The JFIF APP0 segment: unit at byte 13, X density at 14-15, Y density at 16-17.
struct Density {
    // By the JFIF standard, unit 1 means dots per inch and unit 0 means no unit, where X and Y
    // give just the pixel's aspect ratio.
    int unit;
    int x;
    int y;
};
Density DensityOf(const std::vector<unsigned char>& bytes) {
    EXPECT_GE(bytes.size(), 18u);
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 10), "JFIF");
    // Both densities are stored high byte first: 300 is 0x01 0x2C, and 1 << 8 | 44 gives 300
    // again.
    return {bytes[13], bytes[14] << 8 | bytes[15], bytes[16] << 8 | bytes[17]};
}

TEST(JpegFunctions, SaveWritesQualityAndDensity) {
    TempFolder folder;
    const auto source = folder / "source.jpg";
    WriteBytes(source, EncodeJpeg(TestPicture(200, 120), 95));

    struct Case {
        int quality, x, y;
        Density expected;
    };
    // The JFIF fields are 16 bits wide: 0x10000 + 150 is 65686, and its low 16 bits are 150.
    const Case cases[] = {
        {70, 300, 300, {1, 300, 300}},
        {70, 600, 200, {1, 600, 200}},
        {70, 300, 0, {0, 1, 1}},                 // one density missing: the library's default stays
        {70, 0x10000 + 150, 150, {1, 150, 150}}, // only the low 16 bits count
    };
    for (const Case& c : cases) {
        // The name is the same for each case, so the saves after the first also replace an
        // existing file.
        const auto target = folder / "target.jpg";
        ASSERT_EQ(SaveJpegWithQualityAndDpi(source.c_str(), target.c_str(), c.quality, c.x, c.y), 0);
        const Density density = DensityOf(ReadBytes(target));
        EXPECT_EQ(density.unit, c.expected.unit) << c.x << "," << c.y;
        EXPECT_EQ(density.x, c.expected.x);
        EXPECT_EQ(density.y, c.expected.y);
        const cv::Mat written = cv::imread(target.string());
        // The density is a note in the header; the picture keeps its 200 x 120 pixels whatever the
        // value.
        EXPECT_EQ(written.size(), cv::Size(200, 120));
    }
    const auto low = folder / "low.jpg";
    const auto high = folder / "high.jpg";
    ASSERT_EQ(SaveJpegWithQualityAndDpi(source.c_str(), low.c_str(), 20, 96, 96), 0);
    ASSERT_EQ(SaveJpegWithQualityAndDpi(source.c_str(), high.c_str(), 95, 96, 96), 0);
    // Source and density are the same for both files, so the difference in size comes from the
    // quality alone.
    EXPECT_LT(std::filesystem::file_size(low), std::filesystem::file_size(high));
}

TEST(JpegFunctions, SaveOverTheSourceItself) {
    TempFolder folder;
    const auto page = folder / "page.jpg";
    WriteBytes(page, EncodeJpeg(TestPicture(80, 60), 95));
    // Source and target are one file, so the source has to be read before the target is replaced.
    // The single entry left in the folder shows that the temporary file is gone.
    ASSERT_EQ(SaveJpegWithQualityAndDpi(page.c_str(), page.c_str(), 50, 200, 200), 0);
    EXPECT_EQ(DensityOf(ReadBytes(page)).x, 200);
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(JpegFunctions, FailedSavesLeaveTheTargetAndNoTemporaryFiles) {
    TempFolder folder;
    const auto good = folder / "good.jpg";
    WriteBytes(good, EncodeJpeg(TestPicture(), 90));
    const auto empty = folder / "empty.jpg";
    WriteBytes(empty, {});
    const auto garbage = folder / "garbage.jpg";
    WriteBytes(garbage, {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g', 0, 0, 0, 0, 0, 0});
    const auto target = folder / "target.jpg";
    // The old target is not a JPEG, so even a save that merely emptied or partly rewrote it would
    // show in the comparison.
    const std::vector<unsigned char> original = {'o', 'l', 'd'};
    WriteBytes(target, original);

    struct Case {
        std::filesystem::path source, target;
        int expected; // 0 means "any libjpeg code"
    };
    // -3 covers both a source that cannot be opened and a target whose folder does not exist; -4
    // is an empty source. Garbage reaches libjpeg, whose codes are positive.
    const Case cases[] = {
        {folder / "missing.jpg", target, -3},
        {empty, target, -4},
        {garbage, target, 0},
        {good, folder / "no-such-folder" / "x.jpg", -3},
    };
    for (const Case& c : cases) {
        const int result = SaveJpegWithQualityAndDpi(c.source.c_str(), c.target.c_str(), 80, 96, 96);
        if (c.expected != 0) {
            EXPECT_EQ(result, c.expected) << c.source;
        } else {
            EXPECT_GT(result, 0) << c.source;
        }
        EXPECT_EQ(ReadBytes(target), original);
    }
    EXPECT_EQ(EntriesIn(folder.Path()), 4u); // good, empty, garbage, target: no temporary left behind
}

TEST(JpegFunctions, SaveDropsTheSourceExif) {
    TempFolder folder;
    const auto source = folder / "source.jpg";
    WriteBytes(source, EncodeJpeg(TestPicture(), 90));
    ASSERT_EQ(std::system(("exiv2 -q -M'set Exif.Image.Artist Somebody' " + source.string()).c_str()), 0);
    // Makes sure that the tag really is in the source; without this the last check would pass even
    // if exiv2 had written nothing.
    ASSERT_NE(RunCommand("exiv2 -q -pa " + source.string()).find("Somebody"), std::string::npos);
    const auto target = folder / "target.jpg";
    ASSERT_EQ(SaveJpegWithQualityAndDpi(source.c_str(), target.c_str(), 80, 96, 96), 0);
    EXPECT_EQ(RunCommand("exiv2 -q -pa " + target.string() + " 2>/dev/null").find("Somebody"),
              std::string::npos);
}

} // namespace

#include "platform/sys/AtomicFile.h"

#include <thread>

namespace {

TEST(AtomicFile, ParallelSavesGetDistinctTemporaryNames) {
    TempFolder folder;
    const auto target = folder / "page.jpg";
    // Both objects are open on one target at the same time. With a shared temporary name, each
    // would write into the other's file.
    leafscan::sys::AtomicFile first(target);
    leafscan::sys::AtomicFile second(target);
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
    EXPECT_EQ(first.TemporaryPath().parent_path(), folder.Path()) << "renamed within its own folder";

    const auto bytes = EncodeJpeg(TestPicture(), 90);
    std::vector<std::filesystem::path> pages;
    for (int i = 0; i < 8; ++i) {
        pages.push_back(folder / ("page" + std::to_string(i) + ".jpg"));
        WriteBytes(pages.back(), bytes);
    }
    // -99 marks a save that has not run. Each worker writes its own element and the vector does
    // not grow meanwhile, so no lock is needed.
    std::vector<int> results(pages.size(), -99);
    {
        // The jthread destructors join at the end of this block, so the results are complete
        // before the loop below reads them.
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // The index is captured by value because the loop changes it while the workers run.
            workers.emplace_back([&, i] {
                results[i] = SaveJpegWithQualityAndDpi(pages[i].c_str(), pages[i].c_str(), 60, 300, 300);
            });
        }
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(results[i], 0) << pages[i];
        EXPECT_FALSE(cv::imread(pages[i].string()).empty());
    }
}

} // namespace
