// The WebSocket's time limits and bounds against servers that stall, go quiet or never read: each
// stage of opening gives up with UV_ETIMEDOUT, a quiet server is pinged and a dead one dropped,
// pongs to a ping flood coalesce, and outgoing data past its bound closes the connection.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "network/signalling_limits.h"
#include "network/uv_websocket.h"
#include "ws_test_support.h"

namespace {

using namespace zorva::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string errorEvent(int code)
{
    return "error " + std::to_string(code);
}

// Limits short enough for a test; what a case does not shorten stays far away.
SignallingLimits shortLimits()
{
    SignallingLimits limits;
    limits.resolveTimeout = 300ms;
    limits.connectTimeout = 300ms;
    limits.tlsHandshakeTimeout = 300ms;
    limits.upgradeTimeout = 300ms;
    limits.pingInterval = 60s;
    limits.pongTimeout = 60s;
    return limits;
}

// A listening socket that never accepts: the system completes the TCP handshake and keeps
// whatever the client sends, and nothing ever comes back.
class MuteServer {
public:
    MuteServer()
    {
        m_fd = bindLoopback("127.0.0.1", &m_port);
        ::listen(m_fd, 8);
    }
    ~MuteServer() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd{-1};
    int m_port{0};
};

// A port whose accept queue is full, so that a connect is never answered.
class FullPort {
public:
    FullPort()
    {
        m_fd = bindLoopback("127.0.0.1", &m_port);
        ::listen(m_fd, 0);
        socklen_t length = 0;
        sockaddr_storage address = loopbackAddress("127.0.0.1", m_port, &length);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), length);
    }
    ~FullPort()
    {
        ::close(m_filler);
        ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd{-1};
    int m_filler{-1};
    int m_port{0};
};

class WebsocketLimitsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        loop.run([&] {
            if (websocket) {
                websocket->close();
                websocket.reset();
            }
        });
    }
    void connect(const std::string& url, const SignallingLimits& limits, MessageListener* to = nullptr)
    {
        loop.run([&] {
            websocket = std::make_unique<UVWebsocket>(loop.loop());
            websocket->setListener(to != nullptr ? to : &listener);
            websocket->setLimits(limits);
            websocket->connect(url);
        });
    }
    void openOn(RawWsServer& server, const SignallingLimits& limits)
    {
        connect(server.url("/?peerId=p"), limits);
        ASSERT_TRUE(server.acceptClient());
        ASSERT_TRUE(server.write(server.acceptResponse()));
        ASSERT_TRUE(listener.waitFor("connect 0"));
    }
    size_t queuedBytes()
    {
        size_t bytes = 0;
        loop.run([&] { bytes = websocket->queuedBytes(); });
        return bytes;
    }

    LoopThread loop;
    MessageListener listener;
    std::unique_ptr<UVWebsocket> websocket;
};

TEST_F(WebsocketLimitsTest, EveryStageOfOpeningHasATimeLimit)
{
    MuteServer mute;
    FullPort full;
    struct Case {
        std::string name;
        std::string url;
    };
    const Case cases[] = {
        {"tcp connect never answered", "ws://127.0.0.1:" + std::to_string(full.port()) + "/"},
        {"upgrade request never answered", "ws://127.0.0.1:" + std::to_string(mute.port()) + "/"},
        {"tls handshake never answered", "wss://127.0.0.1:" + std::to_string(mute.port()) + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageListener reports;
        auto started = Clock::now();
        connect(c.url, shortLimits(), &reports);
        ASSERT_TRUE(reports.waitFor(errorEvent(UV_ETIMEDOUT), 5s));
        auto took = Clock::now() - started;
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 3s);
        EXPECT_EQ(reports.events(), std::vector<std::string>{errorEvent(UV_ETIMEDOUT)});
        loop.run([&] {
            websocket->close();
            websocket.reset();
        });
        EXPECT_EQ(reports.events(), (std::vector<std::string>{errorEvent(UV_ETIMEDOUT), "close"}));
    }
}

TEST_F(WebsocketLimitsTest, NameResolutionHasATimeLimit)
{
    // Every thread of libuv's pool is kept busy, so the resolution of the name never starts.
    const char* poolSize = std::getenv("UV_THREADPOOL_SIZE");
    const int poolThreads = poolSize != nullptr ? std::max(1, std::atoi(poolSize)) : 4;
    std::vector<uv_work_t> busy(poolThreads);
    loop.run([&] {
        for (uv_work_t& work : busy) {
            uv_queue_work(
                loop.loop(), &work, [](uv_work_t*) { std::this_thread::sleep_for(1500ms); }, [](uv_work_t*, int) {});
        }
    });
    auto started = Clock::now();
    connect("ws://localhost:1/", shortLimits());
    ASSERT_TRUE(listener.waitFor(errorEvent(UV_ETIMEDOUT), 5s));
    auto took = Clock::now() - started;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1200ms) << "before the pool was free";
    EXPECT_EQ(listener.events(), std::vector<std::string>{errorEvent(UV_ETIMEDOUT)});
    // The given-up request is released when the pool gets to it; nothing more is reported.
    std::this_thread::sleep_for(1800ms);
    EXPECT_EQ(listener.events(), std::vector<std::string>{errorEvent(UV_ETIMEDOUT)});
}

