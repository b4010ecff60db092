// The one place where a page of the file list becomes the current page: checks of its files, loading
// it into the page view, Ctrl and Shift checks in the list, the highlight, the colour-mode tool bar
// and the correction tools the page's data allows; emptying the view when nothing can be shown.
#include "mainwindow/PageSelection.h"
#include "core/DailyLog.h"
#include "core/Startup.h"
#include "core/Translation.h"
#include "dialogs/MsgDialog.h"
#include "lists/MyDuiListviewUI.h"
#include "mainwindow/MainWindow.h"
#include "ui/InputState.h"
#include "ui/Option.h"
#include "ui/TreeView.h"
#include "view/ImageControlEx.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

// Turns a list index into the shown page: SelectTreeNode checks the index and files, loads the
// picture, and only then makes the index current and updates the list, colour tool bar and
// correction tools. If the picture cannot be shown, ClearImageView resets the same state to "no
// page"; both outcomes end in FinishSelection. Page records and g_nCurSelIndex are shared under
// g_ImagesLock, so records are copied out and files are loaded without holding it. The tools'
// state tells a selection whether the edit tools must first be switched on.
int g_nPageToolsState = 0;

namespace {

constexpr const char* kWhere = "MainWindow::SelectTreeNode";

// Accepts null, so the result of a FindControl lookup can be passed in directly.
ui::COptionUI* AsOption(ui::CControlUI* c) {
    return c != nullptr ? static_cast<ui::COptionUI*>(c->GetInterface("Option")) : nullptr;
}

bool Exists(const std::string& path) {
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable path counts as missing.
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

// The first value of split point k (0 to 3): the points follow a leading word, two floats each.
float SplitPointX(const ImageItemInfo& page, int k) {
    float x = 0.0F;
    // For k = 2 the offset is 4 + 16 = 20. Copying the bytes avoids reading a float through a
    // pointer that may not be aligned for it.
    std::memcpy(&x, page.segPoints + 4 + 8 * k, sizeof x);
    return x;
}

// Whether the page's data allows the manual correction and the problem report (logged when not).
bool CorrectionDataUsable(const PageList& pages, const ImageItemInfo& page, int index) {
    if (page.csLines.empty() || page.csSrc.empty())
        return false;
    if (!Exists(page.csLines) || !Exists(page.csSrc)) {
        g_Log.WriteError("[%s--%d]File Not Exist in Disk---csLines:%s---csSrc:%s", kWhere, __LINE__,
                         page.csLines.c_str(), page.csSrc.c_str());
        return false;
    }
    if (page.nScanStyle == 2) {
        for (int k = 0; k < 4; ++k)
            if (SplitPointX(page, k) != 0.0F)
                return true;
        g_Log.WriteError("[%s--%d]Invalid SegPoint---csLines:%s--csBase:%s----csSrc:%s", kWhere, __LINE__,
                         page.csLines.c_str(), page.csBase.c_str(), page.csSrc.c_str());
        return false;
    }
    if (page.nScanStyle == 1) {
        if (page.nPagePairIndex == 0)
            return true;
        int partner = 0;
        if (pages.PairedPageIndex(index, partner))
            return true;
        g_Log.WriteError("[%s--%d]File is not on Pair---csLines:%s--csBase:%s----csSrc:%s", kWhere, __LINE__,
                         page.csLines.c_str(), page.csBase.c_str(), page.csSrc.c_str());
        return false;
    }
    return false;
}

} // namespace

void MainWindow::SelectTreeNode(int index, int previous, CMyDuiListviewUI* list) {
    // Nothing to select while the list, the paths and the records hold no common page.
    if (list == nullptr)
        return;
    int pages = 0;
    {
        auto lock = m_pages.Hold();
        pages = static_cast<int>(m_pages.Records().size());
    }
    const int paths = static_cast<int>(m_vsPathList.size());
    const int count = std::min({list->GetCount(), paths, pages});
    if (count <= 0) {
        if (m_pImageCtrl != nullptr)
            m_pImageCtrl->SetVisible(false);
        return;
    }
    // The index kept inside the list; a page whose file is missing or unreadable is not selected.
    index = std::clamp(index, 0, count - 1);
    if (CheckFileValidityWithWndMsg(m_vsPathList[static_cast<size_t>(index)], kWhere) != 0)
        return;
    // The page tools come on with the arrow tool when they are off.
    if (g_nPageToolsState == 0) {
        EnableEditTools(true);
        if (ui::COptionUI* arrow = AsOption(m_pm.FindControl("t2_arrow")))
            arrow->Selected(true, false);
    }
    SetPicShowType(m_nPicShowType);
    // Ctrl toggles the page's check box, Shift checks the run from the current page to this one.
    if (list->GetCount() <= 0) {
        if (m_pImageCtrl != nullptr)
            m_pImageCtrl->SetVisible(false);
        return;
    }
    if (ui::IsInputDown(ui::InputKey::Control)) {
        if (ui::CTreeNodeUI* node = list->GetNodeAt(index))
            node->SetChecked(!node->GetChecked(), false);
    } else if (ui::IsInputDown(ui::InputKey::Shift)) {
        int start = m_nCurIndex >= 0 ? m_nCurIndex : 0;
        int end = index;
        if (start > end)
            std::swap(start, end);
        list->SetVisibleFolderBtn(true);
        for (int i = start; i <= end && i < list->GetCount(); ++i)
            if (ui::CTreeNodeUI* node = list->GetNodeAt(i))
                node->SetChecked(true, false);
        list->Invalidate();
    }
    // A list of one page always shows that page.
    if (paths == 1) {
        index = 0;
        previous = -1;
    }
    // The page's file and its processed picture must both be on disk.
    const std::string path = m_vsPathList[static_cast<size_t>(index)];
    ImageItemInfo page;
    {
        auto lock = m_pages.Hold();
        page = m_pages.Records()[static_cast<size_t>(index)];
    }
    const bool exists = Exists(path);
    bool invalid = page.csDst.empty();
    if (!invalid && !Exists(page.csDst)) {
        invalid = true;
        g_Log.WriteError("[%s--%d]Preview File Not Exist in Disk---csDst:%s---csLines:%s---csSrc:%s", kWhere,
                         __LINE__, page.csDst.c_str(), page.csLines.c_str(), page.csSrc.c_str());
    }
    // The page is loaded into the view; a file that fails to load is told and leaves the view empty.
    int channels = 0;
    if (m_pImageCtrl != nullptr) {
        if (exists) {
            channels = m_pImageCtrl->SetImageFile(path);
            if (channels == 0) {
                ShowMsgDialog(
                    GetHWND(),
                    TranslateText(g_strLanguage == "zho" ? "文件加载失败！" : "The file failed to load!"), "",
                    0, 0, 0);
                m_pImageCtrl->SetImageFile(std::string());
            }
        } else {
            g_Log.WriteError("[%s--%d]Preview File Not Exist in Disk---listPath:%s---csDst:%s", kWhere,
                             __LINE__, path.c_str(), page.csDst.c_str());
            m_pImageCtrl->SetImageFile(std::string());
        }
    }
    if (!exists || channels <= 0 || invalid) {
        // Nothing to show: the view is emptied and no page is current.
        ClearImageView();
        m_sDelSel = -1;
        m_strCurPath.clear();
        m_colour.SetShownMode(-1);
        FinishSelection(list);
        return;
    }
    if (page.nColorMode == 0) {
        auto lock = m_pages.Hold();
        if (index < static_cast<int>(m_pages.Records().size())) {
            ImageItemInfo& record = m_pages.Records()[static_cast<size_t>(index)];
            if (channels == 3 || channels == 4) {
                if (record.nChannelKind == 0)
                    record.nChannelKind = 2;
            } else if (channels == 1) {
                if (record.nChannelKind == 0)
                    record.nChannelKind = 1;
            } else {
                record.nChannelKind = 0;
            }
        }
    }
    m_pImageCtrl->SetSrcImageFile(!page.csSrc.empty() && Exists(page.csSrc) ? page.csSrc : page.csDst);
    m_pImageCtrl->SavePicSrcData(page.nColorMode);
    m_pImageCtrl->SetVisible(true);
    RefreshViewLayout(0);
    // The page is current before the list is told: the highlight selects the entry in the list,
    // whose notification then finds the page already shown instead of selecting it a second time.
    {
        auto lock = m_pages.Hold();
        m_pages.SetSelection(index);
    }
    m_nCurIndex = index;
    m_sDelSel = index;
    m_strCurPath = path;
    list->SetCurrentIndex(index);
    list->HighlightItem(index, previous, page.bRight != 0 && page.bHalfPage == 0 ? 0 : 1);
    m_colour.SetShownMode(page.nColorMode);
    m_colour.UpdateColorModeToolbar(m_colour.ShownMode());
    if (m_pPaneRotate != nullptr && m_pPaneRotate->IsVisible())
        ApplyRotateAngle(0, true);
    if (m_nEditMode == 1 || m_nEditMode == 2) {
        m_pImageCtrl->CloseSelectBox();
        m_pImageCtrl->ResetBoxSelect();
    } else if (m_nEditMode == 15) {
        m_pImageCtrl->ClearRects();
    }
    const bool usable = CorrectionDataUsable(m_pages, page, index);
    SetControlEnabled("auxProcess", usable);
    if (ui::CControlUI* upload = m_pm.FindControl("SignUpload"))
        upload->SetVisible(usable);
    FinishSelection(list);
}

// Shared ending for a shown page and for an emptied view, so it relies on no current page.
void MainWindow::FinishSelection(CMyDuiListviewUI* list) {
    if (list != nullptr)
        list->SetFocus();
    WriteSelectCount();
    if (m_pScannerList != nullptr)
        m_pScannerList->Invalidate();
    if (m_pBarcodeBtn != nullptr && m_pBarcodeBtn->IsSelected())
        m_pBarcodeBtn->Selected(false, false);
}

void MainWindow::ClearImageView() {
    if (m_pImageCtrl != nullptr) {
        m_pImageCtrl->ClearImage();
        m_pImageCtrl->Invalidate();
        m_pImageCtrl->SetVisible(false);
    }
    {
        auto lock = m_pages.Hold();
        m_pages.SetSelection(-1);
    }
    m_nCurIndex = -1;
    if (m_pListPic != nullptr)
        m_pListPic->UnhighlightItem();
    RefreshViewLayout(0);
    SetControlEnabled("auxProcess", false);
    if (ui::CControlUI* upload = m_pm.FindControl("SignUpload"))
        upload->SetVisible(false);
    ResetRotateControls();
    LeaveEditTool();
    if (m_pToolTab != nullptr)
        m_pToolTab->SetVisible(false);
    EnableEditTools(false);
}
