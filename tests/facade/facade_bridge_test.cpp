// The listener bridge driven as the session drives it, from threads of its own: each report
// becomes one signal of the facade, remote handles enter and leave its map once, messages keep
// their key order and text, and a room exit racing a peer's exit never hands the application a
// handle it has already deleted.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <sys/socket.h>

#include "facade_fixture.h"
#include "internal/q_mivo_client_listener.h"
#include "loopback_socket.h"
#include "media_probes.h"
#include "mivo/mivo_client.h"

using namespace zorva::test;
using json = nlohmann::json;

namespace {

json videoInfo(const std::string& producerId)
{
    return json{{"did", producerId}, {"dn", "cam"}, {"dt", "camera"}, {"h", 240}, {"kind", "video"}, {"peerId", "remote"}, {"routerId", "default"}, {"w", 320}};
}

void onThread(const std::function<void()>& work)
{
    std::thread(work).join();
}

// A new join of the bare session starts a connection of the next join generation (to a port where
// nothing listens, so it fails without a word: the bare session has no listener).
void startNextJoin(zorva::MivoClient& session)
{
    session.joinRoom("ws://127.0.0.1:" + std::to_string(closedLoopbackPort(SOCK_STREAM)), "bridge-room", "bridge-peer");
}

class FacadeBridgeTest : public ::testing::Test {
protected:
    ZORVAClient client;
    zorva::MivoClient session;
    QMivoClientListener bridge{&client, &session};
    SignalRecorder recorder{client};
    rtc::scoped_refptr<PatternSource> source = rtc::make_ref_counted<PatternSource>(320, 240, Pattern::flat(90));
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track = makeVideoTrack("bridge-video", source.get());
};

TEST_F(FacadeBridgeTest, EachReportFromAnotherThreadEmitsOnce)
{
    onThread([&] {
        bridge.onRoomJoined(0);
        bridge.onPeerTotalNum(3);
        bridge.onMediaEnable("video");
        bridge.onMediaDisable();
        bridge.onNetworkScore(7);
        bridge.onPeerMediaJoined("c1", videoInfo("p1"), track.get());
    });
    onThread([&] {
        bridge.onPeerMediaExited("unknown");
        bridge.onPeerMediaExited("c1");
        bridge.onPeerMediaExited("c1");
    });
    ASSERT_TRUE(recorder.waitFor("onPeerMediaExited"));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.events(), (QStringList{"onRoomJoined 0", "onPeerTotalNum 3", "onMediaEnable video",
                                              "onMediaDisable", "onPeerMediaJoined c1", "onPeerMediaExited c1"}));
    ASSERT_EQ(recorder.joinedTracks().size(), 1u);
    std::unique_ptr<ZORVAPeerTrack> handle(recorder.joinedTracks().front());
    EXPECT_EQ(handle->getId(), "c1");
    EXPECT_EQ(handle->getDeviceId(), "p1");
    EXPECT_EQ(handle->getKind(), "video");
    EXPECT_EQ(handle->getResolution(), QSize(320, 240));
    EXPECT_TRUE(handle->isPaused());
    EXPECT_FALSE(handle->isPlaying());
    EXPECT_FALSE(handle->isMe());
    EXPECT_FALSE(bridge.hasAudioPlaying());
}

TEST_F(FacadeBridgeTest, MessagesArriveAsCompactTextInKeyOrder)
{
    json data = json::object();
    data["b"] = 2;
    data["a"] = "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5";
    data["c"] = json{{"z", nullptr}, {"y", json::array({1.5, false})}};
    onThread([&] {
        bridge.onMessage(data);
        bridge.onMessage(json::object());
        // Not UTF-8: dropped with an error line, nothing emitted, nothing thrown.
        bridge.onMessage(json{{"bad", std::string("\xff\xfe")}});
    });
    ASSERT_TRUE(recorder.waitFor("onMessage", 2));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.eventsStartingWith("onMessage"),
              (QStringList{QString::fromUtf8("onMessage {\"a\":\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\",\"b\":2,"
                                             "\"c\":{\"y\":[1.5,false],\"z\":null}}"),
                           "onMessage {}"}));
}

