// The video mode's list panel: its items in two layouts (text rows and picture tiles), the panel's
// notifications (commands, item clicks and selections, check boxes, the play slider), the switch
// between the scanner and the video mode and the counter of checked items.
#include "mainwindow/MainWindow.h"
#include "mainwindow/VideoList.h"
#include "mainwindow/VideoModeController.h"
#include "pagefile/FileHelpers.h"
#include "ui/Container.h"
#include "ui/DialogBuilder.h"
#include "ui/InputState.h"
#include "ui/List.h"
#include "ui/Option.h"
#include "ui/PaintManager.h"
#include "ui/Progress.h"
#include "ui/WindowWnd.h"
#include "view/ImageControlEx.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace {

// A text row grows from 30 to 55 while it is highlighted, when its ListFunction part is visible,
// and shrinks back afterwards. Tiles keep their height.
constexpr int kTextRowHeight = 30;
constexpr int kTextRowHighlightHeight = 55;

ui::COptionUI* AsOption(ui::CControlUI* c) {
    return c != nullptr ? static_cast<ui::COptionUI*>(c->GetInterface("Option")) : nullptr;
}

ui::CListUI* AsList(ui::CControlUI* c) {
    return c != nullptr ? static_cast<ui::CListUI*>(c->GetInterface("List")) : nullptr;
}

ui::CProgressUI* AsProgress(ui::CControlUI* c) {
    return c != nullptr ? static_cast<ui::CProgressUI*>(c->GetInterface("Progress")) : nullptr;
}

// Accepts null so that a control absent from the skin needs no test at the call. SetVisible is
// skipped when nothing would change.
void Show(ui::CControlUI* c, bool show) {
    if (c != nullptr && c->IsVisible() != show)
        c->SetVisible(show);
}

} // namespace

// ---- small computations ----

bool IsVideoFilePath(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    // The cast to unsigned char matters for names with non-ASCII bytes: std::tolower is undefined
    // for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "mp4";
}

// Sets the path and the video flag together. Writing strFilePath directly would leave nIsVideo
// describing the old file.
void MediaFileInfo::SetFilePath(const std::string& path) {
    strFilePath = path;
    nIsVideo = IsVideoFilePath(path) ? 1 : 0;
}

std::string FormatPlayTime(std::int64_t seconds) {
    // The second modulo brings negative input into range: -1 becomes 86399 and reads "23:59:59".
    // 90061 seconds wrap to 3661 and read "01:01:01".
    const std::int64_t day = ((seconds % 86400) + 86400) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(day / 3600),
                  static_cast<int>(day / 60 % 60), static_cast<int>(day % 60));
    return text;
}

std::int64_t SeekPositionOf(std::int64_t duration, int minValue, int maxValue, int value) {
    // An empty or reversed slider range gives 0 and keeps the division below from dividing by
    // zero.
    if (maxValue <= minValue)
        return 0;
    // With a duration of 95 and a slider from 0 to 100, the value 50 gives 47.5, truncated to
    // second 47.
    const float position =
        static_cast<float>(duration) / static_cast<float>(maxValue - minValue) * static_cast<float>(value);
    return static_cast<std::int64_t>(std::trunc(position));
}

int SliderValueOf(std::int64_t position, std::int64_t duration, int maxValue) {
    if (duration <= 0)
        return 0;
    // Multiplied before dividing, since 47 / 95 alone would be 0 in integers. Second 47 of 95
    // gives 4700 / 95 = 49, so a position taken from slider value 50 may come back as 49.
    const std::int64_t value = position * maxValue / duration;
    // A position past the end stays at the maximum and a negative one at 0.
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, maxValue));
}

ui::Rect ThumbPaddingOf(int w, int h) {
    // A 110 x 62 thumbnail gets 0 on the left and (110 - 62) / 2 = 24 on top. Right and bottom
    // stay 0 because the tile itself is given the thumbnail's size.
    return {(kVideoThumbSize - w) / 2, (kVideoThumbSize - h) / 2, 0, 0};
}

