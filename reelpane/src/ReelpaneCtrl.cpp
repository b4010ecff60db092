// The video control widget over the grabber's layers, delivering to itself.
#include "reelpane/ReelpaneCtrl.h"

#include "QuomCammerGrabber.h"
#include "QuomPackets.h"
#include "common/ExtenUnitProtocol.h"
#include "platform/sys/AtomicFile.h"
#include "ui/WindowWnd.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <mutex>

namespace {

bool WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    return leafscan::sys::WriteFileAtomically(path, data, size);
}

// The text the caller gets from c_str() dies with the temporary at the end of the calling
// statement, so every grabber call here passes Wide(...).c_str() in place and keeps no pointer to
// it.
std::wstring Wide(const QString& text) {
    return text.toStdWString();
}

} // namespace

// One still grab in progress, shared by two threads: FFmpeg_GrabSingleImage and OnPairEnded work
// on the control's thread, OnStill on the capture thread. The lock guards all the fields, the
// paths included.
struct CReelpaneCtrl::Grab {
    std::mutex lock;
    bool armed = false;
    // Flips with every still buffer, armed or not, so that pairs stay in step.
    // FFmpeg_GrabSingleImage resets it, making the next buffer a first one.
    bool second = false; // the next buffer is the pair's second
    bool firstWritten = false;
    QString stand, source, laser;
};

// Records and notices reach the control on its own thread, queued; after the control is gone they
// are freed.
class CReelpaneCtrl::Delivery final : public QuomDelivery {
public:
    explicit Delivery(CReelpaneCtrl* owner) : owner_(owner) {}
    // Ownership passes to the holder at once, so the packet is gone for the caller even when false
    // comes back. The shared pointer lets the queued call be copied while a single holder still
    // owns the packet.
    bool PostPacket(Kind kind, QuomMediaPacket* packet) override {
        // The holder frees the packet when the queued call is dropped with the control.
        auto held = std::make_shared<QuomPacketHolder>(packet);
        QPointer<CReelpaneCtrl> target = owner_;
        return QMetaObject::invokeMethod(
            owner_,
            [target, kind, held] {
                // Take empties the holder, so OnPacket becomes the owner and the packet is not
                // freed a second time when the call object dies. It yields null for a packet
                // released while it was queued.
                if (target)
                    target->OnPacket(static_cast<int>(kind), held->Take());
            },
            Qt::QueuedConnection);
    }
    // No pair is posted: the control takes stills through the override set in its constructor.
    // With both flags false no share is given up, so a pair that is still pending survives this
    // call.
    bool PostStillPic(QuomStillPic* pair) override {
        ReleaseStillPic(pair, false, false);
        return false;
    }
    // Nothing is queued here. The control reacts to the end of a file through the packet with
    // stream 2 in OnPacket.
    bool PostPlayEnd() override { return true; }
    void PostGraphEvent() override {
        QPointer<CReelpaneCtrl> target = owner_;
        QMetaObject::invokeMethod(
            owner_,
            [target] {
                if (target)
                    target->OnGraphEvent();
            },
            Qt::QueuedConnection);
    }
    // The rectangle is ignored and the whole widget is scheduled. Unlike the queued posts this
    // calls the widget directly, so it belongs on the widget's own thread.
    void Repaint(const ui::Rect&) override { owner_->update(); }

private:
    CReelpaneCtrl* owner_;
};

