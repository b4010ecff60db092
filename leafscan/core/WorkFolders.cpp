// Paths of the image work folders.
#include "core/WorkFolders.h"

#include "pagefile/FileHelpers.h"

// Keeps the six image folder paths in one global: InitWorkFolderPaths fills it and both clean-up
// functions walk it, skipping empty paths, so they touch nothing until it has run.
WorkFolders g_WorkFolders;

void InitWorkFolderPaths(const std::string& tempFolder) {
    if (tempFolder.empty()) {
        g_WorkFolders = WorkFolders{};
        return;
    }
    // Plain joining: "/tmp/q/" gives "/tmp/q/sources", but "/tmp/q" would give "/tmp/qsources".
    g_WorkFolders.sources = tempFolder + "sources";
    g_WorkFolders.lines = tempFolder + "lines";
    g_WorkFolders.base = tempFolder + "base";
    g_WorkFolders.base4imp = tempFolder + "base4imp";
    g_WorkFolders.thumbnail = tempFolder + "thumbnail";
    g_WorkFolders.manual = tempFolder + "manual";
}

void ClearWorkFolders() {
    for (const std::string* folder : g_WorkFolders.All())
        if (!folder->empty())
            DeleteFilesInFolder(*folder);
}

void ResetWorkFolders() {
    for (const std::string* folder : g_WorkFolders.All())
        if (!folder->empty())
            DeleteFolderByCmd(*folder);
    for (const std::string* folder : g_WorkFolders.All())
        if (!folder->empty())
            __mkdir(*folder);
}
