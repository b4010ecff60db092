// Opening the capture: device choice, family table, the family-0 probe, preview decoding, closing,
// and live frames and still pairs from the simulated scanner through the grabbers to a window.
#include "CameraTestSupport.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/DailyLog.h"
#include "core/PictureOps.h"
#include "core/SharedValues.h"
#include "pagefile/JpegFunctions.h"
#include "platform/sys/ScopedTestHome.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace camtest;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

std::shared_ptr<camera::sim::SimulatedScanner> MakeSim(const std::string& profile) {
    auto product = camera::sim::loadProductData(std::string(LEAFSCAN_SOURCE_DIR) + "/config/productdata.ini");
    if (!product)
        return nullptr;
    camera::sim::SimulatorConfig cfg;
    cfg.product = *product;
    cfg.profile = profile;
    cfg.validateWaitMs = 500;
    return std::make_shared<camera::sim::SimulatedScanner>(std::move(cfg));
}

struct CameraFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    std::unique_ptr<Receiver> receiver;

    void SetUp() override {
        UseSourceProductData();
        receiver = MakeReceiver();
        ASSERT_TRUE(g_Log.Open((home.root() / "log/").string()));
    }
    void TearDown() override {
        SetCaptureDeviceProvider(nullptr);
        receiver->DestroyWindow();
        ui::testing::RunUntilIdle();
        g_Log.Close();
    }
    void Use(std::shared_ptr<camera::CaptureDevice> d) {
        SetCaptureDeviceProvider([d] { return CaptureDeviceList{d}; });
    }
};

TEST_F(CameraFixture, FamilyTableByFirmwareVersion) {
    struct Case {
        const char* version;
        bool readable;
        int family;
        int width;
    } cases[] = {
        {"SIMLINE-A1.3.0.7", true, 2, 4608}, {"SIMLINE-B2.1", true, 6, 5248},
        {"FW1432.2.1.0", true, 1, 4320},     {"FW1446.x", true, 3, 4608},
        {"FW1448.x", true, 4, 4896},         {"FW1451.x", true, 5, 5104},
        {"FW1454.x", true, 7, 5440},         {"FW1456.x", true, 8, 5696},
        {"NOMATCH.1", true, 0, 4608},        {"", false, 3, 4608},
    };
    for (const auto& c : cases) {
        int family = -1, width = -1;
        CCameraDS::DecideFamily(c.version, c.readable, family, width);
        EXPECT_EQ(family, c.family) << c.version;
        EXPECT_EQ(width, c.width) << c.version;
    }
    EXPECT_TRUE(CCameraDS::ReadsIdWithoutRequest("FW1446.x"));
    EXPECT_FALSE(CCameraDS::ReadsIdWithoutRequest("SIMLINE-A1.3"));
}

TEST_F(CameraFixture, ANegativeIndexOrAnUnknownDeviceIsNotOpened) {
    auto device = std::make_shared<FakeDevice>();
    Use(device);
    CCameraDS camera(receiver->GetHWND(), 1);
    EXPECT_EQ(CCameraDS::CameraCount(), 1);
    EXPECT_FALSE(camera.OpenCamera(-1, false, 1536, 1152));
    device->path = "fake:usb#vid_fff0&pid_0001#1"; // not a scanner product id
    EXPECT_FALSE(camera.OpenCamera(0, false, 1536, 1152));
    device->path = "fake:usb#vid_fff0&pid_a101#1";
    device->name = "Some Webcam";
    EXPECT_FALSE(camera.OpenCamera(0, false, 1536, 1152));
    device->name = "KP Document Camera"; // the fixed name prefix
    EXPECT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    EXPECT_EQ(camera.cameraIndex, 0);
}

TEST_F(CameraFixture, AVersionMatchingNoRowGivesFamilyZeroAndAsksTheProbe) {
    auto device = std::make_shared<FakeDevice>();
    Use(device);
    CCameraDS camera(receiver->GetHWND(), 1);
    device->probe27 = 0;
    EXPECT_FALSE(camera.OpenCamera(0, false, 1536, 1152)); // a zero answer refuses the opening
    EXPECT_EQ(camera.FirmVendorType, 0);
    EXPECT_EQ(camera.DeviceScanImageW, 4608);
    EXPECT_EQ(g_nFirmVendorType, 0);
    EXPECT_EQ(device->Sent(ExtenUnitProtocol::XU_PROBE27).size(), 1u);
    EXPECT_EQ(camera.m_strFirmVersion, "NOMATCH.1.0");
    camera.CloseCamera();
    device->probe27 = 1;
    EXPECT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    EXPECT_TRUE(device->running);
}

