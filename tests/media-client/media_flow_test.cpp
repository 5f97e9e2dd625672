// Two devices in one process on the real SFU: one produces, the other consumes, and the media
// that arrives is checked (decoded frames of a known pattern, audio that is not silence).

#include "media_test_env.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

using json = nlohmann::json;
using namespace zorva::test;
using namespace std::chrono_literals;
using mediasoupclient::Consumer;
using mediasoupclient::Device;
using mediasoupclient::Producer;

namespace {

// Luma of the two halves of the usual test picture. The values lie far apart, so a track with the
// halves swapped (60/200) cannot pass for this one (200/60), and neither half looks like the black
// that a paused track gives.
constexpr uint8_t kLeft = 200;
constexpr uint8_t kRight = 60;

// Fixture of the tests below: one SFU harness serves the whole suite, while devices, transports,
// listeners and probe are new for each test. The helpers put what they make into the vectors here,
// and TearDown takes it apart in a fixed order, so a test body may return early through an ASSERT.
class MediaFlow : public ::testing::Test {
protected:
    // Runs before the first fixture object is built. That order matters because sendListener and
    // recvListener bind to *s_harness in their member initializers, ahead of SetUp.
    static void SetUpTestSuite() { s_harness = new SfuHarness(); }
    static void TearDownTestSuite()
    {
        delete s_harness;
        s_harness = nullptr;
    }

    // Gives both devices the same router capabilities, then makes one transport in each direction.
    // Nothing is connected yet: the first produce or consume brings the connect, which is why
    // BadProduceAndConsumeArgumentsThrow can still expect zero connects.
    void SetUp() override
    {
        const json caps = harness().call("routerCapabilities");
        auto options = MediaEngine::instance().options();
        sender->Load(caps, &options);
        receiver->Load(caps, &options);
        send = createSendTransport(harness(), *sender, sendListener);
        recv = createRecvTransport(harness(), *receiver, recvListener);
    }

    // The sinks come off first, while the tracks behind the raw pointers still exist; then the
    // children go before the transports they belong to. Clearing a child does not count as a
    // transport close. The sources stop last, so frames may still be flowing while the rest is
    // taken down.
    void TearDown() override
    {
        for (auto* probeTrack : probedTracks)
            probeTrack->RemoveSink(&probe);
        consumers.clear();
        producers.clear();
        recv.reset();
        send.reset();
        for (auto& source : sources)
            source->stop();
    }

    SfuHarness& harness() { return *s_harness; }

    // The source is also kept in the fixture so that TearDown can stop it; the caller holds the
    // track. Left and right are luma values, and receivesMedia looks only for kLeft/kRight at the
    // default size.
    rtc::scoped_refptr<webrtc::VideoTrackInterface> patternTrack(uint8_t left, uint8_t right, int width = 320,
                                                                 int height = 240)
    {
        auto source = rtc::make_ref_counted<PatternSource>(width, height, Pattern::halves(left, right));
        sources.push_back(source);
        return createVideoTrack(source.get());
    }

    // The fixture owns the producer and the caller gets a plain pointer, which stays valid when
    // the vector grows because the object itself does not move. When Produce throws, nothing has
    // been added to the vector, so the failing cases leave no entry behind.
    Producer* produce(webrtc::MediaStreamTrackInterface* track,
                      const std::vector<webrtc::RtpEncodingParameters>* encodings = nullptr,
                      const json* codecOptions = nullptr, const json* codec = nullptr)
    {
        producers.emplace_back(send->Produce(&producerListener, track, encodings, codecOptions, codec));
        return producers.back().get();
    }

    // Works on the fixture's receive transport and keeps ownership, as produce does. Tests with a
    // transport of their own call consume directly instead.
    Consumer* consumeOf(const Producer* producer)
    {
        consumers.push_back(consume(harness(), *receiver, *recv, consumerListener, producer->GetId()));
        return consumers.back().get();
    }

    // For video consumers only, since the cast is unchecked. All watched tracks feed the one
    // probe, so a test that watches a second consumer while the first may still deliver has to
    // give it a picture of its own, or an old track's frame would satisfy the wait.
    void watch(Consumer* consumer)
    {
        auto* track = static_cast<webrtc::VideoTrackInterface*>(consumer->GetTrack());
        track->AddOrUpdateSink(&probe, rtc::VideoSinkWants());
        probedTracks.push_back(track);
    }

    // The server's view of the producer, fetched anew at each call, so a test can compare what was
    // negotiated with what the client object reports.
    json serverProducer(const Producer* producer)
    {
        return harness().call("producer", {{"producerId", producer->GetId()}});
    }

    // A paused server consumer of the producer on the transport: its id and RTP parameters.
    json serverConsumer(const mediasoupclient::RecvTransport& transport, const Producer* producer)
    {
        // The raw answer is returned, not a client consumer, so a test can alter the RTP
        // parameters before it passes them to Consume. No client object closes this one on the
        // server: the caller sends closeConsumer with the returned id.
        return harness().call("consume", {{"transportId", transport.GetId()},
                                          {"producerId", producer->GetId()},
                                          {"rtpCapabilities", receiver->GetRtpCapabilities()},
                                          {"paused", true}});
    }

    // Transports of their own, each made through a factory of its own: its one peer connection is
    // the transport's.
    std::unique_ptr<mediasoupclient::SendTransport> recordedSendTransport(RecordingFactory& recording)
    {
        // The returned transport belongs to the test and not to the fixture's send, so it ends
        // with the test body, before TearDown runs.
        const auto options = recording.options();
        return createSendTransport(harness(), *sender, sendListener, &options);
    }
    std::unique_ptr<mediasoupclient::RecvTransport> recordedRecvTransport(RecordingFactory& recording)
    {
        const auto options = recording.options();
        return createRecvTransport(harness(), *receiver, recvListener, &options);
    }

