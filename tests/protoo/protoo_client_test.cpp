// The protoo client against the real protoo server (protoo-server from npm), over ws and wss, on
// the client thread with its work queue.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/client_thread.h"
#include "common/protoo_channel.h"
#include "common/uv_async_msg.h"
#include "network/protoo_client.h"
#include "ws_test_support.h"

namespace {

using namespace zorva::test;
using namespace std::chrono_literals;
using nlohmann::json;

// What one protoo client reports through its four callbacks, and its responses.
class Recorder {
public:
    // Runs on the thread that delivers the callback while the test thread reads, so the list is
    // changed under the mutex, and the waiters are woken to count again.
    void add(std::string event)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    // Counts over the whole history, so an event recorded before the call satisfies it at once. To
    // see a repeat, ask for the total: after one "close", waiting for another needs atLeast 2. A
    // timeout gives false and fails nothing by itself, so the caller has to check the result.
    bool waitFor(const std::string& event, int atLeast = 1, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return countLocked(event) >= atLeast; });
    }
    int count(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return countLocked(event);
    }
    // Returns a copy, so a test can walk through the list while callbacks go on adding to it.
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }

private:
    // Call it with m_mutex held: std::mutex is not recursive, and waitFor's predicate already runs
    // under the lock. The match is on the whole string, so spacing and key order in the expected
    // texts count.
    int countLocked(const std::string& event) const
    {
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// The layer above the protoo client, as far as these tests need one: a "close" record closes the
// protoo channel it names, on the client thread.
class ClosingActions final : public ClientThreadListener {
public:
    void onAction(const UVAsyncMsg& msg) override
    {
        if (msg.getAction() != "close")
            return;
        if (auto* channel = static_cast<ProtooChannel*>(msg.getObj()))
            channel->close();
    }
    void onStopping() override {}
};

// A protoo client with recording callbacks. Created on the test thread before it connects, closed
// on the client thread (through a "close" record) and deleted once the client thread has ended.
struct Client {
    // The callbacks capture this, so a Client must stay at one address from here on; the fixture
    // therefore keeps each one behind a unique_ptr. Nothing connects yet, which leaves room for
    // setLimits before connect().
    explicit Client(const std::string& url) : client(new ProtooClient(ClientThread::shared().loop()))
    {
        client->setUrl(url);
        client->setConnectCallback([this](int status) { recorder.add("connect " + std::to_string(status)); });
        client->setCloseCallback([this] { recorder.add("close"); });
        client->setErrorCallback([this](int code) { recorder.add("error " + std::to_string(code)); });
        client->setNotificationCallback([this](ProtooMsg& msg) {
            recorder.add("notification " + msg.method + " " + msg.dataToString());
        });
    }
    // Only posts the connect. The outcome comes later as "connect <status>" or "error <code>" in
    // the recorder.
    void connect() { ClientThread::shared().postProtooConnect(client.get()); }
    bool connectAndWait()
    {
        connect();
        return recorder.waitFor("connect 0");
    }
    // Returns before the client has closed: the record travels to ClosingActions::onAction, which
    // calls close() there. Wait for "close" in the recorder to know it has happened.
    void close()
    {
        // Converted to ProtooChannel* before it goes into the record, because onAction casts the
        // object back to exactly that type. Both sides must name the same type.
        ProtooChannel* channel = client.get();
        ClientThread::shared().sendUVAsyncMsg(new UVAsyncMsg("close", channel, std::string()));
    }
    // A request whose response (or its absence) is recorded as "response <method> ok|failed <code>
    // <reason> <data>".
    void request(const std::string& method, json data, int id = 0)
    {
        ProtooMsg msg;
        // Zero means that the caller asks for no particular id.
        if (id != 0) {
            msg.id = id;
        }
        msg.buildRequest(method, std::move(data));
        // With code 0 and an empty reason two spaces stand side by side, as in "response echo ok 0
        // {}", and the expected strings below rely on that. No timeout callback is passed, so a
        // request made here that runs out of time records nothing through this callback.
        client->request(msg, [this, method](ProtooMsg& response) {
            recorder.add("response " + method + " " + (response.ok ? "ok" : "failed") + " " +
                         std::to_string(response.errorCode) + " " + response.errorReason + " " +
                         response.dataToString());
        });
    }

    // Declared before the client and therefore destroyed after it, so a callback that fires while
    // the client is being deleted still finds its recorder.
    Recorder recorder;
    std::unique_ptr<ProtooClient> client;
};

// Starts one ws and one wss server on first use and shares them among the tests, so no test may
// leave a server in a state that disturbs the next. Clients and the client thread, by contrast,
// are set up and taken down for each test.
class ServerEnvironment {
public:
    static ServerEnvironment& get()
    {
        static ServerEnvironment environment;
        return environment;
    }
    ProtooTestServer& server(bool tls) { return tls ? *m_wss : *m_ws; }

private:
    ServerEnvironment()
    {
        // The certificate comes first: the environment variable needs its path before a client
        // looks for trusted CAs, and the wss server is built from it.
        m_cert = makeTestCertificate();
        // The client verifies the server through the default trust store; the test CA is ours.
        setenv("SSL_CERT_FILE", m_cert.certFile.c_str(), 1);
        m_ws = std::make_unique<ProtooTestServer>();
        m_wss = std::make_unique<ProtooTestServer>(&m_cert);
    }
    // Stays above the servers: m_wss is given its address, and members are destroyed in reverse
    // order, so the certificate outlives the server.
    TestCertificate m_cert;
    std::unique_ptr<ProtooTestServer> m_ws;
    std::unique_ptr<ProtooTestServer> m_wss;
};

// The parameter chooses the transport, false for ws and true for wss, and each test body runs over
// both. A test creates clients through newClient() or connected(); TearDown closes them, waits for
// their "close" and deletes them after the client thread has ended.
class ProtooClientTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server().started());
        // Set before the thread starts, so that even the first "close" record finds its listener.
        ClientThread::shared().setListener(&actions);
        ASSERT_TRUE(ClientThread::shared().start());
    }
    // The order matters. The closes need a running client thread, stop() and join() end that
    // thread, and only then are the listener removed and the clients deleted, since until the join
    // the thread could still be using either. A client whose "close" never arrives fails the test
    // here, even if the test body passed.
    void TearDown() override
    {
        // Printed before the closes below, so the output shows what the test itself saw and not
        // the events of the teardown.
        if (HasFailure()) {
            for (auto& c : clients) {
                std::cerr << "client events: " << ::testing::PrintToString(c->recorder.events()) << "\n";
            }
        }
        for (auto& c : clients) {
            c->close();
        }
        // A separate loop, so all closes are already posted before the first wait. A client that
        // the test closed itself passes at once, because waitFor also counts earlier events.
        for (auto& c : clients) {
            EXPECT_TRUE(c->recorder.waitFor("close"));
        }
        ClientThread::shared().stop();
        ClientThread::shared().join();
        ClientThread::shared().setListener(nullptr);
        clients.clear();
    }
    ProtooTestServer& server() { return ServerEnvironment::get().server(GetParam()); }
    // The reference stays valid when more clients are added: the vector may move its pointers, but
    // the Client objects stay where they are. The client is not connected, so limits can still be
    // set.
    Client& newClient(const std::string& rest = "/?peerId=p")
    {
        clients.push_back(std::make_unique<Client>(server().url(rest)));
        return *clients.back();
    }
    // Changes the one limit and leaves the others at their defaults.
    static SignallingLimits limitsWithRequestTimeout(std::chrono::milliseconds timeout)
    {
        SignallingLimits limits;
        limits.requestTimeout = timeout;
        return limits;
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed
    // connect the test is marked as failed but its body still runs on.
    Client& connected()
    {
        Client& c = newClient();
        EXPECT_TRUE(c.connectAndWait());
        return c;
    }

    // gtest builds a new fixture for each test, so the counts belong to one test. Inside a test
    // they add up, which is why the loops below take a count first and compare with that count
    // plus one.
    LogCapture logs;
    std::vector<std::unique_ptr<Client>> clients;
    ClosingActions actions;
};

