/*
 * Puts the PulseAudio module inside the chaining wrapper and returns that wrapper as the generic
 * WebRTC interface; the factory argument is ignored.
 */
#include "platform/pulse/platform_audio_device_module.h"

#include "platform/pulse/chaining_audio_device_module.h"
#include "platform/pulse/pulse_audio_device_module.h"

namespace zorva {

rtc::scoped_refptr<webrtc::AudioDeviceModule> createPlatformAudioDeviceModule(
    webrtc::TaskQueueFactory* /*taskQueueFactory*/)
{
    return ChainingAudioDeviceModule::Create(pulse::PulseAudioDeviceModule::Create());
}

} // namespace zorva
