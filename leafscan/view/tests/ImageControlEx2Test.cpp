// The batch preview control: reduced decodes that still measure the page, the display scale with a
// margin, and render requests served once with their notice.
#include "view/ImageControlEx2.h"
#include "common/CustomMessages.h"
#include "core/PictureOps.h"
#include "core/Startup.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"

#include "UiTestHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

namespace uit = ui::testing;

// A bare window hosts one preview control, and the fixtures drive it with pages written into a
// temporary home. A test loads a page, sets the paper, alignment and mode, then sets a request
// code and renders the window, which is when the request is served. A served code reads back 30
// higher, and the window counts the notices that arrive. The later tests run the adjustment
// functions on pictures directly and compare them with the control's preview and with the files
// the batch call writes.
class PreviewTestWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "PreviewTestWindow"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="600,500"><Container name="panel" bkcolor="#FF1F2329"/></Window>)", this, &m_pm));
        control = new ImageControlEx2(ImageControlEx2::OwnerKind::Generic, this);
        control->SetFloat(true);
        // The control is added after AttachDialog, because the panel can only be found once the
        // markup has become the dialog's tree. The cast is unchecked, so "panel" has to stay a
        // Container in that markup.
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(control);
        return 0;
    }
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
        // The notice carries the control's address in its first parameter. It is counted and ends
        // here; other messages go on to the base class.
        if (msg == WM_PREVIEW_RENDERED) {
            ++rendered;
            EXPECT_EQ(w, reinterpret_cast<ui::WPARAM>(control));
            handled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    // Null until OnCreate has run, so it can be used only after Create has succeeded.
    ImageControlEx2* control = nullptr;
    int rendered = 0;
};

// Members are destroyed in reverse order, so the window goes before the home that holds the page
// file.
struct ImageControlEx2Fixture : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    PreviewTestWindow window;
    std::string page;
    void SetUp() override {
        uit::EnsureApplication();
        ASSERT_NE(window.Create(nullptr, "", ui::UI_WNDSTYLE_FRAME, 0), nullptr);
        window.SetWindowPos(0, 0, 600, 500);
        uit::RunUntilIdle();
        page = (home.root() / "page.jpg").string();
        // Mat takes rows before columns: this page is 2000 wide and 1000 high. The scales and
        // reductions expected below are worked out from that size.
        cv::Mat picture(1000, 2000, CV_8UC3, cv::Scalar(40, 120, 200));
        cv::imwrite(page, picture);
    }
    void TearDown() override { window.DestroyWindow(); }
};

TEST_F(ImageControlEx2Fixture, AReducedDecodeStillMeasuresThePage) {
    // The scale is the smaller of 400/2000 = 0.2 and 300/1000 = 0.3, so 400 x 200 is shown. A
    // quarter decode, 500 x 250, covers that; an eighth, 250 x 125, would have to be enlarged.
    window.control->SetImageFile(page, 400, 300);
    EXPECT_EQ(window.control->GetSrcSize(), cv::Size(2000, 1000));
    EXPECT_EQ(window.control->GetSrcWidth(), 2000);
    EXPECT_EQ(window.control->GetReduction(), 4.0) << "a quarter still covers the 400 x 200 shown";
    EXPECT_FLOAT_EQ(window.control->GetScale(), 0.2f);
    EXPECT_EQ(window.control->GetImageSize(), cv::Size(400, 200));
    // So a frame the crop windows draw on it converts to page pixels exactly as on a full decode: they
    // convert by the page's own size, which the reduced decode still reports.
    const cv::Mat full = cv::imread(page);
    EXPECT_EQ(window.control->GetSrcSize(), cv::Size(full.cols, full.rows));
}

