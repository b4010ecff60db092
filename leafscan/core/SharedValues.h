// Process-wide values of the application core that windows and workers read: the identity of the
// connected scanner, its camera family, the current storage folder and the output settings.
#pragma once

#include <atomic>
#include <string>

// Identity of the connected scanner. Written once at start-up, before any other thread runs, from
// the device code; read afterwards without a lock. Zero (empty) until the scanner is identified.
extern std::string g_strDeviceCode; // capital letters and digits
extern int g_nSeries;               // 1 to 8
extern int g_nCurrentModel;         // 1 to 109, 0 for none
extern int g_nDeviceType;           // page-processing device type 0, 1 or 2
extern int g_bNoLaser;              // 1: book pages are flattened by their edges

// The camera family of the open capture and its largest still width.
extern int g_nFirmVendorType;   // 0 until a camera reported its family
extern int g_nDeviceScanImageW; // 4608 until then

// The folder of the pages of the current list, without a trailing "/": set by the main window when a
// list is loaded and by the scanning window when it opens; the processing workers write new pages there.
extern std::string g_strScanPath;

// Output settings, loaded by the main window at start-up and after the settings dialog.
extern int g_nPicStorageQuality; // storage quality level 1, 2 or 3
extern int g_ResolutionWidth;    // configured output size in pixels, 0 when none
extern int g_ResolutionHeight;
extern int g_nOutputDpi; // configured output dots per inch, 0 until loaded

// Read from the settings by the main window's initialisation; the settings dialog changes them.
extern int g_nPicStorageType;
extern int g_nFrequencyOption; // mains frequency choice, 0 when none was stored
extern int g_nAutoPageBreak;   // 1: book spreads are split into their pages
extern int g_nPdfComprRate;    // PDF compression choice
extern std::string g_strVideoPath;       // where videos are recorded
extern std::string g_strFreezeImagePath; // where video snapshots go
extern int g_nVideoFormat;       // 0 ASF
extern int g_nRecorderFormat;    // 0 MPG, 1 AVI
extern int g_nFreezeImageFormat; // 0 JPG, 1 PNG, 2 BMP

// 1 when the last network check found the internet reachable; workers read it while the check writes.
extern std::atomic<int> g_bNetworkConnected;
