// The close the exit's clean-up sends to the main window when the work folders are gone: the main
// window swallows every other close while the clean-up runs, and ends on this one.
#pragma once

#include "ui/UiDefs.h"

inline constexpr ui::WPARAM kExitCleanupClose = 0x4C53;
