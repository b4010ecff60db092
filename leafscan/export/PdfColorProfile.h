// The sRGB output intent of PDF/A files: where the colour profile is looked for, which profiles are
// accepted, and the output intent that carries the profile.
#pragma once

#include "export/PdfDocument.h"

#include <string>
#include <vector>

// The installed profile in the program folder's data, then the system's sRGB profile. Only these
// fixed places are searched, never a folder around the program's.
std::vector<std::string> DefaultSrgbIccCandidates();
// Replaces the candidates (tests); an empty list restores the default ones.
void SetSrgbIccCandidates(std::vector<std::string> candidates);

// An ICC profile PDF/A-1 accepts: its declared size is its size, it has the profile signature, RGB
// data and major version 2.
bool IsPdfA1SrgbProfile(const std::vector<unsigned char>& bytes);

// The first candidate that exists and is such a profile; false (path empty) when there is none. A
// candidate refused for its header is logged.
bool FindSrgbIccProfile(std::string& path);

// Writes the profile and the output intent "sRGB IEC61966-2.1" into the document. 0, or
// kPdfFileOpenError when no profile was found, or the error of loading or writing it; each logged.
unsigned AppendPdfAOutputIntent(PdfDocument& document);
