// The bar codes and QR codes of a picture file.
#pragma once

#include <string>
#include <vector>

// Their texts (UTF-8), in the decoder's order; empty when the file is missing or cannot be read.
std::vector<std::string> DecodeBarcodes(const std::string& path);
