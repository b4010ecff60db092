// The page-file functions below core log into the daily log and take the connected model's real
// density from the model tables; RegisterAppModules installs both before anything else runs.
#pragma once

void InstallPageFileServices();
