// The native grabber.
#include "QuomCammerGrabber.h"

#include "QuomPackets.h"
#include "common/ExtenUnitProtocol.h"
#include "common/TextUtil.h"
#include "platform/sys/AtomicFile.h"
#include "ui/PaintManager.h"
#include "ui/WindowWnd.h"

#include <QPainter>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Bytes in one row of 24-bit pixels, rounded up to a multiple of four: width 5 needs 15 bytes and
// gets 16, width 640 needs 1920 and keeps it.
std::size_t RowBytes(int width) {
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

} // namespace

// The native host: records go to the host window as messages carrying them as their payload.
class CQuomCammerGrabber::WindowDelivery final : public QuomDelivery {
public:
    explicit WindowDelivery(CQuomCammerGrabber& g) : g_(g) {}
    // Takes over the packet whatever the outcome: it is released here when there is nowhere to
    // send it, and otherwise passes to a holder that travels with the message. Callers must not
    // touch it afterwards.
    bool PostPacket(Kind kind, QuomMediaPacket* packet) override {
        const ui::UINT message = kind == Kind::DevicePacket ? g_.devicePacketMessage_.load()
                                 : kind == Kind::PlayPacket ? g_.playPacketMessage_.load()
                                                            : g_.progressMessage_.load();
        // Message and window are each read once into locals, so the check below and the post use
        // the same values even if a setter runs in between.
        const ui::HWND window = g_.hwnd_.load();
        if (message == 0 || window == nullptr) {
            if (kind == Kind::PlayPacket)
                std::printf("%s line = %d: playback packet without a window or message\n", __FILE__,
                            __LINE__);
            ReleasePacket(packet);
            return false;
        }
        // A packet whose post fails or whose window is gone is freed by its holder.
        return ui::PostMessage(window, message, reinterpret_cast<ui::WPARAM>(packet),
                               std::make_unique<QuomPacketHolder>(packet));
    }
    bool PostStillPic(QuomStillPic* pair) override {
        const ui::UINT message = g_.stillPicMessage_.load();
        const ui::HWND window = g_.hwnd_.load();
        if (message == 0 || window == nullptr) {
            ReleaseStillPic(pair, false, false);
            return false;
        }
        return ui::PostMessage(window, message, 0, std::make_unique<QuomStillPicHolder>(pair));
    }
    // False when no play-end message has been set or the post fails; FFmpeg_OnGraphEvent turns
    // that into its own 0 result.
    bool PostPlayEnd() override {
        const ui::UINT message = g_.playEndMessage_.load();
        return message != 0 && ui::PostMessage(g_.hwnd_.load(), message, 0, 0);
    }
    void PostGraphEvent() override {
        if (const ui::UINT message = g_.graphEventMessage_.load(); message != 0)
            ui::PostMessage(g_.hwnd_.load(), message, 0, 0);
    }
    // Prefers the window's paint manager and falls back to the plain widget; with no window behind
    // the handle, the request is dropped.
    void Repaint(const ui::Rect& rect) override {
        ui::CWindowWnd* window = ui::CWindowWnd::FromHandle(g_.hwnd_.load());
        if (window == nullptr)
            return;
        if (ui::CPaintManagerUI* pm = window->GetPaintManager())
            pm->Invalidate(rect);
        else if (QWidget* w = window->GetWidget())
            w->update(QRect(rect.left, rect.top, rect.GetWidth(), rect.GetHeight()));
    }

private:
    CQuomCammerGrabber& g_;
};

CQuomCammerGrabber& CQuomCammerGrabber::Instance() {
    // Built on first use, destroyed when the library is unloaded; nobody deletes it.
    static CQuomCammerGrabber grabber;
    return grabber;
}

// A delivery passed in is borrowed and must outlive the grabber; with null, the grabber builds and
// owns a WindowDelivery. Since delivery_ is read from ownDelivery_, ownDelivery_ has to be
// declared first in the class.
CQuomCammerGrabber::CQuomCammerGrabber(QuomDelivery* delivery)
    : ownDelivery_(delivery ? nullptr : std::make_unique<WindowDelivery>(*this)),
      delivery_(delivery ? delivery : ownDelivery_.get()) {}

CQuomCammerGrabber::~CQuomCammerGrabber() {
    // Recording, device and playback are shut down before the waiting still pair is released, so
    // the sources that could fill pending_ are stopped first.
    FFmpeg_Deinitialize();
    std::lock_guard guard(stillLock_);
    ReleaseStillPic(pending_, true, false);
    pending_ = nullptr;
}

CQuomCammerGrabberImp::CQuomCammerGrabberImp() = default;
CQuomCammerGrabberImp::CQuomCammerGrabberImp(const CQuomCammerGrabberImp&) = default;
CQuomCammerGrabberImp& CQuomCammerGrabberImp::operator=(const CQuomCammerGrabberImp&) = default;

// There is one grabber per process, so a second call does not make another: it points the same
// object at a new window and rectangle.
CQuomCammerGrabberImp* CQuomCammerGrabberImp::CreateSelfInstance(QuomHwnd window, QuomRect rect) {
    CQuomCammerGrabber& g = CQuomCammerGrabber::Instance();
    g.FFmpeg_SetHwnd(window);
    g.FFmpeg_SetRect(rect);
    return &g;
}

CQuomCammerGrabberImp* CQuomCammerGrabberImp::CreateSelfInstance() {
    return &CQuomCammerGrabber::Instance();
}

void CQuomCammerGrabberImp::FFmpeg_SetRecordSize(int width, int height) {
    // The cast holds only when this object is the base part of a CQuomCammerGrabber, as it is for
    // the pointers CreateSelfInstance returns.
    static_cast<CQuomCammerGrabber*>(this)->SetRecordSize(width, height);
}

