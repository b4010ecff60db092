// Process-wide values of the application core that windows and workers read: the identity of the
// connected scanner, its camera family, the current storage folder and the output settings.
#pragma once

#include <atomic>
#include <string>

#include "ui/UiDefs.h"

// Identity of the connected scanner. Written once at start-up, before any other thread runs, from
// the device code; read afterwards without a lock. Zero (empty) until the scanner is identified.
extern std::string g_strDeviceCode; // capital letters and digits
extern int g_nSeries;               // 1 to 8
extern int g_nCurrentModel;         // 1 to 109, 0 for none
extern int g_nDeviceType;           // page-processing device type 0, 1 or 2
extern int g_bNoLaser;              // 1: book pages are flattened by their edges
// The scanner's 16-character identifier, empty without a scanner: read at start-up and again after
// each camera start. It is the serial code the online services send ("sn", "udid") and the key of
// report archives; start-up also stores it as [EquipmentModel] SerialCode for the crash reporter.
extern std::string g_szDeviceId;

// The edition flag: 1 for the edition sold outside the home market. Written once at start-up from the
// product data, before any other thread runs; every window and request reads this one value.
extern int g_bOverseas;

// The edition flag: 1 for the edition sold outside the home market. Written once at start-up from the
// product data, before any other thread runs; every window and request reads this one value.
extern int g_bOverseas;

// The camera family of the open capture and its largest still width.
extern int g_nFirmVendorType;   // 0 until a camera reported its family
extern int g_nDeviceScanImageW; // 4608 until then

// The main window's handle (defined with the window): every thread and window that posts to the main
// window without being given a handle, and the start-up, which asks its first questions over it.
extern std::atomic<ui::HWND> g_hMainWnd;

// The folder of the pages of the current list, without a trailing "/": set by the main window when a
// list is loaded and by the scanning window when it opens; the processing workers write new pages there.
extern std::string g_strScanPath;

// Output settings, loaded by the main window at start-up and changed by the settings dialog; the
// processing workers read them for every capture.
extern std::atomic<int> g_nPicStorageQuality; // storage quality level 1, 2 or 3
extern std::atomic<int> g_ResolutionWidth;    // configured output size in pixels, 0 when none
extern std::atomic<int> g_ResolutionHeight;
extern std::atomic<int> g_nOutputDpi; // configured output dots per inch, 0 until loaded

// Read from the settings by the main window's initialisation; the settings dialog changes them.
extern int g_nPicStorageType;
extern int g_nFrequencyOption;              // mains frequency choice, 0 when none was stored
extern std::atomic<int> g_bAutoPageBreak;   // 1: book spreads are split into their pages
extern int g_nPdfComprRate;                 // PDF compression choice: 0 low, 1 general, 2 best, 3 custom
extern int g_nPdfComprRateCustom;           // the custom PDF compression, 1 to 100
extern std::string g_strVideoPath;          // where videos are recorded
extern std::string g_strScreenRecorderPath; // where screen recordings go, empty until one is chosen
extern std::string g_strFreezeImagePath;    // where video snapshots go
extern int g_nVideoFormat;                  // 0 ASF
extern int g_nRecorderFormat;               // 0 MPG, 1 AVI
extern int g_nFreezeImageFormat;            // 0 JPG, 1 PNG, 2 BMP

// 1: book captures are flattened (always on; the scan-style window shows it).
extern std::atomic<int> g_bMulAutoFlatten;

// 1 when the last network check found the internet reachable; workers read it while the check writes.
extern std::atomic<int> g_bNetworkConnected;

// How many task wait dialogs exist. Dialogs overlap (the scan-end wait outlives others), so this
// counts rather than flags; the page view paints only its background while it is above 0.
extern std::atomic<int> g_bWaitDialogOpen;
