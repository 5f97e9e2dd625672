#include "core/q_room_record.h"

#include "core/q_mivo_desktop_capturer_callback.h"
#include "core/q_record_upload.h"
#include "core/record_audio_encoder.h"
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

int64_t wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

constexpr Qt::WindowFlags kCommonFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
    | Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;

} // namespace

QRoomRecord::AudioProducers QRoomRecord::sessionAudioProducers()
{
    return {zorva::MivoClient::getAudioInpputMixer(), zorva::MivoClient::getAudioTransportInterceptor()};
}

QRoomRecord::QRoomRecord(const QRoomRecordConfig& config, QObject* parent)
    : QRoomRecord(config, sessionAudioProducers(), parent)
{
}

QRoomRecord::QRoomRecord(const QRoomRecordConfig& config, AudioProducers producers, QObject* parent)
    : QThread(parent)
    , m_config(config)
    , m_producers(producers)
    , m_size(zorva::record::recordedSize(config.width, config.height))
    , m_frameRate(recordedFps(config.fps))
{
    if (m_size != QSize(config.width, config.height) || m_frameRate != config.fps)
        MSC_ERROR("recording %dx%d at %d fps, not %dx%d at %d fps: sides are multiples of 4 up to %d, at least 1 fps",
                  m_size.width(), m_size.height(), m_frameRate, config.width, config.height, config.fps, kMaxSide);
    qRegisterMetaType<QI420Buffer>("QI420Buffer");
    m_callback = new QMivoDesktopCapturerCallback(QMivoDesktopCapturerCallback::kCaptureMode, nullptr);
    connect(m_callback, &QMivoDesktopCapturerCallback::captureBuffer, this, &QRoomRecord::onCaptureBuffer,
            m_frameRate < kGuiEncodeMinFps ? Qt::DirectConnection : Qt::QueuedConnection);
    m_callback->setOuptputSize(m_size);
    m_videoEncoder = std::make_unique<RecordVideoEncoder>(m_size, m_frameRate, this);
    m_cover = createRecordCover(config, m_size);
}

QRoomRecord::~QRoomRecord()
{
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
    connect(this, &QRoomRecord::uploadDataReady, this, &QRoomRecord::onUploadDataReady);
}

// The window's own capture source: the one with its window id, else the first with its title.
bool QRoomRecord::findSource(QWindow* window, webrtc::DesktopCapturer::SourceId* source)
{
    zorva::x11::guardAgainstVanishedWindows();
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
    m_writer = WebmWriterContext{};
    m_writer.stream = std::fopen(QFile::encodeName(m_filePath).constData(), "wb");
    if (m_writer.stream == nullptr) {
        MSC_ERROR("cannot open the recording file %s: %s", qUtf8Printable(m_filePath), std::strerror(errno));
        return false;
    }
    if (write_webm_file_header(&m_writer, m_videoEncoder->config(), 0, kWebmFourccVp8, 1, 1, kAudioSampleRate,
                               kAudioChannels)
        != 0) {
        MSC_ERROR("cannot start the recording file %s", qUtf8Printable(m_filePath));
        closeRecording(true);
        return false;
    }
    return true;
}

void QRoomRecord::closeRecording(bool removeFile)
{
    if (m_writer.segment != nullptr) {
        std::lock_guard<std::mutex> writing(m_writerMutex);
        write_webm_file_footer(&m_writer, 0.0);
    }
    if (m_writer.stream != nullptr)
        std::fclose(m_writer.stream);
    m_writer.stream = nullptr;
    if (removeFile)
        QFile::remove(m_filePath);
}

void QRoomRecord::setRecordingFlags(QWindow* window, bool recording)
{
    if (window == nullptr)
        return;
    window->setFlags(recording ? kCommonFlags | Qt::WindowStaysOnTopHint : kCommonFlags | Qt::WindowMinimizeButtonHint);
}

void QRoomRecord::startRecord(QString target, QWidget* widget)
{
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
    setRecordingFlags(window, true);
    m_callback->setClipRectReference(window, widget);
    if (isUploadTarget(target)) {
        initWebSocket(target);
        m_upload->openFile(m_filePath);
    }
    m_startTime = wallClockMs();
    m_frameCount = 0;
    m_lastFrameTime = 0;
    MSC_DEBUG("startRecord %lld", static_cast<long long>(m_startTime));
    m_capturer->SelectSource(source);
    m_capturer->Start(m_callback);
    m_audioEncoder = std::make_unique<RecordAudioEncoder>(m_producers.inputMixer, m_producers.interceptor);
    AddSink();
    m_recording = true;
    m_state = State::Recording;
    start(QThread::InheritPriority);
}

void QRoomRecord::AddSink()
{
    if (m_attachment != Attachment::None)
        return;
    if (m_producers.interceptor != nullptr && m_producers.interceptor->getChannelNum() != 0) {
        m_producers.interceptor->AddSink(this);
        m_attachment = Attachment::Interceptor;
    } else if (m_producers.inputMixer != nullptr) {
        m_producers.inputMixer->AddSink(this);
        m_attachment = Attachment::InputMixer;
    }
}

void QRoomRecord::RemoveSink()
{
    if (m_attachment == Attachment::Interceptor)
        m_producers.interceptor->RemoveSink(this);
    else if (m_attachment == Attachment::InputMixer)
        m_producers.inputMixer->RemoveSink(this);
    m_attachment = Attachment::None;
}

