// Edge and laser flattening of a 5696 x 4272 spread, file to files, with the options the pipeline
// sends for a spread, against the floor of any such call: libjpeg-turbo decodes of the source (and the
// laser picture) plus encodes of the two page files, at the same thread count. Prints the ratios and
// the peak memory of one call of each flatten in a fresh process.
#include <pagecraft/Pagecraft.h>

#include "MedianTimes.h"

#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// Times the two-page flattens by edges and by laser against floors that only read, decode, encode
// and write the same pictures. The benchmarks share one Fixture, built on first use, which holds
// the rendered input files, the loaded calibration and the page pictures the floors encode. main
// runs the benchmarks, prints ratios of their medians, then starts this program again with --peak
// once per method to measure memory. Parent and children exchange data through files in the
// fixture's folder, so it must outlive the children.
extern char** environ;

namespace {

// kQuality goes into both the flatten options and the floors' encoder, so the two sides of a ratio
// encode at the same setting.
constexpr int kWidth = 5696, kHeight = 4272, kQuality = 70;

// The name holds this process's id and is fixed at the first call. A --peak child has another id,
// so it takes the folder from its command line instead of calling this.
std::filesystem::path Folder() {
    static const std::filesystem::path f =
        std::filesystem::temp_directory_path() / ("flatten-bench-" + std::to_string(::getpid()));
    return f;
}

std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

KpProcessOptions Options() {
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ColorMode = 1;
    o.JpegQuality = kQuality;
    o.bDeskew = 1;
    return o;
}

struct Files {
    std::string capture, laser, calibration, left, right;
};

// The file names are fixed, so a child can rebuild the parent's paths from the folder alone.
Files MakeFiles(const std::filesystem::path& folder) {
    Files f{(folder / "capture.jpg").string(), (folder / "laser.jpg").string(),
            (folder / "config.data").string(), (folder / "left.jpg").string(),
            (folder / "right.jpg").string()};
    return f;
}

int RunEdge(const Files& f) {
    KpProcessOptions o = Options();
    return KP_UnfoldPage2HalfByEdge(f.capture.c_str(), nullptr, nullptr, f.left.c_str(), f.right.c_str(), &o);
}

// The options are built anew for each call because the library may change DewarpMethod through the
// pointer. With status 0 and DewarpMethod changed from 1 to 2, the result is -1, so callers count
// it as a failure.
int RunLaser(const Files& f) {
    KpProcessOptions o = Options();
    o.DewarpMethod = 1;
    const int s = mocv_dewarp2half_by_laser(f.capture.c_str(), f.laser.c_str(), nullptr, nullptr,
                                            f.left.c_str(), f.right.c_str(), &o);
    return s != 0 ? s : (o.DewarpMethod == 2 ? -1 : 0); // a fallback is no laser flatten
}

struct Fixture {
    Files files;
    cv::Mat leftRgb, rightRgb;

