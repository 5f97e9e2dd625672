// Two sessions in one room on the room server, with real media on loopback: publishing,
// consuming, pausing, closing, the server's notifications, the track queries and refusals.

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>

#include <api/rtp_parameters.h>

#include "loopback_socket.h"
#include "media_probes.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using json = nlohmann::json;

namespace {

// The track info handed to sendTrack. The tests build the info expected at the other peer from the
// same function, so both sides change together.
json micInfo(const std::string& peer)
{
    return json{{"dn", "test microphone"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", peer}};
}

// Width and height repeat the 640 by 360 of the fixture's PatternSource. They are plain data here
// and do not set the size of the picture.
json cameraInfo(const std::string& peer)
{
    return json{{"dn", "pattern camera"}, {"dt", "camera"}, {"h", 360}, {"kind", "video"}, {"peerId", peer}, {"w", 640}};
}

// The consumer id of the remote track of that kind, once reported.
std::string consumerOfKind(RecordingListener& listener, const std::string& kind)
{
    // Filled in by the wait's condition, and still empty if no such track was reported in time.
    // With several tracks of one kind the last one listed wins, so the helper suits tests with one
    // of each.
    std::string found;
    waitUntil([&] {
        for (const std::string& id : listener.consumerIds())
            if (listener.trackInfo(id).value("kind", "") == kind)
                found = id;
        return !found.empty();
    });
    return found;
}

// Fetches the peer's state from the server on each call and answers the entry with that id, or a
// null json if the peer or the entry is missing. Callers that chain value() need the entry to
// exist, because nlohmann's value() throws on null.
json peerEntry(RoomServer& server, const std::string& room, const std::string& peer,
               const char* list, const std::string& id)
{
    json state = server.peerState(room, peer);
    if (!state.is_object())
        return nullptr;
    // A list the state lacks is added to this local copy as null, which iterates as empty, so the
    // search simply finds nothing.
    for (const json& entry : state[list])
        if (entry.value("id", "") == id)
            return entry;
    return nullptr;
}

int count(const std::vector<std::string>& methods, const std::string& method)
{
    return static_cast<int>(std::count(methods.begin(), methods.end(), method));
}

// How often the server has handled the peer's method, once at least `expected` have shown up in
// its log (which the test reads from the server's pipe a little after the replies arrive).
int handledCount(const RoomServer& server, const std::string& peerId, const std::string& method, int expected)
{
    // Waits for at least the expected number, then counts afresh. A surplus request already in the
    // log therefore makes the caller's equality check fail.
    waitUntil([&] { return count(server.methodsOf(peerId), method) >= expected; }, std::chrono::seconds(5));
    return count(server.methodsOf(peerId), method);
}

// Holds two sessions, A and B, and the tracks A publishes. Most tests call joinBoth, then
// publishBoth, and then watch the result through B's listener and the server's own state.
class SessionMediaTest : public WatcherRoomTest {
protected:
    SessionMediaTest() : WatcherRoomTest("media-") {}

    // A failed ASSERT here returns from this helper alone; the calling test goes on to its next
    // line.
    void joinBoth()
    {
        ASSERT_EQ(joinAndWait(a, server->url(), room, "A"), 0);
        ASSERT_EQ(joinAndWait(b, server->url(), room, "B"), 0);
    }

    // A publishes its microphone and a pattern camera; answers the two producer ids.
    std::pair<std::string, std::string> publishBoth(
        std::vector<webrtc::RtpEncodingParameters>* encodings = nullptr)
    {
        // The tracks are kept in members because sendTrack is given raw pointers; this way the
        // fixture's references last until the end of the test. An empty id in the answer means
        // that publishing was refused. The encodings apply to the camera alone.
        audio = makeAudioTrack("mic-A");
        video = makeVideoTrack("camera-A", source.get());
        json mic = micInfo("A");
        json camera = cameraInfo("A");
        std::string audioId = a.client->sendTrack(audio.get(), mic, nullptr, nullptr, nullptr);
        std::string videoId = a.client->sendTrack(video.get(), camera, encodings, nullptr, nullptr);
        return {audioId, videoId};
    }

    Session a, b;
    // A uniform picture of luma 200: a receiver can recognise it by brightness even after lossy
    // coding.
    rtc::scoped_refptr<PatternSource> source = rtc::make_ref_counted<PatternSource>(640, 360, Pattern::flat(200));
    rtc::scoped_refptr<webrtc::AudioTrackInterface> audio;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> video;
};

} // namespace

TEST_F(SessionMediaTest, PublishedTracksReachTheOtherPeerWithTheirTrackInfo)
{
    joinBoth();
    auto [audioId, videoId] = publishBoth();
    ASSERT_FALSE(audioId.empty());
    ASSERT_FALSE(videoId.empty());
    EXPECT_FALSE(a.client->isTrackClosed(audioId));
    // Both tracks travel over one send transport, so it is connected once while "produce" is sent
    // twice.
    EXPECT_EQ(handledCount(*server, "A", "connectWebRtcTransport", 1), 1);
    EXPECT_EQ(handledCount(*server, "A", "produce", 2), 2);

    ASSERT_TRUE(b.listener.waitFor("onPeerMediaJoined", 2));
    std::string audioConsumer = consumerOfKind(b.listener, "audio");
    std::string videoConsumer = consumerOfKind(b.listener, "video");
    // B must receive what A passed in, unchanged, plus two added fields: the producer's id as
    // "did", and the router id.
    json expectedVideo = cameraInfo("A");
    expectedVideo["did"] = videoId;
    expectedVideo["routerId"] = "default";
    EXPECT_EQ(b.listener.trackInfo(videoConsumer), expectedVideo);
    json expectedAudio = micInfo("A");
    expectedAudio["did"] = audioId;
    expectedAudio["routerId"] = "default";
    EXPECT_EQ(b.listener.trackInfo(audioConsumer), expectedAudio);
    // A hears nothing of its own tracks.
    EXPECT_TRUE(a.listener.eventsStartingWith("onPeerMediaJoined").empty());

    // Both probes live on the stack and are registered with tracks that outlive them, so they have
    // to be removed before the test returns.
    FrameProbe frames;
    AudioProbe sound;
    // The cast relies on the id having been looked up by kind: a video consumer's track is a video
    // track.
    static_cast<webrtc::VideoTrackInterface*>(b.listener.track(videoConsumer))
        ->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
    static_cast<webrtc::AudioTrackInterface*>(b.listener.track(audioConsumer))->AddSink(&sound);
    // Consumers start paused at both ends; playing resumes them.
    b.client->resumeTrack(videoConsumer);
    b.client->resumeTrack(audioConsumer);

    // Ten frames show a running stream and not just a first picture. The 30 seconds are an upper
    // limit; the wait ends as soon as the count is reached.
    EXPECT_TRUE(waitUntil([&] { return frames.count() >= 10; }, std::chrono::seconds(30)));
    // Coding shifts the brightness a little, so anything from 188 to 212 counts as the 200 that
    // was sent.
    EXPECT_NEAR(frames.lastLuma(), 200, 12);
    EXPECT_EQ(frames.lastWidth(), 640);
    EXPECT_TRUE(waitUntil([&] { return sound.loudSamples() > 0; }, std::chrono::seconds(30)));

    // Detaches the probes while they still exist; a frame delivered after the return would
    // otherwise reach a destroyed object.
    static_cast<webrtc::VideoTrackInterface*>(b.listener.track(videoConsumer))->RemoveSink(&frames);
    static_cast<webrtc::AudioTrackInterface*>(b.listener.track(audioConsumer))->RemoveSink(&sound);
    source->stop();
}

TEST_F(SessionMediaTest, PauseResumeAndCloseAtBothEnds)
{
    joinBoth();
    auto [audioId, videoId] = publishBoth();
    ASSERT_FALSE(videoId.empty());
    ASSERT_TRUE(b.listener.waitFor("onPeerMediaJoined", 2));
    std::string videoConsumer = consumerOfKind(b.listener, "video");

    // Both lambdas read the server's state on each call, so the waits below see what took effect
    // at the server and not just what the client believes.
    auto producerPaused = [&] { return peerEntry(*server, room, "A", "producers", videoId).value("paused", false); };
    auto consumerPaused = [&] { return peerEntry(*server, room, "B", "consumers", videoConsumer).value("paused", false); };

    a.client->pauseTrack(videoId);
    EXPECT_TRUE(waitUntil(producerPaused));
    a.client->resumeTrack(videoId);
    EXPECT_TRUE(waitUntil([&] { return !producerPaused(); }));

    // Checked before B has touched the track: a new consumer must start paused, or the resume that
    // follows would prove nothing.
    EXPECT_TRUE(consumerPaused());
    b.client->resumeTrack(videoConsumer);
    EXPECT_TRUE(waitUntil([&] { return !consumerPaused(); }));
    b.client->pauseTrack(videoConsumer);
    EXPECT_TRUE(waitUntil(consumerPaused));

    // Closing at A: B is told; its consumer stays, paused, until it closes it itself.
    a.client->closeTrack(videoId, true);
    EXPECT_TRUE(a.client->isTrackClosed(videoId)); // no longer held
    EXPECT_EQ(handledCount(*server, "A", "closeProduce", 1), 1);
    ASSERT_TRUE(b.listener.waitFor("onPeerMediaExited " + videoConsumer));
    // The exit event does not release the consumer: B still holds it and has to close it itself,
    // which the next two lines do.
    EXPECT_FALSE(b.client->isTrackClosed(videoConsumer));
    b.client->closeTrack(videoConsumer, false);
    EXPECT_TRUE(b.client->isTrackClosed(videoConsumer));
    source->stop();
}

TEST_F(SessionMediaTest, NotificationsFromTheServerAndMessagesBothWays)
{
    joinBoth();
    // These go to B straight from the server's control channel, so their contents can be chosen
    // freely, including data that a regular server would not send.
    server->control("/notify", {{"roomId", room}, {"peerId", "B"}, {"method", "peerTotal"}, {"data", {{"num", 3}}}});
    server->control("/notify", {{"roomId", room}, {"peerId", "B"}, {"method", "networkScore"}, {"data", {{"score", 7}}}});
    // Malformed ones are dropped; the session keeps serving.
    server->control("/notify", {{"roomId", room}, {"peerId", "B"}, {"method", "peerTotal"}, {"data", {{"num", "x"}}}});
    server->control("/notify", {{"roomId", room}, {"peerId", "B"}, {"method", "newProducers"}, {"data", {{"id", 5}}}});
    server->control("/notify", {{"roomId", room}, {"peerId", "B"}, {"method", "consumerClosed"}, {"data", 3}});
    // This valid notification is sent last and acts as a marker: once B has reported 4, the
    // malformed ones sent before it have had their turn.
    server->control("/notify", {{"roomId", room}, {"peerId", "B"}, {"method", "peerTotal"}, {"data", {{"num", 4}}}});
    EXPECT_TRUE(b.listener.waitFor("onPeerTotalNum 4"));
    // The server's own count of the join comes first; the malformed one is dropped.
    std::vector<std::string> totals = b.listener.eventsStartingWith("onPeerTotalNum");
    // Must be fatal: the next line steps back two entries from the end, which is undefined for a
    // shorter list.
    ASSERT_GE(totals.size(), 2u);
    // The last two totals must be 3 and 4. A malformed "num" that got through would stand between
    // them.
    EXPECT_EQ(std::vector<std::string>(totals.end() - 2, totals.end()),
              (std::vector<std::string>{"onPeerTotalNum 3", "onPeerTotalNum 4"}));
    EXPECT_EQ(b.listener.eventsStartingWith("onNetworkScore"), (std::vector<std::string>{"onNetworkScore 7"}));

    // Mixes non-ASCII text, an integer, a fraction, null, a boolean and a nested object, so that
    // the equality check at B covers each kind of value on its way through.
    json message{{"text", "h\xC3\xA9llo"}, {"list", {1, 2.5, nullptr, true}}, {"nested", {{"k", "v"}}}};
    a.client->sendMessage(message);
    ASSERT_TRUE(b.listener.waitFor("onMessage"));
    EXPECT_EQ(b.listener.lastMessage(), message);
    json reply{{"answer", 42}};
    b.client->sendMessage(reply);
    ASSERT_TRUE(a.listener.waitFor("onMessage"));
    EXPECT_EQ(a.listener.lastMessage(), reply);
}

// Oversize broadcasts reach no application and cost nobody the session. A sends with a limit
// raised above the clients', so that its 17 MiB message reaches the room server, which relays
// nothing a client would not read (and logs the drop); 6 MiB is relayed whole and refused by B's
// message parser. Each is followed by a small message both ways.
TEST_F(SessionMediaTest, OversizeBroadcastsReachNobodyAndBothPeersStayJoined)
{
    struct Case {
        size_t size;
        bool droppedByTheServer;
    };
    // The limits are set on A before it joins. B keeps its defaults, which is what makes it refuse
    // the 6 MiB message.
    SignallingLimits lenient;
    // 32 shifted left by 20 is 33,554,432 bytes, or 32 MiB: enough room for the 17 MiB text and
    // its JSON wrapping.
    lenient.maxMessageSize = 32u << 20;
    a.client->setSignallingLimits(lenient);
    joinBoth();
    int round = 0;
    // The larger size must be stopped by the server and the smaller one by B, so each round tests
    // a different place.
    for (const Case c : {Case{size_t(17) << 20, true}, Case{size_t(6) << 20, false}}) {
        SCOPED_TRACE(c.size);
        // Also the number of messages each side should have received by the end of the round: one
        // small message per round and no oversize one.
        ++round;
        json oversize{{"blob", std::string(c.size, 'o')}};
        a.client->sendMessage(oversize);
        if (c.droppedByTheServer) {
            // Once the server has read it all, A's outgoing queue is empty again.
            EXPECT_TRUE(waitUntil([&] { return server->output().find("from peer A not relayed") != std::string::npos; },
                                  std::chrono::seconds(30)));
        }
        // Carries the size of its round, so the message left from round one cannot be mistaken for
        // the one of round two.
        json small{{"after", c.size}};
        a.client->sendMessage(small);
        // The long limit leaves time for the oversize message ahead of it to pass through the
        // connection.
        ASSERT_TRUE(b.listener.waitFor("onMessage", round, 60000));
        EXPECT_EQ(b.listener.lastMessage(), small);
        json reply{{"answer", c.size}};
        b.client->sendMessage(reply);
        ASSERT_TRUE(a.listener.waitFor("onMessage", round, 20000));
        EXPECT_EQ(a.listener.lastMessage(), reply);
        // An oversize message that reached B would make this 2 in the first round instead of 1.
        EXPECT_EQ(b.listener.eventsStartingWith("onMessage").size(), size_t(round));
    }
    EXPECT_TRUE(a.client->isJoined());
    EXPECT_TRUE(b.client->isJoined());
    // The list is compared whole, so an onRoomExited or a second join report on either side fails
    // the test.
    EXPECT_EQ(a.listener.eventsStartingWith("onRoom"), std::vector<std::string>{"onRoomJoined 0"});
    EXPECT_EQ(b.listener.eventsStartingWith("onRoom"), std::vector<std::string>{"onRoomJoined 0"});
}

TEST_F(SessionMediaTest, PublishingRightsGrantedAndWithdrawn)
{
    Session watcher;
    ASSERT_EQ(joinAndWait(watcher, server->url(), room, "watcher"), 0);
    EXPECT_FALSE(watcher.client->canProduce());
    auto track = makeAudioTrack("mic-watcher");
    json info = micInfo("watcher");
    // Without the right to publish, sendTrack answers an empty id. The same call with the same
    // track succeeds after the grant below.
    EXPECT_EQ(watcher.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr), "");

    // The right is granted during the session. The test waits for the client's event before it
    // asks canProduce, because the change arrives as a message from the server.
    json granted = server->control("/enable-produce", {{"roomId", room}, {"peerId", "watcher"}, {"kind", "audio"}});
    ASSERT_FALSE(granted.contains("error")) << granted.dump();
    ASSERT_TRUE(watcher.listener.waitFor("onMediaEnable audio"));
    EXPECT_TRUE(watcher.client->canProduce());
    std::string producerId = watcher.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr);
    EXPECT_FALSE(producerId.empty());

