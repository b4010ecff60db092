// The scan information of page files: every field through the file and back, the tags another
// reader sees, the JFIF density, and files this program did not write.
#include "pagefile/ScanInfoExif.h"
#include "pagefile/ExifThumbnail.h"
#include "pagefile/PageFileServices.h"
#include "pagefile/QuomExif.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content. The stream is a temporary, so it is flushed and closed at the end of
// the statement and the next reader sees every byte.
void Put(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Line ends and blanks at the end are cut off, so values compare directly with plain text. A
// command that cannot be started gives an empty string.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) {
            out.append(chunk, n);
        }
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// Runs each test in a scratch home with one small JPEG and with a service that reports a fixed
// real DPI, so results do not depend on a connected scanner. The services are global to the
// process, which is why they are swapped in SetUp and put back in TearDown.
class ScanInfoExif : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = home_.root() / "page.jpg";
        // cv::Mat takes rows before columns: this is a picture 60 wide and 40 high.
        cv::Mat picture(40, 60, CV_8UC3, cv::Scalar(200, 180, 160));
        ASSERT_TRUE(cv::imwrite(page_.string(), picture));
        // The scanner model's real density, as the application gives it for the connected model.
        previous_ = pagefile::InstallServices({});
        // The install before this one served to get hold of the former services; their log is kept
        // and only the DPI source is replaced.
        pagefile::InstallServices({previous_.log, [] { return kModelRealDpi; }});
    }
    void TearDown() override { pagefile::InstallServices(previous_); }
    std::string Exiv(const std::string& key) const {
        return RunCommand("exiv2 -q -Pv -K " + key + " " + page_.string() + " 2>/dev/null");
    }

    // Differs from 300 and 96, the standard resolutions the tests expect, so a mix-up of real and
    // standard DPI shows.
    static constexpr int kModelRealDpi = 284;
    leafscan::testing::ScopedTestHome home_;
    fs::path page_;
    pagefile::Services previous_;
};

// A record with scan type 1, the type for which the page side, pair index and page order are
// stored. The pair index 4000000000 lies above 2147483647, the largest signed 32-bit value, so a
// signed conversion on the way would be noticed.
QuomScanExifInfo SpreadPage() {
    QuomScanExifInfo info;
    info.SrcImgId = "/data/QuomTemp/sources/image00001.jpg";
    info.PageFlag_LR = "L";
    info.DewrapFlag = "Laser";
    info.StdDpi = 300;
    info.RealDpi = 284;
    info.ScanType = 1;
    info.ColorMode = 8;
    info.PagePairIndex = 4000000000u;
    info.PageOrder = 2;
    return info;
}

TEST_F(ScanInfoExif, EveryFieldRoundTrips) {
    const QuomScanExifInfo written = SpreadPage();
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), written));
    QuomScanExifInfo read;
    ASSERT_TRUE(ReadQuomScanExifInfo(page_.string(), read));
    EXPECT_EQ(read.SrcImgId, written.SrcImgId);
    EXPECT_EQ(read.PageFlag_LR, "L");
    EXPECT_EQ(read.DewrapFlag, "Laser");
    EXPECT_EQ(read.StdDpi, 300);
    EXPECT_EQ(read.RealDpi, 284);
    EXPECT_EQ(read.ScanType, 1);
    EXPECT_EQ(read.ColorMode, 8);
    EXPECT_EQ(read.PagePairIndex, 4000000000u);
    EXPECT_EQ(read.PageOrder, 2);

    // What a reader nobody here wrote finds in the file.
    EXPECT_EQ(Exiv("Exif.Image.Make"), "4000000000");
    // The fields sit in tags whose names say something else: Make holds the pair index, Model the
    // scan type, ImageDescription the real DPI and LensModel the colour mode. Files already
    // written depend on this mapping.
    EXPECT_EQ(Exiv("Exif.Image.Model"), "1");
    EXPECT_EQ(Exiv("Exif.Image.ImageDescription"), "284");
    EXPECT_EQ(Exiv("Exif.Image.XResolution"), "300/1");
    EXPECT_EQ(Exiv("Exif.Image.ResolutionUnit"), "2");
    EXPECT_EQ(Exiv("Exif.Photo.LensModel"), "8");
    // This value comes from the JFIF header and not from the EXIF block, so both places have to
    // carry the 300.
    int dpi = 0;
    ASSERT_TRUE(GetQuomJpegDpi(page_.string(), dpi));
    EXPECT_EQ(dpi, 300);
    EXPECT_FALSE(cv::imread(page_.string()).empty());
}

