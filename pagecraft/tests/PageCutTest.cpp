// The cut exports: rectangle intersection and scaling, the automatic cut with its options, the cut by
// corners, and what each writes after a failure.
#include "ExportFixture.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace pagecraft::test;

namespace {

// Default options with colour mode 0, which leaves the page's colours alone, so the pixel
// comparisons in these tests see the cut itself and not a filter.
KpProcessOptions Plain() {
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ColorMode = 0;
    return o;
}

// Largest distance between corners of equal index, so a wrong starting corner or direction fails
// as surely as a wrong position.
double CornerError(const KpPageCorners& c, const std::vector<cv::Point2f>& truth) {
    double worst = 0;
    for (int i = 0; i < 4; ++i)
        worst = std::max<double>(worst, std::hypot(c.Points[i].x - truth[i].x, c.Points[i].y - truth[i].y));
    return worst;
}

} // namespace

class PagecraftCut : public ExportTest {};

TEST_F(PagecraftCut, RectangleIsIntersectedWithThePicture) {
    // The fixture picture and the outputs are PNG, which is lossless; that is why a difference of
    // exactly 0 can be asked for.
    const cv::Mat image = GradientImage(300, 200);
    const std::string source = Fixture("capture.png", image);
    const KpProcessOptions options = Plain();
    // The two rectangles are written differently: KpRect holds left, top, right, bottom with the
    // right and bottom edges excluded, cv::Rect holds x, y, width, height. So {10, 20, 110, 70}
    // becomes 100 x 50 at (10, 20). In the third case left -30 is clipped to 0 and bottom 400 to
    // 200, which leaves 40 x 50.
    struct Case {
        KpRect rect;
        cv::Rect expected;
    };
    const Case cases[] = {
        {{10, 20, 110, 70}, {10, 20, 100, 50}},  // inside
        {{250, 0, 900, 50}, {250, 0, 50, 50}},   // reaches past the right edge with left > 0
        {{-30, 150, 40, 400}, {0, 150, 40, 50}}, // past the left and the bottom edge
        {{0, 0, 300, 200}, {0, 0, 300, 200}},    // the whole picture
    };
    for (const Case& c : cases) {
        ASSERT_EQ(KP_CutImageByRect(source.c_str(), dir.file("base.png").c_str(), dir.file("out.png").c_str(),
                                    &c.rect, &options),
                  0);
        EXPECT_EQ(MeanAbsDiff(Read(dir.file("out.png")), image(c.expected)), 0.0) << c.expected;
        EXPECT_EQ(MeanAbsDiff(Read(dir.file("base.png")), image(c.expected)), 0.0) << c.expected;
    }
}

TEST_F(PagecraftCut, RectangleOutsideThePictureIsAClearError) {
    const std::string source = Fixture("capture.png", GradientImage(300, 200));
    const KpProcessOptions options = Plain();
    // Four ways to end up empty on a 300 x 200 picture: left edge at the picture's width, left
    // equal to right, right before left, and a bottom edge at 0.
    const KpRect outside[] = {{300, 0, 400, 50}, {10, 10, 10, 60}, {50, 80, 20, 90}, {0, -50, 100, 0}};
    for (const KpRect& r : outside) {
        EXPECT_EQ(KP_CutImageByRect(source.c_str(), dir.file("base.jpg").c_str(), dir.file("out.jpg").c_str(),
                                    &r, &options),
                  KP_ERR_EMPTY_RECT);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.jpg")))
            << "the 8-bit rectangle cut writes nothing";
    }
    // The wide variant writes the unchanged source to both outputs instead.
    ASSERT_EQ(KP_CutImageByRect_W(Wide(source).c_str(), Wide(dir.file("wbase.png")).c_str(),
                                  Wide(dir.file("wout.png")).c_str(), &outside[0], &options),
              KP_ERR_EMPTY_RECT);
    // The caller still gets the error status; the existence of an output file is therefore no sign
    // that the cut was made.
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("wout.png")), Read(source)), 0.0);
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("wbase.png")), Read(source)), 0.0);
    // A missing rectangle is a different error from an empty one. The null base path is no problem
    // in itself, as other tests pass it and succeed.
    EXPECT_EQ(KP_CutImageByRect(source.c_str(), nullptr, dir.file("out.jpg").c_str(), nullptr, &options),
              KP_ERR_BAD_ARGUMENT);
}

