// Start, release and log of the library, its exported names, and the buffer release.
#include "ExportFixture.h"

#include <dlfcn.h>

#include <cmath>

#include <gtest/gtest.h>

using namespace pagecraft::test;

namespace {

// Finds the library through the address of one of its own functions: dladdr names the file that
// holds KP_AppInitialize, and that file is then opened by name. dladdr returns 0 on failure, and
// either failure ends in null. The caller owes one dlclose for a handle that is not null.
void* LibraryHandle() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KP_AppInitialize), &info) == 0 || !info.dli_fname)
        return nullptr;
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the names are
    // looked up in the copy the tests are linked to and no second one is loaded.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

} // namespace

TEST(PagecraftLibrary, ExportsTheInterfaceAndNothingOfItsInsides) {
    void* lib = LibraryHandle();
    ASSERT_NE(lib, nullptr);
    // dlsym compares plain strings. The KP_ names are found only while they keep C linkage, and
    // the last five are C++ names in their mangled form, which changes with the namespace, class
    // or parameter types.
    const char* exported[] = {
        "KP_AppInitialize", "KP_AppRelease", "KP_ReleaseOutPutBuffer", "KP_DetectSinglePage",
        "KP_DetectSinglePageFromData", "KP_DetectMultiPage", "KP_DetectMultiPageFromData",
        "KP_DetectMiddleLine", "KP_PageTurningDetect_Init", "KP_PageTurningDetect_Update",
        "KP_PageTurningDetectFromData_Init", "KP_PageTurningDetectFromData_Update",
        "KP_GetSinglePageSegPoint", "KP_CutSinglePageWithOpt", "KP_CutSinglePageWithBase",
        "KP_CutImageByRect", "KP_CutImageByRect_W", "KP_CutSinglePageByPoints", "KP_CutSinglePageByPoints_W",
        "KP_RotatePageByTextOrientation", "KP_RotatePageFromData", "KP_Page_Straighten",
        "KP_Page_Straighten_Mat", "KP_ColorConvertByType", "KP_ColorConvert", "KP_ColorConvertFromData",
        "KP_Hole_Fill", "KP_Handwritten_Erase", "KP_Hole_Fill_Mat", "KP_Handwritten_Erase_Mat",
        "KP_JpegExifOrientation", "KP_Remove_Pen", "KP_Remove_Pen_Mat", "KP_DetectBlankPage",
        "KP_DetectBlankPageFromData", "KP_QR_Recognition", "KP_QR_Recognition_Mat",
        // the vision library's exception: copy constructor, copy assignment, virtual table
        "_ZN4mocv14MOCV_ExceptionC1ERKS0_", "_ZN4mocv14MOCV_ExceptionaSERKS0_", "_ZTVN4mocv14MOCV_ExceptionE",
        // and of its extraction record
        "_ZN4mocv25DewarpInfoExtractParamsCVC1ERKS0_", "_ZN4mocv25DewarpInfoExtractParamsCVaSERKS0_"};
    for (const char* name : exported)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // These are mangled too, so they have to follow a change of name or signature: an outdated
    // string is also not found, and the check would then pass without testing anything.
    const char* hidden[] = {"_ZN9pagecraft5g_LogEv", "_ZN4mocv12release_mocvEv",
                            "_ZN9pagecraft18ColorConvertByTypeERKN2cv3MatERS1_RK16KpProcessOptions"};
    for (const char* name : hidden)
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    // Gives back the one reference LibraryHandle took. The library stays loaded because the test
    // program itself is linked to it.
    dlclose(lib);
}

class PagecraftLibraryLog : public ExportTest {};

