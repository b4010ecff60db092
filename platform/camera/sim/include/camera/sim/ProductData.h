// The product data the scanner line is described by (config/productdata.ini): USB ids, the device
// family table by firmware prefix, and the profiles the simulated scanner can take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace camera::sim {

struct FamilyRow {
    std::string prefix;
    int family = 0; // kFamily48M: decided by the still resolution of the 48-megapixel line
    int stillWidth = 0;
};

inline constexpr int kFamily48M = -1;

struct SimProfile {
    std::string name;
    std::string firmwareVersion;
    std::string deviceId;  // 16 characters
    std::string modelFlag; // 5 characters
    std::uint16_t productId = 0;
    bool laser = true;
    bool imageQualitySwitch = true;
};

struct ProductData {
    std::uint16_t vendorId = 0;
    std::vector<std::uint16_t> productIds;
    std::vector<std::string> friendlyNames;
    std::vector<FamilyRow> families;
    int noMatchFamily = 0;
    int noMatchWidth = 4608;
    std::vector<std::string> still48mPrefixes;
    std::string defaultProfile;
    std::vector<SimProfile> profiles;

    const SimProfile* profile(const std::string& name) const;

    struct Family {
        int family = 0;
        int stillWidth = 4608;
        bool line48m = false;               // row of the 48-megapixel line
        bool listed48mPrefix = false;       // one of its seven-character prefixes (7424 x 5568)
        bool readsIdWithoutRequest = false; // the firmware line of rows 3 to 9
    };
    // What a firmware version text makes of a device, by the family table.
    Family familyOf(const std::string& firmwareVersion) const;
};

// Reads the file; nothing, and the reason, when it is missing or malformed.
std::optional<ProductData> loadProductData(const std::filesystem::path& path, std::string* error = nullptr);

} // namespace camera::sim
