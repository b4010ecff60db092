// The page operations: the options each sends, the in-process fallback, results and unchanged copies.
#include "scan/PageOperations.h"

#include "core/SharedValues.h"
#include "pagefile/ScanInfoExif.h"

#include <gtest/gtest.h>
#include <pagecraft/Pagecraft.h>

#include "ScriptedPipeServer.h"
#include "pagefile/tests/TestFiles.h"
#include "platform/sys/ScopedTestHome.h"

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Checks the page operations from three sides: the request they send to a scripted server, the
// file they make in this process when no server runs, and what stands at the outputs after a
// failure. Every test starts from a 96 by 72 JPEG carrying known scan information in its own home
// folder. Requests are inspected through the server's Last, while local results are compared by
// bytes or pixels with a direct library call or with the source. Quality, process type, white page
// variant and laser setting are globals the operations read, so a test sets them before the call
// and TearDown puts them back.
class PageOperations : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = (home_.root() / "page.jpg").string();
        ASSERT_TRUE(cv::imwrite(source_, TestPicture(96, 72)));
        QuomScanExifInfo info;
        info.SrcImgId = "src-1";
        info.ScanType = 2;
        info.ColorMode = 5;
        // Runs after imwrite because the information is added to an existing picture file.
        ASSERT_TRUE(WriteQuomScanExifInfo(source_, info));
        // If an ASSERT above ends SetUp early, TearDown still runs and restores the 2 that the
        // field starts with.
        savedQuality_ = g_nPicStorageQuality;
    }
    void TearDown() override {
        g_nPicStorageQuality = savedQuality_;
        g_bNoLaser = 0;
        g_nProcessType = 1;
        g_bWhitePageVariant = 0;
    }
    std::string Path(const std::string& name) const { return (home_.root() / name).string(); }
    // A failed ASSERT here leaves just this helper; the calling test goes on.
    static void ExpectScanInfo(const std::string& target) {
        QuomScanExifInfo info;
        ASSERT_TRUE(ReadQuomScanExifInfo(target, info));
        EXPECT_EQ(info.SrcImgId, "src-1");
        EXPECT_EQ(info.ScanType, 2);
    }
    static bool SamePixels(const std::string& a, const std::string& b) {
        const cv::Mat x = cv::imread(a, cv::IMREAD_COLOR), y = cv::imread(b, cv::IMREAD_COLOR);
        // The order of the checks matters: two unreadable files would have equal empty sizes, so
        // emptiness is tested first, and cv::norm throws on pictures of different size, so it runs
        // last. Metadata plays no part, since decoded pixels are compared.
        return !x.empty() && x.size == y.size && cv::norm(x, y, cv::NORM_INF) == 0;
    }

    leafscan::testing::ScopedTestHome home_;
    std::string source_;
    int savedQuality_ = 2;
};

} // namespace

TEST(PageOperationQuality, StorageLevels) {
    // Levels 1, 2 and 3 give 55, 75 and 90; anything outside that range, such as 0, 7 or -1, falls
    // back to the 75 of level 2.
    for (auto [level, quality] : {std::pair{1, 55}, {2, 75}, {3, 90}, {0, 75}, {7, 75}, {-1, 75}})
        EXPECT_EQ(ColorQualityOfLevel(level), quality) << level;
}

