// The page-order window.
#include "lists/PdfListWindow.h"

#include "common/CustomMessages.h"
#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "core/Translation.h"
#include "core/WorkFolders.h"
#include "lists/MyDuiListviewUI.h"
#include "ui/Button.h"
#include "ui/Container.h"
#include "ui/HorizontalLayout.h"
#include "ui/Option.h"
#include "ui/TreeView.h"
#include "ui/VerticalLayout.h"

#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// OnClick uses this list to tell a move button from other controls, and SetMoveButtonsVisible uses
// it to find the buttons inside a node. The names must match those given in AddMoveButtons, or a
// button would neither show nor react.
constexpr const char* kMoveButtons[] = {"TreeNode_Top", "TreeNode_Up", "TreeNode_Down", "TreeNode_Bottom"};

// The picture is a strip 26 pixels wide with four 26-pixel squares stacked in it. The numbers are
// left, top, right, bottom: Hot becomes source='0,26,26,52', the second square from the top.
std::map<std::string, std::string> MakeStateImages(const std::string& imageFile) {
    const std::string base = "file='" + imageFile + "' source='0,";
    return {{"Normal", base + "0,26,26'"},
            {"Hot", base + "26,26,52'"},
            {"Push", base + "52,26,78'"},
            {"Disable", base + "78,26,104'"}};
}

// The button starts hidden but enabled: a node gets its buttons before it is selected, and
// SetMoveButtonsVisible shows them on selection.
ui::CButtonUI* CreateStateButton(const std::string& name, const std::string& tooltip,
                                 const std::map<std::string, std::string>& images) {
    auto* button = new ui::CButtonUI;
    button->SetName(name);
    button->SetToolTip(tooltip);
    button->SetFixedWidth(26);
    button->SetFixedHeight(26);
    button->SetAttribute("maxwidth", "70");
    button->SetAttribute("maxheight", "35");
    button->SetAttribute("textcolor", "#FF898A8E");
    button->SetAttribute("hottextcolor", "#FFFFA302");
    button->SetAttribute("pushedtextcolor", "#FFFFA302");
    const std::pair<const char*, const char*> states[] = {{"Normal", "normalimage"},
                                                          {"Hot", "hotimage"},
                                                          {"Push", "pushedimage"},
                                                          {"Disable", "disabledimage"}};
    // A state with no entry in the map leaves its attribute unset instead of naming an empty
    // picture.
    for (const auto& [state, attribute] : states)
        if (auto it = images.find(state); it != images.end())
            button->SetAttribute(attribute, it->second);
    button->SetVisible(false);
    button->SetEnabled(true);
    return button;
}

} // namespace

// The result is in the same coordinates as the panel; ShowPage subtracts the panel's corner to get
// a position inside it.
ui::Rect PageRectInPanel(const ui::Rect& panel, int width, int height) {
    const float W = static_cast<float>(panel.GetWidth());
    const float H = static_cast<float>(panel.GetHeight());
    ui::Rect r = panel;
    // An unreadable picture reports a size of -1 by -1; it gets the whole panel, which also avoids
    // dividing by zero.
    if (width <= 0 || height <= 0)
        return r;
    // Landscape, in a panel of 0,0,400,600 with a page of 1000x500: the scale is 0.4, the scaled
    // height 200 and the margin (600 - 200) / 2 = 200, so the place is -5,200,405,400.
    if (height < width) {
        const float s = W / static_cast<float>(width);
        const float margin = (H - static_cast<float>(height) * s) / 2.0f;
        r.left = panel.left - 5;
        r.right = panel.right + 5;
        r.top = static_cast<int>(static_cast<float>(panel.top) + margin);
        r.bottom = static_cast<int>(static_cast<float>(panel.bottom) - margin);
    } else {
        // Portrait and square pages scale by height. A 500x1000 page in the same 400x600 panel has
        // scale 0.6, width 300 and margin 50, which gives 50,-5,350,605.
        const float s = H / static_cast<float>(height);
        const float margin = (W - static_cast<float>(width) * s) / 2.0f;
        r.top = panel.top - 5;
        r.bottom = panel.bottom + 5;
        r.left = static_cast<int>(static_cast<float>(panel.left) + margin);
        r.right = static_cast<int>(static_cast<float>(panel.right) - margin);
    }
    return r;
}