// The last argument caps the reduction, it does not choose it. The 100 x 80 box shows 100 x 50,
// which an eighth (250 x 125) covers, yet a cap of 4 gives a quarter and a cap of 1 the full page.
// The 2400 x 1200 box is larger than the page, so nothing is reduced although 2 is allowed.
TEST_F(ImageControlEx2Fixture, TheCoarsestReductionBoundsTheDecode) {
    // A 400 x 300 box needs a quarter of the 2000 x 1000 page, a 100 x 80 box an eighth.
    const struct {
        int boxWidth, boxHeight, coarsest;
        double reduction;
        cv::Size size;
    } cases[] = {
        {400, 300, 8, 4.0, {500, 250}}, {400, 300, 2, 2.0, {1000, 500}}, {100, 80, 8, 8.0, {250, 125}},
        {100, 80, 4, 4.0, {500, 250}},  {100, 80, 1, 1.0, {2000, 1000}}, {2400, 1200, 2, 1.0, {2000, 1000}},
    };
    for (const auto& c : cases) {
        const ImageControlEx2::Decoded decoded =
            ImageControlEx2::DecodeForBox(page, c.boxWidth, c.boxHeight, 0, c.coarsest);
        EXPECT_EQ(decoded.reduction, c.reduction) << c.boxWidth << " " << c.coarsest;
        EXPECT_EQ(decoded.picture.size(), c.size) << c.boxWidth << " " << c.coarsest;
        EXPECT_EQ(decoded.pageSize, cv::Size(2000, 1000));
    }
}

// The grey weights are 0.114 for blue, 0.587 for green and 0.299 for red: 4.56 + 70.44 + 59.8 =
// 134.8 for the page's colour.
TEST_F(ImageControlEx2Fixture, TheLuminanceAloneIsOneChannelOfTheSameDecode) {
    const ImageControlEx2::Decoded colour = ImageControlEx2::DecodeForBox(page, 400, 300, 0, 2);
    const ImageControlEx2::Decoded grey = ImageControlEx2::DecodeForBox(page, 400, 300, 0, 2, true);
    ASSERT_EQ(grey.picture.type(), CV_8UC1);
    EXPECT_EQ(grey.picture.size(), colour.picture.size());
    EXPECT_EQ(grey.reduction, colour.reduction);
    EXPECT_EQ(grey.pageSize, colour.pageSize);
    cv::Mat weighed;
    cv::cvtColor(colour.picture, weighed, cv::COLOR_BGR2GRAY);
    // Two levels of difference are accepted, so the grey decode need not equal the converted
    // colour decode bit for bit.
    EXPECT_LE(cv::norm(grey.picture, weighed, cv::NORM_INF), 2.0);
    // The page's colour (40, 120, 200) weighs 135.
    EXPECT_NEAR(cv::mean(grey.picture)[0], 135.0, 2.0);
}

TEST_F(ImageControlEx2Fixture, TheMarginComesOffTheBox) {
    // The margin counts on both sides: (400 - 2 * 20) / 2000 = 0.18, still below (300 - 40) / 1000
    // = 0.26. It is set before the load because the load works out the scale.
    window.control->SetFrameMargin(20);
    window.control->SetImageFile(page, 400, 300);
    EXPECT_FLOAT_EQ(window.control->GetScale(), 0.18f);
}

TEST_F(ImageControlEx2Fixture, AMissingFileEmptiesThePictures) {
    // A good page is loaded first, so the checks show that a failed load clears the earlier
    // picture. No source reads as width -1, and the shown picture as an empty size.
    window.control->SetImageFile(page, 400, 300);
    window.control->SetImageFile((home.root() / "missing.jpg").string(), 400, 300);
    EXPECT_EQ(window.control->GetSrcWidth(), -1);
    EXPECT_EQ(window.control->GetImageSize(), cv::Size());
}

