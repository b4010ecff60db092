// Pen-mark removal in the page view: the brush stroke, the work copy, and the pass that cleans the
// stroked area of the page on a worker while the plain wait dialog keeps the user waiting.
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "lists/DlgAuxProcess.h"
#include "pagefile/PageCodec.h"
#include "pagefile/ScanInfoExif.h"
#include "pagefile/StagedWrite.h"
#include "platform/sys/RegularFile.h"
#include "scan/PageOperations.h"
#include "ui/PaintManager.h"
#include "ui/RenderEngine.h"
#include "view/ImageControlEx.h"

#include <pagecraft/Pagecraft.h>

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

// Collects mouse points as a brush stroke and, on release, erases what lies under them from a work
// copy of the page file. Entering the mode has to come first, since it makes the copy that the
// pass refuses to run without. The release hands the points to a worker, which maps them to
// picture pixels, feeds them slice by slice to the removal call and decodes the cleaned copy. The
// result is installed by a call queued to the application's thread, while the release handler
// waits in a dialog or its own event loop.
constexpr const char* kWhere = "ImageControlEx::Pen";
constexpr unsigned kRelayoutTimer = 9526;
constexpr ui::ARGB kBrushColour = 0xAC666666;

// A ring the size of the cursor: dark with a light halo, so it shows on dark and light pages alike;
// the hot spot is its centre.
QCursor RingCursor(int side) {
    QPixmap ring(side, side);
    ring.fill(Qt::transparent);
    QPainter painter(&ring);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 220), 3));
    painter.drawEllipse(QRectF(1.5, 1.5, side - 3, side - 3));
    painter.setPen(QPen(QColor(0x1F, 0x23, 0x29), 1));
    painter.drawEllipse(QRectF(1.5, 1.5, side - 3, side - 3));
    painter.end();
    return QCursor(ring, side / 2, side / 2);
}

} // namespace

int ImageControlEx::PenCursorFor(int penWidth) {
    // The sizes the cursors are stored at, 144 to 149.
    static constexpr int kSides[] = {16, 32, 32, 32, 128, 64};
    static const bool registered = [] {
        for (int i = 0; i <= kLastPenCursor - kFirstPenCursor; ++i)
            ui::CPaintManagerUI::RegisterCursor(kFirstPenCursor + i, RingCursor(kSides[i]));
        return true;
    }();
    (void)registered;
    const int id = std::clamp(penWidth / 5 + kFirstPenCursor - 1, kFirstPenCursor, kLastPenCursor);
    if (penWidth <= 20)
        return id;
    // A wide pen: the pen's cursor drawn at twice its width, so the ring follows the brush.
    static int s_scaledWidth = 0;
    if (s_scaledWidth != penWidth) {
        ui::CPaintManagerUI::RegisterCursor(kScaledPenCursor, RingCursor(2 * penWidth));
        s_scaledWidth = penWidth;
    }
    return kScaledPenCursor;
}

namespace {

// A new empty file with a unique name in the work folder; empty when none could be made.
std::string MakeWorkFile() {
    std::string folder = AppFolders::Instance().GetQuomTempPath();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string pattern = folder + "penwork.XXXXXX.jpg";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    return std::string(buffer.data());
}

} // namespace

// One hook shared by all page views, empty until someone assigns it. When set it runs in place of
// RemovePen, on the worker thread, and a result other than 0 is logged as a failure.
ImageControlEx::RemovePenCall& ImageControlEx::RemovePenHook() {
    static RemovePenCall hook;
    return hook;
}

namespace {

// What the page library's file form writes cleaned pages at, so a page cleaned in memory is stored alike.
constexpr int kWorkFileQuality = 95;

// The work copy decoded as three channels (B, G, R): a plain JPEG straight through TurboJPEG into a
// picture of the view's allocator, anything else (a turned JPEG, another format under the copy's
// name) through the general decoder, which turns it upright as the library's file form does.
cv::Mat DecodeWorkPicture(const std::vector<unsigned char>& bytes) {
    if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
        KP_JpegExifOrientation(bytes.data(), bytes.size()) <= 1) {
        cv::Mat picture;
        picture.allocator = PictureLevels::LargeAllocator();
        if (pagefile::DecodePageJpegBgrInto(bytes, picture))
            return picture;
    }
    return DecodePictureBytes(bytes, cv::IMREAD_COLOR);
}

} // namespace

