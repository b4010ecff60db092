// The shared scan state: what the main window prepares before it opens the scanning window, what
// the scanning window changes while it captures, and what the processing workers read back. One home
// for every value, so each has exactly one definition.
#pragma once

#include "core/SharedValues.h" // g_strScanPath and g_bAutoPageBreak, read by the whole program

#include <atomic>
#include <string>

// Scan mode: 0 normal scanning, 1 re-scan of one existing page, 2 insert pages after a page.
extern std::atomic<int> g_SMStyle;
// Scan style: 1 book spread, 2 single page, 3 source page, 4 synthesis of two captures, 5 area scans.
extern std::atomic<int> g_ScanStyle;
// Colour mode of new captures (0 unchanged, 1 colour, 2 shading, 3 seal, 4 grey, 5 black and white,
// 6 ancient book, 7 automatic, 8 picture).
extern std::atomic<int> g_nColorMode;
// Order of the two split pages of a spread: 2 reverse, otherwise positive.
extern std::atomic<int> g_nPageCutOrder;
// Finger removal of book captures: 0 off, 1 fingers in finger cots, 3 bare fingers.
extern std::atomic<int> g_nFingerMode;
// In synthesis style: 1 while the first half is captured and the second half is awaited.
extern std::atomic<int> g_bSynthSecondHalf;
// The book style captures one half of the spread at a time (the centre line is detected and shown).
extern std::atomic<int> g_bHalfBookMode;
// Paper (0 A4, 1 A3) and orientation (0 portrait, 1 landscape) of synthesis pages.
extern std::atomic<int> g_nSynthPaper;
extern std::atomic<int> g_nSynthOrien;
// Running number of the next output page file in scan mode 0; a value below 1 counts as 1.
extern std::atomic<long long> g_nNameUsing;
// Capture file counter: +2 per capture in modes 0 and 2.
extern std::atomic<long long> g_count;
// +2 per capture in insert mode.
extern std::atomic<long long> g_nInsertCount;
// Captures handed to processing since the window opened, and processing results the workers counted.
extern std::atomic<int> g_nCaptureCount;
extern std::atomic<int> g_nProcessedCount;
// The storage folder stored in the settings (user-interface thread only).
extern std::string g_strStoragePath;
// 1 once a folder of pages was loaded or chosen for scanning: then no dated run folder is made.
extern std::atomic<int> g_bFolderChosen;
// After a folder change from the scanning window: 1 when the folder already held pictures, else 0.
// List loads raise it up to 2; the page tools are enabled while it is not 0.
extern std::atomic<int> g_nFolderPictureState;
// Prefix and digit count of the naming rule in force, shown by the preview list. User-interface thread.
extern std::string g_csNamePrefix;
extern std::atomic<int> g_nNameDigits;
// The number following the last page of the list, and 1 while the default naming (no serial) is in use.
extern std::atomic<long long> g_nNextFileNo;
extern std::atomic<int> g_bDefaultName;