    static SfuHarness* s_harness;
    std::unique_ptr<Device> sender = std::make_unique<Device>();
    std::unique_ptr<Device> receiver = std::make_unique<Device>();
    // Listeners are declared ahead of the transports and children that call them, and members are
    // destroyed in reverse order, so the listeners outlast their callers.
    HarnessSendListener sendListener{*s_harness};
    HarnessRecvListener recvListener{*s_harness};
    CountingProducerListener producerListener;
    CountingConsumerListener consumerListener;
    std::unique_ptr<mediasoupclient::SendTransport> send;
    std::unique_ptr<mediasoupclient::RecvTransport> recv;
    std::vector<rtc::scoped_refptr<PatternSource>> sources;
    std::vector<std::unique_ptr<Producer>> producers;
    std::vector<std::unique_ptr<Consumer>> consumers;
    // Declared after the consumers and therefore destroyed before them, which is one more reason
    // why TearDown must detach it from the tracks by hand.
    FrameProbe probe;
    // The tracks that probe is attached to, not owned. A test that takes the consumers apart
    // itself has to remove the sinks and clear this list, or TearDown would use tracks that are
    // gone.
    std::vector<webrtc::VideoTrackInterface*> probedTracks;
};

SfuHarness* MediaFlow::s_harness = nullptr;

auto patternOf(uint8_t left, uint8_t right, int width = 320, int height = 240)
{
    // Captures by value, so the predicate can be stored after patternOf has returned. The size
    // must match exactly: 320x240 unless told otherwise. Tests with several layers use a looser
    // check, as a 640x360 picture may arrive scaled down.
    return [=](const FrameStats& frame) {
        return frame.width == width && frame.height == height && showsPattern(frame, left, right);
    };
}

TEST_F(MediaFlow, AudioAndVideoReachTheOtherDevice)
{
    auto videoTrack = patternTrack(kLeft, kRight);
    auto audioTrack = createAudioTrack();
    Producer* video = produce(videoTrack.get());
    Producer* audio = produce(audioTrack.get());

    // Two producers but one connect: the transport connects on the first Produce and the second
    // reuses it. The receiving side is held to the same rule below.
    EXPECT_EQ(sendListener.connects, 1);
    EXPECT_EQ(sendListener.produces, 2);
    EXPECT_EQ(video->GetKind(), "video");
    EXPECT_EQ(audio->GetKind(), "audio");
    EXPECT_EQ(video->GetTrack(), videoTrack.get());
    ASSERT_GE(video->GetRtpParameters()["encodings"].size(), 1u);
    ASSERT_GE(audio->GetRtpParameters()["encodings"].size(), 1u);
    EXPECT_EQ(serverProducer(video)["kind"], "video");

    Consumer* videoConsumer = consumeOf(video);
    Consumer* audioConsumer = consumeOf(audio);
    EXPECT_EQ(recvListener.connects, 1);
    EXPECT_EQ(videoConsumer->GetProducerId(), video->GetId());
    EXPECT_EQ(videoConsumer->GetKind(), "video");
    EXPECT_EQ(audioConsumer->GetKind(), "audio");
    ASSERT_GE(videoConsumer->GetRtpParameters()["encodings"].size(), 1u);

    watch(videoConsumer);
    // Lives on the stack while the remote track calls into it, so it must be removed before the
    // test ends. The checks in between are EXPECT, not ASSERT, so that a failure still reaches
    // RemoveSink.
    AudioProbe audioProbe;
    auto* remoteAudio = static_cast<webrtc::AudioTrackInterface*>(audioConsumer->GetTrack());
    remoteAudio->AddSink(&audioProbe);

    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight))) << "last luma " << probe.last().leftLuma << "/"
                                                              << probe.last().rightLuma;
    // 48000 / 10 is 4800 loud samples: enough sound that a short click at the start does not count
    // as audio getting through.
    EXPECT_TRUE(waitUntil([&] { return audioProbe.loudSamples() > 48000 / 10; }, 20s))
        << audioProbe.loudSamples() << " loud of " << audioProbe.samples();
    remoteAudio->RemoveSink(&audioProbe);

    EXPECT_TRUE(waitUntil([&] {
        // A copy of the list, so that begin and end of both searches belong to the same vector
        // even if another state is reported meanwhile. The whole history is searched, because ICE
        // may already have moved on from connected to completed.
        const auto states = sendListener.states();
        return std::find(states.begin(), states.end(), "connected") != states.end() ||
               std::find(states.begin(), states.end(), "completed") != states.end();
    }));
    EXPECT_EQ(sendListener.states().front(), "checking");
    EXPECT_TRUE(video->GetStats().is_array());
    EXPECT_TRUE(videoConsumer->GetStats().is_array());
}

