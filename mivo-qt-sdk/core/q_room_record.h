#pragma once

// Records one window of the application, cropped to one of its widgets, with the call's audio (the
// mixed microphone and what is played out) into a WebM file: VP8 video, Opus audio, an optional
// cover for the first second, and the measured frame rate written at the end. For a ws or wss
// target the file is written into the temporary directory and streamed to that address while it
// grows (QRecordUpload), which removes it once it is all sent.
//
// One recorder records once: created (encoder ready, cover drawn) -> recording (a start that found
// the window, opened the file and wrote its header) -> stopped. A start that cannot record leaves
// it not recording, with an error line, and stopRecord then has nothing to finish. A write the
// file refuses (a full disk) is reported at once with an error line and stops the recording
// (isRecording turns false; the finish follows from the event loop): the file is then finished
// with what reached it.
//
// Time: pictures and audio are timed on one steady clock from the start. Each picture is placed
// at the deadline it was captured for; the audio is an unbroken run of 10 ms blocks kept on that clock
// (RecordAudioClock), silence filling what no producer delivered. The cover stands in for the
// pictures of the file's first second. The capture loop keeps deadlines on the same clock
// (RecordCapturePacer).
//
// Audio source: the recorder is paced by the interceptor's playout while something is played,
// and by the input mixer otherwise; the capture loop follows playout as it stops and starts.
//
// Thread affinity: constructed, started, stopped and destroyed on the GUI thread, where the upload
// runs too. The recorder's own thread captures the window and, below 31 frames a second, encodes
// and writes each picture; from 31 up the pictures are encoded on the GUI thread. OnData runs on
// the audio thread of the producer it is attached to, with that producer's sink mutex held; the
// capture loop moves the attachment (under the attachment lock, never inside OnData). The
// recorder mutex is held for each picture's encode and for the finish; the audio lock for each
// audio block (OnData, or silence from the capture loop); every muxer call is made under the
// writer lock, taken after any of those (and after a producer's sink mutex).

#include <QPointer>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "api/media_stream_interface.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "rtc_base/buffer.h"

#include "core/q_i420_buffer.h"
#include "core/q_room_record_config.h"
#include "core/record_audio_clock.h"
#include "core/webm_writer.h"

class AudioInputMixer;
class AudioTransportInterceptor;
class QMivoDesktopCapturerCallback;
class QRecordUpload;

namespace zorva::record {
class RecordAudioEncoder;
class RecordVideoEncoder;
} // namespace zorva::record

class QRoomRecord : public QThread, public webrtc::EncodedImageCallback, public webrtc::AudioTrackSinkInterface {
    Q_OBJECT
public:
    // The two audio producers a recording taps and attaches to; either may be null.
    struct AudioProducers {
        AudioInputMixer* inputMixer{nullptr};
        AudioTransportInterceptor* interceptor{nullptr};
    };
    // The process-wide ones of the room session.
    static AudioProducers sessionAudioProducers();

    QRoomRecord(const QRoomRecordConfig& config, QObject* parent = nullptr);
    QRoomRecord(const QRoomRecordConfig& config, AudioProducers producers, QObject* parent = nullptr);
    // Stops a recording still running, so that no thread outlives the recorder.
    ~QRoomRecord() override;

    // target: a file path or a ws/wss address (already carrying the peer id and upload action).
    void startRecord(QString target, QWidget* widget);
    void stopRecord();
    bool isRecording() const { return m_recording.load(); }
    // The recording file's path; empty before a start that opened it.
    QString filePath() const { return m_filePath; }
    QSize recordedSize() const;
    // The VP8 encoder, with the libvpx configuration it set up (for measurements).
    const zorva::record::RecordVideoEncoder& videoEncoder() const { return *m_videoEncoder; }

    // The window to record: the widget's own top-level window; without a widget the focus
    // window, else the first top-level window.
    static QWindow* getCurrentWindow(QWidget* widget);
    // Creates and opens the upload's socket; nothing when one exists.
    void initWebSocket(const QString& url);
    // Attach and detach the recorder as an audio sink, as start and stop do.
    void AddSink();
    void RemoveSink();

