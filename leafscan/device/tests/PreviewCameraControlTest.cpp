// The live preview control on the offscreen platform: the camera start with its retry schedule and
// single recreation (fake clock), the stall restart, damaged frames, automatic capture on page turns,
// outlines and prompts, the closed-camera operations and the laser calibration loads.
#include "device/PreviewCameraControl.h"
#include "CameraTestSupport.h"
#include "booksim/SceneRenderer.h"
#include "core/AppFolders.h"
#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/ModelTables.h"
#include "core/SharedValues.h"
#include "device/LaserCalibrationFile.h"
#include "platform/sys/ScopedTestHome.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace camtest;

namespace {

// Timers and pauses on a clock the test moves by hand.
class FakeClock : public IPreviewClock {
public:
    struct Call {
        bool set;
        unsigned id;
        unsigned ms;
    };
    std::vector<Call> calls;
    std::map<unsigned, unsigned> armed;
    long long slept = 0;

    void SetTimer(ui::CControlUI*, unsigned id, unsigned ms) override {
        calls.push_back({true, id, ms});
        armed[id] = ms;
    }
    void KillTimer(ui::CControlUI*, unsigned id) override {
        calls.push_back({false, id, 0});
        armed.erase(id);
    }
    void Sleep(int ms) override { slept += ms; }

    std::vector<unsigned> Delays(unsigned id) const {
        std::vector<unsigned> out;
        for (const auto& c : calls)
            if (c.set && c.id == id)
                out.push_back(c.ms);
        return out;
    }
    int Kills(unsigned id) const {
        int n = 0;
        for (const auto& c : calls)
            n += !c.set && c.id == id;
        return n;
    }
};

// A camera whose end the test can count.
class CountedCamera : public CCameraDS {
public:
    CountedCamera(ui::HWND w, int mode, int* gone) : CCameraDS(w, mode), gone_(gone) {}
    ~CountedCamera() override { ++*gone_; }

private:
    int* gone_;
};

constexpr const char* kScanSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="800,640">
  <VerticalLayout>
    <HorizontalLayout height="40">
      <Option name="model_picture" group="ColorModel" width="80"/>
      <Option name="model_color" group="ColorModel" width="80"/>
      <Option name="SrcPage" group="ScanStyle" width="80"/>
      <Label name="LabelTemp4" text="Rescan: frame the page again" width="10"/>
      <Label name="LabelTemp7" text="Draw the area to capture" width="10"/>
    </HorizontalLayout>
    <Container name="previewContainer" bkcolor="#FF000000"/>
  </VerticalLayout>
</Window>)";

// The scanning window as far as the live view uses it.
class StandInScanWindow : public ui::CWindowWnd, public IScanPreviewWindow {
public:
    ui::CPaintManagerUI pm;
    int photos = 0;
    std::vector<ui::UINT> messages;
    std::wstring exposureText;

    ~StandInScanWindow() override { DestroyQuietly(); }
    int GetPhoto() override { return ++photos; }
    ui::CControlUI* FindControl(const std::string& name) const override { return pm.FindControl(name); }

    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
        if (msg == ui::WM_CREATE) {
            pm.Init(this);
            ui::CDialogBuilder builder;
            ui::CControlUI* root = builder.CreateFromString(kScanSkin, nullptr, &pm);
            if (!root)
                return -1;
            pm.AttachDialog(root);
            return 0;
        }
        if (msg == WM_SHOW_SCANPREVIEW || msg == WM_SCAN_EXPOSURE_MANUAL) {
            messages.push_back(msg);
            if (msg == WM_SCAN_EXPOSURE_MANUAL && l)
                exposureText = reinterpret_cast<const wchar_t*>(l);
            return 0;
        }
        ui::LRESULT r = 0;
        if (pm.MessageHandler(msg, w, l, r))
            return r;
        return CWindowWnd::HandleMessage(msg, w, l);
    }
    ui::CContainerUI* Container() {
        return static_cast<ui::CContainerUI*>(pm.FindControl("previewContainer"));
    }
};

std::string Slurp(const std::filesystem::path& folder) {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

std::vector<std::uint8_t> Encode(const cv::Mat& bgr) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
    return bytes;
}

cv::Mat Plain(cv::Scalar bgr) {
    return cv::Mat(1152, 1536, CV_8UC3, bgr);
}

// The look of a frame broken in transfer: its lower half a solid grey bar.
cv::Mat Damaged() {
    cv::Mat m = Plain({200, 60, 30});
    m(cv::Rect(0, 576, 1536, 576)).setTo(cv::Scalar(128, 128, 128));
    return m;
}

// A bright sheet on a dark desk.
cv::Mat SheetOnDesk() {
    cv::Mat m = Plain({40, 40, 40});
    const std::vector<cv::Point> sheet = {{400, 200}, {1150, 220}, {1130, 980}, {420, 960}};
    cv::fillConvexPoly(m, sheet, cv::Scalar(235, 235, 235), cv::LINE_AA);
    return m;
}

// Two sheets side by side on the desk.
cv::Mat TwoSheetsOnDesk() {
    cv::Mat m = Plain({40, 40, 40});
    const std::vector<cv::Point> left = {{120, 250}, {700, 270}, {690, 900}, {130, 880}};
    const std::vector<cv::Point> right = {{850, 200}, {1420, 190}, {1430, 850}, {860, 860}};
    cv::fillConvexPoly(m, left, cv::Scalar(235, 235, 235), cv::LINE_AA);
    cv::fillConvexPoly(m, right, cv::Scalar(225, 230, 235), cv::LINE_AA);
    return m;
}

// A dark gutter left of the middle between two bright pages.
cv::Mat SpreadWithGutter() {
    cv::Mat spread = Plain({40, 40, 40});
    cv::rectangle(spread, {200, 100}, {1400, 1050}, cv::Scalar(230, 230, 230), cv::FILLED);
    for (int x = 540; x < 580; ++x) {
        const int v = 230 - static_cast<int>(150 * (1.0 - std::abs(x - 560) / 20.0));
        cv::line(spread, {x, 100}, {x, 1050}, cv::Scalar(v, v, v));
    }
    return spread;
}

