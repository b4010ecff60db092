// The page record of a picture the user imports.
#pragma once

#include <string>

#include "core/PageRecord.h"

// Fills the record: its page file is the source (the document the user opened), its import copy
// (csBaseImport) is importFolder + "/" + the source's file name, the kept captures of the source
// folder's "cache" are taken when they exist, and the options, scan type and spread fields come from
// the page's scan information and the settings. An unreadable block leaves those at their previous
// values after an error entry. Returns true.
bool CreateImportImageCells(const std::string& sourcePath, const std::string& importFolder,
                            const std::string& sourceFolder, ImageItemInfo& record);
