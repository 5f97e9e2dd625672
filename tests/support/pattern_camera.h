#pragma once

// A camera whose frames the test or benchmark makes: a camera track source that, instead of
// opening a QCamera, hands the pictures of a pattern to present() as Qt Multimedia would, at the
// frame rate, while it captures. The pictures are converted to Qt frames of the pixel format up
// front, so that delivering costs what a camera's delivery costs.
//
// Thread affinity: as QCameraTrackSource's; the frames come from the pacer's thread.

#include <QVideoFrame>

#include <vector>

#include "core/q_camera_track_source.h"
#include "pattern_source.h"

namespace zorva::test {

class PatternCamera : public QCameraTrackSource {
public:
    // At the capture settings' resolution; pictures 0 .. pictures - 1, over and over. The format is
    // Format_YUV420P or Format_NV12.
    PatternCamera(const QCameraSource& source, Pattern pattern,
                  QVideoFrame::PixelFormat format = QVideoFrame::Format_YUV420P, int pictures = 1, int fps = 30);
    ~PatternCamera() override;

    void startCapture() override;
    void stopCapture() override;
    bool isCapturing() override;

private:
    std::vector<QVideoFrame> m_frames;
    const int m_fps;
    PatternPacer m_pacer;
};

} // namespace zorva::test
