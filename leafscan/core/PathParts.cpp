// Path splitting of the application core.
#include "core/PathParts.h"

namespace {

// Splits at the last "/": folder with its separator, and the name.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

} // namespace

std::string GetFolderOfPath(const std::string& path, bool keepTrailingSeparator) {
    std::string folder, name;
    splitPath(path, folder, name);
    if (!keepTrailingSeparator && !folder.empty())
        folder.pop_back();
    return folder;
}

std::string GetFileTitleOfPath(const std::string& path) {
    std::string folder, name;
    splitPath(path, folder, name);
    size_t dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string GetFileNameOfPath(const std::string& path) {
    std::string folder, name;
    splitPath(path, folder, name);
    return name;
}
