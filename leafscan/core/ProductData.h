// The maker's product data that the model tables key on (series-7 device codes, firmware prefixes of
// the 48-megapixel family), read from config/productdata.ini of the program folder. The simulated
// scanner answers with codes from the same file, so the two never disagree.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CProductData {
public:
    // Four five-character device-code prefixes; the first equal one gives index 1 to 4.
    std::vector<std::string> series7Codes;
    // Seven-character firmware-version prefixes of the 48-megapixel family.
    std::vector<std::string> firmware48MPrefixes;
    // The edition sold outside the home market: 1, else 0 (also for a missing or bad value).
    int overseas = 0;
    // Three-letter device-code prefix of the family that keeps no originals; empty: none.
    std::string noOriginalsPrefix;

    // The data of the program folder, read on first use. A missing or short file leaves lists empty
    // (nothing matches them) and is logged once.
    static std::shared_ptr<const CProductData> Get();
    // Reads one file; lists stay empty for missing keys.
    static CProductData ReadFile(const std::string& path);
    // Replaces the data every later Get returns (tests and tools).
    static void Replace(CProductData data);

    // 1 to 4 for the series-7 code the first five characters of the device code equal, else 0.
    int Series7CodeIndex(const std::string& deviceCode) const;
    bool IsFirmware48M(const std::string& firmwareVersion) const;
    bool KeepsNoOriginals(const std::string& deviceCode) const;
};
