#define MSC_CLASS "mivo_client_pri"

// The process-wide start-up of MivoClientPri: the credentials and the client thread's start and
// stop; the media thread with WebRTC's threads, the peer-connection factory and the audio device
// with its interceptor and input mixer belong to the media engine (media_engine.h), to which the
// class-wide operations forward.
//
// Thread affinity: the application's (GUI) thread during start-up and at process end; the getters
// from any thread.

#include "mivo/mivo_client_pri.h"

#include <mediasoupclient/Logger.hpp>

#include "mivo/media_engine.h"

using zorva::MediaEngine;

std::string MivoClientPri::m_packageName;
std::string MivoClientPri::m_appId;
std::string MivoClientPri::m_appKey;

void MivoClientPri::init(std::string packageName, std::string appId, std::string appKey)
{
    MediaEngine::quietEngineLogging();
    m_packageName = std::move(packageName);
    m_appId = std::move(appId);
    m_appKey = std::move(appKey);
    startClientThread();
}

void MivoClientPri::cleanup()
{
    bool loopRunning;
    {
        std::lock_guard<std::recursive_mutex> hold(m_globalLock);
        loopRunning = m_pAsync != nullptr;
    }
    if (loopRunning) {
        stopClientThread();
        // Returns once the loop has ended: nothing of the client thread outlives the clean-up.
        joinClientThread();
    }
    MediaEngine::instance().retire();
}

void MivoClientPri::logEnable(bool enable)
{
    mediasoupclient::Logger::SetLogLevel(enable ? mediasoupclient::Logger::LogLevel::LOG_DEBUG
                                                : mediasoupclient::Logger::LogLevel::LOG_ERROR);
}

void MivoClientPri::createPeerConnectionFactory(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm)
{
    MediaEngine::instance().createPeerConnectionFactory(std::move(adm));
}

void MivoClientPri::setPeerConnectionFactory(webrtc::PeerConnectionFactoryInterface* factory)
{
    MediaEngine::instance().setPeerConnectionFactory(factory);
}

rtc::scoped_refptr<webrtc::AudioDeviceModule> MivoClientPri::createAudioDeviceModuleForPC(
    zorva::AudioInputMixerInterface* mixer)
{
    return MediaEngine::instance().createAudioDeviceModuleForPC(mixer);
}

webrtc::PeerConnectionFactoryInterface* MivoClientPri::getPeerConnectionFactory()
{
    return MediaEngine::instance().factory();
}

zorva::AudioInputMixerInterface* MivoClientPri::getAudioInpputMixer()
{
    return MediaEngine::instance().inputMixer();
}

AudioTransportInterceptor* MivoClientPri::getAudioTransportInterceptor()
{
    return MediaEngine::instance().interceptor();
}

void* MivoClientPri::getAudioOutputMixer()
{
    return MediaEngine::instance().outputMixer();
}

rtc::Thread* MivoClientPri::getMediasoupThread()
{
    return MediaEngine::instance().mediaThread();
}