TEST_F(ImageControlEx2Fixture, RequestsAreServedOnceAndOnlyInTheirRange) {
    window.control->SetImageFile(page, 400, 300);
    static_cast<ui::CControlUI*>(window.control)->SetFloatPos({0, 0, 400, 200});
    window.control->SetNotifyWnd(window.GetHWND(), WM_PREVIEW_RENDERED);
    // Code 3 is not one the control serves: it stays 3 and brings no notice. Code 9 is served,
    // becomes 39 and sends one notice; the third render finds 39 and leaves it alone.
    window.control->SetRenderRequest(3);
    uit::Render(window);
    // The message loop is drained before the check, so a notice still in the queue would be
    // counted.
    uit::RunUntilIdle();
    EXPECT_EQ(window.control->GetRenderRequest(), 3);
    EXPECT_EQ(window.rendered, 0);
    window.control->SetRenderRequest(9);
    uit::Render(window);
    uit::RunUntilIdle();
    EXPECT_EQ(window.control->GetRenderRequest(), 39);
    EXPECT_EQ(window.rendered, 1);
    uit::Render(window);
    uit::RunUntilIdle();
    EXPECT_EQ(window.rendered, 1) << "a served request repeats no work and sends nothing";
}

// Colour of a preview pixel as (blue, green, red).
cv::Vec3b At(const cv::Mat& m, int x, int y) {
    // Mat::at takes the row first, hence y before x.
    return m.at<cv::Vec3b>(y, x);
}

// Adds what the sheet tests share: a page of a chosen size in one flat colour, a way to serve one
// request, and a search for that colour in the result.
struct PagePreviewFixture : ImageControlEx2Fixture {
    const cv::Vec3b picture{40, 120, 200};
    // Overwrites the page file of the base fixture. The colour has to stay equal to the picture
    // member, since PictureRect finds the page by it.
    void Load(int width, int height, int boxW, int boxH) {
        cv::imwrite(page, cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 120, 200)));
        window.control->SetImageFile(page, boxW, boxH);
    }
    // Returns the preview after one request, and fails the test unless the code was served, that
    // is, raised by 30 (5 becomes 35). The clone is needed because copies of a Mat share their
    // pixels, so a later request could change a result already returned.
    cv::Mat Serve(int code) {
        static_cast<ui::CControlUI*>(window.control)->SetFloatPos({0, 0, 400, 500});
        window.control->SetRenderRequest(code);
        uit::Render(window);
        uit::RunUntilIdle();
        EXPECT_EQ(window.control->GetRenderRequest(), code + 30);
        return window.control->GetPreview().clone();
    }
    // The rectangle of the preview holding the picture's colour.
    cv::Rect PictureRect(const cv::Mat& m) const {
        cv::Mat mask;
        // The 3 levels either way absorb JPEG and scaling errors. The paper must lie outside that
        // range or it would count as picture. With no match the rectangle is empty.
        cv::inRange(m, cv::Scalar(picture[0] - 3, picture[1] - 3, picture[2] - 3),
                    cv::Scalar(picture[0] + 3, picture[1] + 3, picture[2] + 3), mask);
        return cv::boundingRect(mask);
    }
};

TEST_F(PagePreviewFixture, PagePreviewPlacesThePictureByModeAndAlignment) {
    struct Row {
        int mode, alignH, alignV;
        cv::Rect expected;
    };
    // The sheet is 800 x 1000 at 0.5 = 400 x 500 and the picture 300 x 200. Centred, it starts at
    // (400 - 300) / 2 = 50 and (500 - 200) / 2 = 150. Mode 2 enlarges by the smaller of 400/300
    // and 500/200: 200 * 4/3 is cut to 266, and (500 - 266) / 2 = 117.
    const Row rows[] = {
        {1, 1, 1, {50, 150, 300, 200}},  // fits: kept at its size, centred
        {2, 1, 1, {0, 117, 400, 266}},   // fit may enlarge: 4/3
        {1, 0, 0, {0, 0, 300, 200}},     // top left
        {1, 2, 2, {100, 300, 300, 200}}, // bottom right
        {1, 7, 7, {0, 0, 300, 200}},     // any other value places at 0
        {3, 1, 1, {0, 0, 400, 500}},     // the source stretched over the page
    };
    Load(600, 400, 300, 200);
    ASSERT_FLOAT_EQ(window.control->GetScale(), 0.5f);
    for (const Row& row : rows) {
        // Mode and alignments become three digits: {2, 1, 1} is traced as 211.
        SCOPED_TRACE(row.mode * 100 + row.alignH * 10 + row.alignV);
        window.control->SetPaperSize(800, 1000);
        window.control->SetPaperColor(0xFFFFFF);
        window.control->SetAlignHor(row.alignH);
        window.control->SetAlignVer(row.alignV);
        window.control->SetScaleMode(row.mode);
        const cv::Mat preview = Serve(5);
        ASSERT_EQ(preview.size(), cv::Size(400, 500));
        EXPECT_EQ(PictureRect(preview), row.expected);
    }
    EXPECT_EQ(window.rendered, 0) << "no notify window was given";
}

