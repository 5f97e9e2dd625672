#pragma once

// The microphone mixing stage: mixes each captured 10 ms block with the added sources (background
// music) and hands the mixed block to its sinks and back to the audio interceptor.
//
// The mixer is itself the first source of the WebRTC mixer it owns (the source of the microphone
// block), so the WebRTC mixer always mixes at the microphone's rate. The Qt layer makes the process's
// mixer at start-up and gives it to the session, whose audio interceptor mixes through it.
//
// Thread affinity: RecordedDataIsAvailable, GetAudioFrameWithInfo, Ssrc and PreferredSampleRate run
// on the audio device's capture thread; AddSource, RemoveSource, setMicEnable, AddSink and RemoveSink
// on the GUI thread; the getters on any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <api/audio/audio_frame.h>
#include <api/audio/audio_mixer.h>
#include <api/media_stream_interface.h>
#include <api/scoped_refptr.h>
#include <modules/audio_mixer/audio_mixer_impl.h>

#include "mivo/audio_input_mixer_interface.h"
#include "mivo/audio_sink_list.h"

class AudioInputMixer : public webrtc::AudioMixer::Source, public zorva::AudioInputMixerInterface {
public:
    // The process's mixer, the one the session holds (null before start-up and after clean-up).
    static AudioInputMixer* processMixer();

    // At most this many sources (the microphone included) are mixed into one block.
    static constexpr int kMaxSourcesMixed = 4;

    AudioInputMixer();
    ~AudioInputMixer() override;
    AudioInputMixer(const AudioInputMixer&) = delete;
    AudioInputMixer& operator=(const AudioInputMixer&) = delete;

    AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* audio_frame) override;
    int Ssrc() const override;
    int PreferredSampleRate() const override;

    virtual void AddSink(webrtc::AudioTrackSinkInterface* sink);
    // Removes every entry of the sink; returns only when no call into it is running.
    virtual void RemoveSink(webrtc::AudioTrackSinkInterface* sink);
    // False for a source that is null or already added; the count goes up only when accepted.
    virtual bool AddSource(webrtc::AudioMixer::Source* source);
    // The count goes down by one in every case; a source not held is not passed on to WebRTC.
    virtual void RemoveSource(webrtc::AudioMixer::Source* source);
    // The ten arguments of the audio transport's capture call, plus the frame that receives the mix.
    // Answers 0.
    int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                    size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                    int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                    uint32_t& newMicLevel, webrtc::AudioFrame* audioFrame) override;

    // 1 means the microphone only.
    int getSourceNum() const { return m_sourceNum.load(); }
    void setMicEnable(bool enable) { m_micEnabled.store(enable); }
    bool micEnable() const { return m_micEnabled.load(); }
    // The channel count of the last microphone block (0 before the first).
    int getChannelNum() const { return m_channelNum.load(); }

private:
    rtc::scoped_refptr<webrtc::AudioMixerImpl> m_mixer;
    const int m_ssrc;
    std::atomic<int> m_sampleRate{0};
    std::atomic<int> m_channelNum{0};
    std::unique_ptr<webrtc::AudioFrame> m_micFrame;
    std::atomic<int> m_sourceNum{0};
    std::atomic<bool> m_micEnabled{false};
    zorva::AudioSinkList m_sinks;
    // The sources the WebRTC mixer holds (it aborts on a duplicate or a foreign one).
    std::mutex m_sourceMutex;
    std::vector<webrtc::AudioMixer::Source*> m_sources;
};
