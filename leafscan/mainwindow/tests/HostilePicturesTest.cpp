// The program's own picture reads against hostile files: OpenCV through the checked reads, Qt's image
// reader, the thumbnails and the import each refuse every decompression bomb within its memory and
// every special file at once, with the reason the user is told.
#include "core/PictureFile.h"
#include "core/Thumbnails.h"
#include "core/Translation.h"
#include "mainwindow/LocalImageImport.h"

#include "platform/sys/HostileFiles.h"
#include "platform/sys/PictureLimits.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/ScopedTestHome.h"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace fs = std::filesystem;
using namespace leafscan::testing;

namespace {

// Puts five ways of reading a picture behind one call signature, so that the same loops can feed
// each of them decompression bombs and special files. A read counts as refused when it returns
// false, and the loops also measure memory growth or time around it. The fixture provides a
// temporary home with a scratch folder and applies Qt's limit before each test. The later tests
// check that limit by itself, a whole import with good and bad sources mixed, and the texts that
// tell the user the reason.
struct Reader {
    const char* name;
    // path -> whether the reader produced something; nothing may be written for a refused picture
    std::function<bool(const std::string&, const fs::path& scratch)> read;
};

std::vector<Reader> EveryReader() {
    return {
        {"ReadPictureFile",
         [](const std::string& p, const fs::path&) { return !ReadPictureFile(p, cv::IMREAD_COLOR).empty(); }},
        {"DecodePictureBytes",
         [](const std::string& p, const fs::path&) {
             // The file error is not looked at: whatever bytes were read go on to the decoder, and
             // the picture must come out empty.
             std::vector<unsigned char> bytes;
             leafscan::sys::FileError error = leafscan::sys::FileError::None;
             leafscan::sys::ReadRegularFile(p, leafscan::sys::kMaxPageFileBytes, bytes, error);
             return !DecodePictureBytes(bytes, cv::IMREAD_UNCHANGED).empty();
         }},
        {"thumbnail",
         [](const std::string& p, const fs::path& scratch) {
             // A thumbnail left on disk counts as a result even when the returned width is 0, so a
             // refusal has to leave no output file either.
             const bool made = CreateSmallPic_Preview2(p, (scratch / "thumb.jpg").string()).width > 0;
             return made || fs::exists(scratch / "thumb.jpg");
         }},
        {"reader thumbnail",
         [](const std::string& p, const fs::path&) {
             QImage image;
             return GetReaderThumbnailImage(p, image, 120);
         }},
        {"import check",
         [](const std::string& p, const fs::path&) {
             std::string reason;
             return CheckJpegContent(p, reason);
         }},
    };
}

struct HostilePictures : ::testing::Test {
    ScopedTestHome home;
    fs::path scratch = home.root() / "scratch";
    void SetUp() override {
        fs::create_directories(scratch);
        // Qt keeps its allocation limit for the whole process, not for one reader, so it has to be
        // set before a test reads anything.
        ApplyQtPictureLimit();
    }
};

} // namespace

TEST_F(HostilePictures, EveryBombIsRefusedByEveryReaderWithinItsMemory) {
    for (const BombCase& bomb : BombTable()) {
        const fs::path file = home.root() / (bomb.Name() + BombExtension(bomb.format));
        ASSERT_TRUE(WriteFileBytes(file, MakeBomb(bomb.format, bomb.width, bomb.height)));
        std::int64_t most = 0;
        for (const Reader& reader : EveryReader()) {
            SCOPED_TRACE(bomb.Name() + " through " + reader.name);
            // Created anew for each reader, so that the growth is taken around one read and a
            // failure names the reader that caused it.
            const ResidentGrowth growth;
            EXPECT_FALSE(reader.read(file.string(), scratch));
            most = std::max(most, growth.PeakBytes());
            EXPECT_LT(growth.PeakBytes(), kBombGrowthLimit);
        }
        std::printf("bomb %-16s through %zu readers: largest resident growth %.1f MB\n", bomb.Name().c_str(),
                    EveryReader().size(), static_cast<double>(most) / (1 << 20));
        // Asked directly, the check must blame the picture's dimensions. FileTooLarge is a
        // different answer, meant for the size of the file on disk.
        PictureError error = PictureError::None;
        EXPECT_FALSE(PictureFileFits(file.string(), &error));
        EXPECT_EQ(error, PictureError::TooLarge);
    }
}

TEST_F(HostilePictures, QtsReaderHasThePixelLimitOfItsOwn) {
    // Whatever reads with Qt without asking first still cannot allocate a bomb.
    const fs::path file = home.root() / "bomb.png";
    // 30000 x 30000 is 900 million pixels, about 3.6 GB at four bytes each, while the file itself
    // is a PNG that compresses well.
    ASSERT_TRUE(WriteFileBytes(file, PngBomb(30000, 30000)));
    const ResidentGrowth growth;
    QImageReader reader(QString::fromStdString(file.string()));
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_LT(growth.PeakBytes(), kBombGrowthLimit);
    // Qt takes the limit in whole megabytes. The division rounds down, so one is added to keep a
    // picture of exactly the allowed size readable: 100,000,000 pixels would be 400,000,000 bytes,
    // or 381.47 MB, and give 381 + 1 = 382.
    EXPECT_EQ(QImageReader::allocationLimit(),
              static_cast<int>(leafscan::sys::kMaxPicturePixels * 4 / (1 << 20) + 1));
    // A picture of the largest capture's size is within it.
    EXPECT_GE(std::int64_t{QImageReader::allocationLimit()} << 20,
              leafscan::sys::kLargestCaptureWidth * leafscan::sys::kLargestCaptureHeight * 4);
}