TEST_P(ProtooClientTest, RequestsAnsweredOkAndFailed)
{
    Client& c = connected();
    EXPECT_TRUE(c.client->isConnected());
    c.request("echo", json{{"a", 1}, {"s", "\xe4\xbd\xa0"}});
    c.request("fail", json{{"code", 403}, {"reason", "denied"}});
    c.request("failError", nullptr);
    c.request("echo", nullptr);
    EXPECT_TRUE(c.recorder.waitFor("response echo ok 0  {\"a\":1,\"s\":\"\xe4\xbd\xa0\"}"));
    // protoo-server's failures carry no "ok" and no data; it answers null data with {}.
    EXPECT_TRUE(c.recorder.waitFor("response fail failed 403 denied null"));
    EXPECT_TRUE(c.recorder.waitFor("response failError failed 500 boom null"));
    EXPECT_TRUE(c.recorder.waitFor("response echo ok 0  {}"));
}

TEST_P(ProtooClientTest, RequestsInARowKeepOneOnTheWireAndAreAnsweredInOrder)
{
    Client& c = connected();
    // Holds the wire for 300 ms, so that the two probes below have to queue behind it.
    c.request("slow", json{{"ms", 300}}, 5);
    // The same id as the pending one: drawn anew, and the caller's record shows it.
    ProtooMsg second;
    second.id = 5;
    second.buildRequest("probe", nullptr);
    // The probe's answer tells how many other requests the server was busy with when it arrived; 0
    // means that the slow one had been answered first.
    c.client->request(second, [&c](ProtooMsg& response) {
        c.recorder.add("response probe " + response.dataToString());
    });
    // Checked right after the call and not after the answer: the new id has to be in the caller's
    // message by the time request() returns.
    EXPECT_NE(second.id, 5);
    c.request("probe", nullptr);
    // This is the last of the three requests, so if the order holds, the other two answers are
    // already recorded. The loop below then drops "connect 0" and keeps the responses for an exact
    // comparison.
    ASSERT_TRUE(c.recorder.waitFor("response probe ok 0  {\"busy\":0}"));
    std::vector<std::string> responses;
    for (const std::string& e : c.recorder.events()) {
        if (e.rfind("response ", 0) == 0) {
            responses.push_back(e);
        }
    }
    // The server saw each request only once the one before it had been answered.
    EXPECT_EQ(responses, (std::vector<std::string>{"response slow ok 0  {\"ms\":300}", "response probe {\"busy\":0}",
                                                   "response probe ok 0  {\"busy\":0}"}));
}