void QRoomRecord::stopRecord()
{
    if (m_state != State::Recording)
        return;
    // From here no OnData runs or will run.
    RemoveSink();
    {
        std::lock_guard<std::mutex> pause(m_pauseMutex);
        m_recording = false;
    }
    m_pauseWake.notify_all();
    wait();
    m_state = State::Stopped;
    finishFile();
    setRecordingFlags(m_window, false);
    Q_EMIT uploadDataReady(true);
}

void QRoomRecord::finishFile()
{
    std::lock_guard<std::mutex> encoding(m_recorderMutex);
    const int64_t now = wallClockMs();
    const double rate = measuredFrameRate(m_frameCount, m_startTime, m_lastFrameTime, m_frameRate);
    {
        std::lock_guard<std::mutex> writing(m_writerMutex);
        write_webm_file_footer(&m_writer, rate);
    }
    std::fclose(m_writer.stream);
    m_writer.stream = nullptr;
    MSC_DEBUG("stopRecord duration: %lld, frame: %d, %f", static_cast<long long>(now - m_startTime),
              static_cast<int>(m_frameCount), rate);
    m_startTime = 0;
}

void QRoomRecord::run()
{
    const int intervalMs = 1000 / m_frameRate;
    while (m_recording.load()) {
        const int64_t begin = wallClockMs();
        m_capturer->CaptureFrame();
        sleepUntilNextCapture(wallClockMs() - begin, intervalMs);
    }
}

void QRoomRecord::sleepUntilNextCapture(int64_t elapsedMs, int intervalMs)
{
    const int64_t pauseMs = intervalMs - elapsedMs - 1;
    if (pauseMs <= 0)
        return;
    std::unique_lock<std::mutex> pause(m_pauseMutex);
    m_pauseWake.wait_for(pause, std::chrono::milliseconds(pauseMs), [this] { return !m_recording.load(); });
}

rtc::scoped_refptr<webrtc::I420Buffer> QRoomRecord::pictureToEncode(const QI420Buffer& captured)
{
    if (!m_cover)
        return captured.getBuffer();
    const int64_t now = wallClockMs();
    if (m_coverStartTime == 0)
        m_coverStartTime = now;
    if (now - m_coverStartTime < kCoverDurationMs)
        return m_cover;
    m_cover = nullptr;
    return captured.getBuffer();
}

void QRoomRecord::onCaptureBuffer(const QI420Buffer& i420buffer)
{
    std::lock_guard<std::mutex> encoding(m_recorderMutex);
    if (!m_recording.load())
        return;
    const rtc::scoped_refptr<webrtc::I420Buffer> picture = pictureToEncode(i420buffer);
    if (picture)
        m_videoEncoder->encode(picture, rtc::TimeMillis());
}

webrtc::EncodedImageCallback::Result QRoomRecord::OnEncodedImage(const webrtc::EncodedImage& image,
                                                                 const webrtc::CodecSpecificInfo* /*info*/)
{
    const vpx_codec_enc_cfg_t* cfg = m_videoEncoder->config();
    const int64_t now = wallClockMs();
    const int64_t delta = m_lastFrameTime == 0 ? 0 : now - m_lastFrameTime;
    m_videoTimestamp += delta * cfg->g_timebase.den / 1000;
    vpx_codec_cx_pkt_t packet{};
    packet.kind = VPX_CODEC_CX_FRAME_PKT;
    packet.data.frame.buf = const_cast<uint8_t*>(image.data());
    packet.data.frame.sz = image.size();
    packet.data.frame.pts = m_videoTimestamp;
    packet.data.frame.flags = image._frameType == webrtc::VideoFrameType::kVideoFrameKey ? VPX_FRAME_IS_KEY : 0;
    {
        std::lock_guard<std::mutex> writing(m_writerMutex);
        write_webm_block(&m_writer, cfg, &packet);
    }
    ++m_frameCount;
    m_lastFrameTime = now;
    if (m_upload)
        Q_EMIT uploadDataReady(false);
    return Result(Result::OK);
}

void QRoomRecord::OnData(const void* /*audio_data*/, int /*bits_per_sample*/, int /*sample_rate*/,
                         size_t /*number_of_channels*/, size_t /*number_of_frames*/)
{
    if (!m_audioEncoder)
        return;
    const vpx_codec_enc_cfg_t* cfg = m_videoEncoder->config();
    m_audioEncoder->encodeBlock(m_audioTimestamp, &m_audioPacket);
    m_audioTimestamp += static_cast<uint32_t>(cfg->g_timebase.den / (1000 / kAudioBlockMs));
    if (m_audioPacket.empty())
        return;
    std::lock_guard<std::mutex> writing(m_writerMutex);
    write_webm_audio_block(&m_writer, cfg, m_audioPacket.data(), m_audioPacket.size(), m_audioTimestamp);
}

int QRoomRecord::NumPreferredChannels() const
{
    return kAudioChannels;
}

void QRoomRecord::onUploadDataReady(bool end)
{
    if (!m_upload)
        return;
    m_upload->onUploadDataReady(end);
    // At the end the upload owns itself: it is never touched again from here.
    if (end)
        m_upload = nullptr;
}