CPdfListWindow::CPdfListWindow() = default;

CPdfListWindow::~CPdfListWindow() {
    // The workers write into the copy folder, so they must have ended before it is removed. They
    // don't watch a stop request, so this waits for a picture still being decoded or saved.
    m_vecCopyWorkers.clear(); // joins
    if (!m_strCopyFolder.empty()) {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(m_strCopyFolder, ec);
    }
}

// Supplies the list class that the skin names, compared without regard to case. For another class
// name it returns null and creates nothing.
ui::CControlUI* CPdfListWindow::CreateControl(const std::string& className) {
    if (strcasecmp(className.c_str(), "MyDuiListviewUI") == 0)
        return new CMyDuiListviewUI;
    return nullptr;
}

void CPdfListWindow::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT)
        OnWindowInit();
    else if (msg.sType == ui::DUI_MSGTYPE_CLICK)
        OnClick(msg);
    else if (msg.sType == ui::DUI_MSGTYPE_ITEMSELECT && msg.pSender != nullptr && msg.pSender == m_pList)
        OnItemSelect(static_cast<int>(msg.lParam));
}

// The list's batch timer ticks on this window, so the tick is handed on to the list, which adds
// its nodes in steps.
ui::LRESULT CPdfListWindow::HandleMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    if (msg == ui::WM_TIMER && w == TIMER_LIST_BATCH_ADD && m_pList != nullptr) {
        m_pList->OnBatchAddTimer();
        return 0;
    }
    return ui::WindowImplBase::HandleMessage(msg, w, l);
}

// Three messages arrive here: the list is complete, a thumbnail is done, or a display copy is
// done. The first still goes on to the base class after OnListReady; the other two end here.
ui::LRESULT CPdfListWindow::HandleCustomMessage(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) {
    if (msg == WM_MAIN_ENABLE_ADD_FILE) {
        OnListReady();
    } else if (msg == WM_MAIN_UPDATE_THUMBNAIL) {
        // The payload is taken before the list is checked, so it is consumed even when there is no
        // list. A result made for another list is dropped here.
        if (auto result = TakePayload<ThumbResultInfo>();
            result && m_pList != nullptr && result->pList == m_pList)
            m_pList->ApplyThumbResult(std::move(result));
        handled = true;
        return 0;
    } else if (msg == kDisplayCopyReady) {
        handled = true;
        const long request = static_cast<long>(l);
        // ShowPage entered the path under this number before it started the worker, so the entry
        // exists by the time the message arrives.
        auto it = m_mapCopies.find(request);
        // Only the newest page counts: an older copy arriving late changes nothing.
        if (it != m_mapCopies.end() && request == m_nCopyRequest.load() && m_pPageView != nullptr) {
            // The worker reports even when it could not read or save the picture. Without a file
            // the view keeps the empty background that ShowPage gave it.
            if (fs::exists(it->second))
                m_pPageView->SetBkImage("file='" + it->second + "'");
            m_pPageView->Invalidate();
        }
        return 0;
    }
    return ui::WindowImplBase::HandleCustomMessage(msg, w, l, handled);
}

ui::LRESULT CPdfListWindow::OnClose(ui::UINT msg, ui::WPARAM w, ui::LPARAM l, bool& handled) {
    // Thumbnails are turned off before the base class goes on with closing, while the list is
    // still there.
    if (m_pList != nullptr)
        m_pList->DisableThumbnails();
    return ui::WindowImplBase::OnClose(msg, w, l, handled);
}

