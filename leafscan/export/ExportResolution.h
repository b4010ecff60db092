// The resolution each export writes for a page.
#pragma once

#include <string>

// For the PDF pages: the scan information's real resolution when preferRealDpi is set or the
// edition is the overseas one (its standard resolution when the real one is 0), else the standard
// resolution; 300 when the page has no scan information or the value is below 1.
int GetPdfDpiByImageExif(const std::string& pagePath, bool preferRealDpi, bool overseasEdition);

// For the TIFF pages and printing: the picture's EXIF X resolution, else its JFIF density, else 300.
// Never below 1.
int GetImageDpiOrDefault(const std::string& pagePath);