TEST_F(CameraFixture, AnUnreadableVersionGivesFamilyThreeWithoutModelFlagOrProbe) {
    auto device = std::make_shared<FakeDevice>();
    device->failing.insert(ExtenUnitProtocol::XU_FW_VERSION);
    Use(device);
    CCameraDS camera(receiver->GetHWND(), 1);
    EXPECT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    EXPECT_EQ(camera.FirmVendorType, 3);
    EXPECT_EQ(camera.DeviceScanImageW, 4608);
    EXPECT_EQ(g_nDeviceScanImageW, 4608);
    EXPECT_TRUE(device->Sent(ExtenUnitProtocol::XU_PROD_TYPE).empty());
    EXPECT_TRUE(device->Sent(ExtenUnitProtocol::XU_PROBE27).empty());
    // The identifier is read without its request frame.
    const auto id = device->Sent(ExtenUnitProtocol::XU_DEVICE_ID);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_FALSE(id[0].isSet);
    EXPECT_EQ(camera.m_strDeviceID, "QSB1010000000002");
}

TEST_F(CameraFixture, APreviewOfAnotherSizeGivesNoFrameAndOneLogLine) {
    auto device = std::make_shared<FakeDevice>();
    Use(device);
    CCameraDS camera(receiver->GetHWND(), 1);
    ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    EXPECT_EQ(camera.QueryFrame(), nullptr); // nothing stored yet
    device->Preview(Jpeg(640, 480));
    EXPECT_EQ(camera.QueryFrame(), nullptr);
    EXPECT_EQ(Count(Slurp(g_Log.FilePath()), "JPEG_Decompress_Stream Error"), 1);
    cv::Mat copy;
    device->Preview(Jpeg(1536, 1152, 200));
    ASSERT_TRUE(camera.CopyPreviewFrame(copy));
    EXPECT_EQ(copy.cols, 1536);
    EXPECT_EQ(copy.rows, 1152);
    // Blue first: the decoded RGB was swapped into OpenCV's order.
    const cv::Vec3b px = copy.at<cv::Vec3b>(500, 700);
    EXPECT_NEAR(px[0], 200, 3);
    EXPECT_NEAR(px[2], 160, 3);
}

