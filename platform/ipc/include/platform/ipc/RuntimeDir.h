// The private folder that holds the lock files and sockets of this user's Leafscan processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace leafscan::ipc {

// $XDG_RUNTIME_DIR/leafscan, or $TMPDIR/leafscan-<uid> when the runtime folder is unset. Created with
// mode 0700; refused (nullopt, with the reason in *why) when it is a symbolic link, not a directory,
// owned by another user, or open to group or others.
std::optional<std::filesystem::path> runtimeDir(std::string* why = nullptr);

// Checks an existing or new folder by the same rules; exposed so the rules can be tested directly.
bool ensureRuntimeFolder(const std::filesystem::path& dir, std::string* why);

// A name of a mutex or pipe is one path component of plain characters; anything else would leave
// the runtime folder.
bool validObjectName(std::string_view name);

} // namespace leafscan::ipc
