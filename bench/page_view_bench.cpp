// page_view_bench: the page view on a 20-MP page (5472 x 3648, JPEG quality 90) in a 1600 x 1000 view
// on the offscreen platform. The floor of the page shown ready to pan is one read and tjDecompress2 of
// the same file (BGR, accurate DCT), interleaved in pairs; the steps' 95th percentiles, the pictures held
// and the save's stall are limits of their own.
#include "Harness.h"
#include "UiTestHarness.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx.h"

#include <turbojpeg.h>

#include <QElapsedTimer>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace uit = ui::testing;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The vector is taken by value, so sorting leaves the caller's samples in the order they were
// measured. The index is the size times 0.95, cut to a whole number and held to the last element:
// 75 samples give index 71, 60 give 57, and 20 give 19, which is the slowest step itself. An empty
// list gives 0.
double P95(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.95))];
}

class ViewWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "PageViewBench"; }
    // Fills view and band, which stay null until the window is created. The band goes into the
    // view as a hidden floating child before SetRubberBand hands it over, so both calls refer to
    // the same control.
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="1600,1000"><Container name="panel" bkcolor="#FF1F2329"/></Window>)", this,
            &m_pm));
        view = new ImageControlEx(this);
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(view);
        band = new RubberBandControl;
        band->SetAttribute("float", "true");
        band->SetVisible(false);
        view->Add(band);
        view->SetRubberBand(band);
        return 0;
    }
    ImageControlEx* view = nullptr;
    RubberBandControl* band = nullptr;
};

// A flat page: paper with grain, lines of text-like strokes, a photo block.
std::string MakePage(const fs::path& folder) {
    const fs::path path = folder / "page20mp.jpg";
    // A page left by an earlier run is reused as it is. After a change to the drawing, the size or
    // the quality below, the old file has to be deleted before the change shows in the figures.
    if (fs::exists(path))
        return path.string();
    cv::Mat page(3648, 5472, CV_8UC3, cv::Scalar(232, 238, 242));
    cv::Mat grain(page.size(), CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
    // The grain is unsigned, so its negative half was cut to 0 when drawn; adding it can only
    // brighten the paper, and the sum stops at 255.
    page += grain;
    cv::RNG rng(7);
    // The inner loop has no step of its own: x moves on by each stroke's width plus a gap of 12 to
    // 39 pixels. The last stroke starts before 5000 and is at most 119 wide, so it ends inside the
    // 5472 columns.
    for (int y = 300; y < 3400; y += 70)
        for (int x = 400; x < 5000;) {
            const int w = rng.uniform(20, 120);
            cv::rectangle(page, {x, y}, {x + w, y + 38}, cv::Scalar::all(rng.uniform(20, 70)), cv::FILLED);
            x += w + rng.uniform(12, 40);
        }
    // This is a view on the page's own pixels, not a copy, so the noise and the blur below land in
    // the page and replace the strokes drawn there.
    cv::Mat photo = page(cv::Rect(3000, 400, 1800, 1200));
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(photo, photo, cv::Size(), 8.0);
    cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 90});
    return path.string();
}

struct Results {
    std::vector<double> readyDecodeMs; // until the page's first picture is in the view
    std::vector<double> wholeMs;       // until the whole picture and its levels are in the view
    std::vector<double> zoomMs, panMs, bandMs, rotateMs;
    // Bytes, each kept differently: heldShow is the reading of the last round, heldRotate the
    // highest over the steps, heldLift one reading after the band is drawn.
    double heldShow = 0, heldRotate = 0, heldLift = 0;
} g;

std::string g_page;
ViewWindow* g_window = nullptr;

// Seconds of one read and decode of the page.
double Decode() {
    // This first read, outside the clock, only serves to learn the size and allocate the buffer.
    // The vector's zero fill also touches its memory beforehand, so the timed part is the second
    // read and the decode alone.
    const std::vector<unsigned char> bytes = leafscan_bench::ReadFile(g_page);
    tjhandle decoder = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &w, &h, &sub, &space);
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    const double start = leafscan_bench::SteadySeconds();
    const std::vector<unsigned char> again = leafscan_bench::ReadFile(g_page);
    const int status = tjDecompress2(decoder, again.data(), again.size(), pixels.data(), w, 0, h, TJPF_BGR,
                                     TJFLAG_ACCURATEDCT);
    const double seconds = leafscan_bench::SteadySeconds() - start;
    tjDestroy(decoder);
    if (status != 0)
        throw std::runtime_error("decode failed");
    return seconds;
}