TEST_F(PagecraftCut, RectangleCutScalesByTheOutputResolution) {
    const std::string source = Fixture("capture.png", GradientImage(400, 300));
    KpProcessOptions options = Plain();
    options.ResolW = 200; // half the capture width
    // Odd sides show the rounding: at 200 / 400 = 0.5 they become 150.5 and 100.5, and the
    // fractions are dropped to give 150 x 100.
    const KpRect rect{0, 0, 301, 201};
    ASSERT_EQ(KP_CutImageByRect(source.c_str(), dir.file("base.png").c_str(), dir.file("out.png").c_str(),
                                &rect, &options),
              0);
    EXPECT_EQ(Read(dir.file("out.png")).size(), cv::Size(150, 100));
    EXPECT_EQ(Read(dir.file("base.png")).size(), cv::Size(150, 100)) << "the base output is the scaled page";
    // The wide variant does not scale.
    ASSERT_EQ(
        KP_CutImageByRect_W(Wide(source).c_str(), nullptr, Wide(dir.file("w.png")).c_str(), &rect, &options),
        0);
    // ResolW is still 200 in these options, yet the full 301 x 201 rectangle comes out.
    EXPECT_EQ(Read(dir.file("w.png")).size(), cv::Size(301, 201));
}

TEST_F(PagecraftCut, RectangleCutColourModeGivesGreyPage) {
    const std::string source = Fixture("capture.png", GradientImage(100, 80));
    KpProcessOptions options = Plain();
    options.ColorMode = 4;
    const KpRect rect{0, 0, 50, 40};
    ASSERT_EQ(KP_CutImageByRect(source.c_str(), dir.file("base.png").c_str(), dir.file("out.png").c_str(),
                                &rect, &options),
              0);
    EXPECT_EQ(Read(dir.file("out.png")).channels(), 1);
    EXPECT_EQ(Read(dir.file("base.png")).channels(), 3) << "the base output is the page before colour";
}

TEST_F(PagecraftCut, UnreadableCaptureFailsWithoutOutputs) {
    const KpProcessOptions options = Plain();
    KpPageCorners corners{};
    // A mark that must survive the failed calls, since a capture that cannot be read leaves the
    // record alone.
    corners.Result = 77;
    const std::string missing = dir.file("missing.jpg");
    EXPECT_EQ(KP_CutSinglePageWithOpt(missing.c_str(), dir.file("b.jpg").c_str(), dir.file("d.jpg").c_str(),
                                      &options, &corners),
              KP_ERR_READ_FAILED);
    EXPECT_EQ(KP_GetSinglePageSegPoint(missing.c_str(), &corners), KP_ERR_READ_FAILED);
    EXPECT_EQ(KP_CutSinglePageByPoints(missing.c_str(), dir.file("d.jpg").c_str(), nullptr, 0, 0, 1, 0, 1, 1,
                                       0, 1, &options),
              KP_ERR_READ_FAILED);
    EXPECT_EQ(corners.Result, 77);
    // The directory listing catches any output under any name, not just the ones passed in; only
    // the log folder may be there.
    EXPECT_TRUE(dir.entries() == std::vector<std::string>{"logs"});
}

