// The Word document of a recognised task, laid out once and written as OOXML (.docx) or RTF (.doc):
// sections with their page size and columns, paragraphs in reading order, and for the layout that
// keeps the page, one frame per text block at its place.
#pragma once

#include "ocr/OcrExport.h"

#include <string>
#include <vector>

struct WordParagraph {
    std::string text;         // UTF-8; lines of the recognised paragraph joined
    double fontPt = 0;        // 0: the document's default size
    int lineSpacingTwips = 0; // exact baseline distance; 0: single spacing
    bool rightToLeft = false;
};

struct WordFrame {
    int x = 0, y = 0, width = 0, height = 0; // twips from the page's top-left corner
    std::vector<WordParagraph> paragraphs;
};

struct WordSection {
    int pageWidth = 12240; // twips
    int pageHeight = 15840;
    int columns = 1;
    int columnGap = 720;
    bool newPage = false; // starts on a new page
    std::vector<WordParagraph> paragraphs;
    std::vector<WordFrame> frames;
};

struct WordDocument {
    std::vector<WordSection> sections;
};

// Lays the pages out by the normalised layout mode: 3 plain paragraphs in reading order; 2 also font
// sizes and line spacing; 1 as 2 with each page a section of its columns; 0 each block a frame at its
// place. The page size is the task's, or the first page picture's when both are 0.
WordDocument LayOutWordDocument(const OcrExportJob& job);

// The number of text columns of a page and the narrowest gap between them (in picture pixels).
struct PageColumns {
    int count = 1;
    int gap = 0;
};
PageColumns DetectColumns(const ocr::PageResult& page);

std::string WordDocumentToOoxml(const WordDocument& document);
std::string WordDocumentToRtf(const WordDocument& document);
