// The few values other systems keep in a per-user registry live in a small INI file of the user's config
// folder instead: $XDG_CONFIG_HOME/leafscan/registry.ini, sections named like registry keys.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace leafscan::sys {

// The file; empty when no config folder can be determined.
std::filesystem::path userRegistryFile();

std::optional<std::string> registryRead(std::string_view key, std::string_view name);
// Creates the folder (mode 0700) and the file when missing.
bool registryWrite(std::string_view key, std::string_view name, std::string_view value);
bool registryDelete(std::string_view key, std::string_view name);

} // namespace leafscan::sys
