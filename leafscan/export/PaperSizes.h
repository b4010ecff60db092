// The standard paper sizes the PDF exports fit pages to: one table for the export settings and the
// export windows.
#pragma once

#include "core/ExportSettings.h"

#include <string>

struct PaperSizeMm {
    int width = 0;
    int height = 0;
};

// Portrait size of "A3", "A4", "A5", "B3", "B4" or "B5" (any case); 0 x 0 for any other name.
PaperSizeMm StandardPaperSizeMm(const std::string& name);
// The paper of the PDF export settings: none (0 x 0) when IsStandard is off; Align off (landscape)
// swaps the two sides.
PaperSizeMm PdfOptionsPaperSizeMm(const PdfExportOptions& options);
