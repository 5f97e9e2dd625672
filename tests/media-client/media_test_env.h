#pragma once

// What the media-client tests and the benchmark share: one process-wide WebRTC engine (threads,
// synthetic audio device, factory with Opus), a factory that shows the peer connections it made, a
// video source of a known pattern, probes for received video and audio, and transport listeners
// that answer through the SFU harness.
//
// Thread affinity: MediaEngine is set up once and then read from any thread. RecordingFactory is
// called from any thread, as the engine's factory is. The sources run a thread of their own; the
// probes are fed on the engine's decoding threads and read from any thread. The listeners are
// called on the threads the media-client library documents.

#include "pattern_source.h"
#include "sfu_harness_client.h"

#include <mediasoupclient/mediasoupclient.hpp>

#include <api/media_stream_interface.h>
#include <api/peer_connection_interface.h>
#include <api/video/video_frame.h>
#include <media/base/adapted_video_track_source.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorva::test {

class MediaEngine {
public:
    // Built on first use and kept until the process ends, as the SDK keeps its own.
    static MediaEngine& instance();
    webrtc::PeerConnectionFactoryInterface* factory() const { return m_factory.get(); }
    rtc::Thread* signalingThread() const { return m_signaling.get(); }
    mediasoupclient::PeerConnection::Options options() const;

private:
    MediaEngine();
    std::unique_ptr<rtc::Thread> m_network;
    std::unique_ptr<rtc::Thread> m_worker;
    std::unique_ptr<rtc::Thread> m_signaling;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> m_factory;
};

// The engine's factory, keeping every peer connection made through it: the library does not show
// a transport's peer connection, and a test may want to see what that transport negotiated.
class RecordingFactory : public webrtc::PeerConnectionFactoryInterface {
public:
    // Options that make the transport's peer connection through this factory.
    mediasoupclient::PeerConnection::Options options();
    // Oldest first; kept (closed or not) until the factory goes.
    std::vector<rtc::scoped_refptr<webrtc::PeerConnectionInterface>> created() const;

    void SetOptions(const Options& options) override;
    // How often anyone has set this factory's options.
    int setOptionsCalls() const { return m_setOptionsCalls; }
    webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::PeerConnectionInterface>> CreatePeerConnectionOrError(
        const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
        webrtc::PeerConnectionDependencies dependencies) override;
    webrtc::RtpCapabilities GetRtpSenderCapabilities(cricket::MediaType kind) const override;
    webrtc::RtpCapabilities GetRtpReceiverCapabilities(cricket::MediaType kind) const override;
    rtc::scoped_refptr<webrtc::MediaStreamInterface> CreateLocalMediaStream(const std::string& streamId) override;
    rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(const cricket::AudioOptions& options) override;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> CreateVideoTrack(const std::string& label,
                                                                     webrtc::VideoTrackSourceInterface* source) override;
    rtc::scoped_refptr<webrtc::AudioTrackInterface> CreateAudioTrack(const std::string& label,
                                                                     webrtc::AudioSourceInterface* source) override;
    bool StartAecDump(FILE* file, int64_t maxSizeBytes) override;
    void StopAecDump() override;

private:
    webrtc::PeerConnectionFactoryInterface* engine() const { return MediaEngine::instance().factory(); }
    mutable std::mutex m_mutex;
    std::vector<rtc::scoped_refptr<webrtc::PeerConnectionInterface>> m_created;
    std::atomic<int> m_setOptionsCalls{0};
};

// What a peer connection holds from its last negotiation, read on the engine's signaling thread.
struct Negotiated {
    size_t remoteSections{0};
    size_t transceivers{0};
};
Negotiated negotiatedBy(webrtc::PeerConnectionInterface& pc);

struct FrameStats {
    int width{0};
    int height{0};
    double leftLuma{0};
    double rightLuma{0};
    int64_t count{0};
};

