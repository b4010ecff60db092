// A compound file (the container of the binary Office formats) holding one stream under the root
// storage: 512-byte sectors, a stream below 4096 bytes in the mini stream, as the format requires.
#pragma once

#include <optional>
#include <string>

// The file's bytes; nothing when the stream is too large for a file without extra allocation
// sectors (about 6.8 MB).
std::optional<std::string> BuildCompoundFile(const std::string& streamName, const std::string& stream);
