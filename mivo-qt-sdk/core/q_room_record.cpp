/*
 * Runs one recording from finding the window to closing the file. startRecord opens the file,
 * attaches an audio producer and starts the thread whose loop in run() captures a picture per
 * deadline and keeps the audio up with the clock. Pictures pass through onCaptured and
 * onCaptureBuffer to the encoder and come back as packets in OnEncodedImage; audio comes from
 * OnData or fillAudioGap. Both end in m_writer under m_writerMutex. stopRecord clears m_recording,
 * joins the loop and detaches before the footer is written.
 */
#include "core/q_room_record.h"

#include "core/q_mivo_desktop_capturer_callback.h"
#include "core/q_record_upload.h"
#include "core/record_audio_encoder.h"
#include "core/record_capture_pacer.h"
#include "core/record_cover.h"
#include "core/record_frame_rate.h"
#include "core/record_settings.h"
#include "core/record_target.h"
#include "core/record_video_encoder.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>

#include <cerrno>
#include <cstring>

#include "audio/audio_input_mixer.h"
#include "mivo/audio_transport_interceptor.h"
#include "mivo/mivo_client.h"
#include "modules/desktop_capture/desktop_capture_options.h"

#define MSC_CLASS "q_room_record"
#include "mediasoupclient/Logger.hpp"
#include "platform/x11/x11_error_guard.h"

using namespace zorva::record;

namespace {

// Wall time names the file and appears in the log. Picture and audio times use the steady clock,
// so a clock adjustment cannot move them.
int64_t wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// No minimise button here: setRecordingFlags adds it when a recording ends, and leaves it out
// while one runs.
constexpr Qt::WindowFlags kCommonFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;

} // namespace

QRoomRecord::AudioProducers QRoomRecord::sessionAudioProducers()
{
    return {AudioInputMixer::processMixer(), zorva::MivoClient::getAudioTransportInterceptor()};
}

QRoomRecord::QRoomRecord(const QRoomRecordConfig& config, QObject* parent)
    : QRoomRecord(config, sessionAudioProducers(), parent)
{
}

QRoomRecord::QRoomRecord(const QRoomRecordConfig& config, AudioProducers producers, QObject* parent)
    : QThread(parent), m_config(config), m_producers(producers), m_size(zorva::record::recordedSize(config.width, config.height)), m_frameRate(recordedFps(config.fps))
{
    // A request outside the limits is adjusted and logged, not refused: the callback, encoder and
    // cover work with m_size, the encoder and the pacer with m_frameRate.
    if (m_size != QSize(config.width, config.height) || m_frameRate != config.fps)
        MSC_ERROR("recording %dx%d at %d fps, not %dx%d at %d fps: sides are multiples of 4 up to %d, at least 1 fps",
                  m_size.width(), m_size.height(), m_frameRate, config.width, config.height, config.fps, kMaxSide);
    qRegisterMetaType<QI420Buffer>("QI420Buffer");
    m_callback = new QMivoDesktopCapturerCallback(QMivoDesktopCapturerCallback::kCaptureMode, nullptr);
    // Each picture is stamped where it is captured, whichever thread then encodes it.
    connect(
        m_callback, &QMivoDesktopCapturerCallback::captureBuffer, this,
        [this](const QI420Buffer& picture) { onCaptured(picture); }, Qt::DirectConnection);
    m_callback->setOuptputSize(m_size);
    m_videoEncoder = std::make_unique<RecordVideoEncoder>(m_size, m_frameRate, this);
    m_cover = createRecordCover(config, m_size);
}

QRoomRecord::~QRoomRecord()
{
    // Finishes a running recording and returns at once in any other state. The thread has to be
    // joined before the capturer goes, and the capturer before the callback it was started with.
    stopRecord();
    wait();
    m_capturer.reset();
    delete m_callback;
    m_videoEncoder.reset();
    m_audioEncoder.reset();
    if (m_writer.stream != nullptr)
        closeRecording(false);
}

