// page_view_bench: the page view on a 20-MP page (5472 x 3648, JPEG quality 90) in a 1600 x 1000 view
// on the offscreen platform, one thread. The floor is one tjDecompress2 of the same file (BGR, accurate
// DCT). Prints the table, one "limit <name> <value> <bound>" line per limit and the verdict.
#include "UiTestHarness.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx.h"

#include <benchmark/benchmark.h>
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
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace uit = ui::testing;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy because it sorts. The index is 95 % of the count rounded down: 25 samples give 23,
// the second largest, and 5 samples give 4, the largest. The min keeps the index inside the
// vector.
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
    // Builds the window's tree in code: a panel that fills the window, the image view inside it
    // and the selection band inside the view. The band is both a child of the view and registered
    // through SetRubberBand, and it starts hidden. The 1600 x 1000 size matches the Create call in
    // main, which makes {800, 500} in the steps below the centre of the window.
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
    // The file outlives the run and is reused when found, so a change to the drawing below takes
    // effect only after the old file is removed from the folder.
    const fs::path path = folder / "page20mp.jpg";
    if (fs::exists(path))
        return path.string();
    cv::Mat page(3648, 5472, CV_8UC3, cv::Scalar(232, 238, 242));
    cv::Mat grain(page.size(), CV_8UC3);
    // The matrix is unsigned, so the negative half of the noise saturates to 0: the grain
    // brightens pixels and darkens none. The addition below saturates at 255 in the same way.
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
    page += grain;
    // The fixed seed gives the strokes the same widths, gaps and shades whenever the page is
    // drawn.
    cv::RNG rng(7);
    // 45 lines, from y = 300 to 3380. A stroke starts left of x = 5000 and is at most 119 wide, so
    // it stays inside the 5472 columns. The inner loop has no step of its own; x advances in the
    // body by the stroke and a random gap.
    for (int y = 300; y < 3400; y += 70)
        for (int x = 400; x < 5000;) {
            const int w = rng.uniform(20, 120);
            cv::rectangle(page, {x, y}, {x + w, y + 38}, cv::Scalar::all(rng.uniform(20, 70)), cv::FILLED);
            x += w + rng.uniform(12, 40);
        }
    // A view onto the page's own pixels, not a copy: the noise and the blur below are written
    // straight into the page, over the strokes already drawn there.
    cv::Mat photo = page(cv::Rect(3000, 400, 1800, 1200));
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(photo, photo, cv::Size(), 8.0);
    cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 90});
    return path.string();
}

// Filled by the benchmark functions and MeasureSaveStall, then read in main once they have all
// run. The vectors collect one entry per step; the plain numbers hold a best, a largest or a last
// value.
struct Results {
    double decodeMs = 0;
    double readyMs = 0;
    double readyDecodeMs = 0; // of it: until the page's first picture is in the view
    double wholeMs = 0;       // until the whole picture and its levels are in the view
    std::vector<double> zoomMs, panMs, bandMs, rotateMs;
    double heldShow = 0, heldRotate = 0, heldLift = 0;
    double stallMs = 0;
} g;

std::string g_page;
// Points at main's local window, which main creates before the benchmarks run.
ViewWindow* g_window = nullptr;

void BM_Decode(benchmark::State& state) {
    std::ifstream in(g_page, std::ios::binary);
    // The file is read into memory before the clock starts, so the floor is the decode alone,
    // without disk time.
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    tjhandle decoder = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &w, &h, &sub, &space);
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    double best = 1e300;
    for (auto _ : state) {
        const auto t = Clock::now();
        // A pitch of 0 means tightly packed rows of w * 3 bytes, which is how the buffer is sized:
        // 5472 * 3648 * 3 = 59,885,568 bytes.
        tjDecompress2(decoder, bytes.data(), bytes.size(), pixels.data(), w, 0, h, TJPF_BGR,
                      TJFLAG_ACCURATEDCT);
        best = std::min(best, Ms(Clock::now() - t));
    }
    tjDestroy(decoder);
    g.decodeMs = best;
}

void BM_ReadyToPan(benchmark::State& state) {
    ImageControlEx& v = *g_window->view;
    double best = 1e300;
    for (auto _ : state) {
        // Each iteration starts from an empty view with its pending events handled, so neither the
        // previous picture nor its leftover work falls into the timing.
        v.ClearImage();
        uit::RunUntilIdle();
        const auto t = Clock::now();
        v.SetImageFile(g_page);
        // Ready to pan: the page is on screen (a large page first from its reduced decode) and painted.
        v.WaitForPageShown(60000);
        const auto decoded = Clock::now();
        uit::Render(*g_window);
        const double total = Ms(Clock::now() - t);
        // Waited for after the total has been taken, so the rest of the load does not count as
        // time to pan. It also lets the load finish before the next iteration clears the view.
        v.WaitForImage(60000);
        const double whole = Ms(Clock::now() - t);
        // The three figures are taken from the same iteration, the one with the shortest time to a
        // painted page. The parts therefore belong to the total printed beside them and are not
        // separate minima.
        if (total < best) {
            best = total;
            g.readyDecodeMs = Ms(decoded - t);
            g.wholeMs = whole;
        }
    }
    g.readyMs = best;
}

