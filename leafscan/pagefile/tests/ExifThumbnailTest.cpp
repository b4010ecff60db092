/*
 * Exercises thumbnail making, JPEG header parsing, the EXIF editor and the scaled decoder on pages
 * generated in the test itself. The flow is mostly the same: a synthetic picture is encoded,
 * passed to the function under test, and the result is measured again by turbojpeg or OpenCV. Flat
 * colours make the expected pixel known up to JPEG loss, which the tolerances allow for. Tests of
 * the editor work on a file in a temporary folder and read it back after WriteTag. Refused input
 * is covered beside the good cases, including what happens to the output then.
 */
#include "pagefile/ExifThumbnail.h"
#include "pagefile/QuomExif.h"

#include "TestFiles.h"

#include <cstring>
#include <random>

#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

namespace {

// cv::Mat takes rows before columns, hence h before w; the colour is in blue, green, red order.
cv::Mat Plain(int w, int h, const cv::Scalar& bgr) {
    return cv::Mat(h, w, CV_8UC3, bgr);
}

// Width and height of JPEG bytes, (0, 0) when the decoder refuses them.
cv::Size JpegSize(const unsigned char* data, std::size_t size) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    // turbojpeg answers 0 for success, and the header alone is parsed, so this says nothing about
    // the picture data.
    const bool ok = tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &sub, &cs) == 0;
    tjDestroy(tj);
    return ok ? cv::Size(w, h) : cv::Size();
}

// A CMYK JPEG, as print workflows write it; empty when the encoder refuses.
std::vector<unsigned char> CmykJpeg(int w, int h) {
    std::vector<unsigned char> cmyk(static_cast<std::size_t>(w) * h * 4, 100);
    tjhandle encoder = tjInitCompress();
    // A null pointer with length 0 lets tjCompress2 allocate the buffer itself; it has to go back
    // through tjFree, after its bytes are copied out.
    unsigned char* jpeg = nullptr;
    unsigned long length = 0;
    std::vector<unsigned char> bytes;
    if (tjCompress2(encoder, cmyk.data(), w, w * 4, h, TJPF_CMYK, &jpeg, &length, TJSAMP_444, 90, 0) == 0)
        bytes.assign(jpeg, jpeg + length);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

// The centre pixel in blue, green, red order; bytes that do not decode give (0, 0, 0), which a
// check against a bright channel then catches.
cv::Vec3b CentreOf(const unsigned char* data, std::size_t size) {
    const cv::Mat m = cv::imdecode(std::vector<unsigned char>(data, data + size), cv::IMREAD_COLOR);
    return m.empty() ? cv::Vec3b() : m.at<cv::Vec3b>(m.rows / 2, m.cols / 2);
}

// A page file with the given thumbnail embedded by the EXIF editor.
std::vector<unsigned char> PageWithThumbnail(const std::filesystem::path& path, const cv::Mat& page,
                                             const std::vector<unsigned char>& thumb) {
    // The plain JPEG must be on disk before the editor opens it, and the bytes are read back only
    // after WriteTag has stored the block. EXPECT is used because ASSERT can't stand in a function
    // that returns a value.
    WriteBytes(path, EncodeJpeg(page, 75));
    QuomExif exif;
    EXPECT_EQ(exif.Open(path.string()), 0);
    EXPECT_EQ(exif.AddTag(kTagModel, "2"), 0);
    EXPECT_EQ(exif.SetThumbnail(thumb.data(), thumb.size()), 0);
    EXPECT_EQ(exif.WriteTag(), 0);
    return ReadBytes(path);
}

} // namespace

