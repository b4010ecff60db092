// The 8-connected pieces of a binary mask, labelled over runs of set pixels: a text mask is mostly
// empty and a page mask a few large blobs, so this takes a fraction of the time of a labelling over
// pixels.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace mocv::detail {

// One piece: its box (inclusive), pixel count, sums of its pixels' coordinates, and its runs.
struct InkPiece {
    int left, top, right, bottom;
    long area = 0;
    long sumX = 0, sumY = 0;
    long firstBlock = 0; // the first 2x2 block, in raster order of the blocks, holding one of its pixels
    int firstRun = -1;   // its runs, linked through InkRun::next
};

struct InkRun {
    int y, x0, x1; // inclusive
    int next = -1;
};

struct InkPieces {
    std::vector<InkRun> runs;
    std::vector<InkPiece> pieces;
};

// The pieces of an 8-bit mask (any non-zero pixel is set), in the order cv::connectedComponents with
// 8-connectivity numbers them (by their first 2x2 block in raster order), with the same areas and boxes
// and the same centres (sum / area).
InkPieces ink_pieces(const cv::Mat& mask);
// The pieces of the mask of grey pixels darker than 150/255 of field (8-bit, same size): what
// ink_pieces gives for cv::compare(grey, field scaled by convertTo(CV_8U, 150.0 / 255), CMP_LT),
// without drawing that mask.
InkPieces dark_ink_pieces(const cv::Mat& grey, const cv::Mat& field);

// Clears one piece's pixels in the mask it was found in.
void clear_piece(cv::Mat& mask, const InkPieces& all, const InkPiece& piece);

// Sets the pixels of the pieces kept (keep[i] for all.pieces[i]) to 255 and every other pixel to 0 in
// out, of the size of the mask they were found in.
void paint_pieces(const InkPieces& all, const std::vector<char>& keep, cv::Mat& out);

// The ink profiles of the listed pieces of all (indices into all.pieces), found in a mask at offset
// (ox, oy) of a picture, over the rectangle box of that picture: per row and per column of box, the
// number of the pieces' pixels times 255, as cv::reduce(REDUCE_SUM, CV_32F) gives them for box of the
// picture holding only those pieces. Every listed piece lies inside box.
struct InkProfiles {
    std::vector<float> rows, cols;
};
InkProfiles ink_profiles(const InkPieces& all, const std::vector<int>& pieces, cv::Rect box, int ox, int oy);

} // namespace mocv::detail