QSize QRoomRecord::recordedSize() const
{
    return m_size;
}

QWindow* QRoomRecord::getCurrentWindow(QWidget* widget)
{
    // A widget whose top-level window has no native window yet gives null; there is no fall back
    // to the focus window then.
    if (widget != nullptr)
        return widget->window()->windowHandle();
    if (QWindow* focus = QGuiApplication::focusWindow())
        return focus;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return windows.isEmpty() ? nullptr : windows.first();
}

void QRoomRecord::initWebSocket(const QString& url)
{
    if (m_upload)
        return;
    m_upload = new QRecordUpload(this);
    m_upload->initWebSocket(url);
    // OnEncodedImage can emit this on the capture thread. The recorder object lives on the GUI
    // thread, so the default connection queues the slot there, where the upload runs.
    connect(this, &QRoomRecord::uploadDataReady, this, &QRoomRecord::onUploadDataReady);
}

// The window's own capture source: the one with its window id, else the first with its title.
bool QRoomRecord::findSource(QWindow* window, webrtc::DesktopCapturer::SourceId* source)
{
    zorva::x11::guardAgainstVanishedWindows();
    // The capturer that lists the sources is also the one that records; startRecord drops it when
    // no source matches.
    m_capturer = webrtc::DesktopCapturer::CreateWindowCapturer(webrtc::DesktopCaptureOptions::CreateDefault());
    webrtc::DesktopCapturer::SourceList sources;
    if (!m_capturer || !m_capturer->GetSourceList(&sources))
        return false;
    const auto windowId = static_cast<webrtc::DesktopCapturer::SourceId>(window->winId());
    for (const auto& candidate : sources)
        if (candidate.id == windowId) {
            *source = candidate.id;
            return true;
        }
    const std::string title = window->title().toStdString();
    for (const auto& candidate : sources)
        if (candidate.title == title) {
            *source = candidate.id;
            return true;
        }
    return false;
}

bool QRoomRecord::openRecording(const QString& target)
{
    m_filePath = recordFilePath(target, wallClockMs());
    MSC_DEBUG("filePath %s", qUtf8Printable(m_filePath));
    // closeRecording looks at segment and stream to tell how far an open got, so each attempt
    // starts with a fresh context.
    m_writer = WebmWriterContext{};
    m_writer.stream = std::fopen(QFile::encodeName(m_filePath).constData(), "wb");
    if (m_writer.stream == nullptr) {
        MSC_ERROR("cannot open the recording file %s: %s", qUtf8Printable(m_filePath), std::strerror(errno));
        return false;
    }
    if (write_webm_file_header(&m_writer, m_videoEncoder->config(), 0, kWebmFourccVp8, 1, 1, kAudioSampleRate,
                               kAudioChannels) != 0) {
        MSC_ERROR("cannot start the recording file %s", qUtf8Printable(m_filePath));
        closeRecording(true);
        return false;
    }
    return true;
}

void QRoomRecord::closeRecording(bool removeFile)
{
    // The footer needs a segment; when the header failed before there was one, just the stream is
    // closed.
    if (m_writer.segment != nullptr) {
        std::lock_guard<std::mutex> writing(m_writerMutex);
        write_webm_file_footer(&m_writer, 0.0);
    }
    if (m_writer.stream != nullptr)
        std::fclose(m_writer.stream);
    // Marks the file as closed, so that the destructor does not close it a second time.
    m_writer.stream = nullptr;
    if (removeFile)
        QFile::remove(m_filePath);
}

void QRoomRecord::setRecordingFlags(QWindow* window, bool recording)
{
    // m_window is a QPointer, so it is null here when the window was destroyed during the
    // recording.
    if (window == nullptr)
        return;
    window->setFlags(recording ? kCommonFlags | Qt::WindowStaysOnTopHint : kCommonFlags | Qt::WindowMinimizeButtonHint);
}

