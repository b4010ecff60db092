// What recognition found on one page: blocks of paragraphs of lines of words, each with its box in
// the pixels of the picture that was recognised, in reading order.
#pragma once

#include <string>
#include <vector>

namespace ocr {

struct Box {
    int left = 0;
    int top = 0;
    int right = 0; // exclusive
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
};

struct Word {
    std::string text; // UTF-8
    Box box;
    float confidence = 0; // 0..100
};

struct Line {
    Box box;
    // Height of the line's letters above the baseline (x-height and ascenders), in pixels; the
    // font size of the line follows from it.
    float height = 0;
    float descent = 0; // below the baseline, pixels (positive)
    std::vector<Word> words;
};

struct Paragraph {
    Box box;
    bool rightToLeft = false; // the words run from right to left; they are kept in reading order
    std::vector<Line> lines;
};

struct Block {
    Box box;
    std::vector<Paragraph> paragraphs;
};

struct PageResult {
    int width = 0; // of the recognised picture
    int height = 0;
    int dpi = 0;
    std::vector<Block> blocks;
};

// The words of a line joined by single spaces (no spaces between CJK characters' words).
std::string LineText(const Line& line);

} // namespace ocr