double Distance(const KpPoint2f& a, const KpPoint2f& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The control's sizes in the tests of reduced decodes: filling its 800 x 600 container (the whole
// frame is decoded), and views that half and a quarter of the frame cover.
struct ViewSize {
    int width, height, reduction;
};
constexpr ViewSize kViews[] = {{0, 0, 1}, {768, 576, 2}, {384, 288, 4}};

bool Near(QRgb p, int r, int g, int b, int tol) {
    return std::abs(qRed(p) - r) <= tol && std::abs(qGreen(p) - g) <= tol && std::abs(qBlue(p) - b) <= tol;
}

int CountColour(const QImage& img, const ui::Rect& area, int r, int g, int b, int tol) {
    int n = 0;
    for (int y = std::max(0, area.top); y < std::min(img.height(), area.bottom); ++y)
        for (int x = std::max(0, area.left); x < std::min(img.width(), area.right); ++x)
            n += Near(img.pixel(x, y), r, g, b, tol);
    return n;
}

struct PreviewFixture : ::testing::Test {
    leafscan::testing::ScopedTestHome home;
    PageList pages; // outlives the window that holds the control
    std::unique_ptr<StandInScanWindow> window;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    PreviewCameraControl* control = nullptr;
    int camerasMade = 0, camerasGone = 0;
    bool plugged = false;

    void SetUp() override {
        UseSourceProductData();
        AppFolders::Instance().SetKnownFolders((home.root() / "docs").string(), home.dataHome().string());
        ASSERT_EQ(g_ConfigIni.CopyConfigIni(std::string(LEAFSCAN_SOURCE_DIR) + "/",
                                            AppFolders::Instance().GetUserDataFolder(), "config.ini"),
                  0);
        ASSERT_TRUE(g_Log.Open((home.root() / "log/").string()));
        ui::testing::EnsureApplication();
        g_bNoLaser = 1;
        g_ScanStyle = 3;
        g_bHalfBookMode = 0;
        g_SMStyle = 0;
        g_bScanMultTarget = 0;
        SetCaptureDeviceProvider(
            [this] { return plugged ? CaptureDeviceList{device} : CaptureDeviceList{}; });
        window = std::make_unique<StandInScanWindow>();
        ASSERT_TRUE(window->Create(nullptr, "scan", 0, 0, 0, 0, 800, 640));
        g_pScanPreviewWindow = window.get();
        control =
            new PreviewCameraControl(pages, 7, window->GetHWND(), 1, clock, [this](ui::HWND w, int mode) {
                ++camerasMade;
                return std::make_unique<CountedCamera>(w, mode, &camerasGone);
            });
        control->SetScanWindow(window.get());
        window->Container()->Add(control);
        ui::testing::Render(*window);
    }
    void TearDown() override {
        if (window)
            window->DestroyWindow();
        window.reset();
        g_pScanPreviewWindow = nullptr;
        ui::testing::RunUntilIdle();
        SetCaptureDeviceProvider(nullptr);
        g_bNoLaser = 0;
        g_ScanStyle = 1;
        g_Log.Close();
    }
    void FireStartTimer() { ui::testing::SendEvent(control, ui::UIEVENT_TIMER, {}, 3002); }
    // Sizes the control (0 x 0: it fills its container); the next paint decodes for that size.
    void SizeControl(const ViewSize& view) {
        control->SetFixedWidth(view.width);
        control->SetFixedHeight(view.height);
        window->pm.Layout();
    }
    // Plugs the scanner in and runs the start timer once.
    void Open() {
        plugged = true;
        FireStartTimer();
        ASSERT_EQ(g_bCameraClosed.load(), 0);
        ASSERT_TRUE(control->GetCamera()->opened);
    }
    QImage Paint(const cv::Mat& frame) {
        device->Preview(Encode(frame));
        return ui::testing::Render(*window);
    }
    std::string Log() { return Slurp(home.root() / "log"); }
    int Sets(int controlNumber) const {
        int n = 0;
        for (const auto& c : device->Sent(controlNumber))
            n += c.isSet;
        return n;
    }
};

TEST_F(PreviewFixture, NoScannerRetriesOnTheScheduleAndRecreatesTheCameraOnceOnTheThirdFailure) {
    EXPECT_EQ(g_bCameraClosed.load(), 1);
    EXPECT_EQ(control->RetryDelay(), 50);
    std::vector<int> madeAfter;
    for (int i = 0; i < 7; ++i) {
        FireStartTimer();
        madeAfter.push_back(camerasMade);
    }
    EXPECT_EQ(clock->Delays(3002), (std::vector<unsigned>{200, 400, 800, 1600, 2000, 2000, 2000}));
    EXPECT_EQ(madeAfter, (std::vector<int>{1, 1, 2, 2, 2, 2, 2}));
    EXPECT_EQ(camerasGone, 1);
    EXPECT_EQ(control->StartRetries(), 7);
    EXPECT_EQ(g_bCameraClosed.load(), 1);
    EXPECT_TRUE(window->messages.empty());

    // The scanner arrives: the next attempt opens it and the cycle starts again from 50 ms.
    plugged = true;
    FireStartTimer();
    EXPECT_EQ(g_bCameraClosed.load(), 0);
    EXPECT_EQ(control->StartRetries(), 0);
    EXPECT_EQ(control->RetryDelay(), 50);
    EXPECT_EQ(clock->armed.count(3002), 0u);
    EXPECT_EQ(window->messages, (std::vector<ui::UINT>{WM_SHOW_SCANPREVIEW, WM_SCAN_EXPOSURE_MANUAL}));
    EXPECT_EQ(window->exposureText, L"ExposureAutomatic");
    EXPECT_EQ(g_szDeviceId, "QSB1010000000002");

    plugged = false;
    clock->calls.clear();
    for (int i = 0; i < 3; ++i)
        FireStartTimer();
    EXPECT_EQ(clock->Delays(3002), (std::vector<unsigned>{200, 400, 800}));
    EXPECT_EQ(camerasMade, 3) << "a success resets the count, so the third failure recreates again";
}

TEST_F(PreviewFixture, StartSendsTheFamilyCommandsAndFailsWithoutTheDeviceClock) {
    struct Case {
        const char* version;
        bool clockFails;
        bool opens;
        int focusCommands, clockCommands, powerCommands, validateCommands;
    } cases[] = {
        {"NOMATCH.1.0", false, true, 0, 1, 1, 1},      // family 0: clock, power, validate order
        {"SIMLINE-A1.3.0.7", false, true, 1, 0, 0, 0}, // family 2: focus only
        {"SIMLINE-A1.3.0.7", true, true, 1, 0, 0, 0},  // family 2 never asks for the clock
        {"NOMATCH.1.0", true, false, 0, 1, 0, 0},      // the clock refused: the start fails
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.clockFails ? " clock fails" : ""));
        {
            std::lock_guard g(device->lock);
            device->commands.clear();
        }
        device->versionReply = std::string("v=\"") + c.version + "\"";
        device->failing.clear();
        if (c.clockFails)
            device->failing.insert(ExtenUnitProtocol::XU_DEVICE_TIME);
        plugged = true;
        FireStartTimer();
        EXPECT_EQ(g_bCameraClosed.load(), c.opens ? 0 : 1);
        // Control 18 carries the focus and the image-quality switch (second byte 0x90).
        int focusSets = 0;
        for (const auto& f : device->Sent(ExtenUnitProtocol::XU_FOCUS_IQ))
            focusSets += f.isSet && f.bytes.size() > 1 && f.bytes[1] != 0x90;
        EXPECT_EQ(focusSets, c.focusCommands);
        EXPECT_EQ(Sets(ExtenUnitProtocol::XU_DEVICE_TIME), c.clockCommands);
        EXPECT_EQ(Sets(ExtenUnitProtocol::XU_POWER_FREQUENCY), c.powerCommands);
        EXPECT_EQ(Sets(ExtenUnitProtocol::XU_FILE_VALIDATE), c.validateCommands);
        EXPECT_EQ(Sets(ExtenUnitProtocol::XU_KEY_SNAPSHOT), c.opens ? 1 : 0);
    }
    EXPECT_NE(Log().find("SetDeviceTimer Failed"), std::string::npos);
}

