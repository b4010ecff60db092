// The batch rename window of lists/ as the batch tool "batch_rename".
#include "batch/RenameTool.h"

#include "batch/BatchTools.h"
#include "core/Translation.h"
#include "lists/RenameWindow.h"

#include <string>
#include <vector>

void RegisterRenameTool() {
    RegisterBatchToolFactory("batch_rename", [](IBatchHost& owner, const BatchToolEntry& tool) {
        std::vector<std::string> sources;
        owner.GetCheckedPaths(sources);
        BatchToolResult result;
        result.pagesTotal = static_cast<int>(sources.size());
        CRenameWindow window("BatchRename.xml", owner.GetBatchHostWindow(), std::move(sources));
        if (window.Create(owner.GetBatchHostWindow(), TranslateText(tool.caption), ui::UI_WNDSTYLE_DIALOG,
                          0) == nullptr)
            return result;
        window.CenterWindow();
        result.result = window.ShowModal();
        // The count belongs to the run that just ended only when one ran to its end.
        result.pagesChanged = result.result == 1 ? static_cast<int>(g_nRenameCount.load()) : 0;
        return result;
    });
}
