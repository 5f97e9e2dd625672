#include "core/q_video_source.h"

#include <QDebug>

#include "api/video/i420_buffer.h"

QVideoSource::QVideoSource() = default;

QVideoSource::~QVideoSource() = default;

void QVideoSource::AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                                   const rtc::VideoSinkWants& wants)
{
    m_broadcaster.AddOrUpdateSink(sink, wants);
    UpdateVideoAdapter();
}

void QVideoSource::RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink)
{
    m_broadcaster.RemoveSink(sink);
    UpdateVideoAdapter();
}

void QVideoSource::UpdateVideoAdapter()
{
    m_videoAdapter.OnSinkWants(m_broadcaster.wants());
}

namespace {

webrtc::VideoFrame scaledFrame(const webrtc::VideoFrame& frame, int outWidth, int outHeight)
{
    rtc::scoped_refptr<webrtc::I420Buffer> scaled = webrtc::I420Buffer::Create(outWidth, outHeight);
    scaled->ScaleFrom(*frame.video_frame_buffer()->ToI420());
    webrtc::VideoFrame::Builder builder;
    builder.set_video_frame_buffer(scaled)
        .set_rotation(webrtc::kVideoRotation_0)
        .set_timestamp_us(frame.timestamp_us())
        .set_id(frame.id());
    if (frame.has_update_rect()) {
        builder.set_update_rect(frame.update_rect().ScaleWithFrame(
            frame.width(), frame.height(), 0, 0, frame.width(), frame.height(), outWidth, outHeight));
    }
    return builder.build();
}

} // namespace

void QVideoSource::OnFrame(const webrtc::VideoFrame& frame)
{
    int croppedWidth = 0;
    int croppedHeight = 0;
    int outWidth = 0;
    int outHeight = 0;
    if (!m_videoAdapter.AdaptFrameResolution(frame.width(), frame.height(), frame.timestamp_us() * 1000,
                                             &croppedWidth, &croppedHeight, &outWidth, &outHeight)) {
        qDebug() << "Drop frame";
        return;
    }
    if (outWidth == frame.width() && outHeight == frame.height()) {
        m_broadcaster.OnFrame(frame);
        return;
    }
    if (outWidth <= 0 || outHeight <= 0)
        return;
    m_broadcaster.OnFrame(scaledFrame(frame, outWidth, outHeight));
}