TEST_F(PreviewFixture, CameraCommandsDoNothingWhileTheCameraIsClosed) {
    struct Op {
        const char* name;
        std::function<int()> call;
        int control;
    } ops[] = {
        {"exposure mode", [this] { return control->SetExposureMode(true, 1, 2); },
         ExtenUnitProtocol::XU_EXPOSURE},
        {"exposure value", [this] { return control->SetExposureValue(40); }, ExtenUnitProtocol::XU_EXPOSURE},
        {"image quality", [this] { return control->SetIQSwitch(1); }, ExtenUnitProtocol::XU_FOCUS_IQ},
        {"laser data", [this] { return control->LoadLaserData("QSB1010000000002"); },
         ExtenUnitProtocol::XU_LASER_DATA},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(), 0);
        EXPECT_TRUE(device->Sent(op.control).empty());
    }
    EXPECT_FALSE(std::filesystem::exists(LaserCalibrationFile::Path()));

    Open();
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        if (op.control == ExtenUnitProtocol::XU_LASER_DATA)
            continue; // its result is 1 whatever the device delivers; see the laser tests
        const auto before = device->Sent(op.control).size();
        EXPECT_EQ(op.call(), 1);
        EXPECT_GT(device->Sent(op.control).size(), before);
    }
}

// A stream just started has no frame yet: the paints wait 200 ms each, so the restart below comes
// after some three seconds without frames, not after sixteen paints in a row of the same millisecond.
TEST_F(PreviewFixture, APaintWithoutAFrameIsRepeatedALittleLater) {
    Open();
    clock->calls.clear();
    ui::testing::Render(*window);
    EXPECT_EQ(clock->Delays(PreviewCameraControl::kRepaintTimer), (std::vector<unsigned>{200}));
    EXPECT_EQ(clock->armed.count(PreviewCameraControl::kRepaintTimer), 1u);
    EXPECT_EQ(control->FailedCopies(), 1);
    // Its timer asks for one paint and ends; a frame that came meanwhile is painted and counts none.
    ui::testing::SendEvent(control, ui::UIEVENT_TIMER, {}, PreviewCameraControl::kRepaintTimer);
    EXPECT_EQ(clock->armed.count(PreviewCameraControl::kRepaintTimer), 0u);
    Paint(Plain({30, 90, 160}));
    EXPECT_EQ(control->FailedCopies(), 0);
    EXPECT_EQ(clock->armed.count(PreviewCameraControl::kRepaintTimer), 0u);
}

TEST_F(PreviewFixture, TheSixteenthPaintWithoutAFrameRestartsTheCameraOnce) {
    Open();
    clock->calls.clear();
    for (int i = 1; i <= 15; ++i) {
        ui::testing::Render(*window);
        EXPECT_EQ(control->FailedCopies(), i);
    }
    EXPECT_TRUE(clock->Delays(3002).empty());
    ui::testing::Render(*window);
    EXPECT_EQ(clock->Delays(3002), (std::vector<unsigned>{40}));
    EXPECT_EQ(control->FailedCopies(), 1) << "the sixteenth counts as the first of a new series";
    for (int i = 0; i < 14; ++i)
        ui::testing::Render(*window);
    EXPECT_EQ(clock->Delays(3002).size(), 1u);
    EXPECT_GE(Count(Log(), "QueryFrame Failed"), 30);

    // A frame resets the count; the armed restart closes and opens the camera again.
    Paint(Plain({30, 90, 160}));
    EXPECT_EQ(control->FailedCopies(), 0);
    FireStartTimer();
    EXPECT_EQ(g_bCameraClosed.load(), 0);
    EXPECT_EQ(clock->armed.count(3002), 0u);
}

TEST_F(PreviewFixture, ADamagedFrameIsReplacedByTheLastGoodOne) {
    Open();
    // Before any good frame a damaged one shows nothing.
    QImage shown = Paint(Damaged());
    EXPECT_EQ(control->BadFrames(), 1);
    EXPECT_TRUE(control->LastGoodFrame().empty());
    const ui::Rect pos = control->GetPos();
    const QRgb black = shown.pixel(pos.left + 10, pos.bottom - 10);
    EXPECT_TRUE(Near(black, 0, 0, 0, 8)) << std::hex << black;

    shown = Paint(Plain({30, 90, 160}));
    EXPECT_EQ(control->BadFrames(), 1);
    EXPECT_TRUE(Near(shown.pixel(pos.left + 10, pos.bottom - 10), 160, 90, 30, 10));

    shown = Paint(Damaged());
    EXPECT_EQ(control->BadFrames(), 2);
    // Neither the grey bar nor the damaged frame's upper half reach the screen.
    EXPECT_TRUE(Near(shown.pixel(pos.left + 10, pos.bottom - 10), 160, 90, 30, 10));
    EXPECT_TRUE(Near(shown.pixel(pos.left + 10, pos.top + 10), 160, 90, 30, 10));
    ASSERT_FALSE(control->LastGoodFrame().empty());
    const cv::Vec3b kept = control->LastGoodFrame().at<cv::Vec3b>(1000, 10);
    EXPECT_NEAR(kept[0], 30, 8);
    EXPECT_NEAR(kept[2], 160, 8);
    EXPECT_EQ(Count(Log(), "BadFrame Detected"), 2);
}

