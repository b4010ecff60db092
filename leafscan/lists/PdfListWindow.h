// The page-order window: the chosen pages as thumbnails, the selected one large beside them, and four
// buttons on the selected thumbnail that move it to the top, up, down or to the bottom. Confirming
// (possible once the list holds every page) gives the pages in the order shown; closing gives nothing.
#pragma once

#include "ui/WindowImplBase.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CMyDuiListviewUI;
namespace ui {
class CTreeNodeUI;
class CContainerUI;
class CButtonUI;
} // namespace ui

// The large page's place: the picture fills the panel along its longer side, overhanging it by 5
// pixels at both ends, and is centred along the other.
ui::Rect PageRectInPanel(const ui::Rect& panel, int width, int height);

class CPdfListWindow : public ui::WindowImplBase {
public:
    CPdfListWindow();
    ~CPdfListWindow() override;

    std::string GetWindowClassName() const override { return "CPdfListWindow"; }
    std::string GetSkinFile() override { return "PDF_PreviewDialog.xml"; }
    ui::CControlUI* CreateControl(const std::string& className) override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override;
    ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;
    ui::LRESULT OnClose(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override;

    void SetFileList(const std::vector<std::string>& files) { m_vecFiles = files; }
    // The pages in the confirmed order; empty until confirmed.
    const std::vector<std::string>& GetFileList() const { return m_vecResult; }

    // The pages in the order shown now.
    const std::vector<std::string>& ShownOrder() const { return m_vecFiles; }
    CMyDuiListviewUI* GetList() const { return m_pList; }
    ui::CControlUI* GetPageView() const { return m_pPageView; }
    bool IsReady() const { return m_bReady; }
    // Moves the page from one place to another: records, paths and nodes together.
    void MoveItem(int from, int to);
    // Display-copy workers not yet joined: the running ones and those finished since the last start.
    std::size_t CopyWorkerCount() const { return m_vecCopyWorkers.size(); }
    // A display copy of the shown page has been made (lParam: its request number).
    static constexpr ui::UINT kDisplayCopyReady = 0x0400 + 3901;

private:
    void OnWindowInit();
    void OnListReady();
    void OnClick(ui::TNotifyUI& msg);
    void OnItemSelect(int previous);
    void ShowPage(ui::CTreeNodeUI* node, bool selected);
    void AddMoveButtons(ui::CTreeNodeUI* node);
    void SetMoveButtonsVisible(ui::CTreeNodeUI* node, bool visible);
    static ui::CTreeNodeUI* FindTreeNodeOf(ui::CControlUI* control);

    CMyDuiListviewUI* m_pList = nullptr;
    std::vector<std::string> m_vecFiles;
    std::vector<std::string> m_vecResult;
    ui::CContainerUI* m_pImgPanel = nullptr;
    ui::CControlUI* m_pPageView = nullptr;
    int m_nRowHeight = 0;
    bool m_bReady = false;
    // The display copy of the shown page is made off this thread; only the newest request counts.
    std::string m_strCopyFolder;
    std::atomic<long> m_nCopyRequest{0};
    std::map<long, std::string> m_mapCopies;
    struct CopyWorker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread; // last: joined before the flag goes
    };
    std::vector<CopyWorker> m_vecCopyWorkers;
};
