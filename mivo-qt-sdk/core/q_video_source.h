#pragma once

// The video source behind every local track: keeps the sinks WebRTC registers, lets a video
// adapter decide from their wants whether each frame goes on and at which size, scales when needed
// and fans the frame out to the sinks.
//
// Thread affinity: OnFrame runs on the caller's thread (camera frame thread or desktop capture
// thread) and every sink's OnFrame runs inside it; AddOrUpdateSink and RemoveSink arrive from
// WebRTC's threads and may overlap with OnFrame. The broadcaster and the adapter lock their own
// state; this class holds no state of its own.

#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "media/base/video_adapter.h"
#include "media/base/video_broadcaster.h"

class QVideoSource : public rtc::VideoSourceInterface<webrtc::VideoFrame>,
                     public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    QVideoSource();
    ~QVideoSource() override;

    void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                         const rtc::VideoSinkWants& wants) override;
    void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override;

    // Adapts one frame to the sinks' wants (drop, pass unchanged or scale) and broadcasts it.
    void OnFrame(const webrtc::VideoFrame& frame) override;

    // Gives the sinks' current combined wants to the adapter.
    void UpdateVideoAdapter();

private:
    rtc::VideoBroadcaster m_broadcaster;
    cricket::VideoAdapter m_videoAdapter;
};