TEST_F(MediaFlow, PauseStopsThePictureAndResumeBringsItBack)
{
    auto track = patternTrack(kLeft, kRight);
    Producer* producer = produce(track.get());
    Consumer* consumer = consumeOf(producer);
    watch(consumer);
    ASSERT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));

    producer->Pause();
    EXPECT_TRUE(producer->IsPaused());
    // A locally paused producer has its track disabled, and a disabled video track yields black
    // frames rather than none. Waiting for black therefore shows that the pause took effect while
    // the stream itself keeps running.
    EXPECT_TRUE(probe.waitForFrame(isBlack));
    producer->Resume();
    EXPECT_FALSE(producer->IsPaused());
    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));

    consumer->Pause();
    EXPECT_TRUE(consumer->IsPaused());
    // The same on the receiving side: the consumer's own track is disabled, so black reaches the
    // probe although the producer is sending the pattern again.
    EXPECT_TRUE(probe.waitForFrame(isBlack));
    consumer->Resume();
    EXPECT_FALSE(consumer->IsPaused());
    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));

    // With the server's producer paused too (as the session does), frames stop altogether.
    producer->Pause();
    harness().call("pauseProducer", {{"producerId", producer->GetId()}});
    // Silence means no frames at all for 500 ms, black ones included. That tells the server's
    // pause apart from the local pause checked above.
    EXPECT_TRUE(probe.waitForSilence(500ms));
    producer->Resume();
    harness().call("resumeProducer", {{"producerId", producer->GetId()}});
    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));
}

TEST_F(MediaFlow, ReplaceTrackChangesThePictureWithoutRenegotiation)
{
    auto first = patternTrack(kLeft, kRight);
    auto second = patternTrack(kRight, kLeft);
    Producer* producer = produce(first.get());
    Consumer* consumer = consumeOf(producer);
    watch(consumer);
    ASSERT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));
    // A copy taken before the replacement. Together with the produce count staying at 1 it shows
    // that the swap needed neither a new negotiation nor a word to the server.
    const json parametersBefore = producer->GetRtpParameters();

    producer->ReplaceTrack(second.get());
    EXPECT_EQ(producer->GetTrack(), second.get());
    EXPECT_TRUE(probe.waitForFrame(patternOf(kRight, kLeft)));
    EXPECT_EQ(sendListener.produces, 1);
    EXPECT_EQ(producer->GetRtpParameters(), parametersBefore);

    auto audio = createAudioTrack();
    // A track of the wrong kind and a null track are both turned down before anything changes, so
    // the producer must still hold the second track afterwards.
    EXPECT_THROW(producer->ReplaceTrack(audio.get()), mediasoupclient::MediaSoupClientTypeError);
    EXPECT_THROW(producer->ReplaceTrack(nullptr), mediasoupclient::MediaSoupClientTypeError);
    EXPECT_EQ(producer->GetTrack(), second.get());

    // A paused producer keeps the new track disabled.
    producer->Pause();
    producer->ReplaceTrack(first.get());
    EXPECT_FALSE(first->enabled());
    producer->Resume();
    // Resume has to enable the track that was swapped in during the pause; if it stayed disabled,
    // the probe would see black and never the pattern.
    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));

    producer->Close();
    EXPECT_THROW(producer->ReplaceTrack(second.get()), mediasoupclient::MediaSoupClientInvalidStateError);
}

TEST_F(MediaFlow, ClosingAProducerEndsItsConsumersMedia)
{
    auto first = patternTrack(kLeft, kRight);
    auto second = patternTrack(kRight, kLeft);
    Producer* closing = produce(first.get());
    Producer* staying = produce(second.get());
    Consumer* consumer = consumeOf(closing);
    watch(consumer);
    ASSERT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));

    closing->Close();
    // Closing twice is allowed and the second call has no effect. The id stays readable on a
    // closed producer, which the closeProducer call below relies on, while GetStats throws.
    closing->Close();
    EXPECT_TRUE(closing->IsClosed());
    EXPECT_THROW(closing->GetStats(), mediasoupclient::MediaSoupClientInvalidStateError);
    // Close on the client does not reach the server by itself; the application signals it. The
    // server then closes the consumers of that producer, which the consumer query below confirms,
    // but the client's consumer object still has to be closed separately.
    harness().call("closeProducer", {{"producerId", closing->GetId()}});
    EXPECT_TRUE(probe.waitForSilence(500ms));
    EXPECT_TRUE(harness().call("consumer", {{"consumerId", consumer->GetId()}})["closed"].get<bool>());
    consumer->Close();

    // The other producer of the transport goes on, and the transport can still produce and consume.
    Consumer* other = consumeOf(staying);
    watch(other);
    EXPECT_TRUE(probe.waitForFrame(patternOf(kRight, kLeft)));
    // Both halves at 200, a picture neither earlier track shows. The probe is still attached to
    // the other consumer, whose 60/200 frames keep arriving and must not pass for the new
    // producer's.
    auto third = patternTrack(kLeft, kLeft);
    Producer* again = produce(third.get());
    Consumer* againConsumer = consumeOf(again);
    watch(againConsumer);
    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kLeft)));
}

// The bundled section that carries the transport's DTLS must outlive its last producer.
TEST_F(MediaFlow, ClosingTheOnlyProducerLeavesTheTransportAbleToSend)
{
    // Unlike the test above, no other producer remains to keep the transport in use here, so the
    // next Produce depends on what closing the last one left in place.
    auto first = patternTrack(kLeft, kRight);
    Producer* only = produce(first.get());
    Consumer* firstConsumer = consumeOf(only);
    watch(firstConsumer);
    ASSERT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));

    only->Close();
    harness().call("closeProducer", {{"producerId", only->GetId()}});
    EXPECT_TRUE(probe.waitForSilence(500ms));
    firstConsumer->Close();

    auto second = patternTrack(kRight, kLeft);
    Producer* next = produce(second.get());
    Consumer* nextConsumer = consumeOf(next);
    watch(nextConsumer);
    EXPECT_TRUE(probe.waitForFrame(patternOf(kRight, kLeft)));
    // Still 1 after the second Produce: a higher count would mean that the transport had to be
    // connected all over again.
    EXPECT_EQ(sendListener.connects, 1) << "the transport stayed connected";
}