TEST_F(FacadeBridgeTest, ATrackReportedAfterTheRoomExitIsNotAnnounced)
{
    onThread([&] { bridge.onRoomExited(); });
    onThread([&] { bridge.onPeerMediaJoined("late", videoInfo("p"), track.get()); });
    ASSERT_TRUE(recorder.waitFor("onRoomExited"));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(recorder.eventsStartingWith("onPeerMediaJoined").isEmpty());
    // The next join takes tracks in again.
    startNextJoin(session);
    onThread([&] { bridge.onPeerMediaJoined("next", videoInfo("p"), track.get()); });
    ASSERT_TRUE(recorder.waitFor("onPeerMediaJoined"));
    delete recorder.joinedTracks().front();
}

TEST_F(FacadeBridgeTest, HasAudioPlayingAnswersWhetherARemoteAudioTrackPlays)
{
    auto audio = makeAudioTrack("bridge-audio");
    json audioInfo{{"did", "p-audio"}, {"dn", "mic"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", "remote"}, {"routerId", "default"}};
    onThread([&] {
        bridge.onPeerMediaJoined("v", videoInfo("p-video"), track.get());
        bridge.onPeerMediaJoined("a", audioInfo, audio.get());
    });
    ASSERT_TRUE(recorder.waitFor("onPeerMediaJoined", 2));
    ZORVAPeerTrack* audioHandle = recorder.joinedTracks()[1];
    ASSERT_EQ(audioHandle->getKind(), "audio");
    EXPECT_FALSE(bridge.hasAudioPlaying());
    // The bare session holds no consumer of these ids: the track is closed, and nothing plays.
    audioHandle->startPlay(nullptr);
    EXPECT_FALSE(audioHandle->isPlaying());
    EXPECT_FALSE(bridge.hasAudioPlaying());
    for (ZORVAPeerTrack* handle : recorder.joinedTracks())
        delete handle;
}

// The application deletes a handle in its onPeerMediaExited slot, and every handle it still holds
// in its onRoomExited slot. Room and peer exits race from two threads; under AddressSanitizer any
// report reaching a deleted handle shows.
TEST_F(FacadeBridgeTest, RoomExitRacingPeerExitsNeverReachesADeletedHandle)
{
    std::set<ZORVAPeerTrack*> held;
    int deletedCount = 0;
    auto remove = [&](ZORVAPeerTrack* handle) {
        ASSERT_EQ(held.erase(handle), 1u) << "a handle announced twice or after its deletion";
        delete handle;
        ++deletedCount;
    };
    QObject::connect(&client, &ZORVAClient::onPeerMediaJoined, &recorder, [&](ZORVAPeerTrack* handle) { held.insert(handle); });
    QObject::connect(&client, &ZORVAClient::onPeerMediaExited, &recorder, [&](ZORVAPeerTrack* handle) { remove(handle); });
    QObject::connect(&client, &ZORVAClient::onRoomExited, &recorder, [&] {
        for (ZORVAPeerTrack* handle : std::set<ZORVAPeerTrack*>(held))
            remove(handle);
    });

    constexpr int kRounds = 40;
    const std::vector<std::string> ids{"a", "b", "c"};
    int announced = 0;
    for (int round = 0; round < kRounds; ++round) {
        startNextJoin(session);
        onThread([&] {
            for (const std::string& id : ids)
                bridge.onPeerMediaJoined(id + std::to_string(round), videoInfo("p"), track.get());
        });
        announced += 3;
        ASSERT_TRUE(spinUntil([&] { return recorder.joinedTracks().size() == static_cast<size_t>(announced); }));
        std::atomic<bool> go{false};
        std::thread room([&] {
            while (!go) {
            }
            bridge.onRoomExited();
        });
        std::thread peers([&] {
            while (!go) {
            }
            for (const std::string& id : ids)
                bridge.onPeerMediaExited(id + std::to_string(round));
        });
        go = true;
        room.join();
        peers.join();
        ASSERT_TRUE(recorder.waitFor("onRoomExited", round + 1));
        spinFor(std::chrono::milliseconds(5));
        ASSERT_TRUE(held.empty());
    }
    EXPECT_EQ(deletedCount, announced);
}

} // namespace
