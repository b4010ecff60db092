// Where the user's files and the program's own files live on this system: the XDG base and user
// directories, and the installed tree around the running executable.
#pragma once

#include <filesystem>
#include <string_view>

namespace leafscan::sys {

// $HOME, else the password database entry of the real user.
std::filesystem::path homeDir();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::filesystem::path configHome();
// $XDG_CACHE_HOME when absolute, else ~/.cache.
std::filesystem::path cacheHome();
// XDG_DOCUMENTS_DIR of user-dirs.dirs in the config folder, else ~/Documents.
std::filesystem::path documentsDir();
// The same lookup on an explicit user-dirs.dirs file and home folder.
std::filesystem::path documentsDirFrom(const std::filesystem::path& userDirsFile,
                                       const std::filesystem::path& home);
// $TMPDIR when absolute, else /tmp. For throw-away files only: it may be emptied at reboot.
std::filesystem::path tempDir();

// The running executable (/proc/self/exe); empty when the link cannot be read.
std::filesystem::path executablePath();
// The data root share/leafscan/ of the tree the executable belongs to (bin/ or libexec/leafscan/).
std::filesystem::path programFolder();
std::filesystem::path programFolderFor(const std::filesystem::path& executable);
// A program installed beside this one, in libexec/leafscan/ of the same tree.
std::filesystem::path helperProgram(std::string_view name);
std::filesystem::path helperProgramFor(const std::filesystem::path& executable, std::string_view name);

// Creates the folder and its missing parents with mode 0700 for the new ones; true when it is a directory.
bool ensurePrivateDirectory(const std::filesystem::path& dir);

} // namespace leafscan::sys