TEST(ExifThumbnail, MadeAtTheLongSideWithThePagesAspect) {
    struct Case {
        int w, h, tw, th;
    };
    const Case cases[] = {
        {1654, 2339, 113, 160},                                             // A4 at 200 dpi
        {4000, 3000, 160, 120}, {2339, 1654, 160, 113}, {100, 50, 100, 50}, // a small page keeps its size
        {3000, 10, 160, 1},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> page = EncodeJpeg(Plain(c.w, c.h, {200, 40, 10}), 75);
        std::vector<unsigned char> thumb;
        ASSERT_TRUE(MakeExifThumbnailJpeg(page.data(), page.size(), thumb)) << c.w << "x" << c.h;
        EXPECT_EQ(JpegSize(thumb.data(), thumb.size()), cv::Size(c.tw, c.th)) << c.w << "x" << c.h;
        const cv::Vec3b centre = CentreOf(thumb.data(), thumb.size());
        // Channel 0 is blue (200) and channel 2 red (10), so swapped channels would fail here. The
        // slack of 10 covers two lossy encodings, the page's and the thumbnail's.
        EXPECT_NEAR(centre[0], 200, 10) << c.w << "x" << c.h;
        EXPECT_NEAR(centre[2], 10, 10) << c.w << "x" << c.h;
    }
    // A grey page makes a grey thumbnail.
    cv::Mat grey(600, 400, CV_8UC1, cv::Scalar(90));
    const std::vector<unsigned char> g = EncodeJpeg(grey, 75);
    std::vector<unsigned char> thumb;
    // 400 * 160 / 600 = 106.7, expected as 107: the short side is rounded to the nearest pixel,
    // not cut off.
    ASSERT_TRUE(MakeExifThumbnailJpeg(g.data(), g.size(), thumb));
    EXPECT_EQ(JpegSize(thumb.data(), thumb.size()), cv::Size(107, 160));
}

TEST(ExifThumbnail, NoneOfBytesTheDecoderRefuses) {
    const std::vector<unsigned char> page = EncodeJpeg(Plain(800, 600, {1, 2, 3}), 75);
    const std::vector<unsigned char> cmykJpeg = CmykJpeg(64, 48);
    // Without this an encoder that refused CMYK would leave an empty vector, and the CMYK case
    // would merely repeat the empty one.
    ASSERT_FALSE(cmykJpeg.empty());
    const std::vector<unsigned char> png = [] {
        std::vector<unsigned char> bytes;
        cv::imencode(".png", Plain(20, 20, {1, 2, 3}), bytes);
        return bytes;
    }();
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"cut in its picture data", {page.begin(), page.begin() + static_cast<long>(page.size() / 2)}},
        {"cut in its header", {page.begin(), page.begin() + 100}},
        {"CMYK", cmykJpeg},
        {"PNG", png},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so the check below shows that a failure clears the output rather than
        // leaving old bytes that a caller could embed.
        std::vector<unsigned char> thumb{1, 2, 3};
        EXPECT_FALSE(MakeExifThumbnailJpeg(c.bytes.data(), c.bytes.size(), thumb)) << c.what;
        EXPECT_TRUE(thumb.empty()) << c.what;
    }
}

TEST(ExifThumbnail, TheHeadGivesSizeAndThumbnail) {
    TempFolder folder;
    std::vector<unsigned char> thumb;
    // The thumbnail is red and the page blue, and their sizes differ, so neither can pass for the
    // other.
    const std::vector<unsigned char> small = EncodeJpeg(Plain(113, 160, {0, 0, 250}), 80);
    const std::vector<unsigned char> file =
        PageWithThumbnail(folder / "p.jpg", Plain(1654, 2339, {250, 0, 0}), small);
    // A reader nobody here wrote sees the thumbnail as the standard's second directory.
    EXPECT_EQ(RunCommand("exiv2 -q -Pv -K Exif.Thumbnail.Compression " + (folder / "p.jpg").string() +
                         " 2>/dev/null"),
              "6\n");
    JpegHead head;
    // Complete means the frame header was reached. The thumbnail pointer refers into the buffer
    // passed in, so that buffer must outlive the head.
    ASSERT_EQ(ReadJpegHead(file.data(), file.size(), head), JpegHeadResult::Complete);
    EXPECT_EQ(head.width, 1654);
    EXPECT_EQ(head.height, 2339);
    ASSERT_NE(head.thumbnail, nullptr);
    ASSERT_EQ(head.thumbnailSize, small.size());
    EXPECT_EQ(std::memcmp(head.thumbnail, small.data(), small.size()), 0);

    // Every prefix: more is asked for until the frame header is in, nothing is read past the prefix
    // (the sanitizer run shows it), and the thumbnail is inside the prefix whenever it is found.
    std::size_t firstComplete = 0;
    for (std::size_t n = 0; n <= 8192 && n <= file.size(); ++n) {
        // An exactly sized copy for each length: a read past the prefix then leaves the
        // allocation, where a sanitizer can see it. Reading from the whole file would hide it.
        const std::vector<unsigned char> prefix(file.begin(), file.begin() + static_cast<long>(n));
        JpegHead h;
        const JpegHeadResult r = ReadJpegHead(prefix.data(), prefix.size(), h);
        // A good file cut short is not a bad one: Invalid would make a caller give up where more
        // bytes would help. This holds for the empty prefix too.
        ASSERT_NE(r, JpegHeadResult::Invalid) << n;
        if (r == JpegHeadResult::Complete && firstComplete == 0)
            firstComplete = n;
        // Checked for incomplete heads as well, since the thumbnail lies before the frame header
        // and may be found earlier than it.
        if (h.thumbnail != nullptr) {
            EXPECT_GE(h.thumbnail, prefix.data()) << n;
            EXPECT_LE(h.thumbnail + h.thumbnailSize, prefix.data() + prefix.size()) << n;
        }
    }
    // The frame header comes after the EXIF block that holds the thumbnail, so a complete head
    // needs more bytes than the thumbnail has. It also fails when no prefix was complete, as the
    // value is then still 0.
    EXPECT_GT(firstComplete, small.size());

    // No thumbnail in a plain encoder's file; not a JPEG at all.
    const std::vector<unsigned char> plain = EncodeJpeg(Plain(30, 20, {1, 2, 3}));
    ASSERT_EQ(ReadJpegHead(plain.data(), plain.size(), head), JpegHeadResult::Complete);
    EXPECT_EQ(head.thumbnail, nullptr);
    EXPECT_EQ(head.width, 30);
    const unsigned char junk[] = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(ReadJpegHead(junk, sizeof junk, head), JpegHeadResult::Invalid);
}

