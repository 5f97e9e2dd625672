#include "core/q_video_track_source.h"

#include "core/camera_frame_converter.h"
#include "rtc_base/time_utils.h"

QVideoTrackSource::QVideoTrackSource()
    : webrtc::VideoTrackSource(/*remote=*/false), m_videoSource(new QVideoSource())
{
}

void QVideoTrackSource::AddRef() const {}

rtc::RefCountReleaseStatus QVideoTrackSource::Release() const
{
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
}

QVideoTrackSource::~QVideoTrackSource()
{
    delete m_videoSource;
}

webrtc::MediaSourceInterface::SourceState QVideoTrackSource::state() const
{
    return kLive;
}

void QVideoTrackSource::presentVideoFrame(const QVideoFrame& frame)
{
    rtc::scoped_refptr<webrtc::I420Buffer> picture = zorva::convertCameraFrame(frame);
    if (!picture)
        return;
    const webrtc::VideoFrame videoFrame = webrtc::VideoFrame::Builder()
                                              .set_video_frame_buffer(picture)
                                              .set_timestamp_ms(rtc::TimeMillis())
                                              .set_rotation(webrtc::kVideoRotation_0)
                                              .build();
    m_videoSource->OnFrame(videoFrame);
}

QVideoSource* QVideoTrackSource::source()
{
    return m_videoSource;
}