void QRoomRecord::startRecord(QString target, QWidget* widget)
{
    // A start refused further down leaves the state at Created, so it may be tried again; after a
    // recording the state never returns there.
    if (m_state != State::Created) {
        MSC_ERROR("a recorder records once; this one already %s", m_state == State::Recording ? "records" : "recorded");
        return;
    }
    QWindow* window = getCurrentWindow(widget);
    if (window == nullptr) {
        MSC_ERROR("no window to record");
        return;
    }
    MSC_DEBUG("focusWindow %d %s", static_cast<int>(window->winId()), qUtf8Printable(window->title()));
    if (!m_videoEncoder->ready()) {
        MSC_ERROR("the video encoder is not ready; not recording");
        return;
    }
    webrtc::DesktopCapturer::SourceId source = 0;
    if (!findSource(window, &source)) {
        MSC_ERROR("the window %s cannot be captured; not recording", qUtf8Printable(window->title()));
        m_capturer.reset();
        return;
    }
    if (!openRecording(target))
        return;

    m_window = window;
    // The checks that can refuse a start come before this, so a refused start leaves the window's
    // flags alone.
    setRecordingFlags(window, true);
    m_callback->setClipRectReference(window, widget);
    if (isUploadTarget(target)) {
        initWebSocket(target);
        m_upload->openFile(m_filePath);
    }
    // The zero point of picture times, audio blocks and capture deadlines. It must be set before
    // the sink is attached and the thread starts, as both read it without a lock.
    m_startTime = Clock::now();
    m_frameCount = 0;
    m_lastFrameTime = 0;
    MSC_DEBUG("startRecord %lld", static_cast<long long>(wallClockMs()));
    m_capturer->SelectSource(source);
    m_capturer->Start(m_callback);
    m_audioEncoder = std::make_unique<RecordAudioEncoder>(m_producers.inputMixer, m_producers.interceptor);
    // Set after the audio encoder exists and before the sink and the thread: while it is false,
    // OnData ignores its blocks and the loop in run() ends at once.
    m_recording = true;
    AddSink();
    // A write failure on another thread before this line is still handled: its stopRecord call is
    // queued and finds the state set once this method has returned to the event loop.
    m_state = State::Recording;
    start(QThread::InheritPriority);
}

QRoomRecord::Attachment QRoomRecord::wantedAttachment() const
{
    // Zero channels counts as nothing being played. The interceptor is then chosen only when there
    // is no input mixer.
    if (m_producers.interceptor != nullptr && m_producers.interceptor->getChannelNum() != 0)
        return Attachment::Interceptor;
    if (m_producers.inputMixer != nullptr)
        return Attachment::InputMixer;
    return m_producers.interceptor != nullptr ? Attachment::Interceptor : Attachment::None;
}

// The caller holds m_attachMutex. The producer joined is remembered, because detachLocked must
// leave that one even if wantedAttachment has changed its answer since.
void QRoomRecord::attachLocked(Attachment attachment)
{
    if (attachment == Attachment::Interceptor)
        m_producers.interceptor->AddSink(this);
    else if (attachment == Attachment::InputMixer)
        m_producers.inputMixer->AddSink(this);
    m_attachment = attachment;
}

void QRoomRecord::detachLocked()
{
    if (m_attachment == Attachment::Interceptor)
        m_producers.interceptor->RemoveSink(this);
    else if (m_attachment == Attachment::InputMixer)
        m_producers.inputMixer->RemoveSink(this);
    m_attachment = Attachment::None;
}

void QRoomRecord::AddSink()
{
    std::lock_guard<std::mutex> attach(m_attachMutex);
    if (m_attachment == Attachment::None)
        attachLocked(wantedAttachment());
}

void QRoomRecord::RemoveSink()
{
    std::lock_guard<std::mutex> attach(m_attachMutex);
    detachLocked();
}

