// The naming rule of page files: composing a name, and reading a rule, a number and a time stamp
// back out of one, which is what lets a folder's pages be grouped and renumbered.
#include "core/PageNaming.h"

#include "core/ConctrlIni.h"
#include "core/PathParts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

using leafscan::text::EqualsIgnoringCase;
using leafscan::text::LowerAscii;

// The reading and the writing of the scan rule share this section name, so a saved rule is found
// again.
constexpr const char* kRuleSection = "ScanRenameRule";
constexpr const char* kDefaultPrefix = "image";
// Four digits of the year, five two-digit fields and five underscores: 4 + 10 + 5 = 19.
constexpr std::size_t kTimeStampLength = 19;
constexpr std::size_t kMaxNumberDigits = 9; // a number always fits a signed 32-bit int

// A direct comparison also works for the negative char values that UTF-8 bytes can have, which
// std::isdigit must not be given.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool EndsWithDigit(const std::string& text) {
    return !text.empty() && IsDigit(text.back());
}

// Start of the trailing run of digits (text.size() when there is none).
std::size_t TrailingDigitsStart(const std::string& text) {
    std::size_t start = text.size();
    while (start > 0 && IsDigit(text[start - 1])) {
        --start;
    }
    return start;
}

// The title of a path, or the text itself when it names no folder (its extension then stays).
std::string TitleOrText(const std::string& text) {
    return text.find('/') != std::string::npos ? GetFileTitleOfPath(text) : text;
}

// Cuts a UTF-8 text to at most count characters, never inside a character.
std::string CutToCharacters(const std::string& text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
        // falls on the first byte of the character after the last one kept.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == count) {
                return text.substr(0, i);
            }
            ++chars;
        }
    }
    return text;
}

// Prefix and number text of a page title, as its rule splits it.
void SplitTitle(const std::string& path, std::string& prefix, std::string& number) {
    const std::string title = GetFileTitleOfPath(path);
    prefix = RuleFromFileName(title).szPrefix;
    number = title.substr(std::min(prefix.size(), title.size()));
}

