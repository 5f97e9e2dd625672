#pragma once

// The audio part of the process-wide start-up and clean-up: the input mixer (made by the layer
// above), the audio interceptor in front of the voice engine, and the platform's audio device module
// with the interceptor registered as its first audio callback. The session keeps the three objects
// class-wide.
//
// Thread affinity: the thread that runs the process-wide start-up and clean-up (the GUI thread).

#include <api/scoped_refptr.h>
#include <api/task_queue/task_queue_factory.h>
#include <modules/audio_device/include/audio_device.h>

class AudioTransportInterceptor;

namespace zorva {

class AudioInputMixerInterface;

struct AudioDeviceSetup {
    rtc::scoped_refptr<webrtc::AudioDeviceModule> module;
    AudioInputMixerInterface* mixer{nullptr};        // owned by the caller until retired
    AudioTransportInterceptor* interceptor{nullptr}; // lives until the process ends
};

// Creates the interceptor, gives it mixer (null: captured audio passes unmixed), creates the
// platform's default audio device module with the task-queue factory (which must outlive the
// module) and registers the interceptor on it first. A module that refuses the registration is
// logged; the objects are returned all the same, mixer among them.
AudioDeviceSetup createAudioDeviceModuleForPC(webrtc::TaskQueueFactory* taskQueueFactory,
                                              AudioInputMixerInterface* mixer);

// Detaches the mixer from the interceptor (waiting for a capture block that is using it), then
// deletes it and clears the pointer. Captured audio passes through unmixed from then on.
void retireAudioInputMixer(AudioTransportInterceptor* interceptor, AudioInputMixerInterface*& mixer);

} // namespace zorva