// A sink of a received video track: counts frames and measures the pattern of the last one.
class FrameProbe : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    void OnFrame(const webrtc::VideoFrame& frame) override;
    FrameStats last() const;
    int64_t count() const;
    // Waits for a frame, newer than the call, that satisfies the test.
    bool waitForFrame(const std::function<bool(const FrameStats&)>& test,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until no frame has arrived for `quiet`.
    bool waitForSilence(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    FrameStats m_last;
    std::chrono::steady_clock::time_point m_lastAt{std::chrono::steady_clock::now()};
};

bool showsPattern(const FrameStats& frame, uint8_t left, uint8_t right);
bool isBlack(const FrameStats& frame);

// A sink of a received audio track: counts samples louder than a threshold.
class AudioProbe : public webrtc::AudioTrackSinkInterface {
public:
    void OnData(const void* audio, int bitsPerSample, int sampleRate, size_t channels, size_t frames) override;
    int64_t loudSamples() const { return m_loud; }
    int64_t samples() const { return m_samples; }

private:
    std::atomic<int64_t> m_loud{0};
    std::atomic<int64_t> m_samples{0};
};

// How a listener answers its next OnConnect or OnProduce.
enum class Answer { Serve,
                    Refuse,
                    Abandon };

class HarnessSendListener : public mediasoupclient::SendTransport::Listener {
public:
    explicit HarnessSendListener(SfuHarness& harness) : m_harness(harness) {}
    std::future<void> OnConnect(mediasoupclient::Transport* transport, const nlohmann::json& dtlsParameters) override;
    void OnConnectionStateChange(mediasoupclient::Transport* transport, const std::string& state) override;
    std::future<std::string> OnProduce(mediasoupclient::SendTransport* transport, const std::string& kind,
                                       nlohmann::json rtpParameters, const nlohmann::json& appData) override;
    std::future<std::string> OnProduceData(mediasoupclient::SendTransport*, const nlohmann::json&, const std::string&,
                                           const std::string&, const nlohmann::json&) override;

    std::atomic<Answer> nextConnect{Answer::Serve};
    std::atomic<Answer> nextProduce{Answer::Serve};
    std::atomic<int> connects{0};
    std::atomic<int> produces{0};
    // Runs inside OnProduce before the server is asked (set before producing).
    std::function<void()> beforeProduce;
    std::vector<std::string> states() const;

private:
    SfuHarness& m_harness;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_states;
};

class HarnessRecvListener : public mediasoupclient::RecvTransport::Listener {
public:
    explicit HarnessRecvListener(SfuHarness& harness) : m_harness(harness) {}
    std::future<void> OnConnect(mediasoupclient::Transport* transport, const nlohmann::json& dtlsParameters) override;
    void OnConnectionStateChange(mediasoupclient::Transport* transport, const std::string& state) override;

    std::atomic<Answer> nextConnect{Answer::Serve};
    std::atomic<int> connects{0};
    std::vector<std::string> states() const;

private:
    SfuHarness& m_harness;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_states;
};

class CountingProducerListener : public mediasoupclient::Producer::Listener {
public:
    void OnTransportClose(mediasoupclient::Producer*) override { ++transportCloses; }
    std::atomic<int> transportCloses{0};
};

class CountingConsumerListener : public mediasoupclient::Consumer::Listener {
public:
    void OnTransportClose(mediasoupclient::Consumer*) override { ++transportCloses; }
    std::atomic<int> transportCloses{0};
};

// Transports on the harness's router. A transport makes its peer connection through the engine's
// factory unless options say otherwise.
std::unique_ptr<mediasoupclient::SendTransport> createSendTransport(
    SfuHarness& harness, mediasoupclient::Device& device, HarnessSendListener& listener,
    const mediasoupclient::PeerConnection::Options* options = nullptr);
std::unique_ptr<mediasoupclient::RecvTransport> createRecvTransport(
    SfuHarness& harness, mediasoupclient::Device& device, HarnessRecvListener& listener,
    const mediasoupclient::PeerConnection::Options* options = nullptr);
// Asks the server for a consumer of the producer (paused), receives it, then resumes it.
std::unique_ptr<mediasoupclient::Consumer> consume(SfuHarness& harness, mediasoupclient::Device& device,
                                                   mediasoupclient::RecvTransport& transport,
                                                   mediasoupclient::Consumer::Listener& listener,
                                                   const std::string& producerId);

rtc::scoped_refptr<webrtc::VideoTrackInterface> createVideoTrack(webrtc::VideoTrackSourceInterface* source);
rtc::scoped_refptr<webrtc::AudioTrackInterface> createAudioTrack();
nlohmann::json loadFixture(const std::string& name);

} // namespace zorva::test
