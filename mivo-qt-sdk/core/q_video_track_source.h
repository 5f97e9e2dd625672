#pragma once

// The WebRTC video track source behind a published camera: converts each camera frame into a new
// I420 picture and hands it to the QVideoSource it owns, on which WebRTC registers every sink of a
// track made from it.
//
// Reference counting is switched off: WebRTC's references never free the object. Its creator
// deletes it explicitly, and only after every track made from it is out of use.
//
// Thread affinity: constructed and deleted by its creator (the GUI thread); presentVideoFrame runs
// on the camera frame thread; the sink operations arrive from WebRTC's worker thread.

#include <QVideoFrame>

#include "core/q_video_source.h"
#include "pc/video_track_source.h"

class QVideoTrackSource : public webrtc::VideoTrackSource {
public:
    QVideoTrackSource();

    void AddRef() const override;
    rtc::RefCountReleaseStatus Release() const override;
    ~QVideoTrackSource() override;

    // Always live: nothing in the system changes the state, and answering it here keeps the base's
    // state (bound to WebRTC's signaling thread) out of the GUI thread's way.
    SourceState state() const override;

    // Converts one camera frame that is mapped for reading and delivers it; a frame that cannot be
    // converted is dropped.
    void presentVideoFrame(const QVideoFrame& frame);

    QVideoSource* source() override;

private:
    QVideoSource* m_videoSource;
};
