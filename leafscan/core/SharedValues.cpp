// Start values of the process-wide values of the application core.
#include "core/SharedValues.h"

std::string g_strDeviceCode;
int g_nSeries = 0;
int g_nCurrentModel = 0;
int g_nDeviceType = 0;
int g_bNoLaser = 0;

int g_nFirmVendorType = 0;
int g_nDeviceScanImageW = 4608;

std::string g_strScanPath;

int g_nPicStorageQuality = 2;
int g_ResolutionWidth = 0;
int g_ResolutionHeight = 0;
int g_nOutputDpi = 0;

int g_nPicStorageType = 1;
int g_nFrequencyOption = 0;
int g_nAutoPageBreak = 1;
int g_nPdfComprRate = 1;
std::string g_strVideoPath;
std::string g_strFreezeImagePath;
int g_nVideoFormat = 0;
int g_nRecorderFormat = 0;
int g_nFreezeImageFormat = 0;

std::atomic<int> g_bNetworkConnected{0};
