/*
 * Runs real WebRTC media against an SFU driven through a harness and measures what comes out. A
 * single engine supplies threads, a synthetic microphone and the peer connection factory, and
 * transports use that factory directly or through a recording wrapper that forwards to it.
 * Transport callbacks become blocking harness calls whose results travel back in futures, with a
 * one-shot way to make a call fail. Received media ends in probes that reduce frames and samples
 * to a few numbers a test can wait on or compare. A send or receive transport has to exist before
 * anything is produced or consumed on it.
 */
#include "media_test_env.h"

#include "test_env.h"

#include <api/audio_codecs/audio_decoder_factory_template.h>
#include <api/audio_codecs/audio_encoder_factory_template.h>
#include <api/audio_codecs/opus/audio_decoder_opus.h>
#include <api/audio_codecs/opus/audio_encoder_opus.h>
#include <api/create_peerconnection_factory.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video/i420_buffer.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <modules/audio_device/include/test_audio_device.h>
#include <rtc_base/logging.h>
#include <rtc_base/thread.h>
#include <rtc_base/time_utils.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace zorva::test {

// ---- MediaEngine

MediaEngine& MediaEngine::instance()
{
    // The pointer is never deleted, so no destructor stops the threads at exit. Initialisation of
    // a local static runs once even with concurrent first callers; if the constructor throws, the
    // next call tries again.
    static MediaEngine* engine = new MediaEngine();
    return *engine;
}

MediaEngine::MediaEngine()
{
    // Only the presence of the variable counts: a value of 0 turns the verbose log on just as 1
    // does.
    const char* webrtcLog = std::getenv("ZORVA_WEBRTC_LOG");
    rtc::LogMessage::LogToDebug(webrtcLog ? rtc::LS_INFO : rtc::LS_ERROR);
    if (std::getenv("ZORVA_MEDIA_CLIENT_LOG")) {
        mediasoupclient::Logger::SetDefaultHandler();
        mediasoupclient::Logger::SetLogLevel(mediasoupclient::Logger::LogLevel::LOG_DEBUG);
    }
    // Comes after the log setup so that messages from the initialisation itself already reach the
    // handler.
    mediasoupclient::Initialize();

    // The network thread gets a socket server because it waits on sockets as well as on posted
    // tasks; the other two only run tasks. Names have to be given before Start.
    m_network = rtc::Thread::CreateWithSocketServer();
    m_worker = rtc::Thread::Create();
    m_signaling = rtc::Thread::Create();
    m_network->SetName("network_thread", nullptr);
    m_worker->SetName("worker_thread", nullptr);
    m_signaling->SetName("signaling_thread", nullptr);
    if (!m_network->Start() || !m_worker->Start() || !m_signaling->Start())
        throw std::runtime_error("cannot start the WebRTC threads");

    // The task-queue factory must outlive the audio device, which lives as long as the process.
    static auto taskQueueFactory = webrtc::CreateDefaultTaskQueueFactory();
    // The device module is created on the worker thread, the one the factory will use it from. The
    // call blocks until the module exists, and the lambda needs no capture because the task queue
    // factory is static. The capturer makes mono noise pulses at 48 kHz with amplitudes up to
    // 12000, far above the loudness threshold of 300 in AudioProbe; played audio is discarded.
    auto adm = m_worker->BlockingCall([] {
        return webrtc::TestAudioDeviceModule::Create(
            taskQueueFactory.get(), webrtc::TestAudioDeviceModule::CreatePulsedNoiseCapturer(12000, 48000, 1),
            webrtc::TestAudioDeviceModule::CreateDiscardRenderer(48000, 2));
    });
    m_factory = webrtc::CreatePeerConnectionFactory(
        m_network.get(), m_worker.get(), m_signaling.get(), adm,
        webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus>(),
        webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(), webrtc::CreateBuiltinVideoEncoderFactory(),
        webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
    if (!m_factory)
        throw std::runtime_error("cannot create the peer connection factory");
    // The SFU of the tests listens on loopback.
    webrtc::PeerConnectionFactoryInterface::Options factoryOptions;
    // WebRTC's default mask leaves out loopback adapters, so no candidates would be gathered
    // there. Zero ignores no adapter type.
    factoryOptions.network_ignore_mask = 0;
    m_factory->SetOptions(factoryOptions);
}

mediasoupclient::PeerConnection::Options MediaEngine::options() const
{
    mediasoupclient::PeerConnection::Options options;
    // A bare pointer without a reference; it stays valid because the engine is never destroyed.
    options.factory = m_factory.get();
    return options;
}

// ---- RecordingFactory

mediasoupclient::PeerConnection::Options RecordingFactory::options()
{
    mediasoupclient::PeerConnection::Options options;
    // No reference is taken here, so the caller must hold this factory for as long as the options
    // are in use.
    options.factory = this;
    return options;
}

std::vector<rtc::scoped_refptr<webrtc::PeerConnectionInterface>> RecordingFactory::created() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies the list under the lock. The copied references keep the connections alive
    // independently of this factory.
    return m_created;
}