// Negative bounds become 0. The values are read when a recording starts, so a change during one
// has no effect on it.
void CQuomCammerGrabber::SetRecordSize(int width, int height) {
    recordBoundWidth_ = std::max(0, width);
    recordBoundHeight_ = std::max(0, height);
}

void CQuomCammerGrabber::Warn(const char* text) {
    // The text goes through "%s", so a percent sign in it is printed and not taken as a format.
    if (warnings_)
        log_.Write("%s", text);
}

// Text that cannot be converted gives an empty path and no error, so a bad name shows up only when
// the path is used.
std::filesystem::path CQuomCammerGrabber::PathOf(const wchar_t* text) const {
    return leafscan::text::WideToUtf8(text).value_or(std::string());
}

void CQuomCammerGrabber::Repaint() {
    delivery_->Repaint(rect_);
}

void CQuomCammerGrabber::FFmpeg_SetHwnd(QuomHwnd window) {
    hwnd_ = window;
}

void CQuomCammerGrabber::FFmpeg_SetRect(QuomRect rect) {
    rect_ = rect;
    // mode_ drives the whole class: 0 is idle, 1 playback, 2 device preview, 3 preview with
    // recording. Only playback moves the picture at once; in the other modes the stored rectangle
    // reaches the graph at its next Setup.
    if (mode_.load() == 1) {
        graph_.SetRectangle(rect.left, rect.top, rect.right, rect.bottom);
        Repaint();
    }
}

bool CQuomCammerGrabber::FFmpeg_SwitchIQ(int on) {
    return dshow_.SwitchIQ(on);
}

void CQuomCammerGrabber::FFmpeg_SetPlayEndMessage(ui::UINT message) {
    playEndMessage_ = message;
}
void CQuomCammerGrabber::FFmpeg_SetNotifyMessage2(ui::UINT message) {
    graphEventMessage_ = message;
}
void CQuomCammerGrabber::FFmpeg_SetDevicePacketMessage(ui::UINT message, ui::DWORD threadId) {
    // There are no thread message queues here: packets always go to the host window.
    if (threadId != 0)
        log_.Write("device packets go to the host window, not to thread %u", static_cast<unsigned>(threadId));
    devicePacketMessage_ = message;
}
void CQuomCammerGrabber::FFmpeg_SetPlayPacketMessage(ui::UINT message) {
    playPacketMessage_ = message;
}
void CQuomCammerGrabber::FFmpeg_SetProgressMessage(ui::UINT message) {
    progressMessage_ = message;
}
void CQuomCammerGrabber::FFmpeg_SetStillPicMessage(ui::UINT message) {
    stillPicMessage_ = message;
}

int CQuomCammerGrabber::FFmpeg_ClearPackets() {
    return 0;
}

void CQuomCammerGrabber::FFmpeg_OnLButtonDown(ui::UINT flags, int x, int y) {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3)
        return;
    // frameLock_ keeps pointer input, style of view and new frames from changing the graph's
    // drawing at the same time.
    std::lock_guard frame(frameLock_);
    graph_.Press(flags, x, y);
    Repaint();
}

void CQuomCammerGrabber::FFmpeg_OnMouseMove(ui::UINT flags, int x, int y) {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3)
        return;
    {
        // This lock ends with its block, before DrainPoints runs. DrainPoints takes frameLock_ and
        // then pointLock_, so keeping pointLock_ here would reverse that order and lock it twice.
        std::lock_guard points(pointLock_);
        points_.emplace_back(flags, QPoint(x, y));
    }
    DrainPoints();
    Repaint();
}

void CQuomCammerGrabber::FFmpeg_OnLButtonUp(ui::UINT flags, int x, int y) {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3)
        return;
    // Moves still in the queue are drawn first, so the stroke reaches its last position before it
    // is released. DrainPoints takes frameLock_ itself, which is why the lock below comes after
    // it.
    DrainPoints();
    std::lock_guard frame(frameLock_);
    graph_.Release(flags, x, y);
    Repaint();
}

// Queued pointer positions are drawn under the frame lock, taking the point lock after it.
void CQuomCammerGrabber::DrainPoints() {
    std::lock_guard frame(frameLock_);
    std::deque<std::pair<ui::UINT, QPoint>> points;
    {
        std::lock_guard guard(pointLock_);
        // Swapping empties the queue in one short step. Moves that arrive while the taken ones are
        // drawn land in the now empty queue and wait for the next drain.
        points.swap(points_);
    }
    for (const auto& [flags, at] : points)
        graph_.Move(flags, at.x(), at.y());
}

void CQuomCammerGrabber::FFmpeg_FitTextEdit() {}
void CQuomCammerGrabber::FFmpeg_HideTextEdit() {}

void CQuomCammerGrabber::FFmpeg_DrawOverlay(QuomDC dc) {
    if (mode_.load() == 0 || dc == nullptr)
        return;
    graph_.Paint(*dc);
}

