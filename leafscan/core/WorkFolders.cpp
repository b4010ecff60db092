// Paths of the image work folders.
#include "core/WorkFolders.h"

// Builds the work folder paths by plain appending, so the temporary folder has to bring its own
// separator.
WorkFolders g_WorkFolders;

void InitWorkFolderPaths(const std::string& tempFolder) {
    if (tempFolder.empty()) {
        // Otherwise "sources" and the others would become paths relative to the current directory.
        g_WorkFolders = WorkFolders{};
        return;
    }
    g_WorkFolders.sources = tempFolder + "sources";
    g_WorkFolders.lines = tempFolder + "lines";
    g_WorkFolders.base = tempFolder + "base";
    g_WorkFolders.base4imp = tempFolder + "base4imp";
    g_WorkFolders.thumbnail = tempFolder + "thumbnail";
    g_WorkFolders.manual = tempFolder + "manual";
}