// A request made on the client thread (here in response callbacks) goes on the wire at once when
// nothing waits in the work queue, and behind what does (the notification posted just before it).
TEST_P(ProtooClientTest, RequestsFromResponseCallbacksKeepOneOnTheWireAndTheQueuesOrder)
{
    Client& c = connected();
    // Copies method and then into the response callback, because the callback runs after this call
    // has returned. A nullptr for then becomes an empty std::function, which ends the chain.
    auto chained = [&c](const std::string& method, std::function<void()> then) {
        ProtooMsg msg;
        msg.buildRequest(method, nullptr);
        c.client->request(msg, [&c, method, then](ProtooMsg& response) {
            c.recorder.add("response " + method + " " + response.dataToString());
            if (then) {
                then();
            }
        });
    };
    // The echo's answer triggers the first probe with nothing waiting. That probe's answer posts a
    // notification and then makes the second probe, which therefore has to line up behind the
    // notification.
    chained("echo", [&] {
        chained("probe", [&] {
            c.client->notify("hello", json{{"n", 1}});
            chained("probe", nullptr);
        });
    });
    // Both probes record the same text, so the end of the chain is the second occurrence.
    ASSERT_TRUE(c.recorder.waitFor("response probe {\"busy\":0}", 2));
    std::vector<std::string> seen;
    for (const std::string& e : c.recorder.events()) {
        if (e.rfind("response ", 0) == 0 || e.rfind("notification ", 0) == 0) {
            seen.push_back(e);
        }
    }
    // The echo of the notification stands before the last probe's answer, which shows that the
    // notification reached the server first. Both probes report 0, so neither overlapped another
    // request.
    EXPECT_EQ(seen, (std::vector<std::string>{"response echo {}", "response probe {\"busy\":0}",
                                              "notification notifyEcho {\"data\":{\"n\":1},\"method\":\"hello\"}",
                                              "response probe {\"busy\":0}"}));
}

TEST_P(ProtooClientTest, RequestsPastTheirTimeLimitFailAndTheQueueMovesOn)
{
    Client& c = newClient();
    c.client->setLimits(limitsWithRequestTimeout(300ms));
    ASSERT_TRUE(c.connectAndWait());

    // Three requests in a row: two the server answers too late, one it answers at once.
    ProtooMsg first;
    first.buildRequest("slow", json{{"ms", 1500}});
    // The third argument is called instead of the response callback when the time limit passes;
    // the two record different texts so that the test can tell which one ran.
    c.client->request(
        first, [&c](ProtooMsg&) { c.recorder.add("response first"); },
        [&c] { c.recorder.add("timed out first"); });
    auto started = std::chrono::steady_clock::now();
    // requestSync blocks its caller, so it gets a thread of its own. The exception it throws at
    // the time limit is stored in the future and comes out at waiter.get() below.
    auto waiter = std::async(std::launch::async, [&c] {
        ProtooMsg second;
        second.buildRequest("slow", json{{"ms", 1500}});
        c.client->requestSync(second);
    });
    // Two such lines mean that both slow requests have been sent, so the echo made next is third
    // in the row. Without this wait the echo could slip in ahead of the second slow request.
    ASSERT_TRUE(logs.waitFor("Send: {\"data\":{\"ms\":1500}", 2));
    c.request("echo", json{{"after", true}});

    EXPECT_TRUE(c.recorder.waitFor("timed out first", 1, 5s));
    EXPECT_THROW(waiter.get(), std::runtime_error);
    EXPECT_TRUE(c.recorder.waitFor("response echo ok 0  {\"after\":true}", 1, 5s));
    // Two limits of 300 ms make about 600 ms until the echo goes out, while the earliest slow
    // answer is due at 1500 ms. Staying under 1400 ms shows that the time limits moved the queue,
    // not the answers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms) << "before the slow answers came";
    // The late answers move nothing and reach nobody.
    EXPECT_TRUE(logs.waitFor("came after its time limit", 2, 5s));
    // Looked at after both late answers were logged, so a callback wrongly called by one of them
    // would show here.
    EXPECT_EQ(c.recorder.count("response first"), 0);
    EXPECT_TRUE(c.client->isConnected());
    c.request("echo", json{{"still", "working"}});
    EXPECT_TRUE(c.recorder.waitFor("response echo ok 0  {\"still\":\"working\"}"));
}

TEST_P(ProtooClientTest, ADroppedResponseTimesOutAndTheNextRequestGoesOut)
{
    Client& c = newClient();
    c.client->setLimits(limitsWithRequestTimeout(300ms));
    ASSERT_TRUE(c.connectAndWait());
    ProtooMsg dropped;
    // The server replies with something the parser rejects, so no response can be matched to this
    // request and only its time limit can free the queue for the echo behind it.
    dropped.buildRequest("malformedReply", nullptr);
    c.client->request(
        dropped, [&c](ProtooMsg&) { c.recorder.add("response malformedReply"); },
        [&c] { c.recorder.add("timed out malformedReply"); });
    c.request("echo", json{{"next", 1}});
    EXPECT_TRUE(c.recorder.waitFor("timed out malformedReply", 1, 5s));
    EXPECT_TRUE(c.recorder.waitFor("response echo ok 0  {\"next\":1}", 1, 5s));
    EXPECT_EQ(c.recorder.count("response malformedReply"), 0);
    EXPECT_GE(logs.count("Invalid message"), 1);
}

