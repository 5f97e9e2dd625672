/*
 * Converts each incoming video frame to upright I420, hands its planes to the render view and then
 * signals for a repaint. The signal is needed because frames may arrive on another thread, while
 * update() belongs on the GUI thread.
 */
#include "core/q_mivo_video_view.h"

#include "api/video/i420_buffer.h"

QMivoVideoView::QMivoVideoView(QWidget* parent)
    : QVideoRenderView(parent)
{
    connect(this, &QMivoVideoView::updateVideoView, this, &QMivoVideoView::onUpdateVideoView, Qt::AutoConnection);
}

void QMivoVideoView::OnFrame(const webrtc::VideoFrame& frame)
{
    rtc::scoped_refptr<webrtc::I420BufferInterface> picture = frame.video_frame_buffer()->ToI420();
    if (!picture)
        return;
    // The renderer is given no rotation, so the pixels are turned here; a quarter turn swaps width
    // and height.
    if (frame.rotation() != webrtc::kVideoRotation_0)
        picture = webrtc::I420Buffer::Rotate(*picture, frame.rotation());
    render(picture->DataY(), picture->StrideY(), picture->DataU(), picture->StrideU(), picture->DataV(),
           picture->StrideV(), picture->width(), picture->height());
    // Emitted while paused too, so that the last picture is repainted.
    Q_EMIT updateVideoView();
}

void QMivoVideoView::OnDiscardedFrame() {}

void QMivoVideoView::onUpdateVideoView()
{
    update();
}
