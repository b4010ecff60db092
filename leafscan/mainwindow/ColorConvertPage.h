// Colour conversion of the shown page: which colour mode each worker makes, when a conversion would
// change nothing, which option name starts which wait-dialog task, and the file work a worker does off
// the user-interface thread (the conversion written whole or not at all, the result decoded).
#pragma once

#include "view/PictureLevels.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// One colour-mode worker of the main window.
struct ColorConvertRow {
    int mode;           // ColorConvertMode
    std::uint32_t task; // task number of the save wait dialog
    const char* worker; // for the log
    bool leveled;       // takes an intensity level (seal, shading, black and white)
};

// The nine workers, one row per colour mode.
std::span<const ColorConvertRow> ColorConvertRows();
// The row of a colour mode, or nullptr.
const ColorConvertRow* ColorConvertRowOfMode(int mode);
// The intensity level a leveled worker converts with and records.
inline constexpr int kColorConvertLevel = 3;

// True when a worker of the mode would change nothing: the page already has that mode, judged by
// the page record's mode and colour kind (2 colour, 1 grey) and the window's current mode (-1 while
// the page's base files were missing when it was shown).
bool ColorConvertSkips(int mode, int pageMode, int currentMode, int colourKind);

// The wait-dialog task an option of the colour-mode pane starts: 3 to 14 for the nine modes, 9 for
// an intensity option whose last character is a digit 1 to 5 (given back in intensity), 0 for any
// other name.
std::uint32_t ColorModeTaskOfOption(const std::string& name, int* intensity);

// The conversion call of a mode (level for the leveled ones) on processing pipe 1. Tests put a
// recording stand-in here; empty means the page operations.
using ColorConvertCall =
    std::function<int(int mode, const std::string& source, const std::string& target, int level)>;
ColorConvertCall& ColorConvertCallHook();
int CallColorConvert(int mode, const std::string& source, const std::string& target, int level);

// What a worker hands to the user-interface thread.
struct ColorConvertOutcome {
    int mode = -1;
    int level = 0;  // the level recorded (0: the record's level stays)
    int index = -1; // page index the worker ran on
    int result = 0; // the conversion's result; 0 success
    bool sourceMissing = false;
    bool withIntensity = false; // task 9
    std::string target;         // the page file
    cv::Mat picture;            // the page file as it is now, decoded (grey stays one channel)
    PictureLevels levels;       // its display levels
};

// Converts source into a temporary file beside target and renames it over target only when the
// conversion answered 0; any other answer removes the temporary and leaves target as it was. Then
// decodes target (whatever it now holds) into the outcome with its display levels down to minSide.
void ConvertPageFile(ColorConvertOutcome& outcome, const std::string& source, int minSide);
