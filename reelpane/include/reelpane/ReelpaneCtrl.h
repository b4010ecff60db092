// The video control as a plain widget: live view with annotation, still grabs, recording and playback
// for any Qt host, with its own device layer, recorder and player, overlay and log. Its methods carry
// the names of the control's dispatch interface; its events are signals. Results as the native
// grabber's.
#pragma once

#include "reelpane/QuomMediaPacket.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class QPlainTextEdit;
class QTimer;
class CQuomCammerGrabber;

// As a QWidget it must be created, called and destroyed on the GUI thread, so work that starts on
// another thread has to be passed over before it touches the widget.
class __attribute__((visibility("default"))) CReelpaneCtrl : public QWidget {
    Q_OBJECT

public:
    // With a parent, Qt deletes the control along with it; without one it is a top-level window
    // that its creator must delete.
    explicit CReelpaneCtrl(QWidget* parent = nullptr);
    // Defined out of line because Delivery, CQuomCammerGrabber and Grab are incomplete here, and
    // unique_ptr needs the full types to delete them.
    ~CReelpaneCtrl() override;

    long FFmpeg_Initialize(const QString& bsrOCXLog);                                     // 1
    void FFmpeg_Deinitialize();                                                           // 2
    qint64 FFmpeg_StartPlay(const QString& bsrFileName);                                  // 3
    void FFmpeg_PausePlay(long pause);                                                    // 4
    void FFmpeg_StopPlay();                                                               // 5
    void FFmpeg_SeekPlay(qint64 second);                                                  // 6
    long FFmpeg_OpenDevice(const QString& bsrVideoDevice, const QString& bsrAudioDevice); // 7
    void FFmpeg_CloseDevice();                                                            // 8
    long FFmpeg_StartRecord(const QString& file);                                         // 9
    void FFmpeg_StopRecord();                                                             // 10
    void FFmpeg_PutStyle(long style);                                                     // 11
    void FFmpeg_PutSize(long size);                                                       // 12
    void FFmpeg_PutThick(long thick);                                                     // 13
    // Components are bytes, unlike the int arguments of the native interface, so a larger value
    // wraps before the call: 256 arrives as 0.
    void FFmpeg_PutColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue);        // 14
    void FFmpeg_Revoke();                                                                 // 15
    void FFmpeg_Clear();                                                                  // 16
    long FFmpeg_PauseDevice(long pause);                                                  // 17
    long FFmpeg_Capture(const QString& file);                                             // 18
    void FFmpeg_Scale(long delta);                                                        // 19
    long FFmpeg_EnumDevices(long type);                                                   // 20
    void FFmpeg_StretchRecord(long on);                                                   // 21
    qint64 FFmpeg_MediaInfo(const QString& file);                                         // 22
    long FFmpeg_DisplayProperty();                                                        // 23
    // The numbering jumps from 23 to 25 here, so a method's number can't be found by counting
    // lines.
    long FFmpeg_PutMode(long flag);                                                       // 25
    long FFmpeg_OpenDevice_V2(const QString& video);                                      // 26
    long FFmpeg_GrabSingleImage(const QString& bsrStand, const QString& bsrSource,
                                const QString& bsrLaser); // 27

    // The text box of the text tool (a child of the control).
    QPlainTextEdit* TextBox() const { return textBox_; }
    int Mode() const;

signals:
    void FFmpeg_Progress(long type, qint64 position, qint64 bytes);
    void FFmpeg_Abort(long reason);
    void FFmpeg_Device(long type, const QString& name);
    void FFmpeg_Grab(long reserved);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Qt sends moves only while a button is held, unless mouse tracking is switched on.
    void mouseMoveEvent(QMouseEvent* event) override;
    // Qt sends the release to the widget that got the press, so the position can lie outside the
    // control and even be negative.
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Sees events only of objects the filter is installed on; returning true keeps the event from
    // its target.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Delivery;
    friend class Delivery;

    // The packet belongs to the library, so each path through the handler has to end with it
    // handed back or freed through the grabber.
    void OnPacket(int kind, QuomMediaPacket* packet);
    void OnGraphEvent();
    void OnStill(const std::uint8_t* data, std::size_t size);
    void OnPairEnded(bool written);
    void FitTextBox();
    unsigned Flags(const QMouseEvent* event) const;

    // Members are destroyed in reverse order, so standing before grabber_ lets this outlive the
    // grabber; swapping the two would reverse that.
    std::unique_ptr<Delivery> delivery_;
    std::unique_ptr<CQuomCammerGrabber> grabber_;
    // A plain pointer, since the box is a child: Qt deletes it in the QWidget destructor, after
    // the members of this class are gone.
    QPlainTextEdit* textBox_ = nullptr;
    QTimer* fadeTimer_ = nullptr;
    int textSize_ = 25;

    // The armed grab: written from the capture thread, under its lock.
    struct Grab;
    // Being last, this is destroyed first, ahead of grabber_, so the capture thread must have
    // finished with it before the destructor's body ends.
    std::unique_ptr<Grab> grab_;
};
