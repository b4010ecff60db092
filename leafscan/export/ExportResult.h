// What an export of many pages into one file did: whether the file was written, which pages it left
// out and why. The batch windows' report takes the skipped pages from here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct SkippedPage {
    int index = 0; // in the caller's page list
    std::string path;
    std::string reason; // for the user and the log
};

// The step at which an export gave up.
enum class ExportFailure {
    None,
    NoPages,      // no page was left to write: no file was made
    Create,       // the file could not be made
    OutputIntent, // PDF/A without a usable sRGB profile
    Conformance,
    Write, // writing or placing the file failed
};

struct ExportResult {
    bool written = false;      // the file is whole under its name
    bool stopped = false;      // a stop request ended the export: no file under the name
    bool sizeExceeded = false; // the next page would have passed the format's limit (TIFF: 4 GiB)
    ExportFailure failure = ExportFailure::None;
    unsigned status = 0; // the writer's status of the failure
    std::filesystem::path file;
    int pagesWritten = 0;
    std::vector<SkippedPage> skipped;
};
