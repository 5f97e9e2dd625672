// Captures the microphone and plays it back through WebRTC's voice engine: two peer connections of
// one factory talk to each other over loopback; the first sends the microphone (Opus), the second
// plays what it receives on the speaker. The audio device is the SDK's own PulseAudio module with
// the audio interceptor and the input mixer in front of the voice engine.
//
// Usage: audio_loopback [--mic NAME] [--speaker NAME] [--seconds N]
// Prints how many 10 ms blocks went through the capture and playout paths; exits non-zero when
// either path stayed silent or the call did not connect.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <api/audio_codecs/audio_decoder_factory_template.h>
#include <api/audio_codecs/audio_encoder_factory_template.h>
#include <api/audio_codecs/opus/audio_decoder_opus.h>
#include <api/audio_codecs/opus/audio_encoder_opus.h>
#include <api/create_peerconnection_factory.h>
#include <api/jsep.h>
#include <api/make_ref_counted.h>
#include <api/peer_connection_interface.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <rtc_base/logging.h>
#include <rtc_base/thread.h>

#include "audio/audio_input_mixer.h"
#include "mivo/audio_device_setup.h"
#include "mivo/audio_transport_interceptor.h"

namespace {

// An empty device name means that selectDevices leaves the module's current device alone.
struct Options {
    std::string mic;
    std::string speaker;
    int seconds{5};
};

Options parse(int argc, char** argv)
{
    Options options;
    // Reads flag and value in pairs, so a last flag without a value is ignored and an unknown flag
    // is skipped with its value. "--seconds 3 --mic" sets 3 seconds and no microphone. A seconds
    // value that isn't a number reads as 0 and is raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mic"))
            options.mic = argv[i + 1];
        else if (!std::strcmp(argv[i], "--speaker"))
            options.speaker = argv[i + 1];
        else if (!std::strcmp(argv[i], "--seconds"))
            options.seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    return options;
}

// Counts the blocks a producer hands its sinks.
class BlockCounter : public webrtc::AudioTrackSinkInterface {
public:
    // Looks at no samples, so a block of pure silence counts as well.
    void OnData(const void*, int, int, size_t, size_t) override { ++blocks; }
    // Atomic, because main reads it while audio threads may still be counting.
    std::atomic<int> blocks{0};
};

// One end of the call: forwards its ICE candidates to the other end.
class Peer : public webrtc::PeerConnectionObserver {
public:
    // Keeps the pointer, not a copy, so the name must outlive the peer; main passes string
    // literals.
    explicit Peer(const char* name) : m_name(name) {}
    void setOther(Peer* other) { m_other = other; }

    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
    // The candidate is only lent for this call, while AddIceCandidate takes ownership, so a copy
    // is made by way of its text form.
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override
    {
        std::string sdp;
        candidate->ToString(&sdp);
        webrtc::SdpParseError error;
        std::unique_ptr<webrtc::IceCandidateInterface> copy(webrtc::CreateIceCandidate(
            candidate->sdp_mid(), candidate->sdp_mline_index(), sdp, &error));
        // The result is ignored: a candidate may come before the other end has its remote
        // description and be refused. Those gathered by the time deliver reads the local
        // description travel inside that text too.
        if (copy && m_other && m_other->connection)
            m_other->connection->AddIceCandidate(std::move(copy), [](webrtc::RTCError) {});
    }
    void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override
    {
        std::printf("%s: connection %s\n", m_name, webrtc::PeerConnectionInterface::AsString(state).data());
        // Set once and never cleared, so a connection lost later still counts as connected.
        if (state == webrtc::PeerConnectionInterface::PeerConnectionState::kConnected)
            connected.store(true);
    }

    // Filled in by main after construction, because creating the connection already needs this
    // object as its observer.
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
    std::atomic<bool> connected{false};

private:
    const char* m_name;
    Peer* m_other{nullptr};
};

// Waits for a description step and reports its error.
class StepResult {
public:
    // May run once per object, since a promise takes a single value. It can come from the
    // signaling thread while another thread is in wait.
    void complete(webrtc::RTCError error) { m_result.set_value(std::move(error)); }
    // Also single use, as the future can be fetched only once. Returns false both on a timeout
    // after 10 seconds and on a reported error, with `what` naming the step in the message.
    bool wait(const char* what)
    {
        auto future = m_result.get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fprintf(stderr, "%s: timed out\n", what);
            return false;
        }
        webrtc::RTCError error = future.get();
        if (!error.ok())
            std::fprintf(stderr, "%s: %s\n", what, error.message());
        return error.ok();
    }

private:
    std::promise<webrtc::RTCError> m_result;
};

