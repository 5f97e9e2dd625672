/*
 * Mixes each microphone block with the added sources, in the capture call itself.
 * RecordedDataIsAvailable stores the block in m_micFrame and runs the WebRTC mixer, which calls
 * back into GetAudioFrameWithInfo on this same object to fetch it, along with the other sources.
 * The mix lands in the caller's frame and then goes to the sinks. Sources change under
 * m_sourceMutex, while the microphone switch and the counters are atomics.
 */
#include "audio/audio_input_mixer.h"

#include <algorithm>
#include <functional>
#include <string>

#include "audio/fix_output_rate_calculator.h"
#include "mivo/mivo_client.h"

namespace {

int ssrcOfName(const std::string& name)
{
    // Going through uint32_t keeps the low 32 bits of the hash, so the result may be negative.
    return static_cast<int>(static_cast<uint32_t>(std::hash<std::string>{}(name)));
}

} // namespace

AudioInputMixer* AudioInputMixer::processMixer()
{
    // The Qt layer gives the session no other kind of mixer.
    return dynamic_cast<AudioInputMixer*>(zorva::MivoClient::getAudioInpputMixer());
}

AudioInputMixer::AudioInputMixer()
    : m_ssrc(ssrcOfName("audioinputmic")),
      m_micFrame(std::make_unique<webrtc::AudioFrame>())
{
    // Rate 0 makes the calculator follow the first source's preferred rate, so the microphone has
    // to be added before any other source.
    m_mixer = webrtc::AudioMixerImpl::Create(std::make_unique<FixOutputRateCalculator>(0), false,
                                             kMaxSourcesMixed);
    AudioInputMixer::AddSource(this);
}

AudioInputMixer::~AudioInputMixer() = default;

webrtc::AudioMixer::Source::AudioFrameInfo AudioInputMixer::GetAudioFrameWithInfo(
    int /*sample_rate_hz*/, webrtc::AudioFrame* audio_frame)
{
    // Muted leaves only the microphone out of the mix; the other sources are still mixed.
    if (!m_micEnabled.load())
        return AudioFrameInfo::kMuted;
    audio_frame->UpdateFrame(0, m_micFrame->data(), m_micFrame->samples_per_channel(),
                             m_micFrame->sample_rate_hz(), webrtc::AudioFrame::kNormalSpeech,
                             webrtc::AudioFrame::kVadActive, m_micFrame->num_channels());
    return AudioFrameInfo::kNormal;
}

int AudioInputMixer::Ssrc() const
{
    return m_ssrc;
}

int AudioInputMixer::PreferredSampleRate() const
{
    return m_sampleRate.load();
}

void AudioInputMixer::AddSink(webrtc::AudioTrackSinkInterface* sink)
{
    m_sinks.add(sink);
}

void AudioInputMixer::RemoveSink(webrtc::AudioTrackSinkInterface* sink)
{
    m_sinks.remove(sink);
}

bool AudioInputMixer::AddSource(webrtc::AudioMixer::Source* source)
{
    // The lock spans both the WebRTC call and the list update, so that m_sources matches what the
    // WebRTC mixer holds.
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    if (!source || std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end())
        return false;
    if (!m_mixer->AddSource(source))
        return false;
    m_sources.push_back(source);
    m_sourceNum.fetch_add(1);
    return true;
}

void AudioInputMixer::RemoveSource(webrtc::AudioMixer::Source* source)
{
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    auto held = std::find(m_sources.begin(), m_sources.end(), source);
    if (held != m_sources.end()) {
        m_mixer->RemoveSource(source);
        m_sources.erase(held);
    }
    m_sourceNum.fetch_sub(1);
}

int32_t AudioInputMixer::RecordedDataIsAvailable(const void* audioSamples, size_t nSamples,
                                                 size_t /*nBytesPerSample*/, size_t nChannels,
                                                 uint32_t samplesPerSec, uint32_t /*totalDelayMS*/,
                                                 int32_t /*clockDrift*/, uint32_t /*currentMicLevel*/,
                                                 bool /*keyPressed*/, uint32_t& /*newMicLevel*/,
                                                 webrtc::AudioFrame* audioFrame)
{
    // The rate and the microphone frame must be stored before Mix, which asks for
    // PreferredSampleRate and the frame while it runs. nSamples counts samples per channel: 480
    // for 10 ms at 48000 Hz.
    m_sampleRate.store(static_cast<int>(samplesPerSec));
    m_channelNum.store(static_cast<int>(nChannels));
    m_micFrame->UpdateFrame(0, static_cast<const int16_t*>(audioSamples), nSamples,
                            static_cast<int>(samplesPerSec), webrtc::AudioFrame::kNormalSpeech,
                            webrtc::AudioFrame::kVadActive, nChannels);
    m_mixer->Mix(nChannels, audioFrame);
    // With the microphone off and no second source counted, the sinks get nothing, though
    // audioFrame has already been filled for the caller. With the microphone off and a count of 2,
    // the sinks still receive the mix.
    if (!m_micEnabled.load() && m_sourceNum.load() < 2)
        return 0;
    m_sinks.deliver(audioFrame->data(), audioFrame->sample_rate_hz(), audioFrame->num_channels(),
                    audioFrame->samples_per_channel());
    return 0;
}
