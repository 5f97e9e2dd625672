#pragma once

// A shared screen or window: a thread that captures it at the share's maximum frame rate through
// WebRTC's desktop capturer with the mouse cursor composed in, a WebRTC video track source whose
// pictures pass through its own QVideoSource, and the capture control the client facade drives.
// Every picture is fitted into the share's maximum size by a capture-mode callback; the first one
// only measures the actual capture size.
//
// Reference counting is switched off as for QVideoTrackSource: the facade owns and deletes it.
//
// Thread affinity: constructed, started, stopped, paused and deleted on the GUI thread, which also
// makes the first capture; every later capture, conversion and WebRTC sink runs on the source's
// own thread. The paused and capturing flags (QTrackCapturerHandle's) and the actual capture size
// are atomic.

#include <QSize>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/q_i420_buffer.h"
#include "core/q_mivo_desktop_capturer_callback.h"
#include "core/q_track_capturer_handle.h"
#include "core/q_video_source.h"
#include "modules/desktop_capture/desktop_and_cursor_composer.h"
#include "pc/video_track_source.h"
#include "q_desktop_share_options.h"

class QDesktopTrackSource : public QThread, public webrtc::VideoTrackSource, public QTrackCapturerHandle {
    Q_OBJECT
public:
    explicit QDesktopTrackSource(const QDesktopShareOptions& options);
    ~QDesktopTrackSource() override;

    // Opens the capturer, captures the first picture on this thread and starts the capture thread;
    // a source the capturer does not list leaves it not capturing.
    void startCapture() override;
    // Ends the capture loop and waits for the thread (at most a second).
    void stopCapture() override;

    const QDesktopShareOptions& getDesktopShareOptions() const;
    // The size of the first picture, 0 x 0 before it.
    QSize getCaptureActualSize();

    QVideoSource* source() override;
    void AddRef() const override;
    rtc::RefCountReleaseStatus Release() const override;
    // Always live; see QVideoTrackSource.
    SourceState state() const override;

Q_SIGNALS:
    void captureBuffer(const QI420Buffer& buffer);

public Q_SLOTS:
    void onCaptureBuffer(const QI420Buffer& i420buffer);

protected:
    void run() override;

private:
    std::unique_ptr<webrtc::DesktopCapturer> createCapturer(const webrtc::DesktopCaptureOptions& options) const;
    bool listsSource(webrtc::DesktopCapturer& capturer) const;
    void endCaptureThread();

    QVideoSource* m_videoSource;
    const QDesktopShareOptions m_options;
    QMivoDesktopCapturerCallback* m_callback;
    std::unique_ptr<webrtc::DesktopAndCursorComposer> m_capturer;
    std::atomic<QSize> m_actualSize{QSize(0, 0)};
    std::mutex m_pauseMutex;
    std::condition_variable m_wakeUp;
};