// Owns the packet from here on and releases it at the end on each path. A picture is drawn into
// the graph, shown, replaced by the composed picture when recording, and then handed to Record;
// sound skips straight to Record.
void CQuomCammerGrabber::FFmpeg_OnDevicePacket(QuomMediaPacket* packet, QuomDC dc) {
    if (packet == nullptr)
        return;
    const int mode = mode_.load();
    // Pictures of an unconverted subtype arrive without data, and packets still queued after a
    // close find mode 0; neither is drawn.
    if (packet->stream == 0 && packet->data != nullptr && (mode == 2 || mode == 3)) {
        std::lock_guard frame(frameLock_);
        graph_.Expire();
        graph_.DrawFrame(packet->data, packet->width, packet->height, RowBytes(packet->width));
        // Preview with a device context paints right away; recording, or a call without a context,
        // only asks the window to repaint.
        if (mode == 2 && dc != nullptr)
            graph_.Paint(*dc);
        else
            Repaint();
        if (mode == 3) {
            // What is recorded is what is shown: the composed frame, or with stretch the view itself.
            media::MallocBuffer composed;
            int w = 0, h = 0;
            // If the composed copy cannot be made, the packet keeps its own pixels and the plain
            // camera picture is recorded.
            if (graph_.CopyComposed(stretch_.load(), composed, w, h)) {
                // The old pixels are freed and the composed buffer takes their place, so the
                // packet still owns exactly one buffer. Width, height and size must change with
                // it, because Record passes all three on.
                std::free(packet->data);
                packet->data = composed.release();
                packet->width = w;
                packet->height = h;
                packet->size = static_cast<std::int64_t>(RowBytes(w) * h);
            }
        }
    }
    if (mode == 3 && recording_.load())
        Record(packet);
    ReleasePacket(packet);
}

// Takes the data out of the packet but leaves the packet itself to the caller. Times are counted
// from the first recorded picture, with pauses taken out.
void CQuomCammerGrabber::Record(QuomMediaPacket* packet) {
    if (packet->data == nullptr)
        return;
    // One base for both streams: the first picture after the start. Sound before it is not kept.
    if (packet->stream == 0 && !baseSet_.load()) {
        base_ = packet->time;
        baseSet_ = true;
    }
    if (!baseSet_.load())
        return;
    // With a base of 10000 ms and a pause of 3000 ms, a packet stamped 16000 is written at 3000
    // ms.
    const std::int64_t time = packet->time - base_.load() - pausedMs_.load();
    media::MallocBuffer data(packet->data);
    // The buffer now belongs to data; clearing the pointer keeps the caller's ReleasePacket from
    // freeing it a second time.
    packet->data = nullptr;
    const int rc =
        media_.TransferPacket(packet->stream == 0 ? 0 : 1, time, static_cast<std::size_t>(packet->size),
                              packet->width, packet->height, std::move(data));
    if (rc != 0)
        log_.Write("TransferPacket() fail, error: %d", rc);
    else if (packet->stream == 0)
        recordedFrames_.fetch_add(1);
}

// A result of 2 from the event handler is turned into a play-end message, and the return value
// then says whether it was posted (1) or not (0). Other results pass through unchanged.
int CQuomCammerGrabber::FFmpeg_OnGraphEvent(int, int) {
    const int rc = dshow_.HandleEvents();
    if (rc != 2)
        return rc;
    return delivery_->PostPlayEnd() ? 1 : 0;
}

void CQuomCammerGrabber::FFmpeg_OnPlayPacket(QuomMediaPacket* packet) {
    if (packet == nullptr)
        return;
    // Packets still queued when playback stops find another mode here and are only released.
    if (mode_.load() == 1) {
        if (packet->stream == 0) {
            graph_.DrawPlayback(packet->data, packet->width, packet->height, packet->displayPicture,
                                packet->displayWidth, packet->displayHeight);
            Repaint();
        } else if (packet->stream == 2) {
            // Playback is stopped before the host is told, so by the time the message is handled
            // the mode is already 0 and a new file or device can be opened.
            FFmpeg_StopPlay();
            delivery_->PostPlayEnd();
        }
    }
    ReleasePacket(packet);
}

void CQuomCammerGrabber::FFmpeg_RedrawOverlay() {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3)
        return;
    // Waiting moves go in first, so that the view presented below already contains them.
    DrainPoints();
    std::lock_guard frame(frameLock_);
    graph_.Expire();
    graph_.Present(false, 0);
    Repaint();
}

// Answers the device, with any nonzero ok meaning accepted, and then drops the waiting pair so
// that the next one can start. It takes stillLock_, so a caller holding that lock must let go of
// it first.
void CQuomCammerGrabber::FFmpeg_FileValidate(int ok, int) {
    std::uint8_t order[ExtenUnitProtocol::kLenFileValidate];
    const auto& frame = ok != 0 ? ExtenUnitProtocol::kValidateOk : ExtenUnitProtocol::kValidateFail;
    // The copy is not bounded by the target, so kLenFileValidate must be at least as long as
    // either answer frame.
    std::copy(frame.begin(), frame.end(), order);
    dshow_.Set(ExtenUnitProtocol::XU_FILE_VALIDATE, order, sizeof order);
    std::lock_guard guard(stillLock_);
    ReleaseStillPic(pending_, true, false);
    pending_ = nullptr;
}

// The lock covers only the reading of the pointer. The pair stays valid until FFmpeg_FileValidate,
// FFmpeg_FreeStillPic or a new first picture releases it.
QuomStillPic* CQuomCammerGrabber::PendingStill() {
    std::lock_guard guard(stillLock_);
    return pending_;
}

int CQuomCammerGrabber::FFmpeg_Initialize(const wchar_t* logPath) {
    // A second initialisation only starts the log afresh.
    log_.Open(PathOf(logPath));
    if (initialised_)
        return 0;
    dshow_.Initialise(&log_);
    const int rc = media_.Initialise(&log_);
    if (rc != 0) {
        // Undoes the half that succeeded. initialised_ stays false, so a later call runs the whole
        // initialisation again.
        dshow_.Release();
        log_.Write("Initialize() fail, error: %d", rc);
        return rc;
    }
    recording_ = false;
    initialised_ = true;
    return 0;
}

