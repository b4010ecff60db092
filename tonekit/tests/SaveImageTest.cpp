// SaveImg: its result codes, the formats it writes, the host's dialog, and that a failed save loses nothing.
#include "TestImages.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;
using tonekit_test::IplPtr;
using tonekit_test::sameMat;
using tonekit_test::toIpl;

namespace {

// Four rows by six columns, with blue rising by 40 a row (0 to 120) and green by 40 a column (0 to
// 200). Every pixel differs from the others, so a flipped, shifted or channel-swapped result
// cannot compare equal.
cv::Mat picture() {
    cv::Mat m(4, 6, CV_8UC3);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            m.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(40 * r), static_cast<uchar>(40 * c), 128);
    return m;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the host's dialog was asked and what it answers.
struct FakeDialog {
    int calls = 0;
    std::string filter;
    std::size_t capacity = 0;
    int answer = 1;
    std::string chosen;
    bool fillWholeBuffer = false;
    bool throwInstead = false;

    // Static so that its address can serve as the hook; the object arrives through the context
    // pointer and must outlive every call. The capacity has to be at least 1, because the code
    // below subtracts 1 from it.
    static int run(void* context, const char* filter, char* path, std::size_t capacity) {
        auto* self = static_cast<FakeDialog*>(context);
        // Counted before the throw, so a dialog that breaks still shows that it was asked once.
        ++self->calls;
        self->filter = filter;
        self->capacity = capacity;
        if (self->throwInstead)
            throw std::runtime_error("dialog broke");
        if (self->fillWholeBuffer) {
            // Leaves no terminator anywhere in the buffer and still answers 1, so the caller has
            // to notice the missing end by itself.
            std::fill_n(path, capacity, 'x');
            return 1;
        }
        // std::string::copy adds no terminator, hence the next line. An empty choice puts the
        // terminator at index 0, which is how a dialog confirmed without a path is played.
        self->chosen.copy(path, capacity - 1);
        path[std::min(self->chosen.size(), capacity - 1)] = '\0';
        return self->answer;
    }
};

class SaveImgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the string has to be writable and
        // holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "tonekit-save-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        SetSaveDialogHook(nullptr, nullptr);
    }
    void TearDown() override {
        // The hook outlives a test, but the FakeDialog it points to is a local of the test body.
        // Without this reset a later save could call into a dead object.
        SetSaveDialogHook(nullptr, nullptr);
        // With an error code remove_all does not throw for a file system error, so a failed
        // clean-up cannot fail the test.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    long save(IplImage* image, const fs::path& target) {
        std::string path = target.string();
        return SaveImg(image, 0, path.data());
    }
    // Hidden names are listed too, so a leftover temporary file shows up. Sorting is needed
    // because directory order is unspecified; capitals come before small letters, so PAGE.PNG
    // precedes page.bmp.
    [[nodiscard]] std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

} // namespace

// Reads each file back with OpenCV. PAGE.PNG and page.png are expected as two entries, so the
// temporary folder has to be on a case-sensitive file system.
TEST_F(SaveImgTest, WritesTheFormatTheExtensionNames) {
    struct Case {
        const char* name;
        bool lossless;
    };
    const std::vector<Case> cases = {
        {"page.png", true}, {"page.bmp", true}, {"page.tif", true}, {"page.jpg", false}, {"PAGE.PNG", true},
    };
    const cv::Mat pixels = picture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IplPtr image = toIpl(pixels);
        ASSERT_EQ(save(image.get(), m_dir / c.name), TONEKIT_SAVE_OK);
        const cv::Mat back = cv::imread((m_dir / c.name).string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(back.empty());
        // JPEG alters pixel values, so its largest difference in any channel may reach 40; the
        // other formats must match exactly.
        if (c.lossless)
            EXPECT_TRUE(sameMat(back, pixels));
        else
            EXPECT_LE(cv::norm(back, pixels, cv::NORM_INF), 40.0);
    }
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"PAGE.PNG", "page.bmp", "page.jpg", "page.png", "page.tif"}))
        << "no temporary file may stay behind";
}

TEST_F(SaveImgTest, WritesABottomUpPictureTheRightWayUp) {
    const cv::Mat pixels = picture();
    IplPtr image = toIpl(pixels);
    // The matrix is a view on the image's own pixels. Its size and type already fit, so flip
    // writes into the image and does not allocate a new buffer.
    cv::Mat stored = cv::cvarrToMat(image.get());
    cv::flip(pixels, stored, 0);
    image->origin = IPL_ORIGIN_BL;
    ASSERT_EQ(save(image.get(), m_dir / "page.png"), TONEKIT_SAVE_OK);
    EXPECT_TRUE(sameMat(cv::imread((m_dir / "page.png").string(), cv::IMREAD_UNCHANGED), pixels));
}

