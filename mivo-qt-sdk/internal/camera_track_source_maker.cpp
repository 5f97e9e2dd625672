/*
 * Makes camera sources through one replaceable, process-wide maker, falling back to
 * QCameraTrackSource while it is empty.
 */
#include "internal/camera_track_source_maker.h"

#include "core/q_camera_track_source.h"

namespace zorva {

namespace {

// Built on first use and empty until a maker is set.
CameraTrackSourceMaker& currentMaker()
{
    static CameraTrackSourceMaker maker;
    return maker;
}

} // namespace

QCameraTrackSource* makeCameraTrackSource(const QCameraSource& source)
{
    const CameraTrackSourceMaker& maker = currentMaker();
    return maker ? maker(source) : new QCameraTrackSource(source);
}

void setCameraTrackSourceMaker(CameraTrackSourceMaker maker)
{
    currentMaker() = std::move(maker);
}

} // namespace zorva