void RecordingFactory::SetOptions(const Options& options)
{
    ++m_setOptionsCalls;
    // The options land on the one shared engine factory, so they also affect connections made
    // without this wrapper.
    engine()->SetOptions(options);
}

webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::PeerConnectionInterface>> RecordingFactory::CreatePeerConnectionOrError(
    const webrtc::PeerConnectionInterface::RTCConfiguration& configuration,
    webrtc::PeerConnectionDependencies dependencies)
{
    // Runs without the mutex, so a slow creation does not block created(). An error goes back to
    // the caller unchanged and leaves no entry in the list.
    auto result = engine()->CreatePeerConnectionOrError(configuration, std::move(dependencies));
    if (result.ok()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_created.push_back(result.value());
    }
    return result;
}

webrtc::RtpCapabilities RecordingFactory::GetRtpSenderCapabilities(cricket::MediaType kind) const
{
    return engine()->GetRtpSenderCapabilities(kind);
}

webrtc::RtpCapabilities RecordingFactory::GetRtpReceiverCapabilities(cricket::MediaType kind) const
{
    return engine()->GetRtpReceiverCapabilities(kind);
}

rtc::scoped_refptr<webrtc::MediaStreamInterface> RecordingFactory::CreateLocalMediaStream(const std::string& streamId)
{
    return engine()->CreateLocalMediaStream(streamId);
}

rtc::scoped_refptr<webrtc::AudioSourceInterface> RecordingFactory::CreateAudioSource(const cricket::AudioOptions& options)
{
    return engine()->CreateAudioSource(options);
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> RecordingFactory::CreateVideoTrack(
    const std::string& label, webrtc::VideoTrackSourceInterface* source)
{
    return engine()->CreateVideoTrack(label, source);
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> RecordingFactory::CreateAudioTrack(
    const std::string& label, webrtc::AudioSourceInterface* source)
{
    return engine()->CreateAudioTrack(label, source);
}

bool RecordingFactory::StartAecDump(FILE* file, int64_t maxSizeBytes)
{
    return engine()->StartAecDump(file, maxSizeBytes);
}

void RecordingFactory::StopAecDump()
{
    engine()->StopAecDump();
}

// Blocks until the signaling thread has run the lambda, which is why capturing by reference is
// sound. Before a remote description is set, remoteSections stays 0.
Negotiated negotiatedBy(webrtc::PeerConnectionInterface& pc)
{
    return MediaEngine::instance().signalingThread()->BlockingCall([&] {
        Negotiated negotiated;
        if (const auto* remote = pc.remote_description())
            negotiated.remoteSections = remote->number_of_mediasections();
        negotiated.transceivers = pc.GetTransceivers().size();
        return negotiated;
    });
}

// ---- FrameProbe

void FrameProbe::OnFrame(const webrtc::VideoFrame& frame)
{
    // Conversion and measuring work on local data before the lock is taken, so readers are not
    // held up by the pixel loops.
    auto i420 = frame.video_frame_buffer()->ToI420();
    FrameStats stats;
    stats.width = i420->width();
    stats.height = i420->height();
    // Averages luma over the middle half of the rows and the columns from fromX up to, but not
    // including, toX. In a 640x480 frame that is rows 120 to 359, with columns 80 to 239 on the
    // left and 400 to 559 on the right, which keeps clear of the borders and of the seam in the
    // middle.
    auto average = [&](int fromX, int toX) {
        double sum = 0;
        int n = 0;
        for (int y = i420->height() / 4; y < 3 * i420->height() / 4; ++y) {
            // Rows are a stride apart, which can be more than the width.
            const uint8_t* row = i420->DataY() + y * i420->StrideY();
            for (int x = fromX; x < toX; ++x, ++n)
                sum += row[x];
        }
        // A frame too small to have a column in the range gives 0 instead of a division by zero.
        return n ? sum / n : 0.0;
    };
    stats.leftLuma = average(i420->width() / 8, 3 * i420->width() / 8);
    stats.rightLuma = average(5 * i420->width() / 8, 7 * i420->width() / 8);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The fresh stats start at zero, so the running count is carried over from the previous frame
    // before the whole record is replaced.
    stats.count = m_last.count + 1;
    m_last = stats;
    m_lastAt = std::chrono::steady_clock::now();
    m_changed.notify_all();
}

FrameStats FrameProbe::last() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

int64_t FrameProbe::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last.count;
}

bool FrameProbe::waitForFrame(const std::function<bool(const FrameStats&)>& test, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // With a count of 7 on entry, frame 8 is the first that can match. The test runs with the
    // mutex held, so it must not call last() or count() on this probe. Only the latest frame is
    // examined at each wake-up, so one that is quickly replaced can go untested. Returns false on
    // timeout.
    const int64_t start = m_last.count;
    return m_changed.wait_for(lock, timeout, [&] { return m_last.count > start && test(m_last); });
}

bool FrameProbe::waitForSilence(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    // Quiet time that passed before the call counts too: 500 ms after the last frame, a quiet of
    // 300 ms is already met. Until a first frame comes, the time runs from the probe's
    // construction.
    return waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return std::chrono::steady_clock::now() - m_lastAt >= quiet;
        },
        timeout, 20ms);
}

