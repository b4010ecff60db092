// Tonekit's image effects against small images whose results can be worked out by hand.
#include "TestImages.h"

#include <climits>
#include <string>
#include <vector>

#include <opencv2/imgproc/imgproc_c.h>

using tonekit_test::IplPtr;
using tonekit_test::sameMat;
using tonekit_test::toIpl;
using tonekit_test::toMat;

namespace {

// The width comes from the first row, so the list must not be empty and the rows must be equally
// long: a longer row would write outside its own row, a shorter one would leave uninitialised
// pixels. Values are cast to uchar, so they belong in 0 to 255.
cv::Mat grey(std::initializer_list<std::initializer_list<int>> rows) {
    cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows.begin()->size()), CV_8UC1);
    int r = 0;
    for (const auto& row : rows) {
        int c = 0;
        for (int v : row)
            m.at<uchar>(r, c++) = static_cast<uchar>(v);
        ++r;
    }
    return m;
}

// A single bright pixel, or a bright square, in the middle of a dark 5 x 5 image.
cv::Mat dot() {
    cv::Mat m = cv::Mat::zeros(5, 5, CV_8UC1);
    m.at<uchar>(2, 2) = 255;
    return m;
}
// Both ends are inclusive, while cv::Range leaves its end out, hence the + 1: square(1, 3) sets
// the nine pixels of rows and columns 1 to 3.
cv::Mat square(int from, int to) {
    cv::Mat m = cv::Mat::zeros(5, 5, CV_8UC1);
    m(cv::Range(from, to + 1), cv::Range(from, to + 1)).setTo(255);
    return m;
}

} // namespace

