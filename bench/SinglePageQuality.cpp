// Single page mode on open books: a spread of the simulated scanner, captured in Single page mode (the
// scanning window's default, with its default settings), must keep every word that Book mode recovers
// from the same capture, and no step may paint over print with paper. Rows: mild and strong curvature.
// Each capture goes through the capture handler of the scanning road (options, page operations on a
// Pagepipe server) once as a single page and once as a book spread split into its two pages.
//   - words: Tesseract through the product's recognition engine reads the page files; a word counts when
//     the truth text of the spread has it (each truth word once); the row's figure is the words read in
//     Single page mode against the words read in Book mode (target >= 98 %).
//   - paper over print: the single page is laid back onto the capture by the corners of its cut (the
//     cut is that homography, so the two register exactly); where the capture has print inside the
//     truth's text lines and the page has paper, print was lost. Lost pixels within half a millimetre of
//     each other form one region; no region may reach 2 mm2.
//   single_page_quality [--scenes=N (12)] [--set=tune|held-out (held-out)] [--curvature=mild|strong|all]
//                       [--dump=DIR (the page files, and each single page laid on its capture with its
//                                    lost print in red)] [--scene=I (only scene I of each row)]
// The two seed sets never share a scene: the fill steps were developed on the first, the second is kept
// to measure them.
#include "FakePreviewServices.h"
#include "SimSpreads.h"
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"
#include "device/ModelIdentification.h"
#include "export/ExportResolution.h"
#include "scan/KpProcessClient.h"
#include "scan/ProcessCapture.h"

#include <ocr/Engine.h>
#include <ocr/OpenMpLimit.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kWordTarget = 0.98;
constexpr double kLostAreaLimitMm2 = 2.0;
// The simulated scanner's still size and JPEG quality.
constexpr int kStillWidth = 4608, kStillHeight = 3456, kStillQuality = 92;

struct Row {
    const char* name;
    double curvature;
};
constexpr Row kRows[] = {{"mild", 0.5}, {"strong", 1.5}};

// A book scene as the simulated scanner captures it: at its still size, with its lasers, through the
// nominal head its calibration describes.
booksim::SceneOptions SceneFor(bool heldOut, const Row& row, int i) {
    booksim::SceneOptions o;
    o.seed = (heldOut ? 91000u : 31000u) + static_cast<std::uint64_t>(i) * 7u +
             static_cast<std::uint64_t>(row.curvature * 100);
    o.curvature = row.curvature;
    o.firstPageNumber = 10 + 2 * i;
    o.captureSize = {kStillWidth, kStillHeight};
    o.laser = true;
    o.camera = booksim::CameraVariation{};
    return o;
}

// ---- words ----

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string w;
    for (unsigned char c : text + " ") {
        if (std::isalnum(c)) {
            w += static_cast<char>(std::tolower(c));
        } else if (std::isspace(c)) {
            if (!w.empty())
                words.push_back(w);
            w.clear();
        }
    }
    return words;
}

using Bag = std::map<std::string, int>;

Bag BagOf(const std::vector<std::string>& words) {
    Bag b;
    for (const auto& w : words)
        ++b[w];
    return b;
}

// Truth words read, each as often as the truth has it.
int Matched(const Bag& truth, const Bag& read) {
    int n = 0;
    for (const auto& [w, count] : read)
        if (auto it = truth.find(w); it != truth.end())
            n += std::min(count, it->second);
    return n;
}

class Reader {
public:
    Reader() {
        engine_ = ocr::CreateTesseractEngine();
        ocr::WorkerSettings s;
        s.languages = "eng";
        worker_ = engine_->NewWorker(s, &error_);
    }
    bool Ok() const { return worker_ != nullptr; }
    const std::string& Error() const { return error_; }
    // The words of a page file as the recognition task reads it (grey, at the file's resolution).
    std::vector<std::string> Read(const std::string& file) {
        ocr::Picture p;
        p.image = cv::imread(file, cv::IMREAD_GRAYSCALE);
        p.dpi = GetImageDpiOrDefault(file);
        p.source = file;
        std::vector<std::string> words;
        if (p.image.empty())
            return words;
        const ocr::Recognition r = worker_->Recognise(p, {}, {}, [] { return false; });
        for (const auto& b : r.page.blocks)
            for (const auto& para : b.paragraphs)
                for (const auto& l : para.lines)
                    for (const auto& w : l.words)
                        for (auto& x : Words(w.text))
                            words.push_back(std::move(x));
        return words;
    }

private:
    std::unique_ptr<ocr::Engine> engine_;
    std::unique_ptr<ocr::Worker> worker_;
    std::string error_;
};

