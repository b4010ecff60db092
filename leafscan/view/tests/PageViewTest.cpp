// The page view's geometry and edits: zoom about a point and its bounds, pan and its edge rule, the
// display levels, quarter turns and flips against the image-effects library, free rotation sizes, the
// pending edit's preview and its full-resolution result, and the save that never loses a page.
#include "UiTestHarness.h"
#include "ViewTestWindow.h"
#include "core/PictureOps.h"
#include "core/SharedValues.h"
#include "lists/WaitWindows.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/ScopedTestHome.h"
#include "tonekit/Tonekit.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

namespace uit = ui::testing;

namespace {

// A page with a distinct mark in each quarter, so turns, flips and pans show in the pixels.
cv::Mat Quarters(int w, int h, bool grey = false) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(240, 240, 240));
    m(cv::Rect(0, 0, w / 2, h / 2)).setTo(cv::Scalar(0, 0, 200));
    m(cv::Rect(w / 2, 0, w - w / 2, h / 2)).setTo(cv::Scalar(0, 200, 0));
    m(cv::Rect(0, h / 2, w / 2, h - h / 2)).setTo(cv::Scalar(200, 0, 0));
    for (int i = 0; i < std::min(w, h) / 2; i += 7)
        cv::line(m, {w / 2 + i, h / 2}, {w - 1, h / 2 + i}, cv::Scalar(30, 30, 30), 2);
    if (grey)
        cv::cvtColor(m, m, cv::COLOR_BGR2GRAY);
    return m;
}

double MeanDiff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar s = cv::mean(d);
    return (s[0] + s[1] + s[2]) / a.channels();
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct PageView : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    ViewTestWindow window;
    void SetUp() override {
        uit::EnsureApplication();
        ASSERT_NE(window.Create(nullptr, "view", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 800, 600), nullptr);
        uit::RunUntilIdle();
    }
    std::string Write(const std::string& name, const cv::Mat& picture) {
        const std::string path = (env.root() / name).string();
        cv::imwrite(path, picture);
        return path;
    }
    // The picture as the window draws it, in the view's picture rectangle.
    cv::Mat DrawnPicture(ImageControlEx& v) {
        const QImage shot = uit::Render(window);
        const ui::Rect r = v.GetImageRect();
        cv::Mat drawn(r.GetHeight(), r.GetWidth(), CV_8UC3);
        for (int y = 0; y < drawn.rows; ++y)
            for (int x = 0; x < drawn.cols; ++x) {
                const QRgb p = shot.pixel(r.left + x, r.top + y);
                drawn.at<cv::Vec3b>(y, x) = cv::Vec3b(qBlue(p), qGreen(p), qRed(p));
            }
        return drawn;
    }
    ImageControlEx& Load(const std::string& path) {
        EXPECT_NE(window.view->SetImageFile(path), 0);
        EXPECT_TRUE(window.view->WaitForImage());
        uit::Render(window);
        return *window.view;
    }
};

} // namespace

TEST_F(PageView, ZoomKeepsThePointUnderThePointerAndStopsAtItsBounds) {
    ImageControlEx& v = Load(Write("page.png", Quarters(400, 300)));
    const ui::Rect fit = v.GetImageRect();
    ASSERT_EQ(fit, (ui::Rect{200, 150, 600, 450}));
    struct Case {
        double factor;
        ui::Point at;
    };
    const Case cases[] = {{1.1, {300, 200}}, {2.0, {500, 400}}, {0.5, {250, 300}}};
    for (const auto& c : cases) {
        const ui::Rect before = v.CurrentImageRect();
        const double rx = 1.0 * (c.at.x - before.left) / before.GetWidth();
        v.ZoomAt(c.factor, c.at);
        const ui::Rect after = v.CurrentImageRect();
        EXPECT_NEAR(after.GetWidth(), before.GetWidth() * c.factor, 1) << c.factor;
        EXPECT_NEAR(after.left + rx * after.GetWidth(), c.at.x, 1) << c.factor;
    }
    // Reciprocal factors about one point come back up to truncation.
    v.ResetZoom();
    v.ZoomAt(1.25, {320, 260});
    v.ZoomAt(0.8, {320, 260});
    const ui::Rect back = v.CurrentImageRect();
    EXPECT_NEAR(back.left, fit.left, 1);
    EXPECT_NEAR(back.GetWidth(), fit.GetWidth(), 1);
    // Outside the control nothing changes.
    v.ZoomAt(2.0, {900, 100});
    EXPECT_EQ(v.CurrentImageRect(), back);
    // Bounds: 16 display pixels per picture pixel, one eighth of the fitted width.
    for (int i = 0; i < 60; ++i)
        v.ZoomAt(1.5, {400, 300});
    EXPECT_EQ(v.CurrentImageRect().GetWidth(), 400 * 16);
    for (int i = 0; i < 80; ++i)
        v.ZoomAt(0.5, {400, 300});
    EXPECT_EQ(v.CurrentImageRect().GetWidth(), 400 / 8);
    // The wheel zooms about the pointer.
    v.ResetZoom();
    uit::Wheel(window, {400, 300}, 120);
    EXPECT_NEAR(v.CurrentImageRect().GetWidth(), 440, 1);
}