int ImageControlEx::RemovePenInWorkFile(const std::string& work, const std::vector<KpPenStrokes>& records,
                                        int thickness, const std::function<void(const cv::Mat&)>& cleaned) {
    QuomScanExifInfo info;
    if (!ReadQuomScanExifInfo(work, info))
        g_Log.WriteError("[%s--%d]ReadQuomScanExifInfo Failed", kWhere, __LINE__);
    std::vector<unsigned char> bytes;
    leafscan::sys::FileError fileError = leafscan::sys::FileError::None;
    if (!leafscan::sys::ReadRegularFile(work, leafscan::sys::kMaxPageFileBytes, bytes, fileError)) {
        g_Log.WriteError("[%s--%d]The work copy %s cannot be read (%s)", kWhere, __LINE__, work.c_str(),
                         leafscan::sys::FileErrorText(fileError));
        return -1;
    }
    PictureError pictureError = PictureError::None;
    cv::Mat picture;
    if (PictureBytesFit(bytes.data(), bytes.size(), &pictureError))
        picture = DecodeWorkPicture(bytes);
    else
        g_Log.WriteError("[%s--%d]The work copy %s is refused (%s)", kWhere, __LINE__, work.c_str(),
                         PictureErrorText(pictureError));
    if (picture.empty())
        return -1;
    bytes = {};
    int removed = 0;
    for (std::size_t m = 0; m < records.size(); ++m) {
        const int result = KP_Remove_Pen_Mat(picture, &records[m], thickness);
        if (result == 0)
            ++removed;
        else
            g_Log.WriteError("[%s--%d]Pen removal slice %d answered %d", kWhere, __LINE__,
                             static_cast<int>(m), result);
    }
    if (removed == 0)
        return kPageOpCopiedSource;
    // What the pictures need of the cleaned page is made while it is encoded and stored.
    std::jthread beside;
    if (cleaned)
        beside = std::jthread([&] { cleaned(picture); });
    std::vector<unsigned char> encoded;
    std::string reason = "encode failed";
    // The copy is scratch: the owner saves the shown picture to the page, and a pass the system lost
    // is lost with the pictures in memory. So it is stored whole under its name but not synced, which
    // waited 30 ms to over a second on a busy disk.
    const bool stored = pagefile::EncodePageJpeg(picture, kWorkFileQuality, encoded) &&
                        pagefile::WriteEncodedPageStaged(work, picture, encoded, &info, reason, kWhere,
                                                         pagefile::StagedSync::No);
    if (beside.joinable())
        beside.join();
    if (!stored) {
        g_Log.WriteError("[%s--%d]The cleaned work copy %s cannot be written (%s)", kWhere, __LINE__,
                         work.c_str(), reason.c_str());
        return -1;
    }
    return removed == static_cast<int>(records.size()) ? 0 : kPageOpCopiedSource;
}

// Divides the width on screen by the mean of the two scales: width 10 on a page drawn at half size
// gives 20 / (0.5 + 0.5) = 20 picture pixels. Scales whose sum is not positive leave the width as
// it is.
int ImageControlEx::PenWidthInPicture(int penWidth, float sx, float sy) {
    if (!(sx + sy > 0))
        return penWidth;
    return static_cast<int>((2.0F * static_cast<float>(penWidth)) / (sx + sy));
}

void ImageControlEx::FillPenSlice(const std::vector<ui::Point>& points, std::size_t slice,
                                  const ui::Rect& drawn, float sx, float sy, KpPenStrokes& record) {
    // The record is reused from slice to slice, so a short last slice would otherwise keep points
    // of the one before.
    std::memset(&record, 0, sizeof record);
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < kPenSlice; ++i) {
        const std::size_t at = slice * kPenSlice + i;
        if (at >= points.size())
            break;
        record.Points[count].x = std::trunc(static_cast<float>(points[at].x - drawn.left) / sx);
        record.Points[count].y = std::trunc(static_cast<float>(points[at].y - drawn.top) / sy);
        ++count;
    }
    record.Count = count;
}

// Flag 1 turns panning off and readies the work copy; any other value restores panning and leaves
// the copy in place, so that coming back to the same page continues from what was already cleaned.
void ImageControlEx::EnterPenMarkMode(int flag) {
    if (flag == 1) {
        m_bPanEnabled = false;
        m_nMode = 13;
    } else {
        m_bPanEnabled = true;
        m_nMode = 0;
    }
    if (flag != 1)
        return;
    // A work copy made for this page is used on; any other is replaced by a fresh copy.
    std::error_code ec;
    if (!m_strPenWorkFile.empty() && m_strPenWorkOf == m_strFile &&
        std::filesystem::exists(m_strPenWorkFile, ec))
        return;
    DeleteTempFile();
    if (m_strFile.empty())
        return;
    std::string work = MakeWorkFile();
    if (work.empty() ||
        !std::filesystem::copy_file(m_strFile, work, std::filesystem::copy_options::overwrite_existing, ec)) {
        g_Log.WriteError("[%s--%d]No work copy of %s: %s", kWhere, __LINE__, m_strFile.c_str(),
                         ec ? ec.message().c_str() : "no work file");
        // The empty file from MakeWorkFile would be left behind. Both path members are still clear
        // here, so a later pass sees that there is no copy.
        if (!work.empty())
            std::filesystem::remove(work, ec);
        return;
    }
    m_strPenWorkFile = work;
    m_strPenWorkOf = m_strFile;
}