TEST_F(PageOperations, ColourFunctionsSendTheirOptions) {
    struct Case {
        std::function<int(const char*, const char*)> call;
        int op, colorMode, level, variant, method;
    };
    // These three values show up in the table below: quality level 3 becomes JpegQuality 90,
    // process type 2 becomes nModeUnfold 2 for BW, and the variant flag makes WHITE_PB send
    // ColorVariant 2.
    g_nPicStorageQuality = 3;
    g_nProcessType = 2;
    g_bWhitePageVariant = 1;
    // Each row holds the call, then the expected op, colour mode, level, variant and method.
    // WHITE_PB called with level 6 must send mode 3, level 6 and variant 2, while functions that
    // take no level, such as GRAY, must send 0.
    const Case cases[] = {
        {[](const char* s, const char* t) { return ColorConvert_COLOR_WL(s, t, 2); }, OP_COLORMODE, 1, 0, 0,
         0},
        {[](const char* s, const char* t) { return ColorConvert_CRED(s, t, 4, 2); }, OP_COLOR_CRED, 2, 4, 0,
         0},
        {[](const char* s, const char* t) { return ColorConvert_WHITE_PB(s, t, 6, 2); }, OP_COLOR_WHITE_PB, 3,
         6, 2, 0},
        {[](const char* s, const char* t) { return ColorConvert_GRAY(s, t, 2); }, OP_COLOR_GRAY, 4, 0, 0, 0},
        {[](const char* s, const char* t) { return ColorConvert_BW(s, t, 3, 2); }, OP_COLOR_BW, 5, 3, 0, 2},
        {[](const char* s, const char* t) { return ColorConvert_ANCI(s, t, 2); }, OP_COLOR_ANCI, 6, 0, 0, 0},
        {[](const char* s, const char* t) { return ColorConvert_AUTO(s, t, 2); }, OP_COLOR_BG_WHITE, 7, 0, 0,
         0},
    };
    // The first argument matches the number the calls pass last, so the requests reach this
    // server. The answer -7 could not be mistaken for the 0 of a successful local run.
    ScriptedServer server(2, Reply(0, -7));
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(source_.c_str(), Path("out.jpg").c_str()), -7) << "the server's answer stands";
        const KpPipeRequest r = server.Last();
        EXPECT_EQ(r.op, c.op);
        EXPECT_EQ(r.options.ColorMode, c.colorMode);
        EXPECT_EQ(r.options.JpegQuality, 90);
        EXPECT_EQ(r.options.ColorLevel, c.level);
        EXPECT_EQ(r.options.ColorVariant, c.variant);
        EXPECT_EQ(r.options.nModeUnfold, c.method);
        EXPECT_EQ(r.options.HoleMaxR, 0) << "a record of zeros";
        EXPECT_STREQ(r.source, source_.c_str());
        // A colour conversion has one output, so the second path goes out empty.
        EXPECT_EQ(r.second[0], '\0');
    }
    g_bWhitePageVariant = 0;
    // The same function with the flag off sends variant 1 instead of 2; the return value does not
    // matter here.
    ColorConvert_WHITE_PB(source_.c_str(), Path("out.jpg").c_str(), 3, 2);
    EXPECT_EQ(server.Last().options.ColorVariant, 1);
}

TEST_F(PageOperations, WithoutServerTheColourRunsHereWithTheScanInformation) {
    // Level 7 is out of range and falls back to quality 75, the value the reference below is made
    // with.
    g_nPicStorageQuality = 7;
    const std::string target = Path("grey.jpg");
    ASSERT_EQ(ColorConvert_GRAY(source_.c_str(), target.c_str(), 1), 0);
    ExpectScanInfo(target);
    // The reference comes from a direct library call with the same mode and quality and then
    // receives the source's scan information. Without that step the byte comparison at the end
    // would fail on metadata even with equal pixels.
    KpProcessOptions options{};
    options.ColorMode = GRAY;
    options.JpegQuality = 75;
    const std::string reference = Path("reference.jpg");
    ASSERT_EQ(KP_ColorConvertByType(source_.c_str(), reference.c_str(), &options), 0);
    ASSERT_TRUE(WriteQuomScanExifInfo(reference, [&] {
        QuomScanExifInfo i;
        ReadQuomScanExifInfo(source_, i);
        return i;
    }()));
    EXPECT_EQ(ReadBytes(target), ReadBytes(reference));
}