double VideoDisplayScale(int mode, int w, int h, int W, int H) {
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return 0;
    switch (mode) {
    case 0:
        return 1.0;
    case 1:
        // The factor 1.0 forces a floating-point division. A picture 1920 wide in a view of 800
        // gives about 0.417; one 600 wide stays at 1.
        return w > W ? 1.0 * W / w : 1.0;
    default:
        // The height alone would squeeze or overhang a wide picture: one scale keeps its proportions.
        return h > H ? std::min(1.0 * H / h, 1.0 * W / w) : 1.0;
    }
}

// ---- window initialisation ----

VideoModeController::VideoModeController(IVideoModeHost& host, ui::CWindowWnd& window,
                                         ui::CPaintManagerUI& controls)
    : m_host(host), m_window(window), m_pm(controls) {}

VideoModeController::~VideoModeController() = default;

ui::HWND VideoModeController::GetHWND() const {
    return m_window.GetHWND();
}

// Looks up the controls the other methods work with and puts the panel into its empty state. It
// has to run before them; a control the skin lacks stays null, which they allow for.
void VideoModeController::Video_NotifyWindowInit() {
    m_pVideoThumbList = m_pm.FindControl("Videothumbnail_list");
    // The video view, and over it the playback picture, fill the panel.
    m_pVideoPanel = m_pm.FindControl("VideoPanel");
    // The test for an existing view keeps a second initialisation from adding another view and
    // surface to the panel.
    if (auto* panel = dynamic_cast<ui::CContainerUI*>(m_pVideoPanel); panel != nullptr && !m_pVideoView) {
        m_pVideoView = NewVideoView(m_window, *this);
        panel->Add(m_pVideoView);
        m_pVideoView->SetVisible(true);
        // Added after the view so that it lies above it, and hidden below so that the preview
        // picture stays visible until a file plays.
        m_pVideoSurface = NewVideoPlaySurface(*this);
        panel->Add(m_pVideoSurface);
        m_pVideoSurface->SetVisible(false);
    }
    // The play bar's slider stays disabled until a video plays.
    m_pSliderPlay = m_pm.FindControl("sliderPlay");
    if (ui::CProgressUI* slider = AsProgress(m_pSliderPlay)) {
        // With the maximum at 100 the slider moves in hundredths of the duration, whatever the
        // file's length.
        slider->SetMaxValue(100);
        slider->SetEnabled(false);
    }
    // The tool panels of the picture and video modes and the picture tool bar's size buttons.
    const std::pair<const char*, const char*> panels[] = {{"ToolPanelPicMode", "VideoPicToolBar"},
                                                          {"ToolPanelVideoMode", "VideoPlayToolBar"}};
    // Panels missing from the skin get no entry in the map; the lookup in Video_OnItemSelect then
    // yields null, which Show ignores.
    for (const auto& [key, name] : panels)
        if (ui::CControlUI* c = m_pm.FindControl(name))
            m_mapVideoToolPanels[key] = c;
    for (const char* name : {"VideoToolBar_Width", "VideoToolBar_Height", "VideoToolBar_121"})
        if (ui::CControlUI* c = m_pm.FindControl(name))
            m_mapVideoToolBar[name] = c;
    // The empty-list notice.
    m_pVideoNoElement = m_pm.FindControl("horNoElement");
    m_pVideoNoElementText = m_pm.FindControl("txtNoElement");
    // The skin selects the tiles.
    if (ui::COptionUI* rows = AsOption(m_pm.FindControl("VideoFileList")))
        m_nVideoLayoutMode = rows->IsSelected() ? 1 : 0;
    // The play bar waits for a video.
    Show(m_pm.FindControl("VideoPlayToolBar"), false);
    // The list starts without items: the notice is shown, and the counter reads "0/0" with the
    // Videoselect_Null indicator.
    ShowVideoListEmpty();
    UpdateVideoSelectNum();
}

// ---- notifications ----

