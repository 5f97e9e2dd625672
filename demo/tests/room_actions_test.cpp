// The actions' states through real joins on the room server: a peer that may publish, one that
// may only receive and is granted and refused publishing, a failed join, leaving.

#include <gtest/gtest.h>

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

#include "room_server_process.h"
#include "window_driver.h"

using namespace window_driver;

namespace {

// Asks the server anew on each call, so it can be polled. An unknown peer gives an empty object,
// on which further value() lookups give empty results instead of failing.
QJsonObject peerIn(const RoomServerProcess& server, const QString& roomId, const QString& peerId)
{
    for (const QJsonValue& peer : server.peers(roomId)) {
        if (peer.toObject().value("id").toString() == peerId)
            return peer.toObject();
    }
    return {};
}

// An empty array means either that the peer publishes nothing or that it isn't in the room; the
// two look the same here.
QJsonArray producersOf(const RoomServerProcess& server, const QString& roomId, const QString& peerId)
{
    return peerIn(server, roomId, peerId).value("producers").toArray();
}

} // namespace

// Each step is checked on both sides: the action's text or state in the window at once, and the
// server's view by polling, since the request reaches it later.
TEST(DemoRoomActions, PublisherJoinsPausesTheMicAndLeaves)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    MainWindow window;
    window.show();

    ASSERT_TRUE(join(window, server.url(), "r-pub", "alice"));
    // The microphone may open after join() has returned, so the states below are compared only
    // once its pause action is enabled.
    ASSERT_TRUE(waitFor([&] { return action(window, "pauseMicAction")->isEnabled(); })) << "the microphone opened";
    // join, pause camera (enabled by the microphone), pause mic, end mic link, share, stop share, record
    EXPECT_EQ(enabledStates(window), "1110101");
    ASSERT_TRUE(waitFor([&] { return producersOf(server, "r-pub", "alice").size() == 1; }));
    EXPECT_EQ(producersOf(server, "r-pub", "alice")[0].toObject().value("kind").toString(), "audio")
        << "no camera on this machine: the microphone alone";

    action(window, "pauseMicAction")->trigger();
    EXPECT_EQ(action(window, "pauseMicAction")->text(), QStringLiteral("恢复麦克风"));
    // The text above changes without waiting for the server; this shows that the pause really
    // reached the producer there.
    EXPECT_TRUE(waitFor([&] { return producersOf(server, "r-pub", "alice")[0].toObject().value("paused").toBool(); }));
    action(window, "pauseMicAction")->trigger();
    EXPECT_EQ(action(window, "pauseMicAction")->text(), QStringLiteral("暂停麦克风"));
    EXPECT_TRUE(waitFor([&] { return !producersOf(server, "r-pub", "alice")[0].toObject().value("paused").toBool(); }));
    action(window, "pauseCameraAction")->trigger();
    // The action is enabled although there is no camera track, so its trigger must leave the text
    // as it was.
    EXPECT_EQ(action(window, "pauseCameraAction")->text(), QStringLiteral("暂停相机")) << "no camera track: nothing";

    ASSERT_TRUE(leave(window));
    // Only the first digit, join, is still set: everything that needs a room is off again.
    EXPECT_EQ(enabledStates(window), "1000000");
    EXPECT_EQ(action(window, "recordAction")->text(), QStringLiteral("开始录制"));
    EXPECT_TRUE(waitFor([&] { return server.peers("r-pub").isEmpty(); }));

    // The same room and peer id are used again, and a fresh producer must appear, so nothing of
    // the first session may be in the way.
    ASSERT_TRUE(join(window, server.url(), "r-pub", "alice")) << "the same window joins again";
    EXPECT_TRUE(waitFor([&] { return producersOf(server, "r-pub", "alice").size() == 1; }));
}

