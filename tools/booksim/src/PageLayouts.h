// Page content laid out as real print beyond the book page: technical articles, forms, pages of
// figures, business letters, and CJK text mixing kana, kanji, punctuation and Latin runs.
#pragma once

#include "PageContent.h"

#include <vector>

class QPainter;

namespace booksim::detail {

// Whether request asks for a page this module draws (another layout than the book page, Japanese
// text, or Latin runs in CJK text).
bool drawsLayout(const PageRequest& request);
// Draws the page's content with p on the page's paper; returns its text lines.
std::vector<TextLineTruth> drawLayout(const PageRequest& request, QPainter& p);

} // namespace booksim::detail
