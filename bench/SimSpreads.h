// Book spreads of the simulated laser scanner for the benchmarks of the scanning road: the scenes, the
// still pairs as the scanner sends them, and each pair saved as a capture with its picture record
// (book style, split into its two pages, colour mode 1).
#pragma once

#include "booksim/SceneRenderer.h"
#include "camera/sim/SimulatedScanner.h"
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "core/Startup.h"
#include "core/WorkFolders.h"
#include "scan/KpProcessClient.h"
#include "scan/PicProcessThread.h"

#include "platform/sys/ScopedTestHome.h"

#include <common/ExtenUnitProtocol.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace benchsim {

namespace fs = std::filesystem;

constexpr int kPagesPerSpread = 2;

// The scanning road in a test home: the source tree as the program folder, the log and the work
// folders there (pages to "scan", page bases to "base", stills to "captures"), originals not kept, 300
// dpi pages, a laser scanner, and the staged Pagepipe servers.
inline void PrepareScanRoad(const leafscan::testing::ScopedTestHome& home) {
    for (const char* folder : {"scan", "base", "captures", "log"})
        fs::create_directories(home.root() / folder);
    AppFolders::Instance().OverrideExeFolder(LEAFSCAN_SOURCE_DIR);
    AppFolders::Instance().SetKnownFolders((home.home() / "Documents").string(), home.dataHome().string());
    g_Log.Open((home.root() / "log/").string());
    g_WorkFolders.base = (home.root() / "base").string();
    g_strScanPath = (home.root() / "scan").string();
    g_StartupSettings.SaveOriginalImg = 0;
    g_nOutputDpi = 300;
    g_bNoLaser = 0;
    SetKpProcessProgramFolder(fs::path(LEAFSCAN_STAGE_DIR) / "libexec" / "leafscan");
}

// Spread i: a new seeded book scene with its own page numbers.
inline booksim::SceneOptions Spread(int i) {
    booksim::SceneOptions scene;
    scene.seed = static_cast<std::uint64_t>(1000 + i);
    scene.firstPageNumber = 10 + 2 * i;
    return scene;
}

// Still pictures (scan picture, companion picture, ...) in the order the scanner sent them.
class StillCollector {
public:
    void Add(const std::uint8_t* data, std::size_t size) {
        std::lock_guard g(lock_);
        buffers_.emplace_back(data, data + size);
        changed_.notify_all();
    }
    bool WaitFor(std::size_t buffers, std::chrono::seconds limit) {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, limit, [&] { return buffers_.size() >= buffers; });
    }
    std::size_t Size() {
        std::lock_guard g(lock_);
        return buffers_.size();
    }
    std::vector<std::uint8_t> At(std::size_t i) {
        std::lock_guard g(lock_);
        return buffers_.at(i);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<std::uint8_t>> buffers_;
};

inline bool WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The scanner's laser calibration as the host keeps it (config.data).
inline bool WriteCalibration(camera::sim::SimulatedScanner& sim, const fs::path& path) {
    return WriteBytes(path, sim.laserCalibration());
}

// Asks the started scanner, whose still sink feeds stills, for spreads first .. first + count - 1 one
// after the other; each pair is saved under folder and its record appended to captures. onCapture,
// when given, gets each record as soon as its files are written. False, with error set, when the
// scanner refuses or sends nothing within two minutes.
inline bool CaptureSpreads(camera::sim::SimulatedScanner& sim, StillCollector& stills, int first, int count,
                           const fs::path& folder, std::vector<CPicProcessThread::PicData>& captures,
                           std::string& error,
                           const std::function<void(const CPicProcessThread::PicData&)>& onCapture = {}) {
    using namespace std::chrono_literals;
    for (int i = first; i < first + count; ++i) {
        const std::size_t before = stills.Size();
        sim.showScene(Spread(i));
        std::uint8_t request[ExtenUnitProtocol::kLenStillPic]{};
        std::copy(ExtenUnitProtocol::kStillPicRequest.begin(), ExtenUnitProtocol::kStillPicRequest.end(),
                  request);
        if (sim.extensionSet(ExtenUnitProtocol::XU_STILL_PIC, request, sizeof request) != camera::kOk ||
            !stills.WaitFor(before + 2, 120s)) {
            error = "no still pair from the simulated scanner";
            return false;
        }
        CPicProcessThread::PicData p{};
        const fs::path src = folder / ("spread" + std::to_string(i) + ".jpg");
        const fs::path lines = folder / ("spread" + std::to_string(i) + "_l.jpg");
        if (!WriteBytes(src, stills.At(before)) || !WriteBytes(lines, stills.At(before + 1))) {
            error = "a capture could not be saved";
            return false;
        }
        std::snprintf(p.szSrcPath, sizeof p.szSrcPath, "%s", src.c_str());
        std::snprintf(p.szLinesPath, sizeof p.szLinesPath, "%s", lines.c_str());
        p.nScanStyle = 1;
        p.bAutoPageBreak = 1;
        p.nPageBreakOrder = 1;
        p.nColorMode = 1;
        p.dwScanViewIndex = static_cast<std::uint32_t>(kPagesPerSpread * i);
        captures.push_back(p);
        if (onCapture)
            onCapture(p);
    }
    return true;
}

} // namespace benchsim