TEST_F(PagecraftCut, AutomaticCutFindsThePageAndWritesBothOutputs) {
    std::vector<cv::Point2f> truth;
    // PageOnMat also reports where it drew the page's corners, which gives the detection something
    // exact to be measured against.
    const std::string source = Fixture("capture.png", PageOnMat(1200, 900, &truth));
    KpProcessOptions options = Plain();
    KpPageCorners corners{};
    corners.Result = 42;
    ASSERT_EQ(KP_CutSinglePageWithOpt(source.c_str(), dir.file("base.png").c_str(),
                                      dir.file("page.png").c_str(), &options, &corners),
              0);
    EXPECT_LT(CornerError(corners, truth), 12.0);
    EXPECT_EQ(corners.Result, 42) << "bRBO 0 leaves the result word alone";
    const cv::Mat page = Read(dir.file("page.png"));
    // The drawn page takes about 0.63 of the width and 0.74 of the height, so roughly 756 x 666
    // pixels are expected; the tolerance leaves room for detection error.
    EXPECT_NEAR(page.cols, 0.63 * 1200, 30);
    EXPECT_NEAR(page.rows, 0.74 * 900, 30);
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("base.png")), page), 0.0) << "colour mode 0: base and page agree";

    // ResolW at half the capture width halves the page.
    options.ResolW = 600;
    ASSERT_EQ(
        KP_CutSinglePageWithOpt(source.c_str(), nullptr, dir.file("half.png").c_str(), &options, &corners),
        0);
    const cv::Mat half = Read(dir.file("half.png"));
    // The fraction is cut off, not rounded: a page 757 wide would give 378. The size is taken from
    // the full-scale page found above, so detection error does not matter here.
    EXPECT_EQ(half.cols, static_cast<int>(page.cols * 0.5));
    EXPECT_EQ(half.rows, static_cast<int>(page.rows * 0.5));

    // The same corners read back and handed to the cut by corners cut the same page.
    KpPageCorners read{};
    ASSERT_EQ(KP_GetSinglePageSegPoint(source.c_str(), &read), 0);
    // A fresh set of options is used because the earlier one still asks for ResolW 600, while this
    // page is compared with the full-scale one.
    const KpProcessOptions plain = Plain();
    // This overload takes the corner record whole and has no base output, in contrast to the one
    // with eight coordinates.
    ASSERT_EQ(KP_CutSinglePageByPoints(source.c_str(), dir.file("bypoints.png").c_str(), read, &plain), 0);
    const cv::Mat byPoints = Read(dir.file("bypoints.png"));
    // A few pixels of play, as the two routes need not round in the same way.
    EXPECT_NEAR(byPoints.cols, page.cols, 3);
    EXPECT_NEAR(byPoints.rows, page.rows, 3);
}

TEST_F(PagecraftCut, CaptureWithoutPageLeavesTheSourceAtEveryOutput) {
    const cv::Mat empty(600, 800, CV_8UC3, cv::Scalar(40, 38, 35));
    const std::string source = Fixture("empty.png", empty);
    const KpProcessOptions options = Plain();
    KpPageCorners corners{};
    // Known values make it visible whether a failing call writes to the points.
    for (auto& p : corners.Points)
        p = {3.0f, 4.0f};
    EXPECT_EQ(KP_CutSinglePageWithOpt(source.c_str(), dir.file("base.png").c_str(),
                                      dir.file("page.png").c_str(), &options, &corners),
              KP_ERR_NO_PAGE);
    // The error status comes with files that hold the whole capture, so a caller who ignores the
    // status still finds a picture at both paths.
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("page.png")), empty), 0.0);
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("base.png")), empty), 0.0);
    EXPECT_EQ(KP_GetSinglePageSegPoint(source.c_str(), &corners), KP_ERR_NO_PAGE);
    // Index 2 stands for the record here. The live detection behaves differently and zeroes the
    // points when it finds no page.
    EXPECT_EQ(corners.Points[2].x, 3.0f) << "the record is left as it was";
    // The wide twin writes the source too.
    EXPECT_EQ(KP_CutSinglePageWithBase(Wide(source).c_str(), nullptr, Wide(dir.file("w.png")).c_str(),
                                       &options, &corners),
              KP_ERR_NO_PAGE);
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("w.png")), empty), 0.0);
}