TEST_F(PagePreviewFixture, ThePaperColourIsRedInTheLowByteAndModeZeroIsBlank) {
    Load(600, 400, 300, 200);
    window.control->SetPaperSize(800, 1000);
    window.control->SetScaleMode(0);
    // Red shows the byte order: read the other way round, 0x0000FF would give a blue page.
    window.control->SetPaperColor(0x0000FF);
    EXPECT_EQ(At(Serve(5), 200, 250), cv::Vec3b(0, 0, 255)) << "a red page, and nothing on it";
    window.control->SetPaperColor(0xFFFFFF);
    // Serve sets code 5 anew, so the sheet is drawn again with the new paper colour; the earlier
    // request already stands at 35.
    EXPECT_EQ(At(Serve(5), 200, 250), cv::Vec3b(255, 255, 255));
}

TEST_F(PagePreviewFixture, PaperSizeZeroTakesTheSourceOrNothing) {
    window.control->SetPaperSize(0, 0);
    EXPECT_EQ(window.control->GetPaperSize(), cv::Size(0, 0)) << "no picture loaded yet";
    Load(600, 400, 300, 200);
    // With a source loaded, a size of 0 x 0 becomes the source's 600 x 400. At the loaded scale of
    // 0.5 the sheet is then 300 x 200, the size checked at the end.
    window.control->SetPaperSize(0, 0);
    EXPECT_EQ(window.control->GetPaperSize(), cv::Size(600, 400));
    window.control->SetScaleMode(1);
    EXPECT_EQ(Serve(5).size(), cv::Size(300, 200));
}

TEST_F(PagePreviewFixture, WithoutAPictureThePageIsBlankAndThePrintPreviewUnchanged) {
    window.control->SetImageFile((home.root() / "missing.jpg").string(), 300, 200);
    // No picture was loaded to give a scale, so it is set by hand: 800 x 1000 at 0.5 gives the 400
    // x 500 sheet.
    window.control->SetScale(0.5f);
    window.control->SetPaperSize(800, 1000);
    window.control->SetPaperColor(0x00FF00);
    window.control->SetScaleMode(2);
    const cv::Mat blank = Serve(5).clone();
    ASSERT_EQ(blank.size(), cv::Size(400, 500));
    EXPECT_EQ(At(blank, 10, 10), cv::Vec3b(0, 255, 0));
    // The request still counts as served, since Serve expects 40, but without a source it draws
    // nothing new.
    const cv::Mat print = Serve(10);
    EXPECT_EQ(print.size(), blank.size());
    EXPECT_EQ(cv::norm(print, blank, cv::NORM_INF), 0.0) << "request 10 leaves the preview as it was";
}