// Clears both paths together, even when the removal fails, so the reuse test in EnterPenMarkMode
// can't match a dropped copy.
void ImageControlEx::DeleteTempFile() {
    if (!m_strPenWorkFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_strPenWorkFile, ec);
    }
    m_strPenWorkFile.clear();
    m_strPenWorkOf.clear();
}

void ImageControlEx::OnPenEvent(const ui::TEventUI& event) {
    const ui::Point p = event.ptMouse;
    if (event.Type == ui::UIEVENT_BUTTONDOWN) {
        if (!IsEnabled() || !m_rcItem.Contains(p))
            return;
        m_bPenPressed = true;
        m_vPenPoints.push_back(p);
        if (m_pManager != nullptr) {
            // The stroke so far, drawn over the page until the pass ends.
            m_pManager->SetOverlay([this, life = std::weak_ptr<char>(m_life)](QPainter& painter) {
                // The overlay belongs to the manager and may outlive this view; the weak pointer
                // is tested before any member is touched.
                if (life.expired())
                    return;
                const int e = m_nPenWidth / 2;
                const ui::Rect drawn = CurrentImageRect();
                for (const ui::Point& q : m_vPenPoints)
                    if (drawn.Contains(q))
                        ui::CRenderEngine::DrawEllipse(painter, {q.x - e, q.y - e, q.x + e, q.y + e}, 0,
                                                       kBrushColour, std::max(1, m_nPenWidth));
            });
        }
        Invalidate();
        return;
    }
    if (event.Type == ui::UIEVENT_MOUSEMOVE) {
        if (m_rcItem.Contains(p))
            UpdateCursor();
        if (!m_bPenPressed)
            return;
        const ui::Rect parent = ParentRect();
        // Points within kPanEdge of the parent's edges are left out of the stroke, but the press
        // stays active and the stroke resumes further in.
        const bool awayFromEdges = p.x - parent.left > kPanEdge && parent.right - p.x > kPanEdge &&
                                   p.y - parent.top > kPanEdge && parent.bottom - p.y > kPanEdge;
        if (!awayFromEdges)
            return;
        m_vPenPoints.push_back(p);
        if (CurrentImageRect().Contains(p))
            Invalidate();
        return;
    }
    // Release.
    const bool pressed = m_bPenPressed;
    // Cleared before the pass, which runs an event loop of its own: mouse moves delivered
    // meanwhile must not add points.
    m_bPenPressed = false;
    if (pressed && !m_vPenPoints.empty())
        RunPenPass();
}