// Corrupts the EXIF directories at random and checks that a thumbnail, where one is still
// reported, lies inside the block, whatever offsets and lengths the damaged entries claim.
TEST(ExifThumbnail, DamagedDirectoriesNeverPointOutsideTheBlock) {
    TempFolder folder;
    const std::vector<unsigned char> small = EncodeJpeg(Plain(60, 80, {0, 0, 250}), 80);
    const std::vector<unsigned char> file =
        PageWithThumbnail(folder / "p.jpg", Plain(600, 800, {250, 0, 0}), small);
    ASSERT_GT(file.size(), 40u);
    ASSERT_EQ(file[2], 0xFF);
    // The EXIF block: its length and where it ends.
    std::size_t at = 2;
    // Steps from segment to segment. The two length bytes, high byte first, count themselves but
    // not the marker, so a length of 16 moves on by 18. The loop relies on the block that
    // PageWithThumbnail has just written.
    while (!(file[at + 1] == 0xE1 && std::memcmp(&file[at + 4], "Exif", 4) == 0))
        at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
    const std::size_t blockEnd = at + 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
    // A fixed seed gives the same damage in each run, so a failing round number can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        // A round starts from the undamaged block, so damage does not pile up, and the copy ends
        // where the block ends. The damage starts at at + 10, after the marker, the length and the
        // six-byte Exif signature.
        std::vector<unsigned char> bytes(file.begin(), file.begin() + static_cast<long>(blockEnd));
        // Damage a few bytes of the directories (not the segment's own length).
        for (int k = 0; k < 4; ++k)
            bytes[at + 10 + random() % (blockEnd - at - 10)] = static_cast<unsigned char>(random());
        JpegHead head;
        // The result is ignored on purpose: damaged directories may give any answer, and the test
        // is about where the pointer leads.
        ReadJpegHead(bytes.data(), bytes.size(), head);
        if (head.thumbnail != nullptr) {
            ASSERT_GE(head.thumbnail, bytes.data() + at + 10) << round;
            ASSERT_LE(head.thumbnail + head.thumbnailSize, bytes.data() + blockEnd) << round;
        }
    }
}

