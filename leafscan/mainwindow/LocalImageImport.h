// The import of local pictures in front of a page of the main list: the content check, the copies
// into the page folder and into the import's own backup folder, the names the new and the moved pages
// get, and the undo of an import that did not finish. Everything here runs without a window; the main
// window runs the copies on a worker and applies the names on its own thread.
#pragma once

#include "core/PageNaming.h"
#include "core/PageRecord.h"

#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// True when the file is a JPEG that decodes: its header and a 1/8-scale decode of the whole picture.
// A decoder error or data that ends early marks it bad (reason says which); harmless warnings such
// as extraneous bytes before a marker do not.
bool CheckJpegContent(const std::string& path, std::string& reason);

// Copies the file to a new name in the folder ("<stem>XXXXXX<ext>" made with O_EXCL: never over a
// file). The copy's path, or empty (errno set, nothing left behind) on failure.
std::string CopyToFreshName(const std::string& source, const std::string& folder, const std::string& stem,
                            const std::string& extension);

// One picture that passed the check and was copied.
struct ImportedPicture {
    std::string source;
    std::string pageCopy;   // in the page folder, under a fresh name until the names are applied
    std::string backupCopy; // in this import's backup folder
    ImageItemInfo record;
};

struct LocalImportResult {
    std::vector<ImportedPicture> pictures;
    std::vector<std::pair<std::string, std::string>> skipped; // file, reason
    std::string backupFolder;                                 // this import's folder in "base4imp"
    bool cancelled = false;
    bool failed = false; // a copy into the page folder or the backup folder failed
};

// The worker's part, in selection order: checks each picture, copies the good ones into the page
// folder and into a new backup folder under backupRoot (mkdtemp), and reads their scan information
// and size. progress(done, total) after each file. A stop request, or a failed copy, ends the run;
// the caller undoes it with RemoveImportCopies.
LocalImportResult RunLocalImport(const std::vector<std::string>& sources, const std::string& pageFolder,
                                 const std::string& backupRoot, std::stop_token stop,
                                 const std::function<void(int done, int total)>& progress);

// A running import of the main window: where it goes and what its worker found.
struct LocalImportJob {
    int selected = -1;
    std::string pageFolder;
    LocalImportResult result;
    // Last: joined before the rest goes.
    std::jthread worker;
};

// Removes every copy the run made and its backup folder: the page folder is as before the import.
void RemoveImportCopies(const LocalImportResult& result);

// The new list with the pictures at the insertion point and the renames that give every page its
// name. selected is the page the pictures go in front of; -1 (or past the end) appends them. When
// the selected page's title ends in a number, the new pages take its number and the pages of its
// naming group from it on move up behind them (with the group's digit count); pages of other groups
// keep their names. Otherwise the new pages are named by scanRule, numbered after the highest number
// of its prefix among existingNames, and nothing else is renamed.
struct InsertNamePlan {
    std::vector<ImageItemInfo> pages;
    RenamePlan renames; // old path -> new path, only for the files that change name
};
InsertNamePlan PlanInsertNames(const std::vector<ImageItemInfo>& pages, int selected,
                               const std::vector<ImageItemInfo>& added, const std::string& pageFolder,
                               const RenameRule& scanRule, const std::vector<std::string>& existingNames);