    server->control("/disable-produce", {{"roomId", room}, {"peerId", "watcher"}});
    ASSERT_TRUE(watcher.listener.waitFor("onMediaDisable"));
    EXPECT_FALSE(watcher.client->canProduce());
    // Withdrawing the right also closes what was already published; the application does not have
    // to call closeTrack.
    EXPECT_TRUE(watcher.client->isTrackClosed(producerId));
    EXPECT_EQ(watcher.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr), "");
}

TEST_F(SessionMediaTest, TrackQueriesAndLayers)
{
    joinBoth();
    // Three simulcast layers, smallest first. The divisor 4.0 / (1 << i) gives 4, 2 and 1, so 640
    // by 360 is sent as 160 by 90, 320 by 180 and full size. L1T3 means one spatial and three
    // temporal layers within each stream.
    std::vector<webrtc::RtpEncodingParameters> simulcast(3);
    for (size_t i = 0; i < simulcast.size(); ++i) {
        simulcast[i].rid = "r" + std::to_string(i);
        simulcast[i].scale_resolution_down_by = 4.0 / (1 << i);
        simulcast[i].scalability_mode = "L1T3";
    }
    auto [audioId, videoId] = publishBoth(&simulcast);
    ASSERT_FALSE(videoId.empty());
    ASSERT_TRUE(b.listener.waitFor("onPeerMediaJoined", 2));
    std::string videoConsumer = consumerOfKind(b.listener, "video");
    std::string audioConsumer = consumerOfKind(b.listener, "audio");

    // The same video gives different answers at its two ends: the publisher gets one spatial
    // layer, as in L1T3, while the consumer gets three, one for each simulcast stream. Both get
    // three temporal layers.
    EXPECT_EQ(a.client->getMaxPreferredLayers(videoId), (json{{"spatialLayer", 1}, {"temporalLayer", 3}}));
    EXPECT_EQ(a.client->getMaxPreferredLayers(audioId), (json{{"spatialLayer", 1}, {"temporalLayer", 1}}));
    EXPECT_EQ(b.client->getMaxPreferredLayers(videoConsumer), (json{{"spatialLayer", 3}, {"temporalLayer", 3}}));
    EXPECT_EQ(b.client->getMaxPreferredLayers(audioConsumer), (json{{"spatialLayer", 0}, {"temporalLayer", 0}}));
    // An unknown id gets 1 and 1, which differs from the 0 and 0 of an audio consumer.
    EXPECT_EQ(b.client->getMaxPreferredLayers("unknown"), (json{{"spatialLayer", 1}, {"temporalLayer", 1}}));

    EXPECT_GE(b.client->getTrackScore(videoConsumer), 0);
    EXPECT_EQ(b.client->getTrackScore("unknown"), 0);
    b.client->setPlayPreferredLayers(1, 2, videoConsumer);
    // Each call with an unknown id is paired with a valid one. The counts below show that just the
    // valid calls reached the server.
    b.client->setPlayPreferredLayers(1, 2, "unknown");
    b.client->getKeyFrame(videoConsumer);
    b.client->getKeyFrame("unknown");
    a.client->setMaxBitrate(400000);
    EXPECT_TRUE(waitUntil([&] {
        // The default is a null json, and the is_object test covers the time before the server has
        // stored any preferred layers.
        json layers = peerEntry(*server, room, "B", "consumers", videoConsumer).value("preferredLayers", json());
        return layers.is_object() && layers.value("spatialLayer", -1) == 1 && layers.value("temporalLayer", -1) == 2;
    }));
    EXPECT_TRUE(waitUntil([&] {
        auto m = server->methodsOf("B");
        // Exactly 1 for each method although each was called twice: the calls with the unknown id
        // must end inside the client.
        return count(m, "getTrackScore") == 1 && count(m, "setPreferredLayers") == 1 && count(m, "getKeyFrame") == 1;
    }));
    EXPECT_TRUE(waitUntil([&] { return count(server->methodsOf("A"), "setMaxBitrate") == 1; }));
    source->stop();
}

