// Page-file operations: re-saving with quality, size and density, conversions, file descriptions,
// the natural order of imported pages and their numbered moves.
#include "core/PageFileOps.h"
#include "core/SharedValues.h"
#include "pagefile/JpegFunctions.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

class PageFileOps : public ::testing::Test {
protected:
    // Puts the globals these functions read into a known state. Width and height 0 mean that no
    // size is configured, so pages keep their own until a test sets one.
    void SetUp() override {
        folder_ = home_.root() / "pages";
        fs::create_directories(folder_);
        g_nPicStorageQuality = 2;
        g_ResolutionWidth = 0;
        g_ResolutionHeight = 0;
        g_nOutputDpi = 300;
    }
    // Random noise compresses badly, and quality 98 keeps most of it, so saving again at a lower
    // quality gives a clearly smaller file. The size comparisons in the tests depend on this.
    std::string Jpeg(const std::string& name, int width = 120, int height = 80) const {
        cv::Mat picture(height, width, CV_8UC3);
        cv::randu(picture, 0, 255);
        const auto path = (folder_ / name).string();
        EXPECT_TRUE(cv::imwrite(path, picture, {cv::IMWRITE_JPEG_QUALITY, 98}));
        return path;
    }
    static std::vector<unsigned char> Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Reads the density from the JFIF header, which has to follow directly on the start marker.
    // Byte 13 is the unit, 1 for dots per inch, and bytes 14 and 15 hold the horizontal value,
    // high byte first: 0x01 0x2C is 1 * 256 + 44 = 300. A shorter file or another unit gives 0.
    static int Density(const std::string& path) {
        const auto bytes = Bytes(path);
        return bytes.size() > 17 && bytes[13] == 1 ? (bytes[14] << 8 | bytes[15]) : 0;
    }
    std::size_t Entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    leafscan::testing::ScopedTestHome home_;
    fs::path folder_;
};

// Levels 0 and 4 lie outside the three storage levels and both give 999.
TEST_F(PageFileOps, QualityOfTheStorageLevel) {
    const std::pair<int, int> levels[] = {{0, 999}, {1, 55}, {2, 75}, {3, 90}, {4, 999}};
    for (const auto& [level, quality] : levels) {
        EXPECT_EQ(StorageQualityOfLevel(level), quality) << level;
    }
}

TEST_F(PageFileOps, ReSavesWithQualityAndDensity) {
    const std::string page = Jpeg("page.jpg");
    const auto before = fs::file_size(page);
    ASSERT_TRUE(SetJpgQualityAndDpi(page, 40, 200));
    EXPECT_LT(fs::file_size(page), before);
    EXPECT_EQ(Density(page), 200);
    // The page is still the only entry, so saving it again leaves no temporary file behind.
    EXPECT_EQ(Entries(), 1u);
    EXPECT_FALSE(SetJpgQualityAndDpi((folder_ / "missing.jpg").string(), 40, 200));
}

TEST_F(PageFileOps, ChangesResolutionAndDpi) {
    const std::string page = Jpeg("page.jpg", 120, 80);
    // With width and height at 0 only the density changes, to the 300 set in SetUp.
    ASSERT_EQ(ChangeResolutionDpi(page, true), 0);
    EXPECT_EQ(cv::imread(page).size(), cv::Size(120, 80)) << "no configured size: the page keeps its own";
    EXPECT_EQ(Density(page), 300);

    // With a size configured the page is scaled from 120 x 80 to 60 x 40 and gets the new density
    // in the same call.
    g_ResolutionWidth = 60;
    g_ResolutionHeight = 40;
    g_nOutputDpi = 150;
    ASSERT_EQ(ChangeResolutionDpi(page, true), 0);
    EXPECT_EQ(cv::imread(page).size(), cv::Size(60, 40));
    EXPECT_EQ(Density(page), 150);
    ASSERT_EQ(ChangeResolutionDpi(page, false), 0);
    EXPECT_EQ(cv::imread(page).size(), cv::Size(60, 40));

    // The folder name alone has 130 characters, which makes the path long while staying within the
    // usual limit of 255 for one name.
    const fs::path deep = folder_ / std::string(130, 'd');
    fs::create_directories(deep);
    const std::string longPage = (deep / "page.jpg").string();
    fs::copy_file(page, longPage);
    EXPECT_EQ(ChangeResolutionDpi(longPage, false), 0);
    EXPECT_EQ(Density(longPage), 150);
    std::string shortPath;
    EXPECT_EQ(GetShortPathForLongPath(longPage, shortPath), 0);
    // The path comes back as it was, with 0 for success.
    EXPECT_EQ(shortPath, longPage);
}

