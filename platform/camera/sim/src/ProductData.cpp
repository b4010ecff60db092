// Reader of config/productdata.ini.
#include "camera/sim/ProductData.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace camera::sim {
namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Reads the product data file into a ProductData and answers lookups on it. loadProductData first
// gathers the whole file into a map of sections and keys, then converts and checks it section by
// section, so sections may stand in any order in the file. The small parsers report failure by
// their return value, and the first problem ends the load with a message and no partial result.
// familyOf and profile later search the tables built here, where the order of the family rows
// decides the outcome.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Empty items are dropped, so "a,,b" gives two entries. A caller that expects a fixed number of
// fields thus sees a missing one as a wrong count.
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!trim(item).empty())
            out.push_back(trim(item));
    return out;
}

// Takes exactly four digits without a "0x" prefix: "00ff" gives 255, "ff" and "0xff" are refused.
// The check up front means stoul cannot throw, and `out` stays unchanged on failure.
bool parseHex16(const std::string& s, std::uint16_t* out) {
    if (s.size() != 4 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    *out = static_cast<std::uint16_t>(std::stoul(s, nullptr, 16));
    return true;
}

bool parseInt(const std::string& s, int* out) {
    try {
        std::size_t used = 0;
        const int v = std::stoi(s, &used);
        // stoi stops at the first character that is not a digit, so "12a" would pass as 12 without
        // this comparison.
        if (used != s.size())
            return false;
        *out = v;
        return true;
    } catch (const std::exception&) {
        // An empty text or a number outside the range of int makes stoi throw, and both end here
        // as a plain false.
        return false;
    }
}

} // namespace

// The pointer refers into `profiles` and is valid until that vector changes; null when no profile
// has the name.
const SimProfile* ProductData::profile(const std::string& name) const {
    for (const auto& p : profiles)
        if (p.name == name)
            return &p;
    return nullptr;
}

ProductData::Family ProductData::familyOf(const std::string& version) const {
    Family f;
    // These values stand when no row matches.
    f.family = noMatchFamily;
    f.stillWidth = noMatchWidth;
    for (std::size_t i = 0; i < families.size(); ++i) {
        const FamilyRow& row = families[i];
        // A version shorter than the prefix compares unequal, so it does not match. The first
        // matching row wins, which means a longer prefix must come before a shorter one that it
        // begins with.
        if (version.compare(0, row.prefix.size(), row.prefix) != 0)
            continue;
        f.family = row.family;
        f.stillWidth = row.stillWidth;
        // The row then carries the marker kFamily48M in place of a real family number, and
        // f.family passes it on to the caller.
        f.line48m = row.family == kFamily48M;
        // Rows 3 to 9 are the line whose identifier is read without the request.
        f.readsIdWithoutRequest = i >= 2;
        // `i` counts from 0, so index 2 is Row3. Inserting a row above it changes which devices
        // get the flag.
        break;
    }
    // Checked apart from the rows: a version can be listed here whichever row matched, or none.
    for (const auto& p : still48mPrefixes)
        if (version.compare(0, p.size(), p) == 0)
            f.listed48mPrefix = true;
    return f;
}

