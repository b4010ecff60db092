// The pages the blank-page check found blank, in page order: filled by the check's workers, read and
// shortened by the results window, read by the main window to decide whether that window opens.
#pragma once

#include <mutex>
#include <string>
#include <vector>

extern std::vector<std::string> g_vecBlankPagePaths;
// Held by every writer while the check runs (its workers append out of order).
extern std::mutex g_BlankPagePathsLock;

namespace batch {

void ClearBlankPagePaths();
// Appends under the lock, keeping the list in the order of `pageIndex` (the page's place among the
// checked pages), so pages found by several workers still come out in page order.
void AddBlankPagePath(const std::string& path, int pageIndex);
std::vector<std::string> BlankPagePaths();

} // namespace batch