// Takes one file through setting a thumbnail from its own picture and removing it again, with a
// fresh editor for each change, so the second one works from what the first stored on disk.
TEST(ExifThumbnail, EditorSetsReplacesAndRemovesIt) {
    TempFolder folder;
    const std::filesystem::path path = folder / "p.jpg";
    WriteBytes(path, EncodeJpeg(Plain(400, 300, {10, 200, 10}), 75));
    {
        // The inner scope ends the editor before the file is read back.
        QuomExif exif;
        ASSERT_EQ(exif.Open(path.string()), 0);
        EXPECT_EQ(exif.SetThumbnailOfPicture(), 0);
        EXPECT_EQ(exif.AddTag(kTagModel, "2"), 0);
        ASSERT_EQ(exif.WriteTag(), 0);
    }
    std::vector<unsigned char> file = ReadBytes(path);
    JpegHead head;
    ASSERT_EQ(ReadJpegHead(file.data(), file.size(), head), JpegHeadResult::Complete);
    ASSERT_NE(head.thumbnail, nullptr);
    // 400x300 shrinks to a long side of 160: 300 * 160 / 400 = 120. The check on channel 1 then
    // looks for the page's green of 200.
    EXPECT_EQ(JpegSize(head.thumbnail, head.thumbnailSize), cv::Size(160, 120));
    EXPECT_NEAR(CentreOf(head.thumbnail, head.thumbnailSize)[1], 200, 10);
    // The picture still decodes as it was.
    EXPECT_EQ(cv::imread(path.string()).size(), cv::Size(400, 300));
    {
        QuomExif exif;
        ASSERT_EQ(exif.Open(path.string()), 0);
        EXPECT_EQ(exif.RemoveThumbnail(), 0);
        ASSERT_EQ(exif.WriteTag(), 0);
    }
    file = ReadBytes(path);
    ASSERT_EQ(ReadJpegHead(file.data(), file.size(), head), JpegHeadResult::Complete);
    EXPECT_EQ(head.thumbnail, nullptr);
    QuomExif notOpen;
    // An editor without an open file answers with its own error code instead of trying to make a
    // thumbnail.
    EXPECT_EQ(notOpen.SetThumbnailOfPicture(), QuomExif::kNotOpen);
}

