// Pen-mark removal in the page view: brush size and point conversion, slices, the stroke captured by
// pointer events with the edge rule, the work copy, and the pass that shows the cleaned copy.
#include "UiTestHarness.h"
#include "ViewTestWindow.h"
#include "core/AppStartup.h"
#include "core/PublicData.h"
#include "platform/sys/ScopedTestHome.h"
#include "view/ImageControlEx.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QWidget>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace uit = ui::testing;
namespace fs = std::filesystem;

TEST(PenMark, BrushSizeInPicturePixels) {
    struct Row {
        int pen;
        float sx, sy;
        int picture;
    };
    const Row rows[] = {{10, 0.5F, 0.5F, 20}, {10, 1, 1, 10},     {7, 0.25F, 0.75F, 14},
                        {9, 2, 2, 4},         {0, 0.5F, 0.5F, 0}, {15, 0.25F, 0.25F, 60}};
    for (const Row& r : rows)
        EXPECT_EQ(ImageControlEx::PenWidthInPicture(r.pen, r.sx, r.sy), r.picture) << r.pen << " " << r.sx;
}

TEST(PenMark, SlicesOfAStroke) {
    struct Row {
        std::size_t points, slices;
    };
    const Row rows[] = {{0, 0}, {1, 1}, {8191, 1}, {8192, 1}, {8193, 2}, {16384, 2}, {16385, 3}};
    for (const Row& r : rows)
        EXPECT_EQ(ImageControlEx::PenSliceCount(r.points), r.slices) << r.points;
    // The last slice holds the rest; none is empty.
    std::vector<ui::Point> points(8193, ui::Point{10, 10});
    points.back() = {-30, 500};
    auto record = std::make_unique<KpPenStrokes>();
    ImageControlEx::FillPenSlice(points, 0, {100, 50, 500, 350}, 0.5F, 0.5F, *record);
    EXPECT_EQ(record->Count, 8192u);
    EXPECT_FLOAT_EQ(record->Points[0].x, -180); // outside the picture: converted all the same
    EXPECT_FLOAT_EQ(record->Points[0].y, -80);
    ImageControlEx::FillPenSlice(points, 1, {100, 50, 500, 350}, 0.5F, 0.5F, *record);
    EXPECT_EQ(record->Count, 1u);
    EXPECT_FLOAT_EQ(record->Points[0].x, -260);
    EXPECT_FLOAT_EQ(record->Points[0].y, 900);
    EXPECT_FLOAT_EQ(record->Points[1].x, 0); // zeroed past the count
    // Truncation toward zero of fractional picture coordinates.
    ImageControlEx::FillPenSlice({{103, 52}}, 0, {100, 50, 500, 350}, 0.4F, 0.4F, *record);
    EXPECT_FLOAT_EQ(record->Points[0].x, 7); // 3 / 0.4 = 7.5
    EXPECT_FLOAT_EQ(record->Points[0].y, 5); // 2 / 0.4 = 5
}

namespace {

struct Slice {
    std::vector<std::pair<float, float>> points;
    int width;
};

struct PenMarkView : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
    ViewTestWindow window;
    std::string page;
    std::vector<Slice> slices;
    void SetUp() override {
        uit::EnsureApplication();
        InitKnownFolders();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        ASSERT_NE(window.Create(nullptr, "pen", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 800, 600), nullptr);
        uit::RunUntilIdle();
        page = (env.root() / "page.jpg").string();
        cv::Mat m(600, 800, CV_8UC3, cv::Scalar(230, 230, 230));
        cv::line(m, {150, 200}, {350, 200}, cv::Scalar(200, 40, 40), 9);
        cv::imwrite(page, m);
        ASSERT_NE(window.view->SetImageFile(page), 0);
        ASSERT_TRUE(window.view->WaitForImage());
        window.view->ShowAtScale(0.5);
        uit::Render(window);
        // Half size, centred: (200, 150) - (600, 450).
        ASSERT_EQ(window.view->GetImageRect(), (ui::Rect{200, 150, 600, 450}));
        window.view->SetPenWidth(10);
        // The stand-in records the slices and paints the work copy white, as a cleaned page.
        ImageControlEx::RemovePenHook() = [this](const std::string& work, const KpPenStrokes& s, int width) {
            Slice slice;
            slice.width = width;
            for (std::uint32_t i = 0; i < s.Count; ++i)
                slice.points.emplace_back(s.Points[i].x, s.Points[i].y);
            slices.push_back(slice);
            cv::Mat white(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
            return cv::imwrite(work, white) ? 0 : -1;
        };
    }
    void TearDown() override {
        ImageControlEx::RemovePenHook() = nullptr;
        window.view->DeleteTempFile();
        ui::CPaintManagerUI::SetResourcePath({});
    }
    void Stroke(const std::vector<ui::Point>& points) {
        uit::MouseMove(window, points.front());
        uit::MouseDown(window, points.front());
        for (size_t i = 1; i < points.size(); ++i)
            uit::MouseMove(window, points[i]);
        uit::MouseUp(window, points.back());
        uit::RunUntilIdle();
    }
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

} // namespace

TEST_F(PenMarkView, AStrokeIsConvertedCleanedAndShown) {
    ImageControlEx& view = *window.view;
    view.EnterPenMarkMode(1);
    EXPECT_EQ(view.GetMode(), 13);
    EXPECT_FALSE(view.IsPanEnabled());
    const std::string work = view.GetPenWorkFile();
    ASSERT_FALSE(work.empty());
    EXPECT_TRUE(fs::exists(work));
    EXPECT_NE(work, page);
    EXPECT_EQ(work.rfind(CPublicData::GetQuomTempPath(), 0), 0u) << work;
    EXPECT_EQ(Bytes(work), Bytes(page));
    const std::string before = Bytes(page);
    // (275, 250) to (375, 250) in display pixels: picture (150, 200) to (350, 200); one move near the
    // right edge of the panel is left out.
    Stroke({{275, 250}, {325, 250}, {790, 250}, {375, 250}});
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].width, 20);
    using P = std::pair<float, float>;
    EXPECT_EQ(slices[0].points, (std::vector<P>{{150, 200}, {250, 200}, {350, 200}}));
    EXPECT_TRUE(view.GetStrokePoints().empty());
    EXPECT_TRUE(view.m_bModified);
    EXPECT_EQ(view.GetPenPassCount(), 1);
    // The view shows the cleaned copy; the page file is untouched until the owner saves.
    cv::Mat shown = view.ShownPicture();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.at<cv::Vec3b>(200, 250), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(Bytes(page), before);
    EXPECT_EQ(view.GetImageFile(), page);
    // Leaving and entering again keeps the work copy of this page; deleting it removes the file.
    view.EnterPenMarkMode(0);
    EXPECT_EQ(view.GetMode(), 0);
    EXPECT_TRUE(view.IsPanEnabled());
    view.EnterPenMarkMode(1);
    EXPECT_EQ(view.GetPenWorkFile(), work);
    view.DeleteTempFile();
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(view.GetPenWorkFile().empty());
}

