// Page-file names: the naming rule of captured pages, the naming groups of a page list and the plans
// that keep a group's numbers consecutive. The groups belong to the window whose list they name; these
// functions only work on the groups they are given.
#pragma once

#include "common/TextUtil.h"
#include "core/PageRecord.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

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

// ---- The naming rule of captured pages ----
RenameRule ReadScanRenameRule(std::int64_t* start = nullptr);
void WriteScanRenameRule(const RenameRule& rule, int start);
std::string GetTimeStampName();
// folder + "/" + prefix [+ time stamp [+ "_"]] [+ number] [+ suffix] + ".jpg"; an empty suffix or
// time stamp counts as none.
std::string MakeOutputFileNameEx(const std::string& folder, const RenameRule& rule, std::uint32_t number,
                                 const std::string& suffix = {}, const std::string& timeStamp = {});
std::string MakeOutputFileName(const std::string& folder, const RenameRule& rule, std::uint32_t number,
                               const std::string& suffix = {});
RenameRule RuleFromFileName(const std::string& name);
int GetRuleFileNumber(const std::string& name);
bool ParseTimeStampName(const std::string& name, std::string& prefix, std::string& timeStamp, int& number,
                        std::uint16_t& digits);
bool IsTimeStampText(const std::string& text);

// ---- Naming groups and collision-free renumbering ----
struct FILE_RULE_DATA {
    RenameRule rule;
    int nNumber = 0;   // the deleted page's number, later the first new number of its group
    int nPosition = 0; // position of the deleted page in its group
};
void InitDefaultNameRules(std::vector<CRulesAndCount>& groups);
bool AddFileToRuleGroup(std::vector<CRulesAndCount>& groups, const ImageItemInfo& page, bool replace);
bool SortRuleGroups(std::vector<CRulesAndCount>& groups, const RenameRule* rule = nullptr,
                    std::size_t count = 0);
void RebuildRuleGroups(std::vector<CRulesAndCount>& groups, const std::vector<ImageItemInfo>& pages);
bool UpdateRuleGroupEntries(std::vector<CRulesAndCount>& groups, std::vector<ImageItemInfo> pages);
void ReplacePathInRuleGroups(std::vector<CRulesAndCount>& groups, const std::string& oldPath,
                             const std::string& newPath);
void RemoveInvalidRuleData(std::vector<CRulesAndCount>& groups);
// Plans the renames that close the gaps a deletion leaves; the group entries get the new paths.
// Computed before anything is deleted; an empty plan when the numbers cannot be planned.
RenamePlan BuildRenamePlan(std::vector<int> deleted, const std::vector<ImageItemInfo>& pages,
                           std::vector<CRulesAndCount>& groups);
// Renames every file of the plan through a unique temporary name, never replacing a file. On false
// every file is back under its old name (what its record knew before the plan was applied).
bool RenameFilesViaTempNames(RenamePlan plan);
// The number at the end of a page's title (cut at its first dot), with the prefix before it and its
// digit count; -1, with "image" and 5, when the title ends in no digit. A longer run of digits than a
// 64-bit number holds keeps its last eighteen.
std::int64_t SplitNameSerial(const std::string& path, std::string& prefix, int& digits);