void VideoModeController::Video_Notify(ui::TNotifyUI& msg) {
    // Tested before the sender, so the initialisation runs even if this notification carries none.
    if (msg.sType == ui::DUI_MSGTYPE_WINDOWINIT) {
        Video_NotifyWindowInit();
        return;
    }
    if (msg.pSender == nullptr)
        return;
    if (msg.sType == ui::DUI_MSGTYPE_CLICK)
        Video_OnClick(msg);
    else if (msg.sType == ui::DUI_MSGTYPE_ITEMCLICK)
        Video_OnItemClick(msg);
    else if (msg.sType == ui::DUI_MSGTYPE_ITEMSELECT)
        Video_OnItemSelect(msg);
    else if (msg.sType == ui::DUI_MSGTYPE_SELECTCHANGED)
        Video_OnSelectChanged(msg);
    else if (msg.sType == ui::DUI_MSGTYPE_VALUECHANGED && msg.pSender->GetName() == "sliderPlay")
        Video_OnSeek();
}

// Tells whether the name was one of the commands here. Names are compared as the skin defines
// them, so renaming a button there disconnects it.
bool VideoModeController::Video_OnClick(ui::TNotifyUI& msg) {
    const std::string& name = msg.pSender->GetName();
    if (name == "VideoCreatePDF") {
        CreateVideoPdf();
    } else if (name == "VideoPicSelect") {
        // Sets the check of all items, not just the matching ones: videos that were checked lose
        // theirs. VideoVideoSelect does the reverse.
        SetAllVideoChecks([](const MediaFileInfo& item) { return item.nIsVideo == 0; });
    } else if (name == "VideoVideoSelect") {
        SetAllVideoChecks([](const MediaFileInfo& item) { return item.nIsVideo != 0; });
    } else if (name == "VideoFileList") {
        ShowVideoTextLayouts();
    } else if (name == "VideoThumList") {
        ShowVideoPictureLayouts();
    } else if (name == "VideoFileListSelectAll") {
        // Worked out before the loop and captured by value, because the flags change while the
        // items are gone through. With one of five checked all are cleared; with none checked all
        // five are checked.
        const bool any = std::any_of(m_vecMediaFiles.begin(), m_vecMediaFiles.end(),
                                     [](const MediaFileInfo& item) { return item.nChecked != 0; });
        SetAllVideoChecks([any](const MediaFileInfo&) { return !any; });
        UpdateVideoSelectNum();
    } else if (name == "Videoselect_All" || name == "Videoselect_Other") {
        // The indicators of all or some checked items clear them; that of none checks all.
        SetAllVideoChecks([](const MediaFileInfo&) { return false; });
    } else if (name == "Videoselect_Null") {
        SetAllVideoChecks([](const MediaFileInfo&) { return true; });
    } else if (name == "VideoAddFile") {
        AddVideoListFiles();
    } else if (name == "VideoOpenLocalPostion") {
        // Without a list the selection counts as -1, which VideoIndexOfListItem answers with -1,
        // and nothing is opened.
        const int index = VideoIndexOfListItem(
            AsList(m_pVideoThumbList) != nullptr ? AsList(m_pVideoThumbList)->GetCurSel() : -1);
        if (index >= 0)
            OpenFolderInShell(GetFolderFromPath(m_vecMediaFiles[static_cast<size_t>(index)].strFilePath));
    } else if (name == "ImageName") {
        SelectVideoItemByName(msg);
    } else if (name == "VideoToolBar_Play") {
        PlayVideo();
    } else if (name == "VideoToolBar_Pause") {
        PauseVideo();
    } else if (name == "VideoToolBar_Stop") {
        ResetPlayTime();
    } else if (name == "VideoPreview") {
        // A playing or paused file is stopped before the booth opens.
        if (m_nPlayState != 0)
            ResetPlayTime();
        m_host.OpenBoothFromVideoList();
    } else if (name == "ListNode_Details") {
        ShowVideoItemDetails();
    } else if (name == "ListNode_delete") {
        DeleteVideoListFiles(msg);
    } else if (name == "VideoRemoveFiles") {
        RemoveCheckedVideoItems();
    } else {
        return false;
    }
    return true;
}

