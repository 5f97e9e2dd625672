/*
 * Feeds a camera's frames to the video track source. startCapture creates the QCamera on first use
 * with this object as its viewfinder, so frames arrive in present, which maps them for reading and
 * passes them on. stopCapture unloads the camera but keeps it for the next start.
 */
#include "core/q_camera_track_source.h"

#include "mediasoupclient/Logger.hpp"

#define MSC_CLASS "q_camera_track_source"

QCameraTrackSource::QCameraTrackSource(const QCameraSource& source)
    : QAbstractVideoSurface(nullptr), m_source(source)
{
}

QCameraTrackSource::~QCameraTrackSource()
{
    if (m_camera) {
        if (m_capturing)
            m_camera->stop();
        // The camera has no parent and draws into this surface, so it must go before the surface
        // does.
        delete m_camera;
    }
}

QList<QVideoFrame::PixelFormat> QCameraTrackSource::supportedPixelFormats(QAbstractVideoBuffer::HandleType) const
{
    return {QVideoFrame::Format_NV12, QVideoFrame::Format_NV21, QVideoFrame::Format_YUYV,
            QVideoFrame::Format_UYVY, QVideoFrame::Format_YUV420P, QVideoFrame::Format_YV12,
            QVideoFrame::Format_Jpeg};
}

bool QCameraTrackSource::present(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return false;
    // A paused frame is dropped yet reported as accepted, since false would signal a failure to
    // the producer.
    if (m_paused)
        return true;
    if (frame.isMapped()) {
        presentVideoFrame(frame);
        return true;
    }
    // Mapping needs a non-const frame; the copy shares the same buffer, and its mapped memory is
    // valid only until unmap.
    QVideoFrame mapped(frame);
    if (!mapped.map(QAbstractVideoBuffer::ReadOnly)) {
        MSC_WARN("camera frame could not be mapped for reading, dropped");
        return true;
    }
    presentVideoFrame(mapped);
    mapped.unmap();
    return true;
}

void QCameraTrackSource::createCamera()
{
    m_camera = new QCamera(m_source.getCameraInfo());
    m_camera->setViewfinderSettings(m_source.getCapturerSettings());
    m_camera->setViewfinder(static_cast<QAbstractVideoSurface*>(this));
    m_camera->setCaptureMode(QCamera::CaptureVideo);
    m_camera->load();
}

void QCameraTrackSource::startCapture()
{
    if (m_source.getCameraInfo().isNull())
        return;
    if (!m_camera)
        createCamera();
    m_camera->start();
    m_capturing = true;
}

void QCameraTrackSource::stopCapture()
{
    if (m_camera) {
        m_camera->stop();
        m_camera->unload();
    }
    // Cleared so that a capture stopped while paused doesn't start again paused.
    m_paused = false;
    m_capturing = false;
}

QCameraInfo QCameraTrackSource::getCameraInfo() const
{
    return m_source.getCameraInfo();
}

QList<QSize> QCameraTrackSource::supportedViewfinderResolutions() const
{
    if (m_source.getCameraInfo().isNull())
        return {};
    // A temporary camera answers the query, which needs a loaded device, without touching
    // m_camera.
    QCamera camera(m_source.getCameraInfo());
    camera.load();
    const QList<QSize> resolutions = camera.supportedViewfinderResolutions();
    camera.unload();
    return resolutions;
}
