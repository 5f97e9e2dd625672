/*
 * Instantiates the tap for both producers, whose full definitions are included here.
 */
#include "audio/q_audio_track_mix_source.h"

#include "audio/audio_input_mixer.h"
#include "mivo/audio_transport_interceptor.h"

template class QAudioTrackMixSource<AudioInputMixer>;
template class QAudioTrackMixSource<AudioTransportInterceptor>;