// Works on the picture BM_ReadyToPan left in the view; nothing is loaded here. It takes 25 zoom
// and 25 pan samples per iteration, five of each at every factor.
void BM_ZoomAndPanSteps(benchmark::State& state) {
    ImageControlEx& v = *g_window->view;
    for (auto _ : state) {
        for (double factor : {1.0, 2.0, 4.0, 8.0, 16.0}) {
            v.ResetZoom();
            uit::Render(*g_window);
            const int fitW = v.GetImageRect().GetWidth();
            // Zooms in steps of 1.1 until the picture is within 1 % of the wanted multiple of its
            // fitted width, or has reached the largest zoom. At factor 2 the goal is 1.98: seven
            // steps give 1.95, so an eighth is made, to 2.14. Factor 1 needs no step. These steps
            // are not timed.
            while (v.CurrentImageRect().GetWidth() < fitW * factor * 0.99 &&
                   v.CurrentImageRect().GetWidth() < ImageControlEx::kMaxZoom * v.GetImageWidth())
                v.ZoomAt(1.1, {800, 500});
            uit::Render(*g_window);
            for (int i = 0; i < 5; ++i) {
                auto t = Clock::now();
                // Alternates in and out, so the scale changes on every sample yet stays within one
                // step of the factor being measured.
                v.ZoomAt(i % 2 == 0 ? 1.1 : 1 / 1.1, {800, 500});
                uit::Render(*g_window);
                g.zoomMs.push_back(Ms(Clock::now() - t));
                t = Clock::now();
                uit::MouseDown(*g_window, {800, 500});
                uit::MouseMove(*g_window, {820, 500});
                uit::MouseUp(*g_window, {820, 500});
                uit::Render(*g_window);
                g.panMs.push_back(Ms(Clock::now() - t));
            }
        }
        // Back to the fitted view before the held bytes are read, so the figure describes a page
        // that is merely shown, without the deep zooms above.
        v.ResetZoom();
        uit::Render(*g_window);
        g.heldShow = static_cast<double>(v.HeldPictureBytes());
    }
}

void BM_RotatePreview(benchmark::State& state) {
    ImageControlEx& v = *g_window->view;
    int angle = 1;
    for (auto _ : state) {
        const auto t = Clock::now();
        v.RotateAnyAngle(angle);
        uit::Render(*g_window);
        g.rotateMs.push_back(Ms(Clock::now() - t));
        // Runs 1, 2 ... 15 and then 1 again, so two steps in a row never ask for the same angle.
        angle = angle % 15 + 1;
        g.heldRotate = std::max(g.heldRotate, static_cast<double>(v.HeldPictureBytes()));
    }
    // Loads the picture again and waits for it, so the band benchmark does not begin while a load
    // is still under way.
    v.ReloadImage();
    v.WaitForImage(60000);
}

// Draws a selection from near the picture's top left corner to its centre, untimed, then presses
// inside it and times each move of that drag.
void BM_BandDragWithLift(benchmark::State& state) {
    ImageControlEx& v = *g_window->view;
    v.SetMode(1);
    uit::Render(*g_window);
    const ui::Rect r = v.GetImageRect();
    const ui::Point a{r.left + 10, r.top + 10}, b{r.left + r.GetWidth() / 2, r.top + r.GetHeight() / 2};
    uit::MouseMove(*g_window, a);
    uit::MouseDown(*g_window, a);
    uit::MouseMove(*g_window, b);
    uit::MouseUp(*g_window, b);
    uit::Render(*g_window);
    g.heldLift = static_cast<double>(v.HeldPictureBytes());
    // Halfway between the selection's two corners, so the press lands inside it and not on an
    // edge.
    const ui::Point inside{(a.x + b.x) / 2, (a.y + b.y) / 2};
    uit::MouseMove(*g_window, inside);
    uit::MouseDown(*g_window, inside);
    int step = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        // Moves through 20 positions, up to 76 right and 57 down, then jumps back to the start.
        // The drag stays bounded however many iterations are asked for.
        uit::MouseMove(*g_window, {inside.x + (step % 20) * 4, inside.y + (step % 20) * 3});
        uit::Render(*g_window);
        g.bandMs.push_back(Ms(Clock::now() - t));
        ++step;
    }
    uit::MouseUp(*g_window, inside);
    v.CloseSelectBox();
    v.SetMode(0);
}

