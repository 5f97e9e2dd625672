// Deleting a session in every state of its life: nothing it posted to the client thread or the
// media thread may run on the freed session, and its listener hears nothing afterwards.

#include <gtest/gtest.h>

#include <thread>

#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;

namespace {

// One server serves the whole suite. Each test brings a session to some state and hands it to
// deleteAndExpectSilence.
class SessionLifetimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        startSdkOnce();
        server = new RoomServer(roomServerArgs());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->ready()); }

    // Deletes the session and checks that its listener stays silent afterwards.
    static void deleteAndExpectSilence(std::unique_ptr<Session> session)
    {
        // The listener belongs to the Session, not to the client. Deleting just the client leaves
        // it alive to record a late callback, which the test can then count.
        RecordingListener& listener = session->listener;
        session->client.reset();
        // Counted once the deletion has returned: events delivered while it runs are allowed,
        // later ones are not.
        size_t heard = listener.events().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(listener.events().size(), heard);
    }

    static RoomServer* server;
};

RoomServer* SessionLifetimeTest::server = nullptr;

} // namespace

TEST_F(SessionLifetimeTest, NeverJoined)
{
    deleteAndExpectSilence(std::make_unique<Session>());
}

TEST_F(SessionLifetimeTest, AtEveryMomentOfTheJoin)
{
    // From the connect through the device load and the send transport to the join's reply.
    for (int delayUs : {0, 200, 1000, 3000, 6000, 10000, 20000, 40000, 80000}) {
        SCOPED_TRACE(delayUs);
        auto session = std::make_unique<Session>();
        session->client->joinRoom(server->url(), "lifetime-room", "mid-" + std::to_string(delayUs));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        deleteAndExpectSilence(std::move(session));
    }
}

TEST_F(SessionLifetimeTest, JoinedLeavingAndLeft)
{
    // Stage 0 deletes a joined session, stage 1 one whose exit was just requested, and stage 2 one
    // whose exit has been reported.
    for (int stage = 0; stage < 3; ++stage) {
        SCOPED_TRACE(stage);
        auto session = std::make_unique<Session>();
        ASSERT_EQ(joinAndWait(*session, server->url(), "lifetime-room", "stage-" + std::to_string(stage)), 0);
        if (stage >= 1)
            session->client->exitRoom();
        if (stage == 2) {
            ASSERT_TRUE(session->listener.waitFor("onRoomExited"));
        }
        deleteAndExpectSilence(std::move(session));
    }
}

TEST_F(SessionLifetimeTest, AfterAFailedJoinAndDuringARedirect)
{
    // The join fails at its last step, with a code below 10000, so the session still has an open
    // connection when it is deleted.
    server->control("/fail", {{"method", "join"}, {"errorCode", 4100}, {"peerId", "failed"}});
    auto failed = std::make_unique<Session>();
    ASSERT_EQ(joinAndWait(*failed, server->url(), "lifetime-room", "failed"), 4100);
    deleteAndExpectSilence(std::move(failed));

    // The server redirects the peer to its own address, so one server is enough for the whole
    // case.
    server->control("/redirect", {{"url", server->url()}, {"peerId", "redirected"}});
    auto redirected = std::make_unique<Session>();
    redirected->client->joinRoom(server->url(), "lifetime-room", "redirected");
    // A logged request means joinPrepare has arrived, so the deletion falls close to the switch to
    // the new connection.
    ASSERT_TRUE(waitUntil([&] { return !server->methodsOf("redirected").empty(); }));
    deleteAndExpectSilence(std::move(redirected));
}

TEST_F(SessionLifetimeTest, ManySessionsJoinAndGoAtOnce)
{
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < 4; ++i) {
        sessions.push_back(std::make_unique<Session>());
        sessions.back()->client->joinRoom(server->url(), "crowd", "crowd-" + std::to_string(i));
    }
    // Waits for the first session alone; the other three may be anywhere in their joins when the
    // deletions begin.
    ASSERT_TRUE(sessions[0]->listener.waitFor("onRoomJoined"));
    // Deletions run one after another, each with its 150 ms of listening, while the remaining
    // sessions carry on with their joins.
    for (auto& session : sessions)
        deleteAndExpectSilence(std::move(session));
}
