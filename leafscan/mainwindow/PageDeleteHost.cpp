#include "mainwindow/PageDeleteHost.h"

#include "lists/MyDuiListviewUI.h"
#include "mainwindow/ImageItemInfo.h"
#include "mainwindow/MainWindow.h"

#include <mutex>

namespace {

class MainWindowDeleteHost : public IPageDeleteHost {
public:
    explicit MainWindowDeleteHost(MainWindow& owner) : m_owner(owner) {}

    std::vector<CRulesAndCount> NamingGroups() const override { return m_owner.m_vecNameGroups; }

    bool RemovePage(int index) override {
        std::size_t before = 0;
        {
            std::lock_guard lock(g_ImagesLock);
            before = g_vstuImages.size();
        }
        m_owner._DelFileAndUpdate(index, true);
        std::lock_guard lock(g_ImagesLock);
        return g_vstuImages.size() < before;
    }

    void ApplyRenames(const RenamePlan& plan) override {
        m_owner.RenameListedPaths(plan);
        {
            std::lock_guard lock(g_ImagesLock);
            for (ImageItemInfo& record : g_vstuImages)
                if (const auto it = plan.find(record.csDst); it != plan.end())
                    record.csDst = it->second;
        }
        m_owner.RenameNamingEntries(plan);
    }

private:
    MainWindow& m_owner;
};

} // namespace

std::unique_ptr<IPageDeleteHost> MakeMainWindowDeleteHost(MainWindow& owner) {
    return std::make_unique<MainWindowDeleteHost>(owner);
}
