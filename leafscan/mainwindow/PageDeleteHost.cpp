/*
 * Lets code that knows only IPageDeleteHost delete and rename pages in a MainWindow's own lists.
 * The adapter holds just a reference, so the window must outlive the host made from it.
 */
#include "mainwindow/PageDeleteHost.h"

#include "core/PageList.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"

#include <mutex>

namespace {

class MainWindowDeleteHost : public IPageDeleteHost {
public:
    explicit MainWindowDeleteHost(MainWindow& owner) : m_owner(owner) {}

    PageList& Pages() override { return m_owner.Pages(); }
    std::vector<CRulesAndCount> NamingGroups() const override { return m_owner.NameGroups(); }

    bool RemovePage(int index) override {
        // Success is judged by the record count before and after the removal; the lock is released
        // in between, while the window does its work.
        std::size_t before = 0;
        {
            auto lock = m_owner.Pages().Hold();
            before = m_owner.Pages().Records().size();
        }
        m_owner._DelFileAndUpdate(index, true);
        auto lock = m_owner.Pages().Hold();
        return m_owner.Pages().Records().size() < before;
    }

    void ApplyRenames(const RenamePlan& plan) override {
        m_owner.RenameListedPaths(plan);
        {
            auto lock = m_owner.Pages().Hold();
            // Each record is looked up once, so with a to b and b to c in the plan, a record at a
            // ends at b.
            for (ImageItemInfo& record : m_owner.Pages().Records())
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
