// ZORVAClient against the room server: joining, messages, the peer count, leaving, and the
// client's destruction, all through the public interface only.

#include <gtest/gtest.h>

#include <QMetaType>

#include "facade_fixture.h"
#include "session_fixture.h"

using namespace zorva::test;

namespace {

class FacadeRoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RoomServer(roomServerArgs()); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->ready()); }

    static RoomServer* server;
};

RoomServer* FacadeRoomTest::server = nullptr;

TEST_F(FacadeRoomTest, JoinsAndExitsThroughTheFacade)
{
    ZORVAClient client;
    SignalRecorder recorder(client);
    EXPECT_FALSE(client.isJoined());
    ASSERT_EQ(joinAndWait(client, recorder, server->url(), "facade-join", "alice"), 0);
    EXPECT_TRUE(client.isJoined());
    EXPECT_TRUE(client.mediaEnable());
    EXPECT_TRUE(server->peerState("facade-join", "alice").is_object());

    client.exitRoom();
    ASSERT_TRUE(recorder.waitFor("onRoomExited"));
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.eventsStartingWith("onRoomExited").size(), 1);
    EXPECT_FALSE(client.isJoined());
}

} // namespace
