/*
 * Turns a command line into one batch operation over the .jpg files of a folder, or into a folder
 * of generated pages. Main parses the arguments into MakeOptions or RunOptions; making ends in
 * MakePages, while an operation lists its pages with PagesOf, passes them to Run and prints the
 * RunResult through WriteReport. Run picks a work function by the operation's name and gives a
 * BatchRunner one item per page. An item's index is its position in the page list, and it ties
 * outputs and result slots back to the page. Slots shared with the workers are sized before the
 * start and read after Wait.
 */
#include "BatchRun.h"

#include "batch/BMPWindow.h"
#include "batch/BlankPageCheckDialog.h"
#include "batch/ConvertPage.h"
#include "batch/ModalWindow.h"

#include "booksim/SceneRenderer.h"
#include "pagefile/ScanInfoExif.h"
#include "platform/sys/AtomicFile.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

namespace batchrun {

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened leaves the stream in a failed state and the write does nothing, so
// the test at the end reports that case too.
bool WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Empty parts in the middle are kept and an empty one after the last separator is not: "1,,3,4"
// gives four parts, "1,2,3," gives three and an empty text gives none. Main depends on the count
// when it asks for exactly four.
std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        parts.push_back(part);
    return parts;
}

// "620x877" gives 620 and 877. A side that does not start with a number reads as 0 and is refused
// by the last test. Without an 'x' both outputs keep their old values; after any other refusal
// they may already be overwritten.
bool ParseSize(const std::string& text, int& w, int& h) {
    const auto x = text.find('x');
    if (x == std::string::npos)
        return false;
    w = std::atoi(text.substr(0, x).c_str());
    h = std::atoi(text.substr(x + 1).c_str());
    return w > 0 && h > 0;
}

} // namespace

// Stops at the first file that cannot be written; the pages made before it stay in the folder, and
// error names the path.
bool MakePages(const fs::path& folder, const MakeOptions& options, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    booksim::ensureGuiApplication();
    // A few distinct text pages serve a long run; rendering one costs more than the batch does with it.
    std::map<int, cv::Mat> rendered;
    std::ofstream blankList(folder / "pages.txt");
    for (int i = 1; i <= options.count; ++i) {
        char name[32];
        // The zero padding makes name order equal to page order up to 99999, which PagesOf relies
        // on when it sorts by path.
        std::snprintf(name, sizeof name, "image%05d.jpg", i);
        // The test for a positive blankEvery must come first, since it keeps 0 away from the
        // modulo. With blankEvery 3, pages 3, 6 and 9 are blank.
        const bool blank = options.blankEvery > 0 && i % options.blankEvery == 0;
        cv::Mat page;
        if (blank) {
            // A blank page is light grey paper with faint grain, not one flat colour. The noise
            // matrix is unsigned, so negative samples become 0 and the grain only brightens: each
            // channel ends between 246 and 255, where the addition saturates.
            page = cv::Mat(options.height, options.width, CV_8UC3, cv::Scalar(246, 246, 246));
            cv::Mat noise(page.size(), CV_8UC3);
            cv::randn(noise, 0, 3);
            page += noise;
            blankList << name << "\n";
        } else {
            // Four keys, 0 to 3, give the seeds 100 to 103, so pages 1, 5 and 9 carry the same
            // picture. A picture is rendered when the first text page with its key comes up.
            const int key = i % 4;
            if (!rendered.count(key)) {
                booksim::SceneOptions scene;
                scene.seed = static_cast<std::uint64_t>(100 + key);
                scene.kind = booksim::SceneKind::FlatSheet;
                cv::Mat image = booksim::renderFlatPage(scene, 300).image;
                // The renderer chooses its own picture size; scaling before the picture is cached
                // means the work is done once per key and not once per page.
                if (image.cols != options.width || image.rows != options.height)
                    cv::resize(image, image, {options.width, options.height}, 0, 0, cv::INTER_AREA);
                rendered[key] = image;
            }
            // This shares the cached pixels instead of copying them. Drawing on page after this
            // point would change every later page with the same key.
            page = rendered[key];
        }
        const fs::path path = folder / name;
        if (!WriteBytes(path, booksim::encodeJpeg(page, options.quality))) {
            error = "cannot write " + path.string();
            return false;
        }
        QuomScanExifInfo info;
        info.StdDpi = 300;
        info.RealDpi = 300;
        info.ScanType = 2;
        info.PageFlag_LR = "F";
        info.DewrapFlag = "Edge";
        // The scan block has to follow WriteBytes, which truncates the file when it opens it: in
        // the reverse order the block would be lost.
        if (!WriteQuomScanExifInfo(path.string(), info)) {
            error = "cannot write the scan block of " + path.string();
            return false;
        }
    }
    return true;
}

