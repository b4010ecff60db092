// Quality of the flattens on generated curved spreads: each flattened page is compared with the
// scene's flat page (residual displacement after the best similarity transform, aspect ratio, and how far
// that similarity moves the page's frame). Rows:
//   - the edge and the laser flatten on the simulated scanner's scenes, at three curvature levels,
//     with and without fingers, both with the calibration of the scene's own scanner (the edge flatten
//     as a laser scanner's fallback);
//   - the edge flatten without any calibration on books of varied shape, taken by the reference head
//     the flatten assumes then, or by a camera that is not: its height off by 10 %, its place by 20 mm,
//     its view tilted by 3 degrees, its focal length off by 5 %, or all four at once within those limits;
//   - the edge flatten without any calibration on books of free shapes, outside the family the other
//     rows bend their pages in (booksim's FreePages), mild and strong, under varied lamps and layouts,
//     by a camera drawn over booksim's range; with the share of placeable spreads it refuses.
// Text recognition measures what a user gets: the spread goes through the two-page flatten export with
// the colour mode a user picks for text (2, shading removal, and 7, automatic white background) at the
// program's default storage quality, and Tesseract (English) reads each page file; the flat truth,
// resized to the flattened page and put through the same colour mode and quality, is read the same way.
//   flatten_quality [--scenes=N (100)] [--width=W (2304)] [--read=N scenes read (16)]
//                   [--method=edges|laser|both] [--curvature=0.5|1.0|1.5|all]
//                   [--rows=scanner|camera|free|all]
//                   [--camera=reference|height|offset|tilt|focal|all|drawn]
//                   [--set=held-out|tune] [--outline=found|true] [--view=found|true]
// --outline=true flattens by the scene's true page outline instead of the one the edge flatten finds:
// what is left is the error of the page model alone. --view=true gives the rows of free shapes the
// calibration of the camera that took them: what is left is the error of the outline and the surface.
// The filters let several processes share the table's rows. The two seed sets never share a scene: the
// flatten is developed on the first, and the second, the default, is kept to measure it. The targets
// (residual median <= 0.5 %, p95 <= 1.5 %, aspect error median <= 2 %, text read from the exported page
// within 1.5 x the flat truth's error + 1 point; for the books of free shapes also no placeable spread
// refused) are also rows of the benchmark table. With FLATTEN_QUALITY_DUMP set to a folder, every page
// whose aspect ratio is off by more than 2 % is listed on stderr and its scene written there (and as it
// is) as a picture with the found outline (red) over the true one (green), as is every scene that fails,
// and every page file read worse than 1.5 x the truth + 1 point is written there too.
// FLATTEN_QUALITY_SCENE=<i> runs only scene i of each row (to look again at one that the dump listed).
#include "FlattenScore.h"
#include "Harness.h"
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"