// Seconds until the page set in the view is on screen (a large page first from its reduced decode) and
// painted: ready to pan.
double ReadyToPan() {
    ImageControlEx& v = *g_window->view;
    // Clearing the view and draining the event queue before the clock starts makes every sample
    // begin with an empty view and no leftover work.
    v.ClearImage();
    uit::RunUntilIdle();
    const auto t = Clock::now();
    v.SetImageFile(g_page);
    v.WaitForPageShown(60000);
    const auto decoded = Clock::now();
    uit::Render(*g_window);
    const double total = Ms(Clock::now() - t);
    // The total is already taken, so this wait counts towards wholeMs only. It also lets the full
    // decode finish before the next half of the pair starts, where it would otherwise compete with
    // Decode for the processor.
    v.WaitForImage(60000);
    g.readyDecodeMs.push_back(Ms(decoded - t));
    g.wholeMs.push_back(Ms(Clock::now() - t));
    if (!v.HasImage())
        throw std::runtime_error("the page was not shown");
    // Seconds, the unit of Decode, because the two are compared as a pair; the samples kept in g
    // are milliseconds.
    return total / 1e3;
}

void ZoomAndPanSteps(int rounds) {
    ImageControlEx& v = *g_window->view;
    for (int round = 0; round < rounds; ++round) {
        for (double factor : {1.0, 2.0, 4.0, 8.0, 16.0}) {
            v.ResetZoom();
            uit::Render(*g_window);
            const int fitW = v.GetImageRect().GetWidth();
            // Approach to the zoom level, not timed. The 1% slack absorbs rounding, and the second
            // condition ends the loop at the largest zoom, where the width may stop short of the
            // goal. At factor 1 the fitted width already passes; at factor 2, widths growing by
            // 1.1 a step need eight steps, since 1.1^7 is 1.95 and 1.1^8 is 2.14.
            while (v.CurrentImageRect().GetWidth() < fitW * factor * 0.99 &&
                   v.CurrentImageRect().GetWidth() < ImageControlEx::kMaxZoom * v.GetImageWidth())
                v.ZoomAt(1.1, {800, 500});
            uit::Render(*g_window);
            for (int i = 0; i < 5; ++i) {
                auto t = Clock::now();
                // Steps 0, 2 and 4 zoom in and 1 and 3 zoom out, so the five samples stay within
                // one step of the level under test.
                v.ZoomAt(i % 2 == 0 ? 1.1 : 1 / 1.1, {800, 500});
                uit::Render(*g_window);
                g.zoomMs.push_back(Ms(Clock::now() - t));
                t = Clock::now();
                // One pan sample is a whole gesture, press, 20-pixel move and release, with a
                // single paint at the end.
                uit::MouseDown(*g_window, {800, 500});
                uit::MouseMove(*g_window, {820, 500});
                uit::MouseUp(*g_window, {820, 500});
                uit::Render(*g_window);
                g.panMs.push_back(Ms(Clock::now() - t));
            }
        }
        v.ResetZoom();
        uit::Render(*g_window);
        g.heldShow = static_cast<double>(v.HeldPictureBytes());
    }
}

void RotatePreview(int steps) {
    ImageControlEx& v = *g_window->view;
    int angle = 1;
    for (int step = 0; step < steps; ++step) {
        const auto t = Clock::now();
        v.RotateAnyAngle(angle);
        uit::Render(*g_window);
        g.rotateMs.push_back(Ms(Clock::now() - t));
        // Runs 1 to 15 and then starts again at 1, because 15 % 15 + 1 is 1; 20 steps pass 1 to 15
        // and then 1 to 5.
        angle = angle % 15 + 1;
        g.heldRotate = std::max(g.heldRotate, static_cast<double>(v.HeldPictureBytes()));
    }
    v.ReloadImage();
    v.WaitForImage(60000);
}

void BandDragWithLift(int steps) {
    ImageControlEx& v = *g_window->view;
    v.SetMode(1);
    uit::Render(*g_window);
    const ui::Rect r = v.GetImageRect();
    // The first drag opens the band from 10 pixels inside the picture's corner to its centre. The
    // second press, at the midpoint of those two points, falls inside the band, so the moves that
    // follow drag it.
    const ui::Point a{r.left + 10, r.top + 10}, b{r.left + r.GetWidth() / 2, r.top + r.GetHeight() / 2};
    uit::MouseMove(*g_window, a);
    uit::MouseDown(*g_window, a);
    uit::MouseMove(*g_window, b);
    uit::MouseUp(*g_window, b);
    uit::Render(*g_window);
    g.heldLift = static_cast<double>(v.HeldPictureBytes());
    const ui::Point inside{(a.x + b.x) / 2, (a.y + b.y) / 2};
    uit::MouseMove(*g_window, inside);
    uit::MouseDown(*g_window, inside);
    for (int step = 0; step < steps; ++step) {
        const auto t = Clock::now();
        // The offset climbs from 0 to 76 by 57 pixels over 20 steps and then jumps back to the
        // start, so 60 steps make three sweeps; the jumps are timed as well.
        uit::MouseMove(*g_window, {inside.x + (step % 20) * 4, inside.y + (step % 20) * 3});
        uit::Render(*g_window);
        g.bandMs.push_back(Ms(Clock::now() - t));
    }
    uit::MouseUp(*g_window, inside);
    v.CloseSelectBox();
    v.SetMode(0);
}