void VideoModeController::SetAllVideoChecks(const std::function<bool(const MediaFileInfo&)>& check) {
    // The check boxes' "selectchanged" notifications keep the flags and the counter.
    for (size_t i = 0; i < m_vecMediaFiles.size(); ++i)
        SetVideoItemCheck(m_vecMediaFiles[i], check(m_vecMediaFiles[i]));
}

void VideoModeController::Video_OnSelectChanged(ui::TNotifyUI& msg) {
    ui::CControlUI* sender = msg.pSender;
    const std::string& name = sender->GetName();
    // An item has a check box in its row and one in its tile. Whichever changed, this branch
    // brings the other one, nChecked and the counter into line, so code that checks an item just
    // sets a box and lets the notification do the rest.
    if (name == "chkElement") {
        ui::CControlUI* layout = FindVideoItemLayout(sender);
        const int index = VideoIndexOfLayout(layout);
        ui::COptionUI* box = AsOption(sender);
        if (index < 0 || box == nullptr)
            return;
        MediaFileInfo& item = m_vecMediaFiles[static_cast<size_t>(index)];
        const bool checked = box->IsSelected();
        // The layout not clicked holds the twin box. It is set with false for the notification, so
        // it does not come back here for the same change.
        ui::CControlUI* other = layout == item.pTextItem ? item.pPicItem : item.pTextItem;
        if (other != nullptr)
            if (ui::COptionUI* twin = AsOption(m_pm.FindSubControlByName(other, "chkElement"));
                twin != nullptr && twin->IsSelected() != checked)
                twin->Selected(checked, false);
        item.SetChecked(checked ? 1 : 0);
        UpdateVideoSelectNum();
        return;
    }
    // The mode numbers are those VideoDisplayScale takes: 1 by width, 2 by height, 0 at the
    // picture's own size.
    const struct {
        const char* option;
        int mode;
    } modes[] = {{"VideoToolBar_Width", 1}, {"VideoToolBar_Height", 2}, {"VideoToolBar_121", 0}};
    // An option that has lost its selection is passed over, so the mode follows the button that is
    // now on.
    for (const auto& row : modes)
        if (name == row.option && AsOption(sender) != nullptr && AsOption(sender)->IsSelected()) {
            m_nVideoDisplayMode = row.mode;
            FitVideoView();
        }
}

// Takes the highlight off the entry that is selected while a different one is clicked;
// Video_OnItemSelect then highlights the new one. A click on the selected entry leaves it as it
// is.
void VideoModeController::Video_OnItemClick(ui::TNotifyUI& msg) {
    if (msg.pSender->GetName() != "VideoPicItemLayout")
        return;
    ui::CListUI* list = AsList(m_pVideoThumbList);
    if (list == nullptr || list->GetCurSel() < 0)
        return;
    ui::CControlUI* selected = list->GetItemAt(list->GetCurSel());
    if (selected != nullptr && selected != msg.pSender)
        UnhighlightVideoLayout(selected);
}

// A click on the name label selects its item: the old entry loses its highlight first, then
// SelectItem passes control on to Video_OnItemSelect.
void VideoModeController::SelectVideoItemByName(ui::TNotifyUI& msg) {
    ui::CListUI* list = AsList(m_pVideoThumbList);
    ui::CControlUI* layout = FindVideoItemLayout(msg.pSender);
    if (list == nullptr || layout == nullptr)
        return;
    const int entry = list->GetItemIndex(layout);
    if (list->GetCurSel() != -1 && list->GetCurSel() != entry)
        if (ui::CControlUI* selected = list->GetItemAt(list->GetCurSel()))
            UnhighlightVideoLayout(selected);
    list->SelectItem(entry);
}