// SetFileList must have been called before this runs, because the list is filled from m_vecFiles
// here.
void CPdfListWindow::OnWindowInit() {
    // The list; the confirm button waits until the pages are in.
    m_pList = dynamic_cast<CMyDuiListviewUI*>(m_pm.FindControl("pic_list"));
    // Confirming stays disabled until OnListReady; before that the list does not hold a node for
    // each page.
    if (ui::CControlUI* confirm = m_pm.FindControl("ScanCheckButton"))
        confirm->SetEnabled(false);
    if (m_pList == nullptr) {
        g_Log.WriteError("[%s--%d]Failed to parse XML: PDF_PreviewDialog.xml has no pic_list",
                         "CPdfListWindow::OnWindowInit", __LINE__);
        return;
    }
    m_pList->UseThinScrollBar();
    // The nodes follow on the timer; WM_MAIN_ENABLE_ADD_FILE says the last one is there.
    m_pList->SetViewMode(0);
    m_pList->SetVisibleFolderBtn(false);
    m_pList->AddItem2List(1, 0, m_vecFiles);
    // The large view: a display-size copy of the page, made off this thread.
    m_pImgPanel = dynamic_cast<ui::CContainerUI*>(m_pm.FindControl("imgpanel"));
    if (m_pImgPanel != nullptr) {
        // The view floats, so ShowPage can place it freely, even beyond the panel's edges, rather
        // than have the panel lay it out.
        m_pPageView = new ui::CControlUI;
        m_pPageView->SetName("PageView");
        m_pPageView->SetFloat(true);
        m_pImgPanel->Add(m_pPageView);
    }
    // The configured folder is joined to the name as it stands, so it has to end with a slash; the
    // fallback to the system's temporary folder adds one.
    std::string folder = (g_WorkFolders.thumbnail.empty() ? fs::temp_directory_path().string() + "/"
                                                          : g_WorkFolders.thumbnail) +
                         "pageorderXXXXXX";
    std::error_code ec;
    fs::create_directories(fs::path(folder).parent_path(), ec);
    // mkdtemp creates only the last folder of the path, hence the parents above, and writes the
    // unique name over the six X in the string itself. If it fails, m_strCopyFolder stays empty:
    // ShowPage then makes no copies and the destructor removes nothing.
    if (::mkdtemp(folder.data()) != nullptr)
        m_strCopyFolder = folder;
}

// Runs when the list reports that its last node is in. The buttons go into all nodes before the
// first page is selected, since showing the selected node's buttons means finding them in it.
void CPdfListWindow::OnListReady() {
    if (m_pList == nullptr)
        return;
    const int count = m_pList->GetCount();
    for (int i = 0; i < count; ++i)
        AddMoveButtons(m_pList->GetNodeAt(i));
    if (count > 0) {
        m_nRowHeight = m_pList->GetNodeAt(0)->GetFixedHeight();
        m_pList->SetFocus();
        m_pList->SelectItem(0, true);
        ShowPage(m_pList->GetNodeAt(0), true);
    }
    // Every page has its node now: confirming returns all of them.
    m_bReady = true;
    if (ui::CControlUI* confirm = m_pm.FindControl("ScanCheckButton"))
        confirm->SetEnabled(true);
}

void CPdfListWindow::AddMoveButtons(ui::CTreeNodeUI* node) {
    if (node == nullptr || node->GetTreeNodeHoriznotal() == nullptr)
        return;
    if (dynamic_cast<ui::CContainerUI*>(node)->FindSubControl("verBtnLayout") != nullptr)
        return;
    auto* column = new ui::CVerticalLayoutUI;
    column->SetName("verBtnLayout");
    column->SetFixedWidth(26);
    column->SetPadding({0, 15, 0, 0});
    const struct {
        const char* name;
        const char* tooltip;
        const char* image;
    } buttons[] = {{"TreeNode_Top", "上移到顶部", "MoveTop.png"},
                   {"TreeNode_Up", "上移", "MoveUp.png"},
                   {"TreeNode_Down", "下移", "MoveDown.png"},
                   {"TreeNode_Bottom", "下移到底部", "MoveBottom.png"}};
    for (const auto& b : buttons)
        column->Add(CreateStateButton(b.name, TranslateText(b.tooltip), MakeStateImages(b.image)));
    node->GetTreeNodeHoriznotal()->Add(column);
    node->NeedUpdate();
}

