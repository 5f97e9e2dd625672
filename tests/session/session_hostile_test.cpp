// Joins against a server that misbehaves at each step: every case ends with the one code the
// application is told, within the time limits the session was given, and the client thread then
// serves a second session against the real room server.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <uv.h>

#include "hostile_server.h"
#include "log_capture.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using namespace std::chrono_literals;
using Act = HostileServer::Act;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// Short limits, so that each case ends in about a second.
SignallingLimits testLimits()
{
    SignallingLimits limits;
    limits.resolveTimeout = 1s;
    limits.connectTimeout = 1s;
    limits.tlsHandshakeTimeout = 600ms;
    limits.upgradeTimeout = 600ms;
    limits.requestTimeout = 600ms;
    limits.pingInterval = 600ms;
    limits.pongTimeout = 600ms;
    limits.maxQueuedBytes = 1024 * 1024;
    limits.maxRedirects = 3;
    return limits;
}

// What the process holds in memory now, in bytes.
long residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6)) * 1024;
    }
    return 0;
}

struct HostileCase {
    std::string name;
    HostileServer::Script script;
    std::set<int> codes;                // the code the application may receive
    std::chrono::milliseconds limit{0}; // the time limit that ends the case
    bool secure = false;                // wss:// to a server that never speaks TLS
    int connections = 1;                // connections the server sees
    bool exitedLater = false;           // joined, then the link dies
    bool memoryBounded = false;         // the server floods while it never reads
};

HostileServer::Script afterAccept(Act act)
{
    HostileServer::Script script;
    script.afterAccept = act;
    return script;
}

HostileServer::Script afterUpgrade(Act act)
{
    HostileServer::Script script;
    script.afterUpgrade = act;
    return script;
}

HostileServer::Script atRequest(const std::string& method, Act act)
{
    HostileServer::Script script;
    script.requests[method] = act;
    return script;
}

HostileCase row(std::string name, HostileServer::Script script, std::set<int> codes,
                std::chrono::milliseconds limit)
{
    HostileCase c;
    c.name = std::move(name);
    c.script = std::move(script);
    c.codes = std::move(codes);
    c.limit = limit;
    return c;
}

const std::vector<std::string> kJoinSteps{"joinPrepare", "getRouterRtpCapabilities", "createWebRtcTransport",
                                          "join"};

std::vector<HostileCase> hostileCases()
{
    const SignallingLimits limits = testLimits();
    const std::set<int> closed{UV_EOF, UV_ECONNRESET, UV_EPIPE};
    std::vector<HostileCase> cases;
    cases.push_back(row("silent after the TCP accept", afterAccept(Act::Silent), {UV_ETIMEDOUT},
                        limits.tlsHandshakeTimeout));
    cases.back().secure = true;
    cases.push_back(row("silent after the upgrade request", afterAccept(Act::Silent), {UV_ETIMEDOUT},
                        limits.upgradeTimeout));
    cases.push_back(row("closed after the TCP accept", afterAccept(Act::Close), closed, limits.upgradeTimeout));
    cases.push_back(row("closed after the upgrade", afterUpgrade(Act::Close), closed, limits.requestTimeout));
    for (const std::string& step : kJoinSteps) {
        cases.push_back(row("silent at " + step, atRequest(step, Act::Silent), {UV_ETIMEDOUT}, limits.requestTimeout));
        cases.push_back(row("closed at " + step, atRequest(step, Act::Close), closed, limits.requestTimeout));
    }
    for (const char* step : {"joinPrepare", "createWebRtcTransport"}) {
        cases.push_back(row("reply dropped by the parser at " + std::string(step), atRequest(step, Act::BadReply),
                            {UV_ETIMEDOUT}, limits.requestTimeout));
    }
    cases.push_back(row("ping flood, never reading", afterUpgrade(Act::PingFlood), {UV_ETIMEDOUT},
                        limits.requestTimeout));
    cases.back().memoryBounded = true;
    cases.push_back(row("redirect to itself", atRequest("joinPrepare", Act::Redirect), {UV_ELOOP},
                        limits.requestTimeout));
    cases.back().connections = limits.maxRedirects + 1;
    cases.push_back(row("link dies after the join", atRequest("join", Act::MuteAfter), {0},
                        limits.pingInterval + limits.pongTimeout));
    cases.back().exitedLater = true;
    return cases;
}

class SessionHostileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        startSdkOnce();
        healthy = new RoomServer(roomServerArgs());
    }
    static void TearDownTestSuite()
    {
        delete healthy;
        healthy = nullptr;
    }

    static RoomServer* healthy;
};

RoomServer* SessionHostileTest::healthy = nullptr;

} // namespace

TEST_F(SessionHostileTest, EachMisbehaviourEndsTheJoinWithItsCodeInTime)
{
    ASSERT_TRUE(healthy->ready());
    int row = 0;
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const std::string peer = "hostile-" + std::to_string(row++);
        HostileServer server(c.script);
        std::string url = server.url();
        if (c.secure)
            url.replace(0, 2, "wss");

        Session session;
        session.client->setSignallingLimits(testLimits());
        const long memoryBefore = residentBytes();
        const auto started = Clock::now();
        const int code = joinAndWait(session, url, "hostile-room", peer);
        const auto took = Clock::now() - started;
        EXPECT_TRUE(c.codes.count(code) == 1) << "code " << code;
        // Whatever the steps before it took, the one that stalls ends within its limit.
        EXPECT_LT(took, c.limit + 3s);
        if (c.codes.count(UV_ETIMEDOUT) == 1) {
            EXPECT_GE(took, c.limit - 50ms);
        }
        if (c.memoryBounded && !kUnderAddressSanitizer) {
            EXPECT_LT(residentBytes() - memoryBefore, 64l * 1024 * 1024);
        }
        EXPECT_EQ(server.connections(), c.connections);

        if (c.exitedLater) {
            const auto joinedAt = Clock::now();
            ASSERT_TRUE(session.listener.waitFor("onRoomExited", 1, 10000));
            EXPECT_LT(Clock::now() - joinedAt, c.limit + 3s);
        } else {
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(session.listener.eventsStartingWith("onRoom"),
                      std::vector<std::string>{"onRoomJoined " + std::to_string(code)});
            EXPECT_FALSE(session.client->isJoined());
        }

        // The client thread is still well: a second session joins a real room and leaves it.
        Session second;
        ASSERT_EQ(joinAndWait(second, healthy->url(), "healthy-room", peer + "-after"), 0);
        second.client->exitRoom();
        EXPECT_TRUE(second.listener.waitFor("onRoomExited"));
    }
}