// The library's error lines while it lives; afterwards the lines go where the engine's set-up sent
// them.
class ErrorLines : public mediasoupclient::Logger::LogHandlerInterface {
public:
    using Logger = mediasoupclient::Logger;

    // The log handler is one for the whole process, so this takes it over from whatever was set.
    // The level is changed only when it would hold back errors; a more talkative level is left
    // alone.
    ErrorLines() : m_level(Logger::GetLogLevel())
    {
        Logger::SetHandler(this);
        if (m_level < Logger::LogLevel::LOG_ERROR)
            Logger::SetLogLevel(Logger::LogLevel::LOG_ERROR);
    }
    // The level was saved, but the handler is rebuilt from the same environment variable that
    // decides it elsewhere. Two of these objects do not nest: when the inner one ends, the outer
    // one gets no more lines.
    ~ErrorLines() override
    {
        Logger::SetLogLevel(m_level);
        if (std::getenv("ZORVA_MEDIA_CLIENT_LOG"))
            Logger::SetDefaultHandler();
        else
            Logger::SetHandler(nullptr);
    }
    void OnLog(Logger::LogLevel level, char* payload, size_t len) override
    {
        // The level may have been more talkative than LOG_ERROR from the start, so the other
        // levels are dropped here and a plain warning cannot fail a test.
        if (level != Logger::LogLevel::LOG_ERROR)
            return;
        // Lines may come from the engine's threads while the test's thread reads them. The text is
        // copied with its given length, since the payload belongs to the caller.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(payload, len);
    }
    std::vector<std::string> lines() const
    {
        // Returns a copy made under the lock, so the caller can compare it while further lines are
        // being added.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    const Logger::LogLevel m_level;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Whether the consumer's track gets the pattern of kLeft and kRight (video) or sound (audio). The
// probe is its own, so frames of an earlier consumer's track do not count.
::testing::AssertionResult receivesMedia(Consumer& consumer)
{
    if (consumer.GetKind() == "video") {
        FrameProbe frames;
        auto* track = static_cast<webrtc::VideoTrackInterface*>(consumer.GetTrack());
        track->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
        // The outcome is stored first so that the sink comes off on success and failure alike; the
        // probe is a local and must not be called after the return.
        const bool shown = frames.waitForFrame(patternOf(kLeft, kRight));
        track->RemoveSink(&frames);
        if (!shown)
            return ::testing::AssertionFailure() << "no frame of the pattern on mid " << consumer.GetLocalId();
        return ::testing::AssertionSuccess();
    }
    // Every kind other than video ends up here and is treated as audio, with the same order as
    // above: wait, detach, then report.
    AudioProbe sound;
    auto* track = static_cast<webrtc::AudioTrackInterface*>(consumer.GetTrack());
    track->AddSink(&sound);
    const bool heard = waitUntil([&] { return sound.loudSamples() > 48000 / 10; }, 20s);
    track->RemoveSink(&sound);
    if (!heard)
        return ::testing::AssertionFailure() << sound.loudSamples() << " loud of " << sound.samples()
                                             << " samples on mid " << consumer.GetLocalId();
    return ::testing::AssertionSuccess();
}

// A receive transport whose consumers come and go keeps an offer the size of what is open at once:
// a closed consumer's m-section goes to the next consumer, whatever its kind, under a mid never
// given before on that transport.
TEST_F(MediaFlow, ConsumersComingAndGoingTakeTheClosedSection)
{
    auto videoTrack = patternTrack(kLeft, kRight);
    auto audioTrack = createAudioTrack();
    Producer* video = produce(videoTrack.get());
    Producer* audio = produce(audioTrack.get());
    auto recording = rtc::make_ref_counted<RecordingFactory>();
    auto transport = recordedRecvTransport(*recording);
    // Exactly one connection from this factory, so front() below is the transport's own and its
    // offers can be counted.
    ASSERT_EQ(recording->created().size(), 1u);
    webrtc::PeerConnectionInterface& pc = *recording->created().front();

    std::vector<std::string> given;
    // Eight consumers, open one at a time, may use no more than two sections. Without reuse the
    // offer would reach three sections in the third cycle and eight by the end.
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Audio and video take turns, the last being video.
        const Producer* producer = cycle % 2 ? video : audio;
        auto consumer = consume(harness(), *receiver, *transport, consumerListener, producer->GetId());
        // Searched before the new mid is added to the list, so a count of 0 means that no earlier
        // cycle had it. A reused section still needs a fresh mid.
        EXPECT_EQ(std::count(given.begin(), given.end(), consumer->GetLocalId()), 0) << consumer->GetLocalId();
        given.push_back(consumer->GetLocalId());
        EXPECT_LE(negotiatedBy(pc).remoteSections, 2u);
        EXPECT_TRUE(receivesMedia(*consumer));
        harness().call("closeConsumer", {{"consumerId", consumer->GetId()}});
        consumer->Close();
    }

    // A server that hands out a mid this transport gave before (here one whose section another
    // consumer has taken since) does not get it again. (Its media is not looked for: the server
    // marks the packets with the mid it gave.)
    const json info = serverConsumer(*transport, audio);
    json rtpParameters = info["rtpParameters"];
    // The mid of cycle 1, a video consumer that has been closed. The new consumer is audio, so
    // this also covers a section that changes kind while the server proposes a used mid.
    rtpParameters["mid"] = given[1];
    // Consume hands over ownership, hence the unique_ptr. The consumer is built from the altered
    // parameters, so its local id may differ from the mid that the server named.
    std::unique_ptr<Consumer> late(
        transport->Consume(&consumerListener, info["id"], audio->GetId(), "audio", &rtpParameters));
    EXPECT_EQ(std::count(given.begin(), given.end(), late->GetLocalId()), 0) << late->GetLocalId();
    harness().call("closeConsumer", {{"consumerId", info["id"]}});
    late->Close();

    const Negotiated negotiated = negotiatedBy(pc);
    EXPECT_EQ(negotiated.remoteSections, 2u) << "the section that carries the transport and the one taken in turn";
    EXPECT_LE(negotiated.transceivers, 2u) << "the engine let the closed consumers' transceivers go";
}

// The send transport's offer is the engine's own: it gives a closed producer's m-line to the next
// producer, so that the offer does not grow with producers coming and going either.
TEST_F(MediaFlow, ProducersComingAndGoingTakeTheClosedSection)
{
    auto videoTrack = patternTrack(kLeft, kRight);
    auto audioTrack = createAudioTrack();
    auto recording = rtc::make_ref_counted<RecordingFactory>();
    auto transport = recordedSendTransport(*recording);
    ASSERT_EQ(recording->created().size(), 1u);
    webrtc::PeerConnectionInterface& pc = *recording->created().front();

    std::vector<std::string> given;
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // The two tracks have different pointer types, so one is cast to the common base to give
        // the conditional expression a single type.
        webrtc::MediaStreamTrackInterface* track =
            cycle % 2 ? static_cast<webrtc::MediaStreamTrackInterface*>(videoTrack.get()) : audioTrack.get();
        // Called on the local transport, because the fixture's produce would use send, whose
        // connection is not the one being counted.
        std::unique_ptr<Producer> producer(transport->Produce(&producerListener, track, nullptr, nullptr, nullptr));
        EXPECT_EQ(std::count(given.begin(), given.end(), producer->GetLocalId()), 0) << producer->GetLocalId();
        given.push_back(producer->GetLocalId());
        EXPECT_LE(negotiatedBy(pc).remoteSections, 2u);
        // The receiving end is the fixture's ordinary transport; only the sending side is measured
        // in this test.
        auto consumer = consume(harness(), *receiver, *recv, consumerListener, producer->GetId());
        EXPECT_TRUE(receivesMedia(*consumer));
        harness().call("closeConsumer", {{"consumerId", consumer->GetId()}});
        consumer->Close();
        harness().call("closeProducer", {{"producerId", producer->GetId()}});
        producer->Close();
    }
    EXPECT_EQ(negotiatedBy(pc).remoteSections, 2u) << "the section that carries the transport and the one taken in turn";
}