// The thread that delivers a sample decodes, resizes and converts it; the paint draws the newest
// ready picture, decodes nothing itself, and draws the same again when no sample came.
TEST_F(PreviewFixture, ThePaintDrawsTheNewestFrameTheDeliveringThreadDecoded) {
    Open();
    const ui::Rect pos = control->GetPos();
    const auto centre = [&](const QImage& img) {
        return img.pixel((pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2);
    };
    // The first frame came before the view was known: the paint decodes it.
    QImage shown = Paint(Plain({30, 90, 160}));
    EXPECT_TRUE(Near(centre(shown), 160, 90, 30, 10));
    EXPECT_EQ(control->FramesDecodedInPaint(), 1);
    CCameraDS* camera = control->GetCamera();
    ASSERT_NE(camera, nullptr);
    const std::uint64_t consumer = camera->ConsumerDecodes();

    struct Colour {
        std::uint8_t b, g, r;
    };
    const Colour colours[] = {{200, 40, 10}, {10, 200, 40}, {90, 90, 220}};
    int prepared = control->FramesTakenPrepared();
    for (const Colour& c : colours) {
        const std::vector<std::uint8_t> jpeg = Encode(Plain({c.b, c.g, c.r}));
        const std::uint64_t before = camera->PreparedDecodes();
        // Delivered on a thread of its own, as the device's stream does.
        std::thread delivery([&] { device->Preview(jpeg); });
        delivery.join();
        EXPECT_EQ(camera->PreparedDecodes(), before + 1) << "decoded by the delivering thread";
        shown = ui::testing::Render(*window);
        EXPECT_TRUE(Near(centre(shown), c.r, c.g, c.b, 10)) << std::hex << centre(shown);
        EXPECT_TRUE(Near(shown.pixel(pos.left + 5, pos.bottom - 5), c.r, c.g, c.b, 10));
        EXPECT_EQ(control->FramesTakenPrepared(), ++prepared);
        ASSERT_FALSE(control->LastGoodFrame().empty());
        EXPECT_NEAR(control->LastGoodFrame().at<cv::Vec3b>(100, 100)[2], c.r, 8);
    }
    // A repaint without a new sample: the same picture, nothing decoded anywhere.
    const std::uint64_t preparedDecodes = camera->PreparedDecodes();
    shown = ui::testing::Render(*window);
    EXPECT_TRUE(Near(centre(shown), 220, 90, 90, 10));
    EXPECT_EQ(camera->PreparedDecodes(), preparedDecodes);
    EXPECT_EQ(control->FramesTakenPrepared(), prepared);
    EXPECT_EQ(control->FramesDecodedInPaint(), 1);
    EXPECT_EQ(camera->ConsumerDecodes(), consumer) << "the paint decoded a frame";
    EXPECT_EQ(control->FailedCopies(), 0);
}

// A frame whose picture waits in planes is converted straight into the painter's pixels when the
// painter paints it 1:1 and opaque on a 32-bit picture of its own; the pixels are those drawImage
// paints. Any other painter gets the picture drawn, its clip kept.
TEST_F(PreviewFixture, APictureInPlanesIsConvertedIntoThePaintersPixelsOnlyWhereThatPaintsTheSame) {
    Open();
    SizeControl({800, 600, 1}); // a whole-size decode resized in planes
    // Gradients and lines of text: a conversion into the wrong place or of the wrong planes moves them.
    cv::Mat scene(1152, 1536, CV_8UC3);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x)
            scene.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<std::uint8_t>(40 + x * 180 / scene.cols),
                                                  static_cast<std::uint8_t>(220 - y * 150 / scene.rows), 120);
    for (int line = 0; line < 12; ++line)
        cv::putText(scene, "Leafscan live preview 0123456789", cv::Point(200, 300 + line * 50),
                    cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(10, 10, 10), 2, cv::LINE_AA);
    ui::testing::Render(*window); // the view's size is known: the next frame is prepared for it
    const std::vector<std::uint8_t> jpeg = Encode(scene);
    const ui::Rect pos = control->GetPos();
    const QRect target(pos.left, pos.top, pos.GetWidth(), pos.GetHeight());
    ASSERT_EQ(target.size(), QSize(800, 600));
    // A canvas with room around the window; each paint is of a new frame, prepared in planes (a
    // picture made once for a paint stays made for the repaints).
    const QSize size(window->pm.GetClientRect().GetWidth() + 20, window->pm.GetClientRect().GetHeight() + 20);
    const auto paint = [&](QImage::Format format, const std::function<void(QPainter&)>& set) {
        std::thread delivery([&] { device->Preview(jpeg); });
        delivery.join();
        QImage canvas(size, format);
        canvas.fill(QColor(200, 10, 200));
        QPainter painter(&canvas);
        set(painter);
        window->pm.Paint(painter, window->pm.GetClientRect());
        painter.end();
        return canvas.convertToFormat(QImage::Format_RGB32);
    };
    // The reference: a clip one pixel inside the control, so the picture is drawn.
    const QRect inner = target.adjusted(1, 1, -1, -1);
    int inPlace = control->FramesPaintedInPlace();
    const QImage drawn = paint(QImage::Format_ARGB32_Premultiplied, [&](QPainter& p) { p.setClipRect(inner); });
    EXPECT_EQ(control->FramesPaintedInPlace(), inPlace) << "a clip that cuts the picture";
    EXPECT_EQ(control->FramesTakenPrepared(), 1);
    EXPECT_EQ(drawn.pixel(target.topLeft()), qRgb(200, 10, 200)) << "painted outside the clip";
    EXPECT_EQ(drawn.pixel(target.bottomRight()), qRgb(200, 10, 200)) << "painted outside the clip";
    // The scene's gradient reached the picture: blue grows to the right, red stays.
    const QRgb left = drawn.pixel(target.left() + 10, target.top() + 50);
    const QRgb right = drawn.pixel(target.right() - 10, target.top() + 50);
    EXPECT_GT(qBlue(right) - qBlue(left), 140);
    EXPECT_NEAR(qRed(left), 120, 8);
    const struct Case {
        const char* name;
        QImage::Format format;
        QPoint moved;
        bool clipped, scaled, halfOpaque, inPlace;
    } cases[] = {
        {"premultiplied", QImage::Format_ARGB32_Premultiplied, {0, 0}, false, false, false, true},
        {"32-bit", QImage::Format_RGB32, {0, 0}, false, false, false, true},
        {"unpremultiplied", QImage::Format_ARGB32, {0, 0}, false, false, false, true},
        {"moved by whole pixels", QImage::Format_RGB32, {7, 5}, false, false, false, true},
        {"moved partly off the canvas", QImage::Format_RGB32, {-7, 5}, false, false, false, false},
        {"clip around the picture", QImage::Format_RGB32, {0, 0}, true, false, false, true},
        {"24-bit", QImage::Format_RGB888, {0, 0}, false, false, false, false},
        {"scaled", QImage::Format_RGB32, {0, 0}, false, true, false, false},
        {"half opaque", QImage::Format_RGB32, {0, 0}, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inPlace = control->FramesPaintedInPlace();
        const QImage got = paint(c.format, [&](QPainter& p) {
            p.translate(c.moved);
            if (c.clipped)
                p.setClipRect(target.adjusted(-3, -3, 3, 3));
            if (c.scaled)
                p.scale(0.5, 0.5);
            if (c.halfOpaque)
                p.setOpacity(0.5);
        });
        EXPECT_EQ(control->FramesPaintedInPlace(), inPlace + (c.inPlace ? 1 : 0));
        if (c.scaled || c.halfOpaque || c.moved.x() < 0)
            continue;
        // The picture's pixels, wherever it landed, are those drawImage paints, and nothing around
        // them changed.
        const QRect landed = inner.translated(c.moved);
        const QImage a = got.copy(landed), b = drawn.copy(inner);
        const QImage aBits = a.convertToFormat(QImage::Format_RGB32), bBits = b.convertToFormat(QImage::Format_RGB32);
        int differing = 0, far = 0;
        for (int y = 0; y < aBits.height(); ++y)
            for (int x = 0; x < aBits.width(); ++x) {
                const QRgb u = aBits.pixel(x, y), v = bBits.pixel(x, y);
                const int d = std::max({std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                                        std::abs(qBlue(u) - qBlue(v))});
                differing += d != 0;
                far += d > 1;
            }
        if (c.format == QImage::Format_RGB888)
            EXPECT_EQ(far, 0); // 24 bits keep every byte of an opaque picture
        else
            EXPECT_EQ(differing, 0);
        EXPECT_EQ(got.pixel(target.translated(c.moved).bottomRight() + QPoint(1, 1)), qRgb(200, 10, 200));
        if (c.moved.x() > 0)
            EXPECT_EQ(got.pixel(target.translated(c.moved).topLeft() - QPoint(1, 1)), qRgb(200, 10, 200));
    }
}

