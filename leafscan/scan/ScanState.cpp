// The shared scan state.
#include "scan/ScanState.h"

std::atomic<int> g_nColorMode{1};
std::atomic<long long> g_count{1};
std::string g_csNamePrefix = "image";
std::atomic<int> g_nNameDigits{5};
std::string g_strStoragePath;
std::atomic<int> g_bFolderChosen{0};
std::atomic<int> g_nFolderPictureState{0};