// ---- paper over print ----

// Millimetres per capture pixel near the pages: the pages' flat area against the area of their corner
// quads in the capture (the curved pages look smaller, so lost areas come out a little large).
double MmPerPixel(const booksim::GroundTruth& truth) {
    double mm2 = 0, px2 = 0;
    for (const auto& p : truth.pages) {
        mm2 += p.flatSize.area() / (p.flatPxPerMm * p.flatPxPerMm);
        std::vector<cv::Point2f> q;
        for (const auto& c : p.corners)
            q.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y));
        px2 += std::abs(cv::contourArea(q));
    }
    return px2 > 0 ? std::sqrt(mm2 / px2) : 0.1;
}

struct Lost {
    double largestMm2 = 0;
    int regions = 0; // of at least the limit
};

// Lays the page back onto the capture through its cut corners (top-left, top-right, bottom-right,
// bottom-left; the cut maps the page's corner pixels onto them) and measures print that became paper.
Lost PaperOverPrint(const booksim::RenderedScene& scene, const cv::Mat& page, const KpPageCorners& corners,
                    const fs::path& dump) {
    Lost lost;
    const cv::Size size = scene.capture.size();
    const float w = static_cast<float>(page.cols - 1), h = static_cast<float>(page.rows - 1);
    const std::vector<cv::Point2f> rect{{0, 0}, {w, 0}, {w, h}, {0, h}};
    std::vector<cv::Point2f> quad;
    for (const auto& p : corners.Points)
        quad.emplace_back(p.x, p.y);
    const cv::Mat H = cv::getPerspectiveTransform(rect, quad);
    cv::Mat back, covered;
    cv::warpPerspective(page, back, H, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::warpPerspective(cv::Mat(page.size(), CV_8U, cv::Scalar(255)), covered, H, size, cv::INTER_NEAREST);
    cv::erode(covered, covered, cv::Mat());

    cv::Mat grey, backGrey;
    cv::cvtColor(scene.capture, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(back, backGrey, cv::COLOR_BGR2GRAY);
    // The local paper level: the picture with its strokes closed.
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, {31, 31});
    cv::Mat paper, backPaper;
    cv::morphologyEx(grey, paper, cv::MORPH_CLOSE, k);
    cv::morphologyEx(backGrey, backPaper, cv::MORPH_CLOSE, k);
    cv::Mat lines(size, CV_8U, cv::Scalar(0));
    for (const auto& p : scene.truth.pages)
        for (const auto& l : p.textLines) {
            std::vector<cv::Point> q;
            for (const auto& c : l.image)
                q.emplace_back(static_cast<int>(std::lround(c.x)), static_cast<int>(std::lround(c.y)));
            cv::fillConvexPoly(lines, q, cv::Scalar(255));
        }
    cv::dilate(lines, lines, cv::getStructuringElement(cv::MORPH_RECT, {7, 7}));
    cv::Mat gf, pf, bf, bpf;
    grey.convertTo(gf, CV_32F);
    paper.convertTo(pf, CV_32F);
    backGrey.convertTo(bf, CV_32F);
    backPaper.convertTo(bpf, CV_32F);
    // Print: well below its paper; its core only, so that a stroke's soft edge never counts.
    cv::Mat print = (gf < pf * 0.7) & ((pf - gf) > 40) & lines & covered;
    cv::erode(print, print, cv::getStructuringElement(cv::MORPH_CROSS, {3, 3}));
    // Paper on the page: no darker than a tenth below the page's own paper around it.
    cv::Mat onPaper = bf > bpf * 0.9;
    cv::Mat gone = print & onPaper;
    const double mmPerPx = MmPerPixel(scene.truth);
    const int reach = std::max(1, static_cast<int>(std::lround(0.5 / mmPerPx)));
    cv::Mat groups;
    cv::dilate(gone, groups, cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * reach + 1, 2 * reach + 1}));
    cv::Mat labels;
    const int n = cv::connectedComponents(groups, labels, 8, CV_32S);
    std::vector<int> count(n, 0);
    for (int y = 0; y < size.height; ++y) {
        const uchar* g = gone.ptr<uchar>(y);
        const int* l = labels.ptr<int>(y);
        for (int x = 0; x < size.width; ++x)
            if (g[x])
                ++count[l[x]];
    }
    for (int i = 1; i < n; ++i) {
        const double mm2 = count[i] * mmPerPx * mmPerPx;
        lost.largestMm2 = std::max(lost.largestMm2, mm2);
        if (mm2 >= kLostAreaLimitMm2)
            ++lost.regions;
    }
    if (!dump.empty()) {
        cv::Mat shown = back.clone();
        shown.setTo(cv::Scalar(0, 0, 255), gone);
        cv::imwrite(dump.string(), shown);
    }
    return lost;
}

