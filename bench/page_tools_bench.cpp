// page_tools_bench: the shown page's tools on a 20-MP page (5472 x 3648, JPEG quality 90) in a
// 1600 x 1000 page view on the offscreen platform: a colour change (the worker's conversion, decode
// and levels, then the picture installed and painted), a pen pass of one 200-point stroke behind the
// wait dialog, an adjustment step and the adjustment save. Floors, interleaved in pairs on one thread:
// tjDecompress2 / tjCompress2 of the page and the conversion call alone. The UI thread's longest stall
// is the largest gap between ticks of a 10-ms timer while each runs.
#include "Harness.h"
#include "UiTestHarness.h"
#include "core/Startup.h"
#include "mainwindow/ColorConvertPage.h"
#include "scan/PageOperations.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/PaintManager.h"
#include "ui/WindowImplBase.h"
#include "view/ImageControlEx.h"

#include <turbojpeg.h>

#include <QCoreApplication>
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
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace uit = ui::testing;

namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions, so 250 microseconds gives 0.25. Callers divide the result by 1e3 where seconds
// are wanted, the unit in which the floors report their times.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A bare window with one panel that holds the page view. The view pointer stays null until
// OnCreate has run, so main reads it only after Create.
class ViewWindow : public ui::WindowImplBase {
public:
    std::string GetSkinFile() override { return ""; }
    std::string GetWindowClassName() const override { return "PageToolsBench"; }
    ui::LRESULT OnCreate(ui::UINT, ui::WPARAM, ui::LPARAM, bool&) override {
        m_pm.Init(this);
        ui::CDialogBuilder builder;
        m_pm.AttachDialog(builder.CreateFromString(
            R"(<Window size="1600,1000"><Container name="panel" bkcolor="#FF1F2329"/></Window>)", this,
            &m_pm));
        view = new ImageControlEx(this);
        // The panel is looked up by the name given in the XML string above, so the dialog must be
        // attached first and the two names must stay the same.
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(view);
        return 0;
    }
    ImageControlEx* view = nullptr;
};

// Writes the synthetic page and returns its path. The generator for the text boxes has a fixed
// seed, so their layout is the same in each run.
std::string MakePage(const fs::path& folder) {
    const fs::path path = folder / "page20mp.jpg";
    cv::Mat page(3648, 5472, CV_8UC3, cv::Scalar(232, 238, 242));
    cv::Mat grain(page.size(), CV_8UC3);
    // The grain is unsigned: negative samples clip to 0, so the noise only brightens the paper,
    // and the addition below saturates at 255.
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
    page += grain;
    cv::RNG rng(7);
    // Text-like boxes: 45 rows, from y = 300 to y = 3380. The upper bound of uniform is exclusive,
    // so a box is at most 119 wide and ends by x = 5118, inside the 5472-pixel page.
    for (int y = 300; y < 3400; y += 70)
        for (int x = 400; x < 5000;) {
            const int w = rng.uniform(20, 120);
            cv::rectangle(page, {x, y}, {x + w, y + 38}, cv::Scalar::all(rng.uniform(20, 70)), cv::FILLED);
            // Each step moves x on by at least 20 + 12 = 32 pixels, which is what ends the inner
            // loop.
            x += w + rng.uniform(12, 40);
        }
    // A blue pen stroke across the text.
    cv::line(page, {1200, 1500}, {3800, 1700}, cv::Scalar(170, 60, 30), 14);
    cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 90});
    return path.string();
}

// The floors' work: decodes and encodes of the page, the conversion call alone; seconds.
class Floors {
public:
    // Reads the page header once for its size and allocates the pixel buffer up front, here 5472 x
    // 3648 x 3 = 59,885,568 bytes, so that the timed decodes don't pay for that allocation.
    Floors(const std::string& page, const fs::path& folder)
        : m_page(page), m_target((folder / "floor-gray.jpg").string()), m_decoder(tjInitDecompress()),
          m_encoder(tjInitCompress()) {
        const auto bytes = leafscan_bench::ReadFile(page);
        int sub = 0, space = 0;
        tjDecompressHeader3(m_decoder, bytes.data(), bytes.size(), &m_w, &m_h, &sub, &space);
        m_pixels.resize(static_cast<size_t>(m_w) * m_h * 3);
    }
    ~Floors() {
        tjDestroy(m_decoder);
        tjDestroy(m_encoder);
    }
    // The destructor destroys both TurboJPEG handles; a copy would destroy them a second time.
    Floors(const Floors&) = delete;
    Floors& operator=(const Floors&) = delete;

