// Model identification against the shipped product data: every table row agrees with its series rule,
// the rules' order and fallbacks hold, and the display names resolve as the table says.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/SharedValues.h"
#include "device/DeviceData.h"
#include "device/ModelIdentification.h"

namespace {

// Checks the lookups from device code to series, model and display name against the tables read
// from productdata.ini. seriesOfModel is the yardstick: it turns the model number of a row into
// the series that GetSeriesByDeviceCode must give for the code of that row. That call returns the
// series and writes device type and no-laser to globals, while the fallback of
// GetModelByDeviceCode depends on g_nSeries, so the tests store the series between the two calls.
// The fixture saves these three globals and puts them back.
int seriesOfModel(int model) {
    if (model >= 1 && model <= 13)
        return 1;
    // The limits rise, so each test relies on the ones above it: this one takes 14 to 37. A model
    // of 0 would land here as well, since the first range starts at 1.
    if (model <= 37)
        return 2;
    if (model == 38)
        return 3;
    if (model <= 42)
        return 4;
    // Model 44 is left out and would fall through to series 7 below; the table test asserts that
    // no row uses it.
    if (model == 43 || (model >= 45 && model <= 67))
        return 5;
    if (model <= 70)
        return 7;
    if (model == 71)
        return 8;
    return 6;
}

class ModelIdentification : public ::testing::Test {
protected:
    void SetUp() override {
        data = CDeviceData::ReadFile(LEAFSCAN_SOURCE_DIR "/config/productdata.ini");
        // The lookups and the expectations then work on the same rows.
        CDeviceData::Replace(data);
        // The order series, device type, no-laser must match the indices in TearDown.
        saved = {g_nSeries, g_nDeviceType, g_bNoLaser};
        reset();
    }
    void TearDown() override {
        g_nSeries = saved[0];
        g_nDeviceType = saved[1];
        g_bNoLaser = saved[2];
    }
    static void reset() {
        g_nDeviceType = 0;
        g_bNoLaser = 0;
    }
    // Series, device type and no-laser of a code, from zero values.
    static std::array<int, 3> identify(const std::string& code) {
        // A code that matches no rule leaves both globals alone, so without the reset the values
        // of the previous code would be returned.
        reset();
        // The call comes before the return because it fills the two globals read there.
        const int series = GetSeriesByDeviceCode(code);
        return {series, g_nDeviceType, g_bNoLaser};
    }
    CDeviceData data;
    std::array<int, 3> saved{};
};

TEST_F(ModelIdentification, TablesHaveTheirFixedShape) {
    ASSERT_EQ(data.deviceCodeModels.size(), 253u);
    std::set<std::string> codes;
    std::map<int, int> perModel, perSeries;
    for (const auto& [code, model] : data.deviceCodeModels) {
        EXPECT_EQ(code.size(), 6u);
        // The insertion reports false for a code that is already in the set, which catches
        // duplicate rows.
        EXPECT_TRUE(codes.insert(code).second) << code;
        ++perModel[model];
        ++perSeries[seriesOfModel(model)];
    }
    // The counts add up to the 253 rows. A row that falls into a ninth series would also fail the
    // comparison.
    EXPECT_EQ(perSeries,
              (std::map<int, int>{{1, 17}, {2, 38}, {3, 1}, {4, 16}, {5, 72}, {6, 78}, {7, 29}, {8, 2}}));
    // Asked with count, because the index operator would insert the model with 0 codes and break
    // the lower bound in the loop below.
    EXPECT_EQ(perModel.count(44), 0u);
    EXPECT_EQ(perModel.count(89), 0u);
    EXPECT_EQ(perModel.rbegin()->first, 109);
    for (auto [model, n] : perModel) {
        EXPECT_GE(n, 1) << model;
        EXPECT_LE(n, 11) << model;
    }
    EXPECT_EQ(perModel[55], 1);
    EXPECT_EQ(perModel[48], 2);
    EXPECT_EQ(data.modelDisplayNames.size(), 221u);
    std::set<std::string> flags, names;
    for (const auto& [flag, name] : data.modelDisplayNames) {
        EXPECT_EQ(flag.size(), 5u);
        flags.insert(flag);
        names.insert(name);
    }
    // One less than the 221 rows: exactly one flag stands in two rows, the case the display name
    // test looks for.
    EXPECT_EQ(flags.size(), 220u);
    EXPECT_EQ(names.size(), 61u);
    EXPECT_EQ(data.productIds.size(), 41u);
}

TEST_F(ModelIdentification, EveryKnownCodeGetsTheSeriesOfItsModel) {
    for (const auto& [code, model] : data.deviceCodeModels) {
        SCOPED_TRACE(code);
        const auto [series, type, noLaser] = identify(code);
        EXPECT_EQ(series, seriesOfModel(model));
        const int expectedType = series <= 3 ? 1 : (series == 7 || series == 8 ? 2 : 0);
        EXPECT_EQ(type, expectedType);
        // Within series 5 the laser is missing only for model 55 and this one code; in the other
        // series the series alone decides.
        const bool edge = model == 55 || code == data.edgeOnlyCodes.at(1);
        EXPECT_EQ(noLaser, (series == 3 || series == 7 || series == 8 || (series == 5 && edge)) ? 1 : 0);
        g_nSeries = series;
        EXPECT_EQ(GetModelByDeviceCode(code, 1), model);
        // Text after the sixth character is ignored. The fallback is off, so the model must come
        // from the row itself.
        EXPECT_EQ(GetModelByDeviceCode(code + "TRAILING", 0), model);
    }
}

TEST_F(ModelIdentification, RulesFallbacksAndEdgeCases) {
    // Codes made for the cases from the shipped keys.
    const std::string rule2 = data.seriesRuleKeys[1].at(0); // five characters
    ASSERT_EQ(rule2.size(), 5u);
    // With a key ABCDE this gives ABCZDE, while the case rule2 + "Z" gives ABCDEZ. Both must reach
    // series 2, so the rule accepts the key with or without a character inserted after the third.
    const std::string gap = rule2.substr(0, 3) + "Z" + rule2.substr(3, 2); // free fourth character
    struct Case {
        std::string code;
        int series, type, noLaser, modelWithFallback, modelWithout;
    };
    // A code cut to five characters still matches the series 1 rule but no row, so its model is
    // the fallback 1 or, without fallback, 0. The last case gives 71 either way although series 8
    // falls back to 39, so 71 comes from the code.
    const std::vector<Case> cases = {
        {"", 4, 0, 0, 39, 0},
        {"ZZZZZZ", 4, 0, 0, 39, 0},
        {data.deviceCodeModels[0].first.substr(0, 5), 1, 1, 0, 1, 0}, // five characters: rule yes, row no
        {gap, 2, 1, 0, 14, 0},
        {rule2 + "Z", 2, 1, 0, 14, 0},
        {data.seriesRuleKeys[2].at(0) + "Z", 3, 1, 1, 39, 0},
        {data.seriesRuleKeys[3].at(0).substr(0, 5) + "z", 4, 0, 0, 39, 0}, // lower case: no series-7 key
        {data.seriesRuleKeys[4].at(0) + "X", 8, 2, 1, 71, 71},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto [series, type, noLaser] = identify(c.code);
        EXPECT_EQ(series, c.series);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(noLaser, c.noLaser);
        g_nSeries = series;
        EXPECT_EQ(GetModelByDeviceCode(c.code, 1), c.modelWithFallback);
        EXPECT_EQ(GetModelByDeviceCode(c.code, 0), c.modelWithout);
    }
    // A code that differs from a row only in case matches no row.
    std::string lowered = data.deviceCodeModels[20].first;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& ch : lowered)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(GetModelByDeviceCode(lowered, 0), 0);
    // No rule leaves device type and no-laser as they were.
    g_nDeviceType = 2;
    g_bNoLaser = 1;
    // Called directly, since identify would reset the two globals that must keep their values
    // here.
    EXPECT_EQ(GetSeriesByDeviceCode("ZZZZZZ"), 4);
    EXPECT_EQ(g_nDeviceType, 2);
    EXPECT_EQ(g_bNoLaser, 1);
    // The fallback per series.
    const std::map<int, int> fallback = {{0, 39}, {1, 1},  {2, 14}, {3, 39}, {4, 39},
                                         {5, 43}, {6, 92}, {7, 39}, {8, 39}};
    for (auto [series, model] : fallback) {
        // The code stays the same and matches no row, so the global series is the only input that
        // changes: 5 gives 43 and 6 gives 92.
        g_nSeries = series;
        EXPECT_EQ(GetModelByDeviceCode("ZZZZZZ", 1), model) << series;
    }
}

TEST_F(ModelIdentification, DisplayNames) {
    EXPECT_EQ(GetModelDisplayName(""), "Unknown");
    EXPECT_EQ(GetModelDisplayName("NOSUCH"), "NOSUCH");
    const auto& rows = data.modelDisplayNames;
    EXPECT_EQ(GetModelDisplayName(rows[0].first), rows[0].second);
    EXPECT_EQ(GetModelDisplayName(rows[100].first), rows[100].second);
    // The code that stands in two rows takes its first row's name.
    for (std::size_t i = 1; i < rows.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (rows[i].first == rows[j].first) {
                // If both rows had the same name, the next check could not tell which row was
                // used.
                EXPECT_NE(rows[i].second, rows[j].second);
                EXPECT_EQ(GetModelDisplayName(rows[i].first), rows[j].second);
            }
    // Whole text, case-sensitive.
    std::string lower = rows[0].first;
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    EXPECT_EQ(GetModelDisplayName(lower), lower);
    // Longer text is not cut to a known flag, unlike the device codes above, whose trailing
    // characters are ignored.
    EXPECT_EQ(GetModelDisplayName(rows[0].first + "X"), rows[0].first + "X");
}

} // namespace
