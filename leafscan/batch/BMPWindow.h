// The picture copy windows: a copy of every checked page in another picture format (BMP here, PNG in
// export/PNGWindow.h), under the page's own file title, in a folder the user chooses. The pages are
// not changed. The copies are written through the batch runner; each copy is written whole under a
// temporary name and renamed, so a stop or a failure never leaves half a file.
//
// Targets are fixed on the user-interface thread before the run: pages whose titles are equal get
// "_1", "_2", ... so that no two workers write one file, and a folder that holds one of the pages is
// refused, so that no copy can replace its own page.
#pragma once

#include "batch/BatchWindowFrame.h"

#include <string>
#include <vector>

namespace batch {

// The copy targets of the pages in `folder`: title + extension, equal titles numbered in page order.
std::vector<std::string> PlanCopyTargets(const std::vector<std::string>& pages, const std::string& folder,
                                         const std::string& extension);
// True when the folder is the folder of one of the pages (compared after resolving links and dots).
bool FolderHoldsAPage(const std::string& folder, const std::vector<std::string>& pages);
// The work of a copy run: item i is copied to targets[i] (PNG at `pngCompression`, 0 for BMP).
BatchRunner::Work PictureCopyWork(std::vector<std::string> targets, int pngCompression);

} // namespace batch

// What tells the copy windows apart.
struct PictureCopyKind {
    const char* skinFile;
    const char* className;
    const char* extension; // ".bmp"
    int pngCompression;    // 0: none (BMP)
};

class CBMPWindow : public CBatchWindowFrame {
public:
    static const PictureCopyKind kBmp;

    explicit CBMPWindow(IBatchHost* owner, const PictureCopyKind& kind = kBmp);
    ~CBMPWindow() override;

    std::string GetWindowClassName() const override { return m_kind.className; }
    const std::string& GetOutputFolder() const { return m_strOutputFolder; }
    const std::vector<std::string>& GetTargets() const { return m_vecTargets; }

protected:
    std::string StartButtonName() const override { return "ButtonOK"; }
    void SetControlsEnabled(bool idle) override;
    void OnStart() override;
    std::vector<batch::BatchItem> CollectPages() override;
    batch::BatchRunner::Work MakeWork() override;
    ui::UINT ResultOfRun(ui::UINT result) override;

    PictureCopyKind m_kind;
    std::string m_strOutputFolder;
    std::vector<std::string> m_vecPagePaths;
    std::vector<std::string> m_vecTargets;
};

// Gives the "batch_BMP" tab its window.
void RegisterBmpTool();
