#pragma once

// How the facade makes the source of a camera it publishes or switches to: a QCameraTrackSource
// on the QCameraSource's camera. A program without a camera (a test) can put a maker of its own in
// its place, whose sources deliver frames of their own through present().
//
// Thread affinity: the GUI thread.

#include <functional>

class QCameraSource;
class QCameraTrackSource;

namespace zorva {

using CameraTrackSourceMaker = std::function<QCameraTrackSource*(const QCameraSource&)>;

// A new, not yet started source, owned by the caller.
QCameraTrackSource* makeCameraTrackSource(const QCameraSource& source);
// Replaces the maker; an empty one restores the SDK's own.
void setCameraTrackSourceMaker(CameraTrackSourceMaker maker);

} // namespace zorva
