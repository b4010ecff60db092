// The parts of batchrun that the benchmark calls too: making pages and running one operation.
#pragma once

#include "batch/BatchResizeDialog.h"
#include "batch/BatchRunner.h"
#include "batch/HueContrastWindow.h"

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace batchrun {

struct MakeOptions {
    int count = 0;
    int width = 2480; // A4 at 300 dpi
    int height = 3508;
    int blankEvery = 0; // every K-th page blank (1-based: pages K, 2K, ...); 0 none
    int quality = 90;
};
// Writes image00001.jpg ... with scan blocks and pages.txt naming the blank ones. False with a message.
bool MakePages(const std::filesystem::path& folder, const MakeOptions& options, std::string& error);

struct RunOptions {
    // "crop", "edgeclip", "rotate", "blank", "erase", "holefill", "resize", "bmp", "adjust" or "colour"
    std::string op;
    int threads = 1; // 0: one per core
    batch::CropSettings crop{
        {{"Edit_left_up", "0"}, {"Edit_left_down", "0"}, {"Edit_left_left", "0"}, {"Edit_left_right", "0"}},
        true,
        true};
    batch::EdgeClipSettings edge;
    bool emptyGoOn = false;
    int rotateMode = 1; // rotate: 1 l90, 2 r90, 3 180, 4 flipv, 5 fliph
    int quality = 95;   // rotate: the JPEG quality of the rewritten pages
    bool white = false; // erase: white background
    int minRadius = 20; // holefill
    int maxRadius = 80;
    // resize: the way, the largest size of a copy in bytes and the folder the copies go to (bmp: the folder)
    batch::ResizeMode resizeMode = batch::ResizeMode::Zoom;
    std::uint64_t resizeTarget = 0;
    std::string outFolder;
    batch::HueContrastSettings adjust; // adjust: contrast, sharpness, stroke weight, order
    int colourMode = 1;                // colour: the mode (0 to 8)
    int intensity = 3;                 // colour: the intensity of modes 2, 3 and 5
    bool evenGroups = true;            // colour: round the workers up to an even number (the window's rule)
};
// A resize size "SIZE[K|M]" in bytes (K without a unit); 0 for a text that is no size.
std::uint64_t ParseResizeSize(const std::string& text);
// The rotate mode of its batchrun name (l90, r90, 180, flipv, fliph); 0 for any other.
int RotateModeOf(const std::string& name);

struct RunResult {
    int done = 0, failed = 0, skipped = 0, threads = 0;
    double seconds = 0;
    std::vector<batch::BatchFailure> failures;
    std::vector<std::string> blankPages; // blank: the file names of the blank pages, in page order
    std::vector<int> rounds;             // resize: the encodings tried per page, in page order
};

// The .jpg files of the folder in name order (hidden names left out).
std::vector<std::filesystem::path> PagesOf(const std::filesystem::path& folder);
// Runs the operation over the pages; false with a message for an unknown operation.
bool Run(const std::vector<std::filesystem::path>& pages, const RunOptions& options, RunResult& result,
         std::string& error);

// How the report names pages. A page's name may hold any byte but '/' and NUL, a line break too: printed
// as it is, a name "blank\nimage00001.jpg" would read as two names.
enum class OutputForm {
    Text, // one entry a line; control characters, backslashes and bytes that are no UTF-8 escaped
    Null, // the listed names (blank pages, else the failed ones) each followed by NUL, alone on the
          // output; the report in the text form on the error output
    Json, // one JSON object a line, names as JSON strings
};

// A name for the text form: "\\", "\n", "\r", "\t", "\xHH" for other control characters, DEL and
// bytes outside UTF-8; everything else as it is.
std::string EscapeName(const std::string& name);
// A JSON string of the text, quotes included (bytes outside UTF-8 become U+FFFD).
std::string JsonString(const std::string& text);

// Writes the result of an operation in the form; the summary line names the operation.
void WriteReport(const std::string& op, const RunResult& result, OutputForm form, std::ostream& out,
                 std::ostream& err);

// The command line; the exit code.
int Main(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace batchrun
