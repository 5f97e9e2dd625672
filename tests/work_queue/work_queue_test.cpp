// The client thread's work queue: order, wake-ups, records posted while a drain runs, the end of
// the loop, concurrent posters, and a process that exits while the thread still runs.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mediasoupclient/Logger.hpp>

#include "common/protoo_channel.h"
#include "common/uv_async_msg.h"
#include "mivo/mivo_client_pri.h"
#include "test_env.h"

using mediasoupclient::Logger;
using zorva::test::waitUntil;

namespace {

// Every call the work queue makes, in the order it made them, as "name:operation[:text]".
class CallLog {
public:
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

CallLog& callLog()
{
    static auto* log = new CallLog;
    return *log;
}

class FakeProtooClient : public ProtooChannel {
public:
    explicit FakeProtooClient(std::string name) : m_name(std::move(name)) {}
    std::function<void(const std::string&)> onSend;

    void send(const std::string& text) override
    {
        callLog().add(m_name + ":send:" + text);
        if (onSend)
            onSend(text);
    }
    void connect() override { callLog().add(m_name + ":connect"); }
    void close() override { callLog().add(m_name + ":close"); }

private:
    std::string m_name;
};

// Counts the drains of the queue by their closing debug line.
class DrainCounter : public Logger::LogHandlerInterface {
public:
    void OnLog(Logger::LogLevel, char* payload, size_t) override
    {
        if (std::string(payload).find("mivo_client_pri::on_uv_async_cb() | uv queue finished 0") != std::string::npos)
            ++drains;
    }
    std::atomic<int> drains{0};
};

DrainCounter& drainCounter()
{
    static auto* counter = new DrainCounter;
    return *counter;
}

using Calls = std::vector<std::string>;

class WorkQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::SetHandler(&drainCounter());
        Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
        ASSERT_TRUE(MivoClientPri::startClientThread());
        callLog().clear();
        drainCounter().drains = 0;
    }
    void TearDown() override
    {
        MivoClientPri::stopClientThread();
        MivoClientPri::joinClientThread();
    }

    // Posts while the client thread cannot look at the queue, so that the records form one burst
    // (the queue's lock is recursive: the posts below take it again).
    template <typename Posts>
    static void postAsOneBurst(Posts posts)
    {
        std::lock_guard<std::recursive_mutex> lock(MivoClientPri::m_globalLock);
        posts();
    }

    // Waits for the calls, then checks that exactly `drains` drains ran: a fence record posted
    // afterwards must make the count exactly one more.
    static void expectCallsInDrains(const Calls& expected, int drains, FakeProtooClient& fence)
    {
        ASSERT_TRUE(waitUntil([&] { return callLog().size() >= expected.size(); }));
        ASSERT_TRUE(waitUntil([&] { return drainCounter().drains >= drains; }));
        MivoClientPri::sendProtooClientMessageThreadSafe(&fence, "fence");
        ASSERT_TRUE(waitUntil([&] { return drainCounter().drains >= drains + 1; }));
        Calls calls = callLog().calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "fence:send:fence");
        calls.pop_back();
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(drainCounter().drains, drains + 1);
    }

    // A fake client that lives as long as the fixture: TearDown ends the client thread, which may
    // still be inside the fake's last call when a test's checks are done, before it goes.
    FakeProtooClient& fake(const std::string& name)
    {
        m_fakes.push_back(std::make_unique<FakeProtooClient>(name));
        return *m_fakes.back();
    }

private:
    std::vector<std::unique_ptr<FakeProtooClient>> m_fakes;
};

} // namespace

TEST(WorkQueueBeforeStart, ARecordPostedBeforeTheThreadStartsIsDropped)
{
    FakeProtooClient client("early");
    MivoClientPri::sendProtooClientMessageThreadSafe(&client, "too early");
    ASSERT_TRUE(MivoClientPri::startClientThread());
    FakeProtooClient fence("fence");
    MivoClientPri::sendProtooClientMessageThreadSafe(&fence, "fence");
    ASSERT_TRUE(waitUntil([] { return callLog().size() == 1; }));
    EXPECT_EQ(callLog().calls(), Calls{"fence:send:fence"});
    EXPECT_FALSE(MivoClientPri::startClientThread()) << "a second client thread must not start";
    MivoClientPri::stopClientThread();
    MivoClientPri::joinClientThread();
    callLog().clear();
}

TEST_F(WorkQueueTest, ABurstRunsInPostingOrderOnOneWakeUp)
{
    FakeProtooClient &a = fake("a"), &b = fake("b"), &fence = fake("fence");
    postAsOneBurst([&] {
        MivoClientPri::sendProtooClientMessageThreadSafe(&a, "1");
        MivoClientPri::postProtooConnect(&b);
        MivoClientPri::sendProtooClientMessageThreadSafe(&a, "2");
    });
    expectCallsInDrains({"a:send:1", "b:connect", "a:send:2"}, 1, fence);
}

