// The state of Ctrl, Shift and the left mouse button, queried at arbitrary times by windows.
// Tests replace the query to drive modifier-dependent paths.
#pragma once

#include <functional>

namespace ui {

enum class InputKey { Control, Shift, LeftButton };

bool IsInputDown(InputKey key);
// An empty function restores the query of the real keyboard and mouse.
void SetInputStateQuery(std::function<bool(InputKey)> query);

} // namespace ui
