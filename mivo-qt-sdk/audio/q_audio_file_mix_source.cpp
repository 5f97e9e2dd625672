// Decodes a music file into a ring on the Qt thread, while the capture thread drains it as mixer
// frames. The decoder's bufferReady signal and a refill timer both drive pullDecoded, which holds
// one buffer in m_pending until the ring has room. The two threads meet under fileMixMutex;
// volume, error state and the done flag are atomics. Decoding counts as done once the decoder has
// finished and its queue is drained, or when it fails.
#define MSC_CLASS "q_audio_file_mix_source"

#include "audio/q_audio_file_mix_source.h"

#include <algorithm>
#include <mutex>

#include <QAudioDecoder>
#include <QAudioFormat>
#include <QTimer>

#include <mediasoupclient/Logger.hpp>

namespace {

// Guards processBuffer and the rings of every background-music source. A standard mutex, which the
// thread checker sees (Qt's own locks are invisible to it).
std::mutex fileMixMutex;

// The timer retries a buffer that found the ring full, since playback frees space without any
// signal. In 20 ms playback takes 1920 samples of 48000 Hz stereo.
constexpr int kRefillIntervalMs = 20;

QAudioFormat decodeFormat()
{
    QAudioFormat format;
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setSampleRate(QAudioFileMixSource::kDecodeRate);
    format.setChannelCount(QAudioFileMixSource::kDecodeChannels);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    return format;
}

// Rate and channel count are not tested, because processBuffer records them from each buffer for
// the reader to use.
bool isSigned16(const QAudioFormat& format)
{
    return format.sampleSize() == 16 && format.sampleType() == QAudioFormat::SignedInt &&
           format.byteOrder() == QAudioFormat::LittleEndian;
}

} // namespace

QAudioFileMixSource::QAudioFileMixSource(const QString& filePath) : m_ring(kRingCapacity)
{
    qRegisterMetaType<QAudioBuffer>("QAudioBuffer");
    m_decoder = new QAudioDecoder(this);
    m_decoder->setAudioFormat(decodeFormat());
    m_decoder->setSourceFilename(filePath);
    connect(m_decoder, &QAudioDecoder::bufferReady, this, &QAudioFileMixSource::pullDecoded);
    connect(m_decoder, &QAudioDecoder::finished, this, &QAudioFileMixSource::onDecoderFinished);
    connect(m_decoder, QOverload<QAudioDecoder::Error>::of(&QAudioDecoder::error), this,
            &QAudioFileMixSource::onDecoderError);
    m_refillTimer = new QTimer(this);
    m_refillTimer->setInterval(kRefillIntervalMs);
    connect(m_refillTimer, &QTimer::timeout, this, &QAudioFileMixSource::pullDecoded);
    m_refillTimer->start();
    m_decoder->start();
}

QAudioFileMixSource::~QAudioFileMixSource()
{
    // Both objects are children of this one, so QObject deletes them; here they are only stopped.
    m_refillTimer->stop();
    m_decoder->stop();
}

webrtc::AudioMixer::Source::AudioFrameInfo QAudioFileMixSource::GetAudioFrameWithInfo(
    int sample_rate_hz, webrtc::AudioFrame* audio_frame)
{
    std::lock_guard<std::mutex> lock(fileMixMutex);
    return m_reader.serve(m_ring, m_sampleRate, m_channels, sample_rate_hz, audio_frame,
                          m_volume.load());
}

int QAudioFileMixSource::Ssrc() const
{
    return m_ssrc;
}

int QAudioFileMixSource::PreferredSampleRate() const
{
    std::lock_guard<std::mutex> lock(fileMixMutex);
    return m_sampleRate;
}

void QAudioFileMixSource::setVolume(int volume)
{
    m_volume.store(std::clamp(volume, 0, 100));
}

int QAudioFileMixSource::bufferedSamples() const
{
    std::lock_guard<std::mutex> lock(fileMixMutex);
    return m_ring.size();
}

void QAudioFileMixSource::processBuffer(QAudioBuffer buffer)
{
    if (!buffer.isValid())
        return;
    std::lock_guard<std::mutex> lock(fileMixMutex);
    const QAudioFormat format = buffer.format();
    m_sampleRate = format.sampleRate();
    m_channels = format.channelCount();
    if (!isSigned16(format)) {
        m_errorState.store(kUnsupportedFormat);
        MSC_ERROR("Unsupported audio format");
        return;
    }
    // The ring counts single samples, not frames: 480 stereo frames are 960 samples.
    m_ring.write(buffer.constData<short>(), buffer.frameCount() * format.channelCount());
}

// Moves decoded buffers into the ring while they fit: the decoder holds back further output until
// its queued buffers are read, so the file is decoded only as fast as it is played.
void QAudioFileMixSource::pullDecoded()
{
    for (;;) {
        if (!m_pending.isValid()) {
            if (!m_decoder->bufferAvailable())
                break;
            m_pending = m_decoder->read();
            if (!m_pending.isValid())
                break;
        }
        const int samples = m_pending.frameCount() * m_pending.format().channelCount();
        {
            std::lock_guard<std::mutex> lock(fileMixMutex);
            // A buffer that does not fit stays in m_pending for the next call: with 95000 of 96000
            // samples held, one of 2048 waits. An empty ring takes any buffer, as one larger than
            // the whole ring would otherwise wait forever. The lock ends with this block because
            // processBuffer takes the same non-recursive mutex.
            if (samples > m_ring.freeSpace() && m_ring.size() > 0)
                return;
        }
        processBuffer(m_pending);
        m_pending = QAudioBuffer();
    }
    // Reached only when nothing is pending and the decoder has no buffer to give. If the decoder
    // finishes while the ring is full, a later timer tick gets here.
    if (m_decoderFinished && !m_decodingDone.load()) {
        m_decodingDone.store(true);
        m_refillTimer->stop();
    }
}

void QAudioFileMixSource::onDecoderFinished()
{
    // Set before the pull, so that this call can already mark decoding done.
    m_decoderFinished = true;
    pullDecoded();
}

void QAudioFileMixSource::onDecoderError()
{
    m_errorState.store(kDecodeFailed);
    MSC_ERROR("background music decode failed: %s", qUtf8Printable(m_decoder->errorString()));
    // The ring is left alone, so samples decoded before the error can still be served.
    m_decoderFinished = true;
    m_decodingDone.store(true);
    m_refillTimer->stop();
}