TEST_P(ProtooClientTest, AnIdleConnectionIsPingedAndStaysOpen)
{
    Client& c = newClient();
    SignallingLimits limits;
    // The client pings after 200 ms of silence and allows 200 ms for the pong. About seven rounds
    // fit into the 1500 ms below; asking for three leaves room for a slow machine.
    limits.pingInterval = 200ms;
    limits.pongTimeout = 200ms;
    c.client->setLimits(limits);
    ASSERT_TRUE(c.connectAndWait());
    std::this_thread::sleep_for(1500ms);
    EXPECT_GE(logs.count("server quiet: ping"), 3);
    EXPECT_GE(logs.count("receive pong frame"), 3);
    EXPECT_TRUE(c.client->isConnected());
    // Comparing the whole list also rules out an "error" or a "close" in the meantime.
    EXPECT_EQ(c.recorder.events(), std::vector<std::string>{"connect 0"});
}

TEST_P(ProtooClientTest, AStrayResponseMovesNeitherTheRequestOnTheWireNorItsTimeLimitNorTheQueue)
{
    struct Case {
        const char* method; // answered by the server with a stray response only
        const char* logLine;
    };
    const Case cases[] = {
        {"wrongId", "not find request callback"},
        {"noId", "response without an id: dropped"},
    };
    // Each case gets a connection of its own, so a request left over from one cannot affect the
    // next. Here c is the case and c1 the client.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Client& c1 = newClient();
        SignallingLimits limits;
        limits.requestTimeout = 400ms;
        c1.client->setLimits(limits);
        ASSERT_TRUE(c1.connectAndWait());
        // The log capture spans both cases, so the stray line is counted relative to this.
        const int linesBefore = logs.count(c.logLine);
        ProtooMsg stray;
        stray.buildRequest(c.method, nullptr);
        const std::string method = c.method;
        c1.client->request(
            stray, [&c1, method](ProtooMsg&) { c1.recorder.add("response " + method); },
            [&c1, method] { c1.recorder.add("timed out " + method); });
        // Taken after request() returned, so the limit may have started a little earlier. The
        // check below therefore accepts 350 ms for a limit of 400 ms; anything shorter would mean
        // that the stray response had ended the request.
        const auto started = std::chrono::steady_clock::now();
        // Queued behind it: it goes out only once the first has ended, answered or given up.
        c1.request("echo", json{{"after", method}});
        const std::string echoed = "response echo ok 0  {\"after\":\"" + method + "\"}";
        ASSERT_TRUE(c1.recorder.waitFor("timed out " + method, 1, 5s));
        EXPECT_GE(std::chrono::steady_clock::now() - started, limits.requestTimeout - 50ms);
        ASSERT_TRUE(c1.recorder.waitFor(echoed, 1, 5s));
        // The exact list proves three things at once: the stray response reached no callback, the
        // request ended by its time limit, and the echo was answered after that and not before.
        EXPECT_EQ(c1.recorder.events(), (std::vector<std::string>{"connect 0", "timed out " + method, echoed}));
        EXPECT_EQ(logs.count(c.logLine), linesBefore + 1);
        EXPECT_TRUE(c1.client->isConnected());
    }
}

TEST_P(ProtooClientTest, RequestSync)
{
    Client& c = connected();
    ProtooMsg ok;
    ok.buildRequest("echo", json{{"k", "v"}});
    // requestSync returns the response's data as JSON text, without the envelope around it.
    EXPECT_EQ(c.client->requestSync(ok), "{\"k\":\"v\"}");

    ProtooMsg noData;
    noData.buildRequest("echo", nullptr);
    EXPECT_EQ(c.client->requestSync(noData), "{}");

    ProtooMsg failing;
    failing.buildRequest("fail", json{{"code", 409}, {"reason", "taken"}});
    // Written out instead of EXPECT_THROW because the message matters too: what() has to be the
    // reason the server gave. Without ADD_FAILURE a call that returned normally would pass
    // unnoticed.
    try {
        c.client->requestSync(failing);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "taken");
    }

    // Closed by the server while the request waits.
    ProtooMsg waiting;
    waiting.buildRequest("closeSilently", json{{"ms", 200}});
    // The end of the connection has to wake the blocked caller with an exception; the answer it
    // waits for will not come.
    EXPECT_THROW(c.client->requestSync(waiting), std::runtime_error);
    EXPECT_TRUE(c.recorder.waitFor("close"));
    EXPECT_FALSE(c.client->isConnected());

    // Not connected any more: fails at once.
    ProtooMsg afterClose;
    afterClose.buildRequest("echo", nullptr);
    EXPECT_THROW(c.client->requestSync(afterClose), std::runtime_error);
    EXPECT_GE(logs.count("echo request fail, websocket disconnected"), 1);
}