    // Returns the seconds taken by all decodes followed by all encodes. The encodes compress
    // whatever the last decode left in m_pixels, so a decode has to come first for them to work on
    // the real page. Reading the file is part of each decode's time.
    double Decodes(int decodes, int encodes) {
        const double start = leafscan_bench::SteadySeconds();
        for (int i = 0; i < decodes; ++i) {
            const auto bytes = leafscan_bench::ReadFile(m_page);
            // A pitch of 0 means tightly packed rows, which matches the width x height x 3 size of
            // m_pixels.
            if (tjDecompress2(m_decoder, bytes.data(), bytes.size(), m_pixels.data(), m_w, 0, m_h, TJPF_BGR,
                              TJFLAG_ACCURATEDCT) != 0)
                throw std::runtime_error("decode failed");
        }
        for (int i = 0; i < encodes; ++i) {
            // A null pointer makes TurboJPEG allocate the output itself, so it has to be released
            // with tjFree in each pass.
            unsigned char* out = nullptr;
            unsigned long size = 0;
            if (tjCompress2(m_encoder, m_pixels.data(), m_w, 0, m_h, TJPF_BGR, &out, &size, TJSAMP_420, 90,
                            TJFLAG_ACCURATEDCT) != 0)
                throw std::runtime_error("encode failed");
            tjFree(out);
        }
        return leafscan_bench::SteadySeconds() - start;
    }
    // The conversion call of a colour change alone, plus one decode of the page.
    double ConvertAndDecode() {
        const double start = leafscan_bench::SteadySeconds();
        // The result goes to a separate file, so m_page stays as it was for later runs. The decode
        // added below reads the colour page again, not this gray result.
        ColorConvert_GRAY(m_page.c_str(), m_target.c_str(), 1);
        const double convert = leafscan_bench::SteadySeconds() - start;
        return convert + Decodes(1, 0);
    }

private:
    std::string m_page, m_target;
    tjhandle m_decoder, m_encoder;
    int m_w = 0, m_h = 0;
    std::vector<unsigned char> m_pixels;
};

// Runs work on the UI thread's loop and answers the largest gap between 10-ms ticks while it and
// whatever it started run, until done() holds.
double LongestStall(const std::function<void()>& work, const std::function<bool()>& done) {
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
    // The condition never holds, so this runs the loop for the full 40 ms. Ticks get going first,
    // and the reset below drops the gaps from that lead-in.
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(40));
    last = clock.elapsed();
    worst = 0;
    // Posted instead of called, so that work runs from the event loop as a click handler would,
    // after the measurement has begun.
    QTimer::singleShot(0, work);
    // Ends when done() holds or after two minutes. A timeout is not reported here; the caller has
    // to check its own flag.
    uit::RunUntil(done, std::chrono::milliseconds(120000));
    // Lets a late tick arrive after the work. Without this, a stall that ends just as done() turns
    // true could be missed; the line below also counts the gap still open since the last tick.
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(30));
    worst = std::max(worst, clock.elapsed() - last);
    return static_cast<double>(worst);
}

} // namespace

