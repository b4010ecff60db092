// Work files and the atomic page-file replacement of the manual correction saves.
#include "view/ManualSaveFiles.h"

#include "core/DailyLog.h"
#include "core/WorkFolders.h"
#include "scan/PageOperations.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

std::string MakeUniqueManualFile(const std::string& folder, const std::string& title,
                                 const std::string& ext) {
    std::string pattern = folder + "/" + title + "_XXXXXX" + ext;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), static_cast<int>(ext.size()));
    if (fd < 0)
        return {};
    ::close(fd);
    return std::string(buffer.data());
}

std::string MakeManualWorkFile(const std::string& title, const std::string& ext) {
    std::error_code ec;
    const std::string folder =
        g_WorkFolders.manual.empty() ? fs::temp_directory_path(ec).string() : g_WorkFolders.manual;
    if (!fs::is_directory(folder, ec))
        fs::create_directories(folder, ec);
    return MakeUniqueManualFile(folder, title, ext);
}

bool WriteManualPageFiles(const std::vector<ManualPageWrite>& writes, int quality, const char* fn) {
    const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, quality};
    std::vector<std::string> temporaries;
    std::error_code ec;
    bool complete = true;
    for (const ManualPageWrite& w : writes) {
        const fs::path path(w.path);
        const std::string t =
            w.path.empty() || w.picture.empty()
                ? std::string()
                : MakeUniqueManualFile(path.parent_path().string(), "." + path.stem().string(),
                                       path.extension().string());
        complete = !t.empty();
        if (complete) {
            temporaries.push_back(t);
            try {
                complete = cv::imwrite(t, w.picture, params);
            } catch (const cv::Exception&) {
                complete = false;
            }
        }
        if (complete && !WriteQuomScanExifInfo(t, w.exif))
            g_Log.WriteError("[%s--%d]WriteQuomScanExifInfo Failed", fn, __LINE__);
        if (!complete)
            break;
    }
    if (!complete) {
        for (const std::string& t : temporaries)
            fs::remove(t, ec);
        g_Log.WriteError("[%s--%d]page files not written", fn, __LINE__);
        return false;
    }
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (std::rename(temporaries[i].c_str(), writes[i].path.c_str()) != 0) {
            g_Log.WriteError("[%s--%d]rename failed---File:%s", fn, __LINE__, writes[i].path.c_str());
            for (std::size_t j = i; j < writes.size(); ++j)
                fs::remove(temporaries[j], ec);
            return false;
        }
    }
    return true;
}

void RecolourManualPage(int mode, const std::string& page, const char* fn) {
    if (mode == 0)
        return;
    ColorModeRequest request;
    request.mode = mode;
    request.source = page;
    request.target = page;
    request.pipe = 1;
    if (ColorConvertByMode(request) != 0)
        g_Log.WriteError("[%s--%d]ColorConvertByMode failed---FileDst:%s", fn, __LINE__, page.c_str());
}
