/*
 * Fills four fields with bools; the rest stay null QVariants.
 */
#include "q_audio_options.h"

QAudioOptions::QAudioOptions()
    : echoCancellation(true), autoGainControl(false), noiseSuppression(true), highpassFilter(true)
{
}
