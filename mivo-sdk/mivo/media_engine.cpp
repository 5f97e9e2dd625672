// The engine's lines belong to the session's component.
#define MSC_CLASS "mivo_client_pri"

#include "mivo/media_engine.h"

#include <mutex>
#include <vector>

#include <mediasoupclient/Logger.hpp>

#include "mivo/audio_device_setup.h"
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

namespace zorva {

namespace {

// Factories that retire() let go of while sessions may still use them; never released.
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

MediaEngine& MediaEngine::instance()
{
    static MediaEngine engine;
    return engine;
}

void MediaEngine::quietEngineLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        rtc::LogMessage::SetLogToStderr(false);
    });
}

void MediaEngine::createPeerConnectionFactory(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm)
{
    quietEngineLogging();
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

    applyEngineFieldTrials();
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
    startEngineWarmUp(factory.get());
}

void MediaEngine::setPeerConnectionFactory(webrtc::PeerConnectionFactoryInterface* factory)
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

rtc::scoped_refptr<webrtc::AudioDeviceModule> MediaEngine::createAudioDeviceModuleForPC(
    AudioInputMixerInterface* mixer)
{
    quietEngineLogging();
    if (!m_taskQueueFactory)
        m_taskQueueFactory = webrtc::CreateDefaultTaskQueueFactory();
    AudioDeviceSetup setup = zorva::createAudioDeviceModuleForPC(m_taskQueueFactory.get(), mixer);
    m_audioInputMixer = setup.mixer;
    m_audioTransportInterceptor = setup.interceptor;
    return setup.module;
}

webrtc::PeerConnectionFactoryInterface* MediaEngine::factory()
{
    std::lock_guard<std::mutex> hold(m_factoryMutex);
    return m_peerConFactory.get();
}

rtc::Thread* MediaEngine::mediaThread()
{
    std::lock_guard<std::mutex> hold(m_factoryMutex);
    return m_mediasoupThread;
}

void MediaEngine::retire()
{
    {
        std::lock_guard<std::mutex> hold(m_factoryMutex);
        // Sessions that still run keep using the factory: drop the pointer, keep the reference.
        if (webrtc::PeerConnectionFactoryInterface* kept = m_peerConFactory.release())
            g_retiredFactories.push_back(kept);
    }

    // The engine's warm-up, started when the factory was made, may still be probing the engine;
    // it uses OpenSSL, which the process tears down at exit. A program that ends soon after its
    // start would crash there: let the warm-up end first.
    finishEngineWarmUp();

    retireAudioInputMixer(m_audioTransportInterceptor, m_audioInputMixer);
}

} // namespace zorva