// Playout stopped or started: the recorder moves to the other producer. The old one is left
// before the new one is joined, so no block is handled twice; the audio clock places the first
// block of the new one on the clock, so nothing is missing either.
void QRoomRecord::followPlayout()
{
    const Attachment wanted = wantedAttachment();
    std::lock_guard<std::mutex> attach(m_attachMutex);
    // None also means that RemoveSink has run; the capture loop must not join a producer again
    // after that.
    if (m_attachment == Attachment::None || m_attachment == wanted)
        return;
    detachLocked();
    {
        // Held neither during the detach nor the attach: OnData takes this lock with the
        // producer's sink mutex already held, so the opposite order could deadlock.
        std::lock_guard<std::mutex> audio(m_audioMutex);
        m_audioClock.realign();
    }
    attachLocked(wanted);
    MSC_DEBUG("the recording's audio now follows %s", wanted == Attachment::Interceptor ? "playout" : "the input mixer");
}

void QRoomRecord::stopRecord()
{
    if (m_state != State::Recording)
        return;
    {
        // Clearing the flag under the pause lock keeps it from falling between the loop's check
        // and its sleep, where the wake would be lost and the loop would sleep on to its deadline.
        std::lock_guard<std::mutex> pause(m_pauseMutex);
        m_recording = false;
    }
    m_pauseWake.notify_all();
    // The capture loop ends first, so that it moves the attachment no more.
    wait();
    // From here no OnData runs or will run.
    RemoveSink();
    m_state = State::Stopped;
    finishFile();
    setRecordingFlags(m_window, false);
    // Comes after finishFile has closed the stream and so flushed it: the upload's last read can
    // then reach the end of the finished file.
    Q_EMIT uploadDataReady(true);
}

void QRoomRecord::finishFile()
{
    std::lock_guard<std::mutex> encoding(m_recorderMutex);
    const int64_t now = elapsedMs();
    // Uses the pictures actually written, since missed deadlines make the real rate lower than the
    // configured one.
    const double rate = measuredFrameRate(m_frameCount, m_lastFrameTime, m_frameRate);
    {
        std::lock_guard<std::mutex> writing(m_writerMutex);
        write_webm_file_footer(&m_writer, rate);
    }
    std::fclose(m_writer.stream);
    m_writer.stream = nullptr;
    if (m_droppedDeadlines > 0)
        MSC_DEBUG("the capture missed %lld of its deadlines", static_cast<long long>(m_droppedDeadlines));
    MSC_DEBUG("stopRecord duration: %lld, frame: %d, %f", static_cast<long long>(now), static_cast<int>(m_frameCount),
              rate);
}

int64_t QRoomRecord::elapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_startTime).count();
}

void QRoomRecord::run()
{
    RecordCapturePacer pacer(m_frameRate, m_startTime);
    while (m_recording.load()) {
        followPlayout();
        fillAudioGap();
        // Set before CaptureFrame, because onCaptured reads it during that call.
        m_captureDueMs = pacer.dueMs();
        m_capturer->CaptureFrame();
        if (!waitUntil(pacer.next(Clock::now())))
            break;
    }
    // finishFile reads this after stopRecord has joined the thread, so it needs no lock.
    m_droppedDeadlines = pacer.droppedDeadlines();
}

// False when the recording stopped meanwhile.
bool QRoomRecord::waitUntil(Clock::time_point deadline)
{
    std::unique_lock<std::mutex> pause(m_pauseMutex);
    // The predicate's value is returned, so a stop gives true, at once if it came before the wait,
    // and is negated to false. Reaching the deadline while still recording gives true.
    return !m_pauseWake.wait_until(pause, deadline, [this] { return !m_recording.load(); });
}

rtc::scoped_refptr<webrtc::I420Buffer> QRoomRecord::pictureToEncode(const QI420Buffer& captured, int64_t fileTimeMs)
{
    if (!m_cover)
        return captured.getBuffer();
    if (fileTimeMs < kCoverDurationMs)
        return m_cover;
    // Releases the cover for good: later pictures take the first branch. A picture at exactly
    // kCoverDurationMs is already the captured one.
    m_cover = nullptr;
    return captured.getBuffer();
}

