// The batch delete window: removes every checked page of the main window's file list (into the trash,
// with its record, its list entries and its work files) and, on request, renumbers the pages that
// follow so the numbered names stay without gaps. It starts by itself and closes by itself (result 2).
//
// Order of the work, so that no page is ever stranded under a temporary name: the renames are planned
// first, on copies of the page list and of the naming groups; the pages go one per turn of the event
// loop on the user-interface thread, from the highest index down, with progress after each; only when
// every checked page went are the files renamed on disk, on a worker (all or none: a failed rename puts
// every file back); only after that do the list entries, records, paths and naming groups take the new
// names. A page that stays is named to the user and nothing is renamed. The run cannot be stopped.
#pragma once

#include "batch/BatchReport.h"
#include "batch/BatchWindowFrame.h"
#include "core/PageNaming.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

class PageList;
struct ImageItemInfo;

// What the deletion does to the owner's lists. The main window's form (mainwindow/PageDeleteHost.h) goes
// through its own page removal (_DelFileAndUpdate); tests give a fake over a folder.
class IPageDeleteHost {
public:
    virtual ~IPageDeleteHost() = default;
    // The owner's page list.
    virtual PageList& Pages() = 0;
    // A copy of the owner's naming groups as they are now.
    virtual std::vector<CRulesAndCount> NamingGroups() const = 0;
    // Removes page `index` of the page list into the trash with its record and entries; true when the
    // page went (its record is gone), false when it stays in every list.
    virtual bool RemovePage(int index) = 0;
    // The files already carry their new names: the list entries, records, paths and naming groups
    // follow. Every entry is looked up once, so chains (a -> b, b -> c) land right.
    virtual void ApplyRenames(const RenamePlan& plan) = 0;
};

namespace batch {
// The renames that close the gaps the pages at `indexes` leave, planned on copies (empty groups are
// rebuilt from the pages first). Nothing on disk or in the lists changes.
RenamePlan PlanRenumbering(const std::vector<int>& indexes, const std::vector<ImageItemInfo>& pages,
                           std::vector<CRulesAndCount> groups);
// Applies a plan of done renames to a path list, each path looked up once; the indexes changed.
std::vector<int> RenamePaths(std::vector<std::string>& paths, const RenamePlan& plan);
} // namespace batch

class CBatchDelWindow : public CBatchWindowFrame {
public:
    CBatchDelWindow(IBatchHost* owner, IPageDeleteHost* pages);
    ~CBatchDelWindow() override;

    std::string GetWindowClassName() const override { return "UISkinPickerDialog"; }
    void SetRenameFollowing(int flag) { m_nRenameFollowing = flag; }
    void EnableCloseButton(bool enable);
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;
    ui::LRESULT OnClose(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    bool IsDeleting() const { return m_bRunning; }
    // Pages removed, the pages that stayed (by name, in page order) and whether the renumbering ran.
    const batch::BatchReport& GetDeleteReport() const { return m_report; }
    bool Renamed() const { return m_bRenamed; }
    // The text shown at the end (empty when every page went and every rename was done).
    const std::string& GetEndText() const { return m_strEndText; }

protected:
    void OnWindowInit() override;
    void SetControlsEnabled(bool) override {}
    batch::BatchRunner::Work MakeWork() override;

private:
    bool Begin();
    void DeleteNext();
    void OnRenamed(bool ok);
    void Finish();

    IPageDeleteHost* m_pPages = nullptr;
    int m_nRenameFollowing = 0;
    bool m_bRunning = false;
    bool m_bRenamed = false;
    std::vector<int> m_vecPending; // ascending; taken from the back
    std::vector<std::pair<int, std::string>> m_vecStayed;
    RenamePlan m_plan;
    batch::BatchReport m_report;
    std::string m_strEndText;
    std::thread m_renamer;
};

// The main window's "batch_delete" opens the window through this.
void RegisterBatchDeleteTool();
