#pragma once

// The microphone's public audio options as WebRTC's audio options.
//
// Thread affinity: none (a pure conversion).

#include <api/audio_options.h>

#include "q_audio_options.h"

namespace mivo {

class AudioUtil {
public:
    // Every setting that is set is copied; unset ones stay unset. The settings this WebRTC build
    // has no member for are dropped (see q_audio_options.h).
    static cricket::AudioOptions fromQAudioOptions(QAudioOptions& options);
};

} // namespace mivo