TEST_P(ProtooClientTest, RequestSyncThrowsWhenTheClientClosesWhileItWaits)
{
    Client& c = connected();
    auto waiter = std::async(std::launch::async, [&c] {
        ProtooMsg msg;
        msg.buildRequest("slow", json{{"ms", 10000}});
        c.client->requestSync(msg);
    });
    // Makes sure that the request is out before the close. If the close won the race, requestSync
    // would throw because the client is not connected, and the test would pass without testing a
    // waiting caller.
    ASSERT_TRUE(logs.waitFor("Send: {\"data\":{\"ms\":10000}"));
    c.close();
    EXPECT_THROW(waiter.get(), std::runtime_error);
    EXPECT_TRUE(c.recorder.waitFor("close"));
}

// Off the client thread a request with nothing before it is written by its caller on ws (wss
// takes the client thread's way); from many threads at once, with notifications between them,
// every frame must still reach the server whole, one request on the wire, each thread's messages
// in the order it made them.
TEST_P(ProtooClientTest, ManyThreadsRequestAndNotifyAtOnceInTheirOwnOrder)
{
    Client& c = connected();
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> twoOnTheWire{0};
    std::vector<std::future<void>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::async(std::launch::async, [&, t] {
            // The pauses are fixed by t and i, so they repeat from run to run: thread 0 starts
            // with 397 microseconds, and thread 5 ends with 6 * 40 * 397 % 2000 = 1280.
            for (int i = 0; i < kRounds; ++i) {
                // Pauses of up to 2 ms leave the wire free now and then: the requests made then
                // are written by their callers, beside the client thread's writes.
                std::this_thread::sleep_for(std::chrono::microseconds((t + 1) * (i + 1) * 397 % 2000));
                const json data{{"t", t}, {"i", i}};
                c.client->notify("n", data);
                // Odd threads make five extra probes in a row, each waiting for its answer, which
                // gives a caller many chances to find the wire free.
                for (int free = 0; t % 2 == 1 && free < 5; ++free) {
                    ProtooMsg probe;
                    probe.buildRequest("probe", nullptr);
                    if (c.client->requestSync(probe) != "{\"busy\":0}") {
                        ++twoOnTheWire;
                    }
                }
                ProtooMsg echo;
                echo.buildRequest("echo", data);
                // The data differs for each thread and round, so an answer handed to the wrong
                // caller shows up as a mismatch.
                if (c.client->requestSync(echo) != data.dump()) {
                    ++wrongAnswers;
                }
                // Even threads leave a request behind without waiting for it, so the probe that
                // follows has to queue.
                if (t % 2 == 0) {
                    c.request("echo", json{{"t", t}, {"i", i}, {"async", true}});
                }
                ProtooMsg probe;
                probe.buildRequest("probe", nullptr);
                if (c.client->requestSync(probe) != "{\"busy\":0}") {
                    ++twoOnTheWire;
                }
            }
        }));
    }
    for (auto& thread : threads) {
        ASSERT_EQ(thread.wait_for(60s), std::future_status::ready);
        // Rethrows what the thread threw, so a requestSync that failed in a worker fails the test.
        thread.get();
    }
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(twoOnTheWire.load(), 0);
    // Every asynchronous request answered exactly once, and each thread's notifications echoed in
    // its order.
    const std::vector<std::string> events = c.recorder.events();
    // The next round number expected from each thread. The snapshot above is complete for
    // notifications: every thread made its last one before its last blocking request, and the
    // server echoes it before it answers that request.
    std::vector<int> nextNotification(kThreads, 0);
    // Steps by two because only the even threads made asynchronous requests.
    for (int t = 0; t < kThreads; t += 2) {
        for (int i = 0; i < kRounds; ++i) {
            const std::string answer = "response echo ok 0  " + json{{"t", t}, {"i", i}, {"async", true}}.dump();
            EXPECT_TRUE(c.recorder.waitFor(answer, 1, 10s)) << answer;
            // The wait is satisfied by one or more; this count catches an answer delivered twice.
            EXPECT_EQ(c.recorder.count(answer), 1) << answer;
        }
    }
    const std::string prefix = "notification notifyEcho ";
    for (const std::string& e : events) {
        if (e.rfind(prefix, 0) != 0) {
            continue;
        }
        // A recorded line looks like "notification notifyEcho
        // {"data":{"i":0,"t":3},"method":"n"}". Cutting off the prefix leaves JSON, and its "data"
        // member is what the thread sent.
        const json data = json::parse(e.substr(prefix.size()))["data"];
        const int t = data["t"];
        EXPECT_EQ(data["i"].get<int>(), nextNotification[t]) << "thread " << t;
        // Set from the value received instead of counted up, so one gap gives one failure and not
        // one for each round after it.
        nextNotification[t] = data["i"].get<int>() + 1;
    }
    // Each of the six entries has to be 40, which also catches notifications missing at the end of
    // a thread's run.
    EXPECT_EQ(nextNotification, std::vector<int>(kThreads, kRounds));
    if (GetParam()) {
        EXPECT_EQ(logs.count("(written by the calling thread)"), 0) << "TLS writes on the client thread only";
    } else {
        // How often a caller finds the wire free depends on timing, so the test asks for at least
        // one such write and no exact number.
        EXPECT_GT(logs.count("(written by the calling thread)"), 0);
    }
    EXPECT_TRUE(c.client->isConnected());
}