TEST_F(PagecraftCut, CutByCornersWritesQuality95AndItsWideTwinTheOptionsQuality) {
    const cv::Mat capture = PageOnMat(1000, 800);
    const std::string source = Fixture("capture.png", capture);
    KpProcessOptions options = Plain();
    // A low quality makes it obvious which export obeys the option: the 8-bit one ignores it and
    // writes at 95.
    options.JpegQuality = 20;
    // Corners as x, y pairs, clockwise from the top left: (200, 120), (800, 120), (800, 680),
    // (200, 680). The upright rectangle they span is 600 x 560, which is the page size expected
    // below.
    const float c[8] = {200, 120, 800, 120, 800, 680, 200, 680};
    ASSERT_EQ(KP_CutSinglePageByPoints(source.c_str(), dir.file("n.jpg").c_str(), nullptr, c[0], c[1], c[2],
                                       c[3], c[4], c[5], c[6], c[7], &options),
              0);
    ASSERT_EQ(KP_CutSinglePageByPoints_W(Wide(source).c_str(), nullptr, Wide(dir.file("w.jpg")).c_str(), c[0],
                                         c[1], c[2], c[3], c[4], c[5], c[6], c[7], &options),
              0);
    // The file at quality 95 must be more than one and a half times as large as the one at 20, a
    // gap that small encoder differences would not produce.
    EXPECT_GT(ReadBytes(dir.file("n.jpg")).size(), ReadBytes(dir.file("w.jpg")).size() * 3 / 2);
    const cv::Mat page = Read(dir.file("n.jpg"));
    EXPECT_NEAR(page.cols, 600, 4);
    EXPECT_NEAR(page.rows, 560, 4);
    // The wide twin's base output is written before colour.
    options.ColorMode = 4;
    ASSERT_EQ(KP_CutSinglePageByPoints_W(Wide(source).c_str(), Wide(dir.file("b.png")).c_str(),
                                         Wide(dir.file("g.png")).c_str(), c[0], c[1], c[2], c[3], c[4], c[5],
                                         c[6], c[7], &options),
              0);
    EXPECT_EQ(Read(dir.file("b.png")).channels(), 3);
    // Mode 4 yields a single channel, while the base output written earlier in the same call keeps
    // three.
    EXPECT_EQ(Read(dir.file("g.png")).channels(), 1);
}

TEST_F(PagecraftCut, SwitchesCountOnlyAtOneAndTheRotationCodeIsStored) {
    const std::string source = Fixture("capture.png", PageOnMat(900, 700));
    KpProcessOptions options = Plain();
    KpPageCorners corners{};
    // Reference page with the three switches at 0, for the comparison with 2.
    ASSERT_EQ(
        KP_CutSinglePageWithOpt(source.c_str(), nullptr, dir.file("off.png").c_str(), &options, &corners), 0);
    // A nonzero test inside the library would treat 2 as on; these switches take effect at exactly
    // 1.
    options.bRBO = 2;
    options.bPFil = 2;
    options.bReBE = 2;
    corners.Result = 42;
    ASSERT_EQ(
        KP_CutSinglePageWithOpt(source.c_str(), nullptr, dir.file("two.png").c_str(), &options, &corners), 0);
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("two.png")), Read(dir.file("off.png"))), 0.0) << "2 acts like 0";
    EXPECT_EQ(corners.Result, 42);
    // bRBO 1 stores the rotation code: the text of this page is upright.
    options.bRBO = 1;
    ASSERT_EQ(
        KP_CutSinglePageWithOpt(source.c_str(), nullptr, dir.file("rbo.png").c_str(), &options, &corners), 0);
    // The field held 42 before the call, so the 0 was written by it and means that no turn was
    // needed.
    EXPECT_EQ(corners.Result, 0);
}

TEST_F(PagecraftCut, BlackEdgeRepairNeedsNoExtensionOnlyInTheAutomaticCut) {
    const std::string source = Fixture("capture.png", PageOnMat(900, 700));
    KpProcessOptions options = Plain();
    // Any page extension other than 0 would do for the test's purpose; the same value stays set
    // for the cuts by corners further down.
    options.ExW = -20;
    KpPageCorners corners{};
    ASSERT_EQ(
        KP_CutSinglePageWithOpt(source.c_str(), nullptr, dir.file("plain.png").c_str(), &options, &corners),
        0);
    options.bReBE = 1;
    ASSERT_EQ(
        KP_CutSinglePageWithOpt(source.c_str(), nullptr, dir.file("repair.png").c_str(), &options, &corners),
        0);
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("repair.png")), Read(dir.file("plain.png"))), 0.0)
        << "with a margin the automatic cut repairs nothing";

    // The cut by corners repairs anyway: a quad reaching past the page brings a dark strip along.
    const float c[8] = {120, 120, 720, 120, 720, 600, 120, 600};
    options.bReBE = 0;
    ASSERT_EQ(KP_CutSinglePageByPoints(source.c_str(), dir.file("p0.png").c_str(), nullptr, c[0], c[1], c[2],
                                       c[3], c[4], c[5], c[6], c[7], &options),
              0);
    options.bReBE = 1;
    ASSERT_EQ(KP_CutSinglePageByPoints(source.c_str(), dir.file("p1.png").c_str(), nullptr, c[0], c[1], c[2],
                                       c[3], c[4], c[5], c[6], c[7], &options),
              0);
    const cv::Mat unrepaired = Read(dir.file("p0.png")), repaired = Read(dir.file("p1.png"));
    // Both pages must have the same size, or column 3 would not show the same place in each.
    ASSERT_EQ(unrepaired.size(), repaired.size());
    // Column 3 lies inside the dark strip at the left. Index 0 of the mean is the blue channel,
    // which is enough to tell paper from the dark background; the repair must lift it by more than
    // 40 levels.
    EXPECT_GT(cv::mean(repaired.col(3))[0], cv::mean(unrepaired.col(3))[0] + 40)
        << "the dark left strip is filled";
}