TEST_F(ScanInfoExif, TheInMemoryWriterGivesTheBytesTheFileWriterWrites) {
    const QuomScanExifInfo written = SpreadPage();
    // Taken before the file writer changes the page, so both writers start from the same bytes.
    std::vector<unsigned char> bytes = Bytes(page_);
    ASSERT_TRUE(WriteQuomScanExifInfoToBytes(bytes, written));
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), written));
    EXPECT_EQ(bytes, Bytes(page_)) << "the same block, density and thumbnail";
    QuomScanExifInfo read;
    ASSERT_TRUE(ReadQuomScanExifInfo(page_.string(), read));
    EXPECT_EQ(read.PagePairIndex, 4000000000u);
    // Bytes that are no picture stay as they were.
    std::vector<unsigned char> junk = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    const std::vector<unsigned char> before = junk;
    EXPECT_FALSE(WriteQuomScanExifInfoToBytes(junk, written));
    EXPECT_EQ(junk, before);
}

TEST_F(ScanInfoExif, TheInMemoryWriterTakesAThumbnailMadeAlready) {
    const QuomScanExifInfo written = SpreadPage();
    const std::vector<unsigned char> page = Bytes(page_);
    const cv::Mat picture = cv::imdecode(page, cv::IMREAD_UNCHANGED);
    std::vector<unsigned char> thumbnail;
    ASSERT_TRUE(MakeExifThumbnailJpegOfPicture(picture, thumbnail));
    std::vector<unsigned char> withGiven = page;
    ASSERT_TRUE(WriteQuomScanExifInfoToBytes(withGiven, written, thumbnail));
    JpegHead head;
    ASSERT_EQ(ReadJpegHead(withGiven.data(), withGiven.size(), head), JpegHeadResult::Complete);
    ASSERT_NE(head.thumbnail, nullptr);
    // Compared byte for byte: the given thumbnail is embedded as it is, not decoded and encoded
    // again.
    EXPECT_EQ(std::vector<unsigned char>(head.thumbnail, head.thumbnail + head.thumbnailSize), thumbnail);
    // The block itself is the one the plain writer writes.
    Put(page_, withGiven);
    QuomScanExifInfo read;
    ASSERT_TRUE(ReadQuomScanExifInfo(page_.string(), read));
    EXPECT_EQ(read.PagePairIndex, written.PagePairIndex);
    EXPECT_EQ(read.PageFlag_LR, written.PageFlag_LR);
    EXPECT_EQ(read.SrcImgId, written.SrcImgId);
    // The maximum norm is the largest difference of any one sample, so 0 means that both pictures
    // decode identically.
    EXPECT_EQ(cv::norm(cv::imdecode(withGiven, cv::IMREAD_UNCHANGED), picture, cv::NORM_INF), 0);
    // No thumbnail given: made of the bytes, as by the plain form.
    std::vector<unsigned char> withNone = page, plain = page;
    // An empty thumbnail counts as none given, not as a wish for a page without one.
    ASSERT_TRUE(WriteQuomScanExifInfoToBytes(withNone, written, {}));
    ASSERT_TRUE(WriteQuomScanExifInfoToBytes(plain, written));
    EXPECT_EQ(withNone, plain);
}