// A JPEG segment's length has 16 bits, so the block can't pass 65535 bytes. A text of 58000 and a
// thumbnail of over 10000 do not fit together, and the tag is the one that must survive.
TEST(ExifThumbnail, AFullBlockKeepsItsTagsNotTheThumbnail) {
    TempFolder folder;
    const std::filesystem::path path = folder / "p.jpg";
    WriteBytes(path, EncodeJpeg(Plain(400, 300, {10, 200, 10}), 75));
    // Noise compresses badly, which makes a thumbnail of ordinary dimensions large enough to
    // overflow the block; the assertion on its size below guards that premise.
    cv::Mat noise(120, 160, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    const std::vector<unsigned char> thumb = EncodeJpeg(noise, 90);
    ASSERT_GT(thumb.size(), 10000u);
    const std::string id(58000, 'i');
    {
        // The thumbnail first, then a tag that leaves no room for it: the tag is written, the thumbnail not.
        QuomExif exif;
        ASSERT_EQ(exif.Open(path.string()), 0);
        // Accepted here because the block still has room; the shortage arises with the tag added
        // next. AddTag and WriteTag are expected to report success although the thumbnail is
        // dropped.
        ASSERT_EQ(exif.SetThumbnail(thumb.data(), thumb.size()), 0);
        ASSERT_EQ(exif.AddTag(kTagImageID, id), 0);
        ASSERT_EQ(exif.WriteTag(), 0);
    }
    std::vector<unsigned char> file = ReadBytes(path);
    JpegHead head;
    ASSERT_EQ(ReadJpegHead(file.data(), file.size(), head), JpegHeadResult::Complete);
    EXPECT_EQ(head.thumbnail, nullptr);
    {
        QuomExif exif;
        ASSERT_EQ(exif.OpenForReading(path.string()), 0);
        // One byte more than the text, for the terminating zero that the comparison below needs.
        std::vector<char> text(id.size() + 1);
        ASSERT_EQ(exif.GetTag(kTagImageID, text.data(), text.size()), 0);
        EXPECT_EQ(std::string(text.data()), id);
    }
    // Into the full block no thumbnail is set at all; the file's picture gives none either.
    QuomExif exif;
    ASSERT_EQ(exif.Open(path.string()), 0);
    // With 58000 bytes of text stored, at most 7535 remain, too few for this thumbnail, so it is
    // refused at once. The short tag added next still fits and must be written.
    EXPECT_EQ(exif.SetThumbnail(thumb.data(), thumb.size()), QuomExif::kNoRoom);
    ASSERT_EQ(exif.AddTag(kTagModel, "2"), 0);
    ASSERT_EQ(exif.WriteTag(), 0);
    file = ReadBytes(path);
    ASSERT_EQ(ReadJpegHead(file.data(), file.size(), head), JpegHeadResult::Complete);
    EXPECT_EQ(head.thumbnail, nullptr);
}

// Compares the thumbnail made straight from a picture with the one made from its JPEG bytes, which
// must agree in size, and with an area-averaged shrink, which it must resemble. This is the route
// the staged page writer takes with the picture in hand.
TEST(ExifThumbnail, MadeOfAPictureAtTheSizeOfItsBytesAndCloseToAnAreaShrink) {
    // A page with text-like strokes in lines: the thinning must not alias them into another picture.
    cv::Mat page(2339, 1654, CV_8UC3, cv::Scalar(240, 242, 245));
    std::mt19937 random(3);
    // Strokes start 14 pixels apart and are 4 to 11 wide, both corners being filled, and about one
    // in four is left out. Such a near-regular pattern turns into false stripes when a shrink
    // simply skips pixels.
    for (int y = 120; y < 2200; y += 34)
        for (int x = 100; x < 1550; x += 14)
            if (random() % 4 != 0)
                cv::rectangle(page, {x, y}, {x + 3 + static_cast<int>(random() % 8), y + 20},
                              cv::Scalar(30, 30, 30 + random() % 120), cv::FILLED);
    cv::rectangle(page, {0, 0}, {400, 300}, cv::Scalar(20, 120, 220), cv::FILLED);
    cv::Mat grey;
    cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    // A view into the page: its rows hold 1454 * 3 = 4362 bytes but lie 1654 * 3 = 4962 apart.
    // Code that took the rows as contiguous would produce a skewed picture.
    const cv::Mat view = page(cv::Rect(100, 100, 1454, 2139));
    // Its long side of 90 is under 160, so this one covers the path without shrinking.
    const cv::Mat small(90, 40, CV_8UC3, cv::Scalar(10, 200, 90));
    for (const cv::Mat* picture : std::initializer_list<const cv::Mat*>{&page, &grey, &view, &small}) {
        const std::vector<unsigned char> bytes = EncodeJpeg(*picture, 95);
        std::vector<unsigned char> ofBytes, ofPicture;
        ASSERT_TRUE(MakeExifThumbnailJpeg(bytes.data(), bytes.size(), ofBytes));
        ASSERT_TRUE(MakeExifThumbnailJpegOfPicture(*picture, ofPicture));
        const cv::Size size = JpegSize(ofPicture.data(), ofPicture.size());
        EXPECT_EQ(size, JpegSize(ofBytes.data(), ofBytes.size()));
        // Read unchanged, so a grey thumbnail stays at one channel and the channel count can be
        // compared with the picture's.
        const cv::Mat made = cv::imdecode(ofPicture, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(made.channels(), picture->channels());
        // Against the page shrunk by area: no further off than that shrink's own q80 encoding, plus
        // a level and a half.
        cv::Mat shrunk;
        cv::resize(*picture, shrunk, size, 0, 0, cv::INTER_AREA);
        const auto off = [&](const cv::Mat& thumbnail) {
            cv::Mat difference;
            cv::absdiff(thumbnail, shrunk, difference);
            // cv::mean leaves absent channels at 0, so summing three and dividing by the channel
            // count is right for grey and colour alike.
            const cv::Scalar means = cv::mean(difference);
            return (means[0] + means[1] + means[2]) / picture->channels();
        };
        const cv::Mat ideal = cv::imdecode(EncodeJpeg(shrunk, 80), cv::IMREAD_UNCHANGED);
        // The limit moves with what JPEG at quality 80 costs on this picture: if the ideal shrink
        // is off by 2.0 levels, the thumbnail must stay under 3.5.
        EXPECT_LT(off(made), off(ideal) + 1.5)
            << picture->cols << "x" << picture->rows << "x" << picture->channels();
    }
    std::vector<unsigned char> thumb{1, 2, 3};
    // Three refusals: 16-bit samples, four channels and an empty picture. The filled vector shows
    // that a refusal empties the output.
    EXPECT_FALSE(MakeExifThumbnailJpegOfPicture(cv::Mat(50, 50, CV_16UC3), thumb));
    EXPECT_TRUE(thumb.empty());
    EXPECT_FALSE(MakeExifThumbnailJpegOfPicture(cv::Mat(50, 50, CV_8UC4), thumb));
    EXPECT_FALSE(MakeExifThumbnailJpegOfPicture(cv::Mat(), thumb));
}

// Reads size and greyness from the header. The grey picture has 30 rows and 70 columns, so 70x30
// is expected and swapped sides would show. Four-component and truncated input must be refused.
TEST(ExifThumbnail, FrameInfoGivesSizeAndGreyAndLeavesFourComponentsOut) {
    const std::vector<unsigned char> colour = EncodeJpeg(Plain(64, 48, {10, 20, 30}), 90);
    const std::vector<unsigned char> grey = EncodeJpeg(cv::Mat(30, 70, CV_8UC1, cv::Scalar(80)), 90);
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        bool read;
        JpegFrameInfo info;
    } cases[] = {
        {"colour", colour, true, {64, 48, false}},
        {"grey", grey, true, {70, 30, true}},
        {"CMYK", CmykJpeg(40, 20), false, {}},
        {"cut in its header", {colour.begin(), colour.begin() + 40}, false, {}},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}, false, {}},
    };
    for (const auto& c : cases) {
        // Starts from values no JPEG can have, so a function that returned true without filling
        // the size would be caught.
        JpegFrameInfo info{-1, -1, false};
        EXPECT_EQ(ReadJpegFrameInfo(c.bytes.data(), c.bytes.size(), info), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(info.width, c.info.width) << c.what;
            EXPECT_EQ(info.height, c.info.height) << c.what;
            EXPECT_EQ(info.grey, c.info.grey) << c.what;
        }
    }
}

