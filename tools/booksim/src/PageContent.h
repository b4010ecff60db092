// Draws the content of one flat page with Qt: text in columns, headings, figures, tables, page
// number, and the extras a scan can carry (holes, pen marks, handwriting, seals).
#pragma once

#include "booksim/GroundTruth.h"
#include "booksim/SceneOptions.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace booksim::detail {

struct PageRequest {
    cv::Size size;
    double pxPerMm = 1;
    std::uint64_t seed = 1;
    Script script = Script::Latin;
    std::string language = "eng"; // words of the Latin-script text
    bool verticalText = false; // CJK body text in vertical columns (Chinese or Japanese)
    int columns = 1;
    PageLayout layout = PageLayout::Book;
    bool latinRuns = false; // Latin words and numerals in CJK text
    std::string cjkFamily;  // empty: the default
    bool figures = true;
    int pageNumber = 1;
    bool blank = false;
    int holes = 0;
    bool holesAtLeft = true; // the side of the page the holes are punched on
    int penMarks = 0;
    bool handwriting = false;
    int seals = 0;
    int midToneFigures = 0;
    cv::Scalar paper{232, 240, 244}; // BGR
};

struct PageDrawing {
    cv::Mat bgra;                     // alpha 0 where the page has a hole
    std::vector<TextLineTruth> lines; // only the flat rectangles are filled
    std::vector<HoleTruth> holes;     // only the flat values are filled
    std::vector<MarkTruth> marks;     // only the flat boxes are filled
};

PageDrawing drawPage(const PageRequest& request);

// The words Latin body text is made of.
std::size_t latinWordCount();
const char* latinWord(std::size_t i); // i < latinWordCount()

} // namespace booksim::detail