TEST_F(WorkQueueTest, ARecordPostedByAnActionRunsInTheSameDrainAfterTheQueuedOnes)
{
    FakeProtooClient &a = fake("a"), &b = fake("b"), &fence = fake("fence");
    a.onSend = [&](const std::string& text) {
        if (text == "request")
            MivoClientPri::sendProtooClientMessageThreadSafe(&a, "from the reply handler");
    };
    postAsOneBurst([&] {
        MivoClientPri::sendProtooClientMessageThreadSafe(&a, "request");
        MivoClientPri::sendProtooClientMessageThreadSafe(&b, "queued");
    });
    expectCallsInDrains({"a:send:request", "b:send:queued", "a:send:from the reply handler"}, 1, fence);
}

TEST_F(WorkQueueTest, APostWhileTheLastRecordRunsDoesNotWakeTheLoopAndStillRuns)
{
    FakeProtooClient &a = fake("a"), &b = fake("b"), &fence = fake("fence");
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    a.onSend = [&](const std::string&) {
        running = true;
        while (!release)
            std::this_thread::yield();
    };
    MivoClientPri::sendProtooClientMessageThreadSafe(&a, "slow");
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));
    MivoClientPri::sendProtooClientMessageThreadSafe(&b, "meanwhile");
    release = true;
    expectCallsInDrains({"a:send:slow", "b:send:meanwhile"}, 1, fence);
}

TEST_F(WorkQueueTest, ActionsAreMatchedExactlyAndCloseUsesTheClientTheSessionHoldsWhenItRuns)
{
    FakeProtooClient &old = fake("old"), &current = fake("current"), &fence = fake("fence");
    MivoClientPri session;
    MivoClientPri sessionWithoutClient;
    postAsOneBurst([&] {
        session.setProtooClient(&old);
        MivoClientPri::sendUVAsyncMsg(new UVAsyncMsg("close", &session, ""));
        // Replaced before the record runs: the thread is held off by the lock.
        session.setProtooClient(&current);
        MivoClientPri::sendUVAsyncMsg(new UVAsyncMsg("close", &sessionWithoutClient, ""));
        MivoClientPri::sendUVAsyncMsg(new UVAsyncMsg("Message", &old, "wrong case"));
        MivoClientPri::sendUVAsyncMsg(new UVAsyncMsg("connect ", &old, ""));
        MivoClientPri::sendUVAsyncMsg(new UVAsyncMsg("destroy", nullptr, ""));
        MivoClientPri::sendUVAsyncMsg(new UVAsyncMsg("message", &old, "exact"));
    });
    expectCallsInDrains({"current:close", "old:send:exact"}, 1, fence);
}

TEST_F(WorkQueueTest, RecordsBehindDestoryStillRunAndLaterOnesNever)
{
    FakeProtooClient& a = fake("a");
    postAsOneBurst([&] {
        MivoClientPri::sendProtooClientMessageThreadSafe(&a, "before");
        MivoClientPri::stopClientThread();
        MivoClientPri::sendProtooClientMessageThreadSafe(&a, "behind");
    });
    MivoClientPri::joinClientThread();
    EXPECT_EQ(callLog().calls(), (Calls{"a:send:before", "a:send:behind"}));
    EXPECT_EQ(MivoClientPri::m_pAsync, nullptr);

    MivoClientPri::sendProtooClientMessageThreadSafe(&a, "after the end");
    // Started again, the thread must not find the dropped record.
    ASSERT_TRUE(MivoClientPri::startClientThread());
    FakeProtooClient& fence = fake("fence");
    MivoClientPri::sendProtooClientMessageThreadSafe(&fence, "fence");
    ASSERT_TRUE(waitUntil([] { return callLog().size() == 3; }));
    EXPECT_EQ(callLog().calls(), (Calls{"a:send:before", "a:send:behind", "fence:send:fence"}));
}

TEST_F(WorkQueueTest, PostsFromSeveralThreadsAllRunInEachPostersOrder)
{
    constexpr int kThreads = 6;
    constexpr int kPosts = 400;
    std::vector<FakeProtooClient*> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.push_back(&fake(std::to_string(t)));
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kPosts; ++i)
                MivoClientPri::sendProtooClientMessageThreadSafe(clients[t], std::to_string(i));
        });
    }
    go = true;
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(waitUntil([&] { return callLog().size() == size_t(kThreads * kPosts); }));

    std::vector<int> next(kThreads, 0);
    for (const std::string& call : callLog().calls()) {
        int t = std::stoi(call.substr(0, call.find(':')));
        int i = std::stoi(call.substr(call.rfind(':') + 1));
        EXPECT_EQ(i, next[t]) << call;
        next[t] = i + 1;
    }
}

// Runs last: the process ends while the client thread runs and another thread keeps posting.
// Nothing the thread or the poster uses may be torn down by the exit.
TEST(WorkQueueAtExit, TheProcessMayExitWhileTheClientThreadRuns)
{
    Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
    ASSERT_TRUE(MivoClientPri::startClientThread());
    static std::atomic<int> posted{0};
    std::thread([] {
        for (;;) {
            MivoClientPri::sendUVAsyncMsg(new UVAsyncMsg("noop", nullptr, "keeps posting"));
            if (posted < 1000)
                ++posted;
        }
    }).detach();
    EXPECT_TRUE(waitUntil([&] { return posted >= 1000; }));
}
