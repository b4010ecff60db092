// One page of the main file list: its files in the work folders, how it was captured, and copies of
// the processing inputs that made it, so it can be re-converted, corrected or exported later.
#pragma once

#include "common/KpProcessOptions.h"
#include "common/LaserLineInfo.h"

#include <cstdint>
#include <string>
#include <vector>

struct ImageItemInfo {
    std::string csSrc;        // the capture as the camera delivered it (work folder "sources")
    std::string csLines;      // the laser-line picture taken with it (work folder "lines")
    std::string csBase;       // cut and flattened page before its colour mode (work folder "base")
    std::string csBaseImport; // for an imported picture: the copy made at import
    std::string csDst;        // the page file the lists, the view and the exports use
    std::string csReserved;
    char szName[260] = "image";

    // One block of eighteen 32-bit words, cleared and copied as a whole.
    std::int32_t nChannelKind = 0;      // 0 unknown, 1 one channel, 2 colour
    std::int32_t nScanStyle = 0;        // 1 spread, 2 single, 3 source, 4 synthesis, 5 area; 0 imported
    std::int32_t nColorMode = 0;        // current colour mode, rewritten on every re-conversion
    std::int32_t nCaptureColorMode = 0; // colour mode given at capture, never rewritten
    std::int32_t nColorIntensity = 0;
    std::int32_t nFrontBack = 0; // 1 for the combined page of a synthesis' back capture
    std::int32_t nResolutionWidth = 0;
    std::int32_t nReserved15[3]{};
    std::int32_t nSeamPos = 0;
    std::uint32_t nPagePairIndex = 0; // shared by the two pages cut from one spread; 0 alone
    std::int32_t bRight = 0;
    std::int32_t nPageOrder = 0;
    std::int32_t bHalfPage = 0;
    std::int32_t nOneSidePage = 0; // 1 only the left page of a spread kept, 2 only the right
    std::int32_t bEdgeDewarp = 0;  // 1 flattened by the edges, 0 by laser lines
    std::int32_t nReserved25 = 0;

    LaserLineInfo laserInfo{};
    // Segmentation points: a leading word, then four corners of two floats each. A zero last float
    // means the capture has no valid points.
    unsigned char segPoints[36]{};
    KpProcessOptions options{};
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
};

// What GetImageInfo tells of a picture file: its size, resolution and the display texts of its times
// and file size.
struct ImageCellInfo {
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    std::int32_t nDpi = 0;
    std::string strCreateTime;
    std::string strModifyTime;
    std::string strReserved;
    std::string strSize;
};