void CQuomCammerGrabber::FFmpeg_Deinitialize() {
    if (!initialised_)
        return;
    // The order matters: stopping the recording brings mode 3 back to 2, and only from 2 does
    // FFmpeg_CloseDevice do anything. Playback is mode 1, so at most one of the two branches has
    // work.
    FFmpeg_StopRecord();
    FFmpeg_CloseDevice(0);
    FFmpeg_StopPlay();
    dshow_.Release();
    media_.Deinitialise();
    initialised_ = false;
}

// Turns a decoded frame into a packet for the host window. If no packet can be had, the frame is
// dropped and its buffers go with it.
void CQuomCammerGrabber::OnPlayFrame(QuomPlayFrame frame) {
    QuomMediaPacket* packet = AllocPacket();
    if (packet == nullptr)
        return;
    // Packets carry milliseconds: second 12 becomes 12000.
    packet->time = frame.seconds * 1000;
    packet->stream = frame.kind;
    if (frame.kind == 0) {
        packet->width = frame.width;
        packet->height = frame.height;
        // release() hands the buffer to the packet; from here the packet's release is what frees
        // it.
        packet->data = frame.full.release();
        packet->displayWidth = frame.displayWidth;
        packet->displayHeight = frame.displayHeight;
        packet->displayPicture = frame.display.release();
    }
    delivery_->PostPacket(QuomDelivery::Kind::PlayPacket, packet);
}

// The one return value carries either the length in seconds or an error code. Any mode but idle is
// refused, so running playback must be stopped before another file is started.
std::int64_t CQuomCammerGrabber::FFmpeg_StartPlay(const wchar_t* file) {
    if (mode_.load() != 0) {
        Warn("warning: device is connected");
        return FFmpeg_DeviceOpen;
    }
    int width = 0, height = 0;
    std::int64_t seconds = 0;
    const int rc = media_.StartPlay([this](QuomPlayFrame f) { OnPlayFrame(std::move(f)); }, PathOf(file),
                                    rect_.GetWidth(), rect_.GetHeight(), width, height, seconds);
    if (rc != 0) {
        log_.Write("StartPlay() fail, error: %d", rc);
        return rc;
    }
    // The graph is set up before the mode becomes 1, because OnPlayPacket draws into it as soon as
    // it sees that mode.
    graph_.Setup(rect_.left, rect_.top, rect_.GetWidth(), rect_.GetHeight(), width, height);
    mode_ = 1;
    return seconds;
}

void CQuomCammerGrabber::FFmpeg_PausePlay(int pause) {
    if (mode_.load() == 1)
        media_.PausePlay(pause != 0);
}

void CQuomCammerGrabber::FFmpeg_SeekPlay(std::int64_t second) {
    if (mode_.load() == 1)
        media_.SeekPlay(second);
}

void CQuomCammerGrabber::FFmpeg_StopPlay() {
    int playing = 1;
    // The exchange succeeds for one caller only, so a stop by the host and the end packet cannot
    // both tear playback down; later calls do nothing.
    if (!mode_.compare_exchange_strong(playing, 0))
        return;
    media_.StopPlay();
    LeaveToIdle();
}

// Shared last step of closing a device and stopping playback. The caller has already set mode 0
// and stopped its source.
void CQuomCammerGrabber::LeaveToIdle() {
    graph_.Close();
    Repaint();
}

// Receives both pictures and sound from the device. The data is only read during the call:
// pictures are converted and sound is copied into a packet's own buffer.
void CQuomCammerGrabber::OnDeviceBuffer(QuomMajor major, QuomSubtype subtype, std::int64_t timeMs, int width,
                                        int height, const std::uint8_t* data, std::size_t size) {
    if (major == QuomMajor::Video) {
        // Every second picture is dropped before anything is done with it.
        if (toggle_.exchange(!toggle_.load()))
            return;
        QuomMediaPacket* packet = AllocPacket();
        if (packet == nullptr) {
            log_.Write("malloc() fail, size: %d", static_cast<int>(sizeof(QuomMediaPacket)));
            return;
        }
        packet->time = timeMs;
        packet->stream = 0;
        packet->width = width;
        packet->height = height;
        // A picture of any other subtype is still posted, but without data, so OnDevicePacket
        // neither draws nor records it.
        if (subtype != QuomSubtype::Other) {
            // The cast comes first so that the product is worked out in size_t: 1920 by 1080 gives
            // 6220800 bytes.
            const std::size_t bytes = static_cast<std::size_t>(width) * 3 * height;
            packet->data = static_cast<std::uint8_t*>(std::malloc(bytes));
            if (packet->data == nullptr) {
                log_.Write("malloc() fail, size: %d", static_cast<int>(bytes));
                ReleasePacket(packet);
                return;
            }
            packet->size = static_cast<std::int64_t>(bytes);
            int rc = 0;
            switch (subtype) {
            case QuomSubtype::MJPG:
                rc = ConvertMjpgToBgr(decoder_, data, size, width, height, packet->data);
                break;
            case QuomSubtype::YUY2:
                rc = ConvertYuy2ToBgr(data, size, width, height, packet->data);
                break;
            case QuomSubtype::RGB24:
                rc = ConvertRgb24ToBgr(data, size, width, height, packet->data);
                break;
            case QuomSubtype::RGB32:
                rc = ConvertRgb32ToBgr(data, size, width, height, packet->data);
                break;
            default:
                break;
            }
            // A picture that fails to convert, such as a damaged MJPG one, is logged and dropped;
            // the stream goes on with the next.
            if (rc != 0) {
                log_.Write("TJPF_xxx() fail, width: %d, height: %d, error: %d", width, height, rc);
                ReleasePacket(packet);
                return;
            }
        }
        delivery_->PostPacket(QuomDelivery::Kind::DevicePacket, packet);
        return;
    }
    // Sound is wanted only for the file, so outside a recording it is dropped before anything is
    // allocated.
    if (!recording_.load())
        return;
    QuomMediaPacket* packet = AllocPacket();
    if (packet == nullptr) {
        log_.Write("malloc () fail, size: %d", static_cast<int>(sizeof(QuomMediaPacket)));
        return;
    }
    packet->time = timeMs;
    packet->stream = 1;
    packet->size = static_cast<std::int64_t>(size);
    packet->data = static_cast<std::uint8_t*>(std::malloc(size));
    if (packet->data == nullptr) {
        log_.Write("malloc () fail, size: %d", static_cast<int>(size));
        ReleasePacket(packet);
        return;
    }
    std::memcpy(packet->data, data, size);
    // Sound goes either through the host window or straight into the recording on the calling
    // thread. The direct call passes no device context, since sound paints nothing.
    if (postSound_)
        delivery_->PostPacket(QuomDelivery::Kind::DevicePacket, packet);
    else
        FFmpeg_OnDevicePacket(packet, nullptr);
}