// The order of the result matters beyond the listing: Run derives the left or right side and the
// colour pipe from a page's position in it.
std::vector<fs::path> PagesOf(const fs::path& folder) {
    std::vector<fs::path> pages;
    std::error_code ec;
    // With the error code a missing or unreadable folder yields an empty list instead of an
    // exception, and an error during the walk ends it with the pages found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // The extension is compared exactly, so "a.JPG" and "a.jpeg" are left out.
        if (it->is_regular_file() && !name.starts_with('.') && it->path().extension() == ".jpg")
            pages.push_back(it->path());
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

// The text must be digits with at most one unit letter after them: "20K" and "20" both ask for 20
// with unit K, "2m" asks for 2 with unit M, and "20KB", "-5K" and "K" give 0. Callers read 0 as a
// refusal.
std::uint64_t ParseResizeSize(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const std::string unit = text.substr(digits);
    if (!unit.empty() && unit != "K" && unit != "M" && unit != "k" && unit != "m")
        return 0;
    const std::uint64_t value = batch::LeadingNumber(text);
    return batch::ResizeTargetBytes(value, unit == "M" || unit == "m" ? "M" : "K");
}

// The mode is the position in the table plus one, so "180" at index 2 gives 3. The order of the
// names is therefore part of the interface, and 0 stays free for an unknown name.
int RotateModeOf(const std::string& name) {
    static const char* const kNames[] = {"l90", "r90", "180", "flipv", "fliph"};
    for (int i = 0; i < 5; ++i)
        if (name == kNames[i])
            return i + 1;
    return 0;
}

// False means the operation was refused before the runner started. Pages that fail do not make it
// false; they are counted in result. Blank names are appended to result.blankPages, so pass a
// fresh result for each run.
bool Run(const std::vector<fs::path>& pages, const RunOptions& options, RunResult& result,
         std::string& error) {
    std::vector<batch::BatchItem> items;
    // The third value is the position modulo 2, which the edgeclip work reads as the side of the
    // spread.
    for (std::size_t i = 0; i < pages.size(); ++i)
        items.push_back({static_cast<int>(i), pages[i].string(), static_cast<int>(i % 2), {}});
    batch::BatchRunner::Work work;
    // Both pointers stay null unless the chosen operation fills them, and the code after the run
    // uses that to decide what to copy into result. The work function holds a second reference to
    // the same vector.
    std::shared_ptr<std::vector<char>> blank;
    std::shared_ptr<std::vector<int>> rounds;
    if (options.op == "crop") {
        // The settings are copied into the work function, as in the other branches, so the workers
        // do not depend on the caller's options object.
        const auto settings = options.crop;
        work = [settings](const batch::BatchItem& item, batch::BatchRunner& runner) {
            return batch::CropPage(item.path, settings, {}, [&runner](const std::string& name) {
                return runner.Question().Ask(name, runner.StopFlag());
            });
        };
    } else if (options.op == "edgeclip") {
        const auto settings = options.edge;
        // Name order gives the spreads: the first of two names is the left page.
        work = [settings](const batch::BatchItem& item, batch::BatchRunner& runner) {
            batch::EdgeCutData data;
            // Positions 0, 2 and 4 are cut as left pages and 1, 3 and 5 as right ones. A page
            // missing from the folder swaps the sides of all pages after it.
            data.right = item.setting;
            return batch::EdgeClipPage(item.path, settings, data, [&runner](const std::string& name) {
                return runner.Question().Ask(name, runner.StopFlag());
            });
        };
    } else if (options.op == "rotate") {
        const int mode = options.rotateMode;
        const int quality = batch::RotateQuality(options.quality);
        work = [mode, quality](const batch::BatchItem& item, batch::BatchRunner&) {
            return batch::RotatePage(item.path, mode, quality);
        };
    } else if (options.op == "erase") {
        const bool white = options.white;
        work = [white](const batch::BatchItem& item, batch::BatchRunner&) {
            return batch::EraseHandwritingPage(item.path, white);
        };
    } else if (options.op == "holefill") {
        const int minR = options.minRadius, maxR = options.maxRadius;
        work = [minR, maxR](const batch::BatchItem& item, batch::BatchRunner&) {
            return batch::FillHolesPage(item.path, minR, maxR);
        };
    } else if (options.op == "resize") {
        std::vector<std::string> sources;
        for (const auto& page : pages)
            sources.push_back(page.string());
        // The folder the window would have picked: made when missing.
        std::error_code made;
        fs::create_directories(options.outFolder, made);
        std::string reason;
        // The plan holds one output path per page at the page's own index. It is const and shared,
        // so the workers can read it together without a lock.
        auto outputs = std::make_shared<const std::vector<std::string>>(
            batch::PlanResizeOutputs(sources, options.outFolder, reason));
        // A plan of another length than the page list is the sign of a refusal. An empty page list
        // is exempt, since its plan has nothing to say about the folder.
        if (outputs->size() != sources.size() && !sources.empty()) {
            error = "refused output folder " + options.outFolder + (reason.empty() ? "" : ": " + reason);
            return false;
        }
        // Main has already refused a size of 0; this covers callers that fill RunOptions
        // themselves. The output folder has been created by this point.
        if (options.resizeTarget == 0) {
            error = "no size given";
            return false;
        }
        // Each worker writes only the slot of its own page, so no lock is needed as long as the
        // vector keeps its size during the run. A page that never ran keeps 0.
        rounds = std::make_shared<std::vector<int>>(items.size(), 0);
        const auto mode = options.resizeMode;
        const auto target = options.resizeTarget;
        work = [outputs, rounds, mode, target](const batch::BatchItem& item, batch::BatchRunner&) {
            const auto i = static_cast<std::size_t>(item.index);
            batch::ResizeResult r = batch::ResizeCopy(item.path, (*outputs)[i], mode, target);
            (*rounds)[i] = r.rounds;
            return r.outcome;
        };
    } else if (options.op == "bmp") {
        // The window's rules: a folder of its own, made when missing, never one that holds a page.
        std::vector<std::string> sources;
        for (const auto& page : pages)
            sources.push_back(page.string());
        std::error_code made;
        fs::create_directories(options.outFolder, made);
        // The refusal comes before any copy is planned, so the pages are untouched, though the
        // folder may have been created just above.
        if (options.outFolder.empty() || batch::FolderHoldsAPage(options.outFolder, sources)) {
            error = "refused output folder " + options.outFolder;
            return false;
        }
        work = batch::PictureCopyWork(batch::PlanCopyTargets(sources, options.outFolder, ".bmp"), 0);
    } else if (options.op == "blank") {
        // The elements are char because vector<bool> packs several flags into one byte, and two
        // workers writing neighbouring pages would then race on it.
        blank = std::make_shared<std::vector<char>>(items.size(), 0);
        work = [blank](const batch::BatchItem& item, batch::BatchRunner&) {
            // Starting from false keeps a page out of the blank list when its test ends without
            // setting the flag.
            bool isBlank = false;
            pagefile::PageOutcome outcome = batch::TestBlankPage(item.path, isBlank);
            (*blank)[static_cast<std::size_t>(item.index)] = isBlank ? 1 : 0;
            return outcome;
        };
    } else if (options.op == "adjust") {
        const batch::HueContrastSettings settings = options.adjust;
        work = [settings](const batch::BatchItem& item, batch::BatchRunner&) {
            return batch::AdjustPage(item.path, settings);
        };
    } else if (options.op == "colour") {
        // Each page is converted from itself, through the pipe of its position's parity.
        const int mode = options.colourMode, intensity = options.intensity;
        work = [mode, intensity](const batch::BatchItem& item, batch::BatchRunner&) {
            batch::ColourModeJob job;
            job.source = item.path;
            job.target = item.path;
            job.mode = mode;
            job.intensity = intensity;
            job.pipe = batch::ColourPipeOfPosition(item.index);
            return batch::ColourModePage(job);
        };
    } else {
        error = "unknown operation: " + options.op;
        return false;
    }
    // The clock starts after the checks and the output planning, so the seconds cover the runner's
    // work alone. A steady clock is not disturbed when the system time is changed.
    const auto start = std::chrono::steady_clock::now();
    batch::BatchRunner runner;
    // The default answer has to be in place before Start, because a worker may ask about an empty
    // cut on its first page.
    runner.Question().SetDefault(options.emptyGoOn);
    int threads = batch::BatchRunner::ResolveThreadCount(options.threads);
    // This needs the resolved count, as options.threads may still be 0 for one worker per core. A
    // count of 3 becomes 4 here.
    if (options.op == "colour" && options.evenGroups)
        threads = batch::ColourGroupCount(threads); // one pipe server a group
    if (!items.empty()) {
        runner.Start(std::move(items), work, threads, nullptr);
        // Everything read below, from the report to the rounds and blank flags, is complete only
        // once the workers have finished.
        runner.Wait();
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& report = runner.Report();
    result.done = report.Done();
    result.failed = report.Failed();
    // Pages that needed no change and pages the runner never reached are added together, so the
    // report cannot tell them apart.
    result.skipped = report.Unchanged() + report.NotRun();
    result.threads = items.empty() ? threads : runner.ThreadCount();
    result.failures = report.Failures();
    if (rounds)
        result.rounds = *rounds;
    // Walking the slots by index lists the blank pages in page order, whatever order the workers
    // finished in.
    if (blank)
        for (std::size_t i = 0; i < blank->size(); ++i)
            if ((*blank)[i] != 0)
                result.blankPages.push_back(pages[i].filename().string());
    return true;
}

namespace {

// The length of the UTF-8 character at text[i], 0 when the bytes there are none.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The leading bits give the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4.
    // A continuation byte such as 0x80 cannot start a character and gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Testing the length against the end of the text here keeps the loop below within bounds. The
    // lead bytes 0xC0 and 0xC1 could only spell ASCII in two bytes.
    if (n == 0 || i + n > text.size() || (n == 2 && c < 0xC2))
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    // The fallback to i keeps the read inside the text when a one-byte character ends it. The
    // value counts only for three and four bytes, where the loop has already checked the second
    // byte.
    const auto c1 = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
    // Some sequences caught here: E0 80 80 would be U+0000 in three bytes, ED A0 80 is the
    // surrogate U+D800 and F4 90 80 80 is U+110000.
    if ((n == 3 && c == 0xE0 && c1 < 0xA0) || (n == 3 && c == 0xED && c1 >= 0xA0) ||
        (n == 4 && c == 0xF0 && c1 < 0x90) || (n == 4 && c > 0xF4) || (n == 4 && c == 0xF4 && c1 >= 0x90))
        return 0; // overlong, surrogate or past U+10FFFF
    return n;
}

void Hex(std::string& out, const char* prefix, unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, value);
    out += text;
}

// The text form (backslash escapes, \\xHH for a byte) or the JSON form (\\uXXXX, U+FFFD for a byte that
// is no UTF-8) of a name.
std::string Escaped(const std::string& text, bool json) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = Utf8Length(text, i);
        // Escaping the backslash itself keeps the output unambiguous: a line break prints as \n,
        // while a name holding a real backslash and an n prints as \\n.
        if (c == '\\' || (json && c == '"')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (n == 0) {
            // Only this one byte is consumed, and decoding starts afresh at the next. For the
            // bytes C3 41 the text form is \xC3A, so a broken lead byte does not swallow the
            // letter after it.
            Hex(out, json ? "\\u" : "\\x", json ? 0xFFFD : c, json ? 4 : 2);
        } else if (c < 0x20 || c == 0x7F) {
            Hex(out, json ? "\\u" : "\\x", c, json ? 4 : 2);
        } else {
            // A whole character is copied at once and skipped, since its continuation bytes would
            // look invalid if the loop met them one by one.
            out.append(text, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out;
}

} // namespace

std::string EscapeName(const std::string& name) {
    return Escaped(name, false);
}

std::string JsonString(const std::string& text) {
    return "\"" + Escaped(text, true) + "\"";
}

void WriteReport(const std::string& op, const RunResult& result, OutputForm form, std::ostream& out,
                 std::ostream& err) {
    // In the Null form the output carries nothing but names and terminators, so a reader can split
    // it on NUL; all other lines go to the error stream.
    std::ostream& report = form == OutputForm::Null ? err : out;
    if (form == OutputForm::Null) {
        // The names alone: the blank pages of the blank test, the failed pages of any other operation.
        if (op == "blank")
            for (const auto& name : result.blankPages)
                out << name << '\0';
        else
            for (const auto& failure : result.failures)
                out << failure.fileName << '\0';
    }
    for (const auto& failure : result.failures) {
        if (form == OutputForm::Json)
            report << "{\"failed\":" << JsonString(failure.fileName)
                   << ",\"reason\":" << JsonString(failure.reason) << "}\n";
        else
            report << "failed " << EscapeName(failure.fileName) << ": " << EscapeName(failure.reason) << "\n";
    }
    // The Null form has already written the blank names to out.
    if (form != OutputForm::Null)
        for (const auto& name : result.blankPages)
            report << (form == OutputForm::Json ? "{\"blank\":" + JsonString(name) + "}" : EscapeName(name))
                   << "\n";
    // An empty list also covers a resize over no pages, which keeps the division below away from
    // zero. Rounds of 1, 2 and 6 give a mean of 3.00 and a most of 6; a page that never ran counts
    // as 0.
    if (!result.rounds.empty()) {
        int most = 0;
        long total = 0;
        for (int r : result.rounds) {
            most = std::max(most, r);
            total += r;
        }
        const double mean = static_cast<double>(total) / static_cast<double>(result.rounds.size());
        char rounds[128];
        std::snprintf(rounds, sizeof rounds,
                      form == OutputForm::Json ? "{\"rounds_mean\":%.2f,\"rounds_most\":%d}"
                                               : "rounds: %.2f a page, at most %d",
                      mean, most);
        report << rounds << "\n";
    }
    // The rate counts failed and skipped pages as well: 8 done, 1 failed and 1 skipped in 4
    // seconds give 2.50 pages a second.
    const int pages = result.done + result.failed + result.skipped;
    const double rate = result.seconds > 0 ? pages / result.seconds : 0.0;
    char line[256];
    if (form == OutputForm::Json)
        std::snprintf(line, sizeof line,
                      "{\"op\":%s,\"done\":%d,\"failed\":%d,\"skipped\":%d,\"threads\":%d,\"seconds\":%.2f,"
                      "\"pages_per_second\":%.2f}",
                      JsonString(op).c_str(), result.done, result.failed, result.skipped, result.threads,
                      result.seconds, rate);
    else
        std::snprintf(line, sizeof line,
                      "%s: %d done, %d failed, %d skipped, %d threads, %.2f s, %.2f pages/s",
                      EscapeName(op).c_str(), result.done, result.failed, result.skipped, result.threads,
                      result.seconds, rate);
    report << line << "\n";
}

// Returns 0 on success, 1 when a page failed or the pages could not be made, and 2 for a command
// line or an operation that was refused.
int Main(int argc, char** argv, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto usage = [&err] {
        err << "usage: batchrun --make-pages N [--size WxH] [--blank-every K] DIR\n"
               "       batchrun --op crop [--threads N] [--edges L,T,R,B | --centre U,D,L,R] [--clear] DIR\n"
               "       batchrun --op edgeclip [--threads N] [--left-outer V] [--left-inner V] [--right-inner "
               "V]\n"
               "                [--right-outer V] [--top V] [--bottom V] [--cut-inner] [--cut-vertical] DIR\n"
               "       (both operations: [--empty go|skip], the answer to a cut that leaves nothing)\n"
               "       batchrun --op rotate l90|r90|180|flipv|fliph [--threads N] DIR\n"
               "       batchrun --op blank [--threads N] DIR (the blank pages' names)\n"
               "       batchrun --op erase [--white] [--threads N] DIR\n"
               "       batchrun --op holefill MIN MAX [--threads N] DIR\n"
               "       batchrun --op resize compress|zoom SIZE[K|M] OUTDIR [--threads N] DIR\n"
               "       (SIZE in KiB unless it ends in M; the copies keep their names in OUTDIR)\n"
               "       batchrun --op bmp OUTDIR [--threads N] DIR (a BMP copy of each page in OUTDIR)\n"
               "       batchrun --op adjust CONTRAST SHARP STROKE ORDER [--threads N] DIR\n"
               "                (each -5..5; ORDER 1 contrast, 2 sharpness, 3 stroke weight last)\n"
               "       batchrun --op colour MODE [--intensity K] [--threads N] DIR\n"
               "       (every operation: [--null] the listed names NUL-terminated, the report on stderr;\n"
               "        [--json] one JSON object a line; else control characters in names are escaped)\n";
        return 2;
    };
    if (args.size() < 2)
        return usage();
    // The folder is taken off before the loop, so no option can swallow it as a value: in
    // "--threads DIR" the option is left without one and the usage is printed.
    const fs::path folder = args.back();
    args.pop_back();
    MakeOptions make;
    RunOptions run;
    OutputForm form = OutputForm::Text;
    bool making = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // This describes the option at the start of the pass. It stays true after value() has
        // moved i, so a branch that needs further arguments must test i again.
        const bool hasValue = i + 1 < args.size();
        // Each call moves i on by one argument, so a branch that needs the text twice has to keep
        // it.
        const auto value = [&]() -> std::string { return hasValue ? args[++i] : std::string(); };
        const auto setEdge = [&](batch::CutEdits& edits, int field) {
            if (!hasValue)
                return false;
            // The text is stored as typed and not checked here. The fields are 0 outer, 1 inner, 2
            // top and 3 bottom.
            edits[static_cast<std::size_t>(field)].text = value();
            return true;
        };
        // An option that lacks its value matches no branch with this test and ends in the usage at
        // the bottom.
        if (a == "--make-pages" && hasValue) {
            making = true;
            make.count = std::atoi(value().c_str());
        } else if (a == "--size" && hasValue) {
            if (!ParseSize(value(), make.width, make.height))
                return usage();
        } else if (a == "--blank-every" && hasValue) {
            make.blankEvery = std::atoi(value().c_str());
        } else if (a == "--op" && hasValue) {
            // The operation's own arguments are consumed right here, so they must directly follow
            // its name. An unknown name passes the loop and is refused by Run.
            run.op = value();
            if (run.op == "rotate") {
                if (!hasValue || i + 1 >= args.size())
                    return usage();
                run.rotateMode = RotateModeOf(args[++i]);
                if (run.rotateMode == 0)
                    return usage();
            } else if (run.op == "resize") {
                // At this point i stands on the operation's name, and the way, the size and the
                // output folder need i + 1 to i + 3.
                if (i + 3 >= args.size())
                    return usage();
                const std::string way = args[++i];
                if (way != "compress" && way != "zoom")
                    return usage();
                run.resizeMode = way == "zoom" ? batch::ResizeMode::Zoom : batch::ResizeMode::Compress;
                run.resizeTarget = ParseResizeSize(args[++i]);
                run.outFolder = args[++i];
                if (run.resizeTarget == 0)
                    return usage();
            } else if (run.op == "bmp") {
                if (i + 1 >= args.size())
                    return usage();
                run.outFolder = args[++i];
            } else if (run.op == "holefill") {
                if (i + 2 >= args.size())
                    return usage();
                run.minRadius = std::atoi(args[++i].c_str());
                run.maxRadius = std::atoi(args[++i].c_str());
                // A text that is no number reads as 0 and fails the lower limit, so this catches
                // mistyped radii too.
                if (run.minRadius < 1 || run.maxRadius <= run.minRadius)
                    return usage();
            } else if (run.op == "adjust") {
                if (i + 4 >= args.size())
                    return usage();
                int v[4];
                for (int& x : v)
                    x = std::atoi(args[++i].c_str());
                run.adjust = {v[0], v[1], v[2], v[3]};
                if (std::abs(v[0]) > 5 || std::abs(v[1]) > 5 || std::abs(v[2]) > 5 || v[3] < 0 || v[3] > 3)
                    return usage();
            } else if (run.op == "colour") {
                if (i + 1 >= args.size())
                    return usage();
                const std::string m = args[++i];
                // The length test refuses "10", whose first character alone would pass as mode 1.
                if (m.size() != 1 || m[0] < '0' || m[0] > '8')
                    return usage();
                run.colourMode = m[0] - '0';
            }
        } else if (a == "--intensity" && hasValue) {
            run.intensity = std::atoi(value().c_str());
            if (run.intensity < 1 || run.intensity > 5)
                return usage();
        } else if (a == "--white") {
            run.white = true;
        } else if (a == "--threads" && hasValue) {
            run.threads = std::atoi(value().c_str());
        } else if ((a == "--edges" || a == "--centre") && hasValue) {
            const auto parts = Split(value(), ',');
            if (parts.size() != 4)
                return usage();
            run.crop.edgeMode = a == "--edges";
            // --edges L,T,R,B; --centre U,D,L,R: the fields are up, down, left, right.
            const std::array<std::string, 4> fields =
                run.crop.edgeMode ? std::array{parts[1], parts[3], parts[0], parts[2]}
                                  : std::array{parts[0], parts[1], parts[2], parts[3]};
            // With --edges 10,20,30,40 the left is 10, the top 20, the right 30 and the bottom 40,
            // so the fields receive 20, 40, 10 and 30.
            for (std::size_t f = 0; f < 4; ++f)
                run.crop.edits[f].text = fields[f];
        } else if (a == "--clear") {
            run.crop.cutOut = false;
        } else if (a == "--left-outer") {
            if (!setEdge(run.edge.leftEdits, 0))
                return usage();
        } else if (a == "--left-inner") {
            if (!setEdge(run.edge.leftEdits, 1))
                return usage();
        } else if (a == "--right-outer") {
            if (!setEdge(run.edge.rightEdits, 0))
                return usage();
        } else if (a == "--right-inner") {
            if (!setEdge(run.edge.rightEdits, 1))
                return usage();
        } else if (a == "--top" || a == "--bottom") {
            if (!hasValue)
                return usage();
            // The value is read once and stored for both sides, as top and bottom apply to left
            // and right pages alike.
            const std::string v = value();
            run.edge.leftEdits[a == "--top" ? 2 : 3].text = v;
            run.edge.rightEdits[a == "--top" ? 2 : 3].text = v;
        } else if (a == "--cut-inner") {
            run.edge.cutInner = true;
        } else if (a == "--cut-vertical") {
            run.edge.cutVertical = true;
        } else if (a == "--empty" && hasValue) {
            // Any word other than "go" means skip.
            run.emptyGoOn = value() == "go";
        } else if (a == "--null") {
            form = OutputForm::Null;
        } else if (a == "--json") {
            form = OutputForm::Json;
        } else {
            return usage();
        }
    }
    std::string error;
    // Making takes precedence when --op is given as well; the operation is then not run.
    if (making) {
        // MakePages sets a message whenever it fails, so an empty one means the count was below 1.
        if (make.count < 1 || !MakePages(folder, make, error)) {
            err << "batchrun: " << (error.empty() ? "nothing to make" : error) << "\n";
            return 1;
        }
        out << "made " << make.count << " pages in " << folder.string() << "\n";
        return 0;
    }
    if (run.op.empty())
        return usage();
    // Temporaries that a batch killed in the middle left in the folder go before the run.
    leafscan::sys::RemoveStaleTemporaries(folder);
    RunResult result;
    // A folder without pages is no error: Run succeeds with all counts at 0 and the exit code is
    // 0.
    if (!Run(PagesOf(folder), run, result, error)) {
        err << "batchrun: " << error << "\n";
        return 2;
    }
    WriteReport(run.op, result, form, out, err);
    return result.failed > 0 ? 1 : 0;
}

} // namespace batchrun
