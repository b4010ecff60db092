// The cut exports: rectangle intersection and scaling, the automatic cut with its options, the cut by
// corners, and what each writes after a failure.
#include "ExportFixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace pagecraft::test;

namespace {

KpProcessOptions Plain() {
  KpProcessOptions o = KpDefaultProcessOptions();
  o.ColorMode = 0;
  return o;
}

double CornerError(const KpPageCorners& c, const std::vector<cv::Point2f>& truth) {
  double worst = 0;
  for (int i = 0; i < 4; ++i)
    worst = std::max(worst, std::hypot(c.Points[i].x - truth[i].x, c.Points[i].y - truth[i].y));
  return worst;
}

} // namespace

class PageCut : public ExportTest {};

TEST_F(PageCut, RectangleIsIntersectedWithThePicture) {
  const cv::Mat image = GradientImage(300, 200);
  const std::string source = Fixture("capture.png", image);
  const KpProcessOptions options = Plain();
  struct Case {
    KpRect rect;
    cv::Rect expected;
  };
  const Case cases[] = {
      {{10, 20, 110, 70}, {10, 20, 100, 50}},     // inside
      {{250, 0, 900, 50}, {250, 0, 50, 50}},      // reaches past the right edge with left > 0
      {{-30, 150, 40, 400}, {0, 150, 40, 50}},    // past the left and the bottom edge
      {{0, 0, 300, 200}, {0, 0, 300, 200}},       // the whole picture
  };
  for (const Case& c : cases) {
    ASSERT_EQ(KP_CutImageByRect(source.c_str(), dir.file("base.png").c_str(), dir.file("out.png").c_str(), &c.rect,
                                &options),
              0);
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("out.png")), image(c.expected)), 0.0) << c.expected;
    EXPECT_EQ(MeanAbsDiff(Read(dir.file("base.png")), image(c.expected)), 0.0) << c.expected;
  }
}

TEST_F(PageCut, RectangleOutsideThePictureIsAClearError) {
  const std::string source = Fixture("capture.png", GradientImage(300, 200));
  const KpProcessOptions options = Plain();
  const KpRect outside[] = {{300, 0, 400, 50}, {10, 10, 10, 60}, {50, 80, 20, 90}, {0, -50, 100, 0}};
  for (const KpRect& r : outside) {
    EXPECT_EQ(KP_CutImageByRect(source.c_str(), dir.file("base.jpg").c_str(), dir.file("out.jpg").c_str(), &r,
                                &options),
              KP_ERR_EMPTY_RECT);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.jpg"))) << "the 8-bit rectangle cut writes nothing";
  }
  // The wide variant writes the unchanged source to both outputs instead.
  ASSERT_EQ(KP_CutImageByRect_W(Wide(source).c_str(), Wide(dir.file("wbase.png")).c_str(),
                                Wide(dir.file("wout.png")).c_str(), &outside[0], &options),
            KP_ERR_EMPTY_RECT);
  EXPECT_EQ(MeanAbsDiff(Read(dir.file("wout.png")), Read(source)), 0.0);
  EXPECT_EQ(MeanAbsDiff(Read(dir.file("wbase.png")), Read(source)), 0.0);
  EXPECT_EQ(KP_CutImageByRect(source.c_str(), nullptr, dir.file("out.jpg").c_str(), nullptr, &options),
            KP_ERR_BAD_ARGUMENT);
}

TEST_F(PageCut, RectangleCutScalesByTheOutputResolution) {
  const std::string source = Fixture("capture.png", GradientImage(400, 300));
  KpProcessOptions options = Plain();
  options.ResolW = 200; // half the capture width
  const KpRect rect{0, 0, 301, 201};
  ASSERT_EQ(KP_CutImageByRect(source.c_str(), dir.file("base.png").c_str(), dir.file("out.png").c_str(), &rect,
                              &options),
            0);
  EXPECT_EQ(Read(dir.file("out.png")).size(), cv::Size(150, 100));
  EXPECT_EQ(Read(dir.file("base.png")).size(), cv::Size(150, 100)) << "the base output is the scaled page";
  // The wide variant does not scale.
  ASSERT_EQ(KP_CutImageByRect_W(Wide(source).c_str(), nullptr, Wide(dir.file("w.png")).c_str(), &rect, &options), 0);
  EXPECT_EQ(Read(dir.file("w.png")).size(), cv::Size(301, 201));
}

TEST_F(PageCut, RectangleCutColourModeGivesGreyPage) {
  const std::string source = Fixture("capture.png", GradientImage(100, 80));
  KpProcessOptions options = Plain();
  options.ColorMode = 4;
  const KpRect rect{0, 0, 50, 40};
  ASSERT_EQ(KP_CutImageByRect(source.c_str(), dir.file("base.png").c_str(), dir.file("out.png").c_str(), &rect,
                              &options),
            0);
  EXPECT_EQ(Read(dir.file("out.png")).channels(), 1);
  EXPECT_EQ(Read(dir.file("base.png")).channels(), 3) << "the base output is the page before colour";
}

TEST_F(PageCut, UnreadableCaptureFailsWithoutOutputs) {
  const KpProcessOptions options = Plain();
  KpPageCorners corners{};
  corners.Result = 77;
  const std::string missing = dir.file("missing.jpg");
  EXPECT_EQ(KP_CutSinglePageWithOpt(missing.c_str(), dir.file("b.jpg").c_str(), dir.file("d.jpg").c_str(),
                                    &options, &corners),
            KP_ERR_READ_FAILED);
  EXPECT_EQ(KP_GetSinglePageSegPoint(missing.c_str(), &corners), KP_ERR_READ_FAILED);
  EXPECT_EQ(KP_CutSinglePageByPoints(missing.c_str(), dir.file("d.jpg").c_str(), nullptr, 0, 0, 1, 0, 1, 1, 0, 1,
                                     &options),
            KP_ERR_READ_FAILED);
  EXPECT_EQ(corners.Result, 77);
  EXPECT_TRUE(dir.entries() == std::vector<std::string>{"logs"});
}
