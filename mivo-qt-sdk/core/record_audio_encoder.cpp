#include "core/record_audio_encoder.h"

#include "core/record_settings.h"

#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "audio/audio_input_mixer.h"
#include "mivo/audio_transport_interceptor.h"
#include "audio/fix_output_rate_calculator.h"

#define MSC_CLASS "q_room_record"
#include "mediasoupclient/Logger.hpp"

namespace zorva::record {

namespace {

std::unique_ptr<webrtc::AudioEncoder> makeOpus()
{
    const webrtc::SdpAudioFormat format("opus", kAudioSampleRate, kAudioChannels, {{"stereo", "1"}});
    const absl::optional<webrtc::AudioEncoderOpusConfig> config = webrtc::AudioEncoderOpus::SdpToConfig(format);
    if (!config) {
        MSC_ERROR("no Opus configuration for %d Hz, %d channels", kAudioSampleRate, kAudioChannels);
        return nullptr;
    }
    return webrtc::AudioEncoderOpus::MakeAudioEncoder(*config, kOpusPayloadType);
}

} // namespace

RecordAudioEncoder::RecordAudioEncoder(AudioInputMixer* inputMixer, AudioTransportInterceptor* interceptor)
    : m_mixer(webrtc::AudioMixerImpl::Create(std::make_unique<FixOutputRateCalculator>(kAudioSampleRate), false,
                                             kMixerMaxSources))
{
    if (inputMixer != nullptr) {
        m_inputTap = std::make_unique<QAudioTrackMixSource<AudioInputMixer>>("audioinput", inputMixer);
        m_mixer->AddSource(m_inputTap.get());
    }
    if (interceptor != nullptr) {
        m_outputTap = std::make_unique<QAudioTrackMixSource<AudioTransportInterceptor>>("audiooutput", interceptor);
        m_mixer->AddSource(m_outputTap.get());
    }
    m_opus = makeOpus();
}

RecordAudioEncoder::~RecordAudioEncoder()
{
    // Each tap leaves its producer, waiting for a block in progress, before the mixer goes.
    if (m_inputTap)
        m_mixer->RemoveSource(m_inputTap.get());
    if (m_outputTap)
        m_mixer->RemoveSource(m_outputTap.get());
    m_inputTap.reset();
    m_outputTap.reset();
}

uint32_t RecordAudioEncoder::encodeBlock(uint32_t blockIndex, rtc::Buffer* packet)
{
    packet->Clear();
    if (!m_opus)
        return blockIndex;
    m_mixer->Mix(kAudioChannels, &m_mix);
    if (m_mix.sample_rate_hz() != kAudioSampleRate || m_mix.num_channels() != static_cast<size_t>(kAudioChannels) || m_mix.samples_per_channel() != static_cast<size_t>(kAudioSampleRate * kAudioBlockMs / 1000)) {
        // Not a block Opus takes: the block is silent instead, so the track stays unbroken.
        return encodeSilence(blockIndex, packet);
    }
    const size_t samples = m_mix.samples_per_channel() * m_mix.num_channels();
    return m_opus->Encode(blockIndex, rtc::ArrayView<const int16_t>(m_mix.data(), samples), packet).encoded_timestamp;
}

uint32_t RecordAudioEncoder::encodeSilence(uint32_t blockIndex, rtc::Buffer* packet)
{
    packet->Clear();
    if (!m_opus)
        return blockIndex;
    if (m_silence.samples_per_channel() == 0) {
        m_silence.UpdateFrame(0, nullptr, kAudioSampleRate * kAudioBlockMs / 1000, kAudioSampleRate,
                              webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadPassive, kAudioChannels);
    }
    const size_t samples = m_silence.samples_per_channel() * m_silence.num_channels();
    return m_opus->Encode(blockIndex, rtc::ArrayView<const int16_t>(m_silence.data(), samples), packet)
        .encoded_timestamp;
}

void RecordAudioEncoder::discardBlock()
{
    m_mixer->Mix(kAudioChannels, &m_mix);
}

void RecordAudioEncoder::flushTaps()
{
    if (m_inputTap)
        m_inputTap->flushCache();
    if (m_outputTap)
        m_outputTap->flushCache();
}

} // namespace zorva::record
