// A batch host over a folder of page files: its "file list" is the page records of its own page list,
// each checked or not.
#pragma once

#include "batch/BatchHost.h"
#include "core/PageList.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

class FakeBatchHost : public IBatchHost {
public:
    FakeBatchHost() = default;
    // One entry and one page record per path; all checked.
    void SetPages(const std::vector<std::string>& paths, int width = 0, int height = 0) {
        auto lock = m_pages.Hold();
        m_pages.Records().clear();
        m_paths = paths;
        m_checked.clear();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ImageItemInfo record;
            record.csDst = paths[i];
            record.nWidth = width;
            record.nHeight = height;
            m_pages.Records().push_back(record);
            m_checked.insert(static_cast<int>(i));
        }
        m_extraEntries = 0;
    }
    void SetChecked(std::set<int> checked) { m_checked = std::move(checked); }
    // Entries of the list beyond the page records (a list ahead of its records).
    void AddEntriesWithoutRecords(int count) { m_extraEntries = count; }

    ui::HWND GetBatchHostWindow() const override { return nullptr; }
    PageList& Pages() override { return m_pages; }
    int GetTreeNodeCount() const override { return static_cast<int>(m_paths.size()) + m_extraEntries; }
    bool IsTreeNodeChecked(int index) const override { return m_checked.count(index) > 0; }
    int GetCheckedIndexes(std::vector<int>& indexes) const override {
        for (int i = 0; i < GetTreeNodeCount(); ++i)
            if (IsTreeNodeChecked(i))
                indexes.push_back(i);
        return static_cast<int>(indexes.size());
    }
    void UpdateNamingGroupEntries(const std::vector<ImageItemInfo>& records) override {
        namingGroupUpdates.push_back(records);
    }
    int GetCheckedPaths(std::vector<std::string>& paths) const override {
        paths.clear();
        for (int i = 0; i < GetTreeNodeCount(); ++i)
            if (IsTreeNodeChecked(i))
                paths.push_back(i < static_cast<int>(m_paths.size())
                                    ? m_paths[static_cast<std::size_t>(i)]
                                    : "/missing/entry" + std::to_string(i) + ".jpg");
        return static_cast<int>(paths.size());
    }

    // Every hand-over to the naming groups, in order.
    std::vector<std::vector<ImageItemInfo>> namingGroupUpdates;

private:
    PageList m_pages;
    std::vector<std::string> m_paths;
    std::set<int> m_checked;
    int m_extraEntries = 0;
};
