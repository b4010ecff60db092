// What the main window's initialisation makes of the settings it hands to the rest of the program:
// the colour mode of new captures, the output dots per inch and the camera module kind.
#pragma once

#include <string>

// "ScanModel" / "ScanModel_Name": model_color 1, model_shading 2, model_seal 3, model_gray 4,
// model_throld 5, model_unchanged 0, model_picture 8, model_auto 7; any other text 1.
int ScanColorModeOf(const std::string& name);
// "PreInfo_CustomResolution_DPI_Option": "1" 96; "3" by series and capture width; "0" the number of
// "PreInfo_CustomResolution_DPI" held to 72..1000; anything else the model's own.
int OutputDpiOf(const std::string& option, const std::string& dpiText, int series, int model, int width);
// The camera module kind by the capture width: 16 for the wide sensors, 10 for 4608, else 9.
int CameraModuleOf(int width);