// With a thumbnail made already only the head is edited: the coded picture is carried over byte for
// byte, and the record, density and thumbnail are what editing the whole bytes gives.
TEST_F(ScanInfoExif, TheInMemoryWriterWithAThumbnailEditsOnlyTheHead) {
    cv::Mat picture(300, 500, CV_8UC3);
    // Noise compresses badly, so the coded picture is large beside the head. The upper bound of
    // randu is exclusive, which makes 256 cover the full range up to 255.
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", picture, encoded, {cv::IMWRITE_JPEG_QUALITY, 95}));
    std::vector<unsigned char> thumbnail;
    ASSERT_TRUE(MakeExifThumbnailJpegOfPicture(picture, thumbnail));
    const QuomScanExifInfo written = SpreadPage();
    std::vector<unsigned char> headOnly = encoded;
    ASSERT_TRUE(WriteQuomScanExifInfoToBytes(headOnly, written, thumbnail));
    // The whole bytes edited, with the same thumbnail set on them.
    std::vector<unsigned char> whole = encoded;
    {
        Put(page_, encoded);
        // The file writer embeds a thumbnail it made itself. The QuomExif pass after it puts the
        // given one in its place, so that both results can be equal to the last byte.
        ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), written));
        QuomExif exif;
        ASSERT_EQ(exif.Open(page_.string()), 0);
        ASSERT_EQ(exif.SetThumbnail(thumbnail.data(), thumbnail.size()), 0);
        ASSERT_EQ(exif.WriteTag(), 0);
        whole = Bytes(page_);
    }
    EXPECT_EQ(headOnly, whole) << "the same head and the same coded picture";
    // The bytes from the start-of-scan marker on, found by walking the segments (the thumbnail inside
    // the EXIF segment has a scan of its own).
    const auto scanOf = [](const std::vector<unsigned char>& b) {
        // Starts behind the two bytes of the start-of-image marker.
        std::size_t i = 2;
        // Four bytes are needed for a marker and its length. Anything but 0xFF at this place means
        // the walk has lost the segment chain, and it stops.
        while (i + 4 <= b.size() && b[i] == 0xFF) {
            if (b[i + 1] == 0xDA)
                return std::vector<unsigned char>(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
            // The big-endian length counts its own two bytes but not the marker, hence the extra
            // 2. A JFIF segment with the length bytes 00 10 takes i from 2 to 2 + 2 + 16 = 20.
            i += 2 + (std::size_t{b[i + 2]} << 8 | b[i + 3]);
        }
        return std::vector<unsigned char>();
    };
    // The walk gives an empty vector when it finds no scan; without this check two empty results
    // would pass as equal.
    ASSERT_FALSE(scanOf(encoded).empty());
    EXPECT_EQ(scanOf(headOnly), scanOf(encoded));
    Put(page_, headOnly);
    QuomScanExifInfo read;
    ASSERT_TRUE(ReadQuomScanExifInfo(page_.string(), read));
    EXPECT_EQ(read.SrcImgId, written.SrcImgId);
    EXPECT_EQ(read.PagePairIndex, 4000000000u);
    int dpi = 0;
    ASSERT_TRUE(GetQuomJpegDpi(page_.string(), dpi));
    EXPECT_EQ(dpi, 300);
    EXPECT_EQ(cv::imread(page_.string()).size(), picture.size());
    // Bytes that are no picture stay as they were.
    std::vector<unsigned char> junk = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    const std::vector<unsigned char> before = junk;
    // The junk is refused with a thumbnail at hand too, so this path checks the page bytes and not
    // just the thumbnail.
    EXPECT_FALSE(WriteQuomScanExifInfoToBytes(junk, written, thumbnail));
    EXPECT_EQ(junk, before);
}