// Sizes are rounded up per side: 1001 * 2 / 8 = 250.25 gives 251, and 9 / 8 gives 2.
// CoveringJpegSize takes the smallest such scale whose two sides both reach the fitted size, or
// the whole picture when none does.
TEST(ExifThumbnail, ScaledSizesRoundUpAsTheDecoderDoes) {
    const struct {
        int w, h, eighths, ew, eh;
    } eighths[] = {
        {1001, 999, 1, 126, 125},  {1001, 999, 2, 251, 250}, {1001, 999, 4, 501, 500},
        {1001, 999, 8, 1001, 999}, {7, 9, 1, 1, 2},
    };
    for (const auto& c : eighths)
        EXPECT_EQ(JpegEighthsSize(c.w, c.h, c.eighths), cv::Size(c.ew, c.eh))
            << c.w << "x" << c.h << " /" << c.eighths;
    const struct {
        int w, h;
        cv::Size fitted, size;
    } covering[] = {
        {4000, 3000, {1000, 750}, {1000, 750}},  // a quarter covers it exactly
        {4000, 3000, {1001, 750}, {1500, 1125}}, // one pixel wider: three eighths
        {4000, 3000, {5000, 10}, {4000, 3000}},  // nothing under the whole picture covers it
        {801, 601, {100, 75}, {101, 76}},        // an eighth, rounded up
    };
    for (const auto& c : covering)
        EXPECT_EQ(CoveringJpegSize(c.w, c.h, c.fitted), c.size) << c.fitted;
    // The decoder itself agrees: the scaled picture of an odd-sized JPEG fills the size given, every row.
    const std::vector<unsigned char> odd = EncodeJpeg(Plain(1001, 999, {200, 100, 50}), 90);
    for (int n : {1, 2, 4, 8}) {
        const cv::Size size = JpegEighthsSize(1001, 999, n);
        // One row and one column larger than the scaled picture and black throughout, so a write
        // beyond the size leaves a visible mark.
        cv::Mat picture(size.height + 1, size.width + 1, CV_8UC3, cv::Scalar(0, 0, 0));
        // A view without its own pixels: the decoder has to use the step of the larger picture,
        // and its scale follows from this view's size.
        cv::Mat inside = picture(cv::Rect({0, 0}, size));
        ASSERT_EQ(DecodeJpegInto(odd.data(), odd.size(), inside, JpegColourOrder::Bgr, JpegDct::Fast),
                  JpegDecodeResult::Whole)
            << n;
        // The last pixel of the last row: had the decoder produced a row or column less, the black
        // background would still be here.
        EXPECT_NEAR(inside.at<cv::Vec3b>(size.height - 1, size.width - 1)[0], 200, 8) << n;
        // Nothing written past the size.
        EXPECT_EQ(picture.at<cv::Vec3b>(size.height, size.width), cv::Vec3b(0, 0, 0)) << n;
    }
}

