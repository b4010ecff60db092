// The single page operations: raw rotation and colour buffers, file-to-file steps, pen removal,
// blank-page test, and what each writes after a failure.
#include "ExportFixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>
#include <vector>

using namespace pagecraft::test;

namespace {

struct BufferDeleter {
  void operator()(unsigned char* p) const { KP_ReleaseOutPutBuffer(p); }
};
using Buffer = std::unique_ptr<unsigned char, BufferDeleter>;

std::vector<unsigned char> RgbBuffer(const cv::Mat& bgr) {
  const size_t stride = ((bgr.cols * 24 + 31) / 32) * 4;
  std::vector<unsigned char> data(stride * bgr.rows, 0);
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      data[y * stride + x * 3 + 0] = p[2];
      data[y * stride + x * 3 + 1] = p[1];
      data[y * stride + x * 3 + 2] = p[0];
    }
  return data;
}

cv::Mat TextPage(int width, int height) {
  cv::Mat page(height, width, CV_8UC3, cv::Scalar(236, 238, 240));
  for (int y = height / 8; y < height * 7 / 8; y += height / 18)
    cv::putText(page, "The quick brown fox jumps", {width / 10, y}, cv::FONT_HERSHEY_SIMPLEX, width / 700.0,
                cv::Scalar(25, 25, 25), std::max(1, width / 400), cv::LINE_AA);
  return page;
}

} // namespace

class PageOperations : public ExportTest {};

TEST_F(PageOperations, RotateFromDataQuarterTurnIsExactAndPadded) {
  // 4 x 2 colour picture, pixel (x, y) = (x, y, 9) in R, G, B.
  cv::Mat bgr(2, 4, CV_8UC3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(9, static_cast<uchar>(y), static_cast<uchar>(x));
  auto data = RgbBuffer(bgr);
  unsigned char* raw = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(KP_RotatePageFromData(data.data(), 4, 2, 3, 90.0f, &raw, &w, &h), 0);
  Buffer out(raw);
  ASSERT_EQ(w, 2);
  ASSERT_EQ(h, 4);
  // Quarter turn clockwise: output (x', y') = input (y', 1 - x'); stride 8 for width 2.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) {
      const unsigned char* p = out.get() + y * 8 + x * 3;
      EXPECT_EQ(p[0], y) << x << "," << y;
      EXPECT_EQ(p[1], 1 - x) << x << "," << y;
      EXPECT_EQ(p[2], 9);
    }
  EXPECT_EQ(out.get()[6], 0);
  EXPECT_EQ(out.get()[7], 0);
}

TEST_F(PageOperations, RotateFromDataGeneralAngleAndRefusedTypes) {
  const std::vector<unsigned char> grey(40 * 20, 200);
  unsigned char* raw = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(KP_RotatePageFromData(grey.data(), 40, 20, 1, 89.9f, &raw, &w, &h), 0);
  Buffer out(raw);
  EXPECT_NEAR(w, 20, 3);
  EXPECT_NEAR(h, 40, 3);
  w = h = 5;
  raw = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(KP_RotatePageFromData(grey.data(), 40, 20, 2, 90.0f, &raw, &w, &h), KP_ERR_PIXEL_TYPE);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(KP_RotatePageFromData(nullptr, 40, 20, 1, 90.0f, &raw, &w, &h), KP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(PageOperations, ColorConvertFromDataModesZeroAndBlackAndWhite) {
  const cv::Mat bgr = GradientImage(5, 3);
  auto data = RgbBuffer(bgr);
  KpProcessOptions options = KpDefaultProcessOptions();
  options.ColorMode = 0;
  unsigned char* raw = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(KP_ColorConvertFromData(data.data(), 5, 3, &raw, &w, &h, &options), 0);
  Buffer same(raw);
  ASSERT_EQ(w, 5);
  ASSERT_EQ(h, 3);
  EXPECT_EQ(std::memcmp(same.get(), data.data(), data.size()), 0) << "mode 0 hands the input back in R, G, B";

  const cv::Mat page = TextPage(200, 120);
  auto pageData = RgbBuffer(page);
  for (int mode : {4, 5}) {
    options.ColorMode = mode;
    ASSERT_EQ(KP_ColorConvertFromData(pageData.data(), 200, 120, &raw, &w, &h, &options), 0) << mode;
    Buffer grey(raw);
    ASSERT_EQ(w, 200);
    ASSERT_EQ(h, 120);
    // One byte per pixel, rows of 200 bytes (already a multiple of 4): paper stays light, ink dark.
    EXPECT_GT(grey.get()[5 * 200 + 2], 180) << mode;
  }
}

TEST_F(PageOperations, ColorConvertByTypeWritesWithTheOptionsQuality) {
  const std::string source = Fixture("page.png", TextPage(400, 300));
  KpProcessOptions options = KpDefaultProcessOptions();
  options.ColorMode = 0;
  options.JpegQuality = 10;
  ASSERT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("low.jpg").c_str(), &options), 0);
  options.JpegQuality = 95;
  ASSERT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("high.jpg").c_str(), &options), 0);
  EXPECT_LT(ReadBytes(dir.file("low.jpg")).size(), ReadBytes(dir.file("high.jpg")).size());
  EXPECT_EQ(Read(dir.file("high.jpg")).size(), cv::Size(400, 300));
  // Mode 4 gives a grey page file.
  options.ColorMode = 4;
  ASSERT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("grey.png").c_str(), &options), 0);
  EXPECT_EQ(Read(dir.file("grey.png")).channels(), 1);
}

