// The PDF and TIFF export options as the export windows and the automatic export read them, loaded
// from the settings file by ReadExportSettings (written by the settings window).
#pragma once

#include <string>

struct PdfExportOptions {
    bool Output = false;
    int Quality = 0; // 50, 75 or 100 once read
    bool IsStandard = false;
    std::string PageStyle; // standard page size, "A4" when none was stored
    bool Align = false;
    int PDFA = 0; // 0 none, 1 or 2
    bool ExportStyle = false;
    bool IsUseDefPath = false;
    std::string SaveFolderPath;
    std::string SaveFilePath;
};

struct TiffExportOptions {
    bool Output = false;
    bool IsUseDefPath = false;
    std::string SaveFolderPath;
    std::string SaveFilePath;
    int Mode = 0;       // 1 or 2 once read
    int Compress = 0;   // 1 to 4 once read
    int OutputForm = 0; // 1 or 2 once read
};

// Written on the user-interface thread only.
extern PdfExportOptions g_PdfExportOptions;
extern TiffExportOptions g_TiffExportOptions;

// Loads g_PdfExportOptions and g_TiffExportOptions from the settings file, correcting values out
// of range. User-interface thread only.
void ReadExportSettings();
// A boolean stored either as "true"/"false" (any case) or as an integer.
bool ReadBoolSetting(const std::string& section, const std::string& key, bool defaultValue);
