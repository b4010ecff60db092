// Page work through a file-to-file conversion of the processing pipeline (handwriting erase, hole fill):
// the conversion writes a staged file in the page's folder, and only a result of 0 renames it over the
// page; any other result removes it, so the page keeps its bytes and is reported.
#pragma once

#include "batch/PageWork.h"

#include <functional>
#include <string>

namespace batch {

// source, target -> the pipeline's result (0 success).
using FileConversion = std::function<int(const std::string& source, const std::string& target)>;

PageOutcome ConvertPageStaged(const std::string& path, const FileConversion& conversion, const char* caller);
// The reason a batch reports for a conversion's failed result ("picture too large", ...).
std::string ConversionFailure(int code);

// Test seam: when set, stands in for the pipeline's HandwrittenErase / HoleFill (the arguments and the
// result of each call go through it).
struct ConversionHooks {
    static std::function<int(const std::string& source, const std::string& target, bool white)>& Erase();
    static std::function<int(const std::string& source, const std::string& target, int minR, int maxR)>&
    Fill();
};

// One erase / fill from file to file through the stand-in when set, else the pipeline.
int EraseHandwritingFile(const std::string& source, const std::string& target, bool whiteBackground);
int FillHolesFile(const std::string& source, const std::string& target, int minRadius, int maxRadius);

// A JPEG page the direct decoder takes is decoded once, worked on in memory and written once through the
// staged writer (the same pixels as the file conversion); any other page, and every call while a hook is
// set, goes through ConvertPageStaged.
PageOutcome EraseHandwritingPage(const std::string& path, bool whiteBackground);
PageOutcome FillHolesPage(const std::string& path, int minRadius, int maxRadius);

// The radius fields of the hole fill: "MinRadius" 20 <= v < 80 and v < max; "MaxRadius" 20 < v <= 80 and
// v > min. An empty field takes its end value ("20", "80") without a message.
struct RadiusCheck {
    std::string text;    // what the field shows afterwards
    int value = 0;       // the radius it stands for
    std::string message; // empty, or the range text to show
};
RadiusCheck CheckMinRadius(const std::string& text, int maxRadius);
RadiusCheck CheckMaxRadius(const std::string& text, int minRadius);

} // namespace batch