// Members are initialised in their order of declaration, so delivery_ has to be declared before
// grabber_, which is built from its pointer.
CReelpaneCtrl::CReelpaneCtrl(QWidget* parent)
    : QWidget(parent), delivery_(std::make_unique<Delivery>(this)),
      grabber_(std::make_unique<CQuomCammerGrabber>(delivery_.get())), grab_(std::make_unique<Grab>()) {
    setMouseTracking(true);
    grabber_->SetWarnings(false);
    grabber_->SetPostSound(true);
    grabber_->SetApplyImageMode(false);
    grabber_->SetStillOverride([this](const std::uint8_t* d, std::size_t n) { OnStill(d, n); });
    grabber_->FFmpeg_SetRect({0, 0, width(), height()});
    textBox_ = new QPlainTextEdit(this);
    textBox_->hide();
    textBox_->setFrameShape(QFrame::Box);
    textBox_->setStyleSheet(QStringLiteral("background: transparent; color: rgb(255, 0, 0);"));
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(textSize_);
    textBox_->setFont(font);
    textBox_->installEventFilter(this);
    connect(textBox_, &QPlainTextEdit::textChanged, this, [this] { FitTextBox(); });
    // Started by a successful FFmpeg_OpenDevice. It redraws the overlay once a second, so the view
    // is refreshed even when no new frame arrives. The mode is checked again on each tick.
    fadeTimer_ = new QTimer(this);
    fadeTimer_->setInterval(1000);
    connect(fadeTimer_, &QTimer::timeout, this, [this] {
        const int mode = grabber_->Mode();
        if (mode == 2 || mode == 3)
            grabber_->FFmpeg_RedrawOverlay();
    });
}

// The grabber is shut down here, before the members go, while the delivery and the grab state it
// calls into still exist.
CReelpaneCtrl::~CReelpaneCtrl() {
    grabber_->FFmpeg_Deinitialize();
}

// The values this control tells apart: 0 is idle and paints plain gray, 1 plays a file, 2 is an
// open device, 3 is an open device that is recording.
int CReelpaneCtrl::Mode() const {
    return grabber_->Mode();
}

long CReelpaneCtrl::FFmpeg_Initialize(const QString& log) {
    return grabber_->FFmpeg_Initialize(Wide(log).c_str());
}

void CReelpaneCtrl::FFmpeg_Deinitialize() {
    fadeTimer_->stop();
    grabber_->FFmpeg_Deinitialize();
}

qint64 CReelpaneCtrl::FFmpeg_StartPlay(const QString& file) {
    grabber_->FFmpeg_SetRect({0, 0, width(), height()});
    return grabber_->FFmpeg_StartPlay(Wide(file).c_str());
}

void CReelpaneCtrl::FFmpeg_PausePlay(long pause) {
    grabber_->FFmpeg_PausePlay(static_cast<int>(pause));
}

void CReelpaneCtrl::FFmpeg_StopPlay() {
    grabber_->FFmpeg_StopPlay();
    update();
}

void CReelpaneCtrl::FFmpeg_SeekPlay(qint64 second) {
    grabber_->FFmpeg_SeekPlay(second);
}

long CReelpaneCtrl::FFmpeg_OpenDevice(const QString& video, const QString& audio) {
    grabber_->FFmpeg_SetRect({0, 0, width(), height()});
    grabber_->FFmpeg_SetPreviewSize(0, 0);
    const int rc = grabber_->FFmpeg_OpenDevice(Wide(video).c_str(), Wide(audio).c_str());
    if (rc == 0)
        fadeTimer_->start();
    return rc;
}

// Acts in mode 2 alone. A recording has to be ended with FFmpeg_StopRecord first; in mode 3 this
// call does nothing.
void CReelpaneCtrl::FFmpeg_CloseDevice() {
    if (grabber_->Mode() != 2)
        return;
    fadeTimer_->stop();
    grabber_->FFmpeg_CloseDevice(0);
    update();
}

long CReelpaneCtrl::FFmpeg_StartRecord(const QString& file) {
    const int rc = grabber_->FFmpeg_StartRecord(Wide(file).c_str());
    // The light goes on only once recording has really begun, so a failed start leaves it
    // untouched.
    if (rc == 0)
        grabber_->Device().RecordLight(true);
    return rc;
}

void CReelpaneCtrl::FFmpeg_StopRecord() {
    if (grabber_->Mode() != 3)
        return;
    grabber_->Device().RecordLight(false);
    grabber_->FFmpeg_StopRecord();
}

void CReelpaneCtrl::FFmpeg_PutStyle(long style) {
    grabber_->FFmpeg_PutStyle(static_cast<int>(style));
}

void CReelpaneCtrl::FFmpeg_PutSize(long size) {
    // Qt accepts only pixel sizes above zero, so 0 and negative sizes become 1. The stored value
    // also drives the text box's dimensions.
    textSize_ = static_cast<int>(std::max(1L, size));
    QFont font = textBox_->font();
    font.setPixelSize(textSize_);
    textBox_->setFont(font);
    grabber_->FFmpeg_PutSize(textSize_);
}

