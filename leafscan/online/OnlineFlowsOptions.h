// What the online flows take from their surroundings, with the program's defaults; tests give a clock
// of their own, a stand-in updater and an exit that only records.
#pragma once

#include "online/OnlineClock.h"

#include <filesystem>
#include <functional>
#include <memory>

struct OnlineFlowsOptions {
    // The restart wait and completion poll of the firmware update.
    std::shared_ptr<IOnlineClock> clock = SystemOnlineClock();
    // The updater program (empty or missing: the update fails and Leafscan stays).
    std::function<std::filesystem::path()> updaterPath;
    // Runs on the user-interface thread once the updater started: the normal end of Leafscan with
    // code 0, whose shutdown releases the processing back end.
    std::function<void()> exitForUpdate;
    // Where the package "Veranto.zip" and the image "UPDATE.BRN" are downloaded; empty: the temp folder.
    std::filesystem::path downloadFolder;
};

// The program's defaults: the system clock, helperProgram("patchwell"), the application's exit with 0.
OnlineFlowsOptions DefaultOnlineFlowsOptions();