// Builds a pair from two separate buffers, told apart only by their size. With announced sizes of
// 500000 and 80000, a buffer of 500000 starts a pair, one of 80000 completes it, and one of 70000
// is refused.
void CQuomCammerGrabber::OnStillBuffer(const std::uint8_t* data, std::size_t size) {
    if (stillOverride_) {
        stillOverride_(data, size);
        return;
    }
    // An empty buffer has to leave here: when no sizes could be read both are 0, and it would pass
    // for a first picture.
    if (size == 0)
        return;
    // The sizes the device announces for the pair it sends (none below image mode 2).
    std::uint8_t sizes[ExtenUnitProtocol::kLenStillSize] = {};
    std::uint32_t firstSize = 0, secondSize = 0;
    // In a lower mode, or if the read fails, both sizes stay 0, so the buffer matches neither and
    // is refused below.
    if (mode_.load() >= 2 && dshow_.Get(ExtenUnitProtocol::XU_STILL_SIZE, sizes, sizeof sizes) == 0) {
        std::memcpy(&firstSize, sizes, 4);
        std::memcpy(&secondSize, sizes + 4, 4);
    }
    // Stores the new size only once the copy exists, so a failed allocation leaves the size as it
    // was.
    auto copy = [&](std::uint8_t*& to, std::uint32_t& toSize) {
        to = static_cast<std::uint8_t*>(std::malloc(size));
        if (to == nullptr)
            return false;
        std::memcpy(to, data, size);
        toSize = static_cast<std::uint32_t>(size);
        return true;
    };
    // A unique_lock, because the refusals below must unlock before FFmpeg_FileValidate takes the
    // same lock.
    std::unique_lock guard(stillLock_);
    // The new buffer is ignored without an answer to the device, and the waiting pair is left
    // untouched.
    if (pending_ != nullptr && pending_->first != nullptr && pending_->second != nullptr)
        return; // a whole pair still waits for its answer
    if (size != firstSize && size != secondSize) {
        guard.unlock();
        FFmpeg_FileValidate(0, 0);
        return;
    }
    if (size == firstSize) {
        // A first picture replaces a half-finished pair, so a lost second picture does not block
        // the next attempt.
        ReleaseStillPic(pending_, true, false);
        pending_ = AllocStillPic();
        if (pending_ != nullptr && !copy(pending_->first, pending_->firstSize)) {
            ReleaseStillPic(pending_, true, false);
            pending_ = nullptr;
        }
        return;
    }
    // A second picture with no first one cannot make a pair, so it is refused as well.
    if (pending_ == nullptr || pending_->first == nullptr) {
        guard.unlock();
        FFmpeg_FileValidate(0, 0);
        return;
    }
    // pending_ goes on pointing at the pair after it is posted; that is what holds back further
    // pictures until the host answers or frees it.
    if (copy(pending_->second, pending_->secondSize))
        delivery_->PostStillPic(pending_);
}

// Last step of both ways of opening a device, run once the device is open and the graph is set up.
// On failure it undoes both and the mode stays 0.
int CQuomCammerGrabber::StartPreview() {
    const int rc = dshow_.Run();
    if (rc != 0) {
        graph_.Close();
        dshow_.Teardown();
        log_.Write("StartPreview() fail, error: 0x%0x", static_cast<unsigned>(rc));
        return rc;
    }
    // Set only once the device runs. Packets handled before this are released without being drawn.
    mode_ = 2;
    return 0;
}

int CQuomCammerGrabber::FFmpeg_OpenDevice(const wchar_t* video, const wchar_t* audio) {
    if (mode_.load() != 0) {
        Warn("warning: playing video");
        return FFmpeg_Busy;
    }
    // Both flags are reset before the device is opened, since its callback reads them as soon as
    // buffers arrive.
    recording_ = false;
    toggle_ = false;
    const std::string videoName = PathOf(video).string(), audioName = PathOf(audio).string();
    const int rc = dshow_.OpenDevice([this](QuomMajor m, QuomSubtype s, std::int64_t t, int w, int h,
                                            const std::uint8_t* d,
                                            std::size_t n) { OnDeviceBuffer(m, s, t, w, h, d, n); },
                                     [this] { delivery_->PostGraphEvent(); }, videoName, videoFormat_,
                                     audioName, audioFormat_, previewWidth_, previewHeight_);
    if (rc != 0) {
        log_.Write("OpenDevice() fail, error: 0x%0x", static_cast<unsigned>(rc));
        return rc;
    }
    log_.Write("[line:%d]OpenDevice() ok, VideoPreviewWidth = %d, VideoPreviewHeight = %d,", __LINE__,
               previewWidth_, previewHeight_);
    // The graph is ready before StartPreview runs the device, so the first picture has somewhere
    // to go.
    graph_.Setup(rect_.left, rect_.top, rect_.GetWidth(), rect_.GetHeight(), videoFormat_.width,
                 videoFormat_.height);
    return StartPreview();
}

