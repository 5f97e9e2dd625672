/*
 * Pairs a camera with the viewfinder settings chosen for it, and can open that camera to list what
 * it supports.
 */
#include "q_camera_source.h"

#include <QCamera>

QCameraSource::QCameraSource(const QCameraInfo& cameraInfo)
    : m_cameraInfo(cameraInfo)
{
}

QCameraSource::QCameraSource(const QCameraSource& other) = default;

QCameraSource& QCameraSource::operator=(const QCameraSource& other) = default;

QCameraSource::~QCameraSource() = default;

QCameraInfo QCameraSource::getCameraInfo() const
{
    return m_cameraInfo;
}

QCameraViewfinderSettings QCameraSource::getCapturerSettings() const
{
    return m_capturerSettings;
}

void QCameraSource::setCapturerSettings(const QCameraViewfinderSettings& settings)
{
    m_capturerSettings = settings;
}

QList<QCameraViewfinderSettings> QCameraSource::supportedViewfinderSettings() const
{
    if (m_cameraInfo.isNull())
        return {};
    QCamera camera(m_cameraInfo);
    // Qt can list the settings only once the camera is loaded.
    camera.load();
    // Default-made settings act as an empty filter, so nothing is left out; the list is taken
    // before the unload.
    const QList<QCameraViewfinderSettings> settings = camera.supportedViewfinderSettings(QCameraViewfinderSettings());
    camera.unload();
    return settings;
}