void VideoModeController::Video_OnItemSelect(ui::TNotifyUI& msg) {
    if (msg.pSender != m_pVideoThumbList)
        return;
    ui::CListUI* list = AsList(m_pVideoThumbList);
    // A cleared selection ends here and leaves the view and the tool bars as they were.
    if (list == nullptr || list->GetCurSel() < 0)
        return;
    // The chosen row is highlighted.
    ui::CControlUI* layout = list->GetItemAt(list->GetCurSel());
    HighlightVideoLayout(layout);
    const int index = VideoIndexOfListItem(list->GetCurSel());
    if (index < 0)
        return;
    // A file still playing is stopped before another is shown.
    if (m_nPlayState != 0)
        ResetPlayTime();
    const MediaFileInfo& item = m_vecMediaFiles[static_cast<size_t>(index)];
    // Searches with find instead of the index operator, which would insert an empty entry for a
    // missing panel.
    auto panel = [this](const char* key) {
        auto it = m_mapVideoToolPanels.find(key);
        return it != m_mapVideoToolPanels.end() ? it->second : nullptr;
    };
    if (item.nIsVideo != 0) {
        // A video: the play tool bar, with its slider idle until it plays.
        Show(panel("ToolPanelVideoMode"), true);
        // The two panels change places, so one of them is visible at a time.
        Show(panel("ToolPanelPicMode"), false);
        if (m_pSliderPlay != nullptr)
            m_pSliderPlay->SetEnabled(false);
    } else {
        // A picture: the picture tool bar, fitted to the view's height.
        Show(panel("ToolPanelVideoMode"), false);
        Show(panel("ToolPanelPicMode"), true);
        for (const auto& [name, control] : m_mapVideoToolBar) {
            control->SetVisible(true);
            control->SetEnabled(true);
        }
        // Selected without a notification, so Video_OnSelectChanged does not run; that is why the
        // mode is set by hand below. A mode chosen for an earlier picture is not carried over.
        if (ui::COptionUI* height = AsOption(m_pm.FindControl("VideoToolBar_Height")))
            height->Selected(true, false);
        m_nVideoDisplayMode = 2;
    }
    if (m_pVideoView != nullptr) {
        // A video shows its preview picture (nothing until it is made), a picture the picture itself.
        const std::string& shown = item.nIsVideo != 0 ? item.strPreviewPath : item.strFilePath;
        // Clearing keeps the previous item's picture from standing in for a video whose preview is
        // not made yet. ApplyVideoThumbJob puts the preview in once it is ready, if the item is
        // still selected.
        if (shown.empty())
            m_pVideoView->ClearImage();
        else
            m_pVideoView->SetImageFile(shown);
        m_pVideoView->SetVisible(true);
    }
    Show(m_pm.FindControl("VideoPanelTip"), false);
    // Comes after the image and the mode are set, because the scale depends on both.
    FitVideoView();
    // Ctrl checks the row, Shift the run from the last chosen row to this one.
    if (ui::IsInputDown(ui::InputKey::Control)) {
        // Setting the box sends the notification through which Video_OnSelectChanged updates the
        // flag and the twin. Ctrl adds a check and does not take one away.
        if (ui::COptionUI* box = AsOption(m_pm.FindSubControlByName(layout, "chkElement")))
            box->Selected(true);
    } else if (ui::IsInputDown(ui::InputKey::Shift) && m_nLastVideoIndex >= 0) {
        // The run works in both directions: from item 5 to item 2 it covers 2 to 5, both ends
        // included. It uses the boxes of the text rows even while tiles are shown, as the
        // notification carries the check over to the tile.
        const int from = std::min(m_nLastVideoIndex, index), to = std::max(m_nLastVideoIndex, index);
        for (int i = from; i <= to && i < static_cast<int>(m_vecMediaFiles.size()); ++i)
            if (ui::CControlUI* row = m_vecMediaFiles[static_cast<size_t>(i)].pTextItem)
                if (ui::COptionUI* box = AsOption(m_pm.FindSubControlByName(row, "chkElement")))
                    box->Selected(true);
    }
    // Moves with each selection that gets this far, Shift ones included: item 2, then Shift on 5,
    // then Shift on 7 checks 2 to 5 and then 5 to 7.
    m_nLastVideoIndex = index;
}

