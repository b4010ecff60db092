// Edge and laser flattening of a 5696 x 4272 spread, file to files, with the options the pipeline
// sends for a spread, against the floor of any such call: one read() and one libjpeg-turbo decode of the
// source (and of the laser picture) plus encodes and writes of the two page files, at the same thread
// count, interleaved in pairs; the edge flatten of a small (2-megapixel) capture against its own floor;
// and the peak memory of one call of each flatten in a fresh process.
#include <pagecraft/Pagecraft.h>

#include "Harness.h"

#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"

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

using namespace leafscan_bench;

namespace {

constexpr int kWidth = 5696, kHeight = 4272, kQuality = 70;
// A small capture: the fixed costs of a call show against its short floor.
constexpr int kSmallWidth = 1632, kSmallHeight = 1224;

// The name holds this process's id and is fixed at the first call. A --peak child has another id,
// so it takes the folder from its command line instead of calling this.
std::filesystem::path Folder() {
    static const std::filesystem::path f =
        std::filesystem::temp_directory_path() / ("flatten-bench-" + std::to_string(::getpid()));
    return f;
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

// The spread of one size, its files in `folder`, and the page pictures of its floor's encodes.
struct Fixture {
    std::filesystem::path folder;
    cv::Size size;
    Files files;
    cv::Mat leftRgb, rightRgb;

    Fixture(const std::filesystem::path& where, cv::Size captureSize) : folder(where), size(captureSize) {
        std::filesystem::create_directories(folder);
        files = MakeFiles(folder);
        booksim::SceneOptions so;
        so.seed = 11;
        so.captureSize = size;
        std::vector<unsigned char> calib;
        {
            const booksim::RenderedScene scene = booksim::renderScene(so);
            cv::imwrite(files.capture, scene.capture, {cv::IMWRITE_JPEG_QUALITY, 92});
            cv::imwrite(files.laser, scene.laser, {cv::IMWRITE_JPEG_QUALITY, 92});
            calib = booksim::makeLaserCalibration(scene.device); // the calibration of its scanner
        }
        std::ofstream(files.calibration, std::ios::binary)
            .write(reinterpret_cast<const char*>(calib.data()), static_cast<std::streamsize>(calib.size()));
        // One flatten tells the page sizes the floor encodes: the laser one at the full size, whose
        // calibration stays loaded for the laser rows, the edge one on the small capture.
        const bool laser = size == cv::Size(kWidth, kHeight);
        if (laser && mocv_load_laser_config(files.calibration.c_str(), kWidth, kHeight) != 0)
            throw std::runtime_error("calibration not loaded");
        if (laser ? RunLaser(files) != 0 : RunEdge(files) != 0)
            throw std::runtime_error("the flatten failed on the benchmark spread");
        cv::cvtColor(cv::imread(files.left), leftRgb, cv::COLOR_BGR2RGB);
        cv::cvtColor(cv::imread(files.right), rightRgb, cv::COLOR_BGR2RGB);
        std::printf("%dx%d: pages %dx%d and %dx%d\n", size.width, size.height, leftRgb.cols, leftRgb.rows,
                    rightRgb.cols, rightRgb.rows);
    }
};

void Edge(const Fixture& f) {
    if (RunEdge(f.files) != 0)
        throw std::runtime_error("edge flatten failed");
}

void Laser(const Fixture& f) {
    if (RunLaser(f.files) != 0)
        throw std::runtime_error("laser flatten failed");
}

// The floor: read and decode the source (and the laser picture), encode and write both pages.
class Floor {
public:
    Floor(const Fixture& f, bool laser)
        : m_f(f), m_laser(laser), m_decoder(tjInitDecompress()), m_encoder(tjInitCompress()),
          m_pixels(static_cast<size_t>(f.size.area()) * 3) {}
    ~Floor() {
        tjDestroy(m_decoder);
        tjDestroy(m_encoder);
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    void operator()() {
        for (const std::string* path : {&m_f.files.capture, &m_f.files.laser}) {
            if (path == &m_f.files.laser && !m_laser)
                continue;
            const std::vector<unsigned char> bytes = ReadFile(*path);
            int w = 0, h = 0, sub = 0, cs = 0;
            if (tjDecompressHeader3(m_decoder, bytes.data(), bytes.size(), &w, &h, &sub, &cs) != 0 ||
                static_cast<size_t>(w) * h * 3 > m_pixels.size() ||
                tjDecompress2(m_decoder, bytes.data(), bytes.size(), m_pixels.data(), w, 0, h, TJPF_BGR, 0) !=
                    0)
                throw std::runtime_error("decode failed");
        }
        for (const cv::Mat* page : {&m_f.leftRgb, &m_f.rightRgb}) {
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            if (tjCompress2(m_encoder, page->data, page->cols, static_cast<int>(page->step), page->rows,
                            TJPF_RGB, &jpeg, &size, TJSAMP_420, kQuality, 0) != 0)
                throw std::runtime_error("encode failed");
            WriteFile(page == &m_f.leftRgb ? m_f.files.left : m_f.files.right, jpeg, size);
            tjFree(jpeg);
        }
    }

private:
    const Fixture& m_f;
    bool m_laser;
    tjhandle m_decoder, m_encoder;
    std::vector<unsigned char> m_pixels;
};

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

long PeakKiB(const char* kind) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    const std::string folder = (Folder() / "full").string();
    std::error_code ec;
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
    std::ifstream(PeakFile(folder, kind)) >> kib;
    return kib;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        const Files f = MakeFiles(argv[3]);
        KP_AppInitialize((std::string(argv[3]) + "/").c_str(), argv[3]);
        int s = 0;
        if (std::strcmp(argv[2], "laser") == 0) {
            s = mocv_load_laser_config(f.calibration.c_str(), kWidth, kHeight);
            s = s != 0 ? s : RunLaser(f);
        } else {
            s = RunEdge(f);
        }
        KP_AppRelease();
        if (s != 0)
            return 1;
        std::ofstream(PeakFile(argv[3], argv[2])) << OwnPeakKiB() << "\n";
        return 0;
    }
    std::filesystem::create_directories(Folder());
    KP_AppInitialize((Folder().string() + "/").c_str(), Folder().string().c_str());
    booksim::ensureGuiApplication();
    Table table("flatten_bench");
    {
        Fixture small(Folder() / "small", {kSmallWidth, kSmallHeight});
        Floor floor(small, false);
        cv::setNumThreads(1);
        table.Paired("edge flatten of a 2-MP spread / (read, decode, 2 encodes), 1 thread",
                     RunPairs(Timed([&] { floor(); }), Timed([&] { Edge(small); })), kMs, AtMost(2));
    }
    {
        Fixture full(Folder() / "full", {kWidth, kHeight});
        Floor edgeFloor(full, false), laserFloor(full, true);
        for (int threads : {1, 8}) {
            cv::setNumThreads(threads);
            const std::string count = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
            const char* goal = threads == 1 ? "goal ≤ 1.5" : "";
            table.Paired("edge flatten / (read, decode, 2 encodes), " + count,
                         RunPairs(Timed([&] { edgeFloor(); }), Timed([&] { Edge(full); })), kMs, AtMost(2),
                         goal);
            table.Paired("laser flatten / (reads, 2 decodes, 2 encodes), " + count,
                         RunPairs(Timed([&] { laserFloor(); }), Timed([&] { Laser(full); })), kMs, AtMost(2),
                         goal);
        }
        for (const char* kind : {"edge", "laser"}) {
            const double load = LoadAverage();
            const long kib = PeakKiB(kind);
            table.Figure(std::string("peak memory of one ") + kind + " flatten (fresh process)",
                         Once(kib > 0 ? kib / 1024.0 : kNone, load, LoadAverage()), kMiB, AtMost(1024));
        }
        mocv_release_laser_config();
    }
    KP_AppRelease();
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    table.Finish();
    return 0;
}