// The mode numbers mean something else here than for request 5: 0 is actual size, 1 is fit and 2
// is stretch, while for request 5 these are blank, own size and fit, with stretch at 3.
TEST_F(PagePreviewFixture, PrintPreviewFitsTheSheetIntoTheParentAndIsAlwaysWhite) {
    auto* panel = static_cast<ui::CContainerUI*>(window.GetPaintManagerUI().FindControl("panel"));
    // The sheet is scaled to its parent, so the panel's size is fixed: 400/800 and 500/1000 both
    // give 0.5.
    panel->SetFixedWidth(400);
    panel->SetFixedHeight(500);
    struct Row {
        int mode, alignH, alignV, width, height;
        cv::Rect expected;
    };
    // Sheet 800 x 1000 into a 400 x 500 parent: s = 0.5.
    const Row rows[] = {
        {0, 1, 2, 600, 400, {50, 300, 300, 200}}, // actual size, centred at the bottom
        {0, 2, 2, 2000, 600, {0, 200, 400, 300}}, // too wide: only its left part, at the bottom
        {1, 1, 1, 600, 400, {0, 117, 400, 266}},  // fit
        {2, 1, 1, 600, 400, {0, 0, 400, 500}},    // stretch
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode * 100 + row.width);
        // The display scale of this load plays no part in the print sheet. The 2000 x 600 page
        // loads at 300/2000 = 0.15, yet the sheet stays 400 x 500 and the page is drawn at 0.5 as
        // 1000 x 300, cut to 400 wide.
        Load(row.width, row.height, 300, 200);
        window.control->SetPaperSize(800, 1000);
        window.control->SetPaperColor(0x0000FF); // the print sheet ignores it
        window.control->SetAlignHor(row.alignH);
        window.control->SetAlignVer(row.alignV);
        window.control->SetScaleMode(row.mode);
        const cv::Mat preview = Serve(10);
        ASSERT_EQ(preview.size(), cv::Size(400, 500));
        EXPECT_EQ(PictureRect(preview), row.expected);
        // The top row is bare paper only when the picture starts below it; the stretched picture
        // covers the whole sheet.
        if (row.expected.y > 0) {
            EXPECT_EQ(At(preview, 200, 0), cv::Vec3b(255, 255, 255));
        }
    }
}

TEST_F(PagePreviewFixture, PrintPreviewAlignsEachScaleModeOnTheSheet) {
    auto* panel = static_cast<ui::CContainerUI*>(window.GetPaintManagerUI().FindControl("panel"));
    panel->SetFixedWidth(400);
    panel->SetFixedHeight(500);
    struct Row {
        int mode, alignH, alignV;
        cv::Rect expected;
    };
    // Sheet 800 x 1000 at s = 0.5; a 600 x 400 page shown 300 x 200.
    const Row rows[] = {
        {0, 0, 0, {0, 0, 300, 200}},    {0, 2, 0, {100, 0, 300, 200}}, {0, 0, 2, {0, 300, 300, 200}},
        {0, 1, 1, {50, 150, 300, 200}}, {0, 9, 9, {0, 0, 300, 200}},   {1, 0, 0, {0, 0, 400, 266}},
        {1, 1, 2, {0, 234, 400, 266}},  {1, 2, 1, {0, 117, 400, 266}}, {2, 0, 2, {0, 0, 400, 500}},
    };
    Load(600, 400, 300, 200);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode * 100 + row.alignH * 10 + row.alignV);
        window.control->SetPaperSize(800, 1000);
        window.control->SetAlignHor(row.alignH);
        window.control->SetAlignVer(row.alignV);
        window.control->SetScaleMode(row.mode);
        const cv::Mat preview = Serve(10);
        ASSERT_EQ(preview.size(), cv::Size(400, 500));
        EXPECT_EQ(PictureRect(preview), row.expected);
    }
}

TEST_F(PagePreviewFixture, FitPageScalesTheSheetIntoTheBox) {
    cv::imwrite(page, cv::Mat(400, 600, CV_8UC3, cv::Scalar(40, 120, 200)));
    // The sheet's size is set before the load, because with the last argument 1 the load takes its
    // scale from the sheet: 400/800 = 0.5. The picture alone would give 400/600, about 0.67.
    window.control->SetPaperSize(800, 1000);
    window.control->SetImageFile(page, 400, 500, 1);
    EXPECT_FLOAT_EQ(window.control->GetScale(), 0.5f) << "the sheet, not the picture, fills the box";
    window.control->SetPaperColor(0x0000FF);
    window.control->SetAlignHor(2);
    window.control->SetAlignVer(0);
    window.control->SetScaleMode(1);
    const cv::Mat preview = Serve(5);
    ASSERT_EQ(preview.size(), cv::Size(400, 500));
    EXPECT_EQ(PictureRect(preview), cv::Rect(100, 0, 300, 200));
    EXPECT_EQ(At(preview, 50, 400), cv::Vec3b(0, 0, 255));
    window.control->SetPaperSize(0, 500); // a sheet with a zero side: scale 1
    window.control->SetImageFile(page, 400, 500, 1);
    EXPECT_FLOAT_EQ(window.control->GetScale(), 1.0f);
}

