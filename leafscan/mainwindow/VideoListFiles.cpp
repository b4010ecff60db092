// What the video mode's list does with files: adding the files the user chooses, making the
// thumbnails and video previews of new items (on the work pool, applied by the list's timer), removing
// checked items from the list, moving an item's files to the trash and showing an item's details.
#include "core/DailyLog.h"
#include "core/Startup.h"
#include "core/Thumbnails.h"
#include "core/Translation.h"
#include "core/WorkFolders.h"
#include "core/WorkItems.h"
#include "dialogs/InfoDialog.h"
#include "dialogs/MsgDialog.h"
#include "export/QuickPdfWindow.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/VideoList.h"
#include "mainwindow/VideoModeController.h"
#include "media/MediaProbe.h"
#include "pagefile/FileHelpers.h"
#include "platform/sys/Trash.h"
#include "ui/Container.h"
#include "ui/List.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"
#include "view/ImageControlEx.h"

#include <QFileDialog>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kWhere = "VideoModeController::VideoList";

// Null goes through as null, and a control that does not answer to "List" should give null too, so
// callers test the result once instead of testing the control first.
ui::CListUI* AsList(ui::CControlUI* c) {
    return c != nullptr ? static_cast<ui::CListUI*>(c->GetInterface("List")) : nullptr;
}

// The error_code overload turns a failed lookup into false instead of an exception. An empty path
// and a folder count as missing too.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Items without a picture of their own share this one file. DeleteVideoListFiles compares against
// this same string to keep the icon out of the trash, so both uses must go through here.
std::string VideoIconPath() {
    return g_strExeFolder + "skin/Video_Small_Icon.png";
}

std::vector<std::string> PickFilesWithQt(QWidget* owner) {
    // The patterns name both cases because matching may be case-sensitive. Cancelling gives an
    // empty list, which AddVideoListFiles takes as nothing to do.
    const QStringList chosen = QFileDialog::getOpenFileNames(
        owner, QString(), QString(),
        QStringLiteral(
            "*.jpg *.mp4 (*.jpg *.jpeg *.mp4 *.JPG *.JPEG *.MP4);;JPEG (*.jpg *.jpeg);;MP4 (*.mp4)"));
    std::vector<std::string> paths;
    for (const QString& path : chosen)
        paths.push_back(path.toStdString());
    return paths;
}

// The picture of a BGR frame.
QImage ImageOf(const media::Picture& picture) {
    QImage image(picture.width, picture.height, QImage::Format_BGR888);
    // Copied row by row because QImage pads its scan lines to a multiple of four bytes while the
    // frame's rows are packed. At a width of 110 a source row has 330 bytes and an image row 332,
    // so one block copy would skew the picture.
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(picture.bgr.data() + static_cast<std::size_t>(y) * picture.width * 3,
                    static_cast<std::size_t>(picture.width) * 3, image.scanLine(y));
    return image;
}

} // namespace

std::function<std::vector<std::string>()>& VideoFilePickerHook() {
    // One function object for the whole process, returned by reference so that an assignment
    // through the hook stays in force.
    static std::function<std::vector<std::string>()> hook;
    return hook;
}

