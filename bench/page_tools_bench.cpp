// page_tools_bench: the shown page's tools on a 20-MP page (5472 x 3648, JPEG quality 90) in a
// 1600 x 1000 page view on the offscreen platform: a colour change (the worker's conversion, decode
// and levels, then the picture installed and painted), a pen pass of one 200-point stroke behind the
// wait dialog, an adjustment step and the adjustment save. Floors, measured in the same run on one
// thread: tjDecompress2 / tjCompress2 of the page and the conversion call alone. The UI thread's
// longest stall is the largest gap between ticks of a 10-ms timer while each runs. Prints one
// "limit <name> <value> <bound>" line per limit and the verdict; --quick runs fewer repetitions.
#include "UiTestHarness.h"
#include "core/AppStartup.h"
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
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace uit = ui::testing;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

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
        static_cast<ui::CContainerUI*>(m_pm.FindControl("panel"))->Add(view);
        return 0;
    }
    ImageControlEx* view = nullptr;
};

std::string MakePage(const fs::path& folder) {
    const fs::path path = folder / "page20mp.jpg";
    cv::Mat page(3648, 5472, CV_8UC3, cv::Scalar(232, 238, 242));
    cv::Mat grain(page.size(), CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
    page += grain;
    cv::RNG rng(7);
    for (int y = 300; y < 3400; y += 70)
        for (int x = 400; x < 5000;) {
            const int w = rng.uniform(20, 120);
            cv::rectangle(page, {x, y}, {x + w, y + 38}, cv::Scalar::all(rng.uniform(20, 70)), cv::FILLED);
            x += w + rng.uniform(12, 40);
        }
    // A blue pen stroke across the text.
    cv::line(page, {1200, 1500}, {3800, 1700}, cv::Scalar(170, 60, 30), 14);
    cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 90});
    return path.string();
}

std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Floors {
    double decodeMs = 1e300, encodeMs = 1e300, convertMs = 1e300;
};