int64_t QRoomRecord::steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void QRoomRecord::onCaptured(const QI420Buffer& picture)
{
    // Stamped with the deadline the capture was for (the capture loop calls the capturer, which
    // calls back before it returns).
    const int64_t startMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_startTime.time_since_epoch()).count();
    // An absolute steady time, from which onCaptureBuffer subtracts the same start: start 5000000
    // and deadline 250 give 5000250, then 250 again. Time spent waiting in the GUI queue therefore
    // does not shift the picture.
    const QI420Buffer stamped(picture.getBuffer(), startMs + m_captureDueMs, nullptr);
    if (m_frameRate < kGuiEncodeMinFps)
        onCaptureBuffer(stamped);
    else
        QMetaObject::invokeMethod(
            this, [this, stamped] { onCaptureBuffer(stamped); }, Qt::QueuedConnection);
}

void QRoomRecord::onCaptureBuffer(const QI420Buffer& i420buffer)
{
    std::lock_guard<std::mutex> encoding(m_recorderMutex);
    // Pictures queued before a stop can arrive after it. Checked under the lock finishFile takes,
    // so none is written to a closed file.
    if (!m_recording.load())
        return;
    // Placed at its capture deadline; a picture handed over without one, at its arrival.
    const int64_t startMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_startTime.time_since_epoch()).count();
    // OnEncodedImage reads this during encode(), so it has to be set first. A stamp earlier than
    // the start becomes 0.
    m_pictureTimeMs = i420buffer.getCaptureTime() != 0 ? std::max<int64_t>(i420buffer.getCaptureTime() - startMs, 0)
                                                       : elapsedMs();
    const rtc::scoped_refptr<webrtc::I420Buffer> picture = pictureToEncode(i420buffer, m_pictureTimeMs);
    if (picture)
        m_videoEncoder->encode(picture, rtc::TimeMillis());
}

webrtc::EncodedImageCallback::Result QRoomRecord::OnEncodedImage(const webrtc::EncodedImage& image,
                                                                 const webrtc::CodecSpecificInfo* /*info*/)
{
    const vpx_codec_enc_cfg_t* cfg = m_videoEncoder->config();
    vpx_codec_cx_pkt_t packet{};
    packet.kind = VPX_CODEC_CX_FRAME_PKT;
    packet.data.frame.buf = const_cast<uint8_t*>(image.data());
    packet.data.frame.sz = image.size();
    // Milliseconds to timebase units, rounded down: with a timebase of 1/30, 500 ms gives 500 * 30
    // / 1000 = 15.
    packet.data.frame.pts = m_pictureTimeMs * cfg->g_timebase.den / (1000 * cfg->g_timebase.num);
    packet.data.frame.flags = image._frameType == webrtc::VideoFrameType::kVideoFrameKey ? VPX_FRAME_IS_KEY : 0;
    {
        std::lock_guard<std::mutex> writing(m_writerMutex);
        // A non-zero result stops the recording only when the writer also reports a failure of the
        // file.
        if (write_webm_block(&m_writer, cfg, &packet) != 0 && webm_writer_failure(&m_writer) != 0) {
            onWriteFailedLocked();
            return Result(Result::OK);
        }
    }
    ++m_frameCount;
    m_lastFrameTime = m_pictureTimeMs;
    if (m_upload)
        Q_EMIT uploadDataReady(false);
    return Result(Result::OK);
}

void QRoomRecord::onWriteFailedLocked()
{
    // Audio and video writes can both fail; the first one reports it and queues the stop, later
    // ones return here.
    if (m_writeFailed.exchange(true))
        return;
    MSC_ERROR("writing the recording %s failed (%s); the recording stops", qUtf8Printable(m_filePath),
              std::strerror(webm_writer_failure(&m_writer)));
    // Ends both writers' work at once. stopRecord cannot be called directly: it would take the
    // writer lock the caller holds, and could wait for the very thread it runs on.
    m_recording = false;
    m_pauseWake.notify_all();
    // The finish (leaving the producers, waiting for the capture loop) runs where stopRecord runs.
    QMetaObject::invokeMethod(
        this, [this] { stopRecord(); }, Qt::QueuedConnection);
}