    // The order matters: the pictures and calibration file must be written before the calibration
    // is loaded, and the laser flatten needs all of them. Its two page files then become the
    // pictures the floors encode.
    Fixture() {
        std::filesystem::create_directories(Folder());
        files = MakeFiles(Folder());
        KP_AppInitialize((Folder().string() + "/").c_str(), Folder().string().c_str());
        booksim::ensureGuiApplication();
        booksim::SceneOptions so;
        so.seed = 11;
        so.captureSize = {kWidth, kHeight};
        // Declared outside the block so that the calibration bytes outlive the scene, whose
        // full-size pictures are freed at the closing brace.
        std::vector<unsigned char> calib;
        {
            const booksim::RenderedScene scene = booksim::renderScene(so);
            cv::imwrite(files.capture, scene.capture, {cv::IMWRITE_JPEG_QUALITY, 92});
            cv::imwrite(files.laser, scene.laser, {cv::IMWRITE_JPEG_QUALITY, 92});
            calib = booksim::makeLaserCalibration(scene.device); // the calibration of its scanner
        }
        // The temporary stream closes at the end of this statement, so the file is complete when
        // it is loaded below.
        std::ofstream(files.calibration, std::ios::binary)
            .write(reinterpret_cast<const char*>(calib.data()), static_cast<std::streamsize>(calib.size()));
        if (mocv_load_laser_config(files.calibration.c_str(), kWidth, kHeight) != 0)
            throw std::runtime_error("calibration not loaded");
        // One laser flatten tells the page sizes the reference encodes.
        if (RunLaser(files) != 0)
            throw std::runtime_error("the laser flatten failed on the benchmark spread");
        // imread delivers BGR, while Floor encodes these pictures as TJPF_RGB. They are kept in
        // memory because later runs overwrite the page files.
        cv::cvtColor(cv::imread(files.left), leftRgb, cv::COLOR_BGR2RGB);
        cv::cvtColor(cv::imread(files.right), rightRgb, cv::COLOR_BGR2RGB);
        std::printf("pages %dx%d and %dx%d\n", leftRgb.cols, leftRgb.rows, rightRgb.cols, rightRgb.rows);
    }
    ~Fixture() {
        mocv_release_laser_config();
        KP_AppRelease();
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
    }
};

// Built by the first caller and destroyed at program exit, when the folder goes too.
Fixture& TheFixture() {
    static Fixture f;
    return f;
}

// The thread count is set on every run because it is global to OpenCV and the previous benchmark
// may have left another. Fetching the fixture before the loop keeps its construction out of the
// timing.
void BM_EdgeFlatten2Half(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    Fixture& f = TheFixture();
    for (auto _ : state)
        if (RunEdge(f.files) != 0)
            state.SkipWithError("edge flatten failed");
}

void BM_LaserFlatten2Half(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    Fixture& f = TheFixture();
    for (auto _ : state)
        if (RunLaser(f.files) != 0)
            state.SkipWithError("laser flatten failed");
}

// The floor: read and decode the source (and the laser picture), encode and write both pages.
void Floor(benchmark::State& state, bool laser) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    Fixture& f = TheFixture();
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    // One buffer serves every decode: 5696 x 4272 x 3 = 72,999,936 bytes. The decoder writes
    // packed rows of w x 3 bytes, so neither picture may be larger than kWidth x kHeight.
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        for (const std::string* path : {&f.files.capture, &f.files.laser}) {
            // The address tells which picture this is; the edge floor skips the laser one.
            if (path == &f.files.laser && !laser)
                continue;
            const std::vector<unsigned char> bytes = ReadAll(*path);
            int w = 0, h = 0, sub = 0, cs = 0;
            tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &w, &h, &sub, &cs);
            if (tjDecompress2(decoder, bytes.data(), bytes.size(), pixels.data(), w, 0, h, TJPF_BGR, 0) != 0)
                state.SkipWithError("decode failed");
        }
        for (const cv::Mat* page : {&f.leftRgb, &f.rightRgb}) {
            // A null pointer with size 0 makes TurboJPEG allocate the output, which must therefore
            // go back through tjFree.
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            if (tjCompress2(encoder, page->data, page->cols, static_cast<int>(page->step), page->rows,
                            TJPF_RGB, &jpeg, &size, TJSAMP_420, kQuality, 0) != 0)
                state.SkipWithError("encode failed");
            std::ofstream out(page == &f.leftRgb ? f.files.left : f.files.right,
                              std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
            tjFree(jpeg);
        }
    }
    tjDestroy(decoder);
    tjDestroy(encoder);
}
void BM_FloorEdge(benchmark::State& state) {
    Floor(state, false);
}
void BM_FloorLaser(benchmark::State& state) {
    Floor(state, true);
}