TEST_F(PageOperations, UnreadableSourceFailsAndWritesNothing) {
  WriteBytes(dir.file("broken.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
  KpProcessOptions options = KpDefaultProcessOptions();
  KpPenStrokes strokes{};
  for (const char* name : {"missing.jpg", "broken.jpg"}) {
    const std::string src = dir.file(name);
    const std::string out = dir.file("out.jpg");
    EXPECT_EQ(KP_ColorConvertByType(src.c_str(), out.c_str(), &options), KP_ERR_READ_FAILED) << name;
    EXPECT_EQ(KP_ColorConvert(Wide(src).c_str(), Wide(out).c_str(), &options), KP_ERR_READ_FAILED) << name;
    EXPECT_EQ(KP_Hole_Fill(src.c_str(), out.c_str(), 10, 300), KP_ERR_READ_FAILED) << name;
    EXPECT_EQ(KP_Handwritten_Erase(src.c_str(), out.c_str(), 0), KP_ERR_READ_FAILED) << name;
    EXPECT_EQ(KP_Page_Straighten(src.c_str(), out.c_str()), KP_ERR_READ_FAILED) << name;
    EXPECT_EQ(KP_Remove_Pen(src.c_str(), out.c_str(), &strokes, 3), KP_ERR_READ_FAILED) << name;
    EXPECT_EQ(KP_DetectBlankPage(nullptr, src.c_str()), KP_ERR_READ_FAILED) << name;
    EXPECT_FALSE(std::filesystem::exists(out)) << name;
  }
}

TEST_F(PageOperations, FailedEncodeFailsAndLeavesNoFile) {
  const std::string source = Fixture("page.png", TextPage(120, 80));
  KpProcessOptions options = KpDefaultProcessOptions();
  options.ColorMode = 0;
  KpPenStrokes strokes{};
  const auto before = dir.entries();
  EXPECT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("out.xyz").c_str(), &options), KP_ERR_WRITE_FAILED);
  EXPECT_EQ(KP_Remove_Pen(source.c_str(), dir.file("noext").c_str(), &strokes, 3), KP_ERR_WRITE_FAILED);
  EXPECT_EQ(KP_ColorConvertByType(source.c_str(), dir.file("no/folder.jpg").c_str(), &options),
            KP_ERR_WRITE_FAILED);
  EXPECT_EQ(dir.entries(), before);
}

TEST_F(PageOperations, WidePathsChooseTheFormatCaseInsensitively) {
  const std::string source = Fixture("s\xC3\xA9ite.png", TextPage(120, 80));
  KpProcessOptions options = KpDefaultProcessOptions();
  options.ColorMode = 0;
  ASSERT_EQ(KP_ColorConvert(Wide(source).c_str(), Wide(dir.file("out.PNG")).c_str(), &options), 0);
  const auto bytes = ReadBytes(dir.file("out.PNG"));
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[1], 'P');
  EXPECT_EQ(MeanAbsDiff(Read(dir.file("out.PNG")), Read(source)), 0.0);
  ASSERT_EQ(KP_ColorConvert(Wide(source).c_str(), Wide(dir.file("plain")).c_str(), &options), 0);
  EXPECT_EQ(ReadBytes(dir.file("plain"))[0], 0xFF) << "no extension gives JPEG data";
}

TEST_F(PageOperations, RemovePenRefillsTheStrokeAndClipsTheCount) {
  cv::Mat page(120, 200, CV_8UC3, cv::Scalar(230, 232, 235));
  const std::string clean = Fixture("clean.png", page);
  cv::line(page, {30, 60}, {170, 60}, cv::Scalar(180, 40, 20), 3);
  const std::string inked = Fixture("inked.png", page);
  auto strokes = std::make_unique<KpPenStrokes>();
  // Count 0 writes the page unchanged.
  ASSERT_EQ(KP_Remove_Pen(inked.c_str(), dir.file("same.png").c_str(), strokes.get(), 3), 0);
  EXPECT_EQ(MeanAbsDiff(Read(dir.file("same.png")), page), 0.0);
  for (int x = 30; x <= 170; x += 2)
    strokes->Points[strokes->Count++] = {static_cast<float>(x), 60.0f};
  ASSERT_EQ(KP_Remove_Pen(inked.c_str(), dir.file("clean-out.png").c_str(), strokes.get(), 3), 0);
  EXPECT_LT(MeanAbsDiff(Read(dir.file("clean-out.png")), Read(clean)), 1.0);
  // A count past the record's slots is clipped to them (the sanitizers catch any read past the record).
  for (uint32_t i = strokes->Count; i < KP_MAX_PEN_POINTS; ++i)
    strokes->Points[i] = {-100.0f, -100.0f};
  strokes->Count = 50000;
  ASSERT_EQ(KP_Remove_Pen(inked.c_str(), dir.file("clipped.png").c_str(), strokes.get(), 3), 0);
  EXPECT_LT(MeanAbsDiff(Read(dir.file("clipped.png")), Read(clean)), 1.0);
  // A failed inpainting writes the unchanged source.
  EXPECT_EQ(KP_Remove_Pen(inked.c_str(), dir.file("failed.png").c_str(), strokes.get(), 0), -1);
  EXPECT_EQ(MeanAbsDiff(Read(dir.file("failed.png")), page), 0.0);
}

TEST_F(PageOperations, BlankPageFromDataRefusesOtherPixelTypes) {
  const std::vector<unsigned char> data(16 * 16 * 2, 255);
  EXPECT_EQ(KP_DetectBlankPageFromData(data.data(), 16, 16, 2), KP_ERR_PIXEL_TYPE);
  EXPECT_LT(KP_DetectBlankPageFromData(nullptr, 16, 16, 1), 0);
}
