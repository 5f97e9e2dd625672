/*
 * Passes captured and played audio blocks between the audio device and the next transport. Both
 * capture callbacks funnel into one template, which mixes the block under the mixer mutex and then
 * calls back into a lambda that picks the matching overload of the next transport. The playout
 * callback lets the next transport fill the buffer before the sinks read it. The next transport
 * and the channel count are atomics, so playout never waits for the mixer mutex.
 */
#include "mivo/audio_transport_interceptor.h"

#include <algorithm>

#include <api/audio/audio_frame.h>

// Shared body of the two capture callbacks. The forward callable gets just the transport and the
// samples; the other arguments are captured by the caller's lambda, so the mixed block goes out
// with the device's own sample count, channels and rate. The mixer must therefore fill the frame
// in that same format.
template <typename Forward>
void AudioTransportInterceptor::deliverCaptured(const void* audioSamples, size_t nSamples,
                                                size_t nBytesPerSample, size_t nChannels,
                                                uint32_t samplesPerSec, uint32_t totalDelayMS,
                                                int32_t clockDrift, uint32_t currentMicLevel,
                                                bool keyPressed, uint32_t& newMicLevel,
                                                const Forward& forward)
{
    webrtc::AudioTransport* next = m_nextTransport.load();
    // Held through the forward call too, so replacing the mixer also waits for the next transport
    // to finish with this block.
    std::lock_guard<std::mutex> lock(m_mixerMutex);
    if (!m_audioInputMixer) {
        if (next)
            forward(next, audioSamples);
        return;
    }
    // Lives on this thread's stack for the block: no allocation per block.
    webrtc::AudioFrame mixed;
    int32_t result = m_audioInputMixer->RecordedDataIsAvailable(
        audioSamples, nSamples, nBytesPerSample, nChannels, samplesPerSec, totalDelayMS, clockDrift,
        currentMicLevel, keyPressed, newMicLevel, &mixed);
    // A nonzero mixer result drops the block: neither the mixed nor the raw samples go on.
    if (result == 0 && next)
        forward(next, mixed.data());
}

int32_t AudioTransportInterceptor::RecordedDataIsAvailable(
    const void* audioSamples, size_t nSamples, size_t nBytesPerSample, size_t nChannels,
    uint32_t samplesPerSec, uint32_t totalDelayMS, int32_t clockDrift, uint32_t currentMicLevel,
    bool keyPressed, uint32_t& newMicLevel)
{
    deliverCaptured(audioSamples, nSamples, nBytesPerSample, nChannels, samplesPerSec, totalDelayMS,
                    clockDrift, currentMicLevel, keyPressed, newMicLevel,
                    [&](webrtc::AudioTransport* next, const void* samples) {
                        next->RecordedDataIsAvailable(samples, nSamples, nBytesPerSample, nChannels,
                                                      samplesPerSec, totalDelayMS, clockDrift,
                                                      currentMicLevel, keyPressed, newMicLevel);
                    });
    // The device gets 0 even when the block was dropped or no next transport is set.
    return 0;
}

int32_t AudioTransportInterceptor::RecordedDataIsAvailable(
    const void* audioSamples, size_t nSamples, size_t nBytesPerSample, size_t nChannels,
    uint32_t samplesPerSec, uint32_t totalDelayMS, int32_t clockDrift, uint32_t currentMicLevel,
    bool keyPressed, uint32_t& newMicLevel, int64_t estimatedCaptureTimeNS)
{
    deliverCaptured(audioSamples, nSamples, nBytesPerSample, nChannels, samplesPerSec, totalDelayMS,
                    clockDrift, currentMicLevel, keyPressed, newMicLevel,
                    [&](webrtc::AudioTransport* next, const void* samples) {
                        next->RecordedDataIsAvailable(samples, nSamples, nBytesPerSample, nChannels,
                                                      samplesPerSec, totalDelayMS, clockDrift,
                                                      currentMicLevel, keyPressed, newMicLevel,
                                                      estimatedCaptureTimeNS);
                    });
    return 0;
}

int32_t AudioTransportInterceptor::NeedMorePlayData(size_t nSamples, size_t nBytesPerSample,
                                                    size_t nChannels, uint32_t samplesPerSec,
                                                    void* audioSamples, size_t& nSamplesOut,
                                                    int64_t* elapsed_time_ms, int64_t* ntp_time_ms)
{
    // Stored on each request, so a stereo request makes getChannelNum() return 2 until a request
    // with another count or a playout stop.
    m_channelNum.store(static_cast<int>(nChannels));
    if (webrtc::AudioTransport* next = m_nextTransport.load())
        next->NeedMorePlayData(nSamples, nBytesPerSample, nChannels, samplesPerSec, audioSamples,
                               nSamplesOut, elapsed_time_ms, ntp_time_ms);
    // Must follow the next transport's call, which writes the samples into this buffer.
    m_sinks.deliver(audioSamples, static_cast<int>(samplesPerSec), nChannels, nSamples);
    return 0;
}

void AudioTransportInterceptor::PullRenderData(int bits_per_sample, int sample_rate,
                                               size_t number_of_channels, size_t number_of_frames,
                                               void* audio_data, int64_t* elapsed_time_ms,
                                               int64_t* ntp_time_ms)
{
    // This path reaches neither the sinks nor the channel count.
    if (webrtc::AudioTransport* next = m_nextTransport.load())
        next->PullRenderData(bits_per_sample, sample_rate, number_of_channels, number_of_frames,
                             audio_data, elapsed_time_ms, ntp_time_ms);
}

void AudioTransportInterceptor::setNextTransport(webrtc::AudioTransport* next)
{
    // Each callback loads the pointer once, so a block already under way finishes with the
    // transport it began with.
    m_nextTransport.store(next);
}

void AudioTransportInterceptor::onPlayoutStopped()
{
    m_channelNum.store(0);
}

void AudioTransportInterceptor::setAudioInputMixer(zorva::AudioInputMixerInterface* mixer)
{
    std::lock_guard<std::mutex> lock(m_mixerMutex);
    m_audioInputMixer = mixer;
}

void AudioTransportInterceptor::AddSink(webrtc::AudioTrackSinkInterface* sink)
{
    m_sinks.add(sink);
}

void AudioTransportInterceptor::RemoveSink(webrtc::AudioTrackSinkInterface* sink)
{
    m_sinks.remove(sink);
}
