#include "batch/BlankPages.h"

#include <algorithm>
#include <utility>

std::vector<std::string> g_vecBlankPagePaths;
std::mutex g_BlankPagePathsLock;

namespace {
// The page index of each entry of g_vecBlankPagePaths, same length, ascending.
std::vector<int> g_blankPageIndices;
} // namespace

namespace batch {

void ClearBlankPagePaths() {
    std::lock_guard<std::mutex> lock(g_BlankPagePathsLock);
    g_vecBlankPagePaths.clear();
    g_blankPageIndices.clear();
}

void AddBlankPagePath(const std::string& path, int pageIndex) {
    std::lock_guard<std::mutex> lock(g_BlankPagePathsLock);
    // The results window may have shortened the list since: the indices only order what remains.
    if (g_blankPageIndices.size() != g_vecBlankPagePaths.size())
        g_blankPageIndices.assign(g_vecBlankPagePaths.size(), -1);
    const auto at = std::upper_bound(g_blankPageIndices.begin(), g_blankPageIndices.end(), pageIndex);
    const auto offset = at - g_blankPageIndices.begin();
    g_blankPageIndices.insert(at, pageIndex);
    g_vecBlankPagePaths.insert(g_vecBlankPagePaths.begin() + offset, path);
}

std::vector<std::string> BlankPagePaths() {
    std::lock_guard<std::mutex> lock(g_BlankPagePathsLock);
    return g_vecBlankPagePaths;
}

} // namespace batch
