#define MSC_CLASS "mivo_client_pri"

// The process-wide start-up of MivoClientPri: the credentials, the client thread's start and
// stop, the media thread with WebRTC's threads and the peer-connection factory, and the audio
// device module with its interceptor and input mixer.
//
// Thread affinity: the application's (GUI) thread during start-up and at process end; the getters
// from any thread.

#include "mivo/mivo_client_pri.h"

#include <mutex>
#include <vector>

#include <mediasoupclient/Logger.hpp>

#include "mivo/audio_device_setup.h"
#include "mivo/audio_input_mixer_interface.h"
#include "mivo/audio_transport_interceptor.h"
#include "mivo/engine_field_trials.h"
#include "mivo/engine_warmup.h"
#include <api/audio_codecs/audio_decoder_factory_template.h>
#include <api/audio_codecs/audio_encoder_factory_template.h>
#include <api/audio_codecs/g711/audio_decoder_g711.h>
#include <api/audio_codecs/g711/audio_encoder_g711.h>
#include <api/audio_codecs/g722/audio_decoder_g722.h>
#include <api/audio_codecs/g722/audio_encoder_g722.h>
#include <api/audio_codecs/opus/audio_decoder_opus.h>
#include <api/audio_codecs/opus/audio_encoder_opus.h>
#include <api/create_peerconnection_factory.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <rtc_base/logging.h>
#include <rtc_base/thread.h>

namespace {

// Factories that cleanup() let go of while sessions may still use them; never released.
std::vector<webrtc::PeerConnectionFactoryInterface*>& g_retiredFactories =
    *new std::vector<webrtc::PeerConnectionFactoryInterface*>;

rtc::scoped_refptr<webrtc::AudioEncoderFactory> audioEncoderFactory()
{
    return webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus, webrtc::AudioEncoderG722,
                                             webrtc::AudioEncoderG711>();
}

rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory()
{
    return webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus, webrtc::AudioDecoderG722,
                                             webrtc::AudioDecoderG711>();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------------------------

rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> MivoClientPri::m_peerConFactory;
std::string MivoClientPri::m_packageName;
std::string MivoClientPri::m_appId;
std::string MivoClientPri::m_appKey;
rtc::Thread* MivoClientPri::m_mediasoupThread = nullptr;
rtc::Thread* MivoClientPri::m_networkThread = nullptr;
rtc::Thread* MivoClientPri::m_signalingThread = nullptr;
rtc::Thread* MivoClientPri::m_workerThread = nullptr;
zorva::AudioInputMixerInterface* MivoClientPri::m_audioInputMixer = nullptr;
AudioTransportInterceptor* MivoClientPri::m_audioTransportInterceptor = nullptr;
void* MivoClientPri::m_audioOutputMixer = nullptr;
std::unique_ptr<webrtc::TaskQueueFactory> MivoClientPri::m_taskQueueFactory;
std::mutex MivoClientPri::m_factoryMutex;

namespace {

// WebRTC's own lines would crowd the SDK's out of the output. Each step of the start-up calls this,
// whichever comes first.
void quietWebRtcLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        rtc::LogMessage::SetLogToStderr(false);
    });
}

} // namespace

void MivoClientPri::init(std::string packageName, std::string appId, std::string appKey)
{
    quietWebRtcLogging();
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

    {
        std::lock_guard<std::mutex> hold(m_factoryMutex);
        // Sessions that still run keep using the factory: drop the pointer, keep the reference.
        if (webrtc::PeerConnectionFactoryInterface* kept = m_peerConFactory.release())
            g_retiredFactories.push_back(kept);
    }

    // The engine's warm-up, started when the factory was made, may still be probing the engine;
    // it uses OpenSSL, which the process tears down at exit. A program that ends soon after its
    // start would crash there: let the warm-up end first.
    zorva::finishEngineWarmUp();

    if (m_audioTransportInterceptor)
        m_audioTransportInterceptor->setAudioInputMixer(nullptr);
    delete m_audioInputMixer;
    m_audioInputMixer = nullptr;
}

