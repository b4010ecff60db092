// Model identification by the tables of the product data.
#include "device/ModelIdentification.h"

#include <algorithm>
#include <array>

#include "core/DailyLog.h"
#include "core/SharedValues.h"
#include "device/DeviceCommands.h"
#include "device/DeviceData.h"

namespace {

// The fixed part of the series rules, in the order they are tried; the keys are product data.
struct SeriesRule {
    int series;
    int deviceType;
    // False leaves g_bNoLaser as it was; it does not clear it.
    bool noLaser;
};
// A row's position is its link to the key list of the same index in seriesRuleKeys, and the first
// match wins. Inserting or moving a row therefore also means moving the key lists and the two
// indexes below.
constexpr std::array<SeriesRule, 8> kSeriesRules = {{
    {1, 1, false},
    {2, 1, false}, // its five-character prefix also matches with a free fourth character
    {3, 1, true},
    {7, 2, true},
    {8, 2, true},
    {4, 0, false},
    {5, 0, false}, // no laser only for its edge-only codes
    {6, 0, false},
}};
// Zero-based positions in the table: 1 is the row of series 2, 6 the row of series 5.
constexpr std::size_t kGapRule = 1;
constexpr std::size_t kEdgeOnlyRule = 6;

// An empty key is refused, as it would otherwise be a prefix of every code.
bool startsWith(const std::string& code, const std::string& key) {
    return !key.empty() && code.size() >= key.size() && code.compare(0, key.size(), key) == 0;
}

// The key's five characters are compared around a free fourth one: key "ABCDE" matches "ABCxDE"
// and "ABC7DE99", but not "ABCDE", which is too short.
bool gapMatch(const std::string& code, const std::string& key) {
    return key.size() == 5 && code.size() >= 6 && code.compare(0, 3, key, 0, 3) == 0 &&
           code.compare(4, 2, key, 3, 2) == 0;
}

} // namespace

int GetSeriesByDeviceCode(const std::string& deviceCode) {
    const auto data = CDeviceData::Get();
    for (std::size_t r = 0; r < kSeriesRules.size(); ++r) {
        const auto& keys = data->seriesRuleKeys[r];
        const bool match = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            return startsWith(deviceCode, key) || (r == kGapRule && gapMatch(deviceCode, key));
        });
        if (!match)
            continue;
        const SeriesRule& rule = kSeriesRules[r];
        g_nDeviceType = rule.deviceType;
        if (rule.noLaser)
            g_bNoLaser = 1;
        // A code shorter than six characters skips this test, so it leaves the flag unchanged.
        if (r == kEdgeOnlyRule && deviceCode.size() >= 6) {
            const std::string six = deviceCode.substr(0, 6);
            if (std::find(data->edgeOnlyCodes.begin(), data->edgeOnlyCodes.end(), six) !=
                data->edgeOnlyCodes.end())
                g_bNoLaser = 1;
        }
        return rule.series;
    }
    return 4;
}

int FallbackModelOfSeries(int series) {
    switch (series) {
    case 1:
        return 1;
    case 2:
        return 14;
    case 5:
        return 43;
    case 6:
        return 92;
    default: // 4, and 0, 3, 7, 8
        return 39;
    }
}

int GetModelByDeviceCode(const std::string& deviceCode, int useSeriesFallback) {
    // A longer code is cut first: "ABCDEF99" is looked up as "ABCDEF". A shorter one goes straight
    // to the fallback.
    if (deviceCode.size() >= 6) {
        const std::string six = deviceCode.substr(0, 6);
        for (const auto& [code, model] : CDeviceData::Get()->deviceCodeModels)
            if (code == six)
                return model;
    }
    // The fallback reads the global series, not one worked out from deviceCode, so
    // GetSeriesByDeviceCode must have run and its result been stored before.
    return useSeriesFallback ? FallbackModelOfSeries(g_nSeries) : 0;
}

std::string GetModelDisplayName(const std::string& modelFlag) {
    if (modelFlag.empty())
        return "Unknown";
    for (const auto& [flag, name] : CDeviceData::Get()->modelDisplayNames)
        if (flag == modelFlag)
            return name;
    return modelFlag;
}

void IdentifyConnectedScanner() {
    g_szDeviceId = ReadScannerIdentifier();
    g_strDeviceCode = DeviceCodeOfIdentifier(g_szDeviceId);
    // Stored before the model lookup, whose fallback needs it. A code that no rule and no row
    // knows ends as series 4 and model 39.
    g_nSeries = GetSeriesByDeviceCode(g_strDeviceCode);
    g_nCurrentModel = GetModelByDeviceCode(g_strDeviceCode, 1);
    g_Log.WriteInfo("[%s--%d]DeviceCode = %s, Series = %d, Model = %d, DeviceType = %d, NoLaser = %d",
                    __func__, __LINE__, g_strDeviceCode.c_str(), g_nSeries, g_nCurrentModel, g_nDeviceType,
                    g_bNoLaser);
}