// The names are put together from parts, for example BM_EdgeFlatten2Half/1 over BM_FloorEdge/1, so
// they must follow the benchmark function names and the Arg values in Configure. A pair without
// two positive medians is left out, which also avoids dividing by zero.
void PrintRatios(const leafscan_bench::MedianTimes& times) {
    for (const char* threads : {"1", "8"})
        for (const char* kind : {"Edge", "Laser"}) {
            const std::string s = std::string("/") + threads;
            const std::string flatten = std::string("BM_") + kind + "Flatten2Half" + s;
            const std::string floor = std::string("BM_Floor") + kind + s;
            if (times.Median(flatten) > 0 && times.Median(floor) > 0)
                std::printf(
                    "ratio at %s OpenCV thread(s): %s flatten / (decodes + 2 encodes) = %.2f (limit 2;"
                    " medians of %zu and %zu runs)\n",
                    threads, kind, times.Median(flatten) / times.Median(floor), times.Runs(flatten),
                    times.Runs(floor));
        }
}

// Peak memory of one flatten: this program again in a fresh process, on the fixture's files. The
// child reports its own high-water mark (VmHWM): the rusage of a spawned child also holds the parent's
// resident size it was cloned from, which is this process with the fixture's pictures.
std::filesystem::path PeakFile(const std::string& folder, const char* kind) {
    return std::filesystem::path(folder) / (std::string("peak-") + kind + ".txt");
}

// Position 0 in rfind makes it a prefix test. substr(6) drops "VmHWM:", and stol skips the blanks
// and stops before the unit. Without such a line the result is -1.
long OwnPeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Runs this executable as a child for one flatten, waits for it and reads the number it left in
// its peak file. A result of -1 means that some step failed.
long PeakKiB(const char* kind) {
    // readlink adds no terminator; the zeroed buffer with one byte held back supplies it.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    const std::string folder = Folder().string();
    std::error_code ec;
    // Removes an earlier result so that it cannot be taken for this child's.
    std::filesystem::remove(PeakFile(folder, kind), ec);
    char* args[] = {self, const_cast<char*>("--peak"), const_cast<char*>(kind),
                    const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    long kib = -1;
    // If the file cannot be opened, kib stays -1.
    std::ifstream(PeakFile(folder, kind)) >> kib;
    return kib;
}

// One and eight threads, each repeated so that the ratios come from medians.
void Configure(benchmark::internal::Benchmark* b) {
    b->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0)
        ->Repetitions(leafscan_bench::kRepetitions);
}

} // namespace

BENCHMARK(BM_EdgeFlatten2Half)->Apply(Configure);
BENCHMARK(BM_FloorEdge)->Apply(Configure);
BENCHMARK(BM_LaserFlatten2Half)->Apply(Configure);
BENCHMARK(BM_FloorLaser)->Apply(Configure);

int main(int argc, char** argv) {
    // Child mode, handled before the benchmark library sees the arguments: argv[2] is the method
    // and argv[3] the parent's folder.
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        const Files f = MakeFiles(argv[3]);
        KP_AppInitialize((std::string(argv[3]) + "/").c_str(), argv[3]);
        int s = 0;
        if (std::strcmp(argv[2], "laser") == 0) {
            // The calibration loaded by the parent's fixture does not carry over to a new process,
            // so the child loads it from the file.
            s = mocv_load_laser_config(f.calibration.c_str(), kWidth, kHeight);
            s = s != 0 ? s : RunLaser(f);
        } else {
            s = RunEdge(f);
        }
        KP_AppRelease();
        if (s != 0)
            return 1;
        // The high-water mark never falls, so reading it after the release still covers the
        // flatten.
        std::ofstream(PeakFile(argv[3], argv[2])) << OwnPeakKiB() << "\n";
        return 0;
    }
    leafscan_bench::InitializeInterleaved(argc, argv);
    leafscan_bench::MedianTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintRatios(times);
    // Makes sure the input files exist for the children even if no benchmark has built the
    // fixture.
    TheFixture();
    for (const char* kind : {"edge", "laser"})
        std::printf("peak memory of one %s flatten (fresh process): %.0f MiB (limit 1024)\n", kind,
                    PeakKiB(kind) / 1024.0);
    benchmark::Shutdown();
    return 0;
}