TEST_F(HostilePictures, SpecialFilesAreRefusedAtOnceByEveryReader) {
    for (SpecialKind kind : SpecialTable()) {
        // The size is one byte over the page limit, so the oversized kind lies just past the
        // border.
        const fs::path file = MakeSpecialFile(kind, home.root() / (std::string(SpecialName(kind)) + ".jpg"),
                                              leafscan::sys::kMaxPageFileBytes + 1);
        // Without a real file the readers would refuse a missing path and the test would pass
        // without testing anything.
        ASSERT_FALSE(file.empty());
        for (const Reader& reader : EveryReader()) {
            SCOPED_TRACE(std::string(SpecialName(kind)) + " through " + reader.name);
            // Opening a FIFO for reading normally blocks until something opens it for writing, so
            // a reader has to recognise the kind of file before it waits for data.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(reader.read(file.string(), scratch));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        }
        PictureError error = PictureError::None;
        EXPECT_FALSE(PictureFileFits(file.string(), &error));
        // The oversized file is the one kind that is refused for its size; the others are refused
        // for not being regular files.
        EXPECT_EQ(error,
                  kind == SpecialKind::Oversized ? PictureError::FileTooLarge : PictureError::NotRegular);
    }
}

TEST_F(HostilePictures, TheImportSkipsBombsAndSpecialFilesWithTheirReason) {
    const fs::path pages = home.root() / "pages";
    fs::create_directories(pages);
    const fs::path good = home.root() / "good.jpg";
    ASSERT_TRUE(cv::imwrite(good.string(), cv::Mat(48, 32, CV_8UC3, cv::Scalar(200, 210, 220))));
    // The order of the sources matters: the good picture, then the JPEG bombs, then the three
    // special files. The loop at the end tells the reasons apart by position.
    std::vector<std::string> sources = {good.string()};
    for (const BombCase& bomb : BombTable())
        if (bomb.format == BombFormat::Jpeg) {
            sources.push_back((home.root() / (bomb.Name() + ".jpg")).string());
            ASSERT_TRUE(WriteFileBytes(sources.back(), MakeBomb(bomb.format, bomb.width, bomb.height)));
        }
    for (SpecialKind kind : {SpecialKind::Fifo, SpecialKind::Device, SpecialKind::Folder})
        sources.push_back(
            MakeSpecialFile(kind, home.root() / (std::string(SpecialName(kind)) + ".jpg"), 0).string());
    const ResidentGrowth growth;
    const auto start = std::chrono::steady_clock::now();
    const LocalImportResult result =
        RunLocalImport(sources, pages.string(), (home.root() / "backup").string(), std::stop_token(), {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LT(growth.PeakBytes(), kBombGrowthLimit);
    // Refused sources are listed as skipped and do not make the import as a whole fail.
    EXPECT_FALSE(result.failed);
    ASSERT_EQ(result.pictures.size(), 1u);
    ASSERT_EQ(result.skipped.size(), sources.size() - 1);
    for (std::size_t i = 0; i < result.skipped.size(); ++i) {
        const auto& [file, reason] = result.skipped[i];
        // Skipped files keep the order of the sources, and the first four are the JPEG bombs. A
        // JPEG bomb added to the table or taken out of it moves this border.
        const PictureError expected = i < 4 ? PictureError::TooLarge : PictureError::NotRegular;
        EXPECT_EQ(PictureErrorOfText(reason), expected) << file << ": " << reason;
    }
    RemoveImportCopies(result);
}

TEST(PictureErrorTexts, EveryRefusalHasItsTranslation) {
    const std::string folder = std::string(LEAFSCAN_SOURCE_DIR) + "/skin/Language/";
    const auto english = CLangDictionary::Instance().LoadTranslateFile(folder + "translate_eng.xml");
    const auto chinese = CLangDictionary::Instance().LoadTranslateFile(folder + "translate_zho.xml");
    for (PictureError e : {PictureError::NotRegular, PictureError::FileTooLarge, PictureError::NoMemory,
                           PictureError::TooLarge, PictureError::Damaged, PictureError::NotPicture}) {
        // The key is itself the Chinese text, which is why the Chinese file must map it to itself.
        // The counts are checked first because at() throws on a missing key.
        const std::string key = PictureErrorKey(e);
        ASSERT_TRUE(english->count(key)) << key;
        ASSERT_TRUE(chinese->count(key)) << key;
        EXPECT_EQ(chinese->at(key), key);
        // The cast is needed where char is signed: a byte such as 0xE4 would be -28 there and
        // never compare as 0x80 or more.
        EXPECT_TRUE(std::none_of(english->at(key).begin(), english->at(key).end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
        })) << english->at(key);
        // Text and error must convert both ways, since the import reports its reasons as text and
        // the test above turns them back into errors.
        EXPECT_EQ(PictureErrorOfText(PictureErrorText(e)), e);
    }
    EXPECT_EQ(english->at(PictureErrorKey(PictureError::TooLarge)), "Picture too large");
}
