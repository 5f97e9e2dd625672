#pragma once

// A tap that turns the audio a producer hands to its sinks into a mixer source: it buffers what it
// receives and serves it again as 10 ms frames, resampled to the rate the reading mixer asks for.
// T is the producer: AudioInputMixer (the mixed microphone) or AudioTransportInterceptor (playout).
//
// Thread affinity: constructed and destroyed on the GUI thread; OnData runs on the producer's audio
// thread (with the producer's sink mutex held); GetAudioFrameWithInfo on the thread of the reading
// mixer. The source mutex guards the ring, the format, the resampler and the scratch buffers; it is
// taken after the producer's sink mutex, never before.

#include <functional>
#include <mutex>
#include <string>

#include <api/audio/audio_frame.h>
#include <api/audio/audio_mixer.h>
#include <api/media_stream_interface.h>

#include "audio/circular_buffer.h"
#include "audio/ring_frame_reader.h"

template <typename T>
class QAudioTrackMixSource : public webrtc::AudioMixer::Source, public webrtc::AudioTrackSinkInterface {
public:
    static constexpr int kRingCapacity = 4096;

    QAudioTrackMixSource(std::string name, T* producer)
        : m_name(std::move(name)), m_producer(producer), m_ring(kRingCapacity)
    {
        m_producer->AddSink(this);
    }

    ~QAudioTrackMixSource() override { m_producer->RemoveSink(this); }

    QAudioTrackMixSource(const QAudioTrackMixSource&) = delete;
    QAudioTrackMixSource& operator=(const QAudioTrackMixSource&) = delete;

    AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* audio_frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reader.serve(m_ring, m_sampleRate, m_channels, sample_rate_hz, audio_frame);
    }

    int Ssrc() const override
    {
        return static_cast<int>(static_cast<uint32_t>(std::hash<std::string>{}(m_name)));
    }

    int PreferredSampleRate() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sampleRate;
    }

    void OnData(const void* audio_data, int /*bits_per_sample*/, int sample_rate,
                size_t number_of_channels, size_t number_of_frames) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sampleRate = sample_rate;
        m_channels = static_cast<int>(number_of_channels);
        m_ring.write(static_cast<const short*>(audio_data),
                     static_cast<int>(number_of_channels * number_of_frames));
    }

    int NumPreferredChannels() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_channels;
    }

    // Empties the ring.
    void flushCache()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ring.reset();
    }

    const std::string& name() const { return m_name; }

private:
    const std::string m_name;
    int m_sampleRate{0};
    int m_channels{0};
    T* const m_producer;
    CircularBuffer<short> m_ring;
    mutable std::mutex m_mutex;
    // The resampler and the scratch buffers.
    RingFrameReader m_reader;
};

class AudioInputMixer;
class AudioTransportInterceptor;
extern template class QAudioTrackMixSource<AudioInputMixer>;
extern template class QAudioTrackMixSource<AudioTransportInterceptor>;
