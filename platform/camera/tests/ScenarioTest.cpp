// Scenario files: steps in time order with their parameters; anything else is refused with a reason.
#include "camera/sim/Scenario.h"

#include <gtest/gtest.h>

namespace {

using camera::sim::parseScenario;
using Kind = camera::sim::ScenarioStep::Kind;

TEST(Scenario, StepsComeInTimeOrderWithTheirParameters) {
    std::string error;
    // The steps are deliberately out of order: 900, 0, 500, 700, 1000, 1100 must come back as
    // scene, page turn, key, fault, unplug, replug.
    const auto s = parseScenario(R"({"steps": [
        {"at_ms": 900, "fault": "broken_pair"},
        {"at_ms": 0, "scene": {"kind": "book", "seed": 42, "fingers": 2, "quarter_turns": 1, "blank": "right",
                               "script": "cjk"}},
        {"at_ms": 500, "page_turn": {"frames": 20}},
        {"at_ms": 700, "key": "snapshot"},
        {"at_ms": 1000, "unplug": true}, {"at_ms": 1100, "replug": true}]})",
                                 &error);
    ASSERT_TRUE(s) << error;
    ASSERT_EQ(s->size(), 6u);
    EXPECT_EQ((*s)[0].kind, Kind::Scene);
    EXPECT_EQ((*s)[0].scene.seed, 42u);
    EXPECT_EQ((*s)[0].scene.fingers, 2);
    EXPECT_EQ((*s)[0].scene.quarterTurns, 1);
    // The right page is index 1 of the blank flags.
    EXPECT_TRUE((*s)[0].scene.blank[1]);
    EXPECT_EQ((*s)[0].scene.script, booksim::Script::Cjk);
    EXPECT_EQ((*s)[1].kind, Kind::PageTurn);
    EXPECT_EQ((*s)[1].frames, 20);
    EXPECT_EQ((*s)[2].kind, Kind::SnapshotKey);
    EXPECT_EQ((*s)[3].kind, Kind::Fault);
    EXPECT_EQ((*s)[3].fault, camera::sim::SimFault::BrokenPair);
    EXPECT_EQ((*s)[4].kind, Kind::Unplug);
    EXPECT_EQ((*s)[5].kind, Kind::Replug);
}

TEST(Scenario, ShippedScenarioReads) {
    std::string error;
    const auto s = camera::sim::loadScenario(
        std::string(LEAFSCAN_SOURCE_DIR) + "/platform/camera/sim/scenarios/book-scan.json", &error);
    ASSERT_TRUE(s) << error;
    // Only a lower bound and the first step are checked, so the shipped scenario can grow without
    // breaking this test.
    EXPECT_GT(s->size(), 5u);
    EXPECT_EQ(s->front().kind, Kind::Scene);
    EXPECT_FALSE(camera::sim::loadScenario("no/such/scenario.json", &error));
}

TEST(Scenario, MalformedScenariosAreRefused) {
    // The first three have the wrong outer shape: empty text, an array at the top, and an object
    // where the step list belongs. The others each hold one bad step: a missing or negative time,
    // an unknown key, fault or scene kind, a quarter turn of 4, a one-frame page turn, or a time
    // with no action.
    const char* cases[] = {
        "",
        "[]",
        R"({"steps": {}})",
        R"({"steps": [{"scene": {}}]})",
        R"({"steps": [{"at_ms": -5, "key": "snapshot"}]})",
        R"({"steps": [{"at_ms": 0, "key": "power"}]})",
        R"({"steps": [{"at_ms": 0, "fault": "meltdown"}]})",
        R"({"steps": [{"at_ms": 0, "scene": {"kind": "scroll"}}]})",
        R"({"steps": [{"at_ms": 0, "scene": {"quarter_turns": 4}}]})",
        R"({"steps": [{"at_ms": 0, "page_turn": {"frames": 1}}]})",
        R"({"steps": [{"at_ms": 0}]})",
    };
    for (const char* c : cases) {
        // Declared inside the loop so that each refusal has to supply its own reason.
        std::string error;
        EXPECT_FALSE(parseScenario(c, &error)) << c;
        EXPECT_FALSE(error.empty()) << c;
    }
}

} // namespace