// A notification made before a request reaches the server first, whichever way each goes.
TEST_P(ProtooClientTest, ANotificationBeforeARequestReachesTheServerFirst)
{
    Client& c = connected();
    // Counted instead of asserted inside the loop, so a failure reports how many of the 200 rounds
    // went wrong. The check in the loop does not wait, since an echo that is recorded after the
    // answer is exactly the wrong order it looks for.
    int overtaken = 0;
    for (int i = 0; i < 200; ++i) {
        c.client->notify("n", json{{"i", i}});
        ProtooMsg echo;
        echo.buildRequest("echo", json{{"i", i}});
        EXPECT_EQ(c.client->requestSync(echo), json({{"i", i}}).dump());
        // The server answers in the order it reads: the notification's echo came before the answer.
        if (c.recorder.count("notification notifyEcho " + json{{"method", "n"}, {"data", {{"i", i}}}}.dump()) != 1) {
            ++overtaken;
        }
    }
    EXPECT_EQ(overtaken, 0);
}

// A message of one frame, written by its caller, may be more than the kernel takes at once: the
// rest goes out through the loop, before anything written after it.
TEST_P(ProtooClientTest, LargeRequestsOfOneFrameGoOutWholeAndFirst)
{
    Client& c = connected();
    // 65536 and 512000 bytes of payload, to which the JSON around the blob adds a little.
    for (size_t size : {size_t(64) << 10, size_t(500) << 10}) {
        SCOPED_TRACE(size);
        const json data{{"blob", std::string(size, 'q')}};
        ProtooMsg echo;
        echo.buildRequest("echo", data);
        auto answer = std::async(std::launch::async, [&] { return c.client->requestSync(echo); });
        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(answer.get(), data.dump());
        // The blocking probe after it doubles as a barrier: once it is answered, the
        // notification's echo has been recorded and can be counted without a wait.
        c.client->notify("after", json{{"size", size}});
        ProtooMsg probe;
        probe.buildRequest("probe", nullptr);
        EXPECT_EQ(c.client->requestSync(probe), "{\"busy\":0}");
        EXPECT_EQ(c.recorder.count("notification notifyEcho " +
                                   json{{"method", "after"}, {"data", {{"size", size}}}}.dump()),
                  1);
    }
    EXPECT_TRUE(c.client->isConnected());
}

// Callers keep writing while the connection ends under them: every one of them ends, answered
// correctly or with an error, none waits on.
TEST_P(ProtooClientTest, EveryCallerEndsWhenTheConnectionEndsWhileTheyWrite)
{
    struct Case {
        const char* name;
        std::function<void(Client&)> end;
    };
    const Case cases[] = {
        {"the client closes", [](Client& c) { c.close(); }},
        {"the server closes", [](Client& c) { c.request("close", nullptr); }},
        {"the server drops the connection", [](Client& c) { c.request("closeSilently", json{{"ms", 0}}); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Client& c = connected();
        constexpr int kThreads = 4;
        std::atomic<int> wrongAnswers{0};
        std::atomic<int> answered{0};
        std::vector<std::future<void>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::async(std::launch::async, [&, t] {
                // Has no end condition of its own: the exception from requestSync is the way out.
                // If a call neither returned nor threw after the connection ended, the thread
                // would hang, and the wait_for below reports that.
                for (int i = 0;; ++i) {
                    const json data{{"t", t}, {"i", i}};
                    ProtooMsg echo;
                    echo.buildRequest("echo", data);
                    try {
                        if (c.client->requestSync(echo) != data.dump()) {
                            ++wrongAnswers;
                        }
                        ++answered;
                    } catch (const std::runtime_error&) {
                        return;
                    }
                }
            }));
        }
        // Lets the four threads collect 50 answers between them, so the connection ends under
        // steady traffic and not before the first request.
        while (answered.load() < 50) {
            std::this_thread::sleep_for(1ms);
        }
        each.end(c);
        for (auto& thread : threads) {
            ASSERT_EQ(thread.wait_for(20s), std::future_status::ready);
            thread.get();
        }
        // A caller cut off by the end has to get an exception; partial data or another caller's
        // answer would be counted here.
        EXPECT_EQ(wrongAnswers.load(), 0);
        EXPECT_TRUE(c.recorder.waitFor("close"));
        EXPECT_FALSE(c.client->isConnected());
    }
}

