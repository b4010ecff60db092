// The blank-page results: one tile per page of g_vecBlankPagePaths (thumbnail, check box, file name)
// and the deletion of the checked pages into the trash, optionally renumbering the pages that follow.
// Thumbnails are made by worker threads into a private folder (mkdtemp, 0700, under the user's cache
// folder) and put on the tiles by the user-interface thread; at close only the files made there are
// removed, then the folder. A deletion takes the pages first; the files that follow are renamed only
// when every checked page went, and the lists and g_vecBlankPagePaths take the new names after that.
#pragma once

#include "batch/BatchDeleteWindow.h"
#include "ui/UiDefs.h"
#include "ui/WindowImplBase.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ui {
class CCheckBoxUI;
class CContainerUI;
class CLabelUI;
class CVerticalLayoutUI;
} // namespace ui

namespace batch {
// A picture's thumbnail in the 126 x 126 area: its size (a picture above 126 on either side is scaled
// by the smaller of 126 / width and 126 / height, single precision, truncated) and where it is centred.
struct ThumbnailPlace {
    int width = 0;
    int height = 0;
    ui::Rect dest;
};
ThumbnailPlace PlaceThumbnail(int width, int height);
} // namespace batch

class CBlankPageDialog : public ui::WindowImplBase {
public:
    // Private to the dialog: a thumbnail is ready (payload), a worker has ended.
    static constexpr ui::UINT kThumbnailMessage = ui::WM_USER + 0x720;
    static constexpr ui::UINT WM_BLANKPAGE_PROGRESS = 1343;

    explicit CBlankPageDialog(IPageDeleteHost* pages);
    ~CBlankPageDialog() override;

    std::string GetSkinFile() override { return "BatchBlankPage.xml"; }
    std::string GetWindowClassName() const override { return "BlankPageDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
                                    bool& handled) override;

    // Called once the thumbnails are done and "DeleteBtn" is enabled; tests act from here.
    static std::function<void(CBlankPageDialog&)>& ReadyHook();

    void SetThreadCount(int threads) { m_nThreads = threads; }
    bool HasSelectedItem();
    int TileCount() const { return static_cast<int>(m_vecTiles.size()); }
    ui::CCheckBoxUI* CheckBoxAt(int i) const { return m_vecChecks[static_cast<std::size_t>(i)]; }
    ui::CLabelUI* LabelAt(int i) const { return m_vecLabels[static_cast<std::size_t>(i)]; }
    ui::CVerticalLayoutUI* ThumbnailAreaAt(int i) const { return m_vecAreas[static_cast<std::size_t>(i)]; }
    bool ThumbnailsDone() const { return m_nWorkersLeft == 0; }
    const std::filesystem::path& ThumbnailFolder() const { return m_thumbFolder; }
    // The deletion of "DeleteBtn" (also for tests once the thumbnails are done).
    void DeleteSelected();

private:
    void OnWindowInit();
    void BuildResultItems();
    void LayoutTiles();
    void StartThumbnails();
    void ThumbnailWorker(int first, int stride);
    void StopThumbnails();
    void UpdateSelectAllLook();
    void SetAllChecked(bool checked);
    std::string MakeThumbnailFile(const std::vector<unsigned char>& jpeg);

    IPageDeleteHost* m_pPages = nullptr;
    ui::CContainerUI* m_pResults = nullptr;
    std::vector<ui::CVerticalLayoutUI*> m_vecTiles;
    std::vector<ui::CVerticalLayoutUI*> m_vecAreas;
    std::vector<ui::CCheckBoxUI*> m_vecChecks;
    std::vector<ui::CLabelUI*> m_vecLabels;
    std::vector<std::string> m_vecPaths; // the workers' copy of the paths, fixed while they run

    int m_nThreads = 0; // 0: the setting
    int m_nWorkersLeft = 0;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nThumbnailNumber{0};
    std::filesystem::path m_thumbFolder;
    std::mutex m_filesLock;
    std::vector<std::string> m_vecThumbFiles; // names inside m_thumbFolder, made by this dialog
};

// Opens the results after a blank-page check that found pages.
void RegisterBlankPageResultsTool();