TEST_F(PagePreviewFixture, PrintActualSizeShowsTheTopLeftOfALargerSource) {
    auto* panel = static_cast<ui::CContainerUI*>(window.GetPaintManagerUI().FindControl("panel"));
    panel->SetFixedWidth(400);
    panel->SetFixedHeight(500);
    cv::Mat two(1000, 2000, CV_8UC3, cv::Scalar(40, 120, 200));
    // The right half gets another colour so that it would show as a gap. At 0.5 the page is 1000 x
    // 500 and the sheet 400 wide, so only the first 400 columns, all from the left half, are seen.
    // Centring the cut would show columns 300 to 700 and reach the right half at 500.
    two(cv::Rect(1000, 0, 1000, 1000)).setTo(cv::Scalar(200, 40, 40));
    cv::imwrite(page, two);
    window.control->SetImageFile(page, 300, 200);
    window.control->SetPaperSize(800, 1000);
    window.control->SetScaleMode(0);
    window.control->SetAlignHor(1);
    window.control->SetAlignVer(1);
    const cv::Mat preview = Serve(10);
    ASSERT_EQ(preview.size(), cv::Size(400, 500));
    EXPECT_EQ(PictureRect(preview), cv::Rect(0, 0, 400, 500)) << "the right half never shows";
}

TEST_F(PagePreviewFixture, TheColourModePreviewComesFromItsFileAfterAReset) {
    Load(600, 400, 300, 200);
    window.control->ResetImageFile(page);
    EXPECT_EQ(window.control->GetScale(), 0.0f);
    EXPECT_EQ(window.control->GetImageSize(), cv::Size(300, 200)) << "the shown picture stays";
    // The folder is a global shared with other tests, so it is put back at the end. It needs its
    // closing slash because the file name is appended directly.
    const std::string savedTemp = g_strTempFolder;
    g_strTempFolder = home.root().string() + "/";
    cv::imwrite(g_strTempFolder + "ModalPreView.jpg", cv::Mat(50, 70, CV_8UC3, cv::Scalar(0, 0, 0)));
    const cv::Mat preview = Serve(11);
    EXPECT_EQ(preview.size(), cv::Size(70, 50));
    g_strTempFolder = savedTemp;
}

// A text-like page: lines of dark words on light paper, with margins.
cv::Mat StrokePage(int width, int height) {
    cv::Mat page(height, width, CV_8UC3, cv::Scalar(235, 240, 245));
    const int margin = width / 10;
    // The bounds keep room for a whole word, 140 x 40, inside the margins. A 200 x 120 page has a
    // margin of 20 and holds one word: the next would start at x = 180 or y = 130.
    for (int y = margin; y + 40 < height - margin; y += 110)
        for (int x = margin; x + 140 < width - margin; x += 160)
            cv::putText(page, "Leaf", {x, y + 40}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(40, 40, 40), 3);
    return page;
}

// Mean absolute difference per channel, in levels of 0 to 255. Both pictures must have the same
// size and three channels, as the sum is divided by 3.
double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3.0;
}

