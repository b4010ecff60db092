// The tree node of one page in a page list: its row with the check box and the name, and the tile
// frame whose picture the list's thumbnail jobs fill. The list owns the looks of rows and tiles; the node
// is built here because every list of pages shows the same node.
#include "lists/ThumbTreeNode.h"

#include "core/AppFolders.h"
#include "lists/MyDuiListviewUI.h"
#include "pagefile/FileHelpers.h"
#include "ui/HorizontalLayout.h"
#include "ui/Label.h"
#include "ui/VerticalLayout.h"

namespace {

constexpr ui::ARGB kFrameColour = 0xFFF5F6F8;
constexpr ui::ARGB kFrameBorder = 0xFFE1E4E8;
constexpr ui::ARGB kCaptionColour = 0xFF2B2F36;

// A layout that only takes the room its neighbours leave (a spacer that centres the picture).
ui::CControlUI* Spacer(bool vertical) {
    ui::CContainerUI* spacer =
        vertical ? static_cast<ui::CContainerUI*>(new ui::CVerticalLayoutUI) : new ui::CHorizontalLayoutUI;
    spacer->SetMouseEnabled(false);
    return spacer;
}

// A page's check box in its two states. Written once for the program folder (the list's thread alone
// builds nodes): a fill of thousands of pages would otherwise build and parse the same attribute text
// for every node.
struct CheckBoxImages {
    std::string folder;
    std::string unchecked;
    std::string checked;
};

const CheckBoxImages& CheckBoxImagesOf(const std::string& folder) {
    static CheckBoxImages images{"\n", {}, {}};
    if (images.folder != folder) {
        const std::string states = folder + "skin/FileListAllPage.png";
        images = {folder, "file='" + states + "' source='0,0,16,16'",
                  "file='" + states + "' source='0,16,16,32'"};
    }
    return images;
}

} // namespace

ui::CControlUI* listview::BuildTileParts(ui::CTreeNodeUI* node, const std::string& name, bool shown) {
    auto* panel = new ui::CVerticalLayoutUI;
    panel->SetName(kThumbPanel);
    panel->SetFixedHeight(kTileHeight);
    panel->SetFloat(true);
    // The frame (13 down, its picture's height) and the caption.
    static_cast<ui::CControlUI*>(panel)->SetFloatPos({30, 3, 170, 3 + 13 + kThumbDisplayMax + 30});
    panel->SetMouseEnabled(false);
    panel->SetVisible(shown);
    auto* frame = new ui::CHorizontalLayoutUI;
    frame->SetName(kThumbFrame);
    frame->SetPadding({15, 13, 0, 0});
    frame->SetFixedWidth(kThumbDisplayMax);
    frame->SetFixedHeight(kThumbDisplayMax);
    frame->SetBkColor(kFrameColour);
    frame->SetBorderSize(1);
    frame->SetBorderColor(kFrameBorder);
    frame->SetBorderRound({4, 4});
    frame->SetMouseEnabled(false);
    // The picture's box is fixed: a thumbnail that arrives is drawn centred in it and moves nothing.
    auto* column = new ui::CVerticalLayoutUI;
    column->SetName(kThumbColumn);
    column->SetFixedWidth(kThumbDisplayMax);
    column->SetMouseEnabled(false);
    auto* image = new ui::CLabelUI;
    image->SetName(kThumbImage);
    image->SetFixedHeight(kThumbDisplayMax);
    image->SetMouseEnabled(false);
    column->Add(Spacer(false));
    column->Add(image);
    column->Add(Spacer(false));
    frame->Add(Spacer(true));
    frame->Add(column);
    frame->Add(Spacer(true));
    auto* caption = new ui::CLabelUI;
    caption->SetName(kThumbName);
    caption->SetFixedHeight(30);
    caption->SetText(name);
    caption->SetToolTip(name);
    caption->SetFont(1);
    caption->SetTextColor(kCaptionColour);
    caption->SetTextStyle(ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_END_ELLIPSIS);
    caption->SetTextPadding({4, 0, 4, 0});
    caption->SetMouseEnabled(false);
    panel->Add(frame);
    panel->Add(caption);
    node->Add(panel);
    return panel;
}

int CreateThumbTreeNode(const std::string& path, ui::CTreeNodeUI* node, int kind, CMyDuiListviewUI* list) {
    if (node == nullptr)
        return 1;
    using namespace listview;
    const std::string name = GetPathFileName(path);
    const CheckBoxImages& images = CheckBoxImagesOf(AppFolders::Instance().GetExeFolder());
    node->SetItemTextColor(kCaptionColour);
    node->SetItemText(name);
    if (ui::COptionUI* text = node->GetItemButton())
        text->SetTextPadding({8, 0, 4, 0});
    if (ui::CHorizontalLayoutUI* row = node->GetTreeNodeHoriznotal())
        row->SetToolTip(name);
    node->SetUserData(path);
    if (ui::CCheckBoxUI* box = node->GetFolderButton()) {
        // Its "selectchanged" comes to the host under the list's name.
        box->SetName(list != nullptr ? list->GetName() : std::string());
        box->SetFixedWidth(16);
        box->SetNormalImage(images.unchecked);
        box->SetSelectedImage(images.checked);
    }

    if (list == nullptr) {
        BuildTileParts(node, name, kind != 0);
        return 0;
    }
    if (kind != 0)
        list->ApplyTileLook(node);
    else
        list->ApplyRowLook(node);
    list->Add(node);
    const int index = list->GetCount() - 1;
    if (const auto [first, end] = list->RowsNearView(); index >= first && index < end)
        list->BuildTilePartsOf(node, index);
    // Only a tile a pass would consider starts jobs; laying out a long list for every tile added below
    // the pass would make a fill of N pages cost N layouts of the whole list.
    if (kind != 0 && list->GetCount() - 1 < list->ThumbPassWindow(false).second)
        list->RefreshVisibleThumbs();
    return 0;
}
