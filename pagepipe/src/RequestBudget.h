// The memory a request needs while it runs, told from the headers of the pictures it names: the
// server runs requests side by side only while their needs fit its budget, so 32 requests of full
// captures at once cannot take the machine's memory.
#pragma once

#include <cstdint>
#include <string_view>

// What a request holds per pixel of its source while it runs: the decoded capture, the cut or
// flattened page, the colour result and the working copies of the steps between (three bytes each), and
// the encoded output.
inline constexpr std::uint64_t kRequestBytesPerPixel = 16;
// What any request needs beside its pictures (the request thread, the codec's tables).
inline constexpr std::uint64_t kRequestBaseBytes = std::uint64_t{8} << 20;

// The bytes a request message will need; kRequestBaseBytes for one that names no readable picture (it
// fails at once) or one past the pixel limit (it is refused from the header).
std::uint64_t RequestMemoryEstimate(std::string_view message);

// The budget of one server: a quarter of the machine's memory (two servers and the program share it),
// but never less than one request of the largest picture the pixel limit lets through.
std::uint64_t DefaultMemoryBudget();