#include <pagecraft/Pagecraft.h>
#include <vision/Mocv.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <tesseract/baseapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Words of a text with every run of white space made one space.
std::string normalised(const std::string& s) {
    std::string out;
    bool space = false;
    for (unsigned char c : s) {
        if (std::isspace(c)) {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += char(c);
    }
    return out;
}

// Character error rate: edit distance over the truth's length.
double char_error_rate(const std::string& truth, const std::string& read) {
    const std::string a = normalised(truth), b = normalised(read);
    if (a.empty())
        return b.empty() ? 0.0 : 1.0;
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return double(prev[b.size()]) / double(a.size());
}

class Reader {
public:
    Reader() { ok_ = api_.Init(nullptr, "eng") == 0; }
    ~Reader() { api_.End(); }
    bool ok() const { return ok_; }
    std::string read(const cv::Mat& bgr) {
        cv::Mat grey;
        if (bgr.channels() == 1)
            grey = bgr;
        else
            cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        api_.SetPageSegMode(tesseract::PSM_AUTO);
        api_.SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
        std::unique_ptr<char[]> text(api_.GetUTF8Text());
        return text ? std::string(text.get()) : std::string();
    }

private:
    tesseract::TessBaseAPI api_;
    bool ok_ = false;
};

std::string page_text(const booksim::PageTruth& page) {
    std::string s;
    for (const auto& l : page.textLines)
        s += l.text + "\n";
    return s;
}

// The capture with the page outline the edge detector finds (red) over the scene's true one (green), and
// beside it the capture itself.
void dump_outline(const fs::path& file, const booksim::RenderedScene& sc) {
    cv::Mat img = sc.capture.clone();
    cv::imwrite((file.parent_path() / (file.stem().string() + "_capture.png")).string(), sc.capture);
    const auto poly = [&img](const std::vector<cv::Point2d>& pts, const cv::Scalar& colour) {
        std::vector<cv::Point> p;
        for (const auto& q : pts)
            p.emplace_back(int(std::lround(q.x)), int(std::lround(q.y)));
        cv::polylines(img, p, false, colour, 1, cv::LINE_AA);
    };
    for (const auto& page : sc.truth.pages) {
        poly(page.topEdge, {0, 255, 0});
        poly(page.bottomEdge, {0, 255, 0});
        poly({page.corners[0], page.corners[3]}, {0, 255, 0});
        poly({page.corners[1], page.corners[2]}, {0, 255, 0});
    }
    try {
        mocv::DewarpInfoExtractParamsCV e;
        mocv::edge_info_extract(sc.capture, e);
        std::fprintf(stderr, "  seam found (%.1f, %.1f)-(%.1f, %.1f)", e.fSeam[0], e.fSeam[1], e.fSeam[2],
                     e.fSeam[3]);
        if (sc.truth.pages.size() == 2) {
            const auto& t = sc.truth.pages[0].corners;
            std::fprintf(stderr, ", true (%.1f, %.1f)-(%.1f, %.1f)", t[1].x, t[1].y, t[2].x, t[2].y);
        }
        std::fprintf(stderr, "\n");
        for (const auto* group : {&e.leftCurves, &e.rightCurves})
            for (const auto& c : *group)
                if (!c.empty())
                    std::fprintf(stderr, "  curve (%.1f, %.1f) .. (%.1f, %.1f), %zu points\n", c.front().x,
                                 c.front().y, c.back().x, c.back().y, c.size());
        for (const float* l : {e.fLineA, e.fLineB})
            std::fprintf(stderr, "  side (%.1f, %.1f)-(%.1f, %.1f)\n", l[0], l[1], l[2], l[3]);
        for (const auto* group : {&e.leftCurves, &e.rightCurves})
            for (const auto& c : *group)
                poly(std::vector<cv::Point2d>(c.begin(), c.end()), {0, 0, 255});
        for (const float* l : {e.fSeam, e.fLineA, e.fLineB})
            poly({{l[0], l[1]}, {l[2], l[3]}}, {0, 0, 255});
    } catch (const std::exception& ex) {
        cv::putText(img, ex.what(), {20, 40}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {0, 0, 255}, 2);
    }
    cv::imwrite(file.string(), img);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * (v.size() - 1) + 0.5))];
}

// How a row's camera differs from the reference head the flatten assumes without a calibration.
enum class CameraKind { Scanner, Reference, Height, Offset, Tilt, Focal, AllFour };

// Each kind's name in the table and on the command line (--camera=), in the order of CameraKind.
struct CameraNames {
    const char* label;
    const char* key;
};
constexpr CameraNames kCameraNames[] = {{"scanner's", "scanner"},    {"reference head", "reference"},
                                        {"height +-10 %", "height"}, {"offset 20 mm", "offset"},
                                        {"tilt 3 deg", "tilt"},      {"focal +-5 %", "focal"},
                                        {"all four within", "all"}};

const CameraNames& camera_names(CameraKind k) {
    return kCameraNames[static_cast<int>(k)];
}