// Reference-counted, so the connection can keep the observer alive and complete it even after
// setLocal has timed out and dropped its own reference.
class LocalDone : public webrtc::SetLocalDescriptionObserverInterface, public StepResult {
public:
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { complete(std::move(error)); }
};

class RemoteDone : public webrtc::SetRemoteDescriptionObserverInterface, public StepResult {
public:
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { complete(std::move(error)); }
};

// Without a description argument, the connection makes the one its state calls for: an offer when
// nothing is pending, an answer once a remote offer is set. `what` only labels errors and doesn't
// choose between them.
bool setLocal(Peer& peer, const char* what)
{
    auto done = rtc::make_ref_counted<LocalDone>();
    peer.connection->SetLocalDescription(done);
    return done->wait(what);
}

// Copies the local description of `from` to the remote description of `to`. The description is
// read on the signaling thread, which adds the candidates to it as they are gathered.
bool deliver(Peer& from, Peer& to, rtc::Thread& signaling)
{
    std::string sdp;
    webrtc::SdpType type = webrtc::SdpType::kOffer;
    // The call blocks until the lambda has run, so capturing locals by reference is sound and sdp
    // and type are complete afterwards.
    bool read = signaling.BlockingCall([&] {
        const webrtc::SessionDescriptionInterface* local = from.connection->local_description();
        if (!local || !local->ToString(&sdp))
            return false;
        type = local->GetType();
        return true;
    });
    // No local description yet, or one that can't be written as text.
    if (!read)
        return false;
    auto done = rtc::make_ref_counted<RemoteDone>();
    to.connection->SetRemoteDescription(webrtc::CreateSessionDescription(type, sdp), done);
    return done->wait("remote description");
}

// The order is fixed: the callee can only answer after the offer has been delivered to it, and the
// caller needs that answer last. The first step that fails skips the rest.
bool negotiate(Peer& caller, Peer& callee, rtc::Thread& signaling)
{
    return setLocal(caller, "offer") && deliver(caller, callee, signaling) && setLocal(callee, "answer") &&
           deliver(callee, caller, signaling);
}

// Matches the whole name exactly and returns the first hit, or -1. A negative count from the
// module skips the loop and so also ends in -1.
int indexOfDevice(webrtc::AudioDeviceModule& adm, bool playout, const std::string& wanted)
{
    int count = playout ? adm.PlayoutDevices() : adm.RecordingDevices();
    for (int i = 0; i < count; ++i) {
        // Zeroed for each device, so nothing of the previous name is left over.
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        int result = playout ? adm.PlayoutDeviceName(i, name, guid) : adm.RecordingDeviceName(i, name, guid);
        if (result == 0 && wanted == name)
            return i;
    }
    return -1;
}

