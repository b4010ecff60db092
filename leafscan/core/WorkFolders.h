// The six image work folders under the temporary folder, fixed at start-up.
#pragma once

#include "core/AppFolders.h"
#include <array>
#include <string>

struct WorkFolders {
    // Paths without a trailing "/"; empty until InitWorkFolderPaths ran with a usable temporary folder.
    std::string sources, lines, base, base4imp, thumbnail, manual;

    // In the order every clean-up walks them.
    std::array<const std::string*, 6> All() const {
        return {&sources, &lines, &base, &base4imp, &thumbnail, &manual};
    }
};

extern WorkFolders g_WorkFolders;

// tempFolder ends in "/" (AppFolders::Instance().GetQuomTempPath); an empty one leaves every path empty.
void InitWorkFolderPaths(const std::string& tempFolder);

// Deletes the files directly inside the six work folders; their sub-folders stay.
void ClearWorkFolders();
// At start-up: removes the six work folders with everything in them and creates them again.
void ResetWorkFolders();