// Sends the mains frequency setting only if the device does not already report it. With imageMode_
// 2 and a first answer byte of 0, current is 1, so the 60 Hz order is sent.
void CQuomCammerGrabber::ApplyImageMode() {
    std::uint8_t answer[ExtenUnitProtocol::kLenPowerFrequency] = {};
    int current = 0;
    // If the read fails, current stays 0, which differs from 1 and 2, so either setting is then
    // sent without knowing the old one.
    if (dshow_.Get(ExtenUnitProtocol::XU_POWER_FREQUENCY, answer, sizeof answer) == 0)
        current = answer[0] != 0 ? 2 : 1;
    if (current == imageMode_)
        return;
    std::uint8_t order[ExtenUnitProtocol::kLenPowerFrequency];
    // Any mode other than 2 selects 50 Hz.
    const auto& frame =
        imageMode_ == 2 ? ExtenUnitProtocol::kPowerFrequency60 : ExtenUnitProtocol::kPowerFrequency50;
    std::copy(frame.begin(), frame.end(), order);
    if (dshow_.Set(ExtenUnitProtocol::XU_POWER_FREQUENCY, order, sizeof order) == 0)
        dshow_.Get(ExtenUnitProtocol::XU_POWER_FREQUENCY, answer, sizeof answer);
}

// Unlike FFmpeg_OpenDevice, this opens no sound source, passes a callback for still pictures and
// can set the image mode before the preview starts.
int CQuomCammerGrabber::FFmpeg_OpenDevice_V2(const wchar_t* video) {
    if (mode_.load() != 0) {
        Warn("warning: playing video");
        return FFmpeg_Busy;
    }
    recording_ = false;
    toggle_ = false;
    const int rc = dshow_.OpenDevice_V2(
        [this](QuomMajor m, QuomSubtype s, std::int64_t t, int w, int h, const std::uint8_t* d,
               std::size_t n) { OnDeviceBuffer(m, s, t, w, h, d, n); },
        [this](const std::uint8_t* d, std::size_t n) { OnStillBuffer(d, n); },
        [this] { delivery_->PostGraphEvent(); }, PathOf(video).string(), videoFormat_);
    if (rc != 0) {
        log_.Write("OpenDevice_V2() fail, error: 0x%0x", static_cast<unsigned>(rc));
        return rc;
    }
    // The camera alone: recordings of this opening have no sound.
    audioFormat_ = {};
    if (applyImageMode_)
        ApplyImageMode();
    graph_.Setup(rect_.left, rect_.top, rect_.GetWidth(), rect_.GetHeight(), videoFormat_.width,
                 videoFormat_.height);
    return StartPreview();
}

int CQuomCammerGrabber::FFmpeg_PauseDevice(int pause) {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3) {
        Warn("warning: unconnected device");
        return FFmpeg_NoDevice;
    }
    // A pause stops the recording's clock too, so the file has no gap where the pause was.
    const std::int64_t now = audio::CaptureClockMs();
    // pauseStartedMs_ is -1 while not paused. A second pause in a row therefore keeps the first
    // start time, and a resume without a pause adds nothing.
    if (pause != 0 && pauseStartedMs_ < 0)
        pauseStartedMs_ = now;
    if (pause == 0 && pauseStartedMs_ >= 0) {
        // A pause that ends before the first recorded picture is not counted, since base_ is taken
        // from a picture that comes after it.
        if (baseSet_.load())
            pausedMs_ += now - pauseStartedMs_;
        pauseStartedMs_ = -1;
    }
    return dshow_.Pause(pause != 0);
}

void CQuomCammerGrabber::FFmpeg_CloseDevice(int) {
    int previewing = 2;
    // Closes only from preview. While recording the mode is 3 and the call does nothing, so
    // FFmpeg_StopRecord has to come first.
    if (!mode_.compare_exchange_strong(previewing, 0))
        return;
    // The mode is already 0 here, so device packets still waiting in the window's queue are
    // released and not drawn into a closed graph.
    dshow_.Stop();
    dshow_.Teardown();
    pauseStartedMs_ = -1;
    LeaveToIdle();
}

// Progress travels in an ordinary packet: time holds the recorded length in milliseconds and size
// the byte count.
void CQuomCammerGrabber::OnProgress(std::int64_t seconds, std::uint64_t bytes) {
    QuomMediaPacket* packet = AllocPacket();
    if (packet == nullptr)
        return;
    packet->time = seconds * 1000;
    packet->size = static_cast<std::int64_t>(bytes);
    delivery_->PostPacket(QuomDelivery::Kind::Progress, packet);
}

// Recording can start only from a running preview; a recording already under way is refused with
// the same code as a missing device.
int CQuomCammerGrabber::FFmpeg_StartRecord(const wchar_t* file) {
    if (mode_.load() != 2) {
        Warn("warning: unconnected device");
        return FFmpeg_NoDevice;
    }
    // The bounds change only this copy. videoFormat_ keeps the camera's size for the next
    // recording.
    QuomVideoFormat record = videoFormat_;
    const auto [w, h] =
        media::FitEven(videoFormat_.width, videoFormat_.height, recordBoundWidth_, recordBoundHeight_);
    record.width = w;
    record.height = h;
    const int rc = media_.StartRecord(
        PathOf(file), [this](std::int64_t s, std::uint64_t b) { OnProgress(s, b); }, record, audioFormat_);
    if (rc != 0) {
        log_.Write("StartRecord() fail, error: %d", rc);
        return rc;
    }
    log_.Write("[line:%d]OpenDevice() ok, VideoRecordWidth = %d, VideoRecordHeight = %d,", __LINE__, w, h);
    // The clock and the counter are reset before recording_ is set, since Record reads them once
    // it runs; an old base would give the new file wrong times.
    baseSet_ = false;
    pausedMs_ = 0;
    recordedFrames_ = 0;
    mode_ = 3;
    recording_ = true;
    return 0;
}