// A consume the engine refuses leaves the offer as it was, whether the new stream was to take a
// closed consumer's section or to come after the others, and the transport goes on consuming.
TEST_F(MediaFlow, ARefusedConsumeLeavesTheOfferAsItWas)
{
    auto videoTrack = patternTrack(kLeft, kRight);
    Producer* video = produce(videoTrack.get());
    auto recording = rtc::make_ref_counted<RecordingFactory>();
    auto transport = recordedRecvTransport(*recording);
    ASSERT_EQ(recording->created().size(), 1u);
    webrtc::PeerConnectionInterface& pc = *recording->created().front();

    // The engine takes no mid longer than 32 characters; each refused consumer has a mid of its own.
    char refusedMid = 'a';
    auto consumeRefused = [&] {
        const json info = serverConsumer(*transport, video);
        json rtpParameters = info["rtpParameters"];
        // Forty characters, over the limit of 32. The first call uses forty times 'a' and the
        // second forty times 'b', so the second refusal cannot come from a mid that was already
        // tried.
        rtpParameters["mid"] = std::string(40, refusedMid++);
        {
            // The offer without the refused stream is one the engine takes again.
            ErrorLines errors;
            // The unique_ptr is there for the case that Consume does not throw: the consumer would
            // then be freed as the check fails.
            EXPECT_THROW(std::unique_ptr<Consumer>(transport->Consume(&consumerListener, info["id"], video->GetId(),
                                                                      "video", &rtpParameters)),
                         mediasoupclient::MediaSoupClientError);
            // An empty list shows that taking the refused stream out again was itself accepted, as
            // a failure along the way would have been logged as an error.
            EXPECT_EQ(errors.lines(), std::vector<std::string>());
        }
        // The server made its consumer before the client refused it, so it must be closed there
        // even though no client object exists.
        harness().call("closeConsumer", {{"consumerId", info["id"]}});
    };

    auto open = consume(harness(), *receiver, *transport, consumerListener, video->GetId());
    // First case: the only section belongs to an open consumer, so the refused stream would have
    // been appended. The count must return to 1, not stay at 2.
    consumeRefused();
    EXPECT_EQ(negotiatedBy(pc).remoteSections, 1u);

    auto closing = consume(harness(), *receiver, *transport, consumerListener, video->GetId());
    EXPECT_EQ(negotiatedBy(pc).remoteSections, 2u);
    harness().call("closeConsumer", {{"consumerId", closing->GetId()}});
    closing->Close();
    // Second case: of two sections one is closed, and the refused stream would have taken it. The
    // count is 2 either way, so the proof comes from the next consumer, which must fit in without
    // a third section.
    consumeRefused();
    EXPECT_EQ(negotiatedBy(pc).remoteSections, 2u);

    auto next = consume(harness(), *receiver, *transport, consumerListener, video->GetId());
    EXPECT_EQ(negotiatedBy(pc).remoteSections, 2u) << "the closed section was still there to take";
    EXPECT_TRUE(receivesMedia(*next));
}

