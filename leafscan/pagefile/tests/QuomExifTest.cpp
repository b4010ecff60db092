/*
 * Drives QuomExif over a real JPEG on disk and checks the outcome twice: through QuomExif itself
 * and through the exiv2 command-line tool, which shares no code with the fixture. Each test gets a
 * private folder holding one freshly encoded page without EXIF data, so no test depends on
 * another. The usual path is Open, then AddTag or RemoveTag, then WriteTag, and only then a look
 * into the file. Failures are covered too: refused tags, files that are no picture, and a write
 * that the system stops halfway.
 */
#include "pagefile/QuomExif.h"

#include "TestFiles.h"

#include <csignal>
#include <sys/resource.h>

namespace {

// Any nonzero result of GetTag becomes the same marker, so an absent tag and a refused tag number
// look alike to the caller.
std::string TagText(const QuomExif& exif, int tag, std::size_t capacity = 256) {
    // Filled with x and not with zeros, so a value that came back without its terminator would not
    // look properly ended by chance.
    std::vector<char> buffer(capacity, 'x');
    if (exif.GetTag(tag, buffer.data(), buffer.size()) != 0) {
        return "<none>";
    }
    return buffer.data();
}

class QuomExifTest : public ::testing::Test {
protected:
    void SetUp() override { WriteBytes(page_, EncodeJpeg(TestPicture(), 90)); }
    // What a reader nobody here wrote sees in the file.
    std::string ExivValue(const std::string& key) const {
        // Error output is dropped, so an absent tag and an exiv2 run that failed both give an
        // empty string. A test that expects an empty value therefore needs another key that must
        // be found.
        std::string value = RunCommand("exiv2 -q -Pv -K " + key + " " + page_.string() + " 2>/dev/null");
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
            value.pop_back();
        }
        return value;
    }
    std::string ExivType(const std::string& key) const {
        const std::string line =
            RunCommand("exiv2 -q -Pky -K " + key + " " + page_.string() + " 2>/dev/null");
        // The line holds the key, a run of blanks and the type name. For "Exif.Photo.LensMake
        // Ascii" the search from the first blank lands on the A, and the cut ends at the next
        // blank or line end.
        const auto at = line.find_first_of(' ');
        if (at == std::string::npos) {
            return {};
        }
        const auto start = line.find_first_not_of(' ', at);
        return line.substr(start, line.find_first_of(" \n", start) - start);
    }

    // Must stay declared before page_, whose initializer uses it: members are initialized in
    // declaration order.
    TempFolder folder_;
    std::filesystem::path page_ = folder_ / "page.jpg";
};

TEST_F(QuomExifTest, TextTagsRoundTripThroughTheFile) {
    const std::vector<std::pair<int, std::string>> tags = {
        {kTagDocumentName, "Laser"},
        {kTagImageDescription, "284"},
        {kTagMake, "4000000000"},
        {kTagModel, "1"},
        {kTagImageID, "/home/u/cap 1.jpg"},
        {kTagCopyright, "HL"},
        {kTagLensMake, "2"},
        {kTagLensModel, "7"},
    };
    {
        // The writing object is gone before the file is opened again, so the values compared below
        // can only come from the file.
        QuomExif exif;
        ASSERT_EQ(exif.Open(page_.string()), 0);
        for (const auto& [tag, text] : tags) {
            EXPECT_EQ(exif.AddTag(tag, text), 0) << tag;
        }
        ASSERT_EQ(exif.WriteTag(), 0) << exif.GetErrorMsg();
    }
    QuomExif reread;
    ASSERT_EQ(reread.Open(page_.string()), 0);
    for (const auto& [tag, text] : tags) {
        EXPECT_EQ(TagText(reread, tag), text) << tag;
    }
    // Reading only the header finds the same tags, and never writes the shortened copy back.
    const auto before = std::filesystem::file_size(page_);
    QuomExif header;
    ASSERT_EQ(header.OpenForReading(page_.string()), 0);
    for (const auto& [tag, text] : tags) {
        EXPECT_EQ(TagText(header, tag), text) << tag;
    }
    // Adding to a header-only object is accepted; the refusal comes at WriteTag, and the Model
    // value seen by exiv2 is still the first one.
    EXPECT_EQ(header.AddTag(kTagModel, "2"), 0);
    EXPECT_EQ(header.WriteTag(), QuomExif::kWriteFailed);
    EXPECT_EQ(std::filesystem::file_size(page_), before);
    EXPECT_EQ(ExivValue("Exif.Image.Model"), "1");
    EXPECT_EQ(ExivValue("Exif.Photo.LensModel"), "7");
    EXPECT_EQ(ExivValue("Exif.Image.ImageID"), "/home/u/cap 1.jpg");
    EXPECT_EQ(ExivType("Exif.Photo.LensMake"), "Ascii");
    EXPECT_FALSE(cv::imread(page_.string()).empty()) << "the picture must still decode";
}

