// Identifying the connected scanner: series, model number, page-processing device type and no-laser
// flag from its device code, and the display name of the model flag it reports.
#pragma once

#include <string>

// The series by the series rules; sets g_nDeviceType and, where the rule says so, g_bNoLaser (only ever
// to 1). No rule: series 4, nothing else changed.
int GetSeriesByDeviceCode(const std::string& deviceCode);
// The model of the first row whose code equals the code's first six characters; no row: 0, or with
// the fallback the model of the current g_nSeries.
int GetModelByDeviceCode(const std::string& deviceCode, int useSeriesFallback);
// The fallback model of a series for a code no row knows.
int FallbackModelOfSeries(int series);
// "Unknown" for an empty flag; the flag itself when no row knows it.
std::string GetModelDisplayName(const std::string& modelFlag);

// Start-up: reads the identifier of the connected scanner (empty without one) into g_szDeviceId and
// its device code into g_strDeviceCode, and identifies it into g_nSeries, g_nCurrentModel, g_nDeviceType and
// g_bNoLaser. Runs before any other thread.
void IdentifyConnectedScanner();
