// The plain TCP socket and the loop timer against a loopback server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/mivo_timer.h"
#include "loopback_server.h"
#include "loopback_socket.h"
#include "network/uv_tcp_socket.h"
#include "socket_fixture.h"

using zorva::test::errorEvent;
using zorva::test::LoopbackServer;
using zorva::test::LoopThread;
using zorva::test::waitUntil;
using Behaviour = LoopbackServer::Behaviour;
using Events = std::vector<std::string>;

namespace {

// A port on 127.0.0.1 that nothing listens on.
int closedPort()
{
    // The bound descriptor is closed without a listen() here, so the number in port belongs to no
    // listening socket and a connect to it is refused.
    int port = 0;
    ::close(zorva::test::bindLoopback("127.0.0.1", &port));
    return port;
}

using TcpFixture = zorva::test::SocketFixture<UVTcpSocket>;

// One row of the table: run drives a fresh fixture, then the listener's whole event list must
// equal expected, in order and with nothing extra, and the bytes it received must equal
// expectedBytes.
struct ReportCase {
    const char* name;
    std::function<void(TcpFixture&)> run;
    Events expected;
    std::string expectedBytes;
};

} // namespace

TEST(UVTcpSocket, ReportsEachSituationToItsListener)
{
    // Failures show up in two places. One found at once is connect's return value and leaves the
    // event list empty, as with "localhost" and UV_EINVAL; one found later comes through the
    // listener after connect has returned 0, as with the refused port.
    const std::vector<ReportCase> cases = {
        {"close before connect, twice",
         [](TcpFixture& f) {
             // Each close() reports, even on a socket that never connected, so two calls give two
             // "close" events.
             f.close();
             f.close();
         },
         {"close", "close"},
         ""},
        {"connect to a listening 127.0.0.1 port",
         [](TcpFixture& f) {
             // The server lives only as long as this lambda. Closing the client before the end
             // keeps the server's own shutdown from adding an end-of-stream event to the list.
             LoopbackServer server("127.0.0.1", Behaviour::Collect);
             ASSERT_EQ(f.connect("127.0.0.1", server.port()), 0);
             ASSERT_TRUE(f.waitFor("connect 0"));
             // The expected value is the server's port in network byte order. On a little-endian
             // machine port 8080 (0x1F90) would have to read as 0x901F, which is 36895.
             EXPECT_EQ(f.socket->getLocalPort(), htons(static_cast<uint16_t>(server.port())));
             ASSERT_TRUE(f.send("ping"));
             EXPECT_TRUE(waitUntil([&] { return server.received() == "ping"; }));
             f.close();
         },
         {"connect 0", "close"},
         ""},
        {"connect to a listening ::1 port",
         [](TcpFixture& f) {
             LoopbackServer server("::1", Behaviour::Collect);
             ASSERT_EQ(f.connect("::1", server.port()), 0);
             ASSERT_TRUE(f.waitFor("connect 0"));
             f.close();
         },
         {"connect 0", "close"},
         ""},
        {"connect to a closed port",
         [](TcpFixture& f) {
             // A return of 0 means only that the attempt has started. The refusal arrives as an
             // error event, and no "close" follows it because nobody calls close() here.
             ASSERT_EQ(f.connect("127.0.0.1", closedPort()), 0);
             ASSERT_TRUE(f.waitFor(errorEvent(UV_ECONNREFUSED)));
         },
         {errorEvent(UV_ECONNREFUSED)},
         ""},
        {"server sends, then closes: bytes, then end of stream, no close",
         [](TcpFixture& f) {
             LoopbackServer server("127.0.0.1", Behaviour::Greet, nullptr, "hello from the server");
             ASSERT_EQ(f.connect("127.0.0.1", server.port()), 0);
             ASSERT_TRUE(f.waitFor(errorEvent(UV_EOF)));
         },
         {"connect 0", "receive", errorEvent(UV_EOF)},
         "hello from the server"},
        {"send before connect and after close",
         [](TcpFixture& f) {
             // A send that is turned down says so by its return value alone: the expected list
             // holds nothing but the "close" from the line between the two sends.
             EXPECT_FALSE(f.send("early"));
             f.close();
             EXPECT_FALSE(f.send("late"));
         },
         {"close"},
         ""},
        {"an address that is not numeric",
         [](TcpFixture& f) { EXPECT_EQ(f.connect("localhost", 80), UV_EINVAL); },
         {},
         ""},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps the events and bytes of one case out of the next. An
        // ASSERT that fails inside run leaves only that lambda, so the two comparisons below still
        // take place.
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

    zorva::test::expectLargeSendsArrive(fixture, server, 16, 256 * 1024);
}

// A write straight from another thread (sendNow) goes out only while the loop has nothing of its
// own left to write, and what the kernel did not take at once goes out before the loop's next
// write: the server gets every message whole, each thread's in its order.
TEST(UVTcpSocket, StraightWritesAndLoopWritesArriveWholeAndInOrder)
{
    LoopbackServer server("127.0.0.1", Behaviour::Collect);
    TcpFixture fixture;
    ASSERT_EQ(fixture.connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(fixture.waitFor("connect 0"));
    // Each message: "<thread>:<index>:<length>\n" and that many bytes of the thread's letter.
    auto message = [](int thread, int index, size_t length) {
        // message(2, 5, 3) gives "2:5:3\nccc". The header carries the length, so the stream can be
        // cut into messages again without a separator after the body, and a foreign letter in a
        // body shows that two writes were mixed.
        return std::to_string(thread) + ":" + std::to_string(index) + ":" + std::to_string(length) + "\n" +
               std::string(length, static_cast<char>('a' + thread));
    };
    // More than the kernel takes at once: the rest is carried over to the loop's next write.
    const std::string big = message(0, 0, 16u << 20);
    // True means that the socket has taken charge of the whole message, not that the kernel
    // already has all of it.
    EXPECT_EQ(fixture.socket->sendNow(big.data(), big.size()), true);
    std::string expected = big;
    // Both calls below run in one turn of the loop thread. The loop cannot complete the first
    // write between them, which makes the refusal of the second certain and not a matter of
    // timing.
    fixture.loop.run([&] {
        const std::string after = message(0, 1, 10);
        ASSERT_TRUE(fixture.socket->send(after.data(), after.size()));
        expected += after;
        // The loop's write has not completed yet: no straight write now.
        const std::string refused = message(0, 2, 10);
        // A refused sendNow must not have taken any bytes, so this message is not added to
        // expected. Had part of it gone out, the size and prefix checks further down would fail.
        EXPECT_FALSE(fixture.socket->sendNow(refused.data(), refused.size()));
    });

    // Waiting for thread 0's bytes before the other threads start gives the stream a fixed
    // beginning, which is compared as one block later.
    ASSERT_TRUE(waitUntil([&] { return server.receivedSize() >= expected.size(); }));

    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::atomic<int> straight{0};
    std::vector<std::thread> threads;
    // Numbering starts at 1 because 0 marks the messages sent above.
    for (int t = 1; t <= kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kMessages; ++i) {
                // Lengths run from 1 to 30000 and vary from message to message: for i = 4 and t =
                // 1 it is 1 + 31677 % 30000 = 1678. The sum of sizes below repeats this formula,
                // so the two must change together.
                const std::string text = message(t, i, static_cast<size_t>(1 + (i * 7919 + t) % 30000));
                // Pauses leave the loop's writes time to complete now and then.
                std::this_thread::sleep_for(std::chrono::microseconds(i % 3 * 100));
                // On a refusal the same text goes through the loop. The thread waits for run()
                // before it builds its next message, which keeps its own order whichever way each
                // message takes; text is captured by reference and needs that wait too.
                if (fixture.socket->sendNow(text.data(), text.size())) {
                    ++straight;
                } else {
                    fixture.loop.run([&] { ASSERT_TRUE(fixture.socket->send(text.data(), text.size())); });
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // If every message had taken the loop's way, the checks below could pass without testing
    // straight writes at all.
    EXPECT_GT(straight.load(), 0);

    size_t total = expected.size();
    for (int t = 1; t <= kThreads; ++t) {
        for (int i = 0; i < kMessages; ++i) {
            total += message(t, i, static_cast<size_t>(1 + (i * 7919 + t) % 30000)).size();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return server.receivedSize() >= total; }));
    const std::string received = server.received();
    // The wait above accepts surplus bytes, so duplicated data is caught here.
    ASSERT_EQ(received.size(), total);
    ASSERT_EQ(received.compare(0, expected.size(), expected), 0) << "the carried-over rest came first";
    // next[t] is the index awaited from thread t. Slot 0 stays unused, since thread 0's messages
    // all lie in the prefix.
    std::vector<int> next(kThreads + 1, 0);
    // at stands at the start of a header on each round. With "2:5:3\nccc" at offset 100 the
    // newline is at 105, and the next header begins at 105 + 1 + 3 = 109.
    for (size_t at = expected.size(); at < received.size();) {
        const size_t end = received.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        int thread = 0;
        int index = 0;
        size_t length = 0;
        ASSERT_EQ(std::sscanf(received.substr(at, end - at).c_str(), "%d:%d:%zu", &thread, &index, &length), 3)
            << "a message torn at " << at;
        // The parsed number is used as an index into next, so its range is checked first.
        ASSERT_TRUE(thread >= 1 && thread <= kThreads);
        EXPECT_EQ(index, next[thread]) << "thread " << thread;
        // Counting on from the index actually seen reports one gap once and not again for each
        // later message of that thread.
        next[thread] = index + 1;
        ASSERT_LE(end + 1 + length, received.size());
        EXPECT_EQ(received.compare(end + 1, length, std::string(length, static_cast<char>('a' + thread))), 0)
            << "message " << thread << ":" << index << " not whole";
        at = end + 1 + length;
    }
    EXPECT_EQ(fixture.listener.events(), (Events{"connect 0"}));
}

// A closed socket takes no straight write: the bytes must take the loop's way (and find it shut).
TEST(UVTcpSocket, AClosedSocketRefusesStraightWrites)
{
    LoopbackServer server("127.0.0.1", Behaviour::Collect);
    TcpFixture fixture;
    ASSERT_EQ(fixture.connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(fixture.waitFor("connect 0"));
    const std::string text = "before the close";
    EXPECT_TRUE(fixture.socket->sendNow(text.data(), text.size()));
    // The bytes must have arrived before the close, so that the final comparison does not depend
    // on what a close does with data still on its way.
    ASSERT_TRUE(waitUntil([&] { return server.receivedSize() >= text.size(); }));
    fixture.close();
    EXPECT_FALSE(fixture.socket->sendNow(text.data(), text.size()));
    EXPECT_EQ(server.received(), text);
}

// Deleting a socket at any point leaves libuv nothing to call back into it (checked by ASan: the
// listener is freed together with the socket).
TEST(UVTcpSocket, NoCallbackReachesADeletedSocket)
{
    LoopbackServer server("127.0.0.1", Behaviour::Collect);
    zorva::test::deleteAtEveryStage<UVTcpSocket>(server.port(), 8 * 1024 * 1024);
}

// A listening port whose accept queue is full: further connects get no answer.
class SilentPort {
public:
    // The listener never calls accept(). With a backlog of 0 Linux still holds one completed
    // connection, and m_filler takes that place.
    SilentPort()
    {
        m_listener = zorva::test::bindLoopback("127.0.0.1", &m_port);
        ::listen(m_listener, 0);
        socklen_t length = 0;
        sockaddr_storage address = zorva::test::loopbackAddress("127.0.0.1", m_port, &length);
        // This connection has to stay open as long as the object lives, because it is what keeps
        // the queue full.
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), length);
    }
    ~SilentPort()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    int m_listener{-1};
    int m_filler{-1};
    int m_port{0};
};

TEST(UVTcpSocket, AConnectTimerReportsATimeOut)
{
    SilentPort silent;
    TcpFixture fixture;
    // The time-out is set on the loop thread and before the connect starts. Without it the attempt
    // would last as long as the kernel keeps retrying.
    fixture.loop.run([&] { fixture.socket->setConnectTimeout(1); });
    ASSERT_EQ(fixture.connect("127.0.0.1", silent.port()), 0);
    ASSERT_TRUE(fixture.waitFor(errorEvent(UV_ETIMEDOUT)));
    // The time-out by itself reports only the error; the "close" in the expected list comes from
    // this call.
    fixture.close();
    EXPECT_EQ(fixture.listener.events(), (Events{errorEvent(UV_ETIMEDOUT), "close"}));
}

// Every case runs at once on one loop; a 2-second fence timer per case marks the moment by which
// a 1-second timer has fired if it was going to.
TEST(MivoTimer, StartsOnceAndFiresOnce)
{
    using StartFn = std::function<void(MivoTimer&, std::function<void(void*)> count)>;
    // start runs on the loop thread. isRunning() is read straight after it, while the number of
    // firings is judged only once the fence has passed.
    struct TimerCase {
        const char* name;
        StartFn start;
        int expectedFired;
        bool expectRunningAfterStart;
    };
    const std::vector<TimerCase> cases = {
        {"one second", [](MivoTimer& t, auto count) { t.start(nullptr, count, 1); }, 1, true},
        {"zero seconds with none stored does nothing", [](MivoTimer& t, auto count) { t.start(nullptr, count, 0); }, 0, false},
        {"a second start while running changes nothing",
         [](MivoTimer& t, auto count) {
             // The second callback counts 100 times. If it replaced the first, fired would be 100,
             // and if both ran it would be 101; only an ignored second start gives 1.
             t.start(nullptr, count, 1);
             t.start(
                 nullptr, [count](void* p) { for (int i = 0; i < 100; ++i) count(p); }, 1);
         },
         1, true},
        {"cancelled before expiry", [](MivoTimer& t, auto count) { t.start(nullptr, count, 1); t.cancel(); }, 0, false},
        {"zero seconds uses the stored time-out",
         [](MivoTimer& t, auto count) { t.setTimeout(1); t.start(nullptr, count, 0); }, 1, true},
        {"a plain callback", [](MivoTimer& t, auto count) {
             // The callback handed to startCb captures nothing, so it reaches count through this
             // static.
             static std::function<void(void*)> stored;
             stored = count;
             t.startCb(
                 nullptr, [](void* p) { stored(p); }, 1);
         },
         1, true},
    };
    // The timer callbacks keep references to a Run, so each one is allocated on its own and stays
    // put. fenced is atomic because the test thread polls it while the loop thread sets it.
    struct Run {
        std::unique_ptr<MivoTimer> timer, fence;
        std::atomic<int> fired{0};
        std::atomic<bool> fenced{false};
        bool running{false};
    };
    LoopThread loop;
    std::vector<std::unique_ptr<Run>> runs;
    for (size_t i = 0; i < cases.size(); ++i)
        runs.push_back(std::make_unique<Run>());
    // All timers start within one turn of the loop, so none can fire before every case is set up
    // and running has been read.
    loop.run([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            Run& run = *runs[i];
            run.timer = std::make_unique<MivoTimer>(loop.loop());
            run.fence = std::make_unique<MivoTimer>(loop.loop());
            cases[i].start(*run.timer, [&run](void*) { ++run.fired; });
            run.running = run.timer->isRunning();
            run.fence->start(
                nullptr, [&run](void*) { run.fenced = true; }, 2);
        }
    });
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run->fenced.load(); });
    }));
    // The timers belong to the loop, so they are examined and destroyed on its thread. Without the
    // resets they would be destroyed on the test thread when runs goes out of scope.
    loop.run([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            Run& run = *runs[i];
            EXPECT_EQ(run.running, cases[i].expectRunningAfterStart);
            EXPECT_EQ(run.fired, cases[i].expectedFired);
            EXPECT_FALSE(run.timer->isRunning());
            run.timer->cancel(); // idle: nothing to do
            run.timer.reset();
            run.fence.reset();
        }
    });
}

TEST(MivoTimer, ACallbackMayDeleteItsTimer)
{
    LoopThread loop;
    std::atomic<bool> fired{false};
    loop.run([&] {
        // The time-out of 1 is stored here, and the 0 passed to start picks it up. The timer is
        // also its own callback argument, which is how the callback finds what to delete.
        auto* timer = new MivoTimer(loop.loop(), 1);
        timer->start(
            timer, [&](void* self) {
                // fired is written after the delete, through the lambda's own capture, so the
                // callable must still be alive when its timer is gone.
                delete static_cast<MivoTimer*>(self);
                fired = true;
            },
            0);
    });
    EXPECT_TRUE(waitUntil([&] { return fired.load(); }));
}