TEST_F(SessionMediaTest, RefusedPublishingLeavesNothingBehind)
{
    joinBoth();
    auto track = makeAudioTrack("mic-refused");
    json info = micInfo("A");
    // The send transport is connected when the first track is published, so this fault hits A's
    // first sendTrack before "produce" is due.
    server->control("/fail", {{"method", "connectWebRtcTransport"}, {"errorCode", 4004}, {"peerId", "A"}});
    EXPECT_EQ(a.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr), "");

    // A new session is used because A's transport was refused; C can connect normally and so gets
    // as far as "produce".
    Session c;
    ASSERT_EQ(joinAndWait(c, server->url(), room, "C"), 0);
    // The fault is used up by one request, which is why the same call succeeds when repeated.
    server->control("/fail", {{"method", "produce"}, {"errorCode", 4003}, {"peerId", "C"}});
    EXPECT_EQ(c.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr), "");
    // The next one goes through.
    std::string id = c.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr);
    EXPECT_FALSE(id.empty());
    EXPECT_FALSE(c.client->isTrackClosed(id));

    // The connection dropping while "produce" waits ends the wait at once.
    server->control("/drop", {{"method", "produce"}, {"peerId", "C"}});
    auto started = std::chrono::steady_clock::now();
    // sendTrack blocks until "produce" is answered. The close has to wake it, and the ten-second
    // bound catches a wait that would not end with the connection.
    EXPECT_EQ(c.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(c.listener.waitFor("onRoomExited"));
    // A blocking request after the close fails at once.
    EXPECT_EQ(c.client->getTrackScore(id), 0);
    // The track was published before the connection was lost. It must still be possible to close
    // it locally, with no server left to tell.
    c.client->closeTrack(id, true);
    EXPECT_TRUE(c.client->isTrackClosed(id));
}

