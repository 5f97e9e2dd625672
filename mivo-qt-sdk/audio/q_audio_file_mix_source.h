#pragma once

// The background-music source: decodes an audio file (Qt Multimedia's decoder) into a ring of 16-bit
// interleaved samples and serves it to the input mixer as 10 ms frames at the rate the mixer asks for,
// scaled by the volume. With too little decoded it answers muted.
//
// Thread affinity: created, fed and destroyed on a thread with a Qt event loop (the GUI thread);
// GetAudioFrameWithInfo, Ssrc and PreferredSampleRate run on the audio capture thread; setVolume on
// any thread. One file-wide mutex guards the rings and formats of every instance.

#include <atomic>

#include <QAudioBuffer>
#include <QObject>
#include <QString>

#include <api/audio/audio_mixer.h>

#include "audio/circular_buffer.h"
#include "audio/ring_frame_reader.h"

class QAudioDecoder;
class QTimer;

class QAudioFileMixSource : public QObject, public webrtc::AudioMixer::Source {
    Q_OBJECT
public:
    // The decoder's output: what the ring holds.
    static constexpr int kDecodeRate = 48000;
    static constexpr int kDecodeChannels = 2;
    // One second of decoded audio.
    static constexpr int kRingCapacity = kDecodeRate * kDecodeChannels;
    // Error states.
    static constexpr int kNoError = 0;
    static constexpr int kDecodeFailed = 1;
    static constexpr int kUnsupportedFormat = 2;

    // Starts decoding filePath at once; errors are logged and leave the source muted.
    explicit QAudioFileMixSource(const QString& filePath);
    ~QAudioFileMixSource() override;

    AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* audio_frame) override;
    int Ssrc() const override;
    int PreferredSampleRate() const override;

    // Clamped to 0..100; 100 plays the file as decoded.
    void setVolume(int volume);
    int volume() const { return m_volume.load(); }
    int errorState() const { return m_errorState.load(); }
    // True once the whole file went into the ring (or decoding failed).
    bool decodingDone() const { return m_decodingDone.load(); }
    // Samples decoded and not served yet.
    int bufferedSamples() const;

public Q_SLOTS:
    // Appends a decoded buffer to the ring; a buffer that is not 16-bit signed integer is refused.
    void processBuffer(QAudioBuffer buffer);

private:
    void pullDecoded();
    void onDecoderError();
    void onDecoderFinished();

    QAudioDecoder* m_decoder{nullptr};
    QTimer* m_refillTimer{nullptr};
    QAudioBuffer m_pending;
    int m_sampleRate{0};
    const int m_ssrc{0};
    int m_channels{0};
    CircularBuffer<short> m_ring;
    RingFrameReader m_reader;
    std::atomic<int> m_errorState{kNoError};
    std::atomic<int> m_volume{100};
    std::atomic<bool> m_decodingDone{false};
    bool m_decoderFinished{false};
};