// The camera of a scene in a row: the measure at its limit with a random sign or direction, or all
// four drawn within their limits.
booksim::CameraVariation camera_for(CameraKind kind, std::uint64_t seed) {
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 99);
    const auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const auto sign = [&] { return uni(0, 1) < 0.5 ? -1.0 : 1.0; };
    booksim::CameraVariation c;
    const bool all = kind == CameraKind::AllFour;
    if (kind == CameraKind::Height || all)
        c.heightMm = booksim::kNominalCameraHeight * (1 + (all ? uni(-0.1, 0.1) : 0.1 * sign()));
    if (kind == CameraKind::Offset || all) {
        const double r = all ? uni(0, 20) : 20, a = uni(0, 2 * CV_PI);
        c.offsetMm = {r * std::cos(a), r * std::sin(a)};
    }
    if (kind == CameraKind::Tilt || all) {
        c.tiltDegrees = all ? uni(0, 3) : 3;
        c.tiltTowardsDegrees = uni(0, 360);
    }
    if (kind == CameraKind::Focal || all)
        c.focalScale = 1 + (all ? uni(-0.05, 0.05) : 0.05 * sign());
    return c;
}

struct Row {
    int method = 0; // 0 edges, 1 laser
    double curvature = 1;
    int fingers = 0;
    CameraKind camera = CameraKind::Scanner;
};

// Books of free shapes (booksim's FreePages): the highest point of each page, mild and strong.
struct FreeStrength {
    const char* name;
    double lowMm, highMm;
};
constexpr FreeStrength kFreeStrengths[] = {{"mild", 10, 25}, {"strong", 25, 45}};

// A scene of a free-shaped book: besides its shape, what the flatten does not model varies too — the
// lamp, the gutter's shadow, the layout and script of the pages, the sensor's noise and JPEG.
booksim::SceneOptions free_scene(std::uint64_t seed, const FreeStrength& strength, cv::Size capture) {
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 7);
    const auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    booksim::SceneOptions o;
    o.seed = seed;
    o.captureSize = capture;
    o.laser = false;
    o.variedGeometry = true;
    o.freePages = booksim::FreePages{{strength.lowMm, strength.highMm}};
    if (uni(0, 1) < 0.75) {
        booksim::LampFallOff lamp;
        const booksim::LampShape shapes[] = {booksim::LampShape::Linear, booksim::LampShape::Radial,
                                             booksim::LampShape::PointLamp, booksim::LampShape::Exponential};
        lamp.shape = shapes[int(uni(0, 4)) % 4];
        lamp.darkest = uni(0.45, 0.9);
        lamp.directionDegrees = uni(0, 360);
        lamp.spotDistance = uni(0.2, 1.0);
        lamp.power = uni(1.5, 3.0);
        o.lamp = lamp;
    }
    o.gutterShadow = uni(0.15, 0.6);
    const double layout = uni(0, 1);
    o.layout = layout < 0.35   ? booksim::PageLayout::Book
               : layout < 0.6  ? booksim::PageLayout::Article
               : layout < 0.75 ? booksim::PageLayout::Letter
               : layout < 0.85 ? booksim::PageLayout::Form
                               : booksim::PageLayout::Figures;
    o.columns = o.layout == booksim::PageLayout::Article ? 2 + int(uni(0, 2)) % 2 : 1 + int(uni(0, 2)) % 2;
    o.script = uni(0, 1) < 0.15 ? booksim::Script::Mixed : booksim::Script::Latin;
    const char* languages[] = {"eng", "eng", "deu", "fra", "spa"};
    o.language = languages[int(uni(0, 5)) % 5];
    o.noiseSigma = uni(1.0, 3.0);
    o.jpegQuality = uni(0, 1) < 0.5 ? 0 : int(uni(80, 96));
    o.firstPageNumber = 2 * int(uni(1, 300));
    return o;
}