TEST_F(ScanInfoExif, PairTagsOnlyForSpreadsAndNeverStale) {
    QuomScanExifInfo spread = SpreadPage();
    spread.PagePairIndex = 0xFFFFFFFFu; // -1 as the processing pipeline may hand it on
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), spread));
    // Stored as an unsigned number: all 32 bits set read 4294967295, not -1.
    EXPECT_EQ(Exiv("Exif.Image.Make"), "4294967295");
    QuomScanExifInfo read;
    ASSERT_TRUE(ReadQuomScanExifInfo(page_.string(), read));
    EXPECT_EQ(read.PagePairIndex, 0xFFFFFFFFu);

    QuomScanExifInfo single = SpreadPage();
    // Written over the file that still carries the spread's tags, so the writer has to remove them
    // and not merely skip them.
    single.ScanType = 2;
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), single));
    EXPECT_EQ(Exiv("Exif.Image.Copyright"), "");
    EXPECT_EQ(Exiv("Exif.Image.Make"), "");
    EXPECT_EQ(Exiv("Exif.Photo.LensMake"), "");
    QuomScanExifInfo reread;
    // Filled in beforehand to show that reading resets the pair fields when their tags are absent.
    // A record used again for another page must not keep the former page's values.
    reread.PageFlag_LR = "stale";
    reread.PagePairIndex = 9;
    ASSERT_TRUE(ReadQuomScanExifInfo(page_.string(), reread));
    EXPECT_EQ(reread.ScanType, 2);
    EXPECT_EQ(reread.PageFlag_LR, "");
    EXPECT_EQ(reread.PagePairIndex, 0u);
    EXPECT_EQ(reread.PageOrder, 0);
}

TEST_F(ScanInfoExif, ZeroResolutionsGetTheirDefaults) {
    QuomScanExifInfo info = SpreadPage();
    // Zero stands for unknown here, and the two fields fall back differently: the standard DPI to
    // 96, the real DPI to the 284 of the installed service.
    info.StdDpi = 0;
    info.RealDpi = 0;
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), info));
    EXPECT_EQ(Exiv("Exif.Image.XResolution"), "96/1");
    EXPECT_EQ(Exiv("Exif.Image.YResolution"), "96/1");
    EXPECT_EQ(Exiv("Exif.Image.ImageDescription"), "284") << "the model's real DPI at the output width";
    int dpi = 0;
    ASSERT_TRUE(GetQuomJpegDpi(page_.string(), dpi));
    EXPECT_EQ(dpi, 96);
}

TEST_F(ScanInfoExif, FilesWithoutScanInformation) {
    // A JPEG whose JFIF density is not in inches, without EXIF: 96, scan type 0, real DPI from the model.
    QuomScanExifInfo info;
    // A value put there to be found again: a read that fails for lack of EXIF sets the two
    // resolutions and the scan type and leaves this field alone.
    info.PageOrder = 5;
    EXPECT_FALSE(ReadQuomScanExifInfo(page_.string(), info));
    EXPECT_EQ(info.StdDpi, 96);
    // Without any EXIF the real DPI follows the standard one. The model's 284 appears below, where
    // a valid scan type is present but no real DPI.
    EXPECT_EQ(info.RealDpi, 96);
    EXPECT_EQ(info.ScanType, 0);
    EXPECT_EQ(info.PageOrder, 5) << "nothing else is read";

    struct Case {
        const char* model;
        bool ok;
    };
    // Each round writes its text over the one before in the same file. The scan type must be plain
    // digits: "+1" is refused, although std::stoi would take it as 1.
    for (const Case& c : {Case{"A", false}, Case{"", false}, Case{"+1", false}, Case{"3", true}}) {
        QuomExif exif;
        ASSERT_EQ(exif.Open(page_.string()), 0);
        ASSERT_EQ(exif.AddTag(kTagModel, c.model), 0);
        ASSERT_EQ(exif.WriteTag(), 0);
        QuomScanExifInfo read;
        EXPECT_EQ(ReadQuomScanExifInfo(page_.string(), read), c.ok) << c.model;
        // The resolution is filled in even when the scan type is refused and the call returns
        // false.
        EXPECT_EQ(read.StdDpi, 96) << c.model;
        if (c.ok) {
            EXPECT_EQ(read.ScanType, 3);
            EXPECT_EQ(read.RealDpi, 284) << "no ImageDescription: the model's real DPI";
        }
    }
}

