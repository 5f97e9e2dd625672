#pragma once

// The first audio transport of the audio device: every 10 ms block of captured and played audio of
// the process passes through it.
//
// Capture: the block goes through the input mixer (when one is set), and the mixed block goes on to
// the next transport (the voice engine's). Playout: the next transport fills the block, then every
// sink sees the block that is about to be played.
//
// Thread affinity: RecordedDataIsAvailable runs on the audio device's capture thread,
// NeedMorePlayData and PullRenderData on its playout thread; setNextTransport on the thread that
// registers a callback on the device (only while the device is idle); setAudioInputMixer, AddSink,
// RemoveSink and getChannelNum on any thread; onPlayoutStopped on the thread that stops the device's
// playout.

#include <atomic>
#include <mutex>
#include <vector>

#include <api/media_stream_interface.h>

#include "mivo/audio_input_mixer_interface.h"
#include "mivo/audio_sink_list.h"
#include "platform/pulse/chainable_audio_transport.h"

class AudioTransportInterceptor : public zorva::ChainableAudioTransport {
public:
    AudioTransportInterceptor() = default;
    ~AudioTransportInterceptor() override = default;
    AudioTransportInterceptor(const AudioTransportInterceptor&) = delete;
    AudioTransportInterceptor& operator=(const AudioTransportInterceptor&) = delete;

    int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                    size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                    int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                    uint32_t& newMicLevel) override;
    // The form with the estimated capture time: the same path, the time goes on to the next transport.
    int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                    size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                    int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                    uint32_t& newMicLevel, int64_t estimatedCaptureTimeNS) override;
    int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels,
                             uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                             int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
    void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                        size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                        int64_t* ntp_time_ms) override;
    void setNextTransport(webrtc::AudioTransport* next) override;
    // Playout stopped: the channel number goes back to 0 until the next playout request, so that
    // a reader knows nothing is played.
    void onPlayoutStopped() override;

    // Null detaches the mixer: captured blocks then pass unmixed. Returns only when no capture block
    // uses the previous mixer any more, so the caller may delete it then.
    virtual void setAudioInputMixer(zorva::AudioInputMixerInterface* mixer);
    virtual void AddSink(webrtc::AudioTrackSinkInterface* sink);
    // Removes every entry of the sink; returns only when no call into it is running.
    virtual void RemoveSink(webrtc::AudioTrackSinkInterface* sink);

    // The channel count of the latest playout request (0 before the first and after playout
    // stopped).
    int getChannelNum() const { return m_channelNum.load(); }

private:
    template <typename Forward>
    void deliverCaptured(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                         size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                         int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                         uint32_t& newMicLevel, const Forward& forward);

    std::atomic<webrtc::AudioTransport*> m_nextTransport{nullptr};
    // Held while a capture block uses the mixer and while the mixer is replaced; the mixer and its
    // sinks therefore never call setAudioInputMixer.
    std::mutex m_mixerMutex;
    zorva::AudioInputMixerInterface* m_audioInputMixer{nullptr};
    zorva::AudioSinkList m_sinks;
    std::atomic<int> m_channelNum{0};
};
