#pragma once

// Serves 10 ms frames from a ring of interleaved 16-bit samples, resampled to the rate a mixer asks
// for. Shared by the mix sources that buffer audio in a ring.
//
// Thread affinity: none of its own; the owner calls it under the lock that guards the ring. It
// allocates only when the format grows (scratch buffers) or first needs resampling.

#include <memory>
#include <vector>

#include <api/audio/audio_frame.h>
#include <api/audio/audio_mixer.h>
#include <common_audio/resampler/include/push_resampler.h>

#include "audio/circular_buffer.h"

class RingFrameReader {
public:
    using AudioFrameInfo = webrtc::AudioMixer::Source::AudioFrameInfo;

    RingFrameReader();
    ~RingFrameReader();

    // Takes 10 ms of the ring's format (sourceRate, channels) and writes it to frame at targetRate.
    // Muted, consuming nothing, when the format is unknown or less than 10 ms is buffered.
    // gainPercent (0..100) scales the samples served.
    AudioFrameInfo serve(CircularBuffer<short>& ring, int sourceRate, int channels, int targetRate,
                         webrtc::AudioFrame* frame, int gainPercent = 100);

private:
    const int16_t* resample(int sourceRate, int channels, int targetRate, int need, int* produced);

    std::unique_ptr<webrtc::PushResampler<int16_t>> m_resampler;
    std::vector<int16_t> m_input;
    std::vector<int16_t> m_output;
};