// Measures how long saving holds up the event loop. A 10 ms timer notes the time between its
// ticks; whatever blocks the thread delays the next tick and shows as a longer gap. An idle loop
// already reads about 10 ms, so the bound of 50 leaves roughly 40 ms for blocking.
void MeasureSaveStall(const fs::path& folder) {
    ImageControlEx& v = *g_window->view;
    const fs::path copy = folder / "save-target.jpg";
    // Saves go to a copy, so the cached page the other measurements use stays as it was drawn.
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
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    timer.start(10);
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(50));
    // The first 50 ms let the timer settle; what they recorded is dropped so that only gaps from
    // the save onwards count.
    last = clock.elapsed();
    worst = 0;
    // Queued so that the save runs from inside the event loop, as a user's command would, with the
    // timer active around it.
    QTimer::singleShot(0, [&] {
        v.SaveEx(copy.string());
        v.ReloadImage();
    });
    // Besides a loaded, unmodified picture this wants a tick less than 15 ms old. A long gap is
    // recorded only by the tick that ends it, so stopping earlier could lose the very stall being
    // measured.
    uit::RunUntil([&] { return v.HasImage() && clock.elapsed() - last < 15 && !v.m_bModified; },
                  std::chrono::milliseconds(60000));
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(50));
    g.stallMs = static_cast<double>(worst);
}

} // namespace

int main(int argc, char** argv) {
    // Has to be set before EnsureApplication, because Qt chooses its platform plugin when the
    // application object is created.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool quick = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick")
            quick = true;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    uit::EnsureApplication();
    const fs::path folder = fs::temp_directory_path() / "page-view-bench";
    fs::create_directories(folder);
    g_page = MakePage(folder);
    ViewWindow window;
    g_window = &window;
    window.Create(nullptr, "bench", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1600, 1000);
    uit::RunUntilIdle();
    const int reps = quick ? 2 : 5;
    // The library runs these in the order they are registered. ready_to_pan must come before the
    // zoom, rotate and band benchmarks, which use the picture it loads.
    benchmark::RegisterBenchmark("decode_tjDecompress2", BM_Decode)
        ->Iterations(reps)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ready_to_pan", BM_ReadyToPan)
        ->Iterations(reps)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("zoom_and_pan_steps", BM_ZoomAndPanSteps)->Iterations(quick ? 1 : 3);
    benchmark::RegisterBenchmark("rotate_preview_step", BM_RotatePreview)->Iterations(quick ? 5 : 20);
    benchmark::RegisterBenchmark("band_drag_with_lift", BM_BandDragWithLift)->Iterations(quick ? 20 : 60);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    // Runs once and after the others, because it puts a different file into the view.
    MeasureSaveStall(folder);
    benchmark::Shutdown();

    // Size in bytes of the decoded page at three bytes a pixel. The held-memory limits are
    // multiples of it: a bound of 1.5 allows about 90 million bytes.
    const double decoded = 5472.0 * 3648 * 3;
    struct Limit {
        const char* name;
        double value, bound;
    };
    const Limit limits[] = {
        {"ready_to_pan_over_decode", g.readyMs / g.decodeMs, 1.3},
        {"zoom_step_p95_ms", P95(g.zoomMs), 16},
        {"pan_step_p95_ms", P95(g.panMs), 16},
        {"band_drag_step_p95_ms", P95(g.bandMs), 16},
        {"rotate_preview_step_p95_ms", P95(g.rotateMs), 50},
        {"held_bytes_showing_over_page", g.heldShow / decoded, 1.5},
        {"held_bytes_rotation_over_page", g.heldRotate / decoded, 3},
        {"held_bytes_lift_over_page", g.heldLift / decoded, 3},
        {"save_ui_stall_ms", g.stallMs, 50},
    };
    std::printf("\n%-34s %12s %10s\n", "measure", "value", "bound");
    std::printf("%-34s %12.1f\n", "decode_ms (floor)", g.decodeMs);
    std::printf("%-34s %12.1f\n", "ready_to_pan_ms", g.readyMs);
    std::printf("%-34s %12.1f\n", "  of it first picture decoded", g.readyDecodeMs);
    std::printf("%-34s %12.1f\n", "whole picture and levels in (ms)", g.wholeMs);
    for (const Limit& l : limits)
        std::printf("%-34s %12.2f %10.2f %s\n", l.name, l.value, l.bound,
                    l.value <= l.bound ? "met" : "MISSED");
    std::string missed;
    for (const Limit& l : limits) {
        std::printf("limit %s %.3f %.3f\n", l.name, l.value, l.bound);
        // Written as a negated comparison so that a NaN, such as 0 / 0 when neither timing was
        // taken, counts as missed.
        if (!(l.value <= l.bound))
            missed += std::string(missed.empty() ? "" : " ") + l.name;
    }
    if (missed.empty())
        std::printf("page_view_bench: met\n");
    else
        std::printf("page_view_bench: not met: %s\n", missed.c_str());
    // The exit code does not carry the verdict; a caller has to read the printed lines.
    return 0;
}
