// Reading files that someone else may have put in the program's way: a FIFO, a device or a folder
// under a page's or a setting's name must neither block the reader nor feed it without end, and a file
// read whole is bounded in size, so no picked file, settings file or skin can hang the program or
// exhaust its memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace leafscan::sys {

// Bounds of the files read whole. Settings, skins, translation tables, templates and other text the
// program ships or keeps are kilobytes; a page file is a camera capture of a few megabytes.
inline constexpr std::uint64_t kMaxTextFileBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kMaxPageFileBytes = std::uint64_t{1} << 30;

enum class FileError {
    None,
    Missing,    // no such file, or it cannot be opened
    NotRegular, // a folder, a FIFO, a device or a socket
    TooLarge,   // larger than the bound of its kind
    NoMemory,   // the bytes could not be allocated
    ReadFailed, // the read itself failed or the file changed size under it
};

// A few words for a log line or a report ("not a regular file", "file too large", ...).
const char* FileErrorText(FileError error);

// Opens a file for reading without ever blocking (O_NONBLOCK, so a FIFO without a writer does not hang
// the open) and keeps it only when fstat says it is a regular file. The descriptor (close-on-exec,
// blocking again) or -1 with error set; errno keeps the cause of a failed open.
int OpenRegularFile(const std::filesystem::path& path, FileError& error);

// The whole content of a regular file of at most maxBytes bytes. False with error set, and out empty,
// otherwise; no exception leaves it (an allocation failure is FileError::NoMemory).
bool ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                     std::vector<unsigned char>& out, FileError& error);
bool ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& out,
                     FileError& error);

// True when path names a regular file (following links); a FIFO, device, folder or socket is not one.
bool IsRegularFile(const std::filesystem::path& path);

} // namespace leafscan::sys
