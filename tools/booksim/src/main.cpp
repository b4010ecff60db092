// booksim: writes a synthetic scene (capture, laser picture, flat pages, truth JSON) or a page-turn
// sequence into a folder, for fixtures and for looking at what the simulated scanner shows.
#include "booksim/LaserCalibration.h"
#include "booksim/SceneRenderer.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void usage() {
    std::cerr
        << "usage: booksim --out DIR [--kind book|sheet] [--seed N] [--size WxH] [--turns 0..3]\n"
           "               [--skew DEG] [--script latin|cjk|mixed|japanese] [--vertical] [--columns N]\n"
           "               [--layout book|article|form|figures|letter|drawing|picture] [--latin-runs] "
           "[--holes N]\n"
           "               [--fingers N] [--pen N] [--handwriting] [--seals N] [--blank left|right|both]\n"
           "               [--dark-bleed] [--dark-lower-half] [--no-laser] [--flat-pages] [--jpeg Q] "
           "[--page-turn FRAMES]\n"
           "               [--calibration] [--free-pages LOW,HIGH]\n";
}

// Comma-separated numbers, exactly `count` of them (or up to it when `atMost`).
std::vector<double> numbers(const std::string& s, std::size_t count, bool atMost = false) {
    std::vector<double> v;
    std::size_t at = 0;
    // The `<=` gives a trailing comma or an empty string one more pass with an empty part, which
    // std::stod rejects by throwing. For "3,12" the passes read "3" at 0 and "12" at 2, then `at`
    // becomes 5, past the size of 4, and the loop ends.
    while (at <= s.size()) {
        // After the last comma find returns npos, which min cuts down to the string's end, so the
        // final part needs no special case.
        const std::size_t comma = std::min(s.find(',', at), s.size());
        std::size_t used = 0;
        const std::string part = s.substr(at, comma - at);
        v.push_back(std::stod(part, &used));
        // stod stops quietly at the first character it can't use, so "12mm" would pass as 12;
        // comparing the used length with the part's length turns that into an error.
        if (used != part.size())
            throw std::invalid_argument(s);
        at = comma + 1;
    }
    if (atMost ? v.empty() || v.size() > count : v.size() != count)
        throw std::invalid_argument(s);
    return v;
}