TEST_F(PagecraftLibraryLog, StartWritesTheInitializeLineFirstAndReleaseTheLast) {
    const auto lines = LogLines();
    // The fixture has already started the library, and that start is the only thing logged so far.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("-INFO:[KP_AppInitialize--"), std::string::npos) << lines[0];
    EXPECT_NE(
        lines[0].find("]Pagecraft Initialize --LogPath:" + LogFolder() + ", ModelPath:" + dir.file("models")),
        std::string::npos)
        << lines[0];
    ASSERT_EQ(KP_AppRelease(), 0);
    EXPECT_NE(LogLines().back().find("]Pagecraft Release"), std::string::npos);
    // Between release and the next start failures are dropped without error.
    EXPECT_EQ(KP_ColorConvertByType(dir.file("missing.jpg").c_str(), dir.file("out.jpg").c_str(), nullptr),
              KP_ERR_BAD_ARGUMENT);
    // At least the initialize and release lines are in the file by now. A start that truncated it
    // would leave 1 line instead of adding one.
    const size_t afterRelease = LogLines().size();
    ASSERT_EQ(KP_AppInitialize(LogFolder().c_str(), "m"), 0);
    EXPECT_EQ(LogLines().size(), afterRelease + 1) << "a second start appends to the same file";
}

TEST_F(PagecraftLibraryLog, EveryFailureIsOneErrorLineWithTheExportsName) {
    KpProcessOptions options = KpDefaultProcessOptions();
    // With valid options the call gets past the argument check and fails on the missing file.
    EXPECT_EQ(KP_ColorConvertByType(dir.file("missing.jpg").c_str(), dir.file("out.jpg").c_str(), &options),
              KP_ERR_READ_FAILED);
    const auto errors = LogLines("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("[KP_ColorConvertByType--"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("missing.jpg"), std::string::npos) << errors[0];
}

// Uses plain TEST because it makes its own start with a folder that cannot be created. The code 1
// reports the missing log only: rotation and release still return 0 afterwards.
TEST(PagecraftLibraryStart, UncreatableLogFolderGivesOneAndTheLibraryStillWorks) {
    TempDir dir;
    EXPECT_EQ(KP_AppInitialize(dir.file("no/such/").c_str(), "m"), 1);
    // A grey picture of 4 x 2. Its rows are 4 bytes long and need no padding, so a half turn
    // simply reverses the eight bytes and the last one, 8, comes first.
    const unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char* out = nullptr;
    int w = -1, h = -1;
    EXPECT_EQ(KP_RotatePageFromData(pixels, 4, 2, 1, 180.0f, &out, &w, &h), 0);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(out[0], 8);
    // The library allocated this buffer, so it goes back through the library's own release call
    // and not through free or delete[].
    KP_ReleaseOutPutBuffer(out);
    EXPECT_EQ(KP_AppRelease(), 0);
}

TEST(PagecraftBuffers, ReleaseOfNullAndBarcodePlaceholder) {
    EXPECT_EQ(KP_ReleaseOutPutBuffer(nullptr), 0);
    int dummy = 0;
    EXPECT_EQ(KP_QR_Recognition(&dummy, &dummy), 0);
    EXPECT_EQ(KP_QR_Recognition_Mat(nullptr, nullptr), 0);
}

TEST_F(PagecraftLibraryLog, ExceptionsBecomeCodesWithOneInfoLine) {
    // The vision library's exception: its code passes through (its range is -300 to -399).
    float top[2] = {1, 1}, bottom[2] = {1, 1};
    // The empty picture is what makes the vision library throw here.
    const int visionCode = KP_DetectMiddleLine(cv::Mat(), top, bottom);
    EXPECT_LE(visionCode, -300);
    EXPECT_GE(visionCode, -399);
    // A standard exception (a rotation angle that is not a number) gives -100.
    const unsigned char pixels[4] = {1, 2, 3, 4};
    unsigned char* out = nullptr;
    // The sizes start at 7 so that a reset would show. A refused pixel type does set them to 0,
    // which is how a caller can tell the two failures apart.
    int w = 7, h = 7;
    EXPECT_EQ(KP_RotatePageFromData(pixels, 4, 1, 1, std::nanf(""), &out, &w, &h), KP_ERR_STD_EXCEPTION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(w, 7) << "a caught exception leaves the sizes as they were";
    const auto errors = LogLines("ERROR");
    // One line for each failed call, in call order: index 0 is the middle line, index 1 the
    // rotation.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("[KP_DetectMiddleLine--"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("]Info:"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("[KP_RotatePageFromData--"), std::string::npos) << errors[1];
    EXPECT_NE(errors[1].find("]Info:rotation angle"), std::string::npos) << errors[1];
}