// A shown window repainted as the window system repaints it: the frame is converted straight into
// the window's backing store, in the control's place below the window's other controls.
TEST_F(PreviewFixture, AShownWindowsRepaintConvertsTheFrameIntoItsBackingStoreInTheControlsPlace) {
    Open();
    window->GetWidget()->show();
    ui::testing::RunUntilIdle();
    ui::testing::Render(*window); // the view's size is known: the next frame is prepared for it
    cv::Mat halves = Plain({30, 40, 220});
    halves(cv::Rect(0, 576, 1536, 576)).setTo(cv::Scalar(220, 40, 30));
    const int before = control->FramesPaintedInPlace();
    std::thread delivery([&] { device->Preview(Encode(halves)); });
    delivery.join();
    window->GetWidget()->repaint();
    ui::testing::RunUntilIdle();
    EXPECT_EQ(control->FramesPaintedInPlace(), before + 1);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(window->GetWidget()->winId()).toImage();
    const ui::Rect pos = control->GetPos();
    ASSERT_GT(pos.top, 0);
    ASSERT_TRUE(screen.rect().contains(QRect(pos.left, pos.top - 1, pos.GetWidth(), pos.GetHeight() + 1)));
    const int x = (pos.left + pos.right) / 2, middle = (pos.top + pos.bottom) / 2;
    const struct {
        int y;
        bool red;
    } rows[] = {{pos.top, true}, {middle - 2, true}, {middle + 1, false}, {pos.bottom - 1, false}};
    for (const auto& r : rows) {
        const QRgb px = screen.pixel(x, r.y);
        EXPECT_TRUE(r.red ? Near(px, 220, 40, 30, 12) : Near(px, 30, 40, 220, 12)) << r.y << " " << std::hex << px;
    }
    const QRgb above = screen.pixel(x, pos.top - 1);
    EXPECT_FALSE(Near(above, 220, 40, 30, 40)) << "the frame reached the controls above it";
}

TEST_F(PreviewFixture, AutomaticCaptureTakesOneStillPerPageTurnAndNoneWhileThePageLiesStill) {
    booksim::SceneOptions scene;
    scene.kind = booksim::SceneKind::OpenBook;
    scene.seed = 5;
    const booksim::PageTurnSequence turn = booksim::renderPageTurn(scene, 12, 12, 14);
    ASSERT_GE(turn.frames.size(), 38u);
    Open();
    control->m_bAutoCapture = 1;

    // The first half: the page lies still, nothing is captured.
    for (std::size_t i = 0; i < 12; ++i)
        Paint(turn.frames[i].image);
    EXPECT_EQ(control->m_bPageTurnStarted, 1);
    EXPECT_EQ(window->photos, 0);
    for (std::size_t i = 12; i < turn.frames.size(); ++i)
        Paint(turn.frames[i].image);
    EXPECT_EQ(window->photos, 1);

    // The new page lies still: no further capture however long it stays.
    const cv::Mat still = turn.frames.back().image;
    for (int i = 0; i < 20; ++i)
        Paint(still);
    EXPECT_EQ(window->photos, 1);

    // A second turn from the new spread captures once more; a damaged frame in the middle of it
    // reaches the detector as the last good one and changes nothing.
    booksim::SceneOptions next = scene;
    next.firstPageNumber += 2;
    const booksim::PageTurnSequence again = booksim::renderPageTurn(next, 2, 12, 14);
    for (std::size_t i = 0; i < again.frames.size(); ++i) {
        Paint(again.frames[i].image);
        if (i == 20)
            Paint(Damaged());
    }
    EXPECT_EQ(window->photos, 2);
    EXPECT_EQ(control->BadFrames(), 1);
}

TEST_F(PreviewFixture, AReducedFrameGivesThePageTurnAnswersOfTheWholeFrameFrameByFrame) {
    // A recorded turn and the new page lying still after it, replayed for a view that the whole
    // frame, half of it and a quarter of it cover: the captures come at the same frames.
    booksim::SceneOptions scene;
    scene.kind = booksim::SceneKind::OpenBook;
    scene.seed = 11;
    const booksim::PageTurnSequence turn = booksim::renderPageTurn(scene, 8, 12, 24);
    Open();
    control->m_bAutoCapture = 1;
    std::vector<int> captures[std::size(kViews)];
    for (std::size_t v = 0; v < std::size(kViews); ++v) {
        SCOPED_TRACE(kViews[v].reduction);
        SizeControl(kViews[v]);
        control->m_bPageTurnStarted = 0; // the detector starts again on the first frame
        window->photos = 0;
        for (const auto& frame : turn.frames) {
            Paint(frame.image);
            captures[v].push_back(window->photos);
        }
        EXPECT_EQ(control->LastGoodFrameReduction(), kViews[v].reduction);
        EXPECT_EQ(control->LastGoodFrame().cols, 1536 / kViews[v].reduction);
        EXPECT_EQ(control->LastGoodFrame().rows, 1152 / kViews[v].reduction);
    }
    EXPECT_EQ(captures[0].back(), 1) << "the whole frame saw no turn";
    EXPECT_EQ(captures[1], captures[0]);
    EXPECT_EQ(captures[2], captures[0]);
}