bool selectDevices(webrtc::AudioDeviceModule& adm, const Options& options)
{
    if (!options.mic.empty()) {
        int index = indexOfDevice(adm, false, options.mic);
        // The sign is tested before the cast: -1 as uint16_t would be 65535, which looks like a
        // valid index.
        if (index < 0 || adm.SetRecordingDevice(uint16_t(index)) != 0) {
            std::fprintf(stderr, "microphone '%s' not found\n", options.mic.c_str());
            return false;
        }
    }
    if (!options.speaker.empty()) {
        int index = indexOfDevice(adm, true, options.speaker);
        if (index < 0 || adm.SetPlayoutDevice(uint16_t(index)) != 0) {
            std::fprintf(stderr, "speaker '%s' not found\n", options.speaker.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options = parse(argc, argv);
    rtc::LogMessage::LogToDebug(rtc::LS_WARNING);

    // The module's threads come from this factory: it lives as long as the module.
    std::unique_ptr<webrtc::TaskQueueFactory> taskQueues = webrtc::CreateDefaultTaskQueueFactory();
    // Not deleted here: it is handed over to retireAudioInputMixer at the end, through the setup's
    // mixer member.
    auto* mixer = new AudioInputMixer();
    zorva::AudioDeviceSetup audio = zorva::createAudioDeviceModuleForPC(taskQueues.get(), mixer);
    mixer->setMicEnable(true);
    // Registered by address with the mixer and the interceptor, so both must be removed again
    // before main returns.
    BlockCounter captured, played;
    mixer->AddSink(&captured);
    audio.interceptor->AddSink(&played);

    // The network thread gets a socket server because it waits on sockets; the other two only
    // process tasks.
    auto network = rtc::Thread::CreateWithSocketServer();
    auto worker = rtc::Thread::Create();
    auto signaling = rtc::Thread::Create();
    network->SetName("network_thread", nullptr);
    worker->SetName("worker_thread", nullptr);
    signaling->SetName("signaling_thread", nullptr);
    network->Start();
    worker->Start();
    signaling->Start();

    // The three threads are started before this and must outlive the factory, which runs its work
    // on them. The two null arguments supply no audio mixer and no audio processing.
    auto factory = webrtc::CreatePeerConnectionFactory(
        network.get(), worker.get(), signaling.get(), audio.module,
        webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus>(),
        webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(),
        webrtc::CreateBuiltinVideoEncoderFactory(), webrtc::CreateBuiltinVideoDecoderFactory(), nullptr,
        nullptr);
    if (!factory) {
        std::fprintf(stderr, "no peer-connection factory\n");
        return 1;
    }
    webrtc::PeerConnectionFactoryInterface::Options factoryOptions;
    // Zero ignores no adapter type, whereas the default mask leaves loopback out. Set before the
    // connections are created, because they take the options over at that point.
    factoryOptions.network_ignore_mask = 0; // the call runs over loopback
    factory->SetOptions(factoryOptions);
    // Comes after the factory, whose voice engine sets up the module, and before the call opens
    // any device.
    if (!selectDevices(*audio.module, options))
        return 1;

    // Stays at failure unless the call connects and both counters have moved.
    int status = 1;
    {
        // The inner scope releases the peers, their connections and the track before the factory
        // and the audio module are taken down.
        Peer caller("caller"), callee("callee");
        // Linked before either connection exists, so no candidate finds its peer without a
        // partner.
        caller.setOther(&callee);
        callee.setOther(&caller);
        webrtc::PeerConnectionInterface::RTCConfiguration config;
        config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
        for (Peer* peer : {&caller, &callee}) {
            auto created = factory->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(peer));
            if (!created.ok()) {
                std::fprintf(stderr, "peer connection: %s\n", created.error().message());
                return 1;
            }
            peer->connection = created.MoveValue();
        }

        cricket::AudioOptions audioOptions;
        // With these off, the signal goes out largely as captured. The playback here is the
        // microphone's own sound, which an echo canceller could take for echo.
        audioOptions.echo_cancellation = false;
        audioOptions.auto_gain_control = false;
        audioOptions.noise_suppression = false;
        audioOptions.highpass_filter = false;
        auto track = factory->CreateAudioTrack("mic", factory->CreateAudioSource(audioOptions).get());
        // Has to precede negotiate: the offer describes what has been added by then, and without a
        // track it would carry no audio.
        if (!caller.connection->AddTrack(track, {"loopback"}).ok()) {
            std::fprintf(stderr, "could not add the microphone track\n");
            return 1;
        }

        if (negotiate(caller, callee, *signaling)) {
            // Both descriptions are in place here, but the transport still has to connect; that
            // gets 10 seconds of its own, polled every 20 ms.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!(caller.connected && callee.connected) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (caller.connected && callee.connected) {
                std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
                // Blocks of 10 ms make about 500 in the default 5 seconds. The totals run from the
                // moment the sinks were added, so they can be higher than the duration suggests.
                std::printf("captured %d blocks, played %d blocks\n", captured.blocks.load(),
                            played.blocks.load());
                status = captured.blocks > 0 && played.blocks > 0 ? 0 : 1;
            } else {
                std::fprintf(stderr, "the call did not connect\n");
            }
        }
        // Closed while both peers still exist, since each connection holds a bare pointer to its
        // peer as observer.
        caller.connection->Close();
        callee.connection->Close();
    }
    // From here on the audio side no longer refers to the two counters on the stack.
    audio.interceptor->RemoveSink(&played);
    mixer->RemoveSink(&captured);
    // The factory holds a reference to the audio module, so it goes first and the program's own
    // reference after it. Only then are the mixer and the interceptor, which the module's audio
    // passes through, retired and deleted. The interceptor is last because retiring the mixer
    // still uses it.
    factory = nullptr;
    audio.module = nullptr;
    zorva::retireAudioInputMixer(audio.interceptor, audio.mixer);
    delete audio.interceptor;
    return status;
}