std::string CreateUniqueThumbFile(const std::string& folder, const std::string& prefix) {
    // Shared by all prefixes and by all threads, so numbers are not reused within a run: a
    // thumbnail may get "0.jpg" and its preview "video_1.jpg". It starts at 0 again with the next
    // run, where files left in the folder make the loop below move on.
    static std::atomic<unsigned> counter{0};
    for (int tries = 0; tries < 10000; ++tries) {
        const std::string path = folder + "/" + prefix + std::to_string(counter.fetch_add(1)) + ".jpg";
        // O_EXCL makes the test for the name and its creation one step, so two callers cannot both
        // get the same path. The empty file keeps the name taken until the picture is written over
        // it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another number; a missing folder or a refused access would
        // fail the same way 10000 times.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Works on the job alone and touches no control or list record, which is what lets it run off the
// window's thread. Failure is reported by leaving thumbPath empty; ApplyVideoThumbJob counts that
// as a failed attempt.
void MakeVideoThumbnails(VideoThumbJob& job, const std::string& folder) {
    QImage thumb;
    if (job.video) {
        if (auto first = media::ReadFirstFrame(job.source, kVideoThumbSize, kVideoThumbSize))
            thumb = ImageOf(*first);
    } else {
        GetReaderThumbnailImage(job.source, thumb, kVideoThumbSize);
    }
    if (thumb.isNull())
        return;
    std::string target = CreateUniqueThumbFile(folder, "");
    // An empty size stands for failure, whether no file name could be reserved or the picture
    // could not be saved.
    const cv::Size size = target.empty() ? cv::Size() : SaveBitmapToFile(thumb, target);
    if (size.width <= 0 || size.height <= 0) {
        // The reserved name already exists as a file, so a failed save has to remove it again.
        if (!target.empty())
            fs::remove(target);
        return;
    }
    job.thumbPath = target;
    job.thumbWidth = size.width;
    job.thumbHeight = size.height;
    if (!job.video)
        return;
    // The preview at the size of the panel the video view fills.
    auto preview =
        media::ReadFirstFrame(job.source, std::max(1, job.panelWidth), std::max(1, job.panelHeight));
    // The thumbnail set above stays valid without a preview: the job then counts as a success with
    // an empty previewPath.
    if (!preview)
        return;
    QImage picture = ImageOf(*preview);
    target = CreateUniqueThumbFile(folder, "video_");
    const cv::Size saved = target.empty() ? cv::Size() : SaveBitmapToFile(picture, target);
    if (saved.width > 0 && saved.height > 0)
        job.previewPath = target;
    else if (!target.empty())
        fs::remove(target);
}

// ---- adding ----

void VideoModeController::AddVideoListFiles() {
    // Playback stops first.
    ResetPlayTime();
    // The files to add.
    auto& picker = VideoFilePickerHook();
    // A picker in the hook replaces the desktop dialog altogether. Playback has been stopped by
    // now, even if the user then cancels.
    const std::vector<std::string> chosen = picker ? picker() : PickFilesWithQt(m_window.GetWidget());
    if (chosen.empty())
        return;
    // Files already listed are skipped.
    int first = -1;
    for (const std::string& path : chosen) {
        // The path text is compared as it stands. Because accepted files join m_vecMediaFiles
        // inside this loop, a path that occurs twice in the choice is caught as well.
        if (std::any_of(m_vecMediaFiles.begin(), m_vecMediaFiles.end(),
                        [&](const MediaFileInfo& item) { return item.strFilePath == path; }))
            continue;
        MediaFileInfo item;
        item.SetFilePath(path);
        // False leaves the timer alone here; it is set once after the loop for the whole batch.
        AddVideoListItem(item, false);
        if (first < 0)
            first = static_cast<int>(m_vecMediaFiles.size()) - 1;
    }
    // The first new file is shown; the previews are made on the timer.
    if (first < 0)
        return;
    // This is an index into m_vecMediaFiles, not a list entry; SelectVideoItem does the
    // translation.
    SelectVideoItem(first);
    UpdateVideoSelectNum();
    m_window.SetTimer(TIMER_MAIN_VIDEO_THUMBS, 10);
}

// ---- thumbnails ----

void VideoModeController::UpdateVideoThumbnails() {
    // A finished job is applied; one still running keeps the timer.
    if (m_pVideoThumbJob) {
        // The flag is set after the results are written, so they may be read once it is seen as
        // true. Reading them earlier would race with the pool thread.
        if (!m_pVideoThumbJob->done.load())
            return;
        // Moving the pointer out empties the slot before the results are applied, so a next job
        // can be started in the same call.
        const std::shared_ptr<VideoThumbJob> job = std::move(m_pVideoThumbJob);
        ApplyVideoThumbJob(*job);
    }
    // The first item whose thumbnail is still to be made (each has a few attempts).
    auto pending = [](const MediaFileInfo& item) {
        // Failed attempts are what is counted, so an item drops out after three. One that had a
        // thumbnail becomes pending again if its file disappears while attempts are left.
        return item.nThumbAttempts < kVideoThumbAttempts && !FileExists(item.strThumbPath);
    };
    MediaFileInfo* next = nullptr;
    for (MediaFileInfo& item : m_vecMediaFiles) {
        if (pending(item)) {
            // The loop goes on after the first pending item so that finished items further down
            // still get their tile image checked.
            if (next == nullptr)
                next = &item;
            continue;
        }
        if (item.pPicItem != nullptr && FileExists(item.strThumbPath))
            if (ui::CControlUI* thumb = m_pm.FindSubControlByName(item.pPicItem, "labThumImage");
                thumb != nullptr && thumb->GetBkImage() != item.strThumbPath)
                thumb->SetBkImage(item.strThumbPath);
    }
    // Nothing left to make: the timer stops.
    if (next == nullptr) {
        // AddVideoListFiles and AddVideoListItem set the timer again when new items arrive.
        m_window.KillTimer(TIMER_MAIN_VIDEO_THUMBS);
        return;
    }
    // The next item's pictures are made off this thread.
    auto job = std::make_shared<VideoThumbJob>();
    // The job takes copies, not the record's address: items may be added or removed while it runs,
    // which moves or destroys the records.
    job->source = next->strFilePath;
    job->video = next->nIsVideo != 0;
    // Without a panel both sizes stay 0, and MakeVideoThumbnails raises them to 1.
    if (m_pVideoPanel != nullptr) {
        job->panelWidth = m_pVideoPanel->GetPos().GetWidth();
        job->panelHeight = m_pVideoPanel->GetPos().GetHeight();
    }
    const std::string folder = g_WorkFolders.thumbnail;
    // One job is under way at a time: while this slot is filled and unfinished, the timer does
    // nothing. The lambdas share ownership, so the job outlives the slot if need be.
    m_pVideoThumbJob = job;
    // The work, the second function and the branch for a missing folder or a refused job all set
    // done. A job left without it would block the slot, and no further thumbnail would be made.
    // Where no work ran, the empty result counts as a failed attempt.
    if (folder.empty() || !QueueWorkItem(
                              [job, folder] {
                                  MakeVideoThumbnails(*job, folder);
                                  job->done = true;
                              },
                              [job] { job->done = true; }))
        job->done = true;
}

void VideoModeController::ApplyVideoThumbJob(VideoThumbJob& job) {
    // Looked up again by path, since the item may have moved within the vector or left it while
    // the job ran.
    auto it = std::find_if(m_vecMediaFiles.begin(), m_vecMediaFiles.end(),
                           [&](const MediaFileInfo& item) { return item.strFilePath == job.source; });
    if (it == m_vecMediaFiles.end()) {
        // Removed meanwhile: its pictures are nobody's.
        for (const std::string& path : {job.thumbPath, job.previewPath})
            if (!path.empty())
                fs::remove(path);
        return;
    }
    MediaFileInfo& item = *it;
    ui::CListUI* list = AsList(m_pVideoThumbList);
    // An item has two entries in the list, a text row and a tile, and either may be the selected
    // one.
    const bool selected = list != nullptr && list->GetCurSel() >= 0 &&
                          (list->GetItemAt(list->GetCurSel()) == item.pTextItem ||
                           list->GetItemAt(list->GetCurSel()) == item.pPicItem);
    ui::CControlUI* tile =
        item.pPicItem != nullptr ? m_pm.FindSubControlByName(item.pPicItem, "labThumImage") : nullptr;
    if (job.thumbPath.empty()) {
        ++item.nThumbAttempts;
        g_Log.WriteError("[%s--%d]No thumbnail of %s (attempt %d)", kWhere, __LINE__,
                         item.strFilePath.c_str(), item.nThumbAttempts);
        // A video returns here after attempts 1 and 2 and stays pending; the third goes on to the
        // icon. A picture returns each time and after the third simply stays without a thumbnail.
        if (item.nThumbAttempts < kVideoThumbAttempts || item.nIsVideo == 0)
            return;
        // A video without a picture of its own shows the video icon.
        item.SetThumbnailPath(VideoIconPath());
        item.SetPreviewPath(VideoIconPath());
        if (tile != nullptr) {
            tile->SetFixedWidth(kVideoIconTile);
            tile->SetFixedHeight(kVideoIconTile);
            // One pixel on the left and top centres the 108 tile in the 110 box, as ThumbPaddingOf
            // would.
            tile->SetPadding({1, 1, 0, 0});
            tile->SetBkImage(item.strThumbPath);
        }
        if (selected && m_pVideoView != nullptr)
            m_pVideoView->SetImageFile(item.strPreviewPath);
        FitVideoView();
        return;
    }
    item.SetThumbnailPath(job.thumbPath);
    if (tile != nullptr) {
        tile->SetFixedWidth(job.thumbWidth);
        tile->SetFixedHeight(job.thumbHeight);
        tile->SetPadding(ThumbPaddingOf(job.thumbWidth, job.thumbHeight));
        tile->SetBkImage(job.thumbPath);
    }
    // A picture is shown from its own file and needs no preview. A video without one keeps the
    // thumbnail just set.
    if (item.nIsVideo == 0 || job.previewPath.empty())
        return;
    item.SetPreviewPath(job.previewPath);
    if (selected && m_pVideoView != nullptr)
        m_pVideoView->SetImageFile(item.strPreviewPath);
    FitVideoView();
}

// ---- removing and deleting ----

void VideoModeController::RemoveCheckedVideoItems() {
    // Playback stops first.
    ResetPlayTime();
    ui::CListUI* list = AsList(m_pVideoThumbList);
    // The checked items' rows and tiles leave the list.
    for (MediaFileInfo& item : m_vecMediaFiles) {
        if (item.nChecked == 0)
            continue;
        // The loop goes over the addresses of the two pointers so that clearing them reaches the
        // record. Both being null is the mark by which the erase below finds it. The file on disk
        // is not touched.
        for (ui::CControlUI** layout : {&item.pTextItem, &item.pPicItem}) {
            if (*layout != nullptr && list != nullptr)
                list->Remove(*layout);
            *layout = nullptr;
        }
    }
    // Then their records.
    std::erase_if(m_vecMediaFiles, [](const MediaFileInfo& item) {
        return item.pTextItem == nullptr && item.pPicItem == nullptr;
    });
    // This is the start of a Shift run, kept as an index into the vector; after the erase it could
    // point at a different item.
    m_nLastVideoIndex = -1;
    // An empty list shows its notice.
    if (list == nullptr || list->GetCount() == 0)
        ShowVideoListEmpty();
    UpdateVideoSelectNum();
}

void VideoModeController::DeleteVideoListFiles(ui::TNotifyUI& msg) {
    // Playback stops first.
    ResetPlayTime();
    // The files go to the trash, as the question says.
    if (ShowMsgDialog(GetHWND(), TranslateText("将此文件移到回收站？"), "", kMsgIconQuestion, 1, 0) !=
        kMsgResultOk)
        return;
    // The item whose delete button was pressed.
    const int index = VideoIndexOfLayout(FindVideoItemLayout(msg.pSender));
    // The sender sits in no listed item, so there is nothing to delete.
    if (index < 0)
        return;
    MediaFileInfo item = m_vecMediaFiles[static_cast<size_t>(index)];
    // A file the trash cannot take stays listed, and the user is told.
    if (!leafscan::sys::MoveToTrash(item.strFilePath) && errno != ENOENT) {
        g_Log.WriteError("[%s--%d]MoveToTrash fail: %s, GLE = %d", kWhere, __LINE__, item.strFilePath.c_str(),
                         errno);
        ShowMsgDialog(GetHWND(), TranslateText("文件无法移到回收站！"), "", kMsgIconInfo, 0, 0);
        return;
    }
    // Also reached when the file was already gone (ENOENT), so such an item can still be cleared
    // from the list. The shared video icon is left out because other items may be showing it.
    for (const std::string& picture : {item.strThumbPath, item.strPreviewPath})
        if (!picture.empty() && picture != VideoIconPath() && FileExists(picture))
            leafscan::sys::MoveToTrash(picture);
    // Both layouts leave the list before the record goes, as the record holds the pointers to
    // them.
    if (ui::CListUI* list = AsList(m_pVideoThumbList))
        for (ui::CControlUI* layout : {item.pTextItem, item.pPicItem})
            if (layout != nullptr)
                list->Remove(layout);
    m_vecMediaFiles.erase(m_vecMediaFiles.begin() + index);
    m_nLastVideoIndex = -1;
    // The file before it is shown, or the empty-list notice.
    if (!m_vecMediaFiles.empty()) {
        // Deleting item 3 shows item 2; deleting item 0 gives -1, raised to 0, which is now the
        // item that followed it.
        SelectVideoItem(std::max(0, index - 1));
    } else {
        ShowVideoListEmpty();
    }
    UpdateVideoSelectNum();
}

// Takes the checked pictures in list order and passes over checked videos. With no picture among
// them it ends before any window opens, and a result other than 1 ends without a message.
void VideoModeController::CreateVideoPdf() {
    std::vector<std::string> pictures;
    for (const MediaFileInfo& item : m_vecMediaFiles)
        if (item.nChecked != 0 && item.nIsVideo == 0)
            pictures.push_back(item.strFilePath);
    if (pictures.empty())
        return;
    if (ShowQuickPdfForFrames(&m_host.VideoPdfOwner(), GetHWND(), pictures) == 1)
        ShowMsgDialog(GetHWND(), TranslateText("已完成！"), "", kMsgIconSuccess, 0, 0);
}

void VideoModeController::ShowVideoItemDetails() {
    ui::CListUI* list = AsList(m_pVideoThumbList);
    if (list == nullptr || list->GetCurSel() < 0)
        return;
    // The list counts rows and tiles separately, so its selection has to be translated into an
    // index of m_vecMediaFiles.
    const int index = VideoIndexOfListItem(list->GetCurSel());
    if (index < 0)
        return;
    // Playback stops once an item is certain, so a call without a selection leaves it running.
    ResetPlayTime();
    CInfoDialog dialog("InformationDialog.xml", GetHWND());
    dialog.picturePath = m_vecMediaFiles[static_cast<size_t>(index)].strFilePath;
    if (dialog.Create(GetHWND(), TranslateText("文件详细信息"), ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        return;
    dialog.CenterWindow();
    dialog.ShowModal();
}
