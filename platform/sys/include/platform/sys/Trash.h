// The user's trash as freedesktop.org lays it out (trash layout 1.0): the home trash for files
// on its own file system, else the trash at the top of the file's mount (".Trash/$uid" when the
// administrator prepared ".Trash", else ".Trash-$uid"). A file is only ever renamed into the trash:
// never copied and never deleted, so without a usable trash it stays where it is.
#pragma once

#include <filesystem>
#include <functional>
#include <sys/types.h>

namespace leafscan::sys {

// Moves the file (or the link itself, not its target) into the trash, with the ".trashinfo" record
// that lets the desktop restore it. On false errno tells why and the file has not moved; a file that
// does not exist gives ENOENT. The name it got in the trash's "files" folder goes to trashedAs.
bool MoveToTrash(const std::filesystem::path& file, std::filesystem::path* trashedAs = nullptr);

// The file system a path lives on (its device, as stat gives it), which decides the trash and the top
// of a mount. Tests put a fake one here to play a second mount; an empty function restores stat.
using TrashDeviceLookup = std::function<bool(const std::filesystem::path& path, dev_t& device)>;
void SetTrashDeviceLookup(TrashDeviceLookup lookup);

} // namespace leafscan::sys
