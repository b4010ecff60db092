// The settings of the main window's initialisation.
#include "mainwindow/MainWindowSettings.h"

#include "core/ModelTables.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

// The scan colour mode of a "ScanModel_Name" text.
int ScanColorModeOf(const std::string& name) {
    // The comparison is exact, so a text in other letter case falls through to the default 1, the
    // same value as model_color.
    static const std::pair<const char*, int> kModes[] = {
        {"model_color", 1},  {"model_shading", 2},   {"model_seal", 3},    {"model_gray", 4},
        {"model_throld", 5}, {"model_unchanged", 0}, {"model_picture", 8}, {"model_auto", 7}};
    for (const auto& [text, mode] : kModes)
        if (name == text)
            return mode;
    return 1;
}

// Output dots per inch by the option "PreInfo_CustomResolution_DPI_Option".
int OutputDpiOf(const std::string& option, const std::string& dpiText, int series, int model, int width) {
    if (option == "1")
        return 96;
    if (option == "3") {
        // These series are settled before the width table is looked at: a width of 7296 gives 370
        // here, where another series would get 560.
        if (series == 7 || series == 8)
            return 370;
        static const std::pair<int, int> kByWidth[] = {
            {7296, 560}, {7936, 600}, {7168, 540}, {5888, 420}, {6144, 440}, {6528, 480}, {5824, 410},
            {5248, 350}, {5440, 370}, {5696, 400}, {4896, 350}, {4320, 320}, {4608, 320}};
        for (const auto& [w, dpi] : kByWidth)
            if (w == width)
                return dpi;
        return 300;
    }
    // Text without a leading number counts as 0 and ends at 72; "5000" ends at 1000.
    if (option == "0")
        return std::clamp(std::atoi(dpiText.c_str()), 72, 1000);
    return GetModelDpi(series, model);
}

int CameraModuleOf(int width) {
    // Having an entry in the resolution table above does not make a width wide: 5888 has its own
    // 420 there but gives 9 here.
    static const int kWide[] = {7296, 7936, 7168, 6144, 6528, 5824, 5248, 5696, 4896};
    if (std::find(std::begin(kWide), std::end(kWide), width) != std::end(kWide))
        return 16;
    return width == 4608 ? 10 : 9;
}