TEST(PropertyAdjust, NeutralValuesGiveTheSourceInEveryOrderAndGreyBecomesColour) {
    const cv::Mat colour = StrokePage(200, 120);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    for (int order = 1; order <= 3; ++order) {
        SCOPED_TRACE(order);
        cv::Mat result;
        // The values are thickness, contrast, sharpness and order. Neutral is 0, 100 and 0, and
        // the result must then equal the source exactly, not just closely.
        ASSERT_TRUE(AdjustPicture(colour, result, {0, 100, 0, order}, 1.0));
        EXPECT_EQ(cv::norm(result, colour, cv::NORM_INF), 0.0);
        ASSERT_TRUE(AdjustPicture(grey, result, {0, 100, 0, order}, 1.0));
        ASSERT_EQ(result.channels(), 3);
        cv::Mat expected;
        cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
        EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0.0);
    }
    cv::Mat untouched;
    // The other values are not neutral, so it is the order 4 alone that is refused. The result
    // must stay empty, not receive a copy of the source.
    EXPECT_FALSE(AdjustPicture(colour, untouched, {2, 120, 30, 4}, 1.0));
    EXPECT_TRUE(untouched.empty());
}

TEST(PropertyAdjust, TheOrdersComposeTheStepsAsNamed) {
    const cv::Mat page = StrokePage(240, 160);
    auto contrast = [](const cv::Mat& m) {
        cv::Mat c;
        SpreadContrast(m, c, 130);
        return c;
    };
    auto sharpen = [](const cv::Mat& m) {
        cv::Mat s;
        SharpenImage(m, s, 60);
        return s;
    };
    struct Row {
        int thickness;
        int kernel; // what ErodeOrDilate receives
    };
    // The kernel is one step further from zero than the thickness, with the same sign: 3 gives 4
    // and -1 gives -2.
    const Row kernels[] = {{3, 4}, {-3, -4}, {1, 2}, {-1, -2}};
    for (const Row& row : kernels) {
        SCOPED_TRACE(row.thickness);
        auto thicken = [&](const cv::Mat& m) {
            cv::Mat t;
            ErodeOrDilate(m, t, row.kernel);
            return t;
        };
        const cv::Mat expected[] = {
            thicken(sharpen(contrast(page))), // 1: contrast, sharpness, thickness
            thicken(contrast(sharpen(page))), // 2: sharpness, contrast, thickness
            sharpen(contrast(thicken(page))), // 3: thickness, contrast, sharpness
        };
        for (int order = 1; order <= 3; ++order) {
            cv::Mat result;
            ASSERT_TRUE(AdjustPicture(page, result, {row.thickness, 130, 60, order}, 1.0));
            EXPECT_EQ(cv::norm(result, expected[order - 1], cv::NORM_INF), 0.0) << "order " << order;
        }
    }
}

TEST_F(ImageControlEx2Fixture, AReducedAdjustmentPreviewMatchesTheFullResultShrunk) {
    const cv::Mat full = StrokePage(2400, 1600);
    cv::imwrite(page, full, {cv::IMWRITE_JPEG_QUALITY, 95});
    // The reference starts from the file read back, not from the drawn page, so the JPEG loss is
    // in both sides of the comparison.
    const cv::Mat decoded = cv::imread(page);
    struct Row {
        int thickness, contrast, sharpness, order;
    };
    const Row rows[] = {{0, 100, 0, 1}, {0, 140, 0, 1},  {0, 100, 80, 1},
                        {7, 100, 0, 1}, {-7, 100, 0, 3}, {0, 140, 80, 2}};
    window.control->SetImageFile(page, 600, 400);
    // 2400 x 1600 in a 600 x 400 box is a quarter decode. Without a reduction the comparison below
    // would prove nothing about reduced previews.
    ASSERT_EQ(window.control->GetReduction(), 4.0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.thickness * 1000 + row.contrast);
        window.control->ImgPropertyAdjust(row.thickness, row.contrast, row.sharpness, row.order, 0);
        const cv::Mat preview = window.control->GetPreview().clone();
        ASSERT_EQ(preview.size(), cv::Size(600, 400));
        cv::Mat result, shrunk;
        ASSERT_TRUE(
            AdjustPicture(decoded, result, {row.thickness, row.contrast, row.sharpness, row.order}, 1.0));
        cv::resize(result, shrunk, preview.size(), 0, 0, cv::INTER_AREA);
        EXPECT_LE(MeanDifference(preview, shrunk), 3.0);
    }
}