void CReelpaneCtrl::FFmpeg_PutThick(long thick) {
    grabber_->FFmpeg_PutThick(static_cast<int>(thick));
}

void CReelpaneCtrl::FFmpeg_PutColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // A style sheet is replaced as a whole, so the transparent background must be repeated or the
    // box would hide the picture behind it.
    textBox_->setStyleSheet(
        QStringLiteral("background: transparent; color: rgb(%1, %2, %3);").arg(red).arg(green).arg(blue));
    grabber_->FFmpeg_PutColor(red, green, blue);
}

void CReelpaneCtrl::FFmpeg_Revoke() {
    grabber_->FFmpeg_Revoke();
}

void CReelpaneCtrl::FFmpeg_Clear() {
    grabber_->FFmpeg_Clear();
}

long CReelpaneCtrl::FFmpeg_PauseDevice(long pause) {
    return grabber_->FFmpeg_PauseDevice(static_cast<int>(pause));
}

long CReelpaneCtrl::FFmpeg_Capture(const QString& file) {
    return grabber_->FFmpeg_Capture(Wide(file).c_str());
}

void CReelpaneCtrl::FFmpeg_Scale(long delta) {
    // The open text box stays where it was clicked and would not follow the picture, so zooming is
    // ignored until it is hidden.
    if (!textBox_->isVisible())
        grabber_->FFmpeg_Scale(static_cast<int>(delta));
}

long CReelpaneCtrl::FFmpeg_EnumDevices(long type) {
    return grabber_->Device().EnumDevices(static_cast<int>(type), [&](const std::string& name) {
        emit FFmpeg_Device(type, QString::fromStdString(name));
    });
}

void CReelpaneCtrl::FFmpeg_StretchRecord(long on) {
    grabber_->FFmpeg_StretchRecord(static_cast<int>(on));
}

qint64 CReelpaneCtrl::FFmpeg_MediaInfo(const QString& file) {
    return grabber_->FFmpeg_MediaInfo(Wide(file).c_str(), nullptr, nullptr, nullptr);
}

long CReelpaneCtrl::FFmpeg_DisplayProperty() {
    const int mode = grabber_->Mode();
    if (mode != 2 && mode != 3)
        return FFmpeg_NoDevice;
    // Owned by the skinned window the control sits in, when it sits in one.
    ui::CWindowWnd* owner = ui::CWindowWnd::FromWidget(window());
    return grabber_->Device().ShowPropertyPage(owner != nullptr ? owner->GetHWND() : nullptr);
}

long CReelpaneCtrl::FFmpeg_PutMode(long flag) {
    const int mode = grabber_->Mode();
    if (mode != 2 && mode != 3)
        return FFmpeg_NoDevice;
    return grabber_->FFmpeg_SetOverlayMode(flag != 0 ? 1 : 0, -1);
}

long CReelpaneCtrl::FFmpeg_OpenDevice_V2(const QString& video) {
    grabber_->FFmpeg_SetRect({0, 0, width(), height()});
    return grabber_->FFmpeg_OpenDevice_V2(Wide(video).c_str());
}

long CReelpaneCtrl::FFmpeg_GrabSingleImage(const QString& stand, const QString& source,
                                           const QString& laser) {
    // Checked before any state changes, so a refused call leaves an earlier grab intact. The
    // length counts UTF-16 units: 1023 passes, 1024 is refused.
    for (const QString* path : {&stand, &source, &laser})
        if (path->size() > 1023)
            return camera::kErrInvalidArg;
    {
        // Armed before the request is sent, because the pictures may reach OnStill before Set
        // returns. The block ends first so that the device call runs without the lock.
        std::lock_guard guard(grab_->lock);
        grab_->stand = stand;
        grab_->source = source;
        grab_->laser = laser;
        grab_->armed = true;
        grab_->second = false;
        grab_->firstWritten = false;
    }
    std::uint8_t order[ExtenUnitProtocol::kLenStillPic];
    std::copy(ExtenUnitProtocol::kStillPicRequest.begin(), ExtenUnitProtocol::kStillPicRequest.end(), order);
    return grabber_->Device().Set(ExtenUnitProtocol::XU_STILL_PIC, order, sizeof order);
}