TEST_F(SessionMediaTest, SwitchingToTheSameTrackKeepsItEnabled)
{
    joinBoth();
    auto [audioId, videoId] = publishBoth();
    ASSERT_FALSE(videoId.empty());
    // Switching disables the old track and enables the new one. When both are the same object, the
    // result must be an enabled track.
    EXPECT_TRUE(a.client->switchTrack(videoId, video.get()));
    EXPECT_TRUE(video->enabled());
    auto other = makeVideoTrack("camera-A2", source.get());
    EXPECT_TRUE(a.client->switchTrack(videoId, other.get()));
    // With a different track, the one replaced is switched off, so it does not go on delivering
    // pictures.
    EXPECT_FALSE(video->enabled());
    EXPECT_TRUE(other->enabled());
    EXPECT_FALSE(a.client->switchTrack("unknown", other.get()));
    source->stop();
}

TEST(SessionTwoRoutersTest, ConsumersUseAReceiveTransportOnTheirOwnRouter)
{
    // This test has no fixture, so it selects the audio device and starts the SDK itself, in that
    // order.
    useTestAudioDevice();
    startSdkOnce();
    // A server of its own, because the number of routers per room is a start option and the shared
    // server runs with other options.
    RoomServer server(roomServerArgs({"--routers-per-room", "2", "--workers", "2"}));
    ASSERT_TRUE(server.ready());
    Session a, b;
    ASSERT_EQ(joinAndWait(a, server.url(), "routers", "A"), 0);
    ASSERT_EQ(joinAndWait(b, server.url(), "routers", "B"), 0);
    json aState = server.peerState("routers", "A");
    json bState = server.peerState("routers", "B");
    // A precondition for everything below: if both peers were on one router, the test would pass
    // without a second router being involved. Two missing ids compare equal and stop the test as
    // well.
    ASSERT_NE(aState.value("routerId", ""), bState.value("routerId", ""));

    auto source = rtc::make_ref_counted<PatternSource>(320, 180, Pattern::flat(60));
    auto video = makeVideoTrack("camera-routers", source.get());
    json info = cameraInfo("A");
    std::string producerId = a.client->sendTrack(video.get(), info, nullptr, nullptr, nullptr);
    ASSERT_FALSE(producerId.empty());
    ASSERT_TRUE(b.listener.waitFor("onPeerMediaJoined"));
    std::string consumerId = b.listener.consumerIds().front();
    // B is told the router on which it consumes, which is its own and not the one A publishes to.
    EXPECT_EQ(b.listener.trackInfo(consumerId).value("routerId", ""), bState.value("routerId", ""));

    // The consumer sits on a receive transport of B's own router, asked for by its id.
    bState = server.peerState("routers", "B");
    // Must be fatal, since the next line reads the first entry.
    ASSERT_EQ(bState["consumers"].size(), 1u);
    std::string transportId = bState["consumers"][0].value("transportId", "");
    bool found = false;
    for (const json& transport : bState["transports"])
        if (transport.value("id", "") == transportId) {
            found = true;
            EXPECT_EQ(transport.value("routerId", ""), bState.value("routerId", ""));
        }
    EXPECT_TRUE(found) << bState.dump();
    // One transport comes from the join, for sending; the second is the receive transport created
    // when A's track arrived.
    EXPECT_EQ(handledCount(server, "B", "createWebRtcTransport", 2), 2);

    FrameProbe frames;
    static_cast<webrtc::VideoTrackInterface*>(b.listener.track(consumerId))
        ->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
    b.client->resumeTrack(consumerId);
    EXPECT_TRUE(waitUntil([&] { return frames.count() >= 5; }, std::chrono::seconds(30)));
    // A different brightness from the fixture's 200. Receiving it within 48 to 72 shows that the
    // picture really crossed from one router to the other.
    EXPECT_NEAR(frames.lastLuma(), 60, 12);
    static_cast<webrtc::VideoTrackInterface*>(b.listener.track(consumerId))->RemoveSink(&frames);
    source->stop();
}