TEST_F(ImageControlEx2Fixture, AdjustmentTargetsAndAnUnknownOrder) {
    window.control->SetImageFile(page, 400, 300);
    const cv::Mat before = window.control->GetPreview().clone();
    window.control->ImgPropertyAdjust(3, 120, 20, 4, 0);
    EXPECT_EQ(cv::norm(window.control->GetPreview(), before, cv::NORM_INF), 0.0) << "order 4 changes nothing";
    // The last argument chooses the size. The 2000 x 1000 page is decoded at a quarter, 500 x 250,
    // and shown at 0.2, 400 x 200.
    window.control->ImgPropertyAdjust(0, 120, 0, 1, 1);
    EXPECT_EQ(window.control->GetPreview().size(), cv::Size(500, 250)) << "target 1: the decoded size";
    window.control->ImgPropertyAdjust(0, 120, 0, 1, 0);
    EXPECT_EQ(window.control->GetPreview().size(), cv::Size(400, 200)) << "target 0: the display size";
}

TEST_F(ImageControlEx2Fixture, BatchAdjustmentWritesWholeAndKeepsOnlyARealScanBlock) {
    const std::string withBlock = (home.root() / "a.jpg").string();
    const std::string without = (home.root() / "b.jpg").string();
    cv::imwrite(withBlock, StrokePage(300, 200));
    cv::imwrite(without, StrokePage(300, 200));
    QuomScanExifInfo info;
    info.StdDpi = 300;
    info.ScanType = 2;
    ASSERT_TRUE(WriteQuomScanExifInfo(withBlock, info));

    std::string reason;
    // Source and destination are the same file here, so the page is replaced in place and its scan
    // block has to survive that.
    EXPECT_TRUE(ImageControlEx2::BatchImgPropertyAdjust(withBlock, withBlock, 0, 150, 0, 1, &reason));
    QuomScanExifInfo read;
    ASSERT_TRUE(ReadQuomScanExifInfo(withBlock, read));
    EXPECT_EQ(read.StdDpi, 300);
    EXPECT_GT(cv::mean(cv::imread(withBlock))[0], cv::mean(StrokePage(300, 200))[0]);

    const std::string copy = (home.root() / "b-out.jpg").string();
    EXPECT_TRUE(ImageControlEx2::BatchImgPropertyAdjust(without, copy, 0, 100, 0, 2, &reason));
    QuomScanExifInfo none;
    EXPECT_FALSE(ReadQuomScanExifInfo(copy, none)) << "no block of defaults for a page that had none";
    const cv::Mat grey(50, 60, CV_8UC1, cv::Scalar(90));
    const std::string greyPage = (home.root() / "grey.png").string();
    cv::imwrite(greyPage, grey);
    EXPECT_TRUE(ImageControlEx2::BatchImgPropertyAdjust(greyPage, greyPage, 0, 100, 0, 1, &reason));
    // IMREAD_UNCHANGED matters: a plain imread turns a grey file into three channels and the check
    // would pass whatever was written.
    EXPECT_EQ(cv::imread(greyPage, cv::IMREAD_UNCHANGED).channels(), 3);

    struct Row {
        std::string source, destination;
        int order;
    };
    const std::string broken = (home.root() / "broken.jpg").string();
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the batch call reads it.
    std::ofstream(broken) << "not a picture";
    const std::string target = (home.root() / "target.jpg").string();
    // One row for each way to fail: an unknown order with a good page, a file that does not
    // decode, and a missing file. All share one target, which must not exist after any of them.
    const Row rows[] = {
        {withBlock, target, 4}, {broken, target, 1}, {(home.root() / "missing.jpg").string(), target, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_FALSE(ImageControlEx2::BatchImgPropertyAdjust(row.source, row.destination, 2, 120, 10,
                                                             row.order, &reason));
        EXPECT_FALSE(std::filesystem::exists(row.destination)) << "nothing written";
    }
}

} // namespace
