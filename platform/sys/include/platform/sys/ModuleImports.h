// The libraries a program or shared library needs (the DT_NEEDED names of its ELF dynamic section),
// and the walk of those needs that names what is missing when a module cannot be loaded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace leafscan::sys {

// The names of the libraries the module at path needs, in the order its dynamic section lists them.
// Every read is checked against the file's size (1 byte to 1 GiB), 32- and 64-bit files of either
// byte order are read. False, with why, when the file is not a whole ELF file; true with an empty
// list for a module that needs nothing (a static program) or whose name table cannot be placed.
bool ReadPeImportNames(const std::filesystem::path& path, std::vector<std::string>& names,
                       std::string* why = nullptr);

// The needed libraries that cannot be found, breadth first from the module: each need is looked for
// in the module's own folder, then where the dynamic loader looks (LD_LIBRARY_PATH, the folders of
// /etc/ld.so.conf and the system's library folders). Needs found in the module's folder are walked
// in turn; those found elsewhere are not. At most 256 modules are read; each missing name once, in
// the order first seen.
std::vector<std::string> DiagnoseFreDependencies(const std::filesystem::path& module);

} // namespace leafscan::sys
