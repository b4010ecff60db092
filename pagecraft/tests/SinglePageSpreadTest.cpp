// An open book cut as one page, as Single page mode does: every fill step that turns the mat inside the
// cut into paper (black edges, black background, corner whitening) leaves the print next to the gutter,
// the heading and the first words of its lines, as it was, and still fills the mat in the gutter's notch.
#include "ExportFixture.h"
#include "TestSupport.h"

#include <pagecraft/Pagecraft.h>

#include "booksim/SceneRenderer.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <vector>

using namespace pagecraft::test;

namespace {

// The renderer's default book (its heading next to the gutter) at a small capture size, taken by the
// nominal head.
const booksim::RenderedScene& Book() {
    static const booksim::RenderedScene scene = [] {
        booksim::ensureGuiApplication();
        booksim::SceneOptions o;
        o.captureSize = {1536, 1152};
        o.camera = booksim::CameraVariation{};
        return booksim::renderScene(o);
    }();
    return scene;
}

cv::Mat Grey(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return g;
}

class PagecraftSinglePageSpread : public ExportTest {};

} // namespace

TEST_F(PagecraftSinglePageSpread, FillsKeepThePrintNextToTheGutterAndFillTheMatInItsNotch) {
    const booksim::RenderedScene& book = Book();
    const std::string source = Fixture("spread.png", book.capture);
    KpProcessOptions plain = KpDefaultProcessOptions();
    plain.ColorMode = 0;
    plain.DevType = 1;
    KpPageCorners corners{};
    const std::string unfilledPath = dir.file("unfilled.png");
    ASSERT_EQ(KP_CutSinglePageWithOpt(source.c_str(), nullptr, unfilledPath.c_str(), &plain, &corners), 0);
    const cv::Mat unfilled = Grey(Read(unfilledPath));

    // The cut maps its corner pixels onto the corners it reports: the truth goes through the same map.
    const float w = static_cast<float>(unfilled.cols - 1), h = static_cast<float>(unfilled.rows - 1);
    std::vector<cv::Point2f> quad;
    for (const auto& p : corners.Points)
        quad.emplace_back(p.x, p.y);
    const cv::Mat toCut =
        cv::getPerspectiveTransform(quad, std::vector<cv::Point2f>{{0, 0}, {w, 0}, {w, h}, {0, h}});
    auto inCut = [&](const std::vector<cv::Point2f>& points) {
        std::vector<cv::Point2f> out;
        cv::perspectiveTransform(points, out, toCut);
        return out;
    };
    cv::Mat lines(unfilled.size(), CV_8U, cv::Scalar(0));
    int linesNearGutter = 0;
    const float seamX = inCut({cv::Point2f(book.truth.seam[0])})[0].x;
    for (const auto& page : book.truth.pages)
        for (const auto& l : page.textLines) {
            std::vector<cv::Point> q;
            for (const auto& p : inCut({cv::Point2f(l.image[0]), cv::Point2f(l.image[1]),
                                        cv::Point2f(l.image[2]), cv::Point2f(l.image[3])}))
                q.emplace_back(cvRound(p.x), cvRound(p.y));
            cv::fillConvexPoly(lines, q, cv::Scalar(255));
            const cv::Rect r = cv::boundingRect(q);
            linesNearGutter += r.x - seamX < 0.05f * w && r.br().x - seamX > -0.05f * w ? 1 : 0;
        }
    ASSERT_GT(linesNearGutter, 5) << "the fixture has print beside the gutter";
    const cv::Mat print = (unfilled < 110) & lines;
    ASSERT_GT(cv::countNonZero(print), 1000);
    // The mat in the notch where the pages' top edges dip into the gutter.
    const cv::Point2f top = inCut({cv::Point2f(book.truth.seam[0])})[0];
    cv::Mat notch(unfilled.size(), CV_8U, cv::Scalar(0));
    notch(cv::Rect(cvRound(top.x - 0.05f * w), 0, cvRound(0.1f * w), std::max(1, cvRound(top.y)))) = 255;
    notch &= unfilled < 110;
    ASSERT_GT(cv::countNonZero(notch), 50) << "the fixture shows the mat in the gutter's notch";

    struct Row {
        const char* step;
        int blackEdge, background, cornerWhite;
    };
    const Row rows[] = {{"black edges (Single page mode's default)", 1, 0, 0},
                        {"black background", 0, 1, 0},
                        {"corner whitening of the cut", 0, 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        KpProcessOptions o = plain;
        o.bReBE = row.blackEdge;
        o.bPFil = row.background;
        o.bCWBC = row.cornerWhite;
        const std::string path = dir.file("filled.png");
        ASSERT_EQ(KP_CutSinglePageWithOpt(source.c_str(), nullptr, path.c_str(), &o, &corners), 0);
        const cv::Mat filled = Grey(Read(path));
        ASSERT_EQ(filled.size(), unfilled.size());
        // Print painted over: a dark pixel of a text line that became paper.
        const cv::Mat painted = print & (filled > unfilled + 80);
        EXPECT_EQ(cv::countNonZero(painted), 0);
        const cv::Mat changed = lines & (filled != unfilled);
        EXPECT_EQ(cv::countNonZero(changed), 0) << "no pixel of a text line changes";
        // The fill still does its work on the mat.
        const cv::Mat filledMat = notch & (filled > 150);
        EXPECT_GT(cv::countNonZero(filledMat), cv::countNonZero(notch) / 2);
    }
}