TEST_F(CameraFixture, FramesAreDecodedOncePerSampleAndNeverIntoACallersPicture) {
    auto device = std::make_shared<FakeDevice>();
    Use(device);
    CCameraDS camera(receiver->GetHWND(), 1);
    ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    auto blue = [](const cv::Mat& m) { return static_cast<int>(m.at<cv::Vec3b>(600, 800)[0]); };

    device->Preview(Jpeg(1536, 1152, 200));
    const cv::Mat* first = camera.QueryFrame();
    ASSERT_NE(first, nullptr);
    const cv::Mat view = *first;           // a caller keeping the frame it was shown
    EXPECT_EQ(camera.QueryFrame(), first); // no new sample: the same frame, not decoded again
    EXPECT_NEAR(blue(view), 200, 3);
    for (int seed : {10, 60}) {
        device->Preview(Jpeg(1536, 1152, seed));
        const cv::Mat* next = camera.QueryFrame();
        ASSERT_NE(next, nullptr);
        EXPECT_NEAR(blue(*next), seed, 3);
        EXPECT_NEAR(blue(view), 200, 3) << "a frame the caller holds was written over";
    }

    // A copy the caller alone owns is refilled in place; one it shares is replaced, never written.
    cv::Mat copy;
    ASSERT_TRUE(camera.CopyPreviewFrame(copy));
    const std::uint8_t* own = copy.data;
    device->Preview(Jpeg(1536, 1152, 120));
    ASSERT_TRUE(camera.CopyPreviewFrame(copy));
    EXPECT_EQ(copy.data, own);
    EXPECT_NEAR(blue(copy), 120, 3);
    const cv::Mat shared = copy;
    device->Preview(Jpeg(1536, 1152, 30));
    ASSERT_TRUE(camera.CopyPreviewFrame(copy));
    EXPECT_NE(copy.data, shared.data);
    EXPECT_NEAR(blue(copy), 30, 3);
    EXPECT_NEAR(blue(shared), 120, 3);

    // A broken sample is logged once however often the view asks, and gives no frame.
    const std::vector<std::uint8_t> broken(4000, 0x42);
    device->Preview(broken);
    EXPECT_EQ(camera.QueryFrame(), nullptr);
    EXPECT_EQ(camera.QueryFrame(), nullptr);
    EXPECT_FALSE(camera.CopyPreviewFrame(copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(Count(Slurp(g_Log.FilePath()), "JPEG_Decompress_Stream Error"), 1);
}

TEST_F(CameraFixture, NewSamplesGoIntoTheCallersOwnPicturesInPlaceAndRepaintsGiveTheSameFrame) {
    auto device = std::make_shared<FakeDevice>();
    Use(device);
    CCameraDS camera(receiver->GetHWND(), 1);
    ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    auto blue = [](const cv::Mat& m) { return static_cast<int>(m.at<cv::Vec3b>(900, 1400)[0]); };
    auto same = [](const cv::Mat& x, const cv::Mat& y) { return cv::norm(x, y, cv::NORM_INF) == 0; };

    // The live view's two pictures taking turns: after the first two, every new sample is decoded
    // into the older one in place, and the newer one is never touched.
    cv::Mat older, newer;
    device->Preview(Jpeg(1536, 1152, 40));
    ASSERT_TRUE(camera.CopyPreviewFrame(older));
    device->Preview(Jpeg(1536, 1152, 90));
    ASSERT_TRUE(camera.CopyPreviewFrame(newer));
    const std::set<const std::uint8_t*> buffers = {older.data, newer.data};
    ASSERT_EQ(buffers.size(), 2u);
    int previous = 90;
    for (int seed : {130, 170, 210}) {
        std::swap(older, newer);
        device->Preview(Jpeg(1536, 1152, seed));
        ASSERT_TRUE(camera.CopyPreviewFrame(newer));
        EXPECT_TRUE(buffers.count(newer.data)) << "a new picture instead of the caller's own";
        EXPECT_NE(newer.data, older.data);
        EXPECT_NEAR(blue(newer), seed, 3);
        EXPECT_NEAR(blue(older), previous, 3) << "the picture shown before was written";
        previous = seed;
    }

    // A repaint without a new sample gives the same frame, pixel for pixel, into the other picture;
    // a picture the caller drew into is refilled; the camera's own frame matches and is a third one.
    std::swap(older, newer);
    ASSERT_TRUE(camera.CopyPreviewFrame(newer));
    EXPECT_TRUE(same(newer, older));
    newer.setTo(cv::Scalar(0, 0, 0));
    ASSERT_TRUE(camera.CopyPreviewFrame(newer));
    EXPECT_TRUE(same(newer, older));
    const cv::Mat* own = camera.QueryFrame();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(same(*own, older));
    EXPECT_EQ(buffers.count(own->data), 0u);

    // Pictures that are not the caller's alone are replaced by a new one, never written: one shared,
    // a view into a larger picture, one over memory of the caller's own.
    cv::Mat big(1200, 1600, CV_8UC3, cv::Scalar(7, 7, 7));
    std::vector<std::uint8_t> foreign(1536 * 1152 * 3, 7);
    const cv::Mat kept = older.clone();
    cv::Mat shared = kept;
    cv::Mat notOwn[] = {shared, big(cv::Rect(0, 0, 1536, 1152)),
                        cv::Mat(1152, 1536, CV_8UC3, foreign.data())};
    int seed = 20;
    for (cv::Mat& picture : notOwn) {
        const std::uint8_t* before = picture.data;
        device->Preview(Jpeg(1536, 1152, seed));
        ASSERT_TRUE(camera.CopyPreviewFrame(picture));
        EXPECT_NE(picture.data, before);
        EXPECT_NEAR(blue(picture), seed, 3);
        seed += 40;
    }
    EXPECT_TRUE(same(shared, older));
    EXPECT_EQ(cv::countNonZero(big.reshape(1) != 7), 0);
    EXPECT_EQ(std::count(foreign.begin(), foreign.end(), 7), static_cast<std::ptrdiff_t>(foreign.size()));

    // A sample of another size gives no frame and one log line however often it is asked for, and
    // leaves the caller's other picture as it was.
    device->Preview(Jpeg(640, 480, 10));
    EXPECT_FALSE(camera.CopyPreviewFrame(newer));
    EXPECT_TRUE(newer.empty());
    EXPECT_FALSE(camera.CopyPreviewFrame(newer));
    EXPECT_EQ(camera.QueryFrame(), nullptr);
    EXPECT_EQ(Count(Slurp(g_Log.FilePath()), "JPEG_Decompress_Stream Error"), 1);
    EXPECT_NEAR(blue(older), 210, 3);
    device->Preview(Jpeg(1536, 1152, 60));
    ASSERT_TRUE(camera.CopyPreviewFrame(older));
    EXPECT_NEAR(blue(older), 60, 3);
}

TEST_F(CameraFixture, FramesForASmallerViewAreDecodedReducedAndRefilledInPlaceAtThatSize) {
    auto device = std::make_shared<FakeDevice>();
    Use(device);
    CCameraDS camera(receiver->GetHWND(), 1);
    ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    // Four quarters of their own colour, so that a frame shows where its pixels came from.
    auto quarters = [](int blue) {
        cv::Mat m(1152, 1536, CV_8UC3, cv::Scalar(blue, 40, 40));
        m(cv::Rect(768, 0, 768, 576)).setTo(cv::Scalar(40, 200, 40));
        m(cv::Rect(0, 576, 768, 576)).setTo(cv::Scalar(40, 40, 220));
        m(cv::Rect(768, 576, 768, 576)).setTo(cv::Scalar(230, 230, 230));
        std::vector<std::uint8_t> bytes;
        cv::imencode(".jpg", m, bytes, {cv::IMWRITE_JPEG_QUALITY, 80});
        return bytes;
    };
    auto near = [](const cv::Vec3b& p, cv::Vec3b want) {
        return std::abs(p[0] - want[0]) <= 6 && std::abs(p[1] - want[1]) <= 6 &&
               std::abs(p[2] - want[2]) <= 6;
    };
    auto looksRight = [&](const cv::Mat& f, int blue) {
        const int w = f.cols, h = f.rows;
        return near(f.at<cv::Vec3b>(h / 4, w / 4), cv::Vec3b(blue, 40, 40)) &&
               near(f.at<cv::Vec3b>(h / 4, w * 3 / 4), cv::Vec3b(40, 200, 40)) &&
               near(f.at<cv::Vec3b>(h * 3 / 4, w / 4), cv::Vec3b(40, 40, 220)) &&
               near(f.at<cv::Vec3b>(h * 3 / 4, w * 3 / 4), cv::Vec3b(230, 230, 230));
    };
    struct Case {
        int reduction, width, height;
    } cases[] = {{2, 768, 576}, {4, 384, 288}, {1, 1536, 1152}, {3, 1536, 1152}}; // 3 is not offered
    int blue = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reduction);
        blue = 30;
        // The two pictures of the live view take turns at the reduction: after the first two, new
        // samples are decoded into the older one in place.
        cv::Mat older, newer;
        device->Preview(quarters(blue));
        ASSERT_TRUE(camera.CopyPreviewFrame(older, c.reduction));
        device->Preview(quarters(blue + 10));
        ASSERT_TRUE(camera.CopyPreviewFrame(newer, c.reduction));
        const std::set<const std::uint8_t*> buffers = {older.data, newer.data};
        for (int i = 0; i < 2; ++i) {
            std::swap(older, newer);
            blue += 40;
            device->Preview(quarters(blue));
            ASSERT_TRUE(camera.CopyPreviewFrame(newer, c.reduction));
            EXPECT_EQ(newer.cols, c.width);
            EXPECT_EQ(newer.rows, c.height);
            EXPECT_TRUE(buffers.count(newer.data)) << "a new picture instead of the caller's own";
            EXPECT_TRUE(looksRight(newer, blue));
        }
        // A repaint at the same reduction gives the same pixels; the camera's own frame is whole.
        const cv::Mat shown = newer.clone();
        ASSERT_TRUE(camera.CopyPreviewFrame(older, c.reduction));
        EXPECT_EQ(cv::norm(older, shown, cv::NORM_INF), 0);
        const cv::Mat* whole = camera.QueryFrame();
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole->cols, 1536);
        EXPECT_TRUE(looksRight(*whole, blue));
        // The reduced frame is the whole one shrunk: each pixel the mean of its square.
        cv::Mat shrunk;
        cv::resize(*whole, shrunk, shown.size(), 0, 0, cv::INTER_AREA);
        cv::Mat diff;
        cv::absdiff(shrunk, shown, diff);
        const cv::Scalar mean = cv::mean(diff);
        EXPECT_LT(mean[0] + mean[1] + mean[2], 3.0);
    }
    // A repaint at another reduction than the frame was shown at gives that size.
    cv::Mat picture;
    ASSERT_TRUE(camera.CopyPreviewFrame(picture, 2));
    EXPECT_EQ(picture.size(), cv::Size(768, 576));
    ASSERT_TRUE(camera.CopyPreviewFrame(picture, 4));
    EXPECT_EQ(picture.size(), cv::Size(384, 288));
    EXPECT_TRUE(looksRight(picture, blue));
}

