// Scan state that the main window prepares after every load of its list and that the scanning window
// and the processing workers read: the naming of the next captures, the storage folder and whether a
// folder of pages was chosen. The running numbers of the naming (g_nNameUsing, g_nNextFileNo,
// g_bDefaultName) and the scan mode (g_nScanStartType) live beside the code that consumes them.
#pragma once

#include <atomic>
#include <string>

// Colour mode of new captures (1 colour ... 8 picture, 0 unchanged), from the settings at start-up.
extern std::atomic<int> g_nColorMode;
// Capture file counter of the scanning window: 2 x the next page number - 1.
extern std::atomic<long long> g_count;
// Prefix and digit count of the next page names ("image" and 5 while no numbered page exists).
// User-interface thread only.
extern std::string g_csNamePrefix;
extern std::atomic<int> g_nNameDigits;
// The storage folder the scans of this run go to (user-interface thread only).
extern std::string g_strStoragePath;
// 1 once a folder of pages was loaded or chosen for scanning.
extern std::atomic<int> g_bFolderChosen;
// How many list loads added pages, up to 2; 0 again when the list is emptied. The page tools are
// enabled while it is not 0.
extern std::atomic<int> g_nFolderPictureState;