    // webrtc::AudioTrackSinkInterface: one 10 ms block of the attached producer; its samples are
    // not used, the block paces the mix of the two taps.
    void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
                size_t number_of_frames) override;
    int NumPreferredChannels() const override;
    // webrtc::EncodedImageCallback: one VP8 packet, written before Encode returns.
    Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info) override;

Q_SIGNALS:
    void uploadDataReady(bool end);

public Q_SLOTS:
    // One picture; its capture time, when set, is on the steady clock in milliseconds.
    void onCaptureBuffer(const QI420Buffer& i420buffer);
    void onUploadDataReady(bool end);

protected:
    // The capture loop.
    void run() override;

private:
    enum class Attachment { None,
                            InputMixer,
                            Interceptor };
    enum class State { Created,
                       Recording,
                       Stopped };
    using Clock = std::chrono::steady_clock;

    bool findSource(QWindow* window, webrtc::DesktopCapturer::SourceId* source);
    bool openRecording(const QString& target);
    void closeRecording(bool removeFile);
    void setRecordingFlags(QWindow* window, bool recording);
    rtc::scoped_refptr<webrtc::I420Buffer> pictureToEncode(const QI420Buffer& captured, int64_t fileTimeMs);
    void finishFile();
    bool waitUntil(Clock::time_point deadline);
    // Milliseconds since the start of the recording on the steady clock.
    int64_t elapsedMs() const;
    static int64_t steadyMs();
    // A picture from the capture callback, on the capturing thread: stamped, then encoded there
    // (below 31 frames a second) or on the GUI thread.
    void onCaptured(const QI420Buffer& picture);
    // The producer the recorder should be paced by now, and the move to it.
    Attachment wantedAttachment() const;
    void attachLocked(Attachment attachment);
    void detachLocked();
    void followPlayout();
    // Audio (under the audio lock): silence for blocks that fell behind, one block of the taps.
    void fillAudioGap();
    void writeSilentBlocksLocked(int64_t firstBlock, int64_t count);
    void writeAudioPacketLocked(uint32_t firstBlock);
    // A write the file refused: reported once, the recording stops (any thread, writer lock held).
    void onWriteFailedLocked();

    const QRoomRecordConfig m_config;
    const AudioProducers m_producers;
    const QSize m_size;
    const int m_frameRate;

    QPointer<QRecordUpload> m_upload;
    std::mutex m_recorderMutex;
    std::mutex m_writerMutex;
    QMivoDesktopCapturerCallback* m_callback{nullptr};
    std::unique_ptr<webrtc::DesktopCapturer> m_capturer;
    std::atomic<bool> m_recording{false};
    State m_state{State::Created};
    std::unique_ptr<zorva::record::RecordVideoEncoder> m_videoEncoder;
    WebmWriterContext m_writer;
    QString m_filePath;
    QPointer<QWindow> m_window;

    // The file time (ms from the start) of the picture being encoded, and of the last one written.
    int64_t m_pictureTimeMs{0};
    int64_t m_lastFrameTime{0};
    int64_t m_frameCount{0};
    rtc::scoped_refptr<webrtc::I420Buffer> m_cover;

    std::mutex m_audioMutex;
    std::unique_ptr<zorva::record::RecordAudioEncoder> m_audioEncoder;
    zorva::record::RecordAudioClock m_audioClock;
    rtc::Buffer m_audioPacket;
    std::mutex m_attachMutex;
    Attachment m_attachment{Attachment::None};
    Clock::time_point m_startTime;
    std::atomic<bool> m_writeFailed{false};
    int64_t m_droppedDeadlines{0};
    // The deadline (ms from the start) of the capture in progress; the capture loop's own.
    int64_t m_captureDueMs{0};

    // Wakes the capture loop's pause when the recording stops.
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
};
