// ZORVAClient against the room server: joining, messages, the peer count, leaving, and the
// client's destruction, all through the public interface only.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QMetaType>
#include <QVariant>

#include "core/q_i420_buffer.h"

#include "facade_fixture.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;

namespace {

// One room server serves the whole suite. The tests stay apart by using a room name of their own,
// such as "facade-join" or "facade-talk", so a new test needs a new name as well.
class FacadeRoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RoomServer(roomServerArgs()); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that is not ready.
    void SetUp() override { ASSERT_TRUE(server->ready()); }

    static RoomServer* server;
};

RoomServer* FacadeRoomTest::server = nullptr;

TEST_F(FacadeRoomTest, JoinsAndExitsThroughTheFacade)
{
    ZORVAClient client;
    // The recorder is made before the join so that it misses no signal, and after the client so
    // that it is destroyed first.
    SignalRecorder recorder(client);
    EXPECT_FALSE(client.isJoined());
    ASSERT_EQ(joinAndWait(client, recorder, server->url(), "facade-join", "alice"), 0);
    EXPECT_TRUE(client.isJoined());
    EXPECT_TRUE(client.mediaEnable());
    EXPECT_TRUE(server->peerState("facade-join", "alice").is_object());

    client.exitRoom();
    ASSERT_TRUE(recorder.waitFor("onRoomExited"));
    // The wait leaves time for a second onRoomExited to arrive; without it the count of one would
    // prove little.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.eventsStartingWith("onRoomExited").size(), 1);
    EXPECT_FALSE(client.isJoined());
}

TEST(FacadeMetaTypeTest, HandlesAndPicturesTravelInQueuedSignals)
{
    // Asking for the id registers the pointer type. Both names must then lead to this same id,
    // since queued connections look argument types up by the name written in the signal.
    int handleType = qMetaTypeId<ZORVAPeerTrack*>();
    EXPECT_EQ(QMetaType::type("QMivoPeerTrack"), handleType);
    EXPECT_EQ(QMetaType::type("ZORVAPeerTrack*"), handleType);
    EXPECT_EQ(QMetaType::type("QI420Buffer"), qMetaTypeId<QI420Buffer>());
    EXPECT_TRUE(QMetaType::isRegistered(QMetaType::type("QI420Buffer")));
    // A picture is copied by its name, as a queued signal carries it; the copy shares the picture.
    QI420Buffer picture(webrtc::I420Buffer::Create(4, 2), 77);
    // This constructor copies the object behind the pointer through the type registered under that
    // name.
    QVariant carried(QMetaType::type("QI420Buffer"), &picture);
    QI420Buffer copy = carried.value<QI420Buffer>();
    EXPECT_EQ(copy.getSize(), QSize(4, 2));
    EXPECT_EQ(copy.getCaptureTime(), 77);
    // Equal addresses show that only the reference was copied and not the pixels.
    EXPECT_EQ(copy.getBuffer().get(), picture.getBuffer().get());
}