// Files appear whole or not at all: written under a temporary name beside the target, then renamed.
bool writeFile(const fs::path& path, const std::vector<unsigned char>& bytes) {
    // The suffix is added to the full name, so capture.jpg becomes capture.jpg.part in the same
    // folder, and the rename stays within one directory.
    const fs::path tmp = path.string() + ".part";
    {
        // The inner block destroys the stream, which flushes and closes the file, before the
        // rename below runs.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.good()) {
            // The result of the removal is ignored: the caller learns of the failed write through
            // the return value either way.
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

// Encodes in memory first so that the bytes can go through writeFile. Only the exact extension
// ".png" selects lossless output; any other name gets JPEG at a fixed 92, which --jpeg doesn't
// change.
bool writeImage(const fs::path& path, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    if (path.extension() == ".png")
        cv::imencode(".png", image, bytes);
    else
        bytes = booksim::encodeJpeg(image, 92);
    return writeFile(path, bytes);
}

bool writeText(const fs::path& path, const std::string& text) {
    return writeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

} // namespace

int main(int argc, char** argv) {
    booksim::SceneOptions opt;
    fs::path out;
    int pageTurn = 0;
    bool calibration = false, flatPages = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (a == "--out")
                out = next();
            else if (a == "--kind") {
                const std::string k = next();
                if (k != "book" && k != "sheet")
                    throw std::invalid_argument(k);
                opt.kind = k == "sheet" ? booksim::SceneKind::FlatSheet : booksim::SceneKind::OpenBook;
            } else if (a == "--seed")
                opt.seed = std::stoull(next());
            else if (a == "--size") {
                const std::string s = next();
                const auto x = s.find('x');
                if (x == std::string::npos)
                    throw std::invalid_argument(s);
                opt.captureSize = {std::stoi(s.substr(0, x)), std::stoi(s.substr(x + 1))};
            } else if (a == "--turns")
                opt.quarterTurns = std::stoi(next());
            else if (a == "--skew")
                opt.skewDegrees = std::stod(next());
            else if (a == "--script") {
                const std::string s = next();
                opt.script = s == "cjk"        ? booksim::Script::Cjk
                             : s == "mixed"    ? booksim::Script::Mixed
                             : s == "japanese" ? booksim::Script::Japanese
                                               : booksim::Script::Latin;
            } else if (a == "--vertical")
                opt.verticalText = true;
            else if (a == "--columns")
                opt.columns = std::stoi(next());
            else if (a == "--layout") {
                const std::string l = next();
                if (l == "book")
                    opt.layout = booksim::PageLayout::Book;
                else if (l == "article")
                    opt.layout = booksim::PageLayout::Article;
                else if (l == "form")
                    opt.layout = booksim::PageLayout::Form;
                else if (l == "figures")
                    opt.layout = booksim::PageLayout::Figures;
                else if (l == "letter")
                    opt.layout = booksim::PageLayout::Letter;
                else if (l == "drawing")
                    opt.layout = booksim::PageLayout::Drawing;
                else if (l == "picture")
                    opt.layout = booksim::PageLayout::Picture;
                else
                    throw std::invalid_argument(l);
            } else if (a == "--latin-runs")
                opt.latinRuns = true;
            else if (a == "--holes")
                opt.holes = std::stoi(next());
            else if (a == "--fingers")
                opt.fingers = std::stoi(next());
            else if (a == "--pen")
                opt.penMarks = std::stoi(next());
            else if (a == "--handwriting")
                opt.handwriting = true;
            else if (a == "--seals")
                opt.seals = std::stoi(next());
            else if (a == "--dark-bleed")
                opt.darkBleed = true;
            else if (a == "--dark-lower-half")
                opt.darkBleed = opt.darkLowerHalf = true;
            else if (a == "--blank") {
                const std::string s = next();
                opt.blank = {s == "left" || s == "both", s == "right" || s == "both"};
            } else if (a == "--no-laser")
                opt.laser = false;
            else if (a == "--flat-pages")
                flatPages = true;
            else if (a == "--jpeg")
                opt.jpegQuality = std::stoi(next());
            else if (a == "--page-turn")
                pageTurn = std::stoi(next());
            else if (a == "--calibration")
                calibration = true;
            else if (a == "--curvature")
                opt.curvature = std::stod(next());
            // The book's shape and light as given, not drawn from the seed.
            else if (a == "--light") {
                opt.lightUnevenness = std::stod(next());
                opt.variedGeometry = false;
            } else if (a == "--nominal")
                opt.variedGeometry = false;
            else if (a == "--taper") {
                opt.bookShape.taper = std::stod(next());
                opt.variedGeometry = false;
            } else if (a == "--fan") {
                opt.variedGeometry = false;
                const auto v = numbers(next(), 2, true);
                opt.bookShape.fanMm = v[0];
                opt.bookShape.fanSheets = v.size() > 1 ? int(v[1]) : 0;
            } else if (a == "--free-pages") {
                const auto v = numbers(next(), 2);
                if (!(v[0] > 0) || !(v[1] >= v[0]))
                    throw std::invalid_argument(a);
                opt.freePages = booksim::FreePages{{v[0], v[1]}};
            } else if (a == "--camera") {
                const auto v = numbers(next(), 6);
                booksim::CameraVariation c;
                c.heightMm = v[0];
                c.offsetMm = {v[1], v[2]};
                c.tiltDegrees = v[3];
                c.tiltTowardsDegrees = v[4];
                c.focalScale = v[5];
                if (!(c.heightMm > 100) || !(c.focalScale > 0.2))
                    throw std::invalid_argument(a);
                opt.camera = c;
            } else {
                usage();
                return 2;
            }
        } catch (const std::exception&) {
            std::cerr << "booksim: bad value for " << a << "\n";
            return 2;
        }
    }
    if (out.empty() || opt.captureSize.width < 64 || opt.captureSize.height < 48) {
        usage();
        return 2;
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
        std::cerr << "booksim: cannot create " << out << ": " << ec.message() << "\n";
        return 1;
    }
    booksim::ensureGuiApplication();
    bool ok = true;
    if (pageTurn > 0) {
        if (calibration)
            ok &= writeFile(out / "config.data",
                            booksim::makeLaserCalibration(booksim::SceneRenderer(opt).device()));
        const auto seq = booksim::renderPageTurn(opt, 3, pageTurn, 3);
        for (std::size_t i = 0; i < seq.frames.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%03zu.jpg", i);
            ok &= writeImage(out / name, seq.frames[i].image);
        }
        ok &= writeText(out / "before.json", booksim::to_json(seq.before));
        ok &= writeText(out / "after.json", booksim::to_json(seq.after));
    } else {
        booksim::RenderedScene scene = booksim::renderScene(opt);
        // The calibration of the scanner the scene was captured with.
        if (calibration)
            ok &= writeFile(out / "config.data", booksim::makeLaserCalibration(scene.device));
        ok &= writeImage(out / "capture.jpg", scene.capture);
        if (!scene.laser.empty())
            ok &= writeImage(out / "laser.jpg", scene.laser);
        for (std::size_t i = 0; i < scene.flatPages.size(); ++i) {
            if (!flatPages)
                break;
            const std::string name = "flat_" + std::to_string(i) + ".png";
            scene.truth.pages[i].flatImage = name;
            ok &= writeImage(out / name, scene.flatPages[i]);
        }
        ok &= writeText(out / "truth.json", booksim::to_json(scene.truth));
    }
    if (!ok) {
        std::cerr << "booksim: could not write every file into " << out << "\n";
        return 1;
    }
    return 0;
}