bool showsPattern(const FrameStats& frame, uint8_t left, uint8_t right)
{
    // The margin absorbs the loss of video coding. Both bounds are exclusive: for an expected 100,
    // an average of 81 passes while 80 and 120 do not.
    return std::abs(frame.leftLuma - left) < 20 && std::abs(frame.rightLuma - right) < 20;
}

bool isBlack(const FrameStats& frame)
{
    // Video black usually sits at luma 16, not 0, hence the margin. Default stats are zero and so
    // count as black as well; check the count to know that a frame really came.
    return frame.leftLuma < 30 && frame.rightLuma < 30;
}

// ---- AudioProbe

void AudioProbe::OnData(const void* audio, int bitsPerSample, int, size_t channels, size_t frames)
{
    // Other sample widths are dropped without touching either counter, since the cast below reads
    // 16-bit values.
    if (bitsPerSample != 16)
        return;
    const auto* samples = static_cast<const int16_t*>(audio);
    int64_t loud = 0;
    // frames is per channel and the samples are interleaved, so 480 stereo frames add 960 to the
    // total. The absolute value is taken as an int, so -32768 does not overflow.
    for (size_t i = 0; i < channels * frames; ++i) {
        if (std::abs(samples[i]) > 300)
            ++loud;
    }
    m_loud += loud;
    m_samples += static_cast<int64_t>(channels * frames);
}

// ---- Listeners

namespace {

// Builds the future for an answer other than Serve; the callers filter Serve out first. The future
// is taken before the promise is destroyed on return, so either way it is ready when the caller
// gets it: get() throws "connect refused", for example, or a broken_promise error.
template <typename T>
std::future<T> failedFuture(Answer answer, const char* what)
{
    std::promise<T> promise;
    auto future = promise.get_future();
    if (answer == Answer::Refuse)
        promise.set_exception(std::make_exception_ptr(std::runtime_error(std::string(what) + " refused")));
    // Answer::Abandon: the promise goes without a value, the future holds a broken promise.
    return future;
}

// The harness call finishes before this returns, so the future is already settled. A failed call
// is stored in it and surfaces at get(), not as an exception out of the listener callback.
std::future<void> connectThroughHarness(SfuHarness& harness, mediasoupclient::Transport* transport,
                                        const json& dtlsParameters)
{
    std::promise<void> promise;
    try {
        harness.call("connect", {{"transportId", transport->GetId()}, {"dtlsParameters", dtlsParameters}});
        promise.set_value();
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
    return promise.get_future();
}

} // namespace

std::future<void> HarnessSendListener::OnConnect(mediasoupclient::Transport* transport, const json& dtlsParameters)
{
    ++connects;
    // Reads the planned answer and resets it to Serve in one atomic step, so a refusal hits
    // exactly one call and a retry goes through. The count above includes calls that are refused
    // or abandoned.
    const Answer answer = nextConnect.exchange(Answer::Serve);
    if (answer != Answer::Serve)
        return failedFuture<void>(answer, "connect");
    return connectThroughHarness(m_harness, transport, dtlsParameters);
}

void HarnessSendListener::OnConnectionStateChange(mediasoupclient::Transport*, const std::string& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_states.push_back(state);
}

std::future<std::string> HarnessSendListener::OnProduce(mediasoupclient::SendTransport* transport,
                                                        const std::string& kind, json rtpParameters,
                                                        const json& appData)
{
    ++produces;
    // Runs before nextProduce is read, so the hook can still choose the answer for this very call.
    // An exception from it leaves OnProduce directly instead of going into the future.
    if (beforeProduce)
        beforeProduce();
    const Answer answer = nextProduce.exchange(Answer::Serve);
    if (answer != Answer::Serve)
        return failedFuture<std::string>(answer, "produce");
    std::promise<std::string> promise;
    try {
        auto reply = m_harness.call("produce", {{"transportId", transport->GetId()},
                                                {"kind", kind},
                                                {"rtpParameters", rtpParameters},
                                                {"appData", appData}});
        // The server's id becomes the producer's id. A reply without a string id throws here and
        // ends up in the future like a failed call.
        promise.set_value(reply["id"].get<std::string>());
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
    return promise.get_future();
}

std::future<std::string> HarnessSendListener::OnProduceData(mediasoupclient::SendTransport*, const json&,
                                                            const std::string&, const std::string&, const json&)
{
    // Data producers do not reach the harness: whatever the arguments, the id is "ok" and the
    // future is ready.
    std::promise<std::string> promise;
    promise.set_value("ok");
    return promise.get_future();
}

std::vector<std::string> HarnessSendListener::states() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_states;
}

std::future<void> HarnessRecvListener::OnConnect(mediasoupclient::Transport* transport, const json& dtlsParameters)
{
    ++connects;
    // One-shot, as in the send listener, but with its own answer and counter, so each direction
    // can be made to fail separately.
    const Answer answer = nextConnect.exchange(Answer::Serve);
    if (answer != Answer::Serve)
        return failedFuture<void>(answer, "connect");
    return connectThroughHarness(m_harness, transport, dtlsParameters);
}

void HarnessRecvListener::OnConnectionStateChange(mediasoupclient::Transport*, const std::string& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_states.push_back(state);
}

std::vector<std::string> HarnessRecvListener::states() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_states;
}