TEST_F(MediaFlow, TransportCloseReachesEachOpenChildOnce)
{
    auto first = patternTrack(kLeft, kRight);
    auto second = patternTrack(kRight, kLeft);
    Producer* open = produce(first.get());
    Producer* closed = produce(second.get());
    Consumer* consumer = consumeOf(open);
    Consumer* closedConsumer = consumeOf(closed);
    // One child of each kind is closed ahead of its transport. The counts of 1 below therefore
    // mean that the open child was told and the closed one was not.
    closed->Close();
    closedConsumer->Close();

    send->Close();
    send->Close();
    EXPECT_TRUE(send->IsClosed());
    EXPECT_EQ(send->GetConnectionState(), "closed");
    EXPECT_EQ(producerListener.transportCloses, 1);
    EXPECT_TRUE(open->IsClosed());
    // A closed transport refuses new producers with a state error; the track passed in is a valid
    // one, so the argument is not what fails.
    EXPECT_THROW(produce(first.get()), mediasoupclient::MediaSoupClientInvalidStateError);

    recv->Close();
    EXPECT_EQ(consumerListener.transportCloses, 1);
    EXPECT_TRUE(consumer->IsClosed());
    // Closing children that the transport has already closed changes nothing, and the listener
    // counts stay at 1.
    open->Close();
    consumer->Close();
    EXPECT_EQ(producerListener.transportCloses, 1);
    EXPECT_EQ(consumerListener.transportCloses, 1);
}

TEST_F(MediaFlow, FailedConnectOrProduceLeavesATransportThatStillProduces)
{
    auto track = patternTrack(kLeft, kRight);
    // The prepared answer is used up by one connect: the next produce gets through the connect
    // without the test setting it back.
    sendListener.nextConnect = Answer::Refuse;
    // Written as try and catch because the text is checked too: the listener's own error must come
    // out of Produce unchanged.
    try {
        produce(track.get());
        FAIL() << "Produce succeeded with a refused connect";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "connect refused");
    }
    sendListener.nextProduce = Answer::Abandon;
    EXPECT_THROW(produce(track.get()), std::runtime_error);
    sendListener.nextProduce = Answer::Refuse;
    EXPECT_THROW(produce(track.get()), std::runtime_error);
    // The first try ends at connect (1 connect, 0 produces). The second connects and fails in
    // produce (2 and 1), and the third, already connected, fails there as well (2 and 2).
    EXPECT_EQ(sendListener.connects, 2);
    EXPECT_EQ(sendListener.produces, 2);

    Producer* producer = produce(track.get());
    EXPECT_EQ(sendListener.connects, 2);
    const json transport = harness().call("transport", {{"transportId", send->GetId()}});
    // The server knows only the producer that succeeded; the three failed tries left nothing
    // there.
    EXPECT_EQ(transport["producerIds"].size(), 1u);

    recvListener.nextConnect = Answer::Abandon;
    // After a failed connect the receive transport must also try again, so the same call succeeds
    // on the next line.
    EXPECT_THROW(consumeOf(producer), std::runtime_error);
    Consumer* consumer = consumeOf(producer);
    watch(consumer);
    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));
}

TEST_F(MediaFlow, ClosingAProducerWhileAnotherProduceWaits)
{
    auto first = patternTrack(kLeft, kRight);
    auto second = patternTrack(kRight, kLeft);
    Producer* earlier = produce(first.get());
    // The thread that answers OnProduce closes a producer of the same transport meanwhile.
    sendListener.beforeProduce = [&] { std::thread([&] { earlier->Close(); }).join(); };
    Producer* later = produce(second.get());
    // The callback refers to locals of this test while the listener belongs to the fixture, so it
    // is removed once its work is done.
    sendListener.beforeProduce = nullptr;
    EXPECT_TRUE(earlier->IsClosed());
    Consumer* consumer = consumeOf(later);
    watch(consumer);
    EXPECT_TRUE(probe.waitForFrame(patternOf(kRight, kLeft)));
}

TEST_F(MediaFlow, OneTransportPairDrivenFromSeveralThreadsAtOnce)
{
    auto steady = patternTrack(kLeft, kRight);
    auto churn = patternTrack(kRight, kLeft);
    Producer* lasting = produce(steady.get());
    // Set by the publisher and read by the pauser, hence atomic. It ends the pauser's loop, so the
    // pausing goes on for as long as producers come and go.
    std::atomic<bool> producing{true};

    // The application's thread publishes and closes; the client thread pauses and resumes; the
    // media thread consumes and closes; all on the same two transports.
    std::thread publisher([&] {
        for (int i = 0; i < 4; ++i) {
            // Calls the transport directly and keeps the producer local, because the fixture's
            // vectors have no lock and must not be changed from several threads.
            std::unique_ptr<Producer> p(send->Produce(&producerListener, churn.get(), nullptr, nullptr, nullptr));
            p->Close();
        }
        producing = false;
    });
    std::thread pauser([&] {
        // Each round ends with Resume, so whenever the flag stops the loop the producer is left
        // running, as checked after the joins.
        while (producing) {
            lasting->Pause();
            lasting->Resume();
        }
    });
    std::thread media([&] {
        for (int i = 0; i < 3; ++i)
            consume(harness(), *receiver, *recv, consumerListener, lasting->GetId())->Close();
    });
    publisher.join();
    pauser.join();
    media.join();

    EXPECT_FALSE(lasting->IsPaused());
    Consumer* consumer = consumeOf(lasting);
    watch(consumer);
    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));
}

