#pragma once

// The microphone mixing stage as the audio interceptor uses it: each captured 10 ms block goes in,
// the mixed block comes out. The Qt layer's AudioInputMixer implements it; the session holds the
// process's mixer through this interface and deletes it at clean-up.
//
// Thread affinity: RecordedDataIsAvailable runs on the audio device's capture thread.

#include <cstddef>
#include <cstdint>

namespace webrtc {
class AudioFrame;
}

namespace zorva {

class AudioInputMixerInterface {
public:
    virtual ~AudioInputMixerInterface() = default;

    // The ten arguments of the audio transport's capture call, plus the frame that receives the
    // mix. 0 when audioFrame holds the mixed block.
    virtual int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples,
                                            size_t nBytesPerSample, size_t nChannels,
                                            uint32_t samplesPerSec, uint32_t totalDelayMS,
                                            int32_t clockDrift, uint32_t currentMicLevel,
                                            bool keyPressed, uint32_t& newMicLevel,
                                            webrtc::AudioFrame* audioFrame) = 0;
};

} // namespace zorva