// Capture thread: the pair's pictures go to the source and laser paths while a grab is armed.
void CReelpaneCtrl::OnStill(const std::uint8_t* data, std::size_t size) {
    bool pairEnded = false, written = false;
    {
        // The lock is held across the file writes, so a new grab can neither swap the paths nor
        // reset the pair halfway through a buffer.
        std::lock_guard guard(grab_->lock);
        if (!grab_->second) {
            grab_->second = true;
            if (grab_->armed)
                grab_->firstWritten = WriteWhole(grab_->source.toStdString(), data, size);
        } else {
            grab_->second = false;
            pairEnded = true;
            if (grab_->armed) {
                // The write stands first in the condition, so the second picture is stored even
                // when the first one failed; the pair counts as written only if both succeeded.
                written = WriteWhole(grab_->laser.toStdString(), data, size) && grab_->firstWritten;
                // A failed pair stays armed and the next one tries again. If the source write
                // fails and the laser write succeeds, written is false and the following two
                // buffers overwrite both files.
                grab_->armed = written ? false : grab_->armed;
            }
        }
    }
    if (!pairEnded)
        return;
    QPointer<CReelpaneCtrl> target = this;
    // Queued, because the capture and the device order that follow are run on the control's
    // thread.
    QMetaObject::invokeMethod(
        this,
        [target, written] {
            if (target)
                target->OnPairEnded(written);
        },
        Qt::QueuedConnection);
}

// Runs after every second buffer, also for pairs nobody asked for; those arrive with written false
// and skip the capture. The validate order goes out in each case, the signal only when all three
// pictures were stored.
void CReelpaneCtrl::OnPairEnded(bool written) {
    if (written) {
        // The stand picture is the composed frame of this moment, as a capture writes it.
        QString stand;
        {
            // The path is copied under the lock so that the capture itself does not keep the
            // capture thread waiting.
            std::lock_guard guard(grab_->lock);
            stand = grab_->stand;
            grab_->armed = false;
        }
        if (grabber_->FFmpeg_Capture(Wide(stand).c_str()) != 0)
            written = false;
    }
    std::uint8_t order[ExtenUnitProtocol::kLenFileValidate];
    std::copy(ExtenUnitProtocol::kValidateOk.begin(), ExtenUnitProtocol::kValidateOk.end(), order);
    grabber_->Device().Set(ExtenUnitProtocol::XU_FILE_VALIDATE, order, sizeof order);
    if (written)
        emit FFmpeg_Grab(0);
}

// The packet is owned here. Each path either hands it to the grabber or releases it, and does not
// touch it afterwards.
void CReelpaneCtrl::OnPacket(int kind, QuomMediaPacket* packet) {
    if (packet == nullptr)
        return;
    switch (static_cast<QuomDelivery::Kind>(kind)) {
    case QuomDelivery::Kind::DevicePacket:
        grabber_->FFmpeg_OnDevicePacket(packet, nullptr);
        // The box is transparent and lies over the picture, so it has to be repainted with each
        // new frame.
        if (textBox_->isVisible())
            textBox_->viewport()->update();
        return;
    case QuomDelivery::Kind::PlayPacket:
        // Packets still in the queue when playback ends arrive in another mode and are just
        // released, without progress or abort signals.
        if (grabber_->Mode() == 1) {
            if (packet->stream == 0) {
                // Read before the packet is handed over. Whole seconds, rounded down: a time of
                // 61500 gives 61.
                const qint64 seconds = packet->time / 1000;
                grabber_->FFmpeg_OnPlayPacket(packet);
                emit FFmpeg_Progress(0, seconds, 0);
                return;
            }
            if (packet->stream == 2) {
                // Playback is stopped before the signal, so a slot may start another file without
                // this stop hitting it.
                grabber_->FFmpeg_StopPlay();
                ReleasePacket(packet);
                update();
                emit FFmpeg_Abort(1);
                return;
            }
        }
        ReleasePacket(packet);
        return;
    case QuomDelivery::Kind::Progress: {
        // Both values are copied first, since the packet is freed before the signal goes out.
        const qint64 seconds = packet->time / 1000, bytes = packet->size;
        ReleasePacket(packet);
        emit FFmpeg_Progress(1, seconds, bytes);
        return;
    }
    }
    ReleasePacket(packet);
}

