// A scenario for the simulated scanner: which scenes, page turns, key presses, faults and
// unplugging come when, counted from the start of the preview. Read from a JSON file:
//   {"steps": [{"at_ms": 0, "scene": {"kind": "book", "seed": 5}}, {"at_ms": 800, "key": "snapshot"},
//              {"at_ms": 1200, "page_turn": {"frames": 12}}, {"at_ms": 2000, "fault": "broken_pair"},
//              {"at_ms": 2500, "unplug": true}, {"at_ms": 3000, "replug": true}]}
#pragma once

#include "booksim/SceneOptions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace camera::sim {

enum class SimFault {
    StillNotJpeg,        // the next still buffer does not start like a JPEG stream
    BrokenPair,          // the next still pair is broken (wrong second picture or wrong length)
    CommandHang,         // the next extension-unit command answers only after the hang time
    PreviewNotJpeg,      // the next preview sample is not a JPEG picture
    FirmwareCrcMismatch, // the next firmware CRC check fails
};

struct ScenarioStep {
    enum class Kind { Scene, PageTurn, SnapshotKey, Fault, Unplug, Replug };
    int atMs = 0;
    Kind kind = Kind::Scene;
    booksim::SceneOptions scene; // Scene
    int frames = 12;             // PageTurn
    SimFault fault = SimFault::StillNotJpeg;
};

std::optional<std::vector<ScenarioStep>> parseScenario(const std::string& json, std::string* error = nullptr);
std::optional<std::vector<ScenarioStep>> loadScenario(const std::filesystem::path& path,
                                                      std::string* error = nullptr);

} // namespace camera::sim
