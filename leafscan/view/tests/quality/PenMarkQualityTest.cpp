// Pen-mark removal through the page view on rendered book pages: strokes drawn by pointer events over
// each pen mark at the fitted scale clean the mark, and the page away from the strokes stays as it was.
#include "UiTestHarness.h"
#include "ViewTestWindow.h"
#include "booksim/SceneRenderer.h"
#include "core/Startup.h"
#include "platform/sys/ScopedTestHome.h"
#include "view/ImageControlEx.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace uit = ui::testing;

namespace {

int Chroma(const cv::Vec3b& c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

double Grey(const cv::Vec3b& c) {
    return 0.114 * c[0] + 0.587 * c[1] + 0.299 * c[2];
}

struct PenMarkQuality : ::testing::TestWithParam<std::uint64_t> {
    leafscan::testing::ScopedTestHome env;
    ViewTestWindow window;
    void SetUp() override {
        uit::EnsureApplication();
        InitKnownFolders();
        ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                             "/share/leafscan/skin/Language_Other");
        ASSERT_NE(window.Create(nullptr, "pen", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 800, 600), nullptr);
        uit::RunUntilIdle();
    }
    void TearDown() override {
        window.view->DeleteTempFile();
        ui::CPaintManagerUI::SetResourcePath({});
    }
};

} // namespace

TEST_P(PenMarkQuality, StrokedMarksAreCleanedAndTheRestOfThePageKept) {
    booksim::SceneOptions o;
    o.kind = booksim::SceneKind::FlatSheet;
    o.seed = GetParam();
    o.penMarks = 2;
    o.figures = false;
    const booksim::FlatPageScan scan = booksim::renderFlatPage(o, 100, {200, 140});
    const std::string page = (env.root() / "page.jpg").string();
    ASSERT_TRUE(cv::imwrite(page, scan.image, {cv::IMWRITE_JPEG_QUALITY, 95}));
    const cv::Mat before = cv::imread(page, cv::IMREAD_COLOR);
    ASSERT_FALSE(before.empty());

    ImageControlEx& view = *window.view;
    ASSERT_NE(view.SetImageFile(page), 0);
    ASSERT_TRUE(view.WaitForImage());
    uit::Render(window);
    const ui::Rect r = view.GetImageRect();
    ASSERT_FALSE(r.IsEmpty());
    const double sx = 1.0 * r.GetWidth() / before.cols, sy = 1.0 * r.GetHeight() / before.rows;
    const int penWidth = 3;
    view.SetPenWidth(penWidth);
    view.EnterPenMarkMode(1);

    // One stroke over the coloured pen marks, traced over each mark's pen pixels inside its truth box
    // as a user would: a point every two display pixels where a mark runs. What the brush reaches (a
    // disc of three pen widths) is remembered in picture pixels.
    cv::Mat stroked = cv::Mat::zeros(before.size(), CV_8UC1);
    std::vector<cv::Rect> boxes;
    std::vector<ui::Point> points;
    cv::Mat taken = cv::Mat::zeros(r.GetHeight() / 2 + 2, r.GetWidth() / 2 + 2, CV_8UC1);
    for (const booksim::MarkTruth& m : scan.truth.marks) {
        if (m.kind != "pen" || m.colour == "black")
            continue;
        const cv::Rect box = cv::Rect(m.flat) & cv::Rect(0, 0, before.cols, before.rows);
        if (box.area() == 0)
            continue;
        boxes.push_back(box);
        const std::size_t first = points.size();
        for (int y = box.y; y < box.br().y; ++y)
            for (int x = box.x; x < box.br().x; ++x) {
                if (Chroma(before.at<cv::Vec3b>(y, x)) < 60)
                    continue;
                const int dx = static_cast<int>(x * sx), dy = static_cast<int>(y * sy);
                if (taken.at<uchar>(dy / 2, dx / 2) != 0)
                    continue;
                taken.at<uchar>(dy / 2, dx / 2) = 1;
                points.push_back({r.left + dx, r.top + dy});
            }
        ASSERT_GT(points.size() - first, 5u) << "mark at " << box.x << "," << box.y;
    }
    ASSERT_FALSE(boxes.empty()) << "the page has coloured pen marks";
    for (const ui::Point& p : points)
        cv::circle(stroked, {static_cast<int>((p.x - r.left) / sx), static_cast<int>((p.y - r.top) / sy)},
                   static_cast<int>(1.5 * penWidth / sx) + 1, cv::Scalar(255), cv::FILLED);
    uit::MouseMove(window, points.front());
    uit::MouseDown(window, points.front());
    for (size_t k = 1; k < points.size(); ++k)
        uit::MouseMove(window, points[k]);
    uit::MouseUp(window, points.back());
    uit::RunUntilIdle();
    EXPECT_EQ(view.GetPenPassCount(), 1);
    const cv::Mat after = view.ShownPicture().clone();
    ASSERT_EQ(after.size(), before.size());

    // Each mark: most of its pen pixels are now light and without colour (where the pen crossed
    // print, the fill carries the print on, so a share of those stays dark): at least 90 % of each.
    // A brush mapped at the wrong scale or place leaves far more.
    for (const cv::Rect& box : boxes) {
        long pen = 0, removed = 0;
        for (int y = box.y; y < box.br().y; ++y)
            for (int x = box.x; x < box.br().x; ++x) {
                if (Chroma(before.at<cv::Vec3b>(y, x)) < 60)
                    continue;
                ++pen;
                const cv::Vec3b c = after.at<cv::Vec3b>(y, x);
                removed += Chroma(c) < 30 && Grey(c) > 180;
            }
        ASSERT_GT(pen, 20) << "mark at " << box.x << "," << box.y;
        std::printf("page %llu mark at %d,%d: %ld of %ld pen pixels removed (%.1f %%)\n",
                    static_cast<unsigned long long>(GetParam()), box.x, box.y, removed, pen,
                    100.0 * removed / pen);
        EXPECT_GE(removed, 0.9 * pen)
            << "mark at " << box.x << "," << box.y << ": " << removed << " of " << pen;
    }

    // Away from the strokes (grown by 16 pixels) the shown page is the unedited page as it was decoded:
    // the cleaned picture is shown as it is, and only the owner's save encodes it again.
    cv::Mat near;
    cv::dilate(stroked, near, cv::getStructuringElement(cv::MORPH_RECT, {33, 33}));
    cv::Mat difference;
    cv::absdiff(after, before, difference);
    std::vector<cv::Mat> planes;
    cv::split(difference, planes);
    const cv::Mat peak = cv::max(cv::max(planes[0], planes[1]), planes[2]);
    const cv::Mat far = near == 0;
    ASSERT_GT(cv::countNonZero(far), after.total() / 2);
    double largest = 0;
    cv::minMaxLoc(peak, nullptr, &largest, nullptr, nullptr, far);
    EXPECT_LE(largest, 2.0);
    // The strokes changed the page where they went.
    EXPECT_GT(cv::norm(after, before, cv::NORM_INF, near), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Pages, PenMarkQuality, ::testing::Values(3u, 11u, 29u, 41u, 57u, 73u));