// Stops at the first character that is no digit and gives 0 for an empty text. There is no
// overflow check: callers pass at most nine digits.
long long NumberValue(const std::string& digits) {
    long long value = 0;
    for (char c : digits) {
        if (!IsDigit(c)) {
            break;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

RenameRule ReadScanRenameRule(std::int64_t* start) {
    RenameRule rule;
    // The time-stamp key is never consulted: the scan naming rule carries no time stamp.
    rule.szPrefix = CutToCharacters(g_ConfigIni.ReadString(kRuleSection, "Prefix", kDefaultPrefix),
                                    RenameRule::kMaxPrefixChars);
    if (rule.szPrefix.empty()) {
        rule.szPrefix = kDefaultPrefix;
    }
    rule.nDigits = static_cast<std::uint16_t>(g_ConfigIni.ReadInt(kRuleSection, "Digit", 5));
    rule.bNumbering = 1;
    rule.bTimestamp = 0;
    if (start != nullptr) {
        *start = g_ConfigIni.ReadInt(kRuleSection, "Start", 1);
    }
    return rule;
}

void WriteScanRenameRule(const RenameRule& rule, int start) {
    g_ConfigIni.WriteString(kRuleSection, "Prefix", rule.szPrefix);
    g_ConfigIni.WriteInt(kRuleSection, "Digit", rule.nDigits);
    g_ConfigIni.WriteInt(kRuleSection, "Start", start);
    g_ConfigIni.WriteInt(kRuleSection, "UseTimestamp", 0);
}

std::string GetTimeStampName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[80]; // room for any int the fields can hold
    std::snprintf(text, sizeof text, "%04d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string MakeOutputFileNameEx(const std::string& folder, const RenameRule& rule, std::uint32_t number,
                                 const std::string& suffix, const std::string& timeStamp) {
    std::string name = rule.szPrefix;
    if (rule.bTimestamp) {
        name += timeStamp.empty() ? GetTimeStampName() : timeStamp;
        if (rule.bNumbering) {
            name += "_";
        }
    }
    if (rule.bNumbering) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%0*u", static_cast<int>(rule.nDigits), number);
        name += digits;
    }
    return folder + "/" + name + suffix + ".jpg";
}

std::string MakeOutputFileName(const std::string& folder, const RenameRule& rule, std::uint32_t number,
                               const std::string& suffix) {
    return MakeOutputFileNameEx(folder, rule, number, suffix);
}

RenameRule RuleFromFileName(const std::string& name) {
    const std::string text = TitleOrText(name);
    RenameRule rule;
    if (!EndsWithDigit(text)) {
        rule.szPrefix = text;
        return rule;
    }
    std::size_t start = TrailingDigitsStart(text);
    if (text.size() - start > kMaxNumberDigits) {
        start = text.size() - kMaxNumberDigits;
    }
    rule.szPrefix = text.substr(0, start);
    rule.bNumbering = 1;
    rule.nDigits = text[start] == '0' ? static_cast<std::uint16_t>(text.size() - start) : 0;
    return rule;
}

int GetRuleFileNumber(const std::string& name) {
    const std::string title = TitleOrText(name);
    if (!EndsWithDigit(title)) {
        return -1;
    }
    const RenameRule rule = RuleFromFileName(title);
    const std::string number = rule.szPrefix.empty() ? title : title.substr(rule.szPrefix.size());
    return static_cast<int>(NumberValue(number));
}

bool IsTimeStampText(const std::string& text) {
    if (text.size() != kTimeStampLength) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        if (separator ? text[i] != '_' : !IsDigit(text[i])) {
            return false;
        }
    }
    return true;
}

bool ParseTimeStampName(const std::string& name, std::string& prefix, std::string& timeStamp, int& number,
                        std::uint16_t& digits) {
    std::string text;
    if (name.find('/') != std::string::npos) {
        text = GetFileTitleOfPath(name);
    } else {
        const std::size_t dot = name.rfind('.');
        text = dot == std::string::npos ? name : name.substr(0, dot);
    }
    if (!EndsWithDigit(text)) {
        return false;
    }
    const std::size_t runStart = TrailingDigitsStart(text);
    if (runStart == 0) {
        return false;
    }
    const std::string head = text.substr(0, runStart);
    if (head.size() < kTimeStampLength + 1 || head.back() != '_') {
        return false;
    }
    const std::string stamp = head.substr(head.size() - 1 - kTimeStampLength, kTimeStampLength);
    if (!IsTimeStampText(stamp)) {
        return false;
    }
    const std::string ownPrefix = head.substr(0, head.size() - 1 - kTimeStampLength);
    if (ownPrefix.empty()) {
        return false;
    }
    const std::string run = text.substr(runStart);
    prefix = ownPrefix;
    timeStamp = stamp;
    // Longer runs would not fit the number; the last nine digits are the ones that count.
    number = static_cast<int>(
        NumberValue(run.size() > kMaxNumberDigits ? run.substr(run.size() - kMaxNumberDigits) : run));
    digits = run.size() >= 2 && run[0] == '0' ? static_cast<std::uint16_t>(run.size()) : 0;
    return true;
}

bool CompareFileNamesNumeric(const ImageItemInfo& a, const ImageItemInfo& b) {
    std::string prefixA, numberA, prefixB, numberB;
    SplitTitle(a.csDst, prefixA, numberA);
    SplitTitle(b.csDst, prefixB, numberB);
    if (prefixA == prefixB) {
        // Without leading zeros a shorter number is the smaller one, so page9 comes before page10;
        // the values decide only between equal lengths.
        if (numberA.size() == numberB.size()) {
            return NumberValue(numberA) < NumberValue(numberB);
        }
        return numberA.size() < numberB.size();
    }
    // The prefixes differ at this point, so at most one of them is empty, and that page goes
    // first.
    if (prefixA.empty()) {
        return true;
    }
    if (prefixB.empty()) {
        return false;
    }
    return LowerAscii(numberA) < LowerAscii(numberB);
}

bool CompareFileTitles(const ImageItemInfo& a, const ImageItemInfo& b) {
    return GetFileTitleOfPath(a.csDst) < GetFileTitleOfPath(b.csDst);
}

std::int64_t SplitNameSerial(const std::string& path, std::string& prefix, int& digits) {
    std::string title = GetFileTitleOfPath(path);
    if (const auto dot = title.find('.'); dot != std::string::npos)
        title.resize(dot);
    if (!EndsWithDigit(title)) {
        prefix = kDefaultPrefix;
        digits = 5;
        return -1;
    }
    const std::size_t start = TrailingDigitsStart(title);
    prefix = title.substr(0, start);
    digits = static_cast<int>(title.size() - start);
    const std::string number = title.substr(std::max(start, title.size() > 18 ? title.size() - 18 : 0));
    return std::stoll(number);
}