// Seconds of the UI thread's longest stall while a rotated page is saved and read back.
double SaveStall(const fs::path& folder) {
    ImageControlEx& v = *g_window->view;
    // The save overwrites its file, so it works on a copy and g_page stays unrotated. Copying over
    // the old target gives each repeated run the same unrotated start.
    const fs::path copy = folder / "save-target.jpg";
    fs::copy_file(g_page, copy, fs::copy_options::overwrite_existing);
    v.SetImageFile(copy.string());
    v.WaitForImage(60000);
    uit::Render(*g_window);
    v.RotateAnyAngle(5);
    uit::Render(*g_window);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer timer;
    // The timer runs on the UI thread, so a blocked thread shows as a long gap between two ticks.
    // The gap includes the timer's own 10 ms period, so even an undisturbed thread reads about 10
    // ms.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    timer.start(10);
    // The condition is never true, so this just runs the event loop for 50 ms. The gaps seen while
    // the timer starts up are then dropped by the reset below.
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(50));
    last = clock.elapsed();
    worst = 0;
    // Queued rather than called directly, so that the save and the reload run inside the event
    // loop, between ticks that can measure them.
    QTimer::singleShot(0, [&] {
        v.SaveEx(copy.string());
        v.ReloadImage();
    });
    // A tick within the last 15 ms shows that the timer is running again after the save; the
    // further 50 ms below let late gaps be counted too.
    uit::RunUntil([&] { return v.HasImage() && clock.elapsed() - last < 15 && !v.m_bModified; },
                  std::chrono::milliseconds(60000));
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(50));
    if (v.m_bModified || !v.HasImage())
        throw std::runtime_error("the save did not end with the page shown");
    return static_cast<double>(worst) / 1e3;
}

} // namespace

int main() {
    using namespace leafscan_bench;
    // Qt picks its platform when the application object is made, so this has to come before
    // EnsureApplication.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    uit::EnsureApplication();
    const fs::path folder = fs::temp_directory_path() / "page-view-bench";
    fs::create_directories(folder);
    g_page = MakePage(folder);
    ViewWindow window;
    g_window = &window;
    window.Create(nullptr, "bench", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1600, 1000);
    uit::RunUntilIdle();
    Table table("page_view_bench");
    // Runs before the texts below are built, since they use the samples ReadyToPan leaves in g.
    // Its last page also stays in the view for the three step measurements.
    const PairResult ready = RunPairs(Decode, ReadyToPan);
    table.Paired("a 20-MP page shown ready to pan / one read and decode", ready, kMs, AtMost(1.3),
                 "first picture in after " + Decimal(SpreadOf(g.readyDecodeMs).median, 0) +
                     " ms, whole picture " + Decimal(SpreadOf(g.wholeMs).median, 0) + " ms");
    ZoomAndPanSteps(3);
    RotatePreview(20);
    BandDragWithLift(60);
    const auto p95 = [&](const char* measure, const std::vector<double>& steps, double bound) {
        // The samples are milliseconds and the table is given seconds, hence the division.
        const double load = LoadAverage();
        table.Figure(measure, Once(P95(steps) / 1e3, load, load), kMs, AtMost(bound),
                     "over " + std::to_string(steps.size()) + " steps");
    };
    p95("zoom step, 95th percentile", g.zoomMs, 16);
    p95("pan step, 95th percentile", g.panMs, 16);
    p95("rubber band drag step with the lifted part, 95th percentile", g.bandMs, 16);
    p95("rotation preview step, 95th percentile", g.rotateMs, 50);
    // 59,885,568 bytes at three per pixel. The size repeats the one in MakePage, and both have to
    // change together.
    const double decoded = 5472.0 * 3648 * 3;
    const double load = LoadAverage();
    table.Figure("pictures held while showing / the decoded page", Once(g.heldShow / decoded, load, load),
                 kTimes, AtMost(1.5));
    table.Figure("pictures held while rotating / the decoded page", Once(g.heldRotate / decoded, load, load),
                 kTimes, AtMost(3));
    table.Figure("pictures held with a lifted part / the decoded page",
                 Once(g.heldLift / decoded, load, load), kTimes, AtMost(3));
    // Kept last because it replaces the page in the view with the rotated copy.
    table.Figure("UI stall while a rotated page is saved", RunRepeated([&] { return SaveStall(folder); }),
                 kMs, AtMost(50));
    table.Finish();
    return 0;
}
