// The owner's side of a deletion over a folder of pages: its path list (the main window's), the page
// records in g_vstuImages, the trash of the sandboxed home, and a stand-in for a failing trash move.
#pragma once

#include "batch/BatchDeleteWindow.h"
#include "mainwindow/ImageItemInfo.h"
#include "platform/sys/Trash.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FakeDeleteHost : public IPageDeleteHost {
public:
    std::vector<std::string> paths; // the path list, parallel to g_vstuImages
    std::set<std::string> refused;  // file names the trash move fails for
    std::function<void()> onRemove; // called at every removal (before it)
    int removals = 0;
    int renamesApplied = 0;

    void SetPages(const std::vector<std::string>& pagePaths) {
        paths = pagePaths;
        std::lock_guard lock(g_ImagesLock);
        g_vstuImages.clear();
        for (const auto& p : pagePaths) {
            ImageItemInfo record;
            record.csDst = p;
            g_vstuImages.push_back(record);
        }
    }
    std::vector<std::string> RecordPaths() const {
        std::vector<std::string> out;
        std::lock_guard lock(g_ImagesLock);
        for (const auto& r : g_vstuImages)
            out.push_back(r.csDst);
        return out;
    }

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
        std::lock_guard lock(g_ImagesLock);
        g_vstuImages.erase(g_vstuImages.begin() + index);
        return true;
    }
    void ApplyRenames(const RenamePlan& plan) override {
        ++renamesApplied;
        batch::RenamePaths(paths, plan);
        std::lock_guard lock(g_ImagesLock);
        for (auto& r : g_vstuImages)
            if (const auto it = plan.find(r.csDst); it != plan.end())
                r.csDst = it->second;
    }
};