// ---- Helpers

std::unique_ptr<mediasoupclient::SendTransport> createSendTransport(
    SfuHarness& harness, mediasoupclient::Device& device, HarnessSendListener& listener,
    const mediasoupclient::PeerConnection::Options* options)
{
    // The server side is created first because its id, ICE and DTLS parameters are inputs to the
    // local transport. The device must already be loaded. The listener is passed by address and
    // has to outlive the transport.
    auto info = harness.call("createTransport");
    const auto engineOptions = MediaEngine::instance().options();
    return std::unique_ptr<mediasoupclient::SendTransport>(
        device.CreateSendTransport(&listener, info["id"], info["iceParameters"], info["iceCandidates"],
                                   info["dtlsParameters"], options ? options : &engineOptions));
}

std::unique_ptr<mediasoupclient::RecvTransport> createRecvTransport(
    SfuHarness& harness, mediasoupclient::Device& device, HarnessRecvListener& listener,
    const mediasoupclient::PeerConnection::Options* options)
{
    auto info = harness.call("createTransport");
    const auto engineOptions = MediaEngine::instance().options();
    return std::unique_ptr<mediasoupclient::RecvTransport>(
        device.CreateRecvTransport(&listener, info["id"], info["iceParameters"], info["iceCandidates"],
                                   info["dtlsParameters"], options ? options : &engineOptions));
}

std::unique_ptr<mediasoupclient::Consumer> consume(SfuHarness& harness, mediasoupclient::Device& device,
                                                   mediasoupclient::RecvTransport& transport,
                                                   mediasoupclient::Consumer::Listener& listener,
                                                   const std::string& producerId)
{
    // Starting paused keeps the server from sending media before the local consumer exists;
    // otherwise the first packets, including a key frame, could be lost.
    auto info = harness.call("consume", {{"transportId", transport.GetId()},
                                         {"producerId", producerId},
                                         {"rtpCapabilities", device.GetRtpCapabilities()},
                                         {"paused", true}});
    // A copy of its own, because Consume takes a pointer to modifiable parameters.
    json rtpParameters = info["rtpParameters"];
    std::unique_ptr<mediasoupclient::Consumer> consumer(transport.Consume(
        &listener, info["id"], producerId, info["kind"], &rtpParameters, json::object()));
    // Must follow the local Consume. If the resume throws, the unique_ptr destroys the consumer on
    // the way out.
    harness.call("resumeConsumer", {{"consumerId", consumer->GetId()}});
    return consumer;
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> createVideoTrack(webrtc::VideoTrackSourceInterface* source)
{
    // Shared by all callers in the process, so labels run video1, video2 and so on without
    // repeating, even across threads.
    static std::atomic<int> counter{0};
    return MediaEngine::instance().factory()->CreateVideoTrack("video" + std::to_string(++counter), source);
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> createAudioTrack()
{
    static std::atomic<int> counter{0};
    auto* factory = MediaEngine::instance().factory();
    // The local reference can go at return because the track holds its own reference to the
    // source. The sound itself comes from the engine's synthetic capturer.
    auto source = factory->CreateAudioSource(cricket::AudioOptions());
    return factory->CreateAudioTrack("audio" + std::to_string(++counter), source.get());
}

json loadFixture(const std::string& name)
{
    // The name is relative to the fixtures directory. A file that cannot be opened is reported by
    // name, while malformed JSON throws the parser's own error.
    std::ifstream in(sourceDir() + "/tests/media-client/fixtures/" + name);
    if (!in)
        throw std::runtime_error("missing fixture " + name);
    return json::parse(in);
}

} // namespace zorva::test