Floors MeasureFloors(const std::string& page, const fs::path& folder, int reps) {
    Floors f;
    const auto bytes = ReadAll(page);
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &w, &h, &sub, &space);
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    for (int i = 0; i < reps; ++i) {
        auto t = Clock::now();
        tjDecompress2(decoder, bytes.data(), bytes.size(), pixels.data(), w, 0, h, TJPF_BGR,
                      TJFLAG_ACCURATEDCT);
        f.decodeMs = std::min(f.decodeMs, Ms(Clock::now() - t));
        unsigned char* out = nullptr;
        unsigned long size = 0;
        t = Clock::now();
        tjCompress2(encoder, pixels.data(), w, 0, h, TJPF_BGR, &out, &size, TJSAMP_420, 90,
                    TJFLAG_ACCURATEDCT);
        f.encodeMs = std::min(f.encodeMs, Ms(Clock::now() - t));
        tjFree(out);
        const std::string target = (folder / "floor-gray.jpg").string();
        t = Clock::now();
        ColorConvert_GRAY(page.c_str(), target.c_str(), 1);
        f.convertMs = std::min(f.convertMs, Ms(Clock::now() - t));
    }
    tjDestroy(decoder);
    tjDestroy(encoder);
    return f;
}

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
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(40));
    last = clock.elapsed();
    worst = 0;
    QTimer::singleShot(0, work);
    uit::RunUntil(done, std::chrono::milliseconds(120000));
    uit::RunUntil([] { return false; }, std::chrono::milliseconds(30));
    worst = std::max(worst, clock.elapsed() - last);
    return static_cast<double>(worst);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick = quick || std::string(argv[i]) == "--quick";
    const int reps = quick ? 2 : 5;
    uit::EnsureApplication();
    InitKnownFolders();
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                         "/share/leafscan/skin/Language_Other");
    const fs::path folder = fs::temp_directory_path() / "page-tools-bench";
    fs::create_directories(folder);
    const std::string original = MakePage(folder);
    const std::string page = (folder / "shown.jpg").string();
    const Floors floors = MeasureFloors(original, folder, reps);

    ViewWindow window;
    window.Create(nullptr, "bench", ui::UI_WNDSTYLE_FRAME, 0, 0, 0, 1600, 1000);
    uit::RunUntilIdle();
    ImageControlEx& view = *window.view;
    auto show = [&] {
        fs::copy_file(original, page, fs::copy_options::overwrite_existing);
        view.SetImageFile(page);
        view.WaitForImage(60000);
        uit::Render(window);
    };

    // Colour change: click to the converted page shown (the dialog's fixed pause left out).
    double colourMs = 1e300, colourStall = 0;
    for (int i = 0; i < reps; ++i) {
        show();
        bool shown = false;
        Clock::time_point start;
        std::thread worker;
        const double stall = LongestStall(
            [&] {
                start = Clock::now();
                const int minSide = view.DisplayLevelMinSide();
                worker = std::thread([&, minSide] {
                    auto outcome = std::make_shared<ColorConvertOutcome>();
                    outcome->mode = GRAY;
                    outcome->target = page;
                    ConvertPageFile(*outcome, original, minSide);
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
            [&] { return shown; });
        colourMs = std::min(colourMs, Ms(Clock::now() - start));
        colourStall = std::max(colourStall, stall);
        worker.join();
    }

    // Pen pass: one 200-point stroke over the pen line, release to the cleaned page shown.
    double penMs = 1e300, penStall = 0;
    for (int i = 0; i < reps; ++i) {
        show();
        view.SetPenWidth(12);
        view.EnterPenMarkMode(1);
        const ui::Rect r = view.GetImageRect();
        const double sx = r.GetWidth() / 5472.0, sy = r.GetHeight() / 3648.0;
        std::vector<ui::Point> stroke;
        for (int k = 0; k < 200; ++k) {
            const double px = 1200 + (3800 - 1200) * k / 199.0, py = 1500 + 200 * k / 199.0;
            stroke.push_back({r.left + static_cast<int>(px * sx), r.top + static_cast<int>(py * sy)});
        }
        uit::MouseMove(window, stroke.front());
        uit::MouseDown(window, stroke.front());
        for (size_t k = 1; k < stroke.size(); ++k)
            uit::MouseMove(window, stroke[k]);
        bool finished = false;
        Clock::time_point start;
        const double stall = LongestStall(
            [&] {
                start = Clock::now();
                uit::MouseUp(window, stroke.back()); // returns once the cleaned page is in
                uit::Render(window);
                finished = true;
            },
            [&] { return finished; });
        penMs = std::min(penMs, Ms(Clock::now() - start));
        penStall = std::max(penStall, stall);
        view.EnterPenMarkMode(0);
        view.DeleteTempFile();
    }

    // Adjustment: one step from click to repaint, then the save.
    show();
    double stepMs = 0;
    std::vector<double> steps;
    for (int i = 0; i < (quick ? 5 : 20); ++i) {
        const auto t = Clock::now();
        view.ImgPropertyAdjust(i % 3 - 1, 100 + 10 * (i % 5), 40 * (i % 2), 1 + i % 3);
        uit::Render(window);
        steps.push_back(Ms(Clock::now() - t));
        stepMs = std::max(stepMs, steps.back());
    }
    std::sort(steps.begin(), steps.end());
    // What the pen removal itself takes on the page (a diagnostic beside the floors).
    double removeMs = 1e300;
    {
        const std::string work = (folder / "pen-alone.jpg").string();
        auto strokes = std::make_unique<KpPenStrokes>();
        strokes->Count = 200;
        for (int k = 0; k < 200; ++k)
            strokes->Points[k] = {static_cast<float>(1200 + 13 * k), static_cast<float>(1500 + k)};
        for (int i = 0; i < reps; ++i) {
            fs::copy_file(original, work, fs::copy_options::overwrite_existing);
            const auto t = Clock::now();
            RemovePen(work.c_str(), work.c_str(), strokes.get(), 25);
            removeMs = std::min(removeMs, Ms(Clock::now() - t));
        }
    }
    bool saved = false;
    const double saveStall = LongestStall(
        [&] {
            view.SaveEx(page);
            view.ReloadImage();
            saved = true;
        },
        [&] { return saved && view.HasImage(); });

    const double kDialogPauseMs = 0; // the worker here has no dialog pause to subtract
    struct Limit {
        const char* name;
        double value, bound;
    };
    const Limit limits[] = {
        {"colour_change_ms", colourMs - kDialogPauseMs, 1.3 * (floors.convertMs + floors.decodeMs)},
        {"pen_pass_ms", penMs, 1.5 * (2 * floors.decodeMs + floors.encodeMs)},
        {"adjust_step_ms", stepMs, 50},
        {"colour_change_ui_stall_ms", colourStall, 50},
        {"pen_pass_ui_stall_ms", penStall, 50},
        {"adjust_save_ui_stall_ms", saveStall, 50},
    };
    std::printf("\n%-30s %10.1f\n", "decode_ms (floor)", floors.decodeMs);
    std::printf("%-30s %10.1f\n", "encode_ms (floor)", floors.encodeMs);
    std::printf("%-30s %10.1f\n", "ColorConvert_GRAY_ms (floor)", floors.convertMs);
    std::printf("%-30s %10.1f\n", "RemovePen_alone_ms", removeMs);
    std::printf("%-30s %10.1f\n", "adjust_step_median_ms", steps[steps.size() / 2]);
    std::string missed;
    for (const Limit& l : limits)
        std::printf("%-30s %10.1f %10.1f %s\n", l.name, l.value, l.bound,
                    l.value <= l.bound ? "met" : "MISSED");
    for (const Limit& l : limits) {
        std::printf("limit %s %.3f %.3f\n", l.name, l.value, l.bound);
        if (!(l.value <= l.bound))
            missed += std::string(missed.empty() ? "" : " ") + l.name;
    }
    if (missed.empty())
        std::printf("page_tools_bench: met\n");
    else
        std::printf("page_tools_bench: not met: %s\n", missed.c_str());
    return 0;
}
