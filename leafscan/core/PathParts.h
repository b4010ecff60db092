// The parts of a path split at its last "/".
#pragma once

#include <string>

// Drive and folder part of a path; with keepTrailingSeparator off its last character is dropped.
std::string GetFolderOfPath(const std::string& path, bool keepTrailingSeparator);
// The file name without its extension; a leading dot names a hidden file, not an extension.
std::string GetFileTitleOfPath(const std::string& path);
std::string GetFileNameOfPath(const std::string& path);
