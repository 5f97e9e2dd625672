#pragma once

// Signals, a tone detector and a fake voice-engine transport shared by the audio tests.
// Thread affinity: FakeVoiceTransport is called on audio threads and read by the test thread
// (guarded by its own mutex); the free functions are pure.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <modules/audio_device/include/audio_device_defines.h>

namespace zorva::test {

// Interleaved 16-bit samples of a sine; `phase` carries the position from one block to the next.
inline void fillTone(int16_t* out, size_t frames, size_t channels, int rate, double hz,
                     double amplitude, size_t* phase)
{
    for (size_t i = 0; i < frames; ++i, ++*phase) {
        auto value = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * hz * double(*phase) / rate));
        for (size_t c = 0; c < channels; ++c)
            out[i * channels + c] = value;
    }
}

// The share of the signal's power at hz (Goertzel), 0..1, of one channel of interleaved samples.
inline double toneShare(const std::vector<int16_t>& samples, size_t channels, int rate, double hz)
{
    const size_t frames = samples.size() / channels;
    if (frames == 0)
        return 0;
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0, s2 = 0, total = 0;
    for (size_t i = 0; i < frames; ++i) {
        double x = samples[i * channels];
        total += x * x;
        double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A pure tone of N samples gives power = total * N / 2.
    return total > 0 ? power / (total * double(frames) / 2.0) : 0;
}

inline double rms(const std::vector<int16_t>& samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

// A mono recording cut into windows of `window` frames: how many are louder than minRms, and the
// median share of the power at hz over those. A call's jitter buffer stretches and conceals
// audio, which breaks the tone's phase between windows (a detector over the whole recording then
// sees a smeared tone), but leaves most windows whole.
struct ToneInWindows {
    size_t loudWindows = 0;
    double medianShare = 0;
};

inline ToneInWindows toneInLoudWindows(const std::vector<int16_t>& samples, int rate, double hz,
                                       size_t window, double minRms)
{
    std::vector<double> shares;
    for (size_t i = 0; window > 0 && i + window <= samples.size(); i += window) {
        std::vector<int16_t> block(samples.begin() + static_cast<long>(i), samples.begin() + static_cast<long>(i + window));
        if (rms(block) > minRms)
            shares.push_back(toneShare(block, 1, rate, hz));
    }
    ToneInWindows tone;
    tone.loudWindows = shares.size();
    if (!shares.empty()) {
        std::nth_element(shares.begin(), shares.begin() + static_cast<long>(shares.size() / 2), shares.end());
        tone.medianShare = shares[shares.size() / 2];
    }
    return tone;
}

// Stands for the voice engine behind the interceptor: keeps what is captured, plays a tone.
class FakeVoiceTransport : public webrtc::AudioTransport {
public:
    explicit FakeVoiceTransport(double playHz = 0) : m_playHz(playHz) {}

    int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t, size_t nChannels,
                                    uint32_t samplesPerSec, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto* in = static_cast<const int16_t*>(audioSamples);
        m_captured.insert(m_captured.end(), in, in + nSamples * nChannels);
        m_capturedChannels = nChannels;
        m_capturedRate = static_cast<int>(samplesPerSec);
        ++m_captureCalls;
        return 0;
    }

    int32_t NeedMorePlayData(size_t nSamples, size_t, size_t nChannels, uint32_t samplesPerSec,
                             void* audioSamples, size_t& nSamplesOut, int64_t*, int64_t*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fillTone(static_cast<int16_t*>(audioSamples), nSamples, nChannels, int(samplesPerSec), m_playHz,
                 8000, &m_phase);
        nSamplesOut = nSamples;
        ++m_playCalls;
        return 0;
    }

    void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}

    std::vector<int16_t> captured() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_captured;
    }
    size_t capturedChannels() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_capturedChannels;
    }
    int capturedRate() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_capturedRate;
    }
    int captureCalls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_captureCalls;
    }
    int playCalls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_playCalls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_captured.clear();
        m_captureCalls = 0;
    }

private:
    const double m_playHz;
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_captured;
    size_t m_capturedChannels{0};
    int m_capturedRate{0};
    int m_captureCalls{0};
    int m_playCalls{0};
    size_t m_phase{0};
};

} // namespace zorva::test

#include <api/media_stream_interface.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zorva::test {

// A sink that keeps what it is given; it can take its time in OnData to widen race windows.
class RecordingSink : public webrtc::AudioTrackSinkInterface {
public:
    explicit RecordingSink(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) : m_delay(delay) {}

    void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
                size_t number_of_frames) override
    {
        m_inCall.store(true);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto* in = static_cast<const int16_t*>(audio_data);
            m_samples.insert(m_samples.end(), in, in + number_of_channels * number_of_frames);
            m_rate = sample_rate;
            m_channels = number_of_channels;
            m_frames = number_of_frames;
            m_bits = bits_per_sample;
        }
        ++m_calls;
        if (m_delay.count() > 0)
            std::this_thread::sleep_for(m_delay);
        m_inCall.store(false);
    }

    int calls() const { return m_calls.load(); }
    bool inCall() const { return m_inCall.load(); }
    std::vector<int16_t> samples() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }
    int rate() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rate;
    }
    size_t channels() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_channels;
    }
    size_t frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    int bits() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bits;
    }

private:
    const std::chrono::milliseconds m_delay;
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    int m_rate{0};
    size_t m_channels{0};
    size_t m_frames{0};
    int m_bits{0};
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_inCall{false};
};

} // namespace zorva::test