TEST_F(ScanInfoExif, MissingFilesAreRefusedQuietly) {
    QuomScanExifInfo info = SpreadPage();
    const auto missing = (home_.root() / "missing.jpg").string();
    // Unlike a picture without EXIF, a file that is not there changes nothing in the record, not
    // even the resolutions.
    EXPECT_FALSE(ReadQuomScanExifInfo(missing, info));
    EXPECT_EQ(info.RealDpi, 284) << "the record stays untouched";
    EXPECT_FALSE(WriteQuomScanExifInfo(missing, info));
    // The writer edits existing pages only and must not create a file under the missing name.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ScanInfoExif, AFileThatIsNotJfifKeepsItsHeaderBytes) {
    // A camera picture: SOI followed directly by an EXIF segment, no JFIF segment.
    std::vector<unsigned char> bytes = Bytes(page_);
    // Byte 3 is the second half of the first marker after start-of-image; 0xE0 is APP0, the
    // segment that holds JFIF.
    ASSERT_EQ(bytes[3], 0xE0);
    // The length sits in bytes 4 and 5 and counts itself, so the segment ends at 4 + length. With
    // a length of 16 the bytes 2 to 19 are erased, and the next segment moves up to byte 2.
    const std::size_t app0 = 4 + (bytes[4] << 8 | bytes[5]);
    bytes.erase(bytes.begin() + 2, bytes.begin() + static_cast<std::ptrdiff_t>(app0));
    Put(page_, bytes);
    ASSERT_EQ(std::system(("exiv2 -q -M'set Exif.Image.Artist Camera' " + page_.string()).c_str()), 0);
    const auto before = Bytes(page_);
    ASSERT_EQ(before[3], 0xE1) << "the fixture starts with its EXIF segment";

    // There is no JFIF segment to hold a density, and none is put in: byte offsets meant for JFIF
    // would hit the EXIF segment here.
    EXPECT_FALSE(SetQuomJpegDpi(page_.string(), 300));
    EXPECT_EQ(Bytes(page_), before) << "no byte of a non-JFIF file is written";
    int dpi = 0;
    EXPECT_FALSE(GetQuomJpegDpi(page_.string(), dpi));

    // The missing JFIF density does not make the whole write fail; the resolution is still found
    // in the EXIF tags.
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), SpreadPage()));
    const auto after = Bytes(page_);
    EXPECT_EQ(after[3], 0xE1) << "the header stays EXIF-first";
    EXPECT_EQ(Exiv("Exif.Image.Artist"), "Camera");
    EXPECT_EQ(Exiv("Exif.Image.XResolution"), "300/1");
    EXPECT_FALSE(cv::imread(page_.string()).empty());
}

TEST_F(ScanInfoExif, SetsAndReadsTheJfifDensity) {
    ASSERT_TRUE(SetQuomJpegDpi(page_.string(), 600));
    int dpi = 0;
    ASSERT_TRUE(GetQuomJpegDpi(page_.string(), dpi));
    EXPECT_EQ(dpi, 600);
    const auto bytes = Bytes(page_);
    // Byte 13 of a file that starts with JFIF is the density unit, and 1 means dots per inch.
    EXPECT_EQ(bytes[13], 1);
    // The vertical density, high byte first: 600 is 0x0258, so 2 * 256 + 88. The horizontal one in
    // bytes 14 and 15 is covered by the read above.
    EXPECT_EQ(bytes[16] << 8 | bytes[17], 600);
    // The count includes the folders of the scratch home, so it has to change along with what
    // ScopedTestHome creates.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_.root()), fs::directory_iterator()), 4)
        << "home, run, tmp and the page: no temporary file left";
}