TEST_F(QuomExifTest, ResolutionTagsHaveTheStandardTypes) {
    QuomExif exif;
    ASSERT_EQ(exif.Open(page_.string()), 0);
    EXPECT_EQ(exif.AddResolutionTag(kTagResolutionUnit, 2), 0);
    EXPECT_EQ(exif.AddResolutionTag(kTagXResolution, 300), 0);
    EXPECT_EQ(exif.AddResolutionTag(kTagYResolution, 300), 0);
    // Model is a known tag but a text one, so the resolution call refuses it just like an unknown
    // number.
    EXPECT_EQ(exif.AddResolutionTag(kTagModel, 1), QuomExif::kUnknownTag);
    ASSERT_EQ(exif.WriteTag(), 0);
    EXPECT_EQ(ExivType("Exif.Image.ResolutionUnit"), "Short");
    EXPECT_EQ(ExivValue("Exif.Image.ResolutionUnit"), "2");
    EXPECT_EQ(ExivType("Exif.Image.XResolution"), "Rational");
    EXPECT_EQ(ExivValue("Exif.Image.XResolution"), "300/1");
    EXPECT_EQ(ExivValue("Exif.Image.YResolution"), "300/1");
}

TEST_F(QuomExifTest, UnknownTagsAndMissingDataAreRefused) {
    QuomExif notOpen;
    EXPECT_EQ(notOpen.WriteTag(), QuomExif::kNoExifData);
    EXPECT_EQ(notOpen.AddTag(kTagModel, "1"), QuomExif::kNotOpen);

    QuomExif exif;
    ASSERT_EQ(exif.Open(page_.string()), 0);
    EXPECT_EQ(exif.AddTag(305, "Software"), QuomExif::kUnknownTag);
    EXPECT_EQ(TagText(exif, 305), "<none>");
    EXPECT_EQ(exif.WriteTag(), QuomExif::kNoExifData) << "a file without EXIF and nothing added";
    EXPECT_EQ(TagText(exif, kTagModel), "<none>");
}

TEST_F(QuomExifTest, RemovesTags) {
    QuomExif exif;
    ASSERT_EQ(exif.Open(page_.string()), 0);
    ASSERT_EQ(exif.AddTag(kTagMake, "12"), 0);
    ASSERT_EQ(exif.AddTag(kTagModel, "1"), 0);
    EXPECT_EQ(exif.RemoveTag(kTagMake), 0);
    EXPECT_EQ(exif.RemoveTag(kTagLensMake), 0) << "removing an absent tag is no error";
    EXPECT_EQ(exif.RemoveTag(305), QuomExif::kUnknownTag);
    ASSERT_EQ(exif.WriteTag(), 0);
    EXPECT_EQ(ExivValue("Exif.Image.Make"), "");
    EXPECT_EQ(ExivValue("Exif.Image.Model"), "1");
}

TEST_F(QuomExifTest, LongValuesAreCutToTheBuffer) {
    QuomExif exif;
    ASSERT_EQ(exif.Open(page_.string()), 0);
    ASSERT_EQ(exif.AddTag(kTagImageID, std::string(300, 'a')), 0);
    // One byte of the capacity goes to the terminator: 32 bytes hold 31 characters, 128 hold 127.
    EXPECT_EQ(TagText(exif, kTagImageID, 32), std::string(31, 'a'));
    EXPECT_EQ(TagText(exif, kTagImageID, 128), std::string(127, 'a'));
}

TEST_F(QuomExifTest, OtherTagsOfTheFileSurviveARewrite) {
    // Set before Open, so the tag is part of what QuomExif loads and has to carry through its
    // rewrite.
    ASSERT_EQ(std::system(("exiv2 -q -M'set Exif.Image.Artist Somebody' " + page_.string()).c_str()), 0);
    QuomExif exif;
    ASSERT_EQ(exif.Open(page_.string()), 0);
    ASSERT_EQ(exif.AddTag(kTagModel, "2"), 0);
    ASSERT_EQ(exif.WriteTag(), 0);
    EXPECT_EQ(ExivValue("Exif.Image.Artist"), "Somebody");
    EXPECT_EQ(ExivValue("Exif.Image.Model"), "2");
    EXPECT_EQ(EntriesIn(folder_.Path()), 1u) << "no temporary file left behind";
}

TEST_F(QuomExifTest, FilesThatAreNotPicturesDoNotOpen) {
    const auto text = folder_ / "notes.jpg";
    // The name ends in .jpg, so only the content can make Open fail.
    WriteBytes(text, {'h', 'e', 'l', 'l', 'o'});
    QuomExif exif;
    EXPECT_NE(exif.Open(text.string()), 0);
    EXPECT_NE(std::string(exif.GetErrorMsg()), "");
    EXPECT_NE(exif.Open((folder_ / "missing.jpg").string()), 0);
    EXPECT_EQ(exif.WriteTag(), QuomExif::kNoExifData);
}

TEST_F(QuomExifTest, AFailedWriteLeavesTheFileAsItWas) {
    const auto before = ReadBytes(page_);
    QuomExif exif;
    ASSERT_EQ(exif.Open(page_.string()), 0);
    ASSERT_EQ(exif.AddTag(kTagModel, "1"), 0);
    // A file-size limit makes the write of the new file fail, for root as for anybody.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write call fail with an
    // error that WriteTag can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Only the soft limit is lowered; with the hard limit unchanged, the saved value can be set
    // again without privileges.
    tiny.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The result is kept and checked only after limit and handler are back, since a failing check
    // would otherwise return or write its own output under the 64-byte limit.
    const int result = exif.WriteTag();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(result, QuomExif::kWriteFailed);
    EXPECT_EQ(ReadBytes(page_), before);
    EXPECT_EQ(EntriesIn(folder_.Path()), 1u) << "the unfinished temporary file is removed";
}

} // namespace