// Read again for each recorded picture, so a switch takes effect from the next one.
void CQuomCammerGrabber::FFmpeg_StretchRecord(int on) {
    stretch_ = on != 0;
}

void CQuomCammerGrabber::FFmpeg_StopRecord() {
    int recordingMode = 3;
    // Returns to preview and leaves the device running. Only the call that changes 3 to 2 stops
    // the writer, so a repeated stop is harmless.
    if (!mode_.compare_exchange_strong(recordingMode, 2))
        return;
    recording_ = false;
    media_.StopRecord();
}

void CQuomCammerGrabber::FFmpeg_PutStyle(int style) {
    graph_.SetStyle(style);
}
void CQuomCammerGrabber::FFmpeg_PutColor(int red, int green, int blue) {
    // QColor treats components outside 0 to 255 as an invalid colour, so they are clamped: 300
    // becomes 255 and -5 becomes 0.
    graph_.SetColor(QColor(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255)));
}
void CQuomCammerGrabber::FFmpeg_PutSize(int size) {
    graph_.SetTextSize(size);
}
void CQuomCammerGrabber::FFmpeg_PutThick(int thick) {
    graph_.SetPenWidth(thick);
}

void CQuomCammerGrabber::FFmpeg_Revoke() {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3)
        return;
    std::lock_guard frame(frameLock_);
    graph_.Revoke();
    Repaint();
}

void CQuomCammerGrabber::FFmpeg_Clear() {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3)
        return;
    std::lock_guard frame(frameLock_);
    graph_.Clear();
    Repaint();
}

// Saves the composed picture, drawings included, as a JPEG; the stretch setting of recordings
// plays no part. Returns 0 or an error code.
int CQuomCammerGrabber::FFmpeg_Capture(const wchar_t* file) {
    try {
        media::MallocBuffer composed;
        int w = 0, h = 0;
        if (!graph_.CopyComposed(false, composed, w, h)) {
            log_.Write("Capture() fail, memory allocation failed");
            return FFmpeg_NoMemory;
        }
        media::MallocBuffer jpeg;
        std::size_t size = 0;
        const int rc = CompressBgrToJpeg(composed.get(), w, h, RowBytes(w), jpeg, size);
        if (rc != 0) {
            log_.Write("TJPF_BGR24_TO_JPEG() fail, error: %d", rc);
            return rc;
        }
        // Written under a temporary name beside it and renamed when whole.
        const std::filesystem::path path = PathOf(file);
        leafscan::sys::AtomicFile out(path);
        if (!out.IsOpen()) {
            log_.Write("CreateFile() fail, file: %s, error: %d", path.c_str(), errno);
            return FFmpeg_JpegCreateFile;
        }
        // Commit runs only after every byte was written, so a short write never replaces the file
        // at the target path.
        if (std::fwrite(jpeg.get(), 1, size, out.Stream()) != size || !out.Commit()) {
            log_.Write("WriteFile() fail, error: %d", errno);
            return FFmpeg_JpegWriteFile;
        }
        return 0;
    } catch (...) {
        return FFmpeg_Unexpected;
    }
}

void CQuomCammerGrabber::FFmpeg_Scale(int delta) {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3)
        return;
    std::lock_guard frame(frameLock_);
    // Passes the zoom step on, where FFmpeg_RedrawOverlay presents the same view with false and 0.
    graph_.Present(true, delta);
    Repaint();
}

void CQuomCammerGrabber::FFmpeg_ResetView() {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3)
        return;
    std::lock_guard frame(frameLock_);
    graph_.ResetView();
    Repaint();
}

void CQuomCammerGrabber::FFmpeg_FreePacket(QuomMediaPacket* packet) {
    ReleasePacket(packet);
}

void CQuomCammerGrabber::FFmpeg_FreeStillPic(QuomStillPic* pair) {
    if (pair == nullptr)
        return;
    std::lock_guard guard(stillLock_);
    // The comparison and the clearing happen under one lock. Once pending_ is null,
    // FFmpeg_FileValidate cannot release the same pair again and a new pair may begin.
    const bool pending = pair == pending_;
    if (pending)
        pending_ = nullptr;
    ReleaseStillPic(pair, pending, true);
}

// Returns 1 on success and 0 on failure, the reverse of the error codes used elsewhere here.
// Either pointer may be null, and on failure neither target is written.
int CQuomCammerGrabber::FFmpeg_GetDeviceStatus(int* b0, int* b1) {
    std::uint8_t answer[ExtenUnitProtocol::kLenDeviceIdHead] = {};
    if (dshow_.Get(ExtenUnitProtocol::XU_DEVICE_ID, answer, sizeof answer) != 0)
        return 0;
    if (b0)
        *b0 = answer[0];
    if (b1)
        *b1 = answer[1];
    return 1;
}

