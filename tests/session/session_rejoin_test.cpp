// A session's life across connections on the room server: joining again on the same client,
// leaving and joining at once, leaving during a redirect, a receive transport the server stops
// answering, and the publishing rights that come and go with their bitrate cap.

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>

#include "log_capture.h"
#include "loopback_socket.h"
#include "media_probes.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using json = nlohmann::json;

namespace {

json cameraInfo(const std::string& peer)
{
    return json{{"dn", "pattern camera"}, {"dt", "camera"}, {"kind", "video"}, {"peerId", peer}};
}

// The consumer reported after the first `skip` ones.
std::string nextConsumer(const RecordingListener& listener, size_t skip)
{
    if (!listener.waitFor("onPeerMediaJoined", skip + 1, 30000))
        return "";
    return listener.consumerIds().at(skip);
}

// Frames the remote track of that consumer delivers once it plays.
int64_t framesReceived(Session& session, const std::string& consumerId, int64_t wanted)
{
    FrameProbe frames;
    auto* track = static_cast<webrtc::VideoTrackInterface*>(session.listener.track(consumerId));
    track->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
    session.client->resumeTrack(consumerId);
    waitUntil([&] { return frames.count() >= wanted; }, std::chrono::seconds(30));
    track->RemoveSink(&frames);
    return frames.count();
}

// Index of the first event at or after `from` that starts with prefix, or -1.
int eventIndex(const std::vector<std::string>& events, const std::string& prefix, size_t from = 0)
{
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].rfind(prefix, 0) == 0)
            return static_cast<int>(i);
    return -1;
}

class SessionRejoinTest : public WatcherRoomTest {
protected:
    SessionRejoinTest() : WatcherRoomTest("rejoin-") {}
    void TearDown() override { source->stop(); }

    // A joins and publishes the pattern camera.
    void publisherJoins()
    {
        ASSERT_EQ(joinAndWait(publisher, server->url(), room, "A"), 0);
        video = makeVideoTrack("camera-A", source.get());
        json info = cameraInfo("A");
        ASSERT_FALSE(publisher.client->sendTrack(video.get(), info, nullptr, nullptr, nullptr).empty());
    }

    Session publisher;
    rtc::scoped_refptr<PatternSource> source = rtc::make_ref_counted<PatternSource>(320, 180, Pattern::flat(120));
    rtc::scoped_refptr<webrtc::VideoTrackInterface> video;
};

} // namespace

TEST_F(SessionRejoinTest, RejoiningOnTheSameClientReceivesMediaAgain)
{
    publisherJoins();
    for (bool closeRoom : {false, true}) {
        SCOPED_TRACE(closeRoom ? "with closeRoom" : "without closeRoom");
        Session viewer;
        const std::string peer = closeRoom ? "B-closed" : "B-kept";
        ASSERT_EQ(joinAndWait(viewer, server->url(), room, peer), 0);
        std::string first = nextConsumer(viewer.listener, 0);
        ASSERT_FALSE(first.empty());
        EXPECT_GE(framesReceived(viewer, first, 5), 5);

        viewer.client->exitRoom();
        ASSERT_TRUE(viewer.listener.waitFor("onRoomExited"));
        if (closeRoom)
            viewer.client->closeRoom();

        ASSERT_EQ(joinAndWait(viewer, server->url(), room, peer), 0);
        std::string second = nextConsumer(viewer.listener, 1);
        ASSERT_FALSE(second.empty());
        EXPECT_NE(second, first);
        EXPECT_GE(framesReceived(viewer, second, 5), 5);
        // The new connection's transport took the consumer: no request met an unknown transport.
        json state = server->peerState(room, peer);
        ASSERT_TRUE(state.is_object());
        ASSERT_EQ(state["consumers"].size(), 1u);
        // The old consumer, gone with the old transport, is closed; closing it touches nothing.
        EXPECT_TRUE(viewer.client->isTrackClosed(first));
        viewer.client->closeTrack(first, false);
        EXPECT_FALSE(viewer.client->isTrackClosed(second));
        EXPECT_GE(framesReceived(viewer, second, 10), 10);
    }
}