TEST_F(MediaFlow, SimulcastSendsThreeEncodings)
{
    auto track = patternTrack(kLeft, kRight, 640, 360);
    std::vector<webrtc::RtpEncodingParameters> encodings(3);
    // Smallest layer first: 640x360 divided by 4, 2 and 1 gives 160x90, 320x180 and the full size.
    // The rids are not set here; the check on r0 shows that Produce fills them in by the same
    // order.
    encodings[0].scale_resolution_down_by = 4;
    encodings[1].scale_resolution_down_by = 2;
    encodings[2].scale_resolution_down_by = 1;
    encodings[2].max_bitrate_bps = 900000;
    Producer* producer = produce(track.get(), &encodings);

    const json& local = producer->GetRtpParameters()["encodings"];
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(local[0]["rid"], "r0");
    EXPECT_EQ(local[2]["maxBitrate"], 900000);
    const json server = serverProducer(producer);
    EXPECT_EQ(server["type"], "simulcast");
    EXPECT_EQ(server["rtpParameters"]["encodings"].size(), 3u);

    Consumer* consumer = consumeOf(producer);
    watch(consumer);
    // Any size will do, because the server may forward any of the three layers at first. Only the
    // pattern shows that it is this track.
    EXPECT_TRUE(probe.waitForFrame([](const FrameStats& f) { return f.width > 0 && showsPattern(f, kLeft, kRight); }))
        << serverProducer(producer).dump() << "\n"
        << producer->GetRtpParameters().dump();
    producer->SetMaxSpatialLayer(0);
    EXPECT_EQ(producer->GetMaxSpatialLayer(), 0);
}

json deviceCodec(const Device& device, const std::string& mimeType)
{
    // Takes the first codec whose name matches exactly, case included. When there is none the
    // result is a JSON null, which the callers check before they pass it on.
    for (const auto& codec : device.GetRtpCapabilities()["codecs"]) {
        if (codec["mimeType"] == mimeType)
            return codec;
    }
    return nullptr;
}

TEST_F(MediaFlow, SvcWithL3T3OnVp9)
{
    auto track = patternTrack(kLeft, kRight, 640, 360);
    std::vector<webrtc::RtpEncodingParameters> encodings(1);
    // One encoding that carries three spatial and three temporal layers, in contrast to the three
    // separate encodings of simulcast. The server is expected to report svc for it.
    encodings[0].scalability_mode = "L3T3";
    const json vp9 = deviceCodec(*sender, "video/VP9");
    ASSERT_FALSE(vp9.is_null());
    Producer* producer = produce(track.get(), &encodings, nullptr, &vp9);

    EXPECT_EQ(producer->GetRtpParameters()["codecs"][0]["mimeType"], "video/VP9");
    const json server = serverProducer(producer);
    EXPECT_EQ(server["type"], "svc");
    EXPECT_EQ(server["rtpParameters"]["encodings"][0]["scalabilityMode"], "L3T3");
    EXPECT_EQ(server["rtpParameters"]["codecs"][0]["mimeType"], "video/VP9");

    Consumer* consumer = consumeOf(producer);
    watch(consumer);
    EXPECT_TRUE(probe.waitForFrame([](const FrameStats& f) { return f.width > 0 && showsPattern(f, kLeft, kRight); }));
}

TEST_F(MediaFlow, ChosenCodecAndCodecOptionsReachTheServer)
{
    auto video = patternTrack(kLeft, kRight);
    const json h264 = deviceCodec(*sender, "video/H264");
    ASSERT_FALSE(h264.is_null());
    const json videoOptions = {{"videoGoogleStartBitrate", 1000}};
    Producer* producer = produce(video.get(), nullptr, &videoOptions, &h264);
    EXPECT_EQ(serverProducer(producer)["rtpParameters"]["codecs"][0]["mimeType"], "video/H264");
    Consumer* consumer = consumeOf(producer);
    watch(consumer);
    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));

    auto audio = createAudioTrack();
    const json audioOptions = {{"opusStereo", true}, {"opusDtx", true}, {"opusFec", true}};
    Producer* opus = produce(audio.get(), nullptr, &audioOptions);
    // Read back from the server, so the options have gone all the way through: opusStereo arrives
    // as sprop-stereo, opusDtx as usedtx and opusFec as useinbandfec, each with the value 1.
    const json parameters = serverProducer(opus)["rtpParameters"]["codecs"][0]["parameters"];
    EXPECT_EQ(parameters["sprop-stereo"], 1);
    EXPECT_EQ(parameters["usedtx"], 1);
    EXPECT_EQ(parameters["useinbandfec"], 1);

    // Well formed, but not among the codecs shared with the router, so Produce must refuse it and
    // not fall back to another codec.
    const json notCommon = {{"kind", "video"}, {"mimeType", "video/H265"}, {"clockRate", 90000}};
    EXPECT_THROW(produce(video.get(), nullptr, nullptr, &notCommon), mediasoupclient::MediaSoupClientTypeError);
}