// ---- the scanning road ----

struct Road {
    leafscan::testing::ScopedTestHome home;
    fs::path captures;
    std::string error;

    Road() {
        benchsim::PrepareScanRoad(home);
        captures = home.root() / "captures";
        // The scanning window's settings as the template ships them.
        g_bSinglePageOptimizeBlackEdge = 1;
        GetSeriesByDeviceCode("QSA201"); // the simulated scanner's device type
        const std::string calibration = (home.root() / "config.data").string();
        benchsim::WriteBytes(calibration, booksim::makeLaserCalibration(cv::Size(kStillWidth, kStillHeight)));
        // The calibration goes to both servers, as the scanning window hands it over.
        if (!RunKpProcess(1) || !RunKpProcess(2))
            error = "the staged Pagepipe servers did not start";
        else if (LoadLaserConfig4Pipe(calibration.c_str(), kStillWidth, kStillHeight, 0) != 0)
            error = "the server refused the laser calibration";
    }
    ~Road() {
        CloseKpProcess(1);
        CloseKpProcess(2);
        g_Log.Close();
    }

    // The page records the capture handler reports for the capture in one scan style.
    std::vector<ImageItemInfo> Process(const fs::path& scan, const fs::path& laser, int style) {
        CPicProcessThread::PicData p{};
        std::snprintf(p.szSrcPath, sizeof p.szSrcPath, "%s", scan.c_str());
        std::snprintf(p.szLinesPath, sizeof p.szLinesPath, "%s", laser.c_str());
        p.nScanStyle = style;
        p.bAutoPageBreak = style == 1 ? 1 : 0;
        p.nPageBreakOrder = style == 1 ? 1 : 0;
        p.nColorMode = 1;  // the window's default colour option
        p.nFingerMode = 1; // and its default finger removal
        FakePreview preview;
        preview.rule.szPrefix = "p";
        preview.rule.nDigits = 4;
        preview.rule.bNumbering = 1;
        p.pPreview = &preview;
        const std::atomic<int> stop{0};
        ProcessCapture(p, 1, DefaultPageOperations(), stop);
        std::vector<ImageItemInfo> pages;
        for (const auto& d : preview.Done())
            if (d.hasRecord)
                pages.push_back(d.record);
        return pages;
    }
};

