#pragma once

// The platform's default audio device module of this SDK on Linux: the PulseAudio module behind
// the SDK's registration rule (the first registered transport stays and chains the later ones).
//
// Thread affinity: any thread.

#include <api/scoped_refptr.h>
#include <api/task_queue/task_queue_factory.h>
#include <modules/audio_device/include/audio_device.h>

namespace zorva {

// The task-queue factory is accepted for the shape of WebRTC's own factory; the PulseAudio module
// runs its audio on threads of its own and does not keep it.
rtc::scoped_refptr<webrtc::AudioDeviceModule> createPlatformAudioDeviceModule(
    webrtc::TaskQueueFactory* taskQueueFactory);

} // namespace zorva
