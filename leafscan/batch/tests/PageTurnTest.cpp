#include "batch/PageTurn.h"

#include "tonekit/Tonekit.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace {

// What the batch rotate wrote before: Tonekit's quarter and half turns (mode 0 clockwise, 1 half,
// 2 counter-clockwise) on a copy of the picture.
cv::Mat TonekitTurn(const cv::Mat& source, int mode) {
    cv::Mat copy = source.clone();
    IplImage header = cvIplImage(copy);
    IplImage* turned = RotateBasic(&header, mode);
    EXPECT_NE(turned, nullptr);
    if (turned == nullptr)
        return {};
    cv::Mat result = cv::cvarrToMat(turned).clone();
    cvReleaseImage(&turned);
    return result;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

} // namespace

// Pictures of one tile, several tiles with ragged edges, grey, colour, four channels, a 16-bit one and a
// view into a larger picture: every turn gives Tonekit's pixels and OpenCV's rotation.
TEST(PageTurn, GivesTheSamePixelsAsTonekitAndOpenCv) {
    struct Case {
        int rows, cols, type;
        bool view;
    };
    const std::vector<Case> cases = {{1, 1, CV_8UC1, false},    {3, 2, CV_8UC3, false},
                                     {130, 67, CV_8UC1, false}, {67, 201, CV_8UC3, false},
                                     {129, 128, CV_8UC3, true}, {45, 77, CV_8UC4, false},
                                     {33, 70, CV_16UC1, false}};
    struct Turn {
        batch::PageTurn turn;
        int tonekitMode;
        int rotateCode;
    };
    const std::vector<Turn> turns = {{batch::PageTurn::Clockwise, 0, cv::ROTATE_90_CLOCKWISE},
                                     {batch::PageTurn::Half, 1, cv::ROTATE_180},
                                     {batch::PageTurn::CounterClockwise, 2, cv::ROTATE_90_COUNTERCLOCKWISE}};
    cv::RNG rng(35);
    for (const Case& c : cases) {
        cv::Mat whole(c.rows + (c.view ? 9 : 0), c.cols + (c.view ? 13 : 0), c.type);
        rng.fill(whole, cv::RNG::UNIFORM, 0, 65536);
        const cv::Mat source = c.view ? whole(cv::Rect(5, 4, c.cols, c.rows)) : whole;
        for (const Turn& t : turns) {
            SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " type " +
                         std::to_string(c.type) + " turn " + std::to_string(t.tonekitMode));
            cv::Mat turned;
            batch::TurnPage(source, t.turn, turned);
            cv::Mat rotated;
            cv::rotate(source, rotated, t.rotateCode);
            EXPECT_TRUE(Same(turned, rotated));
            if (c.type != CV_16UC1 && !c.view) {
                EXPECT_TRUE(Same(turned, TonekitTurn(source, t.tonekitMode)));
            }
        }
    }
}

// The buffer a worker keeps: a page of the same size and type is turned into the same pixels' memory, a
// page of another size gets a buffer of its own size, and no pixel of the earlier page stays behind.
TEST(PageTurn, ReusesTheKeptBufferOnlyWhenItFits) {
    cv::RNG rng(7);
    cv::Mat first(90, 70, CV_8UC3), second(90, 70, CV_8UC3), other(40, 110, CV_8UC1);
    rng.fill(first, cv::RNG::UNIFORM, 0, 256);
    rng.fill(second, cv::RNG::UNIFORM, 0, 256);
    rng.fill(other, cv::RNG::UNIFORM, 0, 256);
    cv::Mat kept;
    batch::TurnPage(first, batch::PageTurn::Clockwise, kept);
    const unsigned char* buffer = kept.data;
    batch::TurnPage(second, batch::PageTurn::Clockwise, kept);
    EXPECT_EQ(kept.data, buffer);
    cv::Mat expected;
    cv::rotate(second, expected, cv::ROTATE_90_CLOCKWISE);
    EXPECT_TRUE(Same(kept, expected));
    batch::TurnPage(other, batch::PageTurn::CounterClockwise, kept);
    cv::rotate(other, expected, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_TRUE(Same(kept, expected));
    batch::TurnPage(second, batch::PageTurn::Half, kept);
    cv::rotate(second, expected, cv::ROTATE_180);
    EXPECT_TRUE(Same(kept, expected));
}