TEST_F(PreviewFixture, AReducedFrameIsAnalysedInFramePixelsAndItsDamageIsSeen) {
    Open();
    struct Found {
        KpPageCorners single;
        KpMultiPageCorners several;
        float line[4];
    } found[std::size(kViews)];
    for (std::size_t v = 0; v < std::size(kViews); ++v) {
        SCOPED_TRACE(kViews[v].reduction);
        SizeControl(kViews[v]);
        // Detection runs on every second paint: two paints of each scene.
        g_ScanStyle = 2;
        g_bScanMultTarget = 0;
        Paint(SheetOnDesk());
        QImage shown = Paint(SheetOnDesk());
        found[v].single = control->SinglePageResult();
        ASSERT_TRUE(found[v].single.Points[0].x != 0 || found[v].single.Points[0].y != 0);
        // The outline is drawn where the corner lies on the control.
        const ui::Rect pos = control->GetPos();
        const KpPoint2f& c = found[v].single.Points[0];
        const int ox = pos.left + static_cast<int>(c.x * pos.GetWidth() / 1536);
        const int oy = pos.top + static_cast<int>(c.y * pos.GetHeight() / 1152);
        EXPECT_GT(CountColour(shown, {ox - 4, oy - 4, ox + 4, oy + 4}, 255, 163, 2, 70), 0);

        g_bScanMultTarget = 1;
        Paint(TwoSheetsOnDesk());
        Paint(TwoSheetsOnDesk());
        found[v].several = control->MultiPageResult();
        ASSERT_EQ(found[v].several.Count, 2u);

        g_ScanStyle = 1;
        g_bHalfBookMode = 1;
        Paint(SpreadWithGutter());
        control->GetMiddleLine(found[v].line);
        g_bHalfBookMode = 0;

        // The capture corners of the workers come out in capture pixels whatever the view.
        KpPageCorners capture{};
        control->ScalePointsToImage(found[v].single, capture, 4608, 3456);
        EXPECT_NEAR(capture.Points[0].x, 3 * found[v].single.Points[0].x, 0.01);

        // A frame broken in transfer is seen at every reduction and never shown.
        const int bad = control->BadFrames();
        g_ScanStyle = 3;
        Paint(Plain({30, 90, 160}));
        shown = Paint(Damaged());
        EXPECT_EQ(control->BadFrames(), bad + 1);
        EXPECT_TRUE(Near(shown.pixel(pos.left + 5, pos.bottom - 5), 160, 90, 30, 10));
    }
    // Within a quarter of a reduced pixel of what the whole frame gives: the reduced frame's positions
    // are mapped to the middle of the squares of frame pixels they stand for (taking the square's
    // corner instead is half a reduced pixel off on each axis).
    for (std::size_t v = 1; v < std::size(kViews); ++v) {
        SCOPED_TRACE(kViews[v].reduction);
        const double limit = 0.25 * kViews[v].reduction;
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(Distance(found[v].single.Points[i], found[0].single.Points[i]), limit)
                << "corner " << i;
        for (std::uint32_t page = 0; page < 2; ++page)
            for (int i = 0; i < 4; ++i)
                EXPECT_LT(
                    Distance(found[v].several.Pages[page].Points[i], found[0].several.Pages[page].Points[i]),
                    limit)
                    << "page " << page << " corner " << i;
        EXPECT_NEAR(found[v].line[0], found[0].line[0], 3.0);
        EXPECT_NEAR(found[v].line[2], found[0].line[2], 3.0);
        EXPECT_NEAR(found[v].line[0], 560, 6.0) << "the gutter";
    }
}

TEST_F(PreviewFixture, PageOutlinesAreDrawnAndKeptWhenDetectionFails) {
    g_ScanStyle = 2;
    Open();
    QImage shown = Paint(SheetOnDesk());
    const KpPageCorners found = control->SinglePageResult();
    bool any = false;
    for (const auto& p : found.Points)
        any = any || p.x != 0 || p.y != 0;
    ASSERT_TRUE(any) << "the sheet was not found";
    const ui::Rect pos = control->GetPos();
    // The outline of the top edge, scaled from frame pixels to the control.
    const double sx = pos.GetWidth() / 1536.0, sy = pos.GetHeight() / 1152.0;
    const int ox = pos.left + static_cast<int>((found.Points[0].x + found.Points[1].x) / 2 * sx);
    const int oy = pos.top + static_cast<int>((found.Points[0].y + found.Points[1].y) / 2 * sy);
    const ui::Rect around{ox - 6, oy - 6, ox + 6, oy + 6};
    EXPECT_GT(CountColour(shown, around, 255, 163, 2, 70), 0);

    // An empty desk: the odd paint does not detect, the even one fails; the outline stays.
    for (int i = 0; i < 2; ++i) {
        shown = Paint(Plain({40, 40, 40}));
        EXPECT_GT(CountColour(shown, around, 255, 163, 2, 70), 0) << "paint " << i;
    }
    EXPECT_EQ(std::memcmp(&found, &control->SinglePageResult(), sizeof found), 0);
    EXPECT_EQ(control->FrameCounter(), 3);

    // The source-picture style draws no outline.
    g_ScanStyle = 3;
    shown = Paint(SheetOnDesk());
    EXPECT_EQ(CountColour(shown, around, 255, 163, 2, 70), 0);
}