void CReelpaneCtrl::OnGraphEvent() {
    // HandleEvents stands first so that events are handled in mode 0 too; only a result of 2 with
    // something open goes on.
    if (grabber_->Device().HandleEvents() != 2 || grabber_->Mode() == 0)
        return;
    // The order matters: FFmpeg_CloseDevice ignores mode 3, so a recording must end first. Without
    // a recording the first call does nothing.
    FFmpeg_StopRecord();
    FFmpeg_CloseDevice();
    emit FFmpeg_Abort(2);
}

void CReelpaneCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (grabber_->Mode() == 0) {
        painter.fillRect(rect(), QColor(125, 125, 125));
        return;
    }
    grabber_->FFmpeg_DrawOverlay(&painter);
}

void CReelpaneCtrl::resizeEvent(QResizeEvent*) {
    // Only a playing file follows the control's size; a live view keeps its rectangle.
    if (grabber_->Mode() == 1 || grabber_->Mode() == 0)
        grabber_->FFmpeg_SetRect({0, 0, width(), height()});
}

unsigned CReelpaneCtrl::Flags(const QMouseEvent* event) const {
    unsigned flags = 0;
    // buttons() gives the state after the event, so the flag is set on a left press and already
    // clear on its release.
    if (event->buttons() & Qt::LeftButton)
        flags |= ui::MK_LBUTTON;
    if (event->modifiers() & Qt::ShiftModifier)
        flags |= ui::MK_SHIFT;
    if (event->modifiers() & Qt::ControlModifier)
        flags |= ui::MK_CONTROL;
    return flags;
}

void CReelpaneCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int mode = grabber_->Mode();
    // With the text style a click on the picture toggles the box instead of drawing. Other styles,
    // and clicks that miss the hit test, go to the grabber as usual.
    if ((mode == 2 || mode == 3) && grabber_->Graph().Style() == kStyleText &&
        grabber_->Graph().HitTest(at.x(), at.y())) {
        if (textBox_->isVisible()) {
            textBox_->hide();
        } else {
            textBox_->clear();
            // Set after clear(), which can trigger FitTextBox and resize the box. At a text size
            // of 25 it opens 75 wide and 62 high.
            textBox_->setGeometry(at.x(), at.y(), 3 * textSize_, textSize_ * 5 / 2);
            textBox_->show();
            // Focus is needed for typing and also for closing: the event filter hides the box when
            // it loses focus.
            textBox_->setFocus();
        }
        return;
    }
    grabber_->FFmpeg_OnLButtonDown(Flags(event), at.x(), at.y());
}

// Mouse tracking is on, so moves arrive without a button held as well; the flags tell the two
// apart.
void CReelpaneCtrl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    grabber_->FFmpeg_OnMouseMove(Flags(event), at.x(), at.y());
}

void CReelpaneCtrl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    grabber_->FFmpeg_OnLButtonUp(Flags(event), at.x(), at.y());
}

bool CReelpaneCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == textBox_ && event->type() == QEvent::FocusOut)
        textBox_->hide();
    // The event is passed on, so the text box still handles its own loss of focus.
    return QWidget::eventFilter(watched, event);
}

void CReelpaneCtrl::FitTextBox() {
    const QFontMetrics metrics(textBox_->font());
    const QStringList lines = textBox_->toPlainText().split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // One text size of room on either side of the widest line, and one and a half lines of extra
    // height. Two lines at size 25 give 3.5 * 25 = 87.5, cut to 87. Empty text still splits into
    // one line, so the box never shrinks to nothing.
    textBox_->resize(widest + 2 * textSize_,
                     static_cast<int>((static_cast<double>(lines.size()) + 1.5) * textSize_));
}