// A frame prepared for a view of another size than its decode: the view's pixels are the decode at
// that reduction resized to the view, within a small error (the resize runs on the stream's planes
// before their colour conversion), and the frame beside it is that decode itself. Views that take no
// whole chroma samples, streams of another subsampling and a view of the decode's own size look the
// same.
TEST_F(CameraFixture, APreparedFrameForAnotherViewSizeIsTheReducedDecodeResized) {
    auto device = std::make_shared<FakeDevice>();
    Use(device);
    CCameraDS camera(receiver->GetHWND(), 1);
    ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    // Gradients, a coloured block and lines of text: edges and colours a wrong resize or a plane
    // out of place would move.
    cv::Mat scene(1152, 1536, CV_8UC3);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x)
            scene.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<std::uint8_t>(60 + x * 150 / scene.cols),
                                                  static_cast<std::uint8_t>(200 - y * 120 / scene.rows), 170);
    cv::rectangle(scene, cv::Rect(200, 150, 400, 300), cv::Scalar(210, 40, 90), cv::FILLED);
    for (int line = 0; line < 20; ++line)
        cv::putText(scene, "Leafscan live preview text 0123456789", cv::Point(620, 500 + line * 30),
                    cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(20, 20, 20), 2, cv::LINE_AA);
    const struct {
        cv::Size view;
        int reduction, subsampling; // 420 or 422
    } cases[] = {{{1280, 960}, 1, 420}, {{1024, 768}, 1, 420}, {{600, 450}, 2, 420},
                 {{1279, 959}, 1, 420}, {{1280, 960}, 1, 422}, {{300, 226}, 4, 422},
                 {{1536, 1152}, 1, 420}};
    camera::JpegPreviewDecoder reference;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view << " at 1/" << c.reduction << ", " << c.subsampling);
        std::vector<std::uint8_t> jpeg;
        {
            tjhandle tj = tjInitCompress();
            ASSERT_NE(tj, nullptr);
            unsigned char* bytes = nullptr;
            unsigned long length = 0;
            const int rc =
                tjCompress2(tj, scene.data, scene.cols, static_cast<int>(scene.step), scene.rows, TJPF_BGR,
                            &bytes, &length, c.subsampling == 420 ? TJSAMP_420 : TJSAMP_422, 85, 0);
            if (rc == 0)
                jpeg.assign(bytes, bytes + length);
            tjFree(bytes);
            tjDestroy(tj);
            ASSERT_EQ(rc, 0);
        }
        using Decoder = camera::JpegPreviewDecoder;
        cv::Mat decoded(Decoder::reducedSide(1152, c.reduction), Decoder::reducedSide(1536, c.reduction),
                        CV_8UC4);
        int w = 0, h = 0;
        ASSERT_EQ(reference.decodeReduced(jpeg.data(), jpeg.size(), c.reduction, Decoder::Pixels::Bgra,
                                          decoded.data, 1536, 1152, decoded.step, w, h),
                  Decoder::kOk);
        cv::Mat expected;
        cv::resize(decoded, expected, c.view, 0, 0, cv::INTER_LINEAR);

        camera.SetPreparedView(c.view, c.reduction);
        device->Preview(jpeg);
        PreparedPreview got;
        ASSERT_EQ(camera.TakePreparedFrame(got, c.view, c.reduction), PreparedTake::Fresh);
        // A whole-size decode whose view takes whole chroma samples leaves the picture shown in planes
        // for the paint to convert; it is the same picture when asked for.
        const bool wholeChroma = c.view.width % 2 == 0 && (c.subsampling == 422 || c.view.height % 2 == 0);
        EXPECT_EQ(got.shownInPlanes, c.reduction == 1 && wholeChroma);
        EXPECT_EQ(got.ShownSize(), c.view);
        const cv::Mat& shown = got.Shown();
        EXPECT_FALSE(got.shownInPlanes);
        ASSERT_EQ(shown.size(), c.view);
        ASSERT_EQ(shown.type(), CV_8UC4);
        ASSERT_EQ(got.FrameSize(), decoded.size());
        ASSERT_EQ(got.Picture().size(), decoded.size());
        EXPECT_LE(cv::norm(got.Picture(), decoded, cv::NORM_INF), 2) << "the frame is not the decode";
        cv::Mat diff;
        cv::absdiff(shown, expected, diff);
        const cv::Scalar mean = cv::mean(diff);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_LT(mean[ch], 1.5) << "channel " << ch;
        EXPECT_EQ(mean[3], 0) << "a fourth byte that is not opaque";
        // Few pixels far off: a shifted plane or a chroma plane of the wrong scale moves every edge.
        cv::Mat far;
        cv::cvtColor(diff, far, cv::COLOR_BGRA2GRAY);
        EXPECT_LT(cv::countNonZero(far > 24), c.view.area() / 200);
        // The block's middle keeps its place and colour.
        const cv::Point block(400 * c.view.width / 1536, 300 * c.view.height / 1152);
        const cv::Vec4b px = shown.at<cv::Vec4b>(block);
        EXPECT_NEAR(px[0], 210, 8);
        EXPECT_NEAR(px[1], 40, 8);
        EXPECT_NEAR(px[2], 90, 8);
    }
    camera.SetPreparedView({}, 1);
}