TEST_F(PageOperations, APictureInMemoryConvertsAsItsFileWould) {
    // An odd width, so that the library's rows carry padding both ways.
    const cv::Mat picture = TestPicture(97, 72);
    // PNG is lossless, so the file holds exactly the pixels of the picture in memory, and the
    // reference written below loses nothing either. With JPEG the two roads could not be compared
    // for equality.
    const std::string source = Path("odd.png");
    ASSERT_TRUE(cv::imwrite(source, picture));
    g_nProcessType = 2;
    g_bWhitePageVariant = 1;
    // The variant 2 of WHITE_PB and the method 2 of BW follow from the two globals set above; the
    // last column is the channel count expected of the result, 1 for GRAY and BW.
    const struct {
        int mode, level, variant, method, channels;
    } cases[] = {{COLOR_WL, 4, 0, 0, 3}, {CRED, 2, 0, 0, 3}, {WHITE_PB, 4, 2, 0, 3},
                 {GRAY, 4, 0, 0, 1},     {BW, 2, 0, 2, 1},   {AUTO, 0, 0, 0, 3}};
    for (const auto& c : cases) {
        cv::Mat converted;
        ASSERT_EQ(ColorConvertPicture(c.mode, c.level, picture, converted), 0) << c.mode;
        KpProcessOptions options{};
        options.ColorMode = c.mode;
        options.ColorLevel = c.level;
        options.ColorVariant = c.variant;
        options.nModeUnfold = c.method;
        const std::string target = Path("reference.png");
        ASSERT_EQ(KP_ColorConvertByType(source.c_str(), target.c_str(), &options), 0) << c.mode;
        // IMREAD_UNCHANGED keeps a one-channel file at one channel; the default would expand it to
        // three and break the channel check.
        const cv::Mat reference = cv::imread(target, cv::IMREAD_UNCHANGED);
        // Size and channels are asserted first because cv::norm throws when they differ.
        ASSERT_EQ(converted.size(), picture.size()) << c.mode;
        ASSERT_EQ(converted.channels(), c.channels) << c.mode;
        ASSERT_EQ(reference.channels(), c.channels) << c.mode;
        EXPECT_EQ(cv::norm(converted, reference, cv::NORM_INF), 0) << c.mode;
    }
    // Modes without a filter give the picture itself; a picture the library does not take is refused.
    cv::Mat same;
    EXPECT_EQ(ColorConvertPicture(UNCHANGED, 0, picture, same), 0);
    // The result shares the source's pixel buffer rather than holding a copy, so writing into it
    // would change the source as well.
    EXPECT_EQ(same.data, picture.data);
    cv::Mat none;
    // Both an empty picture and a one-channel one are refused, and the output stays empty.
    EXPECT_EQ(ColorConvertPicture(BW, 3, cv::Mat(), none), KP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ColorConvertPicture(BW, 3, cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)), none), KP_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(none.empty());
}

TEST_F(PageOperations, ByModeDispatchesAndPassesTheResultOn) {
    // An unknown mode converts in colour, as mode 1 does.
    ASSERT_EQ(ColorConvertByMode({9, source_, Path("nine.jpg"), 1}), 0);
    ASSERT_EQ(ColorConvertByMode({COLOR_WL, source_, Path("one.jpg"), 1}), 0);
    // Equal bytes mean that pixels, quality and scan information all agree.
    EXPECT_EQ(ReadBytes(Path("nine.jpg")), ReadBytes(Path("one.jpg")));
    // The conversion's failure reaches the caller.
    EXPECT_EQ(ColorConvertByMode({GRAY, Path("missing.jpg"), Path("x.jpg"), 1}), KP_ERR_READ_FAILED);
    // These two modes convert nothing and copy the file. Their failure code is -1, unlike the
    // library's KP_ERR_READ_FAILED that GRAY returns for the same missing source, so a caller
    // should test for non-zero.
    for (int mode : {UNCHANGED, PICTURE}) {
        const std::string copy = Path("copy" + std::to_string(mode) + ".jpg");
        EXPECT_EQ(ColorConvertByMode({mode, source_, copy, 1}), 0);
        EXPECT_TRUE(SamePixels(copy, source_));
        ExpectScanInfo(copy);
        EXPECT_EQ(ColorConvertByMode({mode, Path("missing.jpg"), copy, 1}), -1)
            << "a failed copy is an error";
        EXPECT_TRUE(SamePixels(copy, source_)) << "the earlier target stays";
    }
}

