// The smoke hook of the release build: with LEAFSCAN_SMOKE_SNAPSHOT=<file.png> the main window, once
// initialised and painted, writes itself as the screen shows it to that file, logs "Snapshot written:
// <path>" and leaves through the confirmed exit without asking.
#pragma once

#include <string>

class MainWindow;

void ArmSmokeSnapshot(MainWindow& window, const std::string& path);