TEST_F(PageFileOps, SavesThroughFreeImage) {
    const std::string source = Jpeg("source.jpg", 200, 150);
    const std::string target = (folder_ / "target.jpg").string();
    // Quality 90 is refused before anything is written, so no empty target is left; 80 and 30 are
    // accepted.
    EXPECT_FALSE(FreeImage_SaveJPEGWithQuality(source, target, 90));
    EXPECT_FALSE(fs::exists(target)) << "quality 90 writes nothing";

    ASSERT_TRUE(FreeImage_SaveJPEGWithQuality(source, target, 80));
    const auto good = fs::file_size(target);
    // Saves over the target of the previous call, so an existing file must be replaced.
    ASSERT_TRUE(FreeImage_SaveJPEGWithQuality(source, target, 30));
    EXPECT_LT(fs::file_size(target), good);
    EXPECT_EQ(cv::imread(target).size(), cv::Size(200, 150));

    const std::string png = (folder_ / "picture.png").string();
    ASSERT_TRUE(cv::imwrite(png, cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3))));
    // A PNG source is refused even though the file itself is a valid picture.
    EXPECT_FALSE(FreeImage_SaveJPEGWithQuality(png, target, 50));
}

TEST_F(PageFileOps, ConvertsAndReportsFailures) {
    const std::string source = Jpeg("page.jpg");
    const std::string png = (folder_ / "page.png").string();
    EXPECT_EQ(ConvertImageWithOpenCV(source, png, 3), 0);
    EXPECT_EQ(cv::imread(png).size(), cv::Size(120, 80));
    // Each failure has its own code: -1 for a source that can't be read, -2 for an extension
    // without an encoder, -3 when the target can't be written because its folder doesn't exist.
    EXPECT_EQ(ConvertImageWithOpenCV((folder_ / "missing.jpg").string(), png, 0), -1);
    EXPECT_EQ(ConvertImageWithOpenCV(source, (folder_ / "page.unknown").string(), 0), -2);
    EXPECT_EQ(ConvertImageWithOpenCV(source, (folder_ / "no" / "page.bmp").string(), 0), -3);
}

