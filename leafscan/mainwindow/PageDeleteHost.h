// The main window's lists as the delete host of the batch delete and of the blank-page results: pages
// go through the window's own page removal, renames reach its list entries, records, paths and naming
// groups.
#pragma once

#include "batch/BatchDeleteWindow.h"

#include <memory>

class MainWindow;

std::unique_ptr<IPageDeleteHost> MakeMainWindowDeleteHost(MainWindow& owner);