TEST_F(PageView, ZoomWithoutAPictureDoesNothing) {
    window.view->ZoomAt(2.0, {400, 300});
    EXPECT_FALSE(window.view->IsZoomed());
}

TEST_F(PageView, DragPansExceptNearTheEdgesAndInTheBoxAndRotateModes) {
    ImageControlEx& v = Load(Write("page.png", Quarters(400, 300)));
    struct Case {
        int mode;
        ui::Point from, to;
        int dx, dy;
    };
    const Case cases[] = {
        {0, {300, 200}, {340, 230}, 40, 30}, {7, {300, 200}, {280, 220}, -20, 20},
        {8, {300, 200}, {310, 200}, 10, 0},  {3, {300, 200}, {340, 230}, 0, 0},
        {1, {300, 200}, {340, 230}, 0, 0},   {0, {300, 200}, {790, 230}, 0, 0}, // within 25 of the right edge
    };
    for (const auto& c : cases) {
        v.ResetZoom();
        v.SetMode(c.mode);
        const ui::Rect before = v.CurrentImageRect();
        uit::MouseDown(window, c.from);
        uit::MouseMove(window, c.to);
        uit::MouseUp(window, c.to);
        const ui::Rect after = v.CurrentImageRect();
        EXPECT_EQ(after.left - before.left, c.dx) << c.mode << " " << c.to.x;
        EXPECT_EQ(after.top - before.top, c.dy) << c.mode << " " << c.to.x;
    }
    // A panned picture is painted where it went: the red quarter's corner moved by the pan.
    v.SetMode(0);
    v.ResetZoom();
    uit::MouseDown(window, {300, 200});
    uit::MouseMove(window, {350, 250});
    uit::MouseUp(window, {350, 250});
    const QImage shot = uit::Render(window);
    EXPECT_EQ(shot.pixel(255, 205) & 0xFFFFFF, 0xC80000u);
    EXPECT_EQ(shot.pixel(245, 195) & 0xFFFFFF, 0x1F2329u);
}

