// Joins against the room server on loopback, driven through the session facade.

#include <gtest/gtest.h>

#include <thread>

#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using json = nlohmann::json;

namespace {

// The requests of a first join by a peer that may publish, in the order the server must see them.
// Tests compare whole vectors, so a missing, extra or swapped request fails. A consumer-only peer
// leaves out createWebRtcTransport, and a rejoin leaves out getRouterRtpCapabilities.
const std::vector<std::string> kFullJoin{"joinPrepare", "getRouterRtpCapabilities",
                                         "createWebRtcTransport", "join"};

// Answers the start of kFullJoin up to and including the given method, because the server logs the
// request it then refuses. For "createWebRtcTransport" that is three names, without "join". A name
// outside the list yields all four.
std::vector<std::string> joinUpTo(const std::string& method)
{
    std::vector<std::string> methods;
    for (const std::string& m : kFullJoin) {
        methods.push_back(m);
        if (m == method)
            break;
    }
    return methods;
}

// The suite shares two room servers: one that the tests join, and one that the redirect row is
// sent on to. Faults and logs are looked up by peer id, so each row of the table joins under its
// own.
class SessionJoinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        startSdkOnce();
        // This peer id is fixed when the server starts, so the consumer-only row has to join under
        // exactly this name.
        server = new RoomServer(roomServerArgs({"--consumer-only", "consumer-peer"}));
        redirectTarget = new RoomServer(roomServerArgs());
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete redirectTarget;
        server = redirectTarget = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a server
        // that did not start.
        ASSERT_TRUE(server->ready() && redirectTarget->ready());
        server->control("/clear");
        redirectTarget->control("/clear");
    }

    // Waits until the server has handled exactly the expected methods of the peer.
    static std::vector<std::string> methodsOnceSettled(RoomServer& on, const std::string& peer,
                                                       size_t expected)
    {
        // The result of the wait is ignored on purpose: after a timeout the short list goes back
        // to the caller, whose comparison then shows which requests are missing. The >= lets a
        // surplus request end the wait too.
        waitUntil([&] { return on.methodsOf(peer).size() >= expected; },
                  std::chrono::seconds(10));
        // Anything that would come after the expected ones has had a moment to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Read again after the pause, so that a late surplus request is in the answer.
        return on.methodsOf(peer);
    }

    static RoomServer* server;
    static RoomServer* redirectTarget;
};

RoomServer* SessionJoinTest::server = nullptr;
RoomServer* SessionJoinTest::redirectTarget = nullptr;

// One row of JoinTable. Rows are filled by position, so a new field belongs at the end with a
// default, or every row has to change.
struct JoinCase {
    std::string name;
    // Control-channel calls made before the join (the peer id is filled in).
    std::vector<std::pair<std::string, json>> faults;
    // What the first server sees of the peer. For a redirect that is joinPrepare alone, as the
    // rest of the join goes to the other server.
    std::vector<std::string> methods;
    int code;                 // the one onRoomJoined code; kAnyFailure for "some non-zero code"
    bool connectionStaysOpen; // after the report, until the test leaves
    std::string peer = "";    // default: the case's name
    // Makes the test expect the full join at redirectTarget and look for the open connection
    // there.
    bool redirected = false;
};

// A marker in the table, not a code to compare with: JoinTable tests for it first and then accepts
// whatever non-zero code arrives.
constexpr int kAnyFailure = -999999;