std::optional<ProductData> loadProductData(const std::filesystem::path& path, std::string* error) {
    // Puts the path in front of each reason; a null `error` just drops the text. On success
    // `error` is not touched.
    auto fail = [&](const std::string& why) -> std::optional<ProductData> {
        if (error)
            *error = path.string() + ": " + why;
        return std::nullopt;
    };
    std::ifstream in(path);
    if (!in)
        return fail("cannot be read");
    Sections sections;
    std::string line, section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        // Comments count only at the start of a line; a ';' after a value becomes part of that
        // value.
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t.front() == '[') {
            if (t.back() != ']')
                return fail("line " + std::to_string(number) + ": unclosed section");
            section = trim(t.substr(1, t.size() - 2));
            // Creates the section even if it stays empty. A header that appears again continues
            // the earlier section.
            sections[section];
            continue;
        }
        const auto eq = t.find('=');
        if (eq == std::string::npos || section.empty())
            return fail("line " + std::to_string(number) + ": not a key=value line inside a section");
        // Only the first '=' separates, so a value may contain more of them. A repeated key keeps
        // its last value.
        sections[section][trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
    }

    ProductData d;
    auto& usb = sections["Usb"];
    // Indexing the map gives an empty text for a missing key, which the parser refuses, so missing
    // and malformed ids share this message.
    if (!parseHex16(usb["VendorId"], &d.vendorId))
        return fail("Usb/VendorId is not four hexadecimal digits");
    for (const auto& id : splitList(usb["ProductIds"])) {
        std::uint16_t v = 0;
        if (!parseHex16(id, &v))
            return fail("Usb/ProductIds holds \"" + id + "\"");
        d.productIds.push_back(v);
    }
    d.friendlyNames = splitList(usb["FriendlyNames"]);

    auto& fam = sections["FirmwareFamily"];
    // Rows are numbered without gaps from 1. The loop ends at the first missing number, so with
    // Row1, Row2 and Row4 the last is not read.
    for (int row = 1;; ++row) {
        const auto it = fam.find("Row" + std::to_string(row));
        if (it == fam.end())
            break;
        const auto parts = splitList(it->second);
        FamilyRow r;
        if (parts.size() != 3 || parts[0].empty())
            return fail("FirmwareFamily/Row" + std::to_string(row) + " is not prefix,family,width");
        r.prefix = parts[0];
        // "48M" is the one word accepted in place of a family number.
        if (parts[1] == "48M")
            r.family = kFamily48M;
        else if (!parseInt(parts[1], &r.family))
            return fail("FirmwareFamily/Row" + std::to_string(row) + " has no family number");
        if (!parseInt(parts[2], &r.stillWidth) || r.stillWidth < 0)
            return fail("FirmwareFamily/Row" + std::to_string(row) + " has no still width");
        d.families.push_back(r);
    }
    // Both keys are required: an empty text fails to parse, so the defaults in the struct do not
    // stand in for them.
    if (!parseInt(fam["NoMatchFamily"], &d.noMatchFamily) || !parseInt(fam["NoMatchWidth"], &d.noMatchWidth))
        return fail("FirmwareFamily/NoMatchFamily or NoMatchWidth missing");
    auto& f48 = sections["Firmware48M"];
    // The same gapless numbering as the family rows.
    for (int i = 1;; ++i) {
        const auto it = f48.find("Prefix" + std::to_string(i));
        if (it == f48.end())
            break;
        if (it->second.size() != 7)
            return fail("Firmware48M/Prefix" + std::to_string(i) + " is not seven characters");
        d.still48mPrefixes.push_back(it->second);
    }
    d.defaultProfile = sections["Simulator"]["Default"];

    const std::string prefix = "SimDevice.";
    // The map is sorted, so profiles come out in order of name and not in file order. Reading a
    // missing key adds it to the inner map only, which leaves this iteration valid.
    for (auto& [name, keys] : sections) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        SimProfile p;
        p.name = name.substr(prefix.size());
        p.firmwareVersion = keys["FirmwareVersion"];
        p.deviceId = keys["DeviceId"];
        p.modelFlag = keys["ModelFlag"];
        if (p.firmwareVersion.empty() || p.firmwareVersion.size() > 58)
            return fail(name + "/FirmwareVersion is empty or too long for its reply");
        if (p.deviceId.size() != 16)
            return fail(name + "/DeviceId is not 16 characters");
        if (p.modelFlag.empty() || p.modelFlag.size() > 5)
            return fail(name + "/ModelFlag is not 1 to 5 characters");
        if (!parseHex16(keys["ProductId"], &p.productId))
            return fail(name + "/ProductId is not four hexadecimal digits");
        // Only the exact text "0" switches these off; a missing key leaves them on.
        p.laser = keys["Laser"] != "0";
        p.imageQualitySwitch = keys["ImageQualitySwitch"] != "0";
        d.profiles.push_back(p);
    }
    if (d.profiles.empty())
        return fail("no SimDevice section");
    // Has to follow the profile loop, since it searches the finished list. An empty default is
    // accepted.
    if (!d.defaultProfile.empty() && !d.profile(d.defaultProfile))
        return fail("Simulator/Default names no SimDevice section");
    return d;
}

} // namespace camera::sim