TEST_F(SessionMediaTest, AReceiveTransportWhoseIceFailsReportsItsConsumersOnce)
{
    joinBoth();
    auto [audioId, videoId] = publishBoth();
    ASSERT_FALSE(videoId.empty());
    ASSERT_TRUE(b.listener.waitFor("onPeerMediaJoined", 2));
    // A consumer on B's working transport. It is the control: the failure of the other transport
    // must not touch it.
    std::string healthy = consumerOfKind(b.listener, "video");

    // A second router's receive transport that can never connect: its only candidate is a closed
    // loopback port. The server's answers for it are scripted.
    json producer = peerEntry(*server, room, "A", "producers", videoId);
    // Starts from the parameters of A's real producer, so that the scripted consumer describes a
    // stream the device can decode. The lines below adapt them to the receiving side.
    json rtpParameters = producer["rtpParameters"];
    rtpParameters.erase("mid");
    rtpParameters["headerExtensions"] = json::array();
    // A consumer's payload types are the router's, which the device has loaded.
    int vp8 = -1, rtx = -1;
    // Two passes are needed: the retransmission codec is recognised by its "apt", which names
    // VP8's payload type, so that type has to be known first.
    for (const json& codec : b.client->getCodecCapability())
        if (codec.value("mimeType", "") == "video/VP8")
            vp8 = codec.value("preferredPayloadType", -1);
    // The defaults differ on purpose. If VP8 was not found, vp8 is -1, and a codec without "apt"
    // yields -2, so the two cannot match by accident.
    for (const json& codec : b.client->getCodecCapability())
        if (codec.value("mimeType", "") == "video/rtx" && codec["parameters"].value("apt", -2) == vp8)
            rtx = codec.value("preferredPayloadType", -1);
    // Whatever is not VP8 is treated as its retransmission codec. Its "apt" has to be rewritten
    // together with the payload types, or it would point at the producer's number.
    for (json& codec : rtpParameters["codecs"]) {
        if (codec.value("mimeType", "") == "video/VP8")
            codec["payloadType"] = vp8;
        else {
            codec["payloadType"] = rtx;
            codec["parameters"]["apt"] = vp8;
        }
    }
    json transport{{"id", "unreachable-transport"},
                   {"iceParameters", {{"usernameFragment", "zorvatestufrag01"}, {"password", "zorvatestpassword0123456789"}, {"iceLite", true}}},
                   {"iceCandidates", json::array({{{"foundation", "udpcandidate"}, {"ip", "127.0.0.1"}, {"port", closedLoopbackPort(SOCK_DGRAM)}, {"priority", 1076302079}, {"protocol", "udp"}, {"type", "host"}}})},
                   {"dtlsParameters", {{"role", "auto"}, {"fingerprints", json::array({{{"algorithm", "sha-256"}, {"value", "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99"}}})}}}};
    // The three replies B will need, for creating the transport, consuming and connecting, are
    // armed before the notification below sets off those requests.
    server->control("/malformed", {{"peerId", "B"}, {"method", "createWebRtcTransport"}, {"data", transport}});
    server->control("/malformed", {{"peerId", "B"}, {"method", "consume"}, {"data", {{"consumerId", "unreachable-consumer"}, {"kind", "video"}, {"rtpParameters", rtpParameters}}}});
    server->control("/malformed", {{"peerId", "B"}, {"method", "connectWebRtcTransport"}, {"data", json::object()}});
    // Announces A's real producer under a router for which B has no receive transport, which makes
    // B ask for a new one and receive the unreachable transport.
    server->control("/notify", {{"roomId", room}, {"peerId", "B"}, {"method", "newProducers"}, {"data", json::array({{{"id", videoId}, {"routerId", "router-x"}, {"appData", cameraInfo("A")}}})}});
    ASSERT_TRUE(b.listener.waitFor("onPeerMediaJoined unreachable-consumer"));
    EXPECT_EQ(b.listener.trackInfo("unreachable-consumer").value("routerId", ""), "router-x");

    // ICE takes its time before it gives up on a candidate that does not answer, hence the limit
    // of two minutes.
    ASSERT_TRUE(b.listener.waitFor("onPeerMediaExited unreachable-consumer", 1, 120000));
    // Leaves room for a repeated report, or for a wrong one about the healthy consumer, before the
    // events are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The prefix has no consumer id in it, so an exit reported for any other consumer would show
    // up here too.
    EXPECT_EQ(b.listener.eventsStartingWith("onPeerMediaExited"),
              (std::vector<std::string>{"onPeerMediaExited unreachable-consumer"}));
    // As when a producer closes, the report leaves the consumer in the client's hands until the
    // application closes it.
    EXPECT_FALSE(b.client->isTrackClosed("unreachable-consumer"));
    EXPECT_FALSE(b.client->isTrackClosed(healthy));
    source->stop();
}