// Builds 22 rows: four fixed ones, three faults at each of the four join steps, and six replies
// with unusable data. The case name also becomes the room name and usually the peer id, so names
// must be unique.
std::vector<JoinCase> joinCases()
{
    std::vector<JoinCase> cases{
        {"plain", {}, kFullJoin, 0, true},
        {"consumer-only", {}, {"joinPrepare", "getRouterRtpCapabilities", "join"}, 0, true, "consumer-peer"},
        {"redirect", {{"/redirect", json::object()}}, {"joinPrepare"}, 0, true, "", true},
        {"fail-without-code-is-500", {{"/fail", {{"method", "joinPrepare"}, {"errorCode", 0}}}}, {"joinPrepare"}, 500, true},
    };
    // The two error codes lie on either side of 10000. After 4321 the connection stays open until
    // the test leaves the room; after 10050 it must close without a call to exitRoom.
    for (const std::string& method : kFullJoin) {
        cases.push_back({"fail-below-10000-at-" + method,
                         {{"/fail", {{"method", method}, {"errorCode", 4321}}}},
                         joinUpTo(method),
                         4321,
                         true});
        cases.push_back({"fail-10000-or-above-at-" + method,
                         {{"/fail", {{"method", method}, {"errorCode", 10050}}}},
                         joinUpTo(method),
                         10050,
                         false});
        // The request gets no reply, just a closed connection, so the row asks for a failure
        // without fixing its code.
        cases.push_back({"drop-at-" + method, {{"/drop", {{"method", method}}}}, joinUpTo(method), kAnyFailure, false});
    }
    // Replies whose data cannot be used: wrong types, missing keys, refused capabilities.
    cases.push_back({"malformed-joinPrepare",
                     {{"/malformed", {{"method", "joinPrepare"}, {"data", 42}}}},
                     {"joinPrepare"},
                     500,
                     true});
    // The reply is an object with the right key but a string where a boolean belongs: it must be
    // refused with 500, not read as true.
    cases.push_back({"malformed-joinPrepare-onlyConsumer",
                     {{"/malformed", {{"method", "joinPrepare"}, {"data", {{"onlyConsumer", "yes"}}}}}},
                     {"joinPrepare"},
                     500,
                     true});
    cases.push_back({"malformed-redirect",
                     {{"/malformed", {{"method", "joinPrepare"}, {"data", {{"redirect", 7}}}}}},
                     {"joinPrepare"},
                     500,
                     true});
    // The capabilities are refused before a transport is asked for, so the expected requests stop
    // at the second step.
    cases.push_back({"malformed-capabilities",
                     {{"/malformed", {{"method", "getRouterRtpCapabilities"}, {"data", {{"codecs", "none"}}}}}},
                     joinUpTo("getRouterRtpCapabilities"),
                     500,
                     true});
    // A numeric id makes the transport unusable, so "join" must not be sent.
    cases.push_back({"malformed-send-transport",
                     {{"/malformed", {{"method", "createWebRtcTransport"}, {"data", {{"id", 7}}}}}},
                     joinUpTo("createWebRtcTransport"),
                     500,
                     true});
    // The join's reply carries nothing the session reads.
    cases.push_back({"malformed-join", {{"/malformed", {{"method", "join"}, {"data", "x"}}}}, kFullJoin, 0, true});
    return cases;
}

} // namespace

