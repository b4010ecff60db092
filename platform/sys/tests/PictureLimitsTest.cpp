// The pixel limit and the header reading: bombs of every format are refused from their headers, real
// pictures up to the largest capture pass, and headers that lost their data read as damaged.
#include "platform/sys/PictureLimits.h"
#include "platform/sys/HostileFiles.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace leafscan::sys;
using namespace leafscan::testing;

namespace {

PictureCheck CheckBytes(const Bytes& b, PictureHeader* header = nullptr) {
    return CheckPictureBytes(b.data(), b.size(), header);
}

} // namespace

TEST(PictureLimits, EveryBombOfTheTableIsRefusedFromItsHeader) {
    ScopedTestHome home;
    for (const BombCase& c : BombTable()) {
        SCOPED_TRACE(c.Name());
        const Bytes bomb = MakeBomb(c.format, c.width, c.height);
        EXPECT_LT(bomb.size(), 4096u);
        PictureHeader header;
        EXPECT_EQ(CheckBytes(bomb, &header), PictureCheck::TooLarge);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        const auto file = home.root() / (c.Name() + BombExtension(c.format));
        ASSERT_TRUE(WriteFileBytes(file, bomb));
        EXPECT_EQ(CheckPictureFile(file, &header), PictureCheck::TooLarge);
        EXPECT_EQ(header.width, c.width);
    }
}

TEST(PictureLimits, TheLargestCaptureAndItsMarginFit) {
    EXPECT_TRUE(PictureSizeFits(kLargestCaptureWidth, kLargestCaptureHeight));
    EXPECT_TRUE(PictureSizeFits(kLargestCaptureHeight, kLargestCaptureWidth));
    EXPECT_TRUE(PictureSizeFits(2 * kLargestCaptureWidth, 2 * kLargestCaptureHeight));
    EXPECT_FALSE(PictureSizeFits(2 * kLargestCaptureWidth + 1, 2 * kLargestCaptureHeight));
    EXPECT_FALSE(PictureSizeFits(1, kMaxPictureSide + 1));
    EXPECT_FALSE(PictureSizeFits(0, 100));
    EXPECT_FALSE(PictureSizeFits(15000, 15000)); // both sides inside, the pixels not
}

TEST(PictureLimits, APictureOfTheDensestHuffmanCodingFits) {
    // A flat grey capture of the largest size: two bits a block is as dense as a Huffman JPEG gets.
    const int w = static_cast<int>(kLargestCaptureWidth), h = static_cast<int>(kLargestCaptureHeight);
    const Bytes whole = FlatGreyJpeg(w, h, WholeJpegScanBytes(w, h));
    PictureHeader header;
    EXPECT_EQ(CheckBytes(whole, &header), PictureCheck::Fits);
    EXPECT_EQ(header.format, PictureFormat::Jpeg);
    EXPECT_EQ(header.width, w);
    EXPECT_EQ(header.height, h);
    // The same header with a sixteenth of the data it needs promises far more than the file holds.
    const Bytes thin = FlatGreyJpeg(w, h, WholeJpegScanBytes(w, h) / 64);
    EXPECT_EQ(CheckBytes(thin), PictureCheck::TooLarge);
}

TEST(PictureLimits, HeadersWithoutTheirDataAreDamaged) {
    const Bytes whole = FlatGreyJpeg(640, 480, WholeJpegScanBytes(640, 480));
    ASSERT_EQ(CheckBytes(whole), PictureCheck::Fits);
    // Cut to its first tenth: the scan has no end.
    Bytes tenth(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 10));
    EXPECT_EQ(CheckBytes(tenth), PictureCheck::Damaged);
    // Up to the start of the scan, and up to the frame header.
    Bytes noScan = whole;
    const std::size_t sos = [&] {
        for (std::size_t i = 2; i + 1 < whole.size(); ++i)
            if (whole[i] == 0xFF && whole[i + 1] == 0xDA)
                return i;
        return std::size_t{0};
    }();
    ASSERT_GT(sos, 0u);
    noScan.resize(sos);
    EXPECT_EQ(CheckBytes(noScan), PictureCheck::Damaged);
    noScan.insert(noScan.end(), {0xFF, 0xD9});
    EXPECT_EQ(CheckBytes(noScan), PictureCheck::Damaged);
    Bytes headerOnly(whole.begin(), whole.begin() + 30);
    EXPECT_EQ(CheckBytes(headerOnly), PictureCheck::Damaged);
    // A PNG without its end chunk.
    Bytes png = PngBomb(64, 64);
    ASSERT_EQ(CheckBytes(png), PictureCheck::Fits);
    png.resize(png.size() - 12);
    EXPECT_EQ(CheckBytes(png), PictureCheck::Damaged);
}