TEST_F(PageFileOps, DescribesPictureFiles) {
    const std::string page = Jpeg("page.jpg", 64, 48);
    ASSERT_TRUE(SetJpgQualityAndDpi(page, 80, 240));
    ImageCellInfo info;
    // The result is 1 for a .jpg name and 0 for others. Width, height and density are filled for
    // the JPEG, while the size text is filled for other files too.
    EXPECT_EQ(GetImageInfo(info, page, true), 1);
    EXPECT_EQ(info.nWidth, 64);
    EXPECT_EQ(info.nHeight, 48);
    EXPECT_EQ(info.nDpi, 240);
    // 19 is the length of a full date and time such as the all-zero one below, which must not
    // appear for an existing file.
    EXPECT_EQ(info.strModifyTime.size(), 19u);
    EXPECT_NE(info.strModifyTime, "0000-00-00 00:00:00");
    EXPECT_EQ(info.strSize.substr(info.strSize.size() - 2), "KB");

    const std::string png = (folder_ / "picture.PNG").string();
    ASSERT_TRUE(cv::imwrite((folder_ / "picture.png").string(), cv::Mat(10, 10, CV_8UC3)));
    fs::rename(folder_ / "picture.png", png);
    ImageCellInfo other;
    EXPECT_EQ(GetImageInfo(other, png, true), 0);
    EXPECT_EQ(other.nWidth, 0);
    EXPECT_FALSE(other.strSize.empty());

    struct Size {
        std::uintmax_t bytes;
        const char* text;
    };
    // Kilobytes are cut to whole numbers: 1048575 / 1024 is just under 1024 and shows as 1023 KB.
    // One byte more reaches 1 MB, and from there two decimals are shown. 1073741824 * 3 / 2 bytes
    // are 1.50 GB.
    for (const Size& size : {Size{500, "0 KB"}, Size{1048575, "1023 KB"}, Size{1048576, "1.00 MB"},
                             Size{1073741824ull * 3 / 2, "1.50 GB"}}) {
        const auto file = folder_ / "sized.bin";
        std::ofstream(file).close();
        fs::resize_file(file, size.bytes); // sparse: no disk is used
        ImageCellInfo sized;
        EXPECT_EQ(GetImageInfo(sized, file.string(), false), 0);
        EXPECT_EQ(sized.strSize, size.text);
    }

    // Metadata segments of more than the usual header read in front of the frame header.
    std::vector<unsigned char> bytes = Bytes(page);
    // The two bytes of the start marker must stay in front, so the new segments go in right after
    // them.
    std::vector<unsigned char> padded(bytes.begin(), bytes.begin() + 2);
    for (int i = 0; i < 6; ++i) {
        // A segment's length counts its own two bytes but not the marker: 0xEA62 is 60002, which
        // is 2 + 60000 bytes of content. Six segments push the original headers back by 6 * 60004
        // = 360024 bytes.
        const std::vector<unsigned char> app2 = {0xFF, 0xE2, 0xEA, 0x62}; // APP2, length 60002
        padded.insert(padded.end(), app2.begin(), app2.end());
        padded.insert(padded.end(), 60000, static_cast<unsigned char>('m'));
    }
    padded.insert(padded.end(), bytes.begin() + 2, bytes.end());
    const std::string big = (folder_ / "big-metadata.jpg").string();
    std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char*>(padded.data()),
                                               static_cast<std::streamsize>(padded.size()));
    ImageCellInfo bigInfo;
    // The size is found only by following the segment lengths up to the frame header, however far
    // back it lies.
    EXPECT_EQ(GetImageInfo(bigInfo, big, false), 1);
    EXPECT_EQ(bigInfo.nWidth, 64);
    EXPECT_EQ(bigInfo.nHeight, 48);

    ImageCellInfo untouched;
    // A marker text shows that a missing file leaves the caller's structure as it was.
    untouched.strSize = "kept";
    EXPECT_EQ(GetImageInfo(untouched, (folder_ / "missing.jpg").string(), true), 0);
    EXPECT_EQ(untouched.strSize, "kept");

    const std::string fake = (folder_ / "fake.jpg").string();
    std::ofstream(fake) << "not a picture";
    ImageCellInfo notJpeg;
    EXPECT_EQ(GetImageInfo(notJpeg, fake, true), 1) << "the answer follows the extension";
    EXPECT_EQ(notJpeg.nWidth, 0);
}

// In the first case b, with no number at its end, comes before the numbered names. The a names
// follow by digit count, 9, 10, 009, so leading zeros count as digits. Names without a number are
// ordered by their letters whatever their length, as catalog, jpg and map show.
TEST_F(PageFileOps, SortsImportedPagesNaturally) {
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {{"/i/a10.jpg", "/i/a9.jpg", "/i/b.jpg", "/i/a009.jpg"},
         {"/i/b.jpg", "/i/a9.jpg", "/i/a10.jpg", "/i/a009.jpg"}},
        // Only the extension is dropped: titles ending in j, p or g keep their letters.
        {{"/i/jpg.jpg", "/i/catalog.JPG", "/i/map.jpeg"}, {"/i/catalog.JPG", "/i/jpg.jpg", "/i/map.jpeg"}},
        {{"/i/page2.jpg", "/i/Page1.jpg", "/i/page1.jpg"}, {"/i/Page1.jpg", "/i/page1.jpg", "/i/page2.jpg"}},
    };
    // Copied on purpose, since the sort works in place and the table is const.
    for (Case c : cases) {
        SortJpgFileList(c.in);
        EXPECT_EQ(c.in, c.out);
    }
    EXPECT_TRUE(EndsWithDigits("scan7"));
    EXPECT_FALSE(EndsWithDigits("scan"));
    EXPECT_FALSE(EndsWithDigits(""));
}