// Each row arms its faults, joins, and then checks four things: the code reported, the requests
// the server logged, what became of the connection, and the complete list of room events.
TEST_F(SessionJoinTest, JoinTable)
{
    for (const JoinCase& row : joinCases()) {
        SCOPED_TRACE(row.name);
        std::string peer = row.peer.empty() ? row.name : row.peer;
        std::string room = "room-" + row.name;
        // The pair is copied, because the row is const and the body gets the peer id and perhaps a
        // url added.
        for (auto [path, body] : row.faults) {
            body["peerId"] = peer;
            // The table leaves the redirect body empty; the target's address is filled in here
            // from the running server.
            if (path == "/redirect")
                body["url"] = redirectTarget->url();
            json reply = server->control(path, body);
            // If the fault was not accepted, the join would run without it and the row would test
            // something else, so the test stops here.
            ASSERT_FALSE(reply.contains("error")) << path << " " << reply.dump();
        }

        Session session;
        int code = joinAndWait(session, server->url(), room, peer);
        if (row.code == kAnyFailure)
            EXPECT_NE(code, 0);
        else
            EXPECT_EQ(code, row.code);

        EXPECT_EQ(methodsOnceSettled(*server, peer, row.methods.size()), row.methods);
        // The join starts over at the target with its own joinPrepare, and the first server must
        // see its connection closed.
        if (row.redirected) {
            EXPECT_EQ(methodsOnceSettled(*redirectTarget, peer, kFullJoin.size()), kFullJoin);
            EXPECT_TRUE(waitUntil([&] { return server->closedConnectionsOf(peer) == 1; }));
        }
        // The server that holds the connection at the end of the join; the checks on closing below
        // apply to it.
        RoomServer& home = row.redirected ? *redirectTarget : *server;
        // A refused join with a low code leaves the connection open although isJoined is false.
        // exitRoom must close it in that state as well.
        if (row.connectionStaysOpen) {
            EXPECT_EQ(home.closedConnectionsOf(peer), 0);
            EXPECT_EQ(session.client->isJoined(), code == 0);
            session.client->exitRoom();
        }
        // For rows whose connection does not stay open nobody has called exitRoom, so the close
        // must have come with the failure itself. The count of exactly 1 also rules out a second
        // connection that was opened and closed.
        EXPECT_TRUE(waitUntil([&] { return home.closedConnectionsOf(peer) == 1; }));
        // A successful join ends with onRoomExited. A failed one must not, and the short pause
        // gives a wrong event time to show up in the comparison below.
        if (code == 0)
            EXPECT_TRUE(session.listener.waitFor("onRoomExited"));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));

        std::vector<std::string> expected{"onRoomJoined " + std::to_string(code)};
        if (code == 0)
            expected.push_back("onRoomExited");
        EXPECT_EQ(session.listener.eventsStartingWith("onRoom"), expected);
        // Asked after the room was left, so the right to publish must still be readable then.
        // Failed joins are not checked.
        if (peer == "consumer-peer") {
            EXPECT_FALSE(session.client->canProduce());
        } else if (code == 0) {
            EXPECT_TRUE(session.client->canProduce());
        }
    }
}

TEST_F(SessionJoinTest, RejoinAfterExitSkipsCapabilities)
{
    Session session;
    ASSERT_EQ(joinAndWait(session, server->url(), "rejoin-room", "rejoiner"), 0);
    session.client->exitRoom();
    ASSERT_TRUE(session.listener.waitFor("onRoomExited"));
    // Waits for the server to see the first connection end, so that the second join does not
    // overlap with it under the same peer id.
    ASSERT_TRUE(waitUntil([&] { return server->closedConnectionsOf("rejoiner") == 1; }));
    // The codecs loaded by the first join survive the exit, which is why the second join need not
    // ask for them.
    EXPECT_TRUE(session.client->getCodecCapability().is_array());

    ASSERT_EQ(joinAndWait(session, server->url(), "rejoin-room", "rejoiner"), 0);
    std::vector<std::string> expected = kFullJoin;
    // The server's log holds both joins of this peer: four requests from the first and three from
    // the second, seven in all.
    expected.insert(expected.end(), {"joinPrepare", "createWebRtcTransport", "join"});
    EXPECT_EQ(methodsOnceSettled(*server, "rejoiner", expected.size()), expected);
}

TEST_F(SessionJoinTest, MaxBitrateGivenBeforeTheJoinIsSentBeforeJoin)
{
    Session session;
    session.client->setMaxBitrate(500000);
    ASSERT_EQ(joinAndWait(session, server->url(), "bitrate-room", "bitrate-peer"), 0);
    // The bitrate set before there is a connection is kept and sent once the transport has been
    // created, just ahead of "join".
    std::vector<std::string> expected{"joinPrepare", "getRouterRtpCapabilities",
                                      "createWebRtcTransport", "setMaxBitrate", "join"};
    EXPECT_EQ(methodsOnceSettled(*server, "bitrate-peer", expected.size()), expected);
}

TEST_F(SessionJoinTest, ExitWhenJoinedReportsExitOnce)
{
    Session session;
    ASSERT_EQ(joinAndWait(session, server->url(), "exit-room", "leaver"), 0);
    EXPECT_TRUE(session.client->isJoined());
    session.client->exitRoom();
    // The second call comes while the first may still be under way or already done; either way it
    // must add no second onRoomExited.
    session.client->exitRoom();
    ASSERT_TRUE(session.listener.waitFor("onRoomExited"));
    ASSERT_TRUE(waitUntil([&] { return server->closedConnectionsOf("leaver") == 1; }));
    EXPECT_FALSE(session.client->isJoined());
    EXPECT_EQ(session.listener.eventsStartingWith("onRoomExited").size(), 1u);
}