struct Options {
    int scenes = 100, width = 2304, read = 16;
    std::string method = "both", rows = "all", camera, set = "held-out";
    bool trueOutline = false, trueView = false;
    double curvature = 0;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char* key) -> const char* {
            const std::string k = std::string("--") + key + "=";
            return a.rfind(k, 0) == 0 ? argv[i] + k.size() : nullptr;
        };
        if (const char* v = value("scenes"))
            o.scenes = std::max(1, std::atoi(v));
        else if (const char* v = value("width"))
            o.width = std::max(640, std::atoi(v));
        else if (const char* v = value("read"))
            o.read = std::max(0, std::atoi(v));
        else if (const char* v = value("method"))
            o.method = v;
        else if (const char* v = value("curvature"))
            o.curvature = std::strcmp(v, "all") == 0 ? 0.0 : std::atof(v);
        else if (const char* v = value("rows"))
            o.rows = v;
        else if (const char* v = value("camera"))
            o.camera = v;
        else if (const char* v = value("set"))
            o.set = v;
        else if (const char* v = value("outline"))
            o.trueOutline = std::strcmp(v, "true") == 0;
        else if (const char* v = value("view"))
            o.trueView = std::strcmp(v, "true") == 0;
        else {
            std::fprintf(stderr, "flatten_quality: unknown argument %s\n", argv[i]);
            std::exit(2);
        }
    }
    return o;
}

void write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The page files a user gets from the two-page flatten export with a colour mode, or nothing.
std::vector<cv::Mat> exported_pages(const fs::path& folder, const booksim::RenderedScene& sc, int method,
                                    int fingers, int colourMode) {
    const std::string source = (folder / "capture.jpg").string(), laser = (folder / "laser.jpg").string();
    const std::string left = (folder / "left.jpg").string(), right = (folder / "right.jpg").string();
    cv::imwrite(source, sc.capture, {cv::IMWRITE_JPEG_QUALITY, 95});
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ColorMode = colourMode;
    o.JpegQuality = 75; // the program's default storage quality
    o.TypeFgRm = fingers ? KP_DEFAULT_TYPE_FG_RM : 0;
    int status = 0;
    if (method == 0) {
        status = KP_UnfoldPage2HalfByEdge(source.c_str(), nullptr, nullptr, left.c_str(), right.c_str(), &o);
    } else {
        cv::imwrite(laser, sc.laser, {cv::IMWRITE_JPEG_QUALITY, 95});
        o.DewarpMethod = 1;
        status = mocv_dewarp2half_by_laser(source.c_str(), laser.c_str(), nullptr, nullptr, left.c_str(),
                                           right.c_str(), &o);
    }
    if (status != 0)
        return {};
    return {cv::imread(left), cv::imread(right)};
}

// The flat truth at the size of a page file, through the same colour mode and quality.
cv::Mat truth_as_exported(const fs::path& folder, const cv::Mat& flat, cv::Size size, int colourMode) {
    const std::string in = (folder / "truth.png").string(), out = (folder / "truth.jpg").string();
    cv::Mat sized;
    cv::resize(flat, sized, size, 0, 0, cv::INTER_AREA);
    cv::imwrite(in, sized);
    KpProcessOptions o = KpDefaultProcessOptions();
    o.ColorMode = colourMode;
    o.JpegQuality = 75;
    if (KP_ColorConvertByType(in.c_str(), out.c_str(), &o) != 0)
        return {};
    return cv::imread(out);
}

constexpr int kTextModes[2] = {2, 7};

// The edge flatten by the scene's true outline: its page edges and borders as the extraction gives them.
void flatten_by_true_outline(const booksim::RenderedScene& sc, cv::Mat& out, mocv::_DewarpParams& params) {
    const auto line = [](const cv::Point2d& a, const cv::Point2d& b) {
        return cv::Vec4f(float(a.x), float(a.y), float(b.x), float(b.y));
    };
    const auto& l = sc.truth.pages[0];
    const auto& r = sc.truth.pages[1];
    const std::vector<cv::Vec4f> lines{line(l.corners[0], l.corners[3]),
                                       line(sc.truth.seam[0], sc.truth.seam[1]),
                                       line(r.corners[1], r.corners[2])};
    const auto curves = [](const booksim::PageTruth& p) {
        mocv::PointGroup g;
        for (const auto* edge : {&p.topEdge, &p.bottomEdge}) {
            mocv::PointList ctrl, dense;
            for (const auto& q : *edge)
                ctrl.emplace_back(float(q.x), float(q.y));
            mocv::poly_curve_fitting(ctrl, dense, 0);
            g.push_back(dense);
        }
        return g;
    };
    mocv::dewarp_by_egde_info(sc.capture, out, params, lines, {}, {}, curves(l), curves(r));
}

