// The plain TCP socket and the loop timer against a loopback server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mivo_timer.h"
#include "loop_thread.h"
#include "loopback_server.h"
#include "network/uv_tcp_socket.h"
#include "recording_listener.h"
#include "test_env.h"

using zorva::test::LoopbackServer;
using zorva::test::LoopThread;
using zorva::test::RecordingListener;
using zorva::test::waitUntil;
using Behaviour = LoopbackServer::Behaviour;
using Events = std::vector<std::string>;

namespace {

std::string errorEvent(int code)
{
    return "error " + std::to_string(code);
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One socket with its listener on a loop thread of its own.
struct TcpFixture {
    LoopThread loop;
    RecordingListener listener;
    UVTcpSocket* socket{nullptr};

    TcpFixture()
    {
        loop.run([this] {
            socket = new UVTcpSocket(loop.loop());
            socket->setListener(&listener);
        });
    }
    ~TcpFixture()
    {
        loop.run([this] {
            socket->setListener(nullptr);
            socket->close();
            delete socket;
        });
    }
    int connect(const std::string& ip, int port)
    {
        int result = 1;
        loop.run([&] { result = socket->connect(ip.c_str(), port); });
        return result;
    }
    void close()
    {
        loop.run([this] { socket->close(); });
    }
    bool send(const std::string& bytes)
    {
        bool sent = false;
        loop.run([&] { sent = socket->send(bytes.data(), bytes.size()); });
        return sent;
    }
    bool waitFor(const std::string& event)
    {
        return waitUntil([&] { return listener.has(event); });
    }
};

struct ReportCase {
    const char* name;
    std::function<void(TcpFixture&)> run;
    Events expected;
    std::string expectedBytes;
};

} // namespace

TEST(UVTcpSocket, ReportsEachSituationToItsListener)
{
    const std::vector<ReportCase> cases = {
        {"close before connect, twice",
         [](TcpFixture& f) {
             f.close();
             f.close();
         },
         {"close", "close"}, ""},
        {"connect to a listening 127.0.0.1 port",
         [](TcpFixture& f) {
             LoopbackServer server("127.0.0.1", Behaviour::Collect);
             ASSERT_EQ(f.connect("127.0.0.1", server.port()), 0);
             ASSERT_TRUE(f.waitFor("connect 0"));
             EXPECT_EQ(f.socket->getLocalPort(), htons(static_cast<uint16_t>(server.port())));
             ASSERT_TRUE(f.send("ping"));
             EXPECT_TRUE(waitUntil([&] { return server.received() == "ping"; }));
             f.close();
         },
         {"connect 0", "close"}, ""},
        {"connect to a listening ::1 port",
         [](TcpFixture& f) {
             LoopbackServer server("::1", Behaviour::Collect);
             ASSERT_EQ(f.connect("::1", server.port()), 0);
             ASSERT_TRUE(f.waitFor("connect 0"));
             f.close();
         },
         {"connect 0", "close"}, ""},
        {"connect to a closed port",
         [](TcpFixture& f) {
             ASSERT_EQ(f.connect("127.0.0.1", closedPort()), 0);
             ASSERT_TRUE(f.waitFor(errorEvent(UV_ECONNREFUSED)));
         },
         {errorEvent(UV_ECONNREFUSED)}, ""},
        {"server sends, then closes: bytes, then end of stream, no close",
         [](TcpFixture& f) {
             LoopbackServer server("127.0.0.1", Behaviour::Greet, nullptr, "hello from the server");
             ASSERT_EQ(f.connect("127.0.0.1", server.port()), 0);
             ASSERT_TRUE(f.waitFor(errorEvent(UV_EOF)));
         },
         {"connect 0", "receive", errorEvent(UV_EOF)}, "hello from the server"},
        {"send before connect and after close",
         [](TcpFixture& f) {
             EXPECT_FALSE(f.send("early"));
             f.close();
             EXPECT_FALSE(f.send("late"));
         },
         {"close"}, ""},
        {"an address that is not numeric",
         [](TcpFixture& f) { EXPECT_EQ(f.connect("localhost", 80), UV_EINVAL); },
         {}, ""},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        TcpFixture fixture;
        c.run(fixture);
        EXPECT_EQ(fixture.listener.events(), c.expected);
        EXPECT_EQ(fixture.listener.received(), c.expectedBytes);
    }
}

TEST(UVTcpSocket, LargeBackToBackSendsArriveWholeAndInOrder)
{
    LoopbackServer server("127.0.0.1", Behaviour::Collect);
    TcpFixture fixture;
    ASSERT_EQ(fixture.connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(fixture.waitFor("connect 0"));

    std::string expected;
    fixture.loop.run([&] {
        for (int i = 0; i < 16; ++i) {
            std::string chunk(256 * 1024 + i, static_cast<char>('a' + i));
            expected += chunk;
            ASSERT_TRUE(fixture.socket->send(chunk.data(), chunk.size()));
        }
    });
    ASSERT_TRUE(waitUntil([&] { return server.receivedSize() >= expected.size(); }));
    EXPECT_TRUE(server.received() == expected);
    EXPECT_EQ(fixture.listener.events(), (Events{"connect 0"}));
}

// Deleting a socket at any point leaves libuv nothing to call back into it (checked by ASan: the
// listener is freed together with the socket).
TEST(UVTcpSocket, NoCallbackReachesADeletedSocket)
{
    LoopbackServer server("127.0.0.1", Behaviour::Collect);
    const std::string bulk(8 * 1024 * 1024, 'x');
    struct TeardownCase {
        const char* name;
        bool waitForConnect;
        bool sendBulk;
        bool closeFirst;
    };
    const std::vector<TeardownCase> cases = {
        {"connect pending, closed and deleted", false, false, true},
        {"connect pending, deleted without close", false, false, false},
        {"writes pending, closed and deleted", true, true, true},
        {"writes pending, deleted without close", true, true, false},
    };
    for (const TeardownCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopThread loop;
        auto listener = std::make_unique<RecordingListener>();
        UVTcpSocket* socket = nullptr;
        loop.run([&] {
            socket = new UVTcpSocket(loop.loop());
            socket->setListener(listener.get());
            ASSERT_EQ(socket->connect("127.0.0.1", server.port()), 0);
        });
        if (c.waitForConnect) {
            ASSERT_TRUE(waitUntil([&] { return listener->has("connect 0"); }));
        }
        loop.run([&] {
            for (int i = 0; c.sendBulk && i < 4; ++i) {
                ASSERT_TRUE(socket->send(bulk.data(), bulk.size()));
            }
            if (c.closeFirst)
                socket->close();
            delete socket;
            listener.reset();
        });
        // The loop thread ends once every handle has closed and every request has completed.
    }
}

TEST(MivoTimer, StartsOnceAndFiresOnce)
{
    LoopThread loop;
    std::atomic<int> fired{0};
    std::atomic<int> fenceFired{0};
    struct TimerCase {
        const char* name;
        std::function<void(MivoTimer&, MivoTimer&)> start; // (timer under test, fence of 2 s)
        int expectedFired;
        bool expectRunningAfterStart;
    };
    auto count = [&](void*) { ++fired; };
    auto fence = [&](void*) { ++fenceFired; };
    const std::vector<TimerCase> cases = {
        {"one second", [&](MivoTimer& t, MivoTimer& f) { t.start(nullptr, count, 1); f.start(nullptr, fence, 2); }, 1, true},
        {"zero seconds with none stored does nothing",
         [&](MivoTimer& t, MivoTimer& f) { t.start(nullptr, count, 0); f.start(nullptr, fence, 2); }, 0, false},
        {"a second start while running changes nothing",
         [&](MivoTimer& t, MivoTimer& f) {
             t.start(nullptr, count, 1);
             t.start(nullptr, [&](void*) { fired += 100; }, 1);
             f.start(nullptr, fence, 2);
         },
         1, true},
        {"cancelled before expiry",
         [&](MivoTimer& t, MivoTimer& f) { t.start(nullptr, count, 1); t.cancel(); f.start(nullptr, fence, 2); }, 0, false},
        {"zero seconds uses the stored time-out",
         [&](MivoTimer& t, MivoTimer& f) { t.setTimeout(1); t.startCb(&fired, [](void* c) { ++*static_cast<std::atomic<int>*>(c); }, 0); f.start(nullptr, fence, 2); },
         1, true},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        fired = 0;
        fenceFired = 0;
        std::unique_ptr<MivoTimer> timer, fenceTimer;
        bool running = false;
        loop.run([&] {
            timer = std::make_unique<MivoTimer>(loop.loop());
            fenceTimer = std::make_unique<MivoTimer>(loop.loop());
            c.start(*timer, *fenceTimer);
            running = timer->isRunning();
        });
        EXPECT_EQ(running, c.expectRunningAfterStart);
        ASSERT_TRUE(waitUntil([&] { return fenceFired == 1; }));
        EXPECT_EQ(fired, c.expectedFired);
        loop.run([&] {
            EXPECT_FALSE(timer->isRunning());
            timer->cancel(); // idle: nothing to do
            timer.reset();
            fenceTimer.reset();
        });
    }
}

TEST(MivoTimer, ACallbackMayDeleteItsTimer)
{
    LoopThread loop;
    std::atomic<bool> fired{false};
    loop.run([&] {
        auto* timer = new MivoTimer(loop.loop(), 1);
        timer->start(timer, [&](void* self) {
            delete static_cast<MivoTimer*>(self);
            fired = true;
        }, 0);
    });
    EXPECT_TRUE(waitUntil([&] { return fired.load(); }));
}