TEST_F(PreviewFixture, AreaScanAndSynthesisPromptsFollowTheScanState) {
    Open();
    const ui::Rect pos = control->GetPos();
    const int h = pos.GetHeight() / 20;
    // Where each prompt's first line lies: rescan and synthesis prompts at the top, the area label lower.
    const ui::Rect top{pos.left, pos.top + h / 2, pos.right, pos.top + h / 2 + 45};
    const ui::Rect lower{pos.left, pos.top + h / 2 + 50, pos.right, pos.top + h / 2 + 85};
    struct Case {
        int style, startType, side;
        bool inTop, inLower;
    } cases[] = {
        {5, 0, 0, false, true},  // "LabelTemp7" in the lower rectangle
        {5, 1, 0, true, false},  // a rescan shows "LabelTemp4" at the top
        {4, 0, 0, true, false},  // front side prompt
        {4, 0, 1, true, false},  // back side prompt
        {4, 0, 2, false, false}, // no side awaited: no text
        {3, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "style " << c.style << " start " << c.startType << " side " << c.side);
        g_ScanStyle = c.style;
        g_SMStyle = c.startType;
        g_bSynthSecondHalf = c.side;
        const QImage shown = Paint(Plain({20, 20, 20}));
        EXPECT_EQ(CountColour(shown, top, 0xED, 0xB0, 0x71, 40) > 0, c.inTop);
        EXPECT_EQ(CountColour(shown, lower, 0xED, 0xB0, 0x71, 40) > 0, c.inLower);
    }
    g_bSynthSecondHalf = 0;
}

TEST_F(PreviewFixture, TheBookHintShowsForThreeSecondsFromItsFirstPaint) {
    // Made in the source-picture style the control shows no hint; a paint in any style but the book
    // style sets it for the return to the book style.
    Open();
    EXPECT_FALSE(control->BookHintShown());
    Paint(Plain({20, 20, 20}));
    EXPECT_TRUE(control->BookHintShown());
    g_ScanStyle = 1;
    const ui::Rect pos = control->GetPos();
    const ui::Rect hintText{pos.left, pos.bottom - 60, pos.right, pos.bottom - 10};
    QImage shown;
    for (int i = 0; i < 5; ++i)
        shown = Paint(Plain({20, 20, 20}));
    EXPECT_GT(CountColour(shown, hintText, 0xFF, 0x97, 0x3A, 40), 0) << "the hint text";
    EXPECT_EQ(clock->Delays(3001), (std::vector<unsigned>{3000}));
    ui::testing::SendEvent(control, ui::UIEVENT_TIMER, {}, 3001);
    EXPECT_FALSE(control->BookHintShown());
    EXPECT_EQ(clock->armed.count(3001), 0u);
    shown = Paint(Plain({20, 20, 20}));
    EXPECT_EQ(clock->Delays(3001).size(), 1u);
    EXPECT_EQ(CountColour(shown, hintText, 0xFF, 0x97, 0x3A, 40), 0);
    // In its place the centre marker stands in the middle of the view.
    const int cx = (pos.left + pos.right) / 2;
    EXPECT_GT(CountColour(shown, {cx - 12, pos.top, cx + 12, pos.bottom}, 0x2F, 0x6F, 0xEB, 40), 0);

    g_ScanStyle = 2;
    Paint(Plain({20, 20, 20}));
    EXPECT_TRUE(control->BookHintShown());
}

TEST_F(PreviewFixture, TheBookHalfThatIsNotCapturedIsDarkened) {
    g_ScanStyle = 1;
    Open();
    const ui::Rect pos = control->GetPos();
    const int y = (pos.top + pos.bottom) / 2;
    struct Case {
        int side;
        bool leftDark, rightDark;
    } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        control->SetSynthesisSide(c.side);
        const QImage shown = Paint(Plain({200, 200, 200}));
        EXPECT_EQ(qGreen(shown.pixel(pos.left + 8, y)) < 120, c.leftDark);
        EXPECT_EQ(qGreen(shown.pixel(pos.right - 8, y)) < 120, c.rightDark);
    }
}

TEST(EnableControls, SetsEveryControlOfTheListAndSkipsEmptyEntries) {
    ui::CControlUI a, b;
    const std::vector<ControlEnableEntry> list{{&a}, {nullptr}, {&b}};
    EXPECT_EQ(EnableControls(list, false), 3);
    EXPECT_FALSE(a.IsEnabled());
    EXPECT_FALSE(b.IsEnabled());
    EXPECT_EQ(EnableControls(list, true), 3);
    EXPECT_TRUE(a.IsEnabled());
    EXPECT_TRUE(b.IsEnabled());
}

TEST_F(PreviewFixture, TheCentreMarkerFollowsTheDetectedCentreAndStaysWhenNoneIsFound) {
    g_ScanStyle = 1;
    g_bHalfBookMode = 1;
    Open();
    Paint(Plain({20, 20, 20}));
    const ui::Rect home = control->MarkerRect();
    ASSERT_FALSE(home.IsEmpty()) << "the marker image is missing";
    const ui::Rect pos = control->GetPos();
    EXPECT_EQ(home.top, pos.top - 20);
    EXPECT_EQ(home.bottom, pos.bottom + 20);
    EXPECT_NEAR((home.left + home.right) / 2.0, (pos.left + pos.right) / 2.0, 1.0);

    Paint(SpreadWithGutter());
    float line[4];
    control->GetMiddleLine(line);
    const int m = static_cast<int>((line[0] + line[2]) / 2);
    const ui::Rect moved = control->MarkerRect();
    EXPECT_EQ(moved.GetWidth(), home.GetWidth());
    if (m > 0) {
        EXPECT_EQ(moved.left, static_cast<int>(pos.GetWidth() * static_cast<double>(m) / 1536 + pos.left -
                                               home.GetWidth() / 2.0));
        EXPECT_LT(moved.left, home.left);
    } else {
        ADD_FAILURE() << "no centre line found in the spread";
    }

    // Without a seam Pagecraft answers the picture's centre, which brings the marker back home.
    Paint(Plain({20, 20, 20}));
    EXPECT_EQ(control->MarkerRect().left,
              static_cast<int>(pos.GetWidth() * 768.0 / 1536 + pos.left - home.GetWidth() / 2.0));
    EXPECT_EQ(control->MarkerRect().GetWidth(), home.GetWidth());
}

TEST_F(PreviewFixture, ClosingWhileRetryingStopsTheTimerTheThreadsAndTheCameraOnce) {
    FireStartTimer();
    FireStartTimer();
    ASSERT_EQ(clock->armed.count(3002), 1u);
    EXPECT_TRUE(control->IsProcessingIdle());
    // A capture queued but not yet dispatched is pending work; it goes with the dispatcher's queue.
    control->ProcessThread(0).AddImage(CPicProcessThread::PicData{});
    EXPECT_FALSE(control->IsProcessingIdle());
    window->Container()->Remove(control);
    control = nullptr;
    EXPECT_EQ(clock->armed.count(3002), 0u);
    EXPECT_EQ(camerasMade, 1);
    EXPECT_EQ(camerasGone, 1);
    EXPECT_EQ(g_bCameraClosed.load(), 1);
    EXPECT_NE(Log().find("Thread exited, PipNo = 2"), std::string::npos);
}