// What a row gathers over its scenes.
struct RowStats {
    std::vector<double> res, asp, frame, cerFlat[2], cerOut[2];
    int cerWithin[2] = {0, 0};
    int failed = 0;
    double within() const {
        return asp.empty()
                   ? 0
                   : 100.0 *
                         double(std::count_if(asp.begin(), asp.end(), [](double a) { return a <= 2.0; })) /
                         double(asp.size());
    }
    double share(int m) const { return cerFlat[m].empty() ? 0.0 : 100.0 * cerWithin[m] / cerFlat[m].size(); }
};

// Flattens one scene and adds its pages' scores to a row.
struct Measure {
    bool trueOutline;
    int read;
    Reader& reader;
    fs::path folder, calib;
    const char* dumpDir;
    cv::Size capture;

    void operator()(const booksim::RenderedScene& sc, std::uint64_t seed, int i, int method, int fingers,
                    bool scannerCalibration, RowStats& st) const {
        if (scannerCalibration) {
            // The scanner's own calibration, as its laser-data control would deliver it (the edge
            // flatten then as a laser scanner's fallback). The program's flatten and the library's
            // export each keep their own.
            write_bytes(calib, booksim::makeLaserCalibration(sc.device));
            mocv::load_laser_config(calib.string(), capture.width, capture.height);
            mocv_load_laser_config(calib.string().c_str(), capture.width, capture.height);
        } else {
            mocv::release_laser_config();
            mocv_release_laser_config();
        }
        mocv::_DewarpParams params;
        params.nFingerMode = fingers ? 1 : 0;
        cv::Mat out;
        try {
            if (method == 0 && trueOutline)
                flatten_by_true_outline(sc, out, params);
            else if (method == 0)
                mocv::dewarp_by_edge_a3(sc.capture, out, params);
            else
                mocv::dewarp_by_laser(sc.capture, sc.laser, out, params);
        } catch (const std::exception& e) {
            ++st.failed;
            if (dumpDir) {
                std::fprintf(stderr, "failed: %s, scene %d (seed %llu)\n", e.what(), i,
                             static_cast<unsigned long long>(seed));
                dump_outline(fs::path(dumpDir) / ("failed_" + std::to_string(seed) + ".png"), sc);
            }
            return;
        }
        const int split = std::clamp(params.nSplitCol, 1, out.cols - 1);
        const cv::Mat pages[2] = {out.colRange(0, split), out.colRange(split, out.cols)};
        std::vector<cv::Mat> exported[2];
        if (i < read && reader.ok())
            for (int m = 0; m < 2; ++m)
                exported[m] = exported_pages(folder, sc, method, fingers, kTextModes[m]);
        for (size_t p = 0; p < 2 && p < sc.flatPages.size(); ++p) {
            if (sc.truth.pages[p].blank)
                continue;
            const PageScore s = score_page(pages[p], sc.flatPages[p]);
            st.res.push_back(100 * s.residual);
            st.asp.push_back(100 * s.aspectError);
            st.frame.push_back(100 * s.frame);
            if (dumpDir && s.aspectError > 0.02) {
                const std::string name =
                    std::string(method == 0 ? "edges" : "laser") + "_" + std::to_string(seed) + ".png";
                std::fprintf(stderr, "aspect %.2f %% residual %.3f %%: %s page %zu (scene %d)\n",
                             100 * s.aspectError, 100 * s.residual, name.c_str(), p, i);
                dump_outline(fs::path(dumpDir) / name, sc);
            }
            for (int m = 0; m < 2; ++m) {
                if (exported[m].size() != 2 || exported[m][p].empty())
                    continue;
                const cv::Mat truth =
                    truth_as_exported(folder, sc.flatPages[p], exported[m][p].size(), kTextModes[m]);
                if (truth.empty())
                    continue;
                const std::string text = page_text(sc.truth.pages[p]);
                const double f = 100 * char_error_rate(text, reader.read(truth));
                const double g = 100 * char_error_rate(text, reader.read(exported[m][p]));
                st.cerFlat[m].push_back(f);
                st.cerOut[m].push_back(g);
                st.cerWithin[m] += g <= 1.5 * f + 1.0;
                if (dumpDir && g > 1.5 * f + 1.0) {
                    const std::string name = std::string(method == 0 ? "edges" : "laser") + "_" +
                                             std::to_string(seed) + "_page" + std::to_string(p) + "_mode" +
                                             std::to_string(kTextModes[m]) + ".jpg";
                    std::fprintf(stderr, "CER %.2f %% against the truth's %.2f %%: %s (scene %d)\n", g, f,
                                 name.c_str(), i);
                    cv::imwrite((fs::path(dumpDir) / name).string(), exported[m][p]);
                }
            }
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    // Tesseract's OpenMP threads spin while they wait: with several of these processes on a busy
    // machine each read then takes minutes. One thread per read; the processes give the parallelism.
    // The limit is read when the runtime loads, so the program starts itself again with it set.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        ::execv("/proc/self/exe", argv);
    }
    const Options opt = parse(argc, argv);
    const bool heldOut = opt.set == "held-out";
    const char* dumpDir = std::getenv("FLATTEN_QUALITY_DUMP");
    const char* onlyScene = std::getenv("FLATTEN_QUALITY_SCENE");
    const int firstScene = onlyScene ? std::clamp(std::atoi(onlyScene), 0, opt.scenes - 1) : 0;
    const int endScene = onlyScene ? firstScene + 1 : opt.scenes;
    Reader reader;
    if (opt.read > 0 && !reader.ok())
        std::fprintf(stderr, "no English text recognition data: character error rates left out\n");
    const cv::Size capture(opt.width, opt.width * 3 / 4);
    booksim::ensureGuiApplication();
    const fs::path folder = fs::temp_directory_path() / ("flatten_quality_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    KP_AppInitialize((folder.string() + "/").c_str(), folder.string().c_str());
    const fs::path calib = folder / "config.data";

    leafscan_bench::Table table("flatten_quality");
    std::vector<Row> rows;
    if (opt.rows == "all" || opt.rows == "scanner")
        for (int method = 0; method < 2; ++method)
            for (double curv : {0.5, 1.0, 1.5})
                for (int fingers : {0, 2})
                    rows.push_back({method, curv, fingers, CameraKind::Scanner});
    if (opt.rows == "all" || opt.rows == "camera")
        for (CameraKind k : {CameraKind::Reference, CameraKind::Height, CameraKind::Offset, CameraKind::Tilt,
                             CameraKind::Focal, CameraKind::AllFour})
            for (double curv : {0.5, 1.0})
                rows.push_back({0, curv, 0, k});
    const bool freeRows = (opt.rows == "all" || opt.rows == "free") && opt.method != "laser" &&
                          opt.curvature == 0 && (opt.camera.empty() || opt.camera == "drawn");

    const auto wanted = [&](const Row& row) {
        return !((opt.method == "edges" && row.method != 0) || (opt.method == "laser" && row.method != 1) ||
                 (opt.curvature > 0 && std::abs(opt.curvature - row.curvature) > 1e-6) ||
                 (!opt.camera.empty() && opt.camera != camera_names(row.camera).key));
    };
    std::printf("%s seeds\n", heldOut ? "held-out" : "tuning");
    if (std::any_of(rows.begin(), rows.end(), wanted))
        std::printf(
            "\n| method | camera | curvature | fingers | scenes | pages | failed | residual "
            "median %% | residual p95 %% | aspect err median %% | aspect err max %% | aspect within 2 "
            "%% | frame off median / p95 %% | pages read | CER flat median %% (mode 2 / 7) | CER flattened "
            "median %% (2 / 7) | CER "
            "within 1.5 x flat + 1 pt (2 / 7) |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
            "---|---|---|\n");
    const std::uint64_t base = heldOut ? 90000000 : 0;
    const Measure measure{opt.trueOutline, opt.read, reader, folder, calib, dumpDir, capture};
    for (const Row& row : rows) {
        if (!wanted(row))
            continue;
        RowStats st;
        for (int i = firstScene; i < endScene; ++i) {
            booksim::SceneOptions o;
            o.seed = base + 1000 + i * 7 + int(row.curvature * 10) * 100000 + row.fingers * 1000000 +
                     int(row.camera) * 10000000;
            o.captureSize = capture;
            o.curvature = row.curvature;
            o.fingers = row.fingers;
            o.laser = row.method == 1;
            if (row.camera != CameraKind::Scanner) {
                o.variedGeometry = true;
                o.camera = camera_for(row.camera, o.seed);
            }
            measure(booksim::renderScene(o), o.seed, i, row.method, row.fingers,
                    row.camera == CameraKind::Scanner, st);
        }
        std::printf("| %s | %s | %.1f | %d | %d | %zu | %d | %.3f | %.3f | %.2f | %.2f | %.0f %% | %.2f / "
                    "%.2f | %zu / %zu | "
                    "%.2f / %.2f | %.2f / %.2f | %.0f / %.0f %% |\n",
                    row.method == 0 ? "edges" : "laser", camera_names(row.camera).label, row.curvature,
                    row.fingers, endScene - firstScene, st.res.size(), st.failed, percentile(st.res, 50),
                    percentile(st.res, 95), percentile(st.asp, 50), percentile(st.asp, 100), st.within(),
                    percentile(st.frame, 50), percentile(st.frame, 95), st.cerFlat[0].size(),
                    st.cerFlat[1].size(), percentile(st.cerFlat[0], 50), percentile(st.cerFlat[1], 50),
                    percentile(st.cerOut[0], 50), percentile(st.cerOut[1], 50), st.share(0), st.share(1));
        std::fflush(stdout);
        using namespace leafscan_bench;
        char name[160];
        std::snprintf(name, sizeof name, "%s flatten, %s, curvature %.1f, %d fingers (%s)",
                      row.method == 0 ? "edge" : "laser", camera_names(row.camera).label, row.curvature,
                      row.fingers, heldOut ? "held-out" : "tuning");
        const double load = LoadAverage();
        const auto figure = [&](const std::vector<double>& v, double p) {
            return Once(v.empty() ? kNone : percentile(v, p), load, load);
        };
        constexpr Unit kShare{"%", 1};
        const std::string pages =
            std::to_string(st.res.size()) + " pages, " + std::to_string(st.failed) + " failed";
        table.Figure(std::string(name) + ": residual median", figure(st.res, 50), kShare, AtMost(0.5), pages);
        table.Figure(std::string(name) + ": residual 95th percentile", figure(st.res, 95), kShare,
                     AtMost(1.5), pages);
        table.Figure(std::string(name) + ": aspect error median", figure(st.asp, 50), kShare, AtMost(2),
                     pages);
        for (int m = 0; m < 2; ++m)
            if (!st.cerFlat[m].empty())
                table.Figure(std::string(name) + ": text error rate of the exported page, colour mode " +
                                 std::to_string(kTextModes[m]) + ", median",
                             figure(st.cerOut[m], 50), kShare,
                             AtMost(1.5 * percentile(st.cerFlat[m], 50) + 1.0),
                             "1.5 x the flat truth's + 1 point; " + std::to_string(st.cerFlat[m].size()) +
                                 " pages read");
    }
    if (freeRows) {
        // Books of free shapes, without calibration, by a camera drawn over booksim's range. A spread
        // is placeable where both pages' top and bottom edges show for at least 60 % of their length.
        std::printf(
            "\nBooks of free shapes (a hump anywhere from 1/4 to 3/4 of the page, outer edge up to 15 mm "
            "above or below the spine, each page its own profile, cone or cylinder and stack; varied "
            "lamps, layouts and JPEG), edge flatten without calibration, camera drawn:\n\n"
            "| highest point | scenes | pages | placeable | refused placeable | refused other | residual "
            "median %% | residual p95 %% | aspect err median %% | aspect err p95 %% | aspect err max %% | "
            "aspect "
            "within 2 %% | frame off median / p95 %% | pages read | CER flat median %% (mode 2 / 7) | CER "
            "flattened median %% (2 / 7) | CER within 1.5 x flat + 1 pt (2 / 7) |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        for (size_t k = 0; k < std::size(kFreeStrengths); ++k) {
            const FreeStrength& strength = kFreeStrengths[k];
            RowStats st;
            int placeable = 0, refusedPlaceable = 0;
            for (int i = firstScene; i < endScene; ++i) {
                const std::uint64_t seed = base + 50000000 + 5000 + i * 7 + k * 100000;
                const booksim::RenderedScene sc = booksim::renderScene(free_scene(seed, strength, capture));
                bool canPlace = sc.edgesSeen.size() == 2;
                for (const auto& page : sc.edgesSeen)
                    canPlace = canPlace && page[0] >= 0.6 && page[1] >= 0.6;
                const int failedBefore = st.failed;
                measure(sc, seed, i, 0, 0, opt.trueView, st);
                placeable += canPlace;
                refusedPlaceable += canPlace && st.failed > failedBefore;
            }
            std::printf(
                "| %s, %.0f-%.0f mm | %d | %zu | %d | %d | %d | %.3f | %.3f | %.2f | %.2f | %.2f | %.0f "
                "%% | %.2f / %.2f | %zu / %zu | %.2f / %.2f | %.2f / %.2f | %.0f / %.0f %% |\n",
                strength.name, strength.lowMm, strength.highMm, endScene - firstScene, st.res.size(),
                placeable, refusedPlaceable, st.failed - refusedPlaceable, percentile(st.res, 50),
                percentile(st.res, 95), percentile(st.asp, 50), percentile(st.asp, 95),
                percentile(st.asp, 100), st.within(), percentile(st.frame, 50), percentile(st.frame, 95),
                st.cerFlat[0].size(), st.cerFlat[1].size(), percentile(st.cerFlat[0], 50),
                percentile(st.cerFlat[1], 50), percentile(st.cerOut[0], 50), percentile(st.cerOut[1], 50),
                st.share(0), st.share(1));
            std::fflush(stdout);
            using namespace leafscan_bench;
            const std::string name = std::string("edge flatten, free shapes ") + strength.name + " (" +
                                     (heldOut ? "held-out" : "tuning") + ")";
            const double load = LoadAverage();
            const auto figure = [&](const std::vector<double>& v, double p) {
                return Once(v.empty() ? kNone : percentile(v, p), load, load);
            };
            constexpr Unit kShare{"%", 1};
            const std::string pages =
                std::to_string(st.res.size()) + " pages, " + std::to_string(placeable) + " placeable spreads";
            table.Figure(name + ": residual median", figure(st.res, 50), kShare, AtMost(0.5), pages);
            table.Figure(name + ": residual 95th percentile", figure(st.res, 95), kShare, AtMost(1.5), pages);
            table.Figure(name + ": aspect error median", figure(st.asp, 50), kShare, AtMost(2), pages);
            table.Figure(name + ": placeable spreads refused", Once(refusedPlaceable, load, load), kCount,
                         AtMost(0), pages);
        }
    }
    table.Finish();
    mocv::release_laser_config();
    mocv_release_laser_config();
    KP_AppRelease();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