TEST_F(SessionJoinTest, ServerDroppingAJoinedPeerReportsExitOnly)
{
    Session session;
    ASSERT_EQ(joinAndWait(session, server->url(), "drop-room", "dropped"), 0);
    // The next request of this peer makes the server close the connection instead of answering.
    server->control("/drop", {{"method", "setMaxBitrate"}, {"peerId", "dropped"}});
    // Serves as the trigger: this request meets the armed drop, so the connection is lost from the
    // server's side after a successful join.
    session.client->setMaxBitrate(300000);
    ASSERT_TRUE(session.listener.waitFor("onRoomExited"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loss must appear as an exit, not as a second onRoomJoined with an error code.
    EXPECT_EQ(session.listener.eventsStartingWith("onRoom"),
              (std::vector<std::string>{"onRoomJoined 0", "onRoomExited"}));
}

TEST_F(SessionJoinTest, ExitDuringTheConnectEndsTheJoinUnreported)
{
    Session session;
    session.client->joinRoom(server->url(), "early-exit-room", "early-leaver");
    // Called without waiting for the join, so the exit overtakes the connect. The empty method
    // list below shows that not even joinPrepare was handled.
    session.client->exitRoom();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(session.client->isJoined());
    EXPECT_TRUE(server->methodsOf("early-leaver").empty());
    EXPECT_TRUE(session.listener.eventsStartingWith("onRoomJoined 0").empty());
    // The session can join again afterwards.
    EXPECT_EQ(joinAndWait(session, server->url(), "early-exit-room", "early-leaver"), 0);
}

TEST_F(SessionJoinTest, IdsArePercentEncodedInTheUrl)
{
    Session session;
    // Sent raw, the line break would end the request line and turn the rest into a header of its
    // own. The room's slash, question mark and ampersand would likewise split the URL.
    const std::string peer = "peer with space\r\nX-Injected: 1";
    ASSERT_EQ(joinAndWait(session, server->url(), "room/ü?&", peer), 0);
    // Looks the peer up by the original strings, so it is found only if the encoding is undone to
    // exactly the same text.
    json state = server->peerState("room/ü?&", peer);
    ASSERT_TRUE(state.is_object());
    EXPECT_TRUE(state.value("joined", false));
}

TEST_F(SessionJoinTest, ConnectFailureIsReported)
{
    Session session;
    // A loopback port nobody listens on (the control channel's server was stopped... use port 1).
    int code = joinAndWait(session, "ws://127.0.0.1:1", "nowhere", "lonely");
    EXPECT_NE(code, 0);
    // Keeps a wait that ended without a report from passing as a reported failure.
    EXPECT_NE(code, kNoReport);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(session.listener.eventsStartingWith("onRoomJoined").size(), 1u);
}

TEST_F(SessionJoinTest, AppKeyIsInNoLineAtDebugLevel)
{
    zorva::MivoClient::logEnable(true);
    testing::internal::CaptureStdout();
    {
        // The inner scope destroys the session before the output is read, so lines logged during
        // its teardown are searched too.
        Session session;
        EXPECT_EQ(joinAndWait(session, server->url(), "secret-room", "secret-peer"), 0);
        session.client->exitRoom();
        EXPECT_TRUE(session.listener.waitFor("onRoomExited"));
    }
    fflush(stdout);
    std::string output = testing::internal::GetCapturedStdout();
    zorva::MivoClient::logEnable(false);
    // These two checks prove that debug logging was on and covered the join. Without them, an
    // empty capture would satisfy the check for the key.
    EXPECT_NE(output.find("[DEBUG] mivo_client_pri::"), std::string::npos);
    EXPECT_NE(output.find("joinPrepare"), std::string::npos);
    EXPECT_EQ(output.find(kAppKey), std::string::npos);
}