TEST_F(PageView, LevelsHalveDownToThePanelAndAPaintUsesTheSmallestThatCovers) {
    PictureLevels levels;
    levels.Build(cv::Mat(3000, 4000, CV_8UC3, cv::Scalar::all(9)), 800);
    ASSERT_EQ(levels.Count(), 4); // 4000, 2000, 1000, 500
    EXPECT_EQ(levels.Level(3).cols, 500);
    struct Case {
        int w, h, level;
    };
    const Case cases[] = {{400, 300, 3}, {500, 375, 3}, {501, 375, 2}, {2000, 1500, 1}, {6000, 4000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(levels.Pick(c.w, c.h), c.level) << c.w;
    // Level 0 is the picture itself; the others add a third at most.
    EXPECT_LE(levels.ExtraBytes(), 4000u * 3000 * 3 / 3);
}

TEST_F(PageView, ZoomedPaintShowsThePictureSharplyAndHoldsNoPictureOfItsSize) {
    ImageControlEx& v = Load(Write("page.png", Quarters(400, 300)));
    const std::size_t held = v.HeldPictureBytes();
    for (int i = 0; i < 40; ++i)
        v.ZoomAt(1.5, {300, 225}); // the corner between red, green and blue quarters
    const ui::Rect r = v.CurrentImageRect();
    EXPECT_EQ(r.GetWidth(), 6400);
    const QImage shot = uit::Render(window);
    // 16 display pixels per picture pixel: the quarter's edge is at the mapped place.
    const int edgeX = r.left + 200 * 16;
    if (edgeX > 20 && edgeX < 780) {
        EXPECT_EQ(shot.pixel(edgeX - 3, 300) & 0xFFFFFF, (shot.pixel(edgeX - 10, 300) & 0xFFFFFF));
    }
    EXPECT_EQ(v.HeldPictureBytes(), held);
}

TEST_F(PageView, QuarterTurnsAndFlipsMatchTheLibraryAndChangeBothPictures) {
    const cv::Mat page = Quarters(60, 40);
    struct Case {
        int turn;
        const char* direction;
        int expectMode; // RotateBasic's mode, or -1 flip code 1, -2 flip code 0, -3 unchanged
    };
    const Case cases[] = {{0, "R", 0}, {2, "L", 2}, {1, "R", 1}, {0, "LR", -1}, {0, "TB", -2}, {0, "lr", -3}};
    for (const auto& c : cases) {
        ImageControlEx& v = Load(Write("turn.png", page));
        v.RotationImage(c.turn, c.direction);
        cv::Mat expected;
        if (c.expectMode >= 0) {
            cv::Mat copy = page.clone();
            IplImage header = cvIplImage(copy);
            IplImage* turned = RotateBasic(&header, c.expectMode);
            ASSERT_NE(turned, nullptr);
            expected = cv::cvarrToMat(turned).clone();
            cvReleaseImage(&turned);
        } else if (c.expectMode == -3) {
            expected = page;
        } else {
            cv::flip(page, expected, c.expectMode == -1 ? 1 : 0);
        }
        EXPECT_TRUE(Same(v.ShownPicture(), expected)) << c.direction << c.turn;
        EXPECT_TRUE(Same(v.SourcePicture(), expected)) << c.direction << c.turn;
        EXPECT_TRUE(v.m_bModified) << c.direction;
        EXPECT_EQ(v.GetImageWidth(), expected.cols);
    }
}

TEST_F(PageView, FreeRotationSizesAndPendingPreviewGiveTheFullResult) {
    ImageControlEx& v = Load(Write("rot.png", Quarters(120, 80)));
    struct Case {
        int angle, w, h;
    };
    const Case cases[] = {{0, 121, 81}, {90, 81, 121}, {-90, 81, 121}, {15, 137, 109}};
    for (const auto& c : cases) {
        v.RotateAnyAngle(c.angle);
        EXPECT_EQ(v.GetImageWidth(), c.w) << c.angle;
        EXPECT_EQ(v.GetImageHeight(), c.h) << c.angle;
    }
    // 0 degrees frames the page in white one pixel wider and higher.
    v.RotateAnyAngle(0);
    const cv::Mat zero = v.ShownPicture().clone();
    EXPECT_EQ(zero.at<cv::Vec3b>(zero.rows - 1, zero.cols - 1), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(zero.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 200));
    // +90 turns clockwise on screen: the red top-left quarter goes to the top-right.
    v.ReloadImage();
    ASSERT_TRUE(v.WaitForImage());
    v.RotateAnyAngle(90);
    const cv::Mat plus = v.ShownPicture().clone();
    EXPECT_EQ(plus.at<cv::Vec3b>(10, 70), cv::Vec3b(0, 0, 200));
    // A preview followed by the apply equals computing at full resolution directly.
    v.ReloadImage();
    ASSERT_TRUE(v.WaitForImage());
    v.RotateAnyAngle(7);
    uit::Render(window);
    EXPECT_TRUE(v.HasPendingEdit());
    const cv::Mat viaPreview = v.ShownPicture().clone();
    EXPECT_FALSE(v.HasPendingEdit());
    ImageControlEx other(nullptr);
    ASSERT_NE(other.SetImageFile(v.GetImageFile()), 0);
    ASSERT_TRUE(other.WaitForImage());
    other.RotateAnyAngle(7);
    other.ApplyPendingEdit();
    EXPECT_TRUE(Same(viaPreview, other.ShownPicture()));
}

TEST_F(PageView, AdjustmentOrdersKernelsAndReducedPreview) {
    // A large page so that the fitted view previews on a reduced level.
    cv::Mat page = Quarters(2400, 1800);
    cv::GaussianBlur(page, page, cv::Size(), 2.0);
    ImageControlEx& v = Load(Write("adj.png", page));
    // Neutral values show the source (three channels) and still mark the page.
    v.ImgPropertyAdjust(0, 100, 0, 2);
    EXPECT_TRUE(v.m_bModified);
    EXPECT_TRUE(Same(v.ShownPicture(), page));
    // Orders 1 and 3 differ.
    v.ImgPropertyAdjust(2, 140, 150, 1);
    const cv::Mat first = v.ShownPicture().clone();
    v.ImgPropertyAdjust(2, 140, 150, 3);
    EXPECT_GT(MeanDiff(first, v.ShownPicture()), 0.0);
    v.ImgPropertyAdjust(2, 140, 0, 1);
    const cv::Mat one = v.ShownPicture().clone();
    // Type 1 is contrast, then the 3-pixel erosion of stroke step 2.
    cv::Mat expect;
    SpreadContrast(page, expect, 140);
    ErodeOrDilate(expect, expect, 3);
    EXPECT_TRUE(Same(one, expect));
    // The reduced preview is within 3 levels (mean) of the full result shrunk to its size.
    v.ImgPropertyAdjust(1, 120, 200, 1);
    uit::Render(window);
    const cv::Mat shown = DrawnPicture(v);
    cv::Mat full = v.ShownPicture().clone();
    cv::Mat shrunk;
    cv::resize(full, shrunk, shown.size(), 0, 0, cv::INTER_AREA);
    EXPECT_LT(MeanDiff(shown, shrunk), 3.0);
    // Other types change nothing.
    v.ImgPropertyAdjust(3, 50, 0, 4);
    EXPECT_FALSE(v.HasPendingEdit());
}

TEST_F(PageView, AnEditMadeWhileThePageIsDecodedIsPreviewedWhenItArrives) {
    const cv::Mat page = Quarters(400, 300);
    const std::string path = Write("early.png", page);
    ImageControlEx& v = *window.view;
    const auto edit = [&v](bool rotate) {
        if (rotate)
            v.RotateAnyAngle(90);
        else
            v.ImgPropertyAdjust(0, 140, 0, 1);
    };
    for (const bool rotate : {false, true}) {
        // The same edit made once the page is in.
        Load(path);
        edit(rotate);
        const cv::Mat expect = v.ShownPicture().clone();
        // No event has run since the request, so its picture cannot be in yet.
        ASSERT_NE(v.SetImageFile(path), 0);
        ASSERT_TRUE(v.IsDecodePending());
        edit(rotate);
        EXPECT_TRUE(v.m_bModified) << rotate;
        EXPECT_TRUE(v.HasPendingEdit()) << rotate;
        ASSERT_TRUE(v.WaitForImage());
        EXPECT_TRUE(v.HasPendingEdit()) << rotate;
        EXPECT_TRUE(Same(v.ShownPicture(), expect)) << rotate;
    }
    // The adjustment is on screen, not only in the pending edit.
    ASSERT_NE(v.SetImageFile(path), 0);
    v.ImgPropertyAdjust(0, 140, 0, 1);
    ASSERT_TRUE(v.WaitForImage());
    const cv::Mat drawn = DrawnPicture(v);
    cv::Mat expect;
    SpreadContrast(page, expect, 140);
    cv::Mat shrunk, plain;
    cv::resize(expect, shrunk, drawn.size(), 0, 0, cv::INTER_AREA);
    cv::resize(page, plain, drawn.size(), 0, 0, cv::INTER_AREA);
    EXPECT_LT(MeanDiff(drawn, shrunk), 3.0);
    EXPECT_GT(MeanDiff(drawn, plain), 3.0);
    // Without a page asked for, nothing waits.
    v.ClearImage();
    v.ImgPropertyAdjust(0, 140, 0, 1);
    EXPECT_FALSE(v.HasPendingEdit());
    EXPECT_FALSE(v.m_bModified);
}

TEST_F(PageView, GreyStaysGreyAndSavingKeepsTheScanInformation) {
    const std::string path = Write("grey.jpg", Quarters(200, 160, true));
    QuomScanExifInfo info{};
    info.StdDpi = 300;
    info.RealDpi = 312;
    info.ScanType = 2;
    info.ColorMode = 4;
    info.PageFlag_LR = "L";
    info.DewrapFlag = "Edge";
    info.PagePairIndex = 17;
    info.PageOrder = 1;
    ASSERT_TRUE(WriteQuomScanExifInfo(path, info));
    QuomScanExifInfo before{};
    ASSERT_TRUE(ReadQuomScanExifInfo(path, before));
    ImageControlEx& v = Load(path);
    EXPECT_EQ(v.FileChannels(), 1);
    v.ImgPropertyAdjust(0, 130, 0, 1); // the shown picture becomes three-channel
    v.RotationImage(0, "R");
    ASSERT_TRUE(v.SaveEx(path));
    EXPECT_FALSE(v.m_bModified);
    const cv::Mat saved = cv::imread(path, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(saved.channels(), 1);
    EXPECT_EQ(saved.cols, 160);
    QuomScanExifInfo back{};
    ASSERT_TRUE(ReadQuomScanExifInfo(path, back));
    EXPECT_EQ(back.RealDpi, 312);
    EXPECT_EQ(back.ScanType, 2);
    EXPECT_EQ(back.DewrapFlag, "Edge");
    EXPECT_EQ(back.SrcImgId, before.SrcImgId);
    EXPECT_EQ(back.PageFlag_LR, before.PageFlag_LR);
    EXPECT_EQ(back.ColorMode, before.ColorMode);
    EXPECT_EQ(back.PagePairIndex, before.PagePairIndex);
    EXPECT_EQ(back.PageOrder, before.PageOrder);
    // No temporary file stays behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(env.root()))
        files += entry.path().filename().string().find("grey.jpg") != std::string::npos ? 1 : 0;
    EXPECT_EQ(files, 1);
}

class SaveWaitWindow : public ui::CWindowWnd {};

// The save's file work runs on a worker while the wait window stands modally over the view; a window
// that cannot be made leaves the save to run on this thread. Either way the page is written whole.
TEST_F(PageView, SaveRunsBehindTheModalWaitWindow) {
    for (const bool haveWindow : {true, false}) {
        SCOPED_TRACE(haveWindow ? "wait window" : "no wait window");
        int made = 0;
        bool modalDuringSave = false;
        ui::HWND owner = nullptr;
        ui::Rect area;
        SetPlainWaitWindowFactory([&](ui::HWND o, const ui::Rect& a) -> std::unique_ptr<ui::CWindowWnd> {
            ++made;
            owner = o;
            area = a;
            if (!haveWindow)
                return nullptr;
            auto wait = std::make_unique<SaveWaitWindow>();
            wait->Create(o, "", ui::WS_POPUP, 0);
            ui::CWindowWnd* raw = wait.get();
            QTimer::singleShot(0, [raw, &modalDuringSave] {
                modalDuringSave = ui::IsWindow(raw->GetHWND()) && raw->IsModal();
            });
            return wait;
        });
        const std::string path = Write("wait.png", Quarters(1600, 1200));
        ImageControlEx& v = Load(path);
        v.RotationImage(0, "LR");
        const bool saved = v.SaveEx(path);
        SetPlainWaitWindowFactory(nullptr);
        ASSERT_TRUE(saved);
        EXPECT_EQ(made, 1);
        EXPECT_EQ(owner, window.GetHWND());
        EXPECT_EQ(area, v.GetPos());
        EXPECT_EQ(modalDuringSave, haveWindow);
        EXPECT_FALSE(v.m_bModified);
        cv::Mat expected;
        cv::flip(Quarters(1600, 1200), expected, 1);
        EXPECT_TRUE(Same(cv::imread(path, cv::IMREAD_COLOR), expected));
        EXPECT_TRUE(Same(v.ShownPicture(), expected));
    }
}

TEST_F(PageView, PageWithoutScanInformationIsStillSaved) {
    const std::string path = Write("plain.png", Quarters(90, 60));
    ImageControlEx& v = Load(path);
    v.RotationImage(0, "LR");
    ASSERT_TRUE(v.SaveEx(path));
    cv::Mat expected;
    cv::flip(Quarters(90, 60), expected, 1);
    EXPECT_TRUE(Same(cv::imread(path, cv::IMREAD_COLOR), expected));
}

TEST_F(PageView, FailedSaveKeepsThePageByteIdenticalAndTheEdit) {
    const std::string path = Write("big.png", Quarters(600, 400));
    const std::string before = ReadBytes(path);
    ImageControlEx& v = Load(path);
    v.RotateAnyAngle(5);
    // A file-size limit below the page's size: the write fails, for root too.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = v.SaveEx(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_TRUE(v.m_bModified);
    EXPECT_EQ(v.GetImageWidth(), v.ShownPicture().cols);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(env.root()))
        files += entry.path().filename().string().find("big.png") != std::string::npos ? 1 : 0;
    EXPECT_EQ(files, 1);
    // A folder that cannot be written to fails the same way.
    EXPECT_FALSE(v.SaveEx((env.root() / "missing" / "big.png").string()));
    EXPECT_TRUE(v.m_bModified);
}

TEST_F(PageView, SnapshotAndClipboardCopyTheWholeShownPicture) {
    ImageControlEx& v = Load(Write("copy.png", Quarters(1800, 1600)));
    v.RotationImage(0, "TB");
    v.SavePicSrcData(7);
    EXPECT_EQ(v.GetSavedTag(), 7);
    EXPECT_TRUE(Same(v.GetSavedCopy(), v.ShownPicture()));
    // The snapshot shares the picture's buffer: no second page in memory.
    const std::size_t held = v.HeldPictureBytes();
    EXPECT_LT(held, 1800u * 1600 * 3 * 3 / 2);
    ASSERT_EQ(v.CopyImageToClipboard(), 1);
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_EQ(copied.width(), 1800);
    ASSERT_EQ(copied.height(), 1600);
    // Flipped top to bottom: the blue quarter is at the top-left now.
    EXPECT_EQ(copied.pixel(10, 10) & 0xFFFFFF, 0x0000C8u);
    EXPECT_EQ(copied.pixel(1790, 1590) & 0xFFFFFF, 0x00C800u);
}

TEST_F(PageView, DrawingToolsGrowTheirObjectInsteadOfPanning) {
    ImageControlEx& v = Load(Write("draw.png", Quarters(400, 300)));
    const ui::Rect before = v.CurrentImageRect();
    v.SetOperateValue(2);
    uit::MouseDown(window, {300, 200});
    uit::MouseMove(window, {320, 210});
    uit::MouseMove(window, {340, 260});
    uit::MouseUp(window, {350, 270});
    auto* pen = dynamic_cast<CDrawPen*>(v.GetCurrentDrawObject());
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(pen->Points().size(), 4u);
    EXPECT_EQ(pen->GetRect(), (ui::Rect{100, 0, 550, 470}));
    EXPECT_EQ(v.GetDrawState(), 0);
    EXPECT_EQ(v.CurrentImageRect(), before);
    // A rectangle dragged up and left is normalised at the release.
    v.SetOperateValue(12);
    uit::MouseDown(window, {380, 280});
    uit::MouseMove(window, {300, 220});
    uit::MouseUp(window, {250, 180});
    auto* shape = dynamic_cast<CDrawShape*>(v.GetCurrentDrawObject());
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->GetRect(), (ui::Rect{250, 180, 380, 280}));
    EXPECT_EQ(v.CurrentImageRect(), before);
}

TEST_F(PageView, LargePageIsShownAndPannedBeforeItsWholePictureIsInAndThenShowsTheWhole) {
    // A JPEG large enough for the reduced first decode (8 MP and more), with its quarters.
    const cv::Mat page = Quarters(4000, 2400);
    const std::string path = (env.root() / "large.jpg").string();
    ASSERT_TRUE(cv::imwrite(path, page, {cv::IMWRITE_JPEG_QUALITY, 90}));
    ImageControlEx& v = *window.view;
    ASSERT_EQ(v.SetImageFile(path), 3);
    ASSERT_TRUE(v.WaitForPageShown());
    // Shown and pannable whichever picture is in: the fitted page's top-left quarter is red.
    const ui::Rect fit = v.CurrentImageRect();
    QImage shot = uit::Render(window);
    const QRgb red = shot.pixel(fit.left + fit.GetWidth() / 4, fit.top + fit.GetHeight() / 4);
    EXPECT_GT(qRed(red), 150);
    EXPECT_LT(qBlue(red), 60);
    v.ZoomAt(2.0, fit.Center());
    EXPECT_EQ(v.CurrentImageRect().GetWidth(), fit.GetWidth() * 2);
    // The reduced picture goes once the whole one is in; only the whole picture and its levels stay.
    ASSERT_TRUE(v.WaitForImage());
    EXPECT_FALSE(v.HasFirstPicture());
    EXPECT_EQ(v.ShownPicture().size(), page.size());
    EXPECT_LE(v.HeldPictureBytes(), page.total() * 3 * 3 / 2);
    shot = uit::Render(window);
    const ui::Rect zoomed = v.CurrentImageRect();
    // Zoomed about the centre: the centre is the corner of the four quarters; left of it above is red.
    const QRgb stillRed = shot.pixel(zoomed.Center().x - 40, zoomed.Center().y - 40);
    EXPECT_GT(qRed(stillRed), 150);
    EXPECT_LT(qBlue(stillRed), 60);
}

TEST_F(PageView, ANewPageWhileALargeOneDecodesShowsOnlyTheNewOne) {
    const std::string large = (env.root() / "large.jpg").string();
    ASSERT_TRUE(cv::imwrite(large, Quarters(4000, 2400), {cv::IMWRITE_JPEG_QUALITY, 90}));
    const std::string small = Write("small.png", Quarters(60, 40, true));
    ImageControlEx& v = *window.view;
    ASSERT_EQ(v.SetImageFile(large), 3);
    ASSERT_EQ(v.SetImageFile(small), 1);
    ASSERT_TRUE(v.WaitForImage());
    // Whatever of the large page was still on its way is dropped.
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(v.ShownPicture().size(), cv::Size(60, 40));
    EXPECT_FALSE(v.HasFirstPicture());
    EXPECT_EQ(v.ShownPicture().channels(), 1);
}

TEST_F(PageView, ScaledPartsOfAPictureMatchTheWholePictureScaled) {
    cv::Mat picture(600, 800, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(picture, picture, cv::Size(), 3.0);
    const cv::Size drawn(500, 375);
    cv::Mat whole;
    cv::resize(picture, whole, drawn, 0, 0, cv::INTER_LINEAR);
    struct Case {
        cv::Size drawn;
        cv::Rect area;
        double meanBound; // against the whole picture scaled, on the same part
    };
    const Case cases[] = {
        {drawn, {0, 0, 500, 375}, 0.0},       // the whole drawn picture maps exactly
        {drawn, {100, 50, 200, 150}, 3.0},    // a part: the same pixels up to the part's rounding
        {drawn, {450, 300, 200, 200}, 3.0},   // a part sticking out is cut to the picture
        {{800, 600}, {10, 20, 300, 200}, 0.0} // drawn at its own size: the picture's pixels
    };
    for (const Case& c : cases) {
        const cv::Mat part = PictureLevels::ScalePart(picture, c.drawn, c.area);
        const cv::Rect inside = c.area & cv::Rect(0, 0, c.drawn.width, c.drawn.height);
        ASSERT_EQ(part.size(), inside.size()) << c.area;
        const cv::Mat reference = c.drawn == picture.size() ? picture(inside) : whole(inside);
        if (c.meanBound == 0.0)
            EXPECT_TRUE(Same(part, reference)) << c.area;
        else
            EXPECT_LE(MeanDiff(part, reference), c.meanBound) << c.area;
    }
    // At its own size the part is the picture's own buffer, no copy.
    const cv::Mat own = PictureLevels::ScalePart(picture, picture.size(), {10, 20, 30, 40});
    EXPECT_EQ(own.datastart, picture.datastart);
    EXPECT_TRUE(PictureLevels::ScalePart(picture, drawn, {600, 0, 10, 10}).empty());
    EXPECT_TRUE(PictureLevels::ScalePart(cv::Mat(), drawn, {0, 0, 10, 10}).empty());
}

TEST_F(PageView, APanShowsTheSamePixelsMovedByThePan) {
    cv::Mat page(900, 1200, CV_8UC3);
    cv::randu(page, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(page, page, cv::Size(), 4.0);
    ImageControlEx& v = Load(Write("noise.png", page));
    // Shown smaller than the picture (a scaled part is kept), then zoomed and panned by 20 and 12 pixels.
    for (double factor : {1.0, 1.3}) {
        v.ResetZoom();
        if (factor != 1.0)
            v.ZoomAt(factor, {400, 300});
        const QImage before = uit::Render(window);
        const ui::Rect r = v.CurrentImageRect();
        uit::MouseMove(window, {400, 300});
        uit::MouseDown(window, {400, 300});
        uit::MouseMove(window, {420, 312});
        uit::MouseUp(window, {420, 312});
        const QImage after = uit::Render(window);
        ASSERT_EQ(v.CurrentImageRect(), r.Offset(20, 12)) << factor;
        int differing = 0, compared = 0;
        for (int y = std::max(r.top, 0) + 40; y < std::min(r.bottom, 600) - 40; y += 7)
            for (int x = std::max(r.left, 0) + 40; x < std::min(r.right, 800) - 40; x += 7) {
                ++compared;
                differing += before.pixel(x, y) != after.pixel(x + 20, y + 12) ? 1 : 0;
            }
        EXPECT_GT(compared, 1000) << factor;
        EXPECT_EQ(differing, 0) << factor;
    }
}

TEST_F(PageView, ASnapshotAskedForBeforeThePictureIsInIsTakenWhenItArrives) {
    const cv::Mat page = Quarters(300, 200);
    ImageControlEx& v = *window.view;
    // The owner asks right after choosing the page; the decode's answer comes through the event loop.
    ASSERT_EQ(v.SetImageFile(Write("snap.png", page)), 3);
    v.SavePicSrcData(4);
    EXPECT_TRUE(v.IsSnapshotPending());
    EXPECT_TRUE(v.GetSavedCopy().empty());
    ASSERT_TRUE(v.WaitForImage());
    EXPECT_FALSE(v.IsSnapshotPending());
    EXPECT_EQ(v.GetSavedTag(), 4);
    EXPECT_TRUE(Same(v.GetSavedCopy(), page));
    // Another page chosen before the first one is in: the old ask takes no picture of the new one.
    ASSERT_EQ(v.SetImageFile(Write("first.png", Quarters(120, 80))), 3);
    v.SavePicSrcData(5);
    ASSERT_EQ(v.SetImageFile(Write("second.png", Quarters(90, 60))), 3);
    ASSERT_TRUE(v.WaitForImage());
    EXPECT_FALSE(v.IsSnapshotPending());
    EXPECT_TRUE(v.GetSavedCopy().empty());
}

// A four-component JPEG (YCCK with inverted inks, as print workflows save them), 16 x 8: cyan on the left
// half, magenta on the right. TurboJPEG cannot decode such a file to BGR, so the view must take another way
// to show it.
const unsigned char kCmykJpeg[] = {
    0xff, 0xd8, 0xff, 0xee, 0x00, 0x0e, 0x41, 0x64, 0x6f, 0x62, 0x65, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00,
    0x02, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03, 0x03, 0x03, 0x03, 0x04,
    0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0a, 0x07, 0x07, 0x06, 0x08, 0x0c, 0x0a,
    0x0c, 0x0c, 0x0b, 0x0a, 0x0b, 0x0b, 0x0d, 0x0e, 0x12, 0x10, 0x0d, 0x0e, 0x11, 0x0e, 0x0b, 0x0b, 0x10,
    0x16, 0x10, 0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0c, 0x0f, 0x17, 0x18, 0x16, 0x14, 0x18, 0x12, 0x14,
    0x15, 0x14, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x03, 0x04, 0x04, 0x05, 0x04, 0x05, 0x09, 0x05, 0x05, 0x09,
    0x14, 0x0d, 0x0b, 0x0d, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0xff, 0xc0, 0x00, 0x14, 0x08, 0x00, 0x08, 0x00, 0x10, 0x04, 0x01, 0x11, 0x00, 0x02,
    0x11, 0x01, 0x03, 0x11, 0x01, 0x04, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x1f, 0x00, 0x00, 0x01, 0x05, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,
    0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03,
    0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11,
    0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1,
    0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16,
    0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84,
    0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2,
    0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
    0xf8, 0xf9, 0xfa, 0xff, 0xc4, 0x00, 0x1f, 0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
    0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05,
    0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12,
    0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
    0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46,
    0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,
    0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4,
    0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xda,
    0x00, 0x0e, 0x04, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x04, 0x00, 0x00, 0x3f, 0x00, 0xf9, 0x2a, 0xbf,
    0x24, 0x3f, 0xd0, 0xb3, 0xf5, 0x4e, 0xbe, 0x98, 0xaf, 0xca, 0x8f, 0xf0, 0x50, 0x2b, 0xff, 0xd9,
};

TEST_F(PageView, AFourComponentJpegIsShownAsTheGeneralReaderDecodesIt) {
    const std::string path = (env.root() / "cmyk.jpg").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kCmykJpeg), sizeof kCmykJpeg);
    ImageControlEx& v = Load(path);
    EXPECT_TRUE(v.HasImage());
    const cv::Mat expect = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(expect.empty());
    ASSERT_TRUE(Same(v.SourcePicture(), expect));
    // Cyan has the least red, magenta the least green.
    const cv::Vec3b cyan = expect.at<cv::Vec3b>(4, 2), magenta = expect.at<cv::Vec3b>(4, 13);
    EXPECT_LT(cyan[2], cyan[1]);
    EXPECT_LT(magenta[1], magenta[2]);
}