TEST_F(CameraFixture, SamplesArrivingWhileFramesAreDecodedNeverTearAFrame) {
    auto device = std::make_shared<FakeDevice>();
    Use(device);
    CCameraDS camera(receiver->GetHWND(), 1);
    ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    // Uniform samples eight levels of blue apart: a frame mixing two samples shows two levels.
    std::vector<std::vector<std::uint8_t>> samples;
    for (int i = 0; i < 30; ++i)
        samples.push_back(Jpeg(1536, 1152, 8 * i));
    std::atomic<bool> done{false};
    std::jthread stream([&] {
        for (const auto& s : samples) {
            device->Preview(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    cv::Mat pictures[2];
    int frames = 0, last = -1;
    auto check = [&](const cv::Mat& picture) {
        cv::Mat blueChannel;
        cv::extractChannel(picture, blueChannel, 0);
        double lo = 0, hi = 0;
        cv::minMaxLoc(blueChannel, &lo, &hi);
        EXPECT_LE(hi - lo, 6) << "a torn frame";
        const int level = static_cast<int>(std::lround(lo / 8));
        EXPECT_GE(level, last) << "an older sample after a newer one";
        last = level;
    };
    // A consumer that a busy machine kept waiting until the stream ended still takes its newest sample.
    for (int turn = 0; !done || frames == 0; ++turn) {
        cv::Mat& picture = pictures[turn % 2];
        if (camera.CopyPreviewFrame(picture)) {
            ++frames;
            check(picture);
        }
    }
    stream.join();
    EXPECT_GT(frames, 0);
    ASSERT_TRUE(camera.CopyPreviewFrame(pictures[0]));
    check(pictures[0]);
    EXPECT_EQ(last, 29); // the newest sample is the one given at the end
    EXPECT_EQ(Count(Slurp(g_Log.FilePath()), "JPEG_Decompress_Stream Error"), 0);
}

TEST_F(CameraFixture, ClosingTwiceOrNeverOpenedReleasesOnlyWhatExists) {
    auto device = std::make_shared<FakeDevice>();
    device->stillPin = false; // the preview runs all the same
    Use(device);
    CCameraDS never(receiver->GetHWND(), 1);
    never.CloseCamera();
    never.CloseCamera();
    EXPECT_FALSE(never.opened);
    CCameraDS camera(receiver->GetHWND(), 1);
    ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    EXPECT_TRUE(camera.opened);
    camera.CloseCamera();
    EXPECT_FALSE(device->running);
    EXPECT_FALSE(camera.m_pDeviceFilter);
    camera.CloseCamera();
    EXPECT_FALSE(camera.opened);
    EXPECT_EQ(camera.GetGraphEvent(), -1);
    device->Preview(Jpeg(1536, 1152)); // no sink any more
    EXPECT_EQ(camera.QueryFrame(), nullptr);
}

TEST_F(CameraFixture, LiveFramesAndStillPairsFlowFromTheSimulatedScanner) {
    struct Case {
        const char* profile;
        int family;
    } cases[] = {{"line-a", 2}, {"fw-1432", 1}, {"family0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        auto sim = MakeSim(c.profile);
        ASSERT_TRUE(sim);
        Use(sim);
        receiver->pairs.clear();
        CCameraDS camera(receiver->GetHWND(), 1);
        ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
        EXPECT_EQ(camera.FirmVendorType, c.family);
        EXPECT_EQ(camera.m_strDeviceID, sim->profile().deviceId);
        ASSERT_TRUE(sim->waitForPreviewFrames(3, 30000));
        ui::testing::RunUntil([&] { return receiver->previewMessages > 0; });
        cv::Mat frame;
        ASSERT_TRUE(camera.CopyPreviewFrame(frame));
        EXPECT_EQ(frame.size(), cv::Size(1536, 1152));
        ASSERT_TRUE(camera.GetStillPic());
        // A full-size still with its laser picture is rendered on demand: slow under the sanitizers.
        ASSERT_TRUE(sim->waitForPairs(1, 60000));
        ui::testing::RunUntil([&] { return !receiver->pairs.empty(); });
        ASSERT_EQ(receiver->pairs.size(), 1u);
        int w = 0, h = 0;
        const auto& rec = *receiver->pairs[0];
        ASSERT_EQ(GetJpegSizeFromMemory(rec.pSrcData.data(), rec.pSrcData.size(), w, h), 0);
        EXPECT_EQ(w, camera.DeviceScanImageW);
        ASSERT_EQ(GetJpegSizeFromMemory(rec.pLineData.data(), rec.pLineData.size(), w, h), 0);
        EXPECT_EQ(w, 1536);
        if (c.family == 0) {
            EXPECT_EQ(sim->stats().validateOk, 1);
        }
        camera.CloseCamera();
        EXPECT_FALSE(sim->isRunning());
    }
}

TEST_F(CameraFixture, WithoutAStillPinOnlyModelsWithoutLasersTakeStillsFromTheStream) {
    struct Case {
        const char* what;
        int noLaser;
        int family;
        bool offered; // the device offers stream stills
        bool taken;
    } cases[] = {
        {"no lasers", 1, 3, true, true},
        {"laser model", 0, 3, true, false},
        {"announced-size family", 1, 0, true, false},
        {"device offers none", 1, 3, false, false},
    };
    const int savedNoLaser = g_bNoLaser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_shared<FakeDevice>();
        device->stillPin = false;
        device->streamStills = c.offered;
        Use(device);
        receiver->pairs.clear();
        CCameraDS camera(receiver->GetHWND(), 1);
        ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
        camera.FirmVendorType = c.family;
        g_nFirmVendorType = c.family;
        camera.DeviceScanImageW = 4608;
        g_nDeviceScanImageW = 4608;
        g_bNoLaser = c.noLaser;
        EXPECT_EQ(camera.GetStillPic(), c.taken);
        EXPECT_TRUE(
            device->Sent(ExtenUnitProtocol::XU_STILL_PIC).empty()); // its answer could not be received
        if (c.taken) {
            ASSERT_EQ(device->streamStillWidths, std::vector<int>{4608});
            // The stream's two pictures reach the still receiver and come out as one pair.
            device->Still(Jpeg(4608, 64));
            device->Still(Jpeg(1536, 64));
            ui::testing::RunUntil([&] { return !receiver->pairs.empty(); });
            EXPECT_EQ(receiver->pairs.size(), 1u);
        } else {
            EXPECT_TRUE(device->streamStillWidths.empty());
        }
        camera.CloseCamera();
    }
    g_bNoLaser = savedNoLaser;
}

TEST_F(CameraFixture, DeviceEventsArriveAsGraphEvents) {
    auto sim = MakeSim("line-a");
    ASSERT_TRUE(sim);
    Use(sim);
    CCameraDS camera(receiver->GetHWND(), 1);
    ASSERT_TRUE(camera.OpenCamera(0, false, 1536, 1152));
    sim->unplug();
    ui::testing::RunUntil([&] { return receiver->graphNotices > 0; });
    EXPECT_EQ(camera.GetGraphEvent(), EC_DEVICE_LOST);
    sim->replug();
    ui::testing::RunUntil([&] { return receiver->graphNotices > 1; });
    EXPECT_EQ(camera.GetGraphEvent(), EC_DEVICE_LOST);
    EXPECT_EQ(camera.GetGraphEvent(), -1);
}

} // namespace

namespace {

// The picture shown of a prepared frame: the decoded pixels themselves at the view's size, else
// resized into a buffer of its own; the detectors' three-byte frame of it only when asked for, and
// made again for each new picture.
TEST(PreparedPreviewPicture, IsTheDecodeAtTheViewsSizeAndItsFrameIsMadeOnDemand) {
    const struct {
        cv::Size picture, view;
        bool same;
    } cases[] = {
        {{768, 576}, {768, 576}, true}, {{1536, 1152}, {1280, 960}, false}, {{384, 288}, {300, 200}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture << " shown at " << c.view);
        PreparedPreview p;
        for (const int blue : {40, 200}) {
            p.MakePictureOwn(c.picture);
            p.picture.setTo(cv::Scalar(blue, 90, 30, 255));
            MakePreparedPicture(p, c.view);
            ASSERT_EQ(p.shown.size(), c.view);
            ASSERT_EQ(p.shown.type(), CV_8UC4);
            EXPECT_EQ(p.shown.data == p.picture.data, c.same);
            EXPECT_EQ(p.shown.at<cv::Vec4b>(c.view.height / 2, c.view.width / 2),
                      cv::Vec4b(blue, 90, 30, 255));
            const cv::Mat& frame = p.Frame();
            ASSERT_EQ(frame.size(), c.picture);
            ASSERT_EQ(frame.type(), CV_8UC3);
            EXPECT_EQ(frame.at<cv::Vec3b>(5, 5), cv::Vec3b(blue, 90, 30)) << "a frame of an older picture";
        }
        // A frame the paint decoded itself gives the picture.
        p.frame.setTo(cv::Scalar(10, 20, 250));
        p.PictureFromFrame();
        MakePreparedPicture(p, c.view);
        EXPECT_EQ(p.shown.at<cv::Vec4b>(1, 1), cv::Vec4b(10, 20, 250, 255));
        EXPECT_EQ(p.Frame().at<cv::Vec3b>(1, 1), cv::Vec3b(10, 20, 250));
    }
}

// A frame prepared in the stream's planes for a view of another size: its picture is made only when
// asked for and is then the whole decode; the damage test reads the planes and answers as on the
// picture, for a frame with the grey bar and for one without.
TEST(PreparedPreviewPicture, AFrameKeptInItsPlanesIsTestedForDamageWithoutItsPicture) {
    using Decoder = camera::JpegPreviewDecoder;
    const std::uint8_t grey[3] = {128, 128, 128};
    cv::Mat good(1152, 1536, CV_8UC3, cv::Scalar(200, 60, 30));
    cv::putText(good, "lines of a page 0123456789", cv::Point(100, 900), cv::FONT_HERSHEY_SIMPLEX, 2.0,
                cv::Scalar(20, 20, 20), 3, cv::LINE_AA);
    cv::Mat damaged = good.clone();
    damaged(cv::Rect(0, 576, 1536, 576)).setTo(cv::Scalar(128, 128, 128));
    // A bar too short to be damage: 500 pixels of each row.
    cv::Mat shortBar = good.clone();
    shortBar(cv::Rect(300, 576, 500, 576)).setTo(cv::Scalar(128, 128, 128));
    const struct {
        const cv::Mat* scene;
        cv::Size view;
        bool damage;
    } cases[] = {{&good, {1280, 960}, false},
                 {&damaged, {1280, 960}, true},
                 {&shortBar, {1280, 960}, false},
                 {&damaged, {800, 600}, true},
                 {&damaged, {1279, 959}, true}};
    Decoder decoder, reference;
    PreviewPlanes scratch;
    PreparedPreview p;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view << (c.damage ? ", damaged" : ""));
        std::vector<std::uint8_t> jpeg;
        ASSERT_TRUE(cv::imencode(".jpg", *c.scene, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85}));
        ASSERT_EQ(PrepareForView(decoder, scratch, jpeg.data(), jpeg.size(), 1, c.view, p), Decoder::kOk);
        ASSERT_FALSE(p.Empty());
        EXPECT_EQ(p.FrameSize(), cv::Size(1536, 1152));
        ASSERT_EQ(p.shown.size(), c.view);
        const bool inPlanes = p.pictureInPlanes;
        EXPECT_EQ(p.HasSolidColorBar(grey, 5, 512), c.damage);
        EXPECT_EQ(p.pictureInPlanes, inPlanes) << "the damage test made the picture";
        cv::Mat decoded(1152, 1536, CV_8UC4);
        int w = 0, h = 0;
        ASSERT_EQ(reference.decodeReduced(jpeg.data(), jpeg.size(), 1, Decoder::Pixels::Bgra, decoded.data,
                                          1536, 1152, decoded.step, w, h),
                  Decoder::kOk);
        const cv::Mat& picture = p.Picture();
        EXPECT_FALSE(p.pictureInPlanes);
        ASSERT_EQ(picture.size(), decoded.size());
        EXPECT_LE(cv::norm(picture, decoded, cv::NORM_INF), 2);
        EXPECT_EQ(HasSolidColorBar(picture, grey, 5, 512), c.damage) << "the picture answers otherwise";
        EXPECT_EQ(p.HasSolidColorBar(grey, 5, 512), c.damage);
        const cv::Vec3b text = p.Frame().at<cv::Vec3b>(300, 300);
        EXPECT_NEAR(text[0], 200, 6);
        EXPECT_NEAR(text[2], 30, 6);
    }
    // The kept answer goes when the paint's own decode replaces the frame; the damage question is asked
    // at the frame's reduction, its bar run shrunk with it (256 pixels at a half-size frame).
    ASSERT_TRUE(p.Damaged());
    const struct {
        const cv::Mat* scene;
        int reduction, barWidth; // of the half-size frame's bar, 0 for none
        bool damage;
    } paintDecodes[] = {{&good, 1, 0, false}, {&good, 2, 260, true}, {&good, 2, 250, false}, {&damaged, 1, 0, true}};
    for (const auto& c : paintDecodes) {
        SCOPED_TRACE(testing::Message() << "paint decode at 1/" << c.reduction << ", bar " << c.barWidth);
        if (c.reduction == 1) {
            c.scene->copyTo(p.frame);
        } else {
            cv::resize(*c.scene, p.frame, {768, 576}, 0, 0, cv::INTER_AREA);
            p.frame(cv::Rect(100, 300, c.barWidth, 276)).setTo(cv::Scalar(128, 128, 128));
        }
        p.reduction = c.reduction;
        p.PictureFromFrame();
        EXPECT_EQ(p.Damaged(), c.damage);
        EXPECT_EQ(HasSolidColorBar(p.picture, grey, 5 / c.reduction + (5 % c.reduction != 0), 512 / c.reduction),
                  c.damage);
    }
    // Kept in planes at the view that fits them, made a picture for the one that does not.
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", good, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85}));
    ASSERT_EQ(PrepareForView(decoder, scratch, jpeg.data(), jpeg.size(), 1, {1280, 960}, p), Decoder::kOk);
    EXPECT_TRUE(p.pictureInPlanes);
    ASSERT_EQ(PrepareForView(decoder, scratch, jpeg.data(), jpeg.size(), 1, {1536, 1152}, p), Decoder::kOk);
    EXPECT_FALSE(p.pictureInPlanes);
    EXPECT_EQ(p.shown.data, p.picture.data);
}

} // namespace
