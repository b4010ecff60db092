// The owner's side of a deletion over a folder of pages: its path list (the main window's), the page
// records in a page list (its own, or the batch host's it is given), the trash of the sandboxed home, and a
// stand-in for a failing trash move.
#pragma once

#include "batch/BatchDeleteWindow.h"
#include "core/PageList.h"
#include "platform/sys/Trash.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FakeDeleteHost : public IPageDeleteHost {
public:
    FakeDeleteHost() : m_pages(m_ownPages) {}
    explicit FakeDeleteHost(PageList& pages) : m_pages(pages) {}

    std::vector<std::string> paths; // the path list, parallel to the page records
    std::set<std::string> refused;  // file names the trash move fails for
    std::function<void()> onRemove; // called at every removal (before it)
    int removals = 0;
    int renamesApplied = 0;

    void SetPages(const std::vector<std::string>& pagePaths) {
        paths = pagePaths;
        auto lock = m_pages.Hold();
        m_pages.Records().clear();
        for (const auto& p : pagePaths) {
            ImageItemInfo record;
            record.csDst = p;
            m_pages.Records().push_back(record);
        }
    }
    std::vector<std::string> RecordPaths() const {
        std::vector<std::string> out;
        auto lock = m_pages.Hold();
        for (const auto& r : m_pages.Records())
            out.push_back(r.csDst);
        return out;
    }

    PageList& Pages() override { return m_pages; }
    std::vector<CRulesAndCount> NamingGroups() const override { return {}; }
    bool RemovePage(int index) override {
        ++removals;
        if (onRemove)
            onRemove();
        if (index < 0 || index >= static_cast<int>(paths.size()))
            return false;
        const std::string path = paths[static_cast<std::size_t>(index)];
        if (refused.count(std::filesystem::path(path).filename().string()) > 0 ||
            !leafscan::sys::MoveToTrash(path))
            return false;
        paths.erase(paths.begin() + index);
        auto lock = m_pages.Hold();
        m_pages.Records().erase(m_pages.Records().begin() + index);
        return true;
    }
    void ApplyRenames(const RenamePlan& plan) override {
        ++renamesApplied;
        batch::RenamePaths(paths, plan);
        auto lock = m_pages.Hold();
        for (auto& r : m_pages.Records())
            if (const auto it = plan.find(r.csDst); it != plan.end())
                r.csDst = it->second;
    }

private:
    PageList m_ownPages;
    PageList& m_pages;
};