void VideoModeController::Video_OnSeek() {
    ui::CProgressUI* slider = AsProgress(m_pSliderPlay);
    if (slider == nullptr)
        return;
    // Without a known duration there is no position to go to, so the slider returns to its start.
    if (m_nVideoDuration <= 0) {
        slider->SetValue(slider->GetMinValue());
        return;
    }
    const std::int64_t position =
        SeekPositionOf(m_nVideoDuration, slider->GetMinValue(), slider->GetMaxValue(), slider->GetValue());
    // State 2 is a paused file. Moving the slider resumes it and swaps the Play button for Pause
    // before the jump, so the bar agrees with what the player does.
    if (m_nPlayState == 2 && m_pVideoPlayer) {
        m_pVideoPlayer->PausePlay(0);
        m_nPlayState = 1;
        Show(m_pm.FindControl("VideoToolBar_Play"), false);
        Show(m_pm.FindControl("VideoToolBar_Pause"), true);
    }
    if (m_pVideoPlayer)
        m_pVideoPlayer->SeekPlay(position);
}

// ---- items and layouts ----

int VideoModeController::AddVideoListItem(MediaFileInfo& item, bool armThumbTimer) {
    // Both a text row and a tile.
    CreateVideoListItem(item, false);
    // Both layouts are built at once so that switching between rows and tiles later is a matter of
    // visibility, with checks and selection carried across.
    CreateVideoListItem(item, true);
    // The builder added both to the list; one of them is shown.
    Show(item.pTextItem, m_nVideoLayoutMode == 1);
    // Layout mode 0 shows the tiles, 1 the text rows.
    Show(item.pPicItem, m_nVideoLayoutMode == 0);
    if (item.pTextItem != nullptr)
        item.pTextItem->SetFixedHeight(kTextRowHeight);
    // Stored after both layouts are built: the vector keeps a copy, so layout pointers set in item
    // later would not reach the record.
    m_vecMediaFiles.push_back(item);
    // The previews are made on the timer.
    if (armThumbTimer)
        m_window.SetTimer(TIMER_MAIN_VIDEO_THUMBS, 10);
    // A list with files replaces the empty-list notice.
    if (ui::CListUI* list = AsList(m_pVideoThumbList); list != nullptr && list->GetCount() > 0) {
        Show(list, true);
        Show(m_pVideoNoElement, false);
        Show(m_pVideoNoElementText, false);
    }
    return UpdateVideoSelectNum();
}

// Builds one of the two layouts straight into the list and notes it in the entry. If the list or
// the skin file is missing, the entry's pointer stays as it was, and the other methods skip a null
// layout.
ui::CControlUI* VideoModeController::CreateVideoListItem(MediaFileInfo& entry, bool pictureLayout) {
    auto* list = dynamic_cast<ui::CContainerUI*>(m_pVideoThumbList);
    if (list == nullptr)
        return nullptr;
    ui::CDialogBuilder builder;
    ui::CControlUI* item =
        builder.Create(pictureLayout ? "videoPicItem.xml" : "videoTextItem.xml", nullptr, &m_pm, list);
    if (item == nullptr)
        return nullptr;
    const std::string name = GetPathFileName(entry.strFilePath);
    item->SetToolTip(name);
    if (ui::CControlUI* label = m_pm.FindSubControlByName(item, "ImageName")) {
        label->SetText(name);
        label->SetToolTip(name);
    }
    std::error_code ec;
    // An item that comes with a finished thumbnail shows it at once; otherwise
    // UpdateVideoThumbnails supplies it later. The error_code overload keeps a failed lookup from
    // throwing.
    if (pictureLayout && !entry.strThumbPath.empty() && std::filesystem::exists(entry.strThumbPath, ec)) {
        if (ui::CControlUI* thumb = m_pm.FindSubControlByName(item, "labThumImage"))
            thumb->SetBkImage(entry.strThumbPath);
        entry.pPicItem = item;
    } else if (pictureLayout) {
        entry.pPicItem = item;
    } else {
        entry.pTextItem = item;
    }
    return item;
}

