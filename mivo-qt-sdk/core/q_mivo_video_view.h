#pragma once

// The view that draws a video track: a render view that is also a WebRTC video sink. Each frame
// is copied into the draw buffer on the delivering thread, and a queued signal asks the GUI thread
// to repaint.
//
// Thread affinity: constructed and deleted on the GUI thread (after it has been removed from the
// track's sinks); OnFrame runs on the thread that delivers the track's frames.

#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "core/q_video_render_view.h"

class QMivoVideoView : public QVideoRenderView, public rtc::VideoSinkInterface<webrtc::VideoFrame> {
    Q_OBJECT
public:
    explicit QMivoVideoView(QWidget* parent = nullptr);

    void OnFrame(const webrtc::VideoFrame& frame) override;
    void OnDiscardedFrame() override;

Q_SIGNALS:
    void updateVideoView();

public Q_SLOTS:
    void onUpdateVideoView();
};