TEST_F(SessionRejoinTest, AJoinRightAfterAnExitRunsOnceTheExitIsDone)
{
    struct Case {
        const char* name;
        bool joinedFirst; // exit a joined session, or one still connecting
    };
    for (const Case& c : {Case{"joined", true}, Case{"connecting", false}}) {
        SCOPED_TRACE(c.name);
        Session session;
        const std::string peer = std::string("quick-") + c.name;
        if (c.joinedFirst)
            ASSERT_EQ(joinAndWait(session, server->url(), room, peer), 0);
        else
            session.client->joinRoom(server->url(), room, peer);
        session.client->exitRoom();
        session.client->joinRoom(server->url(), room, peer);

        ASSERT_TRUE(session.listener.waitFor("onRoomJoined 0", c.joinedFirst ? 2 : 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<std::string> events = session.listener.events();
        std::vector<std::string> expected = c.joinedFirst
                                                ? std::vector<std::string>{"onRoomJoined 0", "onRoomExited", "onRoomJoined 0"}
                                                : std::vector<std::string>{"onRoomJoined 0"};
        std::vector<std::string> lifecycle;
        for (const std::string& e : events)
            if (e.rfind("onRoomJoined", 0) == 0 || e == "onRoomExited")
                lifecycle.push_back(e);
        EXPECT_EQ(lifecycle, expected);
        EXPECT_TRUE(session.client->isJoined());
        json state = server->peerState(room, peer);
        EXPECT_TRUE(state.is_object() && state.value("joined", false)) << state.dump();
    }
}

TEST_F(SessionRejoinTest, LeavingDuringARedirectReportsNothingAndLeavesNoConnection)
{
    // The redirect leads to a port nothing listens on, so that a connection made after the exit
    // would fail and report its code.
    const std::string deadEnd = "ws://127.0.0.1:" + std::to_string(closedLoopbackPort(SOCK_STREAM));
    // From the connect through the upgrade, "joinPrepare" and its reply to the redirect's connect.
    for (int delayUs : {0, 300, 1000, 2000, 3000, 4000, 6000, 10000, 20000}) {
        SCOPED_TRACE(delayUs);
        const std::string peer = "redirected-" + std::to_string(delayUs);
        server->control("/redirect", {{"url", deadEnd}, {"peerId", peer}});
        Session session;
        session.client->joinRoom(server->url(), room, peer);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        size_t before = session.listener.events().size();
        session.client->exitRoom();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<std::string> events = session.listener.events();
        int late = eventIndex(events, "onRoomJoined", before);
        EXPECT_EQ(late, -1) << (late >= 0 ? events[late] : "");
        EXPECT_TRUE(waitUntil([&] { return server->closedConnectionsOf(peer) == server->connectionsOf(peer); }));
    }
}

TEST_F(SessionRejoinTest, AReceiveTransportLostThroughDisconnectedReportsItsConsumers)
{
    publisherJoins();
    LogCapture log;
    Session viewer;
    ASSERT_EQ(joinAndWait(viewer, server->url(), room, "B"), 0);
    std::string consumer = nextConsumer(viewer.listener, 0);
    ASSERT_FALSE(consumer.empty());
    ASSERT_GE(framesReceived(viewer, consumer, 5), 5);

    json closed = server->control("/close-receiving", {{"roomId", room}, {"peerId", "B"}});
    ASSERT_EQ(closed.value("closed", json::array()).size(), 1u) << closed.dump();
    // A lost network: ICE checks go unanswered, first "disconnected", then "failed".
    ASSERT_TRUE(viewer.listener.waitFor("onPeerMediaExited " + consumer, 1, 90000));
    EXPECT_GT(log.count("OnConnectionStateChange disconnected"), 0);
    EXPECT_GT(log.count("OnConnectionStateChange failed"), 0);
    EXPECT_EQ(viewer.listener.eventsStartingWith("onPeerMediaExited").size(), 1u);
    EXPECT_FALSE(viewer.client->isTrackClosed(consumer));
}

TEST_F(SessionRejoinTest, PublishingGrantedLaterKeepsTheBitrateCapAndAnotherRoomsWithdrawalIsIgnored)
{
    constexpr int kCap = 180000;
    Session watcher;
    ASSERT_EQ(joinAndWait(watcher, server->url(), room, "watcher"), 0);
    watcher.client->setMaxBitrate(kCap);

    json granted = server->control("/enable-produce", {{"roomId", room}, {"peerId", "watcher"}, {"kind", "video"}});
    ASSERT_TRUE(granted.contains("transportId")) << granted.dump();
    ASSERT_TRUE(watcher.listener.waitFor("onMediaEnable video"));
    auto sendingTransport = [&] {
        json state = server->peerState(room, "watcher");
        for (const json& transport : state.value("transports", json::array()))
            if (transport.value("id", "") == granted["transportId"])
                return transport;
        return json();
    };
    EXPECT_TRUE(waitUntil([&] { return sendingTransport().value("maxIncomingBitrate", json()) == kCap; }))
        << sendingTransport().dump();

    video = makeVideoTrack("camera-watcher", source.get());
    json info = cameraInfo("watcher");
    std::string producerId = watcher.client->sendTrack(video.get(), info, nullptr, nullptr, nullptr);
    ASSERT_FALSE(producerId.empty());
    json state = server->peerState(room, "watcher");
    ASSERT_EQ(state["producers"].size(), 1u);
    EXPECT_EQ(state["producers"][0].value("transportId", ""), granted["transportId"]);

    // A withdrawal for some other room changes nothing here.
    server->control("/notify", {{"roomId", room}, {"peerId", "watcher"}, {"method", "disableProduce"}, {"data", {{"roomId", "some-other-room"}}}});
    server->control("/notify", {{"roomId", room}, {"peerId", "watcher"}, {"method", "peerTotal"}, {"data", {{"num", 9}}}});
    ASSERT_TRUE(watcher.listener.waitFor("onPeerTotalNum 9"));
    EXPECT_TRUE(watcher.client->canProduce());
    EXPECT_FALSE(watcher.client->isTrackClosed(producerId));
    EXPECT_TRUE(watcher.listener.eventsStartingWith("onMediaDisable").empty());
}

// The send transport is made ahead from the start of a join, unless the session's last join could
// not publish: each order of publishing and consume-only joins on one client publishes exactly
// when the server allows it.
TEST_F(SessionRejoinTest, PublishingAndConsumeOnlyJoinsFollowEachOtherOnOneClient)
{
    Session client;
    struct Step {
        const char* peer;
        bool mayPublish;
    };
    const Step steps[] = {{"watcher", false}, {"A-later", true}, {"watcher", false}, {"A-again", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.peer);
        ASSERT_EQ(joinAndWait(client, server->url(), room, step.peer), 0);
        EXPECT_EQ(client.client->canProduce(), step.mayPublish);
        if (step.mayPublish) {
            video = makeVideoTrack(std::string("camera-") + step.peer, source.get());
            json info = cameraInfo(step.peer);
            std::string producerId = client.client->sendTrack(video.get(), info, nullptr, nullptr, nullptr);
            ASSERT_FALSE(producerId.empty());
            json state = server->peerState(room, step.peer);
            ASSERT_TRUE(state.is_object());
            EXPECT_EQ(state["producers"].size(), 1u);
            client.client->closeTrack(producerId, true);
        }
        size_t exits = client.listener.eventsStartingWith("onRoomExited").size();
        client.client->exitRoom();
        ASSERT_TRUE(client.listener.waitFor("onRoomExited", exits + 1, 10000));
    }
}