// A button that is not found is passed over, so a node still without its column does no harm.
void CPdfListWindow::SetMoveButtonsVisible(ui::CTreeNodeUI* node, bool visible) {
    if (node == nullptr)
        return;
    auto* container = dynamic_cast<ui::CContainerUI*>(node);
    for (const char* name : kMoveButtons)
        if (ui::CControlUI* button = container->FindSubControl(name))
            button->SetVisible(visible);
}

// Redraws the selection from the list's present state. The previous index is only a hint: after a
// move it may stand for a different page, so backgrounds and buttons are set again on each node.
void CPdfListWindow::OnItemSelect(int previous) {
    if (m_pList == nullptr)
        return;
    const int count = m_pList->GetCount();
    const int current = m_pList->GetCurSel();
    if (current < 0 || current >= count)
        return;
    for (int i = 0; i < count; ++i)
        m_pList->GetNodeAt(i)->SetBkImage("");
    if (previous >= 0 && previous < count && previous != current)
        SetMoveButtonsVisible(m_pList->GetNodeAt(previous), false);
    // The buttons of every other node stay hidden, whatever moved where.
    for (int i = 0; i < count; ++i)
        SetMoveButtonsVisible(m_pList->GetNodeAt(i), i == current);
    ShowPage(m_pList->GetNodeAt(current), true);
}

