// The page record and the global page list.
#include "mainwindow/ImageItemInfo.h"

// Holds the shared page list and its lock, and finds the other half of a split spread while
// holding that lock.
std::vector<ImageItemInfo> g_vstuImages;
std::int32_t g_nCurSelIndex = -1;
std::recursive_mutex g_ImagesLock;

bool GetPairedPageIndex(int index, int& partner) {
    std::lock_guard lock(g_ImagesLock);
    partner = 0;
    if (index < 0 || index >= static_cast<int>(g_vstuImages.size())) {
        return false;
    }
    const ImageItemInfo& page = g_vstuImages[static_cast<size_t>(index)];
    if (page.nPagePairIndex == 0) {
        return false;
    }
    // A left page at 4 tries 5; a right page at 0 tries -1, which the range test rejects.
    partner = page.bRight == 1 ? index - 1 : index + 1;
    return partner >= 0 && partner < static_cast<int>(g_vstuImages.size()) &&
           g_vstuImages[static_cast<size_t>(partner)].nPagePairIndex == page.nPagePairIndex;
}