// The caller writes the request, the client thread keeps its time limit.
TEST_P(ProtooClientTest, ARequestWrittenByItsCallerStillHasItsTimeLimit)
{
    Client& c = newClient();
    c.client->setLimits(limitsWithRequestTimeout(300ms));
    ASSERT_TRUE(c.connectAndWait());
    // Taken once the connection is open, so only the writes of the requests below are added to it.
    const int writtenBefore = logs.count("(written by the calling thread)");
    ProtooMsg slow;
    slow.buildRequest("slow", json{{"ms", 1500}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(c.client->requestSync(slow), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms) << "before the slow answer came";
    // The id in the log line is read from the caller's own message, which request() keeps up to
    // date with the id that was sent.
    EXPECT_GE(logs.count("slow request " + std::to_string(slow.id) + " timed out"), 1);
    if (!GetParam()) {
        // Nothing else is waiting on this connection, so on ws the caller itself has to write the
        // request, exactly once.
        EXPECT_EQ(logs.count("(written by the calling thread)"), writtenBefore + 1);
    }
    ProtooMsg echo;
    echo.buildRequest("echo", json{{"after", "timeout"}});
    // Answered at about 300 ms, well before the slow answer at 1500 ms. That late answer then
    // arrives on a connection already in use again and has to be dropped, as the next line checks.
    EXPECT_EQ(c.client->requestSync(echo), "{\"after\":\"timeout\"}");
    EXPECT_TRUE(logs.waitFor("came after its time limit", 1, 5s));
    EXPECT_TRUE(c.client->isConnected());
}

TEST_P(ProtooClientTest, NotConnectedClientRefusesRequestsAtOnce)
{
    Client& c = newClient();
    c.request("echo", nullptr);
    // Counted without waiting, because the refusal is logged before request() returns.
    EXPECT_EQ(logs.count("echo request fail, websocket disconnected"), 1);
    ProtooMsg msg;
    msg.buildRequest("echo", nullptr);
    EXPECT_THROW(c.client->requestSync(msg), std::runtime_error);
    c.client->notify("dropped", nullptr);
    // Now connect, so that the close at the end is reported as for every client.
    ASSERT_TRUE(c.connectAndWait());
    EXPECT_EQ(c.recorder.count("response echo ok 0  null"), 0);
}

TEST_P(ProtooClientTest, NotificationsBothWays)
{
    Client& c = connected();
    c.client->notify("hello", json{{"x", 1}});
    // nlohmann::json sorts object keys, so "data" stands before "method" in the text whatever
    // order they were given in.
    EXPECT_TRUE(c.recorder.waitFor("notification notifyEcho {\"data\":{\"x\":1},\"method\":\"hello\"}"));
    c.client->notify("empty", nullptr);
    EXPECT_TRUE(c.recorder.waitFor("notification notifyEcho {\"data\":{},\"method\":\"empty\"}"));
    // The other direction: the request asks the server to send a notification with this method and
    // data.
    c.request("notifyMe", json{{"method", "peerTotal"}, {"data", {{"n", 3}}}});
    EXPECT_TRUE(c.recorder.waitFor("notification peerTotal {\"n\":3}"));
}

TEST_P(ProtooClientTest, OneMebibyteMessagesBothWays)
{
    Client& c = connected();
    // 1 << 20 is 1048576 bytes. With the JSON around it the message is a little larger than that,
    // still well below the 4194304 bytes at which the parser refuses.
    const std::string blob(1 << 20, 'z');
    ProtooMsg echo;
    echo.buildRequest("echo", json{{"blob", blob}});
    EXPECT_EQ(c.client->requestSync(echo), json({{"blob", blob}}).dump());
    // A small request with a large answer, so only the receiving side is under load; the echo
    // above loads both.
    ProtooMsg big;
    big.buildRequest("big", json{{"size", 1 << 20}});
    EXPECT_EQ(c.client->requestSync(big), json({{"blob", std::string(1 << 20, 'x')}}).dump());
}

TEST_P(ProtooClientTest, ServerPingIsAnswered)
{
    Client& c = connected();
    // Makes the server send a ping with this payload. WebSocket requires the pong to carry the
    // same bytes, and the server reports what it received as a "pong" notification.
    c.request("ping", json{{"payload", "are you there"}});
    EXPECT_TRUE(c.recorder.waitFor("notification pong {\"payload\":\"are you there\"}"));
}

TEST_P(ProtooClientTest, ServerRequestIsDroppedAsInvalid)
{
    Client& c = connected();
    c.request("serverRequest", nullptr);
    ASSERT_TRUE(logs.waitFor("Invalid message: "));
    int invalidLines = 0;
    for (const std::string& line : logs.lines()) {
        // find() == 0 means that the line starts with this text, so other lines that merely quote
        // the message are not counted.
        if (line.find("[ERROR] protoo_msg::parse() | Invalid message: {") == 0 &&
            line.find("\"method\":\"serverHello\"") != std::string::npos) {
            ++invalidLines;
        }
    }
    EXPECT_EQ(invalidLines, 1);
    // Shows that one invalid message costs neither the connection nor the requests after it.
    ProtooMsg after;
    after.buildRequest("echo", json{{"still", "open"}});
    EXPECT_EQ(c.client->requestSync(after), "{\"still\":\"open\"}");
}

TEST_P(ProtooClientTest, DeeplyNestedMessageIsDroppedAndTheClientThreadServesOn)
{
    Client& c = connected();
    // About 150 KB of nested arrays: once a crash of the client thread.
    c.request("nested", json{{"depth", 75000}});
    ASSERT_TRUE(logs.waitFor("Invalid message: {\"notification\":true,\"method\":\"nested\""));
    const int atLimit = ProtooMsg::kMaxDepth - 1; // the message's own object makes the limit
    c.request("nested", json{{"depth", atLimit}});
    // One array less than kMaxDepth, plus the enclosing object, is exactly the limit and has to
    // arrive unchanged, so this pins the boundary from the accepted side.
    EXPECT_TRUE(c.recorder.waitFor("notification nested " + std::string(atLimit, '[') + std::string(atLimit, ']')));
    EXPECT_EQ(c.recorder.count("close"), 0);
    ProtooMsg after;
    after.buildRequest("echo", json{{"still", "open"}});
    EXPECT_EQ(c.client->requestSync(after), "{\"still\":\"open\"}");
}

TEST_P(ProtooClientTest, ServerCloseIsReportedOnce)
{
    Client& c = connected();
    c.request("close", nullptr);
    ASSERT_TRUE(c.recorder.waitFor("close"));
    EXPECT_FALSE(c.client->isConnected());
    // Another connection's round trip on the same loop: whatever the closed one still had to
    // report has been reported by then.
    Client& other = connected();
    ProtooMsg echo;
    echo.buildRequest("echo", nullptr);
    other.client->requestSync(echo);
    EXPECT_EQ(c.recorder.count("close"), 1);
    // A close announced by the server has to come as "close" alone, without this error beside it.
    EXPECT_EQ(c.recorder.count("error -4095"), 0);
}

TEST_P(ProtooClientTest, OversizedMessagesAreDroppedAndTheConnectionKept)
{
    struct Case {
        int size;
        const char* logLine;
    };
    // 5 << 20 is 5242880, over the parser's limit but under the websocket's, so the message is
    // read whole and then refused. 17 << 20 is 17825792, over the websocket's limit of 16777216 as
    // well, so it does not reach the parser.
    const Case cases[] = {
        {5 << 20, "Invalid message: 5242880 bytes, more than 4194304"},            // read, refused by the parser
        {17 << 20, "websocket message over the limit of 16777216 bytes: skipped"}, // never buffered
    };
    Client& c = connected();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.size);
        const int linesBefore = logs.count(each.logLine);
        // The echo is answered after the oversized message has come.
        c.request("oversized", json{{"size", each.size}});
        c.request("echo", json{{"after", each.size}});
        EXPECT_TRUE(c.recorder.waitFor("response echo ok 0  {\"after\":" + std::to_string(each.size) + "}", 1, 60s));
        // Exactly one more line: the message is reported once, not once for each piece of it that
        // arrives.
        EXPECT_EQ(logs.count(each.logLine), linesBefore + 1);
    }
    EXPECT_EQ(c.recorder.count("close"), 0);
    EXPECT_TRUE(c.client->isConnected());
}