// A consumer that starts playing right after another one got its key frame gets its own first key
// frame from the sender's answer to the one request the SFU forwards for it, not from the SFU's
// repeat a second later: the publisher answers requests that follow a key frame closely.
TEST_F(SessionMediaTest, ALateConsumersFirstKeyFrameAnswersItsOneRequest)
{
    Session c;
    joinBoth();
    ASSERT_EQ(joinAndWait(c, server->url(), room, "C"), 0);
    auto [audioId, videoId] = publishBoth();
    ASSERT_FALSE(videoId.empty());
    ASSERT_TRUE(b.listener.waitFor("onPeerMediaJoined", 2));
    ASSERT_TRUE(c.listener.waitFor("onPeerMediaJoined", 2));
    // Both ids stand for the same camera of A: one consumer at B, which plays first, and one at C,
    // which plays second.
    std::string early = consumerOfKind(b.listener, "video");
    std::string late = consumerOfKind(c.listener, "video");
    // Reads the server's two counters for A's video: key-frame requests sent to the publisher, and
    // key frames received from it. A counter missing from the entry reads as -1, which meets none
    // of the conditions below.
    auto keyFrameCounts = [&] {
        json producer = peerEntry(*server, room, "A", "producers", videoId);
        return std::make_pair(producer.value("keyFrameRequests", -1), producer.value("keyFrames", -1));
    };

    AttachedFrameProbe earlyFrames(static_cast<webrtc::VideoTrackInterface*>(b.listener.track(early)));
    AttachedFrameProbe lateFrames(static_cast<webrtc::VideoTrackInterface*>(c.listener.track(late)));
    b.client->resumeTrack(early);
    // The late consumer must not start until the early one is playing, or one key frame could
    // serve both.
    ASSERT_TRUE(waitUntil([&] { return earlyFrames.count() > 0; }, std::chrono::seconds(20)));
    // The server counts from the SFU's trace events, which may come after the first frames: the key
    // frame the early consumer started from is counted before the late consumer starts. It is the
    // answer to the early consumer's request, or the sender's own first key frame when the sender
    // started late (under the sanitizers), with no request at all.
    ASSERT_TRUE(waitUntil([&] { return keyFrameCounts().second >= 1; }, std::chrono::seconds(5)));
    // The baseline for the comparison at the end. Absolute numbers would not do, since the first
    // key frame may have come with or without a request.
    auto [requestsBefore, keyFramesBefore] = keyFrameCounts();

    // At once: within the interval in which a sender that spaces its key frames would ignore it.
    c.client->resumeTrack(late);
    // The late consumer can show a picture only from a key frame on, so its first frame means that
    // one has arrived.
    ASSERT_TRUE(waitUntil([&] { return lateFrames.count() > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(waitUntil([&] { return keyFrameCounts().second > keyFramesBefore; }, std::chrono::seconds(5)));
    // With one request before, the count must now be 2. A publisher that ignored the request would
    // make the SFU repeat it, giving 3, even though the picture would still appear in the end.
    EXPECT_EQ(keyFrameCounts().first, requestsBefore + 1)
        << "the SFU asked again: the sender ignored the late consumer's key-frame request";

    source->stop();
}