TEST_F(ScanInfoExif, PageLevelWriterTakesTheOutputDpi) {
    ASSERT_TRUE(
        WriteScanInfoForPage(page_.string(), "/src/capture.jpg", 300, 250, 1, 3, "R", "Edge", 1, 77, 1));
    QuomScanExifInfo read;
    ASSERT_TRUE(ReadQuomScanExifInfo(page_.string(), read));
    EXPECT_EQ(read.StdDpi, 300);
    // The caller's 250 wins; the service's 284 only fills in for a real DPI of zero or a missing
    // one.
    EXPECT_EQ(read.RealDpi, 250);
    EXPECT_EQ(read.SrcImgId, "/src/capture.jpg");
    EXPECT_EQ(read.PageFlag_LR, "R");
    EXPECT_EQ(read.DewrapFlag, "Edge");
    EXPECT_EQ(read.PagePairIndex, 77u);
    EXPECT_EQ(read.ColorMode, 3);
}

} // namespace

namespace {

// The embedded thumbnail of a file, decoded; empty when it has none.
cv::Mat EmbeddedThumbnail(const fs::path& path) {
    const std::vector<unsigned char> bytes = Bytes(path);
    JpegHead head;
    // An unreadable head and a head without thumbnail both give an empty picture. Tests that
    // expect an empty one therefore also read the scan information back.
    if (ReadJpegHead(bytes.data(), bytes.size(), head) != JpegHeadResult::Complete ||
        head.thumbnail == nullptr)
        return {};
    return cv::imdecode(std::vector<unsigned char>(head.thumbnail, head.thumbnail + head.thumbnailSize),
                        cv::IMREAD_COLOR);
}

} // namespace

TEST_F(ScanInfoExif, EveryWriteEmbedsAThumbnailOfThePictureAsItIsNow) {
    QuomScanExifInfo info;
    info.ScanType = 2;
    // OpenCV orders channels blue, green, red, so this page is blue and the one written later is
    // red.
    ASSERT_TRUE(cv::imwrite(page_.string(), cv::Mat(2339, 1654, CV_8UC3, cv::Scalar(200, 30, 30))));
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), info));
    cv::Mat thumb = EmbeddedThumbnail(page_);
    // The longer side becomes 160 and the other follows in proportion: 1654 * 160 / 2339 is about
    // 113.1, so 113.
    ASSERT_EQ(thumb.size(), cv::Size(113, 160));
    // Row 80, column 56 is the middle of the thumbnail. The page has 200 in this channel, and the
    // bound of 180 leaves room for JPEG loss.
    EXPECT_GT(thumb.at<cv::Vec3b>(80, 56)[0], 180);
    // A reader nobody here wrote sees it as the standard's thumbnail; the page decodes as before.
    EXPECT_EQ(Exiv("Exif.Thumbnail.Compression"), "6");
    EXPECT_EQ(cv::imread(page_.string()).size(), cv::Size(1654, 2339));

    // The page's picture changes (a colour step writes it anew) and its information is carried over:
    // the thumbnail is the new picture's, never the older one.
    ASSERT_TRUE(cv::imwrite(page_.string(), cv::Mat(2339, 1654, CV_8UC3, cv::Scalar(30, 30, 200))));
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), info));
    thumb = EmbeddedThumbnail(page_);
    ASSERT_EQ(thumb.size(), cv::Size(113, 160));
    // The older thumbnail has about 30 in the red channel, so one carried over by mistake fails
    // here.
    EXPECT_GT(thumb.at<cv::Vec3b>(80, 56)[2], 180);

    // Written again over itself: still one thumbnail of the same picture.
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), info));
    EXPECT_EQ(EmbeddedThumbnail(page_).size(), cv::Size(113, 160));
}