void QRoomRecord::OnData(const void* /*audio_data*/, int /*bits_per_sample*/, int /*sample_rate*/,
                         size_t /*number_of_channels*/, size_t /*number_of_frames*/)
{
    if (!m_audioEncoder || !m_recording.load())
        return;
    std::lock_guard<std::mutex> audio(m_audioMutex);
    const RecordAudioClock::Step step = m_audioClock.delivered(elapsedMs());
    // The index of the first block this step adds. With 100 blocks so far, 3 silent ones and the
    // delivered one kept, blocks() is 104 and the index 104 - 1 - 3 = 100: silence fills 100 to
    // 102 and the delivered block becomes 103.
    const int64_t index = m_audioClock.blocks() - (step.keep ? 1 : 0) - step.silentBlocks;
    if (step.silentBlocks > 0) {
        writeSilentBlocksLocked(index, step.silentBlocks);
    }
    if (!step.keep) {
        m_audioEncoder->discardBlock();
        return;
    }
    writeAudioPacketLocked(m_audioEncoder->encodeBlock(static_cast<uint32_t>(index + step.silentBlocks), &m_audioPacket));
}

// Called by the capture loop: audio that fell behind the clock (no producer delivers) is made up
// with silence.
void QRoomRecord::fillAudioGap()
{
    if (!m_audioEncoder)
        return;
    std::lock_guard<std::mutex> audio(m_audioMutex);
    // Read before idle(), which counts the silence it asks for: at 200 blocks with 5 missing,
    // silence goes to 200 to 204.
    const int64_t first = m_audioClock.blocks();
    const int64_t silent = m_audioClock.idle(elapsedMs());
    if (silent == 0)
        return;
    // What the taps still hold was delivered before the gap.
    m_audioEncoder->flushTaps();
    writeSilentBlocksLocked(first, silent);
}

void QRoomRecord::writeSilentBlocksLocked(int64_t firstBlock, int64_t count)
{
    // The flag is tested for each block, so a stop or a refused write cuts a long run of silence
    // short.
    for (int64_t block = firstBlock; block < firstBlock + count && m_recording.load(); ++block)
        writeAudioPacketLocked(m_audioEncoder->encodeSilence(static_cast<uint32_t>(block), &m_audioPacket));
}

void QRoomRecord::writeAudioPacketLocked(uint32_t firstBlock)
{
    // An empty packet means that the block just encoded gave nothing to write yet.
    if (m_audioPacket.empty())
        return;
    const vpx_codec_enc_cfg_t* cfg = m_videoEncoder->config();
    // The same scale as the picture times, which keeps sound and picture together: block 50 starts
    // at 500 ms, which is 15 with a timebase of 1/30.
    const int64_t pts = static_cast<int64_t>(firstBlock) * kAudioBlockMs * cfg->g_timebase.den / (1000 * cfg->g_timebase.num);
    std::lock_guard<std::mutex> writing(m_writerMutex);
    if (write_webm_audio_block(&m_writer, cfg, m_audioPacket.data(), m_audioPacket.size(), pts) != 0 && webm_writer_failure(&m_writer) != 0)
        onWriteFailedLocked();
}

int QRoomRecord::NumPreferredChannels() const
{
    return kAudioChannels;
}

void QRoomRecord::onUploadDataReady(bool end)
{
    // Calls queued by the capture thread can arrive after the final one; they find no upload and
    // do nothing.
    if (!m_upload)
        return;
    m_upload->onUploadDataReady(end);
    // At the end the upload owns itself: it is never touched again from here.
    if (end)
        m_upload = nullptr;
}
