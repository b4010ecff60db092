// The file handling the manual correction saves share: unique work files, page files replaced whole
// through temporaries beside them, and the colour re-conversion of a saved page.
#pragma once

#include "core/ScanInfoExif.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// A unique empty file "<folder>/<title>_XXXXXX<ext>"; empty when none could be made.
std::string MakeUniqueManualFile(const std::string& folder, const std::string& title, const std::string& ext);
// A unique work file in the manual work folder (made when missing), named after the title.
std::string MakeManualWorkFile(const std::string& title, const std::string& ext);

// One page file to replace: its picture and scan block.
struct ManualPageWrite {
    std::string path;
    cv::Mat picture;
    QuomScanExifInfo exif;
};

// Writes every picture with its scan block into a temporary beside its file, and only when all are
// complete renames them over their files, one after another. False (all temporaries removed, no file
// touched) when any write fails; a failed rename is logged and also gives false.
bool WriteManualPageFiles(const std::vector<ManualPageWrite>& writes, int quality, const char* fn);
// Converts a saved page file in place to the colour mode (0: nothing); a failure is logged.
void RecolourManualPage(int mode, const std::string& page, const char* fn);