TEST_F(ScanInfoExif, APictureWithoutThumbnailLosesTheOldOne) {
    // A CMYK page (which the thumbnail decoder does not take) with a stale thumbnail of another picture.
    const int w = 64, h = 48;
    // Four bytes for each pixel, 64 * 48 * 4 = 12288 in all; the row length passed to the encoder
    // is w * 4 for the same reason.
    std::vector<unsigned char> cmyk(static_cast<std::size_t>(w) * h * 4, 90);
    tjhandle encoder = tjInitCompress();
    // A null pointer lets tjCompress2 allocate the output itself. That buffer belongs to
    // TurboJPEG, so it is released with tjFree, after its bytes have been copied to the page.
    unsigned char* jpeg = nullptr;
    unsigned long length = 0;
    ASSERT_EQ(tjCompress2(encoder, cmyk.data(), w, w * 4, h, TJPF_CMYK, &jpeg, &length, TJSAMP_444, 90, 0),
              0);
    tjDestroy(encoder);
    Put(page_, std::vector<unsigned char>(jpeg, jpeg + length));
    tjFree(jpeg);
    std::vector<unsigned char> stale;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 255, 0)), stale));
    {
        QuomExif exif;
        ASSERT_EQ(exif.Open(page_.string()), 0);
        ASSERT_EQ(exif.SetThumbnail(stale.data(), stale.size()), 0);
        ASSERT_EQ(exif.WriteTag(), 0);
    }
    // Makes sure that the stale thumbnail really is in the file; otherwise its absence at the end
    // would prove nothing.
    ASSERT_FALSE(EmbeddedThumbnail(page_).empty());
    QuomScanExifInfo info;
    info.ScanType = 2;
    // A page no thumbnail can be made of is still written. The old thumbnail goes, since it would
    // show another picture.
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), info));
    EXPECT_TRUE(EmbeddedThumbnail(page_).empty());
    QuomScanExifInfo back;
    ASSERT_TRUE(ReadQuomScanExifInfo(page_.string(), back));
    EXPECT_EQ(back.ScanType, 2);
}

TEST_F(ScanInfoExif, ABlockTooFullForAThumbnailStillTakesTheScanInformation) {
    // A JPEG segment holds at most 65535 bytes, its length field being two bytes wide. After this
    // comment at most 3535 are left, too few for the thumbnail of more than 4000 bytes that is
    // asserted below.
    constexpr std::size_t kComment = 62000;
    // A noisy page (a thumbnail of many kilobytes) whose EXIF block is already close to its 64 KiB.
    // Its own generator: the process-wide one's state depends on the tests that ran before.
    cv::Mat noise(600, 800, CV_8UC3);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    ASSERT_TRUE(cv::imwrite(page_.string(), noise));
    {
        std::vector<unsigned char> thumb;
        ASSERT_TRUE(MakeExifThumbnailJpeg(Bytes(page_).data(), Bytes(page_).size(), thumb));
        ASSERT_GT(thumb.size(), 4000u);
        auto image = Exiv2::ImageFactory::open(page_.string());
        image->readMetadata();
        Exiv2::ExifData data;
        // Less room left than any thumbnail of this page needs.
        data["Exif.Photo.UserComment"] = std::string(kComment, 'c');
        // Replaces the whole EXIF data in memory; the file changes only with writeMetadata.
        image->setExifData(data);
        image->writeMetadata();
    }
    // Confirms that the block really is that full before the writer under test sees it.
    ASSERT_EQ(Exiv("Exif.Photo.UserComment").size(), kComment);
    QuomScanExifInfo info;
    info.ScanType = 2;
    info.ColorMode = 4;
    // When not everything fits, the thumbnail is what gives way: the scan information goes in, the
    // long comment stays, and the call still succeeds.
    ASSERT_TRUE(WriteQuomScanExifInfo(page_.string(), info));
    QuomScanExifInfo back;
    ASSERT_TRUE(ReadQuomScanExifInfo(page_.string(), back));
    EXPECT_EQ(back.ScanType, 2);
    EXPECT_EQ(back.ColorMode, 4);
    EXPECT_TRUE(EmbeddedThumbnail(page_).empty());
    EXPECT_EQ(Exiv("Exif.Photo.UserComment").size(), kComment) << "the file's own tags are kept";
}
