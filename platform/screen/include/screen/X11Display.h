// The X server as a picture source, over xcb: MIT-SHM into a private shared segment (plain GetImage
// on a display that cannot share memory with us), RandR for the monitors and the screen changes,
// XFixes for the pointer's image. xcb needs no thread set-up of its own, so the grab can run on the
// capture thread while the toolkit keeps its own connection.
#pragma once

#include "screen/ScreenCapture.h"

namespace screen {

// `name` empty: the display of $DISPLAY. Null with the reason when it cannot be opened or its
// pixels are not 32-bit blue-green-red.
std::unique_ptr<Display> OpenX11Display(const std::string& name = {}, std::string* error = nullptr);

// A Wayland session: its X server has no picture of the desktop.
bool WaylandSession();

// True when the display opens and its root window can be read; always false in a Wayland session.
bool X11ScreenReadable(const std::string& name = {});

} // namespace screen
