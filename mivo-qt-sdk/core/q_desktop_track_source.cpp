/*
 * Feeds pictures of a shared screen or window into a WebRTC video source. startCapture builds the
 * capturer, takes one picture on the calling thread and starts run, which captures again after
 * each pause until m_capturing is cleared. Each picture goes through the callback, which fits it
 * and emits captureBuffer, to onCaptureBuffer, which passes it to m_videoSource. The pause mutex
 * and condition variable let endCaptureThread cut a pause short, and the destructor relies on that
 * before it frees what the thread uses.
 */
#include "core/q_desktop_track_source.h"

#include <algorithm>
#include <chrono>

#include "mediasoupclient/Logger.hpp"
#include "platform/x11/x11_error_guard.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "rtc_base/time_utils.h"

#define MSC_CLASS "qdesktop_track_source"

namespace {

constexpr int kScreenType = 1;
constexpr unsigned long kStopWaitMs = 1000;

} // namespace

QDesktopTrackSource::QDesktopTrackSource(const QDesktopShareOptions& options)
    : QThread(nullptr), webrtc::VideoTrackSource(/*remote=*/false), m_videoSource(new QVideoSource()), m_options(options), m_callback(new QMivoDesktopCapturerCallback(QMivoDesktopCapturerCallback::kCaptureMode, nullptr))
{
    // The direct connection runs the slot on the thread that emits, inside CaptureFrame. With an
    // automatic connection the pictures of the capture thread would be queued to the thread this
    // object lives on.
    connect(m_callback, &QMivoDesktopCapturerCallback::captureBuffer, this, &QDesktopTrackSource::onCaptureBuffer,
            Qt::DirectConnection);
}

QDesktopTrackSource::~QDesktopTrackSource()
{
    // The thread must have ended before any member goes: run uses the capturer, and through the
    // callback the video source. This wait has no time limit, unlike the one in stopCapture.
    endCaptureThread();
    wait();
    {
        std::lock_guard<std::mutex> ended(m_pauseMutex);
    } // after the thread's last word (see run)
    delete m_videoSource;
    m_videoSource = nullptr;
    // The capture thread has ended: nothing uses the callback any more.
    if (m_callback->thread() == QThread::currentThread())
        delete m_callback;
    else
        m_callback->deleteLater();
    m_capturer.reset();
}

std::unique_ptr<webrtc::DesktopCapturer> QDesktopTrackSource::createCapturer(
    const webrtc::DesktopCaptureOptions& options) const
{
    zorva::x11::guardAgainstVanishedWindows();
    if (m_options.getType() == kScreenType)
        return webrtc::DesktopCapturer::CreateScreenCapturer(options);
    return webrtc::DesktopCapturer::CreateWindowCapturer(options);
}

// A failed enumeration counts as not listed, so startCapture gives up in both cases.
bool QDesktopTrackSource::listsSource(webrtc::DesktopCapturer& capturer) const
{
    webrtc::DesktopCapturer::SourceList sources;
    if (!capturer.GetSourceList(&sources))
        return false;
    return std::any_of(sources.begin(), sources.end(),
                       [&](const auto& source) { return source.id == m_options.getId(); });
}

void QDesktopTrackSource::startCapture()
{
    if (m_capturing || isRunning()) {
        MSC_WARN("desktop source %ld is already being captured", m_options.getId());
        return;
    }
    const webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
    std::unique_ptr<webrtc::DesktopCapturer> capturer = createCapturer(options);
    if (!capturer) {
        MSC_ERROR("no desktop capturer: the X display could not be opened");
        return;
    }
    m_capturer = std::make_unique<webrtc::DesktopAndCursorComposer>(std::move(capturer), options);
    if (!listsSource(*m_capturer)) {
        MSC_ERROR("Not find the specified desktop source %ld", m_options.getId());
        return;
    }
    // The output size has to be set before the first CaptureFrame, because the callback fits that
    // picture too and its fitted size becomes the actual capture size.
    m_callback->setOuptputSize(QSize(m_options.getMaxWidth(), m_options.getMaxHeight()));
    m_capturer->SelectSource(m_options.getId());
    m_capturer->Start(m_callback);
    m_capturer->CaptureFrame();
    // Set before start(): run tests the flag first and would end at once if it were still false.
    m_capturing = true;
    start();
}

// The pause follows each capture, so the time a capture takes is added to it and the real rate
// stays below the maximum. At 15 frames a second the pause is 1000 / 15 = 66 ms; at 0 it is 1000
// ms.
void QDesktopTrackSource::run()
{
    // A share with a frame rate below 1 is paced at one frame a second.
    const auto pause = std::chrono::milliseconds(1000 / std::max(1, m_options.getMaxFps()));
    while (m_capturing) {
        if (!m_paused)
            m_capturer->CaptureFrame();
        std::unique_lock<std::mutex> lock(m_pauseMutex);
        m_wakeUp.wait_for(lock, pause, [this] { return !m_capturing; });
    }
    // The thread's last word, under the mutex the destructor takes after wait(): the hand-over to
    // the deletion is then one that thread checkers see (QThread's own is made of Qt's futexes).
    std::lock_guard<std::mutex> ended(m_pauseMutex);
}

void QDesktopTrackSource::endCaptureThread()
{
    {
        // The flag changes under the mutex so that it cannot change between the loop's test of it
        // and its sleep; the notification would then be missed and the thread would sleep out its
        // whole pause.
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_capturing = false;
    }
    m_wakeUp.notify_all();
}

void QDesktopTrackSource::stopCapture()
{
    endCaptureThread();
    // If a capture takes longer than this limit the thread is still running on return, and
    // startCapture refuses to start again while isRunning() holds.
    wait(kStopWaitMs);
    exit(0);
}

const QDesktopShareOptions& QDesktopTrackSource::getDesktopShareOptions() const
{
    return m_options;
}

QSize QDesktopTrackSource::getCaptureActualSize()
{
    return m_actualSize;
}

QVideoSource* QDesktopTrackSource::source()
{
    return m_videoSource;
}

void QDesktopTrackSource::AddRef() const {}

rtc::RefCountReleaseStatus QDesktopTrackSource::Release() const
{
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
}

webrtc::MediaSourceInterface::SourceState QDesktopTrackSource::state() const
{
    return kLive;
}

void QDesktopTrackSource::onCaptureBuffer(const QI420Buffer& i420buffer)
{
    // One atomic load, so that width and height belong to the same size.
    const QSize actual = m_actualSize;
    if (actual.width() <= 0 || actual.height() <= 0) {
        // This is the size after fitting, not that of the window. A record without a picture has
        // an invalid size, so the next one is measured instead.
        m_actualSize = i420buffer.getSize();
        return;
    }
    const rtc::scoped_refptr<webrtc::I420Buffer> picture = i420buffer.getBuffer();
    if (!picture)
        return;
    m_videoSource->OnFrame(webrtc::VideoFrame::Builder()
                               .set_video_frame_buffer(picture)
                               .set_timestamp_ms(rtc::TimeMillis())
                               .set_rotation(webrtc::kVideoRotation_0)
                               .build());
}
