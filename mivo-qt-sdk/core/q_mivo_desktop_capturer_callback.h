#pragma once

// Turns each picture of WebRTC's desktop capturer (32-bit pixels, blue-green-red-x bytes) into
// what its user needs: in thumbnail mode (0) an opaque QImage of at most 150 x 150 for the list of
// shareable sources, in capture mode (1) a QI420Buffer fitted into the output size and, when it
// had to be scaled, letterboxed in black to exactly that size. With a clip reference it first crops
// the picture to one widget of the captured window.
//
// Thread affinity: created and configured on the GUI thread before capturing starts;
// OnCaptureResult runs on the thread that calls the capturer's CaptureFrame, and captureBuffer is
// emitted there. The reference widget's geometry is read on the GUI thread (when it is set and on
// every move or resize) and handed to the capturing thread under a lock.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <mutex>

#include "core/q_i420_buffer.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/desktop_frame.h"

class QMivoDesktopCapturerCallback : public QObject, public webrtc::DesktopCapturer::Callback {
    Q_OBJECT
public:
    static constexpr int kThumbnailMode = 0;
    static constexpr int kCaptureMode = 1;

    explicit QMivoDesktopCapturerCallback(int mode, QObject* parent = nullptr);
    ~QMivoDesktopCapturerCallback() override;

    void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override;

    // Output size of capture mode; 0 x 0 means not set.
    void setOuptputSize(QSize size);
    void setMode(int mode);
    // Sets the function that receives each thumbnail.
    void getThumbnail(std::function<void(const QImage&)> thumbnailFunction);
    // Sets a function that receives each picture instead of the captureBuffer signal.
    void getCapturerBuffer(std::function<void(const QI420Buffer&)> bufferFunction);
    // The captured window and the widget of it to keep (GUI thread).
    void setClipRectReference(QWindow* window, QWidget* widget);
    QWidget* getClipRectReferenceWidget();
    // Recomputes the clip rectangle, in frame pixels, from the latest reference geometry.
    void computeClipRect(int frameWidth, int frameHeight);
    // The widget's position in its top-level widget.
    QPoint mapToWindow(QWidget* widget);

Q_SIGNALS:
    void captureBuffer(const QI420Buffer& buffer);

protected:
    // Follows moves and resizes of the reference widget, its ancestors and the window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The reference geometry as the GUI thread last read it.
    struct ReferenceGeometry {
        bool hasWindow = false;
        bool hasWidget = false;
        QSize windowSize;
        QPoint widgetPosition;
        QSize widgetSize;
    };

    void readReferenceGeometry();
    ReferenceGeometry referenceGeometry();
    std::unique_ptr<webrtc::DesktopFrame> cropToReference(std::unique_ptr<webrtc::DesktopFrame> frame);
    QSize targetSize(const webrtc::DesktopFrame& frame) const;
    std::unique_ptr<webrtc::DesktopFrame> fitToTarget(std::unique_ptr<webrtc::DesktopFrame> frame);
    void deliverThumbnail(const webrtc::DesktopFrame& frame);
    void deliverPicture(const webrtc::DesktopFrame& frame);

    int m_mode;
    QSize m_outputSize{0, 0};
    std::function<void(const QImage&)> m_thumbnailFunction;
    std::function<void(const QI420Buffer&)> m_bufferFunction;
    QRect m_clipRect;
    QWidget* m_referenceWidget = nullptr;
    QWindow* m_referenceWindow = nullptr;
    QRect m_clipKey;
    std::mutex m_geometryMutex;
    ReferenceGeometry m_geometry;
};