TEST_F(PagecraftCut, FailedBaseOutputEndsTheCutWithTheCaptureAtTheDestination) {
    // With one worker the base output is encoded before the colour step and written beside it; with
    // more it is also encoded beside it. Either way a base output that cannot be written fails the
    // export, and the destination ends up holding the capture.
    const cv::Mat capture = PageOnMat(1200, 900);
    const std::string source = Fixture("capture.png", capture);
    // The thread count is a setting of the whole process, so it is kept here and put back at the
    // end for the tests that follow.
    const int threadsBefore = cv::getNumThreads();
    for (const int threads : {1, 4}) {
        cv::setNumThreads(threads);
        KpProcessOptions options = Plain();
        // A mode other than 0 makes the colour step run, so that base and destination differ and
        // the order of the steps matters.
        options.ColorMode = 1;
        KpPageCorners corners{};
        // A name for each thread count keeps the second round from finding files of the first.
        const std::string page = dir.file("page" + std::to_string(threads) + ".png");
        EXPECT_EQ(KP_CutSinglePageWithOpt(source.c_str(), dir.file("missing/base.png").c_str(), page.c_str(),
                                          &options, &corners),
                  KP_ERR_WRITE_FAILED)
            << threads;
        // Checked before the next call, which writes a proper page to the same path.
        EXPECT_EQ(MeanAbsDiff(Read(page), capture), 0.0) << threads;
        // A writable base output gets the page before colour, the destination the filtered page.
        const std::string base = dir.file("base" + std::to_string(threads) + ".png");
        ASSERT_EQ(KP_CutSinglePageWithOpt(source.c_str(), base.c_str(), page.c_str(), &options, &corners), 0);
        const cv::Mat b = Read(base), p = Read(page);
        ASSERT_EQ(b.size(), p.size());
        // Lossless files of equal size that still differ can only come from the colour step.
        EXPECT_GT(MeanAbsDiff(b, p), 1.0) << "the destination went through the colour filter";
    }
    cv::setNumThreads(threadsBefore);
}

TEST_F(PagecraftCut, UnconvertedPageGivesTheSameFileAtBothOutputs) {
    const std::string source = Fixture("capture.png", PageOnMat(1200, 900));
    const KpProcessOptions options = Plain(); // colour mode 0
    KpPageCorners corners{};
    ASSERT_EQ(KP_CutSinglePageWithOpt(source.c_str(), dir.file("base.jpg").c_str(),
                                      dir.file("page.jpg").c_str(), &options, &corners),
              0);
    const auto base = ReadBytes(dir.file("base.jpg"));
    // Two files that were both missing or empty could also compare as equal, so this has to come
    // first.
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(base, ReadBytes(dir.file("page.jpg"))) << "base and destination hold the same file";
    // Outputs of different formats each get their own encoding of the same page.
    ASSERT_EQ(KP_CutSinglePageWithOpt(source.c_str(), dir.file("base.png").c_str(),
                                      dir.file("page2.jpg").c_str(), &options, &corners),
              0);
    const cv::Mat png = Read(dir.file("base.png")), jpg = Read(dir.file("page2.jpg"));
    ASSERT_EQ(png.size(), jpg.size());
    // JPEG loses a little, so the two encodings are close but not identical.
    EXPECT_LT(MeanAbsDiff(png, jpg), 3.0);
    // The format of the base output must not influence the destination: the bytes match those of
    // the first run, where both outputs were JPEG.
    EXPECT_EQ(ReadBytes(dir.file("page2.jpg")), ReadBytes(dir.file("page.jpg")));
}
