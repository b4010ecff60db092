// The maker's product data the device layer keys on, read from config/productdata.ini of the program
// folder: USB product ids, the firmware line that answers the identifier without its request, and the
// tables of the model identification. The simulated scanner answers with codes of the same file.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CDeviceData {
public:
    // Scanner USB product ids, four lower-case hexadecimal digits each.
    std::vector<std::string> productIds;
    // The two letters that begin the firmware versions of the line that answers control 14 without
    // its request SET (the family rows 3 to 9).
    std::string idWithoutRequestLine;
    // Device code (six characters) and model number, in table order.
    std::vector<std::pair<std::string, int>> deviceCodeModels;
    // Keys of the eight series rules in their fixed order (series 1, 2, 3, 7, 8, 4, 5, 6).
    std::array<std::vector<std::string>, 8> seriesRuleKeys;
    // The two edge-only codes of the series-5 rule.
    std::vector<std::string> edgeOnlyCodes;
    // Model flag (five characters) and display name, in table order.
    std::vector<std::pair<std::string, std::string>> modelDisplayNames;

    // The data of the program folder, read on first use; a missing file leaves everything empty and is
    // logged once.
    static std::shared_ptr<const CDeviceData> Get();
    static CDeviceData ReadFile(const std::string& path);
    // Replaces what every later Get returns (tests and tools).
    static void Replace(CDeviceData data);
};