// The output picture's type, size and step govern the decode, while the colour order is a separate
// argument. The source is blue 220, green 120, red 20, so the two orders differ clearly in the
// first and third channels.
TEST(ExifThumbnail, DecodesIntoThePicturesTypeInTheOrderAskedAndItsOwnStep) {
    const std::vector<unsigned char> colour = EncodeJpeg(Plain(48, 32, {220, 120, 20}), 95);
    const std::vector<unsigned char> grey = EncodeJpeg(cv::Mat(32, 48, CV_8UC1, cv::Scalar(140)), 95);
    // Rows padded as another library lays them out: the padding keeps its bytes.
    constexpr int kPitch = 48 * 3 + 7;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kPitch) * 32, 0x5A);
    // Wraps the buffer without owning it, at 151 bytes a row of which 144 are pixels. The
    // remaining 7 must still read 0x5A after the decode.
    cv::Mat rows(32, 48, CV_8UC3, buffer.data(), kPitch);
    ASSERT_EQ(DecodeJpegInto(colour.data(), colour.size(), rows, JpegColourOrder::Rgb, JpegDct::Accurate),
              JpegDecodeResult::Whole);
    // In RGB order the first channel is red, 20, and the third blue, 220; the BGR decode below
    // must give the reverse.
    EXPECT_NEAR(rows.at<cv::Vec3b>(16, 24)[0], 20, 4);
    EXPECT_NEAR(rows.at<cv::Vec3b>(16, 24)[2], 220, 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 48 * 3; x < kPitch; ++x)
            ASSERT_EQ(buffer[static_cast<std::size_t>(y) * kPitch + x], 0x5A) << y << "," << x;
    cv::Mat bgr(32, 48, CV_8UC3);
    ASSERT_EQ(DecodeJpegInto(colour.data(), colour.size(), bgr, JpegColourOrder::Bgr, JpegDct::Accurate),
              JpegDecodeResult::Whole);
    EXPECT_NEAR(bgr.at<cv::Vec3b>(16, 24)[0], 220, 4);
    EXPECT_NEAR(bgr.at<cv::Vec3b>(16, 24)[2], 20, 4);
    cv::Mat level(32, 48, CV_8UC1);
    ASSERT_EQ(DecodeJpegInto(grey.data(), grey.size(), level, JpegColourOrder::Bgr, JpegDct::Accurate),
              JpegDecodeResult::Whole);
    EXPECT_NEAR(level.at<unsigned char>(16, 24), 140, 3);

    // Pictures it does not fill, and bytes it does not take; a good decode after each still works.
    cv::Mat four(32, 48, CV_8UC4), deep(32, 48, CV_16UC3), none;
    const std::vector<unsigned char> cut(colour.begin(),
                                         colour.begin() + static_cast<long>(colour.size() / 2));
    // The same size as the target picture, so the colour model is the reason for the refusal and
    // not the dimensions.
    const std::vector<unsigned char> cmyk = CmykJpeg(48, 32);
    const struct {
        const char* what;
        const std::vector<unsigned char>* bytes;
        cv::Mat* picture;
        JpegDecodeResult result;
    } refused[] = {
        {"four channels", &colour, &four, JpegDecodeResult::Failed},
        {"16-bit", &colour, &deep, JpegDecodeResult::Failed},
        {"empty picture", &colour, &none, JpegDecodeResult::Failed},
        {"CMYK into BGR", &cmyk, &bgr, JpegDecodeResult::Failed},
        {"cut in its picture data", &cut, &bgr, JpegDecodeResult::Warning},
    };
    // Cut picture data counts as Warning and not Failed, so a caller can tell a damaged JPEG from
    // a request that can't be met.
    for (const auto& c : refused) {
        EXPECT_EQ(
            DecodeJpegInto(c.bytes->data(), c.bytes->size(), *c.picture, JpegColourOrder::Bgr, JpegDct::Fast),
            c.result)
            << c.what;
        cv::Mat again(32, 48, CV_8UC3);
        EXPECT_EQ(DecodeJpegInto(colour.data(), colour.size(), again, JpegColourOrder::Bgr, JpegDct::Fast),
                  JpegDecodeResult::Whole)
            << "after " << c.what;
    }
}