TEST_F(SessionHostileTest, MessagesPiledUpBehindAServerThatStopsReadingEndTheRoom)
{
    HostileServer server(atRequest("join", Act::DeafAfter));
    Session session;
    SignallingLimits limits = testLimits();
    limits.pingInterval = 60s;
    session.client->setSignallingLimits(limits);
    ASSERT_EQ(joinAndWait(session, server.url(), "hostile-room", "talker"), 0);

    LogCapture logs;
    nlohmann::json message{{"text", std::string(256 * 1024, 'm')}};
    for (int i = 0; i < 200 && session.listener.eventsStartingWith("onRoomExited").empty(); ++i) {
        session.client->sendMessage(message);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(session.listener.waitFor("onRoomExited", 1, 10000));
    EXPECT_TRUE(logs.waitFor("onError " + std::to_string(UV_ENOBUFS)));
    EXPECT_EQ(session.listener.eventsStartingWith("onRoom"),
              (std::vector<std::string>{"onRoomJoined 0", "onRoomExited"}));
    EXPECT_FALSE(session.client->isJoined());
}

TEST_F(SessionHostileTest, TheSameSessionJoinsAgainAfterATimeOut)
{
    ASSERT_TRUE(healthy->ready());
    HostileServer server(atRequest("getRouterRtpCapabilities", Act::Silent));
    Session session;
    session.client->setSignallingLimits(testLimits());
    ASSERT_EQ(joinAndWait(session, server.url(), "hostile-room", "rejoiner"), UV_ETIMEDOUT);
    // The connection was closed before the report: the join can start again at once.
    ASSERT_EQ(joinAndWait(session, healthy->url(), "healthy-room", "rejoiner"), 0);
    session.client->exitRoom();
    EXPECT_TRUE(session.listener.waitFor("onRoomExited"));
    EXPECT_EQ(session.listener.eventsStartingWith("onRoom"),
              (std::vector<std::string>{"onRoomJoined " + std::to_string(UV_ETIMEDOUT), "onRoomJoined 0",
                                        "onRoomExited"}));
}

namespace {

struct StrayCase {
    std::string name;
    std::string step; // the join step the server answers with strays
    Act act;
    int code;                         // what the join reports
    std::vector<std::string> methods; // the requests the server receives, in order
    const char* logLine;              // the line the dropped stray leaves
};

std::vector<StrayCase> strayCases()
{
    const std::vector<std::string> toCapabilities{"joinPrepare", "getRouterRtpCapabilities"};
    return {
        {"another id at joinPrepare", "joinPrepare", Act::StrayId, UV_ETIMEDOUT, {"joinPrepare"}, "not find request callback"},
        {"no id at joinPrepare", "joinPrepare", Act::StrayNoId, UV_ETIMEDOUT, {"joinPrepare"}, "response without an id: dropped"},
        {"another id at getRouterRtpCapabilities", "getRouterRtpCapabilities", Act::StrayId, UV_ETIMEDOUT,
         toCapabilities, "not find request callback"},
        {"no id at getRouterRtpCapabilities", "getRouterRtpCapabilities", Act::StrayNoId, UV_ETIMEDOUT,
         toCapabilities, "response without an id: dropped"},
        {"both, then the answer at joinPrepare", "joinPrepare", Act::StrayThenAnswer, 0, kJoinSteps,
         "response without an id: dropped"},
    };
}

} // namespace

// A response that answers no request on the wire is dropped: the request keeps its time limit
// (the join ends with -110 at that limit, not never), and the next request goes out only once the
// one on the wire has been answered or given up.
TEST_F(SessionHostileTest, StrayResponsesLeaveTheRequestOnTheWireToItsAnswerOrItsTimeLimit)
{
    const SignallingLimits limits = testLimits();
    int row = 0;
    for (const StrayCase& c : strayCases()) {
        SCOPED_TRACE(c.name);
        HostileServer server(atRequest(c.step, c.act));
        Session session;
        session.client->setSignallingLimits(limits);
        LogCapture logs;
        const auto started = Clock::now();
        const int code = joinAndWait(session, server.url(), "hostile-room", "stray-" + std::to_string(row++));
        const auto took = Clock::now() - started;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(server.methods(), c.methods);
        EXPECT_GE(logs.count(c.logLine), 1);
        if (c.code == UV_ETIMEDOUT) {
            EXPECT_GE(took, limits.requestTimeout - 50ms);
            EXPECT_LT(took, limits.requestTimeout + 3s);
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(session.listener.eventsStartingWith("onRoom"),
                      std::vector<std::string>{"onRoomJoined " + std::to_string(UV_ETIMEDOUT)});
            EXPECT_FALSE(session.client->isJoined());
            continue;
        }
        EXPECT_GE(took, std::chrono::milliseconds(HostileServer::kStrayPauseMs));
        EXPECT_TRUE(session.client->isJoined());
        session.client->exitRoom();
        EXPECT_TRUE(session.listener.waitFor("onRoomExited"));
    }
}
