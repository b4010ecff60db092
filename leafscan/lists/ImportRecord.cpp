// The page record of a picture the user imports: the page's own scan information and the settings make
// it a page like a scanned one, so it can be converted, corrected and exported the same way.
#include "lists/ImportRecord.h"

#include "core/ConctrlIni.h"
#include "core/DailyLog.h"
#include "core/PageFileOps.h"
#include "core/PageNaming.h"
#include "core/PathParts.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "pagefile/ScanInfoExif.h"
#include "scan/PageOperations.h"
#include "scan/ProcessCapture.h"

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

bool CreateImportImageCells(const std::string& sourcePath, const std::string& importFolder,
                            const std::string& sourceFolder, ImageItemInfo& record) {
    // The page is the source file itself.
    record.csDst = sourcePath;
    // The scan information stored in the picture.
    QuomScanExifInfo info;
    const bool read = ReadQuomScanExifInfo(sourcePath, info);
    if (!read)
        g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", "CPublicData::CreateImportImageCells",
                         __LINE__);
    if (read && info.ScanType == 0) {
        // A picture of scan type 0 is a plain page of no spread.
        record.nPagePairIndex = 0;
        record.nScanStyle = 0;
    } else if (read) {
        // Options as the pipeline gives a capture of the connected scanner.
        KpProcessOptions& o = record.options;
        o.JpegQuality = ColorQualityOfLevel(g_nPicStorageQuality);
        o.ResolW = g_ResolutionWidth;
        o.DevType = g_nDeviceType;
        o.ColorVariant = g_bWhitePageVariant.load() != 0 ? 2 : 1;
        record.nScanStyle = info.ScanType;
        const auto& s = g_StartupSettings;
        if (info.ScanType == 1) {
            // A page of a book spread.
            o.bDeskew = s.PageStraighten;
            o.bPFil = s.MulAutoFill;
            o.TypeFgRm = info.FingerType;
            const std::string& side = info.PageFlag_LR;
            record.bEdgeDewarp = info.DewrapFlag == "Edge" ? 1 : 0;
            if (side == "OL")
                record.nOneSidePage = 1;
            else if (side == "OR")
                record.nOneSidePage = 2;
            if (side.find('H') != std::string::npos) {
                record.bHalfPage = 1;
                o.bHalfPage = 1;
            }
            record.bRight = side.find('R') != std::string::npos ? 1 : 0;
            record.nPageOrder = info.PageOrder;
            record.nPagePairIndex = info.PagePairIndex;
        } else {
            o.bCWBC = g_ConfigIni.ReadInt("ScanStyle", "CornerWhiteByCut", 0);
            o.bRBO = s.AutoRotate;
            o.bReBE = g_bSinglePageOptimizeBlackEdge.load();
            o.bPFil = s.SingleAutoFill;
            record.nPagePairIndex = 0;
            record.bRight = 0;
        }
        // The captures the scanning window kept beside this page.
        if (!info.SrcImgId.empty()) {
            const std::string cache = sourceFolder + "/cache/" + info.SrcImgId;
            std::error_code ec;
            if (fs::exists(cache + "_src.jpg", ec))
                record.csSrc = cache + "_src.jpg";
            if (fs::exists(cache + "_line.jpg", ec))
                record.csLines = cache + "_line.jpg";
        }
    }
    // The prefix of the page's naming rule, in the record's fixed 260-byte field.
    const std::string prefix = RuleFromFileName(sourcePath).szPrefix;
    std::memset(record.szName, 0, sizeof record.szName);
    std::memcpy(record.szName, prefix.data(), std::min(prefix.size(), sizeof record.szName - 1));
    // No seam; the colour mode is the one it was taken in.
    record.nSeamPos = 0;
    record.nColorMode = record.nCaptureColorMode = read ? info.ColorMode : 0;
    // The import copy keeps the source's name and extension.
    record.csBaseImport = importFolder + "/" + GetFileNameOfPath(sourcePath);
    // The picture's size.
    ImageCellInfo cell;
    GetImageInfo(cell, sourcePath, false);
    record.nWidth = cell.nWidth;
    record.nHeight = cell.nHeight;
    return true;
}