TEST_F(PenMarkView, ThePenCursorFollowsThePenWidth) {
    ImageControlEx& view = *window.view;
    QWidget* widget = window.GetPaintManagerUI().GetPaintWidget();
    ASSERT_NE(widget, nullptr);
    view.EnterPenMarkMode(1);
    // Widths up to 20 take cursor width / 5 + 143 (the smallest below 5) at its stored size; wider pens
    // a ring of twice the width.
    struct Row {
        int width;
        int side;
    };
    const Row rows[] = {{0, 16}, {4, 16}, {5, 16}, {10, 32}, {15, 32}, {20, 32}, {21, 42}, {40, 80}};
    for (const Row& r : rows) {
        view.SetPenWidth(r.width);
        uit::MouseMove(window, {400 + r.width, 300});
        uit::RunUntilIdle();
        const QCursor cursor = widget->cursor();
        ASSERT_EQ(cursor.shape(), Qt::BitmapCursor) << r.width;
        EXPECT_EQ(cursor.pixmap().size(), QSize(r.side, r.side)) << r.width;
        EXPECT_EQ(cursor.hotSpot(), QPoint(r.side / 2, r.side / 2)) << r.width;
    }
    const int ids[] = {ImageControlEx::PenCursorFor(-1), ImageControlEx::PenCursorFor(9),
                       ImageControlEx::PenCursorFor(14), ImageControlEx::PenCursorFor(19),
                       ImageControlEx::PenCursorFor(20)};
    EXPECT_EQ(ids[0], 144);
    EXPECT_EQ(ids[1], 144);
    EXPECT_EQ(ids[2], 145);
    EXPECT_EQ(ids[3], 146);
    EXPECT_EQ(ids[4], 147);
    // Panning on again: the system cursor of the mode.
    view.EnterPenMarkMode(0);
    uit::MouseMove(window, {420, 310});
    uit::RunUntilIdle();
    EXPECT_NE(widget->cursor().shape(), Qt::BitmapCursor);
}

TEST_F(PenMarkView, AClickSendsOnePoint) {
    window.view->EnterPenMarkMode(1);
    Stroke({{400, 300}});
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].points, (std::vector<std::pair<float, float>>{{400, 300}}));
}

TEST_F(PenMarkView, AFailedWorkCopyEndsThePassAndKeepsThePictures) {
    ImageControlEx& view = *window.view;
    const cv::Mat before = view.ShownPicture().clone();
    // The page file is gone: no copy can be made.
    fs::rename(page, page + ".away");
    view.EnterPenMarkMode(1);
    EXPECT_EQ(view.GetMode(), 13);
    EXPECT_TRUE(view.GetPenWorkFile().empty());
    Stroke({{300, 250}, {350, 250}});
    EXPECT_TRUE(slices.empty());
    EXPECT_EQ(view.GetPenPassCount(), 0);
    EXPECT_FALSE(view.m_bModified);
    EXPECT_TRUE(view.GetStrokePoints().empty());
    const cv::Mat& after = view.ShownPicture();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(cv::norm(after, before, cv::NORM_INF), 0);
}

TEST_F(PenMarkView, ANewPageGetsAFreshWorkCopy) {
    ImageControlEx& view = *window.view;
    view.EnterPenMarkMode(1);
    const std::string first = view.GetPenWorkFile();
    ASSERT_FALSE(first.empty());
    const std::string other = (env.root() / "other.jpg").string();
    cv::imwrite(other, cv::Mat(600, 800, CV_8UC3, cv::Scalar(10, 20, 30)));
    ASSERT_NE(view.SetImageFile(other), 0);
    ASSERT_TRUE(view.WaitForImage());
    view.EnterPenMarkMode(1);
    EXPECT_NE(view.GetPenWorkFile(), first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(Bytes(view.GetPenWorkFile()), Bytes(other));
}