// The picture is not square and has six different values, so a wrong turn or a mere mirroring
// shows. For mode 0 the transpose is {1, 4}, {2, 5}, {3, 6}, and swapping left and right gives {4,
// 1}, {5, 2}, {6, 3}; mode 2 swaps top and bottom of the same transpose instead.
TEST(RotateBasic, TurnsByQuarterTurns) {
    const cv::Mat src = grey({{1, 2, 3}, {4, 5, 6}});
    struct Case {
        int mode;
        cv::Mat expected;
    };
    const std::vector<Case> cases = {
        // Clockwise: the first row is the first column read bottom to top.
        {0, grey({{4, 1}, {5, 2}, {6, 3}})},
        {1, grey({{6, 5, 4}, {3, 2, 1}})},
        {2, grey({{3, 6}, {2, 5}, {1, 4}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        IplPtr in = toIpl(src);
        IplPtr out(RotateBasic(in.get(), c.mode));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width, c.expected.cols);
        EXPECT_EQ(out->height, c.expected.rows);
        EXPECT_TRUE(sameMat(toMat(out.get()), c.expected));
        EXPECT_TRUE(sameMat(toMat(in.get()), src)) << "the source must stay as it was";
    }
}

// The quarter turns of larger pictures (several tiles, sizes that are no multiple of the tile, padded rows)
// are the same pixels as OpenCV's rotation, for every pixel size, 16-bit pictures included.
TEST(RotateBasic, LargePicturesTurnAsOpenCvRotates) {
    struct Case {
        int rows, cols, type;
    };
    const std::vector<Case> cases = {{1, 1, CV_8UC1},    {37, 70, CV_8UC1},  {65, 33, CV_8UC3},
                                     {97, 130, CV_8UC3}, {31, 101, CV_8UC4}, {45, 29, CV_16UC1}};
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    cv::RNG rng(35);
    for (const Case& c : cases) {
        cv::Mat src(c.rows, c.cols, c.type);
        rng.fill(src, cv::RNG::UNIFORM, 0, 65535);
        for (const int mode : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " type " +
                         std::to_string(c.type) + " mode " + std::to_string(mode));
            cv::Mat expected;
            cv::rotate(src, expected,
                       mode == 0   ? cv::ROTATE_90_CLOCKWISE
                       : mode == 1 ? cv::ROTATE_180
                                   : cv::ROTATE_90_COUNTERCLOCKWISE);
            IplPtr in = toIpl(src);
            IplPtr out(RotateBasic(in.get(), mode));
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(sameMat(toMat(out.get()), expected));
        }
    }
}

// First-channel values such as 1002 and the constant 60000 do not fit in 8 bits, so a narrowed
// result would differ. The three channels hold different values, so swapped channels would show as
// well.
TEST(RotateBasic, KeepsDepthAndChannels) {
    cv::Mat src(2, 3, CV_16UC3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            src.at<cv::Vec3w>(r, c) = cv::Vec3w(static_cast<ushort>(1000 * r + c), 7, 60000);
    IplPtr in = toIpl(src);
    IplPtr out(RotateBasic(in.get(), 0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->depth, IPL_DEPTH_16U);
    EXPECT_EQ(out->nChannels, 3);
    cv::Mat expected;
    cv::rotate(src, expected, cv::ROTATE_90_CLOCKWISE);
    EXPECT_TRUE(sameMat(toMat(out.get()), expected));
}

TEST(RotateBasic, GivesNullForBadModesAndSizes) {
    IplPtr in = toIpl(grey({{1, 2, 3}, {4, 5, 6}}));
    // These modes end in the switch's default branch, before a destination image is created.
    for (int mode : {3, -1, 4, INT_MAX}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        EXPECT_EQ(RotateBasic(in.get(), mode), nullptr);
    }
    EXPECT_EQ(RotateBasic(nullptr, 0), nullptr);
    // This copies the header only: empty points at the pixels that in owns, so it must not be
    // released itself.
    IplImage empty = *in;
    empty.width = 0;
    EXPECT_EQ(RotateBasic(&empty, 0), nullptr);
    // Starting again from the intact header restores the width, so that the height alone causes
    // the refusal.
    empty = *in;
    empty.height = -1;
    EXPECT_EQ(RotateBasic(&empty, 1), nullptr);
    // A header without pixels is refused by OpenCV; that must come back as null, not as an exception.
    IplPtr header(cvCreateImageHeader(cvSize(3, 2), IPL_DEPTH_8U, 1));
    // The 3 x 2 size passes RotateBasic's own check, so the destination already exists when OpenCV
    // throws; its IplImagePtr frees it while the exception travels to guarded.
    EXPECT_EQ(RotateBasic(header.get(), 0), nullptr);
}

TEST(EnText, ErodesForPositiveAndDilatesForOtherSizes) {
    struct Case {
        const char* name;
        cv::Mat src;
        int n;
        cv::Mat expected;
    };
    // Erosion takes the minimum under the element and dilation the maximum. Only the middle pixel
    // of square(1, 3) has its whole 3 x 3 neighbourhood inside the square, so only it survives. A
    // 2 x 2 element has its anchor at (1, 1), so a pixel looks at itself and its upper and left
    // neighbours: the dot at (2, 2) reaches rows and columns 2 and 3.
    const std::vector<Case> cases = {
        {"a 1 x 1 erosion changes nothing", square(1, 3), 1, square(1, 3)},
        {"a 3 x 3 erosion leaves the middle of a 3 x 3 square", square(1, 3), 3, dot()},
        {"erosion keeps a white image white at the border", cv::Mat(5, 5, CV_8UC1, cv::Scalar(255)), 3,
         cv::Mat(5, 5, CV_8UC1, cv::Scalar(255))},
        {"a 3 x 3 dilation grows a dot to a square", dot(), -3, square(1, 3)},
        {"0 dilates with OpenCV's 3 x 3 rectangle", dot(), 0, square(1, 3)},
        {"a 2 x 2 dilation grows towards the bottom right", dot(), -2,
         grey({{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 255, 255, 0}, {0, 0, 255, 255, 0}, {0, 0, 0, 0, 0}})},
        {"dilation keeps a black image black at the border", cv::Mat::zeros(5, 5, CV_8UC1), -3,
         cv::Mat::zeros(5, 5, CV_8UC1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty destination differs in size from the result, so deliver hands it the new
        // pixels; the copying branch is the subject of the next test.
        cv::Mat dst;
        EnText(c.src, dst, c.n);
        EXPECT_TRUE(sameMat(dst, c.expected));
    }
}

TEST(EnText, WritesIntoAViewOfALargerImage) {
    cv::Mat page = cv::Mat::zeros(5, 9, CV_8UC1);
    // A header over columns 4 to 8 of page, sharing its pixels. Size and type match the result, so
    // deliver must copy into them; rebinding the header would leave page black.
    cv::Mat right = page(cv::Rect(4, 0, 5, 5));
    EnText(dot(), right, -3);
    EXPECT_TRUE(sameMat(page(cv::Rect(4, 0, 5, 5)), square(1, 3)));
    // The view's rows are 9 bytes apart though only 5 wide; a copy that ignored this would spill
    // into columns 0 to 3.
    EXPECT_EQ(cv::countNonZero(page(cv::Rect(0, 0, 4, 5))), 0);
}

TEST(EnText, LeavesTheDestinationAloneWhenOpenCvRefuses) {
    const cv::Mat before = square(1, 3);
    // The two sizes fail at different points: 3 reaches cv::erode with an empty source, while
    // INT_MIN is refused by EnText itself, because its negation does not fit in an int. Both
    // happen before deliver touches dst.
    for (int n : {3, INT_MIN}) {
        SCOPED_TRACE("n " + std::to_string(n));
        // A plain assignment would share the pixels with before, and damage to dst would then go
        // unnoticed.
        cv::Mat dst = before.clone();
        EnText(n == INT_MIN ? dot() : cv::Mat(), dst, n);
        EXPECT_TRUE(sameMat(dst, before));
    }
}

TEST(ContrastAndBright, ScalesByPercentAndAddsTheOffset) {
    // a is the offset and b the percentage: 200 with a 10 and b 50 gives 200 * 0.5 + 10 = 110.
    // Results saturate to the type, so 300 becomes 255, -50 becomes 0 and 120000 becomes 65535 in
    // 16 bits. 101 at 50 percent is 50.5, which OpenCV rounds to the even 50.
    struct Case {
        int type;
        double value, a, b, expected;
    };
    const std::vector<Case> cases = {
        {CV_8UC1, 200, 0, 100, 200},      {CV_8UC1, 200, 10, 50, 110},    {CV_8UC1, 200, 100, 100, 255},
        {CV_8UC1, 50, -100, 100, 0},      {CV_8UC1, 100, 0, 200, 200},    {CV_8UC1, 101, 0, 50, 50},
        {CV_8UC3, 200, 10, 50, 110},      {CV_16UC1, 1000, 0, 150, 1500}, {CV_16UC1, 60000, 0, 200, 65535},
        {CV_32FC1, 0.5, 0.25, 100, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " value " + std::to_string(c.value) + " a " +
                     std::to_string(c.a) + " b " + std::to_string(c.b));
        cv::Mat image(2, 3, c.type, cv::Scalar::all(c.value));
        ContrastAndBright(image, c.a, c.b);
        EXPECT_TRUE(sameMat(image, cv::Mat(2, 3, c.type, cv::Scalar::all(c.expected))));
    }
}

TEST(ThresholdBW, MarksPixelsNotAboveTheLocalMeanMinusTheConstant) {
    cv::Mat inkDot(7, 7, CV_8UC3, cv::Scalar::all(200));
    inkDot.at<cv::Vec3b>(3, 3) = cv::Vec3b(0, 0, 0);
    cv::Mat inkExpected = cv::Mat::zeros(7, 7, CV_8UC1);
    inkExpected.at<uchar>(3, 3) = 255;
    struct Case {
        const char* name;
        cv::Mat src;
        int block, constant;
        cv::Mat expected;
    };
    // A pixel turns 255 when it is not above mean - C. Flat 100 is above 95 but not above 105.
    // Beside the dot the 3 x 3 mean is 1600 / 9, about 178, so the limit is 168: the 200s stay 0
    // and the dot becomes 255. With a 5 x 5 block the mean is 192 and the limit 182.
    const std::vector<Case> cases = {
        {"flat grey above mean - C", cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(100)), 3, 5,
         cv::Mat::zeros(5, 5, CV_8UC1)},
        {"flat grey below mean - C", cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(100)), 3, -5,
         cv::Mat(5, 5, CV_8UC1, cv::Scalar(255))},
        {"a dark dot becomes the only white pixel", inkDot, 3, 10, inkExpected},
        {"a wider block finds the dot too", inkDot, 5, 10, inkExpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two ink cases share the pixels of inkDot, so each run gets its own copy.
        cv::Mat image = c.src.clone();
        ThresholdBW(image, c.block, c.constant);
        EXPECT_TRUE(sameMat(image, c.expected));
    }
}

TEST(ThresholdBW, LeavesTheImageAloneWhenOpenCvRefuses) {
    const cv::Mat colour(5, 5, CV_8UC3, cv::Scalar(10, 100, 200));
    struct Case {
        const char* name;
        cv::Mat src;
        int block;
    };
    // The block size must be odd and above 1. Grey and empty input already fail in cvtColor;
    // 16-bit colour passes it and fails in adaptiveThreshold, which takes 8-bit images only. Since
    // the grey picture is a local until the last step, image keeps its three channels even when
    // the conversion succeeded.
    const std::vector<Case> cases = {
        {"even block size", colour, 4},
        {"block size 1", colour, 1},
        {"grey input", cv::Mat(5, 5, CV_8UC1, cv::Scalar(100)), 3},
        {"16-bit colour", cv::Mat(5, 5, CV_16UC3, cv::Scalar::all(1000)), 3},
        {"empty", cv::Mat(), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat image = c.src.clone();
        ThresholdBW(image, c.block, 5);
        EXPECT_TRUE(sameMat(image, c.src));
    }
}

TEST(Inverse, FlipsEveryBitInPlace) {
    cv::Mat image = grey({{0, 255, 0x0F}});
    // Kept to show that the result lands in the same buffer, so other headers on these pixels see
    // the inversion too.
    const uchar* pixels = image.data;
    inverse(image);
    EXPECT_EQ(image.data, pixels);
    EXPECT_TRUE(sameMat(image, grey({{255, 0, 0xF0}})));

    // All 16 bits flip: 1 becomes 65534, not 254.
    cv::Mat deep(1, 2, CV_16UC3, cv::Scalar(0, 1, 65535));
    inverse(deep);
    EXPECT_TRUE(sameMat(deep, cv::Mat(1, 2, CV_16UC3, cv::Scalar(65535, 65534, 0))));

    cv::Mat empty;
    inverse(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(Denoise, SmoothsWithThreeAndTheChannelCountAsApertures) {
    cv::Mat spike1 = cv::Mat::zeros(5, 5, CV_8UC1);
    spike1.at<uchar>(2, 2) = 90;
    cv::Mat spike3 = cv::Mat::zeros(5, 5, CV_8UC3);
    spike3.at<cv::Vec3b>(2, 2) = cv::Vec3b(160, 160, 160);
    // The 3 x 3 window around the salt pixel holds eight values of 100 and one of 255, so its
    // median is 100.
    cv::Mat salt(5, 5, CV_8UC1, cv::Scalar(100));
    salt.at<uchar>(2, 2) = 255;
    const cv::Mat flat(5, 5, CV_8UC1, cv::Scalar(100));

    // A grey image gets a 3 x 1 box: the spike spreads along its row only.
    cv::Mat blur1 = cv::Mat::zeros(5, 5, CV_8UC1);
    // 90 / 3 = 30 in columns 1 to 3 of row 2.
    blur1(cv::Range(2, 3), cv::Range(1, 4)).setTo(30);
    cv::Mat blur3 = cv::Mat::zeros(5, 5, CV_8UC3);
    blur3(cv::Range(1, 4), cv::Range(1, 4)).setTo(cv::Scalar::all(18)); // 160 / 9, rounded
    // 3 x 3 Gaussian with the deviation OpenCV derives for it: weights 1/4, 1/2, 1/4 each way.
    cv::Mat gauss3 = cv::Mat::zeros(5, 5, CV_8UC3);
    // The order matters, as later fills overwrite earlier ones: corners 160 / 16 = 10, then the
    // middle column and row 160 / 8 = 20, and last the centre 160 / 4 = 40.
    gauss3(cv::Range(1, 4), cv::Range(1, 4)).setTo(cv::Scalar::all(10));
    gauss3(cv::Range(1, 4), cv::Range(2, 3)).setTo(cv::Scalar::all(20));
    gauss3(cv::Range(2, 3), cv::Range(1, 4)).setTo(cv::Scalar::all(20));
    gauss3.at<cv::Vec3b>(2, 2) = cv::Vec3b(40, 40, 40);

    struct Case {
        const char* name;
        cv::Mat src;
        int type;
        cv::Mat expected;
    };
    const std::vector<Case> cases = {
        {"median removes a salt pixel", salt, CV_MEDIAN, flat},
        {"box blur of a grey image", spike1, CV_BLUR, blur1},
        {"box blur of a colour image", spike3, CV_BLUR, blur3},
        {"Gaussian of a colour image", spike3, CV_GAUSSIAN, gauss3},
        {"bilateral keeps a flat image flat", flat, CV_BILATERAL, flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IplPtr in = toIpl(c.src);
        IplPtr out(denoise(in.get(), c.type));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->depth, in->depth);
        EXPECT_TRUE(sameMat(toMat(out.get()), c.expected));
    }
}

TEST(Denoise, GivesNullWhenThereIsNothingToSmoothOrOpenCvRefuses) {
    EXPECT_EQ(denoise(nullptr, CV_MEDIAN), nullptr);
    IplPtr header(cvCreateImageHeader(cvSize(3, 2), IPL_DEPTH_8U, 1));
    // Here denoise itself finds the missing pixels and returns before creating an image.
    EXPECT_EQ(denoise(header.get(), CV_MEDIAN), nullptr);

    // This local hides the helper grey() for the rest of the test.
    IplPtr grey = toIpl(cv::Mat(5, 5, CV_8UC1, cv::Scalar(7)));
    // -1 and 5 lie just outside the accepted range, CV_BLUR_NO_SCALE (0) to CV_BILATERAL (4).
    for (int type : {-1, 5, 99}) {
        SCOPED_TRACE("type " + std::to_string(type));
        EXPECT_EQ(denoise(grey.get(), type), nullptr);
    }
    // Four channels make the Gaussian's second aperture even, which OpenCV refuses.
    IplPtr four = toIpl(cv::Mat(5, 5, CV_8UC4, cv::Scalar::all(7)));
    EXPECT_EQ(denoise(four.get(), CV_GAUSSIAN), nullptr);
}

// The class has no data members, so the returned reference is what can be checked. The call also
// needs the operator that the library defines outside the class.
TEST(CTonekit, AssignmentReturnsTheObjectItself) {
    CTonekit a;
    const CTonekit b;
    EXPECT_EQ(&(a = b), &a);
}