int CQuomCammerGrabber::FFmpeg_SetExposure(int value) {
    const int mode = mode_.load();
    if (mode != 2 && mode != 3)
        return FFmpeg_NoDevice;
    std::uint8_t order[ExtenUnitProtocol::kLenExposureValue] = {};
    // The scale is reversed, so a larger value sends a smaller word. A value of 1000 gives 3000,
    // or 0x0BB8, sent low byte first as B8 and then 0B.
    const auto word = static_cast<std::uint16_t>(4000 - value);
    std::copy(ExtenUnitProtocol::kExposureValueHead.begin(), ExtenUnitProtocol::kExposureValueHead.end(),
              order);
    order[3] = static_cast<std::uint8_t>(word & 0xFF);
    order[4] = static_cast<std::uint8_t>(word >> 8);
    order[5] = ExtenUnitProtocol::kEnd;
    return dshow_.Set(ExtenUnitProtocol::XU_EXPOSURE, order, sizeof order);
}

// Gives the result twice: through the optional pointers and packed into the return value. A file
// that cannot be read returns 0 and leaves the pointers' targets unchanged.
std::int64_t CQuomCammerGrabber::FFmpeg_MediaInfo(const wchar_t* file, int* seconds, int* width,
                                                  int* height) {
    const std::filesystem::path path = PathOf(file);
    int w = 0, h = 0;
    std::int64_t s = 0;
    const int rc = media_.MediaInfo(path, w, h, s);
    if (rc != 0) {
        log_.Write("GetMediaInfo() fail, file: %s, error: %d", path.c_str(), rc);
        return 0;
    }
    log_.Write("file: %s, width: %d, height: %d, second: %d", path.c_str(), w, h, static_cast<int>(s));
    if (seconds)
        *seconds = static_cast<int>(s);
    if (width)
        *width = w;
    if (height)
        *height = h;
    // Seconds fill the low 32 bits, width the next 16 and height the top 16: 90 s at 1920 by 1080
    // gives 0x043807800000005A. The unsigned casts keep a sign bit from spilling into the
    // neighbouring fields.
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(s)) |
           (static_cast<std::int64_t>(static_cast<std::uint16_t>(w)) << 32) |
           static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint16_t>(h)) << 48);
}

int CQuomCammerGrabber::FFmpeg_SetOverlayMode(int fade, int lifetimeMs) {
    graph_.SetFade(fade != 0);
    // A negative lifetime leaves the current one in place, so the fade can be switched alone.
    if (lifetimeMs >= 0)
        graph_.SetLifetime(lifetimeMs);
    return 0;
}

// Only asks for the picture; 0 means the request was accepted. The pictures themselves arrive
// later through OnStillBuffer.
int CQuomCammerGrabber::FFmpeg_GetStillPic() {
    if (!dshow_.IsOpen())
        return FFmpeg_NoDevice;
    if (!dshow_.HasStillPin()) {
        log_.Write("GetStillPic() fail: the device has no still pin");
        return camera::kErrNotSupported;
    }
    std::uint8_t order[ExtenUnitProtocol::kLenStillPic];
    std::copy(ExtenUnitProtocol::kStillPicRequest.begin(), ExtenUnitProtocol::kStillPicRequest.end(), order);
    return dshow_.Set(ExtenUnitProtocol::XU_STILL_PIC, order, sizeof order);
}

int CQuomCammerGrabber::FFmpeg_DeviceCommand(int control, void* data, int len, void* reply, int* replyLen,
                                             int readBack, int getOnly) {
    // A null pointer is accepted only together with length 0.
    if (len < 0 || (len > 0 && data == nullptr))
        return camera::kErrInvalidArg;
    auto* bytes = static_cast<std::uint8_t*>(data);
    // For a pure read, data is the target buffer and not an order, and reply is not used.
    if (getOnly != 0)
        return dshow_.Get(control, bytes, static_cast<std::size_t>(len));
    int rc = dshow_.Set(control, bytes, static_cast<std::size_t>(len));
    if (rc != 0) {
        log_.Write("SendCommang %x is error", control);
        return rc;
    }
    if (readBack != 0) {
        // *replyLen gives the number of bytes to read and must not exceed the reply buffer; null
        // or a negative value counts as 0.
        const int n = replyLen != nullptr ? std::max(0, *replyLen) : 0;
        // Without a reply buffer the answer is read into a buffer of its own and dropped.
        std::vector<std::uint8_t> own;
        auto* out = static_cast<std::uint8_t*>(reply);
        if (out == nullptr) {
            own.resize(static_cast<std::size_t>(n));
            out = own.data();
        }
        std::memset(out, 0, static_cast<std::size_t>(n));
        rc = dshow_.Get(control, out, static_cast<std::size_t>(n));
        if (rc != 0) {
            log_.Write("RecvCommand %x is error", control);
            return rc;
        }
    }
    return 0;
}

int CQuomCammerGrabber::FFmpeg_GetLastFrame(void* dst, unsigned len) {
    if (dst == nullptr)
        return 1;
    std::memset(dst, 0, len);
    return 0;
}

int CQuomCammerGrabber::FFmpeg_SetFlag(int mode) {
    // Only stored here. It reaches the device in ApplyImageMode, at the next FFmpeg_OpenDevice_V2.
    imageMode_ = mode;
    return 0;
}

void CQuomCammerGrabber::FFmpeg_SetPreviewSize(int width, int height) {
    // Used by the next FFmpeg_OpenDevice; a preview that is already running keeps its size.
    previewWidth_ = width;
    previewHeight_ = height;
}

int CQuomCammerGrabber::FFmpeg_GetOverlayState() {
    return graph_.CountItems();
}

// Returns 0 whether or not the text was added, so the result does not show that a call outside
// preview and recording, or with null text, was ignored.
int CQuomCammerGrabber::FFmpeg_DrawText(const wchar_t* text, LOGFONTW font, int x, int y) {
    const int mode = mode_.load();
    if ((mode != 2 && mode != 3) || text == nullptr)
        return 0;
    std::lock_guard frame(frameLock_);
    graph_.AddText(QString::fromWCharArray(text), x, y, font);
    Repaint();
    return 0;
}
