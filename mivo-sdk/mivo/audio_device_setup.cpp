// Puts the interceptor and its mixer in front of the audio device at start-up, and takes the mixer
// out at clean-up. The mixer is set before the interceptor is registered, so the module's first
// block already finds it.
#define MSC_CLASS "audio_device_setup"

#include "mivo/audio_device_setup.h"

#include <mediasoupclient/Logger.hpp>

#include "mivo/audio_input_mixer_interface.h"
#include "mivo/audio_transport_interceptor.h"
#include "platform/pulse/platform_audio_device_module.h"

namespace zorva {

AudioDeviceSetup createAudioDeviceModuleForPC(webrtc::TaskQueueFactory* taskQueueFactory,
                                              AudioInputMixerInterface* mixer)
{
    AudioDeviceSetup setup;
    setup.mixer = mixer;
    setup.interceptor = new AudioTransportInterceptor();
    setup.interceptor->setAudioInputMixer(setup.mixer);
    setup.module = createPlatformAudioDeviceModule(taskQueueFactory);
    if (setup.module && setup.module->RegisterAudioCallback(setup.interceptor) != 0)
        MSC_ERROR("the audio interceptor could not be registered on the audio device");
    return setup;
}

void retireAudioInputMixer(AudioTransportInterceptor* interceptor, AudioInputMixerInterface*& mixer)
{
    // Detaching comes before the delete because a capture block may still be using the mixer.
    if (interceptor)
        interceptor->setAudioInputMixer(nullptr);
    delete mixer;
    mixer = nullptr;
}

} // namespace zorva
