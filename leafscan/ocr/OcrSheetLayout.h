// The table of a recognised task for both spreadsheet writers: which text goes into which cell of
// which sheet, by the Excel layout preference.
#pragma once

#include "ocr/OcrExport.h"

#include <string>
#include <vector>

struct SheetCell {
    int row = 0;
    int column = 0;
    std::string text;
    bool rightToLeft = false;
};

struct SheetTable {
    std::string name;
    std::vector<SheetCell> cells; // by row, then column
    int rows = 0;
    int columns = 0;
};

// Layout 0: a sheet per page, a row per line, cells split at gaps over twice the line's median word
// gap, their columns aligned over the page; 1: the same on one sheet, a blank row between pages; 2: a
// cell per paragraph in column A. Rows and columns stay within maxRows and maxColumns (the rest is cut).
std::vector<SheetTable> LayOutSheets(const OcrExportJob& job, int layout, int maxRows, int maxColumns);