// Files are taken in the natural order b, a1, a2 and named with the prefix and a counter padded to
// five digits. index advances for every file, moved or not, while counter advances only after a
// move, so it never skips a number.
TEST_F(PageFileOps, MovesImportedPagesUnderNumbers) {
    const fs::path source = home_.root() / "import";
    const fs::path target = home_.root() / "book";
    fs::create_directories(source);
    fs::create_directories(target);
    for (const char* name : {"b.jpg", "a2.jpg", "a1.jpg"}) {
        std::ofstream(source / name) << name;
    }
    std::ofstream(target / "image00008.jpg") << "already there";
    std::vector<ImageItemInfo> pages(3);
    int index = 0;
    std::int64_t counter = 7;
    EXPECT_EQ(RenameFilesWithCounter(source.string(), target.string(), 3, index, pages, counter, 5, "image"),
              0);
    EXPECT_EQ(index, 3);
    // b goes to 7; a1 finds 8 taken and stays, and the number is not used up, so a2 meets it too.
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(pages[0].csDst, (target / "image00007.jpg").string());
    EXPECT_EQ(pages[1].csDst, "") << "a failed move records no path";
    EXPECT_TRUE(fs::exists(source / "a1.jpg"));
    EXPECT_TRUE(fs::exists(source / "a2.jpg"));
    EXPECT_EQ(pages[2].csDst, "");
    std::ifstream kept(target / "image00008.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()),
              "already there");
    kept.close();
    fs::remove(target / "image00008.jpg");
    // The second call starts at entry 1, so entry 0 keeps its path. The counter goes on from 8, a1
    // and a2 take 8 and 9, and it ends at 10.
    index = 1;
    EXPECT_EQ(RenameFilesWithCounter(source.string(), target.string(), 3, index, pages, counter, 5, "image"),
              0);
    EXPECT_EQ(pages[1].csDst, (target / "image00008.jpg").string());
    EXPECT_EQ(pages[2].csDst, (target / "image00009.jpg").string());
    EXPECT_EQ(counter, 10);

    // With digits -1 the files keep their names and nothing is recorded or replaced.
    const fs::path plain = home_.root() / "plain";
    fs::create_directories(plain);
    std::ofstream(plain / "a1.jpg") << "other";
    // Both remaining files were moved by the call before, so the source folder is empty, which
    // counts as success.
    index = 0;
    EXPECT_EQ(RenameFilesWithCounter(source.string(), plain.string(), 0, index, pages, counter, -1, ""), 0);
    EXPECT_EQ(index, 0) << "nothing left to move";
    EXPECT_EQ(counter, 10);
    std::ofstream(source / "a1.jpg") << "new";
    index = 0;
    EXPECT_EQ(RenameFilesWithCounter(source.string(), plain.string(), 0, index, pages, counter, -1, ""), 0);
    // The file stays where it is, yet index still counts it.
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(fs::exists(source / "a1.jpg")) << "an existing file of that name is never replaced";
    std::ifstream other(plain / "a1.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), std::istreambuf_iterator<char>()), "other");
}

// Selectors 0 to 3 choose the fields. An unknown selector, or an index past the end such as 5 in a
// list of one, leaves the output alone.
TEST_F(PageFileOps, ReadsTheChosenTextOfAnEntry) {
    std::vector<ImageItemInfo> pages(1);
    pages[0].csSrc = "s";
    pages[0].csLines = "l";
    pages[0].csBase = "b";
    pages[0].csDst = "d";
    const std::pair<int, const char*> selectors[] = {
        {0, "s"}, {1, "l"}, {2, "b"}, {3, "d"}, {4, "unchanged"}};
    for (const auto& [selector, expected] : selectors) {
        // Set again for every selector, so a call that writes nothing can be told from one that
        // does.
        std::string out = "unchanged";
        GetFileListField(selector, 0, pages, out);
        EXPECT_EQ(out, expected) << selector;
    }
    std::string out = "unchanged";
    GetFileListField(0, 5, pages, out);
    EXPECT_EQ(out, "unchanged");
}

} // namespace