TEST_F(WebsocketLimitsTest, QuietServerIsPingedAndADeadOneDropped)
{
    RawWsServer server;
    SignallingLimits limits = shortLimits();
    limits.pingInterval = 300ms;
    limits.pongTimeout = 300ms;
    openOn(server, limits);

    // Answered pings keep the connection.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto ping = server.readFrame(3s);
        ASSERT_TRUE(ping.has_value());
        EXPECT_EQ(ping->opcode, 9);
        EXPECT_TRUE(ping->masked);
        ASSERT_TRUE(server.write(serverFrame(10, ping->payload)));
    }
    EXPECT_EQ(listener.events(), std::vector<std::string>{"connect 0"});

    // The next ping goes unanswered: the link counts as dead within the interval and the limit.
    auto ping = server.readFrame(3s);
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->opcode, 9);
    auto pinged = Clock::now();
    ASSERT_TRUE(listener.waitFor("close", 3s));
    EXPECT_LT(Clock::now() - pinged, 2s);
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"connect 0", errorEvent(UV_ETIMEDOUT), "close"}));
    EXPECT_TRUE(server.waitForClientClose(3s));
}

TEST_F(WebsocketLimitsTest, AServerThatKeepsTalkingIsNotPinged)
{
    RawWsServer server;
    SignallingLimits limits = shortLimits();
    limits.pingInterval = 300ms;
    limits.pongTimeout = 300ms;
    openOn(server, limits);
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(server.write(serverFrame(1, "tick " + std::to_string(i))));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(server.readFrame(100ms).has_value()) << "no ping while the server talks";
    EXPECT_EQ(listener.count("close"), 0);
    EXPECT_EQ(listener.messages().size(), 12u);
}

TEST_F(WebsocketLimitsTest, PongsToAServerThatNeverReadsCoalesce)
{
    RawWsServer server;
    SignallingLimits limits = shortLimits();
    limits.pingInterval = 300ms;
    limits.maxQueuedBytes = 256 * 1024;
    openOn(server, limits);

    // About 24 MB of pings, each carrying its number; the server reads none of the pongs.
    const int pings = 200000;
    std::string batch;
    for (int i = 0; i < pings; ++i) {
        std::string payload = std::to_string(i);
        payload.resize(120, '.');
        batch += serverFrame(9, payload);
        if (batch.size() > 1024 * 1024 || i + 1 == pings) {
            ASSERT_TRUE(server.write(batch));
            batch.clear();
        }
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(queuedBytes(), 1024u) << "a pong waits only while the one before it does";
    EXPECT_EQ(listener.events(), std::vector<std::string>{"connect 0"});

    // Once the server reads, the pongs that were written come out, ending with the one for the
    // latest ping; far fewer than the pings.
    std::string last = std::to_string(pings - 1);
    last.resize(120, '.');
    int pongs = 0;
    bool sawLast = false;
    while (!sawLast) {
        auto frame = server.readFrame(5s);
        ASSERT_TRUE(frame.has_value()) << "after " << pongs << " pongs";
        if (frame->opcode == 10) {
            ++pongs;
            sawLast = frame->payload == last;
        }
    }
    EXPECT_LT(pongs, pings);
    EXPECT_EQ(listener.count("close"), 0);
}

TEST_F(WebsocketLimitsTest, OutgoingDataPastTheBoundClosesTheConnection)
{
    RawWsServer server;
    SignallingLimits limits = shortLimits();
    limits.maxQueuedBytes = 1024 * 1024;
    openOn(server, limits);

    const std::string message(256 * 1024, 'x');
    int sent = 0;
    while (listener.count("close") == 0 && sent < 1000) {
        loop.run([&] { websocket->send(message); });
        ++sent;
    }
    ASSERT_EQ(listener.count("close"), 1) << "after " << sent << " messages";
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"connect 0", errorEvent(UV_ENOBUFS), "close"}));
    EXPECT_LE(queuedBytes(), limits.maxQueuedBytes + message.size() + 64);
}

} // namespace

namespace {

// The text of the next message the client sent, its fragments joined; empty when none came.
std::string readMessage(RawWsServer& server)
{
    std::string text;
    while (auto frame = server.readFrame(5s)) {
        text += frame->payload;
        if (frame->fin)
            return text;
    }
    return {};
}

} // namespace

TEST_F(WebsocketLimitsTest, AMessageUpToTheLimitGoesOutWholeAndALongerOneIsRefused)
{
    struct Case {
        const char* name;
        size_t size;
        bool sent;
    };
    SignallingLimits limits = shortLimits();
    // Far below one message: only the start of a message is held to the bound.
    limits.maxQueuedBytes = 64 * 1024;
    limits.maxMessageSize = 12u << 20;
    const Case cases[] = {
        {"at the limit, many fragments past the bound", limits.maxMessageSize, true},
        {"one byte more", limits.maxMessageSize + 1, false},
        {"far more", 40u << 20, false},
    };
    RawWsServer server;
    openOn(server, limits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        const std::string message(c.size, 'm');
        unsigned long long written = 0;
        loop.run([&] { written = websocket->send(message); });
        EXPECT_EQ(written, c.sent ? c.size : 0);
        if (c.sent) {
            EXPECT_EQ(readMessage(server), message);
        } else {
            EXPECT_EQ(logs.count("message of " + std::to_string(c.size) + " bytes not sent: more than " +
                                 std::to_string(limits.maxMessageSize)),
                      1);
        }
        // The connection goes on.
        loop.run([&] { websocket->send(std::string("next")); });
        EXPECT_EQ(readMessage(server), "next");
    }
    EXPECT_EQ(listener.events(), std::vector<std::string>{"connect 0"});
}