TEST(PictureLimits, UncompressedDataTheFileCannotHoldIsRefused) {
    // 2000 x 2000 24-bit BMP and grey TIFF headers with a few bytes of pixels: past the pixel limit no,
    // past what the file can hold by far.
    EXPECT_EQ(CheckBytes(BmpBomb(2000, 2000)), PictureCheck::TooLarge);
    EXPECT_EQ(CheckBytes(BmpBomb(2, 2)), PictureCheck::Fits);
    // A compressed TIFF has no such bound: the pixel limit holds it.
    EXPECT_EQ(CheckBytes(TiffBomb(2000, 2000)), PictureCheck::Fits);
    EXPECT_EQ(CheckBytes(TiffBomb(20000, 20000)), PictureCheck::TooLarge);
}

TEST(PictureLimits, OtherFormatsAndNoise) {
    PictureHeader header;
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x00, 0x20, 0x00, 0, 0, 0};
    EXPECT_EQ(CheckBytes(gif, &header), PictureCheck::Fits);
    EXPECT_EQ(header.width, 16);
    EXPECT_EQ(header.height, 32);
    const std::string pgm = "P5\n# comment\n40000 2\n255\n";
    EXPECT_EQ(CheckPictureBytes(reinterpret_cast<const unsigned char*>(pgm.data()), pgm.size(), &header),
              PictureCheck::TooLarge);
    EXPECT_EQ(header.width, 40000);
    const std::string small = "P5 4 2 255\n01234567";
    EXPECT_EQ(CheckPictureBytes(reinterpret_cast<const unsigned char*>(small.data()), small.size()),
              PictureCheck::Fits);
    const Bytes noise = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    EXPECT_EQ(CheckBytes(noise), PictureCheck::Unknown);
    EXPECT_EQ(CheckPictureBytes(nullptr, 0), PictureCheck::Unknown);
    EXPECT_STREQ(PictureCheckText(PictureCheck::TooLarge), "picture too large");
}

TEST(PictureLimits, ATiffWhoseDirectoryLiesAtTheEndIsReadThroughTheDescriptor) {
    ScopedTestHome home;
    // Pixel data first, the directory after it, as libtiff writes files.
    Bytes tiff = TiffBomb(30000, 30000);
    const std::uint32_t ifdAt = 4096;
    Bytes moved(tiff.begin(), tiff.begin() + 4);
    for (int s = 0; s <= 24; s += 8)
        moved.push_back(static_cast<unsigned char>(ifdAt >> s));
    moved.resize(ifdAt, 0);
    moved.insert(moved.end(), tiff.begin() + 8, tiff.end());
    const auto file = home.root() / "end.tif";
    ASSERT_TRUE(WriteFileBytes(file, moved));
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PictureHeader header;
    EXPECT_EQ(CheckPictureDescriptor(fd, &header), PictureCheck::TooLarge);
    EXPECT_EQ(header.width, 30000);
    ::close(fd);
}

TEST(PictureLimits, SpecialFilesAreNoPictures) {
    ScopedTestHome home;
    for (SpecialKind kind : SpecialTable()) {
        SCOPED_TRACE(SpecialName(kind));
        const auto path = MakeSpecialFile(kind, home.root() / SpecialName(kind), kMaxPageFileBytes + 1);
        ASSERT_FALSE(path.empty());
        FileError error = FileError::None;
        const PictureCheck check = CheckPictureFile(path, nullptr, &error);
        if (kind == SpecialKind::Oversized) {
            EXPECT_EQ(check, PictureCheck::Unknown); // a regular file of zeros: no picture header
        } else {
            EXPECT_EQ(check, PictureCheck::NoFile);
            EXPECT_EQ(error, FileError::NotRegular);
        }
    }
}
