// Small pieces the recognised-document writers share: placing a finished file under its name, the
// page's text in reading order, and the geometry of words on a page.
#pragma once

#include "ocr/PageResult.h"

#include <filesystem>
#include <functional>
#include <string>

// Writes the bytes under a temporary name beside the target and renames it when whole.
bool CommitOcrFile(const std::filesystem::path& target, const std::string& bytes, std::string& error);
// Lets a library that writes files by name write the file under the temporary name, then renames it.
bool CommitOcrFileWrittenBy(const std::filesystem::path& target,
                            const std::function<bool(const std::filesystem::path& temporary)>& write,
                            std::string& error);

// The right-to-left mark: opens each line of a right-to-left paragraph in plain text.
inline constexpr const char* kRightToLeftMark = "\xE2\x80\x8F";

// The lines of a paragraph, one per line, right-to-left ones opened by the mark.
std::string ParagraphText(const ocr::Paragraph& paragraph, const char* lineBreak = "\n");
// Decodes UTF-8 into code points (bad bytes become U+FFFD).
std::u32string Utf8ToCodePoints(const std::string& text);
