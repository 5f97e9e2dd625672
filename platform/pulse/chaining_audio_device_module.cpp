#define MSC_CLASS "chaining_audio_device_module"

#include "platform/pulse/chaining_audio_device_module.h"

#include <api/make_ref_counted.h>

#include <mediasoupclient/Logger.hpp>

#include "platform/pulse/chainable_audio_transport.h"

namespace zorva {

rtc::scoped_refptr<webrtc::AudioDeviceModule> ChainingAudioDeviceModule::Create(
    rtc::scoped_refptr<webrtc::AudioDeviceModule> inner)
{
    if (!inner)
        return nullptr;
    return rtc::make_ref_counted<ChainingAudioDeviceModule>(std::move(inner));
}

ChainingAudioDeviceModule::ChainingAudioDeviceModule(rtc::scoped_refptr<webrtc::AudioDeviceModule> inner)
    : m_inner(std::move(inner))
{
}

ChainingAudioDeviceModule::~ChainingAudioDeviceModule() = default;

int32_t ChainingAudioDeviceModule::RegisterAudioCallback(webrtc::AudioTransport* audioCallback)
{
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    if (m_inner->Playing() || m_inner->Recording()) {
        MSC_ERROR("Failed to set audio transport since media was active");
        return -1;
    }
    if (m_first) {
        if (m_firstChainable)
            m_firstChainable->setNextTransport(audioCallback);
        return 0;
    }
    int32_t result = m_inner->RegisterAudioCallback(audioCallback);
    if (result == 0 && audioCallback) {
        m_first = audioCallback;
        m_firstChainable = dynamic_cast<ChainableAudioTransport*>(audioCallback);
    }
    return result;
}

int32_t ChainingAudioDeviceModule::StopPlayout()
{
    const int32_t result = m_inner->StopPlayout();
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    if (m_firstChainable && !m_inner->Playing())
        m_firstChainable->onPlayoutStopped();
    return result;
}

} // namespace zorva
