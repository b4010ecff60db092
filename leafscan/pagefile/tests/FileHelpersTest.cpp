// File and folder helpers: JPEG tests and listings, names, deletion and write tests.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include <jpeglib.h>

#include "LogCapture.h"
#include "pagefile/FileHelpers.h"
#include "platform/sys/ScopedTestHome.h"

namespace fs = std::filesystem;

namespace {

// A real 8 x 8 grey JPEG, made by the encoder.
std::vector<unsigned char> tinyJpeg() {
    // The input fields have to be filled in before jpeg_set_defaults, which picks the file's
    // colour space from in_color_space; grey input gives a file with one component.
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    // Given a null pointer and a zero size, jpeg_mem_dest allocates the output with malloc and
    // stores its address and length through these two variables. Both are final only after
    // jpeg_finish_compress.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    unsigned char row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
    // jpeg_write_scanlines advances next_scanline, which ends the loop. The same row goes in eight
    // times, so the picture is a ramp from left to right.
    while (info.next_scanline < 8) {
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before the buffer goes. jpeg_destroy_compress does not release a
    // buffer made by jpeg_mem_dest, hence the separate free.
    std::vector<unsigned char> bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read at once. An empty vector still creates the file, with length zero.
void writeBytes(const fs::path& p, const std::vector<unsigned char>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Takes the list by value and leaves the caller's paths alone. Sorting makes the comparison
// independent of directory order; it goes by byte value, so "IMAGE00002.JPG" comes before
// "image00001.jpg".
std::vector<std::string> names(std::vector<std::string> paths) {
    for (auto& p : paths)
        p = fs::path(p).filename().string();
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so tests compare
// with text that is not empty.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// GoogleTest builds a new fixture for each test, so folders and log entries do not carry over. The
// capture is a member and is in place before SetUp runs. Its text grows through the whole test: a
// search in log() shows that an entry was written at some point, not by which call.
struct FileHelpersFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    fs::path folder;
    PageFileLogCapture entries;
    void SetUp() override {
        folder = env.root() / "pages";
        fs::create_directories(folder);
    }
    std::string log() const { return entries.Text(); }
};

} // namespace

TEST_F(FileHelpersFixture, JpegContentTests) {
    auto jpeg = tinyJpeg();
    EXPECT_TRUE(is_jpeg(jpeg.data(), jpeg.size()));
    EXPECT_FALSE(is_jpeg(jpeg.data(), 2)) << "a truncated header";
    EXPECT_FALSE(is_jpeg(nullptr, 0));
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
    EXPECT_FALSE(is_jpeg(png.data(), png.size()));
    // The entry is matched in two pieces, which leaves the text between "--" and "]" open.
    EXPECT_NE(log().find("error: [is_jpeg--"), std::string::npos);
    EXPECT_NE(log().find("]jpeg_decompress!------ErrMsg = "), std::string::npos);

    writeBytes(folder / "page.jpg", jpeg);
    writeBytes(folder / "empty.jpg", {});
    writeBytes(folder / "fake.jpg", png);
    EXPECT_TRUE(IsJPGFile((folder / "page.jpg").string()));
    EXPECT_FALSE(IsJPGFile((folder / "empty.jpg").string())) << "an empty file is no JPEG file";
    EXPECT_FALSE(IsJPGFile((folder / "fake.jpg").string()));
    EXPECT_FALSE(IsJPGFile((folder / "missing.jpg").string()));
    EXPECT_FALSE(IsJPGFile(folder.string())) << "a folder";

    // The result is 0 for a file that can be inspected and the system's error number otherwise; 2
    // is ENOENT, which has a log message of its own.
    EXPECT_EQ(CheckFileValidity((folder / "page.jpg").string()), 0);
    EXPECT_EQ(CheckFileValidity((folder / "missing.jpg").string()), 2);
    EXPECT_NE(log().find("]File does not exist: " + (folder / "missing.jpg").string() + ", Error: 2"),
              std::string::npos);
    // Any other failure of the inspection gives its own code and entry.
    fs::create_symlink(folder / "loop", folder / "loop");
    // The link points to itself, so resolving it gives ELOOP instead of ENOENT and takes the
    // general message.
    EXPECT_EQ(CheckFileValidity((folder / "loop").string()), ELOOP);
    EXPECT_NE(log().find("]GetFileAttributes failed: " + (folder / "loop").string() +
                         ", Error: " + std::to_string(ELOOP)),
              std::string::npos);
}

// One folder goes through several listings that disagree on purpose. For "scan.v2.jpeg" the last
// dot gives ".jpeg", but the first gives ".v2.jpeg", which is no JPEG extension. Changing one
// function's rule to match another's breaks the expected lists here.
TEST_F(FileHelpersFixture, ListingsByLastAndFirstDot) {
    auto jpeg = tinyJpeg();
    writeBytes(folder / "image00001.jpg", jpeg);
    writeBytes(folder / "IMAGE00002.JPG", jpeg);            // capitals: found case-insensitively only
    writeBytes(folder / "scan.v2.jpeg", jpeg);              // second dot: found by the last dot only
    writeBytes(folder / "notes.jpg", {'t', 'x', 't', '!'}); // a JPEG name without JPEG content
    writeBytes(folder / "photo.png", jpeg);
    writeBytes(folder / ".image00003.Ab12Cd.jpg", jpeg); // a staged write in progress: never a page
    fs::create_directory(folder / "sub.jpg");
    // A real JPEG one level down, inside a folder with a JPEG name: it shows that the listings
    // neither descend nor count the folder itself.
    writeBytes(folder / "sub.jpg" / "image00009.jpg", jpeg);

    std::vector<std::string> found = {"kept"};
    EXPECT_TRUE(FindMyDataFromDirectory(folder.string(), found, false));
    EXPECT_EQ(found.front(), "kept") << "the list is appended to";
    found.erase(found.begin());
    EXPECT_EQ(names(found), (std::vector<std::string>{"IMAGE00002.JPG", "image00001.jpg", "scan.v2.jpeg"}));
    EXPECT_NE(log().find("error: [FindMyDataFromDirectory--"), std::string::npos);
    EXPECT_NE(log().find("]:File \"" + (folder / "notes.jpg").string() + "\" is not a JPG file"),
              std::string::npos);

    std::vector<std::string> named;
    // With true the name has to fit as well: IMAGE00002.JPG and scan.v2.jpeg, both found above by
    // content, drop out.
    EXPECT_TRUE(FindMyDataFromDirectory(folder.string(), named, true));
    EXPECT_EQ(names(named), (std::vector<std::string>{"image00001.jpg"}));

    std::vector<std::string> byFirstDot;
    EXPECT_TRUE(FindJpgFilesInFolder(folder.string(), byFirstDot));
    EXPECT_EQ(names(byFirstDot), (std::vector<std::string>{"image00001.jpg", "notes.jpg"}))
        << "case-sensitive, first dot, content not tested";

    EXPECT_TRUE(IsHaveJPGFileDir(folder.string()));
    EXPECT_TRUE(FolderHasJpgFiles(folder.string()));

    fs::path other = env.root() / "other";
    fs::create_directory(other);
    writeBytes(other / "LOUD.JPG", jpeg);
    // By the first dot this extension is ".txt.jpg", and LOUD.JPG fails on its capitals, so the
    // first-dot functions find nothing here. IsHaveJPGFileDir accepts LOUD.JPG; once that is
    // removed, the remaining file has a fitting name but one byte of content, and the answer turns
    // to false.
    writeBytes(other / "fake.txt.jpg", {'x'});
    EXPECT_FALSE(FolderHasJpgFiles(other.string()));
    std::vector<std::string> none;
    EXPECT_FALSE(FindJpgFilesInFolder(other.string(), none));
    EXPECT_TRUE(IsHaveJPGFileDir(other.string()));
    fs::remove(other / "LOUD.JPG");
    EXPECT_FALSE(IsHaveJPGFileDir(other.string()));
    EXPECT_NE(log().find("error: [IsHaveJPGFileDir--"), std::string::npos);
    EXPECT_FALSE(IsHaveJPGFileDir((env.root() / "missing").string()));
}

TEST(FileHelpers, NamesAndNumbers) {
    // The number is the run of digits after a lower-case "image", so "image00012.jpg" gives 12.
    // Zero stands for no usable number: no digits, another prefix, capitals, text after the
    // digits, or a value too large for long long, as in the 23-digit case.
    struct NumberCase {
        const char* path;
        long long number;
    } numbers[] = {
        {"/w/image00012.jpg", 12},
        {"image00012.jpeg", 0} /* only ".jpg" letters are trimmed */,
        {"/w/image.jpg", 0},
        {"/w/page00012.jpg", 0},
        {"/w/image7", 7},
        {"/w/IMAGE00012.JPG", 0},
        {"/w/image00012_a.jpg", 0},
        {"", 0},
        {"/w/image99999999999999999999999.jpg", 0},
    };
    for (const NumberCase& c : numbers)
        EXPECT_EQ(GetDefaultNameNumber(c.path), c.number) << c.path;

    // The title loses only what follows the last dot, so "a.b.jpg" gives "a.b". A file directly
    // under the root keeps "/" as its folder. A trailing slash gives an empty name, and the folder
    // of "/a/b/" is "/a", not "/a/b".
    struct PathCase {
        const char* path;
        const char* name;
        const char* title;
        const char* folder;
    } paths[] = {
        {"/a/b/page.jpg", "page.jpg", "page", "/a/b"}, {"/a/b/a.b.jpg", "a.b.jpg", "a.b", "/a/b"},
        {"/a/noext", "noext", "noext", "/a"},          {"page.jpg", "page.jpg", "page", ""},
        {"/page.jpg", "page.jpg", "page", "/"},        {"/a/b/", "", "", "/a"},
    };
    for (const PathCase& c : paths) {
        EXPECT_EQ(GetPathFileName(c.path), c.name) << c.path;
        EXPECT_EQ(GetFileTitleFromPath(c.path), c.title) << c.path;
        EXPECT_EQ(GetFolderFromPath(c.path), c.folder) << c.path;
    }
}

TEST_F(FileHelpersFixture, MoveReportsTheRealOutcome) {
    std::ofstream(folder / "a.jpg") << "A";
    // This test does not create the target folder, so the move has to. The result is the file's
    // new full path; an empty string means that nothing was moved.
    std::string moved = MoveFileToFolder((folder / "a.jpg").string(), (env.root() / "target").string());
    EXPECT_EQ(moved, (env.root() / "target/a.jpg").string());
    EXPECT_EQ(slurp(moved), "A");
    EXPECT_FALSE(fs::exists(folder / "a.jpg"));
    EXPECT_EQ(MoveFileToFolder("", (env.root() / "target").string()), "");
    EXPECT_EQ(MoveFileToFolder((folder / "missing.jpg").string(), (env.root() / "target").string()), "")
        << "a failed move is not reported as a new path";
    EXPECT_NE(log().find("error: [MoveFileToFolder--"), std::string::npos);
}

TEST_F(FileHelpersFixture, FolderDeletionIsSafe) {
    fs::create_directories(folder / "deep/er");
    std::ofstream(folder / "deep/er/x") << "x";
    // A link inside the tree is removed, never followed.
    fs::path outside = env.root() / "outside";
    fs::create_directory(outside);
    std::ofstream(outside / "keep") << "keep";
    fs::create_directory_symlink(outside, folder / "deep/link");
    EXPECT_TRUE(DeleteFolderByCmd((folder / "deep").string()));
    EXPECT_FALSE(fs::exists(folder / "deep"));
    EXPECT_TRUE(fs::exists(outside / "keep"));
    // A folder that does not exist counts as deleted here, while DeleteDirectoryTree below returns
    // false for a tree that is already gone.
    EXPECT_TRUE(DeleteFolderByCmd((folder / "never-was").string()));

    // Paths with shell characters are only paths.
    fs::path odd = folder / "a\" & rm -rf $HOME; \"";
    fs::create_directory(odd);
    EXPECT_TRUE(DeleteFolderByCmd(odd.string()));
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_TRUE(fs::exists(env.home()));

    // "//" names the root and the forms ending in "/" and "/." name the home folder, so comparing
    // the plain text would not be enough to refuse them. Empty and relative paths are refused too.
    for (std::string refused :
         {std::string(), std::string("/"), std::string("//"), env.home().string(), env.home().string() + "/",
          env.home().string() + "/.", std::string("relative/dir")})
        EXPECT_FALSE(DeleteFolderByCmd(refused)) << refused;
    EXPECT_TRUE(fs::exists(env.home()));

    fs::create_directories(folder / "tree/a/b");
    std::ofstream(folder / "tree/a/b/f") << "f";
    EXPECT_TRUE(DeleteDirectoryTree((folder / "tree").string()));
    EXPECT_FALSE(fs::exists(folder / "tree"));
    EXPECT_FALSE(DeleteDirectoryTree((folder / "tree").string()));
    EXPECT_FALSE(DeleteDirectoryTree(env.home().string()));

    EXPECT_TRUE(__mkdir((folder / "made").string()));
    // A folder that already exists is a success. Just one level is made: "no" is missing, so
    // "no/parent" fails with 2, which is ENOENT.
    EXPECT_TRUE(__mkdir((folder / "made").string()));
    EXPECT_FALSE(__mkdir((folder / "no/parent").string()));
    EXPECT_NE(log().find("]_mkdir For " + (folder / "no/parent").string() + " Failed---GLE = 2"),
              std::string::npos);
}

TEST_F(FileHelpersFixture, WriteTestLeavesNothingAndKeepsUserFiles) {
    std::string test = (folder / "tempFileforTest.tmp").string();
    EXPECT_TRUE(IsPathWritable(test));
    EXPECT_TRUE(fs::is_empty(folder)) << "no folder or file is left behind";

    // A file of the test name is the user's: it is neither emptied nor deleted.
    std::ofstream(test) << "user data";
    EXPECT_TRUE(IsPathWritable(test));
    EXPECT_EQ(slurp(test), "user data");
    fs::remove(test);

    // Folders can be made but the test file cannot be created: false, and no folder behind.
    fs::create_directory(test);
    // A folder now holds the test file's name, so the file cannot be opened for writing. The count
    // of 1 below is that folder alone, which shows that the attempt left nothing beside it.
    EXPECT_FALSE(IsPathWritable(test));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove(test);
    EXPECT_FALSE(IsPathWritable((folder / "no-such-folder/tempFileforTest.tmp").string()));
    EXPECT_FALSE(fs::exists(folder / "no-such-folder"));
}