void CPdfListWindow::ShowPage(ui::CTreeNodeUI* node, bool selected) {
    if (node == nullptr)
        return;
    if (!selected) {
        node->SetBkImage("");
        return;
    }
    node->SetBkImage("file='../FileListSelectItemBK2.png' corner='6,6,6,6'");
    if (ui::COptionUI* item = node->GetItemButton())
        item->SetTextPadding({20, 0, 0, 0});
    if (m_pPageView == nullptr || m_pImgPanel == nullptr)
        return;
    const std::string path = node->GetUserData();
    // The header gives the size at once; the pixels come as a display-size copy from a worker.
    QImageReader reader(QString::fromStdString(PictureFileFits(path) ? path : std::string()));
    const QSize size = reader.size();
    const ui::Rect panel = m_pImgPanel->GetPos();
    const ui::Rect place = PageRectInPanel(panel, size.width(), size.height());
    m_pPageView->SetFloatPos(
        {place.left - panel.left, place.top - panel.top, place.right - panel.left, place.bottom - panel.top});
    m_pPageView->SetBkImage("");
    m_pPageView->Invalidate();
    if (m_strCopyFolder.empty() || !size.isValid())
        return;
    const long request = ++m_nCopyRequest;
    const std::string copy = m_strCopyFolder + "/page" + std::to_string(request) + ".jpg";
    m_mapCopies[request] = copy;
    const QSize target(std::max(1, place.GetWidth()), std::max(1, place.GetHeight()));
    const ui::HWND self = GetHWND();
    // Finished workers are joined as new ones start; the destructor joins the rest.
    std::erase_if(m_vecCopyWorkers, [](const CopyWorker& w) { return w.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread worker([path, copy, target, self, request, done] {
        QImageReader source(QString::fromStdString(path));
        source.setScaledSize(source.size().scaled(target, Qt::KeepAspectRatio));
        const QImage image = source.read();
        if (!image.isNull())
            image.save(QString::fromStdString(copy), "JPG", 90);
        ui::PostMessage(self, kDisplayCopyReady, 0, static_cast<ui::LPARAM>(request));
        done->store(true);
    });
    m_vecCopyWorkers.push_back({std::move(done), std::move(worker)});
}

// Climbs from the control's parent upwards to the nearest tree node; the control itself is not
// considered. Null means that it lies in no node.
ui::CTreeNodeUI* CPdfListWindow::FindTreeNodeOf(ui::CControlUI* control) {
    for (ui::CControlUI* c = control != nullptr ? control->GetParent() : nullptr; c != nullptr;
         c = c->GetParent())
        if (c->GetClass() == "TreeNodeUI")
            return static_cast<ui::CTreeNodeUI*>(c);
    return nullptr;
}

// The list's records, the paths and the nodes are three parallel orders. All must change together,
// or confirming would return an order other than the one shown.
void CPdfListWindow::MoveItem(int from, int to) {
    if (m_pList == nullptr)
        return;
    const int count = m_pList->GetCount();
    if (from < 0 || to < 0 || from >= count || to >= count || from == to)
        return;
    auto& records = m_pList->m_vecItems;
    if (from < static_cast<int>(records.size()) && to < static_cast<int>(records.size())) {
        // The entry is copied out before erasing. Inserting at the target afterwards is right in
        // both directions: in A B C D, moving 0 to 2 gives B C A D, and moving 3 to 1 gives A D B
        // C.
        stu_ListItem record = records[static_cast<size_t>(from)];
        records.erase(records.begin() + from);
        records.insert(records.begin() + to, record);
    }
    if (from < static_cast<int>(m_vecFiles.size()) && to < static_cast<int>(m_vecFiles.size())) {
        std::string file = m_vecFiles[static_cast<size_t>(from)];
        m_vecFiles.erase(m_vecFiles.begin() + from);
        m_vecFiles.insert(m_vecFiles.begin() + to, file);
    }
    m_pList->SetItemIndex(m_pList->GetNodeAt(from), to);
    m_pList->NeedUpdate();
}

void CPdfListWindow::OnClick(ui::TNotifyUI& msg) {
    if (msg.pSender == nullptr)
        return;
    const std::string& name = msg.pSender->GetName();
    // Close, or confirm once the list is ready.
    if (name == "closebtn") {
        Close(2);
        return;
    }
    if (name == "ScanCheckButton") {
        if (!m_bReady)
            return;
        // The result is filled only here, so closing by the other button leaves GetFileList empty.
        m_vecResult = m_vecFiles;
        Close(1);
        return;
    }
    // The move buttons of a row.
    if (std::find(std::begin(kMoveButtons), std::end(kMoveButtons), name) == std::end(kMoveButtons))
        return;
    ui::CTreeNodeUI* node = FindTreeNodeOf(msg.pSender);
    if (node == nullptr || m_pList == nullptr) {
        g_Log.WriteError("%s-line %d not found tree node", "PdfListWindow.cpp", __LINE__);
        return;
    }
    // The index is looked up at each click because earlier moves change it. It then follows the
    // page, so that the same page is selected again at the end.
    int index = m_pList->GetItemIndex(node);
    const int n = static_cast<int>(m_vecFiles.size());
    if (name == "TreeNode_Top") {
        if (index < 1)
            return;
        MoveItem(index, 0);
        index = 0;
    } else if (name == "TreeNode_Up") {
        if (index < 1)
            return;
        MoveItem(index, index - 1);
        --index;
    } else if (name == "TreeNode_Down") {
        // The last page can't go further down: with 5 pages, index 4 gives 5 >= 5 and the click
        // does nothing.
        if (n == 1 || index + 1 >= n)
            return;
        MoveItem(index, index + 1);
        ++index;
    } else {
        if (n == 1 || index + 1 >= n)
            return;
        MoveItem(index, n - 1);
        index = n - 1;
    }
    // Other pages may now stand in the visible rows, so their thumbnails are asked for again.
    m_pList->RefreshVisibleThumbs();
    // The selection moves the buttons and shows the page.
    m_pList->SelectItem(index, true);
}