// Counts afresh from the records, so it has to be called after a change to the vector or to
// nChecked. Two checked of five reads "2/5".
int VideoModeController::UpdateVideoSelectNum() {
    const int checked =
        static_cast<int>(std::count_if(m_vecMediaFiles.begin(), m_vecMediaFiles.end(),
                                       [](const MediaFileInfo& i) { return i.nChecked != 0; }));
    const int all = static_cast<int>(m_vecMediaFiles.size());
    if (ui::CControlUI* label = m_pm.FindControl("VideoSelectNum"))
        label->SetText(std::to_string(checked) + "/" + std::to_string(all));
    // The selection indicator tells how many items are checked: all, some or none.
    const char* shown = checked == 0     ? "Videoselect_Null"
                        : checked == all ? "Videoselect_All"
                                         : "Videoselect_Other";
    // Goes through all three indicators, so the one shown before is hidden in the same pass.
    for (const char* name : {"Videoselect_All", "Videoselect_Other", "Videoselect_Null"})
        Show(m_pm.FindControl(name), std::string(name) == shown);
    return checked;
}

void VideoModeController::ShowVideoTextLayouts() {
    // Does nothing when the rows are already showing.
    if (m_nVideoLayoutMode != 0)
        return;
    ui::CListUI* list = AsList(m_pVideoThumbList);
    for (MediaFileInfo& item : m_vecMediaFiles) {
        if (item.pTextItem == nullptr || item.pTextItem->IsVisible())
            continue;
        // The row becomes visible before the selection moves to it, and the tile is hidden last,
        // so the selected entry is a visible one throughout.
        item.pTextItem->SetVisible(true);
        if (list != nullptr && item.pPicItem != nullptr && list->GetCurSel() >= 0 &&
            list->GetItemAt(list->GetCurSel()) == item.pPicItem) {
            UnhighlightVideoLayout(item.pPicItem);
            // The selection moves without a notification. Otherwise Video_OnItemSelect would stop
            // a playing file and reload the view although the item is the same. The highlight
            // therefore has to be moved by hand around this call.
            list->SelectItem(list->GetItemIndex(item.pTextItem), false, false);
            HighlightVideoLayout(item.pTextItem);
        }
        Show(item.pPicItem, false);
    }
    m_nVideoLayoutMode = 1;
}

// The mirror of ShowVideoTextLayouts; a change to one usually belongs in the other.
void VideoModeController::ShowVideoPictureLayouts() {
    if (m_nVideoLayoutMode != 1)
        return;
    ui::CListUI* list = AsList(m_pVideoThumbList);
    for (MediaFileInfo& item : m_vecMediaFiles) {
        if (item.pPicItem == nullptr || item.pPicItem->IsVisible())
            continue;
        item.pPicItem->SetVisible(true);
        if (list != nullptr && item.pTextItem != nullptr && list->GetCurSel() >= 0 &&
            list->GetItemAt(list->GetCurSel()) == item.pTextItem) {
            // This also brings the row back to its normal height, so it is not left tall when the
            // rows are shown again.
            UnhighlightVideoLayout(item.pTextItem);
            list->SelectItem(list->GetItemIndex(item.pPicItem), false, false);
            HighlightVideoLayout(item.pPicItem);
        }
        Show(item.pTextItem, false);
    }
    m_nVideoLayoutMode = 0;
}

void VideoModeController::SetVideoItemCheck(MediaFileInfo& item, bool check) {
    // The record is not written here: the boxes' notifications lead to Video_OnSelectChanged,
    // which sets nChecked.
    for (ui::CControlUI* layout : {item.pTextItem, item.pPicItem})
        if (layout != nullptr)
            if (ui::COptionUI* box = AsOption(m_pm.FindSubControlByName(layout, "chkElement")))
                box->Selected(check);
}

// Climbs from a control inside an item to the item's outer layout. Text rows and tiles both go by
// this one name, so the result may be either; a control outside the items gives null.
ui::CControlUI* VideoModeController::FindVideoItemLayout(ui::CControlUI* control) const {
    for (ui::CControlUI* c = control; c != nullptr; c = c->GetParent())
        if (c->GetName() == "VideoPicItemLayout")
            return c;
    return nullptr;
}

int VideoModeController::VideoIndexOfLayout(const ui::CControlUI* layout) const {
    // Needed because a record may hold a null layout, which a null argument would otherwise match.
    if (layout == nullptr)
        return -1;
    for (size_t i = 0; i < m_vecMediaFiles.size(); ++i)
        if (m_vecMediaFiles[i].pTextItem == layout || m_vecMediaFiles[i].pPicItem == layout)
            return static_cast<int>(i);
    return -1;
}