TEST_F(SaveImgTest, ReplacesAnExistingFileAndKeepsItsPermissions) {
    const fs::path target = m_dir / "page.png";
    std::ofstream(target) << "old";
    // 0640 differs both from the 0644 a new file gets below and from the 0600 usual for temporary
    // files, so neither can pass for kept permissions.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    IplPtr image = toIpl(picture());
    ASSERT_EQ(save(image.get(), target), TONEKIT_SAVE_OK);
    EXPECT_TRUE(sameMat(cv::imread(target.string(), cv::IMREAD_UNCHANGED), picture()));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // The umask decides a new file's mode, so it is pinned here: 0666 without 022 gives 0644,
    // whatever the tester's own setting.
    const mode_t old = ::umask(022);
    ASSERT_EQ(save(image.get(), m_dir / "new.png"), TONEKIT_SAVE_OK);
    ::umask(old);
    ASSERT_EQ(::stat((m_dir / "new.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "a new file gets the usual permissions, not a temporary file's";
}

// The folder itself stays writable, so renaming a new file over the old one would succeed despite
// mode 0444. The save has to respect the mode of the file, not just that of the folder.
TEST_F(SaveImgTest, LeavesAWriteProtectedFileAlone) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    const fs::path target = m_dir / "page.png";
    std::ofstream(target) << "protected";
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    IplPtr image = toIpl(picture());
    EXPECT_EQ(save(image.get(), target), TONEKIT_SAVE_FAILED);
    EXPECT_EQ(readAll(target), "protected");
    EXPECT_EQ(entries(), std::vector<std::string>{"page.png"});
}

TEST_F(SaveImgTest, ReportsAFailedSaveAndLosesNothing) {
    const fs::path existing = m_dir / "kept.png";
    // The unnamed stream closes at the end of the statement, so the text is on disk before any
    // save is tried.
    std::ofstream(existing) << "the user's file";
    fs::create_directory(m_dir / "folder.png");
    IplPtr image = toIpl(picture());
    // Two channels pass every check before the encoder and are refused by it.
    IplPtr twoChannels = toIpl(cv::Mat(3, 3, CV_8UC2, cv::Scalar(1, 2)));
    struct Case {
        const char* name;
        IplImage* image;
        fs::path target;
    };
    // The last case aims at the existing file with a valid extension, so the refusal comes late,
    // when a careless save could already have truncated it.
    const std::vector<Case> cases = {
        {"GIF, which no encoder writes", image.get(), m_dir / "page.gif"},
        {"no extension", image.get(), m_dir / "page"},
        {"unknown extension", image.get(), m_dir / "page.xyz"},
        {"missing folder", image.get(), m_dir / "missing" / "page.png"},
        {"target is a folder", image.get(), m_dir / "folder.png"},
        {"encoder refuses the picture", twoChannels.get(), existing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save(c.image, c.target), TONEKIT_SAVE_FAILED);
        // Checked after each case, so a stray temporary file or a newly made "missing" folder is
        // pinned to the case that left it.
        EXPECT_EQ(entries(), (std::vector<std::string>{"folder.png", "kept.png"}));
    }
    EXPECT_EQ(readAll(existing), "the user's file");
    EXPECT_TRUE(fs::is_directory(m_dir / "folder.png"));
}

TEST_F(SaveImgTest, TellsAMissingPictureAndAMissingTargetApart) {
    FakeDialog dialog;
    dialog.chosen = (m_dir / "chosen.png").string();
    SetSaveDialogHook(&FakeDialog::run, &dialog);
    IplPtr image = toIpl(picture());
    // A header has a size and depth but no pixel data, and counts as no picture just like a null
    // pointer.
    IplPtr header(cvCreateImageHeader(cvSize(6, 4), IPL_DEPTH_8U, 3));
    std::string path = (m_dir / "page.png").string();
    std::string empty;

    EXPECT_EQ(SaveImg(nullptr, 0, path.data()), TONEKIT_SAVE_NO_PICTURE);
    EXPECT_EQ(SaveImg(header.get(), 0, path.data()), TONEKIT_SAVE_NO_PICTURE);
    // The hook is installed and would answer with a usable path, so the zero calls below prove
    // that the picture is checked before the dialog is shown.
    EXPECT_EQ(SaveImg(header.get(), 1, path.data()), TONEKIT_SAVE_NO_PICTURE);
    EXPECT_EQ(dialog.calls, 0) << "nothing to save, so nothing to ask";
    EXPECT_EQ(SaveImg(image.get(), 0, empty.data()), TONEKIT_SAVE_CANCELLED);
    EXPECT_EQ(SaveImg(image.get(), 0, nullptr), TONEKIT_SAVE_CANCELLED);
    EXPECT_EQ(dialog.calls, 0) << "without show-dialog the path argument is the target";
    EXPECT_TRUE(entries().empty());
}

// The path argument is valid in both calls, yet it must not serve as a fallback. The second half
// shows that a null hook undoes an earlier one.
TEST_F(SaveImgTest, WithoutADialogHookADialogSaveIsCancelled) {
    IplPtr image = toIpl(picture());
    std::string path = (m_dir / "page.png").string();
    EXPECT_EQ(SaveImg(image.get(), 1, path.data()), TONEKIT_SAVE_CANCELLED);

    FakeDialog dialog;
    SetSaveDialogHook(&FakeDialog::run, &dialog);
    SetSaveDialogHook(nullptr, nullptr);
    EXPECT_EQ(SaveImg(image.get(), 1, path.data()), TONEKIT_SAVE_CANCELLED);
    EXPECT_EQ(dialog.calls, 0);
    EXPECT_TRUE(entries().empty());
}

TEST_F(SaveImgTest, SavesWhereTheDialogSays) {
    FakeDialog dialog;
    dialog.chosen = (m_dir / "chosen.bmp").string();
    SetSaveDialogHook(&FakeDialog::run, &dialog);
    IplPtr image = toIpl(picture());
    std::string ignored = (m_dir / "argument.png").string();

    ASSERT_EQ(SaveImg(image.get(), 1, ignored.data()), TONEKIT_SAVE_OK);
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_EQ(dialog.filter, "BMP(*.bmp);;JPEG(*.jpg);;PNG(*.png);;GIF(*.gif);;(*.tif);;(*.*)");
    // The capacity counts the terminator as well, as FakeDialog copies at most capacity - 1
    // characters.
    EXPECT_EQ(dialog.capacity, 65535u);
    EXPECT_EQ(entries(), std::vector<std::string>{"chosen.bmp"});
    EXPECT_TRUE(sameMat(cv::imread(dialog.chosen, cv::IMREAD_UNCHANGED), picture()));

    // A null path argument is fine when the dialog picks the target.
    dialog.chosen = (m_dir / "second.png").string();
    EXPECT_EQ(SaveImg(image.get(), 1, nullptr), TONEKIT_SAVE_OK);
    EXPECT_TRUE(fs::exists(dialog.chosen));
}

TEST_F(SaveImgTest, DialogAnswersThatSaveNothing) {
    IplPtr image = toIpl(picture());
    std::string path = (m_dir / "argument.png").string();
    struct Case {
        const char* name;
        FakeDialog dialog;
        long expected;
    };
    std::vector<Case> cases(5);
    // The empty braces take FakeDialog's defaults: answer 1 and no chosen path. The second case is
    // exactly those defaults; the others change what they need.
    cases[0] = {"cancelled", {}, TONEKIT_SAVE_CANCELLED};
    cases[0].dialog.answer = 0;
    // A usable path comes with the answer 0, so only the answer can be what cancels the save.
    cases[0].dialog.chosen = (m_dir / "chosen.png").string();
    cases[1] = {"confirmed without a path", {}, TONEKIT_SAVE_CANCELLED};
    cases[2] = {"path without its end", {}, TONEKIT_SAVE_FAILED};
    cases[2].dialog.fillWholeBuffer = true;
    cases[3] = {"the dialog throws", {}, TONEKIT_SAVE_FAILED};
    cases[3].dialog.throwInstead = true;
    cases[4] = {"GIF chosen from the list", {}, TONEKIT_SAVE_FAILED};
    cases[4].dialog.chosen = (m_dir / "chosen.gif").string();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference matters: the hook keeps the address of the dialog inside the vector, the
        // same object whose call count is checked below.
        SetSaveDialogHook(&FakeDialog::run, &c.dialog);
        EXPECT_EQ(SaveImg(image.get(), 1, path.data()), c.expected);
        EXPECT_EQ(c.dialog.calls, 1);
        EXPECT_TRUE(entries().empty());
    }
}
