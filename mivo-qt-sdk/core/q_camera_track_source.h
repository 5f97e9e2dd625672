#pragma once

// A published camera: the Qt video surface a QCamera draws into, the WebRTC video track source
// that converts and adapts its frames, and the capture control the client facade drives.
//
// Thread affinity: constructed, controlled and deleted on the GUI thread, which owns the camera;
// present runs on the thread Qt Multimedia delivers frames on. The paused and capturing flags are
// QTrackCapturerHandle's: a pause takes effect from the next frame.

#include <QAbstractVideoSurface>
#include <QCamera>
#include <QList>
#include <QSize>

#include "core/q_track_capturer_handle.h"
#include "core/q_video_track_source.h"
#include "q_camera_source.h"

class QCameraTrackSource : public QAbstractVideoSurface, public QVideoTrackSource, public QTrackCapturerHandle {
    Q_OBJECT
public:
    explicit QCameraTrackSource(const QCameraSource& source);
    ~QCameraTrackSource() override;

    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType handleType = QAbstractVideoBuffer::NoHandle) const override;
    // Converts one frame unless paused; false only for an invalid frame.
    bool present(const QVideoFrame& frame) override;

    void startCapture() override;
    void stopCapture() override;

    QCameraInfo getCameraInfo() const;
    QList<QSize> supportedViewfinderResolutions() const;

private:
    void createCamera();

    const QCameraSource m_source;
    QCamera* m_camera = nullptr;
};