TEST_P(ProtooClientTest, RefusedUpgradeIsAnError)
{
    Client& c = newClient("/reject404?peerId=p");
    c.connect();
    // The HTTP status of the refused upgrade is passed on as the error code.
    EXPECT_TRUE(c.recorder.waitFor("error 404"));
    EXPECT_FALSE(c.client->isConnected());
    c.request("echo", nullptr);
    EXPECT_EQ(logs.count("echo request fail, websocket disconnected"), 1);
}

TEST_P(ProtooClientTest, HostNameIsResolvedAndChecked)
{
    // The servers listen on 127.0.0.1 only: this needs "localhost" to resolve there first.
    addrinfo* found = nullptr;
    if (getaddrinfo("localhost", nullptr, nullptr, &found) != 0 || found == nullptr) {
        GTEST_SKIP() << "localhost does not resolve";
    }
    char first[INET6_ADDRSTRLEN] = {0};
    // If the first result is an IPv6 address, the buffer stays empty and the comparison below
    // skips the test.
    if (found->ai_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, first, sizeof first);
    }
    // Released before the comparison, so the skip does not leak the list.
    freeaddrinfo(found);
    if (std::string(first) != "127.0.0.1") {
        GTEST_SKIP() << "localhost resolves to another address first";
    }
    std::string url = server().url();
    url.replace(url.find("127.0.0.1"), 9, "localhost");
    clients.push_back(std::make_unique<Client>(url));
    Client& c = *clients.back();
    ASSERT_TRUE(c.connectAndWait());
    ProtooMsg echo;
    echo.buildRequest("echo", json{{"via", "localhost"}});
    EXPECT_EQ(c.client->requestSync(echo), "{\"via\":\"localhost\"}");
}

TEST_P(ProtooClientTest, UnusableUrlIsAnErrorAndItsCloseIsStillReported)
{
    // Built directly instead of through newClient(), which would put the test server's address in
    // front.
    clients.push_back(std::make_unique<Client>("ftp://127.0.0.1:1/"));
    Client& c = *clients.back();
    c.connect();
    EXPECT_TRUE(c.recorder.waitFor("error 401"));
    c.close();
    // TearDown depends on this too: it expects a "close" from every client, including one that
    // never got a connection.
    EXPECT_TRUE(c.recorder.waitFor("close"));
}

TEST_P(ProtooClientTest, CloseIsReportedOnEveryCall)
{
    Client& c = connected();
    c.close();
    ASSERT_TRUE(c.recorder.waitFor("close"));
    c.close();
    // The second close() meets a client that is already closed and still has to report. TearDown,
    // which closes clients that tests have closed before, makes the same kind of call.
    EXPECT_TRUE(c.recorder.waitFor("close", 2));
}

// Runs every TEST_P above twice and puts the transport into its name, for example
// WsAndWss/ProtooClientTest.RequestSync/wss, so that one transport can be chosen with a filter.
INSTANTIATE_TEST_SUITE_P(WsAndWss, ProtooClientTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "wss" : "ws"; });

} // namespace
