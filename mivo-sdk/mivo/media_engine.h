#pragma once

// The room session's media engine, one per process: the media thread "zorva_thread" with WebRTC's
// network, signaling and worker threads, the peer-connection factory that every session's
// transports use, and the audio device module with its task-queue factory, input mixer and audio
// interceptor. Each new factory is handed to the engine's warm-up (engine_warmup.h), which the
// retirement waits for. MivoClientPri's class-wide operations forward here.
//
// Thread affinity: the factory, the threads and the audio device are made on the application's
// (GUI) thread during start-up (a factory also on the thread of a join that finds none) and
// retired there at process end; the getters run on any thread. The factory and the threads are
// guarded by the engine's mutex; the mixer and the interceptor are set during start-up, before
// any session joins, and only read afterwards. The threads are never stopped: sessions and WebRTC
// objects may use them until the process ends.

#include <memory>
#include <mutex>

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <modules/audio_device/include/audio_device.h>

namespace rtc {
class Thread;
}
namespace webrtc {
class TaskQueueFactory;
}

class AudioTransportInterceptor;

namespace zorva {

class AudioInputMixerInterface;

class MediaEngine {
public:
    // The process's engine.
    static MediaEngine& instance();

    // WebRTC's own log lines would crowd the SDK's out of the output: every step of the start-up
    // switches them off, whichever comes first.
    static void quietEngineLogging();

    // Creates and starts new media, network and signaling threads (the worker thread is made once
    // and reused) and builds a new factory on them with that audio device module (may be null).
    // A thread that does not start leaves the factory as it was, with the error line "rtc thread
    // start errored".
    void createPeerConnectionFactory(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm);
    // Installs a factory made elsewhere, with a media thread of its own when there is none yet.
    void setPeerConnectionFactory(webrtc::PeerConnectionFactoryInterface* factory);
    // Takes ownership of mixer, the input mixer of the layer above (null: captured audio passes
    // unmixed), and makes the interceptor and the platform's audio device module with the
    // interceptor registered first; the module is returned to the caller.
    rtc::scoped_refptr<webrtc::AudioDeviceModule> createAudioDeviceModuleForPC(AudioInputMixerInterface* mixer);

    // Null before a factory is built and after retire().
    webrtc::PeerConnectionFactoryInterface* factory();
    rtc::Thread* mediaThread();
    // Null before createAudioDeviceModuleForPC(mixer) (the mixer again after retire()).
    AudioInputMixerInterface* inputMixer() const { return m_audioInputMixer; }
    AudioTransportInterceptor* interceptor() const { return m_audioTransportInterceptor; }
    // Never set: the engine has no output mixer.
    void* outputMixer() const { return nullptr; }

    // The process-wide clean-up's part: lets go of the factory without releasing it (sessions
    // that still run keep using it), waits for the warm-up, and retires the input mixer, so that
    // captured audio passes through unmixed. Threads, interceptor and audio device stay.
    void retire();

private:
    MediaEngine() = default;

    std::mutex m_factoryMutex;
    rtc::Thread* m_mediasoupThread{nullptr};
    rtc::Thread* m_networkThread{nullptr};
    rtc::Thread* m_signalingThread{nullptr};
    rtc::Thread* m_workerThread{nullptr};
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> m_peerConFactory;
    // The audio device module's threads come from this factory: it lives as long as the module.
    std::unique_ptr<webrtc::TaskQueueFactory> m_taskQueueFactory;
    AudioInputMixerInterface* m_audioInputMixer{nullptr};
    AudioTransportInterceptor* m_audioTransportInterceptor{nullptr};
};

} // namespace zorva
