// What the main window's folder makes known at start-up: the step that opens the main window after
// the splash and the start-mode window.
#pragma once

// Installs the main window's opener (called once by RegisterAppModules).
void RegisterMainWindowModule();
// Creates and shows the main window; a second copy of the program brings it to the front from then on.
// False, after the start-up error, when the window could not be made.
bool OpenMainWindowAtStartup(bool startInVideoMode);