TEST_F(PageOperations, FailedCutByRectLeavesTheSourceAtBothOutputs) {
    // Lies wholly outside the 96 by 72 source, which makes the cut fail.
    const int32_t outside[4] = {500, 500, 600, 600};
    const std::string second = Path("second.jpg"), target = Path("rect.jpg");
    EXPECT_EQ(CutImageByRect(source_.c_str(), second.c_str(), target.c_str(), outside,
                             KpDefaultProcessOptions(), 1),
              kPageOpCopiedSource);
    EXPECT_TRUE(SamePixels(second, source_));
    EXPECT_TRUE(SamePixels(target, source_));
    const int32_t inside[4] = {10, 10, 50, 40};
    // The second output is optional: null is accepted and the cut still succeeds.
    EXPECT_EQ(CutImageByRect(source_.c_str(), nullptr, Path("ok.jpg").c_str(), inside,
                             KpDefaultProcessOptions(), 1),
              0);
    // The rectangle holds edges, not a size: from 10 to 50 gives 50 - 10 = 40 columns.
    EXPECT_EQ(cv::imread(Path("ok.jpg")).cols, 40);
}

TEST_F(PageOperations, FailedCleaningLeavesTheSourceWithItsScanInformation) {
    const std::string target = Path("pen.jpg");
    // The result is neither 0 nor a plain error: kPageOpCopiedSource tells the caller that a
    // usable target exists but shows the unprocessed source.
    EXPECT_EQ(RemovePen(source_.c_str(), target.c_str(), nullptr, 3), kPageOpCopiedSource);
    EXPECT_TRUE(SamePixels(target, source_));
    ExpectScanInfo(target);
    const std::string filled = Path("filled.jpg");
    // The path that succeeds must carry the scan information over too, not just the one that
    // copies.
    EXPECT_EQ(HoleFill(source_.c_str(), filled.c_str(), 10, 300), 0);
    ExpectScanInfo(filled);
}

TEST_F(PageOperations, FlattenMethodFollowsTheModel) {
    ScriptedServer server(1, Reply(0, 0));
    for (int noLaser : {1, 0}) {
        g_bNoLaser = noLaser;
        KpProcessOptions options = KpDefaultProcessOptions();
        // A value neither outcome uses, so the checks show that the operation replaces the
        // caller's choice: 0 when g_bNoLaser is 1, otherwise 1.
        options.DewarpMethod = 7;
        EXPECT_EQ(
            UnfoldPage(options, source_.c_str(), nullptr, nullptr, Path("flat.jpg").c_str(), nullptr, 1), 0);
        EXPECT_EQ(server.Last().options.DewarpMethod, noLaser ? 0 : 1);
        EXPECT_EQ(UnfoldPage2half(options, source_.c_str(), nullptr, nullptr, nullptr, Path("l.jpg").c_str(),
                                  Path("r.jpg").c_str(), 1),
                  0);
        EXPECT_EQ(server.Last().options.DewarpMethod, noLaser ? 0 : 1);
        EXPECT_EQ(server.Last().op, OP_UnfoldByLaser2Half);
    }
}

// A spread the flatten cannot split into pages (here a sheet lying flat: no gutter) fails, and the
// capture stays at both page outputs for the user to keep, from the processing run here as well.
TEST_F(PageOperations, UnflattenableSpreadLeavesTheCaptureAtBothPages) {
    g_bNoLaser = 1;
    // A light sheet of 360 by 260 on a dark ground, with no dark line down its middle. The files
    // are PNG so that the copies can be compared exactly.
    cv::Mat spread(360, 480, CV_8UC3, cv::Scalar(40, 38, 36));
    cv::rectangle(spread, cv::Rect(60, 50, 360, 260), cv::Scalar(215, 222, 226), cv::FILLED);
    const std::string capture = Path("spread.png"), left = Path("left.png"), right = Path("right.png");
    ASSERT_TRUE(cv::imwrite(capture, spread));
    KpProcessOptions options = KpDefaultProcessOptions();
    options.ColorMode = 0;
    // Only a non-zero result is required; which error the flatten reports is left open.
    EXPECT_NE(
        UnfoldPage2half(options, capture.c_str(), nullptr, nullptr, nullptr, left.c_str(), right.c_str(), 1),
        0);
    EXPECT_TRUE(SamePixels(left, capture));
    EXPECT_TRUE(SamePixels(right, capture));
}