TEST_F(MediaFlow, BadProduceAndConsumeArgumentsThrow)
{
    auto track = patternTrack(kLeft, kRight);
    EXPECT_THROW(send->Produce(&producerListener, nullptr, nullptr, nullptr, nullptr),
                 mediasoupclient::MediaSoupClientTypeError);
    EXPECT_THROW(send->Produce(nullptr, track.get(), nullptr, nullptr, nullptr),
                 mediasoupclient::MediaSoupClientTypeError);
    json parameters = {{"codecs", json::array()}};
    EXPECT_THROW(recv->Consume(&consumerListener, "c", "p", "video", &parameters),
                 mediasoupclient::MediaSoupClientTypeError);
    EXPECT_THROW(recv->Consume(&consumerListener, "c", "p", "data", &parameters),
                 mediasoupclient::MediaSoupClientTypeError);
    EXPECT_THROW(recv->Consume(&consumerListener, "c", "p", "video", nullptr),
                 mediasoupclient::MediaSoupClientTypeError);
    // Complete parameters whose codec the device cannot receive. This gives the unsupported error,
    // whereas malformed input gives the type error above.
    json notReceivable = {{"codecs", {{{"mimeType", "video/H265"}, {"payloadType", 110}, {"clockRate", 90000}}}},
                          {"encodings", {{{"ssrc", 1234}}}}};
    EXPECT_THROW(recv->Consume(&consumerListener, "c", "p", "video", &notReceivable),
                 mediasoupclient::MediaSoupClientUnsupportedError);
    // All of the refusals come before the transports connect, so a bad argument causes no
    // signalling.
    EXPECT_EQ(sendListener.connects, 0);
    EXPECT_EQ(recvListener.connects, 0);
}

TEST_F(MediaFlow, DestructionInTheSessionsOrderWhileMediaFlows)
{
    auto video = patternTrack(kLeft, kRight);
    auto audio = createAudioTrack();
    Producer* videoProducer = produce(video.get());
    produce(audio.get());
    Consumer* consumer = consumeOf(videoProducer);
    // Producers are stored in the order they were made, so index 1 is the audio producer.
    consumeOf(producers[1].get());
    watch(consumer);
    ASSERT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));

    // Device first, then consumers and producers, then transports; media still flowing.
    auto* track = probedTracks.front();
    track->RemoveSink(&probe);
    // The sink is already off and the tracks go away below; with the list empty, TearDown has only
    // the sources left to stop.
    probedTracks.clear();
    sender.reset();
    receiver.reset();
    consumers.clear();
    producers.clear();
    recv.reset();
    send.reset();
    // The children were destroyed before their transports, so no transport close is reported to
    // the listeners.
    EXPECT_EQ(producerListener.transportCloses, 0);
    EXPECT_EQ(consumerListener.transportCloses, 0);
}

} // namespace

// The factory's options are its owner's: making transports leaves them as they were set (here by
// the engine's set-up, which lets loopback adapters be used once), and media still flows.
TEST_F(MediaFlow, TransportsLeaveTheFactoryOptionsAsTheirOwnerSetThem)
{
    // Both transports share this factory, so the single count below covers the sending and the
    // receiving side.
    auto recording = rtc::make_ref_counted<RecordingFactory>();
    auto sending = recordedSendTransport(*recording);
    auto receiving = recordedRecvTransport(*recording);
    auto videoTrack = patternTrack(kLeft, kRight);
    std::unique_ptr<Producer> producer(sending->Produce(&producerListener, videoTrack.get(), nullptr, nullptr, nullptr));
    auto consumer = consume(harness(), *receiver, *receiving, consumerListener, producer->GetId());
    EXPECT_TRUE(receivesMedia(*consumer));
    EXPECT_EQ(recording->setOptionsCalls(), 0);
    harness().call("closeConsumer", {{"consumerId", consumer->GetId()}});
    consumer->Close();
    harness().call("closeProducer", {{"producerId", producer->GetId()}});
    producer->Close();
}

TEST_F(MediaFlow, ASendTransportMadeAheadServesOneTransportAndSends)
{
    // Each transport's peer connection shows which factory made it: the one the preparation was
    // given, or the one of the creation when there are no prepared parts to take.
    auto ahead = rtc::make_ref_counted<RecordingFactory>();
    auto atCreation = rtc::make_ref_counted<RecordingFactory>();
    const auto aheadOptions = ahead->options();
    const auto creationOptions = atCreation->options();
    // The prepared parts come by value and are moved on, so the caller's own pointer stays set.
    // The second call thus passes the same, already used parts and not a null pointer.
    auto made = [&](std::shared_ptr<mediasoupclient::PreparedSendTransport> prepared) {
        auto info = harness().call("createTransport");
        return std::unique_ptr<mediasoupclient::SendTransport>(sender->CreateSendTransportFrom(
            std::move(prepared), &sendListener, info["id"], info["iceParameters"], info["iceCandidates"],
            info["dtlsParameters"], &creationOptions));
    };
    // Made before any device is loaded.
    auto prepared = Device::PrepareSendTransport(&aheadOptions);
    ASSERT_EQ(ahead->created().size(), 1u);

    // Replaces the transport from SetUp while it has no producers, so that produce below sends
    // through the prepared connection.
    send = made(prepared);
    EXPECT_EQ(ahead->created().size(), 1u);
    EXPECT_EQ(atCreation->created().size(), 0u) << "the prepared peer connection is the transport's";
    // The parts are spent, so this transport gets its connection from the factory named at
    // creation: that count goes from 0 to 1.
    auto again = made(prepared);
    EXPECT_EQ(atCreation->created().size(), 1u) << "prepared parts serve one transport";

    auto videoTrack = patternTrack(kLeft, kRight);
    Producer* video = produce(videoTrack.get());
    watch(consumeOf(video));
    EXPECT_TRUE(probe.waitForFrame(patternOf(kLeft, kRight)));
}
