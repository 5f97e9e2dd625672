#pragma once

// The recording's audio: its own WebRTC mixer, fed by two taps (the mixed microphone of the input
// mixer, "audioinput", and the played-out audio of the interceptor, "audiooutput"), mixed at
// 48 kHz in stereo whatever the taps deliver, and encoded with Opus. The Opus encoder takes only
// 10 ms blocks of 48 kHz stereo, so the mix never asks for anything else.
//
// Thread affinity: created and destroyed on the GUI thread (the taps register with their producers
// there); encodeBlock runs on the audio thread of the producer the recorder is attached to, one
// block at a time.

#include <cstdint>
#include <memory>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/scoped_refptr.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "rtc_base/buffer.h"

#include "audio/q_audio_track_mix_source.h"

class AudioInputMixer;
class AudioTransportInterceptor;

namespace zorva::record {

class RecordAudioEncoder {
public:
    // Either producer may be null: its tap is then left out.
    RecordAudioEncoder(AudioInputMixer* inputMixer, AudioTransportInterceptor* interceptor);
    ~RecordAudioEncoder();
    RecordAudioEncoder(const RecordAudioEncoder&) = delete;
    RecordAudioEncoder& operator=(const RecordAudioEncoder&) = delete;

    bool ready() const { return m_opus != nullptr; }
    // Mixes the next 10 ms of the taps and encodes it as the block of the given index; packet
    // receives the bytes of a finished Opus packet, or nothing while the encoder collects its
    // frame. The answer is the index of the packet's first block.
    uint32_t encodeBlock(uint32_t blockIndex, rtc::Buffer* packet);
    // Encodes 10 ms of silence as the block of the given index, leaving the taps alone.
    uint32_t encodeSilence(uint32_t blockIndex, rtc::Buffer* packet);
    // Mixes the next 10 ms of the taps and throws it away.
    void discardBlock();
    // Empties the taps, so that audio delivered before a gap is not played after it.
    void flushTaps();

private:
    uint32_t encode(uint32_t blockIndex, rtc::Buffer* packet);

    rtc::scoped_refptr<webrtc::AudioMixerImpl> m_mixer;
    std::unique_ptr<QAudioTrackMixSource<AudioInputMixer>> m_inputTap;
    std::unique_ptr<QAudioTrackMixSource<AudioTransportInterceptor>> m_outputTap;
    std::unique_ptr<webrtc::AudioEncoder> m_opus;
    webrtc::AudioFrame m_mix;
    webrtc::AudioFrame m_silence;
};

} // namespace zorva::record