TEST_F(PreviewFixture, WorkerGeometryIsInCapturePixels) {
    // An area-scan rectangle (left, top, right, bottom) of a 768 x 576 overlay on a 4608 x 3456 capture.
    control->SetFrameViewSize(768, 576);
    const std::int32_t area[4] = {100, 50, 400, 350};
    std::int32_t mapped[4] = {};
    control->MapRectToImage(area, mapped, 4608, 3456);
    EXPECT_EQ(std::vector<int>(mapped, mapped + 4), (std::vector<int>{600, 300, 2400, 2100}));
    const std::int32_t none[4] = {0, 0, 0, 0};
    control->MapRectToImage(none, mapped, 4608, 3456);
    EXPECT_EQ(std::vector<int>(mapped, mapped + 4), (std::vector<int>{0, 0, 4608, 3456}));

    // Corners of a preview frame to capture pixels; the leading word stays.
    KpPageCorners preview{7, {{768, 576}, {1536, 0}, {0, 1152}, {100, 200}}};
    KpPageCorners capture{};
    capture.Result = 3;
    control->ScalePointsToImage(preview, capture, 4608, 3456);
    EXPECT_EQ(capture.Result, 3);
    EXPECT_FLOAT_EQ(capture.Points[0].x, 2304);
    EXPECT_FLOAT_EQ(capture.Points[0].y, 1728);
    EXPECT_FLOAT_EQ(capture.Points[3].x, 300);
    EXPECT_FLOAT_EQ(capture.Points[3].y, 600);

    // The synthesis sheet follows the scanning window's per-capture flags: A3 in landscape.
    const auto dir = home.root() / "synth";
    std::filesystem::create_directories(dir);
    const std::string front = (dir / "front.jpg").string(), back = (dir / "back.jpg").string();
    const std::string sheet = (dir / "sheet.jpg").string(), result = (dir / "result.jpg").string();
    cv::imwrite(front, Plain({0, 0, 255}));
    cv::imwrite(back, Plain({255, 0, 0}));
    g_mapSheetA3ByFile[4] = 1;
    g_mapLandscapeByFile[4] = 1;
    // A small output width keeps the sheet small.
    g_nSeries = 2;
    g_nCurrentModel = 16;
    g_ResolutionWidth = 1000;
    ASSERT_GT(GetModelScanDpi(g_nSeries, g_nCurrentModel, g_ResolutionWidth), 0);
    ASSERT_TRUE(control->ComposeOnA4Page(0, front, sheet, 4, {}));
    std::filesystem::copy_file(sheet, front, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(control->ComposeOnA4Page(1, back, front, 4, result));
    const cv::Mat page = cv::imread(result);
    ASSERT_FALSE(page.empty());
    EXPECT_GT(page.cols, page.rows) << "landscape";
    EXPECT_NEAR(static_cast<double>(page.cols) / page.rows, 420.0 / 297.0, 0.01) << "A3";
    const cv::Vec3b left = page.at<cv::Vec3b>(page.rows / 2, page.cols / 4);
    const cv::Vec3b right = page.at<cv::Vec3b>(page.rows / 2, 3 * page.cols / 4);
    EXPECT_GT(left[2], 200);
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 200);
    EXPECT_LT(right[2], 60);
    // A missing back side writes nothing.
    std::filesystem::remove(result);
    EXPECT_FALSE(control->ComposeOnA4Page(1, (dir / "gone.jpg").string(), front, 4, result));
    EXPECT_FALSE(std::filesystem::exists(result));
    ClearPerCaptureTables();
    g_nSeries = 0;
    g_nCurrentModel = 0;
    g_ResolutionWidth = 0;
}

// ---- The laser calibration loads of a camera start ----------------------------------------------

struct LaserLoadFixture : PreviewFixture, RecordedLaserLoads {
    const std::string id = "QSB1010000000002";

    void SetUp() override {
        PreviewFixture::SetUp();
        g_nSeries = 2;
        g_nCurrentModel = 16;
        device->laserData.resize(ExtenUnitProtocol::kLaserDataSize);
        for (std::size_t i = 0; i < device->laserData.size(); ++i)
            device->laserData[i] = static_cast<std::uint8_t>(i * 7);
        control->SetLaserLoads(Loads());
    }
    void TearDown() override {
        g_nSeries = 0;
        g_nCurrentModel = 0;
        PreviewFixture::TearDown();
    }
};

TEST_F(LaserLoadFixture, EveryCameraStartLoadsTheCalibrationIntoPagecraftAndBothServers) {
    g_bNoLaser = 0;
    plugged = true;
    FireStartTimer();
    ASSERT_EQ(g_bCameraClosed.load(), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectLoadedOnce());
    EXPECT_EQ(std::filesystem::file_size(LaserCalibrationFile::Path()), ExtenUnitProtocol::kLaserDataSize);
    EXPECT_EQ(g_ConfigIni.ReadString("DEVICE", "DeviceID", ""), id);
    const auto fetched = device->Sent(ExtenUnitProtocol::XU_LASER_DATA).size();
    EXPECT_GT(fetched, 0u);

    // The next start reuses the file and fetches nothing.
    FireStartTimer();
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(device->Sent(ExtenUnitProtocol::XU_LASER_DATA).size(), fetched);
    // The exposure message follows the loads.
    EXPECT_EQ(window->messages.back(), static_cast<ui::UINT>(WM_SCAN_EXPOSURE_MANUAL));
}

TEST_F(LaserLoadFixture, LoadFailuresAreLoggedWithTheirCodesAndTheLiveViewOpensAllTheSame) {
    struct Case {
        int library, pipes;
        const char* expected;
    } cases[] = {
        {-7, 0, "mocv_load_laser_config Failed,iRet = -7"},
        {0, 902, "LoadLaserConfig4Pipe Failed,iRet = 902"},
    };
    Open();
    for (const auto& c : cases) {
        libraryResult = c.library;
        pipesResult = c.pipes;
        calls.clear();
        EXPECT_EQ(control->LoadLaserData(id), 1);
        EXPECT_EQ(calls.size(), 2u);
        EXPECT_NE(Log().find(c.expected), std::string::npos) << c.expected;
    }
    // A device that cannot deliver: logged, no file, no loads, and still 1.
    std::filesystem::remove(LaserCalibrationFile::Path());
    device->failing.insert(ExtenUnitProtocol::XU_LASER_DATA);
    calls.clear();
    EXPECT_EQ(control->LoadLaserData(id), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(std::filesystem::exists(LaserCalibrationFile::Path()));
    EXPECT_NE(Log().find("GetLaserData Failed"), std::string::npos);
}

} // namespace
