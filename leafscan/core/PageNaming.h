// Page-file names: the naming rule of captured pages, the naming groups of a page list and the plans
// that keep a group's numbers consecutive. The functions themselves are static members of CPublicData.
#pragma once

#include "common/TextUtil.h"
#include "core/PageRecord.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>

// A naming rule: prefix, optional time stamp, optional number padded to nDigits, ".jpg".
struct RenameRule {
    static constexpr std::size_t kMaxPrefixChars = 255;
    std::string szPrefix;
    std::uint16_t nDigits = 0; // 0: the number is written without leading zeros
    std::uint8_t bNumbering = 0;
    std::uint8_t bTimestamp = 0;
};

// One naming group: the pages whose names one rule made, in page order.
class CRulesAndCount {
public:
    CRulesAndCount(std::string prefix, std::uint16_t digits, bool numbering)
        : strPrefix(std::move(prefix)), nDigits(digits), bNumbering(numbering ? 1 : 0) {}

    // A numbered group sorts by number, an unnumbered one by title. With a count smaller than the
    // group, a numbered group reorders only its newest count entries.
    void SortFiles();
    void SortFiles(std::size_t count);

    std::string strPrefix;
    std::uint16_t nDigits;
    std::uint8_t bNumbering;
    std::deque<ImageItemInfo> files;
};

// Old full path to new full path, ordered by the old path.
using RenamePlan = std::map<std::string, std::string>;

// "Less" of the number order of two pages of one numbered group.
bool CompareFileNamesNumeric(const ImageItemInfo& a, const ImageItemInfo& b);
// "Less" of the title order of two pages of the unnumbered group.
bool CompareFileTitles(const ImageItemInfo& a, const ImageItemInfo& b);
// "Less" of the group order: the unnumbered group first, then by prefix ignoring letter case.
bool CompareRuleGroups(const CRulesAndCount& a, const CRulesAndCount& b);