int main() {
    using namespace leafscan_bench;
    // Overrides any platform already set in the environment. It has to precede EnsureApplication,
    // because Qt picks its platform plugin when the application object is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    uit::EnsureApplication();
    InitKnownFolders();
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                         "/share/leafscan/skin/Language_Other");
    // The process id keeps runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("page-tools-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string original = MakePage(folder);
    // The working copy that is shown and saved over. The original is only read, so it can restore
    // this file before each run.
    const std::string page = (folder / "shown.jpg").string();
    Floors floors(original, folder);
    Table table("page_tools_bench");

    ViewWindow window;
    window.Create(nullptr, "bench", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1600, 1000);
    uit::RunUntilIdle();
    ImageControlEx& view = *window.view;
    // Puts the view back to a known start: fresh file, decode waited for, first paint done.
    // Measured code calls it before its clock starts, so none of this counts.
    auto show = [&] {
        fs::copy_file(original, page, fs::copy_options::overwrite_existing);
        view.SetImageFile(page);
        view.WaitForImage(60000);
        uit::Render(window);
    };

    // Colour change: click to the converted page shown (the worker here has no dialog pause to leave out).
    std::vector<double> colourStalls;
    // The first lambda is the floor and the second the measured work, both in seconds. The second
    // also appends one stall figure per call, so the list includes the warm-up's entry until it is
    // erased below.
    const PairResult colour = RunPairs(
        [&] { return floors.ConvertAndDecode(); },
        [&] {
            show();
            bool shown = false;
            Clock::time_point start;
            std::thread worker;
            colourStalls.push_back(LongestStall(
                                       [&] {
                                           start = Clock::now();
                                           // Read here on the UI thread and passed to the worker
                                           // as a number, so the worker doesn't touch the view.
                                           const int minSide = view.DisplayLevelMinSide();
                                           // minSide is captured by value because the enclosing
                                           // lambda returns while the worker still runs; a
                                           // reference would dangle. The objects captured by
                                           // reference live until after the join.
                                           worker = std::thread([&, minSide] {
                                               auto outcome = std::make_shared<ColorConvertOutcome>();
                                               outcome->mode = GRAY;
                                               outcome->target = page;
                                               ConvertPageFile(*outcome, original, minSide);
                                               // Runs the lambda on the UI thread, where the
                                               // application object lives, and blocks the worker
                                               // until the picture is installed and painted. The
                                               // flag shown is therefore both written and read on
                                               // the UI thread and needs no atomic.
                                               QMetaObject::invokeMethod(
                                                   QCoreApplication::instance(),
                                                   [&, outcome] {
                                                       view.SetDecodedImage(page, std::move(outcome->picture),
                                                                            std::move(outcome->levels));
                                                       uit::Render(window);
                                                       shown = true;
                                                   },
                                                   Qt::BlockingQueuedConnection);
                                           });
                                       },
                                       [&] { return shown; }) /
                                   1e3);
            const double seconds = Ms(Clock::now() - start) / 1e3;
            // Must come after the loop has delivered the worker's blocking call. Joining on the UI
            // thread before that would leave the two threads waiting for each other.
            worker.join();
            if (!shown)
                throw std::runtime_error("the converted page was not shown");
            return seconds;
        });
    table.Paired("colour change of a 20-MP page, click to shown / (conversion call + one decode)", colour,
                 kMs, AtMost(1.3));
    // Erasing begin() of an empty vector is undefined, hence the check.
    if (!colourStalls.empty())
        colourStalls.erase(colourStalls.begin()); // the warm-up's
    table.Figure("UI stall during a colour change", FromRuns([&] { return colourStalls; }), kMs, AtMost(50));

    // Pen pass: one 200-point stroke over the pen line, release to the cleaned page shown.
    std::vector<double> penStalls;
    const PairResult pen = RunPairs(
        [&] { return floors.Decodes(2, 1); },
        [&] {
            show();
            view.SetPenWidth(12);
            view.EnterPenMarkMode(1);
            const ui::Rect r = view.GetImageRect();
            // Scale from page pixels to view pixels. With an image 1500 wide, sx is about 0.274
            // and page x = 3800 lands 1041 pixels right of the image's left edge.
            const double sx = r.GetWidth() / 5472.0, sy = r.GetHeight() / 3648.0;
            std::vector<ui::Point> stroke;
            for (int k = 0; k < 200; ++k) {
                // Follows the blue line drawn by MakePage, so its end points must change together
                // with these. Dividing by 199 puts the last of the 200 points exactly at (3800,
                // 1700).
                const double px = 1200 + (3800 - 1200) * k / 199.0, py = 1500 + 200 * k / 199.0;
                stroke.push_back({r.left + static_cast<int>(px * sx), r.top + static_cast<int>(py * sy)});
            }
            uit::MouseMove(window, stroke.front());
            uit::MouseDown(window, stroke.front());
            // The whole stroke is drawn before the clock starts; only the release is measured.
            for (size_t k = 1; k < stroke.size(); ++k)
                uit::MouseMove(window, stroke[k]);
            bool finished = false;
            Clock::time_point start;
            penStalls.push_back(LongestStall(
                                    [&] {
                                        start = Clock::now();
                                        // returns once the cleaned page is in
                                        uit::MouseUp(window, stroke.back());
                                        uit::Render(window);
                                        // Set after the release has returned and the paint is
                                        // done, so the measurement can't end halfway even if
                                        // events are handled during the release.
                                        finished = true;
                                    },
                                    [&] { return finished; }) /
                                1e3);
            const double seconds = Ms(Clock::now() - start) / 1e3;
            // Leaves pen mode and drops the temporary file outside the stall measurement, so the
            // next run starts clean.
            view.EnterPenMarkMode(0);
            view.DeleteTempFile();
            return seconds;
        });
    table.Paired("pen pass of a 200-point stroke, release to shown / (2 decodes + 1 encode)", pen, kMs,
                 AtMost(1.5));
    if (!penStalls.empty())
        penStalls.erase(penStalls.begin());
    table.Figure("UI stall during a pen pass", FromRuns([&] { return penStalls; }), kMs, AtMost(50));

    // Adjustment: one step from click to repaint, then the save.
    show();
    table.Figure("adjustment step, click to repaint", FromRuns([&] {
                     std::vector<double> steps;
                     for (int i = 0; i < 20; ++i) {
                         const auto t = Clock::now();
                         // The third argument flips between 0 and 40, so no step repeats the one
                         // before it. For example, i = 4 passes 0, 140, 0 and 2.
                         view.ImgPropertyAdjust(i % 3 - 1, 100 + 10 * (i % 5), 40 * (i % 2), 1 + i % 3);
                         uit::Render(window);
                         steps.push_back(Ms(Clock::now() - t) / 1e3);
                     }
                     return steps;
                 }),
                 kMs, AtMost(50));
    table.Figure("UI stall during the adjustment save", RunRepeated([&] {
                     // The save below overwrites the page file, so each run restores and adjusts
                     // it first, outside the measured part.
                     show();
                     view.ImgPropertyAdjust(1, 120, 40, 2);
                     bool saved = false;
                     return LongestStall(
                                [&] {
                                    // Saving and reloading run as one UI task. The end condition
                                    // also asks for HasImage, so a picture that is still loading
                                    // keeps the measurement going.
                                    view.SaveEx(page);
                                    view.ReloadImage();
                                    saved = true;
                                },
                                [&] { return saved && view.HasImage(); }) /
                            1e3;
                 }),
                 kMs, AtMost(50));
    // What the pen removal itself takes on the page (a diagnostic beside the floors).
    {
        const std::string work = (folder / "pen-alone.jpg").string();
        auto strokes = std::make_unique<KpPenStrokes>();
        strokes->Count = 200;
        for (int k = 0; k < 200; ++k)
            strokes->Points[k] = {static_cast<float>(1200 + 13 * k), static_cast<float>(1500 + k)};
        const FigureResult remove = RunRepeated([&] {
            // RemovePen gets the same path as input and output, so the file is copied afresh for
            // each run, before the clock starts.
            fs::copy_file(original, work, fs::copy_options::overwrite_existing);
            const double start = SteadySeconds();
            RemovePen(work.c_str(), work.c_str(), strokes.get(), 25);
            return SteadySeconds() - start;
        });
        table.Note("RemovePen alone on the page: " + Decimal(remove.figure.median * 1e3, 1) + " ms");
    }
    window.Close(0);
    uit::RunUntilIdle();
    // With an error code, a failed clean-up doesn't throw and the table is still finished.
    std::error_code ec;
    fs::remove_all(folder, ec);
    table.Finish();
    return 0;
}