// Covers both ways a granted mic link ends: by the window's own action in the first session, and
// by the server in the second.
TEST(DemoRoomActions, ReceiveOnlyPeerPublishesWhenGrantedAndStopsWhenTheLinkEnds)
{
    RoomServerProcess server({"--consumer-only", "viewer"});
    ASSERT_TRUE(server.isReady());
    // Declared before the window, so it is destroyed after it and is there for the window's whole
    // life.
    DebugLines lines;
    MainWindow window;
    window.show();

    ASSERT_TRUE(join(window, server.url(), "r-view", "viewer"));
    // Nothing is supposed to happen here, so there is no condition to wait for; the fixed pause
    // gives an unwanted producer or enabled action time to show up.
    QTest::qWait(500);
    EXPECT_EQ(enabledStates(window), "1000000") << "a peer that only receives shares and records nothing";
    EXPECT_TRUE(producersOf(server, "r-view", "viewer").isEmpty());

    server.control("/enable-produce", {{"roomId", "r-view"}, {"peerId", "viewer"}, {"kind", "video"}});
    // The grant travels from the server to the client, so the mic-link action turning on is the
    // sign that it has arrived.
    ASSERT_TRUE(waitFor([&] { return action(window, "stopConnMicAction")->isEnabled(); }));
    // Digits two to four are the two pause actions and the end of the mic link. The grant names
    // video, yet one producer is expected, as the microphone is what gets published.
    EXPECT_EQ(enabledStates(window), "1111000") << "microphone published, mic link on; share and record untouched";
    ASSERT_TRUE(waitFor([&] { return producersOf(server, "r-view", "viewer").size() == 1; }));

    action(window, "stopConnMicAction")->trigger();
    // Only the fourth digit drops. The pause actions stay enabled without a track, so the trigger
    // below checks that pausing then changes nothing.
    EXPECT_EQ(enabledStates(window), "1110000") << "the pause actions keep their state";
    EXPECT_TRUE(waitFor([&] { return producersOf(server, "r-view", "viewer").isEmpty(); }));
    action(window, "pauseMicAction")->trigger();
    EXPECT_EQ(action(window, "pauseMicAction")->text(), QStringLiteral("暂停麦克风")) << "no microphone: nothing";

    // A session is granted publishing once: in a new one the microphone alone is granted, then the
    // server withdraws it.
    ASSERT_TRUE(leave(window));
    EXPECT_EQ(enabledStates(window), "1000000");
    ASSERT_TRUE(join(window, server.url(), "r-view", "viewer"));
    server.control("/enable-produce", {{"roomId", "r-view"}, {"peerId", "viewer"}, {"kind", "audio"}});
    ASSERT_TRUE(waitFor([&] { return producersOf(server, "r-view", "viewer").size() == 1; }));
    EXPECT_EQ(enabledStates(window), "1111000");
    server.control("/disable-produce", {{"roomId", "r-view"}, {"peerId", "viewer"}});
    // lines spans both sessions: the mic link ended by hand gave the first onMediaDisable and the
    // server's withdrawal gives the second. Waiting for just one would pass before the withdrawal
    // arrives.
    ASSERT_TRUE(waitFor([&] { return lines.count("onMediaDisable") == 2; })) << "after the end of the mic link";
    EXPECT_EQ(enabledStates(window), "1110000") << "publishing withdrawn: the mic link ended";
    EXPECT_TRUE(waitFor([&] { return producersOf(server, "r-view", "viewer").isEmpty(); }));

    ASSERT_TRUE(leave(window));
    EXPECT_EQ(enabledStates(window), "1000000");
}

// The server admits only the room "open", so "closed" gives a join that is really tried and
// refused, unlike the incomplete fields, which must not lead to a try at all.
TEST(DemoRoomActions, IncompleteFieldsAndAFailedJoinLeaveTheWindowReadyToJoin)
{
    RoomServerProcess server({"--rooms", "open"});
    ASSERT_TRUE(server.isReady());
    DebugLines lines;
    MainWindow window;
    window.show();

    const struct {
        const char* roomId;
        const char* userId;
    } incomplete[] = {{"open", ""}, {"", "bob"}};
    edit(window, "roomIpEdit")->setText(server.url());
    // One pair lacks the user id and the other the room id; each alone has to be enough to hold
    // back the join.
    for (const auto& fields : incomplete) {
        edit(window, "roomIdEdit")->setText(fields.roomId);
        edit(window, "userIdEdit")->setText(fields.userId);
        action(window, "joinAction")->trigger();
    }
    // As no join should start, there is no event to wait for; a second is left for one to be
    // reported.
    QTest::qWait(1000);
    EXPECT_FALSE(lines.contains("onRoomJoined")) << "no join was tried";
    EXPECT_TRUE(server.peers("open").isEmpty());

    edit(window, "roomIdEdit")->setText("closed");
    edit(window, "userIdEdit")->setText("bob");
    action(window, "joinAction")->trigger();
    // The result of the refused join, code 10002, is read from the debug output, and only then are
    // the action's text and states compared.
    ASSERT_TRUE(waitFor([&] { return lines.contains("onRoomJoined 10002"); }));
    EXPECT_EQ(action(window, "joinAction")->text(), QStringLiteral("加入房间"));
    EXPECT_EQ(enabledStates(window), "1000000");

    // The refusal must leave nothing half joined: the same window gets into the permitted room.
    EXPECT_TRUE(join(window, server.url(), "open", "bob"));
}