TEST_F(FacadeRoomTest, TwoClientsExchangeMessagesAndSeeThePeerCount)
{
    ZORVAClient alice, bob;
    SignalRecorder aliceSignals(alice), bobSignals(bob);
    // Before a join there are no capabilities to list, so the result is an empty array.
    EXPECT_TRUE(alice.getCodecCapability().isEmpty());
    ASSERT_EQ(joinAndWait(alice, aliceSignals, server->url(), "facade-talk", "alice"), 0);
    ASSERT_EQ(joinAndWait(bob, bobSignals, server->url(), "facade-talk", "bob"), 0);
    // The count includes the client itself: with alice and bob in the room, both are told 2.
    EXPECT_TRUE(aliceSignals.waitFor("onPeerTotalNum 2"));
    EXPECT_TRUE(bobSignals.waitFor("onPeerTotalNum 2"));

    // Keys in order, non-ASCII text unescaped, nested values kept.
    const QString hello = QString::fromUtf8("h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac");
    // The keys go in as text, b, a and come out as a, b, text, because QJsonObject keeps its keys
    // sorted.
    alice.sendMessage(QJsonObject{{"text", hello}, {"b", 2}, {"a", QJsonArray{1, true}}});
    ASSERT_TRUE(bobSignals.waitFor("onMessage"));
    EXPECT_EQ(bobSignals.eventsStartingWith("onMessage").first(),
              "onMessage {\"a\":[1,true],\"b\":2,\"text\":\"" + hello + "\"}");
    // An empty object is still a message and must arrive as "{}".
    bob.sendMessage(QJsonObject());
    ASSERT_TRUE(aliceSignals.waitFor("onMessage"));
    EXPECT_EQ(aliceSignals.eventsStartingWith("onMessage").first(), "onMessage {}");
    // Nobody hears their own message.
    spinFor(std::chrono::milliseconds(200));
    // Each side has received exactly the other's message. An echo of its own would make the count
    // 2.
    EXPECT_EQ(aliceSignals.eventsStartingWith("onMessage").size(), 1);
    EXPECT_EQ(bobSignals.eventsStartingWith("onMessage").size(), 1);

    // Once a join has loaded the server's capabilities, one object per codec in their order.
    QJsonArray codecs = alice.getCodecCapability();
    ASSERT_FALSE(codecs.isEmpty());
    bool hasVp8 = false;
    for (const QJsonValue& codec : codecs) {
        EXPECT_TRUE(codec.toObject().contains("mimeType"));
        // The comparison ignores case because the spelling of a MIME type may differ between
        // servers.
        hasVp8 |= codec.toObject().value("mimeType").toString().compare("video/VP8", Qt::CaseInsensitive) == 0;
    }
    EXPECT_TRUE(hasVp8);

    bob.exitRoom();
    ASSERT_TRUE(bobSignals.waitFor("onRoomExited"));
    EXPECT_TRUE(aliceSignals.waitFor("onPeerTotalNum 1"));
}

TEST_F(FacadeRoomTest, AFailedJoinReportsItsCodeAndNoExit)
{
    ZORVAClient client;
    SignalRecorder recorder(client);
    int code = joinAndWait(client, recorder, "http://127.0.0.1:1", "facade-bad", "carol");
    // Two checks are needed: the code must be an error, and it must come from a real report, not
    // be the value that stands for no report at all.
    EXPECT_NE(code, 0);
    EXPECT_NE(code, kNoJoinReport);
    EXPECT_FALSE(client.isJoined());
    // Leaving a room that was never entered must not emit onRoomExited; the wait below gives a
    // wrong signal time to show up.
    client.exitRoom();
    spinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(recorder.eventsStartingWith("onRoomExited").isEmpty());
    // Not connected: nothing is sent, nothing breaks.
    client.sendMessage(QJsonObject{{"a", 1}});
    EXPECT_EQ(client.getTrack("mic"), nullptr);
}

TEST_F(FacadeRoomTest, DestroyingAJoinedClientIsClean)
{
    {
        // Neither object is told to leave: the end of the scope destroys the recorder and then the
        // joined client.
        ZORVAClient client;
        SignalRecorder recorder(client);
        ASSERT_EQ(joinAndWait(client, recorder, server->url(), "facade-destroy", "dave"), 0);
    }
    // The close is checked on the server's side, since the client that could report it no longer
    // exists.
    ASSERT_TRUE(zorva::test::waitUntil([&] { return server->closedConnectionsOf("dave") == 1; }));
    // A client made and destroyed without a join sends nothing.
    {
        ZORVAClient idle;
    }
    spinFor(std::chrono::milliseconds(100));
}

TEST_F(FacadeRoomTest, TheSameClientJoinsAgainAfterLeaving)
{
    ZORVAClient client;
    SignalRecorder recorder(client);
    ASSERT_EQ(joinAndWait(client, recorder, server->url(), "facade-again", "erin"), 0);
    client.exitRoom();
    // The second join starts only once the exit is reported, so the server sees the same peer id
    // leave before it returns.
    ASSERT_TRUE(recorder.waitFor("onRoomExited"));
    ASSERT_EQ(joinAndWait(client, recorder, server->url(), "facade-again", "erin"), 0);
    EXPECT_TRUE(client.isJoined());
}

} // namespace