void MivoClientPri::logEnable(bool enable)
{
    mediasoupclient::Logger::SetLogLevel(enable ? mediasoupclient::Logger::LogLevel::LOG_DEBUG
                                                : mediasoupclient::Logger::LogLevel::LOG_ERROR);
}

void MivoClientPri::createPeerConnectionFactory(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm)
{
    quietWebRtcLogging();
    std::lock_guard<std::mutex> hold(m_factoryMutex);
    std::unique_ptr<rtc::Thread> media = rtc::Thread::Create();
    std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
    std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
    media->SetName("zorva_thread", nullptr);
    network->SetName("network_thread", nullptr);
    signaling->SetName("signaling_thread", nullptr);

    bool started = media->Start() && network->Start() && signaling->Start();
    // The threads are never stopped: sessions and WebRTC objects may use them until the end.
    m_mediasoupThread = media.release();
    m_networkThread = network.release();
    m_signalingThread = signaling.release();

    if (!m_workerThread) {
        std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
        worker->SetName("worker_thread", nullptr);
        if (worker->Start())
            m_workerThread = worker.release();
        else
            started = false;
    }

    if (!started) {
        MSC_ERROR("rtc thread start errored");
        return;
    }

    zorva::applyEngineFieldTrials();
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
        webrtc::CreatePeerConnectionFactory(
            m_networkThread, m_workerThread, m_signalingThread, adm, audioEncoderFactory(),
            audioDecoderFactory(), webrtc::CreateBuiltinVideoEncoderFactory(),
            webrtc::CreateBuiltinVideoDecoderFactory(), nullptr /* audio mixer */,
            nullptr /* audio processing */, nullptr /* audio frame processor */);
    if (!factory) {
        MSC_ERROR("peer connection factory creation failed");
        return;
    }
    // Room servers on this machine are reached through the loopback adapter.
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;
    factory->SetOptions(options);
    m_peerConFactory = factory;
    // Off the user's first join: on a thread of its own, beside the media thread.
    zorva::startEngineWarmUp(factory.get());
}

void MivoClientPri::setPeerConnectionFactory(webrtc::PeerConnectionFactoryInterface* factory)
{
    std::lock_guard<std::mutex> hold(m_factoryMutex);
    if (!m_mediasoupThread) {
        std::unique_ptr<rtc::Thread> media = rtc::Thread::Create();
        media->SetName("zorva_thread", nullptr);
        media->Start();
        m_mediasoupThread = media.release();
    }
    m_peerConFactory = rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>(factory);
}

rtc::scoped_refptr<webrtc::AudioDeviceModule> MivoClientPri::createAudioDeviceModuleForPC(
    zorva::AudioInputMixerInterface* mixer)
{
    quietWebRtcLogging();
    // The module's threads come from this factory: it lives as long as the module (the process).
    if (!m_taskQueueFactory)
        m_taskQueueFactory = webrtc::CreateDefaultTaskQueueFactory();
    zorva::AudioDeviceSetup setup = zorva::createAudioDeviceModuleForPC(m_taskQueueFactory.get(), mixer);
    m_audioInputMixer = setup.mixer;
    m_audioTransportInterceptor = setup.interceptor;
    return setup.module;
}

webrtc::PeerConnectionFactoryInterface* MivoClientPri::getPeerConnectionFactory()
{
    std::lock_guard<std::mutex> hold(m_factoryMutex);
    return m_peerConFactory.get();
}

zorva::AudioInputMixerInterface* MivoClientPri::getAudioInpputMixer()
{
    return m_audioInputMixer;
}

AudioTransportInterceptor* MivoClientPri::getAudioTransportInterceptor()
{
    return m_audioTransportInterceptor;
}

void* MivoClientPri::getAudioOutputMixer()
{
    return m_audioOutputMixer;
}

rtc::Thread* MivoClientPri::getMediasoupThread()
{
    std::lock_guard<std::mutex> hold(m_factoryMutex);
    return m_mediasoupThread;
}