std::string Arg(int argc, char** argv, const char* name, const char* fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    ocr::EnsureOpenMpThreadLimit(argv); // as the program runs its recognition
    const int scenes = std::max(1, std::atoi(Arg(argc, argv, "scenes", "12").c_str()));
    const std::string set = Arg(argc, argv, "set", "held-out");
    const std::string curvature = Arg(argc, argv, "curvature", "all");
    const fs::path dump = Arg(argc, argv, "dump", "");
    const int only = std::atoi(Arg(argc, argv, "scene", "-1").c_str());
    if (set != "tune" && set != "held-out") {
        std::fprintf(stderr, "--set is tune or held-out\n");
        return 2;
    }
    if (!dump.empty())
        fs::create_directories(dump);
    booksim::ensureGuiApplication();
    Reader reader;
    if (!reader.Ok()) {
        std::fprintf(stderr, "no recognition engine: %s\n", reader.Error().c_str());
        return 1;
    }
    Road road;
    if (!road.error.empty()) {
        std::fprintf(stderr, "%s\n", road.error.c_str());
        return 1;
    }
    std::printf("Single page mode on open books, %d scenes per row, %s set\n", scenes, set.c_str());
    std::printf("%-7s %8s %8s %8s %9s %9s %12s %8s %s\n", "row", "truth", "book", "single", "vs book",
                "missing", "lost>=2mm2", "largest", "verdict");
    bool allMet = true;
    for (const Row& row : kRows) {
        if (curvature != "all" && curvature != row.name)
            continue;
        long truthWords = 0, bookWords = 0, singleWords = 0;
        int lostRegions = 0, missing = 0;
        double largest = 0;
        for (int i = 0; i < scenes; ++i) {
            if (only >= 0 && i != only)
                continue;
            const booksim::SceneOptions options = SceneFor(set == "held-out", row, i);
            const booksim::RenderedScene scene = booksim::renderScene(options);
            const std::string tag = std::string(row.name) + "_" + std::to_string(i);
            const fs::path scan = road.captures / (tag + ".jpg"), laser = road.captures / (tag + "_l.jpg");
            if (!benchsim::WriteBytes(scan, booksim::encodeJpeg(scene.capture, kStillQuality)) ||
                !benchsim::WriteBytes(laser, booksim::encodeJpeg(scene.laser, kStillQuality))) {
                std::fprintf(stderr, "the capture could not be written\n");
                return 1;
            }
            std::string text;
            for (const auto& p : scene.truth.pages)
                for (const auto& l : p.textLines)
                    text += l.text + "\n";
            const Bag truth = BagOf(Words(text));
            for (const auto& [w, c] : truth)
                truthWords += c;

            const auto single = road.Process(scan, laser, 2);
            const auto book = road.Process(scan, laser, 1);
            if (single.size() != 1 || book.size() != 2) {
                std::fprintf(stderr, "%s: %zu single and %zu book pages\n", tag.c_str(), single.size(),
                             book.size());
                ++missing;
                continue;
            }
            const int s = Matched(truth, BagOf(reader.Read(single[0].csDst)));
            std::vector<std::string> both = reader.Read(book[0].csDst);
            for (auto& w : reader.Read(book[1].csDst))
                both.push_back(std::move(w));
            const int b = Matched(truth, BagOf(both));
            singleWords += s;
            bookWords += b;
            KpPageCorners corners{};
            std::memcpy(&corners, single[0].segPoints, std::min(sizeof corners, sizeof single[0].segPoints));
            const cv::Mat page = cv::imread(single[0].csDst, cv::IMREAD_COLOR);
            const Lost lost =
                PaperOverPrint(scene, page, corners, dump.empty() ? fs::path() : dump / (tag + ".jpg"));
            if (!dump.empty()) {
                std::error_code ec;
                std::ofstream(dump / (tag + "_truth.txt")) << text;
                fs::copy_file(single[0].csDst, dump / (tag + "_single.jpg"),
                              fs::copy_options::overwrite_existing, ec);
                for (int k = 0; k < 2; ++k)
                    fs::copy_file(book[k].csDst, dump / (tag + "_book" + std::to_string(k) + ".jpg"),
                                  fs::copy_options::overwrite_existing, ec);
            }
            lostRegions += lost.regions;
            largest = std::max(largest, lost.largestMm2);
            std::fprintf(
                stderr, "  %s seed %llu: single %d words (%d dpi), book %d (%d dpi); largest lost %.2f mm2\n",
                tag.c_str(), static_cast<unsigned long long>(options.seed), s,
                GetImageDpiOrDefault(single[0].csDst), b, GetImageDpiOrDefault(book[0].csDst),
                lost.largestMm2);
        }
        const double ratio = bookWords > 0 ? 1.0 * singleWords / bookWords : 0;
        const bool met = missing == 0 && ratio >= kWordTarget && lostRegions == 0;
        allMet = allMet && met;
        std::printf("%-7s %8ld %8ld %8ld %8.1f%% %9d %12d %7.2f  %s\n", row.name, truthWords, bookWords,
                    singleWords, 100 * ratio, missing, lostRegions, largest, met ? "met" : "MISSED");
    }
    std::printf(
        "targets: words in Single page mode >= %.0f %% of Book mode's; no lost print region of %.0f mm2\n",
        100 * kWordTarget, kLostAreaLimitMm2);
    return allMet ? 0 : 3;
}
