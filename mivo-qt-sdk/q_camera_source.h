#pragma once

// Public value type naming a camera and the viewfinder settings to capture it with.
//
// Thread affinity: a plain value; use it on the GUI thread (listing the settings opens the camera).

#include <QCameraInfo>
#include <QCameraViewfinderSettings>
#include <QList>

class QCameraSource {
public:
    explicit QCameraSource(const QCameraInfo& cameraInfo);
    QCameraSource(const QCameraSource& other);
    QCameraSource& operator=(const QCameraSource& other);
    virtual ~QCameraSource();

    QCameraInfo getCameraInfo() const;
    QCameraViewfinderSettings getCapturerSettings() const;
    void setCapturerSettings(const QCameraViewfinderSettings& settings);

    // The settings the camera supports (loads the camera briefly); empty for a null camera.
    QList<QCameraViewfinderSettings> supportedViewfinderSettings() const;

private:
    QCameraInfo m_cameraInfo;
    QCameraViewfinderSettings m_capturerSettings;
};