void ImageControlEx::RunPenPass() {
    auto endOverlay = [this] {
        if (m_pManager != nullptr)
            m_pManager->SetOverlay({});
        Invalidate();
    };
    std::error_code ec;
    if (m_strPenWorkFile.empty() || !std::filesystem::exists(m_strPenWorkFile, ec) || m_shown.empty()) {
        g_Log.WriteError("[%s--%d]Pen pass without a work copy: the page stays as it is", kWhere, __LINE__);
        m_vPenPoints.clear();
        endOverlay();
        return;
    }
    ++m_nPenPasses;
    // What the worker reads, copied here.
    struct Pass {
        std::vector<ui::Point> points;
        ui::Rect drawn;
        int penWidth = 0;
        int width = 0, height = 0;
        int minSide = 0;
        std::string work;
    };
    auto pass = std::make_shared<Pass>();
    pass->points = std::move(m_vPenPoints);
    m_vPenPoints.clear();
    pass->drawn = CurrentImageRect();
    pass->penWidth = m_nPenWidth;
    pass->width = m_shown.cols;
    pass->height = m_shown.rows;
    pass->minSide = LevelMinSide();
    pass->work = m_strPenWorkFile;

    auto dialog = std::make_unique<CDlgAuxProcessPreview>("DlgChangeOneModal.xml",
                                                          dynamic_cast<IAuxProcessMainWindow*>(m_pOwner));
    dialog->SetPreviewType(CDlgAuxProcessPreview::kPlainWait);
    const ui::HWND parent = m_pOwner != nullptr ? m_pOwner->GetHWND() : nullptr;
    const bool haveDialog =
        dialog->Create(parent, "", ui::UI_WNDSTYLE_DIALOG & ~ui::WS_VISIBLE, 0x100) != nullptr;
    if (!haveDialog)
        g_Log.WriteError("[%s--%d]No wait dialog: %s", kWhere, __LINE__, dialog->GetSkinError().c_str());
    const ui::HWND dialogHwnd = haveDialog ? dialog->GetHWND() : nullptr;
    auto done = std::make_shared<std::atomic<bool>>(false);
    ui::CWindowWnd* owner = m_pOwner;

    std::jthread worker([this, pass, done, dialogHwnd, owner, life = std::weak_ptr<char>(m_life)] {
        const float sx = static_cast<float>(pass->drawn.GetWidth()) / static_cast<float>(pass->width);
        const float sy = static_cast<float>(pass->drawn.GetHeight()) / static_cast<float>(pass->height);
        const int nPW = PenWidthInPicture(pass->penWidth, sx, sy);
        std::printf(">>----m_nPenWidth == %d , nPW == %d , vPtNoise == %d\n", pass->penWidth, nPW,
                    static_cast<int>(pass->points.size()));
        const std::size_t slices = PenSliceCount(pass->points.size());
        cv::Mat picture;
        PictureLevels levels;
        if (RemovePenHook()) {
            auto record = std::make_unique<KpPenStrokes>();
            for (std::size_t m = 0; m < slices; ++m) {
                FillPenSlice(pass->points, m, pass->drawn, sx, sy, *record);
                std::printf(">>----m == %d , i == %d \n", static_cast<int>(m),
                            static_cast<int>(record->Count));
                if (const int result = RemovePenHook()(pass->work, *record, nPW); result != 0)
                    g_Log.WriteError("[%s--%d]Pen removal slice %d answered %d", kWhere, __LINE__,
                                     static_cast<int>(m), result);
            }
        } else {
            std::vector<KpPenStrokes> records(slices);
            for (std::size_t m = 0; m < slices; ++m) {
                FillPenSlice(pass->points, m, pass->drawn, sx, sy, records[m]);
                std::printf(">>----m == %d , i == %d \n", static_cast<int>(m),
                            static_cast<int>(records[m].Count));
            }
            // The cleaned picture is shown as it is: the owner's save encodes it once, where a picture
            // decoded from the copy would carry one more encoding into the page.
            const int result = RemovePenInWorkFile(pass->work, records, nPW, [&](const cv::Mat& cleaned) {
                picture = cleaned;
                levels.Build(picture, pass->minSide);
            });
            if (result != 0) {
                g_Log.WriteError("[%s--%d]Pen removal answered %d", kWhere, __LINE__, result);
                // What was removed counts only once the copy holds it.
                if (result != kPageOpCopiedSource) {
                    picture.release();
                    levels.Clear();
                }
            }
        }
        std::fflush(stdout);
        if (picture.empty()) {
            picture = DecodePageFile(pass->work);
            levels.Build(picture, pass->minSide);
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            done->store(true);
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [this, life, done, dialogHwnd, owner, picture = std::move(picture),
             levels = std::move(levels)]() mutable {
                if (!life.expired()) {
                    if (picture.empty()) {
                        g_Log.WriteError("[%s--%d]The cleaned work copy cannot be read: the page stays",
                                         kWhere, __LINE__);
                    } else {
                        // Both pictures from the cleaned copy; the page file stays the one to save to.
                        m_nShownRequest = ++m_nRequest;
                        m_preview.release();
                        m_edit = {};
                        m_nFileChannels = picture.channels();
                        m_shown = picture;
                        m_source = picture;
                        m_levels = std::move(levels);
                        m_srcLevels = m_levels;
                        m_bModified = true;
                    }
                    if (m_pManager != nullptr)
                        m_pManager->SetOverlay({});
                    Invalidate();
                    if (GetParent() != nullptr)
                        GetParent()->Invalidate();
                    if (owner != nullptr && ui::IsWindow(owner->GetHWND()))
                        owner->SetTimer(kRelayoutTimer, 50);
                }
                done->store(true);
                if (dialogHwnd != nullptr)
                    ui::PostMessage(dialogHwnd, ui::WM_CLOSE, 0, 0);
            },
            Qt::QueuedConnection);
    });
    if (haveDialog) {
        dialog->CenterWindow();
        dialog->ShowModal();
    }
    // The dialog closes once the pictures are in; without one the loop runs here until then.
    QElapsedTimer clock;
    clock.start();
    while (!done->load() && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    dialog.reset();
    endOverlay();
}