// Translates a list entry into an index of m_vecMediaFiles. With a row and a tile for each item,
// entries 2 and 3 both belong to item 1. It gives -1 while nothing is selected in the list,
// whatever entry is asked for.
int VideoModeController::VideoIndexOfListItem(int listIndex) const {
    ui::CListUI* list = AsList(m_pVideoThumbList);
    if (list == nullptr || list->GetCurSel() < 0 || listIndex < 0)
        return -1;
    return VideoIndexOfLayout(list->GetItemAt(listIndex));
}

// Changes the look alone; the list's selection is up to the caller.
void VideoModeController::HighlightVideoLayout(ui::CControlUI* layout) {
    if (layout == nullptr)
        return;
    Show(m_pm.FindSubControlByName(layout, "SelectStatus"), true);
    Show(m_pm.FindSubControlByName(layout, "ListFunction"), true);
    Show(m_pm.FindSubControlByName(layout, "UnselectStatus"), false);
    // The thumbnail label tells the layouts apart: an item without one is a text row, and it is
    // the row that gets taller.
    if (m_pm.FindSubControlByName(layout, "labThumImage") == nullptr)
        layout->SetFixedHeight(kTextRowHighlightHeight);
}

void VideoModeController::UnhighlightVideoLayout(ui::CControlUI* layout) {
    if (layout == nullptr)
        return;
    Show(m_pm.FindSubControlByName(layout, "SelectStatus"), false);
    Show(m_pm.FindSubControlByName(layout, "ListFunction"), false);
    Show(m_pm.FindSubControlByName(layout, "UnselectStatus"), true);
    if (m_pm.FindSubControlByName(layout, "labThumImage") == nullptr)
        layout->SetFixedHeight(kTextRowHeight);
    // The entry keeps a selected state of its own besides the marks above, so that is cleared as
    // well.
    if (auto* element =
            static_cast<ui::CListContainerElementUI*>(layout->GetInterface("ListContainerElement")))
        element->SetSelectedState(false);
}

// Swaps the list for the notice and empties the view. It does not stop playback, so the methods
// that remove items do that before they get here.
void VideoModeController::ShowVideoListEmpty() {
    Show(m_pVideoThumbList, false);
    Show(m_pVideoNoElement, true);
    Show(m_pVideoNoElementText, true);
    if (m_pVideoView != nullptr) {
        m_pVideoView->ClearImage();
        // The source path is cleared along with the picture, so the view no longer refers to a
        // file that has left the list.
        m_pVideoView->SetSrcImageFile({});
        m_pVideoView->Invalidate();
    }
    Show(m_pm.FindControl("VideoPanelTip"), true);
}

// Selects by index into m_vecMediaFiles and picks the layout now on show. An index out of range
// does nothing.
void VideoModeController::SelectVideoItem(int index) {
    ui::CListUI* list = AsList(m_pVideoThumbList);
    if (list == nullptr || index < 0 || index >= static_cast<int>(m_vecMediaFiles.size()))
        return;
    const MediaFileInfo& item = m_vecMediaFiles[static_cast<size_t>(index)];
    ui::CControlUI* layout = m_nVideoLayoutMode == 1 ? item.pTextItem : item.pPicItem;
    // The old highlight is removed here because a selection made by code has no item click before
    // it to do so.
    if (list->GetCurSel() >= 0)
        if (ui::CControlUI* selected = list->GetItemAt(list->GetCurSel()); selected != layout)
            UnhighlightVideoLayout(selected);
    // A layout that is not in the list has no entry to select.
    const int entry = list->GetItemIndex(layout);
    if (entry < 0)
        return;
    if (list->GetCurSel() == entry) {
        // Selecting the entry again sends nothing: its item is shown as a fresh selection would.
        list->SelectItem(-1, false, false);
    }
    // This call does notify, and Video_OnItemSelect then highlights the entry and shows its file.
    list->SelectItem(entry);
}
