// Reader of scenario files for the simulated scanner.
#include "camera/sim/Scenario.h"

#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace camera::sim {
namespace {

// Turns scenario JSON into a time-ordered list of steps for the simulated scanner to play.
// loadScenario reads a file whole and hands its text to parseScenario, which checks each step,
// builds scenes through sceneOf and sorts the result by time. The helpers report a bad value by
// throwing Bad; parseScenario catches that and any other std::exception and passes the message out
// through error. One bad step therefore rejects the whole scenario, and no partial list is
// returned.
struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A missing key gives the fallback without a range check, so a caller may pass one outside lo to
// hi to recognise absence. A present value must be an integer with both ends included: for 0 to 3,
// a 3 passes and a 4 throws.
int intOf(const Json::Value& v, const char* key, int lo, int hi, int fallback) {
    if (!v.isMember(key))
        return fallback;
    if (!v[key].isInt() || v[key].asInt() < lo || v[key].asInt() > hi)
        throw Bad(std::string("\"") + key + "\" is not an integer from " + std::to_string(lo) + " to " +
                  std::to_string(hi));
    return v[key].asInt();
}

booksim::SceneOptions sceneOf(const Json::Value& v) {
    if (!v.isObject())
        throw Bad("\"scene\" is not an object");
    booksim::SceneOptions s;
    if (v.isMember("kind")) {
        // A value that is not a string becomes empty text, which matches no name and so ends in
        // the same error as an unknown word.
        const std::string k = v["kind"].isString() ? v["kind"].asString() : "";
        if (k == "book")
            s.kind = booksim::SceneKind::OpenBook;
        else if (k == "sheet")
            s.kind = booksim::SceneKind::FlatSheet;
        else
            throw Bad(R"("kind" is neither "book" nor "sheet")");
    }
    if (v.isMember("seed")) {
        if (!v["seed"].isUInt64())
            throw Bad("\"seed\" is not an unsigned integer");
        s.seed = v["seed"].asUInt64();
    }
    s.quarterTurns = intOf(v, "quarter_turns", 0, 3, 0);
    s.columns = intOf(v, "columns", 1, 3, 1);
    s.firstPageNumber = intOf(v, "page", 1, 100000, s.firstPageNumber);
    s.holes = intOf(v, "holes", 0, 4, 0);
    s.fingers = intOf(v, "fingers", 0, 4, 0);
    s.penMarks = intOf(v, "pen_marks", 0, 20, 0);
    s.seals = intOf(v, "seals", 0, 5, 0);
    if (v.isMember("skew_degrees")) {
        if (!v["skew_degrees"].isNumeric() || std::abs(v["skew_degrees"].asDouble()) > 45)
            throw Bad("\"skew_degrees\" is not a number from -45 to 45");
        s.skewDegrees = v["skew_degrees"].asDouble();
    }
    if (v.isMember("script")) {
        const std::string k = v["script"].isString() ? v["script"].asString() : "";
        if (k == "latin")
            s.script = booksim::Script::Latin;
        else if (k == "cjk")
            s.script = booksim::Script::Cjk;
        else if (k == "mixed")
            s.script = booksim::Script::Mixed;
        else
            throw Bad("\"script\" is not latin, cjk or mixed");
    }
    if (v.isMember("handwriting"))
        s.handwriting = v["handwriting"].asBool();
    if (v.isMember("blank")) {
        const std::string b = v["blank"].isString() ? v["blank"].asString() : "";
        if (b != "left" && b != "right" && b != "both" && b != "none")
            throw Bad("\"blank\" is not left, right, both or none");
        // The order is left page, then right: "left" gives true and false, "both" gives true
        // twice, "none" gives false twice.
        s.blank = {b == "left" || b == "both", b == "right" || b == "both"};
    }
    return s;
}

} // namespace

// The error pointer may be null. On success it is left untouched; on failure the result is
// nullopt.
std::optional<std::vector<ScenarioStep>> parseScenario(const std::string& json, std::string* error) {
    Json::Value root;
    Json::CharReaderBuilder b;
    std::string errs;
    const std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errs)) {
        if (error)
            *error = "scenario is not JSON: " + errs;
        return std::nullopt;
    }
    try {
        // The object check comes first because looking up a key needs an object. A missing "steps"
        // reads as null, which is not an array, so it is refused here too.
        if (!root.isObject() || !root["steps"].isArray())
            throw Bad("scenario has no \"steps\" array");
        std::vector<ScenarioStep> steps;
        for (const auto& v : root["steps"]) {
            if (!v.isObject())
                throw Bad("a step is not an object");
            ScenarioStep s;
            // The fallback -1 lies below the accepted range, so a negative result can only mean
            // that the key is absent. The upper end is one day, 86400000 ms.
            s.atMs = intOf(v, "at_ms", 0, 24 * 3600 * 1000, -1);
            if (s.atMs < 0)
                throw Bad("a step has no \"at_ms\"");
            // The first key found in this order decides the step: one with both "scene" and "key"
            // just shows the scene.
            if (v.isMember("scene")) {
                s.kind = ScenarioStep::Kind::Scene;
                s.scene = sceneOf(v["scene"]);
            } else if (v.isMember("page_turn")) {
                s.kind = ScenarioStep::Kind::PageTurn;
                s.frames = intOf(v["page_turn"], "frames", 2, 100, 12);
            } else if (v.isMember("key")) {
                if (v["key"] != "snapshot")
                    throw Bad(R"("key" is not "snapshot")");
                s.kind = ScenarioStep::Kind::SnapshotKey;
            } else if (v.isMember("fault")) {
                s.kind = ScenarioStep::Kind::Fault;
                const std::string f = v["fault"].isString() ? v["fault"].asString() : "";
                if (f == "not_jpeg")
                    s.fault = SimFault::StillNotJpeg;
                else if (f == "broken_pair")
                    s.fault = SimFault::BrokenPair;
                else if (f == "hang")
                    s.fault = SimFault::CommandHang;
                else if (f == "preview_not_jpeg")
                    s.fault = SimFault::PreviewNotJpeg;
                else if (f == "crc_mismatch")
                    s.fault = SimFault::FirmwareCrcMismatch;
                else
                    throw Bad("unknown fault \"" + f + "\"");
            } else if (v.isMember("unplug")) {
                // The presence of the key is enough; its value is not read.
                s.kind = ScenarioStep::Kind::Unplug;
            } else if (v.isMember("replug")) {
                s.kind = ScenarioStep::Kind::Replug;
            } else {
                throw Bad("a step says nothing to do");
            }
            steps.push_back(s);
        }
        // The sort is stable, so steps with the same "at_ms" keep their order in the file: an
        // unplug written before a replug at 500 ms still runs first.
        std::stable_sort(steps.begin(), steps.end(),
                         [](const ScenarioStep& a, const ScenarioStep& b) { return a.atMs < b.atMs; });
        return steps;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

std::optional<std::vector<ScenarioStep>> loadScenario(const std::filesystem::path& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = path.string() + ": cannot be read";
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return parseScenario(ss.str(), error);
}

} // namespace camera::sim
